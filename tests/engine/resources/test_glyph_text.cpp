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

TEST(GlyphText, GlyphNamesToText)
{
    struct Case {
        const char *name;
        QString text;
    };
    const Case cases[] = {
        {"uni00410042", "AB"},      {"uniD800", ""},        {"u1F600", cp(0x1F600)}, {"uD800", ""},
        {"u110000", ""},            {"a.sc", "a"},          {"f_i", "fi"},           {"f_i.liga", "fi"},
        {".notdef", ""},            {"A_", ""},             {"_A", ""},              {"uniXYZW", ""},
        {"uni004", ""},             {"uni0041.alt", "A"},   {"space", " "},          {"nbspace", cp(0xA0)},
        {"quux", ""},               {"", ""},               {"uni0041_uni0042", "AB"}, {"u0041", "A"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(glyphNameToUnicodeText(c.name), c.text) << c.name;
    EXPECT_EQ(glyphNameToText("uniFB01"), "fi");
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
