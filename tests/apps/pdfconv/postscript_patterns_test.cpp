// Shadings, patterns and forms of PostScript input through TeskPDFConv: small programs for each
// feature and the PostScript that cairo and pdftops write for a PDF page with axial and radial
// shadings and a tiling pattern, and for a cairo mesh pattern. Each result passes qpdf and renders like Ghostscript renders
// the input; axial and radial shadings stay shadings in the PDF.
#include "tests/apps/pdfconv/postscript_conversion.h"
#include "tests/support/require_tool.h"

#include <QRegularExpression>

namespace {

using testsupport::runTool;

const QString kFixtures = QStringLiteral(TESK_TEST_DATA "/postscript/patterns/");

class PostScriptPatterns : public testsupport::PostScriptConversion {
protected:
    // The shading types `mutool info` lists for the PDF, one line each (-X as well, since the
    // job's page reaches the output as a form, whose resources mutool reads only then).
    QString shadingTypes(const QString &pdf)
    {
        const testsupport::ToolResult info = runTool(
            QStringLiteral("mutool"), {QStringLiteral("info"), QStringLiteral("-X"), QStringLiteral("-S"), pdf});
        EXPECT_EQ(info.exitCode, 0) << pdf.toStdString();
        QStringList types;
        for (const QString &line : QString::fromUtf8(info.out).split(QLatin1Char('\n')))
            for (const char *type : {"Axial", "Radial", "Function", "Mesh"})
                if (line.contains(QLatin1String(type)))
                    types << QLatin1String(type);
        return types.join(QLatin1Char(' '));
    }
};

TEST_F(PostScriptPatterns, FeaturePrograms)
{
    struct Case {
        const char *name;
        const char *shadings; // what mutool lists, when the fixture is checked for it
    };
    // The programs have no DSC media: their page is given with -w and -h, and Ghostscript gets
    // the same fixed page (its default follows the machine's paper setting).
    const QStringList page = {QStringLiteral("-dDEVICEWIDTHPOINTS=200"), QStringLiteral("-dDEVICEHEIGHTPOINTS=200"),
                              QStringLiteral("-dFIXEDMEDIA")};
    for (const Case &c : {Case{"axial", "Axial Axial Axial Axial"}, Case{"radial", "Radial Radial Radial"},
                          Case{"spot", nullptr}, Case{"shading_pattern", "Axial Axial"}, Case{"tiling", ""}}) {
        const QString input = kFixtures + QLatin1String(c.name) + QStringLiteral(".ps");
        const QString pdf = path(QLatin1String(c.name) + QStringLiteral(".pdf"));
        ASSERT_TRUE(convert(input, pdf, QByteArray("<-w><200><-h><200>"))) << c.name;
        EXPECT_EQ(runTool(QStringLiteral("qpdf"), {QStringLiteral("--check"), pdf}).exitCode, 0) << c.name;
        if (c.shadings) {
            EXPECT_EQ(shadingTypes(pdf), QLatin1String(c.shadings)) << c.name;
        }
        expectRendersLikeInput(pdf, input, page, 10);
    }
}

TEST_F(PostScriptPatterns, CairoAndPopplerOutput)
{
    // cairo writes shfill with stitched functions and makepattern with a PaintProc; pdftops
    // writes its shadings as band procedures of its own but uses makepattern.
    const QString source = kFixtures + QStringLiteral("shadings.pdf");
    ASSERT_EQ(runTool(QStringLiteral("qpdf"), {QStringLiteral("--check"), source}).exitCode, 0);
    struct Case {
        const char *tool;
        const char *option;
        const char *file;
        bool nativeShadings;
    };
    for (const Case &c : {Case{"pdftocairo", "-ps", "cairo.ps", true}, Case{"pdftocairo", "-eps", "cairo.eps", true},
                          Case{"pdftops", "-level3", "poppler.ps", false}}) {
        const QString input = path(QLatin1String(c.file));
        ASSERT_EQ(runTool(QLatin1String(c.tool), {QLatin1String(c.option), source, input}).exitCode, 0) << c.file;
        const QString pdf = input + QStringLiteral(".pdf");
        ASSERT_TRUE(convert(input, pdf, true)) << c.file;
        EXPECT_EQ(runTool(QStringLiteral("qpdf"), {QStringLiteral("--check"), pdf}).exitCode, 0) << c.file;
        if (c.nativeShadings) {
            EXPECT_EQ(shadingTypes(pdf), QStringLiteral("Axial Radial")) << c.file;
        }
        const bool eps = QLatin1String(c.file).endsWith(QLatin1String(".eps"));
        expectRendersLikeInput(pdf, input, eps ? QStringList{QStringLiteral("-dEPSCrop")} : QStringList(), 10);
    }
}

// A cairo mesh pattern of two patches with curved edges, painted on a PostScript page (argv[1])
// and a PDF page (argv[2]).
const char *const kCairoMesh = R"(
import sys
import cairo

def paint(surface):
    cr = cairo.Context(surface)
    mesh = cairo.MeshPattern()
    mesh.begin_patch()
    mesh.move_to(10, 10)
    mesh.curve_to(30, 0, 60, 20, 90, 10)
    mesh.curve_to(80, 30, 100, 50, 90, 70)
    mesh.curve_to(60, 80, 30, 60, 10, 70)
    mesh.curve_to(20, 50, 0, 30, 10, 10)
    for corner, rgb in enumerate([(1, 0, 0), (0, 1, 0), (0, 0, 1), (1, 1, 0)]):
        mesh.set_corner_color_rgb(corner, *rgb)
    mesh.end_patch()
    mesh.begin_patch()
    mesh.move_to(100, 80)
    mesh.line_to(180, 90)
    mesh.line_to(170, 150)
    mesh.line_to(110, 140)
    for corner, rgb in enumerate([(0, 0, 0), (1, 0, 1), (1, 1, 1), (0, 1, 1)]):
        mesh.set_corner_color_rgb(corner, *rgb)
    mesh.end_patch()
    cr.set_source(mesh)
    cr.paint()
    surface.finish()

paint(cairo.PSSurface(sys.argv[1], 200, 160))
paint(cairo.PDFSurface(sys.argv[2], 200, 160))
)";

TEST_F(PostScriptPatterns, MeshesAndForms)
{
    // Our own programs: the four mesh types from arrays, strings and in-line data, and a form
    // placed three times.
    const QStringList page = {QStringLiteral("-dDEVICEWIDTHPOINTS=200"), QStringLiteral("-dDEVICEHEIGHTPOINTS=200"),
                              QStringLiteral("-dFIXEDMEDIA")};
    for (const char *name : {"meshes", "execform"}) {
        const QString input = kFixtures + QLatin1String(name) + QStringLiteral(".ps");
        const QString pdf = path(QLatin1String(name) + QStringLiteral(".pdf"));
        ASSERT_TRUE(convert(input, pdf, QByteArray("<-w><200><-h><200>"))) << name;
        EXPECT_EQ(runTool(QStringLiteral("qpdf"), {QStringLiteral("--check"), pdf}).exitCode, 0) << name;
        expectRendersLikeInput(pdf, input, page, 10);
    }

    // cairo writes its mesh as a type 7 shading over a reusable stream of in-line data;
    // pdftops -level3 turns cairo's PDF shading into one whose DataSource is an array.
    const QString cairoPs = path(QStringLiteral("mesh-cairo.ps"));
    const QString cairoPdf = path(QStringLiteral("mesh-cairo.pdf"));
    const testsupport::ToolResult made = runTool(
        QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QString::fromLatin1(kCairoMesh), cairoPs, cairoPdf});
    if (made.exitCode != 0)
        TESK_SKIP_MISSING() << "python3-cairo is not available: " << made.err.constData();
    const QString popplerPs = path(QStringLiteral("mesh-poppler.ps"));
    ASSERT_EQ(runTool(QStringLiteral("pdftops"), {QStringLiteral("-level3"), cairoPdf, popplerPs}).exitCode, 0);
    for (const QString &input : {cairoPs, popplerPs}) {
        const QString pdf = input + QStringLiteral(".pdf");
        ASSERT_TRUE(convert(input, pdf, true)) << input.toStdString();
        EXPECT_EQ(runTool(QStringLiteral("qpdf"), {QStringLiteral("--check"), pdf}).exitCode, 0) << input.toStdString();
        expectRendersLikeInput(pdf, input, QStringList(), 10);
    }
}

// Meshes whose vertices carry a function's parameter take the function's colours between the
// vertices too (a Coons patch from red through green to blue is green in the middle), as plain
// PDF and as PDF/X-1a, where every colour is CMYK and the pages are as close to the input taken
// through the output profile as Ghostscript's CMYK conversion of the job is.
TEST_F(PostScriptPatterns, MeshFunctionsAsPlainPdfAndPdfX1a)
{
    const QString input = kFixtures + QStringLiteral("mesh_functions.ps");
    const QStringList page = {QStringLiteral("-dDEVICEWIDTHPOINTS=200"), QStringLiteral("-dDEVICEHEIGHTPOINTS=200"),
                              QStringLiteral("-dFIXEDMEDIA")};
    const QString plain = path(QStringLiteral("plain.pdf"));
    ASSERT_TRUE(convert(input, plain, QByteArray("<-w><200><-h><200>")));
    expectRendersLikeInput(plain, input, page, 20);

    const QString profile = QStringLiteral("/usr/share/color/icc/ghostscript/default_cmyk.icc");
    const QString x1a = path(QStringLiteral("x1a.pdf"));
    ASSERT_TRUE(convert(
        input, x1a, "<-w><200><-h><200><-m><xpdfx=1><-m><xpdfxversion=1a><-M><cmykprofile=" + profile.toUtf8() + '>'));
    EXPECT_EQ(runTool(QStringLiteral("qpdf"), {QStringLiteral("--check"), x1a}).exitCode, 0);
    const QString qdf = path(QStringLiteral("x1a.qdf"));
    ASSERT_EQ(
        runTool(QStringLiteral("qpdf"), {QStringLiteral("--qdf"), QStringLiteral("--object-streams=disable"), x1a, qdf})
            .exitCode,
        0);
    QFile file(qdf);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromLatin1(file.readAll());
    for (const char *space : {"/DeviceRGB", "/CalRGB", "/ICCBased", "/Lab", "/Indexed"})
        EXPECT_FALSE(text.contains(QLatin1String(space))) << space;
    EXPECT_FALSE(text.contains(QRegularExpression(QStringLiteral("[0-9.]\\s+(rg|RG|sc|SC|scn|SCN)\\s"))));

    const QString peer = path(QStringLiteral("gs-cmyk.pdf"));
    ASSERT_EQ(
        ghostscript(QStringList{QStringLiteral("-sDEVICE=pdfwrite"), QStringLiteral("-sColorConversionStrategy=CMYK")}
                    + page + QStringList{QStringLiteral("-sOutputFile=") + peer, input})
            .exitCode,
        0);
    const auto render = [&](const QString &file, const QString &png, const QStringList &extra) {
        EXPECT_EQ(ghostscript(QStringList{QStringLiteral("-sDEVICE=png16m"), QStringLiteral("-r72"),
                                          QStringLiteral("-sOutputFile=") + png}
                              + extra + QStringList{file})
                      .exitCode,
                  0)
            << file.toStdString();
    };
    const QStringList cmyk = {QStringLiteral("-sDefaultCMYKProfile=") + profile};
    render(input, path(QStringLiteral("input.png")), page);
    render(x1a, path(QStringLiteral("x1a.png")), cmyk);
    render(peer, path(QStringLiteral("peer.png")), cmyk);
    const QString srgb = QStringLiteral("/usr/share/color/icc/sRGB.icc");
    ASSERT_EQ(runTool(QStringLiteral("convert"),
                      {path(QStringLiteral("input.png")), QStringLiteral("-profile"), srgb, QStringLiteral("-profile"),
                       profile, QStringLiteral("-profile"), srgb, path(QStringLiteral("reference.png"))})
                  .exitCode,
              0);
    const QString reference = path(QStringLiteral("reference.png"));
    const qint64 peerPixels = differingPixels(path(QStringLiteral("peer.png")), reference);
    EXPECT_LE(differingPixels(path(QStringLiteral("x1a.png")), reference), peerPixels * 3 / 2 + 100)
        << "Ghostscript: " << peerPixels;
}

} // namespace
