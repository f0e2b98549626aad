/*
 * Raises the engine's exception and turns scope numbers into words, keeping no state.
 */
#include "engine/cos/pdf_exception.h"

#include <iterator>

namespace teskpdf {

void throwPdfException(int code, const QString &message)
{
    throw PdfException(code, message);
}

QString scopeName(int kind)
{
    static const char *const names[] = {"object", "document", "page", "template", "pattern", "font", "glyph", "path"};
    // Both ends are checked before indexing: -1 and 8 give "?".
    if (kind < 0 || kind >= int(std::size(names)))
        return QStringLiteral("?");
    return QString::fromLatin1(names[kind]);
}

} // namespace teskpdf
