// PostScript and EPS output of PDF pages: each page of the range rendered by PsContentInterp
// onto a PsOutputDevice, streamed into the output file.
#pragma once

#include "engine/context/engine_options.h"

#include <functional>

namespace teskpdf {

class PdiDocument;

// Writes the page range of the options (the first page only for EPS) to the options' output
// path. Results: 0 written; 2 a page failed ("PSEngine ERROR: page %1: %2"); 3 cancelled
// through the progress report; 253 the file cannot be written ("PSEngine ERROR: couldn't
// create '%1'"); -1 no document. Only a result of 0 changes the file: it is replaced whole, a
// symbolic link followed and the old file's permissions kept.
//
// PostScript knows no transparency: a page for which `flattens` (when given) answers true is
// rendered to an image at the options' transdpi (36 to 2400) on white, the way the content
// interpreter draws it for the raster outputs, and that image alone is written as the page,
// covering its MediaBox. Such a page fails as any other when it cannot be rendered.
int writePostScriptOutput(const PsEngineOptions &options, PdiDocument *document, bool eps,
                          const std::function<bool(int page)> &flattens = {});

} // namespace teskpdf
