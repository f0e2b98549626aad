#include "engine/content/page_render.h"

#include "engine/content/ps_content_interp.h"
#include "engine/context/engine_context.h"
#include "engine/cos/pdf_exception.h"
#include "engine/cos/pdi_document.h"
#include "engine/devices/raster_device.h"

#include <QSet>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <utility>

namespace teskpdf {

namespace {

// Checks the document and the page number; the error when they cannot be drawn.
QString pageArgumentError(PdiDocument *document, int page)
{
    if (!document)
        return QStringLiteral("no document");
    if (page < 1 || page > document->pageCount())
        return QStringLiteral("page %1 out of range").arg(page);
    return QString();
}

// Runs the page through the device; false with `error` set when it fails.
bool runPage(PdiDocument *document, int page, RasterDevice &device, bool renderAnnotations,
             const std::shared_ptr<const QHash<int, bool>> &layerStates, QString *error)
{
    try {
        PsContentInterp interp(document, &device);
        interp.renderAnnotations = renderAnnotations;
        if (layerStates)
            interp.setLayerStates(layerStates);
        return interp.renderPage(page, error);
    } catch (const PdfException &e) {
        *error = e.message;
    } catch (const std::bad_alloc &) {
        *error = QStringLiteral("not enough memory for the page layers");
    } catch (...) {
        *error = QStringLiteral("internal interpreter error");
    }
    return false;
}

double deviceDpi(double dpi)
{
    return std::isnan(dpi) ? 1 : std::clamp(dpi, 1.0, 2400.0);
}

// The device's image, premultiplied, as ARGB32 in place (it is the only copy); false when
// memory runs out. The rows go through Qt's conversion a strip at a time: given the whole of
// a large image, QImage splits it over Qt's global thread pool, so a page drawn on one thread
// would start a thread per core, each with its own heap. Strips of fewer than 65,536 pixels
// are converted on the calling thread, by the same routine.
bool toStraightAlpha(QImage &image, QString *error)
{
    const auto fail = [&] {
        *error = QStringLiteral("not enough memory for the page layers");
        return false;
    };
    if (image.isNull())
        return fail();
    if (image.format() != QImage::Format_ARGB32_Premultiplied) {
        image.convertTo(QImage::Format_ARGB32);
        return !image.isNull() || fail();
    }
    const int width = image.width();
    const int stripRows = std::max(1, 0xffff / std::max(1, width));
    for (int top = 0; top < image.height(); top += stripRows) {
        const int rows = std::min(stripRows, image.height() - top);
        const QImage strip(image.constScanLine(top), width, rows, image.bytesPerLine(), image.format());
        const QImage straight = strip.convertToFormat(QImage::Format_ARGB32);
        if (straight.isNull())
            return fail();
        for (int row = 0; row < rows; ++row)
            std::memcpy(image.scanLine(top + row), straight.constScanLine(row), size_t(width) * 4);
    }
    image.reinterpretAsFormat(QImage::Format_ARGB32);
    return true;
}

} // namespace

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
    QString failure = pageArgumentError(document, page);
    if (failure.isEmpty()) {
        RasterDevice device;
        device.dpi = deviceDpi(dpi);
        device.transparentBackground = transparentBackground;
        QImage image;
        if (runPage(document, page, device, renderAnnotations, layerStates, &failure)) {
            image = device.takeImage();
            if (toStraightAlpha(image, &failure))
                return image;
        }
    }
    if (error)
        *error = failure;
    return QImage();
}

bool renderPageBands(PdiDocument *document, int page, double dpi, bool transparentBackground, bool renderAnnotations,
                     qint64 bandBytes, const std::function<void(QSize, qint64)> &sized,
                     const std::function<bool(QImage &)> &band, QString *error)
{
    QString failure = pageArgumentError(document, page);
    const auto fail = [&] {
        if (error)
            *error = failure;
        return false;
    };
    if (!failure.isEmpty())
        return fail();
    const auto layerStates = std::make_shared<const QHash<int, bool>>();
    RasterDevice device;
    device.dpi = deviceDpi(dpi);
    device.transparentBackground = transparentBackground;
    // Each band is drawn with rows of its neighbours above and below, which are dropped: the
    // rasteriser's anti-aliasing differs near an image's edge.
    constexpr int margin = 16;
    int keep = 0; // the rows each band gives
    device.pageSized = [&](QSize size) {
        if (keep > 0)
            return;
        keep = int(std::clamp<qint64>(bandBytes / (4 * qint64(size.width())), 1, size.height()));
        device.bandRows = keep >= size.height() ? 0 : keep + 2 * margin;
        if (sized)
            sized(size, 4 * qint64(size.width()) * std::min(keep + 2 * margin, size.height()));
    };
    QSet<QString> linesSeen;
    for (int top = 0;;) {
        device.bandTop = std::max(0, top - margin);
        bool drawn = false;
        if (top == 0) {
            LogLineCollector lines(&currentReporter());
            const ReporterScope scope(&lines);
            drawn = runPage(document, page, device, renderAnnotations, layerStates, &failure);
            linesSeen = QSet<QString>(lines.lines.cbegin(), lines.lines.cend());
        } else {
            // The page runs again: what the reader noted and the log lines the first band gave
            // are not given again; a line only this band gave (of its pixels) is.
            LogLineCollector lines;
            const qsizetype notesBefore = document->notes.size();
            const bool notesLogged = document->setNotesToMessageLog(false);
            {
                const ReporterScope scope(&lines);
                const LogBufferScope buffer(nullptr);
                drawn = runPage(document, page, device, renderAnnotations, layerStates, &failure);
            }
            document->setNotesToMessageLog(notesLogged);
            document->notes.resize(notesBefore);
            for (const QString &line : std::as_const(lines.lines))
                if (!linesSeen.contains(line)) {
                    linesSeen.insert(line);
                    logMessage(line);
                }
        }
        if (!drawn)
            return fail();
        QImage drawnRows = device.takeImage();
        if (!toStraightAlpha(drawnRows, &failure))
            return fail();
        const int skip = top - device.bandTop;
        const int count = std::min(keep, device.pageSize().height() - top);
        // The rows kept, without a copy: the image shares the drawn band's memory.
        QImage rows(drawnRows.constScanLine(skip), drawnRows.width(), count, drawnRows.bytesPerLine(),
                    drawnRows.format());
        rows.setDotsPerMeterX(drawnRows.dotsPerMeterX());
        rows.setDotsPerMeterY(drawnRows.dotsPerMeterY());
        top += count;
        if (!band(rows)) {
            failure.clear();
            return fail();
        }
        if (top >= device.pageSize().height())
            return true;
    }
}

} // namespace teskpdf
