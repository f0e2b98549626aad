// Imported PDF pages: opening documents and pages, page information, placing pages as form
// XObjects (content, resources, groups, page boxes) and copying output intents. Sources are
// small documents built in code and handed over as virtual files; outputs are read with qpdf.
#include "engine/pdf/pdf_engine.h"

#include "engine/cos/pdi_document.h"
#include "engine/devices/icc/icc_profile.h"
#include "pdf_test_support.h"
#include "tests/engine/cos/test_support.h"

#include <QFile>
#include <QJsonArray>

#include <gtest/gtest.h>

using namespace teskpdf;
using enginetest::PdfJson;
using teskpdf::testing::TestPdf;

namespace {

// Both profiles are installed with Ghostscript and read from disk. The tests depend on their
// colour models: whether a form gains a DefaultRGB space follows from the intent's.
const char *const cmykProfile = "/usr/share/color/icc/ghostscript/default_cmyk.icc";
const char *const rgbProfile = "/usr/share/color/icc/ghostscript/default_rgb.icc";

// A one-page source whose page dictionary (object 3) holds the given entries besides Type,
// Parent and Contents 4 0 R; extra objects from 10 on.
TestPdf sourcePage(const QByteArray &pageEntries, const QMap<int, QByteArray> &extra = {},
                   const QByteArray &content = "0 0 m 10 10 l S")
{
    TestPdf pdf = TestPdf::onePage(content);
    pdf.objects.insert(3, "<< /Type /Page /Parent 2 0 R /Contents 4 0 R " + pageEntries + " >>");
    for (auto it = extra.cbegin(); it != extra.cend(); ++it)
        pdf.objects.insert(it.key(), it.value());
    return pdf;
}

// A finished output read back: the file, qpdf's objects, and helpers for the first page.
struct Written {
    // Kept as a member because the file must outlive the constructor: content() and formData() run
    // qpdf on it again at each call.
    std::unique_ptr<QTemporaryDir> dir = enginetest::makeTempDir();
    QString path;
    PdfJson json;

    explicit Written(const QByteArray &bytes)
    {
        path = dir->filePath("out.pdf");
        enginetest::writeFile(path, bytes);
        // Exit code 0 is required, so a file that qpdf merely warns about (code 3) fails as well.
        // Each output is thereby checked as a whole before its objects are compared.
        const enginetest::ToolResult check = enginetest::runTool("qpdf", {"--check", path});
        EXPECT_EQ(check.exitCode, 0) << check.out.toStdString() << check.err.toStdString();
        json = enginetest::readPdfJson(path);
    }
    QJsonObject page(int index = 0) const { return json.pages().value(index); }
    QByteArray content(int index = 0) const
    {
        return enginetest::streamData(path, enginetest::refNum(page(index).value("/Contents")));
    }
    QJsonObject xobjects(int index = 0) const
    {
        return json.dict(json.dict(page(index).value("/Resources")).value("/XObject"));
    }
    // The form drawn under a resource name, and its decoded data.
    QJsonObject form(const QString &name, int index = 0) const { return json.dict(xobjects(index).value(name)); }
    QByteArray formData(const QString &name, int index = 0) const
    {
        return enginetest::streamData(path, enginetest::refNum(xobjects(index).value(name)));
    }
};

QJsonArray numbers(std::initializer_list<double> values)
{
    QJsonArray array;
    for (double v : values)
        array.append(v);
    return array;
}

// Opens page 1 of the source with pageOptions, places it at (x, y) with fitOptions on a page
// of the given size in a document with documentOptions, and returns the output.
QByteArray placeOnce(const TestPdf &source, const QString &documentOptions, const QString &fitOptions, double x = 0,
                     double y = 0, const QString &pageOptions = {}, const char *intentProfile = nullptr,
                     const std::shared_ptr<PdiFarbziel> &target = nullptr)
{
    // The order matters: the intent is loaded and the colour target set before the page is placed,
    // since fit_pdi_page makes the form and depends on both. The empty file name leaves the
    // finished bytes in resultBuffer.
    PdfEngine engine;
    engine.begin_document({}, documentOptions);
    if (intentProfile)
        engine.load_iccprofile(QString::fromLatin1(intentProfile), "usage=outputintent");
    engine.setColorTarget(target);
    engine.create_pvf("source.pdf", source.build(), {});
    // With errorpolicy=exception a source that cannot be opened throws at once, instead of giving
    // -1 that the next call would take as a handle.
    const int doc = engine.open_pdi_document("source.pdf", "errorpolicy=exception");
    const int page = engine.open_pdi_page(doc, 1, pageOptions + " errorpolicy=exception");
    // Width and height 0 give the page its default size, 595 by 842 as CloneBoxesAndAdjustPage
    // expects.
    engine.begin_page_ext(0, 0, {});
    engine.fit_pdi_page(page, x, y, fitOptions);
    engine.end_page_ext({});
    engine.end_document({});
    return engine.resultBuffer;
}

} // namespace

// The tables go from pages that open, over failures reported as -1 with lastError, to failures
// that throw. The closing calls come last because they make handles unusable.
TEST(PdiPages, OpeningAndPageInformation)
{
    PdfEngine engine;
    engine.create_pvf("plain.pdf", sourcePage("/MediaBox [612 792 0 0]").build(), {});
    // The crop box is 110 - 10 = 100 wide and 220 - 20 = 200 high, and the quarter turn swaps that
    // to 200 by 100. The BleedBox of three numbers serves the error table below.
    engine.create_pvf("boxes.pdf", sourcePage("/CropBox [10 20 110 220] /Rotate -90 /BleedBox [1 2 3]").build(), {});
    engine.create_pvf("odd.pdf", sourcePage("/Rotate 45.7 /MediaBox [0 0 100 50]").build(), {});
    // The page itself has neither Rotate nor MediaBox. Both come from its parent, object 2: 450 -
    // 360 = 90, so the 30 by 40 box reads as 40 by 30.
    engine.create_pvf("inherited.pdf",
                      [] {
                          TestPdf pdf = sourcePage("");
                          pdf.objects.insert(
                              2, "<< /Type /Pages /Kids [3 0 R] /Count 1 /Rotate 450 /MediaBox [0 0 30 40] >>");
                          return pdf.build();
                      }(),
                      {});
    engine.create_pvf("text.pdf", "no header here", {});

    const int plain = engine.open_pdi_document("plain.pdf", {});
    const int boxes = engine.open_pdi_document("boxes.pdf", "infomode shrug");
    const int odd = engine.open_pdi_document("odd.pdf", {});
    const int inherited = engine.open_pdi_document("inherited.pdf", {});
    ASSERT_EQ(std::vector<int>({plain, boxes, odd, inherited}), std::vector<int>({0, 1, 2, 3}));

    struct Row {
        int doc;
        const char *options;
        double width, height, rotate;
    } rows[] = {
        // MediaBox corners in any order; the default crop falls back to the MediaBox.
        {plain, "", 612, 792, 0},
        {plain, "pdiusebox=MEDIA", 612, 792, 0},
        // Rotate -90 is 270: width and height swap. TrimBox is absent: the CropBox is used,
        // and with pdiusebox=media the page's inherited MediaBox.
        {boxes, "pdiusebox=trim", 200, 100, 270},
        {boxes, "pdiusebox=media", 792, 612, 270},
        // Rotate 450 and the box inherited from the page tree.
        {inherited, "", 40, 30, 90},
        // A Real Rotate is truncated; 45 is no quarter turn, so nothing swaps.
        {odd, "", 100, 50, 45},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.options);
        const int page = engine.open_pdi_page(row.doc, 1, row.options);
        ASSERT_GE(page, 0) << engine.lastError.message.toStdString();
        EXPECT_EQ(engine.info_pdi_page(page, "width", {}), row.width);
        EXPECT_EQ(engine.info_pdi_page(page, "height", {}), row.height);
        EXPECT_EQ(engine.info_pdi_page(page, "rotate", {}), row.rotate);
        EXPECT_EQ(engine.info_pdi_page(page, "pagenumber", {}), 1);
        // The xid is the object number of the page's form in the output, and 0 as long as the page
        // has not been placed.
        EXPECT_EQ(engine.info_pdi_page(page, "xid", {}), 0);
    }

    // These failures come back as -1 because the policy is return, legacy or left to its default.
    // An empty message means that the code alone is compared.
    struct ErrorRow {
        const char *what;
        std::function<double()> call;
        int code;
        QString message;
    } errors[] = {
        {"not a PDF, return", [&] { return engine.open_pdi_document("text.pdf", "errorpolicy=return"); }, 6000,
         "File 'text.pdf' is not a PDF document"},
        {"missing file", [&] { return engine.open_pdi_document("absent.pdf", {}); }, 3002, {}},
        {"page 0", [&] { return engine.open_pdi_page(plain, 0, {}); }, 2110, "Page number 0 out of range (1..1)"},
        {"page 2", [&] { return engine.open_pdi_page(plain, 2, "errorpolicy=legacy"); }, 2110,
         "Page number 2 out of range (1..1)"},
        {"box of three numbers", [&] { return engine.open_pdi_page(boxes, 1, "pdiusebox=bleed"); }, 6000,
         "Page 1 has no valid page box"},
        {"unknown box keyword", [&] { return engine.open_pdi_page(plain, 1, "pdiusebox=paper"); }, 2102,
         "Illegal keyword 'paper' for option 'pdiusebox'"},
    };
    for (const ErrorRow &row : errors) {
        SCOPED_TRACE(row.what);
        // Cleared for each row, since a code left by the row before could otherwise pass for this
        // one's.
        engine.lastError = PdfLastError();
        EXPECT_EQ(row.call(), -1);
        EXPECT_EQ(engine.lastError.code, row.code);
        if (!row.message.isEmpty()) {
            EXPECT_EQ(engine.lastError.message, row.message);
        }
    }

    // Some rows throw because the policy asks for it, others in spite of errorpolicy=return or the
    // default: an unknown handle, a bad usetags value, a keyword or action in the wrong case, and
    // a call outside a page.
    struct ThrowRow {
        const char *what;
        std::function<void()> call;
        int code;
        QString message;
    } throws[] = {
        {"not a PDF, exception", [&] { engine.open_pdi_document("text.pdf", "errorpolicy=exception"); }, 6000,
         "File 'text.pdf' is not a PDF document"},
        {"page 0, exception", [&] { engine.open_pdi_page(plain, 0, "errorpolicy=exception"); }, 2110,
         "Page number 0 out of range (1..1)"},
        {"bad document handle", [&] { engine.open_pdi_page(7, 1, "errorpolicy=return"); }, 1003,
         "Invalid PDI document handle 7"},
        {"bad usetags whatever the policy", [&] { engine.open_pdi_page(plain, 1, "usetags=maybe"); }, 2102, {}},
        {"bad page handle", [&] { engine.info_pdi_page(99, "width", {}); }, 1003, "Invalid PDI page handle 99"},
        {"keyword case", [&] { engine.info_pdi_page(0, "Width", {}); }, 2101,
         "Unknown keyword 'Width' in info_pdi_page()"},
        {"unknown action", [&] { engine.process_pdi(plain, -1, "action=CopyOutputIntent"); }, 1001,
         "process_pdi(): action 'CopyOutputIntent' is not supported"},
        {"fit outside a page", [&] { engine.fit_pdi_page(0, 0, 0, {}); }, 1002, {}},
    };
    for (const ThrowRow &row : throws) {
        SCOPED_TRACE(row.what);
        try {
            row.call();
            ADD_FAILURE() << "no exception";
        } catch (const PdfException &e) {
            EXPECT_EQ(e.code, row.code);
            if (!row.message.isEmpty()) {
                EXPECT_EQ(e.message, row.message);
            }
        }
    }

    // Closing: handles are not reused, pages of a closed document stay but cannot be placed.
    engine.close_pdi_page(0);
    EXPECT_THROW(engine.info_pdi_page(0, "width", {}), PdfException);
    engine.close_pdi_document(plain);
    // The closed handle counts as invalid, so errorpolicy=return does not prevent the exception.
    // The next open gives 4, as 0 to 3 were used and the failed opens in between took no number.
    EXPECT_THROW(engine.open_pdi_page(plain, 1, "errorpolicy=return"), PdfException);
    EXPECT_EQ(engine.open_pdi_document("plain.pdf", {}), 4);
}

// Compares the exact operators that a placement writes to the page. All positioning happens in
// these cm lines, and the form keeps the source's content and coordinates.
TEST(PdiPages, PlacementLinesAndSharedForm)
{
    // The cm nearest to Do acts on the form first. For Rotate 90 the matrix 0 -1 1 0 0 612 sends
    // (x, y) to (y, 612 - x): the corner (612, 0) lands on (0, 0) and (0, 792) on (792, 612), so
    // the turned page fills 792 by 612 units from the placement point. For the moved box the last
    // line shifts the corner (50, 60) to the origin before the placement at (10, 20) takes effect.
    struct Row {
        const char *what;
        QByteArray pageEntries;
        double x, y;
        const char *options;
        // In the fitted row meet takes the smaller of 100 / 200 and 100 / 100, so the scale is 0.5
        // and the page becomes 100 by 50. Centring halves the 50 units left in height, which gives
        // the shift of 25.
        QByteArray lines; // the page's content
    } rows[] = {
        {"plain", "/MediaBox [0 0 200 100]", 0, 0, "", "q\n1 0 0 1 0 0 cm\n1 0 0 1 0 0 cm\n/P0 Do\nQ\n"},
        {"rotate 90", "/MediaBox [0 0 612 792] /Rotate 90", 0, 0, "",
         "q\n1 0 0 1 0 0 cm\n0 -1 1 0 0 612 cm\n1 0 0 1 0 0 cm\n/P0 Do\nQ\n"},
        {"rotate 180", "/MediaBox [0 0 612 792] /Rotate 180", 0, 0, "",
         "q\n1 0 0 1 0 0 cm\n-1 0 0 -1 612 792 cm\n1 0 0 1 0 0 cm\n/P0 Do\nQ\n"},
        {"rotate 270", "/MediaBox [0 0 612 792] /Rotate 270", 0, 0, "",
         "q\n1 0 0 1 0 0 cm\n0 1 -1 0 792 0 cm\n1 0 0 1 0 0 cm\n/P0 Do\nQ\n"},
        {"moved box", "/MediaBox [50 60 250 360]", 10, 20, "",
         "q\n1 0 0 1 10 20 cm\n1 0 0 1 0 0 cm\n1 0 0 1 -50 -60 cm\n/P0 Do\nQ\n"},
        {"fitted into a box", "/MediaBox [0 0 200 100]", 0, 0, "boxsize={100 100} fitmethod=meet position=center",
         "q\n1 0 0 1 0 25 cm\n0.5 0 0 0.5 0 0 cm\n1 0 0 1 0 0 cm\n/P0 Do\nQ\n"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        const Written out(placeOnce(sourcePage(row.pageEntries), {}, QString::fromLatin1(row.options), row.x, row.y,
                                    "pdiusebox=media"));
        EXPECT_EQ(out.content().toStdString(), row.lines.toStdString());
        const QJsonObject form = out.form("/P0");
        EXPECT_EQ(form.value("/Subtype").toString(), "/Form");
        // A Matrix in the form would act on top of the cm lines and transform the page twice.
        EXPECT_FALSE(form.contains("/Matrix"));
        EXPECT_EQ(out.formData("/P0"), "0 0 m 10 10 l S");
    }

    // The same page handle placed twice: one form, two Do lines of the same name, and the
    // form's number known before the second placement.
    PdfEngine engine;
    engine.begin_document({}, {});
    engine.create_pvf("s.pdf", sourcePage("/MediaBox [0 0 200 100]").build(), {});
    const int doc = engine.open_pdi_document("s.pdf", {});
    const int page = engine.open_pdi_page(doc, 1, {});
    engine.begin_page_ext(400, 400, {});
    engine.fit_pdi_page(page, 0, 0, {});
    const double xid = engine.info_pdi_page(page, "xid", {});
    EXPECT_GT(xid, 0);
    engine.fit_pdi_page(page, 200, 200, "scale=0.5");
    EXPECT_EQ(engine.info_pdi_page(page, "xid", {}), xid);
    engine.end_page_ext({});
    engine.end_document({});
    // The number meant an object of the finished output, so it is reset when the document ends,
    // while the page handle still answers.
    EXPECT_EQ(engine.info_pdi_page(page, "xid", {}), 0);
    const Written out(engine.resultBuffer);
    EXPECT_EQ(out.content().count("/P0 Do"), 2);
    EXPECT_EQ(out.xobjects().size(), 1);
    EXPECT_EQ(enginetest::refNum(out.xobjects().value("/P0")), int(xid));
}

// One source page is placed at (100, 50) with different options. No pdiusebox is given, so the
// crop box, 580 by 780, is what gets placed.
TEST(PdiPages, CloneBoxesAndAdjustPage)
{
    const TestPdf source = sourcePage("/MediaBox [0 0 600 800] /CropBox [10 10 590 790] /BleedBox [5 5 595 795]");
    // With cloneboxes the source's boxes are shifted by the placement point: the MediaBox ends at
    // 600 + 100 and 800 + 50, the CropBox starts at 10 + 100 and 10 + 50. With adjustpage the page
    // becomes 580 + 100 by 780 + 50, and at half scale 290 + 100 by 390 + 50. Without either
    // option it keeps the default size.
    struct Row {
        const char *options;
        QJsonArray mediaBox;
        QJsonArray cropBox;  // empty: none
        QJsonArray bleedBox; // empty: none
        bool trimBox;        // the output page keeps the TrimBox it was begun with
    } rows[] = {
        {"cloneboxes=true", numbers({0, 0, 700, 850}), numbers({110, 60, 690, 840}), numbers({105, 55, 695, 845}),
         false},
        // adjustpage sizes the page to the placed (crop) box plus the placement point.
        {"adjustpage=true", numbers({0, 0, 680, 830}), {}, {}, true},
        {"adjustpage=true scale=0.5", numbers({0, 0, 390, 440}), {}, {}, true},
        {"", numbers({0, 0, 595, 842}), {}, {}, true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.options);
        PdfEngine engine;
        engine.begin_document({}, {});
        engine.create_pvf("s.pdf", source.build(), {});
        const int page = engine.open_pdi_page(engine.open_pdi_document("s.pdf", {}), 1, {});
        // This TrimBox has no counterpart in the source, so it shows whether cloneboxes replaces
        // the whole set of boxes or just adds to it.
        engine.begin_page_ext(0, 0, "trimbox={20 20 40 40}");
        engine.fit_pdi_page(page, 100, 50, QString::fromLatin1(row.options));
        engine.end_page_ext({});
        engine.end_document({});
        const Written out(engine.resultBuffer);
        const QJsonObject dict = out.page();
        EXPECT_EQ(dict.value("/MediaBox").toArray(), row.mediaBox);
        // A box missing from the page reads as an empty array, which is how the rows express none.
        EXPECT_EQ(dict.value("/CropBox").toArray(), row.cropBox);
        EXPECT_EQ(dict.value("/BleedBox").toArray(), row.bleedBox);
        EXPECT_EQ(dict.contains("/TrimBox"), row.trimBox);
        // The crop corner (10, 10) goes to (110, 60), so the source's (0, 0) falls on (100, 50).
        // The option is turned into a QByteArray because comparing two char pointers would compare
        // addresses.
        if (QByteArray(row.options) == "cloneboxes=true") {
            // The media box's lower left corner lands on the placement point.
            EXPECT_TRUE(out.content().startsWith("q\n1 0 0 1 110 60 cm\n1 0 0 1 0 0 cm\n1 0 0 1 -10 -10 cm\n"))
                << out.content().toStdString();
        }
    }
}

TEST(PdiPages, FormContentResourcesAndGroups)
{
    const QByteArray group = "/Group << /S /Transparency /CS /DeviceRGB >>";
    // Under PDF/A a CMYK intent does not cover device RGB, so the form's ColorSpace gains
    // DefaultRGB next to its own entries; with an RGB intent, and in the PDF/X rows, nothing is
    // added. The group is dropped for PDF/X-3 and PDF/A-1, which allow no transparency, and kept
    // for PDF/X-4 or without conformance. A row counts 0 where no group is dropped or no target is
    // set.
    struct Row {
        const char *what;
        TestPdf source;
        const char *documentOptions;
        const char *intentProfile;
        bool withTarget;
        QByteArray formData;
        bool groupKept;
        int counted;              // transparency groups counted by the colour target
        QStringList resourceKeys; // keys of the form's Resources
        QString colorSpaceKeys;   // keys of its ColorSpace dictionary, joined by blanks
    } rows[] = {
        {"no resources under PDF/A with a CMYK intent",
         sourcePage(""),
         "pdfa=PDF/A-2b",
         cmykProfile,
         false,
         "0 0 m 10 10 l S",
         false,
         0,
         {"/ColorSpace"},
         "/DefaultRGB"},
        {"no resources under PDF/A with an RGB intent",
         sourcePage(""),
         "pdfa=PDF/A-2b",
         rgbProfile,
         false,
         "0 0 m 10 10 l S",
         false,
         0,
         {},
         ""},
        {"own colour spaces under PDF/A keep theirs and gain the default",
         sourcePage("/Resources << /ColorSpace << /CS0 /DeviceGray >> >>"),
         "pdfa=PDF/A-2b",
         cmykProfile,
         false,
         "0 0 m 10 10 l S",
         false,
         0,
         {"/ColorSpace"},
         "/CS0 /DefaultRGB"},
        {"group kept for PDF/X-4",
         sourcePage(group),
         "pdfx=PDF/X-4",
         cmykProfile,
         false,
         "0 0 m 10 10 l S",
         true,
         0,
         {},
         ""},
        {"group dropped for PDF/X-3",
         sourcePage(group),
         "pdfx=PDF/X-3:2003",
         cmykProfile,
         false,
         "0 0 m 10 10 l S",
         false,
         0,
         {},
         ""},
        {"group dropped for PDF/A-1 and counted by the target",
         sourcePage(group),
         "pdfa=PDF/A-1b",
         cmykProfile,
         true,
         "0 0 m 10 10 l S",
         false,
         1,
         {"/ColorSpace"},
         "/DefaultRGB"},
        {"groups in the resources counted too under PDF/X-3",
         sourcePage(group + " /Resources << /XObject << /F 10 0 R >> >>",
                    {{10, TestPdf::streamBody("", "/Subtype /Form /BBox [0 0 1 1] /StructParents 2 " + group)}}),
         "pdfx=PDF/X-3:2003",
         cmykProfile,
         true,
         "0 0 m 10 10 l S",
         false,
         2,
         {"/XObject"},
         ""},
        {"structure keys dropped, group kept without conformance",
         sourcePage(group + " /StructParents 0 /Resources << /XObject << /F 10 0 R >> >>",
                    {{10, TestPdf::streamBody("", "/Subtype /Form /BBox [0 0 1 1] /StructParents 2")}}),
         "",
         nullptr,
         true,
         "0 0 m 10 10 l S",
         true,
         0,
         {"/XObject"},
         ""},
        {"two content streams joined with line feeds",
         [] {
             TestPdf pdf = sourcePage("");
             // The 99 in the array is no reference and is passed over; the streams on both sides
             // of it must still be joined.
             pdf.objects.insert(3, "<< /Type /Page /Parent 2 0 R /Contents [4 0 R 99 11 0 R] >>");
             pdf.objects.insert(11, TestPdf::streamBody("1 g", "/Filter /ASCIIHexDecode"));
             // The body becomes the hexadecimal form of the same three characters, closed by >, so
             // it is 7 bytes long and Length has to follow. The expected content shows that each
             // stream is decoded before joining and that a line feed follows the last one too.
             pdf.objects[11].replace("1 g", "312067>");
             pdf.objects[11].replace("/Length 3", "/Length 7");
             return pdf;
         }(),
         "",
         nullptr,
         false,
         "0 0 m 10 10 l S\n1 g\n",
         false,
         0,
         {},
         ""},
        {"one stream named twice in the contents array",
         [] {
             TestPdf pdf = sourcePage("");
             pdf.objects.insert(3, "<< /Type /Page /Parent 2 0 R /Contents [4 0 R 4 0 R] >>");
             return pdf;
         }(),
         "",
         nullptr,
         false,
         "0 0 m 10 10 l S\n0 0 m 10 10 l S\n",
         false,
         0,
         {},
         ""},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        // The target is left as constructed, without a profile or conversion functions, so content
        // and resources come through unchanged and it serves to count dropped groups.
        auto target = row.withTarget ? std::make_shared<PdiFarbziel>() : nullptr;
        const Written out(placeOnce(row.source, row.documentOptions, {}, 0, 0, {}, row.intentProfile, target));
        const QJsonObject form = out.form("/P0");
        EXPECT_EQ(out.formData("/P0"), row.formData);
        EXPECT_EQ(form.contains("/Group"), row.groupKept);
        // StructParents is an index into the source document's parent tree and means nothing in
        // the output. It must go from the page's form and, as checked further down, from a form
        // nested in its resources.
        EXPECT_FALSE(form.contains("/StructParents"));
        if (target) {
            // Groups in the resources add to the page's own: the row with a group on the page and
            // one on form F expects 2.
            EXPECT_EQ(target->droppedGroups, row.counted);
        }
        const QJsonObject resources = out.json.dict(form.value("/Resources"));
        // QJsonObject returns its keys sorted, so the rows list them in that order; a form without
        // Resources gives an empty list.
        EXPECT_EQ(resources.keys(), row.resourceKeys);
        const QJsonObject spaces = out.json.dict(resources.value("/ColorSpace"));
        EXPECT_EQ(spaces.keys().join(' '), row.colorSpaceKeys);
        const QJsonObject inner = out.json.dict(out.json.dict(resources.value("/XObject")).value("/F"));
        EXPECT_FALSE(inner.contains("/StructParents"));
    }
}

// With a conversion installed in the colour target, the page's content and resources go
// through it; the engine keeps only the page group's drop and count.
TEST(PdiPages, ColourConversionOfThePageForm)
{
    // The lambdas below write into this record by reference, so each block declares its Calls
    // before the target and the record is destroyed after it.
    struct Calls {
        QList<QByteArray> contents;
        QList<CosObj::Kind> resourceKinds; // what the content conversion was handed
        int objects = 0;
    };
    const auto makeTarget = [](Calls &calls, bool withFunctions) {
        auto target = std::make_shared<PdiFarbziel>();
        target->profile = std::make_shared<PsIccProfile>();
        if (withFunctions) {
            target->convertContentStream = [&calls](PdiDocument &document, const CosObj &resources,
                                                    const QByteArray &content, PdiObjectMap &, PdfOutput &,
                                                    PdiFarbziel &) {
                calls.contents << content;
                // The kind is noted after resolving, so a reference would do as well as a
                // dictionary. The object conversion is stricter: its value must be the dictionary
                // itself, although the source names it as 10 0 R.
                calls.resourceKinds << document.resolve(resources).kind;
                return QByteArray("converted ") + content;
            };
            target->convertPdfObject = [&calls](PdiDocument &, const CosObj &value, PdiObjectMap &, PdfOutput &,
                                                PdiFarbziel &, const CosObj &resources) {
                ++calls.objects;
                EXPECT_EQ(value.kind, CosObj::Dictionary);
                EXPECT_EQ(resources.kind, CosObj::Dictionary);
                return CosObj(CosDict{{"Converted", CosObj(true)}});
            };
        }
        return target;
    };
    const QByteArray group = "/Group << /S /Transparency /CS /DeviceRGB >>";
    const TestPdf withResources = sourcePage(group + " /Resources 10 0 R",
                                             {{10, "<< /ExtGState << /G << /LW 2 >> >> >>"}}, "1 0 0 rg");

    {
        Calls calls;
        auto target = makeTarget(calls, true);
        ASSERT_TRUE(target->hasConversion());
        // One placement asks for one conversion of the content and one of the Resources as a
        // whole. The group takes no part in that: the engine drops it for PDF/X-1a and counts it.
        const Written out(placeOnce(withResources, "pdfx=PDF/X-1a:2003", {}, 0, 0, {}, cmykProfile, target));
        EXPECT_EQ(out.formData("/P0"), "converted 1 0 0 rg");
        EXPECT_EQ(calls.contents, QList<QByteArray>{"1 0 0 rg"});
        EXPECT_EQ(calls.resourceKinds, QList<CosObj::Kind>{CosObj::Dictionary});
        EXPECT_EQ(calls.objects, 1);
        const QJsonObject form = out.form("/P0");
        EXPECT_EQ(out.json.dict(form.value("/Resources")).keys(), QStringList{"/Converted"});
        EXPECT_FALSE(form.contains("/Group"));
        EXPECT_EQ(target->droppedGroups, 1);
    }
    {
        // No Resources: an empty dictionary, and the object conversion is not asked.
        Calls calls;
        auto target = makeTarget(calls, true);
        const Written out(
            placeOnce(sourcePage("", {}, "0 1 0 rg"), "pdfx=PDF/X-1a:2003", {}, 0, 0, {}, cmykProfile, target));
        EXPECT_EQ(out.formData("/P0"), "converted 0 1 0 rg");
        EXPECT_EQ(calls.objects, 0);
        EXPECT_TRUE(out.json.dict(out.form("/P0").value("/Resources")).isEmpty());
    }
    {
        // A profile without the conversion installed: the page is copied as it stands.
        Calls calls;
        auto target = makeTarget(calls, false);
        EXPECT_FALSE(target->hasConversion());
        const Written out(placeOnce(withResources, "pdfx=PDF/X-1a:2003", {}, 0, 0, {}, cmykProfile, target));
        EXPECT_EQ(out.formData("/P0"), "1 0 0 rg");
        EXPECT_TRUE(calls.contents.isEmpty());
        // The source's own key stands here in place of Converted, and the group is dropped and
        // counted all the same.
        EXPECT_EQ(out.json.dict(out.form("/P0").value("/Resources")).keys(), QStringList{"/ExtGState"});
        EXPECT_EQ(target->droppedGroups, 1);
    }
}

// Copies the intent of a PDF/X-4 source into a PDF/A document, then checks that another document's
// own intent survives a copy from a source that has none. process_pdi gives 1 when an intent was
// copied.
TEST(PdiPages, CopyOutputIntent)
{
    // A PDF/X-4 source written by the engine itself.
    PdfEngine writer;
    writer.begin_document({}, "pdfx=PDF/X-4");
    writer.load_iccprofile(cmykProfile, "usage=outputintent");
    writer.begin_page_ext(100, 100, {});
    writer.end_page_ext({});
    writer.end_document({});
    const QByteArray pdfx = writer.resultBuffer;

    const auto intentsOf = [](const Written &out) { return out.json.catalog().value("/OutputIntents").toArray(); };
    QByteArray profileBytes;
    {
        QFile file(cmykProfile);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        profileBytes = file.readAll();
    }

    // Copied into a PDF/A document: the intent and its profile arrive, and the CMYK component
    // count makes a page without resources get the DefaultRGB space. Copying twice replaces
    // the array; the profile stream is written once.
    PdfEngine engine;
    engine.create_pvf("x4.pdf", pdfx, {});
    engine.create_pvf("plain.pdf", sourcePage("").build(), {});
    const int x4 = engine.open_pdi_document("x4.pdf", {});
    const int plain = engine.open_pdi_document("plain.pdf", {});
    // Before a document there is nowhere to copy to; the refusal leaves nothing behind that
    // the document begun next could trip over.
    EXPECT_EQ(engine.process_pdi(plain, -1, "action=copyoutputintent"), -1);
    // The source without an intent has just given -1. This one has something to copy but no
    // document to copy it into, so the call throws PdfErrMissing.
    try {
        engine.process_pdi(x4, -1, "action=copyoutputintent");
        ADD_FAILURE() << "no exception";
    } catch (const PdfException &e) {
        EXPECT_EQ(e.code, PdfErrMissing);
    }
    engine.begin_document({}, "pdfa=PDF/A-2b");
    EXPECT_EQ(engine.process_pdi(plain, -1, "action=copyoutputintent"), -1);
    EXPECT_EQ(engine.process_pdi(x4, -1, "action=copyoutputintent"), 1);
    EXPECT_EQ(engine.process_pdi(x4, -1, "action=copyoutputintent"), 1);
    // The source has one page, so page 3 does not exist; the call still gives -1 and does not
    // throw, and the intent copied before must stay.
    EXPECT_EQ(engine.process_pdi(plain, 3, "action=copyoutputintent"), -1);
    engine.begin_page_ext(100, 100, {});
    engine.fit_pdi_page(engine.open_pdi_page(plain, 1, {}), 0, 0, {});
    engine.end_page_ext({});
    engine.end_document({});
    const Written out(engine.resultBuffer);
    const QJsonArray intents = intentsOf(out);
    ASSERT_EQ(intents.size(), 1);
    const QJsonObject intent = out.json.dict(intents.at(0));
    // The intent is copied as it is: its subtype stays that of PDF/X although the document is
    // PDF/A.
    EXPECT_EQ(intent.value("/S").toString(), "/GTS_PDFX");
    EXPECT_EQ(enginetest::streamData(out.path, enginetest::refNum(intent.value("/DestOutputProfile"))), profileBytes);
    const QJsonObject resources = out.json.dict(out.form("/P0").value("/Resources"));
    EXPECT_TRUE(out.json.dict(resources.value("/ColorSpace")).contains("/DefaultRGB"));

    // Without an intent in the source, the engine's own intent stays.
    PdfEngine keeper;
    keeper.begin_document({}, "pdfx=PDF/X-4");
    keeper.load_iccprofile(rgbProfile, "usage=outputintent");
    keeper.create_pvf("plain.pdf", sourcePage("").build(), {});
    EXPECT_EQ(keeper.process_pdi(keeper.open_pdi_document("plain.pdf", {}), -1, "action=copyoutputintent"), -1);
    keeper.begin_page_ext(100, 100, {});
    keeper.end_page_ext({});
    keeper.end_document({});
    const Written kept(keeper.resultBuffer);
    // A count of one would also hold if the intent had been swapped, so the profile's bytes are
    // compared with the RGB file below.
    ASSERT_EQ(intentsOf(kept).size(), 1);
    QFile rgb(rgbProfile);
    ASSERT_TRUE(rgb.open(QIODevice::ReadOnly));
    EXPECT_EQ(enginetest::streamData(
                  kept.path, enginetest::refNum(kept.json.dict(intentsOf(kept).at(0)).value("/DestOutputProfile"))),
              rgb.readAll());
}

// Each source is damaged or extreme in one way. The engine has to place it, with an empty form
// where there is no content to find, or refuse it with PdfErrImportedPdf.
TEST(PdiPages, DamagedSourcesGiveAnErrorOrAnEmptyPage)
{
    struct Row {
        const char *what;
        // The row with self-referring Resources has two loops: object 10 names itself, and object
        // 11 leads back to it. Copying ends only if an object already taken over is not followed
        // again.
        TestPdf source;
        bool placed;     // fit_pdi_page succeeds
        QByteArray form; // data of the form when placed
    } rows[] = {
        {"contents missing",
         [] {
             TestPdf pdf = sourcePage("");
             pdf.objects.insert(3, "<< /Type /Page /Parent 2 0 R >>");
             return pdf;
         }(),
         true, ""},
        {"contents not a stream",
         [] {
             TestPdf pdf = sourcePage("");
             pdf.objects.insert(3, "<< /Type /Page /Parent 2 0 R /Contents 10 0 R >>");
             // The reference leads to a number instead of a stream. This counts as no content,
             // like the string in the next row, and not as an error.
             pdf.objects.insert(10, "42");
             return pdf;
         }(),
         true, ""},
        {"contents a direct string",
         [] {
             TestPdf pdf = sourcePage("");
             pdf.objects.insert(3, "<< /Type /Page /Parent 2 0 R /Contents (0 0 m) >>");
             return pdf;
         }(),
         true, ""},
        {"resources referring to themselves",
         sourcePage("/Resources 10 0 R", {{10, "<< /Self 10 0 R /XObject << /F 11 0 R >> >>"},
                                          {11, TestPdf::streamBody("", "/Subtype /Form /Resources 10 0 R")}}),
         true, "0 0 m 10 10 l S"},
        {"page inheriting from itself",
         [] {
             TestPdf pdf = sourcePage("/Parent 3 0 R");
             // This replaces the page dictionary made above. Its Parent is the page itself, so a
             // search for an inherited Rotate or Resources would go round for ever unless it is
             // cut off. The MediaBox is given directly and needs no such search.
             pdf.objects.insert(3, "<< /Type /Page /Parent 3 0 R /Contents 4 0 R /MediaBox [0 0 10 10] >>");
             return pdf;
         }(),
         true, "0 0 m 10 10 l S"},
        {"large box and rotation", sourcePage("/MediaBox [-1e9 0 1e9 1e12] /Rotate 99999999999999999999"), true,
         "0 0 m 10 10 l S"},
        {"negative box", sourcePage("/MediaBox [-100 -200 -50 -20]"), true, "0 0 m 10 10 l S"},
        {"one small stream repeated past the content bound",
         [] {
             TestPdf pdf = sourcePage("");
             QByteArray refs;
             // 129 times 8 MiB is 1032 MiB of decoded content from a small file. The refusal has
             // to come from the decoded total, as no single stream is that large. For the stream
             // itself, qCompress puts a four-byte length before the zlib data, and mid(4) removes
             // it because FlateDecode expects the zlib data alone.
             for (int i = 0; i < 129; ++i)
                 refs += "10 0 R ";
             pdf.objects.insert(3, "<< /Type /Page /Parent 2 0 R /Contents [" + refs + "] >>");
             // 8 MiB of blanks, a few kilobytes compressed.
             pdf.objects.insert(
                 10, TestPdf::streamBody(qCompress(QByteArray(8 << 20, ' ')).mid(4), "/Filter /FlateDecode"));
             return pdf;
         }(),
         false, ""},
        {"undecodable content",
         [] {
             TestPdf pdf = sourcePage("");
             // Object 4 is replaced by text that is no deflate data. Unlike missing content this
             // is an error, so the page does not turn up empty without notice.
             pdf.objects.insert(4, TestPdf::streamBody("not flate", "/Filter /FlateDecode"));
             return pdf;
         }(),
         false, ""},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        PdfEngine engine;
        engine.begin_document({}, {});
        engine.create_pvf("s.pdf", row.source.build(), {});
        engine.create_pvf("huge.pdf", sourcePage("/MediaBox [-1e30 0 1e30 1e300]").build(), {});
        // Opening has to succeed in every row, since an exception here is not caught in the loop.
        // Damaged content shows later, in fit_pdi_page.
        const int page = engine.open_pdi_page(engine.open_pdi_document("s.pdf", {}), 1, "errorpolicy=exception");
        // A box beyond the numbers a PDF can hold is no box at all.
        const int huge = engine.open_pdi_document("huge.pdf", {});
        EXPECT_EQ(engine.open_pdi_page(huge, 1, {}), -1);
        EXPECT_EQ(engine.lastError.message, "Page 1 has no valid page box");
        engine.begin_page_ext(100, 100, {});
        bool placed = true;
        try {
            engine.fit_pdi_page(page, 0, 0, {});
        } catch (const PdfException &e) {
            placed = false;
            EXPECT_EQ(e.code, PdfErrImportedPdf) << e.message.toStdString();
        }
        // This runs after a refused placement as well: the failure must leave the page and the
        // document in a state that can be finished, and qpdf checks the result below.
        engine.end_page_ext({});
        engine.end_document({});
        EXPECT_EQ(placed, row.placed);
        const Written out(engine.resultBuffer);
        if (placed) {
            EXPECT_EQ(out.formData("/P0"), row.form);
        }
    }
}

// A content stream declared deflated at the output's level is copied as it is, so the form
// holds the bytes the output would have made; any other stream is decoded and deflated anew.
TEST(PdiPages, DeclaredContentLevelCopiesOnlyWhatTheOutputWouldWrite)
{
    // The 3200 repetitive bytes must compress differently at the two levels, which the assertion
    // below makes sure of; with equal bytes a copied stream could not be told from one deflated
    // anew.
    const QByteArray content = QByteArray("0 0 m 10 10 l S\n").repeated(200);
    const QByteArray atOutputLevel = flateCompress(content, PdfOutput::kDefaultCompressionLevel);
    const QByteArray atLevelOne = flateCompress(content, 1);
    ASSERT_NE(atOutputLevel, atLevelOne);
    const auto stored = [&](const QByteArray &bytes, const QByteArray &entries, const QByteArray &contents = "4 0 R") {
        TestPdf pdf = sourcePage("");
        pdf.objects.insert(3, "<< /Type /Page /Parent 2 0 R /Contents " + contents + " >>");
        pdf.objects.insert(4, TestPdf::streamBody(bytes, entries));
        return pdf;
    };
    // A stream is copied only if the declared level is the output's and the source has FlateDecode
    // as its one filter, no DecodeParms and a Contents that is a plain reference. Predictor 1
    // changes nothing in the data, yet the entry alone leads to decoding. A Contents array, even
    // of one stream, gains a line feed when joined, so its stored bytes would no longer fit.
    struct Row {
        const char *what;
        TestPdf source;
        int declared;       // 0: no declaration
        QByteArray written; // the form's stream bytes
        QByteArray decoded; // and its content
    } rows[] = {
        {"declared at the output's level", stored(atOutputLevel, "/Filter /FlateDecode"), 6, atOutputLevel, content},
        // Taken on the caller's word: a declaration that does not hold shows in the bytes.
        {"declared at the output's level, deflated at another", stored(atLevelOne, "/Filter /FlateDecode"), 6,
         atLevelOne, content},
        {"declared at another level", stored(atLevelOne, "/Filter /FlateDecode"), 1, atOutputLevel, content},
        {"not declared", stored(atLevelOne, "/Filter /FlateDecode"), 0, atOutputLevel, content},
        {"a second filter", stored(atLevelOne.toHex() + ">", "/Filter [/ASCIIHexDecode /FlateDecode]"), 6,
         atOutputLevel, content},
        {"decode parameters", stored(atLevelOne, "/Filter /FlateDecode /DecodeParms << /Predictor 1 >>"), 6,
         atOutputLevel, content},
        {"not deflated", stored(content, ""), 6, atOutputLevel, content},
        {"a contents array", stored(atLevelOne, "/Filter /FlateDecode", "[4 0 R]"), 6,
         flateCompress(content + '\n', PdfOutput::kDefaultCompressionLevel), content + '\n'},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        PdfEngine engine;
        engine.begin_document({}, {});
        engine.create_pvf("source.pdf", row.source.build(), {});
        const int doc = engine.open_pdi_document("source.pdf", "errorpolicy=exception");
        if (row.declared > 0)
            engine.setPdiContentLevel(doc, row.declared);
        const int page = engine.open_pdi_page(doc, 1, "errorpolicy=exception");
        engine.begin_page_ext(0, 0, {});
        engine.fit_pdi_page(page, 0, 0, {});
        engine.end_page_ext({});
        engine.end_document({});

        const Written out(engine.resultBuffer);
        EXPECT_EQ(out.formData("/P0"), row.decoded);
        EXPECT_EQ(out.form("/P0").value("/Filter").toString(), "/FlateDecode");
        // qpdf's decoded data hides how a stream was compressed, so the output is read again with
        // PdiDocument, which gives the stored bytes.
        const auto written = PdiDocument::open(engine.resultBuffer, "out.pdf", {}, false);
        const int form = enginetest::refNum(out.xobjects().value("/P0"));
        written->object(form);
        EXPECT_EQ(written->rawStreamData(form), row.written);
    }
}

// A long document written with each page's resources apart (as a PostScript job writes its
// temporary file) and imported page by page: the page objects stay small, and what an
// imported page's own resources held is not kept once the page is written, so the objects
// the source holds parsed stop growing with the pages.
TEST(PdiPages, ResourcesApartAreNotKeptOverTheImportedPages)
{
    constexpr int kPages = 600;
    PdfEngine writer;
    // Set before begin_document, so that it holds for every page of the document.
    writer.setPageResourcesApart(true);
    writer.begin_document({}, "errorpolicy=exception");
    QList<int> forms;
    for (int p = 0; p < kPages; ++p) {
        writer.begin_page_ext(200, 200, {});
        // Forms are made while a page is open; the first page makes them all.
        for (int k = forms.size(); k < 20; ++k) {
            writer.beginFormXObject(0, 0, 10, 10);
            writer.moveto(0, 0);
            // The corner at k + 1 makes the twenty triangles differ, so no two forms have the same
            // content.
            writer.lineto(k + 1, 10);
            writer.lineto(10, 0);
            writer.fill();
            forms.append(writer.endFormXObject());
        }
        // Page index 3 begins with form 3 and wraps from 19 to 0, so neighbouring pages differ in
        // content while each draws all twenty forms.
        for (int k = 0; k < 20; ++k)
            writer.drawFormXObject(forms[(p + k) % 20]);
        writer.end_page_ext({});
    }
    writer.end_document({});

    const auto source = PdiDocument::open(writer.resultBuffer, "source.pdf", {}, false);
    ASSERT_EQ(source->pageCount(), kPages);
    const CosObj firstPage = source->resolve(source->page(1));
    // This confirms the premise: the page names its Resources by reference, and that separate
    // object lists all twenty forms. With Resources inside the page dictionary the cache check
    // below would not test what it is meant to.
    EXPECT_EQ(firstPage.dictValue("Resources").kind, CosObj::Reference);
    EXPECT_EQ(source->resolve(firstPage.dictValue("Resources")).dictValue("XObject").dictData->size(), 20);

    PdfEngine engine;
    engine.begin_document({}, "errorpolicy=exception");
    engine.create_pvf("source.pdf", writer.resultBuffer, {});
    const int doc = engine.open_pdi_document("source.pdf", {});
    // This refers to the engine's own document object, so it is used only until close_pdi_document
    // below.
    const PdiDocument &imported = engine.checkPdiDocument(doc);
    QList<qsizetype> held;
    for (int p = 1; p <= kPages; ++p) {
        const int page = engine.open_pdi_page(doc, p, {});
        engine.begin_page_ext(0, 0, {});
        engine.fit_pdi_page(page, 0, 0, {});
        engine.end_page_ext({});
        engine.close_pdi_page(page);
        // Samples are taken after 200, 400 and 600 pages. By the first one the twenty shared forms
        // have all been imported, so later growth would come from objects that belong to single
        // pages.
        if (p % 200 == 0)
            held.append(imported.objectCache.size());
    }
    engine.close_pdi_document(doc);
    engine.end_document({});
    ASSERT_EQ(held.size(), 3);
    // Exact equality is meant: a single object kept per page would add 200 between two samples.
    EXPECT_EQ(held[1], held[0]);
    EXPECT_EQ(held[2], held[0]);

    // Every page draws its twenty forms through resources of its own in the output.
    const Written out(engine.resultBuffer);
    ASSERT_EQ(out.json.pages().size(), kPages);
    const QJsonObject pageForm = out.form("/P0", kPages - 1);
    EXPECT_EQ(out.json.dict(out.json.dict(pageForm.value("/Resources")).value("/XObject")).size(), 20);
}
