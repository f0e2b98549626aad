// The engine's colour value, held as fill and stroke colour in every graphics state.
#pragma once

#include "base/color_family.h"

#include <QByteArray>
#include <QString>

#include <array>

namespace teskpdf {

class PdfEngine;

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
    // fill (fill true) or stroke colour of the engine's current content. Lab, spot and pattern
    // colours and ICC-based colours with a profile enter their colour space in the content's
    // resources. Throws what PdfEngine::colorSpaceObject throws (1003) and 1002 when no content
    // is open; nothing is entered in the resources when it throws.
    QByteArray writeOperators(bool fill, PdfEngine &engine) const;
};

// Parses a colour given as option text: "#RRGGBB", "gray g", "rgb r g b", "cmyk c m y k",
// "lab L a b", "spot handle tint", "spotname name tint" (defines the spot colour when new),
// "pattern handle", "iccbased handle c1..c4", a named colour or a number (gray). Keywords and
// names ignore case; missing components are 0. Throws 2102 "Empty color value", "Illegal color
// component '%1'" or "Unknown color '%1'", and what PdfEngine::spotColorIndex throws.
PdfColor parseColor(const QString &value, PdfEngine &engine);

} // namespace teskpdf
