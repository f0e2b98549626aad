// Fonts of page content: ToUnicode maps, font dictionaries to fields, and decoded characters.
#include "engine/fonts/interp/interp_font.h"

#include "engine/cos/pdi_document.h"
#include "tests/engine/cos/test_support.h"
#include "tests/support/require_tool.h"

#include <QFile>

#include <gtest/gtest.h>

namespace {

using namespace teskpdf;

QByteArray streamObject(const QByteArray &data, const QByteArray &entries = "")
{
    return "<< " + entries + " /Length " + QByteArray::number(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

TEST(ToUnicode, SourcesToMaps)
{
    struct Case {
        const char *name;
        QByteArray program;
        QList<QPair<quint32, QString>> expected;
        qsizetype size;
    };
    const Case cases[] = {
        {"bfchar with two units", "1 beginbfchar <0041> <0041 0042> endbfchar", {{0x41, "AB"}}, 1},
        {"bfrange counts up",
         "1 beginbfrange <0020> <0022> <0041> endbfrange",
         {{0x20, "A"}, {0x21, "B"}, {0x22, "C"}},
         3},
        {"last unit wraps alone",
         "1 beginbfrange <01> <02> <0041FFFF> endbfrange",
         {{1, QString(QChar(0x41)) + QChar(0xffff)}, {2, QString(QChar(0x41)) + QChar(0)}},
         2},
        {"array destination", "1 beginbfrange <01> <03> [<0041> <0042>] endbfrange", {{1, "A"}, {2, "B"}}, 2},
        {"comment starts nothing", "% beginbfchar <01> <0041>\n", {}, 0},
        {"CR ends a comment", "%c\r1 beginbfchar\r<01> <0041>\rendbfchar\r", {{1, "A"}}, 1},
        {"FF ends a comment", "%c\f1 beginbfchar <01> <0041> endbfchar", {{1, "A"}}, 1},
        {"comment right behind a token", "1 beginbfchar%c\r<01> <0041> endbfchar", {{1, "A"}}, 1},
        {"name source maps code 0", "1 beginbfchar /x <0041> endbfchar", {{0, "A"}}, 1},
        {"huge range stops at 65536", "1 beginbfrange <0000> <FFFFFFFF> <0041> endbfrange", {}, 65536},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QHash<quint32, QString> map = parseToUnicode(c.program);
        EXPECT_EQ(map.size(), c.size);
        for (const auto &[code, text] : c.expected)
            EXPECT_EQ(map.value(code), text) << code;
    }
    // Many huge ranges stop at the map bound instead of growing without end.
    QByteArray many = "40 beginbfrange ";
    for (int i = 0; i < 40; ++i)
        many += "<" + QByteArray::number(i << 16, 16).rightJustified(8, '0') + "> <"
                + QByteArray::number((i << 16) | 0xffff, 16).rightJustified(8, '0') + "> <0041> ";
    EXPECT_EQ(parseToUnicode(many + "endbfrange").size(), kMaxFontMapEntries);
}

// Font objects read by loadInterpFont, keyed by object number 10.
PsInterpFontPtr loadFont(const QMap<int, QByteArray> &objects, std::unique_ptr<PdiDocument> &document)
{
    teskpdf::testing::TestPdf pdf;
    pdf.objects = objects;
    pdf.objects.insert(1, "<< /Type /Catalog /Pages 2 0 R >>");
    pdf.objects.insert(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    pdf.objects.insert(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] >>");
    document = PdiDocument::open(pdf.build(), QStringLiteral("fixture"), QString(), false);
    return loadInterpFont(document.get(), CosObj::makeRef(10));
}

QString texts(const QList<InterpChar> &chars)
{
    QStringList parts;
    for (const InterpChar &c : chars)
        parts.append(QStringLiteral("%1:%2:%3").arg(c.code).arg(c.text).arg(c.width));
    return parts.join(QLatin1Char(' '));
}

TEST(InterpFonts, DictionariesToFieldsAndCharacters)
{
    std::unique_ptr<PdiDocument> doc;
    {
        const auto font = loadFont({{10, "<< /Type /Font /Subtype /Type1 /BaseFont /ABCDEF+Sample-Bold /FirstChar 65 "
                                         "/Widths [0 600] /Encoding << /Differences [65 /A /B 10 /C] >> "
                                         "/FontDescriptor << /MissingWidth 300 /Flags 2 >> >>"}},
                                   doc);
        ASSERT_TRUE(font);
        EXPECT_EQ(font->name, "Sample-Bold");
        EXPECT_EQ(font->differences.value(65), "A");
        EXPECT_EQ(font->differences.value(66), "B");
        EXPECT_EQ(font->differences.value(10), "C");
        EXPECT_TRUE(font->serif);
        // Width 0 falls back to MissingWidth; 32 is a word space.
        const QList<InterpChar> chars = font->decodeString("AB ");
        EXPECT_EQ(texts(chars), QStringLiteral("65:A:300 66:B:600 32: :300"));
        EXPECT_TRUE(chars[2].wordSpace);
    }
    for (const QByteArray &name : {QByteArray("/ABCDE+Sample"), QByteArray("/ABCDEf+Sample")}) {
        const auto font = loadFont({{10, "<< /Type /Font /Subtype /Type1 /BaseFont " + name + " >>"}}, doc);
        EXPECT_EQ(font->name, name.mid(1));
    }
    EXPECT_EQ(loadFont({{10, "<< /Type /Font /Subtype /Type1 >>"}}, doc)->name, "Unknown");
    EXPECT_FALSE(loadFont({{10, "[1 2]"}}, doc));

    {
        const auto font = loadFont(
            {{10, "<< /Type /Font /Subtype /Type0 /BaseFont /X /Encoding /Identity-H /DescendantFonts [11 0 R] "
                  "/ToUnicode 13 0 R >>"},
             {11, "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /ABCDEF+Desc /DW -5 "
                  "/W [1 [500 600] 10 20 300 5 4 100 7] /CIDToGIDMap 12 0 R >>"},
             {12, streamObject(QByteArray("\x00\x01\x00\x02\x07", 5))},
             {13, streamObject("1 beginbfchar <0001> <0066 0069> endbfchar")}},
            doc);
        ASSERT_TRUE(font);
        EXPECT_EQ(font->name, "Desc");
        EXPECT_EQ(font->defaultWidth, 1000);
        EXPECT_EQ(font->cidWidths.value(1), 500);
        EXPECT_EQ(font->cidWidths.value(2), 600);
        EXPECT_EQ(font->cidWidths.value(10), 300);
        EXPECT_EQ(font->cidWidths.value(20), 300);
        EXPECT_FALSE(font->cidWidths.contains(5));
        EXPECT_EQ(font->cidToGid.size(), 2);
        // A trailing byte is dropped; CID 1 goes through the map to glyph 2.
        const QList<InterpChar> chars = font->decodeString(QByteArray("\x00\x01\x00\x0f\x00", 5));
        ASSERT_EQ(chars.size(), 2);
        EXPECT_EQ(chars[0].text, QStringLiteral("fi"));
        EXPECT_EQ(chars[0].glyphId, 2);
        EXPECT_EQ(chars[0].width, 500);
        EXPECT_EQ(chars[1].width, 300);
        EXPECT_EQ(chars[1].glyphId, 0); // beyond the map
    }
    {
        // An unknown -V CMap decodes as Identity-V; vertical defaults.
        const auto font = loadFont(
            {{10, "<< /Type /Font /Subtype /Type0 /Encoding /Nope-V /DescendantFonts [11 0 R] >>"},
             {11, "<< /Type /Font /Subtype /CIDFontType0 /DW 800 >>"}},
            doc);
        ASSERT_TRUE(font);
        EXPECT_TRUE(font->vertical);
        const QList<InterpChar> chars = font->decodeString(QByteArray("\x00\x20", 2));
        ASSERT_EQ(chars.size(), 1);
        EXPECT_EQ(chars[0].w1y, -1000);
        EXPECT_EQ(chars[0].vx, 400);
        EXPECT_EQ(chars[0].vy, 880);
        EXPECT_FALSE(chars[0].wordSpace);
    }
    {
        const auto font = loadFont({{10, "<< /Type /Font /Subtype /Type3 /FirstChar 65 /Widths [700] "
                                         "/Encoding << /Differences [65 /sq] >> /CharProcs << >> >>"}},
                                   doc);
        ASSERT_TRUE(font);
        EXPECT_EQ(font->fontMatrix[0], 0.001);
        EXPECT_TRUE(font->differences.isEmpty());
        EXPECT_EQ(font->type3GlyphNames.value(65), "sq");
        const QList<InterpChar> chars = font->decodeString("AB");
        EXPECT_EQ(chars[0].glyphId, 65);
        EXPECT_EQ(chars[0].width, 700);
        EXPECT_EQ(chars[1].width, 0); // glyph space: no width, no MissingWidth, no advance
    }
    {
        // Codes the Differences leave out take the names of the base encoding the font names.
        const auto font = loadFont({{10, "<< /Type /Font /Subtype /Type3 /Encoding << /BaseEncoding /WinAnsiEncoding "
                                         "/Differences [65 /sq] >> /CharProcs << >> >>"}},
                                   doc);
        ASSERT_TRUE(font);
        EXPECT_EQ(font->type3GlyphNames.value(65), "sq");
        EXPECT_EQ(font->type3GlyphNames.value(66), "B");
        EXPECT_EQ(font->type3GlyphNames.value(0xE4), "adieresis");
        EXPECT_FALSE(font->type3GlyphNames.contains(0x81)); // undefined in WinAnsiEncoding
    }
    {
        // A damaged ToUnicode stream counts as missing; the font still loads.
        const auto font = loadFont({{10, "<< /Type /Font /Subtype /Type1 /ToUnicode 11 0 R >>"},
                                    {11, streamObject("xx", "/Filter /FlateDecode")}},
                                   doc);
        ASSERT_TRUE(font);
        EXPECT_TRUE(font->toUnicode.isEmpty());
    }
}

} // namespace

namespace {

// An embedded copy of an installed font without ToUnicode: glyphs whose code gives no text take
// the text of the installed twin found by outline; code 36 keeps its ASCII text.
TEST(InterpFonts, EmbeddedGlyphsTakeTheirTextFromTheInstalledFont)
{
    QFile file(QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"));
    if (!file.open(QIODevice::ReadOnly))
        TESK_SKIP_MISSING() << "DejaVuSans.ttf is not installed";
    std::unique_ptr<PdiDocument> doc;
    const auto font = loadFont({{10, "<< /Type /Font /Subtype /Type0 /BaseFont /ABCDEF+DejaVuSans /Encoding "
                                     "/Identity-H /DescendantFonts [11 0 R] >>"},
                                {11, "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /ABCDEF+DejaVuSans "
                                     "/CIDToGIDMap /Identity /FontDescriptor 12 0 R >>"},
                                {12, "<< /Type /FontDescriptor /FontFile2 13 0 R >>"},
                                {13, streamObject(file.readAll())}},
                               doc);
    ASSERT_TRUE(font);
    ASSERT_TRUE(font->embedded);
    const QByteArray codes = QByteArray::fromHex("034603470348 03ab 03e4 0024");
    QStringList got;
    for (const InterpChar &c : font->decodeString(codes))
        got.append(c.text);
    EXPECT_EQ(got, (QStringList{QStringLiteral("α"), QStringLiteral("β"), QStringLiteral("γ"), QStringLiteral("Ж"),
                                QStringLiteral("я"), QStringLiteral("$")}));

    // A simple font whose ToUnicode gives only U+FFFD for a code: the glyph its name picks takes
    // the installed twin's text; a code with a real ToUnicode text keeps it.
    file.seek(0);
    const auto simple = loadFont({{10, "<< /Type /Font /Subtype /TrueType /BaseFont /ABCDEF+DejaVuSans /FirstChar 65 "
                                       "/Widths [500 500] /Encoding << /Differences [65 /alpha /beta] >> "
                                       "/ToUnicode 11 0 R /FontDescriptor 12 0 R >>"},
                                  {11, streamObject("2 beginbfchar <41> <FFFD> <42> <0042> endbfchar")},
                                  {12, "<< /Type /FontDescriptor /FontFile2 13 0 R >>"},
                                  {13, streamObject(file.readAll())}},
                                 doc);
    ASSERT_TRUE(simple && simple->embedded);
    const QList<InterpChar> chars = simple->decodeString("AB");
    ASSERT_EQ(chars.size(), 2);
    EXPECT_EQ(chars[0].text, QStringLiteral("α"));
    EXPECT_EQ(chars[1].text, QStringLiteral("B"));

    // An embedded TrueType program under WinAnsiEncoding: codes 178 and 228 reach U+00B2 and
    // U+00E4 through its (3,1) subtable, the first though the glyph table names no glyph for it.
    file.seek(0);
    std::unique_ptr<PdiDocument> winAnsiDoc;
    const auto winAnsi = loadFont({{10, "<< /Type /Font /Subtype /TrueType /BaseFont /ABCDEF+DejaVuSans /Encoding "
                                        "/WinAnsiEncoding /FontDescriptor 12 0 R >>"},
                                   {12, "<< /Type /FontDescriptor /Flags 32 /FontFile2 13 0 R >>"},
                                   {13, streamObject(file.readAll())}},
                                  winAnsiDoc);
    ASSERT_TRUE(winAnsi && winAnsi->embedded);
    const QList<InterpChar> latin = winAnsi->decodeString("\262\344");
    ASSERT_EQ(latin.size(), 2);
    EXPECT_NE(latin[0].glyphId, 0);
    EXPECT_EQ(latin[0].glyphId, int(FT_Get_Char_Index(winAnsi->face, 0xB2)));
    EXPECT_EQ(latin[1].glyphId, int(FT_Get_Char_Index(winAnsi->face, 0xE4)));

    // A program that no installed font matches (renamed in its name table), without ToUnicode
    // and with the Identity ordering: its own glyph names and Unicode map give the text.
    file.seek(0);
    QByteArray renamed = file.readAll();
    renamed.replace("DejaVu", "Xyzzyq")
        .replace(QByteArray("\0D\0e\0j\0a\0V\0u", 12), QByteArray("\0X\0y\0z\0z\0y\0q", 12));
    const auto unlisted = loadFont({{10, "<< /Type /Font /Subtype /Type0 /BaseFont /ABCDEF+UnlistedFace /Encoding "
                                         "/Identity-H /DescendantFonts [11 0 R] >>"},
                                    {11, "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /ABCDEF+UnlistedFace "
                                         "/CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> "
                                         "/CIDToGIDMap /Identity /FontDescriptor 12 0 R >>"},
                                    {12, "<< /Type /FontDescriptor /FontFile2 13 0 R >>"},
                                    {13, streamObject(renamed)}},
                                   doc);
    ASSERT_TRUE(unlisted && unlisted->embedded);
    QByteArray glyphCodes;
    const QString letters = QStringLiteral("بשЖ");
    for (const QChar letter : letters) {
        const FT_UInt glyph = FT_Get_Char_Index(unlisted->face, letter.unicode());
        ASSERT_NE(glyph, 0u);
        glyphCodes += char(glyph >> 8);
        glyphCodes += char(glyph & 0xff);
    }
    QString text;
    for (const InterpChar &c : unlisted->decodeString(glyphCodes))
        text += c.text;
    EXPECT_EQ(text, letters);
}

} // namespace

namespace {

// Installed fonts in place of missing programs, with the host's real font list.
TEST(InterpFonts, SubstitutesPickTheCollectionAndStyle)
{
    if (!QFile::exists(QStringLiteral("/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc")))
        TESK_SKIP_MISSING() << "fonts-noto-cjk is not installed";
    struct Case {
        const char *name;
        QByteArray ordering;
        bool serif;
        const char *file; // path suffix
        int face;
    };
    const Case cases[] = {
        {"Ryumin-Light", "Japan1", false, "NotoSerifCJK-Regular.ttc", 0},   // "min-" means serif
        {"Ryumin-Light-Hei", "Japan1", true, "NotoSansCJK-Regular.ttc", 0}, // "hei" wins
        {"Plain", "Japan1", false, "NotoSansCJK-Regular.ttc", 0},
        {"GothicBBB-Medium", "GB1", false, "NotoSansCJK-Regular.ttc", 2},
        {"Plain", "Korea1", true, "NotoSerifCJK-Regular.ttc", 1},
        {"Plain", "Identity", false, "NimbusSans-Regular.otf", 0}, // straight to Helvetica's design
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name + std::string(" ") + c.ordering.constData());
        PsInterpFont font;
        font.name = c.name;
        font.composite = true;
        font.serif = c.serif;
        font.ordering = c.ordering;
        QString path;
        int face = -1;
        font.substituteHostFont(&path, &face);
        EXPECT_TRUE(font.programLoaded);
        EXPECT_TRUE(font.trueTypeLike);
        EXPECT_TRUE(path.endsWith(QLatin1String(c.file))) << path.toStdString();
        EXPECT_EQ(face, c.face);
    }
}

// A font without its program: the code's glyph name (Differences, the font's own encoding,
// then the standard encoding) chooses the installed font's glyph; ToUnicode gives the text and
// chooses a glyph only where no name gives a character.
TEST(InterpFonts, SubstitutedGlyphsByNameTextByToUnicode)
{
    const QByteArray toUnicode = streamObject("3 beginbfchar <41> <0042> <01> <00660069> <05> <005A> endbfchar");
    struct Case {
        const char *name;
        QByteArray fontEntries;
        QByteArray bytes;
        quint32 glyphOf; // the character whose glyph in the installed font is drawn
        QString text;
    };
    const Case cases[] = {
        {"ToUnicode B for the code of A", "/ToUnicode 11 0 R", "A", 'A', "B"},
        {"the fi ligature named in Differences", "/ToUnicode 11 0 R /Encoding << /Differences [1 /fi] >>", "\001",
         0xFB01, "fi"},
        {"StandardEncoding's code 174", "", "\256", 0xFB01, QString(QChar(0xFB01))},
        {"WinAnsiEncoding's code 147", "/Encoding /WinAnsiEncoding", "\223", 0x201C, QString(QChar(0x201C))},
        {"a name of no character leaves the glyph to ToUnicode",
         "/ToUnicode 11 0 R /Encoding << /Differences [5 /g123] >>", "\005", 'Z', "Z"},
        {"WinAnsiEncoding's code 178, a character the glyph table does not name", "/Encoding /WinAnsiEncoding", "\262",
         0xB2, QString(QChar(0xB2))},
        {"StandardEncoding's code 224 is no character: no glyph", "", "\340", 0, QString()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<PdiDocument> doc;
        const auto font = loadFont(
            {{10, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica " + c.fontEntries + " >>"}, {11, toUnicode}},
            doc);
        ASSERT_TRUE(font);
        ASSERT_TRUE(font->face) << "no installed font for Helvetica";
        const QList<InterpChar> chars = font->decodeString(c.bytes);
        ASSERT_EQ(chars.size(), 1);
        const int expected = c.glyphOf ? int(FT_Get_Char_Index(font->face, c.glyphOf)) : 0;
        if (c.glyphOf) {
            ASSERT_NE(expected, 0) << "the installed font lacks the character";
        }
        EXPECT_EQ(chars[0].glyphId, expected);
        if (!c.text.isNull()) {
            EXPECT_EQ(chars[0].text, c.text);
        }
    }
}

// A CJK font without its program written top to bottom: punctuation takes the installed
// font's vertical forms; across the page it keeps the plain ones.
TEST(InterpFonts, VerticalCMapsTakeVerticalForms)
{
    struct Case {
        const char *cmap;
        bool vertical;
    };
    for (const Case &c : {Case{"UniJIS-UCS2-V", true}, Case{"UniJIS-UCS2-H", false}}) {
        SCOPED_TRACE(c.cmap);
        std::unique_ptr<PdiDocument> doc;
        const auto font = loadFont(
            {{10, QByteArray("<< /Type /Font /Subtype /Type0 /BaseFont /Ryumin-Light /Encoding /") + c.cmap
                      + " /DescendantFonts [11 0 R] >>"},
             {11, "<< /Type /Font /Subtype /CIDFontType0 /BaseFont /Ryumin-Light "
                  "/CIDSystemInfo << /Registry (Adobe) /Ordering (Japan1) /Supplement 2 >> >>"}},
            doc);
        ASSERT_TRUE(font);
        if (!font->face)
            TESK_SKIP_MISSING() << "no installed CJK font";
        // U+3002 ideographic full stop, U+300C left corner bracket, U+4E00 (no vertical form).
        const QList<InterpChar> chars = font->decodeString(QByteArray("\x30\x02\x30\x0c\x4e\x00", 6));
        ASSERT_EQ(chars.size(), 3);
        const uint characters[] = {0x3002, 0x300C, 0x4E00};
        for (int i = 0; i < 3; ++i) {
            const int plain = int(FT_Get_Char_Index(font->face, characters[i]));
            ASSERT_NE(plain, 0);
            EXPECT_EQ(chars[i].text, QString(QChar(char16_t(characters[i]))));
            if (c.vertical && i < 2) {
                EXPECT_NE(chars[i].glyphId, plain) << i;
                EXPECT_NE(chars[i].glyphId, 0) << i;
            } else {
                EXPECT_EQ(chars[i].glyphId, plain) << i;
            }
        }
    }
}

// A dingbats font without its program and without an encoding (named here by the installed
// face itself): the face's own encoding names the glyph; code 0x2B is "a12", a pointing hand,
// not the plus sign.
TEST(InterpFonts, SubstitutedDingbatsUseTheirOwnEncoding)
{
    std::unique_ptr<PdiDocument> doc;
    const auto font = loadFont({{10, "<< /Type /Font /Subtype /Type1 /BaseFont /D050000L >>"}}, doc);
    ASSERT_TRUE(font);
    if (!font->face || !FT_HAS_GLYPH_NAMES(font->face) || !FT_Get_Name_Index(font->face, const_cast<char *>("a12")))
        TESK_SKIP_MISSING() << "no installed dingbats face";
    const QList<InterpChar> chars = font->decodeString("+");
    ASSERT_EQ(chars.size(), 1);
    EXPECT_EQ(chars[0].glyphId, int(FT_Get_Name_Index(font->face, const_cast<char *>("a12"))));
}

// Fonts of the Dingbats design without ToUnicode: the glyph names of their codes (the installed
// face's own encoding, or Differences) read as the dingbats they draw. Another font's a19 is no
// check mark, and ToUnicode still comes first.
TEST(InterpFonts, DingbatsNamesGiveTheirCharacters)
{
    const QByteArray toUnicode = streamObject("1 beginbfchar <33> <0058> endbfchar");
    struct Case {
        const char *font;
        QByteArray entries;
        QString text;
    };
    const Case cases[] = {
        {"/ZapfDingbats", "", QString::fromUtf8("\u2713\u2714\u261B\u261E")},
        {"/ABCDEF+ZapfDingbats", "", QString::fromUtf8("\u2713\u2714\u261B\u261E")},
        {"/D050000L", "", QString::fromUtf8("\u2713\u2714\u261B\u261E")},
        {"/ZapfDingbats", "/Encoding << /Differences [51 /a20 /a19 42 /a89 /a96] >>",
         QString::fromUtf8("\u2714\u2713\u2768\u2775")},
        {"/ZapfDingbats", "/ToUnicode 11 0 R", QString::fromUtf8("X\u2714\u261B\u261E")},
        {"/Helvetica", "/Encoding << /Differences [51 /a19 /a20 42 /a11 /a12] >>", QString()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.font + std::string(" ") + c.entries.constData());
        std::unique_ptr<PdiDocument> doc;
        const auto font = loadFont(
            {{10, "<< /Type /Font /Subtype /Type1 /BaseFont " + QByteArray(c.font) + ' ' + c.entries + " >>"},
             {11, toUnicode}},
            doc);
        ASSERT_TRUE(font);
        if (c.text.isEmpty()) {
            for (const InterpChar &ch : font->decodeString("34*+"))
                EXPECT_LT(ch.text.isEmpty() ? 0 : ch.text.at(0).unicode(), 0x2400) << ch.code;
            continue;
        }
        if (!font->face || !FT_HAS_GLYPH_NAMES(font->face) || !FT_Get_Name_Index(font->face, const_cast<char *>("a12")))
            TESK_SKIP_MISSING() << "no installed dingbats face";
        QString text;
        for (const InterpChar &ch : font->decodeString("34*+"))
            text += ch.text;
        EXPECT_EQ(text, c.text);
    }
}

} // namespace

namespace {

// A simple font answers each code once and keeps the answer: the characters of a string do not
// depend on which codes were decoded before, in what order, or on the buffer they go into.
TEST(InterpFonts, SimpleFontCodesDecodeAlikeInAnyOrder)
{
    const QByteArray toUnicode = streamObject("2 beginbfchar <41> <0042> <01> <00660069> endbfchar");
    const QByteArray dict = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /ToUnicode 11 0 R /FirstChar 65 "
                            "/Widths [700 0 300] /Encoding << /Differences [1 /fi 200 /Adieresis] >> >>";
    QByteArray allCodes;
    for (int code = 0; code < 256; ++code)
        allCodes += char(code);
    std::unique_ptr<PdiDocument> firstDoc, secondDoc;
    const auto forwards = loadFont({{10, dict}, {11, toUnicode}}, firstDoc);
    const auto backwards = loadFont({{10, dict}, {11, toUnicode}}, secondDoc);
    ASSERT_TRUE(forwards && backwards);
    const QList<InterpChar> expected = forwards->decodeString(allCodes);
    ASSERT_EQ(expected.size(), 256);
    // The other font meets the codes one by one from the last, into one reused buffer that
    // starts out holding characters of its own.
    QList<InterpChar> buffer = forwards->decodeString("AAAA");
    for (int code = 255; code >= 0; --code) {
        backwards->decodeString(QByteArray(1, char(code)), buffer);
        ASSERT_EQ(buffer.size(), 1);
        const InterpChar &got = buffer[0];
        const InterpChar &want = expected[code];
        SCOPED_TRACE(code);
        EXPECT_EQ(got.code, want.code);
        EXPECT_EQ(got.glyphId, want.glyphId);
        EXPECT_EQ(got.text, want.text);
        EXPECT_EQ(got.width, want.width);
        EXPECT_EQ(got.wordSpace, want.wordSpace);
    }
    // And the first font gives the same characters again for a string of repeated codes.
    const QList<InterpChar> again = forwards->decodeString("\001A \001C\310");
    const int codes[] = {1, 65, 32, 1, 67, 200};
    ASSERT_EQ(again.size(), 6);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(again[i].text, expected[codes[i]].text) << i;
        EXPECT_EQ(again[i].width, expected[codes[i]].width) << i;
    }
    EXPECT_EQ(again[0].text, QStringLiteral("fi"));
    EXPECT_EQ(again[1].text, QStringLiteral("B"));
    EXPECT_EQ(again[1].width, 700);
    EXPECT_EQ(again[4].width, 300);
    EXPECT_TRUE(again[2].wordSpace);
}

} // namespace
