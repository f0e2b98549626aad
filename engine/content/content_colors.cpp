/*
 * Turns colour values into the colour a device receives, according to the record of their colour
 * space. Gray, RGB and CMYK values are copied and Lab is computed into RGB. Indexed looks up its
 * palette, Separation and DeviceN run their tint transform, and the numbers found go through
 * toDeviceColor again with the base or alternate space. No state is kept between calls.
 * makeColorSpaceInfo returns a record that can still be written, which its maker fills in before
 * sharing it as read-only.
 */
#include "engine/content/content_colors.h"

#include "engine/devices/functions/ps_function.h"

#include <algorithm>
#include <cmath>

namespace teskpdf {

namespace {

// Lets short operand lists pass without a size check at each use; the index must not be negative.
double valueAt(const QList<double> &values, qsizetype i, double fallback = 0)
{
    return i < values.size() ? values[i] : fallback;
}

// Evaluates a tint transform into `count` outputs; without a function they stay 0.
QList<double> evaluateTint(const ColorSpaceInfo &space, const QList<double> &inputs, int count)
{
    QList<double> outputs(count, 0.0);
    if (space.tintTransform && !inputs.isEmpty() && count > 0)
        space.tintTransform->evaluate(inputs.constData(), int(inputs.size()), outputs.data(), count);
    // A function may yield infinity or NaN; these become 0 before the alternate space sees them.
    for (double &v : outputs) {
        if (!std::isfinite(v))
            v = 0;
    }
    return outputs;
}

// The inverse of the CIE Lab curve: a cube above 6/29 and a straight line below. The two meet at
// 6/29, where both give about 0.00886.
double labInverse(double f)
{
    constexpr double delta = 6.0 / 29.0;
    return f > delta ? f * f * f : 3 * delta * delta * (f - 4.0 / 29.0);
}

// Encodes linear light for sRGB, so 0.5 becomes about 0.735. Values outside the gamut are clipped
// first; NaN passes through and is caught by the caller.
double srgbEncode(double v)
{
    v = std::clamp(v, 0.0, 1.0);
    return v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
}

} // namespace

std::shared_ptr<ColorSpaceInfo> makeColorSpaceInfo(int kind, int components)
{
    auto info = std::make_shared<ColorSpaceInfo>();
    info->kind = kind;
    info->components = components;
    return info;
}

DeviceColor noneSpotColor(double tint)
{
    DeviceColor color;
    color.kind = DeviceColorSpot;
    color.components[0] = tint;
    color.name = "None";
    color.alternateCmyk = {0, 0, 0, 0};
    color.hasRgb = true;
    color.rgb = qRgba(255, 255, 255, 255);
    return color;
}

bool isNoneSpot(const DeviceColor &color)
{
    return color.kind == DeviceColorSpot && color.name == "None";
}

// Tests the space, not the colour. toDeviceColor turns such a space into plain white, which
// isNoneSpot does not recognise.
bool isNoneSeparation(const ColorSpaceInfo *space)
{
    return space && space->kind == ColorSpaceSeparation && space->colorant == "None";
}

DeviceColor toDeviceColor(const ColorSpaceInfo *space, const QList<double> &values)
{
    DeviceColor color;
    if (!space) {
        color.components[0] = valueAt(values, 0);
        return color;
    }
    // Belongs to this space only; where the call recurses, the returned colour carries the profile
    // of the base or alternate instead.
    color.profile = space->profile;
    switch (space->kind) {
    case ColorSpaceGray:
    default:
        color.kind = DeviceColorGray;
        color.components[0] = valueAt(values, 0);
        return color;
    case ColorSpaceRgb:
        color.kind = DeviceColorRgb;
        for (int i = 0; i < 3; ++i)
            color.components[i] = valueAt(values, i);
        return color;
    case ColorSpaceCmyk:
        color.kind = DeviceColorCmyk;
        for (int i = 0; i < 3; ++i)
            color.components[i] = valueAt(values, i);
        // With K missing as 1, an empty list gives black, just as a missing gray value does.
        color.components[3] = values.size() >= 4 ? values[3] : 1.0;
        return color;
    case ColorSpaceIndexed: {
        const double raw = valueAt(values, 0);
        // The index is held between 0 and hival. With an RGB base, index 2 starts at byte 6 and
        // reads bytes 6 to 8; bytes beyond a short palette stay 0.
        qint64 index = std::isfinite(raw) ? toInt64(raw) : 0;
        index = std::min<qint64>(index, space->hival);
        const int n = space->base ? space->base->components : 1;
        const qint64 offset = index < 1 ? 0 : index * n;
        QList<double> baseValues(n, 0.0);
        for (int i = 0; i < n; ++i) {
            if (offset + i < space->lookup.size())
                baseValues[i] = quint8(space->lookup[offset + i]) / 255.0;
        }
        // The palette's bytes span the base space's ranges: Lab's L from 0 to 100, a and b
        // over their Range.
        if (space->base && space->base->kind == ColorSpaceLab && n == 3) {
            // With the default Range, byte 128 gives L of about 50.2 and a and b of about 0.4.
            const auto &r = space->base->labRange;
            baseValues[0] *= 100;
            baseValues[1] = r[0] + baseValues[1] * (r[1] - r[0]);
            baseValues[2] = r[2] + baseValues[2] * (r[3] - r[2]);
        }
        return toDeviceColor(space->base.get(), baseValues);
    }
    case ColorSpaceSeparation: {
        const double tint = valueAt(values, 0);
        const int m = space->alternate ? space->alternate->components : 4;
        const DeviceColor alt = toDeviceColor(space->alternate.get(), evaluateTint(*space, {tint}, m));
        if (space->colorant == "None") {
            DeviceColor white;
            white.components[0] = 1.0;
            return white;
        }
        // All puts the tint on the four process inks alike: 0.5 becomes 0.5 of each.
        if (space->colorant == "All") {
            DeviceColor all;
            all.kind = DeviceColorCmyk;
            all.components = {tint, tint, tint, tint};
            return all;
        }
        color.kind = DeviceColorSpot;
        color.components[0] = tint;
        color.name = space->colorant;
        // The CMYK alternate describes the colourant at full tint, since the tint itself travels
        // in components[0]; rgb comes from the colour at the actual tint.
        const DeviceColor full = toDeviceColor(space->alternate.get(), evaluateTint(*space, {1.0}, m));
        full.toCmyk(color.alternateCmyk[0], color.alternateCmyk[1], color.alternateCmyk[2], color.alternateCmyk[3]);
        color.hasRgb = true;
        color.rgb = alt.toQColor().rgba();
        return color;
    }
    case ColorSpaceDeviceN: {
        // The function is told the size of this list, so it is cut or padded to the component
        // count: [0.2] in a space of three becomes [0.2, 0, 0].
        QList<double> inputs = values.mid(0, space->components);
        while (inputs.size() < space->components)
            inputs.append(0.0);
        const int m = space->alternate ? space->alternate->components : 4;
        return toDeviceColor(space->alternate.get(), evaluateTint(*space, inputs, m));
    }
    case ColorSpaceLab: {
        // Lab goes to XYZ relative to the D50 white and then to linear RGB. L 100 with a and b 0
        // gives fx, fy and fz of 1, and about 1 in each RGB channel.
        const double l = valueAt(values, 0), a = valueAt(values, 1), b = valueAt(values, 2);
        const double fy = (l + 16) / 116, fx = fy + a / 500, fz = fy - b / 200;
        const double x = 0.9642 * labInverse(fx), y = labInverse(fy), z = 0.8249 * labInverse(fz);
        const double r = 3.1338 * x - 1.6168 * y - 0.4906 * z;
        const double g = -0.9787 * x + 1.9161 * y + 0.0334 * z;
        const double bl = 0.0719 * x - 0.2289 * y + 1.4052 * z;
        color.kind = DeviceColorRgb;
        color.components = {srgbEncode(r), srgbEncode(g), srgbEncode(bl), 0};
        for (double &v : color.components) {
            if (!std::isfinite(v))
                v = 0;
        }
        // The Lab values are kept as given, beside an RGB that has been clipped to the gamut.
        color.hasLab = true;
        color.lab = {l, a, b};
        return color;
    }
    case ColorSpacePattern: color.kind = DeviceColorPattern; return color;
    }
}

} // namespace teskpdf
