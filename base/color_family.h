// The families of colour spaces, numbered once for the engine's colour values (`PdfColor`, whose
// kind is stored and compared as this number) and for the colour spaces of page content.
#pragma once

namespace teskpdf {

namespace color_family {

enum Kind : int {
    None = 0, // no colour yet: a value being parsed
    Gray = 1,
    Rgb = 2,
    Cmyk = 3,
    Lab = 4,
    Separation = 5, // one colorant; a colour of it is a spot colour
    Spot = Separation,
    DeviceN = 6,
    Pattern = 7,
    // A colour of an ICC profile the engine writes. Page content reads an ICCBased space as the
    // family of its component count, the profile kept beside it.
    IccBased = 8,
    // Page content only: a colour value is an index into a table of the base space.
    Indexed = 9,
};

} // namespace color_family

} // namespace teskpdf
