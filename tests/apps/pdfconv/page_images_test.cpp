// PNG pages and raw screen images written by the converter program: file names, sizes, pixels
// against the page renderer (teskprobe render) and against pdftoppm.
#include "apps/pdfconv/png_output.h"

#include "conv_run.h"
#include "page_image_compare.h"
#include "tests/engine/cos/test_support.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

using namespace teskpdf;
using teskpdf::testing::runTool;
using teskpdf::testing::TestPdf;
using namespace convrun;

namespace {

// Pages with the given /MediaBox and extra entries, each filling a blue rectangle and leaving
// the rest unpainted (or, with `cover`, painting the whole MediaBox red first).
QByteArray pagesPdf(const QList<QByteArray> &pages, bool cover = false)
{
    TestPdf pdf;
    pdf.objects.insert(1, "<< /Type /Catalog /Pages 2 0 R >>");
    QByteArray kids;
    for (int i = 0; i < pages.size(); ++i)
        kids += QByteArray::number(10 + i) + " 0 R ";
    pdf.objects.insert(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + QByteArray::number(pages.size()) + " >>");
    for (int i = 0; i < pages.size(); ++i) {
        pdf.objects.insert(10 + i, "<< /Type /Page /Parent 2 0 R /Contents " + QByteArray::number(100 + i) + " 0 R "
                                       + pages[i] + " >>");
        const QByteArray content = (cover ? "1 0 0 rg -5000 -5000 10000 10000 re f " : "") + QByteArray("0 0 1 rg 10 20 ")
            + QByteArray::number(30 + 10 * i) + " 40 re f 1 0 0 RG 4 w 5 5 m 60 90 l S";
        pdf.objects.insert(100 + i, TestPdf::streamBody(content));
    }
    return pdf.build();
}

class PageImages : public ::testing::Test {
protected:
    QString path(const QString &name) const { return scratch.path(name); }
    QString write(const QString &name, const QByteArray &bytes) const { return scratch.write(name, bytes); }
    // The page through teskprobe render on a transparent background.
    QImage probeRender(const QString &pdf, int page, double dpi) const
    {
        const QString out = path(QStringLiteral("probe-%1.png").arg(page));
        const auto run = runTool(QStringLiteral(TESKPROBE_PATH),
                                 {QStringLiteral("render"), pdf, QString::number(page), QString::number(dpi), out,
                                  QStringLiteral("--transparent")});
        EXPECT_EQ(run.exitCode, 0) << run.out.toStdString();
        return QImage(out).convertToFormat(QImage::Format_ARGB32);
    }
    convrun::ScratchDir scratch{QStringLiteral("pages")};
};

} // namespace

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
    const QString pdf = write("three.pdf", pagesPdf({"/MediaBox [0 0 100 200]", "/MediaBox [0 0 150 100] /Rotate 90",
                                                     "/MediaBox [200 200 0 0]"}));
    ASSERT_TRUE(QDir().mkpath(path("release.2")));
    struct Case {
        const char *name;
        QStringList options;
        QString output;
        QStringList files;
        QList<int> pages;
        QList<QSize> sizes;
        double dpi;
    } cases[] = {
        {"range 2 to 3 at -d 0 (150 dpi) into a folder with a dot", {"-M", "pdfpagerange=2,3", "-d", "0"},
         path("release.2/out"), {path("release.2/out.png"), path("release.2/out_2.png")}, {2, 3},
         {{208, 313}, {417, 417}}, 150},
        {"a.PNG at 72 dpi", {"-d", "72"}, path("a.PNG"), {path("a.PNG"), path("a_2.PNG"), path("a_3.PNG")}, {1, 2, 3},
         {{100, 200}, {100, 150}, {200, 200}}, 72},
    };
    for (const Case &c : cases) {
        const RunResult run = runConv(QStringList{"-M", "genpnga", "-o", c.output} + c.options + QStringList{pdf});
        EXPECT_EQ(run.out.toStdString(), convOutput(0, "").toStdString()) << c.name;
        for (int i = 0; i < c.files.size(); ++i) {
            const QImage image = QImage(c.files[i]).convertToFormat(QImage::Format_ARGB32);
            ASSERT_FALSE(image.isNull()) << c.name << ": " << c.files[i].toStdString();
            EXPECT_EQ(image.size(), c.sizes[i]) << c.name << " page " << c.pages[i];
            EXPECT_TRUE(image == probeRender(pdf, c.pages[i], c.dpi)) << c.name << " page " << c.pages[i];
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
    doc.objects.insert(5, "<< /Type /Annot /Subtype /Stamp /F 4 /Rect [30 30 70 50] /AP << /N 6 0 R >> >>");
    doc.objects.insert(6, TestPdf::streamBody("1 0 0 rg 0 0 4 2 re f", "/Type /XObject /Subtype /Form /BBox [0 0 4 2]"));
    doc.objects.insert(7, "<< /Type /Annot /Subtype /Widget /F 4 /Rect [80 80 90 90] /AS /Yes "
                          "/AP << /N << /Yes 8 0 R /Off 9 0 R >> >> >>");
    doc.objects.insert(8, TestPdf::streamBody("0 g 0 0 1 1 re f", "/Type /XObject /Subtype /Form /BBox [0 0 1 1]"));
    doc.objects.insert(9, TestPdf::streamBody("", "/Type /XObject /Subtype /Form /BBox [0 0 1 1]"));
    const QString pdf = write("stamp.pdf", doc.build());
    const RunResult run = runConv({"-M", "genpnga", "-o", path("stamp"), "-d", "72", pdf});
    EXPECT_EQ(run.out.toStdString(), convOutput(0, "").toStdString());
    const QImage image = QImage(path("stamp.png")).convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(image.size(), QSize(100, 100));
    EXPECT_EQ(image.pixel(50, 60), qRgba(255, 0, 0, 255)) << "the stamp";
    EXPECT_EQ(image.pixel(85, 15), qRgba(0, 0, 0, 255)) << "the check box's Yes state";
    EXPECT_EQ(image.pixel(10, 90), qRgba(0, 0, 255, 255)) << "the page content";
    const QString probe = path("probe-annotated.png");
    ASSERT_EQ(runTool(QStringLiteral(TESKPROBE_PATH), {"render", pdf, "1", "72", probe, "--transparent", "--annotations"})
                  .exitCode,
              0);
    EXPECT_TRUE(image == QImage(probe).convertToFormat(QImage::Format_ARGB32));
}

TEST_F(PageImages, PngFailures)
{
    const QString pdf = write("huge.pdf", pagesPdf({"/MediaBox [0 0 100 100]", "/MediaBox [0 0 1e7 1e7]"}));
    const RunResult failed = runConv({"-M", "genpnga", "-o", path("p"), pdf});
    EXPECT_EQ(failed.out.toStdString(),
              convOutput(2, "PSEngine ERROR: rendering page failed: page image of 20833333 x 20833333 pixels is too "
                            "large\n")
                  .toStdString());
    EXPECT_TRUE(QFile::exists(path("p.png"))) << "the pages before the failing one stay";

    // The probe's render command reports the renderer's failure.
    const auto probe = runTool(QStringLiteral(TESKPROBE_PATH), {"render", pdf, "3", "72", path("x.png")});
    EXPECT_EQ(probe.exitCode, 1);
    EXPECT_EQ(probe.out.toStdString(), "error page 3 out of range\n");

    const QString folder = path("no/such/folder/p");
    const RunResult unwritable = runConv({"-M", "genpnga", "-o", folder, pdf});
    EXPECT_EQ(unwritable.out.toStdString(),
              convOutput(253, "PSEngine ERROR: couldn't write '" + folder.toUtf8() + ".png'\n").toStdString());
}

TEST_F(PageImages, ScreenImages)
{
    const QString letter = write("letter.pdf", pagesPdf({"/MediaBox [0 0 612 792]"}));
    const QString opaque = write("opaque.pdf", pagesPdf({"/MediaBox [0 0 612 792]"}, true));
    const QString cropped = write("cropped.pdf", pagesPdf({"/MediaBox [0 0 200 300] /CropBox [10 0 200 300] /Rotate 90"}));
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
        EXPECT_EQ(format, c.format) << c.name;
        if (c.limit == 0) {
            const auto ppm = runTool(QStringLiteral("pdftoppm"), {"-cropbox", "-r", "72", "-png", "-singlefile", c.pdf,
                                                                  path("poppler")});
            ASSERT_EQ(ppm.exitCode, 0);
            const QImage theirs(path("poppler.png"));
            EXPECT_EQ(theirs.size(), c.size);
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
            GTEST_SKIP() << "tk8.6 is not installed";
        QByteArray eps;
        for (const QByteArray &line : original.readAll().split('\n'))
            if (!line.startsWith("%%HiResBoundingBox"))
                eps += line + '\n';
        const QString input = write(name, eps);
        const QString pdf = path(QString::fromLatin1(name) + ".pdf");
        const QString out = path(QString::fromLatin1(name) + ".trf");
        const RunResult run = runProgram({"call_teskpdf_screen_image", hex(input.toUtf8()), hex(out.toUtf8()), "1",
                                          "72", "0", hex("prog\n-o\n" + pdf.toUtf8() + "\n" + input.toUtf8()),
                                          hex(pdf.toUtf8())});
        ASSERT_EQ(run.exitCode, 0) << name << ": " << run.out.toStdString();
        int format = 0;
        const QImage ours = pageimages::readScreenImage(out, &format);
        ASSERT_FALSE(ours.isNull()) << name;

        const QString ref = path(QString::fromLatin1(name) + "-gs.png");
        const auto gs = runTool(QStringLiteral("gs"), {"-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-dEPSCrop",
                                                       "-sDEVICE=png16m", "-r72", "-dGraphicsAlphaBits=4",
                                                       "-sOutputFile=" + ref, input});
        ASSERT_EQ(gs.exitCode, 0) << gs.err.toStdString();
        const QImage theirs(ref);
        EXPECT_EQ(ours.size(), theirs.size()) << name;
        EXPECT_LE(pageimages::differingShare(ours, theirs, scratch.path(), QString::fromLatin1(name)), 0.03) << name;
    }
}
