/*
 * Sends the job's events over one process-wide channel that setupMain() sets and clears.
 * sendProgress() and sendFinished() build the objects and writePipeMessage() sends them, so a lost
 * or absent listener never stops a step.
 */
#include "apps/install/setup/setup_progress.h"

#include <QDir>
#include <QJsonDocument>
#include <QLocalSocket>

namespace {

// Borrowed, not owned: the caller must set it back to null before the socket is destroyed.
QLocalSocket *g_channel = nullptr;

} // namespace

void setProgressChannel(QLocalSocket *socket)
{
    g_channel = socket;
}

void writePipeMessage(const QJsonObject &message)
{
    if (!g_channel || g_channel->state() != QLocalSocket::ConnectedState)
        return;
    // QJsonObject keeps its keys sorted, so the compact form has them in ascending order.
    g_channel->write(QJsonDocument(message).toJson(QJsonDocument::Compact));
    g_channel->write("\n", 1);
    // Pushed out at once, because a step may then block for minutes without an event loop to send
    // the data.
    g_channel->flush();
    g_channel->waitForBytesWritten(1000);
}

void sendProgress(int step, const QString &installer, const QString &state, const QString &message, const QString &log,
                  const QString &code, int value)
{
    QJsonObject line{
        {QStringLiteral("step"), step}, {QStringLiteral("installer"), installer}, {QStringLiteral("state"), state}};
    if (!message.isEmpty())
        line.insert(QStringLiteral("message"), message);
    if (!log.isEmpty())
        line.insert(QStringLiteral("log"), QDir::toNativeSeparators(log));
    if (!code.isEmpty()) {
        line.insert(QStringLiteral("code"), code);
        line.insert(QStringLiteral("value"), value);
    }
    writePipeMessage(line);
}

void sendFinished(bool ok)
{
    writePipeMessage(QJsonObject{{QStringLiteral("ok"), ok}, {QStringLiteral("state"), QStringLiteral("finished")}});
    // Any later message is dropped, since the socket is no longer connected.
    if (g_channel)
        g_channel->disconnectFromServer();
}
