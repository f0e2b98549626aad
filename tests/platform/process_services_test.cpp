// The process services: the memory limit makes large allocations fail, the immediate exit
// keeps buffered output unwritten, the user's temporary folder is private.
#include "platform/process/process_services.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <cstring>
#include <new>

using namespace teskplatform;

namespace {

void exitWith99()
{
    immediateExit(99);
}

} // namespace

TEST(ProcessServices, MemoryLimitMakesLargeAllocationsFail)
{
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
    EXPECT_FALSE(setProcessMemoryLimit(0));
}

TEST(ProcessServices, ImmediateExitWritesNoBufferedOutput)
{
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
    const QString scratch = QDir(qEnvironmentVariable("TESK_TEST_TMP", QDir::tempPath())).filePath(
        QStringLiteral("user-temp-%1").arg(getpid()));
    QDir(scratch).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(scratch));
    const QByteArray oldTmp = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(scratch));
    const QString expected = scratch + QStringLiteral("/tesk-") + QString::number(getuid());
    const QByteArray native = QFile::encodeName(expected);

    EXPECT_EQ(userTempPath(), expected);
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
    const Case cases[] = {
        {"mode 0755", [&] { chmod(native.constData(), 0755); }},
        {"mode 0770", [&] { chmod(native.constData(), 0770); }},
        {"symbolic link to a private folder",
         [&] {
             rmdir(native.constData());
             ASSERT_EQ(symlink(QFile::encodeName(elsewhere).constData(), native.constData()), 0);
         }},
        {"a file", [&] {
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
    if (oldTmp.isNull())
        qunsetenv("TMPDIR");
    else
        qputenv("TMPDIR", oldTmp);
    QDir(scratch).removeRecursively();
}
