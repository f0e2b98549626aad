// Entry points of the font layer. Until that layer is built, composefont and cshow do nothing,
// and there are no unwritable fonts to report.
#include "engine/postscript/interp.h"

namespace teskpdf {

void Interp::defineFont() {}

void Interp::reportUnwritableFonts() {}

void executeCshow(Interp &) {}

} // namespace teskpdf
