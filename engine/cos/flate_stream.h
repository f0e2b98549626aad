// FlateStream: deflates data handed over in pieces, for writers that must not hold the data
// whole (image samples decoded row by row).
#pragma once

#include <QByteArray>

#include <cstddef>
#include <functional>
#include <memory>

namespace teskpdf {

// Deflates what it is given at a zlib level, keeping only the deflated bytes. The result is
// byte for byte what flateCompress makes of the whole data at that level, however the data
// was cut into pieces. At level 0 or below (or when zlib cannot start) the data is kept as
// it is. Movable, not copyable; one thread.
class FlateStream {
public:
    explicit FlateStream(int level);
    ~FlateStream();
    FlateStream(const FlateStream &) = delete;
    FlateStream &operator=(const FlateStream &) = delete;
    FlateStream(FlateStream &&) noexcept;
    FlateStream &operator=(FlateStream &&) noexcept;

    // Appends bytes to the data.
    void add(const void *bytes, std::size_t size);
    // Bytes given so far.
    qint64 size() const { return m_size; }
    // Bytes the stream keeps in memory for what it was given (its output buffer; zlib's own
    // state of a few hundred KiB aside).
    qint64 heldBytes() const { return m_out.capacity(); }
    // Ends the data. Returns the deflated bytes when they are strictly shorter than the data
    // (deflated set), else the data itself (deflated cleared; the deflated bytes are inflated
    // back piece by piece). The stream is empty afterwards.
    QByteArray take(bool *deflated);
    // Ends the data and hands it back in pieces of at most a few hundred KiB, in order; the
    // stream is empty afterwards.
    void replay(const std::function<void(const unsigned char *, std::size_t)> &piece);

private:
    // Runs deflate over what waits; finish ends the zlib stream.
    void pump(const void *bytes, std::size_t size, bool finish);
    void reset();
    // Ends the zlib stream: m_out then holds exactly its bytes.
    void finishDeflate();

    struct Zlib;
    std::unique_ptr<Zlib> m_zlib; // null: the data is kept as it is in m_out
    QByteArray m_out;
    qint64 m_size = 0;
    int m_level = 0;
    bool m_finished = false;
};

// Deflates data handed over in large pieces at libdeflate's speed, keeping only the deflated
// bytes: each piece is deflated on its own by libdeflate (at flateCompressFast's level for the
// zlib level), its last block made a middle one and the bytes brought to a byte's end by an
// empty stored block, and the pieces joined into one zlib stream that an empty last block and
// the checksum end. Each piece starts without the window of the one before, so pieces of a few
// MiB deflate about as small as the data whole. Movable, not copyable; one thread.
class JoinedFlateStream {
public:
    explicit JoinedFlateStream(int level);

    // Deflates one more piece.
    void add(const char *bytes, qsizetype size);
    // Bytes given so far.
    qint64 size() const { return m_size; }
    // Bytes kept in memory: the output buffer.
    qint64 heldBytes() const { return m_out.capacity(); }
    // Ends the data as FlateStream::take does: the zlib stream when it is strictly shorter than
    // the data (deflated set), else the data itself. The stream is empty afterwards.
    QByteArray take(bool *deflated);

private:
    QByteArray m_out; // the zlib header and the joined pieces
    qint64 m_size = 0;
    quint32 m_adler = 1;
    int m_level = 0;
};

} // namespace teskpdf
