// Pages rendered against pdftoppm and mutool: transparency (knockout and non-isolated groups,
// groups of a blend mode, the non-separable blend modes on fills and mesh shadings, soft-mask
// backdrop colours and transfer functions), pens of paths and stroked text under non-uniform
// scales and skews, pattern colour on text and image masks, Indexed and
// paletted JPEG 2000 images, shadings limited by their BBox and radial shadings whose start
// point lies on the end circle; images' own soft masks under the state's, empty mask groups,
// TrueType glyphs through each kind of cmap subtable, Indexed images over any base and with
// image masks, forms holding images, and JPEG data in the forms libjpeg reads. Our pixels lie within the spread of the two peers', and our
// image differs from the nearer peer's hardly more than the peers differ from each other.
#include "peer_render.h"

#include <QtEndian>

using namespace teskpdf;
using peerrender::onePage;
using peerrender::PeerCase;

namespace {

// The list needs exactly two tools: the shared harness makes its nearer-peer comparison just when
// it has two peer images, so a third name here would silently drop that comparison from the tests
// that pass this list. A tool other than pdftoppm or gs is started by renderPeer with mutool's
// arguments.
const QStringList kPeers{"pdftoppm", "mutool"};

// Meant for calls with a braced list, which has no type and so finds this overload alone. With a
// named QList<PeerCase>, argument-dependent lookup also finds peerrender::expectWithinPeers, whose
// other parameters have defaults, and the call becomes ambiguous; such a caller has to write the
// qualified name.
void expectWithinPeers(const QList<PeerCase> &cases)
{
    // With the nearer-peer check on, a case's tolerance counts twice: as the share of pixels that
    // may lie outside the peers' range and as the slack on top of the peers' own difference. At 72
    // dpi a page of 100 by 100 points has 10,000 pixels, so 0.01 lets 100 of them lie outside.
    peerrender::expectWithinPeers(cases, kPeers, true);
}

// Two bars of colour under the objects of a case.
const QByteArray kBackdrop = "0 0 1 rg 0 0 50 100 re f 1 1 0 rg 50 0 50 100 re f ";

// The group text goes into the Group dictionary after /S /Transparency, so "/K true /I true" makes
// an isolated knockout group, and an empty text leaves both entries at their default of false:
// non-isolated, no knockout. The BBox equals the page of onePage, so the form clips nothing that
// would show.
QByteArray groupForm(const QByteArray &group, const QByteArray &content, const QByteArray &resources = "")
{
    // The form has resources of its own, so graphics states named in the content have to be passed
    // in here; the page's ExtGState entries are not consulted.
    return contenttest::stream("/Type /XObject /Subtype /Form /BBox [0 0 100 100] /Group << /S /Transparency " + group
                                   + " >> /Resources << " + resources + " >>",
                               content);
}

// These cases tell the group kinds apart by where two squares overlap and by what they blend with.
// Wide flat areas change when a flag or a backdrop is taken wrongly, so an error exceeds the 100
// pixels allowed for edges.
TEST(PeerRenderFeatures, TransparencyGroupsAndBlendModes)
{
    // The tools are looked up before a page is built because renderPeer records a test failure
    // when a peer does not end with exit code 0; a machine without the renderers should skip
    // instead.
    if (!peerrender::haveTools(kPeers))
        TESK_SKIP_MISSING() << "pdftoppm or mutool missing";
    const QByteArray states = "/ExtGState << /M << /BM /Multiply >> /A << /ca 0.5 >> >>";
    // The squares share x and y from 30 to 70. Under Multiply the part of this over the yellow
    // bar, 20 by 40 or 800 pixels, tells knockout from none: with knockout green meets yellow and
    // stays green, without it green meets the red already painted there and turns black. Over the
    // blue bar both ways give black.
    const QByteArray overlapping = "1 0 0 rg 10 10 60 60 re f 0 1 0 rg 30 30 60 60 re f";
    const QByteArray form = "/XObject << /F 10 0 R >>";
    // A luminosity mask group of black and white squares inside a BBox that is the page.
    const QMap<int, QByteArray> maskGroup{
        {11, contenttest::stream("/Type /XObject /Subtype /Form /BBox [0 0 100 100] /Group << /S /Transparency "
                                 "/CS /DeviceGray >>",
                                 "0 g 20 20 60 60 re f 1 g 35 35 30 30 re f")},
    };
    // Works on a copy of the map, so a page's state object does not leak into the next page. The
    // argument supplies the mask's /S entry and whatever else a case needs, such as /BC.
    auto withMask = [&](const QByteArray &smask) {
        QMap<int, QByteArray> objects = maskGroup;
        objects.insert(12, "<< /SMask << /G 11 0 R " + smask + " >> >>");
        // The fill covers the whole page, so the page shows the mask's values directly. With /BC
        // [0.6] the area outside the mask's squares gets red at 0.6 over white, a green and blue
        // of 0.4 * 255 = 102; the black ring stays white and the middle square is full red.
        return onePage("/G gs 1 0 0 rg 0 0 100 100 re f", "/ExtGState << /G 12 0 R >>", objects);
    };
    // In the case of four modes a gs replaces the blend mode set before it, so no q and Q are
    // needed between the bars. Hue and Saturation fall on the blue and yellow halves, Color and
    // Luminosity on the green that covers the page above y = 50; each mode is tried with a pure
    // red and a violet.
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
    // The page and the form inside it share this dictionary, so one name means the same state in
    // both. The state /G refers to object 14, so a page that selects it has to bring the mask
    // group under that number.
    const QByteArray states = "/ExtGState << /M << /BM /Multiply >> /A << /ca 0.5 >> /S << /BM /Screen >> "
                              "/L << /BM /Luminosity >> /D << /BM /Difference /ca 0.7 >> "
                              "/G << /SMask << /S /Luminosity /G 14 0 R >> >> >>";
    const QByteArray resources = states + " /XObject << /F 10 0 R >>";
    // A luminosity mask of gray 0.5 with a white square in the middle.
    const QByteArray mask = contenttest::stream("/Type /XObject /Subtype /Form /BBox [0 0 100 100] /Group << /S "
                                                "/Transparency /CS /DeviceGray >>",
                                                "0.5 g 0 0 100 100 re f 1 g 30 30 40 40 re f");
    // The page state is put in front of " gs /F Do", which allows more than one: "/G gs /S"
    // becomes "/G gs /S gs /F Do". Both then hold, because a gs changes just the parameters its
    // dictionary names. Soft mask, blend mode and alpha set this way act on the group as a whole
    // and are reset for the objects inside it.
    auto grouped = [&](const QByteArray &pageState, const QByteArray &group, const QByteArray &content) {
        return onePage(kBackdrop + pageState + " gs /F Do", resources,
                       {{10, groupForm(group, content, states)}, {14, mask}});
    };
    // Multiplying by (0.5, 0.5, 1) leaves the blue bar as it is and turns the yellow one into
    // (0.5, 0.5, 0). The group's effect therefore shows on the right half, and a backdrop counted
    // twice would darken it there.
    const QByteArray multiplied = "/M gs 0.5 0.5 1 rg 10 10 80 80 re f";
    // The state /M sets a blend mode and no alpha, so the alpha of 0.5 from /A still holds for the
    // second square: it is multiplied and half transparent. The squares overlap from x = 40 to 60,
    // where the second one blends with the group's earlier content as well as with the page.
    const QByteArray halfAlpha = "/A gs 0 0.8 0.2 rg 10 10 50 80 re f /M gs 1 0.5 0 rg 40 20 50 60 re f";
    // Text added after the Multiply square is still drawn under /M. In the mask case the red bar
    // therefore multiplies: black over blue, red over bare yellow, and (0.5, 0, 0) where the
    // square had already halved the yellow.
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
    // A vertex takes 8 bits of flag, 8 for each of x and y and 8 for each of three colour
    // components, 48 bits in all, so one group of twelve hex digits is one vertex; fromHex skips
    // the blanks. Decode maps coordinate bytes of 0 to 255 onto 0 to 100, so a byte of 255 lies on
    // the page's edge.
    const QByteArray freeForm = contenttest::stream("/ShadingType 4 /ColorSpace /DeviceRGB /BitsPerCoordinate 8 "
                                                    "/BitsPerComponent 8 /BitsPerFlag 8 "
                                                    "/Decode [0 100 0 100 0 1 0 1 0 1]",
                                                    triangles);
    const QByteArray resources = "/Shading << /M4 13 0 R >> /ExtGState << /H << /BM /Hue >> /L << /BM /Luminosity >> "
                                 "/C << /BM /Color >> /S << /BM /Saturation >> >>";
    // Paints the same mesh twice, clipped to the lower half under one mode and to the upper half
    // under the other. The q and Q around each are required: clips intersect, so without the
    // restore the second half would be clipped to nothing. The lower half has the blue and yellow
    // bars beneath it, the upper half green.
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

// With a single peer the allowed range of a pixel comes from the 3 by 3 neighbourhood in that one
// image, and there is no nearer-peer comparison, which needs two.
TEST(PeerRenderFeatures, SoftMaskTransferFunctions)
{
    // mutool leaves transfer functions out: pdftoppm alone is the reference.
    if (!peerrender::haveTools({"pdftoppm"}))
        TESK_SKIP_MISSING() << "pdftoppm missing";
    // Object 12 turns luminosity 0 into 0.2 and 1 into 0.8. Object 16 gives 0 up to 0.24, then a
    // line that reaches 1 at 0.64, then 1: a slope of 1 / 0.4 = 2.5. The test's last comparison
    // depends on these bounds, so change them together with its straight line.
    QMap<int, QByteArray> objects{
        {11, contenttest::stream("/Type /XObject /Subtype /Form /BBox [0 0 100 100] /Group << /S /Transparency "
                                 "/CS /DeviceGray >>",
                                 "0 g 20 20 60 60 re f 1 g 35 35 30 30 re f")},
        {12, "<< /FunctionType 2 /Domain [0 1] /C0 [0.2] /C1 [0.8] /N 1 >>"},
        {13, "<< /Type /Group /S /Transparency >>"},
        {16, "<< /FunctionType 3 /Domain [0 1] /Bounds [0.24 0.64] /Encode [0 1 0 1 0 1] /Functions [<< "
             "/FunctionType 2 /Domain [0 1] /C0 [0] /C1 [0] /N 1 >> << /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] "
             "/N 1 >> << /FunctionType 2 /Domain [0 1] /C0 [1] /C1 [1] /N 1 >>] >>"},
    };
    // Captures the object map by reference and copies it when called, so the image inserted as
    // object 15 further down is present in the pages. Calls have to come after that insertion.
    auto masked = [&](const QByteArray &smask, const QByteArray &painted) {
        QMap<int, QByteArray> all = objects;
        all.insert(14, "<< /SMask << /G 11 0 R " + smask + " >> >>");
        return onePage("/G gs " + painted, "/ExtGState << /G 14 0 R >> /XObject << /Im 15 0 R >>", all);
    };
    // 256 pixels of three bytes, one flat colour: whatever varies in the drawn image comes from
    // the mask.
    QByteArray pixels;
    for (int i = 0; i < 16 * 16; ++i)
        pixels += QByteArray::fromHex("2080e0");
    objects.insert(15, contenttest::stream("/Type /XObject /Subtype /Image /Width 16 /Height 16 /ColorSpace /DeviceRGB "
                                           "/BitsPerComponent 8",
                                           pixels));
    // The alpha mask takes its values from where the group paints, not from its colours: both
    // squares are opaque, so alpha is 1 from 20 to 80 and 0 around it. Inverted, the image, which
    // lies at 10 to 90, shows as a frame 10 wide. In the three-piece case the backdrop of 0.5
    // becomes (0.5 - 0.24) / 0.4 = 0.65.
    peerrender::expectWithinPeers(
        {
            {"a luminosity mask through a transfer function of 0.2 to 0.8",
             masked("/S /Luminosity /TR 12 0 R", "1 0 0 rg 0 0 100 100 re f"), 0.01},
            {"an image under an alpha mask through an inverting transfer function",
             masked("/S /Alpha /TR << /FunctionType 2 /Domain [0 1] /C0 [1] /C1 [0] /N 1 >>",
                    "q 80 0 0 80 10 10 cm /Im Do Q"),
             0.01},
            {"a luminosity mask through a transfer function of three pieces: 0, a line, 1",
             masked("/S /Luminosity /BC [0.5] /TR 16 0 R", "1 0 0 rg 0 0 100 100 re f"),
             0.01,
             {},
             true},
        },
        {"pdftoppm"});
    // pdftoppm and Ghostscript wrap transfer results outside 0 to 1 around (-0.5 gives 0.5);
    // mutool ignores transfers. Results beyond 0 and 1 are held there: the line from -0.6 to
    // 1.9 gives the page the function of three pieces above gives.
    auto render = [](const contenttest::PdfFixture &fixture) {
        // No peer reads this page, so it is opened straight from memory and the second argument is
        // just a label in place of a path. The other rendering arguments are those of the shared
        // harness: page 1, 72 dpi, the same pixel format.
        const auto doc = PdiDocument::open(fixture.build(), QStringLiteral("fixture"), QString(), false);
        QString error;
        return renderPageImage(doc.get(), 1, peerrender::kDpi, false, &error, true)
            .convertToFormat(QImage::Format_RGB32);
    };
    const QImage held = render(masked("/S /Luminosity /BC [0.5] /TR 16 0 R", "1 0 0 rg 0 0 100 100 re f"));
    // The line is -0.6 + 2.5 * x. It crosses 0 at x = 0.24 and 1 at x = 0.64, the bounds of object
    // 16, so the two functions agree once results are held to 0 to 1. The page exercises both ends
    // and the middle: black gives -0.6, white 1.9, the backdrop of 0.5 gives 0.65.
    const QImage line = render(masked("/S /Luminosity /BC [0.5] /TR << /FunctionType 2 /Domain [0 1] /C0 [-0.6] "
                                      "/C1 [1.9] /N 1 >>",
                                      "1 0 0 rg 0 0 100 100 re f"));
    ASSERT_FALSE(held.isNull());
    // A tolerance of 3 steps per channel absorbs rounding between the two kinds of function, and
    // not one pixel may exceed it. A null second image needs no check of its own: its size differs
    // from the first one's, and differingShare then returns 1.
    EXPECT_EQ(peerrender::differingShare(held, line, 3), 0);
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
    // Looks for the renderers alone. A Python without cairo is not skipped but fails at the
    // assertion on the exit code below.
    if (!peerrender::haveTools(kPeers))
        TESK_SKIP_MISSING() << "pdftoppm or mutool missing";
    // The directory is removed when this object goes out of scope, so it has to outlive the
    // comparison, which opens the PDF by its path.
    QTemporaryDir dir(qEnvironmentVariable("TESK_TEST_TMP", QDir::tempPath()) + "/cairo-blend-XXXXXX");
    ASSERT_TRUE(dir.isValid());
    const QString pdf = dir.filePath(QStringLiteral("blends.pdf"));
    // With -c Python puts the text "-c" in sys.argv[0], so the path that follows the script is the
    // sys.argv[1] that the script hands to cairo.
    const auto made = testsupport::runTool(QStringLiteral("/usr/bin/python3"), {"-c", kCairoBlends, pdf});
    ASSERT_EQ(made.exitCode, 0) << "python3-cairo is needed: " << made.err.constData();
    // The fixture stays empty because a case with a file name ignores it: the harness reads the
    // file, writes the bytes to its own directory and gives that copy to the peers.
    expectWithinPeers({{"cairo's HSL operators and a group holding Multiply", {}, 0.01, pdf}});
}

// A stroke's width is set in user space, so the CTM shapes the pen too. In the last page the
// matrices multiply to 4 * 0.25 = 1 vertically, which keeps the letters' shape, while the pen of
// width 10 is squeezed by the CTM alone to 10 across and 2.5 up and down.
TEST(PeerRenderFeatures, PensUnderNonUniformScales)
{
    if (!peerrender::haveTools(kPeers))
        TESK_SKIP_MISSING() << "pdftoppm or mutool missing";
    const QByteArray font = "/Font << /F1 12 0 R >>";
    const QMap<int, QByteArray> helvetica{{12, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"}};
    // Under [1 0 0 0.1] the lines at y = 200 and 500 land at 20 and 50 with a thickness of 0.2.
    // Under [0.2 0 0 1] the bar at x = 250 lands at 50, 4 wide. The skew moves (90, 10) to (90,
    // 0.5 * 90 + 10) = (90, 55). Under [3 0 0 0.5] the pen of 4 is an ellipse 12 wide and 2 high,
    // as are its round caps.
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
    // The tiling cell paints two of its four quarters, so the page's white shows through the rest.
    // The mask has 16 one-bit samples a row, two bytes, and 8 + 8 rows; with the default Decode a
    // bit of 0 takes the current colour and a bit of 1 leaves the page alone.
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
    // Pattern coordinates are those of the page, not of the text or of the image's cm. The axial
    // ramp runs over x = 0 to 100, so a mask drawn from 10 to 90 shows it from a tenth to nine
    // tenths; a renderer that scaled the pattern with the image would show other colours.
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
    // A box's length counts its own header of 8 bytes, four of length and four of type: the 12
    // bytes of cmap data give a length of 20.
    auto box = [&](const char *type, const QByteArray &data) { return be32(quint32(8 + data.size())) + type + data; };
    // The image header stores the height before the width, the reverse of this function's
    // parameters.
    QByteArray ihdr = be32(quint32(height)) + be32(quint32(width));
    ihdr += QByteArray::fromHex("0003070700 00");
    // Bit depths are stored less one, so 8 bits are written as 7 and 4 bits as 3, once for each of
    // the three palette columns.
    QByteArray pclr = QByteArray::fromHex("001003") + QByteArray(3, char(entryBits - 1));
    // The largest value an entry can hold, 255 or 15. Both are multiples of 15, so i * top / 15
    // divides without remainder: entry 1 is (17, 0, 238) with 8 bits and (1, 0, 14) with 4. An
    // entry's channel takes one byte at either depth.
    const int top = (1 << entryBits) - 1;
    for (int i = 0; i < 16; ++i)
        pclr += char(i * top / 15) + QByteArray(1, '\0') + char(top - i * top / 15);
    const QByteArray cmap = QByteArray::fromHex("000001000000010100000102");
    // The ihdr box has to come first in the header, and a palette box needs its component mapping
    // with it.
    const QByteArray header = box("ihdr", ihdr) + box("colr", QByteArray::fromHex("01000000000010")) + box("pclr", pclr)
                              + box("cmap", cmap);
    // The signature, file type and header boxes have to stand before the codestream. The file type
    // data is built with an explicit length of 12 because it contains zero bytes, at which a plain
    // C string would end.
    return QByteArray::fromHex("0000000c6a5020200d0a870a") + box("ftyp", QByteArray("jp2 \0\0\0\0jp2 ", 12))
           + box("jp2h", header) + box("jp2c", codestream);
}

TEST(PeerRenderFeatures, IndexedAndPalettedImages)
{
    // kPeers is const, so the extra tool is appended to a copy.
    if (!peerrender::haveTools(QStringList(kPeers) << "convert"))
        TESK_SKIP_MISSING() << "pdftoppm, mutool or ImageMagick missing";
    QTemporaryDir dir(qEnvironmentVariable("TESK_TEST_TMP", QDir::tempPath()) + "/jpx-palette-XXXXXX");
    ASSERT_TRUE(dir.isValid());
    // A 4-bit gray ramp coded by ImageMagick's JPEG 2000 writer: the palette indices 0 to 15.
    const QString j2k = dir.filePath(QStringLiteral("ramp.j2k"));
    // The size of 8 by 8 has to match the width and height given to paletteJp2 and to the image
    // dictionaries below.
    const auto made = testsupport::runTool(
        QStringLiteral("convert"), {"-size", "8x8", "gradient:black-white", "-colorspace", "gray", "-depth", "4", j2k});
    ASSERT_EQ(made.exitCode, 0) << made.err.constData();
    QFile file(j2k);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray codestream = file.readAll();
    // Checks that the writer kept 4-bit samples; with deeper ones the indices could run past the
    // palette's 16 entries. The depth, stored less one, follows the start marker (2 bytes), the
    // size segment's marker, length and capabilities (6), eight 32-bit sizes (32) and the
    // component count (2): 42 bytes, or 0x2a.
    ASSERT_EQ(quint8(codestream.at(0x2a)), 3) << "the codestream's samples are not of 4 bits";
    // The same colours paletteJp2 computes for 8-bit entries, since 255 / 15 = 17. In the case
    // with both palettes the file's own and the PDF's therefore name the same colour for an index.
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
    // The samples run from 255 down to 240, four pixels each, and Decode [255 0] turns them into
    // indices 0 to 15: 240 becomes 15. That case pads its palette with 240 black entries to the
    // 256 its highest index of 255 calls for, so a renderer that ignored Decode would paint black.
    for (int i = 0; i < 64; ++i)
        bytes8 += char(255 - i / 4);
    // Puts the same 4-bit sample into both halves of a byte: i = 5 gives 0x22. Four bytes make a
    // row of 8 pixels, and Decode [15 0] turns the sample 2 into index 13.
    for (int i = 0; i < 32; ++i)
        bytes4 += char((i / 2) << 4 | (i / 2));
    // The last case gives no /ColorSpace, so its colours come from the file's palette, where 15
    // stands for full intensity and has to be scaled up to 255.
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
    // The sh operator fills the current clip, here the whole page, so what stays white is decided
    // by the shading's own BBox, circles and Extend entries.
    auto shading = [&](const QByteArray &entries) {
        return onePage("/S0 sh", "/Shading << /S0 << /ColorSpace /DeviceRGB " + entries + " " + function + " >> >>");
    };
    // The centres (50, 20) and (50, 50) lie 30 apart, which is also the end radius. At parameter s
    // the centre is at y = 20 + 30s with radius 30s, so the circles touch at (50, 20) and the
    // quadratic for s loses its square term. Extended, they fill the half-plane above y = 20 and
    // leave the strip below white; not extended, they fill just the disc of radius 30.
    expectWithinPeers({
        {"an extended axial shading cut by its BBox",
         shading("/ShadingType 2 /BBox [20 20 70 60] /Coords [0 0 100 0] /Extend [true true]"), 0.01},
        {"a radial shading from a point on its end circle, extended",
         shading("/ShadingType 3 /Coords [50 20 0 50 50 30] /Extend [true true]"), 0.02},
        {"a radial shading from a point on its end circle, not extended",
         shading("/ShadingType 3 /Coords [50 20 0 50 50 30] /Extend [false false]"), 0.02},
    });
}

// A photo drawn in a form under a luminosity soft mask. The image carries a soft mask of its
// own (a disc), which takes the place of the state's; without it, the state's mask holds, and
// an empty mask group gives the luminosity of its backdrop colour everywhere.
TEST(PeerRenderFeatures, ImageSoftMasksAndEmptyMaskGroups)
{
    if (!peerrender::haveTools(kPeers))
        TESK_SKIP_MISSING() << "pdftoppm or mutool missing";
    // The photo has a colour that changes along x and y, so a flipped or shifted image shows, and
    // the disc is a mask of the same 16 by 16 size.
    QByteArray pixels, disc;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            pixels += char(x * 16) + QByteArray(1, char(y * 16)) + char(200);
            // The centre is 7.5, the middle of samples 0 to 15, and the radius 7. In row 7 the
            // sample at x = 1 gives 42.25 + 0.25 = 42.5 and is opaque; the one at x = 0 gives 56.5
            // and is clear.
            disc += char((x - 7.5) * (x - 7.5) + (y - 7.5) * (y - 7.5) < 49 ? 255 : 0);
        }
    // Builds the page with the state's soft mask set inside the form, just before the image. The
    // flag decides whether the image dictionary refers to the disc; the disc object is in the file
    // either way. An empty group text makes a mask group that paints nothing.
    auto photo = [&](const QByteArray &smask, const QByteArray &group, bool ownMask) {
        const QByteArray image = "/Type /XObject /Subtype /Image /Width 16 /Height 16 /ColorSpace /DeviceRGB "
                                 "/BitsPerComponent 8"
                                 + QByteArray(ownMask ? " /SMask 12 0 R" : "");
        // The page is filled with a pale yellow first, so a place the mask hides shows that colour
        // and can be told from one where nothing was drawn.
        return onePage(
            "0.9 0.9 0.5 rg 0 0 100 100 re f /F Do", "/XObject << /F 10 0 R >>",
            {{10, contenttest::stream("/Type /XObject /Subtype /Form /BBox [0 0 100 100] /Resources << /XObject "
                                      "<< /Im 11 0 R >> /ExtGState << /G 14 0 R >> >>",
                                      "/G gs q 80 0 0 80 10 10 cm /Im Do Q")},
             {11, contenttest::stream(image, pixels)},
             {12, contenttest::stream("/Type /XObject /Subtype /Image /Width 16 /Height 16 /ColorSpace /DeviceGray "
                                      "/BitsPerComponent 8",
                                      disc)},
             {13, contenttest::stream("/Type /XObject /Subtype /Form /BBox [0 0 100 100] /Group << /S /Transparency "
                                      "/CS /DeviceGray >>",
                                      group)},
             {14, "<< /Type /ExtGState /SMask << /S /Luminosity /G 13 0 R " + smask + " >> >>"}});
    };
    const QByteArray bars = "0.3 g 0 0 100 50 re f 0.7 g 0 50 100 50 re f";
    // Without the image's own mask an empty group gives its backdrop's luminosity: the photo is
    // full for white, at 0.4 for gray, and absent for the default black. With the disc present
    // that black must not count, or the first page would lose the photo altogether. The trailing
    // true turns on the ink check, which notices a uniformly lighter or darker result.
    expectWithinPeers({
        {"an image's own soft mask under an empty mask group", photo("", "", true), 0.01, {}, true},
        {"an image's own soft mask under a mask of two grays", photo("", bars, true), 0.01, {}, true},
        {"an empty mask group on a white backdrop", photo("/BC [1]", "", false), 0.01, {}, true},
        {"an empty mask group on a gray backdrop", photo("/BC [0.4]", "", false), 0.01, {}, true},
        {"an empty mask group on the black backdrop", photo("", "", false), 0.01, {}, true},
        {"a mask of two grays without the image's own", photo("", bars, false), 0.01, {}, true},
    });
}

// A TrueType font of five glyphs (A, E, n, adieresis and an unencoded one named myA, each a
// few boxes set apart by where they lie) with the cmap subtables asked for: "u" (3,1), "s"
// (3,0) at 0xF000, "m" (1,0) in Mac OS Roman codes, "mc" (1,0) at the PDF's own codes; "swap"
// trades the post table's names of E and n (the cmap still reaches the right shapes).
const char *const kTinyTrueType = R"(
import sys
from fontTools.fontBuilder import FontBuilder
from fontTools.pens.ttGlyphPen import TTGlyphPen
from fontTools.ttLib.tables._c_m_a_p import CmapSubtable, table__c_m_a_p
out, kinds = sys.argv[1], sys.argv[2].split(',')
order = ['.notdef', 'A', 'E', 'n', 'adieresis', 'myA']
boxes = {'.notdef': [], 'A': [(50, 0, 250, 700), (350, 0, 550, 700)], 'E': [(50, 400, 550, 700)],
         'n': [(50, 0, 550, 300)], 'adieresis': [(100, 550, 200, 650), (350, 550, 450, 650), (100, 0, 450, 400)],
         'myA': [(250, 0, 350, 700)]}
E, n = 'E', 'n'
if 'swap' in kinds:
    boxes['E'], boxes['n'] = boxes['n'], boxes['E']
    E, n = 'n', 'E'
fb = FontBuilder(1000, isTTF=True)
fb.setupGlyphOrder(order)
glyphs = {}
for name in order:
    pen = TTGlyphPen(None)
    for x0, y0, x1, y1 in boxes[name]:
        pen.moveTo((x0, y0)); pen.lineTo((x0, y1)); pen.lineTo((x1, y1)); pen.lineTo((x1, y0)); pen.closePath()
    glyphs[name] = pen.glyph()
fb.setupGlyf(glyphs)
fb.setupHorizontalMetrics({name: (600, 0) for name in order})
fb.setupHorizontalHeader(ascent=800, descent=-200)
fb.setupNameTable({'familyName': 'Tiny', 'styleName': 'Regular'})
fb.setupPost(keepGlyphNames=True)
def subtable(fmt, platform, encoding, mapping):
    st = CmapSubtable.newSubtable(fmt)
    st.platformID, st.platEncID, st.language, st.cmap = platform, encoding, 0, mapping
    return st
cmap = table__c_m_a_p(); cmap.tableVersion = 0; cmap.tables = []
for kind in kinds:
    if kind == 'u':
        cmap.tables.append(subtable(4, 3, 1, {0x41: 'A', 0x45: E, 0x6E: n, 0xE4: 'adieresis'}))
    elif kind == 's':
        cmap.tables.append(subtable(4, 3, 0, {0xF041: 'A', 0xF045: E, 0xF06E: n, 0xF0E4: 'adieresis'}))
    elif kind == 'm':
        cmap.tables.append(subtable(0, 1, 0, {0x41: 'A', 0x45: E, 0x6E: n, 0x8A: 'adieresis'}))
    elif kind == 'mc':
        cmap.tables.append(subtable(0, 1, 0, {0x41: 'A', 0x45: E, 0x6E: n, 0xE4: 'adieresis'}))
fb.font['cmap'] = cmap
fb.setupOS2()
fb.save(out)
)";

TEST(PeerRenderFeatures, TrueTypeGlyphsThroughEachCmapSubtable)
{
    if (!peerrender::haveTools(kPeers))
        TESK_SKIP_MISSING() << "pdftoppm or mutool missing";
    QTemporaryDir dir(qEnvironmentVariable("TESK_TEST_TMP", QDir::tempPath()) + "/tiny-truetype-XXXXXX");
    ASSERT_TRUE(dir.isValid());
    QHash<QString, QByteArray> fonts;
    // A name is the comma-separated list the script splits: "s,m" writes two subtables, while
    // "swap" writes none itself and just changes which names carry the shapes of E and n.
    for (const char *kinds : {"u", "s", "m", "mc", "s,m", "u,swap"}) {
        // The comma is replaced for the file name; the hash below keeps the original spelling,
        // which the cases have to use to find their font.
        const QString file = dir.filePath(QString::fromLatin1(kinds).replace(',', '-') + ".ttf");
        const auto made = testsupport::runTool(QStringLiteral("/usr/bin/python3"), {"-c", kTinyTrueType, file, kinds});
        ASSERT_EQ(made.exitCode, 0) << "python3-fonttools is needed: " << made.err.constData();
        QFile in(file);
        ASSERT_TRUE(in.open(QIODevice::ReadOnly));
        fonts.insert(QString::fromLatin1(kinds), in.readAll());
    }
    // Flags are 32 for a non-symbolic font and 4 for a symbolic one, which decides how a viewer
    // picks the cmap subtable. The text is written in hex so that codes above 127 reach the PDF
    // unchanged.
    auto line = [&](const char *cmaps, int flags, const QByteArray &encoding, const QByteArray &text) {
        // value() returns a temporary; binding it to a const reference keeps it alive to the end
        // of the lambda.
        const QByteArray &program = fonts.value(QString::fromLatin1(cmaps));
        // 224 widths are the codes 32 to 255 inclusive. They match the advance of 600 in the font
        // program, so at 20 points a glyph moves the text on by 12 whichever of the two a renderer
        // uses.
        return onePage("BT /F1 20 Tf 5 40 Td <" + text.toHex() + "> Tj ET", "/Font << /F1 10 0 R >>",
                       {{10, "<< /Type /Font /Subtype /TrueType /BaseFont /ABCDEF+Tiny /FirstChar 32 /LastChar 255 "
                             "/Widths ["
                                 + QByteArray("600 ").repeated(224) + "] " + encoding + " /FontDescriptor 11 0 R >>"},
                        {11, "<< /Type /FontDescriptor /FontName /ABCDEF+Tiny /Flags " + QByteArray::number(flags)
                                 + " /FontBBox [0 -200 1000 800] /ItalicAngle 0 /Ascent 800 /Descent -200 "
                                   "/CapHeight 700 /StemV 80 /FontFile2 12 0 R >>"},
                        {12, contenttest::stream("/Length1 " + QByteArray::number(program.size()), program)}});
    };
    // Both strings ask for the same four glyphs; just the code of adieresis differs, 0xE4 in
    // WinAnsi and 0x8A in Mac Roman.
    const QByteArray latin = "AEn\xe4", macRoman = "AEn\x8a";
    // With WinAnsiEncoding and just a (1,0) subtable, code 0xE4 has to go through the name
    // adieresis to the Mac code 0x8A. The name myA has no Unicode value or Mac code, so the post
    // table is its one way to a glyph. In the swapped font a lookup by post name would exchange E,
    // a box at the top, with n, a box at the bottom.
    expectWithinPeers({
        {"non-symbolic, WinAnsiEncoding, (3,1)", line("u", 32, "/Encoding /WinAnsiEncoding", latin), 0.01, {}, true},
        {"symbolic, no encoding, (3,0)", line("s", 4, "", latin), 0.01, {}, true},
        {"symbolic, WinAnsiEncoding, (3,0)", line("s", 4, "/Encoding /WinAnsiEncoding", latin), 0.01, {}, true},
        {"non-symbolic, no encoding, (3,0) only", line("s", 32, "", latin), 0.01, {}, true},
        {"symbolic, no encoding, (1,0) at the codes", line("mc", 4, "", latin), 0.01, {}, true},
        {"non-symbolic, MacRomanEncoding, (1,0)",
         line("m", 32, "/Encoding /MacRomanEncoding", macRoman),
         0.01,
         {},
         true},
        {"non-symbolic, MacRomanEncoding, (3,0) and (1,0)",
         line("s,m", 32, "/Encoding /MacRomanEncoding", macRoman),
         0.01,
         {},
         true},
        {"non-symbolic, WinAnsiEncoding through (1,0)",
         line("m", 32, "/Encoding /WinAnsiEncoding", latin),
         0.01,
         {},
         true},
        {"a Differences name only the post table knows",
         line("u", 32, "/Encoding << /Differences [66 /myA] >>", "AEnB"),
         0.01,
         {},
         true},
        {"post names that disagree with the cmap: the cmap wins",
         line("u,swap", 32, "/Encoding << /BaseEncoding /WinAnsiEncoding /Differences [69 /E 110 /n] >>", latin),
         0.01,
         {},
         true},
    });
}

// Type 3 glyphs named through the base encoding and widths in glyph space under a FontMatrix
// of 0.01; a code without width advances nothing. Codes without a glyph in a Type 1 font's
// encoding draw nothing; a non-embedded italic font is drawn slanted.
TEST(PeerRenderFeatures, Type3WidthsUncodedCodesAndSlantedStandIns)
{
    if (!peerrender::haveTools(kPeers))
        TESK_SKIP_MISSING() << "pdftoppm or mutool missing";
    // Code 65 gets its name from Differences; 66 and 67 get B and C from the base encoding. Just
    // code 65 has a width, 120, which under 0.01 at size 10 advances 120 * 0.01 * 10 = 12. The
    // glyph programs state 100, an advance of 10, so using that instead shifts the glyphs.
    const QByteArray type3 =
        "<< /Type /Font /Subtype /Type3 /FontMatrix [0.01 0 0 0.01 0 0] /FontBBox [0 0 100 100] "
        "/CharProcs << /a 11 0 R /B 11 0 R /C 12 0 R >> /Encoding << /Type /Encoding /BaseEncoding "
        "/WinAnsiEncoding /Differences [65 /a] >> /FirstChar 65 /LastChar 65 /Widths [120] "
        "/Resources << >> >>";
    // The names a and B share the square, and C is a narrow, taller bar, so it stays visible where
    // a missing advance places it and a square at the same spot.
    const QMap<int, QByteArray> procs{{11, contenttest::stream("", "100 0 d0 0 0 50 50 re f")},
                                      {12, contenttest::stream("", "100 0 d0 0 0 20 90 re f")}};
    QMap<int, QByteArray> type3Objects = procs;
    type3Objects.insert(10, type3);
    QMap<int, QByteArray> scaled = procs;
    // replace() edits in place, hence the copy of the font. The new matrix doubles x alone: the
    // square becomes 10 wide and 5 high, and code 65 advances 120 * 0.02 * 10 = 24.
    scaled.insert(10, QByteArray(type3).replace("[0.01 0 0 0.01 0 0]", "[0.02 0 0 0.01 0 0]"));
    // In the first page (AAB) puts its glyphs at x = 5, 17 and 29. In (ABA) the B at 17 does not
    // advance, so the last A lands on it, also at 17. In (ACAC) the glyphs stand at 5, 17, 17 and
    // 29.
    expectWithinPeers({
        {"Type 3 names from the base encoding, a code without width",
         onePage("BT /T3 10 Tf 5 70 Td (AAB) Tj ET BT /T3 10 Tf 5 40 Td (ABA) Tj ET BT /T3 10 Tf 5 10 Td (ACAC) Tj ET",
                 "/Font << /T3 10 0 R >>", type3Objects),
         0.01,
         {},
         true},
        {"Type 3 glyphs and widths under a FontMatrix wider than high",
         onePage("BT /T3 10 Tf 5 40 Td (ACACA) Tj ET", "/Font << /T3 10 0 R >>", scaled),
         0.01,
         {},
         true},
        {"code 0xE0 of a StandardEncoding Type 1 font draws nothing",
         onePage("BT /F1 30 Tf 5 40 Td <41E041E1> Tj ET", "/Font << /F1 10 0 R >>",
                 {{10, "<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman /Encoding /StandardEncoding >>"}}),
         0.02,
         {},
         true},
    });
    // Flags of 96 are 32 for non-symbolic plus 64 for italic. The bound of 0.002, 20 pixels, is a
    // fifth of the usual one. At 40 points a capital is about 28 high, and a slant of 12 degrees
    // would move its top by about 6, so a missing slant touches the stems over much of their
    // height.
    expectWithinPeers({
        {"a non-embedded font its flags call italic, with no installed italic, is slanted",
         onePage("BT /F1 40 Tf 5 30 Td (HIH) Tj ET", "/Font << /F1 10 0 R >>",
                 {{10, "<< /Type /Font /Subtype /TrueType /BaseFont /NoSuchFamily /Encoding /WinAnsiEncoding "
                       "/FontDescriptor 11 0 R >>"},
                  {11, "<< /Type /FontDescriptor /FontName /NoSuchFamily /Flags 96 /ItalicAngle -12 "
                       "/FontBBox [0 -200 1000 800] /Ascent 800 /Descent -200 /CapHeight 700 /StemV 80 >>"}}),
         0.002,
         {},
         true},
    });
}

// Indexed images over Lab, Separation and ICCBased bases and under a CCITT image mask; a form
// holding an image with a soft mask of its own.
TEST(PeerRenderFeatures, IndexedImagesOverAnyBaseAndFormsHoldingImages)
{
    if (!peerrender::haveTools(QStringList(kPeers) << "convert"))
        TESK_SKIP_MISSING() << "pdftoppm, mutool or ImageMagick missing";
    QTemporaryDir dir(qEnvironmentVariable("TESK_TEST_TMP", QDir::tempPath()) + "/indexed-XXXXXX");
    ASSERT_TRUE(dir.isValid());
    // A disc coded by ImageMagick's Group 4 writer; its strip is the CCITT data.
    const QString tiff = dir.filePath(QStringLiteral("disc.tiff"));
    const auto made = testsupport::runTool(QStringLiteral("convert"),
                                           {"-size", "32x32", "xc:white", "-fill", "black", "-draw",
                                            "circle 16,16 16,3", "-monochrome", "-compress", "Group4", tiff});
    ASSERT_EQ(made.exitCode, 0) << made.err.constData();
    QFile file(tiff);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray tiffData = file.readAll();
    // The readers below assume little-endian data, which this signature announces; a big-endian
    // TIFF starts with "MM" and stops the test here.
    ASSERT_TRUE(tiffData.startsWith("II*"));
    const auto u16 = [&](qsizetype at) { return qFromLittleEndian<quint16>(tiffData.constData() + at); };
    const auto u32 = [&](qsizetype at) { return qFromLittleEndian<quint32>(tiffData.constData() + at); };
    // The four bytes at offset 4 of a TIFF header give the position of its first directory.
    const quint32 ifd = u32(4);
    quint32 offset = 0, length = 0;
    for (int i = 0; i < u16(ifd); ++i) {
        // A directory is a 16-bit count followed by entries of 12 bytes: tag, type, number of
        // values, and at byte 8 the value itself. Entry 1 thus starts at ifd + 14.
        const qsizetype entry = ifd + 2 + 12 * i;
        // Tag 273 holds the strip's offset and 279 its byte count. The field holds the number
        // itself just when there is a single strip; with more it would point to a list, so the
        // image has to stay small enough for one.
        if (u16(entry) == 273)
            offset = u32(entry + 8);
        else if (u16(entry) == 279)
            length = u32(entry + 8);
    }
    // The length is still zero if the directory had no byte count, and an empty stream would make
    // the mask case meaningless.
    ASSERT_GT(length, 0u);
    const QByteArray g4 = tiffData.mid(offset, length);

    // Blocks of 8 by 8 samples, with indices running 0 1 2 3 in the first row of blocks and 2 3 0
    // 1 in the next. They stay within 0 to 3, the range of the four-entry palettes below.
    QByteArray indices;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x)
            indices += char((x / 8 + (y / 8) * 2) % 4);
    // The space argument carries the base, the highest index and the table together, since the
    // table's length depends on the base: three bytes an entry for RGB or Lab, one for a
    // Separation. The image itself is object 10, so further objects have to use other numbers.
    auto indexed = [&](const QByteArray &space, const QByteArray &extra = "", const QMap<int, QByteArray> &more = {}) {
        QMap<int, QByteArray> objects = more;
        objects.insert(10, contenttest::stream("/Type /XObject /Subtype /Image /Width 32 /Height 32 /ColorSpace "
                                               "[/Indexed "
                                                   + space + "] /BitsPerComponent 8 " + extra,
                                               indices));
        return onePage("0.8 g 0 0 100 100 re f q 80 0 0 80 10 10 cm /Im Do Q", "/XObject << /Im 10 0 R >>", objects);
    };
    const QByteArray rgbPalette = "/DeviceRGB 3 <2060c0e04020"
                                  "40c040c0c020>";
    // A profile from the system; where it is not installed the data stays empty and the ICCBased
    // case is left out, while the other cases still run.
    QFile profile(QStringLiteral("/usr/share/color/icc/sRGB.icc"));
    QByteArray iccData;
    if (profile.open(QIODevice::ReadOnly))
        iccData = profile.readAll();
    // Despite its name this image is a flat gray of 32 * 32 = 1024 samples. The round shape comes
    // from the soft mask, with a radius of about 14 around 15.5.
    QByteArray disc(1024, char(128)), discMask;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x)
            discMask += char((x - 15.5) * (x - 15.5) + (y - 15.5) * (y - 15.5) < 200 ? 255 : 0);
    const QMap<int, QByteArray> discImage{
        {11, contenttest::stream("/Type /XObject /Subtype /Image /Width 32 /Height 32 /ColorSpace /DeviceGray "
                                 "/BitsPerComponent 8 /SMask 12 0 R",
                                 disc)},
        {12, contenttest::stream("/Type /XObject /Subtype /Image /Width 32 /Height 32 /ColorSpace /DeviceGray "
                                 "/BitsPerComponent 8",
                                 discMask)}};
    // The form's BBox is the unit square, the same square an image fills, so its content needs no
    // cm; the page's own cm enlarges both to 80 by 80.
    QMap<int, QByteArray> form = discImage;
    form.insert(10, contenttest::stream("/Type /XObject /Subtype /Form /BBox [0 0 1 1] /Resources << /XObject << /I "
                                        "11 0 R >> >>",
                                        "/I Do"));
    // This form has no /Resources, so the name /I has to be found in the page's dictionary, which
    // is why that case lists object 11 beside the form.
    QMap<int, QByteArray> bareForm = discImage;
    bareForm.insert(10, contenttest::stream("/Type /XObject /Subtype /Form /BBox [0 0 1 1]", "/I Do"));
    // The two Lab cases share a table but not the meaning of its a and b bytes. With Range [-128
    // 127] a byte of 224 stands for 96; without a Range the default of -100 to 100 applies and it
    // stands for about 75.7. A renderer that ignored Range would show different colours.
    QList<PeerCase> cases{
        {"Indexed over Lab with a Range",
         indexed("[/Lab << /WhitePoint [0.9505 1 1.089] /Range [-128 127 -128 127] >>] "
                 "3 <808080c0c04060"
                 "40c0e080e0>"),
         0.01,
         {},
         true},
        {"Indexed over Lab without a Range",
         indexed("[/Lab << /WhitePoint [0.9642 1 0.8249] >>] 3 <808080c0c04060"
                 "40c0e080e0>"),
         0.01,
         {},
         true},
        {"Indexed over a Separation",
         indexed("[/Separation /Spot /DeviceCMYK << /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] /C1 [0 1 0.5 0] /N 1 "
                 ">>] 3 <2060a0ff>"),
         0.01,
         {},
         true},
        {"Indexed under a CCITT image mask",
         indexed(rgbPalette, "/Mask 11 0 R",
                 {{11, contenttest::stream("/Type /XObject /Subtype /Image /Width 32 /Height 32 /ImageMask true "
                                           "/BitsPerComponent 1 /Filter /CCITTFaxDecode /DecodeParms << /K -1 "
                                           "/Columns 32 /Rows 32 >>",
                                           g4)}}),
         0.01,
         {},
         true},
        {"a form holding an image with its own soft mask",
         onePage("q 80 0 0 80 10 10 cm /F Do Q", "/XObject << /F 10 0 R >>", form),
         0.01,
         {},
         true},
        {"a form without resources holding an image of the page's",
         onePage("q 80 0 0 80 10 10 cm /F Do Q", "/XObject << /F 10 0 R /I 11 0 R >>", bareForm),
         0.01,
         {},
         true},
    };
    if (!iccData.isEmpty())
        cases.append({"Indexed over ICCBased",
                      indexed("[/ICCBased 11 0 R] 3 <2060c0e0402040c040c0c020>", "",
                              {{11, contenttest::stream("/N 3", iccData)}}),
                      0.01,
                      {},
                      true});
    // Written with its namespace because the cases are a named list here; the short call would be
    // ambiguous between the local wrapper and the shared function. The arguments are the ones the
    // wrapper passes.
    peerrender::expectWithinPeers(cases, kPeers, true);
}

// JPEG data as cjpeg writes it (progressive, with restart markers, gray progressive) and
// variants of it that libjpeg reads: without Huffman tables (the standard ones hold), without
// JFIF marker, with bytes after the end, with bytes before the start (pdftoppm decodes it,
// mutool paints the image's square black).
TEST(PeerRenderFeatures, JpegDataLibjpegReads)
{
    if (!peerrender::haveTools(QStringList(kPeers) << "convert"
                                                   << "cjpeg"))
        TESK_SKIP_MISSING() << "pdftoppm, mutool, ImageMagick or cjpeg missing";
    QTemporaryDir dir(qEnvironmentVariable("TESK_TEST_TMP", QDir::tempPath()) + "/jpeg-forms-XXXXXX");
    ASSERT_TRUE(dir.isValid());
    const QString source = dir.filePath(QStringLiteral("source.ppm"));
    // The swirl makes the gradient vary in both directions, so blocks put in the wrong place show.
    ASSERT_EQ(testsupport::runTool(QStringLiteral("convert"),
                                   {"-size", "64x48", "gradient:red-blue", "-swirl", "90", "ppm:" + source})
                  .exitCode,
              0);
    // The output file is overwritten by each call, which does no harm because the bytes are
    // returned, not the path. A failure is recorded with EXPECT rather than ASSERT, which cannot
    // be used in a function that returns a value; the result may then be empty.
    auto cjpeg = [&](const QStringList &options) {
        const QString out = dir.filePath(QStringLiteral("out.jpg"));
        const auto run = testsupport::runTool(QStringLiteral("cjpeg"), QStringList(options)
                                                                           << "-outfile" << out << source);
        EXPECT_EQ(run.exitCode, 0) << run.err.constData();
        QFile in(out);
        return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
    };
    // The data without the marker segments of one kind (those before the scan).
    auto without = [](const QByteArray &jpeg, uchar marker) {
        // The first two bytes are the start-of-image marker, which has no length field and so is
        // copied before the walk over the segments begins.
        QByteArray out = jpeg.left(2);
        qsizetype at = 2;
        // The walk ends at the start of scan (0xDA): the coded data behind it is not a chain of
        // segments with lengths. Tables that stand between later scans, as in progressive files,
        // would therefore stay in.
        while (at + 4 <= jpeg.size() && uchar(jpeg[at]) == 0xFF && uchar(jpeg[at + 1]) != 0xDA) {
            // The stored length counts its own two bytes but not the two of the marker, hence the
            // 2 added: a field of 16 means 18 bytes to skip.
            const qsizetype length = (uchar(jpeg[at + 2]) << 8 | uchar(jpeg[at + 3])) + 2;
            if (uchar(jpeg[at + 1]) != marker)
                out += jpeg.mid(at, length);
            at += length;
        }
        // From the start of scan on, the data is copied unchanged.
        return out + jpeg.mid(at);
    };
    // The image is drawn 80 by 60, the same 4 to 3 shape as its 64 by 48 samples. The colour space
    // has to match the number of components in the JPEG data, so the grayscale case passes
    // /DeviceGray.
    auto page = [](const QByteArray &jpeg, const char *space = "/DeviceRGB") {
        return onePage("q 80 0 0 60 10 20 cm /Im Do Q", "/XObject << /Im 10 0 R >>",
                       {{10, contenttest::stream("/Type /XObject /Subtype /Image /Width 64 /Height 48 /ColorSpace "
                                                     + QByteArray(space) + " /BitsPerComponent 8 /Filter /DCTDecode",
                                                 jpeg)}});
    };
    // Made without -optimize, so cjpeg codes with the standard Huffman tables and a decoder can
    // supply them when they are cut out. Tables fitted to the image, as progressive files have,
    // could not be removed this way.
    const QByteArray baseline = cjpeg({"-quality", "80"});
    // Marker 0xC4 defines Huffman tables and 0xE0 is the segment with the JFIF data. Without JFIF
    // the decoder has to conclude for itself that three components mean YCbCr. The bytes put
    // before the start contain zeros, so they are given an explicit length of 4.
    expectWithinPeers({
        {"progressive", page(cjpeg({"-progressive", "-quality", "80"})), 0.01, {}, true},
        {"gray progressive", page(cjpeg({"-grayscale", "-progressive"}), "/DeviceGray"), 0.01, {}, true},
        {"a restart marker every row of blocks", page(cjpeg({"-restart", "1", "-quality", "80"})), 0.01, {}, true},
        {"without Huffman tables", page(without(baseline, 0xC4)), 0.01, {}, true},
        {"without JFIF marker", page(without(baseline, 0xE0)), 0.01, {}, true},
        {"bytes after the end", page(baseline + QByteArray("\r\nendstream garbage").repeated(3)), 0.01, {}, true},
        {"bytes before the start", page(QByteArray("\r\n\0\0", 4) + baseline), 0.01, {}, true},
    });
}

} // namespace
