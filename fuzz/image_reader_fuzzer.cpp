// Fuzzes the engine's image readers: the JPEG marker reader with its Exif and TIFF structures,
// the image reader with multi-page TIFF, the strip decoder of JPEG-compressed TIFF pages and
// the mask samples. Only PdfException may leave a reader; a record must hold the samples its
// size claims.
#include "engine/cos/pdf_exception.h"
#include "engine/resources/pdf_image.h"

#include <QGuiApplication>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static int argc = 1;
    static char name[] = "image_reader_fuzzer";
    static char *argv[] = {name, nullptr};
    static QGuiApplication *app = (qputenv("QT_QPA_PLATFORM", "offscreen"), new QGuiApplication(argc, argv));
    Q_UNUSED(app);

    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    for (int page : {1, 2}) {
        try {
            std::unique_ptr<teskpdf::PdfImage> image = teskpdf::readImageData(bytes, "auto", "fuzz", page, false);
            if (image->filter.isEmpty()) {
                const qint64 rowBits = qint64(image->width) * image->components * image->bitsPerComponent;
                if (image->samples.size() != (rowBits + 7) / 8 * image->height)
                    std::abort();
            }
            image->makeMaskSamples();
        } catch (const teskpdf::PdfException &) {
        }
    }
    const QImage page = teskpdf::decodeTiffJpegPage(bytes, 0);
    if (!page.isNull() && page.format() != QImage::Format_RGB888)
        std::abort();
    return 0;
}
