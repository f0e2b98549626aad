// teskprobe suite-channel LINE: sends one line to the suite channel (TESK_SUITE_CHANNEL when
// set, else the user's normal name); prints "sent" or "not sent".
// teskprobe suite-hold-lock FILE MS: takes the recent store's lock FILE, prints "locked" and
// holds it MS milliseconds.
#include "probe.h"

#include "apps/suite/app/suite_channel.h"

#include <QCoreApplication>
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
TESKPROBE_COMMAND("suite-hold-lock", "FILE MS", suiteHoldLock);

} // namespace
