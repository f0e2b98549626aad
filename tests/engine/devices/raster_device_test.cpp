// The raster device driven directly: page set-up, strokes, images, shadings, transparency
// layers and the bounds on image size and painting work.
#include "engine/devices/raster_device.h"

#include "engine/cos/pdf_exception.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

using namespace teskpdf;

namespace {

// Takes two opposite corners, not an origin and a size, and stores them in the order given, so
// that a test can pass a reversed box on purpose.
PageBoxes mediaBox(double x0, double y0, double x1, double y1)
{
    PageBoxes boxes;
    boxes.insert("MediaBox", {x0, y0, x1, y1});
    return boxes;
}

// Page space, with y running up from the bottom: on a page 100 points high at 72 dpi, rect(0, 0,
// 10, 10) fills image rows 90 to 99, not 0 to 9. The pixel checks below count rows from the top.
QPainterPath rect(double x, double y, double w, double h)
{
    QPainterPath p;
    p.addRect(x, y, w, h);
    return p;
}

// Channels run from 0 to 1. RGB uses three of the four component slots, so the last one stays 0.
DeviceColor rgb(double r, double g, double b)
{
    DeviceColor c;
    c.kind = DeviceColorRgb;
    c.components = {r, g, b, 0};
    return c;
}

// Fill and stroke get the same colour and alpha, so one state serves both fillPath and strokePath.
// All other fields keep their defaults, and the tests change them after this call.
DeviceGState filled(const DeviceColor &color, double alpha = 1)
{
    DeviceGState s;
    s.fillColor = color;
    s.strokeColor = color;
    s.fillAlpha = alpha;
    s.strokeAlpha = alpha;
    return s;
}

// Starts a page of w x h points at 72 dpi on a transparent background.
void startPage(RasterDevice &device, double w, double h, int rotate = 0, double dpi = 72)
{
    // Both fields are set before beginPage, which already works out the image size from the
    // resolution and rejects a size that is too large. At 72 dpi one point is one pixel, so the
    // tests can use page coordinates as pixel distances.
    device.dpi = dpi;
    device.transparentBackground = true;
    device.beginPage(1, w, h, rotate, mediaBox(0, 0, w, h));
}

// A pixel's premultiplied channels as "R,G,B,A".
std::string pixel(const QImage &image, int x, int y)
{
    // QImage::pixel returns the stored value of a premultiplied image as it is. Full green at half
    // opacity therefore reads "0,128,0,128", not "0,255,0,128", and the expected strings in this
    // file are written that way.
    const QRgb p = image.pixel(x, y);
    return QStringLiteral("%1,%2,%3,%4").arg(qRed(p)).arg(qGreen(p)).arg(qBlue(p)).arg(qAlpha(p)).toStdString();
}

// Only PdfException is turned into text; another exception type passes through to the test
// framework. A run that does not throw gives "no failure", so a missing error shows up as a
// readable mismatch with the expected message.
std::string failureOf(const std::function<void()> &run)
{
    try {
        run();
    } catch (const PdfException &e) {
        return e.message.toStdString();
    }
    return "no failure";
}

} // namespace

TEST(RasterDevice, PageSizeRotationAndBackground)
{
    // Each side is points x dpi / 72, rounded to the nearest pixel but at least 1: 100.4 gives
    // 100, 50.5 gives 51 and 0.3 gives 1. Quarter turns swap the sides afterwards: 600 x 800 at
    // 144 dpi is 1200 x 1600, and rotated by 270 it is 1600 x 1200.
    struct Case {
        const char *name;
        PageBoxes boxes;
        double width, height, dpi;
        int rotate;
        bool transparent;
        QSize size;
    } cases[] = {
        {"letter at 72 dpi", mediaBox(0, 0, 612, 792), 612, 792, 72, 0, false, {612, 792}},
        {"reversed MediaBox", mediaBox(612, 792, 0, 0), 612, 792, 72, 0, false, {612, 792}},
        {"0.3 point page", mediaBox(0, 0, 0.3, 0.3), 0.3, 0.3, 72, 0, false, {1, 1}},
        {"rotate 90 swaps the sides", mediaBox(0, 0, 600, 800), 600, 800, 72, 90, true, {800, 600}},
        {"rotate 270 at 144 dpi", mediaBox(0, 0, 600, 800), 600, 800, 144, 270, true, {1600, 1200}},
        {"no MediaBox: the size given", PageBoxes(), 100.4, 50.5, 72, 0, true, {100, 51}},
        {"rotation that is no quarter counts as 0", mediaBox(0, 0, 600, 800), 600, 800, 72, 45, true, {600, 800}},
    };
    for (const Case &c : cases) {
        RasterDevice device;
        device.dpi = c.dpi;
        device.transparentBackground = c.transparent;
        device.beginPage(1, c.width, c.height, c.rotate, c.boxes);
        device.endPage();
        // An assertion rather than an expectation: with a wrong size the pixel read below would
        // mean little, so the whole test stops here.
        ASSERT_EQ(device.image().size(), c.size) << c.name;
        EXPECT_EQ(device.image().format(), QImage::Format_ARGB32_Premultiplied) << c.name;
        EXPECT_EQ(pixel(device.image(), 0, 0), c.transparent ? "0,0,0,0" : "255,255,255,255") << c.name;
    }

    // Reversed and normal MediaBox paint the same picture.
    QImage pictures[2];
    // The two pictures are compared only with each other, so the device can keep its default
    // resolution and background here.
    const PageBoxes boxes[2] = {mediaBox(0, 0, 100, 100), mediaBox(100, 100, 0, 0)};
    for (int i = 0; i < 2; ++i) {
        RasterDevice device;
        device.beginPage(1, 100, 100, 0, boxes[i]);
        device.fillPath(rect(10, 10, 20, 30), filled(rgb(1, 0, 0)), false);
        device.endPage();
        pictures[i] = device.image();
    }
    EXPECT_EQ(pictures[0], pictures[1]);

    // Rotate 90 turns the page clockwise: the page's lower-left corner lands top-left.
    for (int rotate : {0, 90, 180, 270}) {
        RasterDevice device;
        startPage(device, 200, 100, rotate);
        device.fillPath(rect(0, 0, 10, 10), filled(rgb(0, 0, 1)), false);
        device.endPage();
        const QImage &img = device.image();
        // The 10 x 10 square sits at the page's origin and the probe is near its middle.
        // Unrotated, the image is 200 x 100 and the square is at the bottom left, (5, 95). For 90
        // and 270 the image is 100 x 200, which puts the bottom right probe at (95, 195).
        const QPoint corner = rotate == 0     ? QPoint(5, 95)
                              : rotate == 90  ? QPoint(5, 5)
                              : rotate == 180 ? QPoint(195, 5)
                                              : QPoint(95, 195);
        EXPECT_EQ(pixel(img, corner.x(), corner.y()), "0,0,255,255") << "rotate " << rotate;
    }
}

TEST(RasterDevice, StrokesDashesAndDots)
{
    // Dash [3] with width 1 dashes 3 on, 3 off.
    {
        RasterDevice device;
        startPage(device, 40, 10);
        DeviceGState state = filled(rgb(0, 0, 0));
        state.dashArray = {3};
        QPainterPath line;
        // Height 5.5 on a 10 point page is 4.5 from the top, the middle of pixel row 4. A line of
        // width 1 then covers exactly that row, and the dashes can be read from it without
        // half-covered pixels.
        line.moveTo(0, 5.5);
        line.lineTo(40, 5.5);
        device.strokePath(line, state);
        device.endPage();
        QString row;
        for (int x = 0; x < 12; ++x)
            row += qAlpha(device.image().pixel(x, 4)) > 127 ? '#' : '.';
        EXPECT_EQ(row, "###...###...");
    }
    // Width 0 is drawn half a pixel wide: visible, but not opaque.
    {
        RasterDevice device;
        startPage(device, 20, 20);
        DeviceGState state = filled(rgb(0, 0, 0));
        state.lineWidth = 0;
        QPainterPath line;
        // 10.5 from the bottom of a 20 point page is the middle of row 9. Half a pixel of line
        // covers about half of that row, an alpha near 128; the wide limits leave room for how the
        // edge is smoothed.
        line.moveTo(0, 10.5);
        line.lineTo(20, 10.5);
        device.strokePath(line, state);
        device.endPage();
        const int a = qAlpha(device.image().pixel(10, 9));
        EXPECT_GT(a, 60);
        EXPECT_LT(a, 200);
    }
    // A zero-length subpath stroked with round caps is a dot of the line width, with square
    // caps a square; butt caps draw nothing.
    for (int cap : {0, 1, 2}) {
        RasterDevice device;
        startPage(device, 40, 40);
        DeviceGState state = filled(rgb(0, 0, 0));
        // Width 10 reaches 5 points from the centre (20, 20). Pixel (16, 20) is inside both the
        // dot and the square. Pixel (15, 15) has its centre 4.5 away on both axes, about 6.4 in a
        // straight line, so only the square cap covers it. Pixel (20, 27) is beyond the reach of
        // either.
        state.lineWidth = 10;
        state.lineCap = cap;
        QPainterPath dot;
        dot.moveTo(20, 20);
        dot.lineTo(21, 20);                  // Qt drops a line to the current point ...
        dot.setElementPositionAt(1, 20, 20); // ... so it is put in place afterwards
        device.strokePath(dot, state);
        device.endPage();
        const QImage &img = device.image();
        EXPECT_EQ(qAlpha(img.pixel(20, 20)), cap ? 255 : 0) << "cap " << cap;
        EXPECT_EQ(qAlpha(img.pixel(16, 20)), cap ? 255 : 0) << "cap " << cap;
        EXPECT_EQ(qAlpha(img.pixel(15, 15)), cap == 2 ? 255 : 0) << "corner, cap " << cap;
        EXPECT_EQ(qAlpha(img.pixel(20, 27)), 0) << "cap " << cap;
    }
    // A dash far shorter than a pixel on a long path finishes (drawn as a thin solid line).
    {
        RasterDevice device;
        startPage(device, 200, 200);
        DeviceGState state = filled(rgb(0, 0, 0));
        // The zigzag below has 1000 segments of about 200 points, some 200,000 points in all. Cut
        // at every 0.001 point that would be about 200 million pieces, so the test would hardly
        // end if each were drawn.
        state.dashArray = {0.001};
        QPainterPath path;
        path.moveTo(0, 0);
        for (int i = 0; i < 1000; ++i)
            path.lineTo((i % 2) ? 0 : 200, 200.0 * i / 1000);
        device.strokePath(path, state);
        device.endPage();
        EXPECT_GT(qAlpha(device.image().pixel(100, 100)), 0);
    }
}

TEST(RasterDevice, ImagesKeepHardEdgesUnlessInterpolated)
{
    QImage checker(2, 2, QImage::Format_ARGB32);
    checker.setPixel(0, 0, qRgb(0, 0, 0));
    checker.setPixel(1, 0, qRgb(255, 255, 255));
    checker.setPixel(0, 1, qRgb(255, 255, 255));
    checker.setPixel(1, 1, qRgb(0, 0, 0));
    for (bool interpolate : {false, true}) {
        RasterDevice device;
        startPage(device, 100, 100);
        DeviceGState state = filled(rgb(0, 0, 0));
        state.interpolate = interpolate;
        // The matrix maps the image's unit square onto the whole page, so each of the 2 x 2 source
        // pixels covers 50 x 50 device pixels and the columns meet at x = 50.
        device.drawImage(checker, PdfMatrix{100, 0, 0, 100, 0, 0}, state, false);
        device.endPage();
        const QImage &img = device.image();
        // Row 0 of the image is the top edge; near the middle the two halves meet.
        EXPECT_EQ(pixel(img, 10, 10), "0,0,0,255");
        EXPECT_EQ(pixel(img, 90, 10), "255,255,255,255");
        // Column 47 is still in the black half, three pixels before the meeting point. It stays 0
        // when source pixels are simply enlarged and picks up some white when they are smoothed.
        const int nearEdge = qRed(img.pixel(47, 10));
        if (interpolate) {
            EXPECT_GT(nearEdge, 20) << "a smooth ramp across the middle";
        } else {
            EXPECT_EQ(nearEdge, 0) << "a hard edge";
        }
    }

    // A stencil paints its 0 bits in the fill colour.
    QImage stencil(2, 1, QImage::Format_Mono);
    stencil.setColor(0, qRgb(0, 0, 0));
    stencil.setColor(1, qRgb(255, 255, 255));
    stencil.setPixel(0, 0, 0);
    stencil.setPixel(1, 0, 1);
    RasterDevice device;
    startPage(device, 20, 10);
    // Each of the two bits covers 10 columns: x = 5 falls on the 0 bit and x = 15 on the 1 bit,
    // which leaves the page transparent. The red comes from the state's fill colour; the black and
    // white of the stencil's own colour table do not appear.
    device.drawImage(stencil, PdfMatrix{20, 0, 0, 10, 0, 0}, filled(rgb(1, 0, 0)), true);
    device.endPage();
    EXPECT_EQ(pixel(device.image(), 5, 5), "255,0,0,255");
    EXPECT_EQ(pixel(device.image(), 15, 5), "0,0,0,0");
}

TEST(RasterDevice, Shadings)
{
    DeviceShading radial;
    radial.type = 3;
    radial.extend0 = radial.extend1 = true;
    radial.screenStops = {{0, Qt::red}, {1, Qt::blue}};
    // The coordinates are x0, y0, r0, x1, y1, r1, and painted is the result expected from
    // fillShading. The start circle lies inside when the distance of the centres plus r0 is at
    // most r1: in the second case 30 + 10 is more than 30, so the device declines.
    struct Case {
        const char *name;
        std::array<double, 6> coords;
        bool extend0, extend1;
        bool painted;
    } cases[] = {
        {"start circle inside the end circle", {50, 50, 0, 50, 50, 40}, true, true, true},
        {"start circle reaches outside", {80, 50, 10, 50, 50, 30}, true, true, false},
        {"an extend flag missing", {50, 50, 0, 50, 50, 40}, true, false, false},
        {"end radius 0", {50, 50, 0, 50, 50, 0}, true, true, false},
    };
    for (const Case &c : cases) {
        RasterDevice device;
        startPage(device, 100, 100);
        DeviceShading s = radial;
        s.coords = c.coords;
        s.extend0 = c.extend0;
        s.extend1 = c.extend1;
        DeviceGState state = filled(rgb(0, 0, 0));
        state.hasClip = true;
        state.clipPath = rect(0, 0, 100, 100);
        EXPECT_EQ(device.fillShading(s, state.clipPath, state), c.painted) << c.name;
    }

    // An axial shading without extend is cut at the perpendiculars through its end points.
    DeviceShading axial;
    axial.type = 2;
    // The axis runs from x = 20 to x = 80, so the cuts are vertical lines there. Columns 10 and 90
    // lie outside and are painted, in the end colours, only with extend; column 50 lies between
    // and is painted either way. An axial shading uses only the first four numbers.
    axial.coords = {20, 0, 80, 0, 0, 0};
    axial.screenStops = {{0, Qt::red}, {1, Qt::blue}};
    for (bool extend : {false, true}) {
        RasterDevice device;
        startPage(device, 100, 100);
        DeviceShading s = axial;
        s.extend0 = s.extend1 = extend;
        DeviceGState state = filled(rgb(0, 0, 0));
        state.hasClip = true;
        state.clipPath = rect(0, 0, 100, 100);
        ASSERT_TRUE(device.fillShading(s, state.clipPath, state));
        device.endPage();
        const QImage &img = device.image();
        EXPECT_EQ(pixel(img, 10, 50), extend ? "255,0,0,255" : "0,0,0,0");
        EXPECT_EQ(pixel(img, 90, 50), extend ? "0,0,255,255" : "0,0,0,0");
        EXPECT_EQ(qAlpha(img.pixel(50, 50)), 255);
    }
}

TEST(RasterDevice, BlendModesAndInvisibleText)
{
    // QPainter has no modes for Hue and Color, so these fall back to plain source-over. So does
    // "multiply", because names are matched with their case.
    struct Case {
        QByteArray name;
        QPainter::CompositionMode mode;
    } cases[] = {
        {"Multiply", QPainter::CompositionMode_Multiply}, {"Exclusion", QPainter::CompositionMode_Exclusion},
        {"Normal", QPainter::CompositionMode_SourceOver}, {"Hue", QPainter::CompositionMode_SourceOver},
        {"Color", QPainter::CompositionMode_SourceOver},  {"multiply", QPainter::CompositionMode_SourceOver},
    };
    for (const Case &c : cases)
        EXPECT_EQ(RasterDevice::blendCompositionMode(c.name), c.mode) << c.name.constData();

    RasterDevice device;
    startPage(device, 20, 20);
    DeviceGState state = filled(rgb(0, 0, 0));
    // Mode 7 neither fills nor strokes the glyphs. The outline covers the whole page, so text that
    // did paint would show at (15, 5), where the green fill does not reach.
    state.textRenderMode = 7;
    GlyphRun run(1);
    run[0].outline = rect(0, 0, 20, 20);
    device.showGlyphs(run, state, QString(), 0);
    device.fillPath(rect(0, 0, 10, 20), filled(rgb(0, 1, 0)), false);
    device.endPage();
    EXPECT_EQ(pixel(device.image(), 5, 5), "0,255,0,255") << "later painting not clipped to the text";
    EXPECT_EQ(pixel(device.image(), 15, 5), "0,0,0,0");
}

TEST(RasterDevice, KnockoutGroupsReplaceWhatTheyCover)
{
    for (bool knockout : {true, false}) {
        RasterDevice device;
        startPage(device, 40, 20);
        DeviceGState group = filled(rgb(0, 0, 0));
        device.beginGroupWithState(group, true, knockout);
        device.fillPath(rect(0, 0, 40, 20), filled(rgb(1, 0, 0), 1), false);
        // Half alpha is stored as 128. Knocked out, the red is removed first and "0,0,128,128"
        // remains. Blended, the red keeps 255 - 128 = 127 beside the blue 128, and the alpha stays
        // 255.
        device.fillPath(rect(20, 0, 20, 20), filled(rgb(0, 0, 1), 0.5), false);
        device.endGroup();
        device.endPage();
        const QImage &img = device.image();
        EXPECT_EQ(pixel(img, 10, 10), "255,0,0,255");
        // Knocked out: the blue at 50 % over nothing; blended: blue over red.
        EXPECT_EQ(pixel(img, 30, 10), knockout ? "0,0,128,128" : "127,0,128,255") << knockout;
    }
}

TEST(RasterDevice, SoftMasks)
{
    // A luminosity mask painted white on the left half: full visibility there, none where the
    // mask group painted nothing (black backdrop). An alpha mask painted at 50 % on the left.
    for (bool luminosity : {true, false}) {
        RasterDevice device;
        startPage(device, 40, 20);
        device.beginSoftMask(luminosity);
        // Between beginSoftMask and endSoftMask painting goes into the mask and not onto the page.
        // The alpha mask holds 128 on the left, which scales the opaque green to "0,128,0,128";
        // the right half holds 0 and hides the fill.
        device.fillPath(rect(0, 0, 20, 20), filled(rgb(1, 1, 1), luminosity ? 1 : 0.5), false);
        const QImage mask = device.endSoftMask();
        // endSoftMask gives a null image when no mask is open, so this also shows that the begin
        // call above took effect.
        ASSERT_FALSE(mask.isNull());
        DeviceGState state = filled(rgb(0, 1, 0));
        state.softMask = mask;
        device.fillPath(rect(0, 0, 40, 20), state, false);
        device.endPage();
        const QImage &img = device.image();
        EXPECT_EQ(pixel(img, 10, 10), luminosity ? "0,255,0,255" : "0,128,0,128") << luminosity;
        EXPECT_EQ(pixel(img, 30, 10), "0,0,0,0") << luminosity;
    }

    // A soft-masked shading painted in pieces shows no seams of the mask between them.
    RasterDevice device;
    startPage(device, 40, 20);
    device.beginSoftMask(false);
    device.fillPath(rect(0, 0, 40, 20), filled(rgb(1, 1, 1), 0.5), false);
    DeviceGState state = filled(rgb(0, 0, 1));
    state.softMask = device.endSoftMask();
    device.beginShading(4);
    // The pieces meet inside pixel column 20, covering 0.3 and 0.7 of it. Masked and blended one
    // by one with smoothed edges they would leave 0.15 + 0.85 x 0.35 = 0.4475, an alpha of 114 and
    // a visible seam. Inside the shading bracket the column must come out at 128 like its
    // neighbours.
    device.fillPath(rect(0, 0, 20.3, 20), state, false);
    device.fillPath(rect(20.3, 0, 19.7, 20), state, false);
    device.endShading();
    device.endPage();
    for (int x : {10, 19, 20, 21, 30}) {
        EXPECT_NEAR(qAlpha(device.image().pixel(x, 10)), 128, 1) << x;
        // In premultiplied form pure blue has equal blue and alpha values, so a difference would
        // mean that another colour, such as the white of the mask, got in.
        EXPECT_EQ(qAlpha(device.image().pixel(x, 10)), qBlue(device.image().pixel(x, 10))) << x;
    }
}

TEST(RasterDevice, GroupAlphaAppliesOnce)
{
    RasterDevice device;
    startPage(device, 30, 10);
    device.fillPath(rect(0, 0, 30, 10), filled(rgb(1, 1, 1)), false);
    // The half alpha belongs to the group and the fills inside are opaque. Columns 5, 15 and 25
    // are covered by the first fill, by both and by the second. With the alpha applied to each
    // fill, the overlap would drop from 128 to about 64.
    DeviceGState group = filled(rgb(0, 0, 0), 0.5);
    device.beginGroupWithState(group, true, false);
    device.fillPath(rect(0, 0, 20, 10), filled(rgb(0, 0, 0)), false);
    device.fillPath(rect(10, 0, 20, 10), filled(rgb(0, 0, 0)), false);
    device.endGroup();
    device.endPage();
    const QImage &img = device.image();
    EXPECT_EQ(pixel(img, 5, 5), pixel(img, 15, 5));
    EXPECT_EQ(pixel(img, 15, 5), pixel(img, 25, 5));
    EXPECT_NEAR(qRed(img.pixel(15, 5)), 128, 1);
}

TEST(RasterDevice, UnbalancedEndCallsChangeNothing)
{
    RasterDevice device;
    startPage(device, 10, 10);
    device.fillPath(rect(0, 0, 5, 10), filled(rgb(1, 0, 0)), false);
    // A deep copy taken while the page is still open, so later changes to the device's image
    // cannot reach it.
    const QImage before = device.image().copy();
    device.endGroup();
    EXPECT_TRUE(device.endSoftMask().isNull());
    device.endShading();
    device.endPage();
    // The second endPage has no open page left to end and must leave the finished image alone.
    device.endPage();
    EXPECT_EQ(device.image(), before);
}

TEST(RasterDevice, ImageSizeAndWorkBounds)
{
    // The size in the message is the huge side brought down to 9.2e18, a value that a signed
    // 64-bit integer can still hold (its limit is about 9.22e18).
    EXPECT_EQ(failureOf([] {
                  RasterDevice device;
                  device.beginPage(1, 1e300, 1e300, 0, mediaBox(0, 0, 1e300, 1e300));
              }),
              "page image of 9200000000000000000 x 9200000000000000000 pixels is too large");
    EXPECT_EQ(failureOf([] {
                  RasterDevice device;
                  device.beginPage(1, 2e6, 10, 0, mediaBox(0, 0, 2e6, 10));
              }),
              "page image of 2000000 x 10 pixels is too large");
    EXPECT_EQ(failureOf([] {
                  RasterDevice device;
                  // 20 x 10 is 200 pixels, over the 150 allowed, and the page is refused in
                  // beginPage before anything is painted.
                  device.maxImagePixels = 150;
                  device.beginPage(1, 20, 10, 0, mediaBox(0, 0, 20, 10));
              }),
              "page image of 20 x 10 pixels is too large");
    // Page and layer images together stay within the bound.
    EXPECT_EQ(failureOf([] {
                  RasterDevice device;
                  // The page takes 200 pixels and the group layer another 200, which fits. The
                  // second group can take over the layer that the first gave back. The mask opened
                  // while that group is still in use needs 200 more, and 600 is over the bound.
                  device.maxImagePixels = 500;
                  startPage(device, 20, 10);
                  device.beginGroupWithState(DeviceGState(), true, false);
                  device.endGroup();
                  device.beginGroupWithState(DeviceGState(), true, false);
                  device.beginSoftMask(true);
              }),
              "not enough memory for the page layers");
    // A stroke a trillion points long is more work than a page may take.
    EXPECT_EQ(failureOf([] {
                  RasterDevice device;
                  startPage(device, 100, 100);
                  QPainterPath line;
                  // Only 100 points of the line cross the page, so the limit is met by the length
                  // of the path and not by what would be visible.
                  line.moveTo(-1e12, 50);
                  line.lineTo(1e12, 50);
                  device.strokePath(line, filled(rgb(0, 0, 0)));
              }),
              "page too complex to render");
    // A page after a failed one starts afresh.
    RasterDevice device;
    startPage(device, 10, 10);
    // The group and the shading are left open on purpose, as after a failure in mid-page. The next
    // beginPage has to drop them; otherwise the red fill would go into a layer that is never put
    // on the page, and the last check would find the page empty.
    device.beginGroupWithState(DeviceGState(), true, true);
    device.beginShading(4);
    startPage(device, 10, 10);
    device.fillPath(rect(0, 0, 10, 10), filled(rgb(1, 0, 0)), false);
    device.endPage();
    EXPECT_EQ(pixel(device.image(), 5, 5), "255,0,0,255");
}

TEST(RasterDevice, ReusedLayersStartEmpty)
{
    // Layers are kept for later groups and masks; each still starts transparent (or black).
    RasterDevice device;
    startPage(device, 40, 20);
    device.beginGroupWithState(DeviceGState(), true, false);
    device.fillPath(rect(0, 0, 20, 20), filled(rgb(1, 0, 0)), false);
    device.endGroup();
    // This luminosity mask is white over columns 0 to 9 and black elsewhere. The blue fill at
    // columns 20 to 39 in the next group therefore falls wholly on black and must leave no trace.
    device.beginSoftMask(true);
    device.fillPath(rect(0, 0, 10, 20), filled(rgb(1, 1, 1)), false);
    DeviceGState masked = filled(rgb(0, 0, 1));
    masked.softMask = device.endSoftMask();
    device.beginGroupWithState(DeviceGState(), true, false);
    device.fillPath(rect(20, 0, 20, 20), masked, false);
    device.endGroup();
    // An alpha mask has to begin transparent. An opaque black backdrop kept from the luminosity
    // mask would count as full alpha, and the last fill would then turn the whole page blue
    // instead of columns 30 to 39 only.
    device.beginSoftMask(false);
    device.fillPath(rect(30, 0, 10, 20), filled(rgb(1, 1, 1)), false);
    masked.softMask = device.endSoftMask();
    device.fillPath(rect(0, 0, 40, 20), masked, false);
    device.endPage();
    // Columns 5 and 15 keep the red of the first group, column 25 was hidden by both masks, and
    // column 35 gets its blue from the last fill alone.
    const QImage &img = device.image();
    EXPECT_EQ(pixel(img, 5, 10), "255,0,0,255");
    EXPECT_EQ(pixel(img, 15, 10), "255,0,0,255");
    EXPECT_EQ(pixel(img, 25, 10), "0,0,0,0");
    EXPECT_EQ(pixel(img, 35, 10), "0,0,255,255");
}
