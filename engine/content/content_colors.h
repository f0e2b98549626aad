// Colour spaces of page content: the shared, read-only ColorSpaceInfo record every colour-space
// value becomes, and the conversion of colour values in such a space into the DeviceColor that
// devices receive. Parsing (which needs the resources and the document) belongs to the
// interpreter; what is here is pure.
#pragma once

#include "base/color_family.h"
#include "engine/devices/device_state.h"

#include <QByteArray>
#include <QList>

#include <array>
#include <memory>

namespace teskpdf {

class PsFunction;
class PsIccProfile;

// The family of a colour-space record: the engine's one numbering of colour families.
using ColorSpaceKind = color_family::Kind;
inline constexpr ColorSpaceKind ColorSpaceGray = color_family::Gray;
inline constexpr ColorSpaceKind ColorSpaceRgb = color_family::Rgb;
inline constexpr ColorSpaceKind ColorSpaceCmyk = color_family::Cmyk;
inline constexpr ColorSpaceKind ColorSpaceIndexed = color_family::Indexed;
inline constexpr ColorSpaceKind ColorSpaceSeparation = color_family::Separation;
inline constexpr ColorSpaceKind ColorSpaceDeviceN = color_family::DeviceN;
inline constexpr ColorSpaceKind ColorSpaceLab = color_family::Lab;
inline constexpr ColorSpaceKind ColorSpacePattern = color_family::Pattern;

// Never changed once built; shared by every holder.
struct ColorSpaceInfo {
    int kind = ColorSpaceGray; // a ColorSpaceKind
    int components = 1;
    std::shared_ptr<const ColorSpaceInfo> base;           // Indexed
    int hival = 0;                                        // Indexed, 0..255
    QByteArray lookup;                                    // Indexed: base components bytes per entry
    QByteArray colorant;                                  // Separation (and DeviceN of one colourant)
    QList<QByteArray> colorants;                          // DeviceN
    std::shared_ptr<const PsFunction> tintTransform;      // Separation, DeviceN; may be null
    std::shared_ptr<const ColorSpaceInfo> alternate;      // Separation, DeviceN
    std::shared_ptr<const ColorSpaceInfo> patternBase;    // Pattern with an underlying space
    std::shared_ptr<PsIccProfile> profile;                // ICCBased with four components
    std::array<double, 4> labRange{-100, 100, -100, 100}; // Lab: the a and b ranges
};

using ColorSpacePtr = std::shared_ptr<const ColorSpaceInfo>;

// A record of the kind with the component count and nothing else.
std::shared_ptr<ColorSpaceInfo> makeColorSpaceInfo(int kind, int components);

// The device colour of `values` (in the space's own ranges: Indexed the index, Lab L a b) in
// `space`, which may be null (then gray). Missing values read as 0 (CMYK: a missing K as 1).
DeviceColor toDeviceColor(const ColorSpaceInfo *space, const QList<double> &values);

// The spot colour "None" with this tint: paints nothing.
DeviceColor noneSpotColor(double tint);
bool isNoneSpot(const DeviceColor &color);
bool isNoneSeparation(const ColorSpaceInfo *space);

} // namespace teskpdf
