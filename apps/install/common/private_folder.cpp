/*
 * Creates a folder that only the current user can enter and copies files into it through an open
 * descriptor. The descriptor is the state that everything hangs on: the constructor sets it only
 * after all its checks passed, copyIn refuses to work without it, and the destructor removes the
 * folder only when it is set. Copies therefore live no longer than the PrivateFolder object.
 */
#include "apps/install/common/private_folder.h"

#include "apps/install/common/installer_queries.h"
#include "apps/install/common/setup_process.h"
#include "platform/process/process_services.h"

#include <QFile>
#include <QUuid>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool writeAll(int fd, const char *data, ssize_t size)
{
    while (size > 0) {
        // write() may take fewer bytes than offered, so the loop moves on by what was written: of
        // 1000 bytes with 600 taken, 400 go into the next round.
        const ssize_t written = ::write(fd, data, size_t(size));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        size -= written;
    }
    return true;
}

bool copyDescriptor(int in, int out)
{
    static constexpr ssize_t kBlock = 1 << 20;
    QByteArray buffer(kBlock, Qt::Uninitialized);
    for (;;) {
        const ssize_t got = ::read(in, buffer.data(), size_t(kBlock));
        // A signal that interrupts the call is no failure; the same read is simply repeated.
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        if (got == 0)
            return true;
        if (!writeAll(out, buffer.constData(), got))
            return false;
    }
}

} // namespace

PrivateFolder::PrivateFolder(const QString &parent, const QString &prefix)
    : m_path(parent + u'/' + prefix + QUuid::createUuid().toString(QUuid::WithoutBraces))
{
    const QByteArray native = QFile::encodeName(m_path);
    // mkdir() fails if anything already has that name, so an existing folder is not adopted. The
    // descriptor stays -1 and the destructor leaves that path alone.
    if (::mkdir(native.constData(), 0700) != 0)
        return;
    const int fd = ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat info {};
    // The opened folder itself is examined, not its path, so the answer holds for the very folder
    // that copyIn later writes to.
    if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()
        || (info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        if (fd >= 0)
            ::close(fd);
        // Only what this call made is removed: an empty folder.
        ::rmdir(native.constData());
        return;
    }
    m_fd = fd;
}

PrivateFolder::~PrivateFolder()
{
    if (m_fd < 0)
        return;
    ::close(m_fd);
    removeFolder(m_path);
}

QString PrivateFolder::copyIn(const QString &source, const QString &name) const
{
    // A slash in the name could lead out of the folder, because openat() resolves it like any
    // relative path.
    if (m_fd < 0 || name.isEmpty() || name.contains(u'/'))
        return QString();
    // O_NONBLOCK keeps the open from waiting for a writer if the source is a named pipe; the
    // regular-file test below then turns the pipe away.
    const int in = ::open(QFile::encodeName(source).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (in < 0)
        return QString();
    struct stat info {};
    bool ok = ::fstat(in, &info) == 0 && S_ISREG(info.st_mode);
    if (ok) {
        // O_EXCL makes a second copy under the same name fail instead of overwriting the first. A
        // failed copy also keeps its name taken until the folder is removed.
        const int out = ::openat(m_fd, QFile::encodeName(name).constData(),
                                 O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        ok = out >= 0 && copyDescriptor(in, out);
        // close() can report a write error that came late, so its result counts. It stands first
        // in the expression so that the descriptor is closed even when the copy has already
        // failed.
        if (out >= 0)
            ok = ::close(out) == 0 && ok;
    }
    ::close(in);
    return ok ? m_path + u'/' + name : QString();
}

QString privateFolderParent()
{
    QString temp = systemFolderPath(SystemFolderQuery::WindowsFolder, QStringLiteral("C:/Windows"))
                   + QStringLiteral("/Temp");
    // Creating entries in a folder takes both write and search permission. Without a user folder
    // to turn to, the first choice is kept and creating the private folder will fail there.
    if (::access(QFile::encodeName(temp).constData(), W_OK | X_OK) != 0 && !teskplatform::userTempPath().isEmpty())
        temp = teskplatform::userTempPath();
    return temp;
}
