// Real PostScript with images through TeskPDFConv: groff's EPS illustrations and the PostScript
// that poppler and cairo write for pages with RGB, Indexed, CMYK and JPEG images. Each result
// passes qpdf, has the pages the DSC comments give, and renders like Ghostscript renders the
// input (text left out on both sides: the text operators come later).
#include <gtest/gtest.h>

#include "tests/apps/pdfconv/pdf_pages.h"
#include "tests/apps/pdfconv/postscript_conversion.h"
#include "tests/support/tool_run.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

namespace {

using testsupport::runTool;

const QString kColorManagement = QStringLiteral("/usr/share/doc/ghostscript/GS9_Color_Management.pdf");

class PostScriptImages : public testsupport::PostScriptConversion {
protected:
    // The PostScript that pdftops (level 1 to 3) and pdftocairo write for these pages.
    QStringList producePostScript(const QString &source, int first, int last, const QString &stem)
    {
        QStringList outputs;
        const QStringList range = {QStringLiteral("-f"), QString::number(first), QStringLiteral("-l"),
                                   QString::number(last)};
        for (const char *level : {"-level1", "-level2", "-level3"}) {
            outputs << path(stem + QLatin1String(level) + QStringLiteral(".ps"));
            EXPECT_EQ(runTool(QStringLiteral("pdftops"),
                              QStringList{QLatin1String(level)} + range + QStringList{source, outputs.last()})
                          .exitCode,
                      0);
        }
        outputs << path(stem + QStringLiteral("-cairo.ps"));
        EXPECT_EQ(runTool(QStringLiteral("pdftocairo"),
                          QStringList{QStringLiteral("-ps")} + range + QStringList{source, outputs.last()})
                      .exitCode,
                  0);
        return outputs;
    }

    void expectDocumentConverts(const QString &ps, int pages, const QString &size)
    {
        const QString pdf = QString(ps).replace(QStringLiteral(".ps"), QStringLiteral(".pdf"));
        ASSERT_TRUE(convert(ps, pdf, true)) << ps.toStdString();
        EXPECT_EQ(runTool(QStringLiteral("qpdf"), {QStringLiteral("--check"), pdf}).exitCode, 0) << pdf.toStdString();
        EXPECT_EQ(testsupport::pdfPageSizes(pdf), QStringList(pages, size)) << ps.toStdString();
        expectRendersLikeInput(pdf, ps, false);
    }
};

TEST_F(PostScriptImages, GroffIllustrations)
{
    struct Case {
        const char *gz;
        const char *size;
    };
    // gnu.eps: a 4-bit colorimage from three procedures over readhexstring with its own
    // run-length code; penguin.ps: an 8-bit gray image from readhexstring.
    for (const Case &c : {Case{"/usr/share/doc/groff-base/examples/gnu.eps.gz", "205 x 170"},
                          Case{"/usr/share/doc/groff-base/examples/mom/penguin.ps.gz", "81 x 96"}}) {
        const QString eps = unpackedCopy(QLatin1String(c.gz), QStringLiteral("in.eps"));
        const QString pdf = path(QStringLiteral("out.pdf"));
        ASSERT_TRUE(convert(eps, pdf, false)) << c.gz;
        EXPECT_EQ(runTool(QStringLiteral("qpdf"), {QStringLiteral("--check"), pdf}).exitCode, 0);
        EXPECT_EQ(testsupport::pdfPageSizes(pdf), QStringList{QLatin1String(c.size)}) << c.gz;
        expectRendersLikeInput(pdf, eps, true);
    }
}

TEST_F(PostScriptImages, ColorManagementPages)
{
    for (const int page : {5, 18, 20, 21})
        for (const QString &ps : producePostScript(kColorManagement, page, page, QStringLiteral("p%1").arg(page)))
            expectDocumentConverts(ps, 1, QStringLiteral("612 x 792"));

    // The RGB JPEG of page 18 passes through unchanged where the PostScript carries it as a
    // DCT chain (level 1 sends hex samples).
    const auto jpegHashes = [&](const QString &pdf, const QStringList &range) {
        QDir images(path(QStringLiteral("images")));
        images.removeRecursively();
        EXPECT_TRUE(QDir().mkpath(images.path()));
        EXPECT_EQ(runTool(QStringLiteral("pdfimages"), QStringList{QStringLiteral("-j")} + range
                                                           + QStringList{pdf, images.filePath(QStringLiteral("img"))})
                      .exitCode,
                  0);
        QStringList hashes;
        for (const QString &name : images.entryList({QStringLiteral("*.jpg")}, QDir::Files, QDir::Name)) {
            QFile file(images.filePath(name));
            EXPECT_TRUE(file.open(QIODevice::ReadOnly));
            hashes << QString::fromLatin1(QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex());
        }
        return hashes;
    };
    const QStringList original = jpegHashes(
        kColorManagement, {QStringLiteral("-f"), QStringLiteral("18"), QStringLiteral("-l"), QStringLiteral("18")});
    ASSERT_EQ(original.size(), 2); // the YCCK JPEG and the RGB JPEG
    for (const char *variant : {"p18-level2.pdf", "p18-level3.pdf", "p18-cairo.pdf"})
        EXPECT_TRUE(jpegHashes(path(QLatin1String(variant)), {}).contains(original[1])) << variant;
}

TEST_F(PostScriptImages, GroffPdfmarkDocument)
{
    const QString source = unpackedCopy(QStringLiteral("/usr/share/doc/groff-base/pdf/pdfmark.pdf.gz"),
                                        QStringLiteral("pdfmark.pdf"));
    for (const QString &ps : producePostScript(source, 1, 17, QStringLiteral("pdfmark")))
        expectDocumentConverts(ps, 17, QStringLiteral("595 x 842"));
}

TEST_F(PostScriptImages, AdobeCmykJpegRendersLikeGhostscript)
{
    // A cyan square in a CMYK JPEG with Adobe transform 0, which stores its samples inverted:
    // Decode 1 0 gives the ink back, whether the JPEG passes through (all data consumed) or is
    // decoded (the image takes three of its four rows).
    QFile fixture(QStringLiteral(TESK_TEST_DATA "/postscript/cmyk-adobe0.jpg"));
    ASSERT_TRUE(fixture.open(QIODevice::ReadOnly));
    const QByteArray jpeg = fixture.readAll().toHex();
    for (const int height : {4, 3}) {
        const QByteArray h = QByteArray::number(height);
        const QString eps = path(QStringLiteral("cyan%1.eps").arg(height));
        QFile file(eps);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(
            "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 100 100\n100 100 scale /DeviceCMYK setcolorspace\n"
            "<< /ImageType 1 /Width 4 /Height "
            + h + " /BitsPerComponent 8 /ImageMatrix [4 0 0 -" + h + " 0 " + h
            + "] /Decode [1 0 1 0 1 0 1 0] /DataSource currentfile /ASCIIHexDecode filter /DCTDecode filter >> image\n"
            + jpeg + ">\nshowpage\n");
        file.close();
        const QString pdf = path(QStringLiteral("cyan%1.pdf").arg(height));
        ASSERT_TRUE(convert(eps, pdf, false));
        const QByteArray list = runTool(QStringLiteral("pdfimages"), {QStringLiteral("-list"), pdf}).out;
        EXPECT_TRUE(list.contains(height == 4 ? " jpeg " : " image ")) << list.constData();
        expectRendersLikeInput(pdf, eps, true);
    }
}

TEST_F(PostScriptImages, ProcedureFedFilters)
{
    // With -preload pdftops keeps each image in an array of strings and reads it through a
    // procedure under an LZWDecode (level 2) or FlateDecode (level 3) filter.
    const QString png = path(QStringLiteral("gradient.png"));
    const QString source = path(QStringLiteral("gradient.pdf"));
    ASSERT_EQ(runTool(QStringLiteral("convert"),
                      {QStringLiteral("-size"), QStringLiteral("40x30"), QStringLiteral("gradient:red-blue"),
                       QStringLiteral("-depth"), QStringLiteral("8"), png})
                  .exitCode,
              0);
    ASSERT_EQ(runTool(QStringLiteral("img2pdf"), {png, QStringLiteral("-o"), source}).exitCode, 0);
    for (const char *level : {"-level2", "-level3"}) {
        const QString ps = path(QStringLiteral("gradient%1.ps").arg(QLatin1String(level)));
        ASSERT_EQ(
            runTool(QStringLiteral("pdftops"), {QLatin1String(level), QStringLiteral("-preload"), source, ps}).exitCode,
            0);
        QFile file(ps);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray text = file.readAll();
        EXPECT_TRUE(text.contains("/DataSource {")
                    && text.contains(level == QLatin1String("-level2") ? "/LZWDecode filter" : "/FlateDecode filter"))
            << level;
        const QString pdf = ps + QStringLiteral(".pdf");
        ASSERT_TRUE(convert(ps, pdf, true)) << level;
        const QString list = QString::fromUtf8(
            runTool(QStringLiteral("pdfimages"), {QStringLiteral("-list"), pdf}).out);
        EXPECT_EQ(list.count(QRegularExpression(QStringLiteral("image +40 +30 +rgb"))), 1)
            << level << list.toStdString();
        expectRendersLikeInput(pdf, ps, QStringList(), 10);
    }
}

} // namespace
