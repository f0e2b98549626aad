// Fuzzes CCITT fax decoding. Input: columns (2 bytes, little-endian, modulo 8192, so 0 means
// 1728), rows (2 bytes, modulo 2048, 0 = until the data ends), K (1 signed byte), a flags byte
// (bit 0: encoded byte alignment), then the data. The result must hold whole rows, exactly
// `rows` of them when a row count is given.
#include "engine/codecs/decode_ccitt.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 6)
        return 0;
    const int columns = (data[0] | data[1] << 8) % 8192;
    const int rows = (data[2] | data[3] << 8) % 2048;
    const int k = int8_t(data[4]);
    const bool align = data[5] & 1;
    const QByteArray bytes(reinterpret_cast<const char *>(data + 6), qsizetype(size - 6));
    const QByteArray result = teskpdf::decodeCcittFax(bytes, columns, rows, k, align);
    const qsizetype rowBytes = ((columns < 1 ? 1728 : columns) + 7) / 8;
    if (result.size() % rowBytes != 0 || (rows > 0 && result.size() != rows * rowBytes))
        std::abort();
    return 0;
}
