// Value types that travel through the page-device interface: the graphics state handed with
// every drawing call, its colours with their conversions to CMYK and to screen colours, axial
// and radial shadings, and the glyphs of one text-showing operation.
//
// All are plain values: copies share the implicitly shared Qt members and add a reference to
// the shared font and profile.
#pragma once

#include "engine/cos/pdf_matrix.h"

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QList>
#include <QPainterPath>
#include <QPair>
#include <QPointF>
#include <QRgb>
#include <QString>

#include <array>
#include <memory>

namespace teskpdf {

class PsIccProfile;
class PsInterpFont; // the content interpreter's font; defined by the font layer

// What a device paints, whatever family the colour came from: a process colour, one colorant
// with its CMYK at full tint, or a pattern. Not the colour families of base/color_family.h: a
// device colour is already resolved (Indexed, Lab, DeviceN and ICC-based colours arrive as one
// of these, with their profile or Lab value beside), and its numbering is its own. The content
// interpreter's toDeviceColor and the PDF writer device map between the two.
enum DeviceColorKind : int {
    DeviceColorGray = 0,
    DeviceColorRgb = 1,
    DeviceColorCmyk = 2,
    DeviceColorSpot = 3,
    DeviceColorPattern = 4,
};

// A fill or stroke colour. The default is gray 0 (black) without a profile.
struct DeviceColor {
    int kind = DeviceColorGray;                      // a DeviceColorKind
    std::array<double, 4> components{};              // gray [0], RGB [0..2], CMYK [0..3], spot tint [0]
    QByteArray name;                                 // colorant name of a spot colour
    std::array<double, 4> alternateCmyk{0, 0, 0, 1}; // CMYK of a spot colour at full tint
    bool hasRgb = false;                             // rgb holds a ready screen colour
    QRgb rgb = 0;
    std::shared_ptr<PsIccProfile> profile; // ICC profile of the colour's space, or null
    bool hasLab = false;                   // lab holds the Lab value the colour came from
    std::array<double, 3> lab{};

    // The colour as CMYK, nothing clamped. Gray g: (0, 0, 0, 1 - g); RGB: gray component
    // removal (black when K > 0.999); CMYK as is; spot: tint times alternateCmyk; pattern:
    // (0, 0, 0, 0.5). Any other kind leaves the outputs as the caller set them.
    void toCmyk(double &c, double &m, double &y, double &k) const;

    // An opaque screen colour. Gray and RGB directly; a spot with a ready screen colour gives
    // it; everything else through toCmyk and then the built-in CMYK profile (no profile of its
    // own), the colour's four-channel profile, or else the naive (1 - C)(1 - K) formula.
    // Never throws.
    QColor toQColor() const;
};

// The device graphics state: complete with every drawing call; devices keep none of their own.
struct DeviceGState {
    PdfMatrix ctm;         // applied to the paths drawn with this state
    QPainterPath clipPath; // page space; its fill rule is the clip's rule
    bool hasClip = false;  // with an empty clipPath everything is clipped away
    QImage softMask;       // from PsDevice::endSoftMask; null = none
    DeviceColor fillColor;
    DeviceColor strokeColor;
    double lineWidth = 1; // in the units of the space before ctm
    int lineCap = 0;
    int lineJoin = 0;
    double miterLimit = 10;
    double flatness = 1;
    QList<double> dashArray; // empty = solid
    double dashPhase = 0;
    double fillAlpha = 1;
    double strokeAlpha = 1;
    QByteArray blendMode = "Normal";
    bool overprintFill = false;
    bool overprintStroke = false;
    double charSpacing = 0;
    double wordSpacing = 0;
    double horizontalScaling = 1; // Tz / 100
    double leading = 0;
    double textRise = 0;
    int textRenderMode = 0; // 3 and 7 paint nothing
    double fontSize = 0;
    bool interpolate = false;
    std::shared_ptr<PsInterpFont> font;

    // Scale of lengths under ctm: the mean length of its two column vectors, at least 1e-9.
    // Line widths and dash lengths times this are page-space lengths.
    double lineWidthScale() const;
};

// One colour stop of a shading: position 0..1 along its parameter and the colour there.
struct ShadingStop {
    double t = 0;
    DeviceColor color;
};

// An axial (type 2) or radial (type 3) shading handed whole to a device.
struct DeviceShading {
    int type = 2;
    std::array<double, 6> coords{}; // axial x0 y0 x1 y1 (0 0); radial x0 y0 r0 x1 y1 r1
    PdfMatrix matrix;               // shading space to page space
    bool extend0 = false;
    bool extend1 = false;
    QList<QPair<double, QColor>> screenStops; // stops through DeviceColor::toQColor
    QList<ShadingStop> stops;                 // ascending positions from 0 to 1
};

// One glyph of a text-showing operation.
struct GlyphShape {
    QPainterPath outline;  // page space; may be empty
    QString text;          // Unicode text; may be empty
    int glyphId = 0;       // glyph id in its font; 0 = none
    int code = 0;          // the character code shown
    QPointF origin;        // page space
    double advance = 0;    // page space; 0 when the producer does not compute it
    PdfMatrix glyphMatrix; // glyph font space to page space; e f is the origin
    // Names the glyph's outline among those a producer shows: shapes with the same key have
    // the same outline in glyph space. 0 = none. A device whose placesGlyphOutlines answers
    // true gets the outline of a shape with a key in glyph space, placed by glyphMatrix.
    quint64 outlineKey = 0;
};

using GlyphRun = QList<GlyphShape>;

} // namespace teskpdf
