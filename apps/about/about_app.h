// The About program's controller: the window, the control channel and the parent watch.
#pragma once

#include "apps/about/about_arguments.h"
#include "apps/about/about_dialog.h"

#include <QElapsedTimer>
#include <QLocalServer>
#include <QPointer>

class QLocalSocket;

// Listens under "ident" (same user only) for one message per connection: a QDataStream of a
// QVariant holding a map with "quit" (end, not before "min-show-time" seconds after the window
// was shown) or "message" (the status line). Anything else clears the status line. Watches
// the process "parent-pid" every second and ends when it is gone.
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
    void readConnection(QLocalSocket *socket);
    void endConnection(QLocalSocket *socket);
    void handleAboutMessage(const QVariant &message);
    void watchParentProcess(qint64 pid);

    int minimumShowTime = 5;
    QLocalSocket *currentSocket = nullptr;
    QElapsedTimer shownTimer;
    QPointer<AboutDialog> dialog;
};

// Whether a local server may listen under the name: nothing is at its socket path, or only
// a socket of this user that no server answers on (left by a process that ended). A live
// server, another user's socket or any other file must stay untouched.
bool localServerNameFree(const QString &name);
