#include "engine/fonts/glyph_names.h"
#include "tests/support/require_tool.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

using namespace teskpdf;

TEST(EncodingToUnicode, BaseEncodingsTable)
{
    struct Case {
        const char *encoding;
        quint32 code;
        quint32 expected;
    };
    const Case cases[] = {
        {"WinAnsiEncoding", 0x80, 0x20AC},  {"WinAnsiEncoding", 0x81, 0x81}, // undefined in Windows-1252
        {"WinAnsiEncoding", 0x8C, 0x0152},  {"WinAnsiEncoding", 0x9C, 0x0153},
        {"WinAnsiEncoding", 0x9D, 0x9D},    {"WinAnsiEncoding", 0x9F, 0x0178},
        {"WinAnsiEncoding", 0x41, 0x41},    {"MacRomanEncoding", 0x41, 0x41},
        {"MacRomanEncoding", 0x80, 0x00C4}, {"MacRomanEncoding", 0xBD, 0x03A9},
        {"MacRomanEncoding", 0xC6, 0x2206}, {"MacRomanEncoding", 0xDB, 0x20AC},
        {"MacRomanEncoding", 0xDE, 0xFB01}, {"MacRomanEncoding", 0xDF, 0xFB02},
        {"MacRomanEncoding", 0xF0, 0xF8FF}, {"MacRomanEncoding", 0xFF, 0x02C7},
        {"StandardEncoding", 0x80, 0x80},   {"", 0x9C, 0x9C},
        {"WinAnsiEncoding", 0x100, 0x100},  {"MacRomanEncoding", 0x12345, 0x12345},
    };
    for (const Case &c : cases)
        EXPECT_EQ(encodingToUnicode(c.encoding, c.code), c.expected) << c.encoding << " " << std::hex << c.code;

    // The upper half of WinAnsi outside 128..159 is Latin-1.
    for (quint32 code = 0xA0; code <= 0xFF; ++code)
        EXPECT_EQ(encodingToUnicode("WinAnsiEncoding", code), code);
}

TEST(EncodingToUnicode, MacRomanIsABijectionOnTheUpperHalf)
{
    // Every upper-half code of MacRoman is a distinct non-ASCII character: a typo that
    // duplicates or shifts an entry shows up here.
    QSet<quint32> seen;
    for (quint32 code = 0x80; code <= 0xFF; ++code) {
        const quint32 u = encodingToUnicode("MacRomanEncoding", code);
        EXPECT_GE(u, 0xA0u) << code;
        seen.insert(u);
    }
    EXPECT_EQ(seen.size(), 128);
}

TEST(GlyphNameToUnicode, RulesTable)
{
    struct Case {
        const char *name;
        quint32 expected;
    };
    const Case cases[] = {
        {"", 0},
        {"uni0041", 0x41},
        {"uni20AC", 0x20AC},
        {"uni20AC.alt", 0x20AC},
        {"uni20ac", 0x20AC},
        {"uni41", 0},      // too short for "uni", not hexadecimal after "u"
        {"union", 0x222A}, // not hexadecimal after "uni": the glyph list's name of the union sign
        {"uniXYZW", 0},    // neither "uni" nor "u" form parses
        {"u00E9", 0xE9},
        {"u1F600", 0x1F600},
        {"u10FFFF", 0x10FFFF},
        {"u0041x", 0},
        {"u0x41", 0}, // no "0x" prefix is taken as hexadecimal
        {"u004", 0},  // too short
        {"u00000041", 0},
        {"A", 0x41},
        {"z", 0x7A},
        {"Adieresis", 0xC4},
        {"adieresis", 0xE4},
        {"ydieresis", 0xFF},
        {"ordmasculine", 0xBA},
        {"space", 0x20},
        {"at", 0x40},
        {"grave", 0x60},
        {"asciitilde", 0x7E},
        {"logicalnot", 0xAC},
        {"registered", 0xAE},
        {"plusminus", 0xB1},
        {"acute", 0xB4},
        {"cedilla", 0xB8},
        {"quotesinglbase", 0x201A},
        {"fraction", 0x2044},
        {"Euro", 0x20AC},
        {"minus", 0x2212},
        {"fi", 0xFB01},
        {"fl", 0xFB02},
        {"hungarumlaut", 0x2DD},
        {"ogonek", 0x2DB},
        {"dotlessi", 0x131},
        {"Lslash", 0x141},
        {"nbspace", 0xA0},
        {"softhyphen", 0xAD},
        {"sfthyphen", 0xAD},
        {"middot", 0xB7},
        {"amacron", 0x101},
        // Names of the Adobe Glyph List beyond the encodings' names: what real fonts use.
        {"twosuperior", 0xB2},
        {"ffi", 0xFB03},
        {"ffl", 0xFB04},
        {"lessequal", 0x2264},
        {"arrowright", 0x2192},
        {"alpha", 0x3B1},
        {"afii10017", 0x410},
        {"a12", 0}, // a dingbat's name: its font gives its glyph
        {"G123", 0},
        {"euro", 0x20AC}, // the glyph list keeps this older spelling too
        {"EURO", 0},      // names are case-sensitive
        {"AA", 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(glyphNameToUnicode(c.name), c.expected) << c.name;
}

TEST(GlyphNameText, SuffixesAndLigatureParts)
{
    const std::pair<const char *, const char16_t *> cases[] = {
        {"zero.os", u"0"},
        {"a.sc", u"a"},
        {"one.tf.alt", u"1"},
        {"f_f", u"ff"},
        {"f_f_i", u"ffi"},
        {"T_h.liga", u"Th"},
        {"uni0041", u"A"},
        {"uni00410042", u"AB"},
        {"uni0041_uni0301", u"A\u0301"},
        {"uniD800", u""}, // a surrogate is no character
        {"u1F600", u"\U0001F600"},
        {"uni20AC.alt", u"\u20AC"},
        {"fi", u"\uFB01"},
        {"a_g12_b", u"ab"}, // a component of nothing adds nothing
        {".notdef", u""},
        {"g12", u""},
        {"", u""},
        {"_", u""},
    };
    for (const auto &[name, expected] : cases)
        EXPECT_EQ(glyphNameText(name), QString::fromUtf16(expected)) << name;
}

// Whether a name reads whole: every component gives its whole text. Readers that take a name
// only when all of it reads rely on it.
TEST(GlyphNameText, NamesReadWhole)
{
    struct Case {
        const char *name;
        const char16_t *text;
        bool whole;
    };
    const Case cases[] = {
        {"uni00410042", u"AB", true}, {"uni0041_uni0042", u"AB", true},
        {"u0041", u"A", true},        {"u1F600", u"\U0001F600", true},
        {"uni0041.alt", u"A", true},  {"f_i.liga", u"fi", true},
        {"nbspace", u"\u00A0", true}, {"uniD800", u"", false},
        {"uni0041D800", u"A", false}, // a surrogate group among characters
        {"uD800", u"", false},        {"u110000", u"", false},
        {"A_", u"A", false},          {"_A", u"A", false},
        {"a_g12_b", u"ab", false},    {"uniXYZW", u"", false},
        {"uni004", u"", false},       {"quux", u"", false},
        {".notdef", u"", false},      {"", u"", false},
    };
    for (const Case &c : cases) {
        const GlyphNameReading reading = readGlyphName(c.name);
        EXPECT_EQ(reading.text, QString::fromUtf16(c.text)) << c.name;
        EXPECT_EQ(reading.whole, c.whole) << c.name;
    }
}

TEST(DingbatsGlyphNames, NamesAndFontNames)
{
    const std::pair<const char *, quint32> names[] = {
        {"a1", 0x2701},
        {"a2", 0x2702},
        {"a202", 0x2703},
        {"a4", 0x260E},
        {"a11", 0x261B},
        {"a12", 0x261E},
        {"a19", 0x2713},
        {"a20", 0x2714},
        {"a35", 0x2605},
        {"a71", 0x25CF},
        {"a120", 0x2460},
        {"a161", 0x2192},
        {"a191", 0x27BE},
        {"a203", 0x2750},
        {"a89", 0x2768},
        {"a93", 0x276A},
        {"a205", 0x276E},
        {"a85", 0x276F},
        {"a96", 0x2775},
        // Not glyphs of the font: numbers it skips, other spellings, the space of every font.
        {"a80", 0},
        {"a113", 0},
        {"a0", 0},
        {"a207", 0},
        {"A1", 0},
        {"a1.alt", 0},
        {"space", 0},
        {"", 0},
    };
    for (const auto &[name, unicode] : names)
        EXPECT_EQ(dingbatsGlyphUnicode(name), unicode) << name;

    // The font's 201 named dingbats are distinct characters.
    QSet<quint32> seen;
    for (int n = 0; n <= 210; ++n)
        if (const quint32 u = dingbatsGlyphUnicode("a" + QByteArray::number(n)))
            seen.insert(u);
    EXPECT_EQ(seen.size(), 201);

    const std::pair<const char *, bool> fonts[] = {
        {"ZapfDingbats", true},
        {"ABCDEF+ZapfDingbats", true},
        {"ZapfDingbats-Reverse", true},
        {"ITCZapfDingbats", true},
        {"Dingbats", true},
        {"D050000L", true},
        {"XYZABC+D050000L", true},
        {"Helvetica", false},
        {"Wingdings", false},
        {"ABCDEF+Symbol", false},
        {"", false},
    };
    for (const auto &[font, dingbats] : fonts)
        EXPECT_EQ(isDingbatsFontName(font), dingbats) << font;
}

// The table against two other sources of the same data: Ghostscript's DingbatsEncoding (code to
// glyph name) and Tcl's dingbats encoding (code to character).
TEST(DingbatsGlyphNames, AgreeWithGhostscriptAndTclEncodings)
{
    const QStringList gs =
        QDir(QStringLiteral("/usr/share/ghostscript")).entryList({QStringLiteral("[0-9]*")}, QDir::Dirs);
    QFile names(gs.isEmpty() ? QString()
                             : QStringLiteral("/usr/share/ghostscript/%1/Resource/Init/gs_dbt_e.ps").arg(gs.last()));
    QFile characters(QStringLiteral("/usr/share/tcltk/tcl8.6/encoding/dingbats.enc"));
    if (!names.open(QIODevice::ReadOnly) || !characters.open(QIODevice::ReadOnly))
        TESK_SKIP_MISSING() << "Ghostscript's or Tcl's encoding files are not installed";

    // DingbatsEncoding lists 32 names of StandardEncoding, then /space /a1 ... up to code 255
    // (comments left out).
    QList<QByteArray> encoding;
    QString program = QString::fromLatin1(names.readAll());
    program.remove(QRegularExpression(QStringLiteral("%[^\\n]*")));
    const qsizetype start = program.indexOf(QLatin1String("/DingbatsEncoding"));
    ASSERT_GE(start, 0);
    static const QRegularExpression token(QStringLiteral("/(\\.notdef|space|a\\d+)|getinterval"));
    for (auto it = token.globalMatch(program.mid(start)); it.hasNext() && encoding.size() < 256;) {
        const auto m = it.next();
        if (m.captured(0) == QLatin1String("getinterval"))
            encoding.append(QList<QByteArray>(32, ".notdef"));
        else
            encoding.append(m.captured(1).toLatin1());
    }
    ASSERT_EQ(encoding.size(), 256);

    // Tcl's table: a header of four lines, then 16 lines of 16 four-digit hex values per page.
    const QList<QByteArray> lines = characters.readAll().split('\n');
    ASSERT_GT(lines.size(), 20);
    QByteArray hex;
    for (qsizetype i = 4; i < 20; ++i)
        hex += lines[i].trimmed();
    ASSERT_EQ(hex.size(), 256 * 4);

    int compared = 0;
    for (int code = 0x21; code < 256; ++code) {
        const QByteArray &name = encoding[code];
        if (!name.startsWith('a'))
            continue;
        EXPECT_EQ(dingbatsGlyphUnicode(name), hex.mid(code * 4, 4).toUInt(nullptr, 16)) << name.constData();
        ++compared;
    }
    EXPECT_EQ(compared, 187);
}

TEST(AsciiGlyphName, NamesRoundTripThroughGlyphNameToUnicode)
{
    EXPECT_EQ(asciiGlyphName(32), "space");
    EXPECT_EQ(asciiGlyphName(39), "quotesingle");
    EXPECT_EQ(asciiGlyphName(96), "grave");
    EXPECT_EQ(asciiGlyphName(65), "A");
    EXPECT_EQ(asciiGlyphName(126), "asciitilde");
    for (int code : {0, 31, 127, 128, 255, -1})
        EXPECT_TRUE(asciiGlyphName(code).isEmpty()) << code;
    for (int code = 32; code <= 126; ++code) {
        const QByteArray name = asciiGlyphName(code);
        ASSERT_FALSE(name.isEmpty()) << code;
        EXPECT_EQ(glyphNameToUnicode(name), quint32(code)) << name.constData();
    }
}

TEST(UnicodeGlyphName, NamesThatReadBack)
{
    const std::pair<quint32, const char *> cases[] = {
        {0x41, "A"},      {0x27, "quotesingle"}, {0xE4, "adieresis"}, {0x2019, "quoteright"},
        {0x20AC, "Euro"}, {0x1F600, ""},         {0x1F, ""},
    };
    for (const auto &[u, name] : cases)
        EXPECT_EQ(unicodeGlyphName(u), QByteArray(name)) << u;
    // The names of the upper halves of WinAnsiEncoding and MacRomanEncoding that the table
    // holds read back as their characters.
    for (const char *encoding : {"WinAnsiEncoding", "MacRomanEncoding"})
        for (quint32 code = 0xA0; code < 0x100; ++code) {
            const quint32 u = encodingToUnicode(encoding, code);
            const QByteArray name = unicodeGlyphName(u);
            if (!name.isEmpty()) {
                EXPECT_EQ(glyphNameToUnicode(name), u) << encoding << ' ' << code;
            }
        }
}

TEST(StandardEncodingGlyphName, NamesOfBothHalves)
{
    const std::pair<int, const char *> cases[] = {
        {65, "A"},       {39, "quotesingle"}, {161, "exclamdown"}, {174, "fi"},         {175, "fl"},
        {208, "emdash"}, {225, "AE"},         {245, "dotlessi"},   {251, "germandbls"}, {128, ""},
        {176, ""},       {252, ""},           {300, ""},
    };
    for (const auto &[code, name] : cases)
        EXPECT_EQ(standardEncodingGlyphName(code), QByteArray(name)) << code;
}
