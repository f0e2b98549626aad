// The About program as a process: quit messages with the minimum show time, the parent watch.
#include "platform/process/local_server.h"
#include "tests/apps/about/about_fixtures.h"

#include <QDataStream>
#include <QElapsedTimer>
#include <QLocalSocket>
#include <QProcess>
#include <QTest>
#include <QUuid>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

// One About process for the life of the object: the constructor starts it, send() talks to its
// socket, and the destructor ends it if the test has not.
struct About {
    QProcess process;
    QElapsedTimer started;
    // The random part gives every process a socket name of its own, so a message cannot reach the
    // About of another test. Members are set before the constructor body runs, which needs the
    // name for the command line.
    QString ident = "tesk-about-run-" + QUuid::createUuid().toString(QUuid::Id128);

    explicit About(const QStringList &arguments)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        process.setProcessEnvironment(env);
        // Error output of the process shows up in the output of the test, where it helps to
        // explain a failure.
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(ABOUT_PATH, QStringList{"ident=" + ident, "animate=0"} + arguments);
        EXPECT_TRUE(process.waitForStarted(60000));
        // The clock starts after the process does, so elapsed() never says more than the process
        // has really run.
        started.start();
    }
    ~About()
    {
        // A test left early by an ASSERT gets here with the process still running. It is killed
        // and waited for, so it does not outlive the test.
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
        }
    }
    void sendQuit() { send(quitMessage()); }
    static QByteArray quitMessage()
    {
        QByteArray bytes;
        QDataStream out(&bytes, QIODevice::WriteOnly);
        out << QVariant(QVariantMap{{"quit", true}});
        return bytes;
    }
    // Writes the bytes on a connection of their own to the socket of the bare name `ident`.
    void send(const QByteArray &bytes)
    {
        QLocalSocket socket;
        QElapsedTimer trying;
        trying.start();
        // A started process is not yet listening on its socket, so the first tries may fail. They
        // are repeated, 50 ms apart, for up to a minute.
        do {
            socket.connectToServer(teskplatform::localServerPath(ident));
            if (socket.waitForConnected(200))
                break;
            QTest::qWait(50);
        } while (trying.elapsed() < 60000);
        // In a void method ASSERT leaves just this method; the calling test is marked as failed
        // but goes on.
        ASSERT_EQ(socket.state(), QLocalSocket::ConnectedState);
        socket.write(bytes);
        // write() only fills a buffer. The loop empties it before the connection is closed, which
        // matters for the 900,000 bytes of the nested message; it gives up when 5 seconds pass
        // without progress.
        while (socket.bytesToWrite() > 0 && socket.waitForBytesWritten(5000)) {
        }
        socket.disconnectFromServer();
    }
};

} // namespace

// The first block sends the quit at once and expects the process to last at least 2000 ms all the
// same. The second waits 2500 ms, past the minimum of 2 seconds, and checks that a late quit still
// ends it with code 0.
TEST(AboutProgram, QuitWaitsForTheMinimumShowTime)
{
    {
        About about({"min-show-time=2"});
        about.sendQuit();
        ASSERT_TRUE(about.process.waitForFinished(60000));
        EXPECT_EQ(about.process.exitCode(), 0);
        EXPECT_GE(about.started.elapsed(), 2000);
    }
    {
        About about({"min-show-time=2"});
        QTest::qWait(2500);
        about.sendQuit();
        ASSERT_TRUE(about.process.waitForFinished(60000));
        EXPECT_EQ(about.process.exitCode(), 0);
    }
}

TEST(AboutProgram, WatchesTheParentProcess)
{
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // The forked copy must not go on with the tests. It becomes a sleep, or ends through _exit,
    // which skips the exit handlers inherited from the test program.
    if (child == 0) {
        execlp("sleep", "sleep", "60", static_cast<char *>(nullptr));
        _exit(127);
    }
    About watching({"parent-pid=" + QString::number(child)});
    // Process 1 lives as long as the system, so this About has to be still running at the end,
    // when the other one has quit.
    About init({"parent-pid=1"});
    QTest::qWait(1000);
    EXPECT_EQ(watching.process.state(), QProcess::Running);
    kill(child, SIGKILL);
    int status = 0;
    // A killed child keeps its process id until its parent collects it. Without this wait the id
    // would still look alive to the watching process.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(watching.process.waitForFinished(60000));
    EXPECT_EQ(watching.process.exitCode(), 0);
    QTest::qWait(1000);
    EXPECT_EQ(init.process.state(), QProcess::Running);
}

// A message holding a list nested 100,000 deep is refused; About goes on and still obeys a quit.
TEST(AboutProgram, SurvivesADeeplyNestedMessage)
{
    About about({"min-show-time=0"});
    QByteArray deep;
    {
        QDataStream out(&deep, QIODevice::WriteOnly);
        // Each level is a type id (4 bytes), a null flag (1) and a list length (4), so 9 bytes by
        // 100,000 levels. The length is 1 on all levels but the innermost, which is an empty list.
        for (int i = 0; i < 100000; ++i)
            out << quint32(QMetaType::QVariantList) << qint8(0) << quint32(i + 1 < 100000 ? 1 : 0);
    }
    about.send(deep);
    QTest::qWait(500);
    ASSERT_EQ(about.process.state(), QProcess::Running);
    about.sendQuit();
    ASSERT_TRUE(about.process.waitForFinished(60000));
    // A crash would show here as CrashExit; the exit code below has a meaning only after a normal
    // exit.
    EXPECT_EQ(about.process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(about.process.exitCode(), 0);
}
