#include "apps/about/about_app.h"

#include "apps/about/about_dialog.h"
#include "base/bounded_variant.h"
#include "platform/process/local_server.h"
#include "platform/process/process_alive.h"

#include <QLocalSocket>
#include <QTimer>

#include <memory>

namespace {

// How long a connection may take to deliver its message.
constexpr int connectionTimeoutMs = 30000;
// A message is a small map; anything larger or nested deeper is refused.
constexpr tesk::VariantLimits messageLimits{64, 1 << 20};
// A connection whose message was applied, refused, timed out or ended.
constexpr char doneProperty[] = "teskAboutDone";

} // namespace

AboutApp::AboutApp(const AboutArguments &arguments)
{
    const QString ident = arguments.value(QStringLiteral("ident")).toString();
    minimumShowTime = arguments.value(QStringLiteral("min-show-time"), 5).toInt();

    connect(this, &QLocalServer::newConnection, this, &AboutApp::checkPendingConnections);
    setSocketOptions(QLocalServer::UserAccessOption);
    // A bare name stands in the user's private runtime folder, where no other user can take it.
    const QString path = teskplatform::localServerPath(ident);
    QString error;
    if (!ident.isEmpty() && !teskplatform::claimLocalServerPath(path, &error))
        qWarning("About: no control channel: %s", qPrintable(error));
    else if (!ident.isEmpty() && !listen(path))
        qWarning("About: no control channel at %s: %s", qPrintable(path), qPrintable(errorString()));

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
        auto bytes = std::make_shared<QByteArray>();
        auto *timeout = new QTimer(socket);
        timeout->setSingleShot(true);
        connect(timeout, &QTimer::timeout, this, [this, socket, bytes] { endConnection(socket, *bytes); });
        connect(socket, &QLocalSocket::readyRead, this, [this, socket, bytes] { readConnection(socket, *bytes); });
        connect(socket, &QLocalSocket::disconnected, this, [this, socket, bytes] { endConnection(socket, *bytes); });
        timeout->start(connectionTimeoutMs);
        readConnection(socket, *bytes);
    }
}

void AboutApp::readConnection(QLocalSocket *socket, QByteArray &bytes)
{
    if (socket->property(doneProperty).toBool())
        return;
    // Never more than one byte past the bound: what lies beyond is not looked at.
    bytes += socket->read(messageLimits.maxBytes + 1 - bytes.size());
    if (bytes.isEmpty())
        return;
    const tesk::VariantRead message = tesk::readBoundedVariant(bytes, messageLimits);
    switch (message.status) {
    case tesk::VariantReadStatus::Incomplete: return; // wait for the rest
    case tesk::VariantReadStatus::TooDeep:
    case tesk::VariantReadStatus::TooLarge:
        qWarning("About: a control message beyond %d levels or %lld bytes; the connection is closed",
                 messageLimits.maxDepth, qlonglong(messageLimits.maxBytes));
        closeConnection(socket);
        return;
    case tesk::VariantReadStatus::Malformed:
    case tesk::VariantReadStatus::Complete: break;
    }
    closeConnection(socket);
    currentSocket = socket;
    // Bytes that hold no value of a known type read as an undecodable message.
    handleAboutMessage(message.value);
    currentSocket = nullptr;
}

void AboutApp::endConnection(QLocalSocket *socket, QByteArray &bytes)
{
    if (socket->property(doneProperty).toBool())
        return;
    readConnection(socket, bytes);
    if (socket->property(doneProperty).toBool())
        return;
    closeConnection(socket);
    // Bytes that never formed a whole value read as an undecodable message.
    if (!bytes.isEmpty()) {
        currentSocket = socket;
        handleAboutMessage(QVariant());
        currentSocket = nullptr;
    }
}

void AboutApp::closeConnection(QLocalSocket *socket)
{
    // One message per connection: later bytes are not read, nor kept.
    socket->setProperty(doneProperty, true);
    socket->abort();
    socket->deleteLater();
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
