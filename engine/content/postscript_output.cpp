#include "engine/content/postscript_output.h"

#include "base/replacing_file.h"
#include "engine/content/page_loop.h"
#include "engine/content/ps_content_interp.h"
#include "engine/context/engine_context.h"
#include "engine/cos/pdi_document.h"
#include "engine/devices/ps_output_device.h"

namespace teskpdf {

int writePostScriptOutput(const PsEngineOptions &options, PdiDocument *document, bool eps)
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
        for (int page = first; page <= last; ++page) {
            const float percent = float((page - first) * 100) / float(last - first + 1);
            if (reportProgress(percent))
                return 3;
            QString error;
            if (!renderPageReportingErrors(interp, page, &error)) {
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
