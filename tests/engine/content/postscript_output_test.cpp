// PostScript and EPS output of PDF pages: the exact text of a page, the range and bounding box
// rules, the numbers written for strokes and images, and the output file left alone when a
// run fails or cannot write.
#include "engine/content/postscript_output.h"

#include "content_fixture.h"
#include "engine/context/engine_context.h"
#include "engine/cos/cos_format.h"
#include "engine/devices/ps_output_device.h"
#include "tests/support/recording_reporter.h"
#include "tests/support/require_tool.h"
#include "tests/support/tool_run.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTransform>

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <random>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace teskpdf;
using namespace contenttest;

// The whole prolog as RedSquareByteForByte expects it, one short name per operator. That test
// compares complete files, so a name added, dropped or moved in the writer must be changed here
// too.
const QByteArray kProlog = "%%BeginProlog\n/m { moveto } bind def\n/l { lineto } bind def\n/c { curveto } bind def\n"
                           "/h { closepath } bind def\n/f { fill } bind def\n/f* { eofill } bind def\n"
                           "/S { stroke } bind def\n/n { newpath } bind def\n/gs { gsave } bind def\n"
                           "/gr { grestore } bind def\n%%EndProlog\n";

// Drives one writer run per call and reads the result back from disk. GoogleTest builds a new
// fixture object for each test, so every test starts with its own empty folder and no output file.
class PostScriptOutput : public ::testing::Test {
protected:
    QTemporaryDir dir{QDir(qEnvironmentVariable("TESK_TEST_TMP", QDir::tempPath())).filePath("psout-XXXXXX")};
    // Initialised from dir, so it has to stay declared after it: members are built in declaration
    // order.
    QString out = dir.filePath("out.ps");

    // Opens the PDF from memory, writes it to the current value of out and hands back the writer's
    // exit code. The defaults first = 0 and last = 0 ask for the whole document.
    int run(const QByteArray &pdf, bool eps, int first = 0, int last = 0, const QString &tempFolder = QString())
    {
        auto document = PdiDocument::open(pdf, QStringLiteral("fixture"), QString(), false);
        PsEngineOptions options;
        options.outputPath = out;
        options.tempFolder = tempFolder;
        options.firstPage = first;
        options.lastPage = last;
        return writePostScriptOutput(options, document.get(), eps);
    }
    // Puts a known three-byte file where the output goes, so a later check for "old" shows whether
    // a failed run touched it. The file is closed by the destructor of seed before the caller goes
    // on.
    bool writeOld() const
    {
        QFile seed(out);
        return seed.open(QIODevice::WriteOnly) && seed.write("old") == 3;
    }
    // The marker text keeps a file that cannot be opened apart from one that exists but is empty.
    QByteArray written() const
    {
        QFile f(out);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }
};

// Pages numbered by their MediaBox width: page i is (i * 100) wide, with a fill of its number.
PdfFixture numberedPages(int count)
{
    PdfFixture f;
    // Both lists are emptied first, so the loop's entries are the only ones and entry i - 1
    // belongs to page i.
    f.pageEntries.clear();
    f.pageContents.clear();
    for (int i = 1; i <= count; ++i) {
        // The width identifies the page in the output: a bounding box of 0 0 900 50 can only come
        // from page 9.
        f.pageEntries.append("/MediaBox [0 0 " + QByteArray::number(i * 100) + " 50]");
        f.pageContents.append("0 0 " + QByteArray::number(i) + " 1 re f");
    }
    return f;
}

TEST_F(PostScriptOutput, RedSquareByteForByte)
{
    PdfFixture f;
    f.pageEntries = {"/MediaBox [0 0 612 792]"};
    f.pageContents = {"1 0 0 rg 0 0 100 100 re f"};
    ASSERT_EQ(run(f.build(), false), 0);
    // One gs and gr pair encloses the page, the other the fill. The rectangle is closed by a line
    // back to 0 0, not by h. The media line is deferred with (atend) because the list of sizes
    // stands in the trailer, as does the page count.
    const QByteArray expected =
        "%!PS-Adobe-3.0\n%%Creator: TESK PSEngine\n%%BoundingBox: 0 0 612 792\n"
        "%%HiResBoundingBox: 0 0 612 792\n%%DocumentMedia: (atend)\n%%LanguageLevel: 2\n"
        "%%EndComments\n"
        + kProlog
        + "%%Page: 1 1\n%%PageMedia: 612x792\n%%BeginPageSetup\n<< /PageSize [612 792] >> setpagedevice\n"
          "%%EndPageSetup\ngs\ngs\n1 0 0 setrgbcolor\nn\n0 0 m\n100 0 l\n100 100 l\n0 100 l\n0 0 l\nf\ngr\n"
          "gr\nshowpage\n%%Trailer\n%%DocumentMedia: 612x792 612 792 0 () ()\n%%Pages: 1\n%%EOF\n";
    // Compared as std::string so that a mismatch is printed as readable text.
    EXPECT_EQ(written().toStdString(), expected.toStdString());
}

TEST_F(PostScriptOutput, RangesBoxesAndStrokes)
{
    const QByteArray tenPages = numberedPages(10).build();
    PdfFixture crop;
    // The fractional crop edges show the rounding: the integral box goes outwards, 10.5 down to 10
    // and 300.25 up to 301, while the fine box keeps the values. The second page has another size,
    // so a box taken from the wrong page would show.
    crop.pageEntries = {"/MediaBox [0 0 400 500] /CropBox [10.5 20 300.25 400]", "/MediaBox [0 0 50 60]"};
    crop.pageContents = {"", ""};
    PdfFixture strokes;
    strokes.pageEntries = {"/MediaBox [0 0 100 100]"};
    // The first stroke has width 0 and must keep it. The cm then doubles everything after it:
    // width 1 becomes 2, the dash [2 1] with phase 0.5 becomes [4 2] with phase 1, and the end
    // point 7 becomes 14.
    strokes.pageContents = {"0 w 0 0 m 10 0 l S 2 0 0 2 0 0 cm 1 w [2 1] 0.5 d 0 0 m 7 0 l S"};
    // One run of the writer with its page range and the lines that prove or disprove the result. A
    // reversed range leaves both lists empty, because the loop compares its whole output instead.
    struct Case {
        const char *name;
        QByteArray pdf;
        bool eps;
        int first, last;
        QByteArrayList present; // lines the output holds
        QByteArrayList absent;  // lines it must not hold
    } cases[] = {
        {"a reversed range writes only the trailer", tenPages, false, 5, 4, {}, {}},
        {"page 0 counts as 1, last 0 means the end",
         tenPages,
         false,
         0,
         0,
         {"%%Page: 1 1", "%%Page: 10 10", "%%Pages: 10", "%%BoundingBox: 0 0 100 50"},
         {}},
        {"a last page beyond the document means the end",
         tenPages,
         false,
         9,
         99,
         {"%%Page: 9 1", "%%Page: 10 2", "%%Pages: 2", "%%BoundingBox: 0 0 900 50"},
         {"%%Page: 8 1"}},
        {"EPS of 3 to 7 holds page 3 only",
         tenPages,
         true,
         3,
         7,
         {"%!PS-Adobe-3.0 EPSF-3.0", "%%Page: 3 1", "%%BoundingBox: 0 0 300 50"},
         {"%%Page: 4 2", "showpage", "%%Pages: 1"}},
        {"the first page's CropBox gives both bounding boxes",
         crop.build(),
         false,
         0,
         0,
         {"%%BoundingBox: 10 20 301 400", "%%HiResBoundingBox: 10.5 20 300.25 400", "%%Page: 2 2"},
         {"%%BoundingBox: 0 0 50 60"}},
        {"line width 0 stays, dashes scale with the matrix",
         strokes.build(),
         false,
         0,
         0,
         {"0 setlinewidth", "2 setlinewidth", "[4 2] 1 setdash", "0 setlinecap", "0 setlinejoin", "10 setmiterlimit",
          "14 0 l"},
         {}},
    };
    for (const Case &c : cases) {
        // Without this, a run that returned 0 but wrote nothing would be judged by the file of the
        // case before.
        QFile::remove(out);
        ASSERT_EQ(run(c.pdf, c.eps, c.first, c.last), 0) << c.name;
        const QByteArrayList lines = written().split('\n');
        // Only a last page above 0 can make a range reversed, since 0 stands for the end of the
        // document. So 5 to 4 lands here, while 0 to 0 and 9 to 99 do not. The exact comparison
        // also shows that no header is written.
        if (c.first > c.last && c.last > 0) {
            EXPECT_EQ(written(), "%%Trailer\n%%Pages: 0\n%%EOF\n") << c.name;
            continue;
        }
        // Whole lines are compared, not substrings: "10 setlinewidth" would not pass for "0
        // setlinewidth".
        for (const QByteArray &line : c.present)
            EXPECT_TRUE(lines.contains(line)) << c.name << ": " << line.constData();
        for (const QByteArray &line : c.absent)
            EXPECT_FALSE(lines.contains(line)) << c.name << ": " << line.constData();
    }
}

// Every page of PostScript output gets its own size on a printer whose paper is A4: Ghostscript's
// bounding box device, which cuts marks at the page's edge, finds each page's box filled whole
// (a page whose CropBox lies off the origin is moved onto its paper). DSC lists each size once.
// EPS sets no page device.
TEST_F(PostScriptOutput, PagesRequestTheirOwnMedia)
{
    // One page of the document together with what is expected of it; the same table builds the
    // PDF, checks the DSC comments and predicts Ghostscript's boxes.
    struct Page {
        QByteArray entries;
        QByteArray fill; // the box as "x y w h"
        QByteArray media;
    };
    // Page 5 repeats the size of page 1, so six pages must give five media entries. On page 6 the
    // CropBox decides: 310 - 10 is 300 wide and 420 - 20 is 400 high, whatever the MediaBox says.
    const Page pages[] = {
        {"/MediaBox [0 0 612 792]", "0 0 612 792", "612x792"},
        {"/MediaBox [0 0 842 595]", "0 0 842 595", "842x595"},
        {"/MediaBox [0 0 612 1008]", "0 0 612 1008", "612x1008"},
        {"/MediaBox [0 0 842 1191]", "0 0 842 1191", "842x1191"},
        {"/MediaBox [0 0 612 792]", "0 0 612 792", "612x792"},
        {"/MediaBox [0 0 400 500] /CropBox [10 20 310 420]", "10 20 300 400", "300x400"},
    };
    PdfFixture f;
    f.pageEntries.clear();
    f.pageContents.clear();
    for (const Page &page : pages) {
        f.pageEntries.append(page.entries);
        f.pageContents.append(page.fill + " re f");
    }
    ASSERT_EQ(run(f.build(), false), 0);
    const QByteArray text = written();
    const QByteArrayList lines = text.split('\n');
    EXPECT_EQ(lines.count("%%DocumentMedia: (atend)"), 1);
    // The sizes come in the order of their first use; the first follows the keyword and the others
    // use the DSC continuation mark %%+.
    EXPECT_TRUE(text.contains("%%Trailer\n%%DocumentMedia: 612x792 612 792 0 () ()\n%%+ 842x595 842 595 0 () ()\n"
                              "%%+ 612x1008 612 1008 0 () ()\n%%+ 842x1191 842 1191 0 () ()\n"
                              "%%+ 300x400 300 400 0 () ()\n%%Pages: 6\n"))
        << text.right(400).toStdString();
    for (const Page &page : pages)
        EXPECT_TRUE(lines.contains("%%PageMedia: " + page.media)) << page.media.constData();

    // A4 is set as the default paper, so a page that failed to request its own size would be cut
    // or measured against A4. The bbox device reports on standard error, which is why the channels
    // are merged before gs.out is parsed.
    const testsupport::ToolResult gs = testsupport::runTool(
        QStringLiteral("gs"),
        {QStringLiteral("-q"), QStringLiteral("-dSAFER"), QStringLiteral("-dBATCH"), QStringLiteral("-dNOPAUSE"),
         QStringLiteral("-sPAPERSIZE=a4"), QStringLiteral("-sDEVICE=bbox"), out},
        QByteArray(), testsupport::Channels::MergeOutput);
    // An exit code of -1 is taken as a tool that could not be started, which skips the rest of the
    // test; another nonzero code is a real failure.
    if (gs.exitCode == -1)
        TESK_SKIP_MISSING() << "Ghostscript is missing";
    ASSERT_EQ(gs.exitCode, 0) << gs.out.constData();
    // The fine box, to a point: the device rounds the integral one up past the edge.
    QByteArrayList boxes;
    for (const QByteArray &line : gs.out.split('\n')) {
        if (!line.startsWith("%%HiResBoundingBox: "))
            continue;
        QByteArrayList numbers;
        // The 20 skipped characters are the prefix "%%HiResBoundingBox: ". Rounding to the nearest
        // point makes a value such as 611.99 count as 612.
        for (const QByteArray &number : line.mid(20).simplified().split(' '))
            numbers.append(QByteArray::number(std::lround(number.toDouble())));
        boxes.append(numbers.join(' '));
    }
    QByteArrayList expected;
    // Every box must start at 0 0, also that of the page cropped at 10 20, which proves the shift.
    // The media text is copied because replace changes the array it is called on: "300x400"
    // becomes "300 400".
    for (const Page &page : pages)
        expected.append("0 0 " + QByteArray(page.media).replace('x', ' '));
    EXPECT_EQ(boxes, expected);

    QFile::remove(out);
    ASSERT_EQ(run(f.build(), true, 4, 4), 0);
    // Page 4 alone as EPS: the bounding box still gives its size, but neither a device request nor
    // any of the media comments may appear.
    EXPECT_FALSE(written().contains("setpagedevice"));
    EXPECT_FALSE(written().contains("Media"));
    EXPECT_TRUE(written().split('\n').contains("%%BoundingBox: 0 0 842 1191"));
}

TEST(PsOutputDevice, NumbersImagesAndGlyphs)
{
    // The rules for numbers: four decimals at most, trailing zeros dropped, no exponent even for
    // 1e20. A tiny negative value rounds to zero but keeps its sign as -0, and NaN and both
    // infinities are written as 0, since PostScript has no token for them.
    struct Number {
        double value;
        QByteArray text;
    } numbers[] = {{12.5, "12.5"},
                   {3, "3"},
                   {0.00004, "0"},
                   {612.33333, "612.3333"},
                   {-0.00004, "-0"},
                   {-0.0, "-0"},
                   {1e20, "100000000000000000000"},
                   {qQNaN(), "0"},
                   {qInf(), "0"},
                   {-qInf(), "0"},
                   {1e6, "1000000"}};
    for (const Number &n : numbers)
        EXPECT_EQ(formatPsNumber(n.value), n.text) << n.text.constData();
    // The integer fast path agrees with the correctly rounded fixed-point form everywhere,
    // halves and large magnitudes included.
    std::mt19937_64 random(23);
    for (int i = 0; i < 200000; ++i) {
        // Powers of ten from -8 to 15, so the values run from far below the last written decimal
        // to far above it.
        const double magnitude = std::pow(10.0, double(int(random() % 24)) - 8);
        // The remainder is unsigned, so it is turned into a double before the subtraction;
        // otherwise values below 1000000 would wrap around. The factor then lies between -1 and 1.
        double v = (double(random() % 2000001) - 1000000) / 1000000 * magnitude;
        // Every fourth value is moved to a multiple of 0.00005. For example 0.00013 times 20000 is
        // 2.6, rounds to 3 and gives 0.00015, halfway between two values of four decimals, where
        // the two methods are most likely to disagree.
        if (i % 4 == 0)
            v = std::round(v * 10000 * 2) / 20000; // exact and near halves of the last decimal
        // Zero is left out of the comparison; the step above produces it for every value smaller
        // than 0.000025.
        if (v == 0)
            continue;
        // An assertion rather than an expectation, so the first mismatch ends the test instead of
        // printing thousands of them.
        ASSERT_EQ(formatPsNumber(v), formatNumber(v)) << v;
    }

    // Used without beginPage, so the buffer holds nothing but the text of the calls made here.
    PsOutputDevice device;
    DeviceGState state;
    QImage rgb(3, 1, QImage::Format_RGB32);
    rgb.fill(Qt::black);
    rgb.setPixel(0, 0, qRgb(255, 0, 0));
    device.drawImage(rgb, PdfMatrix{3, 0, 0, 1, 10, 20}, state, false);
    // The negative height in ImageMatrix turns the rows over, as image rows run downwards and the
    // unit square upwards. The data are three bytes per pixel: ff0000 for the red one, then 000000
    // twice.
    EXPECT_EQ(device.buffer, "gs\n[3 0 0 1 10 20] concat\n/DeviceRGB setcolorspace\n"
                             "<< /ImageType 1 /Width 3 /Height 1 /BitsPerComponent 8 /Decode [0 1 0 1 0 1]\n"
                             "/ImageMatrix [3 0 0 -1 0 1]\n/DataSource currentfile /ASCIIHexDecode filter >> image\n"
                             "ff0000000000000000\n>\ngr\n");

    device.buffer.clear();
    // Ten one-bit pixels need two bytes, while QImage pads each row to four. The expected 80000000
    // is therefore two rows of two bytes without the padding, with pixel 0 in the top bit of the
    // first.
    QImage mask(10, 2, QImage::Format_Mono);
    mask.fill(0);
    mask.setPixel(0, 0, 1);
    // The clip has to come out before the concat, since its path is in page space and not in the
    // image's. The odd-even rule selects eoclip.
    state.hasClip = true;
    state.clipPath.addRect(0, 0, 5, 5);
    state.clipPath.setFillRule(Qt::OddEvenFill);
    state.fillColor.kind = DeviceColorGray;
    state.fillColor.components[0] = 0.5;
    device.drawImage(mask, PdfMatrix{}, state, true);
    EXPECT_EQ(device.buffer,
              "gs\nn\n0 0 m\n5 0 l\n5 5 l\n0 5 l\n0 0 l\neoclip n\n[1 0 0 1 0 0] concat\n0.5 setgray\n"
              "<< /ImageType 1 /Width 10 /Height 2 /BitsPerComponent 1 /Decode [0 1]\n"
              "/ImageMatrix [10 0 0 -2 0 2]\n/DataSource currentfile /ASCIIHexDecode filter >> imagemask\n"
              "80000000\n>\ngr\n");

    device.buffer.clear();
    // A line holds 76 digits, that is 38 bytes, so 39 bytes force a break with one byte left over.
    // The > ends the data for ASCIIHexDecode and is needed even when there are none.
    device.writeHexData(QByteArray(39, '\x01'));
    EXPECT_EQ(device.buffer, QByteArray(76, '0').replace(QByteArray("00"), QByteArray("01")) + "\n01\n>\n");
    device.buffer.clear();
    device.writeHexData(QByteArray());
    EXPECT_EQ(device.buffer, ">\n");

    // Glyphs are filled outlines; invisible text writes nothing.
    device.buffer.clear();
    DeviceGState plain;
    // Without an id the outline is written as a path directly. The second shape has no outline, so
    // it must add nothing to the text, not even an empty path.
    GlyphShape glyph;
    glyph.outline.moveTo(1, 2);
    glyph.outline.cubicTo(3, 4, 5, 6, 7, 8);
    GlyphShape empty;
    device.showGlyphs({glyph, empty}, plain, "F", 1);
    EXPECT_EQ(device.buffer, "gs\n0 setgray\nn\n1 2 m\n3 4 5 6 7 8 c\nf\ngr\n");
    device.buffer.clear();
    // Mode 3 is PDF's invisible text, neither filled nor stroked.
    plain.textRenderMode = 3;
    device.showGlyphs({glyph}, plain, "F", 1);
    EXPECT_EQ(device.buffer, "");
}

// A device's finished text: its header, its setup and its pages.
QByteArray finishedText(const PsOutputDevice &device)
{
    // The setup is inserted at headerEnd because it is known only after the pages are drawn: the
    // glyph shapes are collected while they are used, yet must be defined ahead of the first page.
    return device.buffer.left(device.headerEnd) + device.setupSection() + device.buffer.mid(device.headerEnd)
           + "%%Trailer\n%%EOF\n";
}

// The pages of a device's finished text rendered by Ghostscript at 72 dpi, one RGB image a
// page; empty when Ghostscript is missing or fails.
QList<QImage> renderPages(const PsOutputDevice &device, const QString &folder, const QString &name)
{
    const QByteArray text = finishedText(device);
    QFile file(folder + '/' + name + ".ps");
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
        return {};
    // Closing flushes the text to disk before Ghostscript opens the file.
    file.close();
    const testsupport::ToolResult gs = testsupport::runTool(
        QStringLiteral("gs"), {QStringLiteral("-q"), QStringLiteral("-dSAFER"), QStringLiteral("-dBATCH"),
                               QStringLiteral("-dNOPAUSE"), QStringLiteral("-sDEVICE=ppmraw"), QStringLiteral("-r72"),
                               "-sOutputFile=" + folder + '/' + name + "-%d.ppm", file.fileName()});
    // Output on the error channel counts as a failure too, as Ghostscript can print a complaint
    // and still exit with 0.
    if (gs.exitCode != 0 || !gs.err.isEmpty())
        return {};
    QList<QImage> pages;
    // Ghostscript replaces %d with the page number from 1 on, so the first number without a file
    // ends the list. Names must differ between calls on one folder, or pages of an earlier run
    // would be counted.
    for (int i = 1; QFile::exists(folder + QStringLiteral("/%1-%2.ppm").arg(name).arg(i)); ++i)
        pages.append(
            QImage(folder + QStringLiteral("/%1-%2.ppm").arg(name).arg(i)).convertToFormat(QImage::Format_RGB32));
    return pages;
}

// The pixels of two images of one size whose channels differ by more than `tolerance`.
int differingPixels(const QImage &a, const QImage &b, int tolerance)
{
    // Images of different sizes cannot be compared pixel by pixel; -1 is a value no real count can
    // have.
    if (a.size() != b.size())
        return -1;
    int count = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            // A pixel counts once however many channels are off, and a difference equal to the
            // tolerance still passes. Alpha is not looked at.
            if (std::abs(qRed(p) - qRed(q)) > tolerance || std::abs(qGreen(p) - qGreen(q)) > tolerance
                || std::abs(qBlue(p) - qBlue(q)) > tolerance)
                ++count;
        }
    }
    return count;
}

// Glyphs with an id become one procedure per shape, defined in the document's setup and called
// with the glyph's origin;
// Ghostscript draws them as it draws the same outlines written as paths, whatever the glyph
// matrix. A glyph whose matrix cannot be undone is written as its path.
TEST(PsOutputDevice, GlyphProceduresDrawLikeTheirOutlines)
{
    // A glyph in thousandths of an em: a ring with a curved side.
    QPainterPath shape;
    // The outer contour runs counterclockwise and the inner one clockwise, so the nonzero fill
    // rule leaves the hole open. A contour reversed on its way to the output would fill it.
    shape.moveTo(50, 0);
    shape.lineTo(650, 0);
    shape.cubicTo(700, 300, 700, 400, 600, 700);
    shape.lineTo(50, 700);
    shape.lineTo(50, 0);
    shape.moveTo(200, 200);
    shape.lineTo(200, 500);
    shape.lineTo(450, 500);
    shape.lineTo(450, 200);
    shape.lineTo(200, 200);
    QPainterPath bar;
    bar.addRect(0, 0, 500, 100);
    // The matrices use 24 or another number of points per em, while outlines are in thousandths.
    // In the turned one 20.7846 is 24 times the cosine of 30 degrees and 12 is 24 times the sine.
    struct Placement {
        PdfMatrix matrix; // glyph space (thousandths) to page space
        const QPainterPath *outline;
    } placements[] = {
        {{24, 0, 0, 24, 10, 150}, &shape},
        {{24, 0, 0, 24, 40.25, 150}, &shape},
        {{24, 0, 0, 24, 70.5, 150}, &bar},
        {{60, 0, 0, 60, 100, 100}, &shape},
        {{20.7846, 12, -12, 20.7846, 20, 40}, &shape}, // turned by 30 degrees
        {{30, 0, 10, -30, 120, 80}, &shape},           // slanted and upside down
        {{-18, 0, 0, 18, 190, 20}, &shape},            // mirrored
        {{0, 0, 0, 0, 5, 5}, &bar},                    // collapsed: no inverse
    };
    auto runOf = [&](bool withIds) {
        GlyphRun run;
        for (const Placement &p : placements) {
            GlyphShape glyph;
            // Both outlines get the same id 7 on purpose: they must still become two procedures,
            // so the id alone cannot decide which shape is drawn. An id of 0 asks for plain paths.
            glyph.glyphId = withIds ? 7 : 0;
            glyph.glyphMatrix = p.matrix;
            const PdfMatrix &m = p.matrix;
            // The outline is handed over in page space already, scaled down from thousandths: with
            // 24 and an origin of 10, x = 650 becomes 15.6 + 10 = 25.6.
            glyph.outline = QTransform(m.a * 0.001, m.b * 0.001, m.c * 0.001, m.d * 0.001, m.e, m.f).map(*p.outline);
            if (p.outline == &bar && m.a == 0)
                glyph.outline.addRect(5, 5, 20, 0); // the collapsed glyph's outline is a line
            run.append(glyph);
        }
        return run;
    };
    QTemporaryDir dir{QDir(qEnvironmentVariable("TESK_TEST_TMP", QDir::tempPath())).filePath("psglyphs-XXXXXX")};
    QList<QImage> renders[2];
    for (const bool withIds : {false, true}) {
        PsOutputDevice device;
        DeviceGState state;
        // Two equal pages, so that a procedure defined once per page instead of once per document
        // would change the counts below.
        for (int page = 1; page <= 2; ++page) {
            device.beginPage(page, 200, 200, 0, {{"MediaBox", {0, 0, 200, 200}}});
            device.showGlyphs(runOf(withIds), state, "F", 1);
            device.endPage();
        }
        const QByteArray text = finishedText(device);
        const QByteArray setup = device.setupSection();
        if (withIds) {
            // Two shapes, defined once for both pages, which set the glyph matrix each; the
            // collapsed glyph stays a path.
            ASSERT_TRUE(text.contains("%%EndProlog\n%%BeginSetup\n/Tm 6 array def"));
            EXPECT_TRUE(setup.endsWith("GE } def\n%%EndSetup\n"));
            EXPECT_EQ(setup.count("/g1 { GB\n"), 1);
            EXPECT_EQ(setup.count("/g2 { GB\n"), 1);
            EXPECT_EQ(text.count(" { GB\n"), 2);
            // Six of the eight placements use the ring and one the upright bar, on each of two
            // pages.
            EXPECT_EQ(text.count(" g1\n"), 2 * 6);
            EXPECT_EQ(text.count(" g2\n"), 2);
            // Three neighbouring glyphs share this matrix, yet it is written once per page: it is
            // set again only when it changes.
            EXPECT_EQ(text.count("24 0 0 24 T\n"), 2);
            // The collapsed glyph's line from 5 to 25 appears in page coordinates, the sign that
            // it was written as a path.
            EXPECT_TRUE(text.contains("\n25 5 l\n"));
            // The procedure holds the original thousandths again, got back from the page-space
            // outline through the inverse of the glyph matrix. That is also why a matrix without
            // an inverse cannot use one.
            EXPECT_TRUE(setup.contains("/g1 { GB\n50 0 m\n650 0 l\n700 300 700 400 600 700 c\n")) << setup.constData();
        } else {
            EXPECT_EQ(setup, QByteArray());
        }
        renders[withIds] = renderPages(device, dir.path(), withIds ? "ids" : "paths");
    }
    // Skipped only when nothing was rendered and Ghostscript is not installed; if it is there, an
    // empty result fails the size checks that follow.
    if (renders[0].isEmpty() && renders[1].isEmpty() && !QFile::exists("/usr/bin/gs"))
        TESK_SKIP_MISSING() << "Ghostscript is missing";
    ASSERT_EQ(renders[0].size(), 2);
    ASSERT_EQ(renders[1].size(), 2);
    for (int page = 0; page < 2; ++page) {
        // A few pixels may differ, since the numbers of the two forms are rounded separately
        // before they are drawn.
        EXPECT_LT(differingPixels(renders[0][page], renders[1][page], 0), 4) << "page " << page + 1;
        EXPECT_GT(differingPixels(renders[1][page], QImage(200, 200, QImage::Format_RGB32), 0), 5000);
    }
}

// Image samples reach Ghostscript whole in every form the device picks: hexadecimal for a small
// image, LZW in ASCII85 for one that compresses, plain ASCII85 for noise, and a stencil mask.
TEST(PsOutputDevice, ImageSamplesInEveryEncoding)
{
    QImage tiny(3, 2, QImage::Format_RGB32);
    QImage ramp(160, 90, QImage::Format_RGB32);
    QImage noise(64, 48, QImage::Format_RGB32);
    QImage stripes(100, 60, QImage::Format_Mono);
    std::mt19937 random(5);
    for (QImage *image : {&tiny, &ramp, &noise}) {
        // The two ramps repeat their rows' red values and hold blue constant, which gives LZW
        // something to shorten; the noise has no such pattern.
        for (int y = 0; y < image->height(); ++y)
            for (int x = 0; x < image->width(); ++x)
                image->setPixel(x, y, image == &noise ? QRgb(random()) : qRgb(x * 255 / image->width(), y * 2, 40));
    }
    for (int y = 0; y < stripes.height(); ++y)
        for (int x = 0; x < stripes.width(); ++x)
            stripes.setPixel(x, y, (x / 7 + y / 5) % 2);
    struct Case {
        const char *name;
        const QImage *image;
        bool stencil;
        // Filters are listed in decoding order: the text is first turned back into bytes by
        // ASCII85Decode, then expanded by LZWDecode.
        const char *source; // the data source line's filters
    } cases[] = {
        {"tiny", &tiny, false, "/ASCIIHexDecode filter >> image"},
        {"ramp", &ramp, false, "/ASCII85Decode filter /LZWDecode filter >> image"},
        {"noise", &noise, false, "/ASCII85Decode filter >> image"},
        {"stencil", &stripes, true, "/ASCII85Decode filter /LZWDecode filter >> imagemask"},
    };
    QTemporaryDir dir{QDir(qEnvironmentVariable("TESK_TEST_TMP", QDir::tempPath())).filePath("psimages-XXXXXX")};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const int w = c.image->width(), h = c.image->height();
        PsOutputDevice device;
        DeviceGState state;
        state.fillColor.kind = DeviceColorRgb;
        state.fillColor.components[0] = 1;
        device.beginPage(1, w, h, 0, {{"MediaBox", {0, 0, double(w), double(h)}}});
        // The image is scaled to one point per sample, and renderPages draws at 72 dpi, so each
        // sample lands on exactly one pixel and can be compared directly.
        device.drawImage(*c.image, PdfMatrix{double(w), 0, 0, double(h), 0, 0}, state, c.stencil);
        device.endPage();
        EXPECT_TRUE(device.buffer.contains(QByteArray("/DataSource currentfile ") + c.source + '\n'));
        const QList<QImage> pages = renderPages(device, dir.path(), c.name);
        if (pages.isEmpty() && !QFile::exists("/usr/bin/gs"))
            TESK_SKIP_MISSING() << "Ghostscript is missing";
        ASSERT_EQ(pages.size(), 1);
        QImage expected = c.image->convertToFormat(QImage::Format_RGB32);
        if (c.stencil) {
            // Samples of 0 paint red, 1 leave the white page.
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    expected.setPixel(x, y, stripes.pixelIndex(x, y) ? qRgb(255, 255, 255) : qRgb(255, 0, 0));
        }
        // No pixel may be off by more than one step in a channel, which leaves room for colour
        // rounding only.
        EXPECT_EQ(differingPixels(pages[0], expected, 1), 0);
    }
}

// The glyph procedures go into the setup between the prolog and the first page, whether the
// pages waited in an unnamed temporary file or, where none can be made, in memory.
TEST_F(PostScriptOutput, GlyphSetupAheadOfThePages)
{
    PdfFixture f;
    f.pageEntries = {"/MediaBox [0 0 200 100] /Resources << /Font << /F1 10 0 R >> >>",
                     "/MediaBox [0 0 200 100] /Resources << /Font << /F1 10 0 R >> >>"};
    // The second page repeats letters of the first at half the size, so every glyph on it must
    // find its procedure already defined.
    f.pageContents = {"BT /F1 24 Tf 10 40 Td (Hello) Tj ET", "BT /F1 12 Tf 10 40 Td (Hole) Tj ET"};
    f.objects.insert(10, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    const QByteArray pdf = f.build();
    ASSERT_EQ(run(pdf, false, 0, 0, dir.path()), 0);
    const QByteArray onDisk = written();
    // The folder does not exist, so no temporary file can be made there; the output must be the
    // same, byte for byte.
    ASSERT_EQ(run(pdf, false, 0, 0, dir.filePath("missing")), 0);
    EXPECT_EQ(written(), onDisk);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList({"out.ps"}));

    const qsizetype setup = onDisk.indexOf("%%EndProlog\n%%BeginSetup\n");
    // indexOf gives -1 for text it does not find, so the two assertions below check that both
    // marks exist and that they come in the right order.
    const qsizetype endSetup = onDisk.indexOf("%%EndSetup\n%%Page: 1 1\n");
    ASSERT_GT(setup, 0);
    ASSERT_GT(endSetup, setup);
    // H, e, l, o once each, the second page's glyphs at half the size calling the same ones.
    EXPECT_EQ(onDisk.count(" { GB\n"), 4);
    EXPECT_EQ(onDisk.mid(endSetup).count(" { GB\n"), 0);
    EXPECT_EQ(onDisk.count("\n24 0 0 24 T\n"), 1);
    EXPECT_EQ(onDisk.count("\n12 0 0 12 T\n"), 1);
    // Five letters in Hello and four in Hole make nine calls.
    EXPECT_EQ(QString::fromLatin1(onDisk.mid(endSetup)).count(QRegularExpression(QStringLiteral(" g[0-9]+\n"))), 9);
}

TEST_F(PostScriptOutput, FailuresLeaveTheOldFile)
{
    ASSERT_TRUE(writeOld());
    // Pages 1 and 2 are sound and only page 3 fails, by a stream filter that does not exist, so
    // the error comes after output has already been produced.
    PdfFixture broken = numberedPages(3);
    broken.pageContents[2] = QByteArray();
    broken.pageEntries[2] += " /Contents 10 0 R";
    broken.objects[10] = stream("/Filter /BogusDecode", "0 0 1 1 re f");
    testsupport::RecordingReporter reporter;
    reporter.recordMessages = true;
    {
        // Each block ends its scope before the next reporter is installed, so messages and
        // progress of one run do not reach another's list.
        ReporterScope scope(&reporter);
        EXPECT_EQ(run(broken.build(), false), 2);
        EXPECT_EQ(written(), "old");
        EXPECT_EQ(reporter.lines.last(),
                  "1 message \"PSEngine ERROR: page 3: Unsupported stream filter 'BogusDecode'\"");
    }
    {
        testsupport::RecordingReporter cancel;
        // The second progress call cancels: it comes after page 1 of 3, at 33.3 percent, and no
        // further call may follow.
        cancel.cancelAt = 2;
        ReporterScope scope(&cancel);
        EXPECT_EQ(run(numberedPages(3).build(), false), 3);
        EXPECT_EQ(written(), "old");
        EXPECT_EQ(cancel.lines, QByteArrayList({"2 progress 0", "2 progress 33.333332"}));
    }
    {
        testsupport::RecordingReporter progress;
        ReporterScope scope(&progress);
        ASSERT_EQ(run(numberedPages(4).build(), false), 0);
        // One call before the first page and one after each, so four pages give five values.
        EXPECT_EQ(progress.lines, QByteArrayList({"2 progress 0", "2 progress 25", "2 progress 50", "2 progress 75",
                                                  "2 progress 100"}));
    }
    EXPECT_EQ(writePostScriptOutput(PsEngineOptions(), nullptr, false), -1);

    // An output folder that does not exist: 253 after the pages were rendered.
    testsupport::RecordingReporter log;
    ReporterScope scope(&log);
    // run reads this member on every call, so assigning it is enough to redirect the output.
    out = dir.filePath("missing/out.ps");
    EXPECT_EQ(run(numberedPages(2).build(), false), 253);
    EXPECT_EQ(log.lines.last(),
              "1 message \"PSEngine ERROR: couldn't create '" + out.toUtf8() + "': No such file or directory\"");
}

// A write cut short by the file-size limit gives 253 and leaves the old file whole.
TEST_F(PostScriptOutput, FullDiskLeavesTheOldFile)
{
    ASSERT_TRUE(writeOld());
    PdfFixture big = numberedPages(1);
    QByteArray content;
    // 2000 separate fills make the output longer than the 20000 bytes allowed below; the last
    // check of the test confirms it.
    for (int i = 0; i < 2000; ++i)
        content += QByteArray::number(i) + " 0 1 1 re f\n";
    big.pageContents = {content};
    const QByteArray pdf = big.build();
    // The size limit holds for a whole process and a lowered hard limit cannot normally be raised
    // again, so the limited run takes place in a child.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // By default SIGXFSZ kills the process. Ignored, it lets the write fail with an error that
        // the writer can report.
        signal(SIGXFSZ, SIG_IGN);
        rlimit limit{20000, 20000};
        setrlimit(RLIMIT_FSIZE, &limit);
        // _exit skips destructors, so the child does not remove the temporary folder the parent
        // still needs. An exit status has eight bits, and 253 fits.
        _exit(run(pdf, false) & 0xff);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 253);
    EXPECT_EQ(written(), "old");
    // No partly written file may stay behind beside the old one.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList({"out.ps"}));
    ASSERT_EQ(run(pdf, false), 0);
    EXPECT_GT(written().size(), 20000);
}

} // namespace
