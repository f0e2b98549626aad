// Imports every page of arbitrary bytes, opened as a PDF document, into a new document while
// the engine holds a colour target with the built-in CMYK profile and the colour conversion:
// content streams, resources, images, inline images, shadings and colour spaces are converted.
// Only PdfException is an expected failure.
#include "apps/pdfconv/colour_conversion.h"
#include "engine/cos/pdf_exception.h"
#include "engine/cos/pdi_document.h"
#include "engine/devices/icc/default_cmyk_profile.h"
#include "engine/pdf/pdf_engine.h"
#include "engine/pdf/pdi_farbziel.h"

#include <QByteArray>
#include <QtGlobal>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace {

void quiet(QtMsgType, const QMessageLogContext &, const QString &) {}

constexpr int kMaxPages = 20;

void convertPages(const QByteArray &bytes)
{
    using namespace teskpdf;
    const PsIccProfile *builtIn = defaultCmykProfile();
    if (!builtIn)
        abort();
    auto target = std::make_shared<PdiFarbziel>();
    // The built-in profile lives as long as the process; the target only borrows it.
    target->profile = std::shared_ptr<PsIccProfile>(const_cast<PsIccProfile *>(builtIn), [](PsIccProfile *) {});
    installColourConversion(*target);

    PdfEngine engine;
    engine.begin_document(QString(), QString());
    engine.setColorTarget(target);
    engine.create_pvf(QStringLiteral("in.pdf"), bytes, QString());
    const int doc = engine.open_pdi_document(QStringLiteral("in.pdf"), QStringLiteral("errorpolicy=return"));
    if (doc < 0)
        return;
    const int pages = std::min(engine.checkPdiDocument(doc).pageCount(), kMaxPages);
    for (int n = 1; n <= pages; ++n) {
        const int page = engine.open_pdi_page(doc, n, QStringLiteral("errorpolicy=return"));
        if (page < 0)
            continue;
        engine.begin_page_ext(0, 0, QString());
        try {
            engine.fit_pdi_page(page, 0, 0, QString());
        } catch (const PdfException &) {
        }
        engine.end_page_ext(QString());
    }
    try {
        engine.end_document(QString());
    } catch (const PdfException &) {
    }
    if (target->colourValues < 0 || target->images < 0 || target->colourSpaces < 0 || target->shadings < 0
        || target->droppedGroups < 0)
        abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const bool installed = (qInstallMessageHandler(quiet), true);
    (void)installed;
    convertPages(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)));
    return 0;
}
