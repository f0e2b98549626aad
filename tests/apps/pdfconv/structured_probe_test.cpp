// The structured output through the engine entry, as the probe's structured command prints it:
// every reporter call with its arguments, the result and the log.
#include "conv_run.h"
#include "engine/cos/cos_format.h"
#include "engine/cos/pdf_encryptor.h"
#include "engine/cos/pdi_document.h"
#include "tests/engine/cos/test_support.h"
#include "tests/support/require_tool.h"
#include "tests/support/tool_run.h"

#include <QFileInfo>
#include <QList>
#include <QMap>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <tuple>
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

// The words of one page: the structured output's word records, and pdftotext's text split at
// white space.
QStringList structuredWords(const QString &file, int page)
{
    const testsupport::ToolResult run = testsupport::runTool(
        QStringLiteral(TESKPROBE_PATH),
        {QStringLiteral("structured"), file, QStringLiteral("--layout"), QStringLiteral("1.5"), QStringLiteral("-M"),
         QStringLiteral("pdfpagerange=%1").arg(page)});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(run.out.contains("\nresult 0\n")) << run.out.right(300).toStdString();
    QStringList words;
    static const QRegularExpression word(QStringLiteral("^49 word .* [01] \"(.*)\"$"));
    for (const QByteArray &line : run.out.split('\n')) {
        const auto m = word.match(QString::fromLatin1(line));
        if (m.hasMatch())
            words.append(QString::fromUtf8(unquoted(m.captured(1).toLatin1())));
    }
    return words;
}

QStringList pdftotextWords(const QString &file, int page)
{
    const testsupport::ToolResult text = testsupport::runTool(
        QStringLiteral("pdftotext"), {"-f", QString::number(page), "-l", QString::number(page), file, "-"});
    EXPECT_EQ(text.exitCode, 0) << text.err.toStdString();
    // Without the marks pdftotext puts around right-to-left lines.
    static const QRegularExpression bidiMarks(
        QStringLiteral("[\\x{200E}\\x{200F}\\x{202A}-\\x{202E}\\x{2066}-\\x{2069}]"));
    return QString::fromUtf8(text.out)
        .remove(bidiMarks)
        .normalized(QString::NormalizationForm_KC)
        .split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
}

// Pages made by cairo (python3-cairo) with installed fonts, one file per entry of `pages`:
// name -> (face, letter spacing, lines). Lines of right-to-left scripts are given in drawing
// order (left to right), as a shaping engine lays them out; letter spacing places each
// character on its own, that much apart. Empty when python3-cairo is missing.
QMap<QString, QByteArray> cairoPages(const convrun::ScratchDir &dir,
                                     const QList<std::tuple<QString, QByteArray, int, QStringList>> &pages)
{
    QByteArray script = "import sys\ntry:\n    import cairo\nexcept ImportError:\n    sys.exit(3)\n"
                        "def page(name, face, spacing, lines):\n"
                        "    s = cairo.PDFSurface(name, 400, 300)\n"
                        "    c = cairo.Context(s)\n"
                        "    c.select_font_face(face)\n"
                        "    c.set_font_size(16)\n"
                        "    y = 40\n"
                        "    for line in lines:\n"
                        "        x = 20\n"
                        "        if spacing:\n"
                        "            for ch in line:\n"
                        "                c.move_to(x, y)\n"
                        "                c.show_text(ch)\n"
                        "                x += c.text_extents(ch).x_advance + spacing\n"
                        "        else:\n"
                        "            c.move_to(x, y)\n"
                        "            c.show_text(line)\n"
                        "        y += 26\n"
                        "    s.finish()\n";
    for (const auto &[name, face, spacing, lines] : pages) {
        QByteArray list;
        for (const QString &line : lines)
            list += "'" + line.toUtf8() + "', ";
        script += "page('" + dir.path(name).toUtf8() + "', '" + face + "', " + QByteArray::number(spacing) + ", ["
                  + list + "])\n";
    }
    const QString file = dir.write(QStringLiteral("pages.py"), script);
    QMap<QString, QByteArray> made;
    if (testsupport::runTool(QStringLiteral("/usr/bin/python3"), {file}).exitCode != 0)
        return made;
    for (const auto &page : pages) {
        QFile pdf(dir.path(std::get<0>(page)));
        if (pdf.open(QIODevice::ReadOnly))
            made.insert(std::get<0>(page), pdf.readAll());
    }
    return made;
}

// A line of a right-to-left script in the order its glyphs stand from left to right.
QString drawnLeftToRight(const QString &line)
{
    QString reversed;
    for (qsizetype i = line.size() - 1; i >= 0; --i)
        reversed += line[i];
    return reversed;
}

// The share of pdftotext's words (counted) that the structured output has as words.
double wordRecall(const QStringList &ours, const QStringList &theirs)
{
    QMap<QString, int> left;
    for (const QString &w : ours)
        ++left[w.normalized(QString::NormalizationForm_KC)];
    int found = 0;
    for (const QString &w : theirs) {
        if (left.value(w) > 0) {
            --left[w];
            ++found;
        }
    }
    return theirs.isEmpty() ? 0 : double(found) / double(theirs.size());
}

// Courier with its widths, so that both readers place the glyphs alike.
QByteArray courier(const QByteArray &name = "Courier")
{
    QByteArray widths;
    for (int c = 32; c <= 126; ++c)
        widths += " 600";
    return "<< /Type /Font /Subtype /Type1 /BaseFont /" + name
           + " /Encoding /WinAnsiEncoding /FirstChar 32 /LastChar 126 /Widths [" + widths + "] >>";
}

teskpdf::testing::TestPdf pageWith(const QByteArray &content, const QByteArray &resources)
{
    teskpdf::testing::TestPdf pdf = teskpdf::testing::TestPdf::onePage(content);
    pdf.objects.insert(3, "<< /Type /Page /Parent 2 0 R /Contents 4 0 R /Resources << " + resources + " >> >>");
    return pdf;
}

// Words whose spaces are made by positioning (TJ offsets, Td moves) between letters that abut,
// a Type 3 font's glyphs (text from glyph names with suffixes and ligature parts, and from
// ToUnicode) and a filled form field's appearance: the structured output finds pdftotext's
// words.
TEST(StructuredProbe, WordsMatchPdftotext)
{
    convrun::ScratchDir dir(QStringLiteral("structured-pdftotext"));

    teskpdf::testing::TestPdf positioned = pageWith(
        "BT /F1 11 Tf 72 700 Td [(Trace-based)-600(Just-in-Time)-600(Type)-600(Specialization)-600(for)-600"
        "(Dynamic)-600(Languages)] TJ 0 -20 Td [(Invoice)-500(Date)] TJ 250 0 Td (Orange) Tj 50 0 Td (Demo) Tj "
        "40 0 Td (Inc.) Tj -250 -20 Td [(W)40(a)20(ter)-30(fall)-700(A)60(V)-20(A)-700(kerned)-700(pairs)] TJ "
        "0 -20 Td [(one)-400(two)-400(three)-400(four)-400(five)-400(six)-400(seven)-400(eight)] TJ ET",
        "/Font << /F1 5 0 R >>");
    positioned.objects.insert(5, courier());

    // Glyphs of 500 units, each a filled box; code 3's name gives nothing, its ToUnicode "x".
    teskpdf::testing::TestPdf type3 = pageWith(
        "BT /T3 18 Tf 72 700 Td (Hello World) Tj 0 -30 Td [(2010)-500(o\\001ice)-500(e\\003it)] TJ "
        "0 -30 Td [(cold)-500(wind)] TJ ET",
        "/Font << /T3 5 0 R >>");
    QByteArray procs;
    QByteArray names;
    const QList<std::pair<int, QByteArray>> glyphs = {
        {1, "f_f"}, {3, "g3"},  {32, "space"}, {48, "zero.os"}, {49, "one.os"}, {50, "two.os"},
        {72, "H"},  {87, "W"},  {99, "c"},     {100, "d"},      {101, "e"},     {105, "i"},
        {108, "l"}, {110, "n"}, {111, "o"},    {114, "r"},      {116, "t"},     {119, "w"},
    };
    QByteArray widths;
    int object = 10;
    for (const auto &[code, name] : glyphs) {
        names += " " + QByteArray::number(code) + " /" + name;
        procs += " /" + name + " " + QByteArray::number(object) + " 0 R";
        type3.objects.insert(object++,
                             teskpdf::testing::TestPdf::streamBody(
                                 name == "space" ? "500 0 0 0 0 0 d1" : "500 0 0 0 400 600 d1 0 0 400 600 re f"));
    }
    for (int code = 0; code <= 119; ++code)
        widths += " 500";
    type3.objects.insert(5, "<< /Type /Font /Subtype /Type3 /FontMatrix [0.001 0 0 0.001 0 0] /FontBBox [0 0 500 600] "
                            "/CharProcs <<"
                                + procs + " >> /Encoding << /Type /Encoding /Differences [" + names
                                + "] >> /FirstChar 0 /LastChar 119 /Widths [" + widths
                                + "] /Resources << >> /ToUnicode 6 0 R >>");
    type3.objects.insert(6, teskpdf::testing::TestPdf::streamBody(
                                "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /T3 def "
                                "1 begincodespacerange <00> <FF> endcodespacerange 1 beginbfchar <03> <0078> "
                                "endbfchar endcmap CMapName currentdict /CMap defineresource pop end end"));

    // A text field and a stamp-like free text, drawn through their appearance streams.
    teskpdf::testing::TestPdf form = pageWith("BT /F1 12 Tf 72 700 Td (Company:) Tj 0 -40 Td (Notes:) Tj ET",
                                              "/Font << /F1 5 0 R >>");
    form.objects.insert(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [7 0 R] /DA (/Helv 10 Tf 0 g) "
                           "/DR << /Font << /Helv 5 0 R >> >> >> >>");
    form.objects.insert(3, "<< /Type /Page /Parent 2 0 R /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> "
                           "/Annots [7 0 R 9 0 R] >>");
    form.objects.insert(5, courier());
    form.objects.insert(7, "<< /Type /Annot /Subtype /Widget /FT /Tx /T (company) /V (Orange Demo Inc.) /F 4 "
                           "/Rect [150 690 400 715] /DA (/Helv 10 Tf 0 g) /P 3 0 R /AP << /N 8 0 R >> >>");
    form.objects.insert(8, teskpdf::testing::TestPdf::streamBody(
                               "/Tx BMC q BT /Helv 10 Tf 0 g 2 8 Td (Orange Demo Inc.) Tj ET Q EMC",
                               "/Type /XObject /Subtype /Form /BBox [0 0 250 25] /Resources << /Font << /Helv 5 0 R "
                               ">> >>"));
    form.objects.insert(9, "<< /Type /Annot /Subtype /FreeText /F 4 /Rect [150 650 450 675] /Contents (Paid in full "
                           "on delivery) /DA (/Helv 10 Tf 0 g) /AP << /N 10 0 R >> >>");
    form.objects.insert(10, teskpdf::testing::TestPdf::streamBody(
                                "BT /Helv 10 Tf 2 8 Td (Paid in full on delivery) Tj ET",
                                "/Type /XObject /Subtype /Form /BBox [0 0 300 25] /Resources << /Font << /Helv 5 0 R "
                                ">> >>"));

    // Japanese in Shift-JIS codes of a font the file only names: the text comes from the
    // character collection's mapping; code 32 is an en space between two words.
    teskpdf::testing::TestPdf japanese = pageWith(
        "BT /F1 24 Tf 72 700 Td <93FA967B8CEA> Tj 0 -40 Td <938C8B9E> Tj ( ) Tj <91E58DE3> Tj ET",
        "/Font << /F1 5 0 R >>");
    japanese.objects.insert(5, "<< /Type /Font /Subtype /Type0 /BaseFont /HeiseiKakuGo-W5 /Encoding /90ms-RKSJ-H "
                               "/DescendantFonts [6 0 R] >>");
    japanese.objects.insert(6, "<< /Type /Font /Subtype /CIDFontType0 /BaseFont /HeiseiKakuGo-W5 /CIDSystemInfo "
                               "<< /Registry (Adobe) /Ordering (Japan1) /Supplement 2 >> /FontDescriptor 7 0 R "
                               "/DW 1000 >>");
    japanese.objects.insert(7, "<< /Type /FontDescriptor /FontName /HeiseiKakuGo-W5 /Flags 4 /FontBBox [0 -120 1000 "
                               "880] /ItalicAngle 0 /Ascent 880 /Descent -120 /CapHeight 700 /StemV 80 >>");

    const QMap<QString, QByteArray> made = cairoPages(
        dir,
        {
            {"ja.pdf", "Noto Sans CJK JP", 0, {"日本語の文章です。", "ひらがな カタカナ 漢字", "東京 大阪 京都"}},
            {"zh.pdf", "Noto Sans CJK SC", 0, {"中文 文本 测试", "北京 上海 广州"}},
            {"ar.pdf", "DejaVu Sans", 0, {drawnLeftToRight("مرحبا بالعالم"), drawnLeftToRight("هذا نص عربي قصير")}},
            {"ur.pdf", "DejaVu Sans", 0, {drawnLeftToRight("پاکستان کی زبان اردو")}},
            {"he.pdf", "DejaVu Sans", 0, {drawnLeftToRight("שלום עולם"), drawnLeftToRight("זהו טקסט עברי קצר")}},
            {"spaced.pdf", "DejaVu Sans", 4, {"Letter spaced words here", "Another line of text"}},
        });

    const struct Case {
        const char *name;
        QByteArray pdf;
        int words;    // pdftotext's count, so that a change of the fixture shows
        bool inOrder; // the words come in pdftotext's (reading) order
    } cases[] = {
        {"words spaced by TJ offsets and Td moves", positioned.build(), 24, false},
        {"a Type 3 font", type3.build(), 7, false},
        {"a filled form field and a free text annotation", form.build(), 10, false},
        {"Japanese of a named CID font through its CMap", japanese.build(), 3, true},
        {"Japanese", made.value("ja.pdf"), 7, true},
        {"Chinese", made.value("zh.pdf"), 6, true},
        {"Arabic drawn left to right", made.value("ar.pdf"), 6, true},
        {"Urdu drawn left to right", made.value("ur.pdf"), 4, true},
        {"Hebrew drawn left to right", made.value("he.pdf"), 6, true},
        {"letters set apart by letter spacing", made.value("spaced.pdf"), 8, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.pdf.isEmpty())
            continue; // made by cairo, which is missing
        const QString file = dir.write(QStringLiteral("%1.pdf").arg(&c - cases), c.pdf);
        const QStringList theirs = pdftotextWords(file, 1);
        const QStringList ours = structuredWords(file, 1);
        EXPECT_EQ(theirs.size(), c.words) << theirs.join(QLatin1Char(' ')).toStdString();
        EXPECT_GE(wordRecall(ours, theirs), 0.95) << "ours: " << ours.join(QLatin1Char(' ')).toStdString()
                                                  << "\npdftotext: " << theirs.join(QLatin1Char(' ')).toStdString();
        if (c.inOrder) {
            EXPECT_EQ(ours.join(QLatin1Char(' ')).toStdString(), theirs.join(QLatin1Char(' ')).toStdString());
        }
    }
    if (made.isEmpty())
        TESK_SKIP_MISSING() << "python3-cairo is not installed";
}

// A file whose only encrypted parts are its embedded files (Identity crypt filters for streams
// and strings, the attachments through EFF): opened without the password, its page gives the
// words pdftotext reads and converts to a page image; the attachment stays as it was.
TEST(StructuredProbe, FileWithOnlyEncryptedAttachmentsOpens)
{
    convrun::ScratchDir dir(QStringLiteral("structured-eff"));
    const QByteArray id = QByteArray::fromHex("0123456789abcdef0123456789abcdef");
    teskpdf::PdfEncryptor encryptor;
    encryptor.init(4, "secret", "owner", -4, id);
    QMap<QByteArray, teskpdf::CosObj> encrypt = encryptor.encryptDict();
    encrypt.insert("StmF", teskpdf::CosObj::fromName("Identity"));
    encrypt.insert("StrF", teskpdf::CosObj::fromName("Identity"));
    encrypt.insert("EFF", teskpdf::CosObj::fromName("StdCF"));
    teskpdf::testing::TestPdf pdf = pageWith("BT /F1 12 Tf 72 700 Td (Invoice attached to this page) Tj ET",
                                             "/Font << /F1 5 0 R >>");
    pdf.objects.insert(5, courier());
    const QByteArray attachment = "Sealed attachment data, readable only with the password.";
    const QByteArray sealed = encryptor.encrypt(attachment, 7, 0);
    pdf.objects.insert(1, "<< /Type /Catalog /Pages 2 0 R /Names << /EmbeddedFiles << /Names [(invoice.txt) 6 0 R] "
                          ">> >> >>");
    pdf.objects.insert(6, "<< /Type /Filespec /F (invoice.txt) /UF (invoice.txt) /EF << /F 7 0 R >> >>");
    pdf.objects.insert(7, teskpdf::testing::TestPdf::streamBody(sealed, "/Type /EmbeddedFile"));
    pdf.objects.insert(8, teskpdf::serializeObj(teskpdf::CosObj(encrypt)));
    pdf.trailerEntries = "/Root 1 0 R /Encrypt 8 0 R /ID [<" + id.toHex() + "> <" + id.toHex() + ">]";
    const QString file = dir.write(QStringLiteral("attachments.pdf"), pdf.build());
    ASSERT_FALSE(pdf.build().contains(attachment));

    const QStringList theirs = pdftotextWords(file, 1);
    ASSERT_EQ(theirs.size(), 5) << theirs.join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(structuredWords(file, 1), theirs);

    const convrun::RunResult png = convrun::runConv({"-M", "genpnga", "-d", "20", "-o", dir.path("p"), file});
    EXPECT_EQ(png.exitCode, 0) << png.out.toStdString();
    EXPECT_TRUE(png.out.contains("is opened without its password")) << png.out.toStdString();
    EXPECT_EQ(QDir(dir.path()).entryList({QStringLiteral("p*.png")}).size(), 1);

    // The attachment's bytes are as the file holds them.
    const auto document = teskpdf::PdiDocument::open(pdf.build(), QStringLiteral("attachments.pdf"), QString(), false);
    EXPECT_EQ(document->pageCount(), 1);
    EXPECT_EQ(document->streamData(7), sealed);
}

} // namespace
