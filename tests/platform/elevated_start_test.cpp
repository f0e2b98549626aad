// The elevated start on Linux: an argument list reaches the program unchanged (no shell),
// poll gives the exit code once the program ended, a missing program fails, and
// TESK_PLATFORM_ELEVATION arranges a declined prompt or a failed start.
#include "platform/shell/elevated_start.h"
#include "tests/support/scratch_cleanup.h"

#include <QDir>
#include <QFile>
#include <QThread>

#include <gtest/gtest.h>

using namespace teskplatform::shell;

namespace {

int waitForExit(qint64 handle)
{
    for (int i = 0; i < 500; ++i) {
        const int code = poll(handle);
        if (code >= 0)
            return code;
        QThread::msleep(10);
    }
    return -1;
}

} // namespace

TEST(ElevatedStart, RunsFromAnArgumentList)
{
    qunsetenv("TESK_PLATFORM_ELEVATION");
    const QString out = testsupport::scratchPath("elevated-out.txt");
    QFile::remove(out);
    // The arguments are passed as they are: "; exit 9" is no command here.
    const ElevatedStart started = startElevated(
        QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("printf '%s' \"$1\" > \"$2\"; exit 7"),
                                    QStringLiteral("sh"), QStringLiteral("a b; exit 9"), out});
    ASSERT_EQ(started.status, ElevatedStart::Started);
    EXPECT_EQ(waitForExit(started.handle), 7);
    QFile file(out);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("a b; exit 9"));
    release(started.handle);

    const ElevatedStart sleeper = startElevated(QStringLiteral("/bin/sleep"), {QStringLiteral("0.3")});
    ASSERT_EQ(sleeper.status, ElevatedStart::Started);
    EXPECT_EQ(poll(sleeper.handle), -1);
    EXPECT_EQ(waitForExit(sleeper.handle), 0);

    EXPECT_EQ(startElevated(QStringLiteral("/nonexistent/program"), {}).status, ElevatedStart::Failed);
}

// A process given up while it runs is reaped when it ends: no defunct entry stays behind.
TEST(ElevatedStart, ReleasedProcessIsReapedWhenItEnds)
{
    qunsetenv("TESK_PLATFORM_ELEVATION");
    const QString flag = testsupport::scratchPath("elevated-release.flag");
    QFile::remove(flag);
    const ElevatedStart started = startElevated(
        QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("while [ ! -e \"$1\" ]; do sleep 0.02; done"),
                                    QStringLiteral("sh"), flag});
    ASSERT_EQ(started.status, ElevatedStart::Started);
    const QString proc = QStringLiteral("/proc/%1").arg(started.handle);
    EXPECT_EQ(poll(started.handle), -1);
    release(started.handle);
    ASSERT_TRUE(QDir(proc).exists());
    QFile(flag).open(QIODevice::WriteOnly);
    for (int i = 0; i < 2000 && QDir(proc).exists(); ++i)
        QThread::msleep(10);
    EXPECT_FALSE(QDir(proc).exists()) << "still there (defunct?)";
}

TEST(ElevatedStart, ArrangedOutcomes)
{
    qputenv("TESK_PLATFORM_ELEVATION", "cancel");
    EXPECT_EQ(startElevated(QStringLiteral("/bin/true"), {}).status, ElevatedStart::Cancelled);
    qputenv("TESK_PLATFORM_ELEVATION", "fail");
    EXPECT_EQ(startElevated(QStringLiteral("/bin/true"), {}).status, ElevatedStart::Failed);
    qunsetenv("TESK_PLATFORM_ELEVATION");
}
