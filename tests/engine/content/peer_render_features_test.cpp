// Pages rendered against pdftoppm and mutool: transparency (knockout and non-isolated groups,
// groups of a blend mode, the non-separable blend modes on fills and mesh shadings, soft-mask
// backdrop colours and transfer functions), pens of paths and stroked text under non-uniform
// scales and skews, pattern colour on text and image masks, Indexed and
// paletted JPEG 2000 images, shadings limited by their BBox and radial shadings whose start
// point lies on the end circle. Our pixels lie within the spread of the two peers', and our
// image differs from the nearer peer's hardly more than the peers differ from each other.
#include "peer_render.h"

#include <QtEndian>

using namespace teskpdf;
using peerrender::onePage;
using peerrender::PeerCase;

namespace {

const QStringList kPeers{"pdftoppm", "mutool"};

void expectWithinPeers(const QList<PeerCase> &cases)
{
    peerrender::expectWithinPeers(cases, kPeers, true);
}

// Two bars of colour under the objects of a case.
const QByteArray kBackdrop = "0 0 1 rg 0 0 50 100 re f 1 1 0 rg 50 0 50 100 re f ";

QByteArray groupForm(const QByteArray &group, const QByteArray &content, const QByteArray &resources = "")
{
    return contenttest::stream("/Type /XObject /Subtype /Form /BBox [0 0 100 100] /Group << /S /Transparency " + group
                                   + " >> /Resources << " + resources + " >>",
                               content);
}

TEST(PeerRenderFeatures, TransparencyGroupsAndBlendModes)
{
    if (!peerrender::haveTools(kPeers))
        TESK_SKIP_MISSING() << "pdftoppm or mutool missing";
    const QByteArray states = "/ExtGState << /M << /BM /Multiply >> /A << /ca 0.5 >> >>";
    const QByteArray overlapping = "1 0 0 rg 10 10 60 60 re f 0 1 0 rg 30 30 60 60 re f";
    const QByteArray form = "/XObject << /F 10 0 R >>";
    // A luminosity mask group of black and white squares inside a BBox that is the page.
    const QMap<int, QByteArray> maskGroup{
        {11, contenttest::stream("/Type /XObject /Subtype /Form /BBox [0 0 100 100] /Group << /S /Transparency "
                                 "/CS /DeviceGray >>",
                                 "0 g 20 20 60 60 re f 1 g 35 35 30 30 re f")},
    };
    auto withMask = [&](const QByteArray &smask) {
        QMap<int, QByteArray> objects = maskGroup;
        objects.insert(12, "<< /SMask << /G 11 0 R " + smask + " >> >>");
        return onePage("/G gs 1 0 0 rg 0 0 100 100 re f", "/ExtGState << /G 12 0 R >>", objects);
    };
    expectWithinPeers({
        {"Multiply inside a non-isolated knockout group blends with the group's backdrop",
         onePage(kBackdrop + "/F Do", form, {{10, groupForm("/K true", "/M gs " + overlapping, states)}}), 0.01},
        {"an isolated knockout group: the later square replaces the earlier",
         onePage(kBackdrop + "/F Do", form, {{10, groupForm("/K true /I true", "/A gs " + overlapping, states)}}),
         0.01},
        {"Multiply inside a non-isolated group blends with the page",
         onePage(kBackdrop + "/F Do", form, {{10, groupForm("", "/M gs " + overlapping, states)}}), 0.01},
        {"Hue, Saturation, Color and Luminosity on bars of colour",
         onePage(kBackdrop
                     + "0.2 0.6 0.3 rg 0 50 100 50 re f "
                       "/H gs 1 0 0 rg 5 5 90 10 re f 0.5 0.2 0.9 rg 5 15 90 10 re f "
                       "/S gs 1 0 0 rg 5 30 90 10 re f 0.5 0.2 0.9 rg 5 40 90 10 re f "
                       "/C gs 1 0 0 rg 5 55 90 10 re f 0.5 0.2 0.9 rg 5 65 90 10 re f "
                       "/L gs 1 0 0 rg 5 80 90 10 re f 0.5 0.2 0.9 rg 5 90 90 8 re f",
                 "/ExtGState << /H << /BM /Hue >> /S << /BM /Saturation >> /C << /BM /Color >> "
                 "/L << /BM /Luminosity >> >>"),
         0.01},
        {"a luminosity mask on a backdrop colour of gray 0.6", withMask("/S /Luminosity /BC [0.6]"), 0.01},
    });
}

// A non-isolated group painted under a blend mode of its own: its objects blend with the
// backdrop, and the group's colour, the backdrop taken out again, blends with it once more.
TEST(PeerRenderFeatures, NonIsolatedGroupsOfABlendMode)
{
    if (!peerrender::haveTools(kPeers))
        TESK_SKIP_MISSING() << "pdftoppm or mutool missing";
    const QByteArray states = "/ExtGState << /M << /BM /Multiply >> /A << /ca 0.5 >> /S << /BM /Screen >> "
                              "/L << /BM /Luminosity >> /D << /BM /Difference /ca 0.7 >> "
                              "/G << /SMask << /S /Luminosity /G 14 0 R >> >> >>";
    const QByteArray resources = states + " /XObject << /F 10 0 R >>";
    // A luminosity mask of gray 0.5 with a white square in the middle.
    const QByteArray mask = contenttest::stream("/Type /XObject /Subtype /Form /BBox [0 0 100 100] /Group << /S "
                                                "/Transparency /CS /DeviceGray >>",
                                                "0.5 g 0 0 100 100 re f 1 g 30 30 40 40 re f");
    auto grouped = [&](const QByteArray &pageState, const QByteArray &group, const QByteArray &content) {
        return onePage(kBackdrop + pageState + " gs /F Do", resources,
                       {{10, groupForm(group, content, states)}, {14, mask}});
    };
    const QByteArray multiplied = "/M gs 0.5 0.5 1 rg 10 10 80 80 re f";
    const QByteArray halfAlpha = "/A gs 0 0.8 0.2 rg 10 10 50 80 re f /M gs 1 0.5 0 rg 40 20 50 60 re f";
    expectWithinPeers({
        {"Screen over a group holding a Multiply square", grouped("/S", "", multiplied), 0.01},
        {"Difference at alpha 0.7 over half-transparent squares, one of them Multiply", grouped("/D", "", halfAlpha),
         0.01},
        {"Luminosity over a group holding a Multiply square", grouped("/L", "", multiplied), 0.01},
        {"a non-isolated group under a soft mask of grays", grouped("/G", "", multiplied + " 1 0 0 rg 5 40 90 20 re f"),
         0.01},
        {"Screen and a soft mask of grays over a group holding a Multiply square", grouped("/G gs /S", "", multiplied),
         0.01},
    });
    // pdftoppm takes the backdrop of a non-isolated group inside another as transparent:
    // mutool alone is the reference.
    peerrender::expectWithinPeers(
        {{"Screen over a group holding a non-isolated group with a Multiply square",
          onePage(kBackdrop + "/S gs /F Do", resources,
                  {{10, groupForm("", "/F2 Do", states + " /XObject << /F2 11 0 R >>")},
                   {11, groupForm("", multiplied + " /A gs 0 1 0 rg 50 50 40 40 re f", states)}}),
          0.01}},
        {"mutool"});
}

// Mesh shadings are painted as flat pieces; under a non-separable blend mode the pieces blend
// as one object with what lies under them.
TEST(PeerRenderFeatures, MeshShadingsUnderNonSeparableModes)
{
    if (!peerrender::haveTools(kPeers))
        TESK_SKIP_MISSING() << "pdftoppm or mutool missing";
    // Two triangles of a free-form mesh over the page: red, green, blue and yellow corners.
    const QByteArray triangles = QByteArray::fromHex("000000ff0000 00ff0000ff00 0000ff0000ff "
                                                     "00ff0000ff00 00ffffffff00 0000ff0000ff");
    const QByteArray freeForm = contenttest::stream("/ShadingType 4 /ColorSpace /DeviceRGB /BitsPerCoordinate 8 "
                                                    "/BitsPerComponent 8 /BitsPerFlag 8 "
                                                    "/Decode [0 100 0 100 0 1 0 1 0 1]",
                                                    triangles);
    const QByteArray resources = "/Shading << /M4 13 0 R >> /ExtGState << /H << /BM /Hue >> /L << /BM /Luminosity >> "
                                 "/C << /BM /Color >> /S << /BM /Saturation >> >>";
    auto meshUnder = [&](const char *low, const char *high) {
        return onePage(kBackdrop + "0.2 0.6 0.3 rg 0 50 100 50 re f q 0 0 100 50 re W n /" + low + " gs /M4 sh Q "
                           + "q 0 50 100 50 re W n /" + high + " gs /M4 sh Q",
                       resources, {{13, freeForm}});
    };
    expectWithinPeers({
        {"a free-form mesh under Luminosity and Hue", meshUnder("L", "H"), 0.01},
        {"a free-form mesh under Color and Saturation", meshUnder("C", "S"), 0.01},
    });
}

TEST(PeerRenderFeatures, SoftMaskTransferFunctions)
{
    // mutool leaves transfer functions out: pdftoppm alone is the reference.
    if (!peerrender::haveTools({"pdftoppm"}))
        TESK_SKIP_MISSING() << "pdftoppm missing";
    QMap<int, QByteArray> objects{
        {11, contenttest::stream("/Type /XObject /Subtype /Form /BBox [0 0 100 100] /Group << /S /Transparency "
                                 "/CS /DeviceGray >>",
                                 "0 g 20 20 60 60 re f 1 g 35 35 30 30 re f")},
        {12, "<< /FunctionType 2 /Domain [0 1] /C0 [0.2] /C1 [0.8] /N 1 >>"},
        {13, "<< /Type /Group /S /Transparency >>"},
    };
    auto masked = [&](const QByteArray &smask, const QByteArray &painted) {
        QMap<int, QByteArray> all = objects;
        all.insert(14, "<< /SMask << /G 11 0 R " + smask + " >> >>");
        return onePage("/G gs " + painted, "/ExtGState << /G 14 0 R >> /XObject << /Im 15 0 R >>", all);
    };
    QByteArray pixels;
    for (int i = 0; i < 16 * 16; ++i)
        pixels += QByteArray::fromHex("2080e0");
    objects.insert(15, contenttest::stream("/Type /XObject /Subtype /Image /Width 16 /Height 16 /ColorSpace /DeviceRGB "
                                           "/BitsPerComponent 8",
                                           pixels));
    peerrender::expectWithinPeers(
        {
            {"a luminosity mask through a transfer function of 0.2 to 0.8",
             masked("/S /Luminosity /TR 12 0 R", "1 0 0 rg 0 0 100 100 re f"), 0.01},
            {"an image under an alpha mask through an inverting transfer function",
             masked("/S /Alpha /TR << /FunctionType 2 /Domain [0 1] /C0 [1] /C1 [0] /N 1 >>",
                    "q 80 0 0 80 10 10 cm /Im Do Q"),
             0.01},
        },
        {"pdftoppm"});
}

// Operators and transparency groups as cairo writes them.
const char *const kCairoBlends = R"(
import sys, cairo
s = cairo.PDFSurface(sys.argv[1], 100, 100)
cr = cairo.Context(s)
for i, c in enumerate([(0.1, 0.3, 0.9), (0.9, 0.8, 0.1), (0.2, 0.7, 0.3), (0.8, 0.2, 0.5)]):
    cr.set_source_rgb(*c); cr.rectangle(i * 25, 0, 25, 100); cr.fill()
ops = [cairo.OPERATOR_HSL_HUE, cairo.OPERATOR_HSL_SATURATION, cairo.OPERATOR_HSL_COLOR, cairo.OPERATOR_HSL_LUMINOSITY]
for i, op in enumerate(ops):
    cr.set_operator(op)
    cr.set_source_rgb(0.9, 0.3, 0.2); cr.rectangle(3, 3 + i * 24, 94, 9); cr.fill()
    cr.set_source_rgb(0.3, 0.5, 0.8); cr.rectangle(3, 12 + i * 24, 94, 9); cr.fill()
cr.set_operator(cairo.OPERATOR_OVER)
cr.push_group()
cr.set_source_rgb(1, 0.5, 0); cr.rectangle(30, 30, 40, 30); cr.fill()
cr.set_operator(cairo.OPERATOR_MULTIPLY)
cr.set_source_rgb(0.2, 0.6, 1); cr.arc(50, 45, 15, 0, 6.3); cr.fill()
cr.pop_group_to_source()
cr.paint_with_alpha(0.7)
s.finish()
)";

TEST(PeerRenderFeatures, CairoBlendModesAndGroups)
{
    if (!peerrender::haveTools(kPeers))
        TESK_SKIP_MISSING() << "pdftoppm or mutool missing";
    QTemporaryDir dir(qEnvironmentVariable("TESK_TEST_TMP", QDir::tempPath()) + "/cairo-blend-XXXXXX");
    ASSERT_TRUE(dir.isValid());
    const QString pdf = dir.filePath(QStringLiteral("blends.pdf"));
    const auto made = testsupport::runTool(QStringLiteral("/usr/bin/python3"), {"-c", kCairoBlends, pdf});
    ASSERT_EQ(made.exitCode, 0) << "python3-cairo is needed: " << made.err.constData();
    expectWithinPeers({{"cairo's HSL operators and a group holding Multiply", {}, 0.01, pdf}});
}

TEST(PeerRenderFeatures, PensUnderNonUniformScales)
{
    if (!peerrender::haveTools(kPeers))
        TESK_SKIP_MISSING() << "pdftoppm or mutool missing";
    const QByteArray font = "/Font << /F1 12 0 R >>";
    const QMap<int, QByteArray> helvetica{{12, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"}};
    expectWithinPeers({
        {"overlines under [1 0 0 0.1] stay thin; a bar under [0.2 0 0 1] stays narrow",
         onePage("q 1 0 0 0.1 0 0 cm 2 w 10 200 m 90 200 l S 10 500 m 90 500 l S Q "
                 "q 0.2 0 0 1 0 0 cm 1 0 0 RG 20 w 250 20 m 250 90 l S Q",
                 ""),
         0.01},
        {"a dashed path under a skew; a round-capped line under [3 0 0 0.5]",
         onePage("q 1 0.5 0 1 0 0 cm 0 0 1 RG 6 w [8 4] 0 d 10 10 m 90 10 l 90 40 l S Q "
                 "q 3 0 0 0.5 0 0 cm 0 0.6 0 RG 4 w 1 J 5 150 m 28 170 l S Q",
                 ""),
         0.01},
        {"filled text stroked with a dash under a skew",
         onePage("q 1 0 0.5 1 0 0 cm BT /F1 70 Tf 2 Tr 4 w [8 6] 0 d 0 0 1 RG 1 0.8 0 rg -5 20 Td (HI) Tj ET Q", font,
                 helvetica),
         0.02},
    });
    // mutool strokes text under a non-uniform scale with a round pen (paths it strokes with the
    // transformed one): pdftoppm alone is the reference. The text matrix undoes the CTM's
    // squeeze, so the glyphs keep their shape and their pen is wide across and thin up and down.
    peerrender::expectWithinPeers(
        {{"stroked text under [1 0 0 0.25]: wide stems, thin bars",
          onePage("q 1 0 0 0.25 0 0 cm BT /F1 70 Tf 1 Tr 10 w 1 0 0 4 3 200 Tm (HI) Tj ET Q", font, helvetica), 0.02}},
        {"pdftoppm"});
}

TEST(PeerRenderFeatures, PatternColourOnTextAndImageMasks)
{
    if (!peerrender::haveTools(kPeers))
        TESK_SKIP_MISSING() << "pdftoppm or mutool missing";
    const QMap<int, QByteArray> objects{
        {10, contenttest::stream("/PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 10 10] /XStep 10 /YStep 10 "
                                 "/Resources << >>",
                                 "1 0 0 rg 0 0 5 5 re f 0 0 1 rg 5 5 5 5 re f")},
        {11, "<< /PatternType 2 /Shading << /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 100 0] "
             "/Function << /FunctionType 2 /Domain [0 1] /C0 [1 0 0] /C1 [0 0 1] /N 1 >> >> >>"},
        {12, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"},
        {13, contenttest::stream("/Type /XObject /Subtype /Image /Width 16 /Height 16 /ImageMask true "
                                 "/BitsPerComponent 1",
                                 QByteArray::fromHex(QByteArray("0ff0").repeated(8) + QByteArray("ff00").repeated(8)))},
    };
    const QByteArray resources = "/Font << /F1 12 0 R >> /Pattern << /T 10 0 R /S 11 0 R >> /XObject << /Im 13 0 R >>";
    expectWithinPeers({
        {"text filled with a tiling and with a shading pattern",
         onePage("/Pattern cs /T scn BT /F1 60 Tf 5 50 Td (Hg) Tj ET /Pattern cs /S scn BT /F1 50 Tf 5 5 Td (Wa) Tj ET",
                 resources, objects),
         0.02},
        {"an image mask filled with a shading pattern",
         onePage("/Pattern cs /S scn q 80 0 0 80 10 10 cm /Im Do Q", resources, objects), 0.02},
        {"an image mask filled with a tiling pattern",
         onePage("/Pattern cs /T scn q 80 0 0 80 10 10 cm /Im Do Q", resources, objects), 0.02},
    });
}

// A JP2 file of a codestream with one component of palette indices, its palette (pclr) of
// 16 entries of `entryBits` bits, mapped to three channels (cmap).
QByteArray paletteJp2(const QByteArray &codestream, int width, int height, int entryBits)
{
    auto be32 = [](quint32 v) {
        QByteArray b(4, '\0');
        qToBigEndian(v, b.data());
        return b;
    };
    auto box = [&](const char *type, const QByteArray &data) { return be32(quint32(8 + data.size())) + type + data; };
    QByteArray ihdr = be32(quint32(height)) + be32(quint32(width));
    ihdr += QByteArray::fromHex("0003070700 00");
    QByteArray pclr = QByteArray::fromHex("001003") + QByteArray(3, char(entryBits - 1));
    const int top = (1 << entryBits) - 1;
    for (int i = 0; i < 16; ++i)
        pclr += char(i * top / 15) + QByteArray(1, '\0') + char(top - i * top / 15);
    const QByteArray cmap = QByteArray::fromHex("000001000000010100000102");
    const QByteArray header = box("ihdr", ihdr) + box("colr", QByteArray::fromHex("01000000000010")) + box("pclr", pclr)
                              + box("cmap", cmap);
    return QByteArray::fromHex("0000000c6a5020200d0a870a") + box("ftyp", QByteArray("jp2 \0\0\0\0jp2 ", 12))
           + box("jp2h", header) + box("jp2c", codestream);
}

TEST(PeerRenderFeatures, IndexedAndPalettedImages)
{
    if (!peerrender::haveTools(QStringList(kPeers) << "convert"))
        TESK_SKIP_MISSING() << "pdftoppm, mutool or ImageMagick missing";
    QTemporaryDir dir(qEnvironmentVariable("TESK_TEST_TMP", QDir::tempPath()) + "/jpx-palette-XXXXXX");
    ASSERT_TRUE(dir.isValid());
    // A 4-bit gray ramp coded by ImageMagick's JPEG 2000 writer: the palette indices 0 to 15.
    const QString j2k = dir.filePath(QStringLiteral("ramp.j2k"));
    const auto made = testsupport::runTool(
        QStringLiteral("convert"), {"-size", "8x8", "gradient:black-white", "-colorspace", "gray", "-depth", "4", j2k});
    ASSERT_EQ(made.exitCode, 0) << made.err.constData();
    QFile file(j2k);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray codestream = file.readAll();
    ASSERT_EQ(quint8(codestream.at(0x2a)), 3) << "the codestream's samples are not of 4 bits";
    QByteArray palette; // 16 entries from red to blue
    for (int i = 0; i < 16; ++i)
        palette += char(i * 17) + QByteArray(1, '\0') + char(255 - i * 17);
    auto image = [&](const QByteArray &entries, const QByteArray &data) {
        return onePage(
            "q 80 0 0 80 10 10 cm /Im Do Q", "/XObject << /Im 10 0 R >>",
            {{10, contenttest::stream("/Type /XObject /Subtype /Image /Width 8 /Height 8 " + entries, data)}});
    };
    const QByteArray indexed = "/ColorSpace [/Indexed /DeviceRGB 15 <" + palette.toHex() + ">]";
    QByteArray bytes8, bytes4;
    for (int i = 0; i < 64; ++i)
        bytes8 += char(255 - i / 4);
    for (int i = 0; i < 32; ++i)
        bytes4 += char((i / 2) << 4 | (i / 2));
    expectWithinPeers({
        {"an 8-bit Indexed image with Decode [255 0]",
         image("/BitsPerComponent 8 /Decode [255 0] /ColorSpace [/Indexed /DeviceRGB 255 <" + palette.toHex()
                   + QByteArray(240 * 6, '0') + ">]",
               bytes8),
         0.01},
        {"a 4-bit Indexed image with Decode [15 0]", image("/BitsPerComponent 4 /Decode [15 0] " + indexed, bytes4),
         0.01},
        {"a JPEG 2000 image with an 8-bit palette and an Indexed colour space",
         image("/BitsPerComponent 4 /Filter /JPXDecode " + indexed, paletteJp2(codestream, 8, 8, 8)), 0.01},
        {"a JPEG 2000 image with a 4-bit palette of its own",
         image("/Filter /JPXDecode", paletteJp2(codestream, 8, 8, 4)), 0.01},
    });
}

TEST(PeerRenderFeatures, ShadingsWithinTheirBounds)
{
    if (!peerrender::haveTools(kPeers))
        TESK_SKIP_MISSING() << "pdftoppm or mutool missing";
    const QByteArray function = "/Function << /FunctionType 2 /Domain [0 1] /C0 [1 1 0] /C1 [0 0 1] /N 1 >>";
    auto shading = [&](const QByteArray &entries) {
        return onePage("/S0 sh", "/Shading << /S0 << /ColorSpace /DeviceRGB " + entries + " " + function + " >> >>");
    };
    expectWithinPeers({
        {"an extended axial shading cut by its BBox",
         shading("/ShadingType 2 /BBox [20 20 70 60] /Coords [0 0 100 0] /Extend [true true]"), 0.01},
        {"a radial shading from a point on its end circle, extended",
         shading("/ShadingType 3 /Coords [50 20 0 50 50 30] /Extend [true true]"), 0.02},
        {"a radial shading from a point on its end circle, not extended",
         shading("/ShadingType 3 /Coords [50 20 0 50 50 30] /Extend [false false]"), 0.02},
    });
}

} // namespace
