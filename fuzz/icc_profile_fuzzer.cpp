// Reads arbitrary bytes as an ICC profile and, when they are accepted, runs every conversion
// once. Nothing may fail: the reader refuses what it cannot use and conversions never report.
#include "engine/devices/icc/icc_profile.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace teskpdf;
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const std::shared_ptr<PsIccProfile> profile = PsIccProfile::fromData(bytes);
    if (!profile)
        return 0;
    const double device[4] = {0.25, 0.5, 0.75, 1.0};
    double lab[3], rgb[3], out[4];
    profile->toLab(device, lab);
    profile->toSrgb(device, rgb);
    profile->srgbToDevice(rgb, out);
    profile->labToDevice(lab, out);
    profile->isSrgbEquivalent();
    // The grids are large; build them only for small inputs so the fuzzer keeps its pace.
    if (size < 4096) {
        profile->cmykToRgb(10, 100, 200, 255);
        uint8_t cmyk[4];
        profile->rgbToCmyk(10, 100, 200, cmyk);
    }
    return 0;
}
