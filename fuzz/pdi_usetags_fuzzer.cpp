// Opens arbitrary bytes as a PDF and places up to 20 of its pages with usetags into a tagged
// memory document, so that the structure importer meets whatever tree the input holds; the
// finished document must read back. Only PdfException is an expected failure.
#include "engine/cos/pdf_exception.h"
#include "engine/cos/pdi_document.h"
#include "engine/pdf/pdf_engine.h"

#include <QByteArray>
#include <QtGlobal>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

void quiet(QtMsgType, const QMessageLogContext &, const QString &) {}

constexpr int kMaxPages = 20;

void placeTagged(const QByteArray &bytes)
{
    using namespace teskpdf;
    PdfEngine engine;
    engine.begin_document(QString(), QStringLiteral("tagged"));
    engine.create_pvf(QStringLiteral("in.pdf"), bytes, QString());
    const int doc = engine.open_pdi_document(QStringLiteral("in.pdf"), QStringLiteral("errorpolicy=return"));
    if (doc < 0)
        return;
    const int pages = std::min(engine.checkPdiDocument(doc).pageCount(), kMaxPages);
    const int outer = engine.begin_item(QStringLiteral("Sect"), QString(), false);
    for (int n = 1; n <= pages; ++n) {
        const int page = engine.open_pdi_page(doc, n, QStringLiteral("usetags errorpolicy=return"));
        if (page < 0)
            continue;
        engine.begin_page_ext(0, 0, QString());
        try {
            engine.fit_pdi_page(page, 0, 0, QStringLiteral("tag={tagname=Div}"));
            engine.fit_pdi_page(page, 0, 0, QString()); // placed again
        } catch (const PdfException &) {
        }
        engine.end_page_ext(QString());
    }
    engine.closeItem(outer);
    try {
        engine.end_document(QString());
    } catch (const PdfException &) {
        return;
    }
    // What the engine wrote must open again.
    try {
        PdiDocument::open(engine.resultBuffer, QStringLiteral("out.pdf"), QString(), false);
    } catch (const PdfException &) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const bool installed = (qInstallMessageHandler(quiet), true);
    (void)installed;
    placeTagged(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)));
    return 0;
}
