// Fuzzes JBIG2 decoding. Input: width and height (2 bytes each, little-endian, taken modulo 512
// plus 1), the globals' length (2 bytes), the globals, then the stream. A result is either empty
// with a message, or exactly height rows of (width + 7) / 8 bytes.
#include "engine/codecs/decode_jbig2.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 6)
        return 0;
    const int width = 1 + (data[0] | data[1] << 8) % 512;
    const int height = 1 + (data[2] | data[3] << 8) % 512;
    const size_t globalsSize = std::min<size_t>(data[4] | data[5] << 8, size - 6);
    const QByteArray globals(reinterpret_cast<const char *>(data + 6), qsizetype(globalsSize));
    const QByteArray stream(reinterpret_cast<const char *>(data + 6 + globalsSize), qsizetype(size - 6 - globalsSize));
    QString error;
    const QByteArray rows = teskpdf::decodeJbig2(stream, globals, width, height, &error);
    if (rows.isEmpty() ? error.isEmpty() : rows.size() != qsizetype((width + 7) / 8) * height)
        std::abort();
    return 0;
}
