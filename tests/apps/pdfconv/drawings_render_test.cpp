// Shadings, soft masks, patterns and images of real drawings against two other renderers, and
// the images of a real file decoded as pdfimages extracts them.
#include "conv_run.h"
#include "page_image_compare.h"

#include "engine/codecs/cmyk_image.h"
#include "engine/codecs/encode_jpeg_cmyk.h"
#include "tests/engine/cos/test_support.h"
#include "tests/support/require_tool.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QSet>

#include <gtest/gtest.h>

#include <algorithm>

using teskpdf::testing::runTool;

namespace {

const QString kTango = QStringLiteral("/usr/share/icons/Tango/scalable");
const QString kGs9 = QStringLiteral("/usr/share/doc/ghostscript/GS9_Color_Management.pdf");

// Page 1 of a PDF at `dpi` by us, pdftoppm and Ghostscript.
struct ThreePictures {
    QImage ours, poppler, ghostscript;
};

ThreePictures renderAll(const QString &pdf, int dpi, const QString &folder, const QString &stem)
{
    const QString base = QDir(folder).filePath(stem);
    const QString dpiText = QString::number(dpi);
    runTool(QStringLiteral(TESKPROBE_PATH), {"render", pdf, "1", dpiText, base + "-ours.png"});
    runTool(QStringLiteral("pdftoppm"),
            {"-r", dpiText, "-f", "1", "-l", "1", "-singlefile", "-png", pdf, base + "-pp"});
    runTool(QStringLiteral("gs"),
            {"-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=png16m", "-r" + dpiText, "-dGraphicsAlphaBits=4",
             "-dTextAlphaBits=4", "-dFirstPage=1", "-dLastPage=1", "-sOutputFile=" + base + "-gs.png", pdf});
    return {QImage(base + "-ours.png"), QImage(base + "-pp.png"), QImage(base + "-gs.png")};
}

void expectNearBoth(const QString &pdf, int dpi, const QString &folder, const QString &stem)
{
    const ThreePictures p = renderAll(pdf, dpi, folder, stem);
    ASSERT_FALSE(p.ours.isNull()) << stem.toStdString();
    EXPECT_LE(pageimages::differingShare(p.ours, p.poppler, folder, stem + "-vs-pp"), 0.03)
        << stem.toStdString() << " against pdftoppm";
    EXPECT_LE(pageimages::differingShare(p.ours, p.ghostscript, folder, stem + "-vs-gs"), 0.03)
        << stem.toStdString() << " against gs";
}

} // namespace

// Thirty icons taken across the theme's folders, made PDF by rsvg-convert: shading patterns
// inside forms, luminosity soft masks, constant alpha, groups, gradient strokes.
TEST(Drawings, TangoIconsMatchBothPeers)
{
    if (!QDir(kTango).exists())
        TESK_SKIP_MISSING() << "tango-icon-theme is not installed";
    QStringList icons;
    QDirIterator it(kTango, {QStringLiteral("*.svg")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        icons << it.next();
    std::sort(icons.begin(), icons.end());
    ASSERT_GE(icons.size(), 30);
    convrun::ScratchDir scratch(QStringLiteral("tango"));
    const qsizetype step = icons.size() / 30;
    for (int i = 0; i < 30; ++i) {
        const QString svg = icons[i * step];
        const QString pdf = scratch.path(QStringLiteral("icon%1.pdf").arg(i));
        const auto made = runTool(QStringLiteral("rsvg-convert"), {"-f", "pdf", "-o", pdf, svg});
        ASSERT_EQ(made.exitCode, 0) << svg.toStdString();
        SCOPED_TRACE(svg.toStdString());
        expectNearBoth(pdf, 600, scratch.path(QString()), QStringLiteral("icon%1").arg(i));
    }
}

// groff's penguin: an RGB image with a soft mask.
TEST(Drawings, PenguinImageMatchesBothPeers)
{
    const QString source = QStringLiteral("/usr/share/doc/groff-base/examples/mom/penguin.pdf.gz");
    if (!QFile::exists(source))
        TESK_SKIP_MISSING() << "groff-base examples are not installed";
    convrun::ScratchDir scratch(QStringLiteral("penguin"));
    const auto unpacked = runTool(QStringLiteral("gzip"), {"-dc", source});
    const QString pdf = scratch.path(QStringLiteral("penguin.pdf"));
    QFile out(pdf);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(unpacked.out);
    out.close();
    expectNearBoth(pdf, 300, scratch.path(QString()), QStringLiteral("penguin"));
}

// Every image of the colour-management guide through decode-image: the sizes pdfimages lists,
// non-CMYK pixels within one level of pdfimages -png, CMYK data passed through (raw samples as
// W x H x 4 bytes, a JPEG as the stream's own length).
TEST(Drawings, ColourGuideImagesDecodeAsPdfimagesExtracts)
{
    if (!QFile::exists(kGs9))
        TESK_SKIP_MISSING() << "ghostscript-doc is not installed";
    convrun::ScratchDir scratch(QStringLiteral("gs9images"));
    const auto list = runTool(QStringLiteral("pdfimages"), {"-list", kGs9});
    ASSERT_EQ(list.exitCode, 0);
    ASSERT_EQ(runTool(QStringLiteral("pdfimages"), {"-png", kGs9, scratch.path(QStringLiteral("pi"))}).exitCode, 0);
    QSet<int> seen;
    int checked = 0;
    for (const QByteArray &line : list.out.split('\n').mid(2)) {
        const QList<QByteArray> f = line.simplified().split(' ');
        if (f.size() < 14 || f[2] != "image")
            continue;
        const int num = f[1].toInt();
        const int obj = f[10].toInt();
        if (seen.contains(obj))
            continue;
        seen.insert(obj);
        const QString png = scratch.path(QStringLiteral("ours%1.png").arg(obj));
        const auto run = runTool(QStringLiteral(TESKPROBE_PATH), {"decode-image", kGs9, QString::number(obj), png});
        const QList<QByteArray> words = run.out.trimmed().split(' ');
        ASSERT_GE(words.size(), 6) << obj << ": " << run.out.toStdString();
        EXPECT_EQ(words[1].toInt(), f[3].toInt()) << obj;
        EXPECT_EQ(words[2].toInt(), f[4].toInt()) << obj;
        if (f[5] == "cmyk") {
            if (f[8] == "jpeg") {
                const auto raw = runTool(QStringLiteral("qpdf"),
                                         {"--show-object=" + QString::number(obj), "--raw-stream-data", kGs9});
                EXPECT_EQ(words.mid(5).join(' '), "jpeg " + QByteArray::number(raw.out.size())) << obj;
            } else {
                EXPECT_EQ(words.mid(5).join(' '),
                          "cmyk " + QByteArray::number(f[3].toLongLong() * f[4].toLongLong() * 4))
                    << obj;
            }
            continue;
        }
        const QString theirs = scratch.path(QStringLiteral("pi-%1.png").arg(num, 3, 10, QLatin1Char('0')));
        const auto compare = runTool(QStringLiteral("compare"),
                                     {"-metric", "AE", "-fuzz", "0.5%", png, theirs, "null:"});
        EXPECT_EQ(compare.err.trimmed(), "0") << obj;
        ++checked;
    }
    EXPECT_GE(checked, 5);
}

// A PostScript program of ours made PDF by Ghostscript: function-based shadings over two-input
// sampled functions, axial and radial shadings, free-form and lattice triangles with colours
// and through functions, Coons and tensor patches, coloured and uncoloured tiling patterns, an
// image mask and a colour-keyed image. The page as a whole and each item's area within the
// bound: a fault in one item (a function-based shading drawn as flat quadrants was one) moves
// too few pixels of the page to show on its own.
TEST(Drawings, GhostscriptMadeShadingsAndPatternsMatchBothPeers)
{
    static const char kProgram[] =
        "%!PS\n"
        "<< /PageSize [400 300] >> setpagedevice\n"
        "% function-based, type 1: a 2 x 2 sampled function over the unit square\n"
        "<< /ShadingType 1 /ColorSpace /DeviceRGB /Domain [0 1 0 1] /Matrix [80 0 0 80 210 10]\n"
        "   /Function << /FunctionType 0 /Domain [0 1 0 1] /Range [0 1 0 1 0 1] /Size [2 2] /BitsPerSample 8\n"
        "                /DataSource <FF0000 00FF00 0000FF FFFF00> >> >> shfill\n"
        "% type 1 over a domain of [0 2 0 1], a 3 x 2 grid, a rotated matrix, clipped\n"
        "gsave 310 210 80 80 rectclip\n"
        "<< /ShadingType 1 /ColorSpace /DeviceGray /Domain [0 2 0 1] /Matrix [0 40 -80 0 390 210]\n"
        "   /Function << /FunctionType 0 /Domain [0 2 0 1] /Range [0 1] /Size [3 2] /BitsPerSample 8\n"
        "                /DataSource <00FF40 FF00C0> >> >> shfill grestore\n"
        "% free-form triangles, type 4, colours through a function\n"
        "<< /ShadingType 4 /ColorSpace /DeviceRGB\n"
        "   /Function << /FunctionType 2 /Domain [0 1] /C0 [1 0 0] /C1 [0 0 1] /N 1 >>\n"
        "   /DataSource [0 310 10 0  0 390 10 0.5  0 350 90 1  1 310 90 0.2] >> shfill\n"
        "% lattice, type 5, colours through a function\n"
        "<< /ShadingType 5 /ColorSpace /DeviceRGB /VerticesPerRow 3\n"
        "   /Function << /FunctionType 2 /Domain [0 1] /C0 [1 1 0] /C1 [0 0.5 1] /N 1 >>\n"
        "   /DataSource [310 110 0  350 115 0.5  390 110 1  310 190 1  350 180 0.3  390 190 0] >> shfill\n"
        "% axial, type 2\n"
        "gsave 10 10 80 80 rectclip\n"
        "<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [10 0 90 0] /Extend [true true]\n"
        "   /Function << /FunctionType 2 /Domain [0 1] /C0 [1 0 0] /C1 [0 0 1] /N 1 >> >> shfill grestore\n"
        "% radial, type 3\n"
        "gsave 110 10 80 80 rectclip\n"
        "<< /ShadingType 3 /ColorSpace /DeviceRGB /Coords [150 50 0 150 50 40] /Extend [false true]\n"
        "   /Function << /FunctionType 2 /Domain [0 1] /C0 [1 1 0] /C1 [0 0.5 0] /N 1 >> >> shfill grestore\n"
        "% free-form triangles, type 4\n"
        "<< /ShadingType 4 /ColorSpace /DeviceRGB /DataSource [0 10 110 1 0 0  0 90 110 0 1 0  0 50 190 0 0 1  1 10 190 1 1 0] >> shfill\n"
        "% lattice, type 5\n"
        "<< /ShadingType 5 /ColorSpace /DeviceRGB /VerticesPerRow 3 /DataSource [110 110 1 0 0 150 110 0 1 0 190 120 0 0 1  110 190 0 0 0 150 180 1 1 1 190 190 1 0 1] >> shfill\n"
        "% Coons patch, type 6\n"
        "<< /ShadingType 6 /ColorSpace /DeviceRGB /DataSource [0\n"
        "   210 110  230 100  260 120  290 110  300 140  280 160  290 190  260 200  230 180  210 190  220 160  200 140\n"
        "   1 0 0  0 1 0  0 0 1  1 1 0] >> shfill\n"
        "% tensor patch, type 7\n"
        "<< /ShadingType 7 /ColorSpace /DeviceGray /DataSource [0\n"
        "   10 210  30 205  60 215  90 210  95 240  85 260  90 290  60 295  30 285  10 290  15 260  5 240\n"
        "   30 235  60 240  60 265  30 260\n"
        "   0 0.3 0.6 1] >> shfill\n"
        "% coloured tiling pattern\n"
        "<< /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 10 10] /XStep 10 /YStep 10\n"
        "   /PaintProc { pop 1 0 0 setrgbcolor 0 0 5 5 rectfill 0 0 1 setrgbcolor 5 5 5 5 rectfill } >> matrix makepattern setpattern\n"
        "110 210 80 35 rectfill\n"
        "% uncoloured tiling pattern in green\n"
        "[/Pattern /DeviceRGB] setcolorspace\n"
        "<< /PatternType 1 /PaintType 2 /TilingType 1 /BBox [0 0 8 8] /XStep 8 /YStep 8\n"
        "   /PaintProc { pop 0 0 4 8 rectfill } >> matrix makepattern /pat exch def 0 0.6 0 pat setcolor\n"
        "110 250 80 40 rectfill\n"
        "% imagemask and a colour-keyed image\n"
        "gsave 210 210 translate 40 40 scale 0 0 1 setrgbcolor\n"
        "8 8 true [8 0 0 -8 0 8] {<F0F0F0F00F0F0F0F>} imagemask grestore\n"
        "gsave 250 250 translate 40 40 scale /DeviceRGB setcolorspace\n"
        "<< /ImageType 4 /Width 2 /Height 2 /BitsPerComponent 8 /Decode [0 1 0 1 0 1] /ImageMatrix [2 0 0 -2 0 2]\n"
        "   /MaskColor [255 255 0 0 0 0] /DataSource <FF0000 00FF00 0000FF 808080> >> image grestore\n"
        "showpage\n";
    convrun::ScratchDir scratch(QStringLiteral("gsmade"));
    const QString ps = scratch.path(QStringLiteral("shades.ps"));
    QFile file(ps);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(kProgram);
    file.close();
    const QString pdf = scratch.path(QStringLiteral("shades.pdf"));
    const auto made = runTool(QStringLiteral("gs"), {"-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=pdfwrite",
                                                     "-sOutputFile=" + pdf, ps});
    ASSERT_EQ(made.exitCode, 0) << made.err.toStdString();
    const QString folder = scratch.path(QString());
    const ThreePictures p = renderAll(pdf, 144, folder, QStringLiteral("shades"));
    ASSERT_FALSE(p.ours.isNull());
    // Each item's square of 90 points from its left and bottom edge. pdftoppm shifts the
    // coloured tiles' cells by a pixel or two (the two peers differ by 12 % of that square, ours
    // by under 1 % from Ghostscript's), so there the page check holds it to pdftoppm.
    const struct Area {
        const char *name;
        int x, y;
        bool poppler = true;
    } areas[] = {
        {"whole page", -1, -1},
        {"axial", 10, 10},
        {"radial", 110, 10},
        {"type 1, 2 x 2", 210, 10},
        {"type 4 with a function", 310, 10},
        {"type 4", 10, 110},
        {"type 5", 110, 110},
        {"type 6", 205, 105},
        {"type 5 with a function", 310, 110},
        {"type 7", 5, 205},
        {"tiling patterns", 110, 210, false},
        {"image mask and colour-keyed image", 210, 210},
        {"type 1, 3 x 2, rotated", 310, 210},
    };
    for (const Area &a : areas) {
        const QRect r = a.x < 0 ? p.ours.rect() : QRect(2 * a.x, 2 * (300 - a.y - 90), 180, 180);
        const QString stem = QStringLiteral("area-%1-%2").arg(a.x).arg(a.y);
        if (a.poppler) {
            EXPECT_LE(pageimages::differingShare(p.ours.copy(r), p.poppler.copy(r), folder, stem + "-pp"), 0.03)
                << a.name << " against pdftoppm";
        }
        EXPECT_LE(pageimages::differingShare(p.ours.copy(r), p.ghostscript.copy(r), folder, stem + "-gs"), 0.03)
            << a.name << " against gs";
    }
}

// The pages with images of the colour-management guide, made outlines by Ghostscript as the
// text tests do: DCT, ICC-based and Indexed RGB images, raw and DCT CMYK (the CMYK JPEG shown as
// stored), Separation, DeviceN and groups, against Ghostscript with images drawn. (Pages of
// outlined text alone measure the glyph edges, which the text renderers' tests cover.)
TEST(Drawings, ColourGuidePagesMatchGhostscript)
{
    if (!QFile::exists(kGs9))
        TESK_SKIP_MISSING() << "ghostscript-doc is not installed";
    convrun::ScratchDir scratch(QStringLiteral("gs9pages"));
    const QString pdf = scratch.path(QStringLiteral("outlined.pdf"));
    const auto made = runTool(QStringLiteral("gs"), {"-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=pdfwrite",
                                                     "-dNoOutputFonts", "-sOutputFile=" + pdf, kGs9});
    ASSERT_EQ(made.exitCode, 0) << made.err.toStdString();
    QList<int> pages;
    for (const QByteArray &line : runTool(QStringLiteral("pdfimages"), {"-list", pdf}).out.split('\n').mid(2)) {
        const int page = line.simplified().split(' ').value(0).toInt();
        if (page > 0 && !pages.contains(page))
            pages << page;
    }
    ASSERT_GE(pages.size(), 5);
    for (int page : pages) {
        const QString base = scratch.path(QStringLiteral("p%1").arg(page));
        runTool(QStringLiteral(TESKPROBE_PATH), {"render", pdf, QString::number(page), "72", base + "-ours.png"});
        runTool(QStringLiteral("gs"), {"-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=png16m", "-r72",
                                       "-dGraphicsAlphaBits=4", "-dFirstPage=" + QString::number(page),
                                       "-dLastPage=" + QString::number(page), "-sOutputFile=" + base + "-gs.png", pdf});
        EXPECT_LE(pageimages::differingShare(QImage(base + "-ours.png"), QImage(base + "-gs.png"),
                                             scratch.path(QString()), QStringLiteral("p%1").arg(page)),
                  0.03)
            << "page " << page;
    }
}

// Images made with ImageMagick and wrapped by img2pdf decode as pdfimages extracts them: gray
// PNG at 1, 2, 4, 8 and 16 bits, a palette, JPEG gray and RGB, JPEG 2000; a CMYK JPEG passes
// its data through. 16-bit RGB is left out there: pdfimages -png writes its full-scale samples
// as 0. Every page, 16-bit RGB too, renders within the bound of pdftoppm and Ghostscript, at
// four device pixels an image pixel (img2pdf places them at 96 dpi), where none of the three
// smooths the image.
TEST(Drawings, Img2pdfImagesDecodeAsPdfimagesExtractsAndRenderAsThePeers)
{
    convrun::ScratchDir scratch(QStringLiteral("img2pdf"));
    const QString rgb = scratch.path(QStringLiteral("rgb.png"));
    ASSERT_EQ(runTool(QStringLiteral("convert"), {"-size", "40x30", "gradient:red-blue", rgb}).exitCode, 0);
    struct Made {
        const char *file;
        QStringList options;
        bool pdfimagesReads = true;
    } made[] = {
        {"g1.png", {"-colorspace", "gray", "-depth", "1", "-type", "bilevel"}},
        {"g2.png", {"-colorspace", "gray", "-depth", "2"}},
        {"g4.png", {"-colorspace", "gray", "-depth", "4"}},
        {"g8.png", {"-colorspace", "gray"}},
        {"g16.png", {"-colorspace", "gray", "-depth", "16"}},
        {"palette.png", {"-colors", "7", "-type", "palette"}},
        {"rgb16.png", {"-depth", "16"}, false},
        {"rgb.jpg", {"-quality", "90"}},
        {"gray.jpg", {"-colorspace", "gray"}},
        {"cmyk.jpg", {"-colorspace", "cmyk"}},
        {"rgb.jp2", {}},
    };
    for (const Made &m : made) {
        SCOPED_TRACE(m.file);
        const QString image = scratch.path(QString::fromLatin1(m.file));
        ASSERT_EQ(runTool(QStringLiteral("convert"), QStringList{rgb} + m.options + QStringList{image}).exitCode, 0);
        const QString pdf = image + ".pdf";
        ASSERT_EQ(runTool(QStringLiteral("img2pdf"), {"-o", pdf, image}).exitCode, 0);
        expectNearBoth(pdf, 384, scratch.path(), QString::fromLatin1(m.file));
        const QList<QByteArray> row =
            runTool(QStringLiteral("pdfimages"), {"-list", pdf}).out.split('\n').value(2).simplified().split(' ');
        ASSERT_GE(row.size(), 12);
        const QString ours = image + "-ours.png";
        const auto run = runTool(QStringLiteral(TESKPROBE_PATH),
                                 {"decode-image", pdf, QString::fromLatin1(row[10]), ours});
        const QList<QByteArray> words = run.out.trimmed().split(' ');
        ASSERT_GE(words.size(), 6) << run.out.toStdString();
        EXPECT_EQ(words[1], row[3]);
        EXPECT_EQ(words[2], row[4]);
        if (row[5] == "cmyk") {
            const auto raw = runTool(QStringLiteral("qpdf"),
                                     {"--show-object=" + QString::fromLatin1(row[10]), "--raw-stream-data", pdf});
            EXPECT_EQ(words.mid(5).join(' '), "jpeg " + QByteArray::number(raw.out.size()));
            continue;
        }
        if (!m.pdfimagesReads)
            continue;
        ASSERT_EQ(runTool(QStringLiteral("pdfimages"), {"-png", pdf, image + "-pi"}).exitCode, 0);
        const auto compare = runTool(QStringLiteral("compare"),
                                     {"-metric", "AE", "-fuzz", "0.5%", ours, image + "-pi-000.png", "null:"});
        EXPECT_EQ(compare.err.trimmed(), "0");
    }
}

// CMYK JPEG data written here with libjpeg-turbo (JCS_CMYK: Adobe transform 0). Whether its
// samples are inverted is told by Decode alone: inverted samples with Decode [1 0 1 0 1 0 1 0]
// and samples as inks without Decode both render as pdftoppm and Ghostscript show them, and
// their data passes through to the device.
TEST(Drawings, LibjpegCmykJpegsRenderAsThePeersShowThem)
{
    // 64 x 64 pixels in four bands, each ramping one ink from 0 to 252 over a light ground
    // of the others.
    teskpdf::CmykImage inks(64, 64);
    for (int y = 0; y < 64; ++y) {
        uchar *line = inks.scanLine(y);
        for (int x = 0; x < 64; ++x) {
            for (int c = 0; c < 4; ++c)
                line[4 * x + c] = c == y / 16 ? uchar(4 * x) : uchar(c == 3 ? 0 : 24);
        }
    }
    teskpdf::CmykImage inverted = inks;
    inverted.invertPixels();
    convrun::ScratchDir scratch(QStringLiteral("cmykjpeg"));
    const struct {
        const char *name;
        const teskpdf::CmykImage &samples;
        QByteArray decode;
    } cases[] = {
        {"inverted", inverted, " /Decode [1 0 1 0 1 0 1 0]"},
        {"inks", inks, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray jpeg = teskpdf::encodeCmykJpeg(c.samples, 95);
        ASSERT_FALSE(jpeg.isEmpty());
        // libjpeg-turbo's Adobe segment: "Adobe", version, two flag words, then the transform.
        const qsizetype adobe = jpeg.indexOf("Adobe");
        ASSERT_GT(adobe, 0);
        EXPECT_EQ(jpeg[adobe + 11], '\0') << "transform 0";
        teskpdf::testing::TestPdf pdf = teskpdf::testing::TestPdf::onePage("q 256 0 0 256 0 0 cm /Im Do Q");
        pdf.objects[2] = "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 256 256] >>";
        pdf.objects[3] = "<< /Type /Page /Parent 2 0 R /Contents 4 0 R /Resources << /XObject << /Im 10 0 R >> >> >>";
        pdf.objects[10] = "<< /Type /XObject /Subtype /Image /Width 64 /Height 64 /ColorSpace /DeviceCMYK "
                          "/BitsPerComponent 8 /Filter /DCTDecode"
                          + c.decode + " /Length " + QByteArray::number(jpeg.size()) + " >>\nstream\n" + jpeg
                          + "\nendstream";
        const QString file = scratch.write(QStringLiteral("%1.pdf").arg(c.name), pdf.build());
        const auto decoded = runTool(QStringLiteral(TESKPROBE_PATH),
                                     {"decode-image", file, "10", scratch.path(QStringLiteral("%1.png").arg(c.name))});
        EXPECT_EQ(decoded.out.trimmed(), "image 64 64 argb pass jpeg " + QByteArray::number(jpeg.size()));
        expectNearBoth(file, 72, scratch.path(), QString::fromLatin1(c.name));
    }
}
