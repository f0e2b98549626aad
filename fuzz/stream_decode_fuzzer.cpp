// Decodes arbitrary bytes through the stream filters: the first line is parsed as the stream
// dictionary (Filter, DecodeParms), the rest is the stream data. Only PdfException is an
// expected failure.
#include "engine/cos/pdf_exception.h"
#include "engine/cos/pdf_lexer.h"
#include "engine/cos/pdi_streams.h"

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
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const qsizetype newline = bytes.indexOf('\n');
    const QByteArray head = newline < 0 ? bytes : bytes.left(newline);
    const QByteArray body = newline < 0 ? QByteArray() : bytes.mid(newline + 1);
    try {
        const CosObj dict = parseCosObj(head);
        if (dict.kind == CosObj::Dictionary)
            decodeStream(*dict.dictData, body, nullptr);
    } catch (const PdfException &) {
    }
    return 0;
}
