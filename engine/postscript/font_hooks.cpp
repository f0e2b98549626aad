// Entry points of the font layer that are not built yet: cshow does nothing, and there are no
// unwritable fonts to report.
#include "engine/postscript/interp.h"

namespace teskpdf {

void Interp::reportUnwritableFonts() {}

void executeCshow(Interp &) {}

} // namespace teskpdf
