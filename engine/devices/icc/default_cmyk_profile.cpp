#include "engine/devices/icc/default_cmyk_profile.h"

#include "engine/cos/stream_filters.h"
#include "engine/devices/icc/icc_profile.h"

#include <memory>
#include <mutex>

namespace teskpdf {

// The zlib-compressed profile bytes, generated at build time from
// engine/devices/icc/data/default_cmyk.icc.zlib (made by tools/make-cmyk-profile.sh).
extern const unsigned char kDefaultCmykProfileZlib[];
extern const int kDefaultCmykProfileZlibSize;

const PsIccProfile *defaultCmykProfile()
{
    // The holder lives until the process ends. std::call_once leaves the flag unset when the
    // builder throws, so a failed inflate is tried again by the next caller.
    static std::unique_ptr<PsIccProfile> holder;
    static std::once_flag once;
    std::call_once(once, [] {
        const QByteArray compressed = QByteArray::fromRawData(reinterpret_cast<const char *>(kDefaultCmykProfileZlib),
                                                              kDefaultCmykProfileZlibSize);
        holder = PsIccProfile::fromData(inflateBytes(compressed));
    });
    return holder.get();
}

} // namespace teskpdf
