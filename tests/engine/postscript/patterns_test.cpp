// Patterns and shadings, checked by the device calls `teskprobe ps-draw` prints: native
// shadings with their stops, shadings painted as pieces, tiling cells with their clips, the
// flat fills of patterns with too many cells, and the bounds of nested tiling fills.
#include "ps_draw_cases.h"
#include "ps_run_support.h"

#include "engine/devices/null_geraet.h"

#include <QRectF>

#include <algorithm>

namespace {

using pstest::checkDrawCases;
using pstest::DrawCase;

const QStringList kPieces{QStringLiteral("--no-shadings")};

// A linear DeviceGray function from black to white.
const QByteArray kRamp = "/Function << /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 1 >> ";

QByteArray axial(const QByteArray &coords, const QByteArray &extra = {})
{
    return "<< /ShadingType 2 /ColorSpace /DeviceGray /Coords [" + coords + "] " + kRamp + extra + ">> shfill";
}

// A tiling pattern over BBox 0 0 10 10 with the given PaintType, XStep and PaintProc, made
// under the identity matrix.
QByteArray tiling(int paintType, const QByteArray &xStep, const QByteArray &paintProc)
{
    return "<< /PatternType 1 /PaintType " + QByteArray::number(paintType) + " /TilingType 1 /BBox [0 0 10 10] /XStep "
           + xStep + " /YStep 10 /PaintProc { " + paintProc + " } >> matrix makepattern ";
}

const QByteArray kFourCells = "page 1 612 792\n"
                              "fill gray 0 nonzero 0 0 5 5 clip 1 1 10 10\n"
                              "fill gray 0 nonzero 10 0 15 5 clip 10 1 19 10\n"
                              "fill gray 0 nonzero 0 10 5 15 clip 1 10 10 19\n"
                              "fill gray 0 nonzero 10 10 15 15 clip 10 10 19 19";

TEST(PsShadings, NativeAndPieces)
{
    checkDrawCases({
        // A black-to-white axial shading: two stops natively.
        {"0 0 100 100 rectclip " + axial("0 0 100 0"),
         "page 1 612 792\nshading 2 0 0 100 0 0 0 1 0 0 1 0 0 extend false false stops 2\nstop 0 gray 0\nstop 1 gray 1"},
        // A curved function needs more stops; each stays within 1/255 of the samples.
        {"<< /ShadingType 2 /ColorSpace /DeviceGray /Coords [0 0 100 0] /Function << /FunctionType 2 /Domain [0 1] "
         "/C0 [0] /C1 [1] /N 2 >> >> shfill",
         "page 1 612 792\nshading 2 0 0 100 0 0 0 1 0 0 1 0 0 extend false false stops 9\nstop 0 gray 0\n"
         "stop 0.125 gray 0.015625\nstop 0.25 gray 0.0625\nstop 0.375 gray 0.140625\nstop 0.5 gray 0.25\n"
         "stop 0.625 gray 0.390625\nstop 0.75 gray 0.5625\nstop 0.875 gray 0.765625\nstop 1 gray 1"},
        // Coincident points paint nothing, even with Extend, on either path.
        {axial("5 5 5 5", "/Extend [true true] "), "page 1 612 792\nbeginshading 2\nendshading"},
        {axial("5 5 5 5", "/Extend [true true] "), "page 1 612 792\nbeginshading 2\nendshading", kPieces},
        // r0 = r1 = 0 is not handed to the device; only the extend1 fill is painted.
        {"0 0 10 10 rectclip << /ShadingType 3 /ColorSpace /DeviceGray /Coords [5 5 0 5 5 0] /Extend [true true] "
             + kRamp + ">> shfill",
         "page 1 612 792\nbeginshading 3\nfill gray 1 nonzero 0 0 10 10 clip 0 0 10 10\nendshading"},
        // Other shading types: one flat fill at the middle of the domain.
        {"0 0 10 10 rectclip << /ShadingType 4 /ColorSpace /DeviceRGB /Function << /FunctionType 2 /Domain [0 1] "
         "/C0 [0 0 0] /C1 [1 0.5 0] /N 1 >> >> shfill",
         "page 1 612 792\nbeginshading 4\nfill rgb 0.5 0.25 0 nonzero 0 0 10 10 clip 0 0 10 10\nendshading"},
        // A Function array shorter than the colour space gives zero components.
        {"0 0 10 10 rectclip << /ShadingType 4 /ColorSpace /DeviceRGB /Function [ 2 { << /FunctionType 2 /Domain [0 1] "
         "/C0 [1] /C1 [1] /N 1 >> } repeat ] >> shfill",
         "page 1 612 792\nbeginshading 4\nfill rgb 0 0 0 nonzero 0 0 10 10 clip 0 0 10 10\nendshading"},
        // shfill without a clip paints over the page rectangle.
        {"<< /ShadingType 5 /ColorSpace /DeviceGray " + kRamp + ">> shfill",
         "page 1 612 792\nbeginshading 5\nfill gray 0.5 nonzero 0 0 612 792 clip 0 0 612 792\nendshading", kPieces},
        // A missing shading or a non-dictionary paints nothing and begins no page.
        {"5 shfill << >> /Pattern setcolorspace", ""},
        // A function whose data cannot be decoded counts as no function; the job goes on.
        {"0 0 10 10 rectclip << /ShadingType 2 /ColorSpace /DeviceGray /Coords [0 0 10 0] /Function << /FunctionType 0 "
         "/Domain [0 1] /Range [0 1] /Size [2] /BitsPerSample 8 /DataSource (ab) /Filter /Bogus >> >> shfill 1 0 0 1 rectfill",
         "page 1 612 792\nshading 2 0 0 10 0 0 0 1 0 0 1 0 0 extend false false stops 2\nstop 0 gray 0\nstop 1 gray 0\n"
         "fill gray 0 nonzero 1 0 1 1 clip 0 0 10 10"},
        // One conversion budget serves the whole Function entry: 200000 entries that share an
        // array of 1000 values stop converting after the budget instead of converting 2e8 values.
        {"/s [ 1000 { 0 } repeat ] def << /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 10 0] /Function "
         "[ 200000 { s } repeat ] >> shfill",
         "page 1 612 792\nshading 2 0 0 10 0 0 0 1 0 0 1 0 0 extend false false stops 2\nstop 0 rgb 0 0 0\nstop 1 rgb 0 0 0"},
    });
}

TEST(PsShadings, AxialAndRadialPieces)
{
    // 64 bands 1.5625 wide, each in the colour at its middle, nothing left of x 0.
    const QByteArray bands = pstest::psDraw("0 0 100 100 rectclip " + axial("0 0 100 0"), kPieces);
    const QList<QByteArray> lines = bands.split('\n');
    ASSERT_GE(lines.size(), 67);
    EXPECT_EQ(lines[1], "beginshading 2");
    EXPECT_EQ(lines[2], "fill gray 0.0078125 nonzero 0 0 1.5625 100 clip 0 0 100 100");
    EXPECT_EQ(lines[65], "fill gray 0.992188 nonzero 98.4375 0 100 100 clip 0 0 100 100");
    EXPECT_EQ(lines[66], "endshading");

    // Extend adds bands from the clip's edges to the axis ends in the end colours.
    const QByteArray extended = pstest::psDraw(
        "0 0 200 100 rectclip 50 0 translate " + axial("0 0 100 0", "/Extend [true true] "), kPieces);
    EXPECT_TRUE(extended.contains("beginshading 2\nfill gray 0 nonzero 0 0 50 100 clip 0 0 200 100\n"
                                  "fill gray 0.0078125 nonzero 50 0 51.5625 100"));
    EXPECT_TRUE(extended.contains("fill gray 0.992188 nonzero 148.438 0 150 100 clip 0 0 200 100\n"
                                  "fill gray 1 nonzero 150 0 200 100 clip 0 0 200 100\nendshading"));

    // Radial circles come largest first, also when the start circle is the larger one.
    for (const QByteArray &coords : {QByteArray("50 50 10 50 50 40"), QByteArray("50 50 40 50 50 10")}) {
        const QList<QByteArray> circles = pstest::psDraw(
                                              "0 0 100 100 rectclip << /ShadingType 3 /ColorSpace /DeviceGray /Coords ["
                                                  + coords + "] " + kRamp + "/Extend [true true] >> shfill",
                                              kPieces)
                                              .split('\n');
        const bool growing = coords.startsWith("50 50 10");
        ASSERT_GE(circles.size(), 68) << coords.constData();
        EXPECT_EQ(circles[2], growing ? "fill gray 1 nonzero 0 0 100 100 clip 0 0 100 100"
                                      : "fill gray 0 nonzero 0 0 100 100 clip 0 0 100 100");
        EXPECT_EQ(circles[3], growing ? "fill gray 0.992188 nonzero 10 10 90 90 clip 0 0 100 100"
                                      : "fill gray 0.0078125 nonzero 10 10 90 90 clip 0 0 100 100");
        EXPECT_EQ(circles[67], growing ? "fill gray 0 nonzero 40 40 60 60 clip 0 0 100 100"
                                       : "fill gray 1 nonzero 40 40 60 60 clip 0 0 100 100");
    }
}

// A flat red triangle (0 0) (10 0) (0 10) as type 4 array data, optionally with more entries.
QByteArray redTriangle(const QByteArray &more = {})
{
    return "<< /ShadingType 4 /ColorSpace /DeviceRGB /DataSource [0 0 0 1 0 0  0 10 0 1 0 0  0 0 10 1 0 0" + more
           + "] >> ";
}

TEST(PsShadings, MeshData)
{
    const QByteArray bits =
        "/BitsPerCoordinate 8 /BitsPerComponent 8 /BitsPerFlag 8 /Decode [0 255 0 255 0 1 0 1 0 1] ";
    checkDrawCases({
        // Triangles of one colour are single pieces, clipped by the current clip.
        {"0 0 100 100 rectclip " + redTriangle() + "shfill",
         "page 1 612 792\nbeginshading 4\nfill rgb 1 0 0 nonzero 0 0 10 10 clip 0 0 100 100\nendshading"},
        // Packed bits from a string; flag 2 makes a triangle of the first and third vertex
        // with the new one, and the CTM maps the vertices.
        {"0 0 100 100 rectclip 5 0 translate << /ShadingType 4 /ColorSpace /DeviceRGB " + bits
             + "/DataSource <000000FF0000 000A00FF0000 00000AFF0000 02140AFF0000> >> shfill",
         "page 1 612 792\nbeginshading 4\nfill rgb 1 0 0 nonzero 5 0 15 10 clip 0 0 100 100\n"
         "fill rgb 1 0 0 nonzero 5 0 25 10 clip 0 0 100 100\nendshading"},
        // A lattice of two rows through a function: two triangles in the function's colour.
        {"0 0 100 100 rectclip << /ShadingType 5 /ColorSpace /DeviceRGB /VerticesPerRow 2 /DataSource "
         "[0 0 0.5  10 0 0.5  0 10 0.5  10 10 0.5] /Function << /FunctionType 2 /Domain [0 1] /C0 [0 0 0] /C1 [0 0 1] "
         "/N 1 >> >> shfill",
         "page 1 612 792\nbeginshading 5\nfill rgb 0 0 0.5 nonzero 0 0 10 10 clip 0 0 100 100\n"
         "fill rgb 0 0 0.5 nonzero 0 0 10 10 clip 0 0 100 100\nendshading"},
        // Data from the program text through a reusable stream serves two shadings.
        {"0 0 100 100 rectclip /d currentfile /ASCIIHexDecode filter /ReusableStreamDecode filter\n"
         "000000FF0000 000A00FF0000 00000AFF0000>\ndef /s << /ShadingType 4 /ColorSpace /DeviceRGB "
             + bits + "/DataSource d >> def s shfill 20 20 translate s shfill",
         "page 1 612 792\nbeginshading 4\nfill rgb 1 0 0 nonzero 0 0 10 10 clip 0 0 100 100\nendshading\n"
         "beginshading 4\nfill rgb 1 0 0 nonzero 20 20 30 30 clip 0 0 100 100\nendshading"},
        // Damaged data: a vertex cut short is dropped with its triangle, bit counts out of
        // range paint nothing.
        {"0 0 100 100 rectclip " + redTriangle(" 0 20 20 1") + "shfill",
         "page 1 612 792\nbeginshading 4\nfill rgb 1 0 0 nonzero 0 0 10 10 clip 0 0 100 100\nendshading"},
        {"0 0 100 100 rectclip << /ShadingType 4 /ColorSpace /DeviceRGB /BitsPerCoordinate 0 /BitsPerComponent 8 "
         "/BitsPerFlag 8 /Decode [0 1 0 1 0 1 0 1 0 1] /DataSource <00000000000000> >> shfill",
         "page 1 612 792\nbeginshading 4\nendshading"},
        {"0 0 100 100 rectclip << /ShadingType 5 /ColorSpace /DeviceGray /VerticesPerRow 100000000 "
         "/DataSource [0 0 0 1 1 1] >> shfill",
         "page 1 612 792\nbeginshading 5\nendshading"},
    });
}

TEST(PsShadings, MeshPieces)
{
    // A gradient triangle is cut until each piece is nearly flat; its pieces cover it.
    const QList<QByteArray> triangle =
        pstest::psDraw(
            "0 0 100 100 rectclip << /ShadingType 4 /ColorSpace /DeviceGray /DataSource [0 0 0 0  0 80 0 1  0 0 80 0] >> "
            "shfill")
            .split('\n');
    // A Coons patch of one colour over the square 10 10 .. 50 50 (straight edges), and a
    // tensor patch with four corner colours: 24 by 24 pieces each.
    const QByteArray square = "10 10 10 23 10 37 10 50 23 50 37 50 50 50 50 37 50 23 50 10 37 10 23 10";
    const QList<QByteArray> coons = pstest::psDraw(
                                        "0 0 100 100 rectclip << /ShadingType 6 /ColorSpace /DeviceGray /DataSource [0 "
                                        + square + " 0.25 0.25 0.25 0.25] >> shfill")
                                        .split('\n');
    const QList<QByteArray> tensor =
        pstest::psDraw("0 0 100 100 rectclip << /ShadingType 7 /ColorSpace /DeviceGray /DataSource [0 " + square
                       + " 23 23 23 37 37 37 37 23 0 0 1 1] >> shfill")
            .split('\n');
    struct Mesh {
        const QList<QByteArray> &lines;
        int minPieces, maxPieces;
        QRectF bounds;
    };
    for (const Mesh &mesh :
         {Mesh{triangle, 16, 256, QRectF(0, 0, 80, 80)}, Mesh{coons, 576, 576, QRectF(10, 10, 40, 40)},
          Mesh{tensor, 576, 576, QRectF(10, 10, 40, 40)}}) {
        int pieces = 0;
        QRectF covered;
        double lo = 1, hi = 0;
        for (const QByteArray &line : mesh.lines) {
            const QList<QByteArray> f = line.split(' ');
            if (f.size() < 8 || f[0] != "fill")
                continue;
            ++pieces;
            lo = std::min(lo, f[2].toDouble());
            hi = std::max(hi, f[2].toDouble());
            covered |= QRectF(QPointF(f[4].toDouble(), f[5].toDouble()), QPointF(f[6].toDouble(), f[7].toDouble()));
        }
        EXPECT_GE(pieces, mesh.minPieces);
        EXPECT_LE(pieces, mesh.maxPieces);
        EXPECT_NEAR(covered.left(), mesh.bounds.left(), 0.01);
        EXPECT_NEAR(covered.top(), mesh.bounds.top(), 0.01);
        EXPECT_NEAR(covered.right(), mesh.bounds.right(), 0.01);
        EXPECT_NEAR(covered.bottom(), mesh.bounds.bottom(), 0.01);
        if (&mesh.lines == &coons) {
            EXPECT_EQ(lo, 0.25);
            EXPECT_EQ(hi, 0.25);
        } else {
            // Colours spread between the corner values, none beyond them.
            EXPECT_LT(lo, 0.1);
            EXPECT_GT(hi, 0.9);
            EXPECT_GE(lo, 0);
            EXPECT_LE(hi, 1);
        }
    }
}

TEST(PsShadings, MeshPiecesCountAsWork)
{
    // 500 patches of 576 pieces each pass a budget of 100000 operators.
    teskpdf::PsJobLimits limits;
    limits.operatorBudget = 100000;
    const teskprobe::PsRunOutcome outcome = teskprobe::runPsProgram(
        "<< /ShadingType 6 /ColorSpace /DeviceGray /DataSource [ 500 { 0 10 10 10 20 10 30 10 40 20 40 30 40 40 40 40 30 "
        "40 20 40 10 30 10 20 10 0 0 0 0 } repeat ] >> shfill",
        &limits);
    EXPECT_TRUE(outcome.aborted);
    EXPECT_EQ(
        outcome.logLines.value(0),
        QStringLiteral("PSEngine ERROR: timeout -- PostScript job passed its budget of 100000 executed operators"));
}

TEST(PsForms, Execform)
{
    const QByteArray form =
        "/f << /FormType 1 /BBox [0 0 10 10] /Matrix [1 0 0 1 5 5] /PaintProc { pop 0 0 20 20 rectfill } >> def ";
    checkDrawCases({
        // Each execform runs the PaintProc under the Matrix, clipped to the BBox.
        {form + "f execform 0 50 translate f execform",
         "page 1 612 792\nfill gray 0 nonzero 5 5 25 25 clip 5 5 15 15\nfill gray 0 nonzero 5 55 25 75 clip 5 55 15 65"},
        // What the PaintProc changes ends with the form.
        {"/g << /BBox [0 0 10 10] /PaintProc { pop 1 0 0 setrgbcolor 2 2 translate 0 0 1 1 rectfill } >> def "
         "g execform 0 0 30 30 rectfill",
         "page 1 612 792\nfill rgb 1 0 0 nonzero 2 2 3 3 clip 0 0 10 10\nfill gray 0 nonzero 0 0 30 30 clip none"},
        // No dictionary, no PaintProc or a short BBox: nothing is painted.
        {"5 execform << /BBox [0 0 1 1] >> execform << /BBox [0 0 1] /PaintProc { pop 0 0 1 1 rectfill } >> execform",
         ""},
    });
    // stop ends the PaintProc; what it left on the stack is dropped, the form is consumed.
    const QByteArray out = pstest::psDraw(
        "1 << /BBox [0 0 10 10] /PaintProc { 7 8 0 0 1 1 rectfill stop 2 2 3 3 rectfill } >> "
        "execform 9");
    EXPECT_EQ(out.count("fill "), 1);
    EXPECT_TRUE(out.endsWith("stack\n1\n9\n")) << out.constData();
}

TEST(PsShadings, SpotAndDeviceNStops)
{
    checkDrawCases({
        // A Separation with a CMYK alternate keeps its colorant in every stop.
        {"<< /ShadingType 2 /ColorSpace [/Separation /Gold /DeviceCMYK { dup 0.5 mul exch 0 exch 0 }] /Coords [0 0 10 0] "
             + kRamp + ">> shfill",
         "page 1 612 792\nshading 2 0 0 10 0 0 0 1 0 0 1 0 0 extend false false stops 3\nstop 0 cmyk 0 0 0 0\n"
         "stop 0.00390625 spot Gold 0.00390625\nstop 1 spot Gold 1"},
        // DeviceN goes through its tint transform; a function per component.
        {"<< /ShadingType 3 /ColorSpace [/DeviceN [/A /B] /DeviceRGB { 0 }] /Coords [0 0 0 0 0 10] /Function [ "
         "<< /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 1 >> << /FunctionType 3 /Domain [0 1] /Functions [ "
         "<< /FunctionType 0 /Domain [0 1] /Range [0 1] /Size [2] /BitsPerSample 8 /DataSource <00FF> >> ] "
         "/Bounds [] /Encode [1 0] >> ] >> shfill",
         "page 1 612 792\nshading 3 0 0 0 0 0 10 1 0 0 1 0 0 extend false false stops 2\nstop 0 rgb 0 1 0\n"
         "stop 1 rgb 1 0 0"},
    });
}

TEST(PsPatterns, TilingCells)
{
    checkDrawCases({
        // Four of the sixteen cells considered meet the rectangle; each runs with its own clip.
        {tiling(1, "10", "pop 0 0 5 5 rectfill") + "setpattern 1 1 18 18 rectfill", kFourCells},
        {tiling(1, "-10", "pop 0 0 5 5 rectfill") + "setpattern 1 1 18 18 rectfill", kFourCells},
        {tiling(1, "0", "pop 0 0 5 5 rectfill") + "setpattern 1 1 18 18 rectfill", "page 1 612 792"},
        // stop ends a cell; the next cells still run and the stack is restored.
        {tiling(1, "10", "0 0 5 5 rectfill stop 1 1 1 1 rectfill")
             + "setpattern 1 1 18 18 rectfill count 0 ne "
               "{ 1 1 1 1 rectfill } if",
         kFourCells},
        // A PaintProc that removes values below its dictionary and leaves others has the stack
        // cut back to the noted depth: the 7 stays removed, the 1 it pushed first remains.
        {"7 " + tiling(1, "10", "pop pop 1 2 3 0 0 5 5 rectfill")
             + "setpattern 1 1 8 8 rectfill "
               "count 1 eq exch 1 eq and { 0 setgray 0 0 1 1 rectfill } if",
         "page 1 612 792\nfill gray 0 nonzero 0 0 5 5 clip 1 1 9 9\nfill gray 0 nonzero 0 0 1 1 clip none"},
        // 20001 cells or more are painted flat: gray 0.5, or the base colour.
        {tiling(1, "10", "pop") + "setpattern 0 0 1415 1415 rectfill",
         "page 1 612 792\nfill gray 0.5 nonzero 0 0 1415 1415 clip none"},
        {"/DeviceRGB setcolorspace 0 1 0 " + tiling(2, "10", "pop")
             + "setpattern 0 0 1415 1415 eofill 0 0 1415 1415 rectfill",
         "page 1 612 792\nfill rgb 0 1 0 nonzero 0 0 1415 1415 clip none"},
        // An uncoloured pattern paints in its base colour; colour changes inside are ignored.
        {"/DeviceRGB setcolorspace 1 0 0 " + tiling(2, "10", "pop 0 setgray 0 0 5 5 rectfill")
             + "setpattern 1 1 8 8 rectfill currentcolorspace 0 get /Pattern eq { 0 setgray 0 0 1 1 rectfill } if",
         "page 1 612 792\nfill rgb 1 0 0 nonzero 0 0 5 5 clip 1 1 9 9\nfill gray 0 nonzero 0 0 1 1 clip none"},
        // setcolor with a number on top leaves the colour; a Pattern space alone is no pattern.
        {"[/Pattern] setcolorspace " + tiling(1, "10", "pop") + "3 setcolor 1 1 8 8 rectfill",
         "page 1 612 792\nfill gray 0 nonzero 1 1 9 9 clip none"},
        // A stroke is filled as its outline.
        {tiling(1, "10", "pop 0 0 10 10 rectfill") + "setpattern 2 setlinewidth 0 5 moveto 20 5 lineto stroke",
         "page 1 612 792\nfill gray 0 nonzero 0 0 10 10 clip 0 4 10 6\nfill gray 0 nonzero 10 0 20 10 clip 10 4 20 6"},
        // A general path meets a cell only where its subpaths reach into it.
        {tiling(1, "10", "pop 0 0 10 10 rectfill")
             + "setpattern 1 1 moveto 4 1 lineto 4 4 lineto closepath "
               "31 1 moveto 34 1 lineto 34 4 lineto closepath fill",
         "page 1 612 792\nfill gray 0 nonzero 0 0 10 10 clip 1 1 4 4\nfill gray 0 nonzero 30 0 40 10 clip 31 1 34 4"},
        // A subpath across three columns and three rows: the part of each column meets each row.
        {tiling(1, "10", "pop 0 0 10 10 rectfill")
             + "setpattern 15 1 moveto 29 15 lineto 15 29 lineto 1 15 lineto "
               "closepath fill",
         "page 1 612 792\nfill gray 0 nonzero 0 0 10 10 clip 6 6 10 10\nfill gray 0 nonzero 10 0 20 10 clip 10 1 20 10\n"
         "fill gray 0 nonzero 20 0 30 10 clip 20 6 24 10\nfill gray 0 nonzero 0 10 10 20 clip 1 10 10 20\n"
         "fill gray 0 nonzero 10 10 20 20 clip 10 10 20 20\nfill gray 0 nonzero 20 10 30 20 clip 20 10 29 20\n"
         "fill gray 0 nonzero 0 20 10 30 clip 6 20 10 24\nfill gray 0 nonzero 10 20 20 30 clip 10 20 20 29\n"
         "fill gray 0 nonzero 20 20 30 30 clip 20 20 24 24"},
        // The current clip narrows each cell's clip: a rectangle, and a triangle, which leaves
        // cells it only touches an empty clip.
        {"2 2 13 13 rectclip " + tiling(1, "10", "pop 0 0 10 10 rectfill")
             + "setpattern 1 1 moveto 34 1 lineto 1 14 lineto "
               "closepath fill",
         "page 1 612 792\nfill gray 0 nonzero 0 0 10 10 clip 2 2 10 10\nfill gray 0 nonzero 10 0 20 10 clip 10 2 15 10\n"
         "fill gray 0 nonzero 20 0 30 10 clip empty\nfill gray 0 nonzero 30 0 40 10 clip empty\n"
         "fill gray 0 nonzero 0 10 10 20 clip 2 10 10 13.6061\nfill gray 0 nonzero 10 10 20 20 clip 10 10 11.1538 10.4545"},
        {"0 0 moveto 30 0 lineto 0 30 lineto closepath clip newpath " + tiling(1, "10", "pop 0 0 10 10 rectfill")
             + "setpattern 5 5 20 20 rectfill",
         "page 1 612 792\nfill gray 0 nonzero 0 0 10 10 clip 5 5 10 10\nfill gray 0 nonzero 10 0 20 10 clip 10 5 20 10\n"
         "fill gray 0 nonzero 20 0 30 10 clip 20 5 25 10\nfill gray 0 nonzero 0 10 10 20 clip 5 10 10 20\n"
         "fill gray 0 nonzero 10 10 20 20 clip 10 10 20 20\nfill gray 0 nonzero 20 10 30 20 clip empty\n"
         "fill gray 0 nonzero 0 20 10 30 clip 5 20 10 25\nfill gray 0 nonzero 10 20 20 30 clip empty\n"
         "fill gray 0 nonzero 20 20 30 30 clip empty"},
        // A shading pattern paints its shading under the pattern matrix, clipped to the path.
        {"<< /PatternType 2 /Shading << /ShadingType 2 /ColorSpace /DeviceGray /Coords [0 0 10 0] " + kRamp
             + ">> >> [2 0 0 2 5 0] makepattern setpattern 0 0 50 50 rectfill",
         "page 1 612 792\nshading 2 0 0 10 0 0 0 2 0 0 2 5 0 extend false false stops 2\nstop 0 gray 0\nstop 1 gray 1"},
    });
}

TEST(PsPatterns, MakePatternAndSetPattern)
{
    const teskprobe::PsRunOutcome made = teskprobe::runPsProgram(
        "/d << /PaintType 1 >> def d [2 0 0 2 0 0] makepattern dup /__Matrix get exch /Implementation get "
        "d /__Matrix known 5 [1 0 0 1 0 0] makepattern");
    EXPECT_EQ(made.stackForms(), (QStringList{"[2 0 0 2 0 0]", "[2 0 0 2 0 0]", "false", "5"}));

    // setpattern takes the components of an uncoloured pattern, in the base space.
    const teskprobe::PsRunOutcome base = teskprobe::runPsProgram(
        "9 /DeviceCMYK setcolorspace 0.1 0.2 0.3 0.4 << /PaintType 2 >> setpattern currentcolorspace");
    EXPECT_EQ(base.stackForms(), (QStringList{"9", "[/Pattern /DeviceCMYK]"}));
}

TEST(PsPatterns, NestedFillsAreBounded)
{
    // Four levels of 19881 cells each: the nested cell count stops at 100000 PaintProc runs.
    const QByteArray program =
        "/runs 0 def /mk { /proc exch def << /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 1 1] /XStep 1 "
        "/YStep 1 /PaintProc /proc load >> matrix makepattern } def "
        "{ pop /runs runs 1 add def 0 0 1 1 rectfill } mk /p4 exch def "
        "{ pop /runs runs 1 add def p4 setpattern 0 0 139 139 rectfill } mk /p3 exch def "
        "{ pop /runs runs 1 add def p3 setpattern 0 0 139 139 rectfill } mk /p2 exch def "
        "{ pop /runs runs 1 add def p2 setpattern 0 0 139 139 rectfill } mk /p1 exch def "
        "p1 setpattern 0 0 139 139 rectfill runs";
    // Tiling fills nest four deep; a fifth-level fill paints nothing.
    checkDrawCases(
        {{"/mk { /proc exch def << /PatternType 1 /PaintType 1 /BBox [0 0 10 10] /XStep 10 /YStep 10 "
          "/PaintProc /proc load >> matrix makepattern } def { pop 0.7 setgray 0 0 10 10 rectfill } mk /p5 exch def "
          "{ pop p5 setpattern 1 1 8 8 rectfill 0 setgray 2 2 3 3 rectfill } mk /p4 exch def "
          "{ pop p4 setpattern 1 1 8 8 rectfill } mk /p3 exch def { pop p3 setpattern 1 1 8 8 rectfill } mk /p2 exch def "
          "{ pop p2 setpattern 1 1 8 8 rectfill } mk setpattern 1 1 8 8 rectfill",
          "page 1 612 792\nfill gray 0 nonzero 2 2 5 5 clip 1 1 9 9"}});

    const teskprobe::PsRunOutcome outcome = teskprobe::runPsProgram(program);
    ASSERT_EQ(outcome.stack.size(), 1u);
    EXPECT_LE(outcome.stack[0].number, 100000);
    EXPECT_GE(outcome.stack[0].number, 4 * 19321);
    const QByteArray drawn = pstest::psDraw(program);
    EXPECT_TRUE(drawn.contains("\nfill gray 0.5 nonzero 99 99 238 238 clip "));

    // Pattern cells count toward the operator budget with the path elements they meet: filling
    // a clip of 2000 thin triangles again and again ends the job, though it runs few operators.
    const QByteArray triangles =
        "0 1 1999 { 0.05 mul dup 0 moveto dup 0.02 add 100 lineto 100 lineto closepath } for clip newpath ";
    const QByteArray pattern =
        "<< /PatternType 1 /PaintType 1 /BBox [0 0 10 10] /XStep 10 /YStep 10 /PaintProc { pop } >> "
        "matrix makepattern setpattern ";
    teskpdf::PsJobLimits limits;
    limits.operatorBudget = 400'000;
    EXPECT_FALSE(teskprobe::runPsProgram(triangles + "1000 { clippath 0 setgray fill } repeat", &limits).aborted);
    const teskprobe::PsRunOutcome looped = teskprobe::runPsProgram(
        triangles + pattern + "1000 { clippath fill } repeat", &limits);
    EXPECT_TRUE(looped.aborted);
}

// Counts fills and the colour kind of the last one.
class FillCounter : public teskpdf::NullGeraet {
public:
    void fillPath(const QPainterPath &, const teskpdf::DeviceGState &state, bool) override
    {
        ++fills;
        lastKind = state.fillColor.kind;
    }
    int fills = 0;
    int lastKind = -1;
};

TEST(PsPatterns, PatternColourWithoutDictionaryIsOrdinaryFill)
{
    // A kind-4 colour whose current pattern is no dictionary reaches the device as it is.
    FillCounter device;
    teskpdf::Interp interp;
    interp.device = &device;
    teskpdf::fillSystemDict(interp);
    interp.gstate.fillColor.kind = teskpdf::DeviceColorPattern;
    interp.currentPattern = teskpdf::PsObject::makeNumber(1);
    interp.program = "0 0 5 5 rectfill";
    interp.run();
    EXPECT_EQ(device.fills, 1);
    EXPECT_EQ(device.lastKind, teskpdf::DeviceColorPattern);
}

// Fills with an uncoloured pattern whose PaintProc loops until the operator budget ends the job.
void runJobEndingInACell(teskpdf::Interp &interp, teskpdf::PsDevice &device)
{
    interp.device = &device;
    interp.limits.operatorBudget = 100000;
    teskpdf::fillSystemDict(interp);
    interp.program =
        "<< /PatternType 1 /PaintType 2 /BBox [0 0 10 10] /XStep 10 /YStep 10 /PaintProc { { 1 pop } loop } >> "
        "matrix makepattern 0.5 exch setpattern 0 0 30 30 rectfill";
    EXPECT_THROW(interp.run(), teskpdf::PsAbort);
}

TEST(PsPatterns, StateRestoredWhenTheJobEndsInACell)
{
    // The operator budget ends the job inside an uncoloured pattern's PaintProc: the pattern
    // depth and the colour lock are back to what they were.
    FillCounter device;
    teskpdf::Interp interp;
    runJobEndingInACell(interp, device);
    EXPECT_EQ(interp.patternDepth, 0);
    EXPECT_FALSE(interp.colorLocked);
}

// A device that records pattern cells: what it is handed, in order, as text lines.
class CellRecorder : public teskpdf::NullGeraet {
public:
    bool beginPatternCell(double x1, double y1, double x2, double y2) override
    {
        ++open;
        line("cell " + numbers({x1, y1, x2, y2}));
        return true;
    }
    int endPatternCell() override
    {
        --open;
        line("end");
        return cells++;
    }
    void placePatternCells(int cell, const teskpdf::PdfMatrix &m, const QList<QPointF> &offsets,
                           const QPainterPath &area, const teskpdf::DeviceGState &state) override
    {
        QByteArray text = "place " + QByteArray::number(cell) + " matrix " + numbers({m.a, m.b, m.c, m.d, m.e, m.f})
                          + " area " + box(area) + " clip " + (state.hasClip ? box(state.clipPath) : QByteArray("none"))
                          + " at";
        for (const QPointF &offset : offsets)
            text += ' ' + numbers({offset.x(), offset.y()});
        line(text);
    }
    void fillPath(const QPainterPath &path, const teskpdf::DeviceGState &state, bool) override
    {
        line("fill " + numbers({state.fillColor.components[0]}) + ' ' + box(path) + " clip "
             + (state.hasClip ? box(state.clipPath) : QByteArray("none")));
    }

    QByteArray log;
    int open = 0;
    int cells = 0;

private:
    static QByteArray numbers(std::initializer_list<double> values)
    {
        QByteArrayList parts;
        for (const double v : values)
            parts << QByteArray::number(v, 'g', 6);
        return parts.join(' ');
    }
    static QByteArray box(const QPainterPath &path)
    {
        const QRectF r = path.boundingRect();
        return numbers({r.left(), r.top(), r.right(), r.bottom()});
    }
    void line(const QByteArray &text) { log += (log.isEmpty() ? "" : "\n") + text; }
};

// A device that records cells gets the PaintProc's drawing once, in pattern space, and places it
// at the cells the painting loop would visit; nested fills inside it are painted cell by cell.
TEST(PsPatterns, RecordedCellIsPlacedAtEveryCellThatMeetsThePath)
{
    const QByteArray counted = "/runs 0 def ";
    struct Row {
        const char *what;
        QByteArray program;
        QByteArray log;
        int runs; // PaintProc runs
    } rows[] = {
        {"four cells", tiling(1, "10", "pop /runs runs 1 add def 0 0 5 5 rectfill") + "setpattern 1 1 18 18 rectfill",
         "cell 0 0 10 10\nfill 0 0 0 5 5 clip none\nend\n"
         "place 0 matrix 1 0 0 1 0 0 area 1 1 19 19 clip none at 0 0 10 0 0 10 10 10",
         1},
        {"under the pattern matrix and the current clip",
         "2 2 30 30 rectclip << /PatternType 1 /PaintType 1 /BBox [0 0 10 10] /XStep 10 /YStep 10 /PaintProc { pop "
         "/runs runs 1 add def 0 0 5 5 rectfill } >> [2 0 0 2 5 0] makepattern setpattern 6 1 18 18 rectfill",
         "cell 0 0 10 10\nfill 0 0 0 5 5 clip none\nend\n"
         "place 0 matrix 2 0 0 2 5 0 area 6 1 24 19 clip 2 2 32 32 at 0 0",
         1},
        {"uncoloured, in the base colour",
         "/DeviceGray setcolorspace 0.25 " + tiling(2, "10", "pop /runs runs 1 add def 0.9 setgray 0 0 5 5 rectfill")
             + "setpattern 1 1 8 8 rectfill",
         "cell 0 0 10 10\nfill 0.25 0 0 5 5 clip none\nend\nplace 0 matrix 1 0 0 1 0 0 area 1 1 9 9 clip none at 0 0",
         1},
        {"stop ends the drawing; what follows reaches the page",
         tiling(1, "10", "pop /runs runs 1 add def 0 0 5 5 rectfill stop 1 1 1 1 rectfill")
             + "setpattern 1 1 8 8 rectfill 0 setgray 3 3 1 1 rectfill",
         "cell 0 0 10 10\nfill 0 0 0 5 5 clip none\nend\n"
         "place 0 matrix 1 0 0 1 0 0 area 1 1 9 9 clip none at 0 0\nfill 0 3 3 4 4 clip none",
         1},
        {"a nested fill is painted cell by cell inside the recording",
         "/inner " + tiling(1, "5", "pop 0 0 2 2 rectfill") + "def "
             + tiling(1, "10", "pop /runs runs 1 add def inner setpattern 1 1 8 3 rectfill")
             + "setpattern 1 1 8 8 rectfill",
         // The inner cells overlap (box 10, step 5): three of them meet the inner path.
         "cell 0 0 10 10\nfill 0 -5 0 -3 2 clip 1 1 5 4\nfill 0 0 0 2 2 clip 1 1 9 4\nfill 0 5 0 7 2 clip 5 1 9 4\nend\n"
         "place 0 matrix 1 0 0 1 0 0 area 1 1 9 9 clip none at 0 0",
         1},
        // An L of 620 points, half a unit apart: whole runs of its points lie before and
        // beyond each column and each row the cells are looked for in, and only the cells under
        // the L's two bars are met.
        {"a path of many points meets the cells under it",
         tiling(1, "10", "pop /runs runs 1 add def 0 0 5 5 rectfill")
             + "setpattern 1 1 moveto 1.5 0.5 79 { 1 lineto } for 79 4 lineto 78.5 -0.5 4 { 4 lineto } for "
               "4.5 0.5 79 { 4 exch lineto } for 1 79 lineto 78.5 -0.5 1.5 { 1 exch lineto } for closepath fill",
         "cell 0 0 10 10\nfill 0 0 0 5 5 clip none\nend\n"
         "place 0 matrix 1 0 0 1 0 0 area 1 1 79 79 clip none at 0 0 10 0 20 0 30 0 40 0 50 0 60 0 70 0 "
         "0 10 0 20 0 30 0 40 0 50 0 60 0 70",
         1},
        {"a path of no area meets no cell: nothing is recorded",
         tiling(1, "10", "pop /runs runs 1 add def 0 0 5 5 rectfill") + "setpattern 1 1 moveto 18 1 lineto fill", "",
         0},
        {"too many cells are still painted flat",
         tiling(1, "10", "pop /runs runs 1 add def") + "setpattern 0 0 1415 1415 rectfill",
         "fill 0.5 0 0 1415 1415 clip none", 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        CellRecorder device;
        const teskprobe::PsRunOutcome outcome = teskprobe::runPsProgram(counted + row.program + " runs", nullptr,
                                                                        &device);
        EXPECT_EQ(device.log.toStdString(), row.log.toStdString());
        EXPECT_EQ(device.open, 0);
        ASSERT_FALSE(outcome.stack.empty());
        EXPECT_EQ(outcome.stack.back().number, row.runs);
    }

    // A job that ends inside the PaintProc leaves the recording closed and the state restored.
    CellRecorder device;
    teskpdf::Interp interp;
    runJobEndingInACell(interp, device);
    EXPECT_EQ(device.log, "cell 0 0 10 10\nend");
    EXPECT_EQ(device.open, 0);
    EXPECT_EQ(interp.patternDepth, 0);
    EXPECT_FALSE(interp.colorLocked);
}

} // namespace
