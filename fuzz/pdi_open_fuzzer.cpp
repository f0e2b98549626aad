// Opens arbitrary bytes as a PDF document, without and with a password, and walks every page:
// its inherited attributes and its decoded content. Only PdfException is an expected failure.
#include "engine/cos/pdf_exception.h"
#include "engine/cos/pdi_document.h"

#include <QByteArray>
#include <QtGlobal>

#include <cstddef>
#include <cstdint>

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
    for (int n = 1; n <= doc->pageCount(); ++n) {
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
