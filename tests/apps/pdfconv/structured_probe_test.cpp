// The structured output through the engine entry, as the probe's structured command prints it:
// every reporter call with its arguments, the result and the log.
#include "conv_run.h"
#include "tests/engine/cos/test_support.h"
#include "tests/support/tool_run.h"

#include <QFileInfo>
#include <QList>
#include <QMap>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

namespace {

TEST(StructuredProbe, RecordsResultAndLog)
{
    convrun::ScratchDir dir(QStringLiteral("structured-probe"));
    teskpdf::testing::TestPdf pdf;
    pdf.objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
    pdf.objects[2] = "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>";
    pdf.objects[3] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 20 10] /Contents 5 0 R >>";
    pdf.objects[4] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 20 10] >>";
    pdf.objects[5] = "<< /Length 27 >>\nstream\n0.5 g 1 2 3 4 re f BT ET\n\nendstream";
    const QString file = dir.write(QStringLiteral("in.pdf"), pdf.build());
    const testsupport::ToolResult run = testsupport::runTool(
        QStringLiteral(TESKPROBE_PATH),
        {QStringLiteral("structured"), file, QStringLiteral("--layout"), QStringLiteral("2.5"),
         QStringLiteral("--cancel-at"), QStringLiteral("2"), QStringLiteral("-M"), QStringLiteral("psdocument")});
    ASSERT_EQ(run.exitCode, 0) << run.err.constData();
    EXPECT_EQ(run.out.toStdString(),
              "2 progress 0\n"
              "36 marker \"PageMediaBox 0.0000 0.0000 20.0000 10.0000\"\n"
              "9 pageSize 20 10\n7 pageBegin 1\n37 wantsTextStructure\n40 pageInfo 1 20 10\n"
              "36 marker \"TPY: ca 1.0000\"\n36 marker \"TPY: CA 1.0000\"\n13 setOpacity 100\n"
              "11 setColor 4 0 0 0 0.5\n21 pathReset 0 0\n20 pathBegin 0 5\n23 moveTo 1 2\n24 lineTo 4 2\n"
              "24 lineTo 4 6\n24 lineTo 1 6\n24 lineTo 1 2\n26 closePath 0\n22 pathEnd\n"
              "36 marker \"TXT_BEGIN\"\n36 marker \"TXT_END\"\n37 wantsTextStructure\n41 pageInfoEnd\n8 pageEnd\n"
              "2 progress 50\nresult 0\n");

    const QString missing = dir.path(QStringLiteral("missing.pdf"));
    const testsupport::ToolResult failed = testsupport::runTool(QStringLiteral(TESKPROBE_PATH),
                                                                {QStringLiteral("structured"), missing});
    EXPECT_EQ(failed.out.toStdString(), "1 message \"PSEngine ERROR: couldn't open '" + missing.toStdString()
                                            + "'\"\nresult -1\nlog PSEngine ERROR: couldn't open '"
                                            + missing.toStdString() + "'\n");
}

// A gzipped real file unpacked into the scratch folder.
QString gunzipped(const convrun::ScratchDir &dir, const QString &gz, const QString &name)
{
    const testsupport::ToolResult unzip = testsupport::runTool(QStringLiteral("gzip"), {QStringLiteral("-dc"), gz});
    EXPECT_EQ(unzip.exitCode, 0) << gz.toStdString();
    return dir.write(name, unzip.out);
}

// One image of the probe's structured records: its resolution, its imageBegin fields, its rows
// joined, and whether the "TPY: SMask img follows" marker came right before it.
struct RecordedImage {
    float xResolution = 0, yResolution = 0;
    int width = 0, height = 0, bits = 0, components = 0, colorCode = 0, maskCode = 0;
    int rows = 0;
    bool rowSizesRight = true; // every imageRow carries components x width bytes and 0
    bool afterSoftMaskMarker = false;
    QByteArray samples;
};

QList<RecordedImage> recordedImages(const QByteArray &probeOutput)
{
    QList<RecordedImage> images;
    RecordedImage current;
    bool marker = false;
    for (const QByteArray &line : probeOutput.split('\n')) {
        const QList<QByteArray> f = line.split(' ');
        if (line == "36 marker \"TPY: SMask img follows\"") {
            marker = true;
        } else if (line.startsWith("28 imageResolution ") && f.size() == 4) {
            current = RecordedImage();
            current.xResolution = f[2].toFloat();
            current.yResolution = f[3].toFloat();
        } else if (line.startsWith("27 imageBegin ") && f.size() == 21) {
            current.width = f[2].toInt();
            current.height = f[3].toInt();
            current.bits = f[4].toInt();
            current.components = f[5].toInt();
            current.colorCode = f[18].toInt();
            current.maskCode = f[19].toInt();
            current.afterSoftMaskMarker = std::exchange(marker, false);
        } else if (line.startsWith("30 imageRow ") && f.size() == 5) {
            ++current.rows;
            const QByteArray bytes = QByteArray::fromHex(f[4]);
            if (f[2].toInt() != current.components * current.width || f[3] != "0" || bytes.size() != f[2].toInt())
                current.rowSizesRight = false;
            current.samples += bytes;
        } else if (line == "29 imageEnd") {
            images.append(current);
        }
    }
    return images;
}

// One row of `pdfimages -list`: type, size, colour, components, bits, object number and ppi.
struct ListedImage {
    QString type, color;
    int width = 0, height = 0, components = 0, bits = 0, object = 0;
    long xPpi = 0, yPpi = 0;
};

QList<ListedImage> listedImages(const QString &file, int page)
{
    const testsupport::ToolResult list = testsupport::runTool(
        QStringLiteral("pdfimages"), {"-list", "-f", QString::number(page), "-l", QString::number(page), file});
    EXPECT_EQ(list.exitCode, 0);
    QList<ListedImage> rows;
    const QList<QByteArray> lines = list.out.split('\n');
    for (qsizetype i = 2; i < lines.size(); ++i) {
        const QStringList f = QString::fromLatin1(lines[i]).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (f.size() < 14)
            continue;
        ListedImage row;
        row.type = f[2];
        row.width = f[3].toInt();
        row.height = f[4].toInt();
        row.color = f[5];
        row.components = f[6].toInt();
        row.bits = f[7].toInt();
        row.object = f[10].toInt();
        row.xPpi = f[12].toLong();
        row.yPpi = f[13].toLong();
        rows.append(row);
    }
    return rows;
}

// The samples of `pdfimages -png`'s image NUM (PREFIX-NNN.png) as ImageMagick gives them:
// "rgb" three bytes a pixel, "gray" one.
QByteArray pngSamples(const QString &prefix, int num, const char *format)
{
    const QString png = prefix + QStringLiteral("-%1.png").arg(num, 3, 10, QLatin1Char('0'));
    const testsupport::ToolResult convert = testsupport::runTool(QStringLiteral("convert"),
                                                                 {png, QLatin1String(format) + QStringLiteral(":-")});
    EXPECT_EQ(convert.exitCode, 0) << png.toStdString();
    return convert.out;
}

// The images of one page of a real file through the probe's structured output, against
// pdfimages: in drawing order, each RGB image of `pdfimages -list` is a colour image of the
// records (colour code 3, 8 bits, 3 components, mask code 1) of its size whose rows are the
// pixels of `pdfimages -png`, and whose imageResolution, rounded, is the listed ppi. A soft mask
// listed after it: the colour rows equal where the mask is 255; when some mask sample is below
// 255 the marker "TPY: SMask img follows" and an alpha image (colour code 1, 8 bits,
// 1 component, mask code -1) with the same resolution and the mask's samples as rows follow;
// an all-255 mask has no transparent pixel, so neither follows (4.142 step 7.3). Returns the
// number of alpha images checked.
int checkPageImages(const convrun::ScratchDir &dir, const QString &file, int page, int expectedImages)
{
    const QString where = QFileInfo(file).fileName() + QStringLiteral(" page %1").arg(page);
    const testsupport::ToolResult run = testsupport::runTool(
        QStringLiteral(TESKPROBE_PATH),
        {QStringLiteral("structured"), file, QStringLiteral("-M"), QStringLiteral("pdfpagerange=%1").arg(page)});
    EXPECT_EQ(run.exitCode, 0) << where.toStdString();
    EXPECT_TRUE(run.out.endsWith("result 0\n")) << where.toStdString();
    const QList<RecordedImage> recorded = recordedImages(run.out);
    const QList<ListedImage> listed = listedImages(file, page);
    const QString prefix = dir.path(QFileInfo(file).completeBaseName() + QStringLiteral("-p%1").arg(page));
    const testsupport::ToolResult extract = testsupport::runTool(
        QStringLiteral("pdfimages"), {"-png", "-f", QString::number(page), "-l", QString::number(page), file, prefix});
    EXPECT_EQ(extract.exitCode, 0);
    EXPECT_EQ(std::count_if(listed.cbegin(), listed.cend(), [](const ListedImage &l) { return l.type == "image"; }),
              expectedImages)
        << where.toStdString();

    int alphaImages = 0;
    qsizetype next = 0; // the next recorded image
    for (qsizetype i = 0; i < listed.size(); ++i) {
        const ListedImage &image = listed[i];
        const std::string at = where.toStdString() + ", pdfimages image " + std::to_string(i);
        EXPECT_EQ(image.type, "image") << at;
        EXPECT_EQ(image.color, "rgb") << at;
        if (image.type != "image" || image.color != "rgb" || image.bits != 8)
            return alphaImages;
        if (next >= recorded.size()) {
            ADD_FAILURE() << at << ": no image in the records";
            return alphaImages;
        }
        const RecordedImage &colour = recorded[next++];
        EXPECT_EQ(colour.width, image.width) << at;
        EXPECT_EQ(colour.height, image.height) << at;
        EXPECT_EQ(colour.rows, image.height) << at;
        EXPECT_TRUE(colour.rowSizesRight) << at;
        EXPECT_EQ(colour.bits, 8) << at;
        EXPECT_EQ(colour.components, 3) << at;
        EXPECT_EQ(colour.colorCode, 3) << at;
        EXPECT_EQ(colour.maskCode, 1) << at;
        EXPECT_FALSE(colour.afterSoftMaskMarker) << at;
        EXPECT_EQ(std::lround(colour.xResolution), image.xPpi) << at << ": " << colour.xResolution;
        EXPECT_EQ(std::lround(colour.yResolution), image.yPpi) << at << ": " << colour.yResolution;
        const QByteArray rgb = pngSamples(prefix, int(i), "rgb");
        EXPECT_EQ(rgb.size(), qsizetype(3) * image.width * image.height) << at;
        EXPECT_EQ(colour.samples.size(), rgb.size()) << at;
        if (colour.samples.size() != rgb.size())
            return alphaImages;

        const bool masked = i + 1 < listed.size() && listed[i + 1].type == "smask";
        if (!masked) {
            EXPECT_TRUE(colour.samples == rgb) << at << ": colour rows differ from pdfimages' pixels";
            continue;
        }
        const ListedImage &smask = listed[++i];
        const std::string maskAt = where.toStdString() + ", pdfimages soft mask " + std::to_string(i);
        EXPECT_EQ(smask.object, image.object) << maskAt;
        EXPECT_EQ(smask.width, image.width) << maskAt;
        EXPECT_EQ(smask.height, image.height) << maskAt;
        const QByteArray gray = pngSamples(prefix, int(i), "gray");
        EXPECT_EQ(gray.size(), qsizetype(image.width) * image.height) << maskAt;
        if (gray.size() != qsizetype(image.width) * image.height)
            return alphaImages;
        qsizetype opaque = 0, differing = 0;
        for (qsizetype p = 0; p < gray.size(); ++p) {
            if (uchar(gray[p]) != 255)
                continue;
            ++opaque;
            if (colour.samples.mid(3 * p, 3) != rgb.mid(3 * p, 3))
                ++differing;
        }
        EXPECT_EQ(differing, 0) << maskAt << ": colour rows differ where the mask is 255";
        if (opaque == gray.size()) {
            // Every pixel opaque: no marker and no alpha image.
            EXPECT_TRUE(next >= recorded.size() || !recorded[next].afterSoftMaskMarker) << maskAt;
            continue;
        }
        if (next >= recorded.size() || !recorded[next].afterSoftMaskMarker) {
            ADD_FAILURE() << maskAt << ": no \"TPY: SMask img follows\" with an alpha image";
            continue;
        }
        const RecordedImage &alpha = recorded[next++];
        ++alphaImages;
        EXPECT_EQ(alpha.width, image.width) << maskAt;
        EXPECT_EQ(alpha.height, image.height) << maskAt;
        EXPECT_EQ(alpha.rows, image.height) << maskAt;
        EXPECT_TRUE(alpha.rowSizesRight) << maskAt;
        EXPECT_EQ(alpha.bits, 8) << maskAt;
        EXPECT_EQ(alpha.components, 1) << maskAt;
        EXPECT_EQ(alpha.colorCode, 1) << maskAt;
        EXPECT_EQ(alpha.maskCode, -1) << maskAt;
        EXPECT_EQ(alpha.xResolution, colour.xResolution) << maskAt;
        EXPECT_EQ(alpha.yResolution, colour.yResolution) << maskAt;
        EXPECT_EQ(std::lround(alpha.xResolution), smask.xPpi) << maskAt;
        EXPECT_EQ(std::lround(alpha.yResolution), smask.yPpi) << maskAt;
        EXPECT_TRUE(alpha.samples == gray) << maskAt << ": alpha rows differ from the soft mask";
    }
    EXPECT_EQ(next, recorded.size()) << where.toStdString() << ": images in the records that pdfimages does not list";
    return alphaImages;
}

// GS9_Color_Management.pdf's page 5 draws 27 RGB images (two image objects, in a form, flipped
// and at two scales): rows, sizes and resolutions as pdfimages gives them.
TEST(StructuredProbe, ImagesOfColorManagementPageFiveEqualPdfimages)
{
    convrun::ScratchDir dir(QStringLiteral("structured-images"));
    EXPECT_EQ(checkPageImages(dir, QStringLiteral("/usr/share/doc/ghostscript/GS9_Color_Management.pdf"), 5, 27), 0);
}

// groff's mom penguin: an RGB image with a soft mask (SMask). Its colour rows equal the image
// where the mask is 255. The mask of this file is 255 throughout (every pixel opaque), so
// 4.142 step 7.3 sends no "TPY: SMask img follows" and no alpha image for it.
TEST(StructuredProbe, PenguinSoftMask)
{
    convrun::ScratchDir dir(QStringLiteral("structured-penguin"));
    const QString file = gunzipped(dir, QStringLiteral("/usr/share/doc/groff-base/examples/mom/penguin.pdf.gz"),
                                   QStringLiteral("penguin.pdf"));
    const QList<ListedImage> listed = listedImages(file, 1);
    ASSERT_EQ(listed.size(), 2);
    EXPECT_EQ(listed[1].type, "smask");
    EXPECT_EQ(checkPageImages(dir, file, 1, 1), 0);
}

// A soft mask that is not all 255, on a real file: the title image of LittleCMS's tutorial
// (liblcms2-dev) and the small image of its page 55 send the marker and their alpha rows.
TEST(StructuredProbe, SoftMaskRowsOfLittleCmsTutorial)
{
    convrun::ScratchDir dir(QStringLiteral("structured-softmask"));
    const QString file = gunzipped(dir, QStringLiteral("/usr/share/doc/liblcms2-dev/LittleCMS2.14 tutorial.pdf.gz"),
                                   QStringLiteral("lcms-tutorial.pdf"));
    EXPECT_EQ(checkPageImages(dir, file, 1, 1), 1);
    EXPECT_EQ(checkPageImages(dir, file, 55, 1), 1);
}

// The text of a quoted probe field: the C escapes of quote, backslash, n, r, t and xNN undone.
QByteArray unquoted(const QByteArray &quoted)
{
    QByteArray out;
    for (qsizetype i = 0; i < quoted.size(); ++i) {
        if (quoted[i] != '\\' || i + 1 >= quoted.size()) {
            out += quoted[i];
            continue;
        }
        const char next = quoted[++i];
        if (next == 'x' && i + 2 < quoted.size()) {
            out += char(quoted.mid(i + 1, 2).toInt(nullptr, 16));
            i += 2;
        } else {
            out += next == 'n' ? '\n' : next == 'r' ? '\r' : next == 't' ? '\t' : next;
        }
    }
    return out;
}

// The characters of a text, white space left out, NFKC-normalised and sorted.
QString sortedCharacters(const QString &text)
{
    QString kept;
    for (const QChar ch : text.normalized(QString::NormalizationForm_KC)) {
        if (!ch.isSpace())
            kept += ch;
    }
    std::sort(kept.begin(), kept.end());
    return kept;
}

// groff's mom examples have ToUnicode for every font: the words of each page hold the same
// characters, counted, as pdftotext's text of the page.
TEST(StructuredProbe, WordsHoldTheCharactersOfThePage)
{
    convrun::ScratchDir dir(QStringLiteral("structured-words"));
    for (const char *name : {"letter", "sample_docs", "typesetting"}) {
        const QString gz = QStringLiteral("/usr/share/doc/groff-base/examples/mom/%1.pdf.gz").arg(QLatin1String(name));
        const testsupport::ToolResult unzip = testsupport::runTool(QStringLiteral("gzip"), {QStringLiteral("-dc"), gz});
        ASSERT_EQ(unzip.exitCode, 0);
        const QString file = dir.write(QLatin1String(name) + QStringLiteral(".pdf"), unzip.out);
        const testsupport::ToolResult run = testsupport::runTool(
            QStringLiteral(TESKPROBE_PATH),
            {QStringLiteral("structured"), file, QStringLiteral("--layout"), QStringLiteral("1.5")});
        ASSERT_EQ(run.exitCode, 0);
        ASSERT_TRUE(run.out.endsWith("result 0\n")) << name;
        QMap<int, QString> words;
        int page = 0;
        static const QRegularExpression word(QStringLiteral("^49 word .* [01] \"(.*)\"$"));
        for (const QByteArray &line : run.out.split('\n')) {
            if (line.startsWith("7 pageBegin "))
                page = line.mid(12).toInt();
            const auto m = word.match(QString::fromLatin1(line));
            if (m.hasMatch())
                words[page] += QString::fromUtf8(unquoted(m.captured(1).toLatin1()));
        }
        ASSERT_FALSE(words.isEmpty()) << name;
        for (auto it = words.cbegin(); it != words.cend(); ++it) {
            const testsupport::ToolResult text = testsupport::runTool(
                QStringLiteral("pdftotext"),
                {"-raw", "-f", QString::number(it.key()), "-l", QString::number(it.key()), file, "-"});
            EXPECT_EQ(sortedCharacters(it.value()), sortedCharacters(QString::fromUtf8(text.out)))
                << name << " page " << it.key();
        }
    }
}

} // namespace
