// Fuzzes JPEG decoding and the Adobe segment scan. A decoded picture must have the shape it
// claims.
#include "engine/codecs/decode_jpeg.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const int transform = teskpdf::jpegAdobeTransform(bytes);
    if (transform < -1 || transform > 255)
        std::abort();
    const teskpdf::JpegPicture picture = teskpdf::decodeJpegImage(bytes);
    if (picture.isCmyk()) {
        const teskpdf::CmykImage &c = picture.cmyk;
        if (c.samples().size() != qsizetype(c.width()) * c.height() * 4)
            std::abort();
    } else if (!picture.isNull()) {
        const QImage::Format f = picture.image.format();
        if (f != QImage::Format_Grayscale8 && f != QImage::Format_RGB32)
            std::abort();
    }
    return 0;
}
