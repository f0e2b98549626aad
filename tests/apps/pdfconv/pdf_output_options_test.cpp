// The PDF output's document options, page-box options and choice of the CMYK output profile.
#include "apps/pdfconv/pdf_conversion.h"

#include "engine/cos/pdi_document.h"
#include "engine/devices/icc/icc_profile.h"
#include "engine/pdf/option_list.h"
#include "tests/engine/cos/test_support.h"

#include "tests/apps/pdfconv/file_helpers.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

using namespace teskpdf;
using teskpdf::testing::TestPdf;

using pdfconvtest::fileBytes;

namespace {

// Builds the options through the real parser, so a table case can be written as the raw item text.
// The item <prog> goes in front of it; an empty text therefore still hands the parser one item.
PsEngineOptions optionsFrom(const QByteArray &items)
{
    PsEngineOptions options;
    parseEngineOptions(options, "<prog>" + items, nullptr);
    return options;
}

// A fixed system path: the profile test below needs the Ghostscript colour profiles installed
// there.
const QString kCmykProfile = QStringLiteral("/usr/share/color/icc/ghostscript/default_cmyk.icc");
// CMYK with an XYZ connection space: it has no output table the converter can use.
const QString kRgbProfile = QStringLiteral("/usr/share/color/icc/ghostscript/default_rgb.icc");

std::unique_ptr<PdiDocument> open(const TestPdf &pdf)
{
    return PdiDocument::open(pdf.build(), QStringLiteral("test.pdf"), QString(), false);
}

} // namespace

// Compares the whole text, so the order of the options and the blank after each one count too. A
// known short version is expanded (1A gives PDF/X-1a:2003), a full name passes through in braces
// with its case kept, and a PDF/A version such as 2b falls back to PDF/A-1b:2005.
TEST(PdfOutputOptions, DocumentOptionText)
{
    struct Case {
        QByteArray items;
        QString text;
        // True in the cases that yield a pdfx or pdfa option; PDF/UA alone leaves it false.
        bool standard;
    } cases[] = {
        {"", "errorpolicy=exception ", false},
        {"<-m><xpdfx=1>", "errorpolicy=exception pdfx=PDF/X-3:2003 ", true},
        {"<-m><xpdfx=1><-m><xpdfxversion=1A>", "errorpolicy=exception pdfx=PDF/X-1a:2003 ", true},
        {"<-m><xpdfx=1><-m><xpdfxversion=pdf/x-4>", "errorpolicy=exception pdfx={pdf/x-4} ", true},
        // an empty xpdfx value asks for nothing, and a version alone does not either
        {"<-m><xpdfx><-m><xpdfxversion=PDF/X-4>", "errorpolicy=exception ", false},
        {"<-m><xpdfa=1>", "errorpolicy=exception pdfa=PDF/A-1b:2005 ", true},
        {"<-m><xpdfa=1><-m><xpdfaversion=PDF/A-2b>", "errorpolicy=exception pdfa={PDF/A-2b} ", true},
        {"<-m><xpdfa=1><-m><xpdfaversion=2b>", "errorpolicy=exception pdfa=PDF/A-1b:2005 ", true},
        // PDF/X wins over PDF/A, PDF/A over PDF/UA
        {"<-m><xpdfa=1><-m><xpdfx=1><-m><xpdfua=1>", "errorpolicy=exception pdfx=PDF/X-3:2003 ", true},
        {"<-m><xpdfua=1><-m><xpdfa=1>", "errorpolicy=exception pdfa=PDF/A-1b:2005 ", true},
        {"<-m><xpdfua=1>", "errorpolicy=exception tagged=true lang=en ", false},
        {"<-M><forcepdflevel=14>", "errorpolicy=exception compatibility=1.4 ", false},
        {"<-M><forcepdflevel=18>", "errorpolicy=exception ", false},
        {"<-M><forcepdflevel=11>", "errorpolicy=exception ", false},
        // a standard decides the version itself
        {"<-M><forcepdflevel=15><-m><xpdfa=1>", "errorpolicy=exception pdfa=PDF/A-1b:2005 ", true},
        {"<-M><forcepdflevel=15><-m><xpdfua=1><-M><linearize=false>",
         "errorpolicy=exception tagged=true lang=en compatibility=1.5 linearize=true ", false},
    };
    for (const Case &c : cases) {
        const DocumentOptions result = documentOptionText(optionsFrom(c.items));
        EXPECT_EQ(result.text, c.text) << c.items.constData();
        EXPECT_EQ(result.requestsStandard, c.standard) << c.items.constData();
    }
}

TEST(PdfOutputOptions, CallerVersionsCannotAddOptions)
{
    // A version holding blanks, braces and further options stays one value of its key.
    const QString hostile = QStringLiteral("PDF/X-4} compatibility=1.3 {x \\");
    // The fields are set directly, without the item parser, so the blanks and braces reach
    // documentOptionText exactly as written here.
    PsEngineOptions options;
    options.xpdfx = QStringLiteral("1");
    // Simply wrapping this text in braces would not hold it: its own } would end the value early
    // and leave compatibility=1.3 as a separate option, and the final backslash would stand right
    // before the closing brace.
    options.xpdfxversion = hostile;
    // Reading the text back with OptionList checks the round trip and does not tie the test to one
    // way of escaping.
    OptionList pdfx(documentOptionText(options).text);
    EXPECT_EQ(pdfx.keys(), (QStringList{"errorpolicy", "pdfx"}));
    EXPECT_EQ(pdfx.getString(QStringLiteral("pdfx")), hostile);
    EXPECT_EQ(pdfx.getString(QStringLiteral("errorpolicy")), QStringLiteral("exception"));

    // Starts from fresh options because PDF/X wins over PDF/A: a leftover xpdfx would keep the
    // pdfa option from appearing.
    options = PsEngineOptions();
    options.xpdfa = QStringLiteral("1");
    options.xpdfaversion = QStringLiteral("PDF/A-2b linearize=true");
    OptionList pdfa(documentOptionText(options).text);
    EXPECT_EQ(pdfa.keys(), (QStringList{"errorpolicy", "pdfa"}));
    EXPECT_EQ(pdfa.getString(QStringLiteral("pdfa")), options.xpdfaversion);
    EXPECT_EQ(pdfa.getString(QStringLiteral("errorpolicy")), QStringLiteral("exception"));
}

// The level is ten times the version, so 14 gives 1.4. The cases 11 and 18 sit just outside the
// accepted range and give an empty text, as do zero and a negative level.
TEST(PdfOutputOptions, PdfVersionText)
{
    const std::pair<int, QString> cases[] = {{11, ""}, {12, "1.2"}, {14, "1.4"}, {17, "1.7"},
                                             {18, ""}, {0, ""},     {-14, ""},   {20, ""}};
    for (const auto &[level, text] : cases)
        EXPECT_EQ(pdfVersionText(level), text) << level;
}

TEST(PdfOutputOptions, PageBoxesTurnWithThePage)
{
    // MediaBox 10 20 110 220 (W 100, H 200); the boxes are inherited from the page tree node
    // except the TrimBox, which the page holds through a reference.
    TestPdf pdf;
    pdf.objects.insert(1, "<< /Type /Catalog /Pages 2 0 R >>");
    pdf.objects.insert(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [10 20 110 220]"
                          " /CropBox [20 30 100.5 200] /ArtBox [1 2 3] >>");
    // The BleedBox names its corners in reverse order. It must be put in order first, and then
    // equals the MediaBox, which gives 0 0 100 200 in the unrotated case.
    pdf.objects.insert(3, "<< /Type /Page /Parent 2 0 R /TrimBox 4 0 R /BleedBox [110 220 10 20] >>");
    pdf.objects.insert(4, "[25 35 95 195]");
    const auto doc = open(pdf);
    const CosObj page = doc->page(1);

    // pageBox finds the inherited box and returns it in the page's own coordinates, without moving
    // it to the origin.
    const std::optional<PageBox> media = pageBox(*doc, page, "MediaBox");
    ASSERT_TRUE(media);
    EXPECT_EQ((std::array{media->x0, media->y0, media->x1, media->y1}), (std::array{10.0, 20.0, 110.0, 220.0}));
    EXPECT_FALSE(pageBox(*doc, page, "ArtBox")); // three numbers only

    // Boxes are first made relative to the MediaBox corner: the CropBox 20 30 100.5 200 becomes 10
    // 10 90.5 180. At 90 degrees x0 y0 x1 y1 turns into y0, W-x1, y1, W-x0, so 10 9.5 180 90; at
    // 180 both axes are mirrored; at 270 it is H-y1, x0, H-y0, x1, so 20 10 190 90.5. An angle
    // that is no quarter turn, such as 45, counts as 0. The malformed ArtBox yields no option.
    struct Case {
        int rotation;
        QString text;
    } cases[] = {
        {0, "cropbox={10 10 90.5 180} trimbox={15 15 85 175} bleedbox={0 0 100 200} "},
        {90, "cropbox={10 9.5 180 90} trimbox={15 15 175 85} bleedbox={0 0 200 100} "},
        {180, "cropbox={9.5 20 90 190} trimbox={15 25 85 185} bleedbox={0 0 100 200} "},
        {270, "cropbox={20 10 190 90.5} trimbox={25 15 185 85} bleedbox={0 0 200 100} "},
        {45, "cropbox={10 10 90.5 180} trimbox={15 15 85 175} bleedbox={0 0 100 200} "},
    };
    // The arguments are the MediaBox corner and its unrotated width and height; they stay the same
    // for every rotation.
    for (const Case &c : cases)
        EXPECT_EQ(pageBoxOptions(*doc, page, 10, 20, 100, 200, c.rotation), c.text) << c.rotation;
}

TEST(PdfOutputOptions, CmykOutputProfileChoice)
{
    // The source carries two output intents: an RGB one (not usable) and a CMYK one.
    const QByteArray rgb = fileBytes(kRgbProfile);
    const QByteArray cmyk = fileBytes(kCmykProfile);
    TestPdf withIntent;
    // The RGB intent comes first, so the search has to go on past an unusable entry to reach the
    // CMYK one. One intent is a reference and the other is written inline, which covers both
    // forms.
    withIntent.objects.insert(1, "<< /Type /Catalog /Pages 2 0 R /OutputIntents [5 0 R << /S /GTS_PDFX"
                                 " /DestOutputProfile 6 0 R >>] >>");
    withIntent.objects.insert(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 10 10] >>");
    withIntent.objects.insert(3, "<< /Type /Page /Parent 2 0 R >>");
    withIntent.objects.insert(5, "<< /S /GTS_PDFX /DestOutputProfile 7 0 R >>");
    withIntent.objects.insert(6, TestPdf::streamBody(cmyk, "/N 4"));
    withIntent.objects.insert(7, TestPdf::streamBody(rgb, "/N 3"));
    const auto source = open(withIntent);
    TestPdf plain = TestPdf::onePage();
    const auto bare = open(plain);
    // The folder and the profile in it are deleted when dir goes out of scope, so it has to live
    // until the last case has run.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString cmykWithoutOutputTable = dir.filePath(QStringLiteral("no-b2a.icc"));
    pdfconvtest::writeFile(cmykWithoutOutputTable, pdfconvtest::cmykProfileWithoutOutputTable());

    struct Case {
        const char *name;
        QByteArray items;
        // Borrowed pointer: source and bare own the documents and must outlive the table.
        PdiDocument *document;
        bool found;
    } cases[] = {
        {"cmykprofile file", "<-M><cmykprofile=" + kCmykProfile.toUtf8() + ">", bare.get(), true},
        {"xiccprofile file", "<-m><xiccprofile=" + kCmykProfile.toUtf8() + ">", bare.get(), true},
        {"an RGB profile and a CMYK one without output table are passed over",
         "<-M><cmykprofile=" + kRgbProfile.toUtf8() + "><-m><xiccprofile=" + cmykWithoutOutputTable.toUtf8() + ">",
         bare.get(), false},
        {"a missing file is passed over, the source's intent used", "<-M><cmykprofile=/nonexistent/profile.icc>",
         source.get(), true},
        {"nothing anywhere", "", bare.get(), false},
        {"a folder is no profile", "<-M><cmykprofile=/usr/share/color/icc>", bare.get(), false},
    };
    for (const Case &c : cases) {
        const std::shared_ptr<PsIccProfile> profile = chooseCmykOutputProfile(optionsFrom(c.items), *c.document);
        EXPECT_EQ(profile != nullptr, c.found) << c.name;
        // EXPECT_EQ does not stop the test, and a null profile is the expected result in some
        // cases, so the fields are read only behind this check.
        if (profile) {
            EXPECT_EQ(profile->channelCount, 4) << c.name;
            EXPECT_TRUE(profile->outputTable) << c.name;
        }
    }
}
