// Structured output: every page of the range interpreted onto a StructDevice, whose records
// go to the calling thread's reporter.
#pragma once

#include "engine/context/engine_options.h"

namespace teskpdf {

class PdiDocument;

// Sends the pages of the options' range to currentReporter(), reporting progress before each
// page and 100 at the end. A page that fails costs "PSEngine WARNING: structured page %1
// failed: %2" and the run goes on; a progress answer of true stops before the next page
// (without the final report). Returns 0, or -1 without a document.
int writeStructuredOutput(const PsEngineOptions &options, PdiDocument *document);

} // namespace teskpdf
