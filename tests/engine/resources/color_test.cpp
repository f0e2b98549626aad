// Colours: option syntax, setcolor, the operators of every kind, spot and Lab colour spaces and
// shadings, with the written objects read back through qpdf.
#include "engine/cos/pdf_exception.h"
#include "engine/pdf/pdf_engine.h"
#include "engine/resources/pdf_color.h"

#include "../pdf/pdf_test_support.h"
#include "image_test_support.h"

#include <QJsonArray>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

using namespace teskpdf;
using namespace resourcetest;
using namespace enginetest;

namespace {

// A memory document with one open page.
struct PageEngine {
    // The empty file name sends the output to engine.resultBuffer, which finish() later copies to
    // disk. The page is open from here on, so a test can write operators at once.
    PageEngine()
    {
        engine.begin_document(QString(), QString());
        engine.begin_page_ext(100, 100, QString());
    }
    // Returns the content bytes added since the previous call and moves the mark to the end. Tests
    // also call it just to drop setup operators before the part they check. It reads the open
    // page's content, so it belongs before finish().
    QByteArray take()
    {
        const QByteArray added = engine.currentContent().data.mid(seen);
        seen = engine.currentContent().data.size();
        return added;
    }
    // Ends page and document and gives the file's objects as qpdf reads them.
    PdfJson finish()
    {
        // The page has to end before the document does. After this the engine has no open page, so
        // finish() comes last in a test.
        engine.end_page_ext(QString());
        engine.end_document(QString());
        dir = makeTempDir();
        const QString path = dir->filePath("out.pdf");
        writeFile(path, engine.resultBuffer);
        return readPdfJson(path);
    }
    PdfEngine engine;
    // Length of the page content that take() has already handed out.
    qsizetype seen = 0;
    // Kept as a member so that the file written by finish() stays on disk as long as the
    // PageEngine lives.
    std::unique_ptr<QTemporaryDir> dir;
};

// Builds the expected value for an array read back from the file. QJsonArray compares numbers
// exactly, so it suits values that are written without rounding.
QJsonArray numbers(std::initializer_list<double> values)
{
    QJsonArray array;
    for (double v : values)
        array.append(v);
    return array;
}

} // namespace

TEST(ParseColor, Forms)
{
    PdfEngine engine;
    engine.begin_document(QString(), QString());
    // Expected fields of the parsed colour. Fields that a form does not set must hold their
    // defaults: handle -1, tint 1, components and count 0.
    struct Case {
        const char *value;
        int kind;
        std::array<double, 4> components;
        int handle;
        double tint;
        // Non-zero for iccbased alone, where the number of values given decides how the colour is
        // written later.
        int count;
    };
    // Two hexadecimal digits are scaled by 255, not 256: 0x80 is 128, so the component is 128 /
    // 255, about 0.502.
    const double h80 = 128 / 255.0;
    // Case and surrounding spaces do not matter. Missing components count as 0, so "rgb 1" is red,
    // and surplus words are ignored. A bare number is a gray value. Handles are cut to whole
    // numbers, 2.9 giving 2. For iccbased the count runs from 1 to 4: no value still gives 1, and
    // six values keep the first four. Invalid hexadecimal pairs become 0 instead of failing, so
    // "#-1+fFF" is read as the pairs -1, +f and FF and gives 0 0 1.
    const Case cases[] = {
        {"#FF8000", PdfColor::Rgb, {1, h80, 0, 0}, -1, 1, 0},
        {" #ff8000 ", PdfColor::Rgb, {1, h80, 0, 0}, -1, 1, 0},
        {"#GG0000", PdfColor::Rgb, {0, 0, 0, 0}, -1, 1, 0},
        {"#-1+fFF", PdfColor::Rgb, {0, 0, 1, 0}, -1, 1, 0}, // a sign is no hexadecimal digit
        {"gray", PdfColor::Gray, {0, 0, 0, 0}, -1, 1, 0},
        {"GREY 0.3", PdfColor::Gray, {0.3, 0, 0, 0}, -1, 1, 0},
        {"0.5", PdfColor::Gray, {0.5, 0, 0, 0}, -1, 1, 0},
        {"Red", PdfColor::Rgb, {1, 0, 0, 0}, -1, 1, 0},
        {"lightgrey", PdfColor::Rgb, {211 / 255.0, 211 / 255.0, 211 / 255.0, 0}, -1, 1, 0},
        {"rgb 1", PdfColor::Rgb, {1, 0, 0, 0}, -1, 1, 0},
        {"cmyk 0.1 0.2 0.3 0.4 extra", PdfColor::Cmyk, {0.1, 0.2, 0.3, 0.4}, -1, 1, 0},
        {"lab 50 -20 30", PdfColor::Lab, {50, -20, 30, 0}, -1, 1, 0},
        {"spot 2.9 0.4", PdfColor::Spot, {0, 0, 0, 0}, 2, 0.4, 0},
        {"spot", PdfColor::Spot, {0, 0, 0, 0}, -1, 1, 0},
        {"pattern 3", PdfColor::Pattern, {0, 0, 0, 0}, 3, 1, 0},
        {"iccbased 7 0.1 0.2 0.3", PdfColor::IccBased, {0.1, 0.2, 0.3, 0}, 7, 1, 3},
        {"iccbased -1 0.5", PdfColor::IccBased, {0.5, 0, 0, 0}, -1, 1, 1},
        {"iccbased 5 1 2 3 4 5 6", PdfColor::IccBased, {1, 2, 3, 4}, 5, 1, 4},
        {"iccbased 5", PdfColor::IccBased, {0, 0, 0, 0}, 5, 1, 1},
    };
    for (const Case &c : cases) {
        const PdfColor color = parseColor(c.value, engine);
        EXPECT_EQ(color.kind, c.kind) << c.value;
        // Four components are compared for every kind, so values left over in unused places would
        // show up. The tolerance covers fractions such as 211 / 255.
        for (int i = 0; i < 4; ++i)
            EXPECT_NEAR(color.components[i], c.components[i], 1e-12) << c.value << " component " << i;
        EXPECT_EQ(color.handle, c.handle) << c.value;
        EXPECT_EQ(color.tint, c.tint) << c.value;
        EXPECT_EQ(color.componentCount, c.count) << c.value;
    }

    struct Bad {
        const char *value;
        const char *message;
    };
    // Blank input counts as empty. An unknown name is quoted as it was given, with its spaces,
    // while a bad number is quoted alone. Handles and tints that are not numbers are reported as
    // components too.
    const Bad bad[] = {
        {"", "Empty color value"},
        {"   ", "Empty color value"},
        {"#FF800", "Unknown color '#FF800'"},
        {" mauve ", "Unknown color ' mauve '"},
        {"rgb 1 x 0", "Illegal color component 'x'"},
        {"spot one", "Illegal color component 'one'"},
        {"spotname Varnish much", "Illegal color component 'much'"},
    };
    for (const Bad &b : bad) {
        const PdfException e = failure([&] { parseColor(b.value, engine); });
        EXPECT_EQ(e.code, 2102) << b.value;
        EXPECT_EQ(e.message.toStdString(), b.message) << b.value;
    }
}

TEST(ParseColor, SpotNamesDefineOnceAndTakeTheFillColourAsAlternate)
{
    PageEngine page;
    PdfEngine &engine = page.engine;
    // Must come before the name is first parsed: the spot colour is defined at that moment and
    // takes this red as its alternate.
    engine.setcolor("fill", "rgb", 1, 0, 0, 0);
    const PdfColor varnish = parseColor("spotname Varnish 0.4", engine);
    EXPECT_EQ(varnish.kind, PdfColor::Spot);
    EXPECT_EQ(varnish.handle, 0);
    EXPECT_EQ(varnish.tint, 0.4);
    // The name is known by now, so the same handle comes back and no second spot colour is made.
    EXPECT_EQ(parseColor("spotname Varnish", engine).handle, 0);
    EXPECT_EQ(parseColor("spotname varnish", engine).handle, 1); // names keep their case
    // Drops the "1 0 0 rg" of the setcolor call, so that the next take() holds the spot operators
    // alone.
    page.take();

    engine.set_graphics_option("fillcolor={spotname Varnish 0.4}");
    // Handle 0 is the Varnish defined above, so fill and stroke share the resource name CS0.
    engine.set_graphics_option("strokecolor={spot 0 1}");
    EXPECT_EQ(page.take(), "/CS0 cs\n0.4 scn\n/CS0 CS\n1 SCN\n");
    const PdfJson pdf = page.finish();
    const QJsonObject resources = pdf.dict(pdf.pages().value(0).value("/Resources"));
    // A Separation space is an array of four: the family name, the colorant, the alternate space
    // and the function that turns a tint into alternate components.
    const QJsonArray separation = pdf.resolve(pdf.dict(resources.value("/ColorSpace")).value("/CS0")).toArray();
    ASSERT_EQ(separation.size(), 4);
    EXPECT_EQ(separation[0], "/Separation");
    EXPECT_EQ(separation[1], "/Varnish");
    EXPECT_EQ(separation[2], "/DeviceRGB");
    // A Type 2 function gives C0 + x^N * (C1 - C0). With N 1, tint 0 is white and tint 1 is the
    // red alternate, and the tint 0.4 used above comes out as 1 0.6 0.6.
    const QJsonObject function = pdf.dict(separation[3]);
    EXPECT_EQ(function.value("/FunctionType"), 2);
    EXPECT_EQ(function.value("/C0"), numbers({1, 1, 1}));
    EXPECT_EQ(function.value("/C1"), numbers({1, 0, 0}));
    EXPECT_EQ(function.value("/Domain"), numbers({0, 1}));
    EXPECT_EQ(function.value("/N"), 1);
}

TEST(SetColor, OperatorsOfEveryKind)
{
    PageEngine page;
    PdfEngine &engine = page.engine;
    // The steps run in order on one page, and what a step writes can depend on the colours set
    // before it.
    struct Step {
        const char *what;
        std::function<void()> call;
        const char *written;
    };
    // Setting the current fill colour again writes nothing, and keywords ignore case. When both
    // colours are set, the fill operator comes first. Gray ignores the other three values. Lab
    // keeps one resource name for fill and stroke. An iccbased colour without a positive handle
    // falls back to a device space by its number of values: one gives g, four give k. Numbers are
    // written with at most four decimals here, 1/3 as 0.3333.
    const Step steps[] = {
        {"rgb fill", [&] { engine.setcolor("fill", "rgb", 1, 0, 0, 0); }, "1 0 0 rg\n"},
        {"same again", [&] { engine.setcolor("FILL", "RGB", 1, 0, 0, 0); }, ""},
        {"rgb stroke", [&] { engine.setcolor("stroke", "iccbasedrgb", 1, 0, 0, 0); }, "1 0 0 RG\n"},
        {"gray both", [&] { engine.setcolor("fillstroke", "grey", 0.2, 9, 9, 9); }, "0.2 g\n0.2 G\n"},
        {"cmyk both", [&] { engine.setcolor("both", "iccbased", 0, 0.5, 1, 0.25); },
         "0 0.5 1 0.25 k\n0 0.5 1 0.25 K\n"},
        {"lab", [&] { engine.setcolor("fill", "lab", 50, 10, -10, 0); }, "/LAB0 cs\n50 10 -10 sc\n"},
        {"lab again, other values", [&] { engine.setcolor("stroke", "lab", 60, 0, 0, 0); }, "/LAB0 CS\n60 0 0 SC\n"},
        {"icc with a profile", [&] { engine.set_graphics_option("fillcolor={iccbased 7 0.1 0.2 0.3}"); },
         "/IC1 cs\n0.1 0.2 0.3 scn\n"},
        {"icc without one", [&] { engine.set_graphics_option("fillcolor={iccbased -1 0.5}"); }, "0.5 g\n"},
        {"icc cmyk without one", [&] { engine.set_graphics_option("fillcolor={iccbased 0 0 0 0 1}"); }, "0 0 0 1 k\n"},
        {"number format", [&] { engine.setcolor("fill", "gray", 1.0 / 3, 0, 0, 0); }, "0.3333 g\n"},
    };
    for (const Step &step : steps) {
        step.call();
        // Taking the content after each step ties a wrong operator to the step that wrote it.
        EXPECT_EQ(page.take(), step.written) << step.what;
    }

    struct Bad {
        const char *fstype;
        const char *space;
        double c1;
        int code;
        const char *message;
    };
    // For spot and pattern the first value is the handle. None has been defined on this engine, so
    // even 0 is invalid. Bad keywords give code 2110, bad handles 1003.
    const Bad bad[] = {
        {"fill", "hsv", 0, 2110, "Unknown colorspace 'hsv'"},
        {"fil", "gray", 0, 2110, "Illegal fstype 'fil'"},
        {"fill", "spot", 0, 1003, "Invalid spot color handle 0"},
        {"fill", "spot", -1, 1003, "Invalid spot color handle -1"},
        {"fill", "pattern", 2, 1003, "Invalid pattern handle 2"},
    };
    for (const Bad &b : bad) {
        const PdfException e = failure([&] { engine.setcolor(b.fstype, b.space, b.c1, 1, 0, 0); });
        EXPECT_EQ(e.code, b.code) << b.space;
        EXPECT_EQ(e.message.toStdString(), b.message) << b.space;
    }
    // The rejected calls must leave no partial operator in the page content.
    EXPECT_EQ(page.take(), "");

    const PdfJson pdf = page.finish();
    // Any handle of 1 or more is taken as the object number of an ICCBased space (readers drop
    // the dangling reference of this test, so the written bytes are checked).
    EXPECT_TRUE(page.engine.resultBuffer.contains("/IC1 7 0 R"));
    const QJsonObject spaces = pdf.dict(pdf.dict(pdf.pages().value(0).value("/Resources")).value("/ColorSpace"));
    // A Lab space is an array of the family name and a dictionary that holds the white point and
    // the ranges of a and b.
    const QJsonArray lab = pdf.resolve(spaces.value("/LAB0")).toArray();
    ASSERT_EQ(lab.size(), 2);
    EXPECT_EQ(lab[0], "/Lab");
    EXPECT_EQ(lab[1].toObject().value("/WhitePoint"), numbers({0.9642, 1, 0.8249}));
    EXPECT_EQ(lab[1].toObject().value("/Range"), numbers({-128, 127, -128, 127}));
}

// A colour whose colour space cannot be made does not become current: setting it again fails
// again instead of passing without writing anything.
TEST(SetColor, FailedColourIsNotKept)
{
    PageEngine page;
    PdfEngine &engine = page.engine;
    // One round would not be enough: a colour wrongly kept by the first would make the second
    // return early without an exception. Both the option and the direct call are tried.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const PdfException option = failure([&] { engine.set_graphics_option("fillcolor={pattern 0}"); });
        EXPECT_EQ(option.code, 1003) << attempt;
        EXPECT_EQ(option.message, "Invalid pattern handle 0");
        const PdfException call = failure([&] { engine.setcolor("both", "pattern", 0, 0, 0, 0); });
        EXPECT_EQ(call.code, 1003) << attempt;
    }
    const PdfGraphicsState &state = engine.currentContent().currentState();
    EXPECT_EQ(state.fillColor, PdfColor::black());
    EXPECT_EQ(state.strokeColor, PdfColor::black());
    EXPECT_EQ(page.take(), "");
    // Outside a page nothing is set either.
    PdfEngine noPage;
    // The document is open, so the error below comes from the missing page and not from a missing
    // document.
    noPage.begin_document(QString(), QString());
    EXPECT_EQ(failure([&] { noPage.setcolor("fill", "rgb", 1, 0, 0, 0); }).message,
              "No page, template or pattern open");
}

TEST(ColorSpaces, SeparationAndLabWrittenOncePerDocument)
{
    PdfEngine engine;
    engine.begin_document(QString(), QString());
    EXPECT_EQ(engine.spotColorIndex("Gold"), 0); // no page: the alternate is black CMYK
    // Two pages use the same colours, so a count of 1 further down means that the second page
    // refers to the objects of the first.
    for (int pageIndex = 0; pageIndex < 2; ++pageIndex) {
        engine.begin_page_ext(50, 50, QString());
        // For a spot colour the first value is the handle and the second the tint, here Gold at
        // 0.5.
        engine.setcolor("fill", "spot", 0, 0.5, 0, 0);
        engine.setcolor("stroke", "lab", 1, 2, 3, 0);
        engine.end_page_ext(QString());
    }
    engine.end_document(QString());
    // Counted in the raw bytes. The count is case sensitive, so the resource name LAB0 is not
    // taken for /Lab.
    EXPECT_EQ(engine.resultBuffer.count("/Separation"), 1);
    EXPECT_EQ(engine.resultBuffer.count("/Lab"), 1);
    EXPECT_TRUE(engine.resultBuffer.contains("/Separation /Gold /DeviceCMYK"));
    // Tint 0 of a CMYK alternate means no ink, which is all zeros, where the RGB case above has
    // all ones.
    EXPECT_TRUE(engine.resultBuffer.contains("/C0 [0 0 0 0]"));

    // The handle stays valid in the next document, whose first use writes the objects again.
    engine.begin_document(QString(), QString());
    engine.begin_page_ext(50, 50, QString());
    engine.setcolor("fill", "spot", 0, 1, 0, 0);
    engine.end_page_ext(QString());
    engine.end_document(QString());
    // A single match also shows that the buffer holds the second document alone, without the first
    // one's bytes.
    EXPECT_EQ(engine.resultBuffer.count("/Separation /Gold"), 1);

    PdfEngine none;
    EXPECT_EQ(failure([&] { none.spotColorIndex("Gold"); }).message, "No document open");
    none.begin_document(QString(), QString());
    struct Bad {
        int kind;
        int handle;
        const char *message;
    };
    // The kind decides which handle check applies. Kind 2 has no separate colour space object
    // here, so it fails whatever the handle is.
    for (const Bad &b : {Bad{5, 0, "Invalid spot color handle 0"}, Bad{6, 100003, "Invalid DeviceN handle 100003"},
                         Bad{7, 1, "Invalid pattern handle 1"}, Bad{2, 0, "Unsupported color space reference"}}) {
        const PdfException e = failure([&] { none.colorSpaceObject(b.kind, b.handle); });
        EXPECT_EQ(e.code, 1003);
        EXPECT_EQ(e.message.toStdString(), b.message);
    }
}

TEST(Shadings, FunctionsFromStopsAndColours)
{
    // One shading call with the parts of its dictionary that depend on the options.
    struct Case {
        const char *what;
        const char *type;
        const char *options;
        // Expected function: a Type 2 function (C0, C1) or a stitching function with bounds.
        int functionType;
        QJsonArray c0, c1;
        QJsonArray bounds;
        // Number of functions that the stitching function joins; 0 where a single Type 2 function
        // is expected.
        int pieces;
        const char *colorSpace;
    };
    // Stops at both ends need one plain function, and a single stop gives a constant one with C0
    // equal to C1. Other stops are joined at the inner positions: 0.25 and 0.75 cut the range into
    // three pieces, while 0, 50% and 1 leave one bound at 0.5 and two pieces. Positions may be
    // fractions or percentages.
    const Case cases[] = {
        {"current fill colour to c1..c4", "axial", "", 2, numbers({1, 0, 0}), numbers({0, 0, 1}), {}, 0, "/DeviceRGB"},
        {"explicit colours",
         "radial",
         "startcolor={cmyk 0 0 0 0} endcolor={cmyk 1 0 0 0} r1=50 N=2",
         2,
         numbers({0, 0, 0, 0}),
         numbers({1, 0, 0, 0}),
         {},
         0,
         "/DeviceCMYK"},
        {"two stops spanning 0..1",
         "axial",
         "stopcolors={0 {rgb 1 0 0} 100% {rgb 0 0 1}}",
         2,
         numbers({1, 0, 0}),
         numbers({0, 0, 1}),
         {},
         0,
         "/DeviceRGB"},
        {"one stop", "axial", "stopcolors={0.5 {gray 0.3}}", 2, numbers({0.3}), numbers({0.3}), {}, 0, "/DeviceGray"},
        {"inner stops",
         "axial",
         "stopcolors={0.25 {gray 0} 0.75 {gray 1}}",
         3,
         {},
         {},
         numbers({0.25, 0.75}),
         3,
         "/DeviceGray"},
        {"three stops",
         "axial",
         "stopcolors={0 {gray 0} 50% {grey 1} 1 {gray 0}}",
         3,
         {},
         {},
         numbers({0.5}),
         2,
         "/DeviceGray"},
    };
    for (const Case &c : cases) {
        // A new engine for each case, so the shading gets handle 0 and the name Sh0 every time.
        PageEngine page;
        page.engine.setcolor("fill", "rgb", 1, 0, 0, 0);
        // The axis runs from 0 0 to 100 0, and the last four numbers 0 0 1 0 are the end colour.
        // They are read in the space of the red fill colour, which makes blue; explicit colours or
        // stops replace both.
        const int handle = page.engine.shading(c.type, 0, 0, 100, 0, 0, 0, 1, 0, c.options);
        EXPECT_EQ(handle, 0) << c.what;
        page.take();
        page.engine.shfill(handle);
        EXPECT_EQ(page.take(), "/Sh0 sh\n") << c.what;
        const PdfJson pdf = page.finish();
        const QJsonObject resources = pdf.dict(pdf.pages().value(0).value("/Resources"));
        const QJsonObject shading = pdf.dict(pdf.dict(resources.value("/Shading")).value("/Sh0"));
        const bool radial = QByteArray(c.type) == "radial";
        EXPECT_EQ(shading.value("/ShadingType"), radial ? 3 : 2) << c.what;
        EXPECT_EQ(shading.value("/ColorSpace"), c.colorSpace) << c.what;
        EXPECT_EQ(shading.value("/Extend"), QJsonArray({true, true})) << c.what;
        // Radial coordinates are x0 y0 r0 x1 y1 r1. The start radius is not given and comes out as
        // 0, and r1=50 is the last number. Axial shadings have just the two points.
        EXPECT_EQ(shading.value("/Coords"), radial ? numbers({0, 0, 0, 100, 0, 50}) : numbers({0, 0, 100, 0}))
            << c.what;
        const QJsonObject function = pdf.dict(shading.value("/Function"));
        EXPECT_EQ(function.value("/FunctionType"), c.functionType) << c.what;
        if (c.functionType == 2) {
            EXPECT_EQ(function.value("/C0"), c.c0) << c.what;
            EXPECT_EQ(function.value("/C1"), c.c1) << c.what;
        } else {
            EXPECT_EQ(function.value("/Bounds"), c.bounds) << c.what;
            EXPECT_EQ(function.value("/Functions").toArray().size(), c.pieces) << c.what;
            // Each piece maps its own part of the range to 0..1. With bounds 0.25 and 0.75,
            // position 0.5 is in the second piece and becomes (0.5 - 0.25) / 0.5 = 0.5.
            QJsonArray encode;
            for (int i = 0; i < c.pieces; ++i) {
                encode.append(0);
                encode.append(1);
            }
            EXPECT_EQ(function.value("/Encode"), encode) << c.what;
        }
    }
}

TEST(Shadings, Errors)
{
    struct Case {
        const char *type;
        const char *options;
        int code;
        const char *message;
    };
    // Stops are stricter than parseColor: "rgb 1 0" fails on the empty third component instead of
    // taking it as 0, and lab is refused. The DeviceN handle 100002 appears as 2 in the message.
    const Case cases[] = {
        {"conic", "", 2110, "Unknown shading type 'conic'"},
        {"axial", "stopcolors={0 {gray 0} 1}", 2102, "stopcolors requires pairs of position and color"},
        {"axial", "stopcolors={x {gray 0}}", 2102, "Illegal stop position 'x' in stopcolors"},
        {"axial", "stopcolors={0 {}}", 2102, "Empty color in stopcolors"},
        {"axial", "stopcolors={0 {rgb 1 0}}", 2102, "Illegal color component '' in stopcolors"},
        {"axial", "stopcolors={0 {lab 50 0 0}}", 2102, "Unsupported color 'lab' in stopcolors"},
        {"axial", "stopcolors={0 {devicen 100002 1}}", 1003, "Invalid DeviceN handle 2 in stopcolors"},
    };
    for (const Case &c : cases) {
        PageEngine page;
        const PdfException e = failure([&] { page.engine.shading(c.type, 0, 0, 1, 1, 0, 0, 0, 0, c.options); });
        EXPECT_EQ(e.code, c.code) << c.options;
        EXPECT_EQ(e.message.toStdString(), c.message) << c.options;
    }
    PageEngine page;
    // No shading has been made on this engine, so the first handle is still invalid.
    EXPECT_EQ(failure([&] { page.engine.shfill(0); }).message, "Invalid shading handle 0");
}
