// Entry points of the font and CMap layer that are not built yet: CMap programs are not
// recognised, cshow does nothing, and there are no unwritable fonts to report.
#include "engine/postscript/interp.h"

namespace teskpdf {

bool Interp::runCMapProgram(const QByteArray &)
{
    return false;
}

void Interp::reportUnwritableFonts() {}

void defineCIDInitProcSet(Interp &) {}

void executeCshow(Interp &) {}

} // namespace teskpdf
