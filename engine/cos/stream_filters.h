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
QByteArray inflateBytes(const QByteArray &data, qsizetype limit = kMaxDecodedBytes, qsizetype expected = -1);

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

// Hexadecimal digits up to the first ">"; white space dropped; an odd count padded with "0".
QByteArray decodeAsciiHex(const QByteArray &data);

// Base-85 up to "~"; "z" at a group start gives four zero bytes. Raises 6000 "ASCII85 stream
// expands beyond 1 GiB" when the output would pass `limit`.
QByteArray decodeAscii85(const QByteArray &data, qsizetype limit = kMaxDecodedBytes);

// LZW with the given EarlyChange (1 by default in PDF). Raises 6000 "LZW stream expands beyond
// 1 GiB" when the output would pass `limit`.
QByteArray decodeLzw(const QByteArray &data, qint64 earlyChange, qsizetype limit = kMaxDecodedBytes);

// Run-length data; the length byte 128 ends it. Raises 6000 "RunLength stream expands beyond
// 1 GiB" when the output would pass `limit`.
QByteArray decodeRunLength(const QByteArray &data, qsizetype limit = kMaxDecodedBytes);

} // namespace teskpdf
