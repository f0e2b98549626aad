#include "platform/singleapp/qt_single_application.h"

#include "platform/process/process_services.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>
#include <QtEndian>

namespace {

// Messages beyond this size are refused: a hand-over holds a few paths and switches.
constexpr quint32 kMaxMessageBytes = 16 * 1024 * 1024;

// A file name for the identifier: kept when it is short and plain, else its hash (a socket
// path must stay below about 100 bytes).
QString fileNameFor(const QString &id)
{
    bool plain = !id.isEmpty() && id.size() <= 48;
    for (QChar c : id)
        plain = plain && c.unicode() < 128 && (c.isLetterOrNumber() || c == u'-' || c == u'_' || c == u'.');
    if (plain && id != QStringLiteral(".") && id != QStringLiteral(".."))
        return id;
    return QString::fromLatin1(QCryptographicHash::hash(id.toUtf8(), QCryptographicHash::Sha1).toHex().left(32));
}

} // namespace

QtSingleApplication::QtSingleApplication(const QString &id, int &argc, char **argv) : QApplication(argc, argv), m_id(id)
{
    const QString folder = teskplatform::userTempPath();
    if (folder.isEmpty())
        return;
    const QString base = folder + u'/' + fileNameFor(id);
    m_socketPath = base + QStringLiteral(".socket");
    m_lock = std::make_unique<QLockFile>(base + QStringLiteral(".lock"));
    // Never stale by age: only a holder that no longer runs gives the lock up.
    m_lock->setStaleLockTime(0);
    if (m_lock->tryLock(0)) {
        listen();
    } else {
        m_running = m_lock->error() == QLockFile::LockFailedError;
        m_lock.reset();
    }
}

QtSingleApplication::~QtSingleApplication()
{
    if (m_server)
        m_server->close();
}

bool QtSingleApplication::isRunning() const
{
    return m_running;
}

QString QtSingleApplication::id() const
{
    return m_id;
}

void QtSingleApplication::listen()
{
    // Whatever stands at the socket path belongs to an earlier holder of the lock, which has
    // ended (the folder is this user's alone); a server that still answers is left alone.
    if (QFile::exists(m_socketPath)) {
        QLocalSocket probe;
        probe.connectToServer(m_socketPath);
        if (probe.waitForConnected(200)) {
            qWarning("QtSingleApplication: another process answers on %s; no hand-over channel",
                     qPrintable(m_socketPath));
            return;
        }
        QLocalServer::removeServer(m_socketPath);
    }
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(m_socketPath)) {
        qWarning("QtSingleApplication: cannot listen on %s: %s", qPrintable(m_socketPath),
                 qPrintable(m_server->errorString()));
        delete m_server;
        m_server = nullptr;
        return;
    }
    connect(m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket *socket = m_server->nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readClient(socket); });
            readClient(socket);
        }
    });
}

void QtSingleApplication::readClient(QLocalSocket *socket)
{
    if (socket->property("tesk.done").toBool())
        return;
    if (socket->bytesAvailable() < 4)
        return;
    uchar head[4];
    socket->peek(reinterpret_cast<char *>(head), 4);
    const quint32 length = qFromBigEndian<quint32>(head);
    if (length > kMaxMessageBytes) {
        socket->setProperty("tesk.done", true);
        socket->abort();
        return;
    }
    if (socket->bytesAvailable() < qint64(4 + length))
        return;
    socket->read(4);
    const QString message = QString::fromUtf8(socket->read(length));
    socket->setProperty("tesk.done", true);
    // The sender learns at once that this process took the text, before any receiver asks
    // the user something: it then ends instead of acting on the text itself.
    socket->write("1", 1);
    socket->flush();
    // The receivers run once control is back in the event loop, away from this socket's
    // signal: they may run nested event loops (dialogs) during which the sender ends and its
    // socket is deleted.
    QMetaObject::invokeMethod(
        this, [this, message] { emit messageReceived(message); }, Qt::QueuedConnection);
}

bool QtSingleApplication::sendMessage(const QString &message, int timeoutMs)
{
    if (!m_running || m_socketPath.isEmpty())
        return false;
    QDeadlineTimer deadline(timeoutMs);
    QLocalSocket socket;
    // The holder may still be starting its server: try again until the time is up.
    for (;;) {
        socket.connectToServer(m_socketPath);
        if (socket.waitForConnected(int(qMax<qint64>(1, deadline.remainingTime())))) {
            // The hand-over carries paths and switches: only this user's own instance gets it.
            if (!teskplatform::localPeerIsThisUser(socket.socketDescriptor())) {
                socket.abort();
                return false;
            }
            break;
        }
        socket.abort();
        if (deadline.hasExpired())
            return false;
        QThread::msleep(50);
        if (deadline.hasExpired())
            return false;
    }
    const QByteArray payload = message.toUtf8();
    uchar head[4];
    qToBigEndian<quint32>(quint32(payload.size()), head);
    socket.write(reinterpret_cast<const char *>(head), 4);
    socket.write(payload);
    while (socket.bytesToWrite() > 0) {
        if (deadline.hasExpired() || !socket.waitForBytesWritten(int(qMax<qint64>(1, deadline.remainingTime()))))
            return false;
    }
    while (socket.bytesAvailable() < 1) {
        if (deadline.hasExpired() || !socket.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime()))))
            return false;
    }
    return socket.read(1) == "1";
}
