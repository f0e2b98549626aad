// Rendering one page of an input PDF to an image: a RasterDevice at the wanted resolution,
// driven by PsContentInterp.
#pragma once

#include <QHash>
#include <QImage>
#include <QString>

#include <functional>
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

// Page `page` as renderPageImage gives it, drawn in horizontal bands of at most `bandBytes`
// bytes of pixels each (at least one row), so that the whole page image never exists: the page's
// content runs once per band. `sized` (may be empty) is called once with the page's size in
// pixels and the bytes of one band's image before the first band's image is made, and may
// throw to end the page; `band` is given
// each band (ARGB32, not premultiplied, the page's width) from the top down and returns false to
// end the page. A page within `bandBytes` is one band, drawn as renderPageImage draws it; in
// bands, the rows can differ from it by a few levels in a few anti-aliased pixels (the
// rasteriser's coverage depends on where an image ends). Log lines and the document's notes are
// those of one run: a later band adds only log lines the first did not give. Returns whether
// every band was drawn and taken; on a failure to draw, `error` (may be null) says why as for
// renderPageImage, and it is left empty when `band` ended the page.
bool renderPageBands(PdiDocument *document, int page, double dpi, bool transparentBackground, bool renderAnnotations,
                     qint64 bandBytes, const std::function<void(QSize, qint64)> &sized,
                     const std::function<bool(QImage &)> &band, QString *error);

} // namespace teskpdf
