// A QApplication that runs once per identifier and user, and hands a text to the instance
// that runs.
//
// A lock file decides which process holds the identifier (the lock of a holder that died is
// taken over); the holder listens on a local socket that only the same user may reach. Lock
// and socket lie in the user's private temporary folder (teskplatform::userTempPath), named
// by the identifier; when that folder is not available, `isRunning` is false and nothing
// listens. A message is a 32-bit big-endian length and that many UTF-8 bytes; the holder
// answers with one byte as soon as it has read the text, and emits `messageReceived` on its
// GUI thread afterwards, from the event loop (queued), so the receivers may run dialogs.
#pragma once

#include <QApplication>
#include <QLockFile>
#include <QString>

#include <memory>

class QLocalServer;

class QtSingleApplication : public QApplication {
    Q_OBJECT
public:
    QtSingleApplication(const QString &id, int &argc, char **argv);
    ~QtSingleApplication() override;

    // True when another live process holds the identifier.
    bool isRunning() const;
    // Sends the text to the holder and waits at most `timeoutMs` for its answer; true only
    // when the holder received the text (its receivers run after the answer, so a true result
    // does not wait for them). False when this process is the holder.
    bool sendMessage(const QString &message, int timeoutMs = 5000);
    QString id() const;

signals:
    void messageReceived(const QString &message);

private:
    void listen();
    void readClient(class QLocalSocket *socket);

    QString m_id;
    QString m_socketPath;
    std::unique_ptr<QLockFile> m_lock;
    bool m_running = false;
    QLocalServer *m_server = nullptr;
};
