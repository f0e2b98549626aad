/*
 * Builds the name and path of the per-user, per-session socket and serves both ends of it. A
 * sender goes through `sendChannelLine`, which looks up `channelPath`, connects, checks who owns
 * the other end and writes one line. The receiving side opens its server with `listenUserOnly` and
 * turns each line back into an event with `parseChannelLine`. No name is stored: it is derived
 * anew on each call, so both ends meet only while they see the same environment, session and
 * "tesk.automation" property.
 */
#include "apps/suite/app/suite_channel.h"

#include "platform/process/local_server.h"
#include "platform/process/process_services.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QRegularExpression>
#include <QStringList>

#include <sys/socket.h>
#include <unistd.h>

QString channelName()
{
    const bool automation = qApp && qApp->property("tesk.automation").toBool();
    if (automation) {
        const QString name = qEnvironmentVariable("TESK_SUITE_CHANNEL").trimmed();
        if (!name.isEmpty())
            return name;
    }
    const QString user = qEnvironmentVariable("USERDOMAIN") + u'\\' + teskplatform::userName();
    // Hashing gives a name of fixed length from plain hex digits, whatever characters the user
    // name holds; 16 digits are the first 8 bytes of the digest.
    const QByteArray hash = QCryptographicHash::hash(user.toUtf8(), QCryptographicHash::Sha1).toHex().left(16);
    const QString name = QStringLiteral("tesk-suite-v12-") + QString::fromLatin1(hash) + u'-'
                         + QString::number(teskplatform::loginSessionNumber(), 16);
    // An automation run never takes the user's own channel: a suite the user starts meanwhile
    // would miss the lines of the user's programs.
    if (automation)
        return name + QStringLiteral("-automation-") + QString::number(QCoreApplication::applicationPid());
    return name;
}

QString channelPath()
{
    if (qApp && qApp->property("tesk.automation").toBool()
        && !qEnvironmentVariable("TESK_SUITE_CHANNEL").trimmed().isEmpty())
        return channelName();
    // An empty folder is passed on as an empty path, which `sendChannelLine` takes as "no channel"
    // and gives up on before connecting.
    const QString folder = teskplatform::userTempPath();
    return folder.isEmpty() ? QString() : folder + u'/' + channelName();
}

bool parseChannelLine(const QString &line, SuiteChannelEvent *event)
{
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    const QStringList parts = line.trimmed().split(blanks, Qt::SkipEmptyParts);
    if (parts.size() != 3 || (parts[0] != QLatin1String("start") && parts[0] != QLatin1String("quit")))
        return false;
    bool ok = false;
    const qint64 number = parts[2].toLongLong(&ok);
    if (!ok)
        return false;
    // The event is written only after all three parts have passed, so a rejected line leaves the
    // caller's event untouched.
    if (event)
        *event = SuiteChannelEvent{parts[0], parts[1], number};
    return true;
}

bool sendChannelLine(const QString &line, int budgetMs)
{
    QElapsedTimer timer;
    timer.start();
    const QString path = channelPath();
    if (path.isEmpty())
        return false;
    QLocalSocket socket;
    socket.connectToServer(path, QIODevice::ReadWrite);
    if (!socket.waitForConnected(budgetMs))
        return false;
    // Whoever stands at the name must be this user's suite: another user's server gets nothing.
    if (!teskplatform::localPeerIsThisUser(socket.socketDescriptor())) {
        socket.abort();
        return false;
    }
    // The server's process id comes from the kernel, not from the line protocol. Failing to get it
    // only skips the foreground permission; the line is still sent.
    ucred peer{};
    socklen_t length = sizeof peer;
    if (getsockopt(int(socket.socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && peer.pid > 0)
        teskplatform::allowSetForeground(peer.pid);
    const QByteArray bytes = line.toUtf8() + '\n';
    if (socket.write(bytes) != bytes.size())
        return false;
    while (socket.bytesToWrite() > 0) {
        // The wait never drops below 1 ms, because Qt reads -1 as "wait without limit". With a
        // budget of 200 and 230 ms already gone, the rest would be -30 and becomes 1.
        const int rest = int(std::max<qint64>(1, budgetMs - timer.elapsed()));
        if (!socket.waitForBytesWritten(rest) || timer.elapsed() > budgetMs)
            break;
    }
    const bool written = socket.bytesToWrite() == 0;
    socket.disconnectFromServer();
    return written;
}

bool listenUserOnly(QLocalServer *server, const QString &name, QString *error)
{
    // Qt replaces whatever stands at the name: only nothing, or this user's stale socket, may go.
    const QString path = QDir::isAbsolutePath(name) ? name : QDir::tempPath() + u'/' + name;
    if (!teskplatform::claimLocalServerPath(path, error))
        return false;
    // The option must be set before `listen`, which applies it when it creates the socket.
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(name)) {
        *error = server->errorString();
        return false;
    }
    return true;
}
