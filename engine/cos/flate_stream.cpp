#include "engine/cos/flate_stream.h"

#include "engine/cos/pdf_output.h"

#include <zlib.h>

#include <algorithm>
#include <utility>
#include <vector>

namespace teskpdf {

struct FlateStream::Zlib {
    z_stream stream{};
};

namespace {

// zlib takes at most this many bytes in one call (its counters are 32 bits).
constexpr std::size_t kMaxPiece = std::size_t(1) << 30;
// Room added to the output when deflate or inflate has filled what there was.
constexpr qsizetype kOutputStep = qsizetype(256) << 10;

} // namespace

FlateStream::FlateStream(int level) : m_level(std::min(level, 9))
{
    reset();
}

FlateStream::~FlateStream()
{
    if (m_zlib)
        deflateEnd(&m_zlib->stream);
}

// The z_stream lives on the heap and keeps its address when the object moves (zlib's state
// points back at it).
FlateStream::FlateStream(FlateStream &&) noexcept = default;

FlateStream &FlateStream::operator=(FlateStream &&other) noexcept
{
    if (this != &other) {
        if (m_zlib)
            deflateEnd(&m_zlib->stream);
        m_zlib = std::move(other.m_zlib);
        m_out = std::move(other.m_out);
        m_size = std::exchange(other.m_size, 0);
        m_level = other.m_level;
        m_finished = std::exchange(other.m_finished, false);
    }
    return *this;
}

void FlateStream::reset()
{
    if (m_zlib) {
        deflateEnd(&m_zlib->stream);
        m_zlib.reset();
    }
    m_out.clear();
    m_size = 0;
    m_finished = false;
    if (m_level <= 0)
        return;
    auto zlib = std::make_unique<Zlib>();
    // The parameters of flateCompress (deflateInit), so that both make the same bytes.
    if (deflateInit(&zlib->stream, m_level) == Z_OK)
        m_zlib = std::move(zlib);
}

void FlateStream::pump(const void *bytes, std::size_t size, bool finish)
{
    z_stream &s = m_zlib->stream;
    const auto *next = static_cast<const Bytef *>(bytes);
    for (;;) {
        const std::size_t piece = std::min(size, kMaxPiece);
        s.next_in = const_cast<Bytef *>(next);
        s.avail_in = uInt(piece);
        size -= piece;
        next += piece;
        const int flush = finish && size == 0 ? Z_FINISH : Z_NO_FLUSH;
        int rc = Z_OK;
        do {
            if (m_out.size() - qsizetype(s.total_out) < 64)
                m_out.resize(m_out.size() + std::max(kOutputStep, m_out.size() / 4));
            s.next_out = reinterpret_cast<Bytef *>(m_out.data()) + s.total_out;
            s.avail_out = uInt(std::min<qsizetype>(m_out.size() - qsizetype(s.total_out), qsizetype(kMaxPiece)));
            rc = deflate(&s, flush);
        } while (rc == Z_OK && (s.avail_in > 0 || s.avail_out == 0 || flush == Z_FINISH));
        if (size == 0)
            break;
    }
}

void FlateStream::add(const void *bytes, std::size_t size)
{
    if (size == 0)
        return;
    m_size += qint64(size);
    if (m_zlib)
        pump(bytes, size, false);
    else
        m_out.append(static_cast<const char *>(bytes), qsizetype(size));
}

void FlateStream::finishDeflate()
{
    if (!m_zlib || m_finished)
        return;
    if (m_size > 0)
        pump(nullptr, 0, true);
    m_out.truncate(qsizetype(m_zlib->stream.total_out));
    m_finished = true;
}

QByteArray FlateStream::take(bool *deflated)
{
    *deflated = false;
    finishDeflate();
    if (m_zlib && m_out.size() < m_size) {
        QByteArray packed = std::move(m_out);
        reset();
        *deflated = true;
        return packed;
    }
    if (!m_zlib) {
        QByteArray data = std::move(m_out);
        reset();
        return data;
    }
    // Not shorter: the data itself, inflated back.
    QByteArray data;
    data.reserve(qsizetype(m_size));
    replay([&data](const unsigned char *bytes, std::size_t n) {
        data.append(reinterpret_cast<const char *>(bytes), qsizetype(n));
    });
    return data;
}

void FlateStream::replay(const std::function<void(const unsigned char *, std::size_t)> &piece)
{
    finishDeflate();
    const QByteArray kept = std::move(m_out);
    const bool inflating = m_zlib != nullptr;
    reset();
    if (!inflating) {
        for (qsizetype at = 0; at < kept.size(); at += kOutputStep) {
            const qsizetype n = std::min(kOutputStep, kept.size() - at);
            piece(reinterpret_cast<const unsigned char *>(kept.constData() + at), std::size_t(n));
        }
        return;
    }
    if (kept.isEmpty())
        return;
    z_stream in{};
    if (inflateInit(&in) != Z_OK)
        return;
    std::vector<unsigned char> buffer(static_cast<std::size_t>(kOutputStep));
    in.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(kept.constData()));
    in.avail_in = uInt(kept.size());
    int rc = Z_OK;
    while (rc == Z_OK) {
        in.next_out = buffer.data();
        in.avail_out = uInt(buffer.size());
        rc = inflate(&in, Z_NO_FLUSH);
        const std::size_t n = buffer.size() - in.avail_out;
        if (n > 0)
            piece(buffer.data(), n);
    }
    inflateEnd(&in);
}

namespace {

// Makes the last block of raw deflate data a middle one and returns the number of unused bits
// of its last byte (cleared); -1 when the data does not inflate. zlib's inflate stops at each
// block's end (Z_BLOCK) and tells how many bits of the last byte it read are left, so where the
// next block's header begins; the header of the block that ends the data is the last one seen.
int clearLastBlockBit(QByteArray &raw)
{
    if (raw.isEmpty())
        return -1;
    z_stream s{};
    if (inflateInit2(&s, -15) != Z_OK)
        return -1;
    auto *const begin = reinterpret_cast<unsigned char *>(raw.data());
    s.next_in = begin;
    s.avail_in = uInt(raw.size());
    unsigned char *headerByte = begin;
    unsigned char headerBit = 1;
    std::vector<unsigned char> junk(std::size_t(64) << 10);
    int rc = Z_OK;
    int unused = -1;
    while (rc == Z_OK) {
        s.next_out = junk.data();
        s.avail_out = uInt(junk.size());
        rc = inflate(&s, Z_BLOCK);
        if (rc == Z_OK && (s.data_type & 128) && (s.data_type & 64)) {
            // The last block's end: the bits left in the last byte read are its padding (the
            // next call drops them).
            unused = s.data_type & 7;
        } else if (rc == Z_OK && (s.data_type & 128)) {
            // At a block's end: the next header starts behind the used bits of the last byte read.
            const int left = s.data_type & 7;
            if (left != 0) {
                headerByte = s.next_in - 1;
                headerBit = static_cast<unsigned char>(0x100 >> left);
            } else {
                headerByte = s.next_in;
                headerBit = 1;
            }
        }
    }
    const bool complete = rc == Z_STREAM_END && s.avail_in == 0 && unused >= 0;
    inflateEnd(&s);
    if (!complete || headerByte >= begin + raw.size() || !(*headerByte & headerBit))
        return -1;
    *headerByte &= static_cast<unsigned char>(~headerBit);
    raw[raw.size() - 1] = char(uchar(raw.back()) & (0xFF >> unused));
    return unused;
}

} // namespace

JoinedFlateStream::JoinedFlateStream(int level) : m_level(std::clamp(level, 1, 9))
{
    m_out.append("\x78\x9c", 2);
}

void JoinedFlateStream::add(const char *bytes, qsizetype size)
{
    if (size <= 0)
        return;
    m_size += size;
    m_adler = quint32(adler32_z(m_adler, reinterpret_cast<const Bytef *>(bytes), size_t(size)));
    QByteArray raw = flateCompressFastRaw(QByteArrayView(bytes, size), m_level);
    const int unused = clearLastBlockBit(raw);
    if (unused < 0) {
        // Stored blocks instead: each a zero header byte, the length and its complement.
        for (qsizetype at = 0; at < size; at += 65535) {
            const qsizetype n = std::min<qsizetype>(65535, size - at);
            const char head[] = {0, char(n & 0xFF), char(n >> 8), char(~n & 0xFF), char((~n >> 8) & 0xFF)};
            m_out.append(head, 5);
            m_out.append(bytes + at, n);
        }
        return;
    }
    m_out.append(raw);
    // An empty stored block ends the piece on a byte's end: its three header bits go into the
    // unused bits of the last byte when they fit, else into a byte of their own.
    if (unused < 3)
        m_out.append('\0');
    m_out.append("\0\0\xff\xff", 4);
}

QByteArray JoinedFlateStream::take(bool *deflated)
{
    *deflated = false;
    QByteArray out = std::exchange(m_out, QByteArray("\x78\x9c", 2));
    const qint64 size = std::exchange(m_size, 0);
    const quint32 adler = std::exchange(m_adler, 1u);
    if (size == 0)
        return {};
    // The empty last block (fixed codes: the end-of-block code alone) and the checksum.
    out.append("\x03\x00", 2);
    for (int shift = 24; shift >= 0; shift -= 8)
        out.append(char((adler >> shift) & 0xFF));
    if (out.size() < size) {
        *deflated = true;
        return out;
    }
    // Not shorter: the data itself.
    QByteArray data(qsizetype(size), Qt::Uninitialized);
    uLongf length = uLongf(size);
    if (uncompress(reinterpret_cast<Bytef *>(data.data()), &length, reinterpret_cast<const Bytef *>(out.constData()),
                   uLong(out.size()))
            != Z_OK
        || qint64(length) != size) {
        *deflated = true; // cannot happen for a stream made here; the zlib stream is still valid
        return out;
    }
    return data;
}

} // namespace teskpdf
