// Images of page content: decoding (depths, Decode, colour keys, palettes, short data, masks)
// and what reaches the device.
#include "content_fixture.h"
#include "engine/content/page_render.h"

#include <QImage>

#include <gtest/gtest.h>

namespace {

using namespace contenttest;
using teskpdf::PsContentInterp;

// Decodes image object 10 of a one-page file whose resources are given.
PsContentInterp::DecodedImage decodeObject(const QMap<int, QByteArray> &objects, const QByteArray &resources = "")
{
    PdfFixture f;
    f.pageEntries = {"/MediaBox [0 0 100 100] /Resources << " + resources + " >>"};
    f.objects = objects;
    auto document = teskpdf::PdiDocument::open(f.build(), QStringLiteral("fixture"), QString(), false);
    teskpdf::TraceDevice device([](const QByteArray &) {});
    PsContentInterp interp(document.get(), &device);
    return interp.decodeImageObject(1, 10);
}

QByteArray image(const QByteArray &entries, const QByteArray &data)
{
    return stream("/Type /XObject /Subtype /Image " + entries, data);
}

struct DecodeCase {
    const char *name;
    QMap<int, QByteArray> objects;
    QSize size; // empty: a null image is expected
    QList<QPair<QPoint, QRgb>> pixels;
    bool isMask = false;
    int cmykBytes = 0;
};

TEST(Images, Decoding)
{
    QByteArray rgbKey;
    for (int i = 0; i < 4; ++i)
        rgbKey += QByteArray("\xFA\x00\x05", 3) + QByteArray("\xF0\x00\x05", 3);
    QByteArray cutRows(2 * 10 + 1, '\x80');
    QByteArray sixteen("\xFF\xFF\x00\x00\x80\x00", 6);
    const DecodeCase cases[] = {
        {"1-bit gray with Decode [1 0]: 0 white, 1 black",
         {{10, image("/Width 2 /Height 1 /BitsPerComponent 1 /ColorSpace /DeviceGray /Decode [1 0]", "\x40")}},
         {2, 1},
         {{{0, 0}, qRgb(255, 255, 255)}, {{1, 0}, qRgb(0, 0, 0)}}},
        {"colour key [250 255 0 5 0 5]",
         {{10, image("/Width 2 /Height 4 /BitsPerComponent 8 /ColorSpace /DeviceRGB /Mask [250 255 0 5 0 5]", rgbKey)}},
         {2, 4},
         {{{0, 0}, qRgba(250, 0, 5, 0)}, {{1, 0}, qRgb(240, 0, 5)}}},
        {"16-bit RGB is big-endian",
         {{10, image("/Width 1 /Height 1 /BitsPerComponent 16 /ColorSpace /DeviceRGB", sixteen)}},
         {1, 1},
         {{{0, 0}, qRgb(255, 0, 128)}}},
        {"4-bit Indexed hival 3: sample 9 takes entry 3",
         {{10, image("/Width 2 /Height 1 /BitsPerComponent 4 /ColorSpace [/Indexed /DeviceRGB 3 <000000 FF0000 00FF00 "
                     "0000FF>]",
                     "\x19")}},
         {2, 1},
         {{{0, 0}, qRgb(255, 0, 0)}, {{1, 0}, qRgb(0, 0, 255)}}},
        {"a short Indexed lookup reads missing entries as 0",
         {{10, image("/Width 1 /Height 1 /BitsPerComponent 8 /ColorSpace [/Indexed /DeviceRGB 3 <FF0000>]", "\x02")}},
         {1, 1},
         {{{0, 0}, qRgb(0, 0, 0)}}},
        {"data cut in row 10: whole rows and pixels kept, transparent white after",
         {{10, image("/Width 2 /Height 12 /BitsPerComponent 8 /ColorSpace /DeviceGray", cutRows)}},
         {2, 12},
         {{{1, 9}, qRgb(128, 128, 128)},
          {{0, 10}, qRgb(128, 128, 128)},
          {{1, 10}, qRgba(255, 255, 255, 0)},
          {{0, 11}, qRgba(255, 255, 255, 0)}}},
        {"BitsPerComponent 3 reads bit fields across bytes",
         {{10, image("/Width 3 /Height 1 /BitsPerComponent 3 /ColorSpace /DeviceGray", "\xFC\x00")}},
         {3, 1},
         {{{0, 0}, qRgb(255, 255, 255)}, {{1, 0}, qRgb(255, 255, 255)}, {{2, 0}, qRgb(0, 0, 0)}}},
        {"BitsPerComponent 32 gives nothing",
         {{10, image("/Width 1 /Height 1 /BitsPerComponent 32 /ColorSpace /DeviceGray", "xxxx")}},
         {},
         {}},
        {"BitsPerComponent 10^9 gives nothing",
         {{10, image("/Width 1 /Height 1 /BitsPerComponent 1000000000 /ColorSpace /DeviceGray", "xxxx")}},
         {},
         {}},
        {"Width 2^62 with Height 4 gives nothing",
         {{10, image("/Width 4611686018427387904 /Height 4 /BitsPerComponent 8 /ColorSpace /DeviceGray", "x")}},
         {},
         {}},
        {"a short Decode applies to the components it covers",
         {{10, image("/Width 1 /Height 1 /BitsPerComponent 8 /ColorSpace /DeviceRGB /Decode [1 0]", "\xFF\xFF\xFF")}},
         {1, 1},
         {{{0, 0}, qRgb(0, 255, 255)}}},
        {"raw CMYK without masks passes through",
         {{10, image("/Width 2 /Height 1 /BitsPerComponent 8 /ColorSpace /DeviceCMYK", QByteArray(8, '\0'))}},
         {2, 1},
         {{{0, 0}, qRgb(255, 255, 255)}},
         false,
         8},
        {"CMYK with an SMask does not pass through; the soft mask at half size is scaled up",
         {{10,
           image("/Width 2 /Height 2 /BitsPerComponent 8 /ColorSpace /DeviceCMYK /SMask 11 0 R", QByteArray(16, '\0'))},
          {11, image("/Width 1 /Height 1 /BitsPerComponent 8 /ColorSpace /DeviceGray", "\x80")}},
         {2, 2},
         {{{1, 1}, qRgba(255, 255, 255, 128)}}},
        {"an SMask that is an image mask: alpha 255 for its 0 bits, 0 for its 1 bits",
         {{10,
           image("/Width 2 /Height 1 /BitsPerComponent 8 /ColorSpace /DeviceGray /SMask 11 0 R", QByteArray(2, '\0'))},
          {11, image("/Width 2 /Height 1 /ImageMask true", "\x40")}},
         {2, 1},
         {{{0, 0}, qRgba(0, 0, 0, 255)}, {{1, 0}, qRgba(0, 0, 0, 0)}}},
        {"a stencil Mask of twice the size: the image comes at the mask's size",
         {{10,
           image("/Width 1 /Height 1 /BitsPerComponent 8 /ColorSpace /DeviceGray /Mask 11 0 R", QByteArray(1, '\0'))},
          {11, image("/Width 2 /Height 2 /ImageMask true", QByteArray("\x40\x00", 2))}},
         {2, 2},
         {{{0, 0}, qRgb(0, 0, 0)}, {{1, 0}, qRgba(0, 0, 0, 0)}}},
        {"an image mask: its 0 bits are painted",
         {{10, image("/Width 8 /Height 1 /ImageMask true", "\x0F")}},
         {8, 1},
         {},
         true},
        {"an image mask with a DCT codec is not drawn",
         {{10, image("/Width 8 /Height 1 /ImageMask true /Filter /DCTDecode", "\x0F")}},
         {},
         {}},
    };
    for (const DecodeCase &c : cases) {
        const PsContentInterp::DecodedImage decoded = decodeObject(c.objects);
        SCOPED_TRACE(c.name);
        if (c.size.isEmpty()) {
            EXPECT_TRUE(decoded.image.isNull());
            continue;
        }
        ASSERT_FALSE(decoded.image.isNull());
        EXPECT_EQ(decoded.image.size(), c.size);
        EXPECT_EQ(decoded.isMask, c.isMask);
        EXPECT_EQ(decoded.cmykData.size(), c.cmykBytes);
        for (const auto &[at, rgba] : c.pixels)
            EXPECT_EQ(decoded.image.pixel(at), rgba)
                << at.x() << ',' << at.y() << " is " << std::hex << decoded.image.pixel(at);
    }
}

// A DeviceN space of 100000 colorants: one byte of data, no run-away work or crash.
TEST(Images, ManyColorantsStayBounded)
{
    QByteArray colorants = "[";
    for (int i = 0; i < 100000; ++i)
        colorants += "/C" + QByteArray::number(i) + ' ';
    const QMap<int, QByteArray> objects{
        {10, image("/Width 1 /Height 1 /BitsPerComponent 8 /ColorSpace 12 0 R", "x")},
        {12, "[/DeviceN " + colorants + "] /DeviceGray << /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 1 >>]"}};
    const PsContentInterp::DecodedImage decoded = decodeObject(objects);
    if (!decoded.image.isNull()) {
        EXPECT_EQ(decoded.image.pixel(0, 0), qRgba(255, 255, 255, 0)); // its components lie beyond the data
    }
}

TEST(Images, DeviceCalls)
{
    struct Case {
        const char *name;
        QByteArray content;
        QMap<int, QByteArray> objects;
        QByteArray expected;
    } cases[] = {
        {"an inline image: the newline before EI is not data; I sets interpolate",
         "q 10 0 0 20 5 5 cm BI /W 2 /H 1 /CS /G /BPC 8 /I true ID \x01\x02\nEI Q",
         {},
         "drawImage 2 1 argb 10 0 0 20 5 5 interp 1"},
        {"EI inside the data with white space around it ends the image early",
         "BI /W 4 /H 1 /CS /G /BPC 8 ID a EI b\nEI",
         {},
         "drawImage 4 1 argb 1 0 0 1 0 0 interp 0"},
        {"Interpolate on an XObject",
         "/Im Do",
         {{10, image("/Width 1 /Height 1 /BitsPerComponent 8 /ColorSpace /DeviceGray /Interpolate true", "x")}},
         "drawImage 1 1 argb 1 0 0 1 0 0 interp 1"},
        {"raw CMYK goes to drawCmykImage",
         "/Im Do",
         {{10, image("/Width 2 /Height 1 /BitsPerComponent 8 /ColorSpace /DeviceCMYK", QByteArray(8, 'x'))}},
         "drawCmykImage 2 1 1 0 0 1 0 0"},
        {"an image mask in the fill colour",
         "0 0 1 rg /Im Do",
         {{10, image("/Width 8 /Height 1 /ImageMask true", "x")}},
         "drawImage 8 1 stencil 1 0 0 1 0 0 interp 0 fill rgb 0 0 1"},
        {"an image mask drawn in the None separation paints nothing",
         "/CS0 cs 1 scn /Im Do",
         {{10, image("/Width 8 /Height 1 /ImageMask true", "x")}},
         ""},
    };
    for (const Case &c : cases) {
        PdfFixture f;
        f.pageEntries = {
            "/MediaBox [0 0 100 100] /Resources << /XObject << /Im 10 0 R >> /ColorSpace << /CS0 "
            "[/Separation /None /DeviceGray << /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 1 >>] >> >>"};
        f.pageContents = {c.content};
        f.objects = c.objects;
        const QByteArrayList lines = runPage(f);
        SCOPED_TRACE(c.name);
        if (c.expected.isEmpty()) {
            EXPECT_EQ(lines.size(), 2) << text(lines);
            continue;
        }
        ASSERT_EQ(lines.size(), 3) << text(lines);
        EXPECT_TRUE(lines[1].startsWith(c.expected)) << lines[1].data();
    }
}

// An image drawn again on a page comes out as its first draw did: under other resources its
// colour-space name means another space, pass-through data reaches the device every time,
// and every draw counts against the page's operation bound.
TEST(Images, RepeatedDrawsDecodeAsTheFirst)
{
    const QByteArray drawThrice =
        "q 10 0 0 10 0 0 cm /Im Do Q q 10 0 0 10 15 0 cm /Im Do Q q 10 0 0 10 30 0 cm /Im Do Q";
    PdfFixture f;
    f.pageEntries = {"/MediaBox [0 0 40 40] /Resources << /XObject << /Im 10 0 R /Fm 11 0 R >> "
                     "/ColorSpace << /CS0 [/Indexed /DeviceRGB 0 <FF0000>] >> >>"};
    f.pageContents = {drawThrice + " q 1 0 0 1 0 20 cm /Fm Do Q"};
    f.objects = {{10, image("/Width 1 /Height 1 /BitsPerComponent 8 /ColorSpace /CS0", QByteArray(1, '\0'))},
                 {11, stream("/Type /XObject /Subtype /Form /BBox [0 0 40 20] /Resources << /XObject << /Im 10 0 R >> "
                             "/ColorSpace << /CS0 [/Indexed /DeviceRGB 0 <0000FF>] >> >>",
                             drawThrice)}};
    auto document = teskpdf::PdiDocument::open(f.build(), QStringLiteral("fixture"), QString(), false);
    QString error;
    const QImage page = teskpdf::renderPageImage(document.get(), 1, 72, false, &error, false);
    ASSERT_FALSE(page.isNull()) << error.toStdString();
    for (int x : {5, 20, 35}) {
        SCOPED_TRACE(x);
        EXPECT_EQ(page.pixel(x, 35), qRgb(255, 0, 0)); // page resources, bottom row
        EXPECT_EQ(page.pixel(x, 15), qRgb(0, 0, 255)); // the form's resources, top row
    }

    PdfFixture cmyk;
    cmyk.pageEntries = {"/MediaBox [0 0 40 40] /Resources << /XObject << /Im 10 0 R >> >>"};
    cmyk.pageContents = {drawThrice + " " + drawThrice};
    cmyk.objects = {{10, image("/Width 2 /Height 1 /BitsPerComponent 8 /ColorSpace /DeviceCMYK", QByteArray(8, 'x'))}};
    const QByteArrayList lines = runPage(cmyk);
    ASSERT_EQ(lines.size(), 8) << text(lines);
    for (int i = 1; i <= 6; ++i)
        EXPECT_TRUE(lines[i].startsWith("drawCmykImage 2 1 ")) << lines[i].data();

    // 64 x 64 pixels charge 128 operations a draw: six draws pass 700 only when each counts.
    PdfFixture large = cmyk;
    large.objects = {
        {10, image("/Width 64 /Height 64 /BitsPerComponent 8 /ColorSpace /DeviceGray", QByteArray(64 * 64, 'x'))}};
    RunOptions bound;
    bound.maxOperations = 700;
    const QByteArrayList bounded = runPage(large, bound);
    ASSERT_FALSE(bounded.isEmpty());
    EXPECT_TRUE(bounded.last().startsWith("error ")) << text(bounded);
}

} // namespace
