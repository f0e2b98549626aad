// Steps of a conversion that the run step hands work to.
#pragma once

#include "engine/context/engine_options.h"

#include <QImage>
#include <QString>

namespace teskpdf {

// Runs a PostScript or EPS file through the PostScript job runner and returns the path of
// the temporary PDF it wrote (the caller deletes it), or an empty path with `errorText` set.
QString interpretPostScript(const PsEngineOptions &options, const QString &path, QString *errorText);

// Opens the PDF at `pdfPath` and sends it to the output the options choose (structured
// content, EPS, PostScript, PNG pages, or PDF); returns the output's EngineResult. Throws
// PdfException from the reader and the outputs.
int convertPdfToOutput(const PsEngineOptions &options, const QString &pdfPath);

// Rewrites a PDF as PDF/X-4 (plain PDF without a profile); returns 0. Throws PdfException.
int convertToPdfX4(const QString &inputPath, const QString &outputPath, const QString &password,
                   const QString &iccProfilePath);


// Renders page `page` of the PDF at `path` for the screen-image command: the document from
// the thread's cache, the page and MediaBox checks, the resolution of screenResolution, the
// rendering on a transparent background and the CropBox cut of cropInPixels. Throws
// PdfException (3001 "Couldn't open PDF file '%1'" for a file that cannot be opened) or
// returns a null image.
QImage renderCroppedPage(const QString &path, int page, double resolution, qint64 pixelLimit, QString *error);

} // namespace teskpdf
