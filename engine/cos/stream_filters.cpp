#include "engine/cos/stream_filters.h"

#include "engine/cos/pdf_exception.h"
#include "engine/cos/pdf_lexer.h"

#include <QtGlobal>

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace teskpdf {
namespace {

[[noreturn]] void failExpansion(const char *filter, qsizetype limit)
{
    throwPdfException(
        PdfErrImportedPdf,
        QStringLiteral("%1 stream expands beyond %2").arg(QLatin1String(filter), decodedBoundText(limit)));
}

struct DecompressorFree {
    void operator()(libdeflate_decompressor *d) const { libdeflate_free_decompressor(d); }
};

// Decodes a whole zlib stream into `out` (which has room for all of it) with libdeflate, much
// faster than zlib; the decoded size, or -1 when the stream is damaged, cut short or does not
// fit: zlib then decodes it as far as it goes.
qsizetype inflateWhole(const QByteArray &data, QByteArray &out)
{
    thread_local std::unique_ptr<libdeflate_decompressor, DecompressorFree> decompressor(
        libdeflate_alloc_decompressor());
    if (!decompressor)
        return -1;
    size_t in = 0;
    size_t made = 0;
    const libdeflate_result result = libdeflate_zlib_decompress_ex(
        decompressor.get(), data.constData(), size_t(data.size()), out.data(), size_t(out.size()), &in, &made);
    return result == LIBDEFLATE_SUCCESS ? qsizetype(made) : -1;
}

// An output made larger than what was decoded into it (a guess, or a size the data did not
// reach) gives the room back (the allocator shrinks it in place): decoded streams are held, a
// document's fonts and contents many at once. A right size leaves its one byte.
void giveBackRoom(QByteArray &out)
{
    if (out.capacity() - out.size() > 64)
        out.squeeze();
}

// Grows `out` so that `extra` more bytes fit without reallocation, doubling the capacity.
void reserveMore(QByteArray &out, qsizetype extra)
{
    const qsizetype needed = out.size() + extra;
    if (needed > out.capacity())
        out.reserve(std::max(needed, out.capacity() * 2));
}

} // namespace

QString decodedBoundText(qsizetype limit)
{
    constexpr qsizetype kMiB = qsizetype(1) << 20;
    if (limit >= 1024 * kMiB && limit % (1024 * kMiB) == 0)
        return QStringLiteral("%1 GiB").arg(limit / (1024 * kMiB));
    if (limit >= kMiB && limit % kMiB == 0)
        return QStringLiteral("%1 MiB").arg(limit / kMiB);
    return QStringLiteral("%1 bytes").arg(limit);
}

bool isBeyondBound(const PdfException &error)
{
    return error.message.contains(QLatin1String("expands beyond"));
}

QByteArray inflateBytes(const QByteArray &data, qsizetype limit, qsizetype expected, qsizetype *consumed)
{
    if (consumed)
        *consumed = data.size();
    // The decoder writes straight into the output. With the decoded size known the output is
    // made that size (and one byte more, so that the end of the stream is seen without growing)
    // and libdeflate decodes the whole stream at once; else, or when that fails, zlib decodes
    // it piece by piece into an output that starts from a guess and doubles when full, up to
    // one byte past the limit.
    constexpr qsizetype kMaxCall = qsizetype(1) << 30; // zlib's counters are 32 bits
    // Deflate expands its input at most about 1032 times: a size beyond that is not believed.
    const qsizetype first = expected >= 0 ? std::min(expected + 1, data.size() * 1032 + 65536)
                                          : std::max<qsizetype>(std::min<qsizetype>(data.size() * 4, 16777216), 65536);
    QByteArray out(std::min(first, limit + 1), Qt::Uninitialized);
    if (expected >= 0 && !consumed) {
        const qsizetype whole = inflateWhole(data, out);
        if (whole > limit)
            failExpansion("Flate", limit);
        if (whole > 0) {
            out.truncate(whole);
            giveBackRoom(out);
            return out;
        }
    }

    z_stream zs;
    std::memset(&zs, 0, sizeof zs);
    if (inflateInit(&zs) != Z_OK)
        throwPdfException(PdfErrImportedPdf, QStringLiteral("Couldn't inflate Flate stream"));
    qsizetype produced = 0;
    const Bytef *input = reinterpret_cast<const Bytef *>(data.constData());
    qsizetype inputLeft = data.size();
    int result = Z_OK;
    while (true) {
        if (zs.avail_in == 0 && inputLeft > 0) {
            const uInt chunk = uInt(std::min<qsizetype>(inputLeft, kMaxCall));
            zs.next_in = const_cast<Bytef *>(input);
            zs.avail_in = chunk;
            input += chunk;
            inputLeft -= chunk;
        }
        if (produced == out.size()) {
            if (produced > limit) {
                inflateEnd(&zs);
                failExpansion("Flate", limit);
            }
            out.resize(std::min(std::max(out.size() * 2, qsizetype(65536)), limit + 1));
        }
        const qsizetype room = std::min(out.size() - produced, kMaxCall);
        zs.next_out = reinterpret_cast<Bytef *>(out.data() + produced);
        zs.avail_out = uInt(room);
        result = inflate(&zs, Z_NO_FLUSH);
        const qsizetype made = room - qsizetype(zs.avail_out);
        produced += made;
        if (produced > limit) {
            inflateEnd(&zs);
            failExpansion("Flate", limit);
        }
        if (result != Z_OK)
            break;
        // Z_OK without output and without input left means zlib waits for data that never comes.
        if (made == 0 && zs.avail_in == 0 && inputLeft == 0)
            break;
    }
    inflateEnd(&zs);
    out.truncate(produced);
    if (consumed && result == Z_STREAM_END)
        *consumed = data.size() - inputLeft - qsizetype(zs.avail_in);
    if (result != Z_STREAM_END) {
        if (out.isEmpty())
            throwPdfException(PdfErrImportedPdf, QStringLiteral("Couldn't inflate Flate stream"));
        qWarning("TeskPDF: Flate stream incomplete (zlib %d) -- using the %lld decoded bytes", result,
                 static_cast<long long>(out.size()));
    }
    giveBackRoom(out);
    return out;
}

struct InflatedRows::Stream {
    z_stream zs;
    const Bytef *input = nullptr;
    qsizetype inputLeft = 0;
    qsizetype inputSize = 0;
    int result = Z_OK;
};

InflatedRows::InflatedRows(const QByteArray &data, qsizetype rowBytes, bool png, qsizetype pixelBytes, qsizetype limit,
                           std::function<void(qsizetype)> consumed)
    : m_stream(std::make_unique<Stream>()), m_rowBytes(std::max<qsizetype>(rowBytes, 1)), m_png(png),
      m_pixelBytes(std::max<qsizetype>(pixelBytes, 1)), m_limit(limit), m_consumed(std::move(consumed))
{
    std::memset(&m_stream->zs, 0, sizeof m_stream->zs);
    m_stream->input = reinterpret_cast<const Bytef *>(data.constData());
    m_stream->inputLeft = m_stream->inputSize = data.size();
    if (inflateInit(&m_stream->zs) != Z_OK) {
        m_stream.reset();
        throwPdfException(PdfErrImportedPdf, QStringLiteral("Couldn't inflate Flate stream"));
    }
    m_row.resize(size_t(m_rowBytes + (png ? 1 : 0)));
    if (png)
        m_above.assign(m_row.size(), 0);
}

InflatedRows::~InflatedRows()
{
    if (m_stream)
        inflateEnd(&m_stream->zs);
}

qsizetype InflatedRows::inflateInto(uchar *out, qsizetype size)
{
    constexpr qsizetype kMaxCall = qsizetype(1) << 30; // zlib's counters are 32 bits
    constexpr qsizetype kReportEvery = qsizetype(2) << 20;
    Stream &st = *m_stream;
    z_stream &zs = st.zs;
    qsizetype made = 0;
    while (made < size && !m_ended) {
        if (zs.avail_in == 0 && st.inputLeft > 0) {
            const uInt chunk = uInt(std::min(st.inputLeft, kMaxCall));
            zs.next_in = const_cast<Bytef *>(st.input);
            zs.avail_in = chunk;
            st.input += chunk;
            st.inputLeft -= chunk;
        }
        const qsizetype room = std::min(size - made, kMaxCall);
        zs.next_out = out + made;
        zs.avail_out = uInt(room);
        st.result = inflate(&zs, Z_NO_FLUSH);
        const qsizetype step = room - qsizetype(zs.avail_out);
        made += step;
        m_inflated += step;
        if (m_inflated > m_limit)
            failExpansion("Flate", m_limit);
        // Z_OK without output and without input left means zlib waits for data that never comes.
        if (st.result != Z_OK || (step == 0 && zs.avail_in == 0 && st.inputLeft == 0))
            m_ended = true;
    }
    const qsizetype passed = st.inputSize - st.inputLeft - qsizetype(zs.avail_in);
    if (m_consumed && (passed - m_reported >= kReportEvery || (m_ended && passed > m_reported))) {
        m_reported = passed;
        m_consumed(passed);
    }
    if (m_ended && st.result != Z_STREAM_END) {
        if (m_inflated == 0)
            throwPdfException(PdfErrImportedPdf, QStringLiteral("Couldn't inflate Flate stream"));
        qWarning("TeskPDF: Flate stream incomplete (zlib %d) -- using the %lld decoded bytes", st.result,
                 static_cast<long long>(m_inflated));
        st.result = Z_STREAM_END; // warned once
    }
    return made;
}

void InflatedRows::fillRow()
{
    m_filled += inflateInto(m_row.data() + m_filled, qsizetype(m_row.size()) - m_filled);
}

bool InflatedRows::start()
{
    m_filled = 0;
    fillRow();
    if (m_png && m_filled < qsizetype(m_row.size()) && m_filled > 0)
        return false;
    m_firstWaiting = true;
    return true;
}

qsizetype InflatedRows::next(const uchar **row)
{
    if (!m_firstWaiting) {
        m_filled = 0;
        fillRow();
    }
    m_firstWaiting = false;
    if (!m_png) {
        *row = m_row.data();
        return m_filled;
    }
    if (m_filled < qsizetype(m_row.size()))
        return 0;
    // As applyPredictorParams: the row decoded in its own bytes from the row above.
    const uchar type = m_row[0];
    uchar *cur = m_row.data() + 1;
    const uchar *prev = m_above.data() + 1;
    const qsizetype bpp = m_pixelBytes;
    switch (type) {
    case 1:
        for (qsizetype i = bpp; i < m_rowBytes; ++i)
            cur[i] = uchar(cur[i] + cur[i - bpp]);
        break;
    case 2:
        for (qsizetype i = 0; i < m_rowBytes; ++i)
            cur[i] = uchar(cur[i] + prev[i]);
        break;
    case 3:
        for (qsizetype i = 0; i < m_rowBytes; ++i)
            cur[i] = uchar(cur[i] + ((i >= bpp ? cur[i - bpp] : 0) + prev[i]) / 2);
        break;
    case 4:
        for (qsizetype i = 0; i < m_rowBytes; ++i) {
            const int a = i >= bpp ? cur[i - bpp] : 0;
            const int b = prev[i];
            const int c = i >= bpp ? prev[i - bpp] : 0;
            const int estimate = a + b - c;
            const int pa = std::abs(estimate - a);
            const int pb = std::abs(estimate - b);
            const int pc = std::abs(estimate - c);
            cur[i] = uchar(cur[i] + ((pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c)));
        }
        break;
    default: break;
    }
    m_row.swap(m_above);
    *row = m_above.data() + 1;
    return m_rowBytes;
}

void InflatedRows::finish()
{
    uchar scratch[16384];
    while (!m_ended)
        inflateInto(scratch, qsizetype(sizeof scratch));
}

QByteArray applyPredictorParams(const PredictorParams &params, QByteArray data)
{
    if (params.predictor <= 1)
        return data;
    const qint64 colors = params.colors;
    const qint64 bpc = params.bitsPerComponent;
    const qint64 columns = params.columns;
    const qint64 size = data.size();
    if (colors < 1 || colors > 32)
        return data;
    if (bpc != 1 && bpc != 2 && bpc != 4 && bpc != 8 && bpc != 16)
        return data;
    if (columns < 1 || columns > 8 * size + 64)
        return data;
    if (columns * bpc * colors / 8 >= size + 8)
        return data;

    const qint64 bytesPerPixel = std::max<qint64>((colors * bpc + 7) / 8, 1);
    const qint64 rowSize = (columns * bpc * colors + 7) / 8;

    if (params.predictor == 2) {
        if (bpc != 8 || rowSize <= 0)
            return data;
        uint8_t *p = reinterpret_cast<uint8_t *>(data.data());
        const qint64 rows = size / rowSize;
        for (qint64 r = 0; r < rows; ++r) {
            uint8_t *row = p + r * rowSize;
            for (qint64 i = bytesPerPixel; i < rowSize; ++i)
                row[i] = uint8_t(row[i] + row[i - bytesPerPixel]);
        }
        return data;
    }

    // Decoded in place: row r goes to r * rowSize, before its coded bytes at r * (rowSize + 1) + 1,
    // so each byte is read before anything is written over it, and the row above is decoded.
    const qint64 rows = size / (rowSize + 1);
    uint8_t *o = reinterpret_cast<uint8_t *>(data.data());
    const uint8_t *prev = nullptr; // the row above; none for the first row (all zeros)
    for (qint64 r = 0; r < rows; ++r) {
        const uint8_t type = o[r * (rowSize + 1)];
        const uint8_t *x = o + r * (rowSize + 1) + 1;
        uint8_t *cur = o + r * rowSize;
        for (qint64 i = 0; i < rowSize; ++i) {
            const int a = i >= bytesPerPixel ? cur[i - bytesPerPixel] : 0;
            const int b = prev ? prev[i] : 0;
            const int c = (prev && i >= bytesPerPixel) ? prev[i - bytesPerPixel] : 0;
            int value = x[i];
            switch (type) {
            case 1: value += a; break;
            case 2: value += b; break;
            case 3: value += (a + b) / 2; break;
            case 4: {
                const int estimate = a + b - c;
                const int pa = std::abs(estimate - a);
                const int pb = std::abs(estimate - b);
                const int pc = std::abs(estimate - c);
                value += (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
                break;
            }
            default: break;
            }
            cur[i] = uint8_t(value);
        }
        prev = cur;
    }
    data.truncate(qsizetype(rows * rowSize));
    return data;
}

qsizetype predictedInputSize(const PredictorParams &params, qsizetype decoded)
{
    if (decoded < 0 || params.predictor < 10)
        return decoded;
    const qint64 rowSize = (params.columns * params.bitsPerComponent * params.colors + 7) / 8;
    if (params.columns < 1 || params.colors < 1 || params.bitsPerComponent < 1 || rowSize < 1)
        return decoded;
    return decoded + (decoded + rowSize - 1) / rowSize;
}

QByteArray decodeAsciiHex(const QByteArray &data)
{
    return decodeHexText(data);
}

QByteArray decodeAscii85(const QByteArray &data, qsizetype limit)
{
    // At most four bytes for every five digits, or for every "z": sized ahead (doubling only
    // for runs of "z") and written through a pointer, cut to its length at the end.
    QByteArray out(std::min<qsizetype>(data.size(), limit) / 5 * 4 + 4, Qt::Uninitialized);
    qsizetype outSize = 0;
    uint32_t accumulator = 0;
    int count = 0;
    auto put = [&](uint32_t value, int n) {
        if (outSize + n > limit)
            failExpansion("ASCII85", limit);
        if (outSize + 4 > out.size())
            out.resize(out.size() * 2 + 4);
        char *p = out.data() + outSize;
        p[0] = char(value >> 24);
        p[1] = char(value >> 16);
        p[2] = char(value >> 8);
        p[3] = char(value);
        outSize += n;
    };
    for (const char ch : data) {
        const uint8_t c = uint8_t(ch);
        if (c < '!' || c > 'u') {
            // Blanks and other bytes outside the digits are skipped.
            if (c == '~')
                break;
            if (c == 'z' && count == 0)
                put(0, 4);
            continue;
        }
        accumulator = accumulator * 85u + uint32_t(c - '!');
        if (++count == 5) {
            put(accumulator, 4);
            accumulator = 0;
            count = 0;
        }
    }
    if (count >= 2) {
        for (int i = count; i < 5; ++i)
            accumulator = accumulator * 85u + 84u;
        put(accumulator, count - 1);
    }
    out.truncate(outSize);
    return out;
}

QByteArray decodeLzw(const QByteArray &data, qint64 earlyChange, qsizetype limit, qsizetype *consumed)
{
    if (consumed)
        *consumed = data.size();
    constexpr int kMaxEntries = 4096;
    // Each entry is its prefix entry plus one byte; strings are rebuilt backwards into the output.
    struct Entry {
        int16_t prefix;
        uint8_t last;
        uint8_t first;
        int32_t length;
    };
    Entry table[kMaxEntries];
    for (int i = 0; i < 256; ++i)
        table[i] = Entry{-1, uint8_t(i), uint8_t(i), 1};
    int tableSize = 258;
    int width = 9;
    int previous = -1; // entry of the previous string; -1 when it is empty

    // The output is sized ahead (doubling) and written through a pointer; cut to its length at
    // the end.
    // Data whose end the codes mark (consumed asked for) may lie in a much longer buffer: the
    // first guess is then bounded too.
    const qsizetype guess = std::min<qsizetype>(data.size() * 3,
                                                consumed ? std::min<qsizetype>(limit, 1 << 20) : limit);
    QByteArray out(std::max<qsizetype>(guess, 64), Qt::Uninitialized);
    qsizetype outSize = 0;
    const uint8_t *in = reinterpret_cast<const uint8_t *>(data.constData());
    const qsizetype inSize = data.size();
    const qint64 totalBits = qint64(inSize) * 8;
    qint64 bitPos = 0;

    auto emitEntry = [&](int code) {
        const int length = table[code].length;
        if (outSize + length > limit)
            failExpansion("LZW", limit);
        if (outSize + length > out.size())
            out.resize(std::max(outSize + length, out.size() * 2));
        uint8_t *p = reinterpret_cast<uint8_t *>(out.data()) + outSize;
        for (int c = code, i = length - 1; i >= 0; --i) {
            p[i] = table[c].last;
            c = table[c].prefix;
        }
        outSize += length;
    };

    while (bitPos + width <= totalBits) {
        // A code of at most 12 bits starting anywhere in a byte lies within three bytes.
        const qsizetype at = qsizetype(bitPos >> 3);
        uint32_t window = uint32_t(in[at]) << 16;
        if (at + 1 < inSize)
            window |= uint32_t(in[at + 1]) << 8;
        if (at + 2 < inSize)
            window |= uint32_t(in[at + 2]);
        const int code = int((window >> (24 - int(bitPos & 7) - width)) & ((1u << width) - 1));
        bitPos += width;
        if (code == 256) {
            tableSize = 258;
            width = 9;
            previous = -1;
            continue;
        }
        if (code == 257) {
            if (consumed)
                *consumed = qsizetype((bitPos + 7) >> 3);
            break;
        }
        int current;
        if (code < tableSize) {
            current = code;
            if (previous >= 0 && tableSize < kMaxEntries) {
                table[tableSize] = Entry{int16_t(previous), table[code].first, table[previous].first,
                                         table[previous].length + 1};
                ++tableSize;
            }
        } else if (previous >= 0) {
            // The string is the previous one plus its own first byte; the table is not full here
            // because codes never reach 4096.
            table[tableSize] = Entry{int16_t(previous), table[previous].first, table[previous].first,
                                     table[previous].length + 1};
            current = tableSize++;
        } else {
            current = -1;
        }
        if (current >= 0)
            emitEntry(current);
        previous = current;
        if (earlyChange + tableSize >= (qint64(1) << width) && width < 12)
            ++width;
    }
    out.truncate(outSize);
    return out;
}

QByteArray decodeRunLength(const QByteArray &data, qsizetype limit)
{
    QByteArray out;
    out.reserve(std::min<qsizetype>(data.size() * 2, limit));
    const uint8_t *in = reinterpret_cast<const uint8_t *>(data.constData());
    const qsizetype size = data.size();
    qsizetype i = 0;
    while (i < size) {
        const int n = in[i++];
        if (n == 128)
            break;
        if (n < 128) {
            const qsizetype count = std::min<qsizetype>(n + 1, size - i);
            if (out.size() + count > limit)
                failExpansion("RunLength", limit);
            reserveMore(out, count);
            out.append(reinterpret_cast<const char *>(in + i), count);
            i += count;
        } else {
            if (i >= size)
                break;
            const int count = 257 - n;
            if (out.size() + count > limit)
                failExpansion("RunLength", limit);
            reserveMore(out, count);
            out.append(count, char(in[i++]));
        }
    }
    return out;
}

} // namespace teskpdf
