// PostScript as common producers write it, converted with TeskPDFConv: ImageMagick's EPS
// (made at test time; its image data is read with token), a dvips-like bitmap font
// (character names made with cvrs), and Ghostscript's ps2write and eps2write output of PDFs
// that groff and cairo make at test time and of real PDFs. Each result must render like
// Ghostscript renders the input, and must not be blank.
#include <gtest/gtest.h>

#include "tests/apps/pdfconv/postscript_conversion.h"
#include "tests/support/require_tool.h"
#include "tests/support/tool_run.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QImage>
#include <QRegularExpression>
#include <QStandardPaths>

#include <vector>

namespace {

using testsupport::runTool;

class PostScriptProducers : public testsupport::PostScriptConversion {
protected:
    static bool have(const char *tool) { return !QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty(); }

    QString write(const QString &name, const QByteArray &bytes)
    {
        QFile file(path(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return file.fileName();
    }

    // The share of pixels of the first page of the PDF (at 36 dpi) that are not white.
    double inkedShare(const QString &pdf)
    {
        const QString png = path(QStringLiteral("ink.png"));
        EXPECT_EQ(
            runTool(QStringLiteral("gs"), {QStringLiteral("-q"), QStringLiteral("-dNOPAUSE"), QStringLiteral("-dBATCH"),
                                           QStringLiteral("-dSAFER"), QStringLiteral("-sDEVICE=png16m"),
                                           QStringLiteral("-r36"), QStringLiteral("-dFirstPage=1"),
                                           QStringLiteral("-dLastPage=1"), QStringLiteral("-sOutputFile=") + png, pdf})
                .exitCode,
            0);
        const QImage image(png);
        if (image.isNull())
            return 0;
        qint64 inked = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                inked += qGray(image.pixel(x, y)) < 240;
        return double(inked) / (double(image.width()) * image.height());
    }

    static int pageCount(const QString &pdf)
    {
        static const QRegularExpression pages(QStringLiteral("^Pages:\\s+(\\d+)"), QRegularExpression::MultilineOption);
        const QRegularExpressionMatch match = pages.match(
            QString::fromUtf8(runTool(QStringLiteral("pdfinfo"), {pdf}).out));
        return match.hasMatch() ? match.captured(1).toInt() : -1;
    }

    // The share of the words of pdftotext's text of expected (with multiplicity) that the text
    // of actual holds.
    static double wordRecall(const QString &expected, const QString &actual)
    {
        static const QRegularExpression space(QStringLiteral("\\s+"));
        const auto words = [](const QString &pdf) {
            return QString::fromUtf8(runTool(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")}).out)
                .split(space, Qt::SkipEmptyParts);
        };
        QHash<QString, qsizetype> have;
        for (const QString &word : words(actual))
            ++have[word];
        const QStringList wanted = words(expected);
        qsizetype found = 0;
        for (const QString &word : wanted)
            found += have[word]-- > 0;
        return wanted.isEmpty() ? 0 : double(found) / double(wanted.size());
    }

    // Ghostscript's PostScript (device ps2write or eps2write) of pages first to last of the PDF.
    QString ghostscriptPostScript(const QString &source, const QString &device, int first = 0, int last = 0)
    {
        // Written into the test's own folder: the source may lie in a shared system folder.
        const QString ps = path(
            QFileInfo(source).fileName() + QLatin1Char('.') + device
            + (device == QLatin1String("eps2write") ? QStringLiteral(".eps") : QStringLiteral(".ps")));
        QStringList args = {
            QStringLiteral("-q"),      QStringLiteral("-dNOPAUSE"),          QStringLiteral("-dBATCH"),
            QStringLiteral("-dSAFER"), QStringLiteral("-sDEVICE=") + device, QStringLiteral("-sOutputFile=") + ps};
        if (first > 0)
            args << QStringLiteral("-dFirstPage=%1").arg(first) << QStringLiteral("-dLastPage=%1").arg(last);
        const auto written = runTool(QStringLiteral("gs"), args << source);
        EXPECT_EQ(written.exitCode, 0) << device.toStdString() << ": " << written.err.constData();
        return ps;
    }

    // The words of the PostScript's text as Ghostscript's pdfwrite keeps them, against those of
    // our document-mode conversion.
    double documentWordRecall(const QString &ps, const QString &document)
    {
        const QString reference = ps + QStringLiteral(".gs.pdf");
        EXPECT_EQ(
            runTool(QStringLiteral("gs"), {QStringLiteral("-q"), QStringLiteral("-dNOPAUSE"), QStringLiteral("-dBATCH"),
                                           QStringLiteral("-dSAFER"), QStringLiteral("-sDEVICE=pdfwrite"),
                                           QStringLiteral("-sOutputFile=") + reference, ps})
                .exitCode,
            0);
        return wordRecall(reference, document);
    }

    // Converts the input (an EPS when eps) and expects a page that is not blank and renders
    // like the input, text included, within 1 % of its pixels.
    void expectConvertsLikeGhostscript(const QString &input, bool eps)
    {
        const QString pdf = input + QStringLiteral(".pdf");
        ASSERT_TRUE(convert(input, pdf, false)) << input.toStdString();
        EXPECT_GT(inkedShare(pdf), 0.05) << input.toStdString();
        expectRendersLikeInput(pdf, input, eps ? QStringList{QStringLiteral("-dEPSCrop")} : QStringList(), 10, true);
    }
};

TEST_F(PostScriptProducers, ImageMagickEps)
{
    if (!have("convert"))
        TESK_SKIP_MISSING() << "ImageMagick is not installed";
    const QString png = path(QStringLiteral("picture.png"));
    ASSERT_EQ(runTool(QStringLiteral("convert"),
                      {QStringLiteral("-size"), QStringLiteral("60x40"), QStringLiteral("gradient:red-blue"),
                       QStringLiteral("-fill"), QStringLiteral("yellow"), QStringLiteral("-draw"),
                       QStringLiteral("circle 30,20 30,32"), png})
                  .exitCode,
              0);
    // ImageMagick's plain EPS level 2 (its eps3 output decodes binary Flate data in-line).
    const QString eps = path(QStringLiteral("picture.eps"));
    const auto made = runTool(QStringLiteral("convert"), {png, QStringLiteral("eps2:") + eps});
    if (made.exitCode != 0 || !QFile::exists(eps))
        TESK_SKIP_MISSING() << "ImageMagick writes no EPS here: " << made.err.constData();
    expectConvertsLikeGhostscript(eps, true);
}

TEST_F(PostScriptProducers, DvipsLikeBitmapFont)
{
    // dvips names the characters of its fonts in base 36 with cvrs, then draws them through
    // BuildChar by those names; here each character is a bar of its own width.
    const QString input = write(QStringLiteral("dvips-like.eps"), R"(%!PS-Adobe-3.0 EPSF-3.0
%%BoundingBox: 0 0 300 120
%%EndComments
/TeXDict 50 dict def TeXDict begin
/IEn 256 array def 2 string 0 1 255 {IEn exch dup 360 add 36 4 index cvrs cvn put} for pop
/CharProcs 20 dict def
65 1 75 {/c exch def /w c 64 sub 2 mul def
  CharProcs IEn c get [w 0 0 0 w 20 /setcachedevice cvx 0 0 w 20 /rectfill cvx] cvx put} for
/nn 8 dict def nn begin /FontType 3 def /FontMatrix [1 0 0 1 0 0] def /FontBBox [0 0 30 20] def
/Encoding IEn def /CharProcs CharProcs def
/BuildChar {exch begin Encoding exch get CharProcs exch get exec end} def end
/F nn definefont pop
end
TeXDict begin /F findfont 1 scalefont setfont
20 60 moveto (ABCDEFGHIJK) show 20 20 moveto (KJIHGFEDCBA) show
end showpage
%%EOF
)");
    expectConvertsLikeGhostscript(input, true);
}

// Ghostscript's ps2write and eps2write output carries a PDF reader written in PostScript: it runs
// each content stream from the program text through a SubFileDecode with a byte count and the
// stream's own filters stacked on it. The PDF made here by groff goes through ps2write (and
// through eps2write when it has one page); the conversion keeps its pages, renders
// like Ghostscript renders the PostScript and, as a document, keeps the text Ghostscript's own
// PDF has.
TEST_F(PostScriptProducers, GhostscriptPs2writeAndEps2write)
{
    if (!have("gs") || !have("pdftotext") || !have("pdfinfo"))
        TESK_SKIP_MISSING() << "Ghostscript or poppler-utils are not installed";
    QStringList sources;
    if (have("groff")) {
        const QString ms = write(QStringLiteral("paper.ms"), R"(.TL
Reading Streams Through Sub-Files
.AU
A. Writer
.NH
Introduction
.PP
Each content stream is read from the program text through a filter that ends after a count of bytes,
with the stream's own decoding filters stacked on it. The words of this paragraph must all come back.
.PP
\fBBold words\fP and \fIitalic words\fP share the line with plain words and numbers like 1234.
.bp
.NH
Second Page
.PP
The second page repeats a few words: sub-file, count, filter, stream, page.
)");
        const auto made = runTool(QStringLiteral("groff"), {QStringLiteral("-ms"), QStringLiteral("-Tpdf"), ms});
        if (made.exitCode == 0 && made.out.startsWith("%PDF"))
            sources << write(QStringLiteral("groff.pdf"), made.out);
    }
    if (sources.isEmpty())
        TESK_SKIP_MISSING() << "groff makes no PDF here";
    for (const QString &source : sources) {
        for (const bool eps : {false, true}) {
            // An EPS holds one page: eps2write takes the first page only.
            if (eps && pageCount(source) != 1)
                continue;
            const QString ps = ghostscriptPostScript(source,
                                                     eps ? QStringLiteral("eps2write") : QStringLiteral("ps2write"));
            SCOPED_TRACE(ps.toStdString());
            const QString pdf = ps + QStringLiteral(".pdf");
            ASSERT_TRUE(convert(ps, pdf, false));
            EXPECT_EQ(pageCount(pdf), pageCount(source));
            expectRendersLikeInput(pdf, ps, eps ? QStringList{QStringLiteral("-dEPSCrop")} : QStringList(), 10, true);
            // Text kept as text (document mode) for its words.
            const QString document = ps + QStringLiteral(".doc.pdf");
            ASSERT_TRUE(convert(ps, document, true));
            EXPECT_GE(documentWordRecall(ps, document), 0.95);
        }
    }
}

// A page drawn with cairo into the PDF named by argv[1]: a gradient, an image (drawn without
// smoothing, which Ghostscript would otherwise interpolate) and two lines of text.
const char *const kCairoPage = R"(
import sys
import cairo
surface = cairo.PDFSurface(sys.argv[1], 300, 200)
cr = cairo.Context(surface)
gradient = cairo.LinearGradient(0, 0, 300, 0)
gradient.add_color_stop_rgb(0, 1, 0, 0)
gradient.add_color_stop_rgb(1, 0, 0, 1)
cr.rectangle(10, 10, 280, 60)
cr.set_source(gradient)
cr.fill()
image = cairo.ImageSurface(cairo.FORMAT_RGB24, 16, 16)
ic = cairo.Context(image)
ic.set_source_rgb(0, 0.6, 0)
ic.paint()
ic.set_source_rgb(1, 1, 0)
ic.rectangle(4, 4, 8, 8)
ic.fill()
cr.save()
cr.translate(200, 100)
cr.scale(4, 4)
cr.set_source_surface(image, 0, 0)
cr.get_source().set_filter(cairo.FILTER_NEAREST)
cr.paint()
cr.restore()
cr.set_source_rgb(0, 0, 0)
cr.select_font_face("DejaVu Sans")
cr.set_font_size(18)
cr.move_to(10, 120)
cr.show_text("Cairo draws words here")
cr.move_to(10, 160)
cr.show_text("gradient image and text")
surface.finish()
)";

// Ghostscript's ps2write output of real PDFs: its PDF reader written in PostScript runs each
// content stream and each font file with exec over a filter chain. Code run so reads in-line
// images through currentfile from that chain, and the font files pass their eexec section in
// it: the document-mode conversion keeps the pages, renders like Ghostscript renders the
// PostScript (the text written with the document's own fonts, which pdffonts lists as
// embedded and no substitute stands in for), and keeps the words of Ghostscript's own PDF.
TEST_F(PostScriptProducers, GhostscriptPs2writeOfRealPdfs)
{
    if (!have("gs") || !have("pdftotext") || !have("pdfinfo") || !have("pdffonts"))
        TESK_SKIP_MISSING() << "Ghostscript or poppler-utils are not installed";
    struct Case {
        QString source;
        int pages;
        QString font; // the text's fonts are named after it
    };
    std::vector<Case> cases;
    QStringList missing;
    const QString manual = QStringLiteral("/usr/share/doc/ghostscript/GS9_Color_Management.pdf");
    if (QFile::exists(manual))
        cases.push_back({manual, 2, QStringLiteral("LMRoman")});
    else
        missing << QStringLiteral("ghostscript-doc");
    const QString cairoPdf = path(QStringLiteral("cairo.pdf"));
    if (runTool(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QString::fromLatin1(kCairoPage), cairoPdf})
            .exitCode
        == 0)
        cases.push_back({cairoPdf, 1, QStringLiteral("DejaVuSans")});
    else
        missing << QStringLiteral("python3-cairo");
    for (const Case &c : cases) {
        const QString ps = ghostscriptPostScript(c.source, QStringLiteral("ps2write"), 1, c.pages);
        SCOPED_TRACE(ps.toStdString());
        const QString pdf = ps + QStringLiteral(".pdf");
        ASSERT_TRUE(convert(ps, pdf, false));
        EXPECT_EQ(pageCount(pdf), c.pages);
        const QString document = ps + QStringLiteral(".doc.pdf");
        ASSERT_TRUE(convert(ps, document, true));
        EXPECT_FALSE(lastOutput.contains("stands in")) << lastOutput.constData();
        EXPECT_EQ(pageCount(document), c.pages);
        expectRendersLikeInput(document, ps, QStringList(), 10, true);
        EXPECT_GE(documentWordRecall(ps, document), 0.95);
        const QStringList fonts = QString::fromUtf8(runTool(QStringLiteral("pdffonts"), {document}).out)
                                      .split(QLatin1Char('\n'), Qt::SkipEmptyParts)
                                      .mid(2);
        EXPECT_FALSE(fonts.isEmpty());
        for (const QString &font : fonts) {
            EXPECT_TRUE(font.section(QLatin1Char(' '), 0, 0).contains(c.font)) << font.toStdString();
            EXPECT_TRUE(font.contains(QStringLiteral(" yes yes "))) << font.toStdString(); // embedded subset
        }
    }
    if (!missing.isEmpty())
        TESK_SKIP_MISSING() << "not installed: " << missing.join(QStringLiteral(", ")).toStdString();
}

// Ghostscript's eps2write output of a real PDF page, whose text eps2write made Type 3 glyphs of
// bitmaps: each glyph procedure runs from a chain over the stored stream and draws an in-line
// image mask of CCITT data, decoded with the parameters its filter is given. The page renders
// like Ghostscript renders the EPS, text included. The conversion's page is the integer
// %%BoundingBox, so the input is rendered without its %%HiResBoundingBox (EPSCrop would take
// that fraction of a point); at 144 dpi, where the glyph bitmaps fall on whole pixels alike.
TEST_F(PostScriptProducers, GhostscriptEps2writeOfARealPdfPage)
{
    if (!have("gs") || !have("gzip"))
        TESK_SKIP_MISSING() << "Ghostscript or gzip is not installed";
    const QString gz = QStringLiteral("/usr/share/doc/groff-base/pdf/pdfmark.pdf.gz");
    if (!QFile::exists(gz))
        TESK_SKIP_MISSING() << "groff-base's documentation is not installed";
    const QString eps = ghostscriptPostScript(unpackedCopy(gz, QStringLiteral("pdfmark.pdf")),
                                              QStringLiteral("eps2write"), 1, 1);
    const QString pdf = eps + QStringLiteral(".pdf");
    ASSERT_TRUE(convert(eps, pdf, false));
    EXPECT_EQ(pageCount(pdf), 1);
    QFile file(eps);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QByteArray text = file.readAll();
    const qsizetype hiRes = text.indexOf("%%HiResBoundingBox:");
    if (hiRes >= 0)
        text.remove(hiRes, text.indexOf('\n', hiRes) + 1 - hiRes);
    const QString input = write(QStringLiteral("pdfmark-box.eps"), text);
    expectRendersLikeInput(pdf, input, {QStringLiteral("-dEPSCrop")}, 10, true, 144);
}

} // namespace
