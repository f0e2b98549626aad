// Which pages use transparency, and the flattening of such a page into one image.
#pragma once

#include "engine/cos/cos_obj.h"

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

// The scan of one resource dictionary (or a reference to one). `seen` holds the object
// numbers of XObjects examined so far on this page, so a shared form or image is looked at
// once; above depth 8 nothing is found.
bool resourcesUseTransparency(PdiDocument &document, const CosObj &resources, QSet<int> &seen, int depth);

// Whether an ExtGState value (or a reference to one) asks for transparency.
bool extGStateUsesTransparency(PdiDocument &document, const CosObj &extGState);

// Writes page `pageNumber` as a new output page holding only its rendered image, at `dpi`
// but at least 36 dpi. Throws PdfException 1000 "flattening page %1 failed: %2" when the page
// cannot be rendered.
void flattenPage(PdfEngine &engine, PdiDocument &document, int pageNumber, int dpi);

} // namespace teskpdf
