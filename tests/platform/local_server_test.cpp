// Where local servers stand: the user's private runtime folder, and taking a socket path
// without harming what another user or a live server keeps there.
#include "platform/process/local_server.h"
#include "platform/process/process_services.h"
#include "tests/support/scratch_cleanup.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace teskplatform;

namespace {

// Restores an environment variable when the test ends.
struct SavedVariable {
    explicit SavedVariable(const char *name) : name(name), value(qgetenv(name)) {}
    ~SavedVariable()
    {
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    }
    const char *name;
    QByteArray value;
};

// A socket bound at `path`; listening when asked, else left stale (closed).
void bindSocket(const QString &path, bool listening, int *kept = nullptr)
{
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, native.constData(), size_t(native.size()));
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)), 0);
    if (listening) {
        ASSERT_EQ(::listen(fd, 1), 0);
        *kept = fd;
    } else {
        ::close(fd);
    }
}

QString scratchFolder(const char *name)
{
    const QString folder = testsupport::scratchPath(QString::fromLatin1(name));
    QDir(folder).removeRecursively();
    EXPECT_TRUE(QDir().mkpath(folder));
    ::chmod(QFile::encodeName(folder).constData(), 0700);
    return folder;
}

} // namespace

// XDG_RUNTIME_DIR serves only when it is an absolute, real folder of this user that no one
// else may enter; otherwise the private temporary folder does.
TEST(LocalServer, RuntimeFolderIsPrivate)
{
    SavedVariable saved("XDG_RUNTIME_DIR");
    const QString scratch = scratchFolder("runtime-folder");
    const QString runtime = scratch + QStringLiteral("/runtime");
    const QString open = scratch + QStringLiteral("/open");
    const QString link = scratch + QStringLiteral("/link");
    QDir().mkpath(runtime);
    QDir().mkpath(open);
    ::chmod(QFile::encodeName(runtime).constData(), 0700);
    ::chmod(QFile::encodeName(open).constData(), 0755);
    ASSERT_EQ(::symlink(QFile::encodeName(runtime).constData(), QFile::encodeName(link).constData()), 0);
    ASSERT_FALSE(userTempPath().isEmpty());

    struct Row {
        const char *name;
        QString value; // null: unset
        QString expected;
    };
    const Row rows[] = {
        {"private folder", runtime, runtime},
        {"unset", QString(), userTempPath()},
        {"others may enter", open, userTempPath()},
        {"symbolic link", link, userTempPath()},
        {"relative", QStringLiteral("runtime"), userTempPath()},
        {"missing", scratch + QStringLiteral("/missing"), userTempPath()},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        if (row.value.isNull())
            qunsetenv("XDG_RUNTIME_DIR");
        else
            qputenv("XDG_RUNTIME_DIR", QFile::encodeName(row.value));
        EXPECT_EQ(userRuntimePath(), row.expected);
    }

    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
    EXPECT_EQ(localServerPath(QStringLiteral("tesk-about-1")), runtime + QStringLiteral("/tesk-about-1"));
    EXPECT_EQ(localServerPath(QStringLiteral("/somewhere/socket")), QStringLiteral("/somewhere/socket"));
    EXPECT_EQ(localServerPath(QString()), QString());
    testsupport::ScratchCleanup::removeWhenPassed(scratch);
}

// Nothing there, or a stale socket of this user: the path is free (the socket removed). A live
// server, another user's socket or a file stays as it is.
TEST(LocalServer, ClaimLeavesOthersAlone)
{
    const QString scratch = scratchFolder("claim-socket");
    int live = -1;
    struct Row {
        const char *name;
        std::function<void(const QString &)> arrange;
        bool claimed;
        QString error; // %1: the path
    };
    const std::vector<Row> rows = {
        {"nothing there", [](const QString &) {}, true, QString()},
        {"stale socket of this user", [](const QString &path) { bindSocket(path, false); }, true, QString()},
        {"live server", [&](const QString &path) { bindSocket(path, true, &live); }, false,
         QStringLiteral("another server listens at %1")},
        {"regular file",
         [](const QString &path) {
             QFile file(path);
             ASSERT_TRUE(file.open(QIODevice::WriteOnly));
             file.write("keep me");
         },
         false, QStringLiteral("something else stands at %1")},
        {"folder", [](const QString &path) { QDir().mkpath(path); }, false,
         QStringLiteral("something else stands at %1")},
        {"symbolic link", [](const QString &path) { QFile::link(QStringLiteral("/nowhere"), path); }, false,
         QStringLiteral("something else stands at %1")},
    };
    int index = 0;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const QString path = scratch + QStringLiteral("/s%1").arg(index++);
        row.arrange(path);
        struct stat before {};
        const bool existed = ::lstat(QFile::encodeName(path).constData(), &before) == 0;
        QString error;
        EXPECT_EQ(claimLocalServerPath(path, &error), row.claimed);
        struct stat after {};
        const bool exists = ::lstat(QFile::encodeName(path).constData(), &after) == 0;
        if (row.claimed) {
            EXPECT_FALSE(exists);
        } else {
            EXPECT_EQ(error, row.error.arg(path));
            ASSERT_TRUE(existed && exists);
            EXPECT_EQ(after.st_ino, before.st_ino);
        }
    }
    if (live >= 0)
        ::close(live);
    // Another user's stale socket (made by root and given away) is not removed.
    if (::geteuid() == 0) {
        const QString path = scratch + QStringLiteral("/other-user");
        bindSocket(path, false);
        ASSERT_EQ(::chown(QFile::encodeName(path).constData(), 65534, 65534), 0);
        EXPECT_FALSE(claimLocalServerPath(path));
        EXPECT_TRUE(QFileInfo::exists(path));
    }
    EXPECT_FALSE(claimLocalServerPath(QString()));
    testsupport::ScratchCleanup::removeWhenPassed(scratch);
}
