// engine-script calls for fonts:
//   f = load_font NAME ENCODING OPTIONS        prints the handle
//   show_placed_glyphs $f "CODE A B C D X Y; CODE A B C D X Y; ..."
//   font_can_embed $f "GID GID ..."             prints "true" or "false REASON"
#include "engine_script.h"

#include "engine/pdf/pdf_engine.h"

#include <cmath>

using namespace teskpdf;

namespace teskprobe {
namespace {

// Passes a script's font calls on to the engine: each registered lambda converts its text
// arguments, calls PdfEngine and returns the text to print, or nullopt when there is no result.
// The handle printed by load_font is argument 0 of the other two calls, so a script keeps it under
// a name first. Placed glyphs are parsed completely before the engine is called, so a malformed
// record throws ScriptError with nothing placed.
QList<PlacedGlyph> parsePlacedGlyphs(const QString &text)
{
    QList<PlacedGlyph> glyphs;
    for (const QString &record : text.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const QStringList fields = record.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        // A record of blanks only, as after a final "; ", is not empty for the outer split but has
        // no fields here.
        if (fields.isEmpty())
            continue;
        if (fields.size() != 7)
            throw ScriptError{QStringLiteral("a placed glyph needs 7 numbers: '%1'").arg(record.trimmed())};
        double values[7];
        for (int i = 0; i < 7; ++i) {
            bool ok = false;
            values[i] = fields[i].toDouble(&ok);
            if (!ok)
                throw ScriptError{QStringLiteral("not a number: '%1'").arg(fields[i])};
        }
        // Tested as a double before the cast: 65535 passes, while -1, 65536 and 1.5 are refused.
        if (values[0] < 0 || values[0] > 65535 || values[0] != std::floor(values[0]))
            throw ScriptError{QStringLiteral("glyph code out of range: '%1'").arg(fields[0])};
        PlacedGlyph glyph;
        glyph.code = quint16(values[0]);
        // "36 1 0 0 1 72 700" gives code 36, matrix 1 0 0 1, x 72 and y 700.
        for (int i = 0; i < 4; ++i)
            glyph.glyphMatrix[i] = values[1 + i];
        glyph.x = values[5];
        glyph.y = values[6];
        glyphs.append(glyph);
    }
    return glyphs;
}

} // namespace

ENGINE_SCRIPT_CALL("load_font", 3, [](PdfEngine &e, const ScriptArgs &a) -> std::optional<QString> {
    return QString::number(e.load_font(a.text(0), a.text(1), a.text(2)));
});

ENGINE_SCRIPT_CALL("show_placed_glyphs", 2, [](PdfEngine &e, const ScriptArgs &a) -> std::optional<QString> {
    e.show_placed_glyphs(a.integer(0), parsePlacedGlyphs(a.text(1)));
    return std::nullopt;
});

ENGINE_SCRIPT_CALL("font_can_embed", 2, [](PdfEngine &e, const ScriptArgs &a) -> std::optional<QString> {
    QList<quint16> glyphs;
    for (const QString &word : a.text(1).split(QLatin1Char(' '), Qt::SkipEmptyParts))
        glyphs.append(quint16(word.toUInt()));
    QString reason;
    if (e.fontCanEmbed(a.integer(0), glyphs, &reason))
        return QStringLiteral("true");
    return QStringLiteral("false ") + reason;
});

} // namespace teskprobe
