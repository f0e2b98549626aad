// Fuzzes JPEG decoding, the Adobe segment scans and the end-of-stream search of the DCT
// filter. A decoded picture must have the shape it claims; the end offset never passes the data.
#include "engine/codecs/decode_jpeg.h"
#include "engine/postscript/filters.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const int transform = teskpdf::jpegAdobeTransform(bytes);
    if (transform < -1 || transform > 255)
        std::abort();
    for (const qsizetype start : {qsizetype(0), qsizetype(size / 2), qsizetype(size)}) {
        const qsizetype end = teskpdf::jpegEndOffset(bytes, start);
        if (end < 0 || end > bytes.size())
            std::abort();
    }
    teskpdf::hasAdobeApp14(bytes);
    const teskpdf::JpegPicture picture = teskpdf::decodeJpegImage(bytes);
    if (picture.isCmyk()) {
        const teskpdf::CmykImage &c = picture.cmyk;
        if (c.samples().size() != qsizetype(c.width()) * c.height() * 4)
            std::abort();
        if (teskpdf::jpegStoredCmyk(picture, bytes).samples().size() != c.samples().size())
            std::abort();
    } else if (!picture.isNull()) {
        const QImage::Format f = picture.image.format();
        if (f != QImage::Format_Grayscale8 && f != QImage::Format_RGB32)
            std::abort();
    }
    return 0;
}
