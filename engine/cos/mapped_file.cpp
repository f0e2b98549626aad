#include "engine/cos/mapped_file.h"

#include <QFile>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <limits>

namespace teskpdf {

namespace {

// Errors by which a kernel or file system says it cannot do the fast copy between these two
// files; the next way is tried.
bool unsupportedCopy(int error)
{
    return error == ENOSYS || error == EXDEV || error == EINVAL || error == EOPNOTSUPP || error == EBADF
           || error == ENOTSUP;
}

bool writeAll(int to, const char *bytes, qsizetype count)
{
    while (count > 0) {
        const ssize_t written = ::write(to, bytes, size_t(count));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes += written;
        count -= written;
    }
    return true;
}

std::uintptr_t pageSize()
{
    static const std::uintptr_t size = [] {
        const long value = ::sysconf(_SC_PAGESIZE);
        return value > 0 ? std::uintptr_t(value) : std::uintptr_t(4096);
    }();
    return size;
}

} // namespace

std::unique_ptr<MappedFile> MappedFile::map(int fd)
{
    struct stat info {};
    if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size <= 0)
        return nullptr;
    if (std::uint64_t(info.st_size) > std::uint64_t(std::numeric_limits<qsizetype>::max()))
        return nullptr;
    void *address = ::mmap(nullptr, size_t(info.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    if (address == MAP_FAILED)
        return nullptr;
    return std::unique_ptr<MappedFile>(new MappedFile(static_cast<const char *>(address), qsizetype(info.st_size)));
}

std::unique_ptr<MappedFile> MappedFile::map(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    std::unique_ptr<MappedFile> mapped = map(fd);
    ::close(fd);
    return mapped;
}

MappedFile::~MappedFile()
{
    ::munmap(const_cast<char *>(m_data), size_t(m_size));
}

QByteArray MappedFile::bytes(qsizetype offset, qsizetype length) const
{
    offset = std::clamp<qsizetype>(offset, 0, m_size);
    if (length < 0 || length > m_size - offset)
        length = m_size - offset;
    return QByteArray::fromRawData(m_data + offset, length);
}

void MappedFile::dropPages(qsizetype from, qsizetype to) const
{
    from = std::clamp<qsizetype>(from, 0, m_size);
    to = std::clamp<qsizetype>(to, 0, m_size);
    const std::uintptr_t page = pageSize();
    const std::uintptr_t begin = std::uintptr_t(m_data);
    // The mapping starts on a page; its last page may be partial and is whole only at the end.
    const std::uintptr_t first = (begin + std::uintptr_t(from) + page - 1) & ~(page - 1);
    const std::uintptr_t last = to == m_size ? begin + std::uintptr_t(to) : (begin + std::uintptr_t(to)) & ~(page - 1);
    if (last > first)
        ::madvise(reinterpret_cast<void *>(first), last - first, MADV_DONTNEED);
}

std::unique_ptr<MappedFile> mapPrivateCopy(const QString &path, const std::function<QString()> &copyPath,
                                           qint64 minimumSize)
{
    // A pipe is not even opened here: opening and closing it could end its writer.
    const QByteArray native = QFile::encodeName(path);
    struct stat info {};
    if (::stat(native.constData(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < minimumSize)
        return nullptr;
    const int input = ::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (input < 0)
        return nullptr;
    if (::fstat(input, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(input);
        return nullptr;
    }
    // The copy is an unnamed file in the folder of copyPath's names, so that nothing is left
    // however the process ends (SIGKILL too); where the file system has none, a new name that
    // is unlinked as soon as the copy is mapped.
    QByteArray copyName = QFile::encodeName(copyPath());
    const qsizetype slash = copyName.lastIndexOf('/');
    const QByteArray folder = slash > 0 ? copyName.left(slash) : slash == 0 ? QByteArray("/") : QByteArray(".");
    int copy = ::open(folder.constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (copy >= 0)
        copyName.clear();
    for (int attempt = 0; attempt < 8 && copy < 0; ++attempt) {
        if (attempt > 0)
            copyName = QFile::encodeName(copyPath());
        copy = ::open(copyName.constData(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0600);
        if (copy < 0 && errno != EEXIST)
            break;
    }
    std::unique_ptr<MappedFile> mapped;
    if (copy >= 0) {
        if (copyFileContents(input, copy))
            mapped = MappedFile::map(copy);
        ::close(copy);
        if (!copyName.isEmpty())
            ::unlink(copyName.constData());
    }
    ::close(input);
    return mapped;
}

bool copyFileContents(int from, int to)
{
    // copy_file_range copies inside the kernel (or shares blocks on file systems that can),
    // sendfile copies through the page cache; neither brings the bytes into this process.
    constexpr size_t kChunk = size_t(1) << 30;
    bool trySendfile = false;
    for (;;) {
        const ssize_t copied = ::copy_file_range(from, nullptr, to, nullptr, kChunk, 0);
        if (copied > 0 || (copied < 0 && errno == EINTR))
            continue;
        if (copied < 0) {
            if (!unsupportedCopy(errno))
                return false;
            trySendfile = true;
        }
        break;
    }
    while (trySendfile) {
        const ssize_t copied = ::sendfile(to, from, nullptr, kChunk);
        if (copied > 0 || (copied < 0 && errno == EINTR))
            continue;
        if (copied < 0 && !unsupportedCopy(errno))
            return false;
        break;
    }
    // Some files (pipes, files of the kernel's own file systems) report an end to the fast ways
    // before theirs; reading until read() says so settles it.
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(from, buffer, sizeof buffer);
        if (got == 0)
            return true;
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (!writeAll(to, buffer, got))
            return false;
    }
}

} // namespace teskpdf
