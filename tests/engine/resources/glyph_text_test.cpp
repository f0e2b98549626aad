#include "engine/resources/pdf_font.h"

#include "engine/resources/placed_text.h"
#include "font_test_support.h"

#include <gtest/gtest.h>

using namespace teskpdf;
using namespace fonttest;

namespace {

QString cp(char32_t c)
{
    return QString::fromUcs4(&c, 1);
}

} // namespace

TEST(GlyphText, LigaturesSpelledOut)
{
    EXPECT_EQ(expandLigatures(QString("a") + QChar(0xFB00) + QChar(0xFB03) + QChar(0xFB04) + QChar(0xFB06) + "b"),
              "affffifflstb");
}

TEST(GlyphText, CharmapGsubAndNames)
{
    const auto dejavu = loadFont(kDejaVuSans);
    const quint16 fiLigature = FT_Get_Char_Index(dejavu->face, 0xFB01);
    ASSERT_NE(fiLigature, 0);
    EXPECT_EQ(dejavu->glyphText(fiLigature), "fi"); // its only text is U+FB01
    EXPECT_EQ(dejavu->glyphText(FT_Get_Char_Index(dejavu->face, 'A')), "A");
    EXPECT_EQ(dejavu->glyphText(0), "");
    EXPECT_EQ(dejavu->glyphText(900000), "");

    // The vertical form of U+3001, a glyph reached through a GSUB single substitution only,
    // reads as U+3001.
    const auto droid = loadFont(kDroidFallback);
    droid->vertical = true;
    const QList<quint16> shaped = droid->shapeText(cp(0x3001), "", "", "", false);
    ASSERT_EQ(shaped.size(), 1);
    ASSERT_NE(shaped[0], FT_Get_Char_Index(droid->face, 0x3001));
    EXPECT_EQ(droid->glyphText(shaped[0]), cp(0x3001));
}

TEST(GlyphText, RadicalsYieldToUnifiedIdeographs)
{
    for (const char *path : {kDroidFallback, kNotoCjk}) {
        const auto font = loadFont(path);
        const FT_UInt radical = FT_Get_Char_Index(font->face, 0x2F00);
        const FT_UInt unified = FT_Get_Char_Index(font->face, 0x4E00);
        if (radical == 0 || radical != unified)
            continue;
        EXPECT_EQ(font->glyphText(radical), cp(0x4E00)) << path;
        return;
    }
    GTEST_FAIL() << "no installed font maps U+2F00 and U+4E00 to one glyph";
}

TEST(GlyphText, RecordedTextsKeepTheFirst)
{
    PdfFont font;
    font.recordGlyphText(5, "f");
    font.recordGlyphText(5, "ffi");
    font.recordGlyphText(6, "");
    font.recordGlyphText(7, cp(0x1F600));
    font.recordGlyphText(8, "ffi");
    EXPECT_EQ(font.recordedGlyphText(5), "f");
    EXPECT_FALSE(font.hasRecordedText(6));
    EXPECT_EQ(font.glyphCodePoints.value(7), 0x1F600u); // one code point, surrogate pair joined
    EXPECT_EQ(font.glyphStrings.value(8), "ffi");
    EXPECT_FALSE(font.glyphCodePoints.contains(8));
}

TEST(GlyphText, SymbolicCharmaps)
{
    const auto symbol = readFontProgram(makeSymbolFont("Symbol"), 0, "Symbol", "builtin");
    ASSERT_TRUE(symbol->symbolicCharmap);
    EXPECT_EQ(symbol->familyName, "Symbol");
    EXPECT_EQ(symbol->glyphText(3), cp(0x03B1)); // U+F061 read through the Symbol encoding
    EXPECT_EQ(symbol->glyphText(1), cp(0x0391)); // U+F041: code 0x41 is Alpha in the Symbol encoding

    const auto other = readFontProgram(makeSymbolFont("Wingless"), 0, "Wingless", "builtin");
    ASSERT_TRUE(other->symbolicCharmap);
    EXPECT_EQ(other->glyphText(3), cp(0xF061));

    // The built-in encoding of a symbolic font: U+F041 is the byte 0x41, and the plain code
    // finds the glyph in the symbol area.
    other->chooseEncoding();
    EXPECT_EQ(other->encodingKind, 2);
    EXPECT_EQ(other->gidForCodePoint(0x41), 1);
    EXPECT_EQ(other->gidForCodePoint(0x141), 0);
    WarningCapture capture;
    EXPECT_EQ(encodePlacedText(*other, cp(0xF041) + "B" + cp(0x20AC)), "AB?");
    EXPECT_EQ(capture.warnings.size(), 1);
    EXPECT_EQ(other->codeMap.value(0x41), 1);
    EXPECT_EQ(other->codeMap.value(0x42), 2);

    // Embedded with "builtin": two-byte glyph ids; the private-use text is kept because the
    // character typed is private use too.
    const auto embedded = readFontProgram(makeSymbolFont("Wingless"), 0, "Wingless", "builtin");
    EXPECT_EQ(encodePlacedText(*embedded, cp(0xF061)), QByteArray("\x00\x03", 2));
    EXPECT_EQ(embedded->glyphCodePoints.value(3), 0xF061u);
}

TEST(GlyphText, LigaturesOfLigaturesStayBounded)
{
    // GSUB ligatures chained eight deep, each of eight copies of the previous level: glyph 101
    // is eight glyph 1 (U+F041), glyph 102 eight glyph 101, and so on to glyph 108, whose text
    // would run to 8^8 characters.
    const auto be16 = [](QByteArray &b, quint32 v) { b.append(char(v >> 8)).append(char(v & 0xFF)); };
    const int levels = 8;
    QByteArray coverage;
    be16(coverage, 1);
    be16(coverage, levels);
    for (int k = 0; k < levels; ++k)
        be16(coverage, k == 0 ? 1 : 100 + k); // first components, ascending
    QByteArray sets;
    QList<quint32> setOffsets;
    const quint32 setsStart = 6 + 2 * levels + quint32(coverage.size());
    for (int k = 0; k < levels; ++k) {
        const quint32 component = k == 0 ? 1 : 100 + k;
        setOffsets.append(setsStart + quint32(sets.size()));
        be16(sets, 1); // one ligature
        be16(sets, 4); // at the end of the set header
        be16(sets, 101 + k);
        be16(sets, 8);
        for (int c = 1; c < 8; ++c)
            be16(sets, component);
    }
    QByteArray subtable;
    be16(subtable, 1);
    be16(subtable, 6 + 2 * levels);
    be16(subtable, levels);
    for (quint32 offset : setOffsets)
        be16(subtable, offset);
    subtable += coverage + sets;
    QByteArray gsub;
    for (quint32 v : {0x0001u, 0u, 0u, 0u, 10u, 1u, 4u, 4u, 0u, 1u, 8u})
        be16(gsub, v); // header; lookup list of one lookup (type 4, one subtable at 8)
    gsub += subtable;

    const auto font = readFontProgram(makeSymbolFont("Chain", {}, 0, {{"GSUB", gsub}}), 0, "Chain", "glyphid");
    const QString one = cp(0xF041);
    EXPECT_EQ(font->glyphText(101), one.repeated(8));
    EXPECT_EQ(font->glyphText(102), one.repeated(64));
    for (quint32 g = 103; g <= 108; ++g)
        EXPECT_EQ(font->glyphText(g), QString()) << g;
}

TEST(GlyphText, CharmapWalkEndsWithUnicode)
{
    // A Unicode charmap of 65,537 groups that map every code point from U+0020 up through the
    // whole 32-bit range to glyphs 1-65,534 of a font claiming 65,535 glyphs: reading it all
    // would take billions of steps, though no code point past U+10FFFF is Unicode.
    const auto be16 = [](QByteArray &b, quint32 v) { b.append(char(v >> 8)).append(char(v & 0xFF)); };
    const auto be32 = [&](QByteArray &b, quint32 v) {
        be16(b, v >> 16);
        be16(b, v & 0xFFFF);
    };
    const quint32 span = 65534;
    QList<quint32> starts;
    for (quint64 start = 0x20; start + span - 1 <= 0xFFFFFFFFu; start += span)
        starts.append(quint32(start));
    QByteArray cmap;
    be16(cmap, 0);
    be16(cmap, 1);
    be16(cmap, 3);
    be16(cmap, 10);
    be32(cmap, 12);
    be16(cmap, 12);
    be16(cmap, 0);
    be32(cmap, 16 + 12 * quint32(starts.size()));
    be32(cmap, 0);
    be32(cmap, quint32(starts.size()));
    for (quint32 start : starts) {
        be32(cmap, start);
        be32(cmap, start + span - 1);
        be32(cmap, 1);
    }
    QByteArray maxp;
    be32(maxp, 0x00005000);
    be16(maxp, 65535);
    const QByteArray loca(2 * 65536, '\0'); // short offsets, every glyph empty

    const auto font = readFontProgram(makeSymbolFont("Wide", {}, 0, {{"cmap", cmap}, {"maxp", maxp}, {"loca", loca}}),
                                      0, "Wide", "glyphid");
    ASSERT_FALSE(font->symbolicCharmap);
    EXPECT_EQ(font->glyphText(1), " ");
    EXPECT_EQ(font->glyphText(3), "\"");
}
