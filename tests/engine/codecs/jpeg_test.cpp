/*
 * Tests the reading of JPEG data by jpegAdobeTransform, which walks the markers for the Adobe
 * transform byte, and decodeJpegImage, which gives a JpegPicture holding either a QImage or CMYK
 * samples. Inputs are put together from marker segments, encoded from a computed pattern, or
 * written by ImageMagick. Decoded pixels are compared with Qt's reader, the original samples or
 * ImageMagick's own reading. Further tests feed surplus bytes, bad headers, damaged scans and
 * repeated scans, and expect a picture or a null result.
 */
#include "engine/codecs/decode_jpeg.h"

#include "codec_test_util.h"
#include "tests/support/peak_memory.h"

#include <QRandomGenerator>

#include <gtest/gtest.h>

using namespace teskpdf;
using namespace codectest;

namespace {

// Builds one marker segment. The big-endian length counts its own two bytes but not the marker, so
// a 12-byte payload gets length 14, bytes 00 0E. A payload above 65533 bytes would not fit the
// length field.
QByteArray seg(uchar marker, const QByteArray &payload)
{
    QByteArray b;
    b.append(char(0xFF)).append(char(marker));
    const int length = int(payload.size()) + 2;
    b.append(char(length >> 8)).append(char(length & 0xFF));
    return b + payload;
}

// The standard 12-byte APP14 payload ending in the transform byte.
QByteArray adobe(int transform)
{
    return QByteArray("Adobe") + QByteArray::fromHex("006400000000") + char(transform);
}

const QByteArray kSoi = QByteArray::fromHex("FFD8");
const QByteArray kSos = seg(0xDA, QByteArray::fromHex("010100003F00"));

// A test picture with structure in both directions and in every channel.
QByteArray pattern(int width, int height, int components)
{
    // Samples are interleaved by pixel, and rows follow each other without padding. The value is
    // constant within an 8 x 8 square and wraps at 256: x = 8, y = 8, c = 1 gives 60 + 40 + 70 =
    // 170.
    QByteArray b(qsizetype(width) * height * components, '\0');
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < components; ++c)
                b[(qsizetype(y) * width + x) * components + c] = char(((x / 8) * 60 + (y / 8) * 40 + c * 70) % 256);
    return b;
}

// Gives the largest difference, not a mean, so one wrong sample is enough to fail a test. Both
// buffers must hold n bytes, which is why callers check the dimensions or sizes first.
int maxDifference(const uchar *a, const uchar *b, qsizetype n)
{
    int worst = 0;
    for (qsizetype i = 0; i < n; ++i)
        worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
    return worst;
}

} // namespace

TEST(JpegAdobeTransform, MarkerWalkTable)
{
    // Two marker bytes, two length bytes and nine of payload make 13, too few to reach the
    // transform byte. In its table row a complete segment with transform 1 follows, so the
    // expected 1 shows that the walk goes on after a short one.
    QByteArray shortSegment = seg(0xEE, QByteArray("Adobe") + QByteArray::fromHex("00640000"));
    const QByteArray app0 = seg(0xE0, QByteArray("JFIF\0", 5) + QByteArray::fromHex("0101000001000100"));
    struct Case {
        const char *what;
        QByteArray data;
        int expected;
    };
    // Several rows turn on a single byte. A length of 1 cannot cover its own two bytes, so the
    // walk gives up although a good segment follows. chopped(1) leaves the last segment claiming
    // one byte more than there is, while in the next row it ends exactly on the data and counts.
    // FFD0 and FFD8 carry no length field, so the walk must not read one after them.
    const Case cases[] = {
        {"empty", QByteArray(), -1},
        {"three bytes", QByteArray::fromHex("FFD8FF"), -1},
        {"not JPEG", QByteArray("GIF89a") + adobe(2), -1},
        {"transform 0", kSoi + seg(0xEE, adobe(0)) + kSos, 0},
        {"transform 1", kSoi + seg(0xEE, adobe(1)) + kSos, 1},
        {"transform 2 after APP0", kSoi + app0 + seg(0xEE, adobe(2)) + kSos, 2},
        {"no Adobe segment", kSoi + app0 + kSos, -1},
        {"after the start of scan", kSoi + kSos + seg(0xEE, adobe(2)), -1},
        {"after the end of image", kSoi + QByteArray::fromHex("FFD9") + seg(0xEE, adobe(2)), -1},
        {"standalone markers stepped over", kSoi + QByteArray::fromHex("FFD0FFD8") + seg(0xEE, adobe(2)), 2},
        {"stray bytes skipped", kSoi + QByteArray::fromHex("0011") + seg(0xEE, adobe(2)), 2},
        {"segment of 13 is not the Adobe segment", kSoi + shortSegment + seg(0xEE, adobe(1)) + kSos, 1},
        {"other signature", kSoi + seg(0xEE, QByteArray("Adobf") + adobe(1).mid(5)) + kSos, -1},
        {"longer segment gives its last byte", kSoi + seg(0xEE, adobe(0) + QByteArray::fromHex("0707")) + kSos, 7},
        {"first segment wins", kSoi + seg(0xEE, adobe(1)) + seg(0xEE, adobe(2)) + kSos, 1},
        {"length below 2", kSoi + QByteArray::fromHex("FFE10001") + seg(0xEE, adobe(2)), -1},
        {"segment past the data", (kSoi + seg(0xEE, adobe(2))).chopped(1), -1},
        {"segment ending exactly at the data", kSoi + seg(0xEE, adobe(2)), 2},
        {"bytes before the start of image", QByteArray("\r\n\0", 3) + kSoi + seg(0xEE, adobe(2)) + kSos, 2},
    };
    for (const Case &c : cases)
        EXPECT_EQ(jpegAdobeTransform(c.data), c.expected) << c.what;
}

TEST(DecodeJpeg, GrayAndColourMatchQtsReader)
{
    // Odd sizes exercise partial MCUs and chroma subsampling.
    struct Case {
        const char *what;
        int components;
        J_COLOR_SPACE in, coded;
        QImage::Format format;
    };
    const Case cases[] = {
        {"gray", 1, JCS_GRAYSCALE, JCS_GRAYSCALE, QImage::Format_Grayscale8},
        {"YCbCr", 3, JCS_RGB, JCS_YCbCr, QImage::Format_RGB32},
        {"RGB without colour transform", 3, JCS_RGB, JCS_RGB, QImage::Format_RGB32},
    };
    for (const Case &c : cases) {
        const int w = 37, h = 23;
        // The last argument asks for an Adobe segment, here just for the RGB row: three coded
        // channels are commonly taken as YCbCr, and the segment tells a decoder to leave them
        // unconverted.
        const QByteArray jpeg = encodeJpeg(pattern(w, h, c.components), w, h, c.components, c.in, c.coded,
                                           c.coded == JCS_RGB);
        const JpegPicture ours = decodeJpegImage(jpeg);
        ASSERT_FALSE(ours.isNull()) << c.what;
        EXPECT_FALSE(ours.isCmyk()) << c.what;
        EXPECT_EQ(ours.image.format(), c.format) << c.what;
        EXPECT_EQ(ours.width(), w);
        EXPECT_EQ(ours.height(), h);

        const QImage qt = QImage::fromData(jpeg);
        ASSERT_FALSE(qt.isNull()) << "Qt's JPEG reader is missing";
        // QImage takes images of different formats as unequal, so ours is first brought to the
        // format Qt chose. The match is exact, with no tolerance.
        EXPECT_EQ(ours.image.convertToFormat(qt.format()), qt) << c.what;
    }
}

// A reduced decode has the size rounded up and the pixels of the whole picture averaged over
// the samples it leaves out, within the coding error; in every channel layout.
TEST(DecodeJpeg, ReducedDecodeAveragesTheWholePicture)
{
    struct Case {
        int components;
        J_COLOR_SPACE in, coded;
    };
    const Case cases[] = {{1, JCS_GRAYSCALE, JCS_GRAYSCALE}, {3, JCS_RGB, JCS_YCbCr}, {4, JCS_CMYK, JCS_CMYK}};
    // Neither side divides by 2, 4 or 8, so each reduction has to round up: at 8 the result is 26
    // x 13, from 25.4 and 12.1.
    const int w = 203, h = 97;
    for (const Case &c : cases) {
        const QByteArray jpeg = encodeJpeg(pattern(w, h, c.components), w, h, c.components, c.in, c.coded, false);
        const JpegPicture whole = decodeJpegImage(jpeg);
        ASSERT_FALSE(whole.isNull());
        for (int reduction : {2, 4, 8}) {
            SCOPED_TRACE(c.components * 10 + reduction);
            const JpegPicture reduced = decodeJpegImage(jpeg, reduction);
            ASSERT_FALSE(reduced.isNull());
            EXPECT_EQ(reduced.isCmyk(), whole.isCmyk());
            ASSERT_EQ(reduced.width(), (w + reduction - 1) / reduction);
            ASSERT_EQ(reduced.height(), (h + reduction - 1) / reduction);
            // Bytes from one pixel to the next: gray takes 1, RGB32 and CMYK both take 4.
            const int bytes = c.components == 1 ? 1 : 4;
            auto row = [&](const JpegPicture &p, int y) {
                return p.isCmyk() ? p.cmyk.constScanLine(y) : p.image.constScanLine(y);
            };
            // Whole blocks of the picture: their average against the reduced pixel.
            double worst = 0;
            // Integer division leaves out the partial blocks at the right and bottom edges, which
            // have fewer source pixels to average: at reduction 8, 25 of the 26 columns are
            // compared.
            for (int y = 0; y < h / reduction; ++y)
                for (int x = 0; x < w / reduction; ++x)
                    for (int k = 0; k < bytes; ++k) {
                        double sum = 0;
                        // At reduction 2, reduced pixel x = 3 stands for columns 6 and 7 of the
                        // whole picture; rows work the same way.
                        for (int dy = 0; dy < reduction; ++dy)
                            for (int dx = 0; dx < reduction; ++dx)
                                sum += row(whole, y * reduction + dy)[(x * reduction + dx) * bytes + k];
                        const double average = sum / (reduction * reduction);
                        worst = std::max(worst, std::abs(average - row(reduced, y)[x * bytes + k]));
                    }
            EXPECT_LT(worst, 12);
        }
        // Other values decode the whole picture.
        EXPECT_EQ(decodeJpegImage(jpeg, 3).width(), w);
    }
}

TEST(DecodeJpeg, FourChannelDataStaysCmyk)
{
    // CMYK stored plainly (Adobe transform 0 or no Adobe segment) comes back as written;
    // YCCK (transform 2) comes back inverted.
    struct Case {
        const char *what;
        J_COLOR_SPACE coded;
        bool adobeMarker;
        int transform;
        bool inverted;
    };
    const Case cases[] = {
        {"CMYK, Adobe transform 0", JCS_CMYK, true, 0, false},
        {"CMYK without Adobe segment", JCS_CMYK, false, -1, false},
        {"YCCK, Adobe transform 2", JCS_YCCK, true, 2, true},
    };
    const int w = 40, h = 24;
    const QByteArray samples = pattern(w, h, 4);
    for (const Case &c : cases) {
        const QByteArray jpeg = encodeJpeg(samples, w, h, 4, JCS_CMYK, c.coded, c.adobeMarker);
        // Confirms first that the encoder wrote the marker this row is about, so that a later
        // mismatch points to the decoder.
        ASSERT_EQ(jpegAdobeTransform(jpeg), c.transform) << c.what;
        const JpegPicture picture = decodeJpegImage(jpeg);
        ASSERT_TRUE(picture.isCmyk()) << c.what;
        EXPECT_TRUE(picture.image.isNull());
        ASSERT_EQ(picture.cmyk.width(), w);
        ASSERT_EQ(picture.cmyk.height(), h);
        QByteArray expected = samples;
        if (c.inverted)
            for (char &s : expected)
                s = char(255 - uchar(s));
        // The 12 levels allow for lossy coding. The casts matter where char is signed: a sample of
        // 200 would otherwise read as -56.
        EXPECT_LE(maxDifference(reinterpret_cast<const uchar *>(picture.cmyk.samples().constData()),
                                reinterpret_cast<const uchar *>(expected.constData()), expected.size()),
                  12)
            << c.what;
    }
}

TEST(DecodeJpeg, YcckAsImageMagickWritesIt)
{
    const QString dir = tempDir();
    const QString jpg = dir + "/ycck.jpg";
    const QString raw = dir + "/ycck.cmyk";
    convert({"-size", "48x32", "gradient:rgb(200,50,30)-rgb(20,90,220)", "-colorspace", "CMYK", "-quality", "95", jpg});
    // ImageMagick's own reading of its file is the reference.
    convert({jpg, "-depth", "8", "cmyk:" + raw});
    const QByteArray jpeg = readFile(jpg);
    const QByteArray reference = readFile(raw);
    ASSERT_EQ(jpegAdobeTransform(jpeg), 2);
    ASSERT_EQ(reference.size(), 48 * 32 * 4);

    const JpegPicture picture = decodeJpegImage(jpeg);
    ASSERT_TRUE(picture.isCmyk());
    ASSERT_EQ(picture.cmyk.samples().size(), reference.size());
    // Both sides decode the same JPEG, so they share its coding loss and just small decoder
    // differences remain; hence 2 here, against 12 where original samples are the reference.
    EXPECT_LE(maxDifference(reinterpret_cast<const uchar *>(picture.cmyk.samples().constData()),
                            reinterpret_cast<const uchar *>(reference.constData()), reference.size()),
              2);
}

TEST(DecodeJpeg, BytesAroundTheDataArePassedOver)
{
    const int w = 32, h = 16;
    const QByteArray good = encodeJpeg(pattern(w, h, 3), w, h, 3, JCS_RGB, JCS_YCbCr, false);
    const QImage expected = decodeJpegImage(good).image;
    ASSERT_FALSE(expected.isNull());
    // Line ends and zeros in front, 1000 bytes of 0xFF running straight into the first marker, and
    // a tail holding the start of a second JPEG. The explicit size 4 keeps the zero bytes in the
    // array.
    for (const QByteArray &data : {QByteArray("\r\n\0\0", 4) + good, QByteArray(1000, char(0xFF)) + good,
                                   good + QByteArray("\r\nendstream") + good.left(40)})
        EXPECT_EQ(decodeJpegImage(data).image, expected);
    // Leading bytes are looked through for 64 KiB only.
    EXPECT_TRUE(decodeJpegImage(QByteArray(70000, '\0') + good).isNull());
}

TEST(DecodeJpeg, BadDataGivesANullPicture)
{
    const int w = 32, h = 16;
    const QByteArray good = encodeJpeg(pattern(w, h, 3), w, h, 3, JCS_RGB, JCS_YCbCr, false);
    ASSERT_FALSE(decodeJpegImage(good).isNull());

    // A 12-bit baseline header: libjpeg-turbo's 8-bit decoder refuses the precision.
    const QByteArray sof12 = kSoi + seg(0xC1, QByteArray::fromHex("0C0010001001011100")) + kSos;
    // Two channels: no image format takes them.
    const QByteArray twoChannels = encodeJpeg(pattern(w, h, 2), w, h, 2, JCS_UNKNOWN, JCS_UNKNOWN, false);
    // An encoder failure would give empty data, which decodes to null as well, and the row would
    // prove nothing.
    ASSERT_FALSE(twoChannels.isEmpty());
    // The frame header claims 60000 x 60000 pixels: refused before any buffer is allocated.
    QByteArray huge = good;
    // From the FFC0 marker, two bytes of marker, two of length and one of precision come first, so
    // the height is at 5 and 6 and the width at 7 and 8. 0xEA60 is 60000; at four bytes a pixel
    // the picture would take 14.4 GB.
    const qsizetype sof = huge.indexOf(QByteArray::fromHex("FFC0"));
    ASSERT_GT(sof, 0);
    huge[sof + 5] = char(0xEA);
    huge[sof + 6] = char(0x60);
    huge[sof + 7] = char(0xEA);
    huge[sof + 8] = char(0x60);

    struct Case {
        const char *what;
        QByteArray data;
    };
    const Case cases[] = {
        {"empty", QByteArray()},       {"not JPEG", QByteArray("this is not a picture at all")},
        {"start of image only", kSoi}, {"cut inside the headers", good.left(40)},
        {"12-bit samples", sof12},     {"two channels", twoChannels},
        {"60000 x 60000", huge},       {"garbage after the start of image", kSoi + QByteArray(300, char(0x55))},
    };
    for (const Case &c : cases) {
        testsupport::PeakMemory peak;
        EXPECT_TRUE(decodeJpegImage(c.data).isNull()) << c.what;
        // Growth is judged just when the peak could be reset, as an older peak could hide or
        // distort it. 64 << 20 is 64 MiB.
        if (peak.isReset()) {
            EXPECT_LT(peak.growth(), 64 << 20) << c.what; // no buffer of the claimed size
        }
    }
}

TEST(DecodeJpeg, DamageInsideTheScanNeverCrashes)
{
    const int w = 64, h = 48;
    const QByteArray good = encodeJpeg(pattern(w, h, 3), w, h, 3, JCS_RGB, JCS_YCbCr, false);

    // Cut inside the coded scan: the picture keeps its full size (the rest comes out gray).
    const JpegPicture cut = decodeJpegImage(good.left(good.size() * 2 / 3));
    ASSERT_FALSE(cut.isNull());
    EXPECT_EQ(cut.width(), w);
    EXPECT_EQ(cut.height(), h);

    // Random damage anywhere: a null picture or one of the declared size, never a crash.
    QRandomGenerator random(1234);
    // The fixed seed gives the same 300 damaged files on each run, so a failure can be repeated.
    for (int round = 0; round < 300; ++round) {
        QByteArray bad = good;
        const int flips = 1 + random.bounded(8);
        for (int i = 0; i < flips; ++i)
            bad[random.bounded(int(bad.size()))] = char(random.bounded(256));
        // Every third round also cuts the file. bounded excludes the full size, so at least one
        // byte goes, and the cut may fall inside the headers.
        if (round % 3 == 0)
            bad.truncate(random.bounded(int(bad.size())));
        const JpegPicture p = decodeJpegImage(bad);
        // Damage can reach the frame header and change the declared size, so a surviving picture
        // is checked for positive dimensions and not for 64 x 48.
        if (!p.isNull()) {
            EXPECT_GT(p.width(), 0);
            EXPECT_GT(p.height(), 0);
        }
    }
}

TEST(DecodeJpeg, EndlessProgressiveScansAreRefused)
{
    // A progressive file whose last scan is repeated: every copy is one more pass over the
    // coefficients. A few extra scans decode; thousands are refused.
    const QString dir = tempDir();
    convert({"-size", "64x48", "gradient:red-blue", "-interlace", "JPEG", dir + "/p.jpg"});
    const QByteArray progressive = readFile(dir + "/p.jpg");
    ASSERT_TRUE(progressive.endsWith(QByteArray::fromHex("FFD9")));
    // Within coded data a 0xFF byte is followed by a stuffed zero or belongs to a restart marker,
    // so FFDA cannot turn up there and the last match is the header of the last scan.
    const qsizetype lastScan = progressive.lastIndexOf(QByteArray::fromHex("FFDA"));
    ASSERT_GT(lastScan, 0);
    const QByteArray scan = progressive.mid(lastScan, progressive.size() - 2 - lastScan);
    // Takes off the two-byte end marker, appends the copies and puts the marker back, so the data
    // still ends as a JPEG should.
    auto withCopies = [&](int copies) {
        QByteArray b = progressive.chopped(2);
        for (int i = 0; i < copies; ++i)
            b += scan;
        return b + QByteArray::fromHex("FFD9");
    };
    EXPECT_FALSE(decodeJpegImage(withCopies(10)).isNull());
    EXPECT_TRUE(decodeJpegImage(withCopies(3000)).isNull());
}
