// Baseline JPEG encoding of four-channel (CMYK) images through libjpeg-turbo. Qt's JPEG writer
// knows no CMYK.
#pragma once

#include "engine/codecs/cmyk_image.h"

#include <QByteArray>

namespace teskpdf {

// The image's samples, exactly as they are held, coded as a four-channel JPEG (no colour
// transform) of the given quality (clamped to 1..100). The file carries an Adobe APP14 segment
// with transform 0, which readers of such files take to mean the samples are stored inverted
// (255 - ink): a caller that wants ink values back inverts before encoding, or lets a reader
// invert through its own means (a PDF Decode array). Empty bytes for a null image or when the
// library fails. Never throws.
QByteArray encodeCmykJpeg(const CmykImage &image, int quality);

} // namespace teskpdf
