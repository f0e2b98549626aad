// The reading side of the PDF output on arbitrary bytes: for every page the transparency scan
// and the page-box options under each rotation, then the choice of a CMYK output profile from
// the document's output intents. None of these may throw; opening may raise PdfException.
#include "apps/pdfconv/pdf_conversion.h"
#include "apps/pdfconv/transparency.h"
#include "engine/cos/pdf_exception.h"
#include "engine/cos/pdi_document.h"

#include <QByteArray>
#include <QtGlobal>

#include <cstddef>
#include <cstdint>

namespace {

void quiet(QtMsgType, const QMessageLogContext &, const QString &) {}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace teskpdf;
    static const bool installed = (qInstallMessageHandler(quiet), true);
    (void)installed;
    std::unique_ptr<PdiDocument> doc;
    try {
        doc = PdiDocument::open(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)),
                                QStringLiteral("fuzz.pdf"), QString(), false);
    } catch (const PdfException &) {
        return 0;
    }
    for (int n = 1; n <= doc->pageCount() && n <= 64; ++n) {
        pageUsesTransparency(*doc, n);
        try {
            const CosObj page = doc->page(n);
            for (int rotation : {0, 90, 180, 270})
                pageBoxOptions(*doc, page, 0, 0, 612, 792, rotation);
        } catch (const PdfException &) {
            // the reader's own errors (a nesting limit) are expected
        }
    }
    chooseCmykOutputProfile(PsEngineOptions(), *doc);
    return 0;
}
