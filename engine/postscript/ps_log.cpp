/*
 * Passes the PostScript engine's log lines on to the common message log.
 */
#include "engine/postscript/interp.h"

#include "engine/context/engine_context.h"

namespace teskpdf {

void psLog(const QString &text)
{
    logMessage(text);
}

} // namespace teskpdf
