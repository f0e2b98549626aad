// Pages rendered to images: page range and resolution bounds, backgrounds, layer states, the
// failures passed through, and a round-capped zero-length stroke against pdftoppm.
#include "engine/content/page_render.h"

#include "engine/cos/pdi_document.h"
#include "content_fixture.h"
#include "tests/engine/cos/test_support.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include <cmath>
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
        const QImage image =
            renderPageImageWithLayers(doc.get(), 1, 72, c.transparent, &error, false, layers(c.layerStates));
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
    const auto run = runTool(QStringLiteral("pdftoppm"), {"-r", "72", "-png", "-singlefile", file, dir.filePath("ref")});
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
