#include "engine/resources/placed_text.h"

#include "engine/fonts/gsub_reader.h"
#include "engine/resources/pdf_font.h"
#include "font_test_support.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include <gtest/gtest.h>

using namespace teskpdf;
using namespace fonttest;

namespace {

QString cp(char32_t c)
{
    return QString::fromUcs4(&c, 1);
}

} // namespace

TEST(PlacedText, ChoiceOfSimpleEncoding)
{
    struct Case {
        const char *path;
        const char *encoding;
        int kind;
    };
    for (const Case &c :
         {Case{kDejaVuSans, "winansi", 0}, Case{kDejaVuSans, "MacRoman-custom", 1}, Case{kDejaVuSans, "macroman", 1},
          Case{kDejaVuSans, "BUILTIN", 0}, Case{kUrwSansT1, "BUILTIN", 2}, Case{kUrwSansT1, "unicode", 0}}) {
        const auto font = loadFont(c.path, c.encoding);
        font->chooseEncoding();
        EXPECT_TRUE(font->simple);
        EXPECT_EQ(font->encodingKind, c.kind) << c.path << " " << c.encoding;
    }
}

TEST(PlacedText, SimpleFontCodesAndTheOneWarning)
{
    const auto font = loadFont(kDejaVuSans, "winansi");
    font->fontName = "DejaVu Sans";
    font->chooseEncoding();
    WarningCapture capture;
    double width = 0;
    EXPECT_EQ(encodePlacedText(*font, QString(QChar(0x20AC)) + QChar(0x0153) + "A", &width), "\x80\x9c"
                                                                                             "A");
    EXPECT_DOUBLE_EQ(width, font->glyphWidth(font->gidForCodePoint(0x20AC))
                                + font->glyphWidth(font->gidForCodePoint(0x153))
                                + font->glyphWidth(font->gidForCodePoint('A')));
    EXPECT_TRUE(capture.warnings.isEmpty());
    EXPECT_EQ(encodePlacedText(*font, cp(0x4E00)), "?");
    EXPECT_EQ(encodePlacedText(*font, cp(0x4E01) + cp(0x1F600)), "??");
    ASSERT_EQ(capture.warnings.size(), 1);
    EXPECT_EQ(capture.warnings[0], "TeskPDF: character U+4E00 is not available in the encoding of the "
                                   "non-embedded font 'DejaVu Sans'; replaced by '?'");
    EXPECT_EQ(font->codeMap.value(128), font->gidForCodePoint(0x20AC));
    EXPECT_EQ(font->codeMap.value('?'), font->gidForCodePoint('?'));

    // A name from outside cannot forge log lines.
    const auto badName = loadFont(kDejaVuSans, "winansi");
    badName->fontName = "Bad\nName\x1b";
    badName->chooseEncoding();
    encodePlacedText(*badName, cp(0x4E00));
    ASSERT_EQ(capture.warnings.size(), 2);
    EXPECT_TRUE(capture.warnings[1].endsWith("non-embedded font 'Bad\\nName\\x1b'; replaced by '?'"))
        << qPrintable(capture.warnings[1]);

    const auto mac = loadFont(kDejaVuSans, "macroman");
    mac->chooseEncoding();
    EXPECT_EQ(encodePlacedText(*mac, QString(QChar(0x00C4)) + QChar(0x2122)), "\x80\xaa");
}

TEST(PlacedText, BuiltinEncodingOfType1)
{
    const auto font = loadFont(kUrwSansT1, "builtin");
    font->chooseEncoding();
    ASSERT_EQ(font->encodingKind, 2);
    EXPECT_EQ(encodePlacedText(*font, "AB"), "AB");
    EXPECT_EQ(font->codeMap.value('A'), font->builtinEncoding.value('A'));
    EXPECT_EQ(encodePlacedText(*font, cp(0x4E00)), "?"); // above 255
}

TEST(PlacedText, GlyphIdsAndCharacters)
{
    const auto font = loadFont(kDejaVuSans, "glyphid");
    double width = 0;
    EXPECT_EQ(encodePlacedText(*font, QString(QChar(3)), &width), QByteArray("\x00\x03", 2));
    EXPECT_EQ(width, font->glyphWidth(3));
    EXPECT_TRUE(font->usedGlyphs.contains(3));
    EXPECT_EQ(font->glyphCodePoints.value(3), quint32(' ')); // glyph 3 is the space
    const quint16 fi = font->gidForCodePoint(0xFB01);
    encodePlacedText(*font, QString(QChar(fi)));
    EXPECT_EQ(font->glyphStrings.value(fi), "fi");
    encodePlacedText(*font, QString(QChar(0)));
    EXPECT_EQ(font->glyphCodePoints.value(0), 0xFFFDu);

    // "GLYPHID" is not the glyph id encoding: the text is read as characters.
    const auto chars = loadFont(kDejaVuSans, "GLYPHID");
    const quint16 a = chars->gidForCodePoint('A');
    double sum = 0;
    const QByteArray glyphA = QByteArray(1, char(a >> 8)) + char(a & 0xFF);
    EXPECT_EQ(encodePlacedText(*chars, "AA", &sum), glyphA + glyphA);
    EXPECT_DOUBLE_EQ(sum, 2 * chars->glyphWidth(a));
    EXPECT_EQ(chars->glyphCodePoints.value(a), quint32('A'));

    // A character the font lacks places glyph 0 and records itself, unless glyph 0 has a text.
    encodePlacedText(*chars, cp(0x4E00));
    encodePlacedText(*chars, cp(0x4E01));
    EXPECT_TRUE(chars->usedGlyphs.contains(0));
    EXPECT_EQ(chars->glyphCodePoints.value(0), 0x4E00u);
}

TEST(PlacedText, VerticalShaping)
{
    const auto font = loadFont(kDroidFallback, "unicode");
    font->vertical = true;
    const quint16 horizontal = font->gidForCodePoint(0x3001);
    double advance = 0;
    const QByteArray codes = encodePlacedText(*font, cp(0x3001), &advance);
    ASSERT_EQ(codes.size(), 2);
    const quint16 vert = quint16((uchar(codes[0]) << 8) | uchar(codes[1]));
    EXPECT_NE(vert, horizontal);
    EXPECT_EQ(font->glyphCodePoints.value(vert), 0x3001u);
    EXPECT_TRUE(font->usedGlyphs.contains(vert));
    EXPECT_EQ(advance, font->verticalAdvance(vert));

    // Each vertical form placed is the substitute the font's GSUB gives for the horizontal
    // glyph; for U+3002 and U+300C the ids were read off its vert lookup by hand. (This font's
    // vert lookup names glyphs that draw other ideographs; every reader of the page draws the
    // glyph the font names, and the text stays the character's.)
    FT_ULong gsubLength = 0;
    ASSERT_EQ(FT_Load_Sfnt_Table(font->face, FT_MAKE_TAG('G', 'S', 'U', 'B'), 0, nullptr, &gsubLength), 0);
    QByteArray gsub(qsizetype(gsubLength), '\0');
    ASSERT_EQ(FT_Load_Sfnt_Table(font->face, FT_MAKE_TAG('G', 'S', 'U', 'B'), 0,
                                 reinterpret_cast<FT_Byte *>(gsub.data()), &gsubLength),
              0);
    ReverseSubstitutionMap substitutes;
    readGsubSingleSubstitutions(gsub, substitutes);
    EXPECT_EQ(substitutes.value(vert), horizontal);
    for (const auto &[c, expected] : {std::pair{U'\u3002', 38539}, std::pair{U'\u300C', 38544}}) {
        const QByteArray form = encodePlacedText(*font, cp(c));
        ASSERT_EQ(form.size(), 2);
        const quint16 id = quint16((uchar(form[0]) << 8) | uchar(form[1]));
        EXPECT_EQ(id, expected) << std::hex << quint32(c);
        EXPECT_EQ(substitutes.value(id), font->gidForCodePoint(c)) << std::hex << quint32(c);
        EXPECT_EQ(font->glyphCodePoints.value(id), quint32(c));
    }

    // Shaping again records nothing new.
    const auto before = font->glyphCodePoints;
    encodePlacedText(*font, cp(0x3001));
    EXPECT_EQ(font->glyphCodePoints, before);

    // One glyph for a cluster of two characters gets the whole cluster's text.
    const auto latin = loadFont(kDejaVuSans, "unicode");
    const QList<quint16> fi = latin->shapeText("fi", "liga", "", "", true);
    ASSERT_EQ(fi.size(), 1);
    EXPECT_EQ(latin->glyphStrings.value(fi[0]), "fi");
    EXPECT_EQ(latin->shapeText("fi", "-liga", "", "", false).size(), 2);
    EXPECT_TRUE(latin->shapeText("", "", "", "", true).isEmpty());

    // A character that shapes into two glyphs (DejaVu decomposes U+06C0): both are placed,
    // only the first carries the text.
    const QList<quint16> two = latin->shapeText(cp(0x06C0), "", "", "", true);
    ASSERT_EQ(two.size(), 2);
    EXPECT_EQ(latin->recordedGlyphText(two[0]), cp(0x06C0));
    EXPECT_FALSE(latin->hasRecordedText(two[1]));
    EXPECT_TRUE(latin->usedGlyphs.contains(two[1]));
}
