// Images of page content: decoding (depths, Decode, colour keys, palettes, short data, masks)
// and what reaches the device.
#include "content_fixture.h"
#include "engine/content/page_render.h"
#include "engine/cos/mapped_file.h"
#include "engine/cos/pdf_lexer.h"
#include "engine/cos/pdi_streams.h"
#include "engine/devices/raster_device.h"
#include "tests/engine/codecs/codec_test_util.h"
#include "tests/support/peak_memory.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

namespace {

using namespace contenttest;
using teskpdf::PsContentInterp;

// Decodes image object 10 of a one-page file whose resources are given.
PsContentInterp::DecodedImage decodeObject(const QMap<int, QByteArray> &objects, const QByteArray &resources = "")
{
    // No page content runs here: the interpreter is asked for object 10 directly, and the page
    // exists to supply the resources in which a colour space name is looked up.
    PdfFixture f;
    f.pageEntries = {"/MediaBox [0 0 100 100] /Resources << " + resources + " >>"};
    f.objects = objects;
    auto document = teskpdf::PdiDocument::open(f.build(), QStringLiteral("fixture"), QString(), false);
    // The trace lines are thrown away, as the callers look at the returned image alone.
    teskpdf::TraceDevice device([](const QByteArray &) {});
    // The interpreter is handed plain pointers to the document and the device, so it is declared
    // after both and destroyed before them.
    PsContentInterp interp(document.get(), &device);
    return interp.decodeImageObject(1, 10);
}

// Nothing is filled in by default: size, depth and colour space come from entries, which lets a
// case leave them out, as the image masks do with the depth, or give absurd ones.
QByteArray image(const QByteArray &entries, const QByteArray &data)
{
    return stream("/Type /XObject /Subtype /Image " + entries, data);
}

// A raster device that keeps every image the page hands it.
class ImageRecorder : public teskpdf::RasterDevice {
public:
    void drawImage(const QImage &image, const teskpdf::PdfMatrix &m, const teskpdf::DeviceGState &state,
                   bool stencil) override
    {
        // The image is recorded as the interpreter hands it over, before the device scales it to
        // the page, so its size tells how far decoding was reduced. Stencils are recorded too.
        images.append(image);
        // The base class still paints, because the JPEG test compares the finished page and not
        // just the recorded image.
        RasterDevice::drawImage(image, m, state, stencil);
    }
    QList<QImage> images;
};

// Renders the one page of a file whose image object 10 is drawn as /Im by the content.
void renderImagePage(ImageRecorder &device, const QByteArray &mediaBox, const QByteArray &content,
                     const QMap<int, QByteArray> &objects)
{
    PdfFixture f;
    f.pageEntries = {"/MediaBox " + mediaBox + " /Resources << /XObject << /Im 10 0 R >> >>"};
    f.pageContents = {content};
    f.objects = objects;
    auto document = teskpdf::PdiDocument::open(f.build(), QStringLiteral("fixture"), QString(), false);
    PsContentInterp interp(document.get(), &device);
    QString error;
    // A fatal failure leaves this function but not its caller, so callers that go on to use the
    // device check HasFatalFailure first.
    ASSERT_TRUE(interp.renderPage(1, &error)) << error.toStdString();
}

// Draws image object 10 of objects, of the given size in samples, at 15 x 11 points of a
// 100-point page: gives the image decoded whole and as it reached the raster device, checked to
// be the samples' size divided by the reduction.
void drawAtReduction(const QMap<int, QByteArray> &objects, QSize samples, int reduction, QImage *full, QImage *drawn)
{
    const auto decoded = decodeObject(objects);
    // The whole decode must have the size the caller names, or the reduced size computed from it
    // below would mean nothing.
    ASSERT_EQ(decoded.image.size(), samples);
    ImageRecorder device;
    // The drawn size fixes the reduction: the image shrinks by powers of two as long as it still
    // covers 15 x 11 pixels. 61 x 45 samples become 16 x 12 at 4, while 8 would leave 8 x 6, which
    // is too small. 203 x 97 samples can go to 8, giving 26 x 13.
    renderImagePage(device, "[0 0 100 100]", "q 15 0 0 11 10 10 cm /Im Do Q", objects);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    ASSERT_EQ(device.images.size(), 1);
    // The division rounds up, so samples left over at the right and bottom edges get a pixel of
    // their own: (61 + 3) / 4 is 16 and (45 + 3) / 4 is 12. A reduction of 1 leaves the size as it
    // is.
    ASSERT_EQ(device.images[0].size(),
              QSize((samples.width() + reduction - 1) / reduction, (samples.height() + reduction - 1) / reduction));
    *full = decoded.image;
    *drawn = device.images[0];
}

// One image file and what decoding it must give. The pixels are a selection, so a case names the
// ones that tell a right decode from a wrong one.
struct DecodeCase {
    const char *name;
    QMap<int, QByteArray> objects;
    QSize size; // empty: a null image is expected
    QList<QPair<QPoint, QRgb>> pixels;
    bool isMask = false;
    // Expected size of the CMYK samples handed on unconverted: 8 for two pixels of four bytes. 0
    // means that the image has to come as converted pixels alone.
    int cmykBytes = 0;
};

TEST(Images, Decoding)
{
    // Each row holds a pixel 250 0 5, inside the key ranges, and a pixel 240 0 5, whose red lies
    // below 250. The lengths are given because the bytes contain zeros, at which a plain literal
    // would end.
    QByteArray rgbKey;
    for (int i = 0; i < 4; ++i)
        rgbKey += QByteArray("\xFA\x00\x05", 3) + QByteArray("\xF0\x00\x05", 3);
    // A row takes 2 bytes, so these 21 bytes fill rows 0 to 9 and the first pixel of row 10. Its
    // second pixel and row 11 have no data.
    QByteArray cutRows(2 * 10 + 1, '\x80');
    // The three samples are FFFF, 0000 and 8000, which come out as 255, 0 and 128. Read with the
    // low byte first, the last one would be close to 0 instead.
    QByteArray sixteen("\xFF\xFF\x00\x00\x80\x00", 6);
    // Some values worked out: \x40 starts with the bits 0 and 1, so Decode [1 0] gives white, then
    // black. \x19 holds the 4-bit samples 1 and 9, and 9 is held to the highest index, 3. A Decode
    // of [1 0] on RGB inverts red alone, turning FF FF FF into 0 255 255. 2^62 times 4 is 2^64,
    // which wraps to 0 in 64 bits, so a size check made after multiplying would let that image
    // through.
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
        {"CMYK with colour keys does not pass through: the keyed pixels stay transparent",
         {{10, image("/Width 2 /Height 1 /BitsPerComponent 8 /ColorSpace /DeviceCMYK /Mask [0 0 0 0 0 0 0 0]",
                     QByteArray(8, '\0'))}},
         {2, 1},
         {{{0, 0}, qRgba(255, 255, 255, 0)}},
         false,
         0},
        {"CMYK with an inverted Decode does not pass through",
         {{10, image("/Width 2 /Height 1 /BitsPerComponent 8 /ColorSpace /DeviceCMYK /Decode [1 0 1 0 1 0 1 0]",
                     QByteArray(8, '\xFF'))}},
         {2, 1},
         {{{0, 0}, qRgb(255, 255, 255)}},
         false,
         0},
        {"CMYK data shorter than its samples does not pass through",
         {{10, image("/Width 2 /Height 1 /BitsPerComponent 8 /ColorSpace /DeviceCMYK", QByteArray(6, '\0'))}},
         {2, 1},
         {{{0, 0}, qRgb(255, 255, 255)}, {{1, 0}, qRgba(255, 255, 255, 0)}},
         false,
         0},
        {"16-bit CMYK does not pass through",
         {{10, image("/Width 1 /Height 1 /BitsPerComponent 16 /ColorSpace /DeviceCMYK", QByteArray(8, '\0'))}},
         {1, 1},
         {{{0, 0}, qRgb(255, 255, 255)}},
         false,
         0},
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
        // A size left as {} is -1 x -1, which counts as empty. Such a case ends here, as there is
        // no image to ask for pixels.
        if (c.size.isEmpty()) {
            EXPECT_TRUE(decoded.image.isNull());
            continue;
        }
        ASSERT_FALSE(decoded.image.isNull());
        EXPECT_EQ(decoded.image.size(), c.size);
        EXPECT_EQ(decoded.isMask, c.isMask);
        // This tells the pass-through cases from those that look the same: two white pixels come
        // out of CMYK zeros whether or not the raw bytes are handed on.
        EXPECT_EQ(decoded.cmykData.size(), c.cmykBytes);
        // Colour and alpha are compared together, so a clear pixel must also keep the right colour
        // beneath: 250 0 5 where a colour key hid it, white where the data ran out.
        for (const auto &[at, rgba] : c.pixels)
            EXPECT_EQ(decoded.image.pixel(at), rgba)
                << at.x() << ',' << at.y() << " is " << std::hex << decoded.image.pixel(at);
    }
}

// A DeviceN space of 100000 colorants: one byte of data, no run-away work or crash.
TEST(Images, ManyColorantsStayBounded)
{
    // The names run from /C0 to /C99999, so a single pixel would need 100000 bytes of 8-bit
    // samples while the stream holds one.
    QByteArray colorants = "[";
    for (int i = 0; i < 100000; ++i)
        colorants += "/C" + QByteArray::number(i) + ' ';
    const QMap<int, QByteArray> objects{
        {10, image("/Width 1 /Height 1 /BitsPerComponent 8 /ColorSpace 12 0 R", "x")},
        {12, "[/DeviceN " + colorants + "] /DeviceGray << /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 1 >>]"}};
    const PsContentInterp::DecodedImage decoded = decodeObject(objects);
    // Refusing the image and giving a clear white pixel are both accepted. The main check is that
    // decoding returns at all.
    if (!decoded.image.isNull()) {
        EXPECT_EQ(decoded.image.pixel(0, 0), qRgba(255, 255, 255, 0)); // its components lie beyond the data
    }
}

// Samples of 1, 2, 4 and 8 bits give the pixels of the same values written with 16 bits, in
// every space, with Decode arrays and colour keys (scaled alike), for odd widths whose rows end
// inside a byte.
TEST(Images, NarrowSamplesMatchTheirSixteenBitForm)
{
    // The decode pair is written for one component and repeated for the others, as a Decode array
    // needs two numbers for each component.
    struct Space {
        const char *name;
        int components;
        QByteArray decode; // for one component
    };
    const Space spaces[] = {{"/DeviceGray", 1, "1 0"}, {"/DeviceRGB", 3, "0.2 0.8"}, {"/DeviceCMYK", 4, "1 0"}};
    // The seed is fixed so that a failure comes back with the same samples on the next run.
    QRandomGenerator random(64);
    for (const Space &space : spaces) {
        for (int depth : {1, 2, 4, 8}) {
            // Variant 0 is the plain image, 1 adds a Decode array and 2 adds colour keys.
            for (int variant = 0; variant < 3; ++variant) {
                SCOPED_TRACE(
                    QStringLiteral("%1 %2 bits, variant %3").arg(space.name).arg(depth).arg(variant).toStdString());
                // Seven pixels of 1-bit gray take 7 bits, so a row ends with a padding bit that
                // must not be read as a sample of the next row.
                const int width = 7, height = 3, n = space.components;
                const quint32 largest = (1u << depth) - 1;
                // The division is exact for the four depths: 65535, 21845, 4369 and 257. A sample
                // therefore stands for the same fraction of full scale in both forms: 1 of 3 at 2
                // bits is 21845 of 65535.
                const quint32 scale = 65535 / largest;
                QByteArray narrow, wide;
                for (int y = 0; y < height; ++y) {
                    // The bit buffer starts afresh for each row, because rows of image data begin
                    // on a byte boundary.
                    quint32 bits = 0;
                    int used = 0;
                    // The loop runs over components, not pixels, so i < n picks the first pixel.
                    // Its value 1 exists at every depth tested, and the upper bound of bounded is
                    // exclusive, hence the + 1.
                    for (int i = 0; i < width * n; ++i) {
                        // The first pixel of every row has the keyed value in every component.
                        const quint32 sample = i < n ? 1 % (largest + 1) : random.bounded(largest + 1);
                        bits = bits << depth | sample;
                        used += depth;
                        // The depths divide 8, so the count meets 8 exactly and a sample never
                        // straddles two bytes.
                        if (used == 8) {
                            narrow.append(char(bits));
                            bits = 0;
                            used = 0;
                        }
                        // The high byte goes first, as 16-bit samples are big-endian: the 2-bit
                        // sample 1 is written as 55 55.
                        wide.append(char(sample * scale >> 8)).append(char(sample * scale & 0xFF));
                    }
                    // What is left of the row is moved to the top of its last byte, since samples
                    // are read from the high bit down. With 7 bits used the shift is 1.
                    if (used > 0)
                        narrow.append(char(bits << (8 - used)));
                }
                QByteArray entries = QByteArray("/Width 7 /Height 3 /ColorSpace ") + space.name;
                QByteArray narrowEntries = entries, wideEntries = entries;
                // Decode gives the output range and does not depend on the depth, so both forms
                // take the same array.
                if (variant == 1) {
                    const QByteArray decode = " /Decode [" + (space.decode + " ").repeated(n) + "]";
                    narrowEntries += decode;
                    wideEntries += decode;
                } else if (variant == 2) {
                    // Colour keys are compared with raw samples, so the key 1 has to be multiplied
                    // by the scale for the 16-bit form.
                    narrowEntries += " /Mask [" + QByteArray("1 1 ").repeated(n) + "]";
                    wideEntries += " /Mask ["
                                   + (QByteArray::number(scale) + " " + QByteArray::number(scale) + " ").repeated(n)
                                   + "]";
                }
                // The 16-bit decode serves as the reference. Both go through decodeObject, so the
                // sample depth and the keys scaled to it are the differences between them.
                const auto ours = decodeObject(
                    {{10, image(narrowEntries + " /BitsPerComponent " + QByteArray::number(depth), narrow)}});
                const auto reference = decodeObject({{10, image(wideEntries + " /BitsPerComponent 16", wide)}});
                ASSERT_FALSE(ours.image.isNull());
                ASSERT_EQ(ours.image.size(), reference.image.size());
                for (int y = 0; y < height; ++y)
                    for (int x = 0; x < width; ++x)
                        ASSERT_EQ(ours.image.pixel(x, y), reference.image.pixel(x, y)) << x << "," << y;
                // Equal images alone would also result if both decodes ignored the keys. The first
                // pixel of row 1 holds the keyed value, so it has to be clear.
                if (variant == 2) {
                    EXPECT_EQ(qAlpha(ours.image.pixel(0, 1)), 0);
                }
            }
        }
    }
}

// A JPEG image drawn smaller than its samples reaches the raster device decoded at a fraction of
// its size, never smaller than the pixels it covers, and paints the page as the whole image did
// within the difference of the two downscalings; where it is drawn larger it comes whole.
TEST(Images, JpegDecodedAtTheSizeItIsDrawn)
{
    // Red and green rise smoothly across the picture, while blue jumps between 0 and 200 in
    // diagonal stripes, which gives hard edges where two ways of scaling down can differ.
    QImage picture(400, 320, QImage::Format_RGB32);
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            picture.setPixel(x, y, qRgb((x * 255) / 399, (y * 255) / 319, ((x + y) / 40 % 2) * 200));
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(picture.save(&buffer, "JPEG", 95));

    // The size chosen has to cover the drawn area in both directions. For the turned image a
    // quarter would be 100 x 80, and 80 is less than the 90 pixels its height covers, so it comes
    // at half size.
    struct Case {
        QByteArray content;
        QSize expected;
    } cases[] = {
        {"q 60 0 0 48 10 10 cm /Im Do Q", {100, 80}},   // 60 x 48 pixels: a quarter is still larger
        {"q 40 0 0 30 10 10 cm /Im Do Q", {50, 40}},    // an eighth
        {"q 0 90 -90 0 100 0 cm /Im Do Q", {200, 160}}, // turned: 90 x 90 pixels
        {"q 380 0 0 300 10 10 cm /Im Do Q", {400, 320}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.content.toStdString());
        // The dictionary states the full size in each case. The reduction must come from the drawn
        // size and not from these entries.
        const QMap<int, QByteArray> objects = {
            {10, image("/Width 400 /Height 320 /BitsPerComponent 8 /ColorSpace /DeviceRGB /Filter /DCTDecode", jpeg)}};
        ImageRecorder device;
        renderImagePage(device, "[0 0 400 400]", c.content, objects);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_EQ(device.images.size(), 1);
        EXPECT_EQ(device.images[0].size(), c.expected);
        // At full size nothing was reduced, so there is no second scaling to compare with.
        if (c.expected.width() == 400)
            continue;
        // The page as the whole image paints it.
        ImageRecorder whole;
        // The second page is painted by calling the device directly, in the order the interpreter
        // would use: begin the page, draw, end the page.
        whole.beginPage(1, 400, 400, 0, {});
        const auto full = decodeObject(objects);
        ASSERT_FALSE(full.image.isNull());
        teskpdf::PdfMatrix matrix{};
        const QList<QByteArray> words = c.content.split(' ');
        // Splitting at single spaces puts q at index 0 and the six matrix numbers at 1 to 6. A
        // content string written in another form would break this.
        matrix = {words[1].toDouble(), words[2].toDouble(), words[3].toDouble(),
                  words[4].toDouble(), words[5].toDouble(), words[6].toDouble()};
        whole.drawImage(full.image, matrix, teskpdf::DeviceGState(), false);
        whole.endPage();
        // Both pages are brought to one format, so that their pixels can be compared channel by
        // channel.
        const QImage a = device.image().convertToFormat(QImage::Format_ARGB32);
        const QImage b = whole.image().convertToFormat(QImage::Format_ARGB32);
        ASSERT_EQ(a.size(), b.size());
        // The mean is taken over the whole page, the untouched part included: 400 x 400 pixels
        // have 480000 colour values, so the limit of 4 allows a total below 1920000.
        qint64 total = 0, count = 0;
        for (int y = 0; y < a.height(); ++y)
            for (int x = 0; x < a.width(); ++x) {
                const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
                if (p == q)
                    continue;
                total += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q));
                ++count;
            }
        // Edges of the stripes differ where one scaling averages and the other samples; on
        // average a pixel stays within a few levels.
        EXPECT_LT(double(total) / (a.width() * a.height() * 3), 4.0);
    }
}

// An image of samples drawn smaller than they are reaches the raster device averaged down by a
// power of two: every pixel the mean of the samples' pixels it stands for (fewer at the edges),
// missing data counting as clear; with a soft mask it comes whole.
TEST(Images, SamplesAveragedToTheSizeTheyAreDrawn)
{
    // Neither side is a multiple of 4: 61 is 15 blocks and one column, 45 is 11 blocks and one
    // row. The last blocks are therefore one sample wide or high and test the partial averages.
    const int width = 61, height = 45;
    QByteArray samples;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            samples.append(char(x * 4)).append(char(y * 5)).append(char((x * y) % 256));
    // Three bytes a pixel for 61 + 20 pixels drops the whole of row 44 and the last 20 pixels of
    // row 43, which keeps its first 41.
    const QByteArray cut = samples.left(samples.size() - 3 * (width + 20));
    const QByteArray entries = "/Width 61 /Height 45 /BitsPerComponent 8 /ColorSpace /DeviceRGB";
    // extra goes into the dictionary of the image and more holds the objects it refers to. The
    // soft mask case expects a reduction of 1, that is, the image at its full size.
    struct Case {
        const char *name;
        QByteArray data;
        QByteArray extra;
        QMap<int, QByteArray> more;
        int reduction;
    } cases[] = {
        {"whole data", samples, "", {}, 4},
        {"the last row and a half missing", cut, "", {}, 4},
        {"a soft mask",
         samples,
         " /SMask 11 0 R",
         {{11, image("/Width 1 /Height 1 /BitsPerComponent 8 /ColorSpace /DeviceGray", "\xFF")}},
         1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QMap<int, QByteArray> objects = c.more;
        objects.insert(10, image(entries + c.extra, c.data));
        QImage full, drawn;
        drawAtReduction(objects, QSize(width, height), c.reduction, &full, &drawn);
        ASSERT_FALSE(HasFatalFailure());
        const int r = c.reduction;
        // The size was already checked by drawAtReduction, and without a reduction there are no
        // averages to work out.
        if (r == 1)
            continue;
        for (int y = 0; y < drawn.height(); ++y)
            for (int x = 0; x < drawn.width(); ++x) {
                // Colours are summed weighted by alpha, so clear samples do not pull the mean
                // towards the white they carry. In the cut image the block at 10, 10 has 13 of its
                // 16 samples, which gives an alpha of 255 * 13 / 16, about 207, while its colour
                // is the mean of those 13.
                double a = 0, red = 0, green = 0, blue = 0;
                int count = 0;
                // The limits cut the block off at the image edge, and count then holds the number
                // of samples really covered, which is 4 or 1 where a block is a single sample wide
                // or high.
                for (int sy = y * r; sy < std::min(height, y * r + r); ++sy)
                    for (int sx = x * r; sx < std::min(width, x * r + r); ++sx, ++count) {
                        const QRgb p = full.pixel(sx, sy);
                        a += qAlpha(p);
                        red += qRed(p) * qAlpha(p);
                        green += qGreen(p) * qAlpha(p);
                        blue += qBlue(p) * qAlpha(p);
                    }
                const QRgb got = drawn.pixel(x, y);
                // Rounding to the nearest level can be off by 0.5. The extra 0.01 leaves room for
                // floating-point error.
                ASSERT_NEAR(qAlpha(got), a / count, 0.51) << x << "," << y;
                // Where the block is fully clear, as in the bottom row of the cut image, there is
                // no colour to compare and a would be a divisor of zero.
                if (a > 0) {
                    ASSERT_NEAR(qRed(got), red / a, 0.51) << x << "," << y;
                    ASSERT_NEAR(qGreen(got), green / a, 0.51) << x << "," << y;
                    ASSERT_NEAR(qBlue(got), blue / a, 0.51) << x << "," << y;
                }
            }
    }
}

// Rows behind a PNG predictor, row r tagged tags[r % size]: coded so that undoing the predictor
// gives `rows` back.
QByteArray pngPredicted(const QByteArray &rows, int rowBytes, int pixelBytes, const QList<int> &tags)
{
    // The result is longer than rows by one byte a row, as each coded row starts with its tag.
    // Tags must lie between 0 and 4, because they index the predictions below.
    QByteArray coded;
    const auto *in = reinterpret_cast<const uchar *>(rows.constData());
    for (int r = 0; r * rowBytes < rows.size(); ++r) {
        const int tag = tags[r % tags.size()];
        coded.append(char(tag));
        const uchar *cur = in + r * rowBytes;
        const uchar *up = r > 0 ? cur - rowBytes : nullptr;
        for (int i = 0; i < rowBytes; ++i) {
            // The neighbours to the left, above and above left are read from the raw rows, since a
            // decoder has already restored them when it reaches this byte. Those outside the image
            // count as 0.
            const int a = i >= pixelBytes ? cur[i - pixelBytes] : 0;
            const int b = up ? up[i] : 0;
            const int c = up && i >= pixelBytes ? up[i - pixelBytes] : 0;
            const int p = a + b - c;
            // Paeth takes the neighbour closest to a + b - c, and on a tie prefers left, then
            // above, then above left. A decoder breaks ties the same way, so another order here
            // would give different bytes back.
            const int paeth = std::abs(p - a) <= std::abs(p - b) && std::abs(p - a) <= std::abs(p - c) ? a
                              : std::abs(p - b) <= std::abs(p - c)                                     ? b
                                                                                                       : c;
            // The entries stand in the order of the PNG filter types: none, left, above, mean of
            // the two, Paeth.
            const int predicted[] = {0, a, b, (a + b) / 2, paeth};
            // The difference wraps at 256: a byte 5 predicted as 250 is stored as 11, and 250 + 11
            // gives 5 again modulo 256.
            coded.append(char(cur[i] - predicted[tag]));
        }
    }
    return coded;
}

// A Flate image drawn smaller than its samples, whose rows are inflated one at a time into the
// averaged pixels, reaches the device exactly as its samples inflated whole and then drawn:
// with and without a PNG predictor (every tag), a stream cut short, parameters of another
// layout and the TIFF predictor (decoded whole), narrow samples. One that inflates beyond its
// bound is left out.
TEST(Images, FlateRowsDrawnAsTheirWholeSamples)
{
    const int width = 61, height = 45;
    QByteArray rgb, gray4;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x)
            rgb.append(char(x * 4 + y)).append(char(y * 5 + x % 7)).append(char((x * y) % 256));
        // Two 4-bit samples share a byte, so 61 samples need 31 bytes, the row length that is
        // passed to pngPredicted for this image.
        for (int x = 0; x < (width + 1) / 2; ++x)
            gray4.append(char((x * 37 + y * 11) % 256));
    }
    const QByteArray rgbEntries = "/Width 61 /Height 45 /BitsPerComponent 8 /ColorSpace /DeviceRGB";
    const QByteArray grayEntries = "/Width 61 /Height 45 /BitsPerComponent 4 /ColorSpace /DeviceGray";
    // Nine tags repeat over 45 rows, which is five full rounds. The order up and back down also
    // puts different tags after one another.
    const QList<int> everyTag{0, 1, 2, 3, 4, 4, 3, 2, 1};
    const QByteArray rgbTagged = pngPredicted(rgb, width * 3, 3, everyTag);
    // qCompress puts a four-byte length before the zlib stream. It is no part of a PDF Flate
    // stream and has to go.
    const auto zlib = [](const QByteArray &data) { return qCompress(data, 9).mid(4); };
    // Keeping three fifths of the compressed bytes makes the stream end in the middle of the
    // image.
    const auto cut = [](const QByteArray &data) { return data.left(data.size() * 3 / 5); };
    struct Case {
        const char *name;
        QByteArray entries;
        QByteArray stored;
        // Predictors 11, 12 and 15 are used over rows with mixed tags, so the tag of each row has
        // to decide and not the number. The other layout calls a row 183 columns of one component:
        // the row length is the same, but the left neighbour is 1 byte away instead of 3, and the
        // data is coded to match.
        QByteArray parms; // DecodeParms
    } cases[] = {
        {"no predictor", rgbEntries, zlib(rgb), ""},
        {"no predictor, cut short", rgbEntries, cut(zlib(rgb)), ""},
        {"PNG predictor", rgbEntries, zlib(rgbTagged), "<< /Predictor 15 /Colors 3 /Columns 61 >>"},
        {"PNG predictor in an array", rgbEntries, zlib(rgbTagged), "[<< /Predictor 12 /Colors 3 /Columns 61 >> null]"},
        {"PNG predictor, cut short", rgbEntries, cut(zlib(rgbTagged)), "<< /Predictor 15 /Colors 3 /Columns 61 >>"},
        {"PNG predictor of another layout", rgbEntries, zlib(pngPredicted(rgb, width * 3, 1, everyTag)),
         "<< /Predictor 15 /Columns 183 >>"},
        {"TIFF predictor", rgbEntries, zlib(rgb), "<< /Predictor 2 /Colors 3 /Columns 61 >>"},
        {"PNG predictor, 4-bit gray", grayEntries, zlib(pngPredicted(gray4, 31, 1, everyTag)),
         "<< /Predictor 11 /BitsPerComponent 4 /Columns 61 >>"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray parms = c.parms.isEmpty() ? QByteArray() : " /DecodeParms " + c.parms;
        QImage full, drawn;
        // This is the path under test: the filter stays in place, so rows can be averaged as they
        // are inflated.
        drawAtReduction({{10, image(c.entries + " /Filter /FlateDecode" + parms, c.stored)}}, QSize(width, height), 4,
                        &full, &drawn);
        ASSERT_FALSE(HasFatalFailure());
        // The same samples decoded whole, stored unfiltered.
        const teskpdf::CosObj parsed = teskpdf::parseCosObj(c.parms.isEmpty() ? "null" : c.parms);
        // In the array form the first entry belongs to the one filter of the image, so that is the
        // dictionary to apply.
        const teskpdf::CosObj dict = parsed.kind == teskpdf::CosObj::Array ? parsed.arrayData->first() : parsed;
        // The order matters: the predictor was applied before compression, so the data is inflated
        // first and the predictor undone after.
        const QByteArray samples = teskpdf::applyPredictor(dict.dictData.get(),
                                                           teskpdf::inflateBytes(c.stored, teskpdf::kMaxDecodedBytes));
        QImage plainFull, plain;
        drawAtReduction({{10, image(c.entries, samples)}}, QSize(width, height), 4, &plainFull, &plain);
        ASSERT_FALSE(HasFatalFailure());
        // Exact equality is asked for, unlike in the JPEG test, since both ways average the same
        // samples. For the cut streams this also means that both stop at the same sample.
        EXPECT_EQ(drawn, plain);
        EXPECT_EQ(full, plainFull);
    }

    // Zeros inflating past the bound of what the image needs (128 MiB at least): left out.
    const QByteArray bomb = zlib(QByteArray((qsizetype(128) << 20) + 4096, '\0'));
    ImageRecorder device;
    renderImagePage(device, "[0 0 100 100]", "q 15 0 0 11 10 10 cm /Im Do Q",
                    {{10, image(rgbEntries + " /Filter /FlateDecode", bomb)}});
    // Rendering has to succeed all the same, which renderImagePage asserts: the image is dropped
    // and the page goes on.
    EXPECT_TRUE(device.images.isEmpty());
}

// A large Flate image drawn small holds neither its samples nor its rows whole.
TEST(Images, FlateImageDrawnSmallHoldsNoSamples)
{
    const int width = 4000, height = 1500;
    QByteArray samples(qsizetype(width) * height * 3, Qt::Uninitialized);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width * 3; ++x)
            samples[qsizetype(y) * width * 3 + x] = char((x / 3) * 7 + y * 3 + x % 3);
    const QByteArray stored = qCompress(samples, 6).mid(4);
    // The samples are released before the measurement starts. Otherwise their 18 MB could be
    // reused during rendering and hide a decoder that holds the image whole.
    samples.clear();
    samples.squeeze();
    ImageRecorder device;
    // Growth is counted from here, so the compressed stream made above is not part of it.
    const testsupport::PeakMemory peak;
    // Without a reset the peak would still include the samples built above, and the figure would
    // say nothing about rendering.
    if (!peak.isReset())
        GTEST_SKIP() << "the peak resident size cannot be reset here";
    // 4000 samples over 60 points and 1500 over 22.5 are both about 67 to 1, so the image can be
    // reduced strongly in both directions.
    renderImagePage(
        device, "[0 0 100 100]", "q 60 0 0 22.5 10 10 cm /Im Do Q",
        {{10,
          image("/Width 4000 /Height 1500 /BitsPerComponent 8 /ColorSpace /DeviceRGB /Filter /FlateDecode", stored)}});
    ASSERT_EQ(device.images.size(), 1);
    // A width below 1000 shows that the reduction took place, without tying the test to one
    // factor.
    EXPECT_LT(device.images[0].width(), width / 4);
    // The samples are 18 MB; the page, its fixture and the drawn image a few.
    EXPECT_LT(peak.growth(), qint64(6) << 20);
}

// The same from a mapped file, with samples that do not compress: the compressed bytes are read
// where the file is mapped and given back as the decoder passes them, so neither they nor the
// samples are held whole.
TEST(Images, FlateImageOfAMappedFileHoldsNoStreamBytes)
{
    const int width = 4000, height = 1400;
    QString path;
    // The environment variable lets the file be placed elsewhere than in the system's temporary
    // directory. The directory and the file in it are removed when the test ends.
    QTemporaryDir dir(qEnvironmentVariable("TESK_TEST_TMP", QDir::tempPath()) + QStringLiteral("/flatemap-XXXXXX"));
    ASSERT_TRUE(dir.isValid());
    {
        // The inner scope frees the samples, the fixture and the built file before the
        // measurement, and closes the file so that its contents are written before it is mapped.
        QByteArray samples(qsizetype(width) * height * 3, Qt::Uninitialized);
        QRandomGenerator random(11);
        // The generator fills 32-bit words, hence the division by 4. 4000 * 1400 * 3 is 16800000
        // bytes, which divides evenly, so no byte is left unset.
        random.fillRange(reinterpret_cast<quint32 *>(samples.data()), samples.size() / 4);
        PdfFixture f;
        f.pageEntries = {"/MediaBox [0 0 100 100] /Resources << /XObject << /Im 10 0 R >> >>"};
        f.pageContents = {"q 60 0 0 21 10 10 cm /Im Do Q"};
        f.objects = {{10, image("/Width 4000 /Height 1400 /BitsPerComponent 8 /ColorSpace /DeviceRGB "
                                "/Filter /FlateDecode",
                                qCompress(samples, 1).mid(4))}};
        path = dir.filePath(QStringLiteral("noise.pdf"));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The size confirms that the noise did not compress: with a small file the memory limit
        // below would prove nothing. A failed write gives -1 and is caught here as well.
        ASSERT_GT(file.write(f.build()), qint64(16) << 20);
    }
    ImageRecorder device;
    const testsupport::PeakMemory peak;
    if (!peak.isReset())
        GTEST_SKIP() << "the peak resident size cannot be reset here";
    {
        // The document is opened on the mapping and not on a byte array, which is what sets this
        // test apart from the one before.
        const std::shared_ptr<const teskpdf::MappedFile> mapped = teskpdf::MappedFile::map(path);
        ASSERT_TRUE(mapped);
        auto document = teskpdf::PdiDocument::open(mapped, path, QString(), false);
        PsContentInterp interp(document.get(), &device);
        QString error;
        ASSERT_TRUE(interp.renderPage(1, &error)) << error.toStdString();
    }
    ASSERT_EQ(device.images.size(), 1);
    EXPECT_LT(device.images[0].width(), width / 4);
    // The compressed bytes are 16.8 MB, the samples as many; a few MB of the mapping stay
    // mapped between two give-backs.
    EXPECT_LT(peak.growth(), qint64(10) << 20);
}

// A JPEG 2000 image drawn smaller than its samples reaches the raster device decoded at reduced
// resolution levels: the size of its samples divided by the reduction, the pixels close to the
// whole decode averaged around the samples they stand for. With a soft mask it comes whole.
TEST(Images, Jpeg2000DecodedAtTheSizeItIsDrawn)
{
    // Neither side divides by 8, and the ramps below are smooth, so a wavelet level and a plain
    // average give nearly the same values.
    const int width = 203, height = 97;
    std::vector<int> red, green, blue;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            red.push_back(x * 255 / width);
            green.push_back(y * 255 / height);
            blue.push_back((x + y) * 255 / (width + height));
        }
    const auto component = [](std::vector<int> samples) {
        codectest::J2kComponent c;
        c.samples = std::move(samples);
        return c;
    };
    const QByteArray jp2 = codectest::encodeJpeg2000(width, height, {component(red), component(green), component(blue)},
                                                     OPJ_CLRSPC_SRGB, true, 6);
    ASSERT_FALSE(jp2.isEmpty());
    // No colour space or depth is given, since JPEG 2000 data carries both itself.
    const QByteArray entries = "/Width 203 /Height 97 /Filter /JPXDecode";
    struct Case {
        const char *name;
        QByteArray extra;
        QMap<int, QByteArray> more;
        int reduction;
    } cases[] = {
        {"drawn an eighth of its size", "", {}, 8},
        {"a soft mask",
         " /SMask 11 0 R",
         {{11, image("/Width 1 /Height 1 /BitsPerComponent 8 /ColorSpace /DeviceGray", "\xFF")}},
         1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QMap<int, QByteArray> objects = c.more;
        objects.insert(10, image(entries + c.extra, jp2));
        QImage full, drawn;
        drawAtReduction(objects, QSize(width, height), c.reduction, &full, &drawn);
        ASSERT_FALSE(HasFatalFailure());
        const int r = c.reduction;
        if (r == 1)
            continue;
        // The reduced samples are aligned on every r-th sample of the whole image.
        double total = 0;
        int count = 0;
        // The first row and column are left out because their blocks would start at -4. At the far
        // end the block of x = 24 stops before 196 and that of y = 11 before 92, both inside the
        // image.
        for (int y = 1; y < height / r; ++y)
            for (int x = 1; x < width / r; ++x) {
                double sums[3] = {0, 0, 0};
                // The block is centred on the sample the pixel is aligned with: for r = 8 and y =
                // 1 it covers rows 4 to 11, not 8 to 15 as in plain averaging.
                for (int sy = y * r - r / 2; sy < y * r + r - r / 2; ++sy)
                    for (int sx = x * r - r / 2; sx < x * r + r - r / 2; ++sx) {
                        const QRgb p = full.pixel(sx, sy);
                        sums[0] += qRed(p);
                        sums[1] += qGreen(p);
                        sums[2] += qBlue(p);
                    }
                const QRgb got = drawn.pixel(x, y);
                const int values[3] = {qRed(got), qGreen(got), qBlue(got)};
                for (int k = 0; k < 3; ++k) {
                    const double difference = std::abs(sums[k] / (r * r) - values[k]);
                    // Two limits work together: a single value may be off by nearly 6 levels, but
                    // the mean below 2 rules out a shift of the whole image.
                    EXPECT_LT(difference, 6) << x << "," << y;
                    total += difference;
                    ++count;
                }
            }
        EXPECT_LT(total / count, 2.0);
    }
}

TEST(Images, DeviceCalls)
{
    // expected is the start of the one line between beginPage and endPage, or empty when nothing
    // may be drawn.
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
        // The cases share one resource dictionary. Those with inline images have no object 10 and
        // never name /Im, so the reference is left unused.
        f.pageEntries = {
            "/MediaBox [0 0 100 100] /Resources << /XObject << /Im 10 0 R >> /ColorSpace << /CS0 "
            "[/Separation /None /DeviceGray << /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 1 >>] >> >>"};
        f.pageContents = {c.content};
        f.objects = c.objects;
        const QByteArrayList lines = runPage(f);
        SCOPED_TRACE(c.name);
        if (c.expected.isEmpty()) {
            // The two lines are beginPage and endPage. The None separation must keep the mask from
            // reaching the device at all.
            EXPECT_EQ(lines.size(), 2) << text(lines);
            continue;
        }
        // Exactly three lines mean a single draw. For the data that contains EI, this also shows
        // that the bytes after it cause no second call.
        ASSERT_EQ(lines.size(), 3) << text(lines);
        // The rest of the line is not compared, so a case spells out as much as it is about, such
        // as the fill colour of the image mask.
        EXPECT_TRUE(lines[1].startsWith(c.expected)) << lines[1].data();
    }
}

// An image drawn again on a page comes out as its first draw did: under other resources its
// colour-space name means another space, pass-through data reaches the device every time,
// and every draw counts against the page's operation bound.
TEST(Images, RepeatedDrawsDecodeAsTheFirst)
{
    // The squares are 10 wide and start at 0, 15 and 30, so the columns 5, 20 and 35 sampled below
    // lie in their middles.
    const QByteArray drawThrice =
        "q 10 0 0 10 0 0 cm /Im Do Q q 10 0 0 10 15 0 cm /Im Do Q q 10 0 0 10 30 0 cm /Im Do Q";
    PdfFixture f;
    f.pageEntries = {"/MediaBox [0 0 40 40] /Resources << /XObject << /Im 10 0 R /Fm 11 0 R >> "
                     "/ColorSpace << /CS0 [/Indexed /DeviceRGB 0 <FF0000>] >> >>"};
    // The form is moved up by 20, so its squares cover heights 20 to 30. Pixel rows count from the
    // top of the 40-point page, which puts them at rows 10 to 20 and those of the page at 30 to
    // 40.
    f.pageContents = {drawThrice + " q 1 0 0 1 0 20 cm /Fm Do Q"};
    // The sample 0 is an index into /CS0, which is red in the page's resources and blue in the
    // form's. A decoded image reused without regard to the resources would paint the upper row
    // red.
    f.objects = {{10, image("/Width 1 /Height 1 /BitsPerComponent 8 /ColorSpace /CS0", QByteArray(1, '\0'))},
                 {11, stream("/Type /XObject /Subtype /Form /BBox [0 0 40 20] /Resources << /XObject << /Im 10 0 R >> "
                             "/ColorSpace << /CS0 [/Indexed /DeviceRGB 0 <0000FF>] >> >>",
                             drawThrice)}};
    auto document = teskpdf::PdiDocument::open(f.build(), QStringLiteral("fixture"), QString(), false);
    QString error;
    // At 72 dots per inch a point is one pixel, so page positions can be used as pixel positions.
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
    // Six draws stand between beginPage and endPage. A repeated draw that lost the CMYK data would
    // show up as another kind of line.
    ASSERT_EQ(lines.size(), 8) << text(lines);
    for (int i = 1; i <= 6; ++i)
        EXPECT_TRUE(lines[i].startsWith("drawCmykImage 2 1 ")) << lines[i].data();

    // 64 x 64 pixels charge 128 operations a draw: six draws pass 700 only when each counts.
    PdfFixture large = cmyk;
    large.objects = {
        {10, image("/Width 64 /Height 64 /BitsPerComponent 8 /ColorSpace /DeviceGray", QByteArray(64 * 64, 'x'))}};
    RunOptions bound;
    // Five draws charge 5 * 128 = 640 and stay below the bound on their own, while six charge 768.
    // If repeated draws were free, the total would stay far below 700.
    bound.maxOperations = 700;
    const QByteArrayList bounded = runPage(large, bound);
    ASSERT_FALSE(bounded.isEmpty());
    // Going over the bound ends the trace with an error line in place of endPage.
    EXPECT_TRUE(bounded.last().startsWith("error ")) << text(bounded);
}

} // namespace
