// JPEG (DCTDecode) decoding through libjpeg-turbo, and the Adobe APP14 transform byte.
#pragma once

#include "engine/codecs/cmyk_image.h"

#include <QByteArray>
#include <QImage>

namespace teskpdf {

// A decoded JPEG: gray data as QImage::Format_Grayscale8, three-channel data as
// QImage::Format_RGB32, four-channel (CMYK and YCCK) data as a CmykImage. Exactly one of the
// two is set, or neither when the data could not be decoded.
struct JpegPicture {
    QImage image;
    CmykImage cmyk;

    bool isNull() const { return image.isNull() && cmyk.isNull(); }
    bool isCmyk() const { return !cmyk.isNull(); }
    int width() const { return isCmyk() ? cmyk.width() : image.width(); }
    int height() const { return isCmyk() ? cmyk.height() : image.height(); }
};

// Decodes JPEG data. Four-channel data keeps its samples as the decoder gives them, except that
// data whose Adobe transform (jpegAdobeTransform) is 2 (YCCK) has every sample inverted. The
// result is null, and nothing is raised, when the data is not a decodable 8-bit JPEG, has a
// channel count other than 1, 3 or 4, or would need a buffer larger than QImageReader's
// allocation limit. Damage inside the coded scan is tolerated as libjpeg does (the missing
// part comes out gray). Never throws. A reduction of 2, 4 or 8 decodes the picture at that
// fraction of its size (rounded up) through the decoder's scaled inverse DCT, which averages
// what it leaves out and costs a fraction of the full decode; other values decode it whole.
// Bytes before the start-of-image marker (up to 64 KiB of them) are passed over, as are bytes
// after the end.
JpegPicture decodeJpegImage(const QByteArray &data, int reduction = 1);

// The transform byte (0..255) of the first Adobe APP14 segment before the start of scan; -1
// when the data is not JPEG, its marker structure is damaged, or it has no such segment.
int jpegAdobeTransform(const QByteArray &data);

// The four-channel samples of a picture decoded from data, as stored in the JPEG (as libjpeg
// decodes them, whatever the Adobe transform): undoes decodeJpegImage's inversion of YCCK data.
// Null when the picture has no CMYK samples.
CmykImage jpegStoredCmyk(const JpegPicture &picture, const QByteArray &data);

} // namespace teskpdf
