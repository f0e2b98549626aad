// The outputs that are not part of this build yet fail with a clear message, which the engine
// entry turns into a "PSEngine ERROR: " line and result 2. PostScript input goes to the job
// runner.
#include "apps/pdfconv/conversion_steps.h"

#include "engine/cos/pdf_exception.h"
#include "engine/postscript/job_runner.h"

namespace teskpdf {

namespace {

[[noreturn]] void notInThisBuild(const char *what)
{
    throwPdfException(PdfErrUnsupported, QStringLiteral("%1 is not supported by this build").arg(QLatin1String(what)));
}

} // namespace

QString interpretPostScript(const PsEngineOptions &options, const QString &path, QString *errorText)
{
    return runPostScriptJob(options, path, errorText);
}

int writeStructuredPages(const PsEngineOptions &, PdiDocument &)
{
    notInThisBuild("structured output");
}

int writePostScriptPages(const PsEngineOptions &, PdiDocument &, bool eps)
{
    notInThisBuild(eps ? "EPS output" : "PostScript output");
}

} // namespace teskpdf
