#include "engine/cos/flate_stream.h"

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

} // namespace teskpdf
