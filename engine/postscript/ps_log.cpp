#include "engine/postscript/interp.h"

namespace teskpdf {

void psLog(const QString &text)
{
    // Placeholder until the engine's message channel is available.
    qWarning("%s", qPrintable(text));
}

} // namespace teskpdf
