#include "base/replacing_file.h"

#include "base/file_name.h"

#include <QFileInfo>
#include <QRandomGenerator>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tesk {
namespace {

// The registry the signal handler reads: fixed storage, a slot is published (state 2) only
// after its path is complete, so the handler never sees a half-written name.
constexpr int kSlots = 32;
constexpr size_t kPathBytes = 4096;
enum SlotState { Free = 0, Filling = 1, Ready = 2 };
struct Slot {
    std::atomic<int> state{Free};
    char path[kPathBytes];
};
// Constant-initialised: zeros in .bss, with no start-up code writing a page of each slot.
constinit Slot registered[kSlots]{};

void onTerminationSignal(int signalNumber)
{
    for (Slot &slot : registered) {
        if (slot.state.load() == Ready)
            ::unlink(slot.path);
    }
    // Ends the process with the signal's own status.
    ::signal(signalNumber, SIG_DFL);
    ::raise(signalNumber);
}

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

mode_t newFileMode()
{
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

// Creates a new file named `prefix` and random letters (72 bits, nobody else's name) through
// createListedFile. The descriptor, or -1 with errno.
int createRandomListedFile(const QByteArray &prefix, QByteArray *made)
{
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0; attempt < 16; ++attempt) {
        QByteArray name = prefix;
        for (int i = 0; i < 12; ++i)
            name += letters[QRandomGenerator::system()->bounded(62)];
        const int fd = createListedFile(decodeFileName(name));
        if (fd >= 0) {
            *made = name;
            return fd;
        }
        if (errno != EEXIST)
            return -1;
    }
    errno = EEXIST;
    return -1;
}

// Gives the unnamed file open as `fd` the name `name`; false with errno when it cannot have it
// (EEXIST: the name is taken).
bool linkUnnamedFileAs(int fd, const QByteArray &name)
{
    const QByteArray source = "/proc/self/fd/" + QByteArray::number(fd);
    if (::linkat(AT_FDCWD, source.constData(), AT_FDCWD, name.constData(), AT_SYMLINK_FOLLOW) == 0)
        return true;
    // Without /proc, the descriptor itself (which needs more privilege).
    return errno == ENOENT && ::linkat(fd, "", AT_FDCWD, name.constData(), AT_EMPTY_PATH) == 0;
}

// Gives the unnamed file open as `fd` a new random name beginning with `prefix` and "." (listed
// for removal on SIGTERM and SIGINT); false with errno when it cannot have one.
bool linkUnnamedFile(int fd, const QByteArray &prefix, QString *made)
{
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    const QByteArray source = "/proc/self/fd/" + QByteArray::number(fd);
    for (int attempt = 0; attempt < 16; ++attempt) {
        QByteArray name = prefix + '.';
        for (int i = 0; i < 12; ++i)
            name += letters[QRandomGenerator::system()->bounded(62)];
        const QString path = decodeFileName(name);
        const bool listed = removeOnTerminationSignal(path);
        int linked = ::linkat(AT_FDCWD, source.constData(), AT_FDCWD, name.constData(), AT_SYMLINK_FOLLOW);
        // Without /proc, the descriptor itself (which needs more privilege).
        if (linked != 0 && errno == ENOENT)
            linked = ::linkat(fd, "", AT_FDCWD, name.constData(), AT_EMPTY_PATH);
        if (linked == 0) {
            *made = path;
            return true;
        }
        const int error = errno;
        if (listed)
            keepOnTerminationSignal(path);
        errno = error;
        if (error == ENAMETOOLONG && !prefix.endsWith("/.tesk-output")) {
            const qsizetype slash = prefix.lastIndexOf('/');
            return linkUnnamedFile(fd, (slash >= 0 ? prefix.left(slash) : QByteArray(".")) + "/.tesk-output", made);
        }
        if (error != EEXIST)
            return false;
    }
    errno = EEXIST;
    return false;
}

} // namespace

int createListedFile(const QString &path)
{
    // Listed before it exists, so that a signal at any moment leaves nothing behind.
    const bool listed = removeOnTerminationSignal(path);
    const int fd = ::open(encodeFileName(path).constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 && listed) {
        const int error = errno;
        keepOnTerminationSignal(path);
        errno = error;
    }
    return fd;
}

bool removeOnTerminationSignal(const QString &path)
{
    const QByteArray native = encodeFileName(path);
    if (native.isEmpty() || size_t(native.size()) >= kPathBytes)
        return false;
    for (Slot &slot : registered) {
        int expected = Free;
        if (!slot.state.compare_exchange_strong(expected, Filling))
            continue;
        std::memcpy(slot.path, native.constData(), size_t(native.size()) + 1);
        slot.state.store(Ready);
        return true;
    }
    return false;
}

void keepOnTerminationSignal(const QString &path)
{
    const QByteArray native = encodeFileName(path);
    for (Slot &slot : registered) {
        if (slot.state.load() == Ready && native == slot.path) {
            slot.state.store(Free);
            return;
        }
    }
}

void removeFilesOnTerminationSignals()
{
    static std::atomic<bool> installed{false};
    if (installed.exchange(true))
        return;
    for (const int signalNumber : {SIGTERM, SIGINT}) {
        struct sigaction current {};
        // A signal the caller chose to ignore (nohup) stays ignored.
        if (::sigaction(signalNumber, nullptr, &current) == 0 && current.sa_handler == SIG_IGN)
            continue;
        struct sigaction action {};
        action.sa_handler = onTerminationSignal;
        sigemptyset(&action.sa_mask);
        ::sigaction(signalNumber, &action, nullptr);
    }
}

ReplacingFile::~ReplacingFile()
{
    cancel();
}

QString ReplacingFile::begin(const QString &target)
{
    cancel();
    m_error.clear();
    m_writeErrno = 0;
    m_inPlace = false;
    m_target = target;
    // The name's own bytes, also when they are not UTF-8 (see file_name.h).
    const QByteArray given = encodeFileName(target);
    struct stat link {};
    if (::lstat(given.constData(), &link) == 0 && S_ISLNK(link.st_mode)) {
        char *real = ::realpath(given.constData(), nullptr);
        if (!real)
            return m_error = QStringLiteral("the link points to no existing file");
        m_target = decodeFileName(QByteArray(real));
        std::free(real);
    }
    const QByteArray native = encodeFileName(m_target);
    struct stat old {};
    const bool exists = ::stat(native.constData(), &old) == 0;
    if (exists && S_ISDIR(old.st_mode))
        return m_error = QStringLiteral("it is a folder");
    if (exists && !S_ISREG(old.st_mode)) {
        // A device or a pipe takes the bytes as they come; it is not a file to replace.
        m_inPlace = true;
        setFileName(m_target);
        if (holdsRawBytes(m_target)) {
            const int fd = ::open(native.constData(), O_WRONLY | O_CLOEXEC);
            if (fd < 0)
                return m_error = errnoText(errno);
            if (!QFile::open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
                ::close(fd);
                return m_error = QFile::errorString();
            }
            return {};
        }
        if (!QFile::open(QIODevice::WriteOnly))
            return m_error = QFile::errorString();
        return {};
    }

    const qsizetype slash = native.lastIndexOf('/');
    const QByteArray folder = slash > 0 ? native.left(slash) : slash == 0 ? QByteArray("/") : QByteArray(".");
    if (!exists) {
        // The name is given only by commit(), so nothing holds it before: a name the folder
        // cannot take fails here rather than after all the work.
        const long nameMax = ::pathconf(folder.constData(), _PC_NAME_MAX);
        if (nameMax > 0 && native.size() - slash - 1 > nameMax)
            return m_error = errnoText(ENAMETOOLONG);
    }

    // An unnamed file in the target's folder: however the process ends before the commit
    // (SIGKILL too), nothing is left under any name. Where the file system has no unnamed files,
    // a new name beside the target.
    int fd = ::open(folder.constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    m_unnamed = fd >= 0;
    if (!m_unnamed) {
        QByteArray made;
        fd = createRandomListedFile(native + '.', &made);
        if (fd < 0 && errno == ENAMETOOLONG)
            fd = createRandomListedFile(folder + "/.tesk-output.", &made);
        if (fd < 0) {
            const QString reason = errnoText(errno);
            cancel();
            return m_error = reason;
        }
        m_temporary = decodeFileName(made);
    }
    // The final permissions are given now: a rename does not change them.
    ::fchmod(fd, exists ? (old.st_mode & 07777) : newFileMode());
    setFileName(m_temporary);
    if (!QFile::open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        const QString reason = QFile::errorString();
        cancel();
        return m_error = reason;
    }
    return {};
}

qint64 ReplacingFile::writeData(const char *data, qint64 length)
{
    errno = 0;
    const qint64 written = QFile::writeData(data, length);
    // A write cut short (a file size limit, a full disk) leaves its reason in errno only.
    if (written != length && errno != 0 && m_writeErrno == 0)
        m_writeErrno = errno;
    return written;
}

QString ReplacingFile::writeErrorText() const
{
    return m_writeErrno != 0 ? errnoText(m_writeErrno) : QFile::errorString();
}

bool ReplacingFile::commit()
{
    if (!isOpen()) {
        if (m_error.isEmpty())
            m_error = QStringLiteral("the file is not open");
        return false;
    }
    errno = 0;
    const bool flushed = flush() && error() == QFileDevice::NoError;
    if (!flushed && errno != 0 && m_writeErrno == 0)
        m_writeErrno = errno;
    const QString writeError = writeErrorText();
    // An unnamed file lives as long as its descriptor: a copy is kept open until it has a name.
    const int fd = m_unnamed ? ::fcntl(handle(), F_DUPFD_CLOEXEC, 0) : -1;
    close();
    if (m_unnamed && fd < 0) {
        m_error = errnoText(errno);
        cancel();
        return false;
    }
    if (m_inPlace) {
        m_inPlace = false;
        if (!flushed)
            m_error = writeError;
        return flushed;
    }
    if (!flushed) {
        m_error = writeError;
        cancel();
        return false;
    }
    if (m_unnamed) {
        m_unnamed = false;
        // A target that is not there (a new output) is the unnamed file's first and only name.
        if (linkUnnamedFileAs(fd, encodeFileName(m_target))) {
            ::close(fd);
            return true;
        }
        // Else it is given a name beside the target only now, for the moment until the rename.
        if (!linkUnnamedFile(fd, encodeFileName(m_target), &m_temporary)) {
            m_error = errnoText(errno);
            ::close(fd);
            cancel();
            return false;
        }
        ::close(fd);
    }
    if (std::rename(encodeFileName(m_temporary).constData(), encodeFileName(m_target).constData()) != 0) {
        m_error = errnoText(errno);
        cancel();
        return false;
    }
    keepOnTerminationSignal(m_temporary);
    m_temporary.clear();
    return true;
}

void ReplacingFile::cancel()
{
    if (isOpen())
        close();
    m_inPlace = false;
    m_unnamed = false;
    if (!m_temporary.isEmpty()) {
        ::unlink(encodeFileName(m_temporary).constData());
        keepOnTerminationSignal(m_temporary);
        m_temporary.clear();
    }
}

QString replaceFileContents(const QString &target, const QByteArray &bytes)
{
    ReplacingFile file;
    const QString error = file.begin(target);
    if (!error.isEmpty())
        return error;
    if (file.write(bytes) != bytes.size()) {
        const QString writeError = file.errorString();
        file.cancel();
        return writeError;
    }
    if (!file.commit())
        return file.errorText();
    return {};
}

} // namespace tesk
