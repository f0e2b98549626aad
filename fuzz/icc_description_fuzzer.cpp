// Reads arbitrary bytes as an ICC profile the way the engine does: the header's colour space
// and the description tag. Neither reader may fail or read outside the data.
#include "engine/resources/icc_header.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace teskpdf;
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const IccHeaderInfo info = iccHeaderInfo(bytes);
    if (info.components != 1 && info.components != 3 && info.components != 4)
        __builtin_trap();
    (void)iccProfileDescription(bytes, QStringLiteral("fuzz/profile.icc"));
    return 0;
}
