// Shadings, meshes and patterns of page content as the trace device sees them: whole
// gradients, pieces and their clipping, tile runs.
#include "content_fixture.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using namespace contenttest;

// With exponent N 1 the colour runs linearly from C0 to C1, so parameter 0.5 gives 0.5 0 0.5, the
// middle colour that the three-Coords case expects.
const QByteArray kRedToBlue = "<< /FunctionType 2 /Domain [0 1] /C0 [1 0 0] /C1 [0 0 1] /N 1 >>";

// Builds a fixture of one 100 by 100 page. The resources text goes between << and >> as it stands,
// so callers pass bare entries such as "/Shading << ... >>". Objects those entries refer to are
// not created here; the caller adds them under the same number.
PdfFixture page(const QByteArray &content, const QByteArray &resources)
{
    PdfFixture f;
    f.pageEntries = {"/MediaBox [0 0 100 100] /Resources << " + resources + " >>"};
    f.pageContents = {content};
    return f;
}

// The prefix decides what is counted: "fillPath" takes the plain fills and leaves fillShading,
// beginShading and the page lines out.
qsizetype countStarting(const QByteArrayList &lines, const QByteArray &prefix)
{
    return std::count_if(lines.begin(), lines.end(), [&](const QByteArray &l) { return l.startsWith(prefix); });
}

// Mesh data: big-endian fields of the given byte widths.
QByteArray fields(std::initializer_list<std::pair<int, quint32>> values)
{
    // Each pair is a width in bytes and a value, written with the highest byte first. {2, 100}
    // becomes 00 64. Bits above the given width are dropped, so {1, 300} would become 2C.
    QByteArray out;
    for (const auto &[bytes, value] : values) {
        for (int i = bytes - 1; i >= 0; --i)
            out += char((value >> (8 * i)) & 0xFF);
    }
    return out;
}

// One row of the table. The fixture is held by value, so a row keeps its own copy of the page, and
// check receives the whole trace, with the page's begin and end lines still in it.
struct Case {
    const char *name;
    PdfFixture fixture;
    RunOptions options;
    std::function<void(const QByteArrayList &)> check;
};

// The fixtures are built first, then named in the table, and one loop at the end runs them.
// Indices into the trace count from beginPage at 0, so the first line that page content causes is
// at 1.
TEST(Shadings, Table)
{
    // Shared by the pages that take their shading from object 10, whatever its type; each of them
    // has to insert that object itself.
    const QByteArray axial = "/Shading << /S 10 0 R >>";
    // The W n clip puts one line of its own into the trace, which is why this page's shading is
    // looked up at index 2, while pages without a clip find it at 1.
    PdfFixture axialPage = page("0 0 50 50 re W n /S sh", axial);
    axialPage.objects.insert(10, "<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 100 0] /Function " + kRedToBlue
                                     + " >>");
    // An axis needs four numbers, x0 y0 x1 y1. With the last one absent there is no gradient to
    // follow, and the row expects a single flat colour.
    PdfFixture threeCoords = page("/S sh", axial);
    threeCoords.objects.insert(10, "<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 100] /Function " + kRedToBlue
                                       + " >>");
    // An axis of length zero gives no direction along which a point could be projected to find its
    // colour.
    PdfFixture samePoint = page("/S sh", axial);
    samePoint.objects.insert(10, "<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [5 5 5 5] /Function " + kRedToBlue
                                     + " >>");
    PdfFixture radial = page("/S sh", axial);
    // The circles share the centre 50 50 and grow from radius 0 to 40. Extend is false before the
    // start and true after the end, so the colour of the end continues outside radius 40.
    radial.objects.insert(10,
                          "<< /ShadingType 3 /ColorSpace /DeviceRGB /Coords [50 50 0 50 50 40] /Extend [false true] "
                          "/Function "
                              + kRedToBlue + " >>");
    PdfFixture functionBased = page("/S sh", axial);
    functionBased.objects.insert(10,
                                 "<< /ShadingType 1 /ColorSpace /DeviceGray /Domain [0 2 0 1] /Matrix [10 0 0 10 0 0] "
                                 "/Function << /FunctionType 4 /Domain [0 2 0 1] /Range [0 1] /Length 9 >> >>");
    // A Type 4 function is a stream, and PDF streams have to be indirect objects, so the function
    // sits in object 11. The Domain of 2 by 1 under a Matrix scaling by 10 covers 20 by 10 units
    // of the page.
    functionBased.objects[10] = "<< /ShadingType 1 /ColorSpace /DeviceGray /Domain [0 2 0 1] /Matrix [10 0 0 10 0 0] "
                                "/Function 11 0 R >>";
    // The function gets x and y, drops y and halves x, so gray rises from 0 to 1 while x runs from
    // 0 to 2.
    functionBased.objects.insert(11, stream("/FunctionType 4 /Domain [0 2 0 1] /Range [0 1]", "{ pop 2 div }"));
    // The vertices of a mesh live in the stream data of its shading, and a direct dictionary
    // cannot carry any. The trace still shows the shading being opened and closed.
    PdfFixture direct = page("/S sh", "/Shading << /S << /ShadingType 4 /ColorSpace /DeviceGray /BitsPerCoordinate 8 "
                                      "/BitsPerComponent 8 /BitsPerFlag 8 /Decode [0 100 0 100 0 1] >> >>");

    // Type 4: five vertices with flags 0 0 0 1 2, 8-bit flag, 16-bit coordinates, 3 colour values.
    QByteArray mesh4;
    // Flag 0 three times starts a triangle A(0,0) B(100,0) C(0,100). Flag 1 joins the next vertex
    // D(100,100) to the edge BC. Flag 2 joins E(50,120) to the first and last vertex of BCD, which
    // gives B, D and E.
    const int flags[] = {0, 0, 0, 1, 2};
    const int xs[] = {0, 100, 0, 100, 50};
    const int ys[] = {0, 0, 100, 100, 120};
    // A vertex takes 8 bytes: one of flag, two each for x and y, three of colour. The colour bytes
    // 255 0 0 decode to 1 0 0, so the triangles have the same red at each corner.
    for (int i = 0; i < 5; ++i)
        mesh4 += fields({{1, quint32(flags[i])}, {2, quint32(xs[i])}, {2, quint32(ys[i])}, {1, 255}, {1, 0}, {1, 0}});
    PdfFixture freeForm = page("/S sh", axial);
    // Decoding 16-bit coordinates to 0 through 65535 leaves them unchanged, so the numbers in xs
    // and ys are page units.
    freeForm.objects.insert(10,
                            stream("/ShadingType 4 /ColorSpace /DeviceRGB /BitsPerCoordinate 16 /BitsPerComponent 8 "
                                   "/BitsPerFlag 8 /Decode [0 65535 0 65535 0 1 0 1 0 1]",
                                   mesh4));
    // Type 5: 2.5 rows of two vertices (8-bit coordinates, one 8-bit gray value).
    PdfFixture lattice = page("/S sh", axial);
    // Three bytes a vertex: x, y, gray. The rows are (0,0) (90,0), then (0,90) (90,90), then a
    // lone (0,180) that lacks its partner.
    lattice.objects.insert(10, stream("/ShadingType 5 /ColorSpace /DeviceGray /BitsPerCoordinate 8 /BitsPerComponent 8 "
                                      "/VerticesPerRow 2 /Decode [0 255 0 255 0 1]",
                                      fields({{1, 0},
                                              {1, 0},
                                              {1, 0},
                                              {1, 90},
                                              {1, 0},
                                              {1, 0},
                                              {1, 0},
                                              {1, 90},
                                              {1, 0},
                                              {1, 90},
                                              {1, 90},
                                              {1, 0},
                                              {1, 0},
                                              {1, 180},
                                              {1, 0}})));
    // Type 5 with 2^31 vertices a row: nothing is read or allocated.
    PdfFixture hugeRow = lattice;
    // QByteArray::replace does nothing when the text is not found, so the first argument must
    // match the dictionary above letter for letter; otherwise this row would run the ordinary
    // lattice.
    hugeRow.objects[10].replace("/VerticesPerRow 2", "/VerticesPerRow 2147483648");
    // Type 6: a patch whose data end inside its colours.
    QByteArray patch = fields({{1, 0}});
    // Flag 0 announces a free-standing patch: 12 control points and 4 corner colours. That is 1 +
    // 24 + 4 = 29 bytes, and with the two gray values below the data stop at 27.
    for (int i = 0; i < 12; ++i)
        patch += fields({{1, quint32(i * 10)}, {1, quint32(i * 5)}});
    patch += fields({{1, 0}, {1, 255}});
    PdfFixture cutPatch = page("/S sh", axial);
    cutPatch.objects.insert(10,
                            stream("/ShadingType 6 /ColorSpace /DeviceGray /BitsPerCoordinate 8 /BitsPerComponent 8 "
                                   "/BitsPerFlag 8 /Decode [0 255 0 255 0 1]",
                                   patch));
    // The same 27 bytes with the two absent corner values added, which makes the 29 a patch needs.
    // The flag-width rows below start from this complete patch, so a lack of data cannot be what
    // keeps them from painting.
    PdfFixture fullPatch = cutPatch;
    fullPatch.objects[10] = stream("/ShadingType 6 /ColorSpace /DeviceGray /BitsPerCoordinate 8 /BitsPerComponent 8 "
                                   "/BitsPerFlag 8 /Decode [0 255 0 255 0 1]",
                                   patch + fields({{1, 128}, {1, 64}}));
    // Type 6 through a stitched function from red through green to blue, its corners at 0, 1/3,
    // 2/3 and 1: the middle of the patch is green, which no corner is.
    QByteArray rainbowPatch = fields({{1, 0}});
    // The control points go up the left side, along the top, down the right side and back along
    // the bottom. They stand at about thirds of straight edges, so the patch is a plain 100 by 100
    // square.
    for (const auto &[x, y] : {std::pair{0, 0},
                               {0, 33},
                               {0, 66},
                               {0, 100},
                               {33, 100},
                               {66, 100},
                               {100, 100},
                               {100, 66},
                               {100, 33},
                               {100, 0},
                               {66, 0},
                               {33, 0}})
        rainbowPatch += fields({{1, quint32(x)}, {1, quint32(y)}});
    // With a Function in the shading a corner carries one parameter instead of colour components.
    // The four average (0 + 85 + 170 + 255) / 4 = 127.5, which decodes to 0.5, the Bounds value
    // where the two functions meet in pure green.
    rainbowPatch += fields({{1, 0}, {1, 85}, {1, 170}, {1, 255}});
    PdfFixture functionPatch = page("/S sh", axial);
    functionPatch.objects.insert(
        10, stream("/ShadingType 6 /ColorSpace /DeviceRGB /BitsPerCoordinate 8 /BitsPerComponent 8 "
                   "/BitsPerFlag 8 /Decode [0 255 0 255 0 1] /Function << /FunctionType 3 "
                   "/Domain [0 1] /Bounds [0.5] /Encode [0 1 0 1] /Functions [<< /FunctionType 2 "
                   "/Domain [0 1] /C0 [1 0 0] /C1 [0 1 0] /N 1 >> << /FunctionType 2 /Domain [0 1] "
                   "/C0 [0 1 0] /C1 [0 0 1] /N 1 >>] >>",
                   rainbowPatch));
    // PDF allows 2, 4 or 8 bits for the flag. The two copies go beyond that range on either side,
    // one wider than a 32-bit word and one with no bits at all.
    PdfFixture badFlags = fullPatch;
    badFlags.objects[10].replace("/BitsPerFlag 8", "/BitsPerFlag 33");
    PdfFixture zeroFlags = fullPatch;
    zeroFlags.objects[10].replace("/BitsPerFlag 8", "/BitsPerFlag 0");

    // Tiling pattern: 10 by 10 steps filling 100 by 50; each tile fills its 10 x 10 box.
    PdfFixture tiles = page("/Pattern cs /P scn 0 0 100 50 re f", "/Pattern << /P 10 0 R >>");
    // A tile's content paints a 5 by 5 square in the lower left corner of its 10 by 10 box. The
    // tile in column 9, row 4 therefore fills 90 40 to 95 45, the line its row looks for.
    tiles.objects.insert(
        10, stream("/PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 10 10] /XStep 10 /YStep 10", "0 0 5 5 re f"));
    // A step of 0.1 over 100 by 50 would need 1000 columns and 500 rows, 500,000 tiles.
    PdfFixture tinySteps = tiles;
    tinySteps.objects[10] = stream("/PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 1 1] /XStep 0.1 /YStep 0.1",
                                   "0 0 1 1 re f");
    // 1e308 is close to the largest double, about 1.8e308, so scaling a length of 2 by it already
    // overflows to infinity. The tile range has to stay finite under such numbers.
    PdfFixture hugeSteps = tiles;
    hugeSteps.objects[10] = stream("/PatternType 1 /PaintType 1 /BBox [0 0 1 1] /XStep 1e-300 /YStep 1 "
                                   "/Matrix [1e308 0 0 1e308 0 0]",
                                   "0 0 1 1 re f");
    // The pattern's own resources name object 10 again, so painting a tile starts the same pattern
    // once more. A level paints its 1 by 1 square before it descends, which makes the number of
    // fills equal to the depth reached.
    PdfFixture selfFill = page("/Pattern cs /P scn 0 0 10 10 re f", "/Pattern << /P 10 0 R >>");
    selfFill.objects.insert(10, stream("/PatternType 1 /PaintType 1 /BBox [0 0 100 100] /XStep 100 /YStep 100 "
                                       "/Resources << /Pattern << /P 10 0 R >> >>",
                                       "0 0 1 1 re f /Pattern cs /P scn 0 0 10 10 re f"));
    // PaintType 2 means the tile's content sets no colour. It comes from the operands of scn, read
    // in DeviceRGB, the space that CS0 names beneath Pattern.
    PdfFixture uncoloured = page("/CS0 cs 0 0 1 /P scn 0 0 10 10 re f",
                                 "/Pattern << /P 10 0 R >> /ColorSpace << /CS0 [/Pattern /DeviceRGB] >>");
    uncoloured.objects.insert(
        10, stream("/PatternType 1 /PaintType 2 /BBox [0 0 100 100] /XStep 100 /YStep 100", "0 0 5 5 re f"));
    // As with the mesh above, a tile's content is stream data, which a direct dictionary cannot
    // have.
    PdfFixture directTiling = page(
        "/Pattern cs /P scn 0 0 10 10 re f",
        "/Pattern << /P << /PatternType 1 /PaintType 1 /BBox [0 0 1 1] /XStep 1 /YStep 1 >> >>");
    // A shading pattern used inside a form drawn under a flipped matrix: the pattern's Matrix maps
    // into the form's space.
    PdfFixture inForm = page("1 0 0 -1 0 100 cm /F Do", "/XObject << /F 12 0 R >>");
    inForm.objects.insert(12, stream("/Subtype /Form /BBox [0 0 100 100] /Resources << /Pattern << /P 10 0 R >> >>",
                                     "/Pattern cs /P scn 0 0 20 20 re f"));
    inForm.objects.insert(10, "<< /PatternType 2 /Matrix [2 0 0 2 0 0] /Shading 11 0 R >>");
    inForm.objects.insert(11, "<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 10 0] /Function " + kRedToBlue
                                  + " >>");

    PdfFixture strokePattern = page("/Pattern CS /P SCN 4 w 10 10 m 90 10 l S", "/Pattern << /P 10 0 R >>");
    strokePattern.objects.insert(10, "<< /PatternType 2 /Shading 11 0 R >>");
    strokePattern.objects.insert(11, "<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 100 0] /Function "
                                         + kRedToBlue + " >>");

    const Case cases[] = {
        {"a stroke in a shading pattern paints the shading inside the stroke's outline",
         strokePattern,
         {},
         [](const QByteArrayList &l) {
             // The comparison stops before " fill ", so it covers the gradient's numbers and the
             // path box and leaves the graphics state after them out.
             EXPECT_EQ(l.value(1).left(l.value(1).indexOf(" fill ")),
                       "fillShading 2 0 0 100 0 0 0 ext 0 0 stops 2 nz 5 10 8 90 12")
                 << text(l);
         }},
        {"red to blue: a whole gradient of two stops inside the clip",
         axialPage,
         {},
         [](const QByteArrayList &l) {
             EXPECT_EQ(l.value(2).left(l.value(2).indexOf(" fill ")),
                       "fillShading 2 0 0 100 0 0 0 ext 0 0 stops 2 nz 5 0 0 50 50");
         }},
        {"a device refusing the gradient gets 96 clipped bands", axialPage, RunOptions{.acceptShadings = false},
         [](const QByteArrayList &l) {
             EXPECT_EQ(l.value(2), "beginShading 2");
             // The 96 bands divide the axis of 100 units, and the clip ends at 50, half way, so 48
             // of them still have an area.
             EXPECT_EQ(countStarting(l, "fillPath"), 48); // the bands right of the clip are empty
             EXPECT_EQ(l.value(l.size() - 2), "endShading");
         }},
        {"three Coords: the whole clip in the middle colour",
         threeCoords,
         {},
         [](const QByteArrayList &l) {
             EXPECT_EQ(l.value(1), "beginShading 2");
             // The box from -20000 to 20000 stands for the clip of a page that has set none. It is
             // filled with the function's value at 0.5.
             EXPECT_TRUE(l.value(2).startsWith("fillPath nz 5 -20000 -20000 20000 20000 fill rgb 0.5 0 0.5"))
                 << text(l);
             EXPECT_EQ(l.value(3), "endShading");
         }},
        {"start and end in one point paint nothing", samePoint, RunOptions{.shadings = false},
         [](const QByteArrayList &l) { EXPECT_EQ(text(l.mid(1, 2)), "beginShading 2\nendShading"); }},
        {"radial with Extend [false true]: the clip in the end colour first, then 96 rings", radial,
         RunOptions{.shadings = false},
         [](const QByteArrayList &l) {
             // The extended end colour covers the entire clip, so it has to come before the rings,
             // which are then painted over it. One background and 96 rings make the 97 fills.
             EXPECT_TRUE(l.value(2).startsWith("fillPath nz 5 -20000 -20000 20000 20000 fill rgb 0 0 1")) << text(l);
             EXPECT_EQ(countStarting(l, "fillPath"), 97);
         }},
        {"function-based: 64 x 64 cells of 0.3125 by 0.15625",
         functionBased,
         {},
         [](const QByteArrayList &l) {
             // The 20 by 10 area in 64 steps each way gives cells of 20/64 = 0.3125 by 10/64 =
             // 0.15625. The centre of the first cell has x = 2 * 0.5/64 = 0.0156, which the
             // function halves to 0.0078, printed as 0.008.
             EXPECT_EQ(countStarting(l, "fillPath"), 64 * 64);
             EXPECT_TRUE(l.value(2).startsWith("fillPath nz 5 0 0 0.313 0.156 fill gray 0.008")) << l.value(2).data();
         }},
        {"a mesh given as a direct dictionary paints nothing",
         direct,
         {},
         [](const QByteArrayList &l) { EXPECT_EQ(text(l.mid(1, 2)), "beginShading 4\nendShading"); }},
        {"flags 0 0 0 1 2 give three flat red triangles",
         freeForm,
         {},
         [](const QByteArrayList &l) {
             EXPECT_EQ(countStarting(l, "fillPath"), 3) << text(l);
             EXPECT_TRUE(l.value(2).startsWith("fillPath nz 4 0 0 100 100 fill rgb 1 0 0")) << text(l);
             // The third triangle is B, D and E, whose box runs from x = 50 to 100 and y = 0 to
             // 120. Had flag 2 taken another edge of BCD, the box would start at x = 0.
             EXPECT_TRUE(l.value(4).startsWith("fillPath nz 4 50 0 100 120 fill rgb 1 0 0")) << text(l);
         }},
        {"2.5 rows paint the triangles between the first two",
         lattice,
         {},
         [](const QByteArrayList &l) {
             EXPECT_GT(countStarting(l, "fillPath"), 0);
             for (const QByteArray &line : l) {
                 if (line.startsWith("fillPath")) {
                     EXPECT_TRUE(line.startsWith("fillPath nz 4 0 0 ") || line.contains(" 0 0 90 ")) << line.data();
                 }
             }
             // 180 occurs in the data as the y of the fifth vertex alone, so its absence shows
             // that the incomplete row was not used.
             EXPECT_FALSE(text(l).find(" 180 ") != std::string::npos) << text(l);
         }},
        {"VerticesPerRow 2^31 reads nothing",
         hugeRow,
         {},
         [](const QByteArrayList &l) { EXPECT_EQ(countStarting(l, "fillPath"), 0); }},
        {"a patch cut in its colours is not painted",
         cutPatch,
         {},
         [](const QByteArrayList &l) { EXPECT_EQ(countStarting(l, "fillPath"), 0); }},
        {"a whole patch is cut into 24 x 24 cells",
         fullPatch,
         {},
         [](const QByteArrayList &l) { EXPECT_EQ(countStarting(l, "fillPath"), 24 * 24); }},
        {"a patch through a function takes the function's colours between its corners",
         functionPatch,
         {},
         [](const QByteArrayList &l) {
             // Measures how far green exceeds red and blue together. The corner at 1/3 has the
             // colour 1/3 2/3 0, which scores 1/3. Blending the four corner colours would not get
             // past that, so a score above 0.9 needs the function evaluated inside the patch.
             double greenest = 0;
             static const QRegularExpression rgb(QStringLiteral(" fill rgb ([0-9.]+) ([0-9.]+) ([0-9.]+) "));
             for (const QByteArray &line : l)
                 if (const auto m = rgb.match(QString::fromLatin1(line)); m.hasMatch())
                     greenest = std::max(greenest, m.captured(2).toDouble() - m.captured(1).toDouble()
                                                       - m.captured(3).toDouble());
             EXPECT_GT(greenest, 0.9) << text(l);
         }},
        {"BitsPerFlag 33 paints nothing",
         badFlags,
         {},
         [](const QByteArrayList &l) { EXPECT_EQ(countStarting(l, "fillPath"), 0); }},
        {"BitsPerFlag 0 paints nothing",
         zeroFlags,
         {},
         [](const QByteArrayList &l) { EXPECT_EQ(countStarting(l, "fillPath"), 0); }},
        {"tiles -1..11 by -1..6 whose box meets the rectangle run, each in black",
         tiles,
         {},
         [](const QByteArrayList &l) {
             // Ten columns and five rows of squares lie in the 100 by 50 rectangle. The line
             // checked below also shows the tile's own box, 90 40 100 50, as the clip.
             EXPECT_EQ(countStarting(l, "fillPath"), 10 * 5);
             EXPECT_TRUE(l.contains("fillPath nz 5 90 40 95 45 fill gray 0 stroke gray 0 ca 1 CA 1 bm Normal lw 1 "
                                    "dash [] 0 clip 90 40 100 50 mask none"))
                 << text(l);
         }},
        {"0.1 steps need more than 4096 tiles: one gray fill",
         tinySteps,
         {},
         [](const QByteArrayList &l) {
             // The fallback fills the original rectangle in one go, with middle gray in place of
             // the tiles.
             EXPECT_EQ(text(l.mid(1, 1)),
                       "fillPath nz 5 0 0 100 50 fill gray 0.5 stroke gray 0 ca 1 CA 1 bm Normal lw 1 "
                       "dash [] 0 clip none mask none");
         }},
        {"XStep 1e-300 under a 1e308 matrix: the step counts as 0.5, tile indices stay bounded",
         hugeSteps,
         {},
         [](const QByteArrayList &l) { EXPECT_LE(countStarting(l, "fillPath"), 4) << text(l); }},
        {"a pattern filling with itself runs four levels deep",
         selfFill,
         {},
         [](const QByteArrayList &l) { EXPECT_EQ(countStarting(l, "fillPath"), 4) << text(l); }},
        {"uncoloured pattern selected with 0 0 1 paints blue",
         uncoloured,
         {},
         [](const QByteArrayList &l) {
             EXPECT_TRUE(l.value(1).startsWith("fillPath nz 5 0 0 5 5 fill rgb 0 0 1")) << text(l);
         }},
        {"a tiling pattern given as a direct dictionary paints nothing",
         directTiling,
         {},
         [](const QByteArrayList &l) { EXPECT_EQ(l.size(), 2); }},
        {"a shading pattern in a flipped form maps its Matrix into the form's space",
         inForm,
         {},
         [](const QByteArrayList &l) {
             // The flip sends y to 100 - y, so the square from 0 to 20 lands at y = 80 to 100,
             // while the gradient's Coords stay as the shading gives them.
             EXPECT_EQ(l.value(2).left(l.value(2).indexOf(" fill ")),
                       "fillShading 2 0 0 10 0 0 0 ext 0 0 stops 2 nz 5 0 80 20 100")
                 << text(l);
         }},
    };
    for (const Case &c : cases) {
        const QByteArrayList lines = runPage(c.fixture, c.options);
        // The trace has to be in place before the first expectation, so that a failure inside a
        // row's check is reported with that row's name.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(lines.value(0), "beginPage 1 100 100 0 MediaBox=0,0,100,100");
        // QList::value gives an empty line for an index out of range, so an empty trace fails
        // these expectations instead of reading outside the list.
        EXPECT_EQ(lines.value(lines.size() - 1), "endPage");
        c.check(lines);
    }
}

} // namespace
