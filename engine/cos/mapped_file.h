// A file mapped read-only into memory, guarded against the file being cut short meanwhile.
#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

namespace teskpdf {

// The whole of a file mapped read-only, read where it lies: pages are read from the file when
// first touched and can be given back after use (dropPages): they leave the resident set, stay
// in the system's page cache and are read again if touched later, so readers never see a
// difference.
//
// Every mapping is guarded against its file being cut short while it is mapped (by another
// program, or by a file system that drops it): a read of a page past the file's new end would
// otherwise end the process with SIGBUS. The fault is caught, the mapping from that page to its
// end is replaced by zero-filled memory, the read goes on and wasCut() turns true. Readers keep
// their bounds (the size the file had when it was mapped) and parse the zeros as damaged data;
// whoever reads a mapping checks wasCut() at its own checkpoints and ends with an error.
class MappedFile {
public:
    // Maps the file open on `fd` from its start to its current end; the descriptor may be
    // closed afterwards. Null when the file is empty or cannot be mapped.
    static std::unique_ptr<MappedFile> map(int fd);
    // As map(int) for the file at `path`; null also when it cannot be opened.
    static std::unique_ptr<MappedFile> map(const QString &path);

    ~MappedFile();
    MappedFile(const MappedFile &) = delete;
    MappedFile &operator=(const MappedFile &) = delete;

    const char *data() const { return m_data; }
    qsizetype size() const { return m_size; }

    // The bytes [offset, offset + length) without a copy: the array does not own them and is
    // valid while this mapping lives. Read it through const access only (constData, at, mid,
    // indexOf...): anything that writes, such as non-const operator[] or data(), copies the
    // whole array first. `offset` and `length` are clamped to the mapping.
    QByteArray bytes(qsizetype offset = 0, qsizetype length = -1) const;

    // Whether `p` points into the mapping.
    bool contains(const char *p) const { return p >= m_data && p < m_data + m_size; }

    // Whether a read reached past the end of the file since it was mapped: the file was cut
    // short, and what was read there is zeros. Cheap (one atomic load); once true, stays true.
    bool wasCut() const;

    // Gives back the mapped pages lying wholly inside [from, to) (clamped to the mapping).
    void dropPages(qsizetype from, qsizetype to) const;
    // Gives back every page of the mapping.
    void dropAllPages() const { dropPages(0, m_size); }

private:
    MappedFile(const char *data, qsizetype size, int guard) : m_data(data), m_size(size), m_guard(guard) {}

    const char *m_data;
    qsizetype m_size;
    int m_guard; // the slot of the fault guard that covers the mapping
};

// The regular file at `path` mapped where it lies (no copy), for reading a file from elsewhere.
// Null when `path` is no regular file (a pipe is not even opened: opening and closing it could
// end its writer), when it is smaller than `minimumSize` or cannot be mapped; the caller then
// reads the file as it is.
std::unique_ptr<MappedFile> mapInputFile(const QString &path, qint64 minimumSize);

} // namespace teskpdf
