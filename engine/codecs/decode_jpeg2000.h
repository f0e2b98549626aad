// JPEG 2000 (JPXDecode) decoding through OpenJPEG: raw codestreams and JP2 files.
#pragma once

#include <QByteArray>
#include <QString>

namespace teskpdf {

struct Jpeg2000Image {
    int components = 0;        // colour components per pixel in samples; 0 when decoding failed
    QByteArray samples;        // width x height x components bytes, rows from the top, interleaved
    QByteArray alpha;          // width x height opacity bytes; empty without an alpha component
    int colorKind = 0;         // 1 gray, 3 RGB (also after conversion from YCC), 4 CMYK, 0 other
    qint64 decodedSamples = 0; // samples the decoder made, all components together
};

// Decodes a codestream (FF 4F FF 51 ...) or JP2 file into 8-bit samples resampled (nearest
// sample) to width x height, the size the caller places. On failure components is 0 and
// *error, when given, receives the reason: "not a JPEG 2000 stream" for other data, a size
// below 1x1, a requested or coded size above 2^28 pixels, coded components with more than 2^28
// samples together (OpenJPEG would hold them all in memory), or an output above five bytes per
// requested pixel; otherwise the library's first error message, "JPEG 2000 decoding failed" or
// "JPEG 2000 image without components". Never throws.
//
// With `paletteIndices` a JP2 file's palette (pclr, cmap) is not applied: the samples are the
// coded index values as they are (clamped to 0..255, not scaled to 8 bits), for an image whose
// own colour space is Indexed.
//
// With `levels` pointing at a number above 0, the image is decoded at a reduced resolution: up
// to that many of its resolution levels are left out (as many as the codestream has; none for
// a JP2 file with a palette, whose indices would be averaged), each halving its size, and
// *levels receives how many were; the samples then have width and height divided by 2^*levels
// (rounded up). The wavelet's low-pass bands stand for the whole picture, so a reduced decode
// is close to the whole one averaged down, at a fraction of the work.
Jpeg2000Image decodeJpeg2000(const QByteArray &data, int width, int height, QString *error = nullptr,
                             bool paletteIndices = false, int *levels = nullptr);

} // namespace teskpdf
