#include "engine/codecs/encode_png.h"

#include <QtEndian>

#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace teskpdf {

namespace {

constexpr int kFilterNone = 0;
constexpr int kFilterPaeth = 4;
// Compressed bytes per IDAT chunk.
constexpr size_t kChunkBytes = size_t(1) << 16;

void appendUint32(QByteArray &out, quint32 value)
{
    const char bytes[4] = {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
    out.append(bytes, 4);
}

void appendChunk(QByteArray &out, const char type[4], const uchar *data, size_t length)
{
    appendUint32(out, quint32(length));
    const qsizetype start = out.size();
    out.append(type, 4);
    if (length > 0)
        out.append(reinterpret_cast<const char *>(data), qsizetype(length));
    const auto *crcStart = reinterpret_cast<const Bytef *>(out.constData() + start);
    appendUint32(out, quint32(crc32(0, crcStart, uInt(length + 4))));
}

// The sum of the bytes read as signed values, by magnitude: the usual estimate of how well a
// filtered row compresses.
unsigned long long rowCost(const uchar *row, size_t length)
{
    unsigned long long sum = 0;
    for (size_t i = 0; i < length; ++i)
        sum += unsigned(std::abs(int(static_cast<signed char>(row[i]))));
    return sum;
}

// Owns a deflate stream; ends it however encoding ends.
class Deflater {
public:
    Deflater() { m_ok = deflateInit2(&m_stream, 1, Z_DEFLATED, 15, 8, Z_RLE) == Z_OK; }
    ~Deflater()
    {
        if (m_ok)
            deflateEnd(&m_stream);
    }
    Deflater(const Deflater &) = delete;
    Deflater &operator=(const Deflater &) = delete;

    bool ok() const { return m_ok; }
    // Deflates the bytes (the last ones with `finish`), writing each full buffer as an IDAT chunk.
    bool add(QByteArray &out, const uchar *bytes, size_t length, bool finish)
    {
        m_stream.next_in = const_cast<Bytef *>(bytes);
        m_stream.avail_in = uInt(length);
        for (;;) {
            m_stream.next_out = m_buffer + m_used;
            m_stream.avail_out = uInt(kChunkBytes - m_used);
            const int result = deflate(&m_stream, finish ? Z_FINISH : Z_NO_FLUSH);
            if (result == Z_STREAM_ERROR)
                return false;
            m_used = kChunkBytes - m_stream.avail_out;
            if (m_used == kChunkBytes || (finish && result == Z_STREAM_END && m_used > 0)) {
                appendChunk(out, "IDAT", m_buffer, m_used);
                m_used = 0;
            }
            if (finish ? result == Z_STREAM_END : m_stream.avail_in == 0)
                return true;
        }
    }

private:
    z_stream m_stream{};
    bool m_ok = false;
    uchar m_buffer[kChunkBytes];
    size_t m_used = 0;
};

} // namespace

QByteArray encodePng(const QImage &image)
{
    if (image.isNull())
        return QByteArray();
    try {
        const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
        if (argb.isNull())
            return QByteArray();
        const quint32 width = quint32(argb.width());
        const quint32 height = quint32(argb.height());
        const size_t rowBytes = size_t(width) * 4;

        QByteArray out("\x89PNG\r\n\x1a\n", 8);
        const uchar header[13] = {uchar(width >> 24),  uchar(width >> 16),  uchar(width >> 8),  uchar(width),
                                  uchar(height >> 24), uchar(height >> 16), uchar(height >> 8), uchar(height),
                                  8, 6, 0, 0, 0};
        appendChunk(out, "IHDR", header, sizeof header);
        if (argb.dotsPerMeterX() > 0 && argb.dotsPerMeterY() > 0) {
            const quint32 x = quint32(argb.dotsPerMeterX());
            const quint32 y = quint32(argb.dotsPerMeterY());
            const uchar physical[9] = {uchar(x >> 24), uchar(x >> 16), uchar(x >> 8), uchar(x),
                                       uchar(y >> 24), uchar(y >> 16), uchar(y >> 8), uchar(y), 1};
            appendChunk(out, "pHYs", physical, sizeof physical);
        }

        const auto deflater = std::make_unique<Deflater>();
        if (!deflater->ok())
            return QByteArray();
        // Each row as filter byte and RGBA samples: unfiltered, and through the Paeth predictor
        // of the row above (zeros above the first row).
        std::vector<uchar> above(rowBytes, 0), plain(rowBytes + 1), paeth(rowBytes + 1);
        plain[0] = kFilterNone;
        paeth[0] = kFilterPaeth;
        for (quint32 y = 0; y < height; ++y) {
            const auto *pixels = reinterpret_cast<const QRgb *>(argb.constScanLine(int(y)));
            uchar *row = plain.data() + 1;
            for (quint32 x = 0; x < width; ++x) {
                // 0xAARRGGBB to the bytes R, G, B, A.
                const quint32 pixel = pixels[x];
                const quint32 rgba = (pixel & 0xff00ff00u) | ((pixel >> 16) & 0xffu) | ((pixel & 0xffu) << 16);
                qToLittleEndian(rgba, row + 4 * x);
            }
            uchar *predicted = paeth.data() + 1;
            for (size_t i = 0; i < rowBytes && i < 4; ++i)
                predicted[i] = uchar(row[i] - above[i]);
            for (size_t i = 4; i < rowBytes; ++i) {
                const int a = row[i - 4], b = above[i], c = above[i - 4];
                const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
                const int guess = pa <= pb && pa <= pc ? a : (pb <= pc ? b : c);
                predicted[i] = uchar(row[i] - guess);
            }
            const bool usePaeth = rowCost(predicted, rowBytes) < rowCost(row, rowBytes);
            const std::vector<uchar> &chosen = usePaeth ? paeth : plain;
            if (!deflater->add(out, chosen.data(), rowBytes + 1, y + 1 == height))
                return QByteArray();
            std::memcpy(above.data(), row, rowBytes);
        }
        appendChunk(out, "IEND", nullptr, 0);
        return out;
    } catch (const std::bad_alloc &) {
        return QByteArray();
    }
}

} // namespace teskpdf
