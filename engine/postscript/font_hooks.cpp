// Entry points of the font and CMap layer. Until that layer is built, CMap programs are not
// recognised, composefont and cshow do nothing, and there are no unwritable fonts to report.
#include "engine/postscript/interp.h"

namespace teskpdf {

bool Interp::runCMapProgram(const QByteArray &)
{
    return false;
}

void Interp::defineFont() {}

void Interp::reportUnwritableFonts() {}

void defineCIDInitProcSet(Interp &) {}

void executeCshow(Interp &) {}

} // namespace teskpdf
