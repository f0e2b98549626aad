/*
 * Chooses where a local socket stands and clears a dead one out of the way. A bare name is placed
 * in the runtime folder, with the private temporary folder as the fallback; claiming the resulting
 * path is a separate step, to be done before listening. Claiming examines the path first, then
 * tries a connection, and unlinks only after both.
 */
#include "platform/process/local_server.h"

#include "platform/process/process_services.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace teskplatform {

namespace {

// Whether a server answers on the socket at `path`.
bool socketAnswers(const QByteArray &path)
{
    sockaddr_un address{};
    // The path must leave room for the terminating zero that the zeroed address supplies: with the
    // 108 bytes of Linux, 107 fit and 108 do not.
    if (path.size() >= qsizetype(sizeof(address.sun_path)))
        return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return true; // cannot tell: treat as in use
    const int rc = ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof(address));
    ::close(fd);
    // A socket file whose listener has gone refuses the connection, which marks it as stale.
    return rc == 0;
}

} // namespace

QString userRuntimePath()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (runtime.startsWith(u'/')) {
        struct stat info {};
        // lstat does not follow a symbolic link, so a link fails the folder test. Mode 0700
        // passes; 0750 fails because of its group bits.
        if (::lstat(QFile::encodeName(runtime).constData(), &info) == 0 && S_ISDIR(info.st_mode)
            && info.st_uid == ::getuid() && (info.st_mode & (S_IRWXG | S_IRWXO)) == 0)
            return runtime;
    }
    return userTempPath();
}

QString localServerPath(const QString &name)
{
    if (name.isEmpty())
        return QString();
    if (name.startsWith(u'/'))
        return name;
    const QString folder = userRuntimePath();
    // Without this test an empty folder would turn the name into a path in the root directory.
    return folder.isEmpty() ? QString() : folder + u'/' + name;
}

bool claimLocalServerPath(const QString &path, QString *error)
{
    const auto fail = [error](const QString &text) {
        if (error)
            *error = text;
        return false;
    };
    if (path.isEmpty())
        return fail(QStringLiteral("no socket path"));
    const QByteArray encoded = QFile::encodeName(path);
    struct stat info {};
    if (::lstat(encoded.constData(), &info) != 0) {
        if (errno == ENOENT)
            return true;
        return fail(
            QStringLiteral("%1 cannot be examined: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno))));
    }
    // Type and owner are tested before connecting, so nothing foreign is contacted or removed.
    if (!S_ISSOCK(info.st_mode) || info.st_uid != ::getuid())
        return fail(QStringLiteral("something else stands at %1").arg(path));
    if (socketAnswers(encoded))
        return fail(QStringLiteral("another server listens at %1").arg(path));
    // ENOENT counts as success: the socket vanished since the check, which leaves the name free
    // all the same.
    if (::unlink(encoded.constData()) != 0 && errno != ENOENT)
        return fail(QStringLiteral("the stale socket %1 cannot be removed").arg(path));
    return true;
}

} // namespace teskplatform
