// The engine's colour value, held as fill and stroke colour in every graphics state.
#pragma once

#include <array>

namespace teskpdf {

struct PdfColor {
    enum Kind : int {
        None = 0, // only a starting value while parsing
        Gray = 1,
        Rgb = 2,
        Cmyk = 3,
        Lab = 4,
        Spot = 5,
        DeviceN = 6, // reserved in the numbering, never produced
        Pattern = 7,
        IccBased = 8,
    };

    int kind = None;
    // Gray uses the first, RGB and Lab the first three, CMYK all four, ICC-based the first
    // componentCount; spot and pattern colours keep them at 0.
    std::array<double, 4> components{0, 0, 0, 0};
    // Spot colour handle, pattern handle or ICC profile handle; -1 when the kind has none.
    int handle = -1;
    double tint = 1.0;     // tint of a spot colour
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
        return a.kind == b.kind && a.handle == b.handle && a.tint == b.tint
            && a.components[0] == b.components[0] && a.components[1] == b.components[1]
            && a.components[2] == b.components[2] && a.components[3] == b.components[3];
    }
};

} // namespace teskpdf
