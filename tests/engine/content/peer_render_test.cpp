// Pages rendered against two independent renderers (pdftoppm and Ghostscript): glyphs chosen by
// their names, annotation appearances, rotated tiling patterns, shadings. Each of our pixels
// has to lie within the spread of the two peers' pixels (with a margin for edge smoothing);
// a few pixels along edges may fall outside.
#include "engine/content/page_render.h"

#include "content_fixture.h"
#include "engine/cos/pdi_document.h"
#include "tests/engine/cos/test_support.h"
#include "tests/support/require_tool.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>

using namespace teskpdf;
using teskpdf::testing::runTool;

namespace {

constexpr int kDpi = 72;

struct PeerImages {
    QImage poppler;
    QImage ghostscript;
};

// The page rendered by both peers; null images (with a test failure) when a peer fails.
PeerImages renderPeers(const QString &file)
{
    PeerImages peers;
    const QString base = file.chopped(4);
    const auto poppler = runTool(QStringLiteral("pdftoppm"),
                                 {"-r", QString::number(kDpi), "-png", "-singlefile", file, base + "-poppler"});
    EXPECT_EQ(poppler.exitCode, 0) << poppler.err.constData();
    const auto gs = runTool(QStringLiteral("gs"), {"-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=png16m",
                                                   "-r" + QString::number(kDpi), "-o", base + "-gs.png", file});
    EXPECT_EQ(gs.exitCode, 0) << gs.err.constData();
    peers.poppler = QImage(base + "-poppler.png").convertToFormat(QImage::Format_RGB32);
    peers.ghostscript = QImage(base + "-gs.png").convertToFormat(QImage::Format_RGB32);
    return peers;
}

// Pixels of ours with a channel outside [min - margin, max + margin] of the peers' values
// around the same place (the pixel and its eight neighbours in both peers' images): edges
// that lie a pixel apart, as those of two renderers' glyph outlines do, still agree.
int pixelsOutsidePeers(const QImage &ours, const PeerImages &peers, int margin)
{
    int outside = 0;
    const int w = ours.width(), h = ours.height();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const QRgb o = ours.pixel(x, y);
            for (int shift : {16, 8, 0}) {
                int lo = 255, hi = 0;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        const int px = std::clamp(x + dx, 0, w - 1), py = std::clamp(y + dy, 0, h - 1);
                        for (const QImage *peer : {&peers.poppler, &peers.ghostscript}) {
                            const int v = (peer->pixel(px, py) >> shift) & 0xff;
                            lo = std::min(lo, v);
                            hi = std::max(hi, v);
                        }
                    }
                const int ov = (o >> shift) & 0xff;
                if (ov < lo - margin || ov > hi + margin) {
                    ++outside;
                    break;
                }
            }
        }
    return outside;
}

bool havePeers()
{
    return !QStandardPaths::findExecutable(QStringLiteral("pdftoppm")).isEmpty()
           && !QStandardPaths::findExecutable(QStringLiteral("gs")).isEmpty();
}

struct PeerCase {
    const char *name;
    contenttest::PdfFixture fixture;
    double allowedOutside; // fraction of the page's pixels
};

// Renders each case (annotations drawn) and compares it with the peers.
void expectWithinPeers(const QList<PeerCase> &cases)
{
    QTemporaryDir dir(qEnvironmentVariable("TESK_TEST_TMP", QDir::tempPath()) + "/peer-render-XXXXXX");
    ASSERT_TRUE(dir.isValid());
    dir.setAutoRemove(!qEnvironmentVariableIsSet("TESK_KEEP_PEER_RENDERS"));
    int index = 0;
    for (const PeerCase &c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray pdf = c.fixture.build();
        const QString file = dir.filePath(QStringLiteral("case%1.pdf").arg(++index));
        {
            QFile out(file);
            ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
            out.write(pdf);
        }
        const auto doc = PdiDocument::open(pdf, file, QString(), false);
        QString error;
        const QImage ours =
            renderPageImage(doc.get(), 1, kDpi, false, &error, true).convertToFormat(QImage::Format_RGB32);
        ASSERT_FALSE(ours.isNull()) << error.toStdString();
        const PeerImages peers = renderPeers(file);
        ASSERT_EQ(peers.poppler.size(), ours.size());
        ASSERT_EQ(peers.ghostscript.size(), ours.size());
        const int outside = pixelsOutsidePeers(ours, peers, 40);
        const int allowed = int(c.allowedOutside * ours.width() * ours.height());
        if (outside > allowed)
            ours.save(dir.filePath(QStringLiteral("case%1-ours.png").arg(index)));
        EXPECT_LE(outside, allowed) << "of " << ours.width() * ours.height() << " pixels, in "
                                    << dir.path().toStdString();
    }
}

contenttest::PdfFixture onePage(const QByteArray &content, const QByteArray &resources,
                                const QMap<int, QByteArray> &objects = {}, const QByteArray &pageEntries = "")
{
    contenttest::PdfFixture f;
    f.pageEntries = {"/MediaBox [0 0 100 100] /Resources << " + resources + " >> " + pageEntries};
    f.pageContents = {content};
    f.objects = objects;
    return f;
}

TEST(PeerRender, GlyphsOfSubstitutedFontsByTheirNames)
{
    if (!havePeers())
        TESK_SKIP_MISSING() << "pdftoppm or gs missing";
    // ToUnicode says "B" for code 0x41 and "fi" for code 1: text, not the glyph to draw.
    const QByteArray toUnicode = contenttest::stream(
        "", "/CIDInit /ProcSet findresource begin 12 dict begin begincmap 1 begincodespacerange <00> <FF> "
            "endcodespacerange 2 beginbfchar <41> <0042> <01> <00660069> endbfchar endcmap end end");
    const QMap<int, QByteArray> objects{
        {10, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /ToUnicode 11 0 R >>"},
        {11, toUnicode},
        {12, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /ToUnicode 11 0 R "
             "/Encoding << /Differences [1 /fi] >> >>"},
        {13, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"},
    };
    expectWithinPeers({
        {"code 0x41 with ToUnicode B draws A",
         onePage("BT /F1 70 Tf 15 25 Td (A) Tj ET", "/Font << /F1 10 0 R >>", objects), 0.01},
        {"the fi ligature by its Differences name",
         onePage("BT /F1 60 Tf 5 30 Td (\001t) Tj ET", "/Font << /F1 12 0 R >>", objects), 0.015},
        {"StandardEncoding's code 174 is fi",
         onePage("BT /F1 60 Tf 5 30 Td (\256t) Tj ET", "/Font << /F1 13 0 R >>", objects), 0.015},
    });
}

TEST(PeerRender, AnnotationAppearances)
{
    if (!havePeers())
        TESK_SKIP_MISSING() << "pdftoppm or gs missing";
    // A stamp whose appearance is turned by its Matrix into the Rect, a check box showing its
    // Yes state, a text field with a value, a hidden annotation and one without appearance.
    const QMap<int, QByteArray> objects{
        {20, "<< /Type /Annot /Subtype /Stamp /F 4 /Rect [10 60 50 90] /AP << /N 21 0 R >> >>"},
        {21, contenttest::stream("/Type /XObject /Subtype /Form /BBox [0 0 20 10] /Matrix [0 1 -1 0 0 0]",
                                 "1 0 0 rg 0 0 20 10 re f 0 0 1 rg 0 0 10 5 re f")},
        {22, "<< /Type /Annot /Subtype /Widget /FT /Btn /F 4 /Rect [60 60 90 90] /AS /Yes "
             "/AP << /N << /Yes 23 0 R /Off 24 0 R >> >> >>"},
        {23, contenttest::stream("/Type /XObject /Subtype /Form /BBox [0 0 30 30]", "0 g 5 5 20 20 re f")},
        {24, contenttest::stream("/Type /XObject /Subtype /Form /BBox [0 0 30 30]", "0 0 1 rg 0 0 30 30 re f")},
        {25, "<< /Type /Annot /Subtype /Widget /FT /Tx /F 4 /V (Hi) /Rect [10 10 90 40] /AP << /N 26 0 R >> >>"},
        {26,
         contenttest::stream("/Type /XObject /Subtype /Form /BBox [0 0 80 30] /Resources << /Font << /H 27 0 R >> >>",
                             "0.9 0.9 0 rg 0 0 80 30 re f /Tx BMC BT 0 g /H 24 Tf 4 6 Td (Hi) Tj ET EMC")},
        {27, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"},
        {28, "<< /Type /Annot /Subtype /Square /F 6 /Rect [0 0 100 100] /AP << /N 24 0 R >> >>"},
        {29, "<< /Type /Annot /Subtype /Text /F 4 /Rect [50 45 60 55] /Contents (note) >>"},
    };
    expectWithinPeers(
        {{"stamp, check box, text field; hidden and bare annotations skipped",
          onePage("0.5 g 45 45 10 10 re f", "", objects, "/Annots [20 0 R 22 0 R 25 0 R 28 0 R]"), 0.02}});
}

TEST(PeerRender, TilingPatternsAndShadings)
{
    if (!havePeers())
        TESK_SKIP_MISSING() << "pdftoppm or gs missing";
    // A 20 by 20 cell with a 10 by 10 square, turned by 30 degrees: the cells step along the
    // turned axes.
    const QMap<int, QByteArray> tiling{
        {30, contenttest::stream("/PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 20 20] /XStep 20 /YStep 20 "
                                 "/Resources << >> /Matrix [0.866025 0.5 -0.5 0.866025 0 0]",
                                 "0 0 0 rg 0 0 10 10 re f")},
    };
    // A type 1 shading over a 2 by 2 sampled function of two inputs (red, green, blue and
    // white corners): a smooth field.
    const QMap<int, QByteArray> sampled{
        {31,
         "<< /ShadingType 1 /ColorSpace /DeviceRGB /Domain [0 1 0 1] /Matrix [100 0 0 100 0 0] /Function 32 0 R >>"},
        {32, contenttest::stream("/FunctionType 0 /Domain [0 1 0 1] /Range [0 1 0 1 0 1] /Size [2 2] /BitsPerSample 8",
                                 QByteArray::fromHex("ff0000"
                                                     "00ff00"
                                                     "0000ff"
                                                     "ffffff"))},
    };
    // Radial shadings between two concentric circles and two apart: without Extend at the
    // start nothing is painted inside the start circle (or outside the cone).
    const QMap<int, QByteArray> radial{
        {33, "<< /ShadingType 3 /ColorSpace /DeviceRGB /Coords [50 50 15 50 50 40] /Extend [false true] "
             "/Function << /FunctionType 2 /Domain [0 1] /C0 [1 0 0] /C1 [0 0 1] /N 1 >> >>"},
        {34, "<< /ShadingType 3 /ColorSpace /DeviceRGB /Coords [25 50 5 70 50 20] /Extend [false false] "
             "/Function << /FunctionType 2 /Domain [0 1] /C0 [0 1 0] /C1 [1 0 0] /N 1 >> >>"},
        {35, "<< /ShadingType 3 /ColorSpace /DeviceRGB /Coords [50 50 40 50 50 10] /Extend [false true] "
             "/Function << /FunctionType 2 /Domain [0 1] /C0 [1 1 0] /C1 [0 0 1] /N 1 >> >>"},
    };
    expectWithinPeers({
        {"tiling pattern turned by 30 degrees",
         onePage("/Pattern cs /P0 scn 0 0 100 100 re f", "/Pattern << /P0 30 0 R >>", tiling), 0.03},
        {"type 1 shading, two-input sampled function", onePage("/S0 sh", "/Shading << /S0 31 0 R >>", sampled), 0.01},
        {"radial, concentric, no Extend at the start", onePage("/S0 sh", "/Shading << /S0 33 0 R >>", radial), 0.02},
        {"radial, circles apart, no Extend", onePage("/S0 sh", "/Shading << /S0 34 0 R >>", radial), 0.02},
        {"radial, shrinking circles, Extend at the end", onePage("/S0 sh", "/Shading << /S0 35 0 R >>", radial), 0.02},
    });
}

} // namespace
