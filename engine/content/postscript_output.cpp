#include "engine/content/postscript_output.h"

#include "base/replacing_file.h"
#include "engine/content/page_loop.h"
#include "engine/content/ps_content_interp.h"
#include "engine/context/engine_context.h"
#include "engine/cos/pdi_document.h"
#include "engine/devices/ps_output_device.h"
#include "engine/devices/raster_device.h"

#include <QTransform>

#include <algorithm>
#include <optional>

namespace teskpdf {

namespace {

// A raster device that keeps what the interpreter told it of the page, so that the page's
// image can be written to the PostScript page with the same geometry.
class FlatteningDevice : public RasterDevice {
public:
    void beginPage(int pageNumber, double pageWidth, double pageHeight, int pageRotate,
                   const PageBoxes &pageBoxes) override
    {
        width = pageWidth;
        height = pageHeight;
        rotate = pageRotate;
        boxes = pageBoxes;
        RasterDevice::beginPage(pageNumber, pageWidth, pageHeight, pageRotate, pageBoxes);
    }

    double width = 0, height = 0;
    int rotate = 0;
    PageBoxes boxes;
};

// Renders page `page` through `interp` onto `raster` and writes its image as the page of
// `device`. False with `error` set when the page cannot be rendered.
bool writeFlattenedPage(PsContentInterp &interp, FlatteningDevice &raster, PsOutputDevice &device, int page,
                        QString *error)
{
    if (!renderPageReportingErrors(interp, page, error))
        return false;
    const QImage image = raster.takeImage();
    if (image.isNull()) {
        *error = QStringLiteral("not enough memory for the flattened page");
        return false;
    }
    // The unit square, first row on top, onto the image's pixels, and those back onto the page
    // through the device's own page transformation (rotation included).
    const QTransform unitToPixels(image.width(), 0, 0, -image.height(), 0, image.height());
    bool invertible = false;
    const QTransform t = unitToPixels * raster.transform().inverted(&invertible);
    if (!invertible) {
        *error = QStringLiteral("the flattened page has no size");
        return false;
    }
    device.beginPage(page, raster.width, raster.height, raster.rotate, raster.boxes);
    device.drawImage(image, PdfMatrix{t.m11(), t.m12(), t.m21(), t.m22(), t.dx(), t.dy()}, DeviceGState(), false);
    device.endPage();
    return true;
}

} // namespace

int writePostScriptOutput(const PsEngineOptions &options, PdiDocument *document, bool eps,
                          const std::function<bool(int page)> &flattens)
{
    if (!document)
        return -1;
    // The text goes into the new file page by page; it replaces the old file only at the end,
    // so a failed, cancelled or cut run leaves the old file as it was.
    tesk::ReplacingFile file;
    const bool opened = file.begin(options.outputPath).isEmpty();
    PsOutputDevice device;
    device.eps = eps;
    if (opened)
        device.sink = &file;
    else
        device.discard = true;

    const int pageCount = document->pageCount();
    const int first = firstPageOfRange(options, pageCount);
    const int last = eps ? first : lastPageOfRange(options, pageCount);
    {
        PsContentInterp interp(document, &device);
        // Made at the first flattened page, then kept for the fonts and images it has read.
        FlatteningDevice raster;
        raster.dpi = std::clamp(options.transdpi, 36, 2400);
        std::optional<PsContentInterp> flatteningInterp;
        for (int page = first; page <= last; ++page) {
            const float percent = float((page - first) * 100) / float(last - first + 1);
            if (reportProgress(percent))
                return 3;
            QString error;
            bool rendered = false;
            if (flattens && flattens(page)) {
                if (!flatteningInterp)
                    flatteningInterp.emplace(document, &raster);
                rendered = writeFlattenedPage(*flatteningInterp, raster, device, page, &error);
            } else {
                rendered = renderPageReportingErrors(interp, page, &error);
            }
            if (!rendered) {
                logMessage(QStringLiteral("PSEngine ERROR: page %1: %2").arg(page).arg(error));
                return 2;
            }
        }
    }
    device.buffer += "%%Trailer\n" + device.documentMedia();
    if (!eps)
        device.buffer += "%%Pages: " + QByteArray::number(device.pageCount) + '\n';
    device.buffer += "%%EOF\n";
    device.flush();
    if (!opened || device.sinkFailed || !file.commit()) {
        logMessage(QStringLiteral("PSEngine ERROR: couldn't create '%1'").arg(options.outputPath));
        return 253;
    }
    reportProgress(100);
    return 0;
}

} // namespace teskpdf
