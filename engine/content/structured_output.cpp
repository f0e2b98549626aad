#include "engine/content/structured_output.h"

#include "engine/content/page_loop.h"
#include "engine/content/ps_content_interp.h"
#include "engine/context/engine_context.h"
#include "engine/cos/pdi_document.h"
#include "engine/devices/struct_device.h"

namespace teskpdf {

int writeStructuredOutput(const PsEngineOptions &options, PdiDocument *document)
{
    if (!document)
        return -1;
    StructDevice device;
    PsContentInterp interp(document, &device);
    // As on the rendered page: the text of form fields, stamps and notes belongs to the page.
    interp.renderAnnotations = true;
    const int pageCount = document->pageCount();
    const int first = firstPageOfRange(options, pageCount);
    const int last = lastPageOfRange(options, pageCount);
    for (int page = first; page <= last; ++page) {
        const float percent = float((page - first) * 100) / float(last - first + 1);
        if (reportProgress(percent))
            return 0;
        QString error;
        if (!renderPageReportingErrors(interp, page, &error))
            logMessage(QStringLiteral("PSEngine WARNING: structured page %1 failed: %2").arg(page).arg(error));
        // Pages go out one at a time: the stream data and the dictionaries a page parsed need
        // not stay for the next (the interpreter keeps the fonts and forms pages go on using).
        document->releasePageObjects();
    }
    reportProgress(100);
    return 0;
}

} // namespace teskpdf
