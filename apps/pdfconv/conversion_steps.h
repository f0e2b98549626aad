// Steps of a conversion that the run step and the screen-image command hand work to.
#pragma once

#include "engine/context/engine_options.h"

#include <QString>

#include <algorithm>
#include <climits>

namespace teskpdf {

class PdiDocument;

// How far the page tree is looked into for the range of pages the options ask for (see
// PdiDocument::pageCountWithin): to the range's end, or to its first page when that lies after
// the end; to the tree's end when the range has none. firstPageOfRange and lastPageOfRange give
// the same pages for pageCountWithin(bound) as for the whole count.
inline int pageRangeBound(const PsEngineOptions &options)
{
    return options.lastPage > 0 ? std::max(options.firstPage, options.lastPage) : INT_MAX;
}

// The default output: the document written anew as PDF (PDF/X, PDF/A, PDF/UA on request);
// `path` is the file being converted. `contentLevel`, when positive: the zlib level this
// program deflated the file's page contents at (see PdfEngine::setPdiContentLevel). Returns 0.
int writePdfOutput(const PsEngineOptions &options, const QString &path, PdiDocument &document, int contentLevel = 0);

// Rewrites a PDF as PDF/X-4 (plain PDF without a profile); returns 0. Throws PdfException.
int convertToPdfX4(const QString &inputPath, const QString &outputPath, const QString &password,
                   const QString &iccProfilePath);

} // namespace teskpdf
