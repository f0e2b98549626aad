// An image in an ICCBased RGB space whose profile is not sRGB, rendered and converted to CMYK:
// both go through the embedded profile, as LittleCMS's transicc does with the same samples.
#include "tests/engine/cos/test_support.h"
#include "tests/engine/devices/icc_oracle.h"
#include "tests/support/require_tool.h"

#include "tests/apps/pdfconv/file_helpers.h"

#include <QImage>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using teskpdf::testing::runTool;
using teskpdf::testing::TestPdf;

namespace {

// Builds a one-page PDF from five RGB samples and the wide profile, has the probe program render
// it to PNG and convert it to CMYK, and compares both results with the values transicc computes.
// The expected values are worked out once, before the loop, because they depend on the profiles
// and samples and not on the /N written into the PDF. Each round then writes its input, reads the
// rendered pixels and takes the converted image's bytes through imageSamples. A channel may differ
// by 3 of 255.
const QString kWideProfile = QStringLiteral("/usr/share/color/icc/compatibleWithAdobeRGB1998.icc");
const QString kCmykProfile = QStringLiteral("/usr/share/color/icc/ghostscript/default_cmyk.icc");

// The samples, each three pixels wide so that the middle one renders unblended.
const QList<QByteArray> kSamples{"255 0 0", "40 160 90", "128 128 128", "10 20 200", "250 230 20"};
constexpr int kRun = 3;

// A page of kRun * 5 x 1 points filled by the image, its space [/ICCBased 6 0 R] with /N given.
QByteArray iccImagePdf(const QByteArray &n)
{
    // One row of raw bytes: 5 samples, 3 pixels each, 3 channels, so 45 bytes. "40 160 90" becomes
    // the bytes 40, 160, 90 three times over.
    QByteArray samples;
    for (const QByteArray &line : kSamples) {
        const QList<QByteArray> parts = line.split(' ');
        for (int i = 0; i < kRun; ++i)
            for (const QByteArray &part : parts)
                samples += char(part.toInt());
    }
    // The width, 15, serves as image width in pixels and as page width in points, so one image
    // pixel covers one point.
    const QByteArray width = QByteArray::number(kRun * kSamples.size());
    TestPdf pdf;
    pdf.objects.insert(1, "<< /Type /Catalog /Pages 2 0 R >>");
    pdf.objects.insert(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    pdf.objects.insert(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + width
                              + " 1] /Resources << /XObject << /Im 5 0 R >> >> /Contents 4 0 R >>");
    // An image is drawn into the unit square; the matrix stretches it to 15 x 1 and so fills the
    // page.
    pdf.objects.insert(4, TestPdf::streamBody("q " + width + " 0 0 1 0 0 cm /Im Do Q"));
    pdf.objects.insert(5, TestPdf::streamBody(samples, "/Type /XObject /Subtype /Image /Width " + width
                                                           + " /Height 1 /BitsPerComponent 8 /ColorSpace "
                                                             "[/ICCBased 6 0 R]"));
    // Just the dictionary's /N changes between rounds; the profile bytes stay the same, so /N 4
    // contradicts them.
    pdf.objects.insert(6, TestPdf::streamBody(pdfconvtest::fileBytes(kWideProfile), "/N " + n));
    return pdf.build();
}

// The decoded samples of the output's one image.
QByteArray imageSamples(const QString &pdf)
{
    const testsupport::ToolResult list = runTool(QStringLiteral("pdfimages"), {QStringLiteral("-list"), pdf});
    // Matches a row of page 1 whose type is 'image'. The captures are the colour space, the number
    // of components and the object number, which qpdf needs to find the stream.
    const QRegularExpressionMatch row =
        QRegularExpression(
            QStringLiteral("\\n\\s*1\\s+\\d+\\s+image\\s+\\d+\\s+\\d+\\s+(\\w+)\\s+(\\d+)\\s+\\d+\\s+\\S+"
                           "\\s+\\S+\\s+(\\d+)"))
            .match(QString::fromLatin1(list.out));
    // The fatal ASSERT macros need a function returning void, so a failure here is recorded and
    // the function goes on; the caller then asserts the size of what it gets.
    EXPECT_TRUE(row.hasMatch()) << list.out.toStdString();
    EXPECT_EQ(row.captured(1), QStringLiteral("cmyk")) << list.out.toStdString();
    return runTool(QStringLiteral("qpdf"),
                   {QStringLiteral("--show-object=") + row.captured(3), QStringLiteral("--filtered-stream-data"), pdf})
        .out;
}

} // namespace

TEST(IccBasedImage, RenderedAndConvertedThroughTheEmbeddedProfile)
{
    for (const char *tool : {"transicc", "pdfimages", "qpdf"})
        if (!testsupport::haveProgram(QString::fromLatin1(tool)))
            TESK_SKIP_MISSING() << tool << " is not installed";
    if (!QFile::exists(kWideProfile) || !QFile::exists(kCmykProfile))
        TESK_SKIP_MISSING() << "icc-profiles-free or ghostscript's profiles are not installed";
    QTemporaryDir dir(qEnvironmentVariable("TESK_TEST_TMP", QDir::tempPath()) + QStringLiteral("/iccimage-XXXXXX"));
    ASSERT_TRUE(dir.isValid());

    const QList<icctest::Rgb> screen = icctest::transiccToSrgb(kWideProfile, kSamples, false);
    QList<QList<double>> cmyk;
    // transicc gives ink in percent, the image stores bytes: 40 percent becomes 102.
    for (const QList<double> &v : icctest::transicc(kWideProfile, kCmykProfile, kSamples, true, 4))
        cmyk.append({v[0] * 2.55, v[1] * 2.55, v[2] * 2.55, v[3] * 2.55});
    // The loops below index these lists by sample, so a shorter answer must end the test here.
    ASSERT_EQ(screen.size(), kSamples.size());
    ASSERT_EQ(cmyk.size(), kSamples.size());

    // N 3 as the profile has it, and N 4 against it: the profile's three channels count.
    for (const char *n : {"3", "4"}) {
        SCOPED_TRACE(std::string("N ") + n);
        const QString input = dir.filePath("in" + QString::fromLatin1(n) + ".pdf");
        pdfconvtest::writeFile(input, iccImagePdf(n));

        const QString png = dir.filePath("page" + QString::fromLatin1(n) + ".png");
        const testsupport::ToolResult rendered = runTool(TESKPROBE_PATH, {"render", input, "1", "72", png});
        ASSERT_EQ(rendered.exitCode, 0) << rendered.err.toStdString() << rendered.out.toStdString();
        const QImage page(png);
        // At 72 dots per inch a point is one pixel, so 15 are expected. An image that failed to
        // load has width 0 and stops here too.
        ASSERT_EQ(page.width(), kRun * kSamples.size());

        const QString converted = dir.filePath("cmyk" + QString::fromLatin1(n) + ".pdf");
        const testsupport::ToolResult run = runTool(TESKPROBE_PATH,
                                                    {"pdf2pdf", "--cmyk", kCmykProfile, input, converted});
        ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
        const QByteArray samples = imageSamples(converted);
        // Four bytes for each of the 15 pixels, 60 in all; the offsets below rely on it.
        ASSERT_EQ(samples.size(), 4 * kRun * kSamples.size());

        for (qsizetype i = 0; i < kSamples.size(); ++i) {
            SCOPED_TRACE(kSamples[i].toStdString());
            // The middle pixel of the run: sample 2 covers pixels 6 to 8 and is read at 7.
            const QRgb pixel = page.pixel(int(i * kRun + 1), 0);
            const icctest::Rgb ours{double(qRed(pixel)), double(qGreen(pixel)), double(qBlue(pixel))};
            for (int ch = 0; ch < 3; ++ch)
                EXPECT_NEAR(ours[ch], screen[i][ch], 3.0) << "rendered channel " << ch;
            // The same middle pixel in the CMYK bytes: sample 2 starts at 4 * 7 = 28. The cast to
            // uchar keeps bytes above 127 from turning negative where char is signed, and the
            // clamp brings expected values into the range a byte can hold.
            for (int ch = 0; ch < 4; ++ch)
                EXPECT_NEAR(double(uchar(samples[4 * (i * kRun + 1) + ch])), std::clamp(cmyk[i][ch], 0.0, 255.0), 3.0)
                    << "converted channel " << ch;
        }
    }
}
