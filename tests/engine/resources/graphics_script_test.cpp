// A PDF/X-4 page with every kind of colour, shading, opacity, dash and image, written through
// teskprobe engine-script and checked with qpdf, pdfimages and pdftoppm.
#include "../codecs/codec_test_util.h"
#include "../pdf/pdf_test_support.h"

#include <QImage>
#include <QJsonArray>
#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace enginetest;

namespace {

// Writes the script as UTF-8 and hands its path to the probe. The name script.txt is fixed, so a
// second call with the same folder replaces the first script. The result carries the exit code and
// both output streams, and the tests check the exit code as well as the absence of "error" in the
// output.
ToolResult runScript(const QString &dir, const QString &script)
{
    const QString path = dir + "/script.txt";
    writeFile(path, script.toUtf8());
    return runTool(TESKPROBE_PATH, {"engine-script", path});
}

// The page rendered at 72 dpi (one pixel a point).
QImage render(const QString &pdf, const QString &dir)
{
    // With -singlefile pdftoppm adds no page number to the output name, so the picture lands at
    // exactly page.png, the name loaded below.
    const ToolResult r = runTool("pdftoppm", {"-r", "72", "-singlefile", "-png", pdf, dir + "/page"});
    // This has to be EXPECT: the ASSERT macros return without a value and do not compile in a
    // function that returns an image.
    EXPECT_EQ(r.exitCode, 0) << r.err.constData();
    return QImage(dir + "/page.png").convertToFormat(QImage::Format_RGB32);
}

// The colour at PDF point (x, y) of a rendering of a page of the given height.
QRgb at(const QImage &page, double x, double y)
{
    // PDF counts y upwards from the bottom edge while image rows count downwards from the top,
    // hence the flip. On a 600-point page y = 35 reads row 600 - 1 - 35 = 564, and y = 0 reads the
    // last row, 599. Fractions are cut off, and the point must lie inside the page.
    return page.pixel(int(x), page.height() - 1 - int(y));
}

::testing::AssertionResult near(QRgb got, QRgb expected, int tolerance)
{
    // Each channel is compared by itself and alpha is ignored. A tolerance of 0 therefore asks for
    // exactly the same red, green and blue.
    if (std::abs(qRed(got) - qRed(expected)) <= tolerance && std::abs(qGreen(got) - qGreen(expected)) <= tolerance
        && std::abs(qBlue(got) - qBlue(expected)) <= tolerance) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "got " << qRed(got) << "," << qGreen(got) << "," << qBlue(got)
                                         << " expected " << qRed(expected) << "," << qGreen(expected) << ","
                                         << qBlue(expected);
}

// The colour is passed to fill() as a raw pixel value, which equals the QRgb only in 32-bit
// layouts such as RGB32 and ARGB32. For the mono and palette images below, fill() takes an index
// into the colour table instead.
QImage solid(int width, int height, QRgb colour, QImage::Format format = QImage::Format_RGB32)
{
    QImage image(width, height, format);
    image.fill(colour);
    return image;
}

} // namespace

// Runs in three stages: make one image file for each kind, write one script that draws everything,
// then check the PDF twice, first its objects and operators, then its rendered pixels. The arrays
// images, expected and colours run in parallel by image number, so a new image needs an entry in
// each of them and a change to the loop limits and the row count of 8.
TEST(GraphicsScript, PdfX4PageWithEveryColourAndImageKind)
{
    const QString dir = codectest::tempDir();
    // Images, one solid colour each.
    solid(16, 16, qRgb(0, 0, 255)).save(dir + "/rgb.jpg", "JPEG", 95);
    // Cyan, stored inverted as Adobe CMYK JPEG data is.
    const QByteArray cyan = QByteArray::fromHex("00ffffff").repeated(16 * 16);
    // The input and the stored colour space are both CMYK, so the encoder converts nothing. The
    // data is 16 * 16 * 4 = 1024 bytes: in inverted form 0 is full ink and 255 is none, so 00 ff
    // ff ff is cyan alone.
    writeFile(dir + "/cmyk.jpg", codectest::encodeJpeg(cyan, 16, 16, 4, JCS_CMYK, JCS_CMYK, true));
    solid(16, 16, qRgb(255, 0, 255)).save(dir + "/magenta.png");
    codectest::convert({dir + "/magenta.png", "-colorspace", "CMYK", "-quality", "95", dir + "/ycck.jpg"});
    // Alpha 128 of 255 is about half, so over the white page red and blue come out near 127 while
    // green stays 255. That is the pale green expected in the pixel check.
    solid(16, 16, qRgba(0, 255, 0, 128), QImage::Format_ARGB32).save(dir + "/rgba.png");
    solid(16, 16, qRgb(255, 255, 0)).save(dir + "/yellow.png");
    // The PNG48 prefix forces RGB with 16 bits a channel; without it an 8-bit file could be
    // written for so plain a picture, and the later check for 16 bits would fail.
    codectest::convert(
        {dir + "/yellow.png", "-depth", "16", "-define", "png:exclude-chunk=all", "PNG48:" + dir + "/rgb16.png"});
    QImage mono(16, 16, QImage::Format_Mono);
    mono.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
    // Index 0 is black in the table set above, so the whole picture is black and stands out
    // against the white page.
    mono.fill(0);
    mono.save(dir + "/mono.png");
    QImage palette(16, 16, QImage::Format_Indexed8);
    // Only index 0, orange, is drawn. The other two entries are nearly black, so a wrong index
    // would show up in the pixel check.
    palette.setColorTable({qRgb(255, 165, 0), qRgb(1, 2, 3), qRgb(4, 5, 6)});
    palette.fill(0);
    palette.save(dir + "/palette.png");
    solid(16, 16, qRgb(255, 0, 0)).save(dir + "/red.png");
    solid(16, 16, qRgb(128, 0, 128)).save(dir + "/purple.png");
    // Page 1 is red and page 2 purple. The script asks for page=2, so a red result would mean that
    // the page option had no effect.
    codectest::convert({dir + "/red.png", dir + "/purple.png", dir + "/two.tif"});

    const QString pdf = dir + "/page.pdf";
    // Image type, file name and option text for load_image. The position in this table is the
    // image's number in the script and in all later checks.
    const char *images[][3] = {
        {"jpeg", "rgb.jpg", ""},  {"jpeg", "cmyk.jpg", ""}, {"auto", "ycck.jpg", ""},    {"auto", "rgba.png", ""},
        {"png", "rgb16.png", ""}, {"auto", "mono.png", ""}, {"auto", "palette.png", ""}, {"tiff", "two.tif", "page=2"},
    };
    // The shapes stand in a band from y = 10 to y = 60, one every 60 points up to the radial
    // shading, so a pixel in the middle of a shape belongs to that shape alone. The clip holds the
    // axial shading to its box, and save and restore keep that clip away from what follows. The
    // radial shading needs no clip: both extends are off, so it ends at its radius of 25. The gray
    // fill has to come before the spot colour, whose alternate space is taken from the current
    // fill.
    QString script = QStringLiteral(R"(begin_document %1 "pdfx=PDF/X-4"
load_iccprofile /usr/share/color/icc/ghostscript/default_cmyk.icc usage=outputintent
begin_page_ext 600 600 -
setcolor fill rgb 1 0 0 0
moveto 10 10
lineto 60 10
lineto 60 60
lineto 10 60
fill
set_graphics_option "fillcolor={gray 0.5} dasharray={4 2} strokecolor={cmyk 0 1 0 0}"
moveto 70 10
lineto 120 10
lineto 120 60
lineto 70 60
fill
set_graphics_option "fillcolor={spotname Varnish 0.4}"
moveto 130 10
lineto 180 10
lineto 180 60
fill
setcolor fill lab 50 0 0 0
moveto 190 10
lineto 240 10
lineto 240 60
fill
ax = shading axial 250 0 300 0 0 0 1 0 "startcolor={rgb 1 0 0}"
rad = shading radial 350 35 350 35 0 0 0 0 "stopcolors={0 {gray 0} 1 {gray 1}} r1=25 extend0=false extend1=false"
save
moveto 250 10
lineto 300 10
lineto 300 60
lineto 250 60
clip
shfill $ax
restore
shfill $rad
gs = create_gstate opacityfill=0.5
save
set_gstate $gs
setcolor fill rgb 0 0 0 0
moveto 400 10
lineto 450 10
lineto 450 60
lineto 400 60
fill
set_gstate $gs
restore
)")
                         .arg(pdf);
    // The five-marker line is filled in two steps: the number first, then the four texts in one
    // call, so a percent sign in the folder name is not taken for a marker. Image 3 becomes "im3 =
    // load_image auto <dir>/rgba.png" followed by empty options.
    for (int i = 0; i < 8; ++i) {
        script += QStringLiteral("im%1 = load_image %2 %3/%4 \"%5\"\n")
                      .arg(i)
                      .arg(images[i][0], dir, images[i][1], images[i][2]);
        // Boxes of 60 points start every 70, which leaves a 10-point gap between them. Image 7
        // starts at 10 + 70 * 7 = 500 and ends at 560, still on the 600-point page.
        script +=
            QStringLiteral("fit_image $im%1 %2 300 \"boxsize={60 60} fitmethod=entire\"\n").arg(i).arg(10 + 70 * i);
    }
    // Image 0 is closed before its page ends and must still be in the finished file, as the later
    // count of 8 shows. The other images are left open when the document ends.
    script += "close_image $im0\nend_page_ext -\nend_document -\n";
    const ToolResult run = runScript(dir, script);
    ASSERT_EQ(run.exitCode, 0) << run.err.constData();
    EXPECT_FALSE(run.out.contains("error")) << run.out.constData();

    const ToolResult check = runTool("qpdf", {"--check", pdf});
    EXPECT_EQ(check.exitCode, 0) << check.out.constData() << check.err.constData();

    // Each image's colour space, bits and encoding.
    const ToolResult list = runTool("pdfimages", {"-list", pdf});
    ASSERT_EQ(list.exitCode, 0);
    QList<QStringList> rows;
    // The first two lines are the column titles and a rule, so they are skipped. In the split
    // fields, 2 is the type, 5 the colour space, 7 the bits and 8 the encoding. Soft mask rows
    // have type "smask" and drop out, as does the empty piece after the last newline.
    for (const QByteArray &line : list.out.split('\n').mid(2)) {
        const QStringList fields = QString::fromLatin1(line).split(QRegularExpression("\\s+"), Qt::SkipEmptyParts);
        if (fields.size() > 8 && fields[2] == "image")
            rows.append(fields);
    }
    const char *expected[][3] = {
        {"rgb", "8", "jpeg"},   {"cmyk", "8", "jpeg"},  {"cmyk", "8", "jpeg"},   {"rgb", "8", "image"},
        {"rgb", "16", "image"}, {"gray", "1", "image"}, {"index", "8", "image"}, {"rgb", "8", "image"},
    };
    // The loop indexes rows by image number, so a different count has to stop the test here. The
    // comparison also relies on pdfimages listing the images in the order in which the script
    // loaded them.
    ASSERT_EQ(rows.size(), 8) << list.out.constData();
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(rows[i][5], expected[i][0]) << images[i][1];
        EXPECT_EQ(rows[i][7], expected[i][1]) << images[i][1];
        EXPECT_EQ(rows[i][8], expected[i][2]) << images[i][1];
    }
    EXPECT_TRUE(list.out.contains("smask")) << "the RGBA image has its soft mask";

    // The objects and operators of spot, Lab, shading and opacity.
    const PdfJson json = readPdfJson(pdf);
    const QJsonObject page = json.pages().value(0);
    const QByteArray content = streamData(pdf, refNum(page.value("/Contents")));
    // The resource names share one running number across all kinds: CS0, LAB1, Sh2, Sh3, GS4. A
    // new colour space or shading placed earlier in the script shifts the numbers after it, and
    // these strings must follow.
    for (const char *line : {"1 0 0 rg\n", "0.5 g\n", "[4 2] 0 d\n", "0 1 0 0 K\n", "/CS0 cs\n0.4 scn\n",
                             "/LAB1 cs\n50 0 0 sc\n", "/Sh2 sh\n", "/Sh3 sh\n", "/GS4 gs\n", "W n\n"}) {
        EXPECT_TRUE(content.contains(line)) << line << "\n" << content.constData();
    }
    // The script sets the same graphics state twice between save and restore, but the operator may
    // be written only once, as the second call changes nothing.
    EXPECT_EQ(content.count("/GS4 gs"), 1);
    const QJsonObject resources = json.dict(page.value("/Resources"));
    const QJsonObject spaces = json.dict(resources.value("/ColorSpace"));
    const QJsonArray separation = json.resolve(spaces.value("/CS0")).toArray();
    ASSERT_EQ(separation.size(), 4);
    EXPECT_EQ(separation[0], "/Separation");
    EXPECT_EQ(separation[1], "/Varnish");
    EXPECT_EQ(separation[2], "/DeviceGray"); // the fill colour at definition was gray 0.5
    // C1 is the colour at full tint, so it must be the gray 0.5 of the definition. The tint 0.4
    // used for the fill appears only in the page content, as "0.4 scn".
    EXPECT_EQ(json.dict(separation[3]).value("/C1"), QJsonArray({0.5}));
    EXPECT_EQ(json.resolve(spaces.value("/LAB1")).toArray().first(), "/Lab");
    const QJsonObject shadings = json.dict(resources.value("/Shading"));
    // In PDF, type 2 is an axial shading and type 3 a radial one.
    EXPECT_EQ(json.dict(shadings.value("/Sh2")).value("/ShadingType"), 2);
    EXPECT_EQ(json.dict(shadings.value("/Sh3")).value("/ShadingType"), 3);
    // The key /ca is the opacity for fills; strokes have their own key, /CA.
    EXPECT_EQ(json.dict(json.dict(resources.value("/ExtGState")).value("/GS4")).value("/ca"), 0.5);

    // Pixels: fills and the colour of each placed image, with white around the boxes.
    const QImage rendered = render(pdf, dir);
    // At 72 dpi 600 points give 600 pixels. A wrong size stops the test, because the pixel reads
    // below would hit other places or fall outside the image.
    ASSERT_EQ(rendered.size(), QSize(600, 600));
    EXPECT_TRUE(near(at(rendered, 35, 35), qRgb(255, 0, 0), 2));
    EXPECT_TRUE(near(at(rendered, 95, 35), qRgb(128, 128, 128), 2));
    EXPECT_TRUE(near(at(rendered, 425, 35), qRgb(128, 128, 128), 3)); // black at half opacity
    // Entries 1 and 2 are placeholders that are never compared: how CMYK turns into RGB is up to
    // the renderer, so those two images are checked by ranges in the loop.
    const QRgb colours[] = {
        qRgb(0, 0, 255),  0, 0, qRgb(128, 255, 128), qRgb(255, 255, 0), qRgb(0, 0, 0), qRgb(255, 165, 0),
        qRgb(128, 0, 128)};
    for (int i = 0; i < 8; ++i) {
        // The middle of box i; image 1 is sampled at x = 110. Height 330 is the middle too, since
        // the boxes reach from 300 to 360.
        const double x = 10 + 70 * i + 30;
        const QRgb got = at(rendered, x, 330);
        if (i == 1) {
            // Plain CMYK cyan; inverted data would come out black.
            EXPECT_TRUE(qRed(got) < 80 && qGreen(got) > 120 && qBlue(got) > 180)
                << images[i][1] << " " << std::hex << got;
        } else if (i == 2) {
            // YCCK magenta; wrong inversion gives green or black.
            EXPECT_TRUE(qRed(got) > 180 && qGreen(got) < 80 && qBlue(got) > 100)
                << images[i][1] << " " << std::hex << got;
        } else {
            // The tolerance of 8 leaves room for JPEG loss and for rounding of the
            // half-transparent image.
            EXPECT_TRUE(near(got, colours[i], 8)) << images[i][1];
        }
        // Five points above the top edge at 360, and on the next line five below the bottom edge
        // at 300. Zero tolerance catches an image that spills even faintly out of its box.
        EXPECT_TRUE(near(at(rendered, x, 365), qRgb(255, 255, 255), 0)) << images[i][1] << " above the box";
        EXPECT_TRUE(near(at(rendered, x, 295), qRgb(255, 255, 255), 0)) << images[i][1] << " below the box";
    }
}

// The picture is twice as wide as high and marked in one corner, so a quarter turn shows in its
// outline and the direction of the turn in the place of the mark. It is placed three times: turned
// by its Exif data, turned by an option, and with the Exif data ignored.
TEST(GraphicsScript, OrientationsRotateTheImage)
{
    const QString dir = codectest::tempDir();
    // 40 x 20 white with a red top-left corner.
    QImage marked = solid(40, 20, qRgb(255, 255, 255));
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x)
            marked.setPixel(x, y, qRgb(255, 0, 0));
    // 72 / 0.0254 is about 2834.6 dots a metre. The images are placed without a box size, so their
    // size on the page comes from this resolution: 40 pixels become 40 points.
    marked.setDotsPerMeterX(2835); // 72 dpi in the JPEG's JFIF segment: one pixel a point
    marked.setDotsPerMeterY(2835);
    marked.save(dir + "/marked.png");
    marked.save(dir + "/plain.jpg", "JPEG", 98);
    // The same JPEG with Exif orientation 6 spliced in after SOI.
    const QByteArray jpeg = codectest::readFile(dir + "/plain.jpg");
    const QByteArray exif = QByteArray::fromHex("FFE10022457869660000"
                                                "49492A0008000000"
                                                "0100"
                                                "120103000100000006000000"
                                                "00000000");
    // The first two bytes are the SOI marker. The rest of the file, including its JFIF segment
    // with the resolution, follows the inserted segment unchanged.
    writeFile(dir + "/exif6.jpg", jpeg.left(2) + exif + jpeg.mid(2));

    const QString pdf = dir + "/turned.pdf";
    // Images a and c are the same file, so any difference between them comes from
    // ignoreorientation alone. Image b is the PNG and is turned only by its orientate option.
    const ToolResult run = runScript(dir, QStringLiteral(R"(begin_document %1 -
begin_page_ext 200 200 -
a = load_image auto %2/exif6.jpg -
fit_image $a 10 10 -
b = load_image auto %2/marked.png -
fit_image $b 100 10 orientate=west
c = load_image auto %2/exif6.jpg ignoreorientation
fit_image $c 10 150 -
end_page_ext -
end_document -
)")
                                              .arg(pdf, dir));
    ASSERT_EQ(run.exitCode, 0) << run.err.constData();
    EXPECT_FALSE(run.out.contains("error")) << run.out.constData();
    const QImage page = render(pdf, dir);
    const QRgb red = qRgb(255, 0, 0);
    const QRgb white = qRgb(255, 255, 255);
    // Exif 6: 20 x 40 points, the marked corner turned to the top right.
    EXPECT_TRUE(near(at(page, 10 + 15, 10 + 35), red, 40));
    // Offsets are counted from the image's lower left corner at (10, 10). The mark covers x 10 to
    // 20 and y 30 to 40 of the turned picture, so (15, 35) is red, while (5, 35) and (15, 5) are
    // white.
    EXPECT_TRUE(near(at(page, 10 + 5, 10 + 35), white, 40));
    EXPECT_TRUE(near(at(page, 10 + 15, 10 + 5), white, 40));
    EXPECT_TRUE(near(at(page, 10 + 25, 10 + 35), white, 0)); // nothing beyond 20 points
    // orientate=west: turned a quarter counter-clockwise, the marked corner at the bottom left.
    EXPECT_TRUE(near(at(page, 100 + 5, 10 + 5), red, 0));
    // The PNG loses nothing, so its samples must match exactly, whereas the JPEG samples are
    // allowed 40 a channel.
    EXPECT_TRUE(near(at(page, 100 + 15, 10 + 35), white, 0));
    EXPECT_TRUE(near(at(page, 100 + 5, 10 + 35), white, 0));
    // Orientation ignored: 40 x 20 as stored, the corner at the top left.
    EXPECT_TRUE(near(at(page, 10 + 5, 150 + 15), red, 40));
    // Offset 35 lies near the right end of the 40-point width. White here and red at offset 5 put
    // the mark on the left, where the stored picture has it.
    EXPECT_TRUE(near(at(page, 10 + 35, 150 + 15), white, 40));
}
