// The About program's controller: the window, the control channel and the parent watch.
#pragma once

#include "apps/about/about_arguments.h"
#include "apps/about/about_dialog.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QLocalServer>
#include <QPointer>

class QLocalSocket;

// Listens under "ident" (same user only; a bare name in the user's private runtime folder, see
// teskplatform::localServerPath) for one message per connection: a QDataStream of a QVariant
// holding a map with "quit" (end, not before "min-show-time" seconds after the window was
// shown) or "message" (the status line). Anything else clears the status line. A message
// nested deeper than 64 levels or larger than 1 MiB is not applied; each connection is closed
// once its message is read. Watches the process "parent-pid" every second and ends when it is
// gone.
class AboutApp : public QLocalServer {
    Q_OBJECT
public:
    explicit AboutApp(const AboutArguments &arguments);
    ~AboutApp() override;
    AboutDialog *aboutDialog() const { return dialog; }

signals:
    void finish();

public slots:
    void checkPendingConnections();

private:
    void readConnection(QLocalSocket *socket, QByteArray &bytes);
    void endConnection(QLocalSocket *socket, QByteArray &bytes);
    void closeConnection(QLocalSocket *socket);
    void handleAboutMessage(const QVariant &message);
    void watchParentProcess(qint64 pid);

    int minimumShowTime = 5;
    QLocalSocket *currentSocket = nullptr;
    QElapsedTimer shownTimer;
    QPointer<AboutDialog> dialog;
};
