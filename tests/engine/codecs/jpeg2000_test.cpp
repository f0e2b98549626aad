#include "engine/codecs/decode_jpeg2000.h"

#include "codec_test_util.h"
#include "tests/support/peak_memory.h"

#include <QImage>
#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace teskpdf;
using namespace codectest;

namespace {

// 100 x 50 pixels, every pixel's colour telling where it is.
QImage positionImage(bool withAlpha)
{
    QImage image(100, 50, withAlpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgba(x * 2, y * 5, (x + 3 * y) % 256, withAlpha ? 1 + (x + y) % 255 : 255));
    return image;
}

// Writes the picture as PNG and lets ImageMagick turn it into the given JPEG 2000 file type.
QByteArray viaImageMagick(const QImage &image, const QString &suffix)
{
    const QString dir = tempDir();
    const QString png = dir + "/source.png";
    const QString out = dir + "/out." + suffix;
    EXPECT_TRUE(image.save(png, "PNG"));
    convert({png, out});
    return readFile(out);
}

// The rgb of pixel (x, y) of a decoded result with 3 colour components.
QRgb pixelAt(const Jpeg2000Image &r, int width, int x, int y)
{
    const auto *p = reinterpret_cast<const uchar *>(r.samples.constData()) + (qsizetype(y) * width + x) * 3;
    return qRgb(p[0], p[1], p[2]);
}

J2kComponent comp(std::vector<int> samples, int precision = 8, bool isSigned = false)
{
    J2kComponent c;
    c.samples = std::move(samples);
    c.precision = precision;
    c.isSigned = isSigned;
    return c;
}

QByteArray bytesOf(std::initializer_list<int> values)
{
    QByteArray b;
    for (int v : values)
        b.append(char(v));
    return b;
}

} // namespace

TEST(DecodeJpeg2000, ImageMagickFilesDecodeLosslessly)
{
    const QImage source = positionImage(false);
    for (const char *suffix : {"jp2", "j2k"}) {
        const QByteArray data = viaImageMagick(source, suffix);
        ASSERT_FALSE(data.isEmpty()) << suffix;
        QString error;
        const Jpeg2000Image r = decodeJpeg2000(data, 100, 50, &error);
        ASSERT_EQ(r.components, 3) << suffix << " " << error.toStdString();
        EXPECT_EQ(r.colorKind, 3) << suffix;
        EXPECT_TRUE(r.alpha.isEmpty()) << suffix;
        ASSERT_EQ(r.samples.size(), 100 * 50 * 3) << suffix;
        for (int y = 0; y < 50; ++y)
            for (int x = 0; x < 100; ++x)
                ASSERT_EQ(pixelAt(r, 100, x, y), source.pixel(x, y) | 0xFF000000u) << suffix << " at " << x << "," << y;
    }
}

TEST(DecodeJpeg2000, ResamplesToTheRequestedSize)
{
    const QImage source = positionImage(false);
    const QByteArray data = viaImageMagick(source, "jp2");
    struct Case {
        int width, height;
    };
    // Nearest sample by truncation: source x = x * 100 / width, y likewise.
    for (const Case c : {Case{200, 100}, Case{50, 25}, Case{33, 7}}) {
        const Jpeg2000Image r = decodeJpeg2000(data, c.width, c.height);
        ASSERT_EQ(r.components, 3);
        ASSERT_EQ(r.samples.size(), qsizetype(c.width) * c.height * 3);
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x)
                ASSERT_EQ(pixelAt(r, c.width, x, y), source.pixel(100 * x / c.width, 50 * y / c.height) | 0xFF000000u)
                    << c.width << "x" << c.height << " at " << x << "," << y;
    }
    // 200 x 100 repeats each sample twice in both directions.
    const Jpeg2000Image doubled = decodeJpeg2000(data, 200, 100);
    EXPECT_EQ(pixelAt(doubled, 200, 7, 9), source.pixel(3, 4) | 0xFF000000u);
}

TEST(DecodeJpeg2000, SixteenBitGrayGivesTheHighByte)
{
    const QString dir = tempDir();
    convert({"-size", "64x32", "gradient:white-black", "-depth", "16", dir + "/g16.png"});
    convert({dir + "/g16.png", dir + "/g16.jp2"});
    convert({dir + "/g16.png", "-depth", "16", "-endian", "MSB", "gray:" + dir + "/g16.gray"});
    const QByteArray reference = readFile(dir + "/g16.gray");
    ASSERT_EQ(reference.size(), 64 * 32 * 2);

    const Jpeg2000Image r = decodeJpeg2000(readFile(dir + "/g16.jp2"), 64, 32);
    ASSERT_EQ(r.components, 1);
    EXPECT_EQ(r.colorKind, 1);
    ASSERT_EQ(r.samples.size(), 64 * 32);
    int nonTrivialLowBytes = 0;
    for (int i = 0; i < 64 * 32; ++i) {
        ASSERT_EQ(uchar(r.samples[i]), uchar(reference[2 * i])) << i; // high byte
        nonTrivialLowBytes += reference[2 * i + 1] != reference[2 * i];
    }
    EXPECT_GT(nonTrivialLowBytes, 0) << "the gradient should really use 16 bits";
}

TEST(DecodeJpeg2000, ImageMagickAlphaBecomesTheAlphaPlane)
{
    const QImage source = positionImage(true);
    const Jpeg2000Image r = decodeJpeg2000(viaImageMagick(source, "jp2"), 100, 50);
    ASSERT_EQ(r.components, 3);
    EXPECT_EQ(r.colorKind, 3);
    ASSERT_EQ(r.alpha.size(), 100 * 50);
    for (int y = 0; y < 50; ++y)
        for (int x = 0; x < 100; ++x) {
            ASSERT_EQ(uchar(r.alpha[y * 100 + x]), qAlpha(source.pixel(x, y))) << x << "," << y;
            ASSERT_EQ(pixelAt(r, 100, x, y), source.pixel(x, y) | 0xFF000000u) << x << "," << y;
        }
}

TEST(DecodeJpeg2000, ComponentKindsTable)
{
    // Small images made with OpenJPEG's encoder: precisions, signs, colour spaces and alpha.
    J2kComponent alphaMarked = comp({10, 20, 30, 40});
    alphaMarked.alpha = true;
    J2kComponent halfWidth = comp({100, 200}); // 4 x 1 image, subsampled by 2
    halfWidth.dx = 2;
    struct Case {
        const char *what;
        int width;
        std::vector<J2kComponent> comps;
        OPJ_COLOR_SPACE space;
        bool jp2;
        int components, colorKind;
        QByteArray samples, alpha;
    };
    const Case cases[] = {
        {"signed 8-bit", 3, {comp({-128, 0, 127}, 8, true)}, OPJ_CLRSPC_GRAY, true, 1, 1, bytesOf({0, 128, 255}), {}},
        {"1-bit", 2, {comp({0, 1}, 1)}, OPJ_CLRSPC_GRAY, true, 1, 1, bytesOf({0, 255}), {}},
        {"4-bit", 3, {comp({0, 5, 15}, 4)}, OPJ_CLRSPC_GRAY, true, 1, 1, bytesOf({0, 85, 255}), {}},
        {"12-bit", 3, {comp({0, 0x800, 4095}, 12)}, OPJ_CLRSPC_GRAY, true, 1, 1, bytesOf({0, 128, 255}), {}},
        {"signed 12-bit", 2, {comp({-2048, 2047}, 12, true)}, OPJ_CLRSPC_GRAY, true, 1, 1, bytesOf({0, 255}), {}},
        {"sRGB with a fourth unmarked component",
         1,
         {comp({1}), comp({2}), comp({3}), comp({4})},
         OPJ_CLRSPC_SRGB,
         true,
         3,
         3,
         bytesOf({1, 2, 3}),
         bytesOf({4})},
        {"gray with a second unmarked component",
         1,
         {comp({9}), comp({200})},
         OPJ_CLRSPC_GRAY,
         true,
         1,
         1,
         bytesOf({9}),
         bytesOf({200})},
        // Marked, not inferred (sRGB with five components infers nothing); the component after
        // it counts as colour.
        {"alpha marked",
         4,
         {comp({1, 1, 1, 1}), comp({2, 2, 2, 2}), comp({3, 3, 3, 3}), alphaMarked, comp({5, 6, 7, 8})},
         OPJ_CLRSPC_SRGB,
         true,
         4,
         4,
         bytesOf({1, 2, 3, 5, 1, 2, 3, 6, 1, 2, 3, 7, 1, 2, 3, 8}),
         bytesOf({10, 20, 30, 40})},
        {"sYCC converted to RGB",
         1,
         {comp({100}), comp({128}), comp({200})},
         OPJ_CLRSPC_SYCC,
         true,
         3,
         3,
         bytesOf({201, 49, 100}),
         {}},
        {"sYCC clamps",
         1,
         {comp({250}), comp({255}), comp({255})},
         OPJ_CLRSPC_SYCC,
         true,
         3,
         3,
         bytesOf({255, 116, 255}),
         {}},
        {"CMYK",
         1,
         {comp({1}), comp({2}), comp({3}), comp({4})},
         OPJ_CLRSPC_CMYK,
         true,
         4,
         4,
         bytesOf({1, 2, 3, 4}),
         {}},
        {"codestream of two components",
         1,
         {comp({5}), comp({6})},
         OPJ_CLRSPC_UNSPECIFIED,
         false,
         2,
         0,
         bytesOf({5, 6}),
         {}},
        {"codestream of four components keeps all four",
         1,
         {comp({1}), comp({2}), comp({3}), comp({4})},
         OPJ_CLRSPC_UNSPECIFIED,
         false,
         4,
         4,
         bytesOf({1, 2, 3, 4}),
         {}},
        {"subsampled component repeats its samples",
         4,
         {comp({1, 2, 3, 4}), halfWidth},
         OPJ_CLRSPC_UNSPECIFIED,
         false,
         2,
         0,
         bytesOf({1, 100, 2, 100, 3, 200, 4, 200}),
         {}},
    };
    for (const Case &c : cases) {
        const QByteArray data = encodeJpeg2000(c.width, 1, c.comps, c.space, c.jp2);
        ASSERT_FALSE(data.isEmpty()) << c.what;
        QString error;
        const Jpeg2000Image r = decodeJpeg2000(data, c.width, 1, &error);
        EXPECT_EQ(r.components, c.components) << c.what << " " << error.toStdString();
        EXPECT_EQ(r.colorKind, c.colorKind) << c.what;
        EXPECT_EQ(r.samples, c.samples) << c.what;
        EXPECT_EQ(r.alpha, c.alpha) << c.what;
    }
}

TEST(DecodeJpeg2000, SizeLimits)
{
    const QByteArray small = encodeJpeg2000(4, 4, {comp(std::vector<int>(16, 7))}, OPJ_CLRSPC_GRAY, false);
    ASSERT_EQ(decodeJpeg2000(small, 4, 4).components, 1);

    // The requested size is checked before OpenJPEG sees the data.
    struct Case {
        const char *what;
        QByteArray data;
        int width, height;
    };
    const Case requested[] = {
        {"20000 x 20000 requested", small, 20000, 20000},
        {"2^28 + 1 pixels requested", small, 16385, 16384},
        {"zero width", small, 0, 4},
        {"negative height", small, 4, -1},
        {"not JPEG 2000", QByteArray("GIF89a and more"), 4, 4},
        {"empty", QByteArray(), 4, 4},
        {"JP2 signature cut short", QByteArray::fromHex("0000000C6A502020"), 4, 4},
    };
    for (const Case &c : requested) {
        QString error;
        const Jpeg2000Image r = decodeJpeg2000(c.data, c.width, c.height, &error);
        EXPECT_EQ(r.components, 0) << c.what;
        EXPECT_TRUE(r.samples.isEmpty() && r.alpha.isEmpty()) << c.what;
        EXPECT_EQ(error.toStdString(), "not a JPEG 2000 stream") << c.what;
    }

    // A tiny codestream whose header declares a huge image (the size fields of its SIZ
    // segment, and its one tile, patched): refused after the header with the same message,
    // before OpenJPEG allocates anything for the samples.
    ASSERT_EQ(small.indexOf(QByteArray::fromHex("FF51")), 2);
    // Sizes patched into the SIZ segment, wherever it is (a JP2 file holds it in a box); the
    // one tile covers the image unless a tile size is given.
    auto patched = [&](const QByteArray &codestream, quint32 w, quint32 h, quint32 tw = 0, quint32 th = 0) {
        QByteArray b = codestream;
        const qsizetype siz = b.indexOf(QByteArray::fromHex("FF4FFF51")) + 2;
        auto put32 = [&b](qsizetype at, quint32 v) {
            for (int i = 0; i < 4; ++i)
                b[at + i] = char((v >> (24 - 8 * i)) & 0xFF);
        };
        put32(siz + 6, w);            // Xsiz
        put32(siz + 10, h);           // Ysiz
        put32(siz + 22, tw ? tw : w); // XTsiz
        put32(siz + 26, th ? th : h); // YTsiz
        return b;
    };
    testsupport::PeakMemory peak;
    for (auto [w, h] : {std::pair{20000u, 20000u}, std::pair{16385u, 16384u}}) {
        QString error;
        const Jpeg2000Image r = decodeJpeg2000(patched(small, w, h), 4, 4, &error);
        EXPECT_EQ(r.components, 0) << w << "x" << h;
        EXPECT_EQ(error.toStdString(), "not a JPEG 2000 stream") << w << "x" << h;
    }
    // Three components of 10000 x 10000 are within the pixel limit but would make OpenJPEG
    // hold 3 x 10^8 samples.
    const QByteArray rgb = encodeJpeg2000(
        4, 4, {comp(std::vector<int>(16, 1)), comp(std::vector<int>(16, 2)), comp(std::vector<int>(16, 3))},
        OPJ_CLRSPC_SRGB, false);
    ASSERT_EQ(decodeJpeg2000(rgb, 4, 4).components, 3);
    {
        QString error;
        EXPECT_EQ(decodeJpeg2000(patched(rgb, 10000, 10000), 4, 4, &error).components, 0);
        EXPECT_EQ(error.toStdString(), "not a JPEG 2000 stream");
    }
    // 65535 tiles of one pixel in a file of a few hundred bytes: OpenJPEG would set up every
    // tile and tile-component (hundreds of megabytes) while reading the header.
    const QByteArray rgbJp2 = encodeJpeg2000(
        4, 4, {comp(std::vector<int>(16, 1)), comp(std::vector<int>(16, 2)), comp(std::vector<int>(16, 3))},
        OPJ_CLRSPC_SRGB, true);
    ASSERT_EQ(decodeJpeg2000(rgbJp2, 4, 4).components, 3);
    QByteArray tiledJp2 = patched(rgbJp2, 255, 257, 1, 1);
    const qsizetype ihdr = tiledJp2.indexOf("ihdr") + 4; // height, then width, as in SIZ
    ASSERT_GT(ihdr, 4);
    tiledJp2.replace(ihdr, 8, QByteArray::fromHex("00000101000000FF"));
    for (const auto &[what, data] :
         {std::pair{"codestream", patched(rgb, 255, 257, 1, 1)}, std::pair{"JP2 file", tiledJp2}}) {
        QString error;
        EXPECT_EQ(decodeJpeg2000(data, 4, 4, &error).components, 0) << what;
        EXPECT_EQ(error.toStdString(), "not a JPEG 2000 stream") << what;
    }
    if (peak.isReset()) {
        EXPECT_LT(peak.growth(), 64 << 20); // refused before any buffer of the claimed size
    }
    // Inside the limit the header passes the check, and OpenJPEG decodes what the data holds.
    QString error;
    EXPECT_EQ(decodeJpeg2000(patched(small, 64, 64), 4, 4, &error).components, 1) << error.toStdString();
}

TEST(DecodeJpeg2000, DamagedDataNeverCrashes)
{
    const QByteArray good = encodeJpeg2000(
        16, 8, {comp(std::vector<int>(128, 50)), comp(std::vector<int>(128, 100)), comp(std::vector<int>(128, 150))},
        OPJ_CLRSPC_SRGB, true);
    ASSERT_EQ(decodeJpeg2000(good, 16, 8).components, 3);

    // A codestream start followed by nothing useful: the library's own message.
    QString error;
    EXPECT_EQ(decodeJpeg2000(QByteArray::fromHex("FF4FFF51") + QByteArray(40, '\x01'), 4, 4, &error).components, 0);
    EXPECT_FALSE(error.isEmpty());
    EXPECT_NE(error.toStdString(), "not a JPEG 2000 stream");
    EXPECT_EQ(error, error.trimmed());

    QRandomGenerator random(99);
    for (int round = 0; round < 300; ++round) {
        QByteArray bad = good;
        if (round % 2 == 0) {
            bad.truncate(12 + random.bounded(int(bad.size()) - 12));
        } else {
            for (int i = 0; i < 1 + random.bounded(6); ++i)
                bad[12 + random.bounded(int(bad.size()) - 12)] = char(random.bounded(256));
        }
        QString e;
        const Jpeg2000Image r = decodeJpeg2000(bad, 16, 8, &e);
        if (r.components == 0) {
            EXPECT_FALSE(e.isEmpty());
            EXPECT_TRUE(r.samples.isEmpty());
        } else {
            EXPECT_EQ(r.samples.size(), 16 * 8 * r.components);
        }
    }
}

// A reduced decode leaves out resolution levels: the samples have the size divided by 2^levels
// (rounded up), come close to the whole picture averaged around the samples they stand for, and
// the decoder makes a quarter of the samples per level left out. Asking for more levels than
// the codestream has takes as many as it has.
TEST(DecodeJpeg2000, ReducedDecodeAveragesTheWholePicture)
{
    const int w = 203, h = 97;
    std::vector<int> red, green, blue, gray;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            red.push_back(x * 255 / w);
            green.push_back(y * 255 / h);
            blue.push_back(int(127 + 120 * std::sin(x / 25.0) * std::cos(y / 20.0)));
            gray.push_back((x + 2 * y) * 255 / (w + 2 * h));
        }
    struct Case {
        const char *name;
        QByteArray data;
        int components;
    };
    const Case cases[] = {
        {"RGB, JP2", encodeJpeg2000(w, h, {comp(red), comp(green), comp(blue)}, OPJ_CLRSPC_SRGB, true, 6), 3},
        {"gray codestream", encodeJpeg2000(w, h, {comp(gray)}, OPJ_CLRSPC_GRAY, false, 6), 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.data.isEmpty());
        const Jpeg2000Image whole = decodeJpeg2000(c.data, w, h);
        ASSERT_EQ(whole.components, c.components);
        EXPECT_EQ(whole.decodedSamples, qint64(w) * h * c.components);
        for (const int asked : {1, 2, 3, 9}) {
            SCOPED_TRACE(asked);
            int levels = asked;
            const Jpeg2000Image reduced = decodeJpeg2000(c.data, w, h, nullptr, false, &levels);
            ASSERT_EQ(reduced.components, c.components);
            ASSERT_EQ(levels, std::min(asked, 5));
            const int f = 1 << levels;
            const int rw = (w + f - 1) / f, rh = (h + f - 1) / f;
            ASSERT_EQ(reduced.samples.size(), qsizetype(rw) * rh * c.components);
            EXPECT_EQ(reduced.decodedSamples, qint64(rw) * rh * c.components);
            if (levels > 3)
                continue; // a few samples, each mostly the wavelet's edge extension
            const auto *full = reinterpret_cast<const uchar *>(whole.samples.constData());
            const auto *small = reinterpret_cast<const uchar *>(reduced.samples.constData());
            // A reduced sample stands for the picture around the full-size sample at f times its
            // position (the wavelet's low-pass bands are aligned on even samples): the mean of the
            // f x f samples centred there.
            double total = 0;
            double worst = 0;
            for (int y = 1; y < h / f; ++y)
                for (int x = 1; x < w / f; ++x)
                    for (int k = 0; k < c.components; ++k) {
                        double sum = 0;
                        for (int dy = -f / 2; dy < f - f / 2; ++dy)
                            for (int dx = -f / 2; dx < f - f / 2; ++dx)
                                sum += full[(qsizetype(y * f + dy) * w + x * f + dx) * c.components + k];
                        const double difference = std::abs(sum / (f * f)
                                                           - small[(qsizetype(y) * rw + x) * c.components + k]);
                        total += difference;
                        worst = std::max(worst, difference);
                    }
            EXPECT_LT(total / ((w / f - 1) * (h / f - 1) * c.components), 3.0);
            EXPECT_LT(worst, 40);
        }
    }
    // At 0 levels, or from a codestream without levels to leave out, the whole picture.
    int none = 0;
    EXPECT_EQ(decodeJpeg2000(cases[0].data, w, h, nullptr, false, &none).samples.size(), qsizetype(w) * h * 3);
    EXPECT_EQ(none, 0);
    int asked = 2;
    const QByteArray flat = encodeJpeg2000(w, h, {comp(gray)}, OPJ_CLRSPC_GRAY, false, 1);
    EXPECT_EQ(decodeJpeg2000(flat, w, h, nullptr, false, &asked).samples.size(), qsizetype(w) * h);
    EXPECT_EQ(asked, 0);
}
