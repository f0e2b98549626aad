// Conversion of imported PDF content to the CMYK output profile of a PDF output's colour
// target: content streams, resources and every object they reach (colour spaces, images,
// inline images, shadings, forms, patterns, Type 3 glyphs), and RGB pixels of flattened pages.
#pragma once

#include "engine/cos/cos_obj.h"
#include "engine/cos/pdi_import.h"

#include <QByteArray>

namespace teskpdf {

class PdfOutput;
class PdiDocument;
class PsIccProfile;
struct PdiFarbziel;

// Converts the whole pixels of `rgb` (R, G, B bytes; a remainder of one or two bytes is
// ignored) to C, M, Y, K bytes through the profile, in the same order.
QByteArray convertRgbPixels(const PsIccProfile &profile, const QByteArray &rgb);

// A content stream (a page's joined contents) with its colour operators and inline images
// converted; `resources` is the Resources value in force (dictionary, reference or null).
// Without a profile in the target the content comes back unchanged. Objects that inline
// images or colour spaces need are written through `output`; counters of the target rise.
QByteArray convertContentStream(PdiDocument &document, const CosObj &resources, const QByteArray &content,
                                PdiObjectMap &objectNumbers, PdfOutput &output, PdiFarbziel &target);

// The converted copy of a value of the input document (the page import passes the page's
// Resources dictionary as both value and resources). Each source object is written once per
// object map; transparency groups are dropped and counted when the target asks. Without a
// profile: the plain import of the value.
CosObj convertPdfObject(PdiDocument &document, const CosObj &value, PdiObjectMap &objectNumbers, PdfOutput &output,
                        PdiFarbziel &target, const CosObj &resources);

// Installs the two conversions above in the target, so that the engine's page import uses
// them while the target holds a profile.
void installColourConversion(PdiFarbziel &target);

} // namespace teskpdf
