// teskprobe jbig2 STREAM GLOBALS WIDTH HEIGHT OUT.pbm: decodes a JBIG2 embedded stream or file
// (GLOBALS "-" for none) and writes WIDTH x HEIGHT as a binary PBM (1 = black). Prints nothing;
// on failure writes no file, prints "error MESSAGE" on standard error and exits 1.
#include "probe.h"

#include "pbm_out.h"

#include "engine/codecs/decode_jbig2.h"

#include <QFile>

namespace {

bool readAll(const QString &path, QByteArray &out)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    out = file.readAll();
    return true;
}

int jbig2Command(const QStringList &args)
{
    bool okW = false, okH = false;
    const int width = args.size() == 5 ? args[2].toInt(&okW) : 0;
    const int height = args.size() == 5 ? args[3].toInt(&okH) : 0;
    if (args.size() != 5 || !okW || !okH) {
        teskprobe::err(QStringLiteral("usage: teskprobe jbig2 STREAM GLOBALS WIDTH HEIGHT OUT.pbm\n"));
        return 64;
    }
    QByteArray stream, globals;
    if (!readAll(args[0], stream) || (args[1] != QLatin1String("-") && !readAll(args[1], globals))) {
        teskprobe::err(QStringLiteral("cannot read the input\n"));
        return 2;
    }
    QString error;
    const QByteArray rows = teskpdf::decodeJbig2(stream, globals, width, height, &error);
    if (rows.isEmpty()) {
        teskprobe::err(QStringLiteral("error %1\n").arg(error));
        return 1;
    }
    return teskprobe::writePbm(args[4], width, height, rows) ? 0 : 2;
}

} // namespace

TESKPROBE_COMMAND("jbig2", "STREAM GLOBALS WIDTH HEIGHT OUT.pbm", jbig2Command);
