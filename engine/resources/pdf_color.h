// The engine's colour value, held as fill and stroke colour in every graphics state.
#pragma once

#include "base/color_family.h"
#include "engine/cos/cos_obj.h"

#include <QByteArray>
#include <QString>

#include <array>

namespace teskpdf {

// What colours need of the document they are written into: spot colours by name, the objects
// of colour spaces and patterns, and the names under which these enter the current content's
// resources. The PDF writer implements it.
class ColorResources {
public:
    // The handle of the spot colour with this name, defined when new.
    virtual int spotColorIndex(const QString &name) = 0;
    // A reference to the colour space object of a Lab (4), spot (5), DeviceN (6) or pattern
    // (7) colour, written on first use in the document.
    virtual CosObj colorSpaceObject(int kind, int handle) = 0;
    // The name (without slash) under which the resource (category, key) is known in the current
    // content, entered with object and a name made of prefix and a running number when new.
    virtual QByteArray contentResourceName(const QByteArray &category, qint32 key, const CosObj &object,
                                           const QByteArray &prefix) = 0;

protected:
    ~ColorResources() = default;
};

struct PdfColor {
    // The colour's family (base/color_family.h): gray, RGB, CMYK, Lab, spot, pattern or
    // ICC-based; DeviceN is reserved in the numbering and never produced.
    using Kind = color_family::Kind;
    using enum color_family::Kind;

    int kind = None;
    // Gray uses the first, RGB and Lab the first three, CMYK all four, ICC-based the first
    // componentCount; spot and pattern colours keep them at 0.
    std::array<double, 4> components{0, 0, 0, 0};
    // Spot colour handle, pattern handle or ICC profile handle; -1 when the kind has none.
    int handle = -1;
    double tint = 1.0;      // tint of a spot colour
    int componentCount = 0; // components of an ICC-based colour, 1 to 4

    // Black as a graphics state starts with.
    static PdfColor black()
    {
        PdfColor color;
        color.kind = Gray;
        return color;
    }

    // Equal when kind, handle, tint and all four components are equal (a NaN equals
    // nothing); componentCount is not compared.
    friend bool operator==(const PdfColor &a, const PdfColor &b)
    {
        return a.kind == b.kind && a.handle == b.handle && a.tint == b.tint && a.components[0] == b.components[0]
               && a.components[1] == b.components[1] && a.components[2] == b.components[2]
               && a.components[3] == b.components[3];
    }

    // The operator text (lines joined by line feeds, no final one) that makes this colour the
    // fill (fill true) or stroke colour of the document's current content. Lab, spot and
    // pattern colours and ICC-based colours with a profile enter their colour space in the
    // content's resources. Throws what colorSpaceObject throws (1003 for a handle that names
    // nothing) and what contentResourceName throws (1002 when no content is open); nothing is
    // entered in the resources when it throws.
    QByteArray writeOperators(bool fill, ColorResources &resources) const;
};

// Parses a colour given as option text: "#RRGGBB", "gray g", "rgb r g b", "cmyk c m y k",
// "lab L a b", "spot handle tint", "spotname name tint" (defines the spot colour when new),
// "pattern handle", "iccbased handle c1..c4", a named colour or a number (gray). Keywords and
// names ignore case; missing components are 0. Throws 2102 "Empty color value", "Illegal color
// component '%1'" or "Unknown color '%1'", and what spotColorIndex throws.
PdfColor parseColor(const QString &value, ColorResources &resources);

} // namespace teskpdf
