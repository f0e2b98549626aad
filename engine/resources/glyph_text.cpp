// The Unicode text of a font's glyphs: charmap, GSUB substitutions and ligatures, glyph names,
// and the Symbol font's built-in encoding.
#include "engine/resources/pdf_font.h"

#include "engine/fonts/glyph_names.h"
#include "engine/fonts/gsub_reader.h"

#include FT_TRUETYPE_TAGS_H
#include FT_TRUETYPE_TABLES_H

#include <optional>

namespace teskpdf {
namespace {

// Unicode of the Symbol font's codes 0x20..0xFE (0 = none).
const quint16 kSymbolTable[0xFF - 0x20] = {
    0x0020, 0x0021, 0x2200, 0x0023, 0x2203, 0x0025, 0x0026, 0x220B, 0x0028, 0x0029, 0x2217, 0x002B, 0x002C, 0x2212,
    0x002E, 0x002F, 0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037, 0x0038, 0x0039, 0x003A, 0x003B,
    0x003C, 0x003D, 0x003E, 0x003F, 0x2245, 0x0391, 0x0392, 0x03A7, 0x0394, 0x0395, 0x03A6, 0x0393, 0x0397, 0x0399,
    0x03D1, 0x039A, 0x039B, 0x039C, 0x039D, 0x039F, 0x03A0, 0x0398, 0x03A1, 0x03A3, 0x03A4, 0x03A5, 0x03C2, 0x03A9,
    0x039E, 0x03A8, 0x0396, 0x005B, 0x2234, 0x005D, 0x22A5, 0x005F, 0x0000, 0x03B1, 0x03B2, 0x03C7, 0x03B4, 0x03B5,
    0x03C6, 0x03B3, 0x03B7, 0x03B9, 0x03D5, 0x03BA, 0x03BB, 0x03BC, 0x03BD, 0x03BF, 0x03C0, 0x03B8, 0x03C1, 0x03C3,
    0x03C4, 0x03C5, 0x03D6, 0x03C9, 0x03BE, 0x03C8, 0x03B6, 0x007B, 0x007C, 0x007D, 0x223C, 0x0000, 0,      0,
    0,      0,      0,      0,      0,      0,      0,      0,      0,      0,      0,      0,      0,      0, // 0x80
    0,      0,      0,      0,      0,      0,      0,      0,      0,      0,      0,      0,      0,      0,
    0,      0, // 0x90
    0x20AC, 0x03D2, 0x2032, 0x2264, 0x2044, 0x221E, 0x0192, 0x2663, 0x2666, 0x2665, 0x2660, 0x2194, 0x2190, 0x2191,
    0x2192, 0x2193, 0x00B0, 0x00B1, 0x2033, 0x2265, 0x00D7, 0x221D, 0x2202, 0x2022, 0x00F7, 0x2260, 0x2261, 0x2248,
    0x2026, 0x23D0, 0x23AF, 0x21B5, 0x2135, 0x2111, 0x211C, 0x2118, 0x2297, 0x2295, 0x2205, 0x2229, 0x222A, 0x2283,
    0x2287, 0x2284, 0x2282, 0x2286, 0x2208, 0x2209, 0x2220, 0x2207, 0x00AE, 0x00A9, 0x2122, 0x220F, 0x221A, 0x22C5,
    0x00AC, 0x2227, 0x2228, 0x21D4, 0x21D0, 0x21D1, 0x21D2, 0x21D3, 0x25CA, 0x2329, 0x00AE, 0x00A9, 0x2122, 0x2211,
    0x239B, 0x239C, 0x239D, 0x23A1, 0x23A2, 0x23A3, 0x23A7, 0x23A8, 0x23A9, 0x23AA, 0x0000, 0x232A, 0x222B, 0x2320,
    0x23AE, 0x2321, 0x239E, 0x239F, 0x23A0, 0x23A4, 0x23A5, 0x23A6, 0x23AB, 0x23AC, 0x23AD,
};
// 0xDF entries, one for each code from 0x20 to 0xFE, which is what lets symbolEncodingText index
// with code - 0x20.
static_assert(sizeof(kSymbolTable) / sizeof(kSymbolTable[0]) == 0xDF);

// Longest text a ligature glyph is given, in UTF-16 units.
constexpr qsizetype kMaxLigatureText = 256;

QString textOf(quint32 codePoint)
{
    const char32_t c = codePoint;
    return QString::fromUcs4(&c, 1);
}

// The code point of a text made of exactly one code point.
std::optional<quint32> singleCodePoint(const QString &text)
{
    // Empty text, a lone surrogate and text of several characters give no value; recordGlyphText
    // then keeps non-empty text as a string.
    if (text.size() == 1 && !text[0].isSurrogate())
        return text[0].unicode();
    if (text.size() == 2 && text[0].isHighSurrogate() && text[1].isLowSurrogate())
        return QChar::surrogateToUcs4(text[0], text[1]);
    return std::nullopt;
}

bool isSinglePrivateUse(const QString &text)
{
    const auto c = singleCodePoint(text);
    return c && isPrivateUse(*c);
}

} // namespace

// Covers the private use area of the basic plane and, as one range, those of planes 15 and 16.
// Such a code says nothing about what a glyph reads as, so glyphText looks for better text.
bool isPrivateUse(quint32 c)
{
    return (c >= 0xE000 && c <= 0xF8FF) || (c >= 0xF0000 && c <= 0x10FFFD);
}

// Covers the CJK and Kangxi radicals and both blocks of compatibility ideographs. They often share
// a glyph with a unified ideograph, which is the form wanted in extracted text.
bool isCjkRadicalOrCompatibility(quint32 c)
{
    return (c >= 0x2E80 && c <= 0x2FDF) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x2F800 && c <= 0x2FA1F);
}

QString expandLigatures(const QString &text)
{
    // Indexed by the distance from U+FB00: U+FB03 takes entry 3, "ffi". U+FB05, with a long s, and
    // U+FB06 both read "st".
    static const char *const kLigatures[] = {"ff", "fi", "fl", "ffi", "ffl", "st", "st"};
    QString out;
    out.reserve(text.size());
    for (QChar ch : text) {
        const char16_t u = ch.unicode();
        if (u >= 0xFB00 && u <= 0xFB06)
            out.append(QLatin1String(kLigatures[u - 0xFB00]));
        else
            out.append(ch);
    }
    return out;
}

// Inverts the charmap into glyph to code point. FreeType walks codes upwards, so a glyph with
// several codes keeps the lowest, unless that is a radical or compatibility form and an ordinary
// code follows: a glyph mapped from U+2F00 and U+4E00 ends with U+4E00.
void PdfFont::buildGlyphCodePointMap()
{
    if (charmapMapBuilt || !face)
        return;
    // Set before the walk, so a face with an empty charmap is not walked again.
    charmapMapBuilt = true;
    FT_UInt gid = 0;
    FT_ULong code = FT_Get_First_Char(face, &gid);
    // Codes past U+10FFFF are no Unicode; a charmap can map billions of them.
    while (gid != 0 && code <= 0x10FFFF) {
        const quint16 g = quint16(gid);
        auto it = charmapMap.find(g);
        if (it == charmapMap.end())
            charmapMap.insert(g, quint32(code));
        else if (isCjkRadicalOrCompatibility(*it) && !isCjkRadicalOrCompatibility(quint32(code)))
            *it = quint32(code);
        code = FT_Get_Next_Char(face, code, &gid);
    }
}

// Fills glyphTextMap once: first from the charmap, then, for sfnt fonts, from GSUB for glyphs no
// character maps to, such as alternates and ligatures. A GSUB table that is absent or cannot be
// loaded leaves the charmap texts in place.
void PdfFont::buildGlyphTextMap()
{
    if (glyphTextMapBuilt || !face)
        return;
    glyphTextMapBuilt = true;
    buildGlyphCodePointMap();
    for (auto it = charmapMap.cbegin(); it != charmapMap.cend(); ++it)
        glyphTextMap.insert(it.key(), textOf(it.value()));

    if (!(face->face_flags & FT_FACE_FLAG_SFNT))
        return;
    FT_ULong length = 0;
    // With a null buffer and length 0 FreeType reports the table's size. A GSUB header takes 10
    // bytes, so less cannot be read, and the upper bound of 64 MiB limits the allocation below.
    if (FT_Load_Sfnt_Table(face, TTAG_GSUB, 0, nullptr, &length) != 0 || length < 10 || length > 0x4000000)
        return;
    QByteArray gsub(qsizetype(length), Qt::Uninitialized);
    if (FT_Load_Sfnt_Table(face, TTAG_GSUB, 0, reinterpret_cast<FT_Byte *>(gsub.data()), &length) != 0)
        return;

    LigatureMap ligatures;
    ReverseSubstitutionMap singles;
    readGsubLigatures(gsub, ligatures);
    readGsubSingleSubstitutions(gsub, singles);

    // A radical or compatibility form that substitutes for a unified ideograph reads as it.
    for (auto it = singles.cbegin(); it != singles.cend(); ++it) {
        // The key is the glyph that results from a substitution, the value the glyph it stands in
        // for; text therefore flows from value to key.
        const quint16 substituted = quint16(it.key());
        const quint16 replaced = quint16(it.value());
        const auto a = singleCodePoint(glyphTextMap.value(substituted));
        const auto b = singleCodePoint(glyphTextMap.value(replaced));
        if (a && b && isCjkRadicalOrCompatibility(*a) && !isCjkRadicalOrCompatibility(*b))
            glyphTextMap.insert(substituted, glyphTextMap.value(replaced));
    }

    // Text can depend on text found in the same loop, as when an alternate of an alternate or a
    // ligature of alternates is resolved, and the maps follow no such order. Passes repeat until
    // nothing changes, at most 8 times, which also bounds the work on long chains.
    for (int pass = 0; pass < 8; ++pass) {
        bool changed = false;
        for (auto it = singles.cbegin(); it != singles.cend(); ++it) {
            const quint16 substituted = quint16(it.key());
            // Text already known is kept, so the charmap wins over what GSUB suggests.
            if (!glyphTextMap.value(substituted).isEmpty())
                continue;
            const QString text = glyphTextMap.value(quint16(it.value()));
            if (!text.isEmpty()) {
                glyphTextMap.insert(substituted, text);
                changed = true;
            }
        }
        for (auto it = ligatures.cbegin(); it != ligatures.cend(); ++it) {
            const quint16 ligature = quint16(it.key());
            if (!glyphTextMap.value(ligature).isEmpty())
                continue;
            QString joined;
            bool complete = true;
            // Joins the component texts in order: f, f and i give "ffi". A component without text
            // leaves the ligature open for a later pass. A total of exactly 256 units is still
            // accepted.
            for (quint32 component : it.value()) {
                const QString text = glyphTextMap.value(quint16(component));
                // Ligatures of ligatures multiply their lengths; a text past the bound comes
                // only from a table built to exhaust memory and is not given.
                if (text.isEmpty() || text.size() > kMaxLigatureText - joined.size()) {
                    complete = false;
                    break;
                }
                joined += text;
            }
            if (complete && !joined.isEmpty()) {
                glyphTextMap.insert(ligature, joined);
                changed = true;
            }
        }
        if (!changed)
            break;
    }
}

// Codes outside the table and its zero entries give an empty string. Code 0x61 reads entry 0x41,
// U+03B1.
QString symbolEncodingText(quint32 code)
{
    const quint16 value = code >= 0x20 && code <= 0xFE ? kSymbolTable[code - 0x20] : 0;
    return value != 0 ? textOf(value) : QString();
}

// Tries sources in order of trust: the map from charmap and GSUB, then the glyph name if that gave
// nothing or a private use character, then the Symbol encoding. Ligature characters are spelled
// out last, whichever source they came from.
QString PdfFont::glyphText(quint32 gid)
{
    buildGlyphTextMap();
    QString text = gid <= 0xFFFF ? glyphTextMap.value(quint16(gid)) : QString();
    if ((text.isEmpty() || isSinglePrivateUse(text)) && face && (face->face_flags & FT_FACE_FLAG_GLYPH_NAMES)
        && gid != 0) {
        char name[128] = {};
        if (FT_Get_Glyph_Name(face, gid, name, sizeof name) == 0) {
            // A name is taken only when all of it reads: a ligature read in part would give
            // wrong text.
            const GlyphNameReading fromName = readGlyphName(QByteArray(name));
            // A name that reads as a private use character is no better than what is there, so it
            // does not replace it.
            if (fromName.whole && !isSinglePrivateUse(fromName.text))
                text = fromName.text;
        }
    }
    // Symbolic charmaps place codes 0x20 to 0xFE at U+F020 to U+F0FE, so subtracting 0xF000
    // restores the code: U+F061 becomes 0x61, then U+03B1. The family must be Symbol, because
    // other symbolic fonts draw different signs at the same codes.
    if (const auto c = singleCodePoint(text);
        c && *c >= 0xF020 && *c <= 0xF0FE && symbolicCharmap
        && familyName.compare(QLatin1String("Symbol"), Qt::CaseInsensitive) == 0) {
        if (const QString symbol = symbolEncodingText(*c - 0xF000); !symbol.isEmpty())
            text = symbol;
    }
    return expandLigatures(text);
}

// The first text recorded for a glyph stays, since a ToUnicode map has one entry per glyph id;
// later texts are ignored. One code point goes to glyphCodePoints, anything longer to
// glyphStrings.
void PdfFont::recordGlyphText(quint16 gid, const QString &text)
{
    if (text.isEmpty() || placedBefore(gid) || hasRecordedText(gid))
        return;
    if (const auto c = singleCodePoint(text))
        glyphCodePoints.insert(gid, *c);
    else
        glyphStrings.insert(gid, text);
}

// Looks in glyphStrings first, the same precedence as writeToUnicodeCMap. It reports recorded text
// alone and does not fall back to glyphText.
QString PdfFont::recordedGlyphText(quint16 gid) const
{
    const auto s = glyphStrings.constFind(gid);
    if (s != glyphStrings.constEnd())
        return *s;
    const auto c = glyphCodePoints.constFind(gid);
    if (c != glyphCodePoints.constEnd())
        return textOf(*c);
    return QString();
}

} // namespace teskpdf
