// Font programs as the engine reads and writes them: loading through FreeType, glyph texts
// (charmap, GSUB, glyph names), placed text, the embedding check with its trial subset, and the
// font objects written at the end of a document. Only PdfException may leave the loading.
#include "engine/cos/pdf_exception.h"
#include "engine/cos/pdf_output.h"
#include "engine/resources/font_resources.h"
#include "engine/resources/pdf_font.h"
#include "engine/resources/placed_text.h"

#include <QtGlobal>

#include <cstdint>
#include <memory>

using namespace teskpdf;

namespace {

void ignoreMessages(QtMsgType, const QMessageLogContext &, const QString &) {}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const bool quiet = [] {
        qInstallMessageHandler(ignoreMessages);
        return true;
    }();
    (void)quiet;
    if (size < 1 || size > (4 << 20))
        return 0;
    // The first byte picks the encoding and options; the rest is the program.
    const uint8_t mode = data[0];
    const QByteArray program(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    const char *encodings[] = {"glyphid", "unicode", "builtin", "winansi"};
    std::unique_ptr<PdfFont> font;
    try {
        font = readFontProgram(program, 0, "Fuzz", encodings[mode & 3]);
    } catch (const PdfException &) {
        return 0;
    }
    font->vertical = (mode & 4) != 0;
    font->subset = (mode & 8) != 0;
    if (mode & 16) {
        font->embed = false;
        font->chooseEncoding();
    }
    const int glyphs = int(qMin<long>(font->face->num_glyphs, 48));
    QString text;
    for (int g = 0; g < glyphs; ++g) {
        font->glyphText(quint32(g));
        font->glyphWidth(quint32(g));
        text.append(QChar(char16_t(font->isGlyphIdEncoding() ? g : 0x20 + g)));
    }
    encodePlacedText(*font, text);
    QList<quint16> list;
    for (int g = 0; g < glyphs; g += 7)
        list.append(quint16(g));
    font->canEmbed(list);

    PdfOutput out;
    out.openMemory();
    font->objNum = out.newObjNum();
    writeFontResources(*font, out);
    return 0;
}
