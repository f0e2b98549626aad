// Matrix, path, colour, painting, page and resource operators: the values they leave and the
// calls they make on a recording page device.
#include "engine/context/engine_context.h"
#include "engine/devices/ps_device.h"
#include "engine/postscript/interp.h"
#include "ps_run_support.h"

#include <gtest/gtest.h>

using teskprobe::PsRunOutcome;
using teskprobe::runPsProgram;
using namespace teskpdf;

namespace {

// One table row. The program runs in a fresh call of runPsProgram, so rows share no dictionary,
// graphics or path state and can be reordered freely.
struct ProgramCase {
    const char *program;
    // Expected operand stack, bottom first, in printed form with one space between values; an
    // empty string means the program must leave nothing behind.
    const char *stack;
    // A row that gives no log still checks the log: it then has to be empty, so an unexpected
    // warning fails the row.
    const char *log = "";
};

// Uses EXPECT rather than ASSERT checks, and streams the program text into each, so one bad row is
// named and the rest still run.
void checkCases(const std::vector<ProgramCase> &cases)
{
    for (const ProgramCase &c : cases) {
        const PsRunOutcome outcome = runPsProgram(QByteArray(c.program));
        EXPECT_FALSE(outcome.aborted) << c.program;
        // The comparison is on text, not on numbers within a tolerance. A result with
        // floating-point residue, such as the cosine of 90 degrees, has to be rounded by the
        // program itself before it ends.
        EXPECT_EQ(outcome.stackForms().join(QLatin1Char(' ')).toStdString(), std::string(c.stack)) << c.program;
        EXPECT_EQ(outcome.logLines.join(QLatin1Char('\n')).toStdString(), std::string(c.log)) << c.program;
    }
}

// Rounds the n values on top of the stack to three decimals.
#define ROUND(n) " " #n " { 1000 mul round 1000 div " #n " 1 roll } repeat"

// ROUND is pasted onto a program by string literal concatenation, hence its leading space. Each
// pass rounds the top value and rolls it under the other n - 1, so after n passes the values are
// back in their first order.
TEST(PsGraphics, MatrixOperators)
{
    // Worked values: 5 6 dtransform under a scale of 2 gives 5*2*10 = 100 and 6*2*10 = 120. Going
    // back through [2 0 0 2 5 5], 1 2 becomes (1-5)/2 = -2 and (2-5)/2 = -1.5. A singular matrix
    // leaves 3 4 unchanged, and a five-element array is not taken as a matrix. The save row shows
    // that restore also brings back array contents.
    checkCases({
        // The CTM that programs see maps to device space, ten units to the point.
        {"2 2 scale matrix currentmatrix", "[20 0 0 20 0 0]"},
        {"2 2 scale matrix defaultmatrix", "[10 0 0 10 0 0]"},
        {"10 20 translate 0 0 transform 10 20 [1 0 0 1 0 0] translate", "100 200 [1 0 0 1 10 20]"},
        {"90 rotate 1 0 transform" ROUND(2), "0 10"},
        {"1 2 [2 0 0 2 5 5] itransform 3 4 [0 0 0 0 0 0] itransform", "-2 -1.5 3 4"},
        {"[1 2 3 4 5] identmatrix [1 2 3 4 5] concat matrix currentmatrix", "[1 2 3 4 5] [10 0 0 10 0 0]"},
        {"[1 0 0 1 0 0] [2 0 0 2 0 0] [0 0 0 0 0 0] concatmatrix", "[2 0 0 2 0 0]"},
        {"[2 0 0 2 0 0] /m exch def save m identmatrix pop restore m", "[2 0 0 2 0 0]"},
        {"3 4 2 2 scale 5 6 dtransform", "3 4 100 120"},
        // invertmatrix works outside document mode too; a singular matrix leaves the target as it was.
        {"[0 0 0 0 0 0] matrix invertmatrix [2 0 0 4 2 4] matrix invertmatrix", "[1 0 0 1 0 0] [0.5 0 0 0.25 -1 -1]"},
        {"[0 1 -1 0 10 20] matrix invertmatrix 10 20 3 -1 roll transform", "0 0"},
    });
}

TEST(PsGraphics, PathOperators)
{
    // Points are stored already transformed: 10 drawn under a scale of 5 reads back as 50 after
    // initmatrix. The current point outlives newpath and fill, and a lineto without one starts at
    // its own operand. For arcto, corner 10 0 with radius 2 gives tangent points 8 0 and 10 2;
    // with collinear points or no current point, both tangent points fall on the corner.
    checkCases({
        {"pathbbox 100 200 moveto pathbbox", "0 0 0 0 100 200 100 200"},
        {"0 0 10 0 360 arc pathbbox" ROUND(4), "-10 -10 10 10"},
        {"0 0 moveto 10 0 lineto 10 10 lineto closepath currentpoint", "0 0"},
        {"0 0 moveto 10 0 lineto closepath 20 20 moveto 30 20 lineto 30 30 lineto closepath closepath currentpoint "
         "1 1 rlineto currentpoint",
         "20 20 21 21"},
        {"0 0 moveto 10 0 20 0 5 arcto", "10 0 10 0"},
        {"3 4 10 10 5 arcto 0 0 moveto 10 0 10 10 2 arcto" ROUND(4), "3 4 3 4 8 0 10 2"},
        {"5 5 lineto currentpoint 2 2 rlineto currentpoint", "5 5 7 7"},
        {"1 1 moveto newpath 10 10 rmoveto currentpoint", "11 11"},
        {"5 5 scale 0 0 moveto 10 0 lineto 1 1 scale initmatrix pathbbox", "0 0 50 0"},
        {"0 0 moveto 10 0 lineto 2 setlinewidth strokepath pathbbox" ROUND(4), "0 -1 10 1"},
        {"0 0 moveto strokepath pathbbox 0 0 moveto 1 1 lineto [0 0 0 0 0 0] setmatrix strokepath", "0 0 0 0"},
        {"10 10 moveto flattenpath reversepath pathbbox", "10 10 10 10"},
        {"0 0 moveto 10 0 lineto fill currentpoint", "10 0"},
    });
}

TEST(PsGraphics, ColourOperators)
{
    // Out-of-range input is clamped: index 7 in a two-entry palette reads entry 1 and -3 reads
    // entry 0. A tint procedure gets the tint on the stack, so 0.5 with {0 0 0 4 -1 roll} becomes
    // 0 0 0 0.5. Separation /All puts the tint in all four inks even though its procedure is
    // empty. A stop inside a tint procedure ends only that procedure, and the components it did
    // not supply read as 0.
    checkCases({
        {"0.5 setgray currentcolorspace currentgray", "[/DeviceGray] 0.5"},
        {"/DeviceCMYK setcolorspace currentcolor", "0 0 0 1"},
        {"1 0 0 setrgbcolor currentgray 0 0 0 1 setcmykcolor currentgray", "0.3 0"},
        {"0 1 1 sethsbcolor currentrgbcolor 2 2 2 sethsbcolor currentrgbcolor 0 0 0.5 sethsbcolor currentgray" ROUND(1),
         "1 0 0 1 0 0 0.5"},
        {"[/Indexed /DeviceRGB 1 <FF000000FF00>] setcolorspace 1 setcolor currentrgbcolor 7 setcolor currentrgbcolor "
         "-3 setcolor currentrgbcolor",
         "0 1 0 0 1 0 1 0 0"},
        {"[/Indexed /DeviceGray 3 {4 div}] setcolorspace 2 setcolor currentgray", "0.5"},
        {"[/Separation /Gold /DeviceCMYK {0 0 0 4 -1 roll}] setcolorspace currentcolor 0.5 setcolor currentcmykcolor",
         "1 0 0 0 0.5"},
        {"[/Separation /All /DeviceCMYK {}] setcolorspace 0.4 setcolor currentcmykcolor", "0.4 0.4 0.4 0.4"},
        {"[/Separation /Red /DeviceRGB {dup 0 0}] setcolorspace 0.5 setcolor currentrgbcolor" ROUND(3), "0.502 0 0"},
        {"[/DeviceN [/A /B] /DeviceCMYK {pop pop 0.2 stop}] setcolorspace 0.7 0.1 setcolor currentcmykcolor 9",
         "0.2 0 0 0 9"},
        {"[/ICCBased << /N 4 >>] setcolorspace 0.1 0.2 0.3 0.4 setcolor currentcmykcolor", "0.1 0.2 0.3 0.4"},
        {"[/ICCBased << >>] setcolorspace currentcolor [/Lab << >>] setcolorspace 0.3 0.9 0.9 setcolor currentgray",
         "0 0.3"},
        {"[/Pattern] setcolorspace 5 setcolor", "5"},
        {"/DeviceRGB setcolorspace 1 2 setcolor currentcolor", "1 2"},
        {"[/Indexed [/Indexed [/Indexed [/Indexed [/Indexed /DeviceRGB 0 <FFFFFF>] 0 <00>] 0 <00>] 0 <00>] 0 <00>] "
         "setcolorspace 0 setcolor currentgray",
         "0"},
    });
}

TEST(PsGraphics, ResourcesAndParameters)
{
    // A missing ProcSet yields a dictionary and warns once, although it is asked for twice; a
    // missing Encoding falls back without a warning. Names in warnings have control bytes and
    // backslashes escaped. After quit the running procedure still finishes, which leaves 1, but
    // the 2 after exec is not reached. The device operators in the last row leave their operands
    // in place.
    checkCases({
        {"/Foo /ProcSet findresource type /Foo /ProcSet findresource type", "/dicttype /dicttype",
         "PSEngine WARNING: undefined resource 'Foo' in category 'ProcSet'"},
        {"(a\\nb\\033) /Cat\\ findresource pop", "",
         "PSEngine WARNING: undefined resource 'a\\x0ab\\x1b' in category 'Cat\\\\'"},
        {"/X /Encoding findresource 65 get /ISOLatin1Encoding /Encoding resourcestatus", "/A 0 0 true"},
        {"/ISOLatin1Encoding findencoding 161 get /Any /Category findresource length", "/exclamdown 0"},
        {"/k 5 /MyCat defineresource /k /MyCat findresource /k /MyCat undefineresource /k /MyCat resourcestatus",
         "5 5 false"},
        {"/1 /FontType resourcestatus /42 /FontType resourcestatus /2 /FontType resourcestatus",
         "0 0 true 0 0 true false"},
        {"<< /MaxFontItem 5 >> setsystemparams currentsystemparams /MaxFontItem get", "100000"},
        {"0 internaldict 1183 internaldict eq", "true"},
        {"{quit /x 1 def x} exec 2", "1"},
        {"1 2 3 4 framedevice nulldevice banddevice renderbands", "1 2 3 4"},
    });
}

// Records the device calls of a program.
class RecordingDevice : public PsDevice {
public:
    // The unnamed int argument is not recorded. The page size and the MediaBox are written
    // separately, so a mismatch between them shows up in the expected text.
    void beginPage(int number, double width, double height, int, const PageBoxes &boxes) override
    {
        calls << QStringLiteral("begin %1 %2x%3 %4")
                     .arg(number)
                     .arg(width)
                     .arg(height)
                     .arg(boxText(boxes.value("MediaBox")));
    }
    void endPage() override { calls << QStringLiteral("end"); }
    // The even-odd choice arrives twice, as a flag and as the path's own fill rule. Both are
    // recorded, the flag as an asterisk, so a test can see that they agree.
    void fillPath(const QPainterPath &path, const DeviceGState &state, bool evenOdd) override
    {
        calls << QStringLiteral("fill%1 %2 %3")
                     .arg(evenOdd ? QStringLiteral("*") : QString(), rectText(path.boundingRect()),
                          path.fillRule() == Qt::OddEvenFill ? QStringLiteral("oddeven") : QStringLiteral("winding"));
        // States are added only by fills and strokes, so an index into states counts paint calls
        // and does not match the index into calls.
        states << state;
    }
    void strokePath(const QPainterPath &path, const DeviceGState &state) override
    {
        calls << QStringLiteral("stroke %1").arg(rectText(path.boundingRect()));
        states << state;
    }
    // Images and glyphs leave no trace in calls or states; these overrides only complete the
    // device interface.
    void drawImage(const QImage &, const PdfMatrix &, const DeviceGState &, bool) override {}
    void showGlyphs(const GlyphRun &, const DeviceGState &, const QString &, int) override {}

    // Prints two corners, not a corner and a size: 5 5 5 5 rectfill is recorded as 5,5,10,10.
    static QString rectText(const QRectF &r)
    {
        return QStringLiteral("%1,%2,%3,%4").arg(r.left()).arg(r.top()).arg(r.right()).arg(r.bottom());
    }
    static QString boxText(const QList<double> &box)
    {
        QStringList parts;
        for (const double v : box)
            parts << QString::number(v);
        return parts.join(QLatin1Char(' '));
    }

    QStringList calls;
    QList<DeviceGState> states;
};

// Holds copies, so the results stay usable after the device and interpreter, which are local to
// runOnDevice, are gone.
struct DeviceRun {
    QStringList calls;
    QList<DeviceGState> states;
    QStringList stack;
    QByteArray log;
};

// Runs a program in page mode by default. In document mode the DSC comments are scanned from the
// program itself unless dscText supplies other text.
DeviceRun runOnDevice(const QByteArray &program, bool documentMode = false, const QByteArray &dscText = {})
{
    DeviceRun run;
    RecordingDevice device;
    // Set up before the interpreter exists, so that messages from its whole run can land in
    // run.log.
    LogBufferScope scope(&run.log);
    Interp interp;
    interp.program = program;
    interp.device = &device;
    interp.documentMode = documentMode;
    // This size is the source of the 200x100 in the expected page mode calls; a program or, in
    // document mode, DSC comments can replace it.
    interp.pageSize[0] = 200;
    interp.pageSize[1] = 100;
    if (documentMode)
        interp.dsc = scanDscComments(dscText.isEmpty() ? program : dscText);
    // Must come before run, since the operator names in the program are looked up in this
    // dictionary.
    fillSystemDict(interp);
    interp.run();
    // Closes a page the program left open, which is why programs without showpage still record an
    // end. After a final showpage it adds no further page.
    interp.endPage();
    run.calls = device.calls;
    run.states = device.states;
    for (const PsObject &value : interp.operandStack)
        run.stack << teskprobe::probeForm(value);
    return run;
}

TEST(PsGraphics, PaintingReachesTheDevice)
{
    // The calls are compared as a whole list, so an extra, missing or reordered call fails the
    // case.
    struct Case {
        const char *program;
        QStringList calls;
    };
    // Painting an empty path records nothing, yet the page is still begun and ended. The rectfill
    // row shows that the current path survives: the later stroke covers 0,0 to 20,20. Likewise
    // clip leaves its path in place for the fill after it, and copypage does not end the page.
    const std::vector<Case> cases = {
        {"fill stroke", {"begin 1 200x100 0 0 200 100", "end"}},
        {"0 0 moveto 10 0 lineto 10 10 lineto eofill",
         {"begin 1 200x100 0 0 200 100", "fill* 0,0,10,10 oddeven", "end"}},
        {"0 0 moveto 10 10 lineto 5 5 5 5 rectfill 20 20 lineto stroke",
         {"begin 1 200x100 0 0 200 100", "fill 5,5,10,10 winding", "stroke 0,0,20,20", "end"}},
        {"showpage showpage 1 1 1 1 rectfill",
         {"begin 1 200x100 0 0 200 100", "end", "begin 2 200x100 0 0 200 100", "end", "begin 3 200x100 0 0 200 100",
          "fill 1,1,2,2 winding", "end"}},
        {"<< /PageSize [300 400] >> setpagedevice copypage currentpagedevice /PageSize get aload pop pop pop",
         {"begin 1 300x400 0 0 300 400", "end"}},
        {"0 0 moveto 5 0 lineto 5 5 lineto clip fill", {"begin 1 200x100 0 0 200 100", "fill 0,0,5,5 winding", "end"}},
        {"clippath pathbbox 4 {pop} repeat newpath 0 0 moveto 5 0 lineto 5 5 lineto clip newpath 0 0 10 10 rectclip clippath fill",
         {"begin 1 200x100 0 0 200 100", "fill 0,0,5,5 winding", "end"}},
    };
    for (const Case &c : cases) {
        const DeviceRun run = runOnDevice(c.program);
        EXPECT_EQ(run.calls, c.calls) << c.program << "\n" << run.calls.join(QLatin1Char('\n')).toStdString();
    }
}

TEST(PsGraphics, StatesHandedToTheDevice)
{
    // A stroke carries the path matrix as its ctm, a fill the user CTM; clips intersect.
    DeviceRun run = runOnDevice("2 2 scale 0 0 moveto 5 0 lineto stroke 0 0 10 10 rectclip 5 5 10 10 rectclip "
                                "0 0 20 20 rectfill");
    // A fatal check, because the lines below index into the list.
    ASSERT_EQ(run.states.size(), 2);
    EXPECT_DOUBLE_EQ(run.states[0].ctm.a, 2);
    EXPECT_TRUE(run.states[1].hasClip);
    // The second rectangle spans 5 to 15 in user space, 10 to 30 once scaled by 2; cut by the
    // first clip, 0 to 20, that leaves 10 to 20.
    EXPECT_EQ(RecordingDevice::rectText(run.states[1].clipPath.boundingRect()), QStringLiteral("10,10,20,20"));

    // clip with an empty path keeps the clip; clipsave and cliprestore bring it back; grestore
    // does not pop the clip stack.
    run = runOnDevice("newpath clip 0 0 1 1 rectfill clipsave 0 0 5 5 rectclip gsave initclip grestore "
                      "cliprestore 0 0 1 1 rectfill cliprestore 0 0 1 1 rectfill");
    // The three fills come before clipsave, after the matching cliprestore, and after one more
    // cliprestore that has no saved clip left to take.
    ASSERT_EQ(run.states.size(), 3);
    for (const DeviceGState &state : run.states)
        EXPECT_FALSE(state.hasClip);

    // A Separation with a CMYK alternate paints as a spot colour with its full-tint alternate.
    run = runOnDevice("[/Separation (Gold) /DeviceCMYK {0 0 0 4 -1 roll}] setcolorspace 0.5 setcolor 0 0 1 1 rectfill "
                      "0 setcolor 0 0 1 1 rectfill");
    ASSERT_EQ(run.states.size(), 2);
    // Refers into run.states, so run must not be assigned again while spot is in use.
    const DeviceColor &spot = run.states[0].fillColor;
    EXPECT_EQ(spot.kind, DeviceColorSpot);
    EXPECT_EQ(spot.name, QByteArray("Gold"));
    // The component is the tint itself; the tint procedure's result goes only into the alternate,
    // which is computed at tint 1 and so gives 0 0 0 1 here.
    EXPECT_DOUBLE_EQ(spot.components[0], 0.5);
    EXPECT_EQ(spot.alternateCmyk, (std::array<double, 4>{0, 0, 0, 1}));
    EXPECT_TRUE(spot.hasRgb);
    // A tint of 0 is not passed on as a spot colour but as plain CMYK.
    EXPECT_EQ(run.states[1].fillColor.kind, DeviceColorCmyk);
}

TEST(PsGraphics, DocumentModePages)
{
    // Pages take the DSC page they begin in; erasepage paints the open page white.
    const QByteArray program =
        "%!PS-Adobe-3.0\n%%DocumentMedia: Small 100 50 0 () ()\n%%Page: 1 1\nerasepage showpage\n"
        "%%Page: 2 2\n%%PageMedia: a5\n0 0 1 1 rectfill showpage\n"
        "%%Page: 3 3\n%%PageBoundingBox: 10 20 110 70\ncurrentpagedevice /PageSize get showpage\n";
    DeviceRun run = runOnDevice(program, true);
    // Page 2 takes its size from its named medium. Page 3 takes 110-10 by 70-20, which is 100x50.
    // The erasepage at the start of page 1, before anything is painted, records no fill.
    EXPECT_EQ(run.calls, (QStringList{"begin 1 100x50 0 0 100 50", "end", "begin 2 420x595 0 0 420 595",
                                      "fill 0,0,1,1 winding", "end", "begin 3 100x50 0 0 100 50", "end"}))
        << run.calls.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(run.stack, QStringList{"[100 50]"});

    // A landscape page whose drawing does not tell its direction is kept and noted.
    run = runOnDevice("%%Orientation: Landscape\n0 0 1 1 rectfill 90 rotate 0 0 1 1 rectfill showpage", true);
    // One rectangle is drawn upright and one after a 90 degree turn, so the drawing gives evidence
    // for both directions.
    EXPECT_EQ(run.log, QByteArray("PSEngine: page 1 is landscape by its DSC comments, but its drawing does not tell "
                                  "which way it is turned; kept as drawn\n"));

    // invertmatrix in document mode as in page mode.
    run = runOnDevice("[0 0 0 0 0 0] matrix invertmatrix [2 0 0 4 2 4] matrix invertmatrix", true);
    EXPECT_EQ(run.stack, (QStringList{"[1 0 0 1 0 0]", "[0.5 0 0 0.25 -1 -1]"}));

    // At most ten such notes per job.
    run = runOnDevice("%%Orientation: Landscape\n1 1 12 { pop showpage } for", true);
    // The loop shows twelve pages, each of which would earn a note, so the count stops at the
    // limit and not for lack of pages.
    EXPECT_EQ(run.log.count("is landscape by its DSC comments"), 10) << run.log.constData();
    // Twelve begin and end pairs: pages past the note limit are still output.
    EXPECT_EQ(run.calls.size(), 24);
}

} // namespace

namespace {

TEST(PsGraphics, PathSpaceAndImageMatrices)
{
    // Used without a program, a device or a system dictionary; the mapping methods depend only on
    // the fields set here.
    Interp interp;
    interp.originOffset[0] = -10;
    interp.originOffset[1] = -20;
    interp.gstate.ctm = PdfMatrix{2, 0, 0, 2, 5, 5};
    // The origin offset applies after the CTM; distances ignore both translations.
    EXPECT_EQ(interp.mapToPath(1, 1), QPointF(-3, -13));
    // Only the scale counts: 1*2 in each direction, whereas the point above gave 1*2+5-10 = -3 and
    // 1*2+5-20 = -13.
    EXPECT_EQ(interp.mapDistance(1, 1), QPointF(2, 2));
    interp.currentPoint = QPointF(-3, -13);
    EXPECT_EQ(interp.currentPointInUserSpace(), QPointF(1, 1));

    // An image matrix that flips rows maps the unit square onto the image's user-space square,
    // its first row at the top; a singular one falls back to the sample counts.
    const PdfMatrix m = interp.imageToDeviceMatrix(PdfMatrix{4, 0, 0, -2, 0, 2}, 4, 2);
    // Unit point 0,0 is the image's bottom left, sample position 0,2. The matrix sends user point
    // 0,0 to 4*0 = 0 and -2*0+2 = 2, so the two meet.
    EXPECT_EQ(m.map(0, 0), interp.mapToPath(0, 0));
    EXPECT_EQ(m.map(1, 1), interp.mapToPath(1, 1));
    const PdfMatrix singular = interp.imageToDeviceMatrix(PdfMatrix{0, 0, 0, 0, 0, 0}, 4, 2);
    // The fallback for 4 by 2 samples does not flip rows, so the bottom right of the unit square,
    // sample position 4,2, lands on user point 1,1.
    EXPECT_EQ(singular.map(1, 0), interp.mapToPath(1, 1));

    interp.gstate.ctm = PdfMatrix{0, 0, 0, 0, 0, 0};
    // A singular CTM cannot be inverted, so the answer is the origin even though currentPoint
    // still holds -3,-13.
    EXPECT_EQ(interp.currentPointInUserSpace(), QPointF(0, 0));
}

} // namespace
