// PostScript of mainstream producers, made at test time and converted in every mode that
// applies: an EPS as EPS, any other file in page mode and in document mode. Each conversion
// must end with result 0 and keep Ghostscript's page count; every page must keep at least 85 %
// of the ink of Ghostscript's own rendering of the input (both rendered by Ghostscript at
// 72 dpi, anti-aliased); the log must name no unknown operator; and in document mode the text
// of Ghostscript's pdfwrite output must be found in ours. One row per producer, each a test
// case of its own.
#include <gtest/gtest.h>

#include "tests/apps/pdfconv/postscript_conversion.h"
#include "tests/support/tool_run.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

#include <functional>
#include <ostream>
#include <vector>

namespace {

using testsupport::runTool;
using testsupport::ToolResult;

class PostScriptSweep;

struct ProducerRow {
    const char *name;
    // The programs the row runs, each with the Debian package that brings it.
    std::vector<std::pair<const char *, const char *>> tools;
    // Writes the row's files into the test's folder and gives their paths.
    std::function<QStringList(PostScriptSweep &)> make;
    // In document mode at least 90 % of the words of Ghostscript's PDF are also found whole.
    bool bounded = false;
};

// The row's name in test names and messages.
void PrintTo(const ProducerRow &row, std::ostream *out)
{
    *out << row.name;
}

class PostScriptSweep : public testsupport::PostScriptConversion, public ::testing::WithParamInterface<ProducerRow> {
public:
    using PostScriptConversion::path;

    QString write(const QString &name, const QByteArray &bytes)
    {
        QFile file(path(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return file.fileName();
    }

    // Runs a producer in the test's folder; fails the test when it does not end well.
    ToolResult produce(const QString &program, const QStringList &args, const QByteArray &input = QByteArray())
    {
        const ToolResult result = runTool(program, args, input, testsupport::Channels::Separate, dir.path());
        EXPECT_EQ(result.exitCode, 0) << program.toStdString() << ": " << result.err.constData();
        return result;
    }

    // A PDF of cairo's with the lines in the face, whose text cairo writes as a Type 0 font when
    // it holds characters outside the Latin set.
    QString cairoPdf(const QString &name, const char *face, const QStringList &lines)
    {
        const QString pdf = path(name);
        QString script = QStringLiteral("import sys, cairo\n"
                                        "s = cairo.PDFSurface(sys.argv[1], 300, 200)\n"
                                        "cr = cairo.Context(s)\n"
                                        "cr.select_font_face('%1')\n"
                                        "cr.set_font_size(18)\n")
                             .arg(QLatin1String(face));
        for (qsizetype i = 0; i < lines.size(); ++i)
            script += QStringLiteral("cr.move_to(10, %1)\ncr.show_text(%2)\n")
                          .arg(40 + 40 * i)
                          .arg(QStringLiteral("'") + lines[i] + QStringLiteral("'"));
        script += QStringLiteral("s.finish()\n");
        produce(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), script, pdf});
        return pdf;
    }

    // The ink of each page of a file (the darkness of its pixels summed), rendered by
    // Ghostscript at 72 dpi in gray with anti-aliasing (an EPS cropped to its bounding box).
    std::vector<qint64> inkPerPage(const QString &file, bool eps, const QString &tag)
    {
        QDir pages(path(QStringLiteral("ink-") + tag));
        pages.removeRecursively();
        EXPECT_TRUE(QDir().mkpath(pages.path()));
        QStringList args = {QStringLiteral("-sDEVICE=pnggray"), QStringLiteral("-r72"),
                            QStringLiteral("-dTextAlphaBits=4"), QStringLiteral("-dGraphicsAlphaBits=4"),
                            QStringLiteral("-sOutputFile=") + pages.filePath(QStringLiteral("p-%03d.png"))};
        if (eps)
            args << QStringLiteral("-dEPSCrop");
        const ToolResult run = ghostscript(args << file);
        EXPECT_EQ(run.exitCode, 0) << file.toStdString() << ": " << run.err.constData();
        std::vector<qint64> ink;
        for (const QString &name : pages.entryList({QStringLiteral("p-*.png")}, QDir::Files, QDir::Name)) {
            const QImage image = QImage(pages.filePath(name)).convertToFormat(QImage::Format_Grayscale8);
            qint64 inked = 0;
            for (int y = 0; y < image.height(); ++y) {
                const uchar *line = image.constScanLine(y);
                for (int x = 0; x < image.width(); ++x)
                    inked += 255 - line[x];
            }
            ink.push_back(inked);
        }
        return ink;
    }

    static QString pdfText(const QString &pdf)
    {
        return QString::fromUtf8(runTool(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")}).out);
    }

    // The share of the characters of expected (with multiplicity) that actual holds: words that
    // the two split or order differently, as in formulas, still count. White space and the
    // control characters pdftotext gives for glyphs without a known character are left out.
    static double characterRecall(const QString &expected, const QString &actual)
    {
        const auto counts = [](QChar c) { return c.isPrint() && !c.isSpace(); };
        QHash<QChar, qsizetype> have;
        for (const QChar c : actual)
            if (counts(c))
                ++have[c];
        qsizetype wanted = 0;
        qsizetype found = 0;
        for (const QChar c : expected) {
            if (!counts(c))
                continue;
            ++wanted;
            found += have[c]-- > 0;
        }
        return wanted == 0 ? 1 : double(found) / double(wanted);
    }

    // The share of the words of expected (with multiplicity) that actual holds: a space lost
    // between two words loses both.
    static double wordRecall(const QString &expected, const QString &actual)
    {
        static const QRegularExpression space(QStringLiteral("\\s+"));
        QHash<QString, qsizetype> have;
        for (const QString &word : actual.split(space, Qt::SkipEmptyParts))
            ++have[word];
        qsizetype wanted = 0;
        qsizetype found = 0;
        for (const QString &word : expected.split(space, Qt::SkipEmptyParts)) {
            ++wanted;
            found += have[word]-- > 0;
        }
        return wanted == 0 ? 1 : double(found) / double(wanted);
    }

    // The conversions of one file, with every check.
    void sweep(const QString &input, bool bounded)
    {
        const bool eps = input.endsWith(QLatin1String(".eps"));
        SCOPED_TRACE(QFileInfo(input).fileName().toStdString());
        const std::vector<qint64> reference = inkPerPage(input, eps, QStringLiteral("gs"));
        ASSERT_FALSE(reference.empty());
        for (const bool document : eps ? std::vector<bool>{false} : std::vector<bool>{false, true}) {
            const char *mode = eps ? "EPS" : document ? "document mode" : "page mode";
            SCOPED_TRACE(mode);
            const QString pdf = input + (document ? QStringLiteral(".doc.pdf") : QStringLiteral(".page.pdf"));
            ASSERT_TRUE(convert(input, pdf, document));
            EXPECT_FALSE(lastOutput.contains("unknown PS operator")) << lastOutput.constData();
            const std::vector<qint64> ours = inkPerPage(pdf, false, QStringLiteral("ours"));
            ASSERT_EQ(ours.size(), reference.size());
            for (size_t page = 0; page < ours.size(); ++page) {
                EXPECT_GE(ours[page] * 100, reference[page] * 85)
                    << "page " << page + 1 << ": ink " << ours[page] << " of Ghostscript's " << reference[page];
                // With the job's own fonts embedded, text is no heavier than Ghostscript's either.
                if (document) {
                    EXPECT_LE(ours[page] * 100, reference[page] * 115)
                        << "page " << page + 1 << ": ink " << ours[page] << " of Ghostscript's " << reference[page];
                }
            }
            if (!document)
                continue;
            const QString gsPdf = input + QStringLiteral(".gs.pdf");
            ASSERT_EQ(ghostscript({QStringLiteral("-sDEVICE=pdfwrite"), QStringLiteral("-sOutputFile=") + gsPdf, input})
                          .exitCode,
                      0);
            const QString expected = pdfText(gsPdf);
            const QString actual = pdfText(pdf);
            EXPECT_GE(characterRecall(expected, actual), 0.97) << "Ghostscript's text:\n"
                                                               << expected.toStdString() << "\nours:\n"
                                                               << actual.toStdString();
            if (bounded) {
                EXPECT_GE(wordRecall(expected, actual), 0.9) << "Ghostscript's text:\n"
                                                             << expected.toStdString() << "\nours:\n"
                                                             << actual.toStdString();
            }
        }
    }
};

TEST_P(PostScriptSweep, KeepsPagesInkAndText)
{
    const ProducerRow &row = GetParam();
    for (const char *tool : {"gs", "pdftotext", "pdfinfo"})
        ASSERT_FALSE(QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
            << tool << " is missing: run scripts/setup.sh";
    for (const auto &[tool, package] : row.tools)
        ASSERT_FALSE(QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
            << tool << " is missing (Debian package " << package << "): run scripts/setup.sh";
    const QStringList files = row.make(*this);
    ASSERT_FALSE(files.isEmpty());
    for (const QString &file : files) {
        ASSERT_TRUE(QFile::exists(file)) << file.toStdString();
        sweep(file, row.bounded);
    }
}

// matplotlib's figure with a mathtext title, saved as PostScript and as EPS with glyphs as
// Type 3 procedures and as Type 42 fonts; its text is shown with glyphshow.
const char *const kMatplotlibFigure = R"py(
import sys, matplotlib
matplotlib.use("Agg")
import matplotlib.pyplot as plt
for fonttype in (3, 42):
    matplotlib.rcParams["ps.fonttype"] = fonttype
    fig, ax = plt.subplots(figsize=(4, 3))
    ax.plot([0, 1, 2, 3], [1, 4, 2, 5], label="measured")
    ax.set_title(r"Growth $\alpha^2 + \sqrt{x}$")
    ax.set_xlabel("time (s)")
    ax.set_ylabel("value")
    ax.legend()
    for ext in ("ps", "eps"):
        fig.savefig("figure%d.%s" % (fonttype, ext))
    plt.close(fig)
)py";

const char *const kTimesDocument = R"(\documentclass{article}
\usepackage{times}
\begin{document}
Body text in Times with ligatures fi and fl, numbers 12345 and accents caf\'e na\"ive.

\textbf{Bold words} and \textit{italic words} and \texttt{typewriter words}.
\end{document}
)";

const char *const kMathptmxDocument = R"(\documentclass{article}
\usepackage{mathptmx}
\begin{document}
Text with mathematics in Times: $\alpha + \beta = \gamma$ and
\[ \int_0^1 x^2\,dx = \frac{1}{3}. \]
\end{document}
)";

// A font set in the form of the FontSetInit procedure set: the CFF program of an OpenType font
// of the host, renamed (to a name of the same length) so that only the job carries it.
const char *const kFontSetJob = R"py(
import struct
otf = open("/usr/share/fonts/opentype/urw-base35/C059-Roman.otf", "rb").read()
for i in range(struct.unpack(">H", otf[4:6])[0]):
    tag, _, offset, length = struct.unpack(">4sIII", otf[12 + 16 * i:28 + 16 * i])
    if tag == b"CFF ":
        cff = otf[offset:offset + length].replace(b"C059-Roman", b"SetFont-Rm", 1)
open("fontset.ps", "wb").write(
    b"%!PS-Adobe-3.0\n%%Pages: 1\n%%EndComments\n%%BeginResource: FontSet (SetFont-Rm)\n"
    b"/FontSetInit /ProcSet findresource begin\n/SetFont-Rm " + str(len(cff)).encode() + b" StartData " + cff
    + b"\n%%EndResource\n%%Page: 1 1\n/SetFont-Rm 28 selectfont 72 700 moveto"
    b" (Words shown in a font set) show\n72 650 moveto /ampersand glyphshow /section glyphshow\n"
    b"/SetFont-Rm findfont 14 scalefont setfont 72 600 moveto (Smaller words follow) show\nshowpage\n%%EOF\n")
)py";

// A short score with a title and lyrics: LilyPond embeds its text and music fonts as CFF font
// sets and draws their glyphs with glyphshow.
const char *const kLilyPondScore = R"(\version "2.22.0"
\header { title = "Sweep Song" composer = "Nobody" }
\relative c' { c4 d e f | g2 g | a4 a g2 \bar "|." }
\addlyrics { One two three four five six seven eight }
)";

const char *const kGnuplotScript = R"gp(set terminal postscript eps color enhanced
set output "plot.eps"
set title "Damped {/Symbol w} and {/Symbol a}^2 wave"
set xlabel "time {/Symbol t}"
set key top right
plot [0:10] exp(-x/4)*sin(2*x) title "signal" with linespoints, cos(x)/2 title "reference"
)gp";

const char *const kGraph = R"(digraph G {
  label="Build pipeline";
  source -> compile -> link -> package;
  compile -> test [label="unit"];
  test -> package [style=dashed];
}
)";

const char *const kListing = "Listing page printed by the sweep\n"
                             "int main(void) { return 42; }\n"
                             "A second line of plain words: alpha beta gamma delta.\n";

// paps places every glyph with numbers it reads from strings (cvi), in Latin, Greek, Hebrew and
// CJK text alike.
const char *const kPapsText =
    "Plain Latin words set by paps\n"
    "\u0395\u03bb\u03bb\u03b7\u03bd\u03b9\u03ba\u03ac \u03b3\u03c1\u03ac\u03bc\u03bc\u03b1\u03c4\u03b1\n"
    "\u05e2\u05d1\u05e8\u05d9\u05ea \u05db\u05d0\u05df\n"
    "\u65e5\u672c\u8a9e\u306e\u30c6\u30ad\u30b9\u30c8\n";

const char *const kGroffMs = R"(.TL
Tables, Equations and Pictures
.PP
A paragraph of plain words before the table.
.TS
center box;
l n.
Apples	12
Pears	7
.TE
.EQ
x sup 2 + y sup 2 = r sup 2
.EN
.PS
box "input"; arrow; ellipse "filter"; arrow; box "output"
.PE
.PP
Closing words after the picture.
)";

// abcm2ps draws clefs, note heads and accidentals as user paths, ordinary and encoded.
const char *const kTune = R"(X:1
T:Sweep Tune
C:Trad.
M:4/4
L:1/8
K:G
|:GABc dedB|dedB dedB|c2ec B2dB|c2A2 A2BA|
^GABc _dedB|=dedB dedB|c2ec B2dB|1 A2G2 G4:|2 A2G2 G2z2|]
W:Words under the tune
)";

// PGF keeps its patterns and the spacing of node text in globaldict across dvips's save and
// restore around each special.
const char *const kTikzDocument = R"(\documentclass{article}
\usepackage{tikz}
\usetikzlibrary{patterns}
\begin{document}
\begin{tikzpicture}
\fill[pattern=north east lines] (0,0) rectangle (3,2);
\node[draw,fill=blue!20,opacity=0.5,text opacity=1] at (6,1) {a semi transparent box};
\draw[->,thick] (0,3) -- (4,3) node[right] {an arrow with words};
\end{tikzpicture}
\end{document}
)";

// Asymptote snaps its line widths to device pixels; its 0.5 bp axes and frame are thinner than
// a point.
const char *const kAsymptoteGraph = R"(import graph;
size(200,150,IgnoreAspect);
real f(real x) {return x^2;}
draw(graph(f,-1,1),red);
xaxis("$x$",BottomTop,LeftTicks);
yaxis("$y$",LeftRight,RightTicks);
)";

// LibreOffice's EPS of a radial gradient in an ellipse: the gradient's steps under even-odd clips.
const char *const kRadialGradientDrawing = R"(<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0"
 xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0"
 xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0" office:version="1.2"
 office:mimetype="application/vnd.oasis.opendocument.graphics">
 <office:styles>
  <draw:gradient draw:name="g1" draw:style="radial" draw:cx="50%" draw:cy="50%" draw:start-color="#ff0000"
   draw:end-color="#0000ff" draw:start-intensity="100%" draw:end-intensity="100%" draw:border="0%"/>
 </office:styles>
 <office:automatic-styles>
  <style:style style:name="gr1" style:family="graphic">
   <style:graphic-properties draw:fill="gradient" draw:fill-gradient-name="g1" draw:stroke="none"/>
  </style:style>
 </office:automatic-styles>
 <office:body><office:drawing><draw:page draw:name="p1">
  <draw:ellipse draw:style-name="gr1" svg:x="2cm" svg:y="2cm" svg:width="8cm" svg:height="5cm"/>
 </draw:page></office:drawing></office:body>
</office:document>
)";

const std::vector<ProducerRow> &producerRows()
{
    static const std::vector<ProducerRow> rows = {
        {"matplotlib",
         {{"/usr/bin/python3", "python3-matplotlib"}},
         [](PostScriptSweep &t) {
             t.produce(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QLatin1String(kMatplotlibFigure)});
             QStringList files;
             for (const char *name : {"figure3.ps", "figure3.eps", "figure42.ps", "figure42.eps"})
                 files << t.path(QLatin1String(name));
             return files;
         }},
        {"LaTeX_dvips",
         {{"latex", "texlive-latex-base"}, {"dvips", "texlive-base"}},
         [](PostScriptSweep &t) {
             QStringList files;
             const std::pair<const char *, const char *> documents[] = {{"times", kTimesDocument},
                                                                        {"mathptmx", kMathptmxDocument}};
             for (const auto &[name, text] : documents) {
                 const QString base = QLatin1String(name);
                 t.write(base + QStringLiteral(".tex"), text);
                 t.produce(QStringLiteral("latex"),
                           {QStringLiteral("-interaction=batchmode"), base + QStringLiteral(".tex")});
                 t.produce(QStringLiteral("dvips"), {QStringLiteral("-q"), base + QStringLiteral(".dvi"),
                                                     QStringLiteral("-o"), base + QStringLiteral(".ps")});
                 files << t.path(base + QStringLiteral(".ps"));
             }
             return files;
         }},
        {"pdftops_type0",
         {{"pdftops", "poppler-utils"}, {"/usr/bin/python3", "python3-cairo"}},
         [](PostScriptSweep &t) {
             // Greek makes cairo write a Type 0 font over a TrueType descendant beside a simple font.
             const QString pdf = t.cairoPdf(
                 QStringLiteral("type0.pdf"), "DejaVu Sans",
                 {QStringLiteral("Cairo draws words here"), QStringLiteral("Greek letters \u03b1\u03b2\u03b3 follow")});
             QStringList files;
             for (const char *level : {"-level1", "-level2", "-level3", "-eps"}) {
                 const QString out = t.path(QStringLiteral("type0") + QLatin1String(level)
                                            + (QLatin1String(level) == QLatin1String("-eps") ? QStringLiteral(".eps")
                                                                                             : QStringLiteral(".ps")));
                 t.produce(QStringLiteral("pdftops"), {QLatin1String(level), pdf, out});
                 files << out;
             }
             return files;
         }},
        {"pdftops_cjk",
         {{"pdftops", "poppler-utils"}, {"/usr/bin/python3", "python3-cairo"}},
         [](PostScriptSweep &t) {
             // An OpenType CFF face: a CIDFontType 0 font, whose program pdftops -level3 writes
             // with StartData and the lower levels as Type 1 fragments under a Type 0 font.
             const QString pdf = t.cairoPdf(QStringLiteral("cjk.pdf"), "Noto Sans CJK JP",
                                            {QStringLiteral("\u65e5\u672c\u8a9e\u306e\u30c6\u30ad\u30b9\u30c8"),
                                             QStringLiteral("\u6f22\u5b57\u3068\u304b\u306a")});
             QStringList files;
             for (const char *level : {"-level1", "-level2", "-level3", "-eps"}) {
                 const QString out = t.path(QStringLiteral("cjk") + QLatin1String(level)
                                            + (QLatin1String(level) == QLatin1String("-eps") ? QStringLiteral(".eps")
                                                                                             : QStringLiteral(".ps")));
                 t.produce(QStringLiteral("pdftops"), {QLatin1String(level), pdf, out});
                 files << out;
             }
             return files;
         }},
        {"cff_font_set",
         {{"/usr/bin/python3", "python3"}},
         [](PostScriptSweep &t) {
             t.produce(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QLatin1String(kFontSetJob)});
             return QStringList{t.path(QStringLiteral("fontset.ps"))};
         }},
        {"lilypond",
         {{"lilypond", "lilypond"}},
         [](PostScriptSweep &t) {
             t.write(QStringLiteral("score.ly"), kLilyPondScore);
             t.produce(QStringLiteral("lilypond"),
                       {QStringLiteral("--ps"), QStringLiteral("-dno-point-and-click"), QStringLiteral("-o"),
                        QStringLiteral("score"), QStringLiteral("score.ly")});
             return QStringList{t.path(QStringLiteral("score.ps"))};
         }},
        {"gnuplot",
         {{"gnuplot", "gnuplot-nox"}},
         [](PostScriptSweep &t) {
             t.produce(QStringLiteral("gnuplot"), {}, kGnuplotScript);
             return QStringList{t.path(QStringLiteral("plot.eps"))};
         }},
        {"graphviz",
         {{"dot", "graphviz"}},
         [](PostScriptSweep &t) {
             const QString out = t.path(QStringLiteral("graph.ps"));
             t.produce(QStringLiteral("dot"), {QStringLiteral("-Tps"), QStringLiteral("-o"), out}, kGraph);
             return QStringList{out};
         }},
        {"a2ps_enscript",
         {{"a2ps", "a2ps"}, {"enscript", "enscript"}},
         [](PostScriptSweep &t) {
             const QString text = t.write(QStringLiteral("listing.c"), kListing);
             const QString a2ps = t.path(QStringLiteral("a2ps.ps"));
             const QString enscript = t.path(QStringLiteral("enscript.ps"));
             t.produce(QStringLiteral("a2ps"), {QStringLiteral("-q"), QStringLiteral("-o"), a2ps, text});
             t.produce(QStringLiteral("enscript"), {QStringLiteral("-q"), QStringLiteral("-p"), enscript, text});
             return QStringList{a2ps, enscript};
         }},
        {"paps",
         {{"paps", "paps"}},
         [](PostScriptSweep &t) {
             const QString text = t.write(QStringLiteral("utf8.txt"), QByteArray(kPapsText));
             const ToolResult run = t.produce(QStringLiteral("paps"), {text});
             return QStringList{t.write(QStringLiteral("paps.ps"), run.out)};
         }},
        {"groff",
         {{"groff", "groff"}},
         [](PostScriptSweep &t) {
             const ToolResult run = t.produce(QStringLiteral("groff"),
                                              {QStringLiteral("-ms"), QStringLiteral("-t"), QStringLiteral("-e"),
                                               QStringLiteral("-p"), QStringLiteral("-Tps")},
                                              kGroffMs);
             return QStringList{t.write(QStringLiteral("groff.ps"), run.out)};
         }},
        {"abcm2ps",
         {{"abcm2ps", "abcm2ps"}},
         [](PostScriptSweep &t) {
             const QString tune = t.write(QStringLiteral("tune.abc"), kTune);
             t.produce(QStringLiteral("abcm2ps"), {QStringLiteral("-O"), QStringLiteral("tune.ps"), tune});
             return QStringList{t.path(QStringLiteral("tune.ps"))};
         },
         true},
        {"TikZ_dvips",
         {{"latex", "texlive-latex-base"}, {"dvips", "texlive-base"}, {"kpsewhich", "texlive-pictures"}},
         [](PostScriptSweep &t) {
             t.write(QStringLiteral("tikz.tex"), kTikzDocument);
             t.produce(QStringLiteral("latex"), {QStringLiteral("-interaction=batchmode"), QStringLiteral("tikz.tex")});
             t.produce(QStringLiteral("dvips"), {QStringLiteral("-q"), QStringLiteral("tikz.dvi"), QStringLiteral("-o"),
                                                 QStringLiteral("tikz.ps")});
             return QStringList{t.path(QStringLiteral("tikz.ps"))};
         },
         true},
        {"Asymptote",
         {{"asy", "asymptote"}},
         [](PostScriptSweep &t) {
             const QString source = t.write(QStringLiteral("axes.asy"), kAsymptoteGraph);
             t.produce(QStringLiteral("asy"), {QStringLiteral("-f"), QStringLiteral("eps"), source});
             return QStringList{t.path(QStringLiteral("axes.eps"))};
         },
         true},
        {"LibreOffice_eps",
         {{"soffice", "libreoffice-draw-nogui"}},
         [](PostScriptSweep &t) {
             t.write(QStringLiteral("gradient.fodg"), kRadialGradientDrawing);
             // A profile of its own in the test's folder, whatever HOME holds.
             t.produce(QStringLiteral("soffice"),
                       {QStringLiteral("-env:UserInstallation=file://") + t.path(QStringLiteral("profile")),
                        QStringLiteral("--headless"), QStringLiteral("--convert-to"), QStringLiteral("eps"),
                        QStringLiteral("gradient.fodg")});
             return QStringList{t.path(QStringLiteral("gradient.eps"))};
         },
         true},
    };
    return rows;
}

INSTANTIATE_TEST_SUITE_P(Producers, PostScriptSweep, ::testing::ValuesIn(producerRows()),
                         [](const ::testing::TestParamInfo<ProducerRow> &info) {
                             return std::string(info.param.name);
                         });

} // namespace
