// teskprobe suite-channel LINE: sends one line to the suite channel (TESK_SUITE_CHANNEL when
// set, else the user's normal name); prints "sent" or "not sent".
// teskprobe suite-bridge INSTANCE METHOD [PARAMS_JSON]: sends one request to the bridge
// named by the instance file and prints the reply line; exit 0 when "ok" is true, 1 when
// false, 2 with "error TEXT" when the file, the connection or the reply (10 s) fails.
// teskprobe suite-hold-lock FILE MS: takes the recent store's lock FILE, prints "locked" and
// holds it MS milliseconds.
#include "probe.h"

#include "apps/suite/app/suite_channel.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QLockFile>
#include <QThread>
#include <QVariant>

#include <cstdio>

namespace {

int suiteChannel(const QStringList &args)
{
    if (args.size() != 1) {
        teskprobe::err(QStringLiteral("usage: teskprobe suite-channel LINE\n"));
        return 64;
    }
    // The channel name follows TESK_SUITE_CHANNEL exactly as an automation run of the suite does.
    if (!qEnvironmentVariable("TESK_SUITE_CHANNEL").trimmed().isEmpty())
        qApp->setProperty("tesk.automation", true);
    const bool sent = sendChannelLine(args[0], 1000);
    teskprobe::out(sent ? QStringLiteral("sent\n") : QStringLiteral("not sent\n"));
    return sent ? 0 : 1;
}

int bridgeError(const QString &text)
{
    teskprobe::out(QStringLiteral("error ") + text + u'\n');
    return 2;
}

int suiteBridge(const QStringList &args)
{
    if (args.size() < 2 || args.size() > 3) {
        teskprobe::err(QStringLiteral("usage: teskprobe suite-bridge INSTANCE METHOD [PARAMS_JSON]\n"));
        return 64;
    }
    QFile file(args[0]);
    if (!file.open(QIODevice::ReadOnly))
        return bridgeError(QStringLiteral("cannot read ") + args[0]);
    const QJsonObject instance = QJsonDocument::fromJson(file.readAll()).object();
    QJsonObject params;
    if (args.size() == 3) {
        const QJsonDocument doc = QJsonDocument::fromJson(args[2].toUtf8());
        if (!doc.isObject())
            return bridgeError(QStringLiteral("PARAMS_JSON is no JSON object"));
        params = doc.object();
    }
    QLocalSocket socket;
    socket.connectToServer(instance.value(QLatin1String("socket")).toString());
    if (!socket.waitForConnected(5000))
        return bridgeError(QStringLiteral("cannot connect: ") + socket.errorString());
    const QJsonObject request{{QStringLiteral("id"), 1},
                              {QStringLiteral("token"), instance.value(QLatin1String("token"))},
                              {QStringLiteral("method"), args[1]},
                              {QStringLiteral("params"), params}};
    socket.write(QJsonDocument(request).toJson(QJsonDocument::Compact) + '\n');
    QElapsedTimer timer;
    timer.start();
    while (!socket.canReadLine()) {
        const qint64 rest = 10000 - timer.elapsed();
        if (rest <= 0 || !socket.waitForReadyRead(int(rest)))
            return bridgeError(QStringLiteral("no reply"));
    }
    const QByteArray line = socket.readLine();
    teskprobe::out(QString::fromUtf8(line));
    return QJsonDocument::fromJson(line).object().value(QLatin1String("ok")).toBool() ? 0 : 1;
}

int suiteHoldLock(const QStringList &args)
{
    bool ok = false;
    const int ms = args.value(1).toInt(&ok);
    if (args.size() != 2 || !ok) {
        teskprobe::err(QStringLiteral("usage: teskprobe suite-hold-lock FILE MS\n"));
        return 64;
    }
    QLockFile lock(args[0]);
    if (!lock.lock()) {
        teskprobe::err(QStringLiteral("error cannot lock %1\n").arg(args[0]));
        return 2;
    }
    teskprobe::out(QStringLiteral("locked\n"));
    std::fflush(stdout);
    QThread::msleep(ms);
    return 0;
}

TESKPROBE_COMMAND("suite-channel", "LINE", suiteChannel);
TESKPROBE_COMMAND("suite-bridge", "INSTANCE METHOD [PARAMS_JSON]", suiteBridge);
TESKPROBE_COMMAND("suite-hold-lock", "FILE MS", suiteHoldLock);

} // namespace
