// Structured output: the record stream of pages (state only on change, paths, markers), the
// page loop's range, progress and cancellation, and the text structure of placed glyphs.
#include "engine/content/structured_output.h"

#include "content_fixture.h"
#include "engine/devices/struct_device.h"
#include "tests/support/recording_reporter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace {

using namespace teskpdf;
using namespace contenttest;
using testsupport::RecordingReporter;

// Runs the page loop over a PDF held in memory and returns the records the reporter collected. A
// first and last of 0 take in the whole document, and a cancelAt of 0 never cancels. The result is
// expected to be 0 in each run made through here, including the cancelled one and the one with a
// failing page.
QByteArrayList structured(const QByteArray &pdf, int first = 0, int last = 0, int cancelAt = 0)
{
    auto document = PdiDocument::open(pdf, QStringLiteral("fixture"), QString(), false);
    RecordingReporter reporter;
    reporter.cancelAt = cancelAt;
    // The scope is declared after the reporter, so it is destroyed first and never outlives the
    // object it points to.
    ReporterScope scope(&reporter);
    PsEngineOptions options;
    options.firstPage = first;
    options.lastPage = last;
    EXPECT_EQ(writeStructuredOutput(options, document.get()), 0);
    return reporter.lines;
}

// As with the other fixtures, resources are the bare entries of the dictionary; by default it is
// empty.
PdfFixture onePage(const QByteArray &content, const QByteArray &resources = "")
{
    PdfFixture f;
    f.pageEntries = {"/MediaBox [0 0 100 100] /Resources << " + resources + " >>"};
    f.pageContents = {content};
    return f;
}

// A line begins with the number of its record, then its name and values. These lists fit a run of
// a single page, where progress goes straight from 0 to 100.
const QByteArrayList kPageStart = {"2 progress 0", "36 marker \"PageMediaBox 0.0000 0.0000 100.0000 100.0000\"",
                                   "9 pageSize 100 100", "7 pageBegin 1", "37 wantsTextStructure"};
const QByteArrayList kPageEnd = {"37 wantsTextStructure", "8 pageEnd", "2 progress 100"};

// The records expected for a square from the origin. The kind is 0 for a fill, 2 for a stroke and
// 3 for a clip. The 5 counts points: the start and four lines, the last of which returns to the
// start and so brings the closePath.
QByteArrayList square(int kind, int size)
{
    const QByteArray s = QByteArray::number(size);
    return {"21 pathReset 0 0",
            "20 pathBegin " + QByteArray::number(kind) + " 5",
            "23 moveTo 0 0",
            "24 lineTo " + s + " 0",
            "24 lineTo " + s + ' ' + s,
            "24 lineTo 0 " + s,
            "24 lineTo 0 0",
            "26 closePath 0",
            "22 pathEnd"};
}

TEST(StructuredOutput, PageRecords)
{
    // What the first drawing in default colour sends ahead of its path. An alpha of 1 becomes an
    // opacity of 100, and black goes out as four CMYK components, 0 0 0 1.
    const QByteArrayList opaqueBlack = {"36 marker \"TPY: ca 1.0000\"", "36 marker \"TPY: CA 1.0000\"",
                                        "13 setOpacity 100", "11 setColor 4 0 0 0 1"};
    // In the second row the triangle ends on its start, so it has 4 points and a closePath, while
    // the later path of 3 points stays open. The tint 0.5 of Gold halves C1, 0.2 0.4 0.6 0.8, to
    // the 0.1 0.2 0.3 0.4 in its setColor.
    struct Case {
        const char *name;
        PdfFixture pdf;
        // The records between page start and page end. When Q restores the state in the clip row,
        // there is no record to undo a clip; the page's own box is sent as the new one, hence
        // square(3, 100) before the last fill.
        QByteArrayList body;
    } cases[] = {
        {"a black fill sends the state once, its repeat only the path", onePage("0 0 5 5 re f 0 0 5 5 re f"),
         opaqueBlack + square(0, 5) + square(0, 5)},
        {"an open polyline back at its start is closed, RGB and spot colours",
         onePage("0 1 0 rg 0 0 m 3 0 l 0 4 l 0 0 l f /S cs 0.5 scn 0 0 m 1 1 l 2 0 l f",
                 "/ColorSpace << /S [/Separation /Gold /DeviceCMYK << /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] "
                 "/C1 [0.2 0.4 0.6 0.8] /N 1 >>] >>"),
         opaqueBlack.mid(0, 3)
             + QByteArrayList{"11 setColor 3 0 1 0 0", "21 pathReset 0 0", "20 pathBegin 0 4", "23 moveTo 0 0",
                              "24 lineTo 3 0", "24 lineTo 0 4", "24 lineTo 0 0", "26 closePath 0", "22 pathEnd",
                              "12 setSpotColor \"Gold\" 0.5 0.1 0.2 0.3", "11 setColor 4 0.1 0.2 0.3 0.4",
                              "21 pathReset 0 0", "20 pathBegin 0 3", "23 moveTo 0 0", "24 lineTo 1 1", "24 lineTo 2 0",
                              "22 pathEnd"}},
        {"a clip is sent when set and when the next drawing leaves it",
         onePage("q 0 0 2 2 re W n 0 0 5 5 re f Q 0 0 5 5 re f"),
         square(3, 2) + opaqueBlack + square(0, 5) + square(3, 100) + square(0, 5)},
    };
    for (const Case &c : cases)
        EXPECT_EQ(text(structured(c.pdf.build())), text(kPageStart + c.body + kPageEnd)) << c.name;
}

// The fixture's default entries are cleared first, so the result has exactly the asked number of
// pages. They are empty, which leaves little in the output besides progress and page records.
PdfFixture pages(int count)
{
    PdfFixture f;
    f.pageEntries.clear();
    f.pageContents.clear();
    for (int i = 1; i <= count; ++i) {
        f.pageEntries.append("/MediaBox [0 0 100 100]");
        f.pageContents.append("");
    }
    return f;
}

QByteArrayList progressAndPages(const QByteArrayList &lines)
{
    QByteArrayList out;
    for (const QByteArray &line : lines) {
        // The blank after the number matters: without it "2" would also match 20 pathBegin and "1"
        // would match 11 setColor.
        if (line.startsWith("2 ") || line.startsWith("7 ") || line.startsWith("1 "))
            out.append(line);
    }
    return out;
}

TEST(StructuredOutput, RangeProgressAndCancel)
{
    const QByteArray ten = pages(10).build();
    // Page 1 takes its Contents from object 10, whose filter does not exist, so decoding it fails.
    // Page 2 stays valid and shows whether the loop goes on.
    PdfFixture broken = pages(2);
    broken.pageContents[0] = QByteArray();
    broken.pageEntries[0] += " /Contents 10 0 R";
    broken.objects[10] = stream("/Filter /BogusDecode", "");
    struct Case {
        const char *name;
        QByteArray pdf;
        // first and last count pages from 1, with 0 for no limit. cancelAt is the number of the
        // progress call at which the recorder asks to stop; 1 stops before any page begins.
        int first, last, cancelAt;
        // Progress is the share of the chosen range, not of the document. For pages 9 to 10 the
        // value after page 9 is 1/2, or 50. The failed page counts as done too, so its run also
        // passes through 50.
        QByteArrayList expected;
    } cases[] = {
        {"3 to 2 renders nothing", ten, 3, 2, 0, {"2 progress 100"}},
        {"a last page beyond the end means the end",
         ten,
         9,
         30,
         0,
         {"2 progress 0", "7 pageBegin 9", "2 progress 50", "7 pageBegin 10", "2 progress 100"}},
        {"a first page beyond the end gives the last page",
         ten,
         12,
         0,
         0,
         {"2 progress 0", "7 pageBegin 10", "2 progress 100"}},
        {"pages 1 to 4 report 0 25 50 75 100",
         ten,
         1,
         4,
         0,
         {"2 progress 0", "7 pageBegin 1", "2 progress 25", "7 pageBegin 2", "2 progress 50", "7 pageBegin 3",
          "2 progress 75", "7 pageBegin 4", "2 progress 100"}},
        {"cancel at the first call sends nothing more", ten, 0, 0, 1, {"2 progress 0"}},
        {"a failed page warns and the run goes on",
         broken.build(),
         0,
         0,
         0,
         {"2 progress 0",
          "1 message \"PSEngine WARNING: structured page 1 failed: Unsupported stream filter 'BogusDecode'\"",
          "2 progress 50", "7 pageBegin 2", "2 progress 100"}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(text(progressAndPages(structured(c.pdf, c.first, c.last, c.cancelAt))), text(c.expected)) << c.name;
    // Without a document the function reports -1 and does not touch the pointer.
    EXPECT_EQ(writeStructuredOutput(PsEngineOptions(), nullptr), -1);
}

// Calls the interpreter does not make yet (glyph runs, images) and alpha, straight to the device.
TEST(StructuredOutput, DeviceRecords)
{
    // The device writes to whichever reporter the scope has made current, so the two come before
    // it and last until it is gone.
    RecordingReporter reporter;
    ReporterScope scope(&reporter);
    StructDevice device;
    device.beginPage(2, 50, 60, 90, {{"CropBox", {1, 2, 3, 4.5}}});
    // Marks where the records of beginPage end; the expected list below starts after them.
    const qsizetype start = reporter.lines.size();
    // Only the fill alpha is changed, and the stroke below uses the other state. Going from half
    // to opaque and back makes the device send the opacity three times. The colour goes out once,
    // since both states are black.
    DeviceGState half;
    half.fillAlpha = 0.5;
    DeviceGState opaque;
    QPainterPath dot;
    // Two points that do not return to the start: the path is announced with 2 points and ends
    // without a closePath.
    dot.moveTo(1, 1);
    dot.lineTo(2, 1);
    device.fillPath(dot, half, false);
    // The first stroke brings the line records, width to dash. The fills do not need them, so they
    // are absent before this call and are not repeated after it.
    device.strokePath(dot, opaque);
    device.fillPath(dot, half, false);
    device.beginText();
    // One glyph standing for two characters. Its text goes out as 66 69 and 2 bytes, but it has
    // one matrix and one position.
    GlyphShape fi;
    fi.text = QStringLiteral("fi");
    fi.origin = QPointF(3, 4);
    fi.glyphMatrix = PdfMatrix{10, 0, 0, 10, 3, 4};
    // A glyph without text is still reported: the marker carries the replacement character FFFD
    // and the byte text a question mark, 3f.
    GlyphShape none;
    none.origin = QPointF(8, 4);
    none.glyphMatrix = PdfMatrix{10, 0, 0, 10, 8, 4};
    // The euro sign is outside Latin-1 and becomes 3f in the byte text, while E9 fits and stays
    // e9. The marker keeps both code points. With no matrix set, the glyph goes out under the
    // identity at 0 0.
    GlyphShape wide;
    wide.text = QString(QChar(0x20AC)) + QChar(0xE9);
    device.showGlyphs({fi, none}, opaque, QStringLiteral("Times"), 1);
    // Same font name and number as the run before, so no font record comes between the two.
    device.showGlyphs({wide}, opaque, QStringLiteral("Times"), 1);
    // An empty run must leave no trace; "Other" does not appear in the expected records, not even
    // as a font change.
    device.showGlyphs({}, opaque, QStringLiteral("Other"), 3);
    device.beginShading(2);
    device.endShading();
    device.beginGroup(true, false, "Multiply");
    device.beginSoftMask(false);
    // This device only passes the mask's drawing on between markers and has no pixels to return,
    // so the image is null.
    EXPECT_TRUE(device.endSoftMask().isNull());
    device.endGroup();
    // Two pixels across 144 points, which is 2 inches, give a resolution of 1 per inch. One pixel
    // over 36 points, half an inch, gives 2.
    QImage rgb(2, 1, QImage::Format_ARGB32);
    rgb.setPixel(0, 0, qRgba(255, 0, 0, 255));
    // The alpha of 128 cannot travel in the three-component row. It follows as a second,
    // one-component image with the row ff80, after a marker that announces it.
    rgb.setPixel(1, 0, qRgba(0, 0, 255, 128));
    device.drawImage(rgb, PdfMatrix{144, 0, 0, 36, 0, 0}, opaque, false);
    // Nine one-bit pixels need two bytes a row. The first eight are set, giving ff. The ninth is
    // cleared while fill has left the padding bits set, giving 7f.
    QImage mask(9, 1, QImage::Format_Mono);
    mask.fill(1);
    mask.setPixel(8, 0, 0);
    // A matrix of zeros gives the image no size on the page, so no resolution can be computed from
    // it and 72 by 72 is reported.
    device.drawImage(mask, PdfMatrix{0, 0, 0, 0, 0, 0}, opaque, true);
    // The text object begun above was not ended, so ending the page has to close it: TXT_END comes
    // just before pageEnd.
    device.endPage();
    const QByteArrayList expected = {"36 marker \"TPY: ca 0.5000\"",
                                     "36 marker \"TPY: CA 0.5000\"",
                                     "13 setOpacity 50",
                                     "11 setColor 4 0 0 0 1",
                                     "21 pathReset 0 0",
                                     "20 pathBegin 0 2",
                                     "23 moveTo 1 1",
                                     "24 lineTo 2 1",
                                     "22 pathEnd",
                                     "36 marker \"TPY: ca 1.0000\"",
                                     "36 marker \"TPY: CA 1.0000\"",
                                     "13 setOpacity 100",
                                     "14 setLineWidth 1",
                                     "15 setLineCap 0",
                                     "16 setLineJoin 0",
                                     "17 setMiterLimit 10",
                                     "18 setFlatness 1",
                                     "19 setDash \"[] 0.0000\"",
                                     "21 pathReset 0 0",
                                     "20 pathBegin 2 2",
                                     "23 moveTo 1 1",
                                     "24 lineTo 2 1",
                                     "22 pathEnd",
                                     "36 marker \"TPY: ca 0.5000\"",
                                     "36 marker \"TPY: CA 0.5000\"",
                                     "13 setOpacity 50",
                                     "21 pathReset 0 0",
                                     "20 pathBegin 0 2",
                                     "23 moveTo 1 1",
                                     "24 lineTo 2 1",
                                     "22 pathEnd",
                                     "36 marker \"TXT_BEGIN\"",
                                     "32 setFontName \"Times\"",
                                     "33 setFontNumber 1",
                                     "34 glyphMatrix 10 0 0 10 3 4",
                                     "23 moveTo 3 4",
                                     "36 marker \"TXT_U 66 69\"",
                                     "35 glyphText 2 6669",
                                     "37 wantsTextStructure",
                                     "34 glyphMatrix 10 0 0 10 8 4",
                                     "23 moveTo 8 4",
                                     "36 marker \"TXT_U FFFD\"",
                                     "35 glyphText 1 3f",
                                     "37 wantsTextStructure",
                                     "34 glyphMatrix 1 0 0 1 0 0",
                                     "23 moveTo 0 0",
                                     "36 marker \"TXT_U 20AC E9\"",
                                     "35 glyphText 2 3fe9",
                                     "37 wantsTextStructure",
                                     "36 marker \"SHD: BEGIN 2\"",
                                     "36 marker \"SHD: END\"",
                                     "36 marker \"TPY: TPGRP BEGIN\"",
                                     "36 marker \"TPY: TPGRP BLENDMODE Multiply\"",
                                     "36 marker \"SOFTMASK: EXTG ALPHA\"",
                                     "36 marker \"SOFTMASK: BEGIN DRAWING\"",
                                     "36 marker \"SOFTMASK: END DRAWING\"",
                                     "36 marker \"TPY: TPGRP END\"",
                                     "36 marker \"TPY: ca 1.0000\"",
                                     "36 marker \"TPY: CA 1.0000\"",
                                     "13 setOpacity 100",
                                     "28 imageResolution 1 2",
                                     "27 imageBegin 2 1 8 3 144 0 0 36 0 0 2 0 0 -1 0 1 3 1 1",
                                     "30 imageRow 6 0 ff00000000ff",
                                     "29 imageEnd",
                                     "36 marker \"TPY: SMask img follows\"",
                                     "28 imageResolution 1 2",
                                     "27 imageBegin 2 1 8 1 144 0 0 36 0 0 2 0 0 -1 0 1 1 -1 1",
                                     "30 imageRow 2 0 ff80",
                                     "29 imageEnd",
                                     "28 imageResolution 72 72",
                                     "27 imageBegin 9 1 1 1 0 0 0 0 0 0 9 0 0 -1 0 1 1 -1 1",
                                     "30 imageRow 2 0 ff7f",
                                     "29 imageEnd",
                                     "36 marker \"TXT_END\"",
                                     "37 wantsTextStructure",
                                     "8 pageEnd"};
    EXPECT_EQ(text(reporter.lines.mid(start)), text(expected));
}

// One glyph to place: its text in UTF-8, the origin on the baseline, the font size, the advance
// along the writing direction, and the turn, counterclockwise in degrees.
struct Glyph {
    const char *text;
    double x, y, size, advance;
    double degrees = 0;
};

// The text-structure records of glyphs placed in one run each, other records left out.
QByteArrayList textStructure(const QList<Glyph> &glyphs, double tolerance = 1.5)
{
    // With layout on, the device gathers the glyphs into words, lines and blocks and sends those
    // when the page ends. The tolerance is what the reporter gives out as its line tolerance.
    RecordingReporter reporter;
    reporter.layout = true;
    reporter.tolerance = tolerance;
    ReporterScope scope(&reporter);
    StructDevice device;
    device.beginPage(1, 500, 500, 0, {});
    DeviceGState state;
    for (const Glyph &g : glyphs) {
        GlyphShape shape;
        shape.text = QString::fromUtf8(g.text);
        shape.origin = QPointF(g.x, g.y);
        const double a = g.degrees * M_PI / 180;
        // Size and turn in one matrix. At 90 degrees and size 10 it is 0 10 -10 0, apart from
        // rounding, so the baseline runs up the page.
        shape.glyphMatrix = PdfMatrix{
            g.size * std::cos(a), g.size * std::sin(a), -g.size * std::sin(a), g.size * std::cos(a), g.x, g.y};
        shape.advance = g.advance;
        device.showGlyphs({shape}, state, QStringLiteral("F"), 1);
    }
    device.endPage();
    QByteArrayList out;
    for (const QByteArray &line : reporter.lines) {
        const int slot = line.left(line.indexOf(' ')).toInt();
        // Keeps the page info, the tolerance and the records from textBounds to word. The
        // per-glyph records, 32 to 37, would otherwise come in between.
        if ((slot >= 42 && slot <= 49) || slot == 38 || slot == 41 || slot == 40)
            out.append(line);
    }
    return out;
}

// Only the word texts with their spaceAfter flags, and block boundaries as "|".
QByteArrayList wordsOf(const QByteArrayList &records)
{
    // Reduces the records to what the table is about, so that its rows need no coordinates. "|"
    // marks the beginning of a block, and a "+" after a word means that a space follows it.
    QByteArrayList out;
    for (const QByteArray &line : records) {
        if (line.startsWith("44 "))
            out.append("|");
        if (line.startsWith("46 ")) {
            // angle, width and height; the corner carries rounding noise of the turn
            const QByteArrayList parts = line.split(' ');
            // What remains is the angle, the extent along the writing direction and the extent
            // across it. A 5-point advance at size 10 and 90 degrees gives 46 90 5 11.
            out.append("46 " + parts[2] + ' ' + parts[5] + ' ' + parts[6]);
        }
        if (line.startsWith("49 ")) {
            const QByteArrayList parts = line.split(' ');
            // The last two fields are the spaceAfter flag and the quoted text. Splitting at blanks
            // works because a word holds no ordinary space.
            out.append(parts[parts.size() - 1] + (parts[parts.size() - 2] == "1" ? "+" : ""));
        }
    }
    return out;
}

TEST(StructuredOutput, TextStructure)
{
    // The gap before a glyph is its x less the previous x plus advance. In the first row b starts
    // at 6 after a ends at 5, a gap of 1 that joins them. The gap from 11 to 12.5 is 1.5 and
    // separates.
    struct Case {
        const char *name;
        // A word's box reaches from 0.25 of the size below the baseline to 0.85 above it: 97.5 to
        // 108.5 for size 10 at y = 100. In the row of equal tops, b gives 91.5 + 17 = 108.5, and
        // the turned c gives 103.5 + 5 = 108.5, so the order has to come from elsewhere.
        QList<Glyph> glyphs;
        // Baselines 12 points apart, as 100 and 88, stay lines of one block for size 10, while 20
        // points apart, as 100 and 80, they begin a new one.
        QByteArrayList words;
    } cases[] = {
        {"a gap of a tenth of the size stays in the word, a wider one ends it with spaceAfter",
         {{"a", 0, 100, 10, 5}, {"b", 6, 100, 10, 5}, {"c", 12.5, 100, 10, 5}},
         {"|", "\"ab\"+", "\"c\""}},
        {"two glyphs alone with a wide gap are two words",
         {{"a", 0, 100, 10, 5}, {"b", 9, 100, 10, 5}},
         {"|", "\"a\"+", "\"b\""}},
        {"letters that abut: a gap of a third of the size is a word space",
         {{"a", 0, 100, 10, 5},
          {"b", 5, 100, 10, 5},
          {"c", 10, 100, 10, 5},
          {"d", 18.3, 100, 10, 5},
          {"e", 23.3, 100, 10, 5}},
         {"|", "\"abc\"+", "\"de\""}},
        {"gaps 1 1 3 in 10-point text: the 3-point gap ends the word with spaceAfter",
         {{"a", 0, 100, 10, 5}, {"b", 6, 100, 10, 5}, {"c", 12, 100, 10, 5}, {"d", 20, 100, 10, 5}},
         {"|", "\"abc\"+", "\"d\""}},
        {"without positive gaps kerned overlaps stay in the word",
         {{"a", 0, 100, 10, 5}, {"b", 4, 100, 10, 5}, {"c", 0, 80, 10, 5}, {"d", 4.5, 80, 10, 5}},
         {"|", "\"ab\"", "|", "\"cd\""}},
        {"a space run sets spaceAfter, another baseline does not",
         {{"a", 0, 100, 10, 5}, {" ", 5, 100, 10, 3}, {"b", 8, 100, 10, 5}, {"c", 0, 88, 10, 5}},
         {"|", "\"a\"+", "\"b\"", "\"c\""}},
        {"words keep content order when drawn right to left",
         {{"b", 50, 100, 10, 5}, {"a", 0, 100, 10, 5}},
         {"|", "\"b\"", "\"a\""}},
        {"a no-break space alone is dropped, U+FFFD kept",
         {{"\xc2\xa0", 0, 50, 10, 5}, {"x", 30, 100, 10, 5}, {"\xef\xbf\xbd", 36, 100, 10, 5}},
         {"|", "\"x\xef\xbf\xbd\""}},
        {"a heading 30 points above 10-point body starts its own block",
         {{"H", 0, 130, 20, 10}, {"b", 0, 100, 10, 5}, {"c", 0, 88, 10, 5}},
         {"|", "\"H\"", "|", "\"b\"", "\"c\""}},
        {"text turned 90 degrees forms its own group with a rotation record",
         {{"a", 0, 100, 10, 5}, {"u", 200, 0, 10, 5, 90}, {"p", 200, 6, 10, 5, 90}},
         {"|", "\"a\"", "46 90 11 11", "|", "\"up\""}},
        {"blocks with equal tops keep their creation order",
         {{"a", 0, 100, 10, 5}, {"b", 200, 91.5, 20, 10}, {"c", 0, 103.5, 10, 5, 90}},
         {"|", "\"a\"", "|", "\"b\"", "46 90 5 11", "|", "\"c\""}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(text(wordsOf(textStructure(c.glyphs))), text(c.words)) << c.name;

    // The whole record sequence of one word.
    EXPECT_EQ(
        text(textStructure({{"a", 0, 100, 10, 5}})),
        text({"40 pageInfo 1 500 500", "38 lineTolerance", "42 textBounds 0 5 97.5 108.5 10 10",
              "44 blockBegin 0 0 5 97.5 108.5 10 10", "47 lineBegin 0", "49 word 0 5 97.5 108.5 100 \"F\" 10 0 \"a\"",
              "48 lineEnd", "45 blockEnd", "43 textEnd", "41 pageInfoEnd"}));
}

TEST(StructuredOutput, TextStructureBudgetAndHostileNumbers)
{
    RecordingReporter reporter;
    reporter.layout = true;
    ReporterScope scope(&reporter);
    StructDevice device;
    // The forty directions below need 0 + 1 + ... + 39 = 780 comparisons, far above 50, so the
    // analysis has to give up.
    device.textStructureBudget = 50;
    device.beginPage(7, 500, 500, 0, {});
    DeviceGState state;
    // Forty writing directions: each glyph is compared with every direction before it.
    for (int i = 0; i < 40; ++i) {
        GlyphShape g;
        g.text = QStringLiteral("x");
        g.origin = QPointF(0, i * 20);
        const double a = i * M_PI / 180;
        // Only the first two entries turn, one degree a glyph, so no two glyphs share a writing
        // direction.
        g.glyphMatrix = PdfMatrix{10 * std::cos(a), 10 * std::sin(a), 0, 10, 0, double(i * 20)};
        device.showGlyphs({g}, state, QStringLiteral("F"), 1);
    }
    // Not-a-number, both infinities and a huge finite value go into position, matrix and advance
    // alike. They arrive at the device while it is also running out of budget.
    for (double bad : {qQNaN(), qInf(), -qInf(), 1e300}) {
        GlyphShape g;
        g.text = QStringLiteral("y");
        g.origin = QPointF(bad, bad);
        g.glyphMatrix = PdfMatrix{bad, bad, 0, 10, bad, bad};
        g.advance = bad;
        device.showGlyphs({g}, state, QStringLiteral("F"), 1);
    }
    device.endPage();
    // The page number in the warning is the one given to beginPage. Without structure the page
    // still ends normally.
    EXPECT_TRUE(
        reporter.lines.contains("1 message \"PSEngine WARNING: page 7: text structure left out, too much text\""));
    // Giving up leaves out the structure as a whole: neither the text bounds nor a single word may
    // have been sent before the budget ran out.
    for (const QByteArray &line : reporter.lines)
        EXPECT_FALSE(line.startsWith("42 ") || line.startsWith("49 ")) << line.constData();

    // Within the budget the same hostile glyphs give words and no crash.
    const QByteArrayList records = textStructure(
        {{"a", qQNaN(), 1, 10, 5}, {"b", 1e300, -1e300, 1e300, 1e300}, {"c", 0, qInf(), 10, 5, 45}});
    // textStructure uses a new device with the default budget. Each of the three glyphs must come
    // out as a word of its own, none lost or joined to another.
    EXPECT_EQ(std::count_if(records.begin(), records.end(), [](const QByteArray &l) { return l.startsWith("49 "); }),
              3);
}

// Every word carries the font and fill colour of its own glyphs, also when fonts and colours
// come back, when a group of another writing direction is analysed apart, and on the next
// page; font records go out when the font or its number changes, and again in a new text object.
TEST(StructuredOutput, WordsKeepTheirFontsAndColoursAcrossRunsDirectionsAndPages)
{
    RecordingReporter reporter;
    reporter.layout = true;
    ReporterScope scope(&reporter);
    StructDevice device;
    DeviceGState gray;
    DeviceGState red;
    // RGB uses three of the four components; the last stays 0 and is still printed, as in "11
    // setColor 3 1 0 0 0".
    red.fillColor.kind = DeviceColorRgb;
    red.fillColor.components = {1, 0, 0, 0};
    // Shows a text as a single run, its glyphs 5 points apart along the writing direction. x is
    // the position along that direction and advances on the lambda's own copy.
    auto show = [&](const char *text, double x, double y, double degrees, const DeviceGState &state, const char *font,
                    int fontType = 1) {
        GlyphRun run;
        for (const char *c = text; *c; ++c, x += 5) {
            GlyphShape g;
            g.text = QString(QLatin1Char(*c));
            const double a = degrees * M_PI / 180;
            // For turned text the two coordinates change places, so "gh" with x = 0 and y = 300
            // stands at 300 0 and its next glyph at 300 5, further up the page.
            g.origin = degrees == 0 ? QPointF(x, y) : QPointF(y, x);
            g.glyphMatrix = PdfMatrix{10 * std::cos(a), 10 * std::sin(a), -10 * std::sin(a),
                                      10 * std::cos(a), g.origin.x(),     g.origin.y()};
            g.advance = 4.5; // a gap of half a point between glyphs: within the word
            run.append(g);
        }
        device.showGlyphs(run, state, QString::fromLatin1(font), fontType);
    };
    device.beginPage(1, 500, 500, 0, {});
    device.beginText();
    show("ab", 0, 100, 0, gray, "F");
    show("cd", 0, 80, 0, red, "G");
    show("ef", 0, 60, 0, red, "F");
    // The only turned run, placed between horizontal ones. Its words are sent after those of the
    // horizontal group, so they must not pick up the font or colour of the run shown before or
    // after it.
    show("gh", 0, 300, 90, gray, "G");
    // The same font name as "ef" on the same baseline but with number 3, so both font records go
    // out again. It stands far enough to the right to be a word of its own.
    show("kl", 50, 60, 0, red, "F", 3);
    device.endText();
    // A second text object with an unchanged font: its name and number are sent once more.
    device.beginText();
    show("mn", 100, 60, 0, red, "F", 3);
    device.endText();
    device.endPage();
    // Colour and font start afresh on a new page. Page 1 ended with gray, yet gray is sent again
    // before "ij".
    device.beginPage(2, 500, 500, 0, {});
    show("ij", 0, 100, 0, gray, "H");
    device.endPage();

    QByteArrayList got;
    for (const QByteArray &line : reporter.lines) {
        const QByteArrayList fields = line.split(' ');
        // Font and colour records are kept in their place among the words, since the order is what
        // is being tested. The setOpacity and glyph records would only clutter it.
        if (fields[0] == "11" || fields[0] == "32" || fields[0] == "33" || fields[0] == "7")
            got.append(line);
        else if (fields[0] == "49")
            got.append("word " + fields[7] + ' ' + fields.last());
    }
    // Font records appear as the runs are shown, and the words with their colours follow when the
    // page ends. Red is sent once for the four red words in a row, and gray returns for "gh".
    EXPECT_EQ(text(got),
              text({"7 pageBegin 1",         "32 setFontName \"F\"",  "33 setFontNumber 1", "32 setFontName \"G\"",
                    "33 setFontNumber 1",    "32 setFontName \"F\"",  "33 setFontNumber 1", "32 setFontName \"G\"",
                    "33 setFontNumber 1",    "32 setFontName \"F\"",  "33 setFontNumber 3", "32 setFontName \"F\"",
                    "33 setFontNumber 3",    "11 setColor 4 0 0 0 1", "word \"F\" \"ab\"",  "11 setColor 3 1 0 0 0",
                    "word \"G\" \"cd\"",     "word \"F\" \"ef\"",     "word \"F\" \"kl\"",  "word \"F\" \"mn\"",
                    "11 setColor 4 0 0 0 1", "word \"G\" \"gh\"",     "7 pageBegin 2",      "32 setFontName \"H\"",
                    "33 setFontNumber 1",    "11 setColor 4 0 0 0 1", "word \"H\" \"ij\""}));
}

// A page of 100,000 glyphs, each on its own baseline: the backward line search would need
// 5 × 10^9 comparisons and give up; the baseline index finds every line within the budget.
TEST(StructuredOutput, ManyBaselinesStayWithinTheBudget)
{
    // Counts instead of recording, so that 100,000 glyphs do not leave several lines each in
    // memory. wantsLayout has to return true, or no words would be built.
    class Counting : public PsReporter {
    public:
        bool wantsLayout() override { return true; }
        void message(const QString &text) override { messages.append(text); }
        // Called for a finished word rather than for a placed glyph. The two numbers agree in this
        // test because no word has more than one glyph.
        void glyph(float, float, float, float, float, const QString &, float, bool, const QByteArray &) override
        {
            ++words;
        }
        QStringList messages;
        int words = 0;
    } reporter;
    ReporterScope scope(&reporter);
    StructDevice device;
    device.beginPage(1, 500, 500, 0, {});
    DeviceGState state;
    constexpr int count = 100000;
    for (int i = 0; i < count; ++i) {
        GlyphShape g;
        g.text = QStringLiteral("x");
        // Baselines 20 points apart at size 10 are too far from each other to share a line. They
        // run far beyond the page height of 500, which must not cause glyphs to be dropped.
        g.origin = QPointF(0, i * 20.0);
        g.glyphMatrix = PdfMatrix{10, 0, 0, 10, 0, i * 20.0};
        g.advance = 5;
        device.showGlyphs({g}, state, QStringLiteral("F"), 1);
    }
    device.endPage();
    // An empty list shows that the warning about too much text did not come. The count after it
    // shows that no glyph was lost or merged on the way.
    EXPECT_EQ(reporter.messages, QStringList());
    EXPECT_EQ(reporter.words, count);
}

} // namespace
