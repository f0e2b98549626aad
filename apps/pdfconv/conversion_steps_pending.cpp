// The steps that need the PDF reader, the PDF engine, the page renderer and the PostScript
// interpreter. Until those exist in this build they fail with a clear message, which the
// engine entry turns into a "PSEngine ERROR: " line and result 2.
#include "apps/pdfconv/conversion_steps.h"

#include "apps/pdfconv/engine_entry.h"
#include "engine/cos/pdf_exception.h"

#include <QFile>

namespace teskpdf {

QString interpretPostScript(const PsEngineOptions &, const QString &, QString *errorText)
{
    if (errorText)
        *errorText = QStringLiteral("PostScript input is not supported by this build");
    return QString();
}

int convertPdfToOutput(const PsEngineOptions &, const QString &pdfPath)
{
    readWholeFile(pdfPath); // an unreadable file reports itself as it will later
    throwPdfException(PdfErrUnsupported, QStringLiteral("PDF input is not supported by this build"));
}

int convertToPdfX4(const QString &inputPath, const QString &, const QString &, const QString &)
{
    readWholeFile(inputPath);
    throwPdfException(PdfErrUnsupported, QStringLiteral("PDF/X-4 conversion is not supported by this build"));
}


QImage renderCroppedPage(const QString &path, int, double, qint64, QString *)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throwPdfException(PdfErrInputRead, QStringLiteral("Couldn't open PDF file '%1'").arg(path));
    file.readAll();
    throwPdfException(PdfErrUnsupported, QStringLiteral("PDF input is not supported by this build"));
}

} // namespace teskpdf
