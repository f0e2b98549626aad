// The PDF output and the PDF/X-4 rewrite, run through the real executable and checked with
// independent tools (qpdf, pdfinfo), plus the progress answers of a host reporter in-process.
#include "apps/pdfconv/engine_entry.h"

#include "apps/pdfconv/conversion_steps.h"
#include "conv_run.h"
#include "engine/context/engine_context.h"
#include "engine/cos/mapped_file.h"
#include "engine/cos/pdi_document.h"
#include "tests/engine/cos/test_support.h"
#include "tests/engine/devices/icc_oracle.h"

#include "tests/apps/pdfconv/file_helpers.h"
#include "tests/support/peak_memory.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

// Readable failure messages for Qt text.
inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}

using namespace teskpdf;
using teskpdf::testing::runTool;
using teskpdf::testing::TestPdf;
using namespace convrun;

using pdfconvtest::writeFile;

namespace {

// Both profiles are read by absolute path from an installed Ghostscript, so the tests need that
// package. They differ in component count, 4 for CMYK and 3 for RGB, and this count is how the
// tests tell which profile ended up in an output intent.
const QString kCmykProfile = QStringLiteral("/usr/share/color/icc/ghostscript/default_cmyk.icc");
const QString kRgbProfile = QStringLiteral("/usr/share/color/icc/ghostscript/default_rgb.icc");

// Five pages of different sizes; page 2 is turned by 90 degrees and has a CropBox, page 3 a
// TrimBox and a BleedBox, page 5 a transparency group (which alone does not make it use
// transparency). Page 4 with `page4Resources` as its resources.
QByteArray fivePages(const QByteArray &page4Resources = "<< >>")
{
    TestPdf pdf;
    pdf.objects.insert(1, "<< /Type /Catalog /Pages 2 0 R >>");
    // Object numbers are fixed by position: pages are 10 to 14 and their content streams 20 to 24,
    // so page i (from 0) finds its contents at 20 + i. Inserting a page means extending Kids,
    // Count and the loop below together.
    pdf.objects.insert(2, "<< /Type /Pages /Kids [10 0 R 11 0 R 12 0 R 13 0 R 14 0 R] /Count 5 >>");
    // No two pages share a size, so a list of page sizes is enough to show which pages reached an
    // output and in what order. A result of "330 x 430", for example, can only be page 5.
    const QByteArray pages[] = {
        "/MediaBox [0 0 300 400]",
        "/MediaBox [0 0 420 595] /CropBox [10 10 410 585] /Rotate 90",
        "/MediaBox [0 0 310 410] /TrimBox [5 5 305 405] /BleedBox [1 1 309 409]",
        "/MediaBox [0 0 320 420] /Resources " + page4Resources,
        "/MediaBox [0 0 330 430] /Group << /S /Transparency /CS /DeviceRGB >>",
    };
    for (int i = 0; i < 5; ++i) {
        pdf.objects.insert(10 + i, "<< /Type /Page /Parent 2 0 R /Contents " + QByteArray::number(20 + i) + " 0 R "
                                       + pages[i] + " >>");
        // Each page sets one RGB colour, which is why the PDF/X-1a log speaks of 5 colour values.
        // The gs operator comes after the fill, and /GS0 is defined only when the caller passes it
        // in `page4Resources`; page 4 then counts as transparent through that state, although
        // nothing is painted after it is set.
        pdf.objects.insert(
            20 + i, TestPdf::streamBody("0 0 1 rg 10 10 " + QByteArray::number(20 + 10 * i) + " 50 re f /GS0 gs"));
    }
    return pdf.build();
}

// What pdfinfo reports of a file: version, page sizes, rotations and boxes, and its XMP.
struct PdfFacts {
    QString version;
    QStringList sizes;     // "300 x 400" per page
    QStringList cropBoxes; // "x0 y0 x1 y1" per page
    QStringList trimBoxes;
    QString meta;
    // The whole pdfinfo text is kept so that a test can read a further line with field(), as the
    // check of the metadata stream does.
    QString info;
};

QString field(const QString &text, const QString &label)
{
    // The label is escaped so that its characters are taken literally, and the multiline option
    // lets ^ and $ match at each line instead of only at the ends of the whole text.
    const QRegularExpression re(QStringLiteral("^") + QRegularExpression::escape(label) + QStringLiteral(":\\s*(.*)$"),
                                QRegularExpression::MultilineOption);
    // A label that does not occur gives an empty string, because a failed match has empty
    // captures. A missing "Pages" line thus becomes 0 pages and empty lists in pdfFacts(), and the
    // comparison of the sizes fails.
    return re.match(text).captured(1).trimmed();
}

PdfFacts pdfFacts(const QString &path)
{
    PdfFacts facts;
    // The validity check is part of gathering the facts, so a call whose result is thrown away
    // still tests the file. The failures are EXPECTs: the function goes on and returns what it
    // could read.
    const auto check = runTool(QStringLiteral("qpdf"), {QStringLiteral("--check"), path});
    EXPECT_EQ(check.exitCode, 0) << path.toStdString() << ": " << check.out.toStdString() << check.err.toStdString();
    // Without a page range pdfinfo describes only the first page. The upper bound of 99 is cut to
    // the real page count by the tool and is ample for the five-page documents used here.
    const auto info = runTool(QStringLiteral("pdfinfo"),
                              {QStringLiteral("-box"), QStringLiteral("-f"), QStringLiteral("1"), QStringLiteral("-l"),
                               QStringLiteral("99"), path});
    EXPECT_EQ(info.exitCode, 0) << info.err.toStdString();
    facts.info = QString::fromUtf8(info.out);
    facts.version = field(facts.info, QStringLiteral("PDF version"));
    const int pages = field(facts.info, QStringLiteral("Pages")).toInt();
    auto box = [&](int page, const char *name) {
        // pdfinfo right-aligns the page number in four columns, so the label for page 2 is "Page
        // 2 CropBox". The numbers are padded as well; splitting and joining brings them to single
        // blanks, as in "10.00 10.00 585.00 410.00".
        return field(facts.info, QStringLiteral("Page %1 %2").arg(page, 4).arg(QLatin1String(name)))
            .split(QLatin1Char(' '), Qt::SkipEmptyParts)
            .join(QLatin1Char(' '));
    };
    for (int p = 1; p <= pages; ++p) {
        // A line such as "Page    1 size:  300 x 400 pts" is cut before " pts", which also drops a
        // paper name that pdfinfo may add behind it.
        facts.sizes.append(
            field(facts.info, QStringLiteral("Page %1 size").arg(p, 4)).section(QStringLiteral(" pts"), 0, 0));
        facts.cropBoxes.append(box(p, "CropBox"));
        facts.trimBoxes.append(box(p, "TrimBox"));
    }
    facts.meta = QString::fromUtf8(runTool(QStringLiteral("pdfinfo"), {QStringLiteral("-meta"), path}).out);
    return facts;
}

// What the catalog of a written file says: the component count of each output intent's
// profile, and the document language.
struct CatalogFacts {
    QList<qint64> intents;
    QByteArray lang;
};

CatalogFacts catalogFacts(const QString &path)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    // The file is read back with the engine's own reader, since the plain pdfinfo output shows
    // neither the profile of an output intent nor its component count.
    const auto doc = PdiDocument::open(file.readAll(), path, QString(), false);
    CatalogFacts facts;
    const CosObj catalog = doc->resolve(doc->trailer.value("Root"));
    facts.lang = doc->resolve(catalog.dictValue("Lang")).bytes();
    const CosObj intents = doc->resolve(catalog.dictValue("OutputIntents"));
    // Without an OutputIntents array the list stays empty, which is what the tests expect of a
    // plain copy.
    if (intents.kind == CosObj::Array) {
        for (const CosObj &intent : *intents.arrayData) {
            // The intent and its profile may each be an indirect reference, so both are resolved
            // before their dictionary is read. /N of an ICC stream is its number of components: 1
            // for gray, 3 for RGB, 4 for CMYK.
            const CosObj profile = doc->resolve(doc->resolve(intent).dictValue("DestOutputProfile"));
            facts.intents.append(doc->resolve(profile.dictValue("N")).toInteger());
        }
    }
    return facts;
}

QList<qint64> outputIntentComponents(const QString &path)
{
    return catalogFacts(path).intents;
}

// Each test gets its own temporary directory and two input files that differ only in the resources
// of page 4. The directory is removed with the fixture, so outputs cannot leak from one test into
// another.
class PdfOutput : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so the bodies can rely on the
        // directory being there.
        ASSERT_TRUE(dir.isValid());
        input = dir.filePath(QStringLiteral("five.pdf"));
        writeFile(input, fivePages());
        transparent = dir.filePath(QStringLiteral("transparent.pdf"));
        // A fill alpha of 0.5 under the name that the content already selects makes page 4 the
        // single transparent page of this input.
        writeFile(transparent, fivePages("<< /ExtGState << /GS0 << /ca 0.5 >> >> >>"));
    }
    QString out(const QString &name) const { return dir.filePath(name); }

    // TESK_TEST_TMP moves the files to another place, for example a larger disk; Qt replaces the X
    // letters with a unique suffix.
    QTemporaryDir dir{qEnvironmentVariable("TESK_TEST_TMP", QDir::tempPath()) + QStringLiteral("/pdfout-XXXXXX")};
    QString input;
    QString transparent;
};

// The expected page sizes of a full copy. Page 2 appears with its sides exchanged, 595 x 420
// instead of 420 x 595, because the quarter turn is carried out in the output.
const QStringList kAllSizes = {"300 x 400", "595 x 420", "310 x 410", "320 x 420", "330 x 430"};

} // namespace

// Ranges are clipped to the document: 7,9 lies past the end and yields page 5. With boxes kept,
// page 2's CropBox [10 10 410 585] turns with the page: its y range 10 to 585 becomes x, and its x
// range 10 to 410 becomes 420 - 410 = 10 to 420 - 10 = 410. The page has no TrimBox, so pdfinfo
// reports the CropBox for it as well.
TEST_F(PdfOutput, PagesVersionsAndBoxes)
{
    struct Case {
        const char *name;
        QStringList options;
        QString version;
        QStringList sizes;
        QStringList cropBoxes; // empty: not compared
        // Compared only together with `cropBoxes`: a row that fills in this list alone would not
        // have it checked.
        QStringList trimBoxes;
    } cases[] = {
        {"plain copy", {}, "1.7", kAllSizes, {}, {}},
        {"page range 2,3", {"-M", "pdfpagerange=2,3"}, "1.7", {"595 x 420", "310 x 410"}, {}, {}},
        {"a range past the end keeps the last page", {"-M", "pdfpagerange=7,9"}, "1.7", {"330 x 430"}, {}, {}},
        {"a range from 3 to the end", {"-M", "pdfpagerange=3,"}, "1.7", kAllSizes.mid(2), {}, {}},
        {"forced PDF 1.4", {"-M", "forcepdflevel=14"}, "1.4", kAllSizes, {}, {}},
        {"forced PDF 1.5", {"-M", "forcepdflevel=15", "-M", "pdfpagerange=1"}, "1.5", {"300 x 400"}, {}, {}},
        {"linearization asked for keeps a valid file",
         {"-M", "linearize", "-M", "pdfpagerange=5"},
         "1.7",
         {"330 x 430"},
         {},
         {}},
        {"a level outside 12..17 forces nothing",
         {"-M", "forcepdflevel=20", "-M", "pdfpagerange=1"},
         "1.7",
         {"300 x 400"},
         {},
         {}},
        {"boxes not kept",
         {"-M", "pdfpagerange=2,3"},
         "1.7",
         {"595 x 420", "310 x 410"},
         {"0.00 0.00 595.00 420.00", "0.00 0.00 310.00 410.00"},
         {"0.00 0.00 595.00 420.00", "0.00 0.00 310.00 410.00"}},
        {"boxes kept, turned with the page",
         {"-M", "pdfpagerange=2,3", "-M", "keeppdfboxes"},
         "1.7",
         {"575 x 400", "310 x 410"},
         {"10.00 10.00 585.00 410.00", "0.00 0.00 310.00 410.00"},
         {"10.00 10.00 585.00 410.00", "5.00 5.00 305.00 405.00"}},
    };
    int n = 0;
    for (const Case &c : cases) {
        const QString path = out(QStringLiteral("case%1.pdf").arg(++n));
        // The options stand between the output name and the input, which comes last. Every run has
        // a numbered file of its own, so a case cannot pass on what an earlier one wrote.
        const RunResult run = runConv(QStringList{"-o", path} + c.options + QStringList{input});
        // The text is compared whole, not searched, so an unexpected warning in the log fails the
        // case even when the file is right. Converting to std::string gives readable failure
        // messages.
        EXPECT_EQ(run.out.toStdString(), convOutput(0, "").toStdString()) << c.name;
        EXPECT_EQ(run.exitCode, 0) << c.name;
        const PdfFacts facts = pdfFacts(path);
        EXPECT_EQ(facts.version, c.version) << c.name;
        EXPECT_EQ(facts.sizes, c.sizes) << c.name;
        if (!c.cropBoxes.isEmpty()) {
            EXPECT_EQ(facts.cropBoxes, c.cropBoxes) << c.name;
            EXPECT_EQ(facts.trimBoxes, c.trimBoxes) << c.name;
        }
    }
}

TEST_F(PdfOutput, StandardsAndTheirLogs)
{
    // The one group is that of page 5. No page is flattened because page 4 of this input has no
    // alpha, and the line names 144 dpi since these rows do not set a resolution.
    const QByteArray noTransparency =
        "PSEngine: the target standard knows no transparency: 1 transparency groups dropped, 0 pages flattened at 144 dpi\n";
    // In the PDF/X-1a row the log counts 5 colour values, the one rg operator of each page.
    // PDF/X-3 with only an RGB profile still succeeds: it warns that colours stay as they are and
    // takes the RGB profile as its intent.
    struct Case {
        const char *name;
        QStringList options;
        QByteArray log;
        QString version;
        // Strings that must occur in the XMP packet. An empty list also marks the PDF/UA row for
        // the language check at the end of the loop, so a new row without strings would be
        // expected to carry English.
        QStringList metaHolds;
        QList<qint64> intents;
    } cases[] = {
        {"PDF/X-4 with a CMYK profile",
         {"-m", "xpdfx=1", "-m", "xpdfxversion=PDF/X-4", "-M", "cmykprofile=" + kCmykProfile},
         "",
         "1.6",
         {"<pdfxid:GTS_PDFXVersion>PDF/X-4</pdfxid:GTS_PDFXVersion>"},
         {4}},
        {"PDF/A-1b by default",
         {"-m", "xpdfa=1", "-M", "cmykprofile=" + kCmykProfile},
         noTransparency,
         "1.4",
         {"<pdfaid:part>1</pdfaid:part>", "<pdfaid:conformance>B</pdfaid:conformance>"},
         {4}},
        {"PDF/A-2b asked for",
         {"-m", "xpdfa=yes", "-m", "xpdfaversion=PDF/A-2b", "-M", "rgbprofile=" + kRgbProfile},
         "",
         "1.7",
         {"<pdfaid:part>2</pdfaid:part>"},
         {3}},
        {"PDF/X-1a with a CMYK output profile",
         {"-m", "xpdfx=1", "-m", "xpdfxversion=1a", "-m", "xiccprofile=" + kCmykProfile},
         "PSEngine: converted to the output profile: 5 colour values, 0 colour spaces, 0 images, 0 shadings; "
         "1 transparency groups dropped\n",
         "1.4",
         {"PDF/X-1a:2003"},
         {4}},
        {"PDF/X-3 without a CMYK profile",
         {"-m", "xpdfx=1", "-M", "rgbprofile=" + kRgbProfile},
         "PSEngine WARNING: no CMYK output profile with B2A table -- colours are not converted\n" + noTransparency,
         "1.4",
         {"PDF/X-3:2003"},
         {3}},
        {"PDF/UA request: tagged", {"-m", "xpdfua=1"}, "", "1.7", {}, {}},
    };
    int n = 0;
    for (const Case &c : cases) {
        const QString path = out(QStringLiteral("std%1.pdf").arg(++n));
        const RunResult run = runConv(QStringList{"-o", path} + c.options + QStringList{input});
        EXPECT_EQ(run.out.toStdString(), convOutput(0, c.log).toStdString()) << c.name;
        const PdfFacts facts = pdfFacts(path);
        EXPECT_EQ(facts.version, c.version) << c.name;
        EXPECT_EQ(facts.sizes, kAllSizes) << c.name;
        for (const QString &text : c.metaHolds)
            EXPECT_TRUE(facts.meta.contains(text)) << c.name << ": " << facts.meta.toStdString();
        // Comparing the whole list checks the number of output intents as well as their kind: a
        // second intent would fail the row.
        EXPECT_EQ(outputIntentComponents(path), c.intents) << c.name;
        // Every standard and the PDF/UA request carry an XMP packet; PDF/UA asks for English.
        EXPECT_EQ(field(facts.info, QStringLiteral("Metadata Stream")), QStringLiteral("yes")) << c.name;
        EXPECT_EQ(catalogFacts(path).lang, c.metaHolds.isEmpty() ? QByteArray("en") : QByteArray()) << c.name;
    }
}

// The three possible origins are told apart by component count alone: 1 is the gray intent already
// in the source, 3 the RGB file and 4 the CMYK file. Each row thereby shows which origin won.
TEST_F(PdfOutput, OutputIntentSources)
{
    const QString withIntent = out(QStringLiteral("intent-source.pdf"));
    // Gray is chosen for the source because none of the rows passes a one-component profile. A 1
    // in an output can then only have come from this file.
    ASSERT_EQ(runConv({"-o", withIntent, "-m", "xpdfa=1", "-M",
                       "grayprofile=/usr/share/color/icc/ghostscript/default_gray.icc", input})
                  .exitCode,
              0);
    // Fatal, because the later rows that start from this file mean nothing if it has no gray
    // intent.
    ASSERT_EQ(outputIntentComponents(withIntent), QList<qint64>{1});
    struct Case {
        const char *name;
        QStringList options;
        QString source;
        QList<qint64> intents;
    } cases[] = {
        {"the source's intent when no profile is given", {"-m", "xpdfa=1"}, withIntent, {1}},
        {"a profile file wins over the source's intent",
         {"-m", "xpdfa=1", "-M", "rgbprofile=" + kRgbProfile},
         withIntent,
         {3}},
        {"xiccprofile before cmykprofile",
         {"-m", "xpdfa=1", "-m", "xpdfaversion=PDF/A-2b", "-m", "xiccprofile=" + kRgbProfile, "-M",
          "cmykprofile=" + kCmykProfile},
         input,
         {3}},
        {"a missing xiccprofile without a standard is no error", {"-m", "xiccprofile=/nonexistent.icc"}, input, {}},
        {"an xiccprofile without a standard makes the intent", {"-m", "xiccprofile=" + kCmykProfile}, input, {4}},
        {"a plain copy drops the source's intent", {}, withIntent, {}},
    };
    int n = 0;
    for (const Case &c : cases) {
        const QString path = out(QStringLiteral("intent%1.pdf").arg(++n));
        const RunResult run = runConv(QStringList{"-o", path} + c.options + QStringList{c.source});
        EXPECT_EQ(run.exitCode, 0) << c.name << ": " << run.out.toStdString();
        // Called for its checks with qpdf and pdfinfo; the facts themselves are not needed here.
        pdfFacts(path);
        EXPECT_EQ(outputIntentComponents(path), c.intents) << c.name;
    }
}

// The rows end with result 2 for different reasons: an empty page selection, and a standard that
// finds no profile to build its intent from. The missing profile path behaves like no profile at
// all, because this source has no intent to fall back on.
TEST_F(PdfOutput, FailuresGiveResultTwoAndNoFile)
{
    const QString noPages = QStringLiteral("PSEngine ERROR: Document doesn't contain any pages\n");
    struct Case {
        const char *name;
        QStringList options;
        bool transparentInput;
        QByteArray log;
    } cases[] = {
        {"a range whose end lies before its start", {"-M", "pdfpagerange=4,2"}, false, noPages.toUtf8()},
        {"PDF/A with no profile anywhere",
         {"-m", "xpdfa=1"},
         false,
         "PSEngine ERROR: PDF/X output requires an ICC profile (none given, none in source)\n"},
        {"PDF/A with a profile path that does not exist",
         {"-m", "xpdfa=1", "-M", "cmykprofile=/nonexistent.icc"},
         false,
         "PSEngine ERROR: PDF/X output requires an ICC profile (none given, none in source)\n"},
    };
    int n = 0;
    for (const Case &c : cases) {
        const QString path = out(QStringLiteral("fail%1.pdf").arg(++n));
        const RunResult run = runConv(QStringList{"-o", path} + c.options
                                      + QStringList{c.transparentInput ? transparent : input});
        EXPECT_EQ(run.out.toStdString(), convOutput(2, c.log).toStdString()) << c.name;
        EXPECT_EQ(run.exitCode, 2) << c.name;
        // A failed run must not leave a partial file that a caller could take for a finished
        // document.
        EXPECT_FALSE(QFile::exists(path)) << c.name;
    }

    // The parent folder does not exist, so the output cannot be created. This is reported as 253
    // instead of 2, and the message ends with the system's own error text.
    const QString unwritable = out(QStringLiteral("no-such-folder/out.pdf"));
    const RunResult run = runConv({"-o", unwritable, input});
    EXPECT_EQ(run.out.toStdString(), convOutput(253, "PSEngine ERROR: Couldn't create output file '"
                                                         + unwritable.toUtf8() + "': No such file or directory\n")
                                         .toStdString());
}

// The "emb" column of pdffonts for each font of a file, with the font's name.
QStringList fontsEmbedded(const QString &path)
{
    QStringList result;
    // The row is matched from its right end, because the type and encoding columns in the middle
    // can hold blanks of their own. The last columns are three yes/no flags, of which the first is
    // "emb", and the object number. A font written directly into the resources has no number and
    // shows [none].
    static const QRegularExpression row(
        QStringLiteral("^(\\S+)\\s.*\\s(yes|no)\\s+(yes|no)\\s+(yes|no)\\s+(\\d+\\s+\\d+|\\[none\\])$"));
    const QStringList lines = QString::fromUtf8(runTool(QStringLiteral("pdffonts"), {path}).out).split('\n');
    // The first two lines are the headings and the ruler. A line that does not match is dropped
    // silently, so callers also compare the number of rows; otherwise a failed pdffonts would look
    // like a document without faults.
    for (const QString &line : lines.mid(2)) {
        const QRegularExpressionMatch m = row.match(line);
        if (m.hasMatch())
            result.append(m.captured(1) + QLatin1Char(' ') + m.captured(2));
    }
    return result;
}

// PDF/A and PDF/X outputs carry every font: the standard fonts and a TrueType font that the
// input only names (without widths, with an encoding, written into the resources, used in a
// form) are embedded as the installed fonts that draw them, and the text reads as before. A
// composite font that no installed font can stand in for ends the run with its name.
TEST_F(PdfOutput, StandardsEmbedEveryFont)
{
    // The 95 entries cover codes 32 to 126, matching /FirstChar and /LastChar of the bold Arial
    // below. Another range would need both changed.
    QByteArray widths;
    for (int c = 32; c <= 126; ++c)
        widths += " 600";
    // Four fonts are used on the page and a fifth, Courier, inside the form. Each one has its own
    // string, so that a font replaced by an unsuitable one shows up in the extracted text.
    TestPdf pdf = TestPdf::onePage("BT /F1 14 Tf 20 350 Td (Helvetica here) Tj /F2 14 Tf 0 -20 Td (Times Bold) Tj "
                                   "/F3 14 Tf 0 -20 Td (Arial in bold) Tj /F4 14 Tf 0 -20 Td (abg) Tj ET /Fm Do");
    // /F3 stands directly in the resource dictionary while the others are references. The
    // embedding therefore has to handle a font that has no object of its own.
    pdf.objects.insert(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 400] /Contents 4 0 R /Resources "
                          "<< /Font << /F1 5 0 R /F2 6 0 R /F4 7 0 R /F3 << /Type /Font /Subtype /TrueType "
                          "/BaseFont /Arial,Bold /Encoding /WinAnsiEncoding /FirstChar 32 /LastChar 126 /Widths ["
                              + widths + "] /FontDescriptor 8 0 R >> >> /XObject << /Fm 9 0 R >> >> >>");
    pdf.objects.insert(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    pdf.objects.insert(6, "<< /Type /Font /Subtype /Type1 /BaseFont /Times-Bold /Encoding /WinAnsiEncoding >>");
    pdf.objects.insert(7, "<< /Type /Font /Subtype /Type1 /BaseFont /Symbol >>");
    // The descriptor has no font file entry, so the input describes the font without carrying its
    // program.
    pdf.objects.insert(8, "<< /Type /FontDescriptor /FontName /Arial,Bold /Flags 32 /FontBBox [-600 -200 2000 1000] "
                          "/ItalicAngle 0 /Ascent 905 /Descent -212 /CapHeight 716 /StemV 120 >>");
    // The form brings its own resources, and Courier is named nowhere else. It is found only if
    // the search for fonts goes into form XObjects too.
    pdf.objects.insert(9,
                       TestPdf::streamBody("BT /C 12 Tf 20 200 Td (Courier in a form) Tj ET",
                                           "/Type /XObject /Subtype /Form /BBox [0 0 300 400] /Resources << "
                                           "/Font << /C << /Type /Font /Subtype /Type1 /BaseFont /Courier >> >> >>"));
    const QString fonts = out(QStringLiteral("fonts.pdf"));
    writeFile(fonts, pdf.build());
    // Confirms that pdffonts sees all five fonts of the input before any conversion, including the
    // two written inline. The counts after conversion are measured against this.
    ASSERT_EQ(fontsEmbedded(fonts).size(), 5);
    const QString text = QString::fromUtf8(runTool(QStringLiteral("pdftotext"), {fonts, "-"}).out).simplified();

    const struct Case {
        const char *name;
        QStringList options;
    } cases[] = {
        {"PDF/A-1b", {"-m", "xpdfa=1", "-M", "cmykprofile=" + kCmykProfile}},
        {"PDF/A-2b", {"-m", "xpdfa=1", "-m", "xpdfaversion=PDF/A-2b", "-M", "rgbprofile=" + kRgbProfile}},
        {"PDF/X-1a", {"-m", "xpdfx=1", "-m", "xpdfxversion=1a", "-m", "xiccprofile=" + kCmykProfile}},
        {"PDF/X-3", {"-m", "xpdfx=1", "-M", "rgbprofile=" + kRgbProfile}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The position of the row in the array serves as the file name: 0.pdf, 1.pdf and so on.
        const QString path = out(QStringLiteral("%1.pdf").arg(&c - cases));
        const RunResult run = runConv(QStringList{"-o", path} + c.options + QStringList{fonts});
        ASSERT_EQ(run.exitCode, 0) << run.out.toStdString();
        EXPECT_TRUE(run.out.contains("PSEngine: fonts not embedded in the input are embedded as installed stand-ins: "
                                     "Helvetica ("))
            << run.out.toStdString();
        const QStringList embedded = fontsEmbedded(path);
        // The count matters as much as the flags: a font lost on the way would otherwise pass,
        // since the loop only sees fonts that are listed.
        EXPECT_EQ(embedded.size(), 5) << embedded.join(", ").toStdString();
        for (const QString &font : embedded)
            EXPECT_TRUE(font.endsWith(QLatin1String(" yes"))) << font.toStdString();
        EXPECT_EQ(runTool(QStringLiteral("qpdf"), {"--check", path}).exitCode, 0);
        EXPECT_EQ(QString::fromUtf8(runTool(QStringLiteral("pdftotext"), {path, "-"}).out).simplified(), text);
    }
    // The plain output leaves the fonts as they are.
    const QString plain = out(QStringLiteral("plain.pdf"));
    ASSERT_EQ(runConv({"-o", plain, fonts}).exitCode, 0);
    // filter() keeps the entries containing " no", so five of them mean that none of the fonts was
    // embedded by the plain run.
    EXPECT_EQ(fontsEmbedded(plain).filter(QStringLiteral(" no")).size(), 5);

    // A composite font without its program.
    TestPdf composite = TestPdf::onePage("BT /F1 12 Tf 20 20 Td <0041> Tj ET");
    composite.objects.insert(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Contents 4 0 R /Resources "
                                "<< /Font << /F1 5 0 R >> >> >>");
    // Identity-H takes two bytes per code and passes them on as the CID, so the string <0041> is
    // one character. The descendant font refers to a descriptor without a font program, which
    // leaves nothing to draw that CID with.
    composite.objects.insert(5, "<< /Type /Font /Subtype /Type0 /BaseFont /Missing-CID /Encoding /Identity-H "
                                "/DescendantFonts [6 0 R] >>");
    composite.objects.insert(6, "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Missing-CID /CIDSystemInfo "
                                "<< /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> /FontDescriptor 7 0 R >>");
    composite.objects.insert(7, "<< /Type /FontDescriptor /FontName /Missing-CID /Flags 4 /FontBBox [0 0 1000 1000] "
                                "/ItalicAngle 0 /Ascent 900 /Descent -100 /CapHeight 700 /StemV 80 >>");
    const QString compositeInput = out(QStringLiteral("composite.pdf"));
    writeFile(compositeInput, composite.build());
    const QString refused = out(QStringLiteral("refused.pdf"));
    const RunResult run = runConv(
        {"-o", refused, "-m", "xpdfa=1", "-M", "cmykprofile=" + kCmykProfile, compositeInput});
    // The message names both the standard and the font, so the user can tell which font to embed.
    // The failure reaches the caller as result 2.
    EXPECT_EQ(run.out.toStdString(),
              convOutput(2, "PSEngine ERROR: PDF/A-1b output requires every font embedded: font 'Missing-CID' is not "
                            "embedded and no installed font can stand in for a composite font\n")
                  .toStdString());
    EXPECT_FALSE(QFile::exists(refused));
}

// PDF/X-1a to a CMYK output profile whose connection space is XYZ (Ghostscript's ps_cmyk.icc):
// every colour space of the result is listed and none is RGB, and the converted fills agree
// with LittleCMS within 1/255. A CMYK profile without a B2A table cannot serve and stops the job
// for PDF/X-1a and for PDF/X-3 under its CMYK intent, leaving no file.
TEST_F(PdfOutput, PdfXToAnXyzOutputProfileOrNotAtAll)
{
    const QString xyzProfile = QStringLiteral("/usr/share/color/icc/ghostscript/ps_cmyk.icc");
    TestPdf pdf;
    pdf.objects.insert(1, "<< /Type /Catalog /Pages 2 0 R >>");
    pdf.objects.insert(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    // Both ICC spaces are built on the same sRGB profile but in separate streams, so the
    // conversion has to deal with two RGB profiles, not with one shared object.
    pdf.objects.insert(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Contents 4 0 R "
                          "/Resources << /ColorSpace << /CS0 [/ICCBased 5 0 R] /CS1 [/ICCBased 6 0 R] >> >> >>");
    // Four fills, two with the rg operator and two through ICC spaces; the log line below counts
    // them as 4 colour values. Their order matters: the results are compared with LittleCMS by
    // position.
    pdf.objects.insert(4, TestPdf::streamBody("1 0 0 rg 0 0 10 10 re f 0.2 0.4 0.6 rg 10 0 10 10 re f "
                                              "/CS0 cs 0.5 0.5 0.5 sc 20 0 10 10 re f "
                                              "/CS1 cs 0.9 0.1 0.3 sc 30 0 10 10 re f"));
    pdf.objects.insert(
        5, TestPdf::streamBody(pdfconvtest::fileBytes(QStringLiteral("/usr/share/color/icc/sRGB.icc")), "/N 3"));
    pdf.objects.insert(
        6, TestPdf::streamBody(pdfconvtest::fileBytes(QStringLiteral("/usr/share/color/icc/sRGB.icc")), "/N 3"));
    const QString rgbInput = out(QStringLiteral("rgb.pdf"));
    writeFile(rgbInput, pdf.build());

    const QString converted = out(QStringLiteral("x1a-xyz.pdf"));
    const RunResult run = runConv(
        {"-o", converted, "-m", "xpdfx=1", "-m", "xpdfxversion=1a", "-m", "xiccprofile=" + xyzProfile, rgbInput});
    EXPECT_EQ(run.exitCode, 0) << run.out.toStdString();
    EXPECT_FALSE(run.out.contains("WARNING")) << run.out.toStdString();
    EXPECT_TRUE(run.out.contains("PSEngine: converted to the output profile: 4 colour values"))
        << run.out.toStdString();
    const PdfFacts facts = pdfFacts(converted);
    EXPECT_TRUE(facts.meta.contains(QStringLiteral("PDF/X-1a:2003")));
    EXPECT_EQ(outputIntentComponents(converted), QList<qint64>({4}));

    const QString qdf = converted + QStringLiteral(".qdf");
    // The QDF form has its streams uncompressed, and without object streams every object stands in
    // the file as "N 0 obj". The searches below work on this text and would miss names inside
    // compressed data.
    ASSERT_EQ(runTool(QStringLiteral("qpdf"), {"--qdf", "--object-streams=disable", converted, qdf}).exitCode, 0);
    QFile file(qdf);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Latin-1 turns each byte into exactly one character, so binary parts of the file do not
    // disturb the text around them.
    const QString text = QString::fromLatin1(file.readAll());
    // Every colour space named anywhere, and every colour operator of the content.
    static const QRegularExpression spaceName(
        QStringLiteral("/(Device\\w+|Cal\\w+|Lab|ICCBased|Indexed|Separation|DeviceN)\\b"));
    QSet<QString> spaces;
    for (auto it = spaceName.globalMatch(text); it.hasNext();)
        spaces.insert(it.next().captured(1));
    EXPECT_FALSE(spaces.contains(QStringLiteral("DeviceRGB")));
    EXPECT_FALSE(spaces.contains(QStringLiteral("CalRGB")));
    EXPECT_FALSE(spaces.contains(QStringLiteral("Lab")));
    // An ICC-based space may remain in the output, but not an RGB one. Each reference is followed
    // to its stream dictionary, and /N 3 there would give it away.
    static const QRegularExpression iccRef(QStringLiteral("/ICCBased\\s+(\\d+) 0 R"));
    for (auto it = iccRef.globalMatch(text); it.hasNext();) {
        // The leading line break keeps object 5 from being found inside "15 0 obj".
        const QString object = QStringLiteral("\n") + it.next().captured(1) + QStringLiteral(" 0 obj");
        EXPECT_FALSE(text.mid(text.indexOf(object), 200).contains(QStringLiteral("/N 3"))) << object.toStdString();
    }
    // A digit or point must come before the operator, so the letters rg inside some other word are
    // not taken for a colour.
    static const QRegularExpression rgbOperator(QStringLiteral("[0-9.]\\s+(rg|RG)\\s"));
    EXPECT_FALSE(rgbOperator.match(text).hasMatch()) << rgbOperator.match(text).captured(0).toStdString();
    // Takes four numbers followed by a fill operator: k for DeviceCMYK, sc or scn for a colour in
    // a selected space. Strokes are left out, since the input has none.
    static const QRegularExpression cmykFill(QStringLiteral("([0-9.]+) ([0-9.]+) ([0-9.]+) ([0-9.]+) (?:k|sc|scn)\\s"));
    QList<QList<double>> ours;
    for (auto it = cmykFill.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        ours.append(
            {m.captured(1).toDouble(), m.captured(2).toDouble(), m.captured(3).toDouble(), m.captured(4).toDouble()});
    }
    // The inputs are the four fills scaled to 0..255: 0.2, 0.4 and 0.6 become 51, 102 and 153, and
    // 0.9, 0.1 and 0.3 become 229.5, 25.5 and 76.5. The fractions are kept so that rounding the
    // input does not use up the tolerance.
    const QList<QList<double>> theirs = icctest::transicc(
        QStringLiteral("*sRGB"), xyzProfile, {"255 0 0", "51 102 153", "127.5 127.5 127.5", "229.5 25.5 76.5"}, false,
        4);
    // Fatal because the loop indexes both lists with the same number. It also catches a fill that
    // was dropped or left in another form.
    ASSERT_EQ(ours.size(), theirs.size());
    for (qsizetype i = 0; i < ours.size(); ++i)
        for (int ch = 0; ch < 4; ++ch)
            EXPECT_NEAR(ours[i][ch] * 255, std::clamp(theirs[i][ch], 0.0, 100.0) * 2.55, 1.0)
                << "fill " << i << " channel " << ch;

    // The same profile without its B2A table.
    const QString noTable = out(QStringLiteral("no-b2a.icc"));
    writeFile(noTable, pdfconvtest::cmykProfileWithoutOutputTable());
    // The profile file exists here and is CMYK, so the refusal is about its missing table and not
    // its path. PDF/X-3 with just an RGB profile only warns in StandardsAndTheirLogs; once the
    // intent is CMYK, the same lack of a usable conversion is an error.
    struct Case {
        const char *name;
        QStringList options;
        QByteArray log;
    } cases[] = {
        {"PDF/X-1a",
         {"-m", "xpdfx=1", "-m", "xpdfxversion=1a", "-m", "xiccprofile=" + noTable},
         "PSEngine ERROR: PDF/X-1a output needs a CMYK output profile with a B2A table, and no profile given or in "
         "the source can be used -- colours cannot be converted\n"},
        {"PDF/X-3 under the CMYK intent",
         {"-m", "xpdfx=1", "-M", "cmykprofile=" + noTable},
         "PSEngine ERROR: PDF/X-3 output needs a CMYK output profile with a B2A table, and no profile given or in "
         "the source can be used -- colours cannot be converted\n"},
    };
    int n = 0;
    for (const Case &c : cases) {
        const QString path = out(QStringLiteral("refused%1.pdf").arg(++n));
        const RunResult refused = runConv(QStringList{"-o", path} + c.options + QStringList{rgbInput});
        EXPECT_EQ(refused.out.toStdString(), convOutput(2, c.log).toStdString()) << c.name;
        EXPECT_EQ(refused.exitCode, 2) << c.name;
        EXPECT_FALSE(QFile::exists(path)) << c.name;
    }
}

TEST_F(PdfOutput, FlattenedPagesBecomeOneImageOfTheirSize)
{
    // pdfimages -list rows: page, width, height, colour space of each image.
    auto images = [](const QString &path) {
        const auto list = runTool(QStringLiteral("pdfimages"), {QStringLiteral("-list"), path});
        EXPECT_EQ(list.exitCode, 0) << list.err.toStdString();
        QStringList rows;
        // After the two heading lines the blank-separated columns begin with page, number, type,
        // width, height and colour. Type and number are not kept.
        for (const QString &line : QString::fromUtf8(list.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts).mid(2)) {
            const QStringList f = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
            if (f.size() > 5)
                rows.append(QStringList{f[0], f[3], f[4], f[5]}.join(QLatin1Char(' ')));
        }
        return rows;
    };
    // The pixel size is points times dpi divided by 72. At the default 144 dpi page 4 becomes 320
    // * 2 = 640 by 420 * 2 = 840; at 36, to which a request for 20 is raised, it becomes 160 by
    // 210. transmode 1 flattens the opaque pages too, so all five appear, page 2 already turned.
    struct Case {
        const char *name;
        QStringList options;
        bool transparentInput;
        QStringList images;
    } cases[] = {
        {"transparency under PDF/A-1b",
         {"-m", "xpdfa=1", "-M", "cmykprofile=" + kCmykProfile},
         true,
         {"4 640 840 icc"}},
        {"transmode 1 flattens every page",
         {"-M", "transmode=1", "-M", "transdpi=72"},
         false,
         {"1 300 400 rgb", "2 595 420 rgb", "3 310 410 rgb", "4 320 420 rgb", "5 330 430 rgb"}},
        {"PDF/X-4 flattens transparent pages too",
         {"-m", "xpdfx=1", "-m", "xpdfxversion=PDF/X-4", "-M", "cmykprofile=" + kCmykProfile},
         true,
         {"4 640 840 rgb"}},
        {"transmode 2 at 20 dpi renders at 36", {"-M", "transmode=2", "-M", "transdpi=20"}, true, {"4 160 210 rgb"}},
    };
    int n = 0;
    for (const Case &c : cases) {
        const QString path = out(QStringLiteral("flat%1.pdf").arg(++n));
        const RunResult run = runConv(QStringList{"-o", path} + c.options
                                      + QStringList{c.transparentInput ? transparent : input});
        EXPECT_EQ(run.exitCode, 0) << c.name << ": " << run.out.toStdString();
        // Flattening changes how a page is drawn and not how large it is: the sizes in points stay
        // the same at every resolution.
        EXPECT_EQ(pdfFacts(path).sizes, kAllSizes) << c.name;
        EXPECT_EQ(images(path), c.images) << c.name;
    }
}

// The counterpart to the flattening cases: the same transparent input goes through unflattened
// here. The third run selects page 5 only, whose group alone does not count as transparency.
TEST_F(PdfOutput, TransparentPagesPassWhereTheTargetAllowsThem)
{
    // Plain PDF and PDF/A-2b import the transparent page unchanged; a page range that leaves
    // it out lets PDF/A-1b through.
    const QStringList runs[] = {
        {},
        {"-m", "xpdfa=1", "-m", "xpdfaversion=PDF/A-2b", "-M", "cmykprofile=" + kCmykProfile},
        {"-m", "xpdfa=1", "-M", "cmykprofile=" + kCmykProfile, "-M", "pdfpagerange=5"},
    };
    // Runs and sizes are paired by index, so an entry added to one array needs its partner in the
    // other and a higher loop bound.
    const QStringList sizes[] = {kAllSizes, kAllSizes, {"330 x 430"}};
    for (int n = 0; n < 3; ++n) {
        const QString path = out(QStringLiteral("allowed%1.pdf").arg(n));
        const RunResult run = runConv(QStringList{"-o", path} + runs[n] + QStringList{transparent});
        EXPECT_EQ(run.exitCode, 0) << run.out.toStdString();
        EXPECT_EQ(pdfFacts(path).sizes, sizes[n]) << n;
    }
}

namespace {

// Answers the engine's progress calls from a fixed threshold and records each value, so a test can
// check both where the run stopped and how often it asked.
class CancellingReporter : public PsReporter {
public:
    explicit CancellingReporter(float cancelAt) : cancelAt(cancelAt) {}
    bool progress(float percent) override
    {
        seen.append(percent);
        // Returning true asks the engine to stop. With a threshold of 40 the answers to 0 and 20
        // are false, and 40 itself already cancels.
        return percent >= cancelAt;
    }
    float cancelAt;
    QList<float> seen;
};

} // namespace

TEST_F(PdfOutput, ReporterCancelsBetweenPages)
{
    // Cancelled at the third page: the first two form the document and the run succeeds.
    const QString two = out(QStringLiteral("two.pdf"));
    // With five pages each one is worth 20 percent, and the call comes before the page is written.
    // At 40 two pages are finished and the third has not been started.
    CancellingReporter third(40);
    QString log;
    EXPECT_EQ(runPSEngine({"p", "-o", two, input}, &log, &third), 0);
    EXPECT_EQ(log, QString());
    // The final 100 is reported even after a cancel. The reporter answers true to it as well, but
    // the document is already complete and the result stays 0.
    EXPECT_EQ(third.seen, (QList<float>{0, 20, 40, 100}));
    EXPECT_EQ(pdfFacts(two).sizes, kAllSizes.mid(0, 2));

    // Cancelled before the first page: a document without pages cannot be finished.
    const QString none = out(QStringLiteral("none.pdf"));
    // A threshold of 0 cancels at the very first call. With no page written, the run ends like an
    // empty page range: same message, result 2, and no closing 100.
    CancellingReporter first(0);
    EXPECT_EQ(runPSEngine({"p", "-o", none, "-M", "pdfpagerange=2,3", input}, &log, &first), 2);
    EXPECT_EQ(log, QStringLiteral("PSEngine ERROR: Document doesn't contain any pages\n"));
    EXPECT_EQ(first.seen, QList<float>{0});
    EXPECT_FALSE(QFile::exists(none));
}

TEST_F(PdfOutput, PdfX4Command)
{
    // The source of the later rows: a PDF/X-4 file with a CMYK output intent, and an encrypted
    // copy whose user password holds braces and blanks.
    const QString withIntent = out(QStringLiteral("x4-source.pdf"));
    // The boxes are kept in this source because the rows below expect the same page sizes
    // whichever input they use. Without them page 2 would have lost its CropBox and come out as
    // 595 x 420.
    ASSERT_EQ(runConv({"-o", withIntent, "-m", "xpdfx=1", "-m", "xpdfxversion=PDF/X-4", "-M",
                       "cmykprofile=" + kCmykProfile, "-M", "keeppdfboxes", input})
                  .exitCode,
              0);
    const QString encrypted = out(QStringLiteral("encrypted.pdf"));
    // Braces, a blank and a backslash are characters that careless quoting or splitting would
    // damage on the way to the program. The row that uses the password fails if any of them is
    // changed.
    const QString password = QStringLiteral("u} p{ \\x");
    const auto qpdf = runTool(QStringLiteral("qpdf"), {QStringLiteral("--encrypt"), password, QStringLiteral("owner"),
                                                       QStringLiteral("256"), QStringLiteral("--"), input, encrypted});
    ASSERT_EQ(qpdf.exitCode, 0) << qpdf.err.toStdString();

    // Nothing creates this file; the path stands for a profile that the user named but that is not
    // there.
    const QString missing = out(QStringLiteral("missing.icc"));
    struct Case {
        const char *name;
        QString source;
        QString password;
        QString profile;
        int exitCode;
        QString version;
        // Tells a real PDF/X-4 result from the plain PDF that the command writes when it finds no
        // profile. That case still exits with 0, unlike the PDF/X and PDF/A options of the other
        // program mode, which fail without a profile.
        bool pdfx4;
        QList<qint64> intents;
    } cases[] = {
        {"profile file", input, "", kCmykProfile, 0, "1.6", true, {4}},
        {"no profile, no source intent: plain PDF", input, "", missing, 0, "1.7", false, {}},
        {"the source's output intent copied", withIntent, "", "", 0, "1.6", true, {4}},
        {"a profile file wins over the source's intent", withIntent, "", kRgbProfile, 0, "1.6", true, {3}},
        {"encrypted input opened with its password", encrypted, password, kCmykProfile, 0, "1.6", true, {4}},
        {"wrong password", encrypted, "wrong", kCmykProfile, 2, "", false, {}},
        {"missing input", out(QStringLiteral("nothing.pdf")), "", kCmykProfile, 2, "", false, {}},
    };
    int n = 0;
    for (const Case &c : cases) {
        const QString path = out(QStringLiteral("x4-%1.pdf").arg(++n));
        // Arguments are passed as the hex digits of their local 8-bit bytes, which lets the
        // special characters of the password through. An empty one is written as the word EMPTY,
        // since its hex form would be an empty argument.
        auto arg = [](const QString &text) {
            return text.isEmpty() ? QStringLiteral("EMPTY") : hex(text.toLocal8Bit());
        };
        const RunResult run = runProgram({QStringLiteral("call_teskpdf_pdf2pdfx4"), arg(c.source), arg(path),
                                          arg(c.password), QStringLiteral("EMPTY"), arg(c.profile)});
        EXPECT_EQ(run.exitCode, c.exitCode) << c.name;
        // The verdict is printed after "Finished" and has to agree with the exit code, so a caller
        // may rely on either.
        EXPECT_EQ(run.out.toStdString(), c.exitCode == 0 ? "Finished\nOk\n" : "Finished\nNot Ok!\n") << c.name;
        if (c.exitCode != 0) {
            EXPECT_FALSE(QFile::exists(path)) << c.name;
            // The remaining checks read the output, which does not exist after a failure.
            continue;
        }
        const PdfFacts facts = pdfFacts(path);
        EXPECT_EQ(facts.version, c.version) << c.name;
        EXPECT_EQ(facts.meta.contains(QStringLiteral("<pdfxid:GTS_PDFXVersion>PDF/X-4</pdfxid:GTS_PDFXVersion>")),
                  c.pdfx4)
            << c.name;
        EXPECT_EQ(outputIntentComponents(path), c.intents) << c.name;
        // Every page with its boxes, the turned page's CropBox in the placed page's coordinates.
        EXPECT_EQ(facts.sizes, (QStringList{"300 x 400", "575 x 400", "310 x 410", "320 x 420", "330 x 430"}))
            << c.name;
        // Index 2 is page 3, the only page with a TrimBox of its own. value() gives an empty
        // string if the list is too short, so a missing page fails the comparison instead of
        // ending the process.
        EXPECT_EQ(facts.trimBoxes.value(2), QStringLiteral("5.00 5.00 305.00 405.00")) << c.name;
    }
}

namespace {

// The normalised RMSE that ImageMagick's compare reports for two images.
double rmse(const QString &a, const QString &b)
{
    // compare writes its measure to standard error.
    const testsupport::ToolResult run = runTool(QStringLiteral("compare"), {"-metric", "RMSE", a, b, "null:"});
    // compare prints the absolute measure and then the normalised one in brackets, as in "1234.5
    // (0.0188)". Only the bracketed number, from 0 to 1, can be compared across images.
    static const QRegularExpression normalised(QStringLiteral("\\(([0-9.eE+-]+)\\)"));
    const auto match = normalised.match(QString::fromLatin1(run.err));
    EXPECT_TRUE(match.hasMatch()) << run.err.toStdString();
    // If no measure was printed, the result is 1.0, the largest difference, so the caller's upper
    // bound fails too. The exit code is not used, because compare returns 1 merely for images that
    // differ.
    return match.hasMatch() ? match.captured(1).toDouble() : 1.0;
}

// Every page of a PDF rendered by Ghostscript at 36 dpi into files named by `pattern` (%02d
// the page number), CMYK through `cmykProfile` when given.
void renderPages(const QString &pdf, const QString &pattern, const QString &cmykProfile = QString())
{
    // The device writes 24-bit RGB, so CMYK pages are brought to RGB by Ghostscript. 36 dpi is
    // half a pixel per point, which keeps many pages quick to render and compare.
    QStringList args{"-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=png16m", "-r36", "-sOutputFile=" + pattern};
    if (!cmykProfile.isEmpty())
        args << "-sDefaultCMYKProfile=" + cmykProfile;
    EXPECT_EQ(runTool(QStringLiteral("gs"), args << pdf).exitCode, 0) << pdf.toStdString();
}

} // namespace

// A real 42-page document with RGB, ICC and CMYK images, JPEGs, Indexed and Separation spaces
// and two transparency groups, converted to PDF/X-1a.
TEST(PdfOutputRealFile, ConvertedToTheCmykOutputProfile)
{
    const QString input = QStringLiteral("/usr/share/doc/ghostscript/GS9_Color_Management.pdf");
    QTemporaryDir dir(qEnvironmentVariable("TESK_TEST_TMP", QDir::tempPath()) + QStringLiteral("/pdfx1a-XXXXXX"));
    // The text is taken before the conversion and must not be empty. Otherwise a missing document
    // or tool would make the later comparison succeed with nothing on both sides.
    const QByteArray inputText = runTool(QStringLiteral("pdftotext"), {input, "-"}).out;
    ASSERT_FALSE(inputText.isEmpty());
    {
        const QString profile = kCmykProfile;
        const QString output = dir.filePath(QFileInfo(profile).baseName() + QStringLiteral(".pdf"));
        const RunResult run = runConv(
            {"-o", output, "-m", "xpdfx=1", "-m", "xpdfxversion=1a", "-M", "cmykprofile=" + profile, input});
        EXPECT_EQ(run.exitCode, 0) << run.out.toStdString();
        // The number of images is left open by starting the search after it; the shadings and the
        // two dropped groups are pinned.
        EXPECT_TRUE(run.out.contains("images, 0 shadings; 2 transparency groups dropped\n")) << run.out.toStdString();
        EXPECT_EQ(runTool(QStringLiteral("qpdf"), {"--check", output}).exitCode, 0);

        const QString qdf = output + QStringLiteral(".qdf");
        ASSERT_EQ(runTool(QStringLiteral("qpdf"), {"--qdf", "--object-streams=disable", output, qdf}).exitCode, 0);
        QFile file(qdf);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray text = file.readAll();
        // The names are searched in the raw bytes of the whole uncompressed file, so one
        // unconverted object or one leftover group is enough to fail.
        for (const char *word : {"/DeviceRGB", "/CalRGB", "/Lab", "/Transparency"})
            EXPECT_FALSE(text.contains(word)) << word;
        static const QRegularExpression rgbOperator(QStringLiteral("[0-9.]\\s+(rg|RG)\\s"));
        EXPECT_FALSE(rgbOperator.match(QString::fromLatin1(text)).hasMatch());
        static const QRegularExpression rgbIcc(QStringLiteral("/ICCBased\\s+(\\d+) 0 R"));
        for (auto it = rgbIcc.globalMatch(QString::fromLatin1(text)); it.hasNext();) {
            const QByteArray object = "\n" + it.next().captured(1).toLatin1() + " 0 obj";
            const qsizetype at = text.indexOf(object);
            // The first 200 bytes from the object header take in the stream dictionary without
            // reaching far into the profile data.
            EXPECT_FALSE(text.mid(at, 200).contains("/N 3")) << object.toStdString();
        }

        const QByteArray images = runTool(QStringLiteral("pdfimages"), {"-list", output}).out;
        for (const QByteArray &line : images.split('\n').mid(2)) {
            const QList<QByteArray> columns = line.simplified().split(' ');
            if (columns.size() > 5) {
                // Column 5 is the colour type. Gray, CMYK, indexed and separation images may stay;
                // "icc" is refused along with "rgb", as pdfimages does not say there which colours
                // the profile describes.
                EXPECT_TRUE(columns[5] != "rgb" && columns[5] != "icc") << line.toStdString();
            }
        }
        // Compared byte for byte, without folding white space as the font test does: the
        // conversion changes colours and should leave the placing of the text alone.
        EXPECT_EQ(runTool(QStringLiteral("pdftotext"), {output, "-"}).out, inputText);

        // Rendered, each page is as close to the input's colours taken through the profile as
        // Ghostscript's own conversion (its pdfwrite with ColorConversionStrategy=CMYK, which
        // uses this profile) was measured to be, or closer. Those measures, page by page:
        const double ghostscript[] = {
            0.0327, 0.0615, 0.0551, 0.0727, 0.0312, 0.0587, 0.0643, 0.0588, 0.0598, 0.0625, 0.0675,
            0.0630, 0.0608, 0.0208, 0.0452, 0.0648, 0.0678, 0.0455, 0.0280, 0.0177, 0.0436, 0.0578,
            0.0583, 0.0435, 0.0383, 0.0393, 0.0490, 0.0414, 0.0521, 0.0523, 0.0483, 0.0388, 0.0526,
            0.0497, 0.0422, 0.0614, 0.0746, 0.0747, 0.0204, 0.0734, 0.0504, 0.0447,
        };
        // The input is rendered with Ghostscript's defaults and the output with the target profile
        // as the meaning of its CMYK values. Both sets of pictures are then RGB.
        renderPages(input, dir.filePath(QStringLiteral("in%02d.png")));
        renderPages(output, dir.filePath(QStringLiteral("out%02d.png")), kCmykProfile);
        for (int page = 1; page <= 42; ++page) {
            // Two digits with a leading zero, to match the %02d in the renderer's file names: page
            // 7 is "07".
            const QString number = QStringLiteral("%1").arg(page, 2, 10, QLatin1Char('0'));
            const QString reference = dir.filePath(QStringLiteral("ref%1.png").arg(number));
            // The reference goes from sRGB into the CMYK profile and back. Colours that the
            // profile cannot hold are thereby dulled in the reference too, and this unavoidable
            // loss is not counted against the conversion.
            ASSERT_EQ(
                runTool(QStringLiteral("convert"), {dir.filePath(QStringLiteral("in%1.png").arg(number)), "-profile",
                                                    "/usr/share/color/icc/sRGB.icc", "-profile", kCmykProfile,
                                                    "-profile", "/usr/share/color/icc/sRGB.icc", reference})
                    .exitCode,
                0);
            // The bound is one and a half times the measure of that page, but not below 0.02. Page
            // 1 may reach 1.5 * 0.0327 = 0.049 and page 20, with the smallest measure, 1.5 *
            // 0.0177 = 0.027; the lower limit would take effect only for measures under about
            // 0.0133.
            EXPECT_LE(rmse(dir.filePath(QStringLiteral("out%1.png").arg(number)), reference),
                      std::max(1.5 * ghostscript[page - 1], 0.02))
                << "page " << page;
        }
    }
}

namespace {

// A one-page document of the given size, without text: a transparent fill over a coloured one.
QByteArray transparentPage(double size, const QByteArray &contentExtra = QByteArray())
{
    TestPdf pdf;
    const QByteArray s = QByteArray::number(size);
    pdf.objects.insert(1, "<< /Type /Catalog /Pages 2 0 R >>");
    pdf.objects.insert(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    pdf.objects.insert(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + s + " " + s
                              + "] /Contents 4 0 R /Resources << /ExtGState << /A << /ca 0.5 >> >> >> >>");
    // By default the page is filled with blue and its left half is covered with red at half
    // opacity. `contentExtra` is not added to this: it replaces the whole object, so it has to
    // bring its own dictionary and stream keywords.
    pdf.objects.insert(4, contentExtra.isEmpty()
                              ? TestPdf::streamBody("0.2 0.6 0.9 rg 0 0 " + s + " " + s + " re f /A gs 1 0 0 rg 0 0 "
                                                    + QByteArray::number(size / 2) + " " + s + " re f")
                              : contentExtra);
    return pdf.build();
}

// pdfimages -list rows as columns.
QList<QList<QByteArray>> imageRows(const QString &pdf)
{
    QList<QList<QByteArray>> rows;
    for (const QByteArray &line : runTool(QStringLiteral("pdfimages"), {"-list", pdf}).out.split('\n').mid(2)) {
        // The output ends with a line break, which leaves an empty last line. It must not become a
        // row, because the callers count rows as images.
        if (!line.trimmed().isEmpty())
            rows << line.simplified().split(' ');
    }
    return rows;
}

} // namespace

// Transparent pages under standards without transparency become one image. These checks need
// the page renderer; a build without it reports that and the test is skipped. Under PDF/A-1b with
// a CMYK output intent the RGB page image is ICC-based (DefaultRGB, an sRGB profile).
TEST(PdfOutputFlattening, TransparentPagesBecomeOneImage)
{
    QTemporaryDir dir(qEnvironmentVariable("TESK_TEST_TMP", QDir::tempPath()) + QStringLiteral("/flatten-XXXXXX"));
    const QString page72 = dir.filePath(QStringLiteral("page72.pdf"));
    const QString page3 = dir.filePath(QStringLiteral("page3.pdf"));
    const QString broken = dir.filePath(QStringLiteral("broken.pdf"));
    writeFile(page72, transparentPage(72));
    // Three points keep the highest resolution cheap: at 2400 dpi the page is 3 * 2400 / 72 = 100
    // pixels wide, where the 72-point page would need 2400.
    writeFile(page3, transparentPage(3));
    // A filter name that no reader knows, around five bytes of data. The file itself stays well
    // formed, so the run gets as far as decoding the page.
    writeFile(broken, transparentPage(72, "<< /Length 5 /Filter /NoSuchDecode >>\nstream\nxxxxx\nendstream"));
    const QStringList pdfx{"-m", "xpdfx=1", "-m", "xpdfxversion=1a", "-M", "cmykprofile=" + kCmykProfile};
    const QStringList pdfa{"-m", "xpdfa=1", "-M", "cmykprofile=" + kCmykProfile};

    // The requested resolutions are held between 36 and 2400 dpi: 20 becomes 36 and 5000 becomes
    // 2400. The PDF/X-1a logs count 0 colour values and 0 images because the page's fills are gone
    // by then and its picture is already in CMYK.
    struct Case {
        const char *name;
        QStringList options;
        QString input;
        const char *log;
        const char *colour; // pdfimages' color and enc columns
        const char *encoding;
        int ppi;
    } cases[] = {
        {"PDF/X-1a: raw CMYK samples at the lowest resolution", pdfx + QStringList{"-M", "transdpi=20"}, page72,
         "PSEngine: converted to the output profile: 0 colour values, 0 colour spaces, 0 images, 0 shadings; "
         "0 transparency groups dropped\n",
         "cmyk", "image", 36},
        {"PDF/X-1a: the highest resolution", pdfx + QStringList{"-M", "transdpi=5000"}, page3,
         "PSEngine: converted to the output profile: 0 colour values, 0 colour spaces, 0 images, 0 shadings; "
         "0 transparency groups dropped\n",
         "cmyk", "image", 2400},
        {"PDF/A-1b: a JPEG", pdfa + QStringList{"-M", "transdpi=72"}, page72,
         "PSEngine: the target standard knows no transparency: 0 transparency groups dropped, 1 pages flattened at "
         "72 dpi\n",
         "icc", "jpeg", 72},
    };
    for (const Case &c : cases) {
        const QString output = dir.filePath(QStringLiteral("%1.pdf").arg(&c - cases));
        const RunResult run = runConv(QStringList{"-o", output} + c.options + QStringList{c.input});
        if (run.out.contains("page rendering is not supported by this build"))
            GTEST_SKIP() << "pages cannot be rendered by this build";
        EXPECT_EQ(run.out.toStdString(), convOutput(0, c.log).toStdString()) << c.name;
        const QList<QList<QByteArray>> images = imageRows(output);
        // Fatal, as the next lines read the first row. A second image would mean that something of
        // the page was left beside the flattened picture.
        ASSERT_EQ(images.size(), 1) << c.name;
        // The indices follow the columns of pdfimages -list: 5 is the colour, 8 the encoding and
        // 12 the horizontal resolution. The object number takes two columns, 10 and 11.
        EXPECT_EQ(images[0].value(5), c.colour) << c.name;
        EXPECT_EQ(images[0].value(8), c.encoding) << c.name;
        EXPECT_EQ(images[0].value(12).toInt(), c.ppi) << c.name;
        if (QByteArray(c.encoding) == "jpeg") {
            // The page image matches another renderer's picture of the input. The output is
            // shown by Ghostscript: pdftoppm (and pdfimages -png) move the colours of this output's
            // sRGB DefaultRGB image by up to 35 levels, Ghostscript and mutool show its samples.
            const QString theirs = dir.filePath(QStringLiteral("poppler"));
            // With -singlefile pdftoppm adds no page number, so the picture is exactly the given
            // name plus .png.
            ASSERT_EQ(
                runTool(QStringLiteral("pdftoppm"), {"-r", "72", "-singlefile", "-png", c.input, theirs}).exitCode, 0);
            const QString ours = dir.filePath(QStringLiteral("ours"));
            ASSERT_EQ(runTool(QStringLiteral("gs"), {"-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=png16m", "-r72",
                                                     "-sOutputFile=" + ours + ".png", output})
                          .exitCode,
                      0);
            EXPECT_LE(rmse(ours + ".png", theirs + ".png"), 0.05) << c.name;
        }
    }

    const RunResult run = runConv({"-o", dir.filePath(QStringLiteral("broken-out.pdf")), "-m", "xpdfx=1", "-m",
                                   "xpdfxversion=1a", "-M", "cmykprofile=" + kCmykProfile, broken});
    // The page's only content stream cannot be decoded: it is left out with a warning and the
    // page is converted without it, so the run succeeds.
    EXPECT_EQ(run.exitCode, 0);
    // The 4 is the object number of the page's contents in transparentPage(). The warning names
    // file, page and stream, so the damaged part can be found in a long job.
    EXPECT_TRUE(run.out.contains("PSEngine WARNING: '" + broken.toUtf8()
                                 + "' page 1: content stream 4 cannot be decoded (Unsupported stream filter '"))
        << run.out.toStdString();
}

namespace {

// The file passes qpdf's check and has `pages` pages.
void expectValidPdfOfPages(const QString &path, int pages)
{
    const auto check = runTool("qpdf", {"--check", path});
    EXPECT_EQ(check.exitCode, 0) << check.out.toStdString();
    const auto info = runTool("pdfinfo", {path});
    // The line breaks on both sides make the number match as a whole: 100 pages are not found in
    // "Pages: 1000".
    EXPECT_TRUE(QString::fromUtf8(info.out).contains(QRegularExpression(QStringLiteral("\\nPages: +%1\\n").arg(pages))))
        << info.out.toStdString();
}

} // namespace

// The job's temporary PDF of a long document, whose page objects lie between the pages'
// contents, is opened and converted without being resident whole at any moment: both readers
// (the caller's document and the engine's copy) give back what their walk over the page tree
// and the page import read. (A read fault may map a whole large folio of the page cache, up to
// 2 MiB, so the bound leaves room for a few of them.)
TEST(PdfOutputMapped, LongDocumentIsNeverResidentWhole)
{
    QTemporaryDir dir(qEnvironmentVariable("TESK_TEST_TMP", QDir::tempPath()) + QStringLiteral("/mapped-XXXXXX"));
    ASSERT_TRUE(dir.isValid());
    constexpr int kPages = 600;
    const QString input = dir.filePath(QStringLiteral("long.pdf"));
    // One page's content is 18 * 2200 = 39600 bytes, so 600 pages come to about 24 MB. The file
    // must be large against the bound below, or the few large folios allowed there would hide a
    // reader that keeps everything.
    writeFile(input, TestPdf::interleavedPages(kPages, QByteArray("0 0 m 100 100 l S\n").repeated(2200)).build());
    const std::shared_ptr<const MappedFile> mapped = MappedFile::map(input);
    ASSERT_TRUE(mapped);
    PsEngineOptions options;
    options.outputPath = dir.filePath(QStringLiteral("out.pdf"));
    // Created after the input has been built and written, so that the memory used for this is not
    // counted as growth.
    const testsupport::PeakMemory peak;
    // Where the peak cannot be reset, it would still hold the earlier high point of the process
    // and say nothing about the conversion.
    if (!peak.isReset())
        GTEST_SKIP() << "the peak memory cannot be reset here";
    {
        // Opening the document and counting its pages lie inside the measured span here, so the
        // walk over the page tree has to stay within the bound as well.
        const std::unique_ptr<PdiDocument> document = PdiDocument::open(mapped, input, QString(), false);
        ASSERT_EQ(document->pageCount(), kPages);
        EXPECT_EQ(writePdfOutput(options, input, *document, 0), 0);
    }
    EXPECT_LT(peak.growth(), mapped->size() / 3);

    expectValidPdfOfPages(options.outputPath, kPages);
}

// A file read through a mapping gives back what the page import read as it goes: a large file
// is neither copied nor resident whole while its pages are written.
TEST(PdfOutputMapped, LargeFileIsNotHeldWhole)
{
    QTemporaryDir dir(qEnvironmentVariable("TESK_TEST_TMP", QDir::tempPath()) + QStringLiteral("/mapped-XXXXXX"));
    ASSERT_TRUE(dir.isValid());
    constexpr int kPages = 48;
    TestPdf pdf;
    QByteArray kids;
    QByteArray content;
    // Each page gets about 500 kB, and 48 pages about 24 MB. The changing coordinate keeps the
    // lines from being all alike.
    while (content.size() < 500000)
        content += "0 0 m 100 " + QByteArray::number(content.size() % 700) + " l S\n";
    for (int i = 0; i < kPages; ++i) {
        kids += QByteArray::number(10 + i) + " 0 R ";
        pdf.objects.insert(10 + i, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents "
                                       + QByteArray::number(100 + i) + " 0 R >>");
        // The page's number at the end makes every content stream different, so equal streams
        // cannot be stored as one.
        pdf.objects.insert(100 + i, TestPdf::streamBody(content + QByteArray::number(i) + " 0 m S"));
    }
    pdf.objects.insert(1, "<< /Type /Catalog /Pages 2 0 R >>");
    pdf.objects.insert(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + QByteArray::number(kPages) + " >>");
    const QString input = dir.filePath(QStringLiteral("large.pdf"));
    {
        const QByteArray bytes = pdf.build();
        writeFile(input, bytes);
    }
    // The test's own copies of the content are released before the measurement, as the block above
    // does with the built file. What is measured afterwards is the work of the conversion.
    content.clear();
    pdf.objects.clear();

    const std::shared_ptr<const MappedFile> mapped = MappedFile::map(input);
    ASSERT_TRUE(mapped);
    const std::unique_ptr<PdiDocument> document = PdiDocument::open(mapped, input, QString(), false);
    ASSERT_EQ(document->pageCount(), kPages);
    PsEngineOptions options;
    options.outputPath = dir.filePath(QStringLiteral("out.pdf"));
    // Unlike the test above, the document is already open at this point: the span covers only the
    // writing of the pages.
    const testsupport::PeakMemory peak;
    if (!peak.isReset())
        GTEST_SKIP() << "the peak memory cannot be reset here";
    EXPECT_EQ(writePdfOutput(options, input, *document, 0), 0);
    EXPECT_LT(peak.growth(), mapped->size() / 4);
    // The document still points at the mapping itself after the run, so at no step was it switched
    // to a copy of the data.
    EXPECT_EQ(document->fileData.constData(), mapped->data());

    expectValidPdfOfPages(options.outputPath, kPages);
}

// Pages 1-100 of a long document are converted from what those pages need: the page tree up to
// them, their objects, the catalog. The objects the conversion parses are the same for a
// document four times as long, with all pages kids of the root or in nested nodes, and the
// output holds the 100 pages.
TEST(PdfOutputLongDocument, RangeReadsOnlyWhatItsPagesNeed)
{
    QTemporaryDir dir(qEnvironmentVariable("TESK_TEST_TMP", QDir::tempPath()) + QStringLiteral("/range-XXXXXX"));
    ASSERT_TRUE(dir.isValid());
    // Pages 10.. (their contents 100000..), nodes 5000.. of `perNode` pages each (0: none).
    const auto longDocument = [](int pages, int perNode) {
        TestPdf pdf;
        QByteArray rootKids;
        QByteArray nodeKids;
        for (int i = 0; i < pages; ++i) {
            const int page = 10 + i;
            // Pages are dealt out to nodes in order: with 50 to a node, the page at index 120
            // belongs to object 5002. Pages end at object 2009 for the longest document, so the
            // number ranges of pages, nodes and contents do not meet.
            const int parent = perNode > 0 ? 5000 + i / perNode : 2;
            pdf.objects.insert(page, "<< /Type /Page /Parent " + QByteArray::number(parent)
                                         + " 0 R /MediaBox [0 0 200 200] /Contents " + QByteArray::number(100000 + i)
                                         + " 0 R >>");
            pdf.objects.insert(100000 + i, TestPdf::streamBody("0 0 m 100 100 l S % page " + QByteArray::number(i)));
            QByteArray &kids = perNode > 0 ? nodeKids : rootKids;
            kids += QByteArray::number(page) + " 0 R ";
            // A node is written when its last page has been added. The page count must therefore
            // be a multiple of `perNode`, as 500 and 2000 are of 50; pages left over would be in
            // no Kids array.
            if (perNode > 0 && (i + 1) % perNode == 0) {
                pdf.objects.insert(parent, "<< /Type /Pages /Parent 2 0 R /Kids [" + nodeKids + "] /Count "
                                               + QByteArray::number(perNode) + " >>");
                rootKids += QByteArray::number(parent) + " 0 R ";
                nodeKids.clear();
            }
        }
        pdf.objects.insert(1, "<< /Type /Catalog /Pages 2 0 R >>");
        pdf.objects.insert(2, "<< /Type /Pages /Kids [" + rootKids + "] /Count " + QByteArray::number(pages) + " >>");
        return pdf.build();
    };
    for (const int perNode : {0, 50}) {
        SCOPED_TRACE(perNode == 0 ? "flat" : "nested");
        qint64 parsed[2] = {0, 0};
        for (int i = 0; i < 2; ++i) {
            const int pages = i == 0 ? 500 : 2000;
            const QString input = dir.filePath(QStringLiteral("long%1.pdf").arg(pages));
            writeFile(input, longDocument(pages, perNode));
            const std::shared_ptr<const MappedFile> mapped = MappedFile::map(input);
            ASSERT_TRUE(mapped);
            const std::unique_ptr<PdiDocument> document = PdiDocument::open(mapped, input, QString(), false);
            // This call comes before the count is read as well, so it too must get by without
            // visiting every page of the document.
            document->giveDefaultMediaBoxes();
            PsEngineOptions options;
            options.outputPath = dir.filePath(QStringLiteral("out%1.pdf").arg(pages));
            // Page numbers start at 1 and the last one is included, which gives the 100 pages
            // checked below.
            options.firstPage = 1;
            options.lastPage = 100;
            EXPECT_EQ(writePdfOutput(options, input, *document, 0), 0);
            parsed[i] = document->objectsParsed();
            expectValidPdfOfPages(options.outputPath, 100);
        }
        // Equal counts for 500 and 2000 pages show that the work depends on the range and not on
        // the length of the document; even one extra object per skipped page would differ by 1500.
        EXPECT_EQ(parsed[0], parsed[1]);
        // A page and its contents are two objects, so 100 pages need about 200 plus the catalog
        // and the nodes of the tree. The limit leaves twice that, yet lies below the 500 page
        // objects of even the shorter document.
        EXPECT_LT(parsed[1], 400) << "about two objects a page";
    }
}
