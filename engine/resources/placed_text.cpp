/*
 * Encodes text into the byte string a PDF font expects and adds up its advances on the way.
 * encodePlacedText picks one of four paths: one-byte codes for a simple font, raw glyph ids,
 * charmap or built-in lookup, or shaping for vertical text. The PdfFont methods here supply the
 * lookups, and simple fonts need chooseEncoding to have run first, since codeForUnicode relies on
 * encodingKind. Encoding also changes the font: used glyphs, their texts, codes and cached widths
 * gather in it across calls.
 */
#include "engine/resources/placed_text.h"

#include "engine/fonts/glyph_names.h"
#include "engine/resources/pdf_font.h"

#include <QtDebug>

#include <limits>

namespace teskpdf {
namespace {

// The code points of a text, surrogate pairs joined (a lone surrogate stands for itself).
QList<quint32> codePoints(const QString &text)
{
    QList<quint32> out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            out.append(QChar::surrogateToUcs4(c, text[i + 1]));
            ++i;
        } else {
            out.append(c.unicode());
        }
    }
    return out;
}

// High byte first: glyph 0x0123 becomes the bytes 01 23.
void appendGlyphId(QByteArray &bytes, quint16 gid)
{
    bytes.append(char(gid >> 8));
    bytes.append(char(gid & 0xFF));
}

} // namespace

QHash<quint32, int> buildEncodingReverseMap(int encoding)
{
    const QByteArray name = encoding == 1 ? QByteArrayLiteral("MacRomanEncoding")
                                          : QByteArrayLiteral("WinAnsiEncoding");
    QHash<quint32, int> map;
    // Runs downwards because insert replaces an earlier entry: the lowest code for a shared code
    // point is written last and wins.
    for (int code = 255; code >= 32; --code) {
        if (code == 127)
            continue;
        // Windows-1252 assigns no character to these five codes, so text must not be encoded with
        // them.
        if (encoding != 1 && (code == 129 || code == 141 || code == 143 || code == 144 || code == 157))
            continue;
        map.insert(encodingToUnicode(name, quint32(code)), code);
    }
    return map;
}

const QHash<quint32, int> &encodingReverseMap(int encoding)
{
    static const QHash<quint32, int> winAnsi = buildEncodingReverseMap(0);
    static const QHash<quint32, int> macRoman = buildEncodingReverseMap(1);
    return encoding == 1 ? macRoman : winAnsi;
}

// The built-in kind needs a symbolic charmap or a non-empty builtinEncoding; without either, a
// "builtin" font falls back to kind 0. Kinds 0 and 1 go straight to encodingReverseMap as its
// argument, so the numbers must stay in step.
void PdfFont::chooseEncoding()
{
    simple = true;
    if (encodingName.toLower().startsWith(QLatin1String("macroman")))
        encodingKind = 1;
    else if (isBuiltinEncoding() && (symbolicCharmap || !builtinEncoding.isEmpty()))
        encodingKind = 2;
    else
        encodingKind = 0;
}

bool PdfFont::isGlyphIdEncoding() const
{
    return encodingName == QLatin1String("glyphid");
}

bool PdfFont::isBuiltinEncoding() const
{
    return encodingName.compare(QLatin1String("builtin"), Qt::CaseInsensitive) == 0;
}

quint16 PdfFont::gidForCodePoint(quint32 codePoint)
{
    const auto it = codePointCache.constFind(codePoint);
    if (it != codePointCache.constEnd())
        return *it;
    FT_UInt gid = face ? FT_Get_Char_Index(face, FT_ULong(codePoint)) : 0;
    // Symbol fonts often map their characters at U+F000 plus the code, so 0x41 is tried again as
    // U+F041.
    if (gid == 0 && face && symbolicCharmap && codePoint >= 32 && codePoint <= 255)
        gid = FT_Get_Char_Index(face, FT_ULong(codePoint + 0xF000));
    // Codes hold two bytes, so a larger id becomes glyph 0. Misses are cached too.
    const quint16 result = gid <= 0xFFFF ? quint16(gid) : 0;
    codePointCache.insert(codePoint, result);
    return result;
}

quint16 PdfFont::gidForBuiltinCode(quint32 code)
{
    if (code <= 255) {
        const auto it = builtinEncoding.constFind(int(code));
        if (it != builtinEncoding.constEnd())
            return *it;
    }
    return gidForCodePoint(code);
}

// Returns -1 and leaves *gid untouched when the encoding lacks the character. For kind 2, U+F041
// and U+0041 both give code 0x41, even if the glyph found is 0.
int PdfFont::codeForUnicode(quint32 codePoint, quint16 *gid)
{
    int code = -1;
    if (encodingKind == 2) {
        if (symbolicCharmap && codePoint >= 0xF020 && codePoint <= 0xF0FF)
            code = int(codePoint - 0xF000);
        else if (codePoint < 256)
            code = int(codePoint);
        if (code >= 0 && gid)
            *gid = gidForBuiltinCode(quint32(code));
        return code;
    }
    code = encodingReverseMap(encodingKind).value(codePoint, -1);
    if (code >= 0 && gid)
        *gid = gidForCodePoint(codePoint);
    return code;
}

double markPlacedGlyphId(PdfFont &font, quint16 gid)
{
    // A glyph placed before is used and has its text: only its advance is wanted.
    if (font.placedBefore(gid))
        return font.placedWidths[gid];
    font.usedGlyphs.insert(gid);
    if (!font.hasRecordedText(gid)) {
        const QString glyphText = font.glyphText(gid);
        if (glyphText.isEmpty())
            font.glyphCodePoints.insert(gid, 0xFFFD);
        else
            font.recordGlyphText(gid, glyphText);
    }
    const double width = font.glyphWidth(gid);
    // Growing to gid + 1 fills the gap with NaN, which keeps ids not yet placed distinct from
    // glyphs with a zero advance.
    if (gid >= font.placedWidths.size())
        font.placedWidths.resize(size_t(gid) + 1, std::numeric_limits<double>::quiet_NaN());
    font.placedWidths[gid] = width;
    return width;
}

double appendPlacedGlyphId(PdfFont &font, quint16 gid, QByteArray &bytes)
{
    const double width = markPlacedGlyphId(font, gid);
    appendGlyphId(bytes, gid);
    return width;
}

QByteArray encodePlacedText(PdfFont &font, const QString &text, double *widthSum)
{
    QByteArray bytes;
    double sum = 0;
    if (font.simple) {
        for (quint32 c : codePoints(text)) {
            quint16 gid = 0;
            int code = font.codeForUnicode(c, &gid);
            if (code < 0) {
                if (!font.warned) {
                    qWarning("TeskPDF: character U+%04X is not available in the encoding of the "
                             "non-embedded font '%s'; replaced by '?'",
                             c, printableName(font.fontName).constData());
                    font.warned = true;
                }
                gid = 0;
                code = font.codeForUnicode('?', &gid);
                if (code < 0)
                    code = '?';
            }
            font.codeMap.insert(code, gid);
            font.usedGlyphs.insert(gid);
            bytes.append(char(code));
            sum += font.glyphWidth(gid);
        }
    } else if (font.isGlyphIdEncoding()) {
        // Goes through UTF-16 units, not code points: each unit is a glyph id, and joining 0xD800
        // and 0xDC00 as a surrogate pair would lose two ids.
        for (QChar unit : text)
            sum += appendPlacedGlyphId(font, unit.unicode(), bytes);
    } else if (!font.vertical || font.isBuiltinEncoding()) {
        const bool builtin = font.isBuiltinEncoding();
        for (quint32 c : codePoints(text)) {
            const quint16 gid = builtin ? font.gidForBuiltinCode(c) : font.gidForCodePoint(c);
            font.usedGlyphs.insert(gid);
            if (!font.hasRecordedText(gid)) {
                QString glyphText;
                if ((builtin || font.symbolicCharmap) && gid != 0)
                    glyphText = font.glyphText(gid);
                // A lone private-use character from the font says less than the ordinary character
                // in the text, so it is dropped and c is recorded instead.
                if (!glyphText.isEmpty() && !isPrivateUse(c)) {
                    const QList<quint32> cps = codePoints(glyphText);
                    if (cps.size() == 1 && isPrivateUse(cps[0]))
                        glyphText.clear();
                }
                if (glyphText.isEmpty())
                    font.glyphCodePoints.insert(gid, c);
                else
                    font.recordGlyphText(gid, glyphText);
            }
            appendGlyphId(bytes, gid);
            sum += font.glyphWidth(gid);
        }
    } else {
        // Vertical text advances down the page, so the sum takes vertical advances here, not glyph
        // widths.
        for (quint16 gid : font.shapeText(text, QString(), QString(), QString(), true)) {
            appendGlyphId(bytes, gid);
            sum += font.verticalAdvance(gid);
        }
    }
    if (widthSum)
        *widthSum = sum;
    return bytes;
}

} // namespace teskpdf
