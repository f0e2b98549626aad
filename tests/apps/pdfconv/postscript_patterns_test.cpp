// Shadings and patterns of PostScript input through TeskPDFConv: small programs for each
// feature and the PostScript that cairo and pdftops write for a PDF page with axial and radial
// shadings and a tiling pattern. Each result passes qpdf and renders like Ghostscript renders
// the input; axial and radial shadings stay shadings in the PDF.
#include "tests/apps/pdfconv/postscript_conversion.h"

namespace {

using testsupport::runTool;

const QString kFixtures = QStringLiteral(TESK_TEST_DATA "/postscript/patterns/");

class PostScriptPatterns : public testsupport::PostScriptConversion
{
protected:
    // The shading types `mutool info` lists for the PDF, one line each (-X as well, since the
    // job's page reaches the output as a form, whose resources mutool reads only then).
    QString shadingTypes(const QString &pdf)
    {
        const testsupport::ToolResult info = runTool(QStringLiteral("mutool"), {QStringLiteral("info"), QStringLiteral("-X"), QStringLiteral("-S"), pdf});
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
        if (c.shadings)
            EXPECT_EQ(shadingTypes(pdf), QLatin1String(c.shadings)) << c.name;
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
        if (c.nativeShadings)
            EXPECT_EQ(shadingTypes(pdf), QStringLiteral("Axial Radial")) << c.file;
        const bool eps = QLatin1String(c.file).endsWith(QLatin1String(".eps"));
        expectRendersLikeInput(pdf, input, eps ? QStringList{QStringLiteral("-dEPSCrop")} : QStringList(), 10);
    }
}

} // namespace
