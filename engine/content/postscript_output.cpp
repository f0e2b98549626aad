#include "engine/content/postscript_output.h"

#include "base/log_text.h"
#include "base/replacing_file.h"
#include "engine/content/page_loop.h"
#include "engine/content/ps_content_interp.h"
#include "engine/context/engine_context.h"
#include "engine/cos/pdi_document.h"
#include "engine/devices/ps_output_device.h"
#include "engine/devices/raster_device.h"

#include <QDir>
#include <QFileInfo>
#include <QTransform>

#include <algorithm>
#include <optional>

#include <fcntl.h>
#include <unistd.h>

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

// An unnamed file in `folder`: it holds the pages until the text ahead of them is known, and it
// goes with its descriptor however the run ends. -1 where the folder's file system makes none.
int openUnnamedFile(const QString &folder)
{
    return ::open(QFile::encodeName(folder).constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
}

// Copies `count` bytes from the current position of `from` to `to`; false when one side fails.
bool copyBytes(QIODevice &from, QIODevice &to, qint64 count)
{
    QByteArray chunk;
    while (count > 0) {
        chunk = from.read(std::min<qint64>(count, 1 << 20));
        if (chunk.isEmpty() || to.write(chunk) != chunk.size())
            return false;
        count -= chunk.size();
    }
    return true;
}

// Writes the device's finished text to `file`: the header, the setup that defines the glyph
// procedures, then the pages, from `pages` when the device wrote there, else from its buffer.
bool writeDocument(QIODevice &file, const PsOutputDevice &device, QFile &pages)
{
    const QByteArray setup = device.setupSection();
    if (device.sink) {
        const qint64 size = pages.size();
        return pages.seek(0) && copyBytes(pages, file, device.headerEnd) && file.write(setup) == setup.size()
               && copyBytes(pages, file, size - device.headerEnd);
    }
    const QByteArray &text = device.buffer;
    const qint64 rest = text.size() - device.headerEnd;
    return file.write(text.constData(), device.headerEnd) == device.headerEnd && file.write(setup) == setup.size()
           && file.write(text.constData() + device.headerEnd, rest) == rest;
}

} // namespace

int writePostScriptOutput(const PsEngineOptions &options, PdiDocument *document, bool eps,
                          const std::function<bool(int page)> &flattens)
{
    if (!document)
        return -1;
    // The pages go into an unnamed temporary file (or stay in memory where none can be made)
    // until the last is done; then the new file gets the header, the glyph procedures and the
    // pages. It replaces the old file only at the end, so a failed, cancelled or cut run leaves
    // the old file as it was.
    tesk::ReplacingFile file;
    const bool opened = file.begin(options.outputPath).isEmpty();
    PsOutputDevice device;
    device.eps = eps;
    QFile pages;
    if (opened) {
        // The temporary folder when one is given, else the output's own, which must hold the
        // output anyway.
        QString folder = options.tempFolder;
        if (folder.isEmpty())
            folder = file.writesInPlace() ? QDir::tempPath() : QFileInfo(file.target()).absolutePath();
        const int fd = openUnnamedFile(folder);
        if (fd >= 0 && pages.open(fd, QIODevice::ReadWrite, QFileDevice::AutoCloseHandle))
            device.sink = &pages;
        else if (fd >= 0)
            ::close(fd);
    } else {
        device.discard = true;
    }

    const int pageCount = document->pageCount();
    const int first = firstPageOfRange(options, pageCount);
    const int last = eps ? first : lastPageOfRange(options, pageCount);
    {
        PsContentInterp interp(document, &device);
        FlatteningDevice raster;
        raster.dpi = std::clamp(options.transdpi, 36, 2400);
        // Made at the first flattened page, then kept for the fonts and images it has read.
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
    // The system's reason (a full disk, a file size limit) follows the name.
    QString reason;
    bool failed = true;
    if (!opened)
        reason = file.errorText();
    else if (device.sinkFailed)
        reason = pages.errorString();
    else if (!writeDocument(file, device, pages))
        reason = file.writeErrorText();
    else if (!file.commit())
        reason = file.errorText();
    else
        failed = false;
    if (failed) {
        logMessage(QStringLiteral("PSEngine ERROR: couldn't create '%1': %2")
                       .arg(tesk::escapeLogText(options.outputPath), reason));
        return 253;
    }
    reportProgress(100);
    return 0;
}

} // namespace teskpdf
