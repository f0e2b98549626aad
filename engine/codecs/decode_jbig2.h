// JBIG2 (JBIG2Decode) decoding of embedded streams with their globals and of JBIG2 files.
#pragma once

#include <QByteArray>
#include <QString>

namespace teskpdf {

// Decodes the page of a JBIG2 stream: `data` is an embedded stream or a JBIG2 file (sequential
// or random-access organisation; of a file only the first page and page 0 segments are used),
// `globals` the JBIG2Globals data (may be empty). Returns `height` rows of (width + 7) / 8
// bytes, most significant bit first, 1 = black; rows and columns beyond the page are 0.
// On failure returns an empty array and, when `error` is given, stores the message there
// (e.g. "invalid JBIG2 image size", "no page information segment",
// "work limit exceeded (damaged data?)", "memory limit exceeded (damaged data?)").
// Work and memory are bounded by the image size given. Never throws.
QByteArray decodeJbig2(const QByteArray &data, const QByteArray &globals, int width, int height, QString *error);

} // namespace teskpdf
