// The suite channel: line parsing, the server of an automation run fed through a plain local
// socket, sendChannelLine and teskprobe, the reactions on the window, the normal name and
// where it stands, and a server of another user at the name.
#include "apps/suite/app/suite_channel.h"

#include "apps/suite/app/suite_app.h"
#include "apps/suite/ui/suite_window.h"
#include "platform/process/process_services.h"
#include "tests/support/tool_run.h"

#include "suite_test_support.h"

#include <QLocalSocket>
#include <QProcess>
#include <QSettings>

#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace suitetest;
using testsupport::runTool;

namespace {

struct ChannelScratch {
    QString folder = scratchFolder();
    QString name = QStringLiteral("tesk-channel-test-%1").arg(QCoreApplication::applicationPid());
    ProgramsFixture programs{folder};
    EnvScope env;
    std::unique_ptr<SuiteApp> app;

    ChannelScratch()
    {
        env.set("TESK_SUITE_BASE", folder + "/base")
            .set("TESK_SUITE_REGISTRY", programs.fixture)
            .set("TESK_SUITE_CHANNEL", "  " + name + " ")
            .unset("TESK_LANGUAGE");
        app = std::make_unique<SuiteApp>(StartRequest{{}, {"automation=1"}, true});
        app->showWindow();
        app->channelServer();
    }
    // Sends raw bytes over a plain socket and waits until the log has `count` lines.
    bool sendRaw(const QByteArray &bytes, int count)
    {
        QLocalSocket socket;
        socket.connectToServer(name);
        if (!socket.waitForConnected(30000))
            return false;
        socket.write(bytes);
        socket.waitForBytesWritten(2000);
        return waitUntil([&] { return app->channelLog().size() >= count; }, 30000);
    }
};

} // namespace

TEST(SuiteChannel, LineParsing)
{
    struct Case {
        const char *line;
        bool valid;
        const char *event, *program;
        qint64 number;
    };
    const Case cases[] = {
        {"start teskpdf 42", true, "start", "teskpdf", 42},
        {"  start \t teskpdf   +5  ", true, "start", "teskpdf", 5},
        {"quit teskpdf -7", true, "quit", "teskpdf", -7},
        {"quit x 9223372036854775807", true, "quit", "x", 9223372036854775807LL},
        {"start teskpdf 4x", false, "", "", 0},
        {"stop teskpdf 1", false, "", "", 0},
        {"Start teskpdf 1", false, "", "", 0},
        {"start teskpdf", false, "", "", 0},
        {"start a b 1", false, "", "", 0},
        {"start x 9223372036854775808", false, "", "", 0},
        {"", false, "", "", 0},
    };
    for (const Case &item : cases) {
        SCOPED_TRACE(item.line);
        SuiteChannelEvent event;
        EXPECT_EQ(parseChannelLine(QString::fromUtf8(item.line), &event), item.valid);
        if (item.valid) {
            EXPECT_EQ(event.event, QString::fromUtf8(item.event));
            EXPECT_EQ(event.program, QString::fromUtf8(item.program));
            EXPECT_EQ(event.number, item.number);
        }
    }
    EXPECT_TRUE(parseChannelLine(QStringLiteral("start a 1"), nullptr));
}

TEST(SuiteChannel, LinesOverTheSocket)
{
    ChannelScratch s;
    EXPECT_EQ(channelName(), s.name);
    // Invalid lines leave no trace; a partial line waits for its end; "\r\n" ends a line.
    ASSERT_TRUE(s.sendRaw(
        "start teskpdf 42\nstart teskpdf 4x\nstart teskpdf 42\r\nstart a b 1\nquit teskpdf 7\nstart tesk", 3));
    EXPECT_EQ(s.app->channelLog(), QStringList({"start teskpdf 42", "start teskpdf 42", "quit teskpdf 7"}));
    EXPECT_EQ(s.app->runningPrograms(), QStringList({"teskpdf:42"}));

    // sendChannelLine and the probe reach the same server.
    EXPECT_TRUE(sendChannelLine(QStringLiteral("start teskcalc 3"), 1000));
    ASSERT_TRUE(waitUntil([&] { return s.app->channelLog().size() == 4; }));
    QProcess probe;
    probe.start(QStringLiteral(TESKPROBE_PATH), {QStringLiteral("suite-channel"), QStringLiteral("quit teskcalc 3")});
    ASSERT_TRUE(waitUntil([&] { return probe.state() == QProcess::NotRunning; }));
    EXPECT_EQ(probe.exitCode(), 0);
    EXPECT_EQ(probe.readAllStandardOutput(), QByteArray("sent\n"));
    ASSERT_TRUE(waitUntil([&] { return s.app->channelLog().size() == 5; }));
    EXPECT_EQ(s.app->runningPrograms(), QStringList({"teskpdf:42"}));
    EXPECT_EQ(suiteWindowOf(s.app.get())->automationState().value("running").toArray(), QJsonArray({"teskpdf:42"}));
}

TEST(SuiteChannel, WindowReactions)
{
    ChannelScratch s;
    QPointer<SuiteWindow> window = suiteWindowOf(s.app.get());
    ASSERT_TRUE(window);
    // The return reaction: the last program quits, the installed programs are read again and
    // the window comes back.
    window->showMinimized();
    int changes = 0;
    QObject::connect(s.app.get(), &SuiteApp::catalogChanged, [&changes] { ++changes; });
    s.app->handleChannelLine(QStringLiteral("quit teskpdf 1")); // nothing registered: list empty
    EXPECT_GE(changes, 1);
    EXPECT_FALSE(window->isMinimized());
    EXPECT_TRUE(window->isVisible());

    s.app->setReturnAfterQuit(false);
    s.app->handleChannelLine(QStringLiteral("start teskpdf 1"));
    window->showMinimized();
    changes = 0;
    s.app->handleChannelLine(QStringLiteral("quit teskpdf 1"));
    EXPECT_EQ(changes, 0);
    EXPECT_TRUE(window->isMinimized());
    s.app->setReturnAfterQuit(true);
    window->showNormal();

    struct Case {
        int afterStart;
        bool minimized, closed;
    };
    for (const Case &item : {Case{0, false, false}, Case{1, true, false}, Case{2, false, true}}) {
        SCOPED_TRACE(item.afterStart);
        s.app->setAfterStart(item.afterStart);
        s.app->handleChannelLine(QStringLiteral("start teskpdf %1").arg(item.afterStart + 10));
        QCoreApplication::processEvents();
        ASSERT_TRUE(window); // closing hides the window, the application keeps it
        if (item.closed)
            EXPECT_FALSE(window->isVisible());
        else
            EXPECT_EQ(window->isMinimized(), item.minimized);
    }
}

TEST(SuiteChannel, NormalNameOfTheUserAndSession)
{
    EnvScope env;
    env.unset("USERDOMAIN").unset("USERNAME").set("TESK_SUITE_CHANNEL", "ignored");
    const QByteArray login = runTool(QStringLiteral("id"), {QStringLiteral("-un")}).out.trimmed();
    const QByteArray hash = runTool(QStringLiteral("sha1sum"), {}, "\\" + login).out.left(16);
    QFile file(QStringLiteral("/proc/self/sessionid"));
    quint64 session = 0;
    if (file.open(QIODevice::ReadOnly))
        session = file.readAll().trimmed().toULongLong();
    if (session == 4294967295ull)
        session = 0;
    // Outside automation the variable is not looked at.
    const QVariant saved = qApp->property("tesk.automation");
    qApp->setProperty("tesk.automation", false);
    const QString normal = "tesk-suite-v12-" + QString::fromLatin1(hash) + "-" + QString::number(session, 16);
    EXPECT_EQ(channelName(), normal);
    // The socket stands in the user's private folder, where no other user can take its name.
    ASSERT_FALSE(teskplatform::userTempPath().isEmpty());
    EXPECT_EQ(channelPath(), teskplatform::userTempPath() + "/" + channelName());
    // An automation run without the variable has a channel of its own, not the user's.
    qApp->setProperty("tesk.automation", true);
    env.unset("TESK_SUITE_CHANNEL");
    EXPECT_EQ(channelName(), normal + "-automation-" + QString::number(QCoreApplication::applicationPid()));
    qApp->setProperty("tesk.automation", saved);
}

// A server of another user standing at the channel's name (a squatter who came first) gets
// nothing: the sender checks who listens before it writes.
TEST(SuiteChannel, ServerOfAnotherUserGetsNothing)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to listen as another user";
    const QString path = scratchFolder() + QStringLiteral("/squatted-%1").arg(QCoreApplication::applicationPid());
    const QByteArray native = QFile::encodeName(path);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(size_t(native.size()), sizeof address.sun_path);
    std::memcpy(address.sun_path, native.constData(), size_t(native.size()));
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Bound here, listening as "nobody": the listener's credentials are the peer's.
        const int server = socket(AF_UNIX, SOCK_STREAM, 0);
        if (server < 0 || bind(server, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
            || chmod(native.constData(), 0777) != 0 || setgid(65534) != 0 || setuid(65534) != 0
            || listen(server, 1) != 0)
            _exit(3);
        (void)!write(ready[1], "r", 1);
        pollfd waiting{server, POLLIN, 0};
        if (poll(&waiting, 1, 5000) != 1)
            _exit(2);
        const int client = accept(server, nullptr, nullptr);
        pollfd data{client, POLLIN, 0};
        char byte = 0;
        // The sender drops the connection: end of file, no byte.
        if (poll(&data, 1, 3000) == 1 && read(client, &byte, 1) == 1)
            _exit(1);
        _exit(0);
    }
    close(ready[1]);
    char signal = 0;
    ASSERT_EQ(read(ready[0], &signal, 1), 1);
    close(ready[0]);

    EnvScope env;
    env.set("TESK_SUITE_CHANNEL", path);
    const QVariant saved = qApp->property("tesk.automation");
    qApp->setProperty("tesk.automation", true);
    EXPECT_FALSE(sendChannelLine(QStringLiteral("start teskpdf 1"), 2000));
    qApp->setProperty("tesk.automation", saved);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the line reached the other user's server; 2: no connection";
    QFile::remove(path);
}
