/*
 * Turns character codes and glyph names into Unicode, and characters back into glyph names, with
 * constant tables and two hashes built on first use. Codes go straight through the 8-bit tables;
 * names try the "uni" and "u" hexadecimal spellings, then single letters, a small built-in hash
 * and at last a long sorted list. A compound name is split into components, and those that are not
 * runs of hexadecimal groups go through that same lookup, where 0 means nothing was found.
 * Dingbats names have a list of their own that the general lookup does not consult, so a caller
 * has to choose it by the font. The reverse hash is derived from the built-in one, so names added
 * there feed both directions.
 */
#include "engine/fonts/glyph_names.h"

#include <QHash>

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>
#include <vector>

namespace teskpdf {
namespace {

// Windows-1252 for 128..159; the undefined codes (129, 141, 143, 144, 157) map to themselves.
constexpr std::array<quint16, 32> kWinAnsiHigh = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// Mac OS Roman for 128..255.
constexpr std::array<quint16, 128> kMacRomanHigh = {
    0x00C4, 0x00C5, 0x00C7, 0x00C9, 0x00D1, 0x00D6, 0x00DC, 0x00E1, 0x00E0, 0x00E2, 0x00E4, 0x00E3, 0x00E5,
    0x00E7, 0x00E9, 0x00E8, 0x00EA, 0x00EB, 0x00ED, 0x00EC, 0x00EE, 0x00EF, 0x00F1, 0x00F3, 0x00F2, 0x00F4,
    0x00F6, 0x00F5, 0x00FA, 0x00F9, 0x00FB, 0x00FC, 0x2020, 0x00B0, 0x00A2, 0x00A3, 0x00A7, 0x2022, 0x00B6,
    0x00DF, 0x00AE, 0x00A9, 0x2122, 0x00B4, 0x00A8, 0x2260, 0x00C6, 0x00D8, 0x221E, 0x00B1, 0x2264, 0x2265,
    0x00A5, 0x00B5, 0x2202, 0x2211, 0x220F, 0x03C0, 0x222B, 0x00AA, 0x00BA, 0x03A9, 0x00E6, 0x00F8, 0x00BF,
    0x00A1, 0x00AC, 0x221A, 0x0192, 0x2248, 0x2206, 0x00AB, 0x00BB, 0x2026, 0x00A0, 0x00C0, 0x00C3, 0x00D5,
    0x0152, 0x0153, 0x2013, 0x2014, 0x201C, 0x201D, 0x2018, 0x2019, 0x00F7, 0x25CA, 0x00FF, 0x0178, 0x2044,
    0x20AC, 0x2039, 0x203A, 0xFB01, 0xFB02, 0x2021, 0x00B7, 0x201A, 0x201E, 0x2030, 0x00C2, 0x00CA, 0x00C1,
    0x00CB, 0x00C8, 0x00CD, 0x00CE, 0x00CF, 0x00CC, 0x00D3, 0x00D4, 0xF8FF, 0x00D2, 0x00DA, 0x00DB, 0x00D9,
    0x0131, 0x02C6, 0x02DC, 0x00AF, 0x02D8, 0x02D9, 0x02DA, 0x00B8, 0x02DD, 0x02DB, 0x02C7,
};

// Names of consecutive code points, first..first+N-1.
struct NameRun {
    quint32 first;
    std::vector<std::string_view> names;
};

// Printable ASCII punctuation and digits; also the source of asciiGlyphName.
constexpr std::array<std::string_view, 33> kAscii20To40 = {
    "space",      "exclam",   "quotedbl", "numbersign", "dollar",   "percent", "ampersand", "quotesingle", "parenleft",
    "parenright", "asterisk", "plus",     "comma",      "hyphen",   "period",  "slash",     "zero",        "one",
    "two",        "three",    "four",     "five",       "six",      "seven",   "eight",     "nine",        "colon",
    "semicolon",  "less",     "equal",    "greater",    "question", "at",
};
// The letters A-Z and a-z fill the gaps between these arrays. They are left out because each
// letter is its own name; asciiGlyphName and glyphNameToUnicode handle them in code.
constexpr std::array<std::string_view, 6> kAscii5BTo60 = {
    "bracketleft", "backslash", "bracketright", "asciicircum", "underscore", "grave",
};
constexpr std::array<std::string_view, 4> kAscii7BTo7E = {
    "braceleft",
    "bar",
    "braceright",
    "asciitilde",
};

// The lambda runs once, under the thread-safe initialization C++ gives local statics, and the hash
// is only read afterwards. Several names may share a code point; unicodeGlyphName settles which of
// them is used in the other direction.
const QHash<QByteArray, quint32> &nameTable()
{
    static const QHash<QByteArray, quint32> table = [] {
        QHash<QByteArray, quint32> t;
        // Gives the names successive code points from first on, so their order matters: in the run
        // at 0xBA, "Agrave" is the seventh name and gets 0xBA + 6 = 0xC0. Adding or dropping a
        // name in the middle of a run shifts all that follow it.
        auto addRun = [&t](quint32 first, auto names) {
            for (std::string_view n : names)
                t.insert(QByteArray(n.data(), qsizetype(n.size())), first++);
        };
        addRun(0x20, kAscii20To40);
        addRun(0x5B, kAscii5BTo60);
        addRun(0x7B, kAscii7BTo7E);
        // A second name for a code point needs a run of its own, because values within a run only
        // go up: 0xAD has two runs, for "softhyphen" and "sfthyphen", and 0xB7 gets "middot"
        // beside the "periodcentered" of the 0xB4 run.
        const NameRun runs[] = {
            {0xA1,
             {"exclamdown", "cent", "sterling", "currency", "yen", "brokenbar", "section", "dieresis", "copyright",
              "ordfeminine", "guillemotleft", "logicalnot"}},
            {0xAE, {"registered", "macron", "degree", "plusminus"}},
            {0xB4, {"acute", "mu", "paragraph", "periodcentered", "cedilla"}},
            {0xBA, {"ordmasculine", "guillemotright", "onequarter",  "onehalf",     "threequarters", "questiondown",
                    "Agrave",       "Aacute",         "Acircumflex", "Atilde",      "Adieresis",     "Aring",
                    "AE",           "Ccedilla",       "Egrave",      "Eacute",      "Ecircumflex",   "Edieresis",
                    "Igrave",       "Iacute",         "Icircumflex", "Idieresis",   "Eth",           "Ntilde",
                    "Ograve",       "Oacute",         "Ocircumflex", "Otilde",      "Odieresis",     "multiply",
                    "Oslash",       "Ugrave",         "Uacute",      "Ucircumflex", "Udieresis",     "Yacute",
                    "Thorn",        "germandbls",     "agrave",      "aacute",      "acircumflex",   "atilde",
                    "adieresis",    "aring",          "ae",          "ccedilla",    "egrave",        "eacute",
                    "ecircumflex",  "edieresis",      "igrave",      "iacute",      "icircumflex",   "idieresis",
                    "eth",          "ntilde",         "ograve",      "oacute",      "ocircumflex",   "otilde",
                    "odieresis",    "divide",         "oslash",      "ugrave",      "uacute",        "ucircumflex",
                    "udieresis",    "yacute",         "thorn",       "ydieresis"}},
            {0x2018, {"quoteleft", "quoteright"}},
            {0x201C, {"quotedblleft", "quotedblright"}},
            {0x201A, {"quotesinglbase"}},
            {0x201E, {"quotedblbase"}},
            {0x2013, {"endash", "emdash"}},
            {0x2022, {"bullet"}},
            {0x2020, {"dagger", "daggerdbl"}},
            {0x2026, {"ellipsis"}},
            {0x2030, {"perthousand"}},
            {0x2039, {"guilsinglleft", "guilsinglright"}},
            {0x2044, {"fraction"}},
            {0x20AC, {"Euro"}},
            {0x2122, {"trademark"}},
            {0x2212, {"minus"}},
            {0xFB01, {"fi", "fl"}},
            {0x0192, {"florin"}},
            {0x02C6, {"circumflex", "caron"}},
            {0x02D8, {"breve", "dotaccent", "ring", "ogonek", "tilde", "hungarumlaut"}},
            {0x0152, {"OE", "oe"}},
            {0x0160, {"Scaron", "scaron"}},
            {0x0178, {"Ydieresis"}},
            {0x017D, {"Zcaron", "zcaron"}},
            {0x0141, {"Lslash", "lslash"}},
            {0x0131, {"dotlessi"}},
            {0x00A0, {"nbspace"}},
            {0x00AD, {"softhyphen"}},
            {0x00AD, {"sfthyphen"}},
            {0x00B7, {"middot"}},
            {0x0100, {"Amacron", "amacron"}},
        };
        for (const NameRun &run : runs)
            addRun(run.first, run.names);
        // A name listed twice would overwrite its first entry and leave the count short, which
        // this catches in debug builds. Adding a name means raising the number.
        Q_ASSERT(t.size() == 180);
        return t;
    }();
    return table;
}

// The Adobe Glyph List: names real fonts use (ligatures, math, arrows, accented letters of
// every Latin, Greek, Cyrillic, Hebrew and Arabic block), sorted by name for a binary search.
struct GlyphListEntry {
    std::string_view name;
    quint32 unicode;
};
constexpr GlyphListEntry kGlyphList[] = {
#include "engine/fonts/data/glyph_list.inc"
};
// The glyph names of the Dingbats font, sorted the same way.
constexpr GlyphListEntry kDingbatsList[] = {
#include "engine/fonts/data/dingbats_list.inc"
};

// Binary search, which needs the entries in byte order of their names; one out of place may not be
// found. lower_bound gives the first entry not less than the key, and that may be the end or
// another name, hence both checks before the value is used. The key only views glyphName's bytes.
// Returns 0 for a miss.
template <size_t N>
quint32 sortedListUnicode(const GlyphListEntry (&list)[N], const QByteArray &glyphName)
{
    const std::string_view key(glyphName.constData(), size_t(glyphName.size()));
    const auto *it = std::lower_bound(std::begin(list), std::end(list), key,
                                      [](const GlyphListEntry &e, std::string_view k) { return e.name < k; });
    return it != std::end(list) && it->name == key ? it->unicode : 0;
}

quint32 glyphListUnicode(const QByteArray &glyphName)
{
    return sortedListUnicode(kGlyphList, glyphName);
}

// StandardEncoding's names of 161..251 (empty where the code is undefined).
constexpr std::array<std::string_view, 91> kStandardHigh = {
    "exclamdown",
    "cent",
    "sterling",
    "fraction",
    "yen",
    "florin",
    "section",
    "currency",
    "quotesingle",
    "quotedblleft",
    "guillemotleft",
    "guilsinglleft",
    "guilsinglright",
    "fi",
    "fl",
    "",
    "endash",
    "dagger",
    "daggerdbl",
    "periodcentered",
    "",
    "paragraph",
    "bullet",
    "quotesinglbase",
    "quotedblbase",
    "quotedblright",
    "guillemotright",
    "ellipsis",
    "perthousand",
    "",
    "questiondown",
    "",
    "grave",
    "acute",
    "circumflex",
    "tilde",
    "macron",
    "breve",
    "dotaccent",
    "dieresis",
    "",
    "ring",
    "cedilla",
    "",
    "hungarumlaut",
    "ogonek",
    "caron",
    "emdash",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "AE",
    "",
    "ordfeminine",
    "",
    "",
    "",
    "",
    "Lslash",
    "Oslash",
    "OE",
    "ordmasculine",
    "",
    "",
    "",
    "",
    "",
    "ae",
    "",
    "",
    "",
    "dotlessi",
    "",
    "",
    "lslash",
    "oslash",
    "oe",
    "germandbls",
};

// Strict hexadecimal: every byte a hex digit, at most 8 of them.
std::optional<quint32> parseHex(const char *p, qsizetype n)
{
    // Eight digits are the most that 32 bits hold, so the loop below cannot overflow. No digits at
    // all is a failure, not the value 0.
    if (n < 1 || n > 8)
        return std::nullopt;
    quint32 v = 0;
    for (qsizetype i = 0; i < n; ++i) {
        const char c = p[i];
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else if (c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else
            return std::nullopt;
        v = v * 16 + quint32(d);
    }
    return v;
}

} // namespace

quint32 encodingToUnicode(const QByteArray &encodingName, quint32 code)
{
    // The tables end at code 255, so a larger code has to leave here before code - 128 is used as
    // an index.
    if (code > 255)
        return code;
    // Code 0x80 has index 0 and gives the euro sign, 0x20AC. Codes 160 to 255 need no table, since
    // Windows-1252 agrees with Unicode there.
    if (code >= 128 && code <= 159 && encodingName == "WinAnsiEncoding")
        return kWinAnsiHigh[code - 128];
    // Mac OS Roman differs from Unicode over the whole upper half, so all of it is mapped: 0xCA
    // has index 74 and gives the no-break space, 0x00A0.
    if (code >= 128 && encodingName == "MacRomanEncoding")
        return kMacRomanHigh[code - 128];
    return code;
}

// A hexadecimal parse that fails is no error but lets the name go on to the tables: "universal"
// starts with "uni", yet "vers" is not hexadecimal. The result is not range-checked, so "uniD800"
// returns a surrogate and "u110000" a number beyond Unicode; readGlyphName filters those out, and
// other callers have to expect them.
quint32 glyphNameToUnicode(const QByteArray &glyphName)
{
    const qsizetype n = glyphName.size();
    if (n == 0)
        return 0;
    const char *p = glyphName.constData();
    if (n > 6 && glyphName.startsWith("uni")) {
        if (auto v = parseHex(p + 3, 4))
            return *v;
    }
    // A length of 5 to 7 means four to six digits after the "u": "u1F600" has five and gives
    // 0x1F600.
    if (p[0] == 'u' && n >= 5 && n <= 7) {
        if (auto v = parseHex(p + 1, n - 1))
            return *v;
    }
    if (n == 1 && ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z')))
        return quint32(uchar(p[0]));
    // The hash is asked first, so its value wins where the sorted list has the same name. No entry
    // of the hash maps to 0, which leaves 0 free to mean a miss.
    if (const quint32 u = nameTable().value(glyphName, 0))
        return u;
    return glyphListUnicode(glyphName);
}

// A component that fails clears whole, but the loop goes on, so "a_g12_b" still yields "ab". Empty
// components fail as well: ".notdef" leaves an empty base, which split returns as one empty
// component, and "A_" ends in one.
GlyphNameReading readGlyphName(const QByteArray &glyphName)
{
    const qsizetype dot = glyphName.indexOf('.');
    const QByteArray base = dot >= 0 ? glyphName.left(dot) : glyphName;
    GlyphNameReading reading;
    reading.whole = true;
    auto append = [&reading](quint32 u) {
        // Besides the lookup's miss value 0, this drops surrogates and numbers above 0x10FFFF,
        // which are not characters and which the hexadecimal spellings can produce.
        if (u == 0 || u > 0x10FFFF || (u >= 0xD800 && u <= 0xDFFF)) {
            reading.whole = false;
            return;
        }
        const char32_t c = u;
        // A code point above 0xFFFF becomes two UTF-16 units, so the length of the text is not its
        // number of characters.
        reading.text += QString::fromUcs4(&c, 1);
    };
    for (const QByteArray &component : base.split('_')) {
        const qsizetype n = component.size();
        // Accepts "uni" followed by whole groups of four: "uni00410042" has 11 bytes, so (11 - 3)
        // / 4 = 2 groups, and gives "AB". The groups are collected before any is appended; if one
        // does not parse, nothing has been added yet and glyphNameToUnicode gets the whole
        // component.
        if (n >= 7 && (n - 3) % 4 == 0 && component.startsWith("uni")) {
            QList<quint32> units;
            for (qsizetype i = 3; i < n; i += 4) {
                const auto v = parseHex(component.constData() + i, 4);
                if (!v)
                    break;
                units.append(*v);
            }
            if (units.size() == (n - 3) / 4) {
                for (const quint32 u : units)
                    append(u);
                continue;
            }
        }
        append(glyphNameToUnicode(component));
    }
    return reading;
}

QString glyphNameText(const QByteArray &glyphName)
{
    return readGlyphName(glyphName).text;
}

bool isDingbatsFontName(QByteArrayView fontName)
{
    const qsizetype plus = fontName.indexOf('+');
    // Only the position of the plus sign counts here, while stripSubsetTag also wants six capital
    // letters. The cut matters for the startsWith test, which "ABCDEF+D050000L" would otherwise
    // fail; contains finds its word anywhere.
    if (plus == 6)
        fontName = fontName.sliced(7);
    return fontName.contains(QByteArrayView("Dingbats")) || fontName.startsWith(QByteArrayView("D050000L"));
}

// Looks up the exact name only: hexadecimal spellings, suffixes and underscores are not
// interpreted here.
quint32 dingbatsGlyphUnicode(const QByteArray &glyphName)
{
    return sortedListUnicode(kDingbatsList, glyphName);
}

QByteArray asciiGlyphName(int code)
{
    auto fromView = [](std::string_view v) { return QByteArray(v.data(), qsizetype(v.size())); };
    // Each array is indexed by the distance from its first code: 0x27 - 0x20 = 7 picks
    // "quotesingle". The bounds have to match the array sizes, here 0x40 - 0x20 + 1 = 33.
    if (code >= 0x20 && code <= 0x40)
        return fromView(kAscii20To40[size_t(code - 0x20)]);
    if (code >= 0x5B && code <= 0x60)
        return fromView(kAscii5BTo60[size_t(code - 0x5B)]);
    if (code >= 0x7B && code <= 0x7E)
        return fromView(kAscii7BTo7E[size_t(code - 0x7B)]);
    if ((code >= 'A' && code <= 'Z') || (code >= 'a' && code <= 'z'))
        return QByteArray(1, char(code));
    return {};
}

QByteArray standardEncodingGlyphName(int code)
{
    // The bounds match the 91 entries, 251 - 161 + 1. Code 174 has index 13 and gives "fi"; an
    // undefined code finds an empty view and so returns an empty array.
    if (code >= 161 && code <= 251) {
        const std::string_view v = kStandardHigh[size_t(code - 161)];
        return QByteArray(v.data(), qsizetype(v.size()));
    }
    return asciiGlyphName(code);
}

// ASCII is answered first because nameTable holds no letters. For the rest only nameTable's names
// count: a character named solely in the long sorted list gives an empty array.
QByteArray unicodeGlyphName(quint32 u)
{
    if (u >= 0x20 && u <= 0x7E)
        return asciiGlyphName(int(u));
    static const QHash<quint32, QByteArray> names = [] {
        QHash<quint32, QByteArray> t;
        const QHash<QByteArray, quint32> &table = nameTable();
        for (auto it = table.cbegin(); it != table.cend(); ++it) {
            // The hash's order is not fixed: the shortest name, then the first in byte
            // order, so that the answer never changes.
            const auto known = t.constFind(it.value());
            // For 0xB7, "middot" with 6 bytes beats "periodcentered" with 14, whichever the
            // iteration meets first.
            if (known == t.constEnd() || it.key().size() < known->size()
                || (it.key().size() == known->size() && it.key() < *known))
                t.insert(it.value(), it.key());
        }
        return t;
    }();
    return names.value(u);
}

} // namespace teskpdf
