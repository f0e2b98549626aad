/*
 * Tests the PNG encoder in both its forms: encodePng for a whole image, and PngRowEncoder, driven
 * as begin, addRows and finish, for rows in pieces. Files are read back through QImage, compared
 * byte for byte between the two forms, and compared with what libpng writes when it picks the row
 * filters itself. Random pixels come from fixed seeds, so each run sees the same images.
 */
#include "engine/codecs/encode_png.h"

#include <gtest/gtest.h>

#include <QRandomGenerator>

#include <png.h>
#include <zlib.h>

#include <csetjmp>

#include <functional>

using namespace teskpdf;

namespace {

// Calls pixel row by row from the top, left to right; with a random generator behind it, this
// order decides the image. setPixel stores the value as given in a premultiplied image, so the
// caller has to premultiply it first.
QImage filled(int width, int height, QImage::Format format, const std::function<QRgb(int, int)> &pixel)
{
    QImage image(width, height, format);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, pixel(x, y));
    }
    return image;
}

int idatChunks(const QByteArray &png)
{
    int count = 0;
    // Skips the 8-byte signature, then steps from chunk to chunk: 4 bytes of length, 4 of type,
    // the data and 4 of checksum. From the 13-byte IHDR at 8, the next chunk is at 8 + 12 + 13 =
    // 33.
    for (qsizetype at = 8; at + 8 <= png.size();) {
        const auto *p = reinterpret_cast<const uchar *>(png.constData() + at);
        const qsizetype length = qsizetype(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
        count += png.mid(at + 4, 4) == "IDAT";
        at += 12 + length;
    }
    return count;
}

} // namespace

// Whatever the source format, the file reads back (through libpng, not our code) as the
// image's non-premultiplied ARGB32 pixels, colour under full transparency included.
TEST(PngEncoder, PixelsReadBackAlike)
{
    QRandomGenerator random(7);
    const struct Case {
        const char *name;
        QImage image;
    } cases[] = {
        {"one transparent pixel", filled(1, 1, QImage::Format_ARGB32, [](int, int) { return 0u; })},
        {"odd width, every kind of alpha", filled(3, 2, QImage::Format_ARGB32,
                                                  [](int x, int y) {
                                                      // Alpha 0, 1, 127, 254, 255 and 128. The first pixel
                                                      // has colour under zero alpha, which would be lost
                                                      // if the pixels were premultiplied on the way.
                                                      const QRgb p[6] = {0x00123456, 0x01ffffff, 0x7f102030,
                                                                         0xfe0000ff, 0xff00ff00, 0x80000000};
                                                      return p[y * 3 + x];
                                                  })},
        {"smooth gradients (predicted rows)",
         filled(301, 40, QImage::Format_ARGB32,
                [](int x, int y) { return qRgba(x % 256, y * 6, (x + y) / 2, 255 - y); })},
        {"noise over several IDAT chunks",
         filled(400, 300, QImage::Format_ARGB32, [&](int, int) { return QRgb(random.generate()); })},
        {"opaque RGB32 source",
         filled(17, 9, QImage::Format_RGB32, [](int x, int y) { return qRgb(x * 15, y * 28, 99); })},
        {"premultiplied source",
         filled(17, 9, QImage::Format_ARGB32_Premultiplied,
                [](int x, int y) { return qPremultiply(qRgba(200, x * 15, y * 28, 40 + x * 12)); })},
    };
    for (const Case &c : cases) {
        const QByteArray png = encodePng(c.image);
        QImage back;
        ASSERT_TRUE(back.loadFromData(png, "PNG")) << c.name;
        // The file carries alpha even for an opaque source, so RGB32 input must come back as
        // ARGB32 too.
        EXPECT_EQ(back.format(), QImage::Format_ARGB32) << c.name << ": read as RGBA";
        EXPECT_TRUE(back == c.image.convertToFormat(QImage::Format_ARGB32)) << c.name;
    }
    // Index 3 is the noise image, so the order of the table matters. Its 400 x 300 x 4 = 480000
    // bytes hardly compress.
    EXPECT_GT(idatChunks(encodePng(cases[3].image)), 1) << "the noise spans several chunks";
    EXPECT_TRUE(encodePng(QImage()).isEmpty());
}

// The resolution travels as Qt's writer gives it (pHYs in dots per metre), and a page of flat
// areas, what most page images are, takes little room.
TEST(PngEncoder, ResolutionAndSizeOfAPage)
{
    QImage page = filled(1240, 1754, QImage::Format_ARGB32, [](int x, int y) {
        if (y > 200 && y < 400)
            return qRgba(0, 0, 255, 255);
        return (x / 40 + y / 40) % 7 == 0 ? qRgba(255, 0, 0, 255) : qRgba(0, 0, 0, 0);
    });
    // The two values differ so that swapped axes would show. They are about 150 and 75 dots per
    // inch.
    page.setDotsPerMeterX(5906);
    page.setDotsPerMeterY(2953);
    const QByteArray png = encodePng(page);
    // 1240 x 1754 x 4 is 8699840 bytes, so the limit asks for better than 130 to 1.
    EXPECT_LT(png.size(), 64 * 1024) << "8.7 MB of pixels";
    QImage back;
    ASSERT_TRUE(back.loadFromData(png, "PNG"));
    EXPECT_EQ(back.dotsPerMeterX(), 5906);
    EXPECT_EQ(back.dotsPerMeterY(), 2953);
    EXPECT_TRUE(back == page);
}

// Rows given a few at a time make the file of the whole image, byte for byte; rows that do not
// fit the image, or too few of them, give no file.
TEST(PngEncoder, RowsInPiecesMakeTheSameFile)
{
    QRandomGenerator random(11);
    QImage image = filled(97, 60, QImage::Format_ARGB32,
                          [&](int x, int y) { return y < 30 ? qRgba(x, y, 40, 255 - x) : QRgb(random.generate()); });
    image.setDotsPerMeterX(11811);
    image.setDotsPerMeterY(11811);
    const QByteArray whole = encodePng(image);
    ASSERT_FALSE(whole.isEmpty());
    // 7 does not divide 60: eight pieces of 7 rows leave a last one of 4. Paeth predicts from the
    // row above, so the first row of a piece depends on the last row of the piece before, and
    // equal bytes show that the encoder carries it over.
    for (const int rows : {1, 7, 30, 60}) {
        PngRowEncoder encoder;
        // The resolution has to be the one set on the image, because it is written into the file
        // and would change the bytes.
        ASSERT_TRUE(encoder.begin(image.width(), image.height(), 11811, 11811));
        for (int y = 0; y < image.height(); y += rows)
            EXPECT_TRUE(encoder.addRows(image.copy(0, y, image.width(), std::min(rows, image.height() - y))));
        EXPECT_TRUE(encoder.finish() == whole) << "pieces of " << rows << " rows";
    }

    const QImage row = image.copy(0, 0, image.width(), 1);
    const struct Case {
        const char *name;
        QSize size;
        QList<QImage> pieces;
    } failures[] = {
        {"a row missing", {97, 2}, {row}},          {"a row too many", {97, 1}, {row, row}},
        {"a row of another width", {98, 1}, {row}}, {"no rows at all", {97, 1}, {}},
        {"an image of no width", {0, 1}, {row}},    {"a null piece", {97, 1}, {QImage()}},
    };
    for (const Case &c : failures) {
        PngRowEncoder encoder;
        // The results of begin and addRows are ignored on purpose: wherever a misfit is noticed,
        // finish must give an empty array, even if earlier rows were taken.
        encoder.begin(c.size.width(), c.size.height(), 0, 0);
        for (const QImage &piece : c.pieces)
            encoder.addRows(piece);
        EXPECT_TRUE(encoder.finish().isEmpty()) << c.name;
    }
    PngRowEncoder unstarted;
    EXPECT_FALSE(unstarted.addRows(row));
    EXPECT_TRUE(unstarted.finish().isEmpty());
}

namespace {

// The image through libpng choosing the row filters itself (None or Paeth), with the encoder's
// other settings: the file the encoder is to give byte for byte.
QByteArray libpngChoosing(const QImage &image)
{
    QByteArray out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // With no handlers given, libpng reports an error by jumping back here, where setjmp then
    // returns nonzero; the structures are freed and the empty array tells the caller.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return QByteArray();
    }
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep data, size_t length) {
            static_cast<QByteArray *>(png_get_io_ptr(p))
                ->append(reinterpret_cast<const char *>(data), qsizetype(length));
        },
        [](png_structp) {});
    png_set_IHDR(png, info, png_uint_32(image.width()), png_uint_32(image.height()), 8, PNG_COLOR_TYPE_RGB_ALPHA,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_pHYs(png, info, png_uint_32(image.dotsPerMeterX()), png_uint_32(image.dotsPerMeterY()),
                 PNG_RESOLUTION_METER);
    // With two filters allowed, libpng tries both on a row and keeps the one with the smaller sum
    // of absolute values.
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE | PNG_FILTER_PAETH);
    // Level, strategy and buffer size shape the compressed bytes or the chunk borders, so a change
    // to one of them in the encoder has to be made here too.
    png_set_compression_level(png, 1);
    png_set_compression_strategy(png, Z_RLE);
    png_set_compression_buffer_size(png, 1 << 16);
    png_write_info(png, info);
    png_set_bgr(png);
    for (int y = 0; y < image.height(); ++y)
        png_write_row(png, image.constScanLine(y));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

} // namespace

// The encoder scores the None and Paeth filters of each row itself and tells libpng which to
// use: the file is the one libpng gives choosing between the two, for rows where either wins,
// ties, and images too narrow or too low for Paeth.
TEST(PngEncoder, RowFiltersAsLibpngChoosesThem)
{
    static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN, "the reference writes ARGB32 memory as B, G, R, A");
    QRandomGenerator random(5);
    const struct Case {
        const char *name;
        QImage image;
    } cases[] = {
        {"gradients, flat runs and noise by turns", filled(203, 61, QImage::Format_ARGB32,
                                                           [&](int x, int y) {
                                                               // The kind of row changes with y % 3, so the better
                                                               // filter can change from row to row, and Paeth
                                                               // predicts from a row of another kind.
                                                               switch (y % 3) {
                                                               case 0: return qRgba(x, y * 4, (x + y) / 2, 255 - x / 2);
                                                               case 1: return x < 100 ? qRgba(9, 9, 9, 255) : 0u;
                                                               default: return QRgb(random.generate());
                                                               }
                                                           })},
        {"one column", filled(1, 40, QImage::Format_ARGB32, [](int, int y) { return qRgba(y, y, y, 200); })},
        {"one row", filled(40, 1, QImage::Format_ARGB32, [](int x, int) { return qRgba(x, 0, 0, 255); })},
        {"equal scores (all transparent)", filled(16, 8, QImage::Format_ARGB32, [](int, int) { return 0u; })},
        {"rows repeating the one above (white margins, a repeated pattern row)",
         filled(37, 30, QImage::Format_ARGB32,
                [](int x, int y) {
                    // Rows 0 to 9 and 25 to 29 are white; between them y / 5 is 2, 3 or 4, so each
                    // pattern row comes five times. Where a row equals the one above, Paeth
                    // predicts it exactly and leaves zeros.
                    return y < 10 || y >= 25 ? qRgba(255, 255, 255, 255) : qRgba(x * 6, (y / 5) * 40, 7, 255);
                })},
    };
    for (const Case &c : cases) {
        const QByteArray reference = libpngChoosing(c.image);
        ASSERT_FALSE(reference.isEmpty()) << c.name;
        EXPECT_TRUE(encodePng(c.image) == reference) << c.name;
    }
}
