// The screen-image command's pieces: resolution within the pixel budget, the CropBox cut
// and the raw "TRF1" file.
#include "apps/pdfconv/screen_image.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cmath>
#include <limits>

using namespace teskpdf;

// The result is the requested dpi held between 1 and 2400, then lowered when the page would have
// more pixels than the limit; a limit of 0 means no cap.
TEST(ScreenImage, ResolutionWithinThePixelBudget)
{
    struct Case {
        double width, height, requested;
        qint64 limit;
        // Pixel count grows with the square of the dpi, so the cut goes by a square root: 612 x
        // 792 is 484704 pixels at 72 dpi, and 72 * sqrt(100000 / 484704) is about 32.7.
        double expected;
    } cases[] = {
        {612, 792, 72, 100000, 72 * std::sqrt(100000.0 / (612.0 * 792.0))}, // about 32.7 dpi
        {612, 792, 72, 0, 72},
        {612, 792, 72, 612 * 792, 72}, // exactly at the limit: unchanged
        {612, 792, 5000, 0, 2400},
        {612, 792, 0, 0, 1},
        {612, 792, -5, 0, 1},
        {612, 792, std::numeric_limits<double>::quiet_NaN(), 0, 1},
        {14400, 14400, 300, 1, 1}, // never below 1 dpi
    };
    for (const Case &c : cases)
        EXPECT_NEAR(screenResolution(c.width, c.height, c.requested, c.limit), c.expected, 1e-9)
            << c.width << "x" << c.height << " at " << c.requested << " limit " << c.limit;

    // The budget holds for the exact sides, not the rounded ones: 277.98 x 359.74 becomes 278 x
    // 360, which is 100080 pixels, slightly above the limit.
    const double r = screenResolution(612, 792, 72, 100000);
    EXPECT_EQ(std::lround(612 * r / 72), 278);
    EXPECT_EQ(std::lround(792 * r / 72), 360);
}

// The cut is given in image pixels with y down, while both boxes are in page points with y up, so
// the page's bottom edge maps to the last rows. At 144 dpi a point is two pixels: 20 points off
// the bottom remove 40 of 1600 rows and leave 1560, with the top still at 0.
TEST(ScreenImage, CropBoxCut)
{
    const QRectF media(0, 0, 600, 800); // x0 y0 width height, y up as in the page
    struct Case {
        const char *name;
        QRectF media, crop;
        // Clockwise degrees, as in a page's Rotate entry. At 90 the page's left edge becomes the
        // top of the image, so the image is 800 x 600 and 10 points off the left remove its first
        // 10 rows.
        qint64 rotate;
        double resolution;
        // The size of the image as rendered, which may be smaller than box and dpi suggest. A 300
        // x 400 image with 10 columns cut keeps 290 x 400, never a rectangle reaching outside it.
        QSize image;
        QRect expected; // empty: the whole image
    } cases[] = {
        {"crop equals media", media, media, 0, 72, {600, 800}, {}},
        {"crop outside media", media, {700, 0, 50, 50}, 0, 72, {600, 800}, {}},
        {"left 10 points off, unrotated: columns go", media, {10, 0, 590, 800}, 0, 72, {600, 800}, {10, 0, 590, 800}},
        {"bottom 20 points off at 144 dpi: rows at the bottom go",
         media,
         {0, 20, 600, 780},
         0,
         144,
         {1200, 1600},
         {0, 0, 1200, 1560}},
        {"left 10 points off, rotated 90: rows at the top go",
         media,
         {10, 0, 590, 800},
         90,
         72,
         {800, 600},
         {0, 10, 800, 590}},
        {"rotation -270 counts as 90", media, {10, 0, 590, 800}, -270, 72, {800, 600}, {0, 10, 800, 590}},
        {"left 10 points off, rotated 180: columns at the right go",
         media,
         {10, 0, 590, 800},
         180,
         72,
         {600, 800},
         {0, 0, 590, 800}},
        {"left 10 points off, rotated 270: rows at the bottom go",
         media,
         {10, 0, 590, 800},
         270,
         72,
         {800, 600},
         {0, 0, 800, 590}},
        {"offset MediaBox", {100, 100, 600, 800}, {110, 100, 590, 800}, 0, 72, {600, 800}, {10, 0, 590, 800}},
        {"cut clipped to the image", media, {10, 0, 590, 800}, 0, 72, {300, 400}, {10, 0, 290, 400}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(cropInPixels(c.media, c.crop, c.rotate, c.resolution, c.image), c.expected) << c.name;
}

// The file is a 16-byte header, the magic and then width, height and format as 32-bit
// little-endian numbers, followed by the pixels as blue, green, red, alpha.
TEST(ScreenImage, RawFileLayoutAndFormats)
{
    QTemporaryDir dir(qEnvironmentVariable("TESK_TEST_TMP", QDir::tempPath()) + "/trf-XXXXXX");
    ASSERT_TRUE(dir.isValid());

    // ARGB32 holds colours not multiplied by alpha, so the writer has to multiply them itself for
    // format 6.
    QImage opaque(2, 1, QImage::Format_ARGB32);
    opaque.setPixel(0, 0, qRgba(0x10, 0x20, 0x30, 0xff));
    opaque.setPixel(1, 0, qRgba(0x40, 0x50, 0x60, 0xff));
    QImage translucent = opaque;
    // Alpha 0x80 is 128 of 255, so red 0x40 becomes 0x20, green 0x50 becomes 0x28 and blue 0x60
    // becomes 0x30. One such pixel switches the whole file to format 6.
    translucent.setPixel(1, 0, qRgba(0x40, 0x50, 0x60, 0x80));

    struct Case {
        const char *name;
        QImage image;
        // The length of 24 is passed explicitly because the literal has zero bytes, at the first
        // of which a plain conversion would stop.
        QByteArray bytes;
    } cases[] = {
        {"opaque: format 4", opaque,
         QByteArray("TRF1\x02\0\0\0\x01\0\0\0\x04\0\0\0\x30\x20\x10\xff\x60\x50\x40\xff", 24)},
        {"half-transparent pixel: format 6, premultiplied", translucent,
         QByteArray("TRF1\x02\0\0\0\x01\0\0\0\x06\0\0\0\x30\x20\x10\xff\x30\x28\x20\x80", 24)},
    };
    for (const Case &c : cases) {
        // Both cases use one path, so the second write must replace the file left by the first.
        const QString path = dir.filePath("out.trf");
        ASSERT_EQ(writeScreenImageFile(c.image, path), 0) << c.name;
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll().toHex().toStdString(), c.bytes.toHex().toStdString()) << c.name;
    }

    EXPECT_EQ(writeScreenImageFile(opaque, dir.filePath("no/such/folder/out.trf")), 4);
    // This Linux device opens normally but refuses the data for lack of space, so the writer has
    // to notice failed writes and not just a failed open.
    EXPECT_EQ(writeScreenImageFile(opaque, QStringLiteral("/dev/full")), 4);
}

TEST(ScreenImage, FailuresGiveTheirResults)
{
    QTemporaryDir dir(qEnvironmentVariable("TESK_TEST_TMP", QDir::tempPath()) + "/screen-XXXXXX");
    ASSERT_TRUE(dir.isValid());
    const QString missing = dir.filePath("missing.pdf");
    const QString out = dir.filePath("out.trf");
    QString error;
    EXPECT_TRUE(renderScreenPage(missing, 1, 72, 0, &error).isNull());
    EXPECT_EQ(error, QStringLiteral("Couldn't open PDF file '%1'").arg(missing));
    // With an empty engine argument string the page is rendered directly, and a failure there
    // gives 3. The next call uses the same missing input but gives 2, which shows that the engine
    // step runs before rendering.
    EXPECT_EQ(renderScreenImage(missing, out, 1, 72, 0, QString(), QString()), 3);
    // The engine step fails (no output file): 2, and nothing is rendered or written.
    EXPECT_EQ(renderScreenImage(missing, out, 1, 72, 0, QStringLiteral("prog\n") + missing, QString()), 2);
    EXPECT_FALSE(QFile::exists(out));
}

// Reals lose their fraction towards zero, so -89.9 gives -89, and values too large for 64 bits
// stop at the maximum. References are not followed and strings are not parsed; both give 0.
TEST(ScreenImage, NumberAsInteger)
{
    struct Case {
        CosObj value;
        qint64 expected;
    } cases[] = {
        {CosObj(90), 90},
        {CosObj(-270), -270},
        {CosObj(89.9), 89},
        {CosObj(-89.9), -89},
        {CosObj(1e30), std::numeric_limits<qint64>::max()},
        {CosObj::makeRef(12), 0},
        {CosObj(true), 0},
        {CosObj(QByteArray("90")), 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(numberAsInteger(c.value), c.expected) << int(c.value.kind);
}
