// Tagged items and marked content of the engine's content streams.
// Structure items are not built yet: an untagged document refuses begin_item as it always
// will, a tagged one refuses it as not available, so no item and no marked-content sequence
// ever exists and the closing and writing steps have nothing to do.
#include "engine/pdf/pdf_engine.h"

#include "engine/pdf/option_list.h"

namespace teskpdf {

int PdfEngine::begin_item(const QString &tagName, const QString &optionText, bool immediate)
{
    Q_UNUSED(immediate);
    requireDocument();
    OptionList options(optionText);
    if (!tagged) {
        throwPdfException(PdfErrMissing, QStringLiteral("begin_item() requires begin_document(tagged=true)"));
    }
    throwPdfException(PdfErrUnsupported,
                      QStringLiteral("begin_item(): tagging is not available yet (tag '%1')").arg(tagName));
}

void PdfEngine::closeItem(int index)
{
    // No item is ever opened, so no index names an open one.
    throwPdfException(PdfErrHandle, QStringLiteral("Invalid item id %1").arg(index));
}

void PdfEngine::beginMarkedContent(int item)
{
    Q_UNUSED(item);
    // Items cannot be made yet, so there is no item whose sequence could begin.
}

void PdfEngine::closeMarkedContent()
{
    // No marked-content sequence of the engine can be open without items.
}

void PdfEngine::writeStructTree(QMap<QByteArray, CosObj> &catalog)
{
    Q_UNUSED(catalog);
    // A document without structure items gets no structure tree.
}

} // namespace teskpdf
