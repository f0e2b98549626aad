// Runs arbitrary bytes as a PostScript program, drawing through the PDF writer device into a
// document in memory. The job budgets are set far below their defaults so that every input
// ends within seconds under the sanitizers; PsAbort and an engine refusal (PdfException, for
// example a page size out of range) are the expected ways out.
#include "engine/context/engine_context.h"
#include "engine/cos/pdf_exception.h"
#include "engine/devices/pdf_writer_device.h"
#include "engine/pdf/pdf_engine.h"
#include "engine/postscript/interp.h"
#include "engine/postscript/job_runner.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    using namespace teskpdf;
    QByteArray log;
    LogBufferScope scope(&log);
    try {
        PdfEngine engine;
        // Inputs of odd length write as the job does, deflating streams on worker threads.
        engine.setDeflatedAside(size % 2 == 1);
        engine.begin_document(QString(), QStringLiteral("errorpolicy=exception"));
        PdfWriterDevice device(&engine);
        {
            Interp interp;
            interp.limits.memoryBudget = std::int64_t(256) << 20;
            interp.limits.operatorBudget = 1'000'000;
            interp.program = QByteArray(reinterpret_cast<const char *>(data), qsizetype(size));
            interp.device = &device;
            interp.pageSize[0] = 200;
            interp.pageSize[1] = 200;
            // Inputs that start with a D run in document mode as the job runner sets it up, with
            // text as fonts; a T as well, with text as outlines.
            if (size > 0 && (data[0] == 'D' || data[0] == 'T')) {
                setUpDocumentJob(interp, data[0] == 'D');
                interp.pageSize[0] = 200;
                interp.pageSize[1] = 200;
            }
            fillSystemDict(interp);
            interp.run();
            if (interp.pageCount == 0)
                interp.beginPageIfNeeded();
            interp.endPage();
        }
        engine.end_document(QString());
    } catch (const PsAbort &) {
    } catch (const PdfException &) {
    }
    return 0;
}
