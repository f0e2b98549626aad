// Text operators on the trace device: text position and advances, TJ, render modes with their
// clip and "None" colours, glyph names and font entries that draw nothing, Type 3 glyph
// procedures (widths in glyph space, invisible modes, uncoloured glyphs), the fonts and forms
// kept from page to page, and the page budget against nested glyph procedures.
#include "content_fixture.h"

#include "engine/context/engine_context.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using namespace contenttest;

// A simple font without a program: its glyphs come from an installed font, so glyph ids and
// outlines vary by host; the tests read codes, positions, advances and texts only.
const QByteArray kSimpleFont = "<< /Type /Font /Subtype /Type1 /BaseFont /NoSuchFontAnywhere /FirstChar 32 "
                               "/LastChar 66 /Widths [250 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 "
                               "0 0 0 0 500 600] >>";

// Type 3 font: FontMatrix 0.01, code 65 (/a) draws a 50 x 50 square, width 100 glyph units.
const QByteArray kType3Font = "<< /Type /Font /Subtype /Type3 /FontMatrix [0.01 0 0 0.01 0 0] /FontBBox [0 0 100 "
                              "100] /CharProcs << /a 11 0 R >> /Encoding << /Type /Encoding /Differences [65 /a] "
                              ">> /FirstChar 65 /LastChar 65 /Widths [100] /Resources << >> >>";

PdfFixture textPage(const QByteArray &content, const QByteArray &extraResources = "")
{
    PdfFixture f;
    f.pageEntries = {"/MediaBox [0 0 200 200] /Resources << /Font << /F1 10 0 R /T3 12 0 R /V1 13 0 R /N1 14 0 R "
                     "/Z0 15 0 R /H0 16 0 R >> "
                     + extraResources + " >>"};
    f.pageContents = {content};
    f.objects.insert(10, kSimpleFont);
    f.objects.insert(11, stream("", "0 0 50 50 re f"));
    f.objects.insert(12, kType3Font);
    // Vertical Type 0 font without a program: DW 1000, so vx 500 and vy 880 by default.
    f.objects.insert(13, "<< /Type /Font /Subtype /Type0 /BaseFont /NoSuchCidFont /Encoding /Identity-V "
                         "/DescendantFonts [<< /Type /Font /Subtype /CIDFontType0 /BaseFont /NoSuchCidFont >>] >>");
    // Glyph names by the glyph list's rules, and a code taken out of the encoding by .notdef.
    f.objects.insert(
        14,
        "<< /Type /Font /Subtype /Type1 /BaseFont /NoSuchFontAnywhere /FirstChar 65 /LastChar 72 "
        "/Widths [500 500 500 500 500 500 500 500] /Encoding << /BaseEncoding /WinAnsiEncoding /Differences [65 /zero.os /f_f /a.sc /uni00410042 /u1F600 /g12 /.notdef] "
        ">> >>");
    // Horizontal Type 0 fonts with DW 0 and without DW.
    f.objects.insert(15, "<< /Type /Font /Subtype /Type0 /BaseFont /NoSuchCidFont /Encoding /Identity-H "
                         "/DescendantFonts [<< /Type /Font /Subtype /CIDFontType0 /BaseFont /NoSuchCidFont /DW 0 >>] "
                         ">>");
    f.objects.insert(16, "<< /Type /Font /Subtype /Type0 /BaseFont /NoSuchCidFont /Encoding /Identity-H "
                         "/DescendantFonts [<< /Type /Font /Subtype /CIDFontType0 /BaseFont /NoSuchCidFont >>] >>");
    return f;
}

// "g" lines without the glyph id and box: "CODE X Y ADV TEXT".
QByteArrayList glyphLines(const QByteArrayList &lines)
{
    QByteArrayList out;
    for (const QByteArray &line : lines) {
        if (!line.startsWith("g "))
            continue;
        const QByteArrayList f = line.split(' ');
        out.append(f[1] + ' ' + f[3] + ' ' + f[4] + ' ' + f[5] + ' ' + f[7]);
    }
    return out;
}

QByteArrayList linesStarting(const QByteArrayList &lines, const QByteArray &prefix)
{
    QByteArrayList out;
    for (const QByteArray &line : lines)
        if (line.startsWith(prefix))
            out.append(line);
    return out;
}

struct PositionCase {
    const char *name;
    QByteArray content;
    QByteArrayList glyphs;
};

TEST(TextOperators, PositionsAndAdvances)
{
    const PositionCase cases[] = {
        {"no font neither draws nor moves", "BT 10 10 Td (A) Tj /F1 10 Tf (A) Tj ET", {"65 10 10 5 U+0041"}},
        {"scaling 50 halves the advance",
         "BT /F1 10 Tf 50 Tz 10 10 Td (AB) Tj ET",
         {"65 10 10 2.5 U+0041", "66 12.5 10 3 U+0042"}},
        {"word spacing before the scaling",
         "BT /F1 10 Tf 50 Tz 4 Tw 10 10 Td ( A) Tj ET",
         {"32 10 10 3.25 U+0020", "65 13.25 10 2.5 U+0041"}},
        {"TJ 1000 moves one size left",
         "BT /F1 12 Tf 50 50 Td [(A) 1000 (A)] TJ ET",
         {"65 50 50 6 U+0041", "65 44 50 6 U+0041"}},
        {"Tm and the CTM scale the text",
         "2 0 0 2 0 0 cm BT /F1 10 Tf 1 0 0 1 5 5 Tm (A) Tj ET",
         {"65 10 10 10 U+0041"}},
        {"T* and quote use the leading", "BT /F1 10 Tf 12 TL 0 100 Td (A) ' ET", {"65 0 88 5 U+0041"}},
        {"rise lifts the origin", "BT /F1 10 Tf 3 Ts 0 0 Td (A) Tj ET", {"65 0 3 5 U+0041"}},
        {"vertical glyphs hang from their origin and move down",
         "BT /V1 10 Tf 50 100 Td <00410042> Tj ET",
         {"65 45 91.2 10 U+0041", "66 45 81.2 10 U+0042"}},
        {"vertical TJ numbers move down unscaled",
         "BT /V1 12 Tf 50 Tz 50 100 Td [<0041> 1000 <0041>] TJ ET",
         {"65 47 89.44 12 U+0041", "65 47 65.44 12 U+0041"}},
        {"DW 0 is kept: the glyphs do not advance",
         "BT /Z0 10 Tf 10 10 Td <00410042> Tj ET",
         {"65 10 10 0 U+0041", "66 10 10 0 U+0042"}},
        {"without DW a CID advances 1000", "BT /H0 10 Tf 10 10 Td <0041> Tj ET", {"65 10 10 10 U+0041"}},
        {"glyph names: suffixes dropped, ligature parts and uni groups joined, a name of nothing keeps the code",
         "BT /N1 10 Tf 0 0 Td (ABCDEF) Tj ET",
         {"65 0 0 5 U+0030", "66 5 0 5 U+0066,U+0066", "67 10 0 5 U+0061", "68 15 0 5 U+0041,U+0042",
          "69 20 0 5 U+1F600", "70 25 0 5 U+0046"}},
        {"a Type 3 glyph gives the text of its name", "BT /T3 20 Tf 100 50 Td (A) Tj ET", {"65 100 50 20 U+0061"}},
    };
    for (const PositionCase &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(glyphLines(runPages(textPage(c.content).build(), {1})), c.glyphs);
    }
}

TEST(TextOperators, RenderModesReachTheDevice)
{
    struct ModeCase {
        const char *name;
        QByteArray content;
        bool outlines;
        QByteArray showLine;
        bool clips;
    };
    const ModeCase cases[] = {
        {"mode 7 without outlines still clips", "BT /F1 10 Tf 7 Tr 10 10 Td (A) Tj ET", false,
         "showGlyphs 1 7 1 NoSuchFontAnywhere", true},
        {"fill None drops filling", "/Separation cs /Sep scn BT /F1 10 Tf 2 Tr (A) Tj ET", true,
         "showGlyphs 1 1 1 NoSuchFontAnywhere", false},
        {"both None leave clipping only", "/Separation cs /Sep scn /Separation CS /Sep SCN BT /F1 10 Tf 6 Tr (A) Tj ET",
         true, "showGlyphs 1 7 1 NoSuchFontAnywhere", true},
        {"mode 3 passes unchanged", "BT /F1 10 Tf 3 Tr (A) Tj ET", true, "showGlyphs 1 3 1 NoSuchFontAnywhere", false},
    };
    for (const ModeCase &c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray content = c.content;
        content.replace("/Separation cs", "/CS0 cs").replace("/Separation CS", "/CS0 CS");
        content.replace("/Sep scn", "1 scn").replace("/Sep SCN", "1 SCN");
        RunOptions options;
        options.outlines = c.outlines;
        const QByteArrayList lines = runPages(textPage(content,
                                                       "/ColorSpace << /CS0 [/Separation /None /DeviceGray "
                                                       "<< /FunctionType 2 /Domain [0 1] /C0 [1] /C1 [0] /N 1 >>] >>")
                                                  .build(),
                                              {1}, options);
        EXPECT_EQ(linesStarting(lines, "showGlyphs"), QByteArrayList{c.showLine});
        const QByteArrayList clips = linesStarting(lines, "clipPath");
        EXPECT_EQ(clips.size(), c.clips ? 1 : 0);
        const QByteArrayList glyphs = linesStarting(lines, "g ");
        ASSERT_EQ(glyphs.size(), 1);
        EXPECT_EQ(glyphs[0].split(' ')[6] == "-", !c.outlines) << glyphs[0].constData();
    }
}

// A code that Differences name .notdef draws nothing, where the base encoding has a glyph.
TEST(TextOperators, NotdefInDifferencesDrawsNothing)
{
    const QByteArrayList glyphs = linesStarting(runPages(textPage("BT /N1 10 Tf (GH) Tj ET").build(), {1}), "g ");
    ASSERT_EQ(glyphs.size(), 2);
    const QByteArrayList notdef = glyphs[0].split(' ');
    EXPECT_EQ(notdef[2] + ' ' + notdef[6] + ' ' + notdef[7], "0 - -") << glyphs[0].constData();
    const QByteArrayList b = glyphs[1].split(' ');
    EXPECT_NE(b[2], "0") << glyphs[1].constData();
    EXPECT_NE(b[6], "-") << glyphs[1].constData();
}

TEST(TextOperators, Type3GlyphsRunAsContent)
{
    // Widths are glyph space: 100 units at FontMatrix 0.01 and size 20 place glyphs 20 pt apart.
    const QByteArrayList lines = runPages(textPage("BT /T3 20 Tf 100 50 Td (AAA) Tj ET").build(), {1});
    // The run goes to the device without outlines, for its text.
    EXPECT_EQ(linesStarting(lines, "showGlyphs"), QByteArrayList{"showGlyphs 3 0 3 Unknown"});
    const QByteArrayList fills = linesStarting(lines, "fillPath");
    ASSERT_EQ(fills.size(), 3);
    EXPECT_TRUE(fills[0].startsWith("fillPath nz 5 100 50 110 60 ")) << fills[0].constData();
    EXPECT_TRUE(fills[1].startsWith("fillPath nz 5 120 50 130 60 ")) << fills[1].constData();
    EXPECT_TRUE(fills[2].startsWith("fillPath nz 5 140 50 150 60 ")) << fills[2].constData();

    // A code without width or procedure advances by MissingWidth in glyph space (70 units, 14
    // pt here), not at all without one, as the peers draw it.
    const QByteArrayList fallback = linesStarting(runPages(textPage("BT /T3 20 Tf 0 0 Td (BA) Tj ET").build(), {1}),
                                                  "fillPath");
    ASSERT_EQ(fallback.size(), 1);
    EXPECT_TRUE(fallback[0].startsWith("fillPath nz 5 0 0 10 10 ")) << fallback[0].constData();
    PdfFixture described = textPage("BT /T3 20 Tf 0 0 Td (BA) Tj ET");
    described.objects[12] = QByteArray(kType3Font)
                                .replace(
                                    "/Resources << >>",
                                    "/Resources << >> /FontDescriptor << /Type /FontDescriptor /MissingWidth 70 >>");
    const QByteArrayList missing = linesStarting(runPages(described.build(), {1}), "fillPath");
    ASSERT_EQ(missing.size(), 1);
    EXPECT_TRUE(missing[0].startsWith("fillPath nz 5 14 0 24 10 ")) << missing[0].constData();

    // Invisible text paints nothing, also through glyph procedures; its run still goes out.
    for (const char *mode : {"3", "7"}) {
        const QByteArrayList hidden = runPages(
            textPage(QByteArray("BT /T3 20 Tf ") + mode + " Tr 100 50 Td (AA) Tj ET").build(), {1});
        EXPECT_TRUE(linesStarting(hidden, "fillPath").isEmpty()) << mode;
        EXPECT_EQ(linesStarting(hidden, "showGlyphs").size(), 1) << mode;
    }
}

// An uncoloured glyph (d1) paints all its marks, strokes too, in the fill colour of the text,
// its own colour operators ignored; a coloured one (d0) paints in its own colours.
TEST(TextOperators, UncolouredType3GlyphsTakeTheFillColour)
{
    struct Case {
        const char *start;
        const char *fill;
        const char *stroke;
    } cases[] = {
        {"100 0 0 0 50 50 d1", "fill rgb 0 1 0 stroke rgb 0 1 0 ", "fill rgb 0 1 0 stroke rgb 0 1 0 "},
        {"100 0 d0", "fill rgb 1 0 0 stroke rgb 0 0 1 ", "fill rgb 1 0 0 stroke rgb 0 0 1 "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.start);
        PdfFixture f = textPage("0 1 0 rg 1 0 1 RG BT /T3 20 Tf 100 50 Td (A) Tj ET");
        f.objects.insert(11, stream("", QByteArray(c.start) + " 1 0 0 rg 0 0 1 RG 5 w 0 0 m 50 50 l S 0 0 50 50 re f"));
        const QByteArrayList lines = runPages(f.build(), {1});
        const QByteArrayList strokes = linesStarting(lines, "strokePath");
        const QByteArrayList fills = linesStarting(lines, "fillPath");
        ASSERT_EQ(strokes.size(), 1);
        ASSERT_EQ(fills.size(), 1);
        EXPECT_TRUE(strokes[0].contains(c.stroke)) << strokes[0].constData();
        EXPECT_TRUE(fills[0].contains(c.fill)) << fills[0].constData();
    }
}

// An interpreter keeps the fonts and forms that pages go on using and lets the others go over a
// long run: a run of 100 pages, each with a font and a form of its own besides fonts and forms
// used again after many pages, draws every page as an interpreter that draws only that page.
TEST(TextOperators, FontsAndFormsKeptFromPageToPageDrawAsWhenFirstRead)
{
    constexpr int kPages = 100;
    PdfFixture f = textPage("");
    f.pageEntries.clear();
    f.pageContents.clear();
    f.objects.insert(20, stream("/Type /XObject /Subtype /Form /BBox [0 0 200 200]", "5 5 20 20 re f"));
    const auto usedOn = [](int page, std::initializer_list<int> pages) {
        return std::find(pages.begin(), pages.end(), page) != pages.end();
    };
    for (int page = 1; page <= kPages; ++page) {
        const QByteArray n = QByteArray::number(page);
        f.objects.insert(1000 + page, "<< /Type /Font /Subtype /Type1 /BaseFont /NoSuchFontAnywhere /FirstChar 65 "
                                      "/LastChar 65 /Widths ["
                                          + QByteArray::number(100 + 5 * page) + "] >>");
        f.objects.insert(2000 + page, stream("/Type /XObject /Subtype /Form /BBox [0 0 200 200]", n + " 0 10 10 re f"));
        f.pageEntries.append("/MediaBox [0 0 200 200] /Resources << /Font << /F1 10 0 R /T3 12 0 R /P "
                             + QByteArray::number(1000 + page) + " 0 R >> /XObject << /Fs 20 0 R /Fp "
                             + QByteArray::number(2000 + page) + " 0 R >> >>");
        QByteArray content = "BT /P 10 Tf 10 10 Td (AA) Tj ET /Fp Do";
        if (usedOn(page, {1, 2, 90, 100}))
            content += " BT /F1 10 Tf 10 50 Td (AB) Tj ET";
        if (usedOn(page, {1, 99}))
            content += " BT /T3 20 Tf 100 50 Td (A) Tj ET";
        if (usedOn(page, {1, 2, 3, 50, 100}))
            content += " /Fs Do";
        f.pageContents.append(content);
    }
    const QByteArray pdf = f.build();
    QList<int> pages;
    QByteArrayList alone;
    for (int page = 1; page <= kPages; ++page) {
        pages.append(page);
        alone += runPages(pdf, {page});
    }
    EXPECT_EQ(text(runPages(pdf, pages)), text(alone));
}

TEST(TextOperators, GlyphProceduresShowingTextLeaveTheOuterStringsWhole)
{
    // The procedure of /a shows "B" in the simple font; the strings around and between the
    // Type 3 string keep their own glyphs, and each glyph of the Type 3 string shows one "B".
    PdfFixture f = textPage("BT /F1 10 Tf 0 100 Td (AB) Tj /T3 20 Tf (AA) Tj /F1 10 Tf (BA) Tj ET");
    f.objects.insert(11, stream("", "BT /F1 50 Tf (B) Tj ET"));
    QByteArray font = kType3Font;
    font.replace("/Resources << >>", "/Resources << /Font << /F1 10 0 R >> >>");
    f.objects.insert(12, font);
    QByteArrayList texts;
    for (const QByteArray &line : glyphLines(runPages(f.build(), {1}))) {
        const QByteArrayList fields = line.split(' ');
        texts.append(fields.first() + ':' + fields.last());
    }
    // The Type 3 run itself (two glyphs named /a) follows the glyphs its procedures showed.
    EXPECT_EQ(texts, QByteArrayList({"65:U+0041", "66:U+0042", "66:U+0042", "66:U+0042", "65:U+0061", "65:U+0061",
                                     "66:U+0042", "65:U+0041"}));
}

TEST(TextOperators, NestedGlyphProceduresEndAtThePageBudget)
{
    // Each procedure shows a long string of its own font: 8 levels of 300 glyphs.
    PdfFixture f;
    f.pageEntries = {"/MediaBox [0 0 200 200] /Resources << /Font << /T3 12 0 R >> >>"};
    f.pageContents = {"BT /T3 1 Tf (" + QByteArray(300, 'A') + ") Tj ET"};
    f.objects.insert(11, stream("", "BT /T3 1 Tf (" + QByteArray(300, 'A') + ") Tj ET 0 0 1 1 re f"));
    QByteArray font = kType3Font;
    font.replace("/Resources << >>", "/Resources << /Font << /T3 12 0 R >> >>");
    f.objects.insert(12, font);
    RunOptions options;
    options.maxOperations = 1000000;
    const QByteArrayList lines = runPages(f.build(), {1}, options);
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_TRUE(lines.last().startsWith("error ")) << lines.last().constData();
}

TEST(TextOperators, GlyphsShowingType3TextNestOnlyAFewDeep)
{
    // A glyph procedure showing ten glyphs of its own font: at the fourth level the glyph ends
    // at once, with one warning, instead of running until the page budget ends the page.
    PdfFixture f;
    f.pageEntries = {"/MediaBox [0 0 200 200] /Resources << /Font << /T3 12 0 R >> >>"};
    f.pageContents = {"BT /T3 1 Tf (AAAAAAAAAA) Tj ET"};
    f.objects.insert(11, stream("", "0 0 1 1 re f BT /T3 1 Tf (AAAAAAAAAA) Tj ET 0 0 2 2 re f"));
    QByteArray font = kType3Font;
    font.replace("/Resources << >>", "/Resources << /Font << /T3 12 0 R >> >>");
    f.objects.insert(12, font);
    QByteArray log;
    teskpdf::engineContext().logBuffer = &log;
    RunOptions options;
    options.maxOperations = 1000000;
    const QByteArrayList lines = runPages(f.build(), {1}, options);
    teskpdf::engineContext().logBuffer = nullptr;
    EXPECT_TRUE(linesStarting(lines, "error").isEmpty()) << lines.last().constData();
    EXPECT_EQ(log, "PSEngine WARNING: Type 3 glyphs nested more than 3 deep, glyph ended\n");
    // Glyphs of levels 1 and 2 paint both squares; the 1000 of level 3 end at their text,
    // after the first square.
    EXPECT_EQ(linesStarting(lines, "fillPath").size(), 1000 + 2 * (10 + 100));
}

TEST(TextOperators, TextClipAppliesAtEndText)
{
    const QByteArrayList lines = runPages(textPage("BT /F1 10 Tf 4 Tr 10 10 Td (A) Tj ET 0 0 200 200 re f").build(),
                                          {1});
    const qsizetype clip = lines.indexOf(linesStarting(lines, "clipPath").value(0));
    const qsizetype end = lines.indexOf("endText");
    ASSERT_GE(clip, 0);
    EXPECT_EQ(clip, end + 1);
    const QByteArrayList fills = linesStarting(lines, "fillPath");
    ASSERT_EQ(fills.size(), 1);
    EXPECT_FALSE(fills[0].contains("clip none")) << fills[0].constData();
}

} // namespace
