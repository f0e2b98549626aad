// Fuzzes the bounded reading of a QVariant from outside (About's control messages). Besides
// memory errors and stack overflows it checks the promises: a complete value used no more bytes
// than it was given and than the bound, and anything else carries no value.
#include "base/bounded_variant.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    const tesk::VariantLimits limits{16, 4096};
    const tesk::VariantRead read = tesk::readBoundedVariant(bytes, limits);
    if (read.status == tesk::VariantReadStatus::Complete) {
        if (read.used <= 0 || read.used > bytes.size() || read.used > limits.maxBytes)
            std::abort();
    } else if (read.value.isValid() || read.used != 0) {
        std::abort();
    }
    return 0;
}
