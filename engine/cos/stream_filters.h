// The standard PDF stream decoders as functions on bytes: Flate (zlib), PNG and TIFF predictors,
// LZW, ASCIIHex, ASCII85 and RunLength. The stream-dictionary driver `decodeStream` builds on
// them (pdi_streams.h).
//
// Every decoder that can expand its input bounds its output (`kMaxDecodedBytes`, 1 GiB, unless
// the caller gives a smaller bound) and raises PdfException 6000 beyond it, naming the bound;
// malformed input is otherwise decoded as far as it goes.
#pragma once

#include "engine/cos/pdf_exception.h"

#include <QByteArray>
#include <QString>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

namespace teskpdf {

#ifdef TESK_FUZZING_LIMITS
// Fuzzing builds run under a small memory limit; the decoders keep the same behaviour.
inline constexpr qsizetype kMaxDecodedBytes = qsizetype(1) << 26;
#else
inline constexpr qsizetype kMaxDecodedBytes = qsizetype(1) << 30;
#endif
// The bound of a content stream (page contents, forms, patterns, glyph procedures), which the
// interpreter holds whole while it runs: a small stream that inflates past it (a bomb) ends
// after this much work and memory instead of taking the machine.
inline constexpr qsizetype kMaxContentBytes = std::min(kMaxDecodedBytes, qsizetype(128) << 20);

// The bound as people read it: "1 GiB", "128 MiB", "1000 bytes".
QString decodedBoundText(qsizetype limit);

// Whether a decoding error is a decoder's output passing its bound (not damaged data).
bool isBeyondBound(const PdfException &error);

// zlib-format data (header and checksum) decoded. Raises 6000 "Couldn't inflate Flate stream"
// when zlib cannot start or nothing decodes, and 6000 "Flate stream expands beyond <limit>"
// when the output passes `limit`. Data that ends early or turns corrupt after some output gives that
// output with one warning on the Qt message log. `expected`, when not negative, is the size the
// caller expects the data to decode to: the output is made that size at once instead of grown
// (a stream that decodes to more or less still gives all it decodes to).
// `consumed`, when given, is told how many bytes of data the stream took (all of them when it
// did not end): what follows a stream that ends early in its data is not part of it.
QByteArray inflateBytes(const QByteArray &data, qsizetype limit = kMaxDecodedBytes, qsizetype expected = -1,
                        qsizetype *consumed = nullptr);

// Predictor parameters as read from DecodeParms (defaults: 1, 1, 8, 1).
struct PredictorParams {
    qint64 predictor = 1;
    qint64 colors = 1;
    qint64 bitsPerComponent = 8;
    qint64 columns = 1;
};

// Undoes a TIFF (2) or PNG (10 and up, any value above 1 but 2) predictor. Parameters out of
// range, and the TIFF predictor with other than 8 bits per component, leave the data unchanged.
// The rows are decoded in the data's own bytes (copied first only when they are shared).
QByteArray applyPredictorParams(const PredictorParams &params, QByteArray data);

// The size Flate data must decode to for `decoded` bytes after the predictor: a PNG predictor
// adds a tag byte to every row. -1 when `decoded` is unknown (negative).
qsizetype predictedInputSize(const PredictorParams &params, qsizetype decoded);

// The rows of Flate-compressed samples read one after another, each inflated when it is asked
// for: neither the decoded samples nor more than a few rows of them are ever held. The rows are
// those inflateBytes and applyPredictorParams give for parameters that fit the rows (no
// predictor, or a PNG predictor of rows of `rowBytes`), the same bytes with the same warning
// for a stream that ends early, read as far as it goes. `consumed`, when given, is told every few
// MiB how many bytes of `data` the decoder has passed (they are not read again), so that the
// caller can give them back.
class InflatedRows {
public:
    // `rowBytes` is the size of a row after the predictor; `png` whether every row is behind a
    // PNG predictor's tag byte, decoded from the row above and the pixel before, `pixelBytes`
    // ahead. Everything inflated, the rest of the stream after the rows included, is bounded
    // by `limit` as in inflateBytes.
    InflatedRows(const QByteArray &data, qsizetype rowBytes, bool png, qsizetype pixelBytes, qsizetype limit,
                 std::function<void(qsizetype)> consumed = {});
    ~InflatedRows();
    InflatedRows(const InflatedRows &) = delete;
    InflatedRows &operator=(const InflatedRows &) = delete;

    // Decodes the first row. Raises as inflateBytes when nothing decodes; false when a PNG
    // predictor's first row is cut short (inflateBytes and applyPredictorParams then give the
    // inflated bytes unchanged: the caller decodes the stream whole).
    bool start();
    // The next row (after start): *row points to its bytes, valid until the next call; returns
    // how many bytes of it there are: rowBytes, fewer for the last row of a stream cut short
    // (never with a PNG predictor, whose incomplete row is dropped), 0 past the end.
    qsizetype next(const uchar **row);
    // After the rows: inflates what is left of the stream without keeping it, raising as
    // inflateBytes when everything inflated passes the limit.
    void finish();
    // Bytes inflated so far (tag bytes included).
    qsizetype inflated() const { return m_inflated; }

private:
    // Inflates the current row (and its tag byte) from m_filled on, as far as the stream goes.
    void fillRow();
    // Inflates into [out, out + size) as far as the stream goes; the bytes made.
    qsizetype inflateInto(uchar *out, qsizetype size);

    struct Stream;
    std::unique_ptr<Stream> m_stream;
    qsizetype m_rowBytes;
    bool m_png;
    qsizetype m_pixelBytes;
    qsizetype m_limit;
    std::function<void(qsizetype)> m_consumed;
    std::vector<uchar> m_row;   // the row being inflated, after its tag byte with a PNG predictor
    std::vector<uchar> m_above; // with a PNG predictor: the row above, decoded, after one byte
    qsizetype m_filled = 0;     // bytes of m_row inflated
    qsizetype m_inflated = 0;
    qsizetype m_reported = 0; // input bytes last passed to m_consumed
    bool m_ended = false;     // the stream ended, well or not
    bool m_firstWaiting = false;
};

// Hexadecimal digits up to the first ">"; white space dropped; an odd count padded with "0".
QByteArray decodeAsciiHex(const QByteArray &data);

// Base-85 up to "~"; "z" at a group start gives four zero bytes. Raises 6000 "ASCII85 stream
// expands beyond 1 GiB" when the output would pass `limit`.
QByteArray decodeAscii85(const QByteArray &data, qsizetype limit = kMaxDecodedBytes);

// LZW with the given EarlyChange (1 by default in PDF). Raises 6000 "LZW stream expands beyond
// 1 GiB" when the output would pass `limit`.
// `consumed`, when given, is told how many bytes of data the codes up to the end-of-data code
// took (all of them when there is none).
QByteArray decodeLzw(const QByteArray &data, qint64 earlyChange, qsizetype limit = kMaxDecodedBytes,
                     qsizetype *consumed = nullptr);

// Run-length data; the length byte 128 ends it. Raises 6000 "RunLength stream expands beyond
// 1 GiB" when the output would pass `limit`.
QByteArray decodeRunLength(const QByteArray &data, qsizetype limit = kMaxDecodedBytes);

} // namespace teskpdf
