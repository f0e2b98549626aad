// sign KEY.der FILE: appends a signature block made with the Ed25519 private key (PKCS#8 DER).
#include "probe.h"

#include "platform/trust/file_trust.h"

#include <QFile>

namespace {

int cmdSign(const QStringList &args)
{
    if (args.size() != 2) {
        teskprobe::err(QStringLiteral("usage: teskprobe sign KEY.der FILE\n"));
        return 64;
    }
    QFile keyFile(args[0]);
    QString error;
    if (!keyFile.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("%1 cannot be read: %2").arg(args[0], keyFile.errorString());
    } else if (teskplatform::signFile(keyFile.readAll(), args[1], &error)) {
        return 0;
    }
    teskprobe::out(QStringLiteral("error %1\n").arg(error));
    return 1;
}

} // namespace

TESKPROBE_COMMAND("sign", "KEY.der FILE", cmdSign);
