/*
 * Converts resolved device colours to CMYK and to opaque screen colours, and measures how much a
 * matrix scales lengths. Gray, RGB and spots with a ready screen colour take short paths; other
 * kinds pass through toCmyk and then a profile or a plain formula. Channel values stay unclamped
 * until toByte turns them into bytes.
 */
#include "engine/devices/device_state.h"

#include "engine/cos/pdf_exception.h"
#include "engine/devices/icc/default_cmyk_profile.h"
#include "engine/devices/icc/icc_profile.h"

#include <algorithm>
#include <cmath>

namespace teskpdf {
namespace {

// A channel value as an 8-bit number: clamped to 0..1 (NaN counts as 0), times 255, halves up.
int toByte(double v)
{
    const double clamped = v > 0 ? (v < 1 ? v : 1) : 0;
    // 0.5 becomes floor(127.5 + 0.5) = 128.
    return int(std::floor(clamped * 255 + 0.5));
}

} // namespace

void DeviceColor::toCmyk(double &c, double &m, double &y, double &k) const
{
    switch (kind) {
    case DeviceColorGray:
        c = m = y = 0;
        k = 1 - components[0];
        return;
    case DeviceColorRgb: {
        c = 1 - components[0];
        m = 1 - components[1];
        y = 1 - components[2];
        k = std::min({c, m, y});
        // Returning here also keeps the divisions below away from a zero divisor.
        if (k > 0.999) {
            c = m = y = 0;
            k = 1;
            return;
        }
        // RGB (0.8, 0.4, 0.2) has k = 0.2 and ends as CMYK (0, 0.5, 0.75, 0.2).
        c = (c - k) / (1 - k);
        m = (m - k) / (1 - k);
        y = (y - k) / (1 - k);
        return;
    }
    case DeviceColorCmyk:
        c = components[0];
        m = components[1];
        y = components[2];
        k = components[3];
        return;
    case DeviceColorSpot: {
        const double tint = components[0];
        c = tint * alternateCmyk[0];
        m = tint * alternateCmyk[1];
        y = tint * alternateCmyk[2];
        k = tint * alternateCmyk[3];
        return;
    }
    case DeviceColorPattern:
        c = m = y = 0;
        k = 0.5;
        return;
    default: return;
    }
}

QColor DeviceColor::toQColor() const
{
    switch (kind) {
    case DeviceColorGray: {
        const int v = toByte(components[0]);
        return QColor(v, v, v);
    }
    case DeviceColorRgb: {
        double srgb[3] = {components[0], components[1], components[2]};
        // Without a three-channel profile, srgb keeps the raw components it was initialised with.
        if (profile && profile->channelCount == 3)
            profile->toSrgb(components.data(), srgb);
        return QColor(toByte(srgb[0]), toByte(srgb[1]), toByte(srgb[2]));
    }
    default: break;
    }
    // The ready colour is used as it stands: the tint is not applied to it.
    if (kind == DeviceColorSpot && hasRgb)
        return QColor::fromRgb(rgb);

    // The zeros matter for an unknown kind, which toCmyk leaves untouched.
    double c = 0, m = 0, y = 0, k = 0;
    toCmyk(c, m, y, k);
    // A colour with its own profile never uses the built-in one; if that profile lacks four
    // channels or its conversion fails, the formula decides.
    if (!profile) {
        const PsIccProfile *builtIn = nullptr;
        try {
            builtIn = defaultCmykProfile();
        } catch (const PdfException &) {
            // The built-in data could not be inflated: fall back to the formula below.
        }
        if (builtIn)
            return QColor::fromRgb(builtIn->cmykToRgb(toByte(c), toByte(m), toByte(y), toByte(k)));
    } else if (profile->channelCount == 4) {
        const double cmyk[4] = {c, m, y, k};
        double srgb[3];
        if (profile->toSrgb(cmyk, srgb))
            return QColor(toByte(srgb[0]), toByte(srgb[1]), toByte(srgb[2]));
    }
    return QColor(toByte((1 - c) * (1 - k)), toByte((1 - m) * (1 - k)), toByte((1 - y) * (1 - k)));
}

double DeviceGState::lineWidthScale() const
{
    const double scale = (std::sqrt(ctm.a * ctm.a + ctm.b * ctm.b) + std::sqrt(ctm.c * ctm.c + ctm.d * ctm.d)) / 2;
    // A NaN scale fails this comparison too and gives 1e-9.
    return scale >= 1e-9 ? scale : 1e-9;
}

} // namespace teskpdf
