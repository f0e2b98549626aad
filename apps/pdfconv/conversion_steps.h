// Steps of a conversion that the run step and the screen-image command hand work to.
#pragma once

#include "engine/context/engine_options.h"

#include <QString>

namespace teskpdf {

class PdiDocument;

// The default output: the document written anew as PDF (PDF/X, PDF/A, PDF/UA on request);
// `path` is the file being converted. `contentLevel`, when positive: the zlib level this
// program deflated the file's page contents at (see PdfEngine::setPdiContentLevel). Returns 0.
int writePdfOutput(const PsEngineOptions &options, const QString &path, PdiDocument &document, int contentLevel = 0);

// Rewrites a PDF as PDF/X-4 (plain PDF without a profile); returns 0. Throws PdfException.
int convertToPdfX4(const QString &inputPath, const QString &outputPath, const QString &password,
                   const QString &iccProfilePath);

} // namespace teskpdf
