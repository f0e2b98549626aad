// PNG pages and raw screen images written by the converter program: file names, sizes, pixels
// against the page renderer (teskprobe render) and against pdftoppm.
#include "apps/pdfconv/png_output.h"

#include "conv_run.h"
#include "page_image_compare.h"
#include "tests/engine/cos/test_support.h"
#include "tests/support/require_tool.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <sys/resource.h>

using namespace teskpdf;
using teskpdf::testing::runTool;
using teskpdf::testing::TestPdf;
using namespace convrun;

namespace {

// Pages with the given /MediaBox and extra entries, each filling a blue rectangle and leaving
// the rest unpainted (or, with `cover`, painting the whole MediaBox red first).
QByteArray pagesPdf(const QList<QByteArray> &pages, bool cover = false)
{
    // Page i, counted from 0, is object 10 + i and its content stream is object 100 + i, so the
    // two number ranges stay apart for up to 90 pages.
    TestPdf pdf;
    pdf.objects.insert(1, "<< /Type /Catalog /Pages 2 0 R >>");
    QByteArray kids;
    for (int i = 0; i < pages.size(); ++i)
        kids += QByteArray::number(10 + i) + " 0 R ";
    pdf.objects.insert(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + QByteArray::number(pages.size()) + " >>");
    for (int i = 0; i < pages.size(); ++i) {
        // The caller's entries go in as they are, so a page has just the boxes and the /Rotate
        // that its string names; nothing is inherited from the page tree.
        pdf.objects.insert(10 + i, "<< /Type /Page /Parent 2 0 R /Contents " + QByteArray::number(100 + i) + " 0 R "
                                       + pages[i] + " >>");
        // The rectangle is 30 + 10 * i points wide, 30 on the first page and 40 on the second, so
        // swapped pages show up in a pixel comparison. The red cover has to come first, since
        // later paint hides earlier paint.
        const QByteArray content = (cover ? "1 0 0 rg -5000 -5000 10000 10000 re f " : "")
                                   + QByteArray("0 0 1 rg 10 20 ") + QByteArray::number(30 + 10 * i)
                                   + " 40 re f 1 0 0 RG 4 w 5 5 m 60 90 l S";
        pdf.objects.insert(100 + i, TestPdf::streamBody(content));
    }
    return pdf.build();
}

// Gives a test its own scratch folder for inputs and outputs, and a reference renderer:
// probeRender draws a page with a separate program, so that the converter's PNG can be compared
// with it pixel by pixel.
class PageImages : public ::testing::Test {
protected:
    QString path(const QString &name) const { return scratch.path(name); }
    QString write(const QString &name, const QByteArray &bytes) const { return scratch.write(name, bytes); }
    // The page through teskprobe render on a transparent background.
    QImage probeRender(const QString &pdf, int page, double dpi) const
    {
        // The name depends on the page alone, so a second call for that page at another dpi writes
        // to the same file. The image is loaded before the function returns, so earlier results
        // are not affected.
        const QString out = path(QStringLiteral("probe-%1.png").arg(page));
        const auto run = runTool(QStringLiteral(TESKPROBE_PATH),
                                 {QStringLiteral("render"), pdf, QString::number(page), QString::number(dpi), out,
                                  QStringLiteral("--transparent")});
        // An ASSERT macro cannot be used in a function that returns a value. A failed render is
        // therefore recorded here and the function goes on to return whatever image it can load.
        EXPECT_EQ(run.exitCode, 0) << run.out.toStdString();
        // QImage equality also compares the pixel format, so both sides of a comparison are
        // brought to ARGB32.
        return QImage(out).convertToFormat(QImage::Format_ARGB32);
    }
    convrun::ScratchDir scratch{QStringLiteral("pages")};
};

} // namespace

// The first page takes the plain name and page k gets "_k" before the extension. A .png ending
// counts in either case and is kept as written. A dot in a folder name is no extension, and
// another ending such as .pdf stays part of the name: "/work/out.pdf" gives "/work/out.pdf_2.png".
TEST(PngOutput, FileNames)
{
    struct Case {
        const char *output;
        int k;
        const char *file;
    } cases[] = {
        {"/out/page", 1, "/out/page.png"},
        {"/out/page", 2, "/out/page_2.png"},
        {"/out/page", 3, "/out/page_3.png"},
        {"a.PNG", 1, "a.PNG"},
        {"a.PNG", 2, "a_2.PNG"},
        {"/work/release.2/out", 1, "/work/release.2/out.png"},
        {"/work/release.2/out", 2, "/work/release.2/out_2.png"},
        {"/work/out.pdf", 2, "/work/out.pdf_2.png"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(pngPageFileName(QString::fromUtf8(c.output), c.k).toStdString(), c.file) << c.output << " " << c.k;
}

TEST_F(PageImages, PngPagesAreTheRenderedPages)
{
    // Three boxes that are easy to get wrong: a plain one, one whose sides swap through /Rotate
    // 90, and one with its corners given in reverse order, which still has to come out as 200 x
    // 200 points.
    const QString pdf = write("three.pdf", pagesPdf({"/MediaBox [0 0 100 200]", "/MediaBox [0 0 150 100] /Rotate 90",
                                                     "/MediaBox [200 200 0 0]"}));
    ASSERT_TRUE(QDir().mkpath(path("release.2")));
    // files[i], pages[i] and sizes[i] belong together. Files are counted from the first page
    // converted, not by page number: with the range 2,3, page 2 lands in out.png and page 3 in
    // out_2.png. Sizes are rounded to whole pixels: page 2 is 100 x 150 points after rotation, at
    // 150 dpi 208.3 x 312.5, giving 208 x 313.
    struct Case {
        const char *name;
        QStringList options;
        QString output;
        QStringList files;
        QList<int> pages;
        QList<QSize> sizes;
        double dpi;
    } cases[] = {
        {"range 2 to 3 at -d 0 (150 dpi) into a folder with a dot",
         {"-M", "pdfpagerange=2,3", "-d", "0"},
         path("release.2/out"),
         {path("release.2/out.png"), path("release.2/out_2.png")},
         {2, 3},
         {{208, 313}, {417, 417}},
         150},
        {"a.PNG at 72 dpi",
         {"-d", "72"},
         path("a.PNG"),
         {path("a.PNG"), path("a_2.PNG"), path("a_3.PNG")},
         {1, 2, 3},
         {{100, 200}, {100, 150}, {200, 200}},
         72},
    };
    for (const Case &c : cases) {
        const RunResult run = runConv(QStringList{"-M", "genpnga", "-o", c.output} + c.options + QStringList{pdf});
        // The whole output is compared, so an unexpected warning fails the case even when the
        // images are right.
        EXPECT_EQ(run.out.toStdString(), convOutput(0, "").toStdString()) << c.name;
        for (int i = 0; i < c.files.size(); ++i) {
            const QImage image = QImage(c.files[i]).convertToFormat(QImage::Format_ARGB32);
            // Fatal, because the checks below would read pixels of a null image.
            ASSERT_FALSE(image.isNull()) << c.name << ": " << c.files[i].toStdString();
            EXPECT_EQ(image.size(), c.sizes[i]) << c.name << " page " << c.pages[i];
            // The file states the resolution the page was drawn at.
            EXPECT_NEAR(image.dotsPerMeterX() * 0.0254, c.dpi, 0.05) << c.name << " page " << c.pages[i];
            // PNG stores the resolution in whole pixels per metre, so it cannot be matched
            // exactly: 150 dpi is 5905.5 per metre, and 5906 reads back as 150.012. The tolerance
            // covers that rounding.
            EXPECT_NEAR(image.dotsPerMeterY() * 0.0254, c.dpi, 0.05) << c.name << " page " << c.pages[i];
            EXPECT_TRUE(image == probeRender(pdf, c.pages[i], c.dpi)) << c.name << " page " << c.pages[i];
            // The top right corner is clear of the rectangle and the line on all three pages, also
            // after the rotation, so its alpha shows that no white background was painted.
            EXPECT_EQ(qAlpha(image.pixel(image.width() - 1, 0)), 0) << "unpainted: transparent";
        }
    }
}

// A stamp and a check box in its Yes state are part of the page as printed: the PNG page is
// the page rendered with its annotations.
TEST_F(PageImages, PngPagesShowAnnotationAppearances)
{
    TestPdf doc;
    doc.objects.insert(1, "<< /Type /Catalog /Pages 2 0 R >>");
    doc.objects.insert(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    doc.objects.insert(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Contents 4 0 R "
                          "/Annots [5 0 R 7 0 R] >>");
    doc.objects.insert(4, TestPdf::streamBody("0 0 1 rg 0 0 20 20 re f"));
    // The form's 4 x 2 box is scaled to the 40 x 20 points of /Rect, so the red fill covers the
    // whole stamp. /F 4 sets the Print flag.
    doc.objects.insert(5, "<< /Type /Annot /Subtype /Stamp /F 4 /Rect [30 30 70 50] /AP << /N 6 0 R >> >>");
    doc.objects.insert(6,
                       TestPdf::streamBody("1 0 0 rg 0 0 4 2 re f", "/Type /XObject /Subtype /Form /BBox [0 0 4 2]"));
    // /AS selects the entry of /N to draw. The Off form is empty, so a black pixel inside this
    // rectangle proves that the Yes form was chosen.
    doc.objects.insert(7, "<< /Type /Annot /Subtype /Widget /F 4 /Rect [80 80 90 90] /AS /Yes "
                          "/AP << /N << /Yes 8 0 R /Off 9 0 R >> >> >>");
    doc.objects.insert(8, TestPdf::streamBody("0 g 0 0 1 1 re f", "/Type /XObject /Subtype /Form /BBox [0 0 1 1]"));
    doc.objects.insert(9, TestPdf::streamBody("", "/Type /XObject /Subtype /Form /BBox [0 0 1 1]"));
    const QString pdf = write("stamp.pdf", doc.build());
    const RunResult run = runConv({"-M", "genpnga", "-o", path("stamp"), "-d", "72", pdf});
    EXPECT_EQ(run.out.toStdString(), convOutput(0, "").toStdString());
    const QImage image = QImage(path("stamp.png")).convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(image.size(), QSize(100, 100));
    // At 72 dpi a pixel is a point, but image rows count from the top: the stamp's centre (50, 40)
    // is pixel (50, 100 - 40). In the same way the check box's centre (85, 85) is row 15, and (10,
    // 10) in the page content is row 90.
    EXPECT_EQ(image.pixel(50, 60), qRgba(255, 0, 0, 255)) << "the stamp";
    EXPECT_EQ(image.pixel(85, 15), qRgba(0, 0, 0, 255)) << "the check box's Yes state";
    EXPECT_EQ(image.pixel(10, 90), qRgba(0, 0, 255, 255)) << "the page content";
    const QString probe = path("probe-annotated.png");
    // The probe leaves annotations out unless asked, so this comparison needs the extra option and
    // cannot go through probeRender.
    ASSERT_EQ(
        runTool(QStringLiteral(TESKPROBE_PATH), {"render", pdf, "1", "72", probe, "--transparent", "--annotations"})
            .exitCode,
        0);
    EXPECT_TRUE(image == QImage(probe).convertToFormat(QImage::Format_ARGB32));
}

TEST_F(PageImages, PngFailures)
{
    // The first page is fine and the second far too large. Without -d the resolution is 150 dpi,
    // so 1e7 points become 1e7 * 150 / 72 = 20833333 pixels, the number in the expected message.
    const QString pdf = write("huge.pdf", pagesPdf({"/MediaBox [0 0 100 100]", "/MediaBox [0 0 1e7 1e7]"}));
    const RunResult failed = runConv({"-M", "genpnga", "-o", path("p"), pdf});
    EXPECT_EQ(failed.out.toStdString(),
              convOutput(2, "PSEngine ERROR: rendering page failed: page image of 20833333 x 20833333 pixels is too "
                            "large\n")
                  .toStdString());
    // All pages or none: the page drawn before the failing one is not put in place.
    EXPECT_FALSE(QFile::exists(path("p.png")));

    // The probe's render command reports the renderer's failure.
    const auto probe = runTool(QStringLiteral(TESKPROBE_PATH), {"render", pdf, "3", "72", path("x.png")});
    // The document has two pages, so page 3 is the first number out of range.
    EXPECT_EQ(probe.exitCode, 1);
    EXPECT_EQ(probe.out.toStdString(), "error page 3 out of range\n");

    // The same document is used again, yet the expected log holds just the write error for the
    // first file and nothing about the oversized second page.
    const QString folder = path("no/such/folder/p");
    const RunResult unwritable = runConv({"-M", "genpnga", "-o", folder, pdf});
    EXPECT_EQ(unwritable.out.toStdString(), convOutput(253, "PSEngine ERROR: couldn't write '" + folder.toUtf8()
                                                                + ".png': No such file or directory\n")
                                                .toStdString());
}

// Pages larger than a band are drawn in bands and encoded row by row: two Letter pages at 900
// dpi (303 MB of pixels each) on two threads take a fraction of one page's memory.
TEST_F(PageImages, LargePngPagesInBoundedMemory)
{
    const QString pdf = write("letter.pdf", pagesPdf({"/MediaBox [0 0 612 792]", "/MediaBox [0 0 612 792]"}));
    // The peak of the largest child so far: the converter's own when no earlier child (of
    // other tests in this process) went above the bound.
    rusage before{};
    // For waited-for children ru_maxrss is the peak of the largest one, not a sum, and it does not
    // go down again. Linux gives it in KiB, so 200 * 1024 below is 200 MiB.
    ASSERT_EQ(getrusage(RUSAGE_CHILDREN, &before), 0);
    // The converter inherits this variable from the test process. It is removed straight after the
    // run so that later tests get the default thread count.
    qputenv("TESKPDFCONV_RENDER_THREADS", "2");
    const RunResult run = runConv({"-M", "genpnga", "-d", "900", "-o", path("big"), pdf});
    qunsetenv("TESKPDFCONV_RENDER_THREADS");
    EXPECT_EQ(run.out.toStdString(), convOutput(0, "").toStdString());
    rusage usage{};
    ASSERT_EQ(getrusage(RUSAGE_CHILDREN, &usage), 0);
    // If an earlier child already went above the bound, the second reading says nothing about this
    // run, so the memory check is left out and only the files are checked.
    if (before.ru_maxrss < 200 * 1024) {
        EXPECT_LT(usage.ru_maxrss, 200 * 1024) << "peak KiB of the converter";
    }
    for (const QString &name : {QStringLiteral("big.png"), QStringLiteral("big_2.png")}) {
        QFile file(path(name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
        const QByteArray png = file.readAll();
        // IHDR: width and height; the file ends with IEND.
        EXPECT_EQ(png.mid(12, 12).toHex().toStdString(), "4948445200001de2000026ac") << name.toStdString();
        // The complete closing chunk, with its zero length and checksum, shows that the row by row
        // encoding ran to the end of the file.
        EXPECT_TRUE(png.endsWith(QByteArray::fromHex("0000000049454e44ae426082"))) << name.toStdString();
    }
}

// Pages drawn on several threads (a count given or the default) give the files and the log of
// pages drawn one after another: each page's log lines and the reader's notes in page order,
// the first failure ending the output at the same page, a table rebuilt on the page that first
// meets a damaged object.
TEST_F(PageImages, PngPagesOnThreadsAreThePagesInOrder)
{
    // Six pages: an undecodable content stream (a reader note) on page 2, an image that cannot
    // be decoded (a log line) on pages 3 and 5, page 4 without a MediaBox (a note at opening).
    const auto sixPages = [](const QByteArray &mediaBox4) {
        TestPdf pdf;
        pdf.objects.insert(1, "<< /Type /Catalog /Pages 2 0 R >>");
        pdf.objects.insert(2, "<< /Type /Pages /Kids [10 0 R 11 0 R 12 0 R 13 0 R 14 0 R 15 0 R] /Count 6 >>");
        for (int i = 0; i < 6; ++i) {
            // All six pages list the image as a resource, but only those with i == 2 and i == 4
            // draw it. The parameter replaces the box entry of page 4, and an empty one leaves
            // that page without a MediaBox.
            pdf.objects.insert(10 + i, "<< /Type /Page /Parent 2 0 R /Contents " + QByteArray::number(100 + i)
                                           + " 0 R /Resources << /XObject << /Im 9 0 R >> >> "
                                           + (i == 3 ? mediaBox4 : "/MediaBox [0 0 90 120]") + " >>");
            const QByteArray content = "0 0 1 rg 10 20 " + QByteArray::number(10 + 10 * i) + " 40 re f"
                                       + (i == 2 || i == 4 ? " q 20 0 0 20 5 5 cm /Im Do Q" : "");
            pdf.objects.insert(100 + i, TestPdf::streamBody(content, i == 1 ? "/Filter /NoSuchFilter" : ""));
        }
        // The data is no JPEG although the filter says so, so drawing it gives a log line while
        // the page itself is still converted.
        pdf.objects.insert(9, TestPdf::streamBody("not a JPEG", "/Type /XObject /Subtype /Image /Width 2 /Height 2 "
                                                                "/BitsPerComponent 8 /ColorSpace /DeviceRGB "
                                                                "/Filter /DCTDecode"));
        return pdf;
    };
    const QByteArray notes = sixPages("").build();
    // At the 20 dpi used below, 1e7 points are still about 2.8 million pixels a side, so page 4
    // fails after page 3 has logged its image.
    const QByteArray failing = sixPages("/MediaBox [0 0 1e7 1e7]").build();
    // The content streams of pages 5 and 6 listed a byte off: the tables are rebuilt once, when
    // page 5 is drawn, and page 6 is read through them.
    QMap<int, qint64> offsets;
    QByteArray damaged = sixPages("/MediaBox [0 0 90 120]").build(&offsets);
    for (const int object : {104, 105}) {
        // A cross-reference entry is a ten-digit offset, a generation and "n". An offset of 1234
        // is written "0000001234 00000 n" and becomes "0000001235 00000 n": the length is
        // unchanged, so the other offsets still hold.
        const QByteArray entry = QByteArray::number(offsets.value(object)).rightJustified(10, '0') + " 00000 n";
        // replace() changes every match, so the entry must occur exactly once or something else
        // would be damaged too.
        ASSERT_EQ(damaged.count(entry), 1);
        damaged.replace(entry, QByteArray::number(offsets.value(object) + 1).rightJustified(10, '0') + " 00000 n");
    }
    const QString guide = QStringLiteral("/usr/share/doc/ghostscript/GS9_Color_Management.pdf");

    // `result` is the expected exit code, `files` the number of pages written, and `logged` holds
    // texts that must follow one another in the output. In the first case the page log lines come
    // before the reader's notes, although one of those notes is about page 2.
    const struct Case {
        const char *name;
        QString pdf;
        int result;
        int files;
        QByteArrayList logged; // in this order
    } cases[] = {
        {"log lines and notes",
         write("notes.pdf", notes),
         0,
         6,
         {"DCTDecode image could not be decoded", "DCTDecode image could not be decoded",
          "page 4 has no usable MediaBox", "page 2: content stream 101 cannot be decoded"}},
        {"a page that cannot be drawn", // all pages or none: no page file is left
         write("failing.pdf", failing),
         2,
         0,
         {"DCTDecode image could not be decoded", "ERROR: rendering page failed: page image of"}},
        {"tables rebuilt on page 5", write("damaged.pdf", damaged), 0, 6, {"damaged cross-reference table"}},
        {"a real document (Ghostscript's guide)",
         testsupport::haveFile(guide, "ghostscript-doc") ? guide : QString(),
         0,
         42,
         {}},
    };
    for (const Case &c : cases) {
        if (c.pdf.isEmpty())
            continue; // not installed, reported above
        // One element per thread setting, in the order of the loop below; index 0 is the
        // single-threaded run that the others are measured against.
        QList<RunResult> runs;
        QList<QByteArrayList> files;
        // One thread, three, and the default count (the variable unset).
        for (const char *threads : {"1", "3", ""}) {
            // The case index and the thread setting make a fresh folder for every run, so a file
            // left by one run cannot be counted in another.
            const QString folder = path(QStringLiteral("%1-%2").arg(&c - cases).arg(QLatin1String(threads)));
            ASSERT_TRUE(QDir().mkpath(folder));
            // The empty string stands for the default count and leaves the variable unset. It is
            // the last setting, and the runs before it have already removed the variable, so a
            // value from the caller's environment does not reach it.
            if (*threads)
                qputenv("TESKPDFCONV_RENDER_THREADS", threads);
            runs << runConv({"-M", "genpnga", "-d", "20", "-o", folder + "/p", c.pdf});
            qunsetenv("TESKPDFCONV_RENDER_THREADS");
            QByteArrayList bytes;
            for (const QString &name : QDir(folder).entryList(QDir::Files, QDir::Name)) {
                QFile file(folder + "/" + name);
                EXPECT_TRUE(file.open(QIODevice::ReadOnly));
                // Name and content go in as a pair, sorted by name, so comparing two lists
                // compares file names as well as bytes. This is why twice the file count is
                // expected below.
                bytes << name.toUtf8() << file.readAll();
            }
            files << bytes;
        }
        EXPECT_EQ(runs[0].exitCode % 256, c.result) << c.name;
        // For the failing case this is 0, so the folder must be empty: neither finished pages nor
        // temporary files may remain.
        EXPECT_EQ(files[0].size(), 2 * c.files) << c.name;
        qsizetype at = 0;
        for (const QByteArray &text : c.logged) {
            // The search resumes one byte after the last match, so the same text listed twice must
            // occur twice. After a miss it starts again from the beginning, and the remaining
            // texts are still looked for.
            at = runs[0].out.indexOf(text, at);
            EXPECT_GE(at, 0) << c.name << ": " << text.toStdString() << " in order in\n" << runs[0].out.toStdString();
            at = std::max<qsizetype>(at + 1, 0);
        }
        for (const int k : {1, 2}) {
            // The runs write to different folders, so this equality also requires that the output
            // path does not appear in the log.
            EXPECT_EQ(runs[k].out.toStdString(), runs[0].out.toStdString()) << c.name << ", run " << k;
            EXPECT_EQ(runs[k].exitCode, runs[0].exitCode) << c.name << ", run " << k;
            EXPECT_TRUE(files[k] == files[0]) << c.name << ", run " << k << ": the same files, byte for byte";
        }
    }
}

TEST_F(PageImages, ScreenImages)
{
    const QString letter = write("letter.pdf", pagesPdf({"/MediaBox [0 0 612 792]"}));
    const QString opaque = write("opaque.pdf", pagesPdf({"/MediaBox [0 0 612 792]"}, true));
    const QString cropped = write("cropped.pdf",
                                  pagesPdf({"/MediaBox [0 0 200 300] /CropBox [10 0 200 300] /Rotate 90"}));
    // The limit bounds the pixel count and 0 means none. Letter at 72 dpi has 612 * 792 = 484704
    // pixels; scaling the sides by sqrt(100000 / 484704) = 0.454 gives 278 x 360, which is 100080
    // after rounding, so the limit holds only approximately. The crop leaves 190 x 300 points,
    // turned to 300 x 190.
    struct Case {
        const char *name;
        QString pdf;
        qint64 limit;
        QSize size;
        int format;
    } cases[] = {
        {"letter within 100000 pixels", letter, 100000, {278, 360}, 6},
        {"a page painted opaque", opaque, 100000, {278, 360}, 4},
        {"rotate 90, CropBox inset 10 points on the left", cropped, 0, {300, 190}, 6},
    };
    for (const Case &c : cases) {
        const QString out = path(QStringLiteral("screen-%1.trf").arg(&c - cases));
        const RunResult run = runProgram({"call_teskpdf_screen_image", hex(c.pdf.toUtf8()), hex(out.toUtf8()), "1",
                                          "72", QString::number(c.limit), "EMPTY", "EMPTY"});
        EXPECT_EQ(run.exitCode, 0) << c.name << ": " << run.out.toStdString();
        int format = 0;
        const QImage image = pageimages::readScreenImage(out, &format);
        ASSERT_FALSE(image.isNull()) << c.name;
        EXPECT_EQ(image.size(), c.size) << c.name;
        // A page with unpainted areas comes as format 6, which has premultiplied alpha, while a
        // fully painted page is written as format 4.
        EXPECT_EQ(format, c.format) << c.name;
        // Only the unlimited case is drawn at the full 72 dpi, so only there does pdftoppm give an
        // image of the same size.
        if (c.limit == 0) {
            // pdftoppm uses the MediaBox unless told otherwise, hence -cropbox. With -singlefile
            // the name gets no page number, so the result is poppler.png.
            const auto ppm = runTool(QStringLiteral("pdftoppm"),
                                     {"-cropbox", "-r", "72", "-png", "-singlefile", c.pdf, path("poppler")});
            ASSERT_EQ(ppm.exitCode, 0);
            const QImage theirs(path("poppler.png"));
            EXPECT_EQ(theirs.size(), c.size);
            // Up to 3 % of the pixels may differ, 1710 of 300 * 190, which leaves room for
            // different edge smoothing. A comparison that cannot run returns 1 and fails here as
            // well.
            EXPECT_LE(pageimages::differingShare(image, theirs, scratch.path(), "screen"), 0.03) << c.name;
        }
    }
}

TEST_F(PageImages, EpsThroughTheEngineStepMatchesGhostscript)
{
    for (const char *name : {"logo.eps", "pwrdLogo.eps"}) {
        // Copies without %%HiResBoundingBox, so that both sides crop to the same whole points.
        QFile original(QStringLiteral("/usr/share/tcltk/tk8.6/images/") + name);
        if (!original.open(QIODevice::ReadOnly))
            TESK_SKIP_MISSING() << "tk8.6 is not installed";
        QByteArray eps;
        for (const QByteArray &line : original.readAll().split('\n'))
            if (!line.startsWith("%%HiResBoundingBox"))
                eps += line + '\n';
        const QString input = write(name, eps);
        const QString pdf = path(QString::fromLatin1(name) + ".pdf");
        const QString out = path(QString::fromLatin1(name) + ".trf");
        // The EPS first has to become a PDF. The last two arguments carry the command for that
        // step, one item per line, and the PDF it writes; the PDF inputs of the test above pass
        // EMPTY for both.
        const RunResult run = runProgram({"call_teskpdf_screen_image", hex(input.toUtf8()), hex(out.toUtf8()), "1",
                                          "72", "0", hex("prog\n-o\n" + pdf.toUtf8() + "\n" + input.toUtf8()),
                                          hex(pdf.toUtf8())});
        ASSERT_EQ(run.exitCode, 0) << name << ": " << run.out.toStdString();
        int format = 0;
        const QImage ours = pageimages::readScreenImage(out, &format);
        ASSERT_FALSE(ours.isNull()) << name;

        const QString ref = path(QString::fromLatin1(name) + "-gs.png");
        // -dEPSCrop sizes the page to the bounding box, and the alpha bits smooth the edges of
        // shapes. png16m has no transparency, which fits since differingShare puts both images on
        // white.
        const auto gs = runTool(QStringLiteral("gs"),
                                {"-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-dEPSCrop", "-sDEVICE=png16m", "-r72",
                                 "-dGraphicsAlphaBits=4", "-sOutputFile=" + ref, input});
        ASSERT_EQ(gs.exitCode, 0) << gs.err.toStdString();
        const QImage theirs(ref);
        // The sizes need their own check, because differingShare cuts both images to their common
        // area and would not notice a missing row or column.
        EXPECT_EQ(ours.size(), theirs.size()) << name;
        EXPECT_LE(pageimages::differingShare(ours, theirs, scratch.path(), QString::fromLatin1(name)), 0.03) << name;
    }
}
