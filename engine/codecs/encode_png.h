// PNG encoding of page images through libpng, set for speed: people write thousands of pages.
#pragma once

#include <QByteArray>
#include <QImage>

namespace teskpdf {

// The image as an 8-bit RGBA PNG (colour type 6, not interlaced) whose pixels read back as the
// image's ARGB32 (not premultiplied) pixels, with a pHYs chunk of the image's dots per metre
// when it has them. Each row is filtered with None or Paeth, whichever promises the smaller
// output, and deflated with run-length matching only: page images are mostly runs, and this
// costs a fraction of a general search while giving files of about the same size. Empty bytes
// for a null image or when memory runs out. Never throws.
QByteArray encodePng(const QImage &image);

} // namespace teskpdf
