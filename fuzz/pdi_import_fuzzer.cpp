// Copies arbitrary bytes, opened as a PDF document, page by page into a new document through
// the engine: every page placed as a form XObject (twice, the second time fitted into a box and
// with its boxes cloned), and the output intents copied; half of the inputs with their page
// contents declared deflated at the output's level. Only PdfException is an expected failure.
#include "engine/cos/pdf_exception.h"
#include "engine/cos/pdi_document.h"
#include "engine/pdf/pdf_engine.h"

#include <QByteArray>
#include <QtGlobal>

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace {

void quiet(QtMsgType, const QMessageLogContext &, const QString &) {}

// Enough pages to reach shared objects across pages, few enough to keep runs short.
constexpr int kMaxPages = 20;

void copyPages(const QByteArray &bytes)
{
    using namespace teskpdf;
    PdfEngine engine;
    engine.begin_document(QString(), QString());
    engine.create_pvf(QStringLiteral("in.pdf"), bytes, QString());
    const int doc = engine.open_pdi_document(QStringLiteral("in.pdf"), QStringLiteral("errorpolicy=return"));
    if (doc < 0)
        return;
    // Half of the inputs are taken as deflated at the output's level: their Flate-only page
    // contents are copied as stored.
    if (bytes.size() % 2)
        engine.setPdiContentLevel(doc, PdfOutput::kDefaultCompressionLevel);
    try {
        engine.process_pdi(doc, -1, QStringLiteral("action=copyoutputintent"));
    } catch (const PdfException &) {
    }
    const int pages = std::min(engine.checkPdiDocument(doc).pageCount(), kMaxPages);
    for (int n = 1; n <= pages; ++n) {
        const int page = engine.open_pdi_page(doc, n, QStringLiteral("errorpolicy=return"));
        if (page < 0)
            continue;
        engine.begin_page_ext(0, 0, QString());
        try {
            engine.fit_pdi_page(page, 0, 0, QString());
            engine.fit_pdi_page(page, 10, 10,
                                QStringLiteral("cloneboxes=true boxsize={100 100} fitmethod=meet orientate=west"));
        } catch (const PdfException &) {
        }
        engine.end_page_ext(QString());
    }
    try {
        engine.end_document(QString());
    } catch (const PdfException &) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const bool installed = (qInstallMessageHandler(quiet), true);
    (void)installed;
    copyPages(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)));
    return 0;
}
