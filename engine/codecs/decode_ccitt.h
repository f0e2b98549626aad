// CCITT fax (CCITTFaxDecode) decoding: Group 3 one-dimensional, Group 3 mixed one- and
// two-dimensional, and Group 4 data.
#pragma once

#include <QByteArray>

#include <cstdint>

namespace teskpdf {

// Decodes fax data into rows of (columns + 7) / 8 bytes, most significant bit first, 1 = black,
// padding bits 0. columns below 1 means 1728. rows below 1 means "until the data ends";
// otherwise exactly `rows` rows are returned, missing ones white. k below 0 is Group 4, 0 is
// one-dimensional Group 3, above 0 mixed (each row's coding chosen by the tag bit after its
// end-of-line code). encodedByteAlign: rows without an end-of-line code begin on a byte
// boundary. The caller applies BlackIs1.
// Never fails: damaged data shortens rows or ends decoding, and the result holds whole rows.
// The output is bounded at 1 GiB: when `rows` rows would pass it, or columns exceed 2^28, the
// result is empty; with an unknown row count decoding stops at the bound.
// With wholeRows, the number of rows decoded before the first one that the end of the data or
// damage ended before its last column is stored there.
// With consumedBytes, for data embedded in other bytes (a PostScript program): decoding stops
// before the first row that is not whole (an end-of-block code, damage, the end), and the bytes
// the rows took, with the end-of-line codes that follow them (an end-of-block or return-to-
// control sequence) and the fill to the next byte, are stored there.
QByteArray decodeCcittFax(const QByteArray &data, int columns, int rows, int k, bool encodedByteAlign,
                          std::int64_t *wholeRows = nullptr, std::int64_t *consumedBytes = nullptr);

} // namespace teskpdf
