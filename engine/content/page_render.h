// Rendering one page of an input PDF to an image: a RasterDevice at the wanted resolution,
// driven by PsContentInterp.
#pragma once

#include <QHash>
#include <QImage>
#include <QString>

#include <memory>

namespace teskpdf {

class PdiDocument;

// Page `page` (1-based) at `dpi` (clamped to 1..2400, NaN gives 1), on a transparent or white
// background, annotations drawn on request. The result is ARGB32 (not premultiplied) of the
// MediaBox's size and the page's rotation; on failure a null image with `error` (may be null)
// set: "no document", "page %1 out of range" or why the page failed. Re-entrant; the document
// is only read.
QImage renderPageImage(PdiDocument *document, int page, double dpi, bool transparentBackground, QString *error,
                       bool renderAnnotations);

// The same with the visibility of optional-content groups by object number, before the
// document's default configuration.
QImage renderPageImageWithLayers(PdiDocument *document, int page, double dpi, bool transparentBackground,
                                 QString *error, bool renderAnnotations,
                                 const std::shared_ptr<const QHash<int, bool>> &layerStates);

} // namespace teskpdf
