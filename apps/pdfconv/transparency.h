// Which pages use transparency, and the flattening of such a page into one image.
#pragma once

#include "engine/cos/cos_obj.h"

#include <QHash>
#include <QImage>
#include <QSet>

namespace teskpdf {

class PdfEngine;
class PdiDocument;

// Whether page `pageNumber` uses transparency: its resources (inherited) hold a graphics
// state with constant alpha below 1, a soft mask or a blend mode other than Normal and
// Compatible, or an image with a soft mask, also inside forms and patterns up to 8 levels
// deep. The page's own Group and its annotations are not examined. Never throws: a page that
// cannot be read counts as free of transparency.
bool pageUsesTransparency(PdiDocument &document, int pageNumber);

// What one page's scan has examined: the object numbers of XObjects, so a shared form or
// image is looked at once, and for each pattern object the smallest depth it was examined
// at. A pattern met again at that depth or deeper cannot show anything new, so it is not
// walked again; this keeps patterns that name each other from making the scan exponential.
struct TransparencyScan {
    QSet<int> xobjects;
    QHash<int, int> patternDepths;
};

// The scan of one resource dictionary (or a reference to one); above depth 8 nothing is
// found.
bool resourcesUseTransparency(PdiDocument &document, const CosObj &resources, TransparencyScan &seen, int depth);

// Whether an ExtGState value (or a reference to one) asks for transparency.
bool extGStateUsesTransparency(PdiDocument &document, const CosObj &extGState);

// Writes page `pageNumber` as a new output page holding only its rendered image, at `dpi`
// but at least 36 dpi. Throws PdfException 1000 "flattening page %1 failed: %2" when the page
// cannot be rendered.
void flattenPage(PdfEngine &engine, PdiDocument &document, int pageNumber, int dpi);

// The writing half of flattenPage: a new output page of the page's size (its MediaBox, 612 by
// 792 without one, turned by its Rotate) filled by `image`, which reaches the engine through a
// virtual file: as 8-bit CMYK samples through the engine's colour target when that has an
// output profile, else as a JPEG. Engine failures raise PdfException.
void placeFlattenedPage(PdfEngine &engine, PdiDocument &document, int pageNumber, const QImage &image);

} // namespace teskpdf
