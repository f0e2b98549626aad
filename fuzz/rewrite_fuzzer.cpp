// Optimizes and linearizes arbitrary bytes. Both must return (empty or not) without crashing;
// a non-empty result must open again with as many pages as the input had.
#include "engine/cos/pdf_exception.h"
#include "engine/cos/pdi_document.h"
#include "engine/structure/optimizer.h"

#include <QByteArray>
#include <QtGlobal>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

void quiet(QtMsgType, const QMessageLogContext &, const QString &) {}

int pageCount(const QByteArray &bytes)
{
    try {
        return teskpdf::PdiDocument::open(bytes, QString(), QString(), true)->pageCount();
    } catch (const teskpdf::PdfException &) {
        return -1;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const bool installed = (qInstallMessageHandler(quiet), true);
    (void)installed;
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    for (const QByteArray &out : {teskpdf::optimizePdf(bytes, nullptr), teskpdf::linearizePdf(bytes, nullptr)}) {
        if (!out.isEmpty() && pageCount(out) != pageCount(bytes))
            std::abort();
    }
    return 0;
}
