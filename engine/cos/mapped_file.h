// A file of ours mapped read-only into memory, and a copy of a file that avoids this process's memory.
#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>

namespace teskpdf {

// The whole of a file mapped read-only. Pages are read from the file when first touched and
// can be given back after use (dropPages): they leave the resident set, stay in the system's
// page cache and are read again if touched later, so readers never see a difference.
// Map only files that are this program's own: a mapped file that someone cuts short kills the
// process when a page past its new end is touched.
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

    // Gives back the mapped pages lying wholly inside [from, to) (clamped to the mapping).
    void dropPages(qsizetype from, qsizetype to) const;
    // Gives back every page of the mapping.
    void dropAllPages() const { dropPages(0, m_size); }

private:
    MappedFile(const char *data, qsizetype size) : m_data(data), m_size(size) {}

    const char *m_data;
    qsizetype m_size;
};

// A private copy of the regular file at `path`, mapped: the way to map a file that is not this
// program's own, since a file that someone changes or cuts short meanwhile cannot reach the
// copy. The copy is an unnamed file (O_TMPFILE) in the folder of the names `copyPath` gives, or,
// where the file system has none, created readable by its owner only at the first of those names
// that is free (eight tries) and unlinked as soon as it is mapped; it is filled by
// copyFileContents (the bytes do not pass through this process). Nothing is left behind however
// the program ends (an unnamed copy even on SIGKILL), and nobody can open it by name. Null when `path` is no regular file (a pipe is not even opened:
// opening and closing it could end its writer), when it is smaller than `minimumSize`, or when
// no copy can be made; the caller then reads the file as it is.
std::unique_ptr<MappedFile> mapPrivateCopy(const QString &path, const std::function<QString()> &copyPath,
                                           qint64 minimumSize);

// Copies the file open on `from`, from its current offset to its end, to the current offset of
// `to`: by copy_file_range or sendfile where the system can, so that the bytes do not pass
// through this process, else through a small buffer. False on any failure (a full disk among
// them); `to` then holds a part of the bytes.
bool copyFileContents(int from, int to);

} // namespace teskpdf
