// PNG encoding of page images through libpng, set for speed: people write thousands of pages.
#pragma once

#include <QByteArray>
#include <QImage>

#include <memory>

namespace teskpdf {

// The image as an 8-bit RGBA PNG (colour type 6, not interlaced) whose pixels read back as the
// image's ARGB32 (not premultiplied) pixels, with a pHYs chunk of the image's dots per metre
// when it has them. Each row is filtered with None or Paeth, whichever promises the smaller
// output, and deflated with run-length matching only: page images are mostly runs, and this
// costs a fraction of a general search while giving files of about the same size. Empty bytes
// for a null image or when memory runs out. Never throws.
QByteArray encodePng(const QImage &image);

// The same encoding given the rows a few at a time, so that the whole image need not exist:
// begin, then rows from the top down until `height` rows are in, then finish. Every call
// returns false once the encoding failed (bad size, too many rows, memory); never throws.
class PngRowEncoder {
public:
    PngRowEncoder();
    ~PngRowEncoder();
    PngRowEncoder(const PngRowEncoder &) = delete;
    PngRowEncoder &operator=(const PngRowEncoder &) = delete;

    // Starts an image of that size; dots per metre of 0 or less give no pHYs chunk.
    bool begin(int width, int height, int dotsPerMeterX, int dotsPerMeterY);
    // Adds the rows of `rows` (the image's width; any format, taken as ARGB32).
    bool addRows(const QImage &rows);
    // Ends the image; its bytes, or empty when any step failed or rows are missing.
    QByteArray finish();

private:
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace teskpdf
