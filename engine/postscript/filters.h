// The JPEG helpers of the DCT filter: sample decoding, the end of a JPEG stream in the program
// text, and the Adobe segment test of the image code. The filter chains themselves are
// members of Interp (filters.cpp).
#pragma once

#include <QByteArray>

namespace teskpdf {

// The decoded samples of a JPEG: 1, 3 or 4 bytes a pixel (gray, RGB, CMYK as stored in the
// JPEG), rows packed, top row first. Empty, with a warning on the message channel, when the
// data cannot be decoded.
QByteArray decodeDctSamples(const QByteArray &jpeg);

// Where the JPEG stream that starts at offset start ends (just after its EOI marker); the size
// of bytes when the data does not start with SOI or ends without EOI. Never beyond the size.
qsizetype jpegEndOffset(const QByteArray &bytes, qsizetype start);

// True when a marker segment before the first scan is an APP14 segment starting "Adobe".
bool hasAdobeApp14(const QByteArray &jpeg);

// How many times a procedure data source is run at most for one read of its data.
constexpr int kMaxDataSourceCalls = 999'999;

} // namespace teskpdf
