// The process services: the memory limit makes large allocations fail, the immediate exit
// keeps buffered output unwritten, the user's temporary folder is private.
#include "platform/process/process_services.h"
#include "tests/support/scratch_cleanup.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <csignal>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <new>

using namespace teskplatform;

namespace {

// Installed as the new handler, it runs when operator new cannot get memory. It must end the
// process, because operator new would try again after a handler that returns. Exit code 99 tells a
// failed allocation apart from a limit that could not be set (1) and from success (0).
void exitWith99()
{
    immediateExit(99);
}

} // namespace

TEST(ProcessServices, MemoryLimitMakesLargeAllocationsFail)
{
    // Each EXPECT_EXIT body runs in a child process, so the limit and the handler end with that
    // child. With 256 MiB allowed, the request for 1024 MiB must fail and lead to 99. The volatile
    // pointer and the memset keep the compiler from dropping an allocation that is otherwise
    // unused.
    EXPECT_EXIT(
        {
            if (!setProcessMemoryLimit(256LL * 1048576))
                immediateExit(1);
            std::set_new_handler(exitWith99);
            char *volatile block = new char[1024LL * 1048576];
            std::memset(block, 1, 16);
            immediateExit(0);
        },
        ::testing::ExitedWithCode(99), "");
    // Without a limit the same allocation succeeds.
    EXPECT_EXIT(
        {
            std::set_new_handler(exitWith99);
            char *volatile block = new char[1024LL * 1048576];
            std::memset(block, 1, 16);
            immediateExit(0);
        },
        ::testing::ExitedWithCode(0), "");
    // Called in the test process itself, not in a child: a limit of zero has to be refused.
    EXPECT_FALSE(setProcessMemoryLimit(0));
}

TEST(ProcessServices, ImmediateExitWritesNoBufferedOutput)
{
    // Full buffering with 4096 bytes holds the eight characters back, since stderr normally writes
    // at once. A normal exit would flush them; the pattern "^$" demands that nothing reached
    // stderr.
    EXPECT_EXIT(
        {
            std::setvbuf(stderr, nullptr, _IOFBF, 4096);
            std::fputs("buffered", stderr);
            immediateExit(7);
        },
        ::testing::ExitedWithCode(7), "^$");
}

// The private temporary folder is made with mode 0700 and refused when it is a link or has
// another mode (another user could have made it first).
TEST(ProcessServices, UserTempPathIsPrivate)
{
    // The process id keeps runs at the same time out of each other's folders.
    const QString scratch = QDir(qEnvironmentVariable("TESK_TEST_TMP", QDir::tempPath()))
                                .filePath(QStringLiteral("user-temp-%1").arg(getpid()));
    QDir(scratch).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(scratch));
    const QByteArray oldTmp = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(scratch));
    const QString expected = scratch + QStringLiteral("/tesk-") + QString::number(getuid());
    const QByteArray native = QFile::encodeName(expected);

    EXPECT_EQ(userTempPath(), expected);
    // lstat looks at the entry itself, so a link would not pass for the folder it points to.
    struct stat info {};
    ASSERT_EQ(lstat(native.constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    EXPECT_EQ(userTempPath(), expected); // an existing private folder serves again

    struct Case {
        const char *what;
        std::function<void()> arrange;
    };
    const QString elsewhere = scratch + QStringLiteral("/elsewhere");
    QDir().mkpath(elsewhere);
    chmod(QFile::encodeName(elsewhere).constData(), 0700);
    // The cases share one path and depend on their order: the first two change the mode of the
    // folder made above, the third replaces that empty folder by a link, the fourth replaces the
    // link by a file. The link's target has mode 0700, so only being a link can cause the refusal.
    const Case cases[] = {
        {"mode 0755", [&] { chmod(native.constData(), 0755); }},
        {"mode 0770", [&] { chmod(native.constData(), 0770); }},
        {"symbolic link to a private folder",
         [&] {
             rmdir(native.constData());
             ASSERT_EQ(symlink(QFile::encodeName(elsewhere).constData(), native.constData()), 0);
         }},
        {"a file",
         [&] {
             unlink(native.constData());
             QFile file(expected);
             ASSERT_TRUE(file.open(QIODevice::WriteOnly));
         }},
    };
    for (const Case &item : cases) {
        SCOPED_TRACE(item.what);
        item.arrange();
        EXPECT_TRUE(userTempPath().isEmpty());
    }
    // A null value means TMPDIR was not set before, which differs from set but empty.
    if (oldTmp.isNull())
        qunsetenv("TMPDIR");
    else
        qputenv("TMPDIR", oldTmp);
    QDir(scratch).removeRecursively();
}

TEST(ProcessServices, SnapshotHoldsThisProgramAndDeletedExecutables)
{
    // A copy of /bin/sleep started and then deleted: the snapshot names it without the
    // " (deleted)" mark the link carries.
    const QString scratch = testsupport::scratchPath(QStringLiteral("process-snapshot"));
    QDir(scratch).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(scratch));
    const QString copy = scratch + QStringLiteral("/gone-sleeper");
    ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/sleep"), copy));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // On success execl does not return. After a failure _exit ends the child without running
        // the exit handlers it inherited from the test program.
        execl(copy.toLocal8Bit().constData(), "gone-sleeper", "5", static_cast<char *>(nullptr));
        _exit(127);
    }
    // Until execl has taken effect, the child's exe link still names the test program, and
    // deleting the copy too early would make execl fail. The wait is at most 200 rounds of 10 ms,
    // about two seconds.
    for (int i = 0; i < 200 && QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(child)) != copy; ++i)
        usleep(10000);
    QFile::remove(copy);
    const QStringList snapshot = processSnapshot();
    // The child is killed only after the snapshot, which must see it running; waitpid then
    // collects it so that no zombie stays.
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    EXPECT_TRUE(snapshot.contains(QFile::symLinkTarget(QStringLiteral("/proc/self/exe"))));
    EXPECT_TRUE(snapshot.contains(copy));
    for (const QString &path : snapshot)
        EXPECT_FALSE(path.endsWith(QLatin1String(" (deleted)"))) << path.toStdString();
}

TEST(ProcessServices, SessionAndUserName)
{
    QFile file(QStringLiteral("/proc/self/sessionid"));
    quint64 expected = 0;
    if (file.open(QIODevice::ReadOnly))
        expected = file.readAll().trimmed().toULongLong();
    // 4294967295, the largest 32-bit value, is expected as 0, and so is a file that cannot be
    // opened; a 7 in the file stays 7.
    EXPECT_EQ(loginSessionNumber(), expected == 4294967295ull ? 0u : quint32(expected));

    const QByteArray saved = qgetenv("USERNAME");
    const bool wasSet = qEnvironmentVariableIsSet("USERNAME");
    qputenv("USERNAME", "someone");
    EXPECT_EQ(userName(), QStringLiteral("someone"));
    qunsetenv("USERNAME");
    // Without USERNAME the name comes from the account of the effective user.
    passwd *entry = getpwuid(geteuid());
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(userName(), QString::fromLocal8Bit(entry->pw_name));
    if (wasSet)
        qputenv("USERNAME", saved);
}
