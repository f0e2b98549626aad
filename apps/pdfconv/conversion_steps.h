// Steps of a conversion that the run step and the screen-image command hand work to.
#pragma once

#include "engine/context/engine_options.h"

#include <QString>

namespace teskpdf {

class PdiDocument;

// Runs a PostScript or EPS file through the PostScript job runner and returns the path of
// the temporary PDF it wrote (the caller deletes it), or an empty path with `errorText` set.
QString interpretPostScript(const PsEngineOptions &options, const QString &path, QString *errorText);

// The outputs of the run step. Each returns its EngineResult; failures of the engine and
// the reader raise PdfException.
int writeStructuredPages(const PsEngineOptions &options, PdiDocument &document);
int writePostScriptPages(const PsEngineOptions &options, PdiDocument &document, bool eps);
// The default output: the document written anew as PDF (PDF/X, PDF/A, PDF/UA on request);
// `path` is the file being converted. Returns 0.
int writePdfOutput(const PsEngineOptions &options, const QString &path, PdiDocument &document);

// Rewrites a PDF as PDF/X-4 (plain PDF without a profile); returns 0. Throws PdfException.
int convertToPdfX4(const QString &inputPath, const QString &outputPath, const QString &password,
                   const QString &iccProfilePath);

} // namespace teskpdf
