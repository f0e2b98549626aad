// Splits the input at its first NUL into an engine packet and a user packet and merges them in
// every mode. A merge that succeeds must leave a packet that parses again; one that fails must
// leave the packet unchanged.
#include "engine/structure/xmp_merge.h"

#include <QByteArray>
#include <QtGlobal>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace teskpdf;
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    const qsizetype split = input.indexOf('\0');
    const QByteArray engine = split < 0 ? input : input.left(split);
    const QByteArray user = split < 0 ? QByteArray() : input.mid(split + 1);
    for (TagXmpMerge mode : {TagXmpMerge::Replace, TagXmpMerge::AddMissing, TagXmpMerge::Add}) {
        QByteArray packet = engine;
        if (tagMergeXmp(packet, user, mode)) {
            XmpPacket again;
            if (!parseXmp(packet, again))
                std::abort();
        } else if (packet != engine) {
            std::abort();
        }
    }
    return 0;
}
