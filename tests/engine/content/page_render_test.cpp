// Pages rendered to images: page range and resolution bounds, backgrounds, layer states, the
// failures passed through, a round-capped zero-length stroke against pdftoppm, and pages drawn
// in bands against the same pages drawn whole.
#include "engine/content/page_render.h"

#include "content_fixture.h"
#include "engine/context/engine_context.h"
#include "engine/cos/pdi_document.h"
#include "tests/engine/cos/test_support.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>

using namespace teskpdf;
using teskpdf::testing::runTool;

namespace {

// One page per content, each with the MediaBox; the page resources hold the optional-content
// group 20 ("L"), which the default configuration turns off.
std::unique_ptr<PdiDocument> document(const QList<QByteArray> &contents, const QByteArray &media = "0 0 40 40")
{
    contenttest::PdfFixture fixture;
    fixture.pageContents = contents;
    fixture.pageEntries.clear();
    for (qsizetype i = 0; i < contents.size(); ++i)
        fixture.pageEntries.append("/MediaBox [" + media + "] /Resources << /Properties << /L 20 0 R >> >>");
    fixture.objects.insert(20, "<< /Type /OCG /Name (L) >>");
    fixture.catalogEntries = "/OCProperties << /OCGs [20 0 R] /D << /OFF [20 0 R] >> >>";
    return PdiDocument::open(fixture.build(), QStringLiteral("pages.pdf"), QString(), false);
}

std::shared_ptr<const QHash<int, bool>> layers(const QHash<int, bool> &states)
{
    return std::make_shared<const QHash<int, bool>>(states);
}

} // namespace

TEST(PageRender, RangeResolutionAndFailures)
{
    const auto doc = document({"", "", "0 0 1 rg 0 0 20 20 re f"});
    const auto a4 = document({""}, "0 0 595 842");
    const auto tiny = document({""}, "0 0 3 3");
    const auto huge = document({""}, "0 0 1e7 1e7");
    struct Case {
        const char *name;
        PdiDocument *doc;
        int page;
        double dpi;
        QSize size;
        const char *error;
    } cases[] = {
        {"page 3 of three", doc.get(), 3, 72, {40, 40}, ""},
        {"page 0 of three", doc.get(), 0, 72, {0, 0}, "page 0 out of range"},
        {"page 4 of three", doc.get(), 4, 72, {0, 0}, "page 4 out of range"},
        {"no document", nullptr, 1, 72, {0, 0}, "no document"},
        {"dpi 0 renders at 1 dpi", a4.get(), 1, 0, {8, 12}, ""},
        {"dpi NaN renders at 1 dpi", a4.get(), 1, std::numeric_limits<double>::quiet_NaN(), {8, 12}, ""},
        {"dpi 5000 renders at 2400", tiny.get(), 1, 5000, {100, 100}, ""},
        {"a page image too large", huge.get(), 1, 72, {0, 0}, "page image of 10000000 x 10000000 pixels is too large"},
    };
    for (const Case &c : cases) {
        QString error;
        const QImage image = renderPageImage(c.doc, c.page, c.dpi, true, &error, false);
        EXPECT_EQ(image.size(), c.size) << c.name;
        EXPECT_EQ(error.toStdString(), c.error) << c.name;
        if (!image.isNull()) {
            EXPECT_EQ(image.format(), QImage::Format_ARGB32) << c.name;
        }
        // No error text wanted: the same result.
        EXPECT_EQ(renderPageImage(c.doc, c.page, c.dpi, true, nullptr, false).size(), c.size) << c.name;
    }
}

TEST(PageRender, BackgroundsAndLayers)
{
    const auto doc = document({"0 0 1 rg 0 0 10 40 re f /OC /L BDC 1 0 0 rg 30 0 10 40 re f EMC"});
    struct Case {
        const char *name;
        bool transparent;
        QHash<int, bool> layerStates;
        QRgb unpainted, layer;
    } cases[] = {
        {"white, default layers", false, {}, qRgb(255, 255, 255), qRgb(255, 255, 255)},
        {"transparent", true, {}, qRgba(0, 0, 0, 0), qRgba(0, 0, 0, 0)},
        {"layer turned on", true, {{20, true}}, qRgba(0, 0, 0, 0), qRgb(255, 0, 0)},
        {"another object's state changes nothing", true, {{21, true}}, qRgba(0, 0, 0, 0), qRgba(0, 0, 0, 0)},
    };
    for (const Case &c : cases) {
        QString error;
        const QImage image = renderPageImageWithLayers(doc.get(), 1, 72, c.transparent, &error, false,
                                                       layers(c.layerStates));
        ASSERT_FALSE(image.isNull()) << c.name << ": " << error.toStdString();
        EXPECT_EQ(image.pixel(5, 20), qRgb(0, 0, 255)) << c.name;
        EXPECT_EQ(image.pixel(20, 20), c.unpainted) << c.name;
        EXPECT_EQ(image.pixel(35, 20), c.layer) << c.name;
    }
}

TEST(PageRender, RoundCappedZeroLengthStrokeAsPdftoppmDrawsIt)
{
    QTemporaryDir dir(qEnvironmentVariable("TESK_TEST_TMP", QDir::tempPath()) + "/render-XXXXXX");
    ASSERT_TRUE(dir.isValid());
    contenttest::PdfFixture fixture;
    fixture.pageEntries = {"/MediaBox [0 0 40 40]"};
    fixture.pageContents = {"1 J 10 w 20 20 m 20 20 l S"};
    const QByteArray pdf = fixture.build();
    const QString file = dir.filePath("dot.pdf");
    {
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(pdf);
    }
    const auto doc = PdiDocument::open(pdf, file, QString(), false);
    const QImage ours = renderPageImage(doc.get(), 1, 72, false, nullptr, false);
    ASSERT_EQ(ours.size(), QSize(40, 40));
    const auto run = runTool(QStringLiteral("pdftoppm"),
                             {"-r", "72", "-png", "-singlefile", file, dir.filePath("ref")});
    ASSERT_EQ(run.exitCode, 0);
    const QImage theirs = QImage(dir.filePath("ref.png")).convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(theirs.size(), ours.size());
    int differing = 0, painted = 0;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x) {
            painted += qRed(ours.pixel(x, y)) < 128;
            differing += std::abs(qRed(ours.pixel(x, y)) - qRed(theirs.pixel(x, y))) > 64;
        }
    EXPECT_GT(painted, 60) << "a dot of 10 points";
    EXPECT_LE(differing, 8);
}

TEST(PageRender, MillionSegmentClip)
{
    // A clip of 10^6 segments (a 40-point square traced in tiny steps, centred on the page)
    // shared by many fills is set once and confines them.
    QByteArray content = "30 30 m\n";
    content.reserve(20 * 1000000);
    const int perSide = 250000;
    for (int side = 0; side < 4; ++side)
        for (int i = 1; i <= perSide; ++i) {
            const double t = 40.0 * i / perSide;
            const double x = side == 0 ? 30 + t : side == 1 ? 70 : side == 2 ? 70 - t : 30;
            const double y = side == 0 ? 30 : side == 1 ? 30 + t : side == 2 ? 70 : 70 - t;
            content += QByteArray::number(x, 'f', 5) + ' ' + QByteArray::number(y, 'f', 5) + " l\n";
        }
    content += "h W n\n";
    for (int i = 0; i < 1000; ++i)
        content += "0 0 1 rg 0 0 100 100 re f\n";
    const auto doc = document({content}, "0 0 100 100");
    QString error;
    const QImage image = renderPageImage(doc.get(), 1, 72, true, &error, false);
    ASSERT_FALSE(image.isNull()) << error.toStdString();
    EXPECT_EQ(image.pixel(50, 50), qRgb(0, 0, 255));
    EXPECT_EQ(qAlpha(image.pixel(10, 10)), 0);
    EXPECT_EQ(qAlpha(image.pixel(90, 50)), 0);
}

namespace {

// The page drawn in bands of at most `bandBytes`, put together; the band heights in `heights`.
QImage renderInBands(PdiDocument *doc, int page, double dpi, qint64 bandBytes, QList<int> *heights, QString *error)
{
    QImage whole;
    int row = 0;
    const bool drawn = renderPageBands(
        doc, page, dpi, true, true, bandBytes,
        [&](QSize size, qint64 bytes) {
            // A band's rows, and up to 16 rows of each neighbour drawn with it.
            const qint64 row = 4 * qint64(size.width());
            EXPECT_LE(bytes, std::max(bandBytes, row) + 32 * row);
            whole = QImage(size, QImage::Format_ARGB32);
        },
        [&](QImage &rows) {
            EXPECT_EQ(rows.format(), QImage::Format_ARGB32);
            EXPECT_EQ(rows.width(), whole.width());
            if (row + rows.height() > whole.height())
                return false;
            for (int y = 0; y < rows.height(); ++y)
                std::copy_n(rows.constScanLine(y), 4 * rows.width(), whole.scanLine(row + y));
            row += rows.height();
            heights->append(rows.height());
            return true;
        },
        error);
    return drawn && row == whole.height() ? whole : QImage();
}

} // namespace

// A page drawn in bands is the page drawn whole: exactly so when it fits one band, and in
// bands down to one row for fills, text, images, soft masks and groups; gradients and strokes
// may differ by a few levels (the rasteriser computes them from the band's coordinates).
TEST(PageRender, BandsGiveThePageImage)
{
    const QByteArray font = "/Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >>";
    // A 2 x 2 image, a soft mask group and a shading for the pages that use them.
    const QByteArray resources =
        "/Resources << " + font
        + " /XObject << /Im 20 0 R /G 21 0 R >> /ExtGState << /SM << /SMask << /S /Luminosity "
          "/G 22 0 R >> >> /Half << /ca 0.5 /BM /Multiply >> >> /Shading << /Sh << /ShadingType 2 /ColorSpace /DeviceRGB "
          "/Coords [0 0 0 100] /Function << /FunctionType 2 /Domain [0 1] /C0 [1 0 0] /C1 [0 0 1] /N 1 >> >> >> >>";
    contenttest::PdfFixture fixture;
    // The most a colour channel may differ in bands: fills, text, images and layers come out
    // alike; gradients and strokes are computed from the band's own coordinates.
    const struct Page {
        const char *name;
        QByteArray content;
        int levels;
    } pages[] = {
        {"text", "BT /F1 30 Tf 2 40 Td (Bands) Tj 0 -30 Td 2 Tr (of it) Tj ET", 0},
        {"image, smoothed", "q 70 0 0 90 5 5 cm /Im Do Q", 0},
        {"soft mask and blend mode", "q /SM gs 0 0 1 rg 0 0 100 100 re f Q /Half gs 0 1 0 rg 20 20 60 60 re f", 0},
        {"transparency group", "/Half gs /G Do", 0},
        {"clip across band edges", "q 50 50 40 0 360 arc W n 0 0 0 rg 0 0 100 100 re f Q", 0},
        {"axial shading", "/Sh sh", 1},
        {"strokes, rotated page", "0 0 1 rg 10 10 30 80 re f 1 0 0 RG 5 w 90 0 m 0 90 l S 3 w 0 0 m 100 100 l S", 4},
    };
    fixture.pageEntries.clear();
    fixture.pageContents.clear();
    for (const Page &page : pages) {
        fixture.pageEntries.append("/MediaBox [0 0 100 100] " + resources + (&page == &pages[6] ? " /Rotate 90" : ""));
        fixture.pageContents.append(page.content);
    }
    fixture.objects.insert(20, contenttest::stream("/Type /XObject /Subtype /Image /Width 2 /Height 2 /ColorSpace "
                                                   "/DeviceRGB /BitsPerComponent 8 /Interpolate true",
                                                   QByteArray::fromHex("ff000000ff000000ffffffff")));
    fixture.objects.insert(21, contenttest::stream("/Type /XObject /Subtype /Form /BBox [0 0 100 100] /Group << /S "
                                                   "/Transparency /K true >> /Resources << /ExtGState << /Q << /ca "
                                                   "0.7 >> >> >>",
                                                   "/Q gs 1 0 0 rg 10 10 50 50 re f 0 0 1 rg 40 40 50 50 re f"));
    fixture.objects.insert(22, contenttest::stream("/Type /XObject /Subtype /Form /BBox [0 0 100 100] /Group << /S "
                                                   "/Transparency /CS /DeviceRGB >>",
                                                   "1 1 1 rg 0 0 60 100 re f 0.5 g 60 0 40 100 re f"));
    const auto doc = PdiDocument::open(fixture.build(), QStringLiteral("bands.pdf"), QString(), false);
    ASSERT_TRUE(doc);
    constexpr double kDpi = 300; // 417 x 417 pixels, 695 KB
    for (int page = 1; page <= int(std::size(pages)); ++page) {
        const char *name = pages[page - 1].name;
        QString error;
        const QImage whole = renderPageImage(doc.get(), page, kDpi, true, &error, true);
        ASSERT_FALSE(whole.isNull()) << name << ": " << error.toStdString();
        for (const qint64 bandBytes : {qint64(4) << 20, qint64(100000), qint64(1)}) {
            QList<int> heights;
            const QImage banded = renderInBands(doc.get(), page, kDpi, bandBytes, &heights, &error);
            ASSERT_EQ(banded.size(), whole.size()) << name << ", bands of " << bandBytes << ": " << error.toStdString();
            const int rowsPerBand = int(std::max<qint64>(bandBytes / (4 * whole.width()), 1));
            EXPECT_EQ(heights.size(), (whole.height() + rowsPerBand - 1) / rowsPerBand) << name;
            if (heights.size() == 1) {
                EXPECT_TRUE(banded == whole) << name << ": one band is the page";
                continue;
            }
            int differing = 0, most = 0;
            for (int y = 0; y < whole.height(); ++y)
                for (int x = 0; x < whole.width(); ++x) {
                    const QRgb a = whole.pixel(x, y), b = banded.pixel(x, y);
                    const int d = std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                                            std::abs(qBlue(a) - qBlue(b)), std::abs(qAlpha(a) - qAlpha(b))});
                    differing += d > 0;
                    most = std::max(most, d);
                }
            EXPECT_LE(most, pages[page - 1].levels)
                << name << ", bands of " << bandBytes << ": " << differing << " pixels differ";
        }
    }
}

// The page runs once per band, but its log lines and the reader's notes come once, as from one
// run; a failure ends the bands with the page's error, and the taker of the bands can end them.
TEST(PageRender, BandsLogOnceAndFail)
{
    contenttest::PdfFixture fixture;
    // Page 1: an image that cannot be decoded (a log line per run) and a content stream that
    // cannot be decoded (a reader's note per run).
    fixture.pageEntries = {
        "/MediaBox [0 0 100 100] /Resources << /XObject << /Im 20 0 R >> >> /Contents [40 0 R 41 0 R]",
        "/MediaBox [0 0 1e7 1e7]"};
    fixture.pageContents = {QByteArray(), ""};
    fixture.objects.insert(20, contenttest::stream("/Type /XObject /Subtype /Image /Width 2 /Height 2 /ColorSpace "
                                                   "/DeviceRGB /BitsPerComponent 8 /Filter /DCTDecode",
                                                   "not a JPEG"));
    fixture.objects.insert(40, contenttest::stream("", "0 0 1 rg 0 0 50 50 re f 20 0 0 20 5 5 cm /Im Do"));
    fixture.objects.insert(41, contenttest::stream("/Filter /NoSuchFilter", "1 0 0 rg 0 0 9 9 re f"));
    const auto doc = PdiDocument::open(fixture.build(), QStringLiteral("log.pdf"), QString(), false);
    ASSERT_TRUE(doc);
    doc->skipsUndecodableContent = true;
    LogLineCollector log;
    QList<int> heights;
    QString error;
    {
        const ReporterScope scope(&log);
        ASSERT_FALSE(renderInBands(doc.get(), 1, 72, 4000, &heights, &error).isNull()) << error.toStdString();
    }
    EXPECT_EQ(heights.size(), 10);
    EXPECT_EQ(log.lines.filter(QStringLiteral("DCTDecode image could not be decoded")).size(), 1)
        << log.lines.join('\n').toStdString();
    EXPECT_EQ(doc->notes.filter(QStringLiteral("content stream 41 cannot be decoded")).size(), 1)
        << doc->notes.join('\n').toStdString();

    heights.clear();
    EXPECT_TRUE(renderInBands(doc.get(), 2, 72, 4000, &heights, &error).isNull());
    EXPECT_TRUE(error.startsWith(QStringLiteral("page image of"))) << error.toStdString();
    EXPECT_TRUE(heights.isEmpty());

    int taken = 0;
    error = QStringLiteral("unchanged");
    EXPECT_FALSE(renderPageBands(
        doc.get(), 1, 72, true, false, 4000, {}, [&](QImage &) { return ++taken < 3; }, &error));
    EXPECT_EQ(taken, 3);
    EXPECT_TRUE(error.isEmpty()) << "the taker ended the page";
}
