// The single application: one holder per identifier and user, hand-over of a text that the
// holder receives on its GUI thread, take-over of a dead holder's lock, nothing without a
// private temporary folder. The test program also plays the other processes (--role=...).
#include "platform/singleapp/qt_single_application.h"

#include "platform/process/process_services.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include <unistd.h>

namespace {

QtSingleApplication *g_app = nullptr;
QString g_holderId;
QString g_program;

struct ChildResult {
    int exitCode = -1;
    QByteArray out;
};

// Runs this program in a role while the event loop of the holder keeps running.
ChildResult runRole(const QStringList &arguments,
                    const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment())
{
    QProcess process;
    process.setProcessEnvironment(environment);
    QEventLoop loop;
    QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(30000, &loop, &QEventLoop::quit);
    process.start(g_program, arguments);
    loop.exec();
    ChildResult result;
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished();
        return result;
    }
    result.exitCode = process.exitCode();
    result.out = process.readAllStandardOutput();
    return result;
}

// Runs the event loop for a while (50 ms).
void spin()
{
    QEventLoop loop;
    QTimer::singleShot(50, &loop, &QEventLoop::quit);
    loop.exec();
}

// Roles: "send ID TEXT" prints "running=<0|1> sent=<0|1>"; "hold-and-die ID" takes the
// identifier and ends without cleaning up.
int runRoleMain(int argc, char **argv)
{
    const QString role = QString::fromLocal8Bit(argv[1]).mid(7);
    const QString id = QString::fromLocal8Bit(argv[2]);
    QtSingleApplication app(id, argc, argv);
    if (role == QStringLiteral("send")) {
        const bool running = app.isRunning();
        const bool sent = app.sendMessage(QString::fromUtf8(argv[3]), 3000);
        std::printf("running=%d sent=%d\n", int(running), int(sent));
        return 0;
    }
    if (role == QStringLiteral("hold-and-die")) {
        std::printf("running=%d\n", int(app.isRunning()));
        std::fflush(stdout);
        teskplatform::immediateExit(0);
    }
    return 2;
}

} // namespace

TEST(SingleApplication, HandsTheTextToTheHolder)
{
    ASSERT_FALSE(g_app->isRunning());
    QStringList received;
    const QMetaObject::Connection connection = QObject::connect(g_app, &QtSingleApplication::messageReceived, g_app,
                                                                [&received](const QString &text) { received << text; });
    const QString text = QStringLiteral("{\"files\":[\"/tmp/ä b.pdf\"],\"switches\":[]}");
    const ChildResult child = runRole({QStringLiteral("--role=send"), g_holderId, text});
    EXPECT_EQ(child.out.trimmed(), "running=1 sent=1");
    // The receivers run from the event loop once the text was read.
    for (int round = 0; round < 200 && received.isEmpty(); ++round)
        spin();
    EXPECT_EQ(received, QStringList{text});
    QObject::disconnect(connection);

    // Another identifier meets nobody.
    EXPECT_EQ(runRole({QStringLiteral("--role=send"), QStringLiteral("tesk-test-other"), text}).out.trimmed(),
              "running=0 sent=0");
}

// A receiver that asks the user something runs a nested event loop; the question is answered
// only after the sending process has ended and its connection has closed. The sender was
// answered before the question, so it does not act itself, and the holder goes on.
TEST(SingleApplication, ReceiverAsksAfterTheSenderEnded)
{
    for (int round = 0; round < 10; ++round) {
        const QString text = QStringLiteral("hand-over %1").arg(round);
        QProcess sender;
        QStringList received;
        bool senderEndedFirst = false;
        const QMetaObject::Connection connection = QObject::connect(
            g_app, &QtSingleApplication::messageReceived, g_app, [&](const QString &message) {
                received << message;
                QEventLoop question;
                QObject::connect(&sender, &QProcess::finished, &question, &QEventLoop::quit);
                QTimer::singleShot(30000, &question, &QEventLoop::quit);
                if (sender.state() != QProcess::NotRunning)
                    question.exec();
                senderEndedFirst = sender.state() == QProcess::NotRunning;
                // Still inside the question: the closed connection is cleaned up meanwhile.
                QEventLoop more;
                QTimer::singleShot(200, &more, &QEventLoop::quit);
                more.exec();
            });
        sender.start(g_program, {QStringLiteral("--role=send"), g_holderId, text});
        for (int wait = 0; wait < 600 && (received.isEmpty() || sender.state() != QProcess::NotRunning); ++wait)
            spin();
        QObject::disconnect(connection);
        ASSERT_EQ(sender.state(), QProcess::NotRunning) << round;
        EXPECT_EQ(sender.readAllStandardOutput().trimmed(), "running=1 sent=1") << round;
        EXPECT_EQ(received, QStringList{text}) << round;
        EXPECT_TRUE(senderEndedFirst) << round;
    }
}

TEST(SingleApplication, DeadHoldersLockIsTakenOver)
{
    const QString id = QStringLiteral("tesk-test-dies-%1").arg(QCoreApplication::applicationPid());
    EXPECT_EQ(runRole({QStringLiteral("--role=hold-and-die"), id}).out.trimmed(), "running=0");
    EXPECT_EQ(runRole({QStringLiteral("--role=hold-and-die"), id}).out.trimmed(), "running=0");
}

TEST(SingleApplication, NothingWithoutPrivateTemporaryFolder)
{
    // A temporary folder whose tesk-<uid> folder is not private: no holder, no hand-over.
    const QString scratch = QDir(qEnvironmentVariable("TESK_TEST_TMP", QDir::tempPath()))
                                .filePath(QStringLiteral("singleapp-%1").arg(QCoreApplication::applicationPid()));
    QDir(scratch).removeRecursively();
    const QString shared = scratch + QStringLiteral("/tesk-") + QString::number(getuid());
    ASSERT_TRUE(QDir().mkpath(shared));
    QFile::setPermissions(shared, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                      | QFileDevice::ReadOther | QFileDevice::ExeOther);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TMPDIR"), scratch);
    EXPECT_EQ(runRole({QStringLiteral("--role=hold-and-die"), g_holderId}, environment).out.trimmed(), "running=0");
    EXPECT_EQ(runRole({QStringLiteral("--role=send"), g_holderId, QStringLiteral("x")}, environment).out.trimmed(),
              "running=0 sent=0");
    EXPECT_TRUE(QDir(shared).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System).isEmpty());
    QDir(scratch).removeRecursively();
}

int main(int argc, char **argv)
{
    // Test discovery runs without the tests' environment: never look for a display.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (argc >= 3 && std::strncmp(argv[1], "--role=", 7) == 0)
        return runRoleMain(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    g_holderId = QStringLiteral("tesk-test-holder-%1").arg(getpid());
    QtSingleApplication app(g_holderId, argc, argv);
    g_app = &app;
    g_program = QCoreApplication::applicationFilePath();
    return RUN_ALL_TESTS();
}
