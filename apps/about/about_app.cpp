#include "apps/about/about_app.h"

#include "apps/about/about_dialog.h"
#include "platform/process/process_alive.h"

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// How long a connection may take to deliver its message.
constexpr int connectionTimeoutMs = 30000;
// A connection whose message was applied, timed out or ended; later bytes are ignored.
constexpr char doneProperty[] = "teskAboutDone";

bool socketAnswers(const QByteArray &path)
{
    sockaddr_un address{};
    if (path.size() >= static_cast<qsizetype>(sizeof(address.sun_path)))
        return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), static_cast<size_t>(path.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return true; // cannot tell: treat as in use
    const int rc = ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof(address));
    ::close(fd);
    return rc == 0;
}

} // namespace

bool localServerNameFree(const QString &name)
{
    if (name.isEmpty())
        return false;
    const QString path = name.startsWith(QLatin1Char('/')) ? name : QDir::tempPath() + QLatin1Char('/') + name;
    const QByteArray encoded = QFile::encodeName(path);
    struct stat info {};
    if (::lstat(encoded.constData(), &info) != 0)
        return errno == ENOENT;
    if (!S_ISSOCK(info.st_mode) || info.st_uid != ::getuid())
        return false;
    return !socketAnswers(encoded);
}

AboutApp::AboutApp(const AboutArguments &arguments)
{
    const QString ident = arguments.value(QStringLiteral("ident")).toString();
    minimumShowTime = arguments.value(QStringLiteral("min-show-time"), 5).toInt();

    connect(this, &QLocalServer::newConnection, this, &AboutApp::checkPendingConnections);
    setSocketOptions(QLocalServer::UserAccessOption);
    if (localServerNameFree(ident))
        (void)listen(ident);

    dialog = new AboutDialog(arguments);
    dialog->show();
    connect(dialog, &AboutDialog::finish, this, &AboutApp::finish);
    shownTimer.start();

    const qint64 parentPid = arguments.value(QStringLiteral("parent-pid"), 0).toLongLong();
    if (parentPid > 0) {
        auto *watch = new QTimer(this);
        connect(watch, &QTimer::timeout, this, [this, parentPid] { watchParentProcess(parentPid); });
        watch->start(1000);
    }
}

AboutApp::~AboutApp()
{
    delete dialog;
}

void AboutApp::checkPendingConnections()
{
    while (hasPendingConnections()) {
        QLocalSocket *socket = nextPendingConnection();
        auto *timeout = new QTimer(socket);
        timeout->setSingleShot(true);
        connect(timeout, &QTimer::timeout, this, [this, socket] { endConnection(socket); });
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readConnection(socket); });
        connect(socket, &QLocalSocket::disconnected, this, [this, socket] { endConnection(socket); });
        timeout->start(connectionTimeoutMs);
        readConnection(socket);
    }
}

void AboutApp::readConnection(QLocalSocket *socket)
{
    if (socket->property(doneProperty).toBool() || socket->bytesAvailable() == 0)
        return;
    QDataStream in(socket);
    in.startTransaction();
    QVariant message;
    in >> message;
    if (in.status() == QDataStream::ReadPastEnd) {
        in.rollbackTransaction(); // wait for the rest
        return;
    }
    const bool complete = in.commitTransaction();
    socket->setProperty(doneProperty, true);
    currentSocket = socket;
    handleAboutMessage(complete ? message : QVariant());
    currentSocket = nullptr;
}

void AboutApp::endConnection(QLocalSocket *socket)
{
    if (socket->property(doneProperty).toBool())
        return;
    readConnection(socket);
    if (socket->property(doneProperty).toBool())
        return;
    socket->setProperty(doneProperty, true);
    // Bytes that never formed a whole value read as an undecodable message.
    if (socket->bytesAvailable() > 0) {
        currentSocket = socket;
        handleAboutMessage(QVariant());
        currentSocket = nullptr;
    }
}

void AboutApp::handleAboutMessage(const QVariant &message)
{
    const QVariantMap map = message.toMap();
    if (map.contains(QStringLiteral("quit"))) {
        const qint64 limit = qint64(minimumShowTime) * 1000;
        const qint64 elapsed = shownTimer.elapsed();
        if (elapsed < limit)
            QTimer::singleShot(limit - elapsed, this, &AboutApp::finish);
        else
            emit finish();
        return;
    }
    if (dialog)
        dialog->setMessage(map.value(QStringLiteral("message")).toString());
}

void AboutApp::watchParentProcess(qint64 pid)
{
    if (!teskplatform::processAlive(pid))
        emit finish();
}
