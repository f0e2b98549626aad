// Pages: sizes, boxes, rotation, tab order, transparency groups and default colour spaces.
#include "engine/pdf/pdf_engine.h"

#include "engine/pdf/option_list.h"
#include "pdf_test_support.h"

#include <QJsonArray>

#include <functional>

#include <limits>

#include <gtest/gtest.h>

using namespace teskpdf;
using namespace enginetest;

namespace {

// Builds the expected side of the box comparisons: numbers({0, 0, 595, 842}) equals a /MediaBox
// that qpdf reports with those four values in that order.
QJsonArray numbers(std::initializer_list<double> values)
{
    QJsonArray array;
    for (double v : values)
        array.append(v);
    return array;
}

// One page as the engine is asked for it. Sizes and option lists go in separately because options
// can override the sizes, and the list given at the end of the page can override the one given at
// its begin.
struct PageCase {
    const char *documentOptions;
    double width;
    double height;
    const char *beginOptions;
    const char *endOptions;
};

// Writes one document holding the page and returns the page dictionary as qpdf reads it.
QJsonObject writtenPage(const PageCase &page, QTemporaryDir &dir)
{
    PdfEngine engine;
    engine.begin_document({}, page.documentOptions);
    const QByteArray documentOptions(page.documentOptions);
    // The output intent is loaded between opening the document and beginning the page, and only
    // when the option list contains pdfx or pdfa. The test is a case-sensitive substring search,
    // so "pdfua=PDF/UA-1" loads no profile.
    if (documentOptions.contains("pdfx") || documentOptions.contains("pdfa"))
        engine.load_iccprofile("/usr/share/color/icc/ghostscript/default_cmyk.icc", "usage=outputintent");
    engine.begin_page_ext(page.width, page.height, page.beginOptions);
    engine.end_page_ext(page.endOptions);
    engine.end_document({});
    const QString path = dir.filePath("page.pdf");
    writeFile(path, engine.resultBuffer);
    // value(0) gives an empty object when qpdf lists no page, so a row that expects an entry fails
    // there instead of indexing out of range.
    return readPdfJson(path).pages().value(0);
}

} // namespace

TEST(Pages, PageDimensionOption)
{
    struct Row {
        const char *options;
        double expected; // for the key "width", default 7
        bool error;
    } rows[] = {
        {"", 7, false},
        {"width=a4.height", 842, false},
        {"width=A4.WIDTH", 595, false},
        {"width=letter.height", 792, false},
        {"width={ 11x17.width }", 792, false},
        {"width=300.5", 300.5, false},
        {"width=a4", 0, true},
        {"width=a4.depth", 0, true},
        {"width=.5", 0.5, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.options);
        OptionList options(QString::fromUtf8(row.options));
        // Rows marked as errors must throw, and their expected value of 0 is never compared. A
        // page format needs its .width or .height part: a bare "a4" is refused, and so is the
        // unknown part "depth".
        if (row.error) {
            try {
                getPageDimension(options, "width", 7);
                ADD_FAILURE() << "no exception";
            } catch (const PdfException &e) {
                EXPECT_EQ(e.code, PdfErrOptionValue);
            }
        } else {
            // The default of 7 comes back only when the key is absent. Format names ignore case,
            // and braces with blanks around a value are accepted, so "{ 11x17.width }" gives 792.
            // Exact comparison works because each expected number is exact in binary.
            EXPECT_EQ(getPageDimension(options, "width", 7), row.expected);
        }
    }
}

// A zero in one dimension alone is refused, although 0 for both means 595 x 842 elsewhere in these
// tests. The height option is applied before the check, so 0 x 0 with height=-0.25 is reported as
// 0 x -0.25. NaN needs its own row because it compares false with everything, so a plain "not
// positive" test would let it through.
TEST(Pages, IllegalSizes)
{
    struct Row {
        double width;
        double height;
        const char *options;
        const char *message;
    } rows[] = {
        {-1, 842, "", "Illegal page size -1 x 842"},
        {0, 842, "", "Illegal page size 0 x 842"},
        {595, 0, "", "Illegal page size 595 x 0"},
        {0, 0, "height=-0.25", "Illegal page size 0 x -0.25"},
        {std::numeric_limits<double>::infinity(), 842, "", "Illegal page size inf x 842"},
        {595, std::numeric_limits<double>::quiet_NaN(), "", "Illegal page size 595 x nan"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.message);
        PdfEngine engine;
        engine.begin_document({}, {});
        try {
            engine.begin_page_ext(row.width, row.height, row.options);
            ADD_FAILURE() << "no exception";
        } catch (const PdfException &e) {
            EXPECT_EQ(e.code, PdfErrOptionContext);
            EXPECT_EQ(e.message, row.message);
        }
        // A refused page was never opened: the engine is still in document scope and not in a
        // page.
        EXPECT_EQ(engine.currentScope(), int(ScopeDocument));
    }
}

TEST(Pages, PageDictionaryEntries)
{
    auto dir = makeTempDir();
    struct Row {
        PageCase page;
        std::function<void(const QJsonObject &)> check;
    };
    const Row rows[] = {
        {{"", 0, 0, "", ""},
         [](const QJsonObject &p) {
             // Zero for both sizes and no size option falls back to 595 x 842. The entries checked
             // below are left out altogether, not written with default values.
             EXPECT_EQ(p.value("/MediaBox").toArray(), numbers({0, 0, 595, 842}));
             EXPECT_FALSE(p.contains("/CropBox"));
             EXPECT_FALSE(p.contains("/Tabs"));
             EXPECT_FALSE(p.contains("/Rotate"));
             EXPECT_EQ(p.value("/Type").toString(), "/Page");
         }},
        {{"", 0, 0, "width=a4.height height=a4.width", ""},
         [](const QJsonObject &p) {
             EXPECT_EQ(p.value("/MediaBox").toArray(), numbers({0, 0, 842, 595}));
         }},
        {{"", 100, 100, "mediabox={0 0 300 400} cropbox={0 0 100} bleedbox={1 2 3 4.5}", ""},
         [](const QJsonObject &p) {
             // An explicit mediabox wins over the 100 x 100 passed as arguments.
             EXPECT_EQ(p.value("/MediaBox").toArray(), numbers({0, 0, 300, 400}));
             EXPECT_FALSE(p.contains("/CropBox")); // three numbers: ignored
             EXPECT_EQ(p.value("/BleedBox").toArray(), numbers({1, 2, 3, 4.5}));
         }},
        {{"", 0, 0, "rotate=90", "rotate=180"},
         [](const QJsonObject &p) { EXPECT_EQ(p.value("/Rotate").toInt(), 180); }},
        {{"pdfx=PDF/X-4", 0, 0, "cropbox={10 10 200 200}", ""},
         [](const QJsonObject &p) {
             // With PDF/X and neither a trim nor an art box given, the TrimBox is derived from the
             // CropBox. The next rows show the rest of the rule: without a CropBox the MediaBox is
             // taken, and an artbox means no TrimBox is added.
             EXPECT_EQ(p.value("/TrimBox").toArray(), numbers({10, 10, 200, 200}));
         }},
        {{"pdfx=PDF/X-4", 0, 0, "", ""},
         [](const QJsonObject &p) {
             EXPECT_EQ(p.value("/TrimBox").toArray(), numbers({0, 0, 595, 842}));
         }},
        {{"pdfx=PDF/X-4", 0, 0, "artbox={1 1 5 5}", ""},
         [](const QJsonObject &p) { EXPECT_FALSE(p.contains("/TrimBox")); }},
        {{"compatibility=1.7", 0, 0, "taborder=row", ""},
         [](const QJsonObject &p) { EXPECT_EQ(p.value("/Tabs").toString(), "/R"); }},
        {{"compatibility=1.7", 0, 0, "taborder=row", "taborder=column"},
         [](const QJsonObject &p) { EXPECT_EQ(p.value("/Tabs").toString(), "/C"); }},
        {{"compatibility=1.4", 0, 0, "taborder=row", ""},
         [](const QJsonObject &p) { EXPECT_FALSE(p.contains("/Tabs")); }},
        {{"", 0, 0, "taborder=none", ""}, [](const QJsonObject &p) { EXPECT_FALSE(p.contains("/Tabs")); }},
        {{"pdfua=PDF/UA-1", 0, 0, "taborder=structure", ""},
         [](const QJsonObject &p) { EXPECT_EQ(p.value("/Tabs").toString(), "/S"); }},
        {{"", 0, 0, "transparencygroup={colorspace=srgb isolated}", ""},
         [](const QJsonObject &p) {
             const QJsonObject group = p.value("/Group").toObject();
             // QJsonObject returns its keys sorted, so the comparison does not depend on the order
             // in the file. It also proves that no /K is written when knockout is not asked for.
             EXPECT_EQ(group.keys(), QStringList({"/CS", "/I", "/S"}));
             EXPECT_EQ(group.value("/CS").toString(), "/DeviceRGB");
             EXPECT_EQ(group.value("/S").toString(), "/Transparency");
             EXPECT_TRUE(group.value("/I").toBool());
         }},
        {{"", 0, 0, "transparencygroup={knockout}", ""},
         [](const QJsonObject &p) {
             // Without a colorspace option the group carries no /CS at all.
             EXPECT_EQ(p.value("/Group").toObject().keys(), QStringList({"/K", "/S"}));
         }},
        {{"pdfa=PDF/A-1b", 0, 0, "transparencygroup={colorspace=devicecmyk}", ""},
         [](const QJsonObject &p) { EXPECT_FALSE(p.contains("/Group")); }},
    };
    for (const Row &row : rows) {
        // The checks are lambdas without a name, so the three option lists are what identifies a
        // failing row.
        SCOPED_TRACE(std::string(row.page.documentOptions) + " / " + row.page.beginOptions + " / "
                     + row.page.endOptions);
        // Every row writes page.pdf in the same folder; writtenPage reads it back before the next
        // row replaces it.
        row.check(writtenPage(row.page, *dir));
    }
}

TEST(Pages, TabOrderInPdfUa1MustBeStructure)
{
    // The tab order can arrive at either end of the page, and both calls have to enforce the rule.
    for (const char *when : {"begin", "end"}) {
        SCOPED_TRACE(when);
        PdfEngine engine;
        engine.begin_document({}, "pdfua=PDF/UA-1");
        try {
            // Wrapping in QByteArray compares the text; comparing two const char pointers would
            // compare addresses.
            if (QByteArray(when) == "begin") {
                engine.begin_page_ext(0, 0, "taborder=row");
            } else {
                engine.begin_page_ext(0, 0, {});
                engine.end_page_ext("taborder=column");
            }
            ADD_FAILURE() << "no exception";
        } catch (const PdfException &e) {
            EXPECT_EQ(e.code, PdfErrConformance);
            EXPECT_EQ(e.message, QByteArray(when) == "begin" ? "PDF/UA-1 requires taborder=structure (got 'row')"
                                                             : "PDF/UA-1 requires taborder=structure (got 'column')");
        }
        // Both failures end in document scope, by different ways: a failed begin opens no page, a
        // failed end closes the one that was open.
        EXPECT_EQ(engine.currentScope(), int(ScopeDocument));
    }
}

TEST(Pages, PagesTreeAndResources)
{
    auto dir = makeTempDir();
    PdfEngine engine;
    engine.begin_document({}, {});
    for (int i = 0; i < 3; ++i) {
        // The widths 100, 101 and 102 tell the pages apart when their order is checked below. Only
        // the middle page asks for default colour spaces, with one positive, one zero and one
        // negative number.
        engine.begin_page_ext(100 + i, 200, i == 1 ? "defaultgray=5 defaultrgb=0 defaultcmyk=-3" : "");
        engine.end_page_ext({});
    }
    engine.end_document({});
    const QString path = dir->filePath("tree.pdf");
    writeFile(path, engine.resultBuffer);
    EXPECT_EQ(runTool("qpdf", {"--check", path}).exitCode, 0);
    const PdfJson pdf = readPdfJson(path);
    const QJsonObject pagesNode = pdf.dict(pdf.catalog().value("/Pages"));
    EXPECT_EQ(pagesNode.value("/Count").toInt(), 3);
    const QList<QJsonObject> pages = pdf.pages();
    ASSERT_EQ(pages.size(), 3);
    for (int i = 0; i < 3; ++i) {
        // Element 2 of a box is its right edge, which equals the page width because the box starts
        // at 0.
        EXPECT_EQ(pages[i].value("/MediaBox").toArray().at(2).toDouble(), 100 + i);
        EXPECT_EQ(pages[i].value("/Parent"), pdf.catalog().value("/Pages"));
    }
    // A page with nothing placed has only the ProcSet; defaultgray>0 adds a reference.
    EXPECT_EQ(pages[0].value("/Resources").toObject().keys(), QStringList({"/ProcSet"}));
    const QJsonObject spaces = pages[1].value("/Resources").toObject().value("/ColorSpace").toObject();
    // Zero and negative numbers write nothing, so defaultrgb=0 and defaultcmyk=-3 leave no key
    // behind.
    EXPECT_EQ(spaces.keys(), QStringList({"/DefaultGray"}));
    EXPECT_EQ(refNum(spaces.value("/DefaultGray")), 5);
}

TEST(Pages, PdfaWithCmykIntentGetsDefaultRgbOnEveryPage)
{
    auto dir = makeTempDir();
    PdfEngine engine;
    engine.begin_document({}, "pdfa=PDF/A-2b");
    // The intent is CMYK, so it does not cover RGB colours; the document has to supply a default
    // RGB space of its own.
    engine.load_iccprofile("/usr/share/color/icc/ghostscript/default_cmyk.icc", "usage=outputintent");
    for (int i = 0; i < 2; ++i) {
        engine.begin_page_ext(0, 0, "defaultrgb=7");
        engine.end_page_ext({});
    }
    engine.end_document({});
    const QString path = dir->filePath("defaultrgb.pdf");
    writeFile(path, engine.resultBuffer);
    const PdfJson pdf = readPdfJson(path);
    const QList<QJsonObject> pages = pdf.pages();
    ASSERT_EQ(pages.size(), 2);
    const QJsonValue first =
        pages[0].value("/Resources").toObject().value("/ColorSpace").toObject().value("/DefaultRGB");
    EXPECT_NE(refNum(first), 7); // the document's space replaces the page's own
    // Both pages hold the same reference, so the space is written once and shared.
    EXPECT_EQ(pages[1].value("/Resources").toObject().value("/ColorSpace").toObject().value("/DefaultRGB"), first);
    const QJsonArray space = pdf.resolve(first).toArray();
    ASSERT_EQ(space.size(), 2);
    EXPECT_EQ(space.at(0).toString(), "/ICCBased");
    // Three components show that the profile behind the space is an RGB one and not the
    // four-component output intent.
    EXPECT_EQ(pdf.dict(space.at(1)).value("/N").toInt(), 3);
}

namespace {

// A Qt message handler is a plain function and cannot capture a local list, so the test hands its
// list over through this pointer. Null means nothing is collected.
QStringList *capturedWarnings = nullptr;

void captureWarning(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type == QtWarningMsg && capturedWarnings)
        capturedWarnings->append(message);
}

} // namespace

TEST(Pages, TabOrderBelowPdf15WarnsOncePerPage)
{
    QStringList warnings;
    capturedWarnings = &warnings;
    // Installed before the engine starts, and the old handler is kept so that it can be put back.
    const QtMessageHandler previous = qInstallMessageHandler(captureWarning);
    PdfEngine engine;
    engine.begin_document({}, "compatibility=1.4");
    for (const char *options : {"taborder=row", "", "taborder=column"}) {
        engine.begin_page_ext(0, 0, options);
        engine.end_page_ext({});
    }
    engine.end_document({});
    // The handler goes back before the pointer is cleared and before the expectation runs, so
    // later messages take their usual way and none reaches a list that has gone out of scope.
    qInstallMessageHandler(previous);
    capturedWarnings = nullptr;
    // Three pages give two warnings: the first and third ask for a tab order, the middle one does
    // not.
    EXPECT_EQ(warnings, QStringList({"TeskPDF: taborder requires PDF 1.5, ignored",
                                     "TeskPDF: taborder requires PDF 1.5, ignored"}));
}

TEST(Pages, PageThatCannotBeWrittenIsDropped)
{
    auto dir = makeTempDir();
    PdfEngine engine;
    engine.begin_document({}, {});
    engine.begin_page_ext(0, 0, {});
    try {
        // The bad keyword arrives only at the end of the page, when the page has already been
        // begun and must be taken back.
        engine.end_page_ext("taborder=diagonal");
        ADD_FAILURE() << "no exception";
    } catch (const PdfException &e) {
        EXPECT_EQ(e.message, "Illegal keyword 'diagonal' for option 'taborder'");
    }
    EXPECT_EQ(engine.currentScope(), int(ScopeDocument));
    // The 300 x 300 size differs from the default of the failed page, so the last check can tell
    // which page survived.
    engine.begin_page_ext(300, 300, {});
    engine.end_page_ext({});
    engine.end_document({});
    const QString path = dir->filePath("dropped.pdf");
    writeFile(path, engine.resultBuffer);
    const ToolResult check = runTool("qpdf", {"--check", path});
    EXPECT_EQ(check.exitCode, 0) << check.out.constData() << check.err.constData();
    const QList<QJsonObject> pages = readPdfJson(path).pages();
    // The failed page is neither counted nor listed in the page tree, and the document stays
    // usable for further pages.
    ASSERT_EQ(pages.size(), 1);
    EXPECT_EQ(pages[0].value("/MediaBox").toArray(), numbers({0, 0, 300, 300}));
}
