// Image records from file bytes: the JPEG marker reader, TIFF structures, decoded pictures,
// TIFF pages and mask samples.
#include "engine/cos/pdf_exception.h"
#include "engine/resources/pdf_image.h"

#include "../codecs/codec_test_util.h"
#include "image_test_support.h"

#include <QBuffer>
#include <QColorSpace>
#include <QFile>

#include <gtest/gtest.h>

#include <functional>

using namespace teskpdf;
using namespace resourcetest;

namespace {

// Most significant byte first, as JPEG segments and MM files store numbers; only the low 16 bits
// are kept. 300 gives 01 2C.
QByteArray be16(int v)
{
    return QByteArray(1, char((v >> 8) & 0xFF)) + QByteArray(1, char(v & 0xFF));
}

// The length field counts its own two bytes and the payload but not the marker, so a 12-byte
// payload is announced as 14.
QByteArray segment(quint8 marker, const QByteArray &payload)
{
    return QByteArray("\xFF") + char(marker) + be16(int(payload.size()) + 2) + payload;
}

// Writes a frame header. The parameters are width, then height, but the segment stores the height
// first. All components get the same entry, since the tests look only at their number.
QByteArray sof(int precision, int width, int height, int components)
{
    QByteArray payload = QByteArray(1, char(precision)) + be16(height) + be16(width) + char(components);
    for (int i = 0; i < components; ++i)
        payload += QByteArray::fromHex("011100");
    return segment(0xC0, payload);
}

// units 0 gives a mere aspect ratio, 1 means dots per inch and 2 dots per centimetre. The literal
// needs its explicit length 7, because it would otherwise end at the embedded zero byte.
QByteArray jfif(int units, int x, int y)
{
    return segment(0xE0, QByteArray("JFIF\0\x01\x02", 7) + char(units) + be16(x) + be16(y) + QByteArray(2, '\0'));
}

QByteArray adobe(int transform)
{
    return segment(0xEE, QByteArray("Adobe\0\x64\0\0\0\0", 11) + char(transform));
}

// The chunk count is fixed at 2, which is why the tests pass only the sequence numbers 1 and 2.
QByteArray iccChunk(int sequence, const QByteArray &data)
{
    return segment(0xE2, QByteArray("ICC_PROFILE\0", 12) + char(sequence) + char(2) + data);
}

QByteArray exifOrientation(int value)
{
    // Little-endian TIFF: header, one directory at 8 with one SHORT entry, no next directory.
    const QByteArray tiff = QByteArray::fromHex("49492A0008000000"
                                                "0100"
                                                "120103000100000000000000"
                                                "00000000");
    QByteArray patched = tiff;
    // The value follows the 8-byte header, the 2-byte entry count and 8 bytes of tag, type and
    // count, so it starts at 18. As the data is little-endian, this one byte holds any value up to
    // 255.
    patched[8 + 2 + 8] = char(value);
    return segment(0xE1, QByteArray("Exif\0\0", 6) + patched);
}

QByteArray jpegOf(const QByteArray &segments)
{
    return QByteArray("\xFF\xD8") + segments + QByteArray("\xFF\xD9");
}

} // namespace

// Every case ends up as a 10 x 5 picture with 8-bit samples, so those checks are shared and the
// table lists only what differs. Without a segment that says otherwise, the record has 72 dpi,
// orientation 1 and no inversion.
TEST(ReadJpeg, MarkerFields)
{
    struct Case {
        const char *what;
        QByteArray data;
        double dpiX, dpiY;
        int components;
        bool adobeInverted;
        int orientation;
    };
    // 118 dots per cm times 2.54 is 299.72 dpi. The Adobe flag needs four components and the
    // segment together, whatever the transform. Orientation 9 lies outside 1 to 8 and falls back
    // to 1. In the later-SOF case the 10 x 5 header must replace the 1 x 1 one.
    const Case cases[] = {
        {"units 2, 118 per cm", jpegOf(jfif(2, 118, 118) + sof(8, 10, 5, 3)), 299.72, 299.72, 3, false, 1},
        {"units 0 keep 72", jpegOf(jfif(0, 300, 300) + sof(8, 10, 5, 1)), 72, 72, 1, false, 1},
        {"units 1", jpegOf(jfif(1, 300, 150) + sof(8, 10, 5, 1)), 300, 150, 1, false, 1},
        {"Adobe CMYK transform 0", jpegOf(adobe(0) + sof(8, 10, 5, 4)), 72, 72, 4, true, 1},
        {"Adobe CMYK transform 1", jpegOf(adobe(1) + sof(8, 10, 5, 4)), 72, 72, 4, true, 1},
        {"Adobe YCCK transform 2", jpegOf(adobe(2) + sof(8, 10, 5, 4)), 72, 72, 4, true, 1},
        {"CMYK without Adobe segment", jpegOf(sof(8, 10, 5, 4)), 72, 72, 4, false, 1},
        {"RGB with Adobe segment", jpegOf(adobe(0) + sof(8, 10, 5, 3)), 72, 72, 3, false, 1},
        {"Exif orientation 6", jpegOf(exifOrientation(6) + sof(8, 10, 5, 3)), 72, 72, 3, false, 6},
        {"Exif orientation 9 ignored", jpegOf(exifOrientation(9) + sof(8, 10, 5, 3)), 72, 72, 3, false, 1},
        {"later SOF wins", jpegOf(sof(8, 1, 1, 1) + sof(8, 10, 5, 3)), 72, 72, 3, false, 1},
        {"fill bytes and restart markers", QByteArray("\xFF\xD8\x00\x00\xFF\xD0", 6) + sof(8, 10, 5, 3), 72, 72, 3,
         false, 1},
    };
    for (const Case &c : cases) {
        const std::unique_ptr<PdfImage> image = readJpeg(c.data, "x.jpg");
        ASSERT_TRUE(image) << c.what;
        EXPECT_EQ(image->width, 10) << c.what;
        EXPECT_EQ(image->height, 5) << c.what;
        EXPECT_EQ(image->bitsPerComponent, 8) << c.what;
        EXPECT_NEAR(image->dpiX, c.dpiX, 1e-9) << c.what;
        EXPECT_NEAR(image->dpiY, c.dpiY, 1e-9) << c.what;
        EXPECT_EQ(image->components, c.components) << c.what;
        EXPECT_EQ(image->adobeInverted, c.adobeInverted) << c.what;
        EXPECT_EQ(image->orientation, c.orientation) << c.what;
        EXPECT_EQ(image->filter, "DCTDecode") << c.what;
        EXPECT_EQ(image->samples, c.data) << c.what; // kept whole, untouched
    }

    // ICC chunks are joined by sequence number; a repeated number replaces the earlier chunk.
    const QByteArray icc = jpegOf(iccChunk(2, "second") + iccChunk(1, "old") + iccChunk(1, "first-") + sof(8, 2, 2, 3));
    EXPECT_EQ(readJpeg(icc, "icc.jpg")->iccProfile, "first-second");

    const QByteArray rotated = jpegOf(exifOrientation(6) + sof(8, 10, 5, 3));
    EXPECT_EQ(readImageData(rotated, "jpeg", "r.jpg", 1, true)->orientation, 1);
    EXPECT_EQ(readImageData(rotated, "auto", "r.jpg", 1, false)->orientation, 6);
    // This function reports 0 for a file without an orientation, whereas the image record uses 1
    // for it.
    EXPECT_EQ(jpegExifOrientation(rotated), 6);
    EXPECT_EQ(jpegExifOrientation(jpegOf(sof(8, 1, 1, 1))), 0);
}

// Data with the wrong start, or of only three bytes, is refused as not being a JPEG image; data
// that starts well but has no usable frame header is called corrupt. The type names vary on
// purpose: jpeg, jpg, JPEG, auto and the empty string all lead to the JPEG reader.
TEST(ReadJpeg, Errors)
{
    struct Case {
        const char *what;
        QByteArray data;
        const char *type;
        int code;
        const char *message;
    };
    // In the cut case left(7) keeps the marker, the length, the precision and the height (2 + 2 +
    // 1 + 2 bytes), so the width is already missing.
    const Case cases[] = {
        {"two components", jpegOf(sof(8, 10, 5, 2)), "jpeg", 5000, "Corrupt JPEG image 'in.jpg'"},
        {"five components", jpegOf(sof(8, 10, 5, 5)), "jpg", 5000, "Corrupt JPEG image 'in.jpg'"},
        {"zero width", jpegOf(sof(8, 0, 5, 3)), "jpeg", 5000, "Corrupt JPEG image 'in.jpg'"},
        {"SOI only, auto", QByteArray("\xFF\xD8\xFF\xD9", 4), "auto", 5000, "Corrupt JPEG image 'in.jpg'"},
        {"SOF cut by the end", QByteArray("\xFF\xD8") + sof(8, 10, 5, 3).left(7), "", 5000,
         "Corrupt JPEG image 'in.jpg'"},
        {"PNG given as jpeg", QByteArray("\x89PNG\r\n\x1a\n....", 12), "JPEG", 5000,
         "File 'in.jpg' is not a JPEG image"},
        {"three bytes", QByteArray("\xFF\xD8\xFF", 3), "jpeg", 5000, "File 'in.jpg' is not a JPEG image"},
        // PDF's DCT data carries 8-bit samples only.
        {"12-bit samples", jpegOf(sof(12, 10, 5, 3)), "jpeg", 5000,
         "JPEG image 'in.jpg' has 12-bit samples; only 8-bit JPEG data can be embedded"},
    };
    for (const Case &c : cases) {
        const PdfException e = failure([&] { readImageData(c.data, c.type, "in.jpg", 1, false); });
        EXPECT_EQ(e.code, c.code) << c.what;
        EXPECT_EQ(e.message.toStdString(), c.message) << c.what;
    }
}

// Builds the same two-directory file in both byte orders, so each lookup is checked for II and MM
// data. Lookups take a directory's offset, not its index; ifdOffset() turns the one into the
// other.
TEST(TiffStructureTest, DirectoriesTagsAndValues)
{
    for (bool little : {true, false}) {
        auto u16 = [little](int v) { return little ? QByteArray(1, char(v & 0xFF)) + char((v >> 8) & 0xFF) : be16(v); };
        // Bytes and words must change order together: 70000 becomes 70 11 01 00 in little-endian
        // data and 00 01 11 70 in big-endian data.
        auto u32 = [&](quint32 v) { return little ? u16(v & 0xFFFF) + u16(v >> 16) : u16(v >> 16) + u16(v & 0xFFFF); };
        // An entry takes 12 bytes, the last four for the value. A SHORT is padded with zeros on
        // the right in either byte order.
        auto entry = [&](int tag, int type, quint32 count, const QByteArray &value) {
            return u16(tag) + u16(type) + u32(count) + value.leftJustified(4, '\0');
        };
        // Directory 0 at 8 with three entries, directory 1 after it, then the long values.
        QByteArray tiff = QByteArray(little ? "II" : "MM") + u16(42) + u32(8);
        // 8 + 2 + 36 + 4 = 50: header, entry count, three entries and the link to the next
        // directory. In the same way the long values start at 50 + 2 + 12 + 4 = 68.
        const int dir1 = 8 + 2 + 3 * 12 + 4;
        const int values = dir1 + 2 + 12 + 4;
        // Three LONGs do not fit the four-byte field, so the second entry holds their offset, 68,
        // instead of the values. A single SHORT sits in the field itself.
        tiff += u16(3) + entry(256, 3, 1, u16(640)) + entry(273, 4, 3, u32(values)) + entry(300, 5, 1, u32(1))
                + u32(dir1);
        tiff += u16(1) + entry(259, 3, 1, u16(7)) + u32(0);
        tiff += u32(100) + u32(200) + u32(70000);
        const TiffStructure s(tiff, 0);
        ASSERT_TRUE(s.isValid()) << little;
        EXPECT_EQ(s.ifdOffset(0), 8);
        EXPECT_EQ(s.ifdOffset(1), dir1);
        // The link of the last directory is 0, and 0 is also the answer for a directory that does
        // not exist.
        EXPECT_EQ(s.ifdOffset(2), 0);
        EXPECT_EQ(s.tiffTagValue(8, 256, 0), 640);
        EXPECT_EQ(s.values(s.findTag(8, 273), 65536), (QList<qint64>{100, 200, 70000}));
        EXPECT_TRUE(s.values(s.findTag(8, 273), 2).isEmpty()); // more than the maximum
        EXPECT_EQ(s.tiffTagValue(8, 300, -5), -5);             // RATIONAL gives no values
        // The search stays within one directory: tag 259 exists only in the second one.
        EXPECT_EQ(s.findTag(8, 259), -1);
        EXPECT_EQ(s.tiffTagValue(dir1, 259, 1), 7);
        EXPECT_EQ(s.readU32(1000), 0u); // outside the data
    }
    EXPECT_FALSE(TiffStructure(QByteArray("II*\0\x08\0\0", 7), 0).isValid());
    EXPECT_FALSE(TiffStructure(QByteArray("XX*\0\x08\0\0\0", 8), 0).isValid());

    // A directory that points at itself: a far page index ends at once instead of circling.
    const QByteArray loop = QByteArray::fromHex("49492A0008000000"
                                                "0000"
                                                "08000000");
    const TiffStructure s(loop, 0);
    EXPECT_EQ(s.ifdOffset(2000000000), 0);
    EXPECT_EQ(s.ifdOffset(1), 8);
}

// Converts pictures of several QImage formats and checks the layout each one gets. Components, bit
// depth, palette and soft mask depend on the format and also on the colours the picture really
// has.
TEST(ImageFromQImage, SampleLayouts)
{
    // RGB with alpha: 8-bit samples and the alpha values as soft mask.
    QImage argb(2, 1, QImage::Format_ARGB32);
    // Opaque red, then blue with alpha 64, which is 40 in hex. The blue sample must stay FF:
    // colours are not multiplied by alpha.
    argb.setPixel(0, 0, qRgba(255, 0, 0, 255));
    argb.setPixel(1, 0, qRgba(0, 0, 255, 64));
    auto image = imageFromQImage(argb);
    EXPECT_EQ(image->components, 3);
    EXPECT_EQ(image->bitsPerComponent, 8);
    EXPECT_EQ(image->samples, QByteArray::fromHex("FF00000000FF"));
    EXPECT_EQ(image->softMask, QByteArray::fromHex("FF40"));

    // 16-bit gray, high byte first.
    QImage gray16(2, 1, QImage::Format_Grayscale16);
    // This writes in the machine's own byte order, while the samples must come out high byte
    // first. On a little-endian machine 0x1234 lies in memory as 34 12 and has to be swapped.
    reinterpret_cast<quint16 *>(gray16.scanLine(0))[0] = 0x1234;
    reinterpret_cast<quint16 *>(gray16.scanLine(0))[1] = 0xFF01;
    image = imageFromQImage(gray16);
    EXPECT_EQ(image->components, 1);
    EXPECT_EQ(image->bitsPerComponent, 16);
    EXPECT_EQ(image->samples, QByteArray::fromHex("1234FF01"));

    // 16-bit RGBA: 16-bit colour and the high byte of alpha.
    QImage rgba64(1, 1, QImage::Format_RGBA64);
    reinterpret_cast<QRgba64 *>(rgba64.scanLine(0))[0] = QRgba64::fromRgba64(0x0102, 0x0304, 0x0506, 0x8090);
    image = imageFromQImage(rgba64);
    EXPECT_EQ(image->bitsPerComponent, 16);
    EXPECT_EQ(image->samples, QByteArray::fromHex("010203040506"));
    EXPECT_EQ(image->softMask, QByteArray::fromHex("80"));

    // 1-bit images: black/white copied, white/black inverted, other colours a palette.
    struct Mono {
        QRgb entry0, entry1;
        QImage::Format format;
        int topBits; // the three pixels' bits (the row's padding bits are not compared)
        bool indexed;
        const char *palette;
    };
    // The pixels are 1, 0, 1. With entry 1 white the top bits are 101, or A0; with entry 0 white
    // they turn into 010, or 40. MonoLSB keeps its first pixel in the lowest bit, yet the result
    // must have it in the highest.
    const Mono monos[] = {
        {qRgb(0, 0, 0), qRgb(255, 255, 255), QImage::Format_Mono, 0xA0, false, ""},
        {qRgb(255, 255, 255), qRgb(0, 0, 0), QImage::Format_Mono, 0x40, false, ""},
        {qRgb(255, 0, 0), qRgb(0, 0, 255), QImage::Format_MonoLSB, 0xA0, true, "ff00000000ff"},
    };
    for (const Mono &m : monos) {
        QImage mono(3, 1, m.format);
        mono.setColorTable({m.entry0, m.entry1});
        mono.setPixel(0, 0, 1);
        mono.setPixel(1, 0, 0);
        mono.setPixel(2, 0, 1);
        image = imageFromQImage(mono);
        EXPECT_EQ(image->components, 1);
        EXPECT_EQ(image->bitsPerComponent, 1);
        ASSERT_EQ(image->samples.size(), 1);
        EXPECT_EQ(quint8(image->samples[0]) & 0xE0, m.topBits);
        EXPECT_EQ(image->indexed, m.indexed);
        EXPECT_EQ(image->palette.toHex(), m.palette);
    }

    // Palette images: opaque ones stay indexed, a translucent entry makes RGB with alpha.
    QImage indexed(2, 1, QImage::Format_Indexed8);
    indexed.setColorTable({qRgb(10, 20, 30), qRgb(40, 50, 60)});
    indexed.setPixel(0, 0, 1);
    indexed.setPixel(1, 0, 0);
    image = imageFromQImage(indexed);
    EXPECT_TRUE(image->indexed);
    EXPECT_EQ(image->components, 1);
    EXPECT_EQ(image->samples, QByteArray::fromHex("0100"));
    EXPECT_EQ(image->palette, QByteArray::fromHex("0a141e28323c"));
    // Same pixels, new table: entry 1 is now fully transparent. The pixels use entries 1 and 0, so
    // the soft mask is 00 FF, in pixel order and not in table order.
    indexed.setColorTable({qRgba(10, 20, 30, 255), qRgba(40, 50, 60, 0)});
    image = imageFromQImage(indexed);
    EXPECT_FALSE(image->indexed);
    EXPECT_EQ(image->components, 3);
    EXPECT_EQ(image->softMask, QByteArray::fromHex("00ff"));

    // Gray without alpha, resolution from dots per metre, and the colour space's profile.
    QImage gray(1, 1, QImage::Format_RGB32);
    gray.fill(qRgb(7, 7, 7));
    // Dots per metre times 0.0254 gives dpi: 3780 becomes 96.012 and 11811 becomes 299.9994,
    // without rounding to whole numbers.
    gray.setDotsPerMeterX(3780);
    gray.setDotsPerMeterY(11811); // 300 dpi
    gray.setColorSpace(QColorSpace(QColorSpace::SRgb));
    image = imageFromQImage(gray);
    EXPECT_EQ(image->components, 1);
    EXPECT_EQ(image->samples, QByteArray(1, 7));
    EXPECT_NEAR(image->dpiX, 96.012, 1e-9);
    EXPECT_NEAR(image->dpiY, 299.9994, 1e-9);
    // The record keeps the RGB profile although the samples are gray. ImageXObjects.Dictionaries
    // checks that such a picture is written as /DeviceGray.
    EXPECT_EQ(image->iccProfile, QColorSpace(QColorSpace::SRgb).iccProfile());
}

// Reads a two-page TIFF by page number, then data that must be refused. The two pages differ in
// size and colour, so either property identifies the page that was read.
TEST(ReadQtImage, PagesAndDamagedFiles)
{
    const QString dir = codectest::tempDir();
    QImage red(4, 3, QImage::Format_RGB32);
    red.fill(qRgb(255, 0, 0));
    QImage blue(5, 2, QImage::Format_RGB32);
    blue.fill(qRgb(0, 0, 255));
    red.save(dir + "/red.png");
    blue.save(dir + "/blue.png");
    codectest::convert({dir + "/red.png", dir + "/blue.png", dir + "/two.tif"});
    const QByteArray tiff = codectest::readFile(dir + "/two.tif");

    // Pages count from 1, so 2 is the blue 5 x 2 picture. 0 is accepted too and gives the first
    // page.
    auto second = readImageData(tiff, "auto", "two.tif", 2, false);
    EXPECT_EQ(second->width, 5);
    EXPECT_EQ(second->height, 2);
    EXPECT_EQ(second->samples.left(3), QByteArray::fromHex("0000ff"));
    EXPECT_EQ(readImageData(tiff, "tiff", "two.tif", 0, false)->width, 4);

    // Qt's TIFF plug-in gives 8-bit CMYK pages as RGB and refuses 16-bit ones.
    codectest::convert({"-size", "2x2", "xc:cmyk(0,255,0,0)", "-depth", "8", dir + "/c8.tif"});
    codectest::convert({"-size", "2x2", "xc:cmyk(0,255,0,0)", "-depth", "16", dir + "/c16.tif"});
    auto cmyk = readImageData(codectest::readFile(dir + "/c8.tif"), "auto", "c8.tif", 1, false);
    EXPECT_EQ(cmyk->components, 3);
    EXPECT_EQ(cmyk->samples.left(3), QByteArray::fromHex("ff00ff"));

    const QByteArray png = encoded(red);
    struct Bad {
        const char *what;
        QByteArray data;
        int page;
        int code;
        const char *prefix;
    };
    const Bad bad[] = {
        {"page 3 of 2", tiff, 3, 2102, "Image 'f' has no page 3"},
        {"truncated PNG", png.left(png.size() / 2), 1, 5001, "Couldn't read image 'f' ("},
        {"garbage", QByteArray(64, 'x'), 1, 5001, "Couldn't read image 'f' ("},
        {"truncated TIFF", tiff.left(40), 1, 5001, "Couldn't read image 'f' ("},
        {"16-bit CMYK TIFF", codectest::readFile(dir + "/c16.tif"), 1, 5001, "Couldn't read image 'f' ("},
        {"JPEG 2000", QByteArray::fromHex("0000000C6A5020200D0A870A00000014667479706A703220"), 1, 5001,
         "Couldn't read image 'f' ("},
    };
    for (const Bad &b : bad) {
        const PdfException e = failure([&] { readImageData(b.data, "auto", "f", b.page, false); });
        EXPECT_EQ(e.code, b.code) << b.what;
        EXPECT_TRUE(e.message.startsWith(b.prefix)) << b.what << ": " << e.message.toStdString();
    }
}

// Decodes TIFF pages made of JPEG strips, from converted files and from pages built by hand. The
// page index counts from 0 here, unlike in readImageData, and failure shows as a null image, not
// as an exception.
TEST(DecodeTiffJpegPage, StripsDecodedOneByOne)
{
    const QString dir = codectest::tempDir();
    // Red up to row 11, blue from row 12. At 8 rows per strip there are three strips, and the rows
    // checked, 2 and 21, lie in the first and the last, so strips put at the wrong height would
    // show.
    QImage source(16, 24, QImage::Format_RGB32);
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 16; ++x)
            source.setPixel(x, y, y < 12 ? qRgb(200, 30, 30) : qRgb(30, 30, 200));
    source.save(dir + "/src.png");
    codectest::convert({dir + "/src.png", "-compress", "JPEG", "-quality", "95", "-define", "tiff:rows-per-strip=8",
                        dir + "/jpeg.tif"});
    const QByteArray tiff = codectest::readFile(dir + "/jpeg.tif");
    const QImage page = decodeTiffJpegPage(tiff, 0);
    ASSERT_FALSE(page.isNull());
    EXPECT_EQ(page.format(), QImage::Format_RGB888);
    EXPECT_EQ(page.size(), QSize(16, 24));
    for (auto [y, expected] : {std::pair{2, qRgb(200, 30, 30)}, std::pair{21, qRgb(30, 30, 200)}}) {
        const QRgb got = page.pixel(8, y);
        EXPECT_NEAR(qRed(got), qRed(expected), 12) << y;
        EXPECT_NEAR(qBlue(got), qBlue(expected), 12) << y;
    }
    EXPECT_TRUE(decodeTiffJpegPage(tiff, 1).isNull()); // no such page

    // Strips of RGB samples (photometric RGB) decode as RGB, not as YCbCr.
    codectest::convert(
        {dir + "/src.png", "-compress", "JPEG", "-quality", "95", "-define", "tiff:photometric=rgb", dir + "/rgb.tif"});
    const QImage rgb = decodeTiffJpegPage(codectest::readFile(dir + "/rgb.tif"), 0);
    ASSERT_FALSE(rgb.isNull());
    const QRgb top = rgb.pixel(8, 2);
    EXPECT_NEAR(qRed(top), 200, 12);
    EXPECT_NEAR(qGreen(top), 30, 12);
    EXPECT_NEAR(qBlue(top), 30, 12);

    // A strip of RGB samples without any marker telling so (component ids 1, 2, 3 read as
    // YCbCr): the page's photometric interpretation makes it RGB.
    QByteArray strip = codectest::encodeJpeg(QByteArray::fromHex("c81e1e").repeated(64), 8, 8, 3, JCS_RGB, JCS_RGB,
                                             false);
    const qsizetype sofAt = strip.indexOf("\xFF\xC0");
    const qsizetype sosAt = strip.indexOf("\xFF\xDA");
    ASSERT_TRUE(sofAt > 0 && sosAt > 0);
    for (int i = 0; i < 3; ++i) {
        // Component ids start 10 bytes into the frame header (marker 2, length 2, precision 1,
        // height 2, width 2, count 1) and recur every 3 bytes; in the scan header they start at 5
        // and recur every 2. Both must change alike, because the scan refers to components by id.
        strip[sofAt + 10 + 3 * i] = char(i + 1);
        strip[sosAt + 5 + 2 * i] = char(i + 1);
    }
    // Builds a little-endian entry with a count of 1. Only two value bytes are set, so values must
    // stay below 65536.
    auto entry = [](int tag, int type, int value) {
        QByteArray e(12, '\0');
        e[0] = char(tag & 0xFF);
        e[1] = char(tag >> 8);
        e[2] = char(type);
        e[4] = 1;
        e[8] = char(value & 0xFF);
        e[9] = char((value >> 8) & 0xFF);
        return e;
    };
    // 8 + 2 + 84 + 4 = 98: the strip follows directly after the directory and its zero link.
    const int stripOffset = 8 + 2 + 7 * 12 + 4;
    QByteArray handMade = QByteArray::fromHex("49492A0008000000") + QByteArray::fromHex("0700");
    handMade += entry(256, 3, 8) + entry(257, 3, 8) + entry(259, 3, 7) + entry(262, 3, 2) + entry(273, 4, stripOffset)
                + entry(278, 3, 8) + entry(279, 4, int(strip.size()));
    handMade += QByteArray(4, '\0') + strip;
    const QImage handPage = decodeTiffJpegPage(handMade, 0);
    ASSERT_FALSE(handPage.isNull());
    EXPECT_NEAR(qRed(handPage.pixel(4, 4)), 200, 8);
    EXPECT_NEAR(qGreen(handPage.pixel(4, 4)), 30, 8);
    EXPECT_NEAR(qBlue(handPage.pixel(4, 4)), 30, 8);

    // Hostile pages whose strips all point at the same data: the decoder gives up once it has
    // decoded far more than the page holds, instead of working for minutes.
    auto manyStrips = [&](const QByteArray &jpeg, int strips, int tablesCount) {
        // Directory of 8 entries at 8; then the strip offsets and counts; then the JPEG data.
        const int offsetsAt = 8 + 2 + 8 * 12 + 4;
        // With 4000 strips the offsets start at 110, the counts at 16110 and the JPEG data at
        // 32110.
        const int countsAt = offsetsAt + 4 * strips;
        const int dataAt = countsAt + 4 * strips;
        auto le32 = [](int v) {
            QByteArray b(4, '\0');
            for (int i = 0; i < 4; ++i)
                b[i] = char((v >> (8 * i)) & 0xFF);
            return b;
        };
        auto longEntry = [&](int tag, int type, int count, int value) {
            return entry(tag, type, 0).left(4) + le32(count) + le32(value);
        };
        QByteArray file = QByteArray::fromHex("49492A0008000000") + QByteArray::fromHex("0800");
        file += entry(256, 3, 8) + longEntry(257, 4, 1, strips) + entry(259, 3, 7) + entry(262, 3, 1)
                + longEntry(273, 4, strips, offsetsAt) + entry(278, 3, 1)
                + longEntry(279, 4, strips, countsAt)
                // Tables that start with the JPEG data and run on far past the file's end (a
                // Software entry in their place when there are none).
                + (tablesCount > 0 ? longEntry(347, 7, tablesCount, dataAt) : entry(305, 2, 0));
        file += QByteArray(4, '\0');
        // Every strip gets the same offset and length, so one more strip costs the file only 8
        // bytes.
        file += le32(dataAt).repeated(strips);
        file += le32(int(jpeg.size())).repeated(strips);
        return file + jpeg;
    };
    // Each strip holds 1024 x 1024 = 1048576 samples, for a page of 8 x 4000 = 32000 pixels.
    // Decoding all strips would mean over 4 billion samples.
    const QByteArray big = codectest::encodeJpeg(QByteArray(1024 * 1024, char(128)), 1024, 1024, 1, JCS_GRAYSCALE,
                                                 JCS_GRAYSCALE, false, 50);
    const QByteArray small = codectest::encodeJpeg(QByteArray(64, char(128)), 8, 8, 1, JCS_GRAYSCALE, JCS_GRAYSCALE,
                                                   false);
    const struct {
        const char *what;
        QByteArray file;
    } hostile[] = {
        {"a large strip for every row", manyStrips(big, 4000, 0)},
        {"a 1 MB tables stream before every strip", manyStrips(small, 4000, 1 << 20)},
    };
    for (const auto &h : hostile) {
        EXPECT_TRUE(decodeTiffJpegPage(h.file, 0).isNull()) << h.what;
    }

    // Not JPEG-compressed, or a damaged strip: null.
    codectest::convert({dir + "/src.png", "-compress", "LZW", dir + "/lzw.tif"});
    EXPECT_TRUE(decodeTiffJpegPage(codectest::readFile(dir + "/lzw.tif"), 0).isNull());
    QByteArray damaged = tiff;
    // Finds the first JPEG start marker after the 8-byte TIFF header. Up to 64 bytes are blanked
    // from there, and the loop also stops at the end of the data.
    const qsizetype soi = damaged.indexOf("\xFF\xD8", 8);
    ASSERT_GT(soi, 0);
    for (qsizetype i = soi; i < damaged.size() && i < soi + 64; ++i)
        damaged[i] = 0;
    EXPECT_TRUE(decodeTiffJpegPage(damaged, 0).isNull());
}

// makeMaskSamples() gives one byte per pixel, and maskIsBilevel tells whether they are all 0 or
// 255, so the CMYK row with nothing but 0 counts as bilevel. A layout that gives no mask leaves
// the samples empty and the flag false.
TEST(MaskSamples, FromEachSampleLayout)
{
    struct Case {
        const char *what;
        int width, components, bits;
        QByteArray samples;
        QByteArray mask;
        bool bilevel;
    };
    // Full red weighs 0.299 * 255 = 76, which is 4c in hex. Full black ink gives 0 for both CMYK
    // pixels.
    const Case cases[] = {
        {"1-bit 1 0", 2, 1, 1, QByteArray::fromHex("80"), QByteArray::fromHex("ff00"), true},
        {"8-bit gray", 3, 1, 8, QByteArray::fromHex("00ff80"), QByteArray::fromHex("00ff80"), false},
        {"RGB red", 1, 3, 8, QByteArray::fromHex("ff0000"), QByteArray::fromHex("4c"), false},
        {"CMYK", 2, 4, 8, QByteArray::fromHex("000000ff000000ff"), QByteArray::fromHex("0000"), true},
        {"16-bit gray has no mask", 1, 1, 16, QByteArray::fromHex("ffff"), QByteArray(), false},
    };
    for (const Case &c : cases) {
        PdfImage image;
        image.width = c.width;
        image.height = 1;
        image.components = c.components;
        image.bitsPerComponent = c.bits;
        image.samples = c.samples;
        image.makeMaskSamples();
        EXPECT_EQ(image.maskSamples.toHex(), c.mask.toHex()) << c.what;
        EXPECT_EQ(image.maskIsBilevel, c.bilevel) << c.what;
    }

    PdfImage withAlpha;
    withAlpha.softMask = QByteArray::fromHex("10ff");
    withAlpha.makeMaskSamples();
    EXPECT_EQ(withAlpha.maskSamples, withAlpha.softMask);

    // JPEG data is decoded to gray for the mask.
    QImage white(8, 8, QImage::Format_Grayscale8);
    white.fill(255);
    auto jpeg = readImageData(encoded(white, "JPEG"), "auto", "w.jpg", 1, false);
    ASSERT_EQ(jpeg->filter, "DCTDecode");
    jpeg->makeMaskSamples();
    EXPECT_EQ(jpeg->maskSamples, QByteArray(64, char(255)));
    EXPECT_TRUE(jpeg->maskIsBilevel);
    jpeg->samples = jpeg->samples.left(20); // undecodable: no mask
    // The same record is used again, so the mask and the flag from the first call must be cleared
    // when the decoding fails, not left behind.
    jpeg->makeMaskSamples();
    EXPECT_TRUE(jpeg->maskSamples.isEmpty());
    EXPECT_FALSE(jpeg->maskIsBilevel);
}
