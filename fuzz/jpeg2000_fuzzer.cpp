// Fuzzes JPEG 2000 decoding at a fixed requested size. A result either failed with a message
// or holds exactly the samples it claims.
#include "engine/codecs/decode_jpeg2000.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    QString error;
    const teskpdf::Jpeg2000Image image = teskpdf::decodeJpeg2000(bytes, 37, 23, &error);
    if (image.components == 0) {
        if (error.isEmpty() || !image.samples.isEmpty() || !image.alpha.isEmpty())
            std::abort();
    } else if (image.samples.size() != 37 * 23 * image.components
               || (!image.alpha.isEmpty() && image.alpha.size() != 37 * 23)) {
        std::abort();
    }
    return 0;
}
