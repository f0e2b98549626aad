// The steps that need the page renderer. Until it is part of the build they fail with a
// clear message, which the engine entry turns into a "PSEngine ERROR: " line and result 2
// (the screen-image command into result 3). PostScript input goes to the job runner.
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

int writePngPages(const PsEngineOptions &, PdiDocument &)
{
    notInThisBuild("PNG output");
}

QImage renderPdfPage(PdiDocument &, int, double, bool, QString *error)
{
    if (error)
        *error = QStringLiteral("page rendering is not supported by this build");
    return QImage();
}

} // namespace teskpdf
