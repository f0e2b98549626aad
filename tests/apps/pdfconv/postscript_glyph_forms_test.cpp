// Text of PostScript jobs converted without document mode (and EPS files), where every glyph
// goes out as its outline: each distinct outline is written once as a form and drawn at each
// use, in the colour of the text, and the pages render as Ghostscript's own outlines of the job.
#include "postscript_conversion.h"
#include "tests/support/require_tool.h"

#include <QFileInfo>
#include <QRegularExpression>

namespace {

using testsupport::runTool;

class PostScriptGlyphForms : public testsupport::PostScriptConversion {
protected:
    void SetUp() override
    {
        PostScriptConversion::SetUp();
        for (const char *tool : {"gs", "qpdf", "compare", "identify"})
            if (!testsupport::haveProgram(QLatin1String(tool)))
                TESK_SKIP_MISSING() << tool << " is not installed";
        // The job's fonts are the standard names, which the URW faces stand in for on both
        // sides.
        if (!QFileInfo::exists(QStringLiteral("/usr/share/fonts/opentype/urw-base35")))
            TESK_SKIP_MISSING() << "the URW base fonts are not installed";
    }

    QString write(const QString &name, const QByteArray &text)
    {
        QFile file(path(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
        return file.fileName();
    }

    // Converts the job on Letter pages (an EPS file to its bounding box) and expects each page
    // to render as Ghostscript's conversion of the job with its glyphs as outlines
    // (-dNoOutputFonts) renders: the same fills, so that only the rounding of a few edge pixels
    // differs (Ghostscript draws its own glyphs thinner than filled outlines).
    void convertAndCompare(const QString &ps, const QString &pdf, bool eps)
    {
        ASSERT_TRUE(convert(ps, pdf, eps ? QByteArray() : QByteArray("<-w><612><-h><792>")));
        const QString reference = pdf + QStringLiteral(".gs.pdf");
        const QStringList size = eps ? QStringList{QStringLiteral("-dEPSCrop")}
                                     : QStringList{QStringLiteral("-dDEVICEWIDTHPOINTS=612"),
                                                   QStringLiteral("-dDEVICEHEIGHTPOINTS=792"),
                                                   QStringLiteral("-dFIXEDMEDIA")};
        ASSERT_EQ(ghostscript(QStringList{QStringLiteral("-sDEVICE=pdfwrite"), QStringLiteral("-dNoOutputFonts")} + size
                              + QStringList{QStringLiteral("-sOutputFile=") + reference, ps})
                      .exitCode,
                  0);
        expectRendersLikeInput(pdf, reference, {}, 3, true);
    }

    // The file in qpdf's QDF form: every object and stream in the clear.
    QByteArray qdf(const QString &pdf)
    {
        const QString out = pdf + QStringLiteral(".qdf");
        EXPECT_EQ(runTool(QStringLiteral("qpdf"),
                          {QStringLiteral("--qdf"), QStringLiteral("--object-streams=disable"), pdf, out})
                      .exitCode,
                  0);
        QFile file(out);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        return file.readAll();
    }
};

// Lines of the words "abc cab bca" in two fonts on each of two pages: six distinct outlines (the
// space has none), 1,080 glyphs drawn.
QByteArray repeatedWordsJob(int linesPerFont)
{
    QByteArray ps = "%!PS-Adobe-3.0\n";
    for (int page = 1; page <= 2; ++page) {
        ps += "%%Page: " + QByteArray::number(page) + ' ' + QByteArray::number(page) + '\n';
        for (int line = 0; line < linesPerFont; ++line) {
            const QByteArray y = QByteArray::number(760 - line * 14);
            ps += "/Times-Roman 12 selectfont 40 " + y + " moveto (abc cab bca abc cab bca) show\n";
            ps += "/Helvetica 10 selectfont 330 " + y + " moveto (abc cab bca abc cab bca) show\n";
        }
        ps += "showpage\n";
    }
    return ps;
}

TEST_F(PostScriptGlyphForms, EachOutlineIsOneFormDrawnAtEveryUse)
{
    // Pages of 15 and of 30 lines: the second job draws twice the glyphs with the same six
    // outlines.
    QByteArray contents[2];
    for (const int lines : {15, 30}) {
        const QString ps = write(QStringLiteral("words-%1.ps").arg(lines), repeatedWordsJob(lines));
        const QString pdf = path(QStringLiteral("words-%1.pdf").arg(lines));
        convertAndCompare(ps, pdf, false);
        const QByteArray doc = qdf(pdf);
        static const QRegularExpression form(QStringLiteral("/Subtype /Form\\b"));
        // Each page of the job is itself placed as a form of the output.
        EXPECT_EQ(QString::fromLatin1(doc).count(form), 6 + 2) << lines << " lines";
        // What the forms are drawn by: one Do per glyph, 18 glyphs a line and font, 2 pages.
        EXPECT_EQ(doc.count(" Do\n"), 2 * 2 * lines * 18 + 2) << lines << " lines";
        contents[lines == 30] = doc;
    }
    // The glyphs added cost their placements, not their outlines (one outline of these letters
    // is some 300 bytes of path text).
    const qsizetype added = contents[1].size() - contents[0].size();
    const int glyphsAdded = 2 * 2 * 15 * 18;
    EXPECT_LT(added, glyphsAdded * 40) << added << " bytes for " << glyphsAdded << " more glyphs";
}

// CID-keyed text: pdftops -level3 makes cairo's CJK face a CIDFontType 0 program of the job.
// Its glyphs are forms written once as well: six distinct outlines, 240 glyphs drawn.
TEST_F(PostScriptGlyphForms, CidKeyedOutlinesAreFormsToo)
{
    if (!testsupport::haveProgram(QStringLiteral("pdftops")))
        TESK_SKIP_MISSING() << "pdftops is not installed";
    if (!QFileInfo::exists(QStringLiteral("/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc")))
        TESK_SKIP_MISSING() << "the Noto CJK fonts are not installed";
    const QString script = write(QStringLiteral("cjk.py"), R"(import cairo, sys
s = cairo.PDFSurface(sys.argv[1], 612, 792)
c = cairo.Context(s)
c.select_font_face("Noto Sans CJK JP")
c.set_font_size(12)
for i in range(20):
    c.move_to(40, 40 + i * 14)
    c.show_text("abc cab bca \u65e5\u672c\u8a9e")
s.finish()
)");
    const QString source = path(QStringLiteral("cjk-source.pdf")), ps = path(QStringLiteral("cjk.ps"));
    ASSERT_EQ(runTool(QStringLiteral("/usr/bin/python3"), {script, source}).exitCode, 0);
    ASSERT_EQ(runTool(QStringLiteral("pdftops"), {QStringLiteral("-level3"), source, ps}).exitCode, 0);
    const QString pdf = path(QStringLiteral("cjk.pdf"));
    convertAndCompare(ps, pdf, false);
    const QByteArray doc = qdf(pdf);
    static const QRegularExpression form(QStringLiteral("/Subtype /Form\\b"));
    EXPECT_EQ(QString::fromLatin1(doc).count(form), 6 + 1);
    EXPECT_EQ(doc.count(" Do\n"), 20 * 12 + 1);
}

// Text in colours, turned, slanted, at varied widths, between a kshow's procedure calls, under
// an even-odd clip, as charpath strokes and clips and filled with a pattern: every way a
// page-mode job paints glyphs, against Ghostscript's rendering of the job.
const QByteArray kPaintedText = R"(/Times-Roman 24 selectfont
1 0 0 setrgbcolor 40 740 moveto (Red glyphs, Times Roman) show
0 0 1 setrgbcolor 40 710 moveto (Blue glyphs with the same letters) show
0.5 setgray /Helvetica-Bold 18 selectfont 40 680 moveto (Gray bold text: glyphs again) show
0 0.6 0 setrgbcolor gsave 300 520 translate 30 rotate 0 0 moveto (Turned by thirty degrees) show grestore
/Times-Italic findfont [20 0 8 20 0 0] makefont setfont 0 0 0 setrgbcolor
40 620 moveto (Slanted by its matrix) show
40 590 moveto (spaced widths) [12 14 16 18 20 22 24 26 28 30 32 34 36] xshow
40 560 moveto { pop pop 2 0 rmoveto } (kshow steps) kshow
gsave newpath 40 420 moveto 200 0 rlineto 0 100 rlineto -200 0 rlineto closepath
  90 440 moveto 100 0 rlineto 0 60 rlineto -100 0 rlineto closepath eoclip
  /Helvetica 40 selectfont 0.8 0.2 0.6 setrgbcolor 30 450 moveto (Clipped) show grestore
/Helvetica-Bold 60 selectfont
gsave 40 330 moveto (Stroked) false charpath 2 setlinewidth 0 0 0.5 setrgbcolor stroke grestore
gsave 320 330 moveto (Clip) true charpath clip
  0 1 20 { 12 mul 320 add 330 moveto 0.9 0.4 0 setrgbcolor 6 0 rlineto 0 60 rlineto -6 0 rlineto fill } for
grestore
/cells << /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 8 8] /XStep 8 /YStep 8
  /PaintProc { pop 0 0.5 0.5 setrgbcolor 0 0 4 8 rectfill } >> matrix makepattern def
gsave cells setpattern 40 240 moveto (Pattern fill) show grestore
/Courier 6 selectfont 0 setgray 40 200 moveto (tiny courier text at six points, the same glyphs many times) show
/Courier 90 selectfont 40 90 moveto (Big) show
)";

TEST_F(PostScriptGlyphForms, PaintedTextRendersAsTheJob)
{
    struct Case {
        const char *name;
        QByteArray head;
        bool eps;
    };
    const Case cases[] = {
        {"page", "%!PS-Adobe-3.0\n", false},
        {"eps", "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 20 60 590 780\n", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString ps = write(QLatin1String(c.name) + QStringLiteral(".ps"),
                                 c.head + kPaintedText + (c.eps ? "" : "showpage\n"));
        const QString pdf = path(QLatin1String(c.name) + QStringLiteral(".pdf"));
        convertAndCompare(ps, pdf, c.eps);
        // Glyphs of the plain fills went out as forms; charpath and pattern text as paths.
        const QByteArray doc = qdf(pdf);
        EXPECT_GT(doc.count("/Subtype /Form"), 20);
    }
}

} // namespace
