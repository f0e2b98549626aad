// Encoders of two standard filters that a PostScript level 2 reader undoes: LZW (codes of 9 to
// 12 bits, EarlyChange 1) and ASCII85. They pair with decodeLzw and decodeAscii85.
#pragma once

#include <QByteArray>

#include <limits>

namespace teskpdf {

// The bytes as an LZW code stream: a clear-table code first, the table cleared again before
// it would overflow, the end-of-data code last. Read back by decodeLzw (EarlyChange 1) and by
// the LZWDecode filter with its defaults. A null array when the stream would be longer than
// `limit` bytes: the encoding stops there, so data that does not compress costs little. Never
// throws but std::bad_alloc.
QByteArray encodeLzw(const uchar *data, qsizetype size, qsizetype limit = std::numeric_limits<qsizetype>::max());

// Appends the bytes in ASCII85 to `out`: groups of four zero bytes as "z", lines of at most 76
// characters each ended by a line feed, then the line "~>". A line never starts with "%", so
// that document structuring readers take no data line for a comment of theirs.
void appendAscii85(QByteArray &out, const uchar *data, qsizetype size);

// The number of characters appendAscii85 appends for `size` bytes at most (every group of
// five digits, the line feeds and the end line).
qsizetype ascii85Bound(qsizetype size);

} // namespace teskpdf
