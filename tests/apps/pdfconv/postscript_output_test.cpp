// PostScript and EPS output of real PDF files through TeskPDFConv: Ghostscript reads every
// output without a complaint, the bounding box comments match the first page's CropBox and
// the page count matches the range; pages with transparency are flattened.
#include "apps/pdfconv/transparency.h"
#include "conv_run.h"
#include "engine/cos/pdi_document.h"
#include "page_image_compare.h"
#include "tests/support/require_tool.h"
#include "tests/support/tool_run.h"

#include <QImage>

#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

using convrun::ScratchDir;
using testsupport::runTool;

// A gzipped file of the documentation packages, unpacked into the scratch folder.
QString unpacked(const ScratchDir &dir, const QString &gz, const QString &name)
{
    // With -dc gzip writes the unpacked bytes to its standard output and leaves the packaged file
    // as it is, so the copy in the scratch folder is made from run.out.
    const testsupport::ToolResult run = runTool(QStringLiteral("gzip"), {QStringLiteral("-dc"), gz});
    // An ASSERT can't stand in a function that returns a value. After a failed unpacking the
    // caller therefore still gets a path and goes on, and its own checks fail after this one.
    EXPECT_EQ(run.exitCode, 0) << gz.toStdString();
    return dir.write(name, run.out);
}

// A file that can't be opened gives empty bytes instead of a failure here; the callers notice it
// when the comments they look for are missing.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The numbers after "KEY:" in `text`, as written.
QStringList fieldNumbers(const QByteArray &text, const char *key)
{
    // The first line that starts with the key wins, and the colon belongs to the key, so "%%Page:"
    // doesn't match a "%%Pages:" line. Empty parts are skipped because pdfinfo pads its columns:
    // "CropBox:   0.00   0.00   612.00   792.00" gives four strings.
    for (const QByteArray &line : text.split('\n')) {
        if (line.startsWith(key))
            return QString::fromLatin1(line.mid(qstrlen(key))).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    }
    // No such line gives an empty list, which the EPS check uses to show that "%%Pages:" is
    // absent.
    return {};
}

// pdfinfo's view of the input is the reference. Each file is converted once as PostScript and once
// as EPS, and the comments in the output are compared with that reference as strings.
TEST(PostScriptOutputFiles, GhostscriptReadsEveryOutput)
{
    ScratchDir dir(QStringLiteral("psfiles"));
    const QStringList inputs = {
        unpacked(dir, "/usr/share/doc/zlib1g-dev/crc-doc.1.0.pdf.gz", "crc.pdf"),
        unpacked(dir, "/usr/share/doc/bzip2/manual.pdf.gz", "bzip2.pdf"),
        unpacked(dir, "/usr/share/doc/groff-base/pdf/pdfmark.pdf.gz", "pdfmark.pdf"),
        unpacked(dir, "/usr/share/doc/groff-base/examples/mom/letter.pdf.gz", "letter.pdf"),
        unpacked(dir, "/usr/share/doc/groff-base/examples/mom/penguin.pdf.gz", "penguin.pdf"),
        QStringLiteral("/usr/share/doc/ghostscript/GS9_Color_Management.pdf"),
    };
    for (const QString &input : inputs) {
        const QByteArray info = runTool(QStringLiteral("pdfinfo"), {QStringLiteral("-box"), input}).out;
        const QStringList crop = fieldNumbers(info, "CropBox:");
        // value(0) gives an empty string when the line is missing, where an index would run past
        // the list.
        const QString pages = fieldNumbers(info, "Pages:").value(0);
        // The loop over the four box edges below indexes crop without a further check, so the test
        // has to stop here on any other size.
        ASSERT_EQ(crop.size(), 4) << input.toStdString();
        for (const bool eps : {false, true}) {
            const QString out = dir.path(QFileInfo(input).baseName() + (eps ? ".eps" : ".ps"));
            const convrun::RunResult run = convrun::runConv(
                {QStringLiteral("-o"), out, QStringLiteral("-m"),
                 eps ? QStringLiteral("erewrite") : QStringLiteral("prewrite"), input});
            ASSERT_EQ(run.out, convrun::convOutput(0, "")) << input.toStdString();
            // The nullpage device lets Ghostscript interpret the whole program without producing
            // page images. The exit code alone is not enough: anything written to standard error
            // fails the test as well.
            const testsupport::ToolResult gs = runTool(
                QStringLiteral("gs"), {QStringLiteral("-q"), QStringLiteral("-dNOPAUSE"), QStringLiteral("-dBATCH"),
                                       QStringLiteral("-dSAFER"), QStringLiteral("-sDEVICE=nullpage"), out});
            EXPECT_EQ(gs.exitCode, 0) << out.toStdString() << gs.out.constData();
            EXPECT_EQ(gs.err, QByteArray()) << out.toStdString();
            const QByteArray text = readFile(out);
            QStringList integral;
            for (int i = 0; i < 4; ++i) {
                // The integer box has to enclose the exact one, so the lower left corner is
                // rounded down and the upper right corner up: 0 0 595.28 841.89 becomes 0 0 596
                // 842. The cast to an integer keeps the number free of an exponent or a fraction.
                const double v = crop[i].toDouble();
                integral.append(QString::number(qint64(i < 2 ? std::floor(v) : std::ceil(v))));
            }
            EXPECT_EQ(fieldNumbers(text, "%%BoundingBox:"), integral) << out.toStdString();
            // pdfinfo prints boxes with two decimals. The high-resolution values are brought to
            // the same form before the strings are compared, so 595.276 matches 595.28.
            QStringList fine;
            for (const QString &v : fieldNumbers(text, "%%HiResBoundingBox:"))
                fine.append(QString::number(v.toDouble(), 'f', 2));
            EXPECT_EQ(fine, crop) << out.toStdString();
            if (eps) {
                EXPECT_TRUE(fieldNumbers(text, "%%Pages:").isEmpty());
                // The leading newline ties the match to the start of a line. An EPS holds one
                // page, however many the input has.
                EXPECT_EQ(text.count("\n%%Page: "), 1);
            } else {
                EXPECT_EQ(fieldNumbers(text, "%%Pages:"), QStringList({pages})) << out.toStdString();
                EXPECT_EQ(QString::number(text.count("\n%%Page: ")), pages);
            }
        }
    }
}

// Files whose fonts are all embedded: every page without transparency, rendered by Ghostscript
// from our PostScript with the input's page size, matches Ghostscript's render of the input
// with its text made outlines, images included. Each file is a case of its own.
class PostScriptOutputRender : public ::testing::TestWithParam<const char *> {};

// Two sets of page images are made, "-ours-" from the converted PostScript and "-ref-" from the
// outlined input, and are then compared page by page under the same page number.
TEST_P(PostScriptOutputRender, PagesRenderLikeTheInput)
{
    ScratchDir dir(QStringLiteral("psrender"));
    const QString source = QString::fromLatin1(GetParam());
    // completeBaseName drops just the last suffix, so crc-doc.1.0.pdf.gz unpacks to
    // crc-doc.1.0.pdf. baseName then cuts at the first dot, and the files made from it start with
    // crc-doc.
    const QString input = source.endsWith(QLatin1String(".gz"))
                              ? unpacked(dir, source, QFileInfo(source).completeBaseName())
                              : source;
    const QString name = QFileInfo(input).baseName();
    const QString ps = dir.path(name + ".ps");
    ASSERT_EQ(convrun::runConv({QStringLiteral("-o"), ps, QStringLiteral("-m"), QStringLiteral("prewrite"), input}).out,
              convrun::convOutput(0, ""));
    const QString outlined = dir.path(name + "-outlined.pdf");
    // GraphicsAlphaBits, set for the renders below, smooths paths but not text drawn from fonts.
    // As outlines, the reference's glyphs come under that setting too.
    ASSERT_EQ(runTool(QStringLiteral("gs"), {"-q", "-dNOPAUSE", "-dBATCH", "-sDEVICE=pdfwrite", "-dNoOutputFonts",
                                             "-sOutputFile=" + outlined, input})
                  .exitCode,
              0);
    QFile file(input);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const auto document = teskpdf::PdiDocument::open(file.readAll(), input, QString(), false);
    // With a page range pdfinfo prints one size line for each page instead of a single "Page
    // size:" line; a last page beyond the end is cut to the real one.
    const QByteArray info = runTool(QStringLiteral("pdfinfo"), {QStringLiteral("-f"), QStringLiteral("1"),
                                                                QStringLiteral("-l"), QStringLiteral("9999"), input})
                                .out;
    // The groups are page number, width and height. MultilineOption lets ^ match after each
    // newline, which globalMatch below needs to walk through the pages.
    static const QRegularExpression sizeLine(QStringLiteral("^Page +(\\d+) size: +([\\d.]+) x ([\\d.]+)"),
                                             QRegularExpression::MultilineOption);
    const auto first = sizeLine.match(QString::fromUtf8(info));
    ASSERT_TRUE(first.hasMatch());
    // Every page of the test files has the first page's size.
    const QStringList render = {
        "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=png16m", "-r72", "-dGraphicsAlphaBits=4"};
    // FIXEDMEDIA holds the page at the given size whatever the program asks for. At 72 dpi a point
    // is a pixel, so a 612 x 792 page gives an image of 612 x 792. %d counts output pages from 1,
    // which makes the file number the page number.
    ASSERT_EQ(
        runTool(QStringLiteral("gs"), render
                                          + QStringList{"-dFIXEDMEDIA", "-dDEVICEWIDTHPOINTS=" + first.captured(2),
                                                        "-dDEVICEHEIGHTPOINTS=" + first.captured(3),
                                                        "-sOutputFile=" + dir.path(name + "-ours-%d.png"), ps})
            .exitCode,
        0);
    ASSERT_EQ(
        runTool(QStringLiteral("gs"), render + QStringList{"-sOutputFile=" + dir.path(name + "-ref-%d.png"), outlined})
            .exitCode,
        0);
    int compared = 0;
    for (auto it = sizeLine.globalMatch(QString::fromUtf8(info)); it.hasNext();) {
        const auto m = it.next();
        const int page = m.captured(1).toInt();
        EXPECT_EQ(m.captured(2), first.captured(2));
        // These pages are flattened into an image, so they are no measure of how paths and text
        // are written; TransparentPagesFlattened covers them.
        if (teskpdf::pageUsesTransparency(*document, page))
            continue;
        const QImage ours(dir.path(QStringLiteral("%1-ours-%2.png").arg(name).arg(page)));
        const QImage theirs(dir.path(QStringLiteral("%1-ref-%2.png").arg(name).arg(page)));
        const double share = pageimages::differingShare(ours, theirs, dir.path(),
                                                        QStringLiteral("%1-%2").arg(name).arg(page));
        EXPECT_LE(share, 0.04) << name.toStdString() << " page " << page;
        ++compared;
    }
    // Without this, a file whose pages were all skipped would pass with nothing compared.
    EXPECT_GT(compared, 0) << name.toStdString();
}

// Case names in the order of the paths below, since googletest doesn't accept slashes and dots in
// a name. A path added there needs its name at the same index here, or the lookup reads past the
// array.
const char *const kRenderFileNames[] = {"CrcDoc", "Bzip2Manual", "ColourManagement"};

INSTANTIATE_TEST_SUITE_P(Files, PostScriptOutputRender,
                         ::testing::Values("/usr/share/doc/zlib1g-dev/crc-doc.1.0.pdf.gz",
                                           "/usr/share/doc/bzip2/manual.pdf.gz",
                                           "/usr/share/doc/ghostscript/GS9_Color_Management.pdf"),
                         [](const ::testing::TestParamInfo<const char *> &info) {
                             return std::string(kRenderFileNames[info.index]);
                         });

// Two pages made by cairo: a red square under a blue one, the blue at 50 % alpha on page 1 and
// opaque on page 2.
const char *const kCairoSquares = R"(
import sys
import cairo

surface = cairo.PDFSurface(sys.argv[1], 200, 150)
cr = cairo.Context(surface)
for alpha in (0.5, 1):
    cr.set_source_rgb(1, 0, 0)
    cr.rectangle(20, 20, 100, 80)
    cr.fill()
    cr.set_source_rgba(0, 0, 1, alpha)
    cr.rectangle(70, 50, 110, 80)
    cr.fill()
    cr.show_page()
surface.finish()
)";

// A page with a half-transparent fill is flattened into one image at transdpi, which Ghostscript
// renders as pdftoppm renders the input, within the two peers' own difference on that input;
// painting the fill opaque would not be. The opaque page stays paths. The page's Rotate is not
// applied to PostScript pages, flattened or not.
TEST(PostScriptOutputFiles, TransparentPagesFlattened)
{
    ScratchDir dir(QStringLiteral("psflat"));
    const QString input = dir.path(QStringLiteral("squares.pdf"));
    // After -c, Python puts the next argument in sys.argv[1], where the script takes its output
    // path.
    const testsupport::ToolResult made = runTool(QStringLiteral("/usr/bin/python3"),
                                                 {QStringLiteral("-c"), QString::fromLatin1(kCairoSquares), input});
    if (made.exitCode != 0)
        TESK_SKIP_MISSING() << "python3-cairo is not available: " << made.err.constData();
    // The rotation changes the page's Rotate entry and leaves the drawing alone, so both files
    // hold the same squares in the same 200 x 150 box.
    const QString turned = dir.path(QStringLiteral("turned.pdf"));
    ASSERT_EQ(runTool(QStringLiteral("qpdf"), {QStringLiteral("--rotate=+90"), input, turned}).exitCode, 0);

    auto png = [&](const QString &stem, int page) {
        return QImage(dir.path(QStringLiteral("%1-%2.png").arg(stem).arg(page)));
    };
    const QStringList gsPng = {
        "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=png16m", "-r72", "-dGraphicsAlphaBits=4"};
    ASSERT_EQ(runTool(QStringLiteral("pdftoppm"), {"-r", "72", "-png", input, dir.path(QStringLiteral("pp"))}).exitCode,
              0);
    ASSERT_EQ(runTool(QStringLiteral("gs"),
                      gsPng + QStringList{"-sOutputFile=" + dir.path(QStringLiteral("gs-%d.png")), input})
                  .exitCode,
              0);
    const QImage poppler = png(QStringLiteral("pp"), 1);
    ASSERT_EQ(poppler.size(), QSize(200, 150));
    // How far Ghostscript and poppler differ on the transparent page itself; this becomes the
    // tolerance for our output below.
    const double spread = pageimages::differingShare(png(QStringLiteral("gs"), 1), poppler, dir.path(), "spread");
    // The blend and the opaque blue differ in every channel by far more than the comparison's fuzz.
    const double opaqueShare = pageimages::differingShare(png(QStringLiteral("pp"), 2), poppler, dir.path(), "opaque");
    // Page 2 shows what page 1 would look like with the alpha lost. The blue square covers 110 x
    // 80 of 200 x 150 points, about 0.29 of the page, so the limit of 0.1 proves that the
    // comparison can tell the two apart.
    ASSERT_GT(opaqueShare, 0.1);

    for (const QString &source : {input, turned}) {
        const QString stem = QFileInfo(source).baseName();
        const QString ps = dir.path(stem + ".ps");
        // At 72 dpi the flattened image has one sample for each point, which fixes the Width and
        // Height looked for below.
        const convrun::RunResult run = convrun::runConv({QStringLiteral("-M"), QStringLiteral("transdpi=72"),
                                                         QStringLiteral("-o"), ps, QStringLiteral("-m"),
                                                         QStringLiteral("prewrite"), source});
        ASSERT_EQ(run.out, convrun::convOutput(0, "")) << stem.toStdString();
        const QByteArray text = readFile(ps);
        // The text is split at the second page's comment: what comes before it is the prologue and
        // page 1, the rest is page 2.
        const qsizetype second = text.indexOf("\n%%Page: 2 2\n");
        ASSERT_GT(second, 0);
        // Page 1 is the image of the turned page at 72 dpi, page 2 draws its squares itself.
        const QByteArray size = stem == QLatin1String("turned") ? "/Width 150 /Height 200" : "/Width 200 /Height 150";
        EXPECT_TRUE(text.left(second).contains("<< /ImageType 1 " + size + " /BitsPerComponent 8"))
            << stem.toStdString();
        // The part searched includes the prologue, so a definition there that names setrgbcolor
        // would fail this as well.
        EXPECT_FALSE(text.left(second).contains("setrgbcolor")) << stem.toStdString();
        EXPECT_FALSE(text.mid(second).contains(" >> image")) << stem.toStdString();
        EXPECT_TRUE(text.mid(second).contains("0 0 1 setrgbcolor")) << stem.toStdString();

        ASSERT_EQ(
            runTool(QStringLiteral("gs"), gsPng + QStringList{"-sOutputFile=" + dir.path(stem + "-ours-%d.png"), ps})
                .exitCode,
            0);
        // The turned file is held against the renders of the unturned input too. Its 150 x 200
        // image therefore has to be placed so that it appears upright on a 200 x 150 page.
        for (int page : {1, 2}) {
            const double share = pageimages::differingShare(png(stem + "-ours", page), png(QStringLiteral("pp"), page),
                                                            dir.path(), QStringLiteral("%1-%2").arg(stem).arg(page));
            EXPECT_LE(share, spread + 0.005) << stem.toStdString() << " page " << page;
        }
    }
}

} // namespace
