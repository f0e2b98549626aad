// FlateStream: deflates data handed over in pieces, for writers that must not hold the data
// whole (image samples decoded row by row).
#pragma once

#include <QByteArray>

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

namespace teskpdf {

// Deflates what it is given at a zlib level, keeping only the deflated bytes. Through zlib the
// result is byte for byte what flateCompress makes of the whole data at that level, however the
// data was cut into pieces. Fast streams deflate through libdeflate at flateCompressFast's level
// instead: the data is cut into pieces, each deflated on its own and joined into one zlib stream
// (every piece but the last ends with an empty stored block, as a zlib flush does), so that at
// most one piece is held undeflated. Data given by add() is cut every kFastPieceBytes; data
// written through room() and commit() is taken as rows (one row a commit), and a piece ends
// between two rows once it holds kRowPieceBytes: before the first row that does not repeat the
// row above it (a repeated row costs a few bytes next to the one it repeats and its whole size
// at the start of a piece, which sees nothing of the one before), at twice that size at the
// latest. Fast streams made aside deflate their full pieces on a thread of their own while the
// caller goes on, with one piece in flight. At level 0 or below (or when the deflater
// cannot start) the data is kept as it is. Movable, not copyable; used from one thread.
class FlateStream {
public:
    static constexpr std::size_t kFastPieceBytes = std::size_t(1) << 20;
    static constexpr std::size_t kRowPieceBytes = std::size_t(512) << 10;

    explicit FlateStream(int level, bool fast = false, bool aside = false);
    ~FlateStream();
    FlateStream(const FlateStream &) = delete;
    FlateStream &operator=(const FlateStream &) = delete;
    FlateStream(FlateStream &&) noexcept;
    FlateStream &operator=(FlateStream &&) noexcept;

    // Appends bytes to the data.
    void add(const void *bytes, std::size_t size);
    // Room for size bytes that the caller writes and then appends with commit(size), so that data
    // made piece by piece (converted rows) needs no copy of its own; valid until the next call.
    unsigned char *room(std::size_t size);
    void commit(std::size_t size);
    // Bytes given so far.
    qint64 size() const { return m_size; }
    // Bytes the stream keeps in memory for what it was given: its output buffer and, for fast
    // streams, the piece not yet deflated and those in flight (zlib's or libdeflate's own
    // state aside).
    qint64 heldBytes() const;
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
    // Deflates the first count bytes of the piece (fast streams) into m_out or, aside, hands
    // them to the worker; the bytes after them begin the next piece. last ends the stream.
    void deflatePiece(std::size_t count, bool last);
    // Appends the pieces the worker has deflated, in order, to m_out: those done, and the
    // oldest until at most keep are in flight.
    void collectAside(std::size_t keep);
    void reset();
    // Ends the zlib stream: m_out then holds exactly its bytes.
    void finishDeflate();

    struct Zlib;
    struct Fast;
    struct Worker;
    std::unique_ptr<Zlib> m_zlib; // null (and m_fast null): the data is kept as it is in m_out
    std::unique_ptr<Fast> m_fast;
    QByteArray m_out;
    // Bytes written through room() before their commit (zlib streams and kept data).
    std::vector<unsigned char> m_room;
    qint64 m_size = 0;
    int m_level = 0;
    bool m_wantsFast = false;
    bool m_aside = false;
    bool m_finished = false;
};

} // namespace teskpdf
