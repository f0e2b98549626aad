// The progress lines of the setup program: one compact JSON object with sorted keys and a
// line feed per event, written to the local socket of the suite that started the job.
#pragma once

#include <QJsonObject>
#include <QString>

class QLocalSocket;

// Makes `socket` the process-wide progress channel (null: none). Messages are dropped while
// no channel is connected.
void setProgressChannel(QLocalSocket *socket);

// Writes the object and a line feed to a connected channel, waiting up to 1 s; write errors
// are ignored.
void writePipeMessage(const QJsonObject &message);

// A progress line. "message" and "log" are left out when empty, "code" and "value" when
// `code` is empty; the log path leaves with native separators.
void sendProgress(int step, const QString &installer, const QString &state, const QString &message, const QString &log,
                  const QString &code = QString(), int value = 0);

// The last line, {"ok":..,"state":"finished"}; then the channel is disconnected.
void sendFinished(bool ok);
