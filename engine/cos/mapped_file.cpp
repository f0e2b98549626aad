#include "engine/cos/mapped_file.h"

#include <QFile>

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <limits>
#include <mutex>

namespace teskpdf {

namespace {

// The fault guard: one slot per live mapping. The SIGBUS handler reads the slots without a lock
// (it may run on any thread, in the middle of anything); slots are claimed and freed under a
// mutex. A slot is published by its end first, then its start, and withdrawn in the reverse
// order, so the handler never sees a start with a stale end.
struct GuardSlot {
    std::atomic<std::uintptr_t> begin{0};
    std::atomic<std::uintptr_t> end{0};
    std::atomic<bool> cut{false};
};

constexpr int kGuardSlots = 256;
GuardSlot gGuards[kGuardSlots];
std::mutex gGuardMutex;
std::atomic<std::uintptr_t> gPageSize{4096};
struct sigaction gPreviousBusAction {};

std::uintptr_t pageSize()
{
    return gPageSize.load(std::memory_order_relaxed);
}

// A read fault on a mapped file: when the address lies in a guarded mapping, the file was cut
// short under it. Its pages from the faulting one to its end become anonymous zero pages
// (mmap is a plain system call, safe here), the slot is marked and the read is retried. Other
// faults go to the handler that was there before, or end the process as they would have.
void onBusError(int signal, siginfo_t *info, void *context)
{
    const std::uintptr_t address = std::uintptr_t(info->si_addr);
    if (info->si_code > 0) {
        for (GuardSlot &slot : gGuards) {
            const std::uintptr_t begin = slot.begin.load(std::memory_order_acquire);
            if (begin == 0 || address < begin)
                continue;
            const std::uintptr_t end = slot.end.load(std::memory_order_acquire);
            if (address >= end)
                continue;
            const std::uintptr_t page = pageSize();
            const std::uintptr_t from = address & ~(page - 1);
            const std::uintptr_t to = (end + page - 1) & ~(page - 1);
            void *zeros = ::mmap(reinterpret_cast<void *>(from), to - from, PROT_READ,
                                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
            if (zeros != MAP_FAILED) {
                slot.cut.store(true, std::memory_order_release);
                return;
            }
            break;
        }
    }
    if ((gPreviousBusAction.sa_flags & SA_SIGINFO) && gPreviousBusAction.sa_sigaction) {
        gPreviousBusAction.sa_sigaction(signal, info, context);
        return;
    }
    if (!(gPreviousBusAction.sa_flags & SA_SIGINFO) && gPreviousBusAction.sa_handler != SIG_DFL
        && gPreviousBusAction.sa_handler != SIG_IGN) {
        gPreviousBusAction.sa_handler(signal);
        return;
    }
    // The default action: the signal is blocked while this runs, so it ends the process as soon
    // as the handler returns (a fault would recur anyway).
    struct sigaction defaultAction {};
    defaultAction.sa_handler = SIG_DFL;
    sigemptyset(&defaultAction.sa_mask);
    ::sigaction(signal, &defaultAction, nullptr);
    ::raise(signal);
}

void installBusHandler()
{
    const long size = ::sysconf(_SC_PAGESIZE);
    if (size > 0)
        gPageSize.store(std::uintptr_t(size), std::memory_order_relaxed);
    struct sigaction action {};
    action.sa_sigaction = onBusError;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGBUS, &action, &gPreviousBusAction);
}

// A free slot covering [begin, begin + size), or -1 when all are taken.
int claimGuard(const char *begin, qsizetype size)
{
    static std::once_flag installed;
    std::call_once(installed, installBusHandler);
    const std::lock_guard<std::mutex> lock(gGuardMutex);
    for (int i = 0; i < kGuardSlots; ++i) {
        GuardSlot &slot = gGuards[i];
        if (slot.begin.load(std::memory_order_relaxed) != 0)
            continue;
        slot.cut.store(false, std::memory_order_relaxed);
        slot.end.store(std::uintptr_t(begin) + std::uintptr_t(size), std::memory_order_release);
        slot.begin.store(std::uintptr_t(begin), std::memory_order_release);
        return i;
    }
    return -1;
}

void releaseGuard(int index)
{
    const std::lock_guard<std::mutex> lock(gGuardMutex);
    GuardSlot &slot = gGuards[index];
    slot.begin.store(0, std::memory_order_release);
    slot.end.store(0, std::memory_order_release);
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
    const char *data = static_cast<const char *>(address);
    const int guard = claimGuard(data, qsizetype(info.st_size));
    if (guard < 0) {
        // Unguarded, a file cut short could end the process: the caller reads the file instead.
        ::munmap(address, size_t(info.st_size));
        return nullptr;
    }
    return std::unique_ptr<MappedFile>(new MappedFile(data, qsizetype(info.st_size), guard));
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
    releaseGuard(m_guard);
    ::munmap(const_cast<char *>(m_data), size_t(m_size));
}

bool MappedFile::wasCut() const
{
    return gGuards[m_guard].cut.load(std::memory_order_acquire);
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

std::unique_ptr<MappedFile> mapInputFile(const QString &path, qint64 minimumSize)
{
    // A pipe is not even opened here: opening and closing it could end its writer.
    const QByteArray native = QFile::encodeName(path);
    struct stat info {};
    if (::stat(native.constData(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < minimumSize)
        return nullptr;
    const int input = ::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (input < 0)
        return nullptr;
    std::unique_ptr<MappedFile> mapped = MappedFile::map(input);
    ::close(input);
    return mapped;
}

} // namespace teskpdf
