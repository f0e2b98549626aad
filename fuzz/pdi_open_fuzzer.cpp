// Opens arbitrary bytes as a PDF document, without and with a password, and walks every page:
// its inherited attributes and its decoded content, the page tree read as far as the page.
// Only PdfException is an expected failure.
#include "engine/cos/pdf_exception.h"
#include "engine/cos/pdi_document.h"

#include <QByteArray>
#include <QtGlobal>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

void quiet(QtMsgType, const QMessageLogContext &, const QString &) {}

void walk(const QByteArray &bytes, const QString &password)
{
    using namespace teskpdf;
    std::unique_ptr<PdiDocument> doc;
    try {
        doc = PdiDocument::open(bytes, QStringLiteral("fuzz.pdf"), password, false);
    } catch (const PdfException &) {
        return;
    }
    // Page after page, the tree walked only as far as each page (a walk that meets damage may
    // raise, as the opening may): the pages met so far are never taken back, so the pages
    // visited are the whole count in the end.
    int n = 1;
    bool raised = false;
    const auto pageThere = [&doc, &raised](int n) {
        try {
            return doc->pageCountWithin(n) >= n;
        } catch (const PdfException &) {
            raised = true;
            return false;
        }
    };
    for (; pageThere(n); ++n) {
        try {
            const CosObj page = doc->page(n);
            for (const char *key : {"MediaBox", "CropBox", "Rotate", "Resources"})
                doc->inheritedAttr(page, key).toInteger();
            const CosObj contents = doc->resolve(doc->resolve(page).dictValue("Contents"));
            if (contents.kind == CosObj::Array) {
                for (const CosObj &part : *contents.arrayData)
                    if (part.kind == CosObj::Reference)
                        doc->streamData(int(part.intValue));
            } else {
                const CosObj ref = doc->resolve(page).dictValue("Contents");
                if (ref.kind == CosObj::Reference)
                    doc->streamData(int(ref.intValue));
            }
        } catch (const PdfException &) {
        }
    }
    if (!raised && n - 1 != doc->pageCount())
        abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const bool installed = (qInstallMessageHandler(quiet), true);
    (void)installed;
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    walk(bytes, QString());
    walk(bytes, QStringLiteral("user"));
    return 0;
}
