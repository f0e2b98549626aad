#include "engine/content/page_render.h"

#include "engine/content/ps_content_interp.h"
#include "engine/cos/pdf_exception.h"
#include "engine/cos/pdi_document.h"
#include "engine/devices/raster_device.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace teskpdf {

QImage renderPageImage(PdiDocument *document, int page, double dpi, bool transparentBackground, QString *error,
                       bool renderAnnotations)
{
    return renderPageImageWithLayers(document, page, dpi, transparentBackground, error, renderAnnotations,
                                     std::make_shared<const QHash<int, bool>>());
}

QImage renderPageImageWithLayers(PdiDocument *document, int page, double dpi, bool transparentBackground,
                                 QString *error, bool renderAnnotations,
                                 const std::shared_ptr<const QHash<int, bool>> &layerStates)
{
    auto fail = [error](const QString &text) {
        if (error)
            *error = text;
        return QImage();
    };
    if (!document)
        return fail(QStringLiteral("no document"));
    if (page < 1 || page > document->pageCount())
        return fail(QStringLiteral("page %1 out of range").arg(page));

    RasterDevice device;
    device.dpi = std::isnan(dpi) ? 1 : std::clamp(dpi, 1.0, 2400.0);
    device.transparentBackground = transparentBackground;
    QImage image;
    try {
        PsContentInterp interp(document, &device);
        interp.renderAnnotations = renderAnnotations;
        if (layerStates)
            interp.setLayerStates(layerStates);
        if (!interp.renderPage(page, error))
            return QImage();
        image = device.takeImage();
    } catch (const PdfException &e) {
        return fail(e.message);
    } catch (const std::bad_alloc &) {
        return fail(QStringLiteral("not enough memory for the page layers"));
    } catch (...) {
        return fail(QStringLiteral("internal interpreter error"));
    }
    // In place: the page image is the only copy, so no second image is needed.
    image.convertTo(QImage::Format_ARGB32);
    if (image.isNull())
        return fail(QStringLiteral("not enough memory for the page layers"));
    return image;
}

} // namespace teskpdf
