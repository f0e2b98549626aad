// What pages send to a device, line by line on the trace device: the page run, the operators,
// forms and groups, optional content, annotation appearances and colour spaces.
#include "content_fixture.h"

#include "tests/support/tool_run.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

namespace {

using namespace contenttest;

// The line that starts most expected lists: page number, width, height, rotation, then the page
// boxes as the file gives them.
const QByteArray kBegin = "beginPage 1 100 100 0 MediaBox=0,0,100,100";

// The state text with the defaults of a fresh page for what is not given.
QByteArray st(const QByteArray &fill = "gray 0", const QByteArray &clip = "none", const QByteArray &lw = "1",
              const QByteArray &dash = "[] 0")
{
    // The order of the words must match the trace device's state text exactly, because whole lines
    // are compared. Stroke colour, alphas, blend mode and mask are fixed, as the cases here leave
    // them at their defaults.
    return "fill " + fill + " stroke gray 0 ca 1 CA 1 bm Normal lw " + lw + " dash " + dash + " clip " + clip
           + " mask none";
}

// The path text is the element count and the two box corners: "0 0 1 1 re" gives "5 0 0 1 1".
QByteArray fill(const QByteArray &path, const QByteArray &state = st())
{
    return "fillPath nz " + path + ' ' + state;
}

// A null content is passed on as null, so the fixture writes no Contents entry and a case can
// append its own. An empty string still makes an empty stream.
PdfFixture page(const QByteArray &content, const QByteArray &resources = "", const QByteArray &entries = "")
{
    PdfFixture f;
    f.pageEntries = {"/MediaBox [0 0 100 100] /Resources << " + resources + " >> " + entries};
    f.pageContents = {content};
    return f;
}

// Turns a tint into its inverse in gray: 0 gives 1 (white), 1 gives 0 (black).
const QByteArray kDeviceGrayTint = "<< /FunctionType 2 /Domain [0 1] /C0 [1] /C1 [0] /N 1 >>";

// Reads a CMYK profile installed on the system and returns an empty array when it cannot be
// opened. The DefaultRGB case with four components depends on it, as its expected colours carry
// the icc mark.
QByteArray iccProfileBytes()
{
    QFile file(QStringLiteral("/usr/share/color/icc/ghostscript/default_cmyk.icc"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The fixture is a function, so a row's file is built only when the loop reaches it. Default
// options leave annotations out and let the device composite groups.
struct CallCase {
    const char *name;
    std::function<PdfFixture()> fixture;
    QByteArrayList expected;
    RunOptions options = {};
};

// Writes 6 + 3 + 61 = 70 operands. The last 64 begin with 0.1 0.2 0.3, and sc takes its three
// components from the front of those. Keeping the first 64 instead would give 0.9 for each
// component.
QByteArray manyOperands()
{
    QByteArray content = "/DeviceRGB cs ";
    for (int i = 0; i < 6; ++i)
        content += "0.9 ";
    content += "0.1 0.2 0.3 ";
    for (int i = 0; i < 61; ++i)
        content += "0.5 ";
    return content + "sc 0 0 1 1 re f";
}

// The form calls itself as its last operator, so all 13 fills come before the first endForm. The
// clip is the form's BBox.
QByteArrayList nestedForms()
{
    QByteArrayList lines{kBegin};
    for (int i = 0; i < 13; ++i)
        lines << "beginForm" << fill("5 0 0 1 1", st("gray 0", "0 0 100 100"));
    for (int i = 0; i < 13; ++i)
        lines << "endForm";
    return lines << "endPage";
}

// The first 65536 q save red; the last one only counts. Black is set after it, and the Q that
// matches it restores nothing, so the first fill is black. The other 65536 Q then bring back red
// for the second fill.
QByteArray manySaves()
{
    QByteArray content = "1 0 0 rg ";
    content += QByteArray("q ").repeated(65537);
    content += "0 g Q 0 0 1 1 re f ";
    content += QByteArray("Q ").repeated(65536);
    return content + "0 0 2 2 re f";
}

// Optional content: group 30 is on, 31 off in the default configuration.
PdfFixture layers(const QByteArray &content, const QByteArray &config = "/OFF [31 0 R]")
{
    // M0 to M3 name objects 40 to 43, which differ only in their policy and are made in the order
    // of the policies array.
    PdfFixture f = page(content, "/Properties << /L0 30 0 R /L1 31 0 R /M0 40 0 R /M1 41 0 R /M2 42 0 R /M3 43 0 R >>");
    f.catalogEntries = "/OCProperties << /OCGs [30 0 R 31 0 R] /D << " + config + " >> >>";
    f.objects[30] = "<< /Type /OCG /Name (on) >>";
    f.objects[31] = "<< /Type /OCG /Name (off) >>";
    const char *policies[] = {"AllOn", "AnyOn", "AnyOff", "AllOff"};
    for (int i = 0; i < 4; ++i)
        f.objects[40 + i] = QByteArray("<< /Type /OCMD /OCGs [30 0 R 31 0 R] /P /") + policies[i] + " >>";
    return f;
}

// An annotation with one appearance (object 51, BBox 0 0 10 10, filling it) in Rect 10 10 20 20.
PdfFixture annotated(const QByteArray &content, const QByteArray &annotEntries)
{
    // Group 31 is off, so content marked with L1 is hidden. The annotation is object 50, and
    // annotEntries chooses its appearance from object 51 or 52.
    PdfFixture f = page(content, "/Properties << /L1 31 0 R >>", "/Annots [50 0 R]");
    f.catalogEntries = "/OCProperties << /OCGs [31 0 R] /D << /OFF [31 0 R] >> >>";
    f.objects[31] = "<< /Type /OCG /Name (off) >>";
    f.objects[50] = "<< /Type /Annot /Subtype /Square /Rect [10 10 20 20] " + annotEntries + " >>";
    f.objects[51] = stream("/Subtype /Form /BBox [0 0 10 10]", "0 0 10 10 re f");
    // A smaller fill than in object 51, so that drawing the wrong appearance shows up in the box.
    f.objects[52] = stream("/Subtype /Form /BBox [0 0 10 10]", "0 0 5 5 re f");
    return f;
}

// BBox and Rect are both 10 by 10, so the appearance is only moved by 10 10: the line width stays
// 1, and fill and clip cover the Rect.
const QByteArrayList kAppearance{"beginForm", fill("5 10 10 20 20", st("gray 0", "10 10 20 20")), "endForm"};

TEST(DeviceCalls, Table)
{
    // The lambdas below capture this string by reference, so it has to live until the loop has
    // called them.
    const QByteArray groupForm = stream("/Subtype /Form /BBox [0 0 100 100] /Group << /S /Transparency /I true >>",
                                        "0 0 1 1 re f");
    // Rotate is cut to an integer and brought into 0 to 359: -90 gives 270, 90.7 gives 90, and
    // 1e300 first saturates at the largest 64-bit integer, which leaves 7. It is not forced to a
    // multiple of 90. Lengths in the state text are in page space: under "2 0 0 2 0 0 cm" the dash
    // [3 2] 1 is reported as [6 4] 2 and the width 1 as 2.
    const CallCase cases[] = {
        {"Rotate -90",
         [] { return page("", "", "/Rotate -90"); },
         {"beginPage 1 100 100 270 MediaBox=0,0,100,100", "endPage"}},
        {"Rotate 720", [] { return page("", "", "/Rotate 720"); }, {kBegin, "endPage"}},
        {"Rotate 90.7",
         [] { return page("", "", "/Rotate 90.7"); },
         {"beginPage 1 100 100 90 MediaBox=0,0,100,100", "endPage"}},
        {"Rotate 45",
         [] { return page("", "", "/Rotate 45"); },
         {"beginPage 1 100 100 45 MediaBox=0,0,100,100", "endPage"}},
        {"Rotate saturates",
         [] { return page("", "", "/Rotate 1e300"); },
         {"beginPage 1 100 100 " + QByteArray::number(((std::numeric_limits<qint64>::max() % 360) + 360) % 360)
              + " MediaBox=0,0,100,100",
          "endPage"}},
        {"reversed MediaBox and boxes in name order",
         [] {
             // The size comes out positive, 100 by 50, while the MediaBox itself is reported as
             // written. The ArtBox has three numbers only and is left out.
             PdfFixture f;
             f.pageEntries = {"/MediaBox [100 50 0 0] /TrimBox [1 2 3 4] /CropBox [0 0 50 50] /ArtBox [1 1 2]"};
             return f;
         },
         {"beginPage 1 100 50 0 CropBox=0,0,50,50 MediaBox=100,50,0,0 TrimBox=1,2,3,4", "endPage"}},
        {"no usable MediaBox",
         [] {
             // Three numbers make no box, so the page falls back to 612 by 792 and no box is
             // reported.
             PdfFixture f;
             f.pageEntries = {"/MediaBox [0 0 10]"};
             return f;
         },
         {"beginPage 1 612 792 0", "endPage"}},
        {"70 operands: the last 64 count",
         [] { return page(manyOperands()); },
         {kBegin, fill("5 0 0 1 1", st("rgb 0.1 0.2 0.3")), "endPage"}},
        {"a Contents array of two streams joined with a line feed",
         [] {
             // The line feed keeps 1 and 0 apart, so re takes the last four of five operands, 0 10
             // 1 0, a box of no height at y = 10. Joined directly they would read as 10 and give a
             // square of 10 by 10.
             PdfFixture f = page(QByteArray());
             f.pageEntries[0] += " /Contents [10 0 R 11 0 R]";
             f.objects[10] = stream("", "0 0 10 1");
             f.objects[11] = stream("", "0 re f");
             return f;
         },
         {kBegin, fill("4 0 10 1 10"), "endPage"}},
        {"an unsupported filter fails before beginPage",
         [] {
             // The content is decoded before the device hears of the page, so the error is the
             // only line.
             PdfFixture f = page(QByteArray());
             f.pageEntries[0] += " /Contents 10 0 R";
             f.objects[10] = stream("/Filter /BogusDecode", "0 0 1 1 re f");
             return f;
         },
         {"error Unsupported stream filter 'BogusDecode'"}},
        {"W n on an empty path clips everything",
         [] { return page("W n 0 0 1 1 re f"); },
         {kBegin, "clipPath nz 0 0 0 0 0 " + st("gray 0", "empty"), fill("5 0 0 1 1", st("gray 0", "empty")),
          "endPage"}},
        {"f in Separation None paints nothing but clips",
         [] {
             // The fill colour None drops both fills, yet the clip set by W must still take
             // effect. The stroke colour is still the default gray, so S paints within that clip.
             PdfFixture f = page("/CS0 cs 0.5 sc 0 0 10 10 re W f 0 0 5 5 re f 0 0 5 5 re S",
                                 "/ColorSpace << /CS0 [/Separation /None /DeviceGray 12 0 R] >>");
             f.objects[12] = kDeviceGrayTint;
             return f;
         },
         {kBegin, "clipPath nz 5 0 0 10 10 " + st("spot None 0.5", "0 0 10 10"),
          "strokePath nz 5 0 0 5 5 " + st("spot None 0.5", "0 0 10 10"), "endPage"}},
        {"a form drawing itself stops after 13 levels",
         [] {
             // Reaching the depth limit is no error: the innermost Do draws nothing, each level
             // ends normally and the page finishes.
             PdfFixture f = page("/F1 Do", "/XObject << /F1 20 0 R >>");
             f.objects[20] = stream("/Subtype /Form /BBox [0 0 100 100]", "0 0 1 1 re f /F1 Do");
             return f;
         },
         nestedForms()},
        {"an isolated group on a compositing device",
         [&] {
             // The width 2 set before Do shows up in the group's state, which tells that the
             // device gets the caller's state. The clip to the BBox is already part of it when the
             // group begins.
             PdfFixture f = page("2 w /F1 Do", "/XObject << /F1 20 0 R >>");
             f.objects[20] = groupForm;
             return f;
         },
         {kBegin, "beginGroupWithState 1 0 " + st("gray 0", "0 0 100 100", "2"),
          fill("5 0 0 1 1", st("gray 0", "0 0 100 100", "2")), "endGroup", "endPage"}},
        {"an isolated group on a device that does not composite",
         [&] {
             // With the option groups off, the device is told only the isolated and knockout flags
             // and the blend mode, without a state.
             PdfFixture f = page("/F1 Do", "/XObject << /F1 20 0 R >>");
             f.objects[20] = groupForm;
             return f;
         },
         {kBegin, "beginGroup 1 0 Normal", fill("5 0 0 1 1", st("gray 0", "0 0 100 100")), "endGroup", "endPage"},
         RunOptions{false, false, {}, 0}},
        {"a form without Resources uses the page's",
         [] {
             // The Matrix has five numbers instead of six and is ignored: fill and clip keep their
             // size, where a scale of 2 would double them.
             PdfFixture f = page("/F1 Do", "/XObject << /F1 20 0 R >> /ColorSpace << /CS0 [/CalRGB << >>] >>");
             f.objects[20] = stream("/Subtype /Form /Matrix [2 0 0 2 1] /BBox [0 0 50 50 ]",
                                    "/CS0 cs 1 0 0 sc 0 0 1 1 re f");
             return f;
         },
         {kBegin, "beginForm", fill("5 0 0 1 1", st("rgb 1 0 0", "0 0 50 50")), "endForm", "endPage"}},
        {"BaseState OFF shows only groups listed ON",
         [] {
             // ON names group 31, so the section of group 30 is hidden by the base state and only
             // the 2 by 2 fill remains.
             return layers("/OC /L0 BDC 0 0 1 1 re f EMC /OC /L1 BDC 0 0 2 2 re f EMC", "/BaseState /OFF /ON [31 0 R]");
         },
         {kBegin, fill("5 0 0 2 2"), "endPage"}},
        {"the four membership policies with one group on and one off",
         [] {
             // With one group on and one off, AllOn and AllOff fail while AnyOn and AnyOff hold,
             // so the boxes of size 2 and 3 are painted.
             return layers("/OC /M0 BDC 0 0 1 1 re f EMC /OC /M1 BDC 0 0 2 2 re f EMC "
                           "/OC /M2 BDC 0 0 3 3 re f EMC /OC /M3 BDC 0 0 4 4 re f EMC");
         },
         {kBegin, fill("5 0 0 2 2"), fill("5 0 0 3 3"), "endPage"}},
        {"a layer map entry overrides the default configuration",
         [] { return layers("/OC /L1 BDC 0 0 1 1 re f EMC /OC /L0 BDC 0 0 2 2 re f EMC"); },
         {kBegin, fill("5 0 0 1 1"), "endPage"},
         RunOptions{false, true, {{30, false}, {31, true}}, 0}},
        {"hidden sections nest; state set inside stays",
         [] {
             // L0 is on but lies inside the hidden L1, so its fill stays hidden; its rg still
             // changes the state and colours the 3 by 3 fill red. In "/Tag /OC BDC" the tag is not
             // OC, so that section hides nothing, and the surplus EMC is ignored.
             return layers("/OC /L1 BDC /OC /L0 BDC 1 0 0 rg 0 0 1 1 re f EMC 0 0 2 2 re f EMC 0 0 3 3 re f "
                           "/Tag /OC BDC EMC EMC");
         },
         {kBegin, fill("5 0 0 3 3", st("rgb 1 0 0")), "endPage"}},
        {"hidden content left open; the annotation is still drawn",
         [] { return annotated("/OC /L1 BDC 0 0 1 1 re f", "/AP << /N 51 0 R >>"); },
         QByteArrayList{kBegin} + kAppearance + QByteArrayList{"endPage"}, RunOptions{true, true, {}, 0}},
        {"appearance states follow AS",
         [] { return annotated("", "/AS /Yes /AP << /N << /Off 52 0 R /Yes 51 0 R >> >>"); },
         QByteArrayList{kBegin} + kAppearance + QByteArrayList{"endPage"}, RunOptions{true, true, {}, 0}},
        {"appearance states without AS draw nothing",
         [] { return annotated("", "/AP << /N << /Off 52 0 R /Yes 51 0 R >> >>"); },
         {kBegin, "endPage"},
         RunOptions{true, true, {}, 0}},
        {"hidden and popup annotations are skipped",
         [] {
             // Flag value 2 marks the first annotation as hidden. The popup has a drawable
             // appearance as well, so its subtype alone must keep it out.
             PdfFixture f = annotated("", "/F 2 /AP << /N 51 0 R >>");
             f.pageEntries[0].replace("/Annots [50 0 R]", "/Annots [50 0 R 53 0 R]");
             f.objects[53] = "<< /Subtype /Popup /Rect [0 0 1 1] /AP << /N 51 0 R >> >>";
             return f;
         },
         {kBegin, "endPage"},
         RunOptions{true, true, {}, 0}},
        {"an appearance scaled by 10 and 5 into its Rect, with a fresh state",
         [] {
             // The Rect's corners are reversed and are sorted first. The 10 by 10 BBox goes into
             // 100 by 50, so the scales are 10 and 5 and the line width 1 becomes their mean, 7.5.
             // The page's red and its clip must not reach the appearance.
             PdfFixture f = annotated("1 0 0 rg 0 0 1 1 re W n", "/AP << /N 51 0 R >>");
             f.objects[50] = "<< /Subtype /Square /Rect [200 150 100 100] /AP << /N 51 0 R >> >>";
             return f;
         },
         {kBegin, "clipPath nz 5 0 0 1 1 " + st("rgb 1 0 0", "0 0 1 1"), "beginForm",
          fill("5 100 100 200 150", st("gray 0", "100 100 200 150", "7.5")), "endForm", "endPage"},
         RunOptions{true, true, {}, 0}},
        {"an appearance rotated by its Matrix fills the Rect; one of zero width is skipped",
         [] {
             // The Matrix maps x, y to -y, x, which makes the 10 by 20 BBox 20 wide and 10 high.
             // Fitting it into the 10 by 10 Rect scales by 0.5 and 1, hence the width 0.75. Object
             // 52 has a BBox of zero width, for which no such scale exists.
             PdfFixture f = annotated("", "/AP << /N 51 0 R >>");
             f.pageEntries[0].replace("/Annots [50 0 R]", "/Annots [50 0 R 53 0 R]");
             f.objects[51] = stream("/Subtype /Form /BBox [0 0 10 20] /Matrix [0 1 -1 0 0 0]", "0 0 10 20 re f");
             f.objects[53] = "<< /Subtype /Square /Rect [0 0 5 5] /AP << /N 52 0 R >> >>";
             f.objects[52] = stream("/Subtype /Form /BBox [3 0 3 10]", "0 0 5 5 re f");
             return f;
         },
         {kBegin, "beginForm", fill("5 10 10 20 20", st("gray 0", "10 10 20 20", "0.75")), "endForm", "endPage"},
         RunOptions{true, true, {}, 0}},
        {"DefaultRGB as ICCBased with four components",
         [] {
             // The three RGB operands go into a four-component space, where the absent K counts as
             // 1: 1 0 0 becomes cmyk 1 0 0 1. Selecting DeviceRGB by cs goes through the default
             // space too and starts with K only.
             PdfFixture f = page("1 0 0 rg 0 0 1 1 re f /DeviceRGB cs 0 0 2 2 re f",
                                 "/ColorSpace << /DefaultRGB [/ICCBased 60 0 R] >>");
             f.objects[60] = stream("/N 4", iccProfileBytes());
             return f;
         },
         {kBegin, fill("5 0 0 1 1", st("cmyk 1 0 0 1 icc")), fill("5 0 0 2 2", st("cmyk 0 0 0 1 icc")), "endPage"}},
        {"DefaultRGB as CalRGB",
         [] { return page("0 1 0 rg 0 0 1 1 re f", "/ColorSpace << /DefaultRGB /CalRGB >>"); },
         {kBegin, fill("5 0 0 1 1", st("rgb 0 1 0")), "endPage"}},
        {"Lab white and black",
         [] {
             return page("/L cs 100 0 0 sc 0 0 1 1 re f 0 0 0 sc 0 0 2 2 re f",
                         "/ColorSpace << /L [/Lab << /WhitePoint [0.9642 1 0.8249] >>] >>");
         },
         {kBegin, fill("5 0 0 1 1", st("rgb 1 1 1 lab 100 0 0")), fill("5 0 0 2 2", st("rgb 0 0 0 lab 0 0 0")),
          "endPage"}},
        {"Indexed with hival 300",
         [] {
             // Index 2.9 is cut to 2, the blue entry. 400 lies beyond hival and beyond the three
             // entries of the table, and gives black.
             return page("/I cs 2.9 sc 0 0 1 1 re f 400 sc 0 0 2 2 re f",
                         "/ColorSpace << /I [/Indexed /DeviceRGB 300 <FF0000 00FF00 0000FF>] >>");
         },
         {kBegin, fill("5 0 0 1 1", st("rgb 0 0 1")), fill("5 0 0 2 2", st("rgb 0 0 0")), "endPage"}},
        {"Separation, DeviceN of one colourant; a pattern without content paints neither stroke nor fill",
         [] {
             // A DeviceN of one colourant reaches the device as the same spot colour as a
             // Separation. The pattern P0 is a dictionary without a stream, so the S and the last
             // f leave no lines at all.
             PdfFixture f = page("/S cs 0.5 sc 0 0 1 1 re f /N cs 0.5 sc 0 0 2 2 re f /Pattern CS /P0 SCN 0 0 3 3 re S "
                                 "/Pattern cs /P0 scn 0 0 4 4 re f",
                                 "/ColorSpace << /S [/Separation /Gold /DeviceGray 12 0 R] "
                                 "/N [/DeviceN [/Gold] /DeviceGray 12 0 R] >> /Pattern << /P0 13 0 R >>");
             f.objects[12] = kDeviceGrayTint;
             f.objects[13] = "<< /PatternType 1 >>";
             return f;
         },
         {kBegin, fill("5 0 0 1 1", st("spot Gold 0.5")), fill("5 0 0 2 2", st("spot Gold 0.5")), "endPage"}},
        {"a zero-length line stays in the path",
         [] { return page("0 0 m 0 0 l 1 J 10 w S"); },
         {kBegin, "strokePath nz 2 0 0 0 0 " + st("gray 0", "none", "10"), "endPage"}},
        {"a curve that does not leave its point stays as a zero-length line",
         [] { return page("1 1 m 1 1 1 1 1 1 c 1 1 1 1 v S"); },
         {kBegin, "strokePath nz 3 1 1 1 1 " + st(), "endPage"}},
        {"dash, cm and curves",
         [] { return page("2 0 0 2 0 0 cm [3 2] 1 d 0 0 m 1 1 2 2 3 0 c 4 0 v 5 5 y h 1 0 0 1 re B*"); },
         {kBegin, "fillPath eo 10 0 0 10 10 " + st("gray 0", "none", "2", "[6 4] 2"),
          "strokePath eo 10 0 0 10 10 " + st("gray 0", "none", "2", "[6 4] 2"), "endPage"}},
        {"q and Q keep colour spaces",
         [] { return page("/DeviceRGB cs q /DeviceCMYK cs Q 1 0 0 sc 0 0 1 1 re f"); },
         {kBegin, fill("5 0 0 1 1", st("rgb 1 0 0")), "endPage"}},
        {"states a form leaves saved are dropped when it ends",
         [] {
             // The form leaves two q open. If they outlived it, the page's Q would restore a state
             // saved inside the form, and the last fill would come out scaled instead of 1 by 1.
             PdfFixture f = page("q 3 0 0 3 0 0 cm /F1 Do Q 0 0 1 1 re f", "/XObject << /F1 20 0 R >>");
             f.objects[20] = stream("/Subtype /Form", "q 2 0 0 2 0 0 cm q /DeviceCMYK cs");
             return f;
         },
         {kBegin, "beginForm", "endForm", fill("5 0 0 1 1"), "endPage"}},
        {"q beyond 65536 saved states only counts",
         [] { return page(manySaves()); },
         {kBegin, fill("5 0 0 1 1"), fill("5 0 0 2 2", st("rgb 1 0 0")), "endPage"}},
        {"hidden form, missing XObject, image XObject",
         [] {
             // The form is hidden by its own OC entry and F2 is not in the resources. Both are
             // passed over without a line or an error, so only the image is drawn.
             PdfFixture f = layers("/F1 Do /F2 Do /Im Do");
             f.pageEntries[0].replace("/Properties", "/XObject << /F1 20 0 R /Im 21 0 R >> /Properties");
             f.objects[20] = stream("/Subtype /Form /OC 31 0 R", "0 0 1 1 re f");
             f.objects[21] = stream("/Subtype /Image /Width 1 /Height 1 /BitsPerComponent 8 /ColorSpace /DeviceGray",
                                    "x");
             return f;
         },
         {kBegin, "drawImage 1 1 argb 1 0 0 1 0 0 interp 0 " + st(), "endPage"}},
    };
    for (const CallCase &c : cases)
        EXPECT_EQ(text(runPage(c.fixture(), c.options)), text(c.expected)) << c.name;
}

TEST(DeviceCalls, PageAfterAFailedPageStartsFresh)
{
    PdfFixture f;
    f.pageEntries = {"/MediaBox [0 0 100 100]", "/MediaBox [0 0 100 100]"};
    // Page 1 stops in its run of n with red, a scale of 5, a clip and one saved state still in
    // force. On page 2 the Q finds nothing to restore, and both fills are black, unscaled and
    // unclipped.
    f.pageContents = {"1 0 0 rg q 5 0 0 5 0 0 cm 0 0 1 1 re W n " + QByteArray("n ").repeated(100),
                      "0 0 1 1 re f Q 0 0 2 2 re f"};
    RunOptions options;
    // The count starts again with each page, or page 2 could not run after page 1 has used up the
    // 60.
    options.maxOperations = 60;
    const QByteArrayList expected{kBegin,
                                  "clipPath nz 5 0 0 5 5 " + st("rgb 1 0 0", "0 0 5 5", "5"),
                                  "error page content too complex (more than 60 operations)",
                                  "beginPage 2 100 100 0 MediaBox=0,0,100,100",
                                  fill("5 0 0 1 1"),
                                  fill("5 0 0 2 2"),
                                  "endPage"};
    EXPECT_EQ(text(runPages(f.build(), {1, 2}, options)), text(expected));
}

TEST(DeviceCalls, JoinedContentBeyondTheContentBoundFails)
{
    // One stream of 1 MiB decoded, named 1100 times.
    const QByteArray plain(1 << 20, ' ');
    // qCompress puts a four-byte length before the zlib data. FlateDecode expects the zlib data
    // alone, so these bytes are cut off.
    const QByteArray packed = qCompress(plain).mid(4);
    PdfFixture f = page(QByteArray());
    QByteArray refs;
    // 1100 references to one small stream stand for 1100 MiB of content, far over the bound, while
    // the file itself stays small.
    for (int i = 0; i < 1100; ++i)
        refs += "10 0 R ";
    f.pageEntries[0] += " /Contents [" + refs + "]";
    f.objects[10] = stream("/Filter /FlateDecode", packed);
    EXPECT_EQ(text(runPage(f)), "error Content stream expands beyond 128 MiB");
}

TEST(DeviceCalls, ProbePrintsTheLinesAndFailsWithAnErrorLine)
{
    // The directory is removed when dir goes out of scope, so the tool must have finished by then.
    QTemporaryDir dir(qEnvironmentVariable("TESK_TEST_TMP", QDir::tempPath()) + QStringLiteral("/calls-XXXXXX"));
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("page.pdf"));
    // Group 31 is off in the file, so the fill can appear in the output only if the tool applies
    // its layer argument.
    PdfFixture f = layers("/OC /L1 BDC 0 0 1 1 re f EMC /F1 Do");
    f.pageEntries[0].replace("/Properties", "/XObject << /F1 20 0 R >> /Properties");
    // The group is marked as knockout and not isolated, the reverse of the table's group form,
    // hence "beginGroup 0 1" below.
    f.objects[20] = stream("/Subtype /Form /Group << /S /Transparency /K true >>", "");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(f.build());
    // Closing writes out the buffered data; the tool is another process and would otherwise read
    // an incomplete file.
    file.close();

    auto result = testsupport::runTool(QStringLiteral(TESKPROBE_PATH),
                                       {QStringLiteral("device-calls"), path, QStringLiteral("1"),
                                        QStringLiteral("--no-groups"), QStringLiteral("--layer"),
                                        QStringLiteral("31=on")});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.out, kBegin + "\n" + fill("5 0 0 1 1") + "\nbeginGroup 0 1 Normal\nendGroup\nendPage\n");

    // The file has one page, so page 3 fails. The error line goes to standard output like the
    // device lines, and the exit code tells the failure.
    result = testsupport::runTool(QStringLiteral(TESKPROBE_PATH),
                                  {QStringLiteral("device-calls"), path, QStringLiteral("3")});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_TRUE(result.out.startsWith("error ")) << result.out.constData();
}

} // namespace
