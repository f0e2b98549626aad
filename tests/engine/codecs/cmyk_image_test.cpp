#include "engine/codecs/cmyk_image.h"

#include <gtest/gtest.h>

using namespace teskpdf;

TEST(CmykImage, ShapeAndSampleAccess)
{
    EXPECT_TRUE(CmykImage().isNull());
    EXPECT_TRUE(CmykImage(0, 5).isNull());
    EXPECT_TRUE(CmykImage(2, 2, QByteArray(15, '\0')).isNull()); // one byte short

    CmykImage image(3, 2);
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.bytesPerLine(), 12);
    EXPECT_EQ(image.samples(), QByteArray(24, '\0'));
    EXPECT_EQ(image.scanLine(2), nullptr);
    EXPECT_EQ(image.constScanLine(-1), nullptr);
    image.scanLine(1)[4] = 9; // second pixel of the second row, C
    EXPECT_EQ(image.samples().at(12 + 4), 9);

    // Copies do not share writes.
    CmykImage copy = image;
    copy.invertPixels();
    EXPECT_EQ(image.samples().at(16), 9);
    EXPECT_EQ(uchar(copy.samples().at(16)), 246);
    EXPECT_EQ(uchar(copy.samples().at(0)), 255);
}

TEST(CmykImage, PlainConversionToRgbAndGray)
{
    struct Case {
        uchar c, m, y, k;
        QRgb rgb;
    };
    const Case cases[] = {
        {0, 0, 0, 0, qRgb(255, 255, 255)},      {255, 0, 0, 0, qRgb(0, 255, 255)}, {0, 255, 0, 0, qRgb(255, 0, 255)},
        {0, 0, 255, 0, qRgb(255, 255, 0)},      {0, 0, 0, 255, qRgb(0, 0, 0)},     {0, 0, 0, 128, qRgb(127, 127, 127)},
        {51, 102, 153, 51, qRgb(163, 122, 81)},
    };
    QByteArray samples;
    for (const Case &c : cases)
        samples += QByteArray::fromRawData(reinterpret_cast<const char *>(&c.c), 4);
    const CmykImage image(int(std::size(cases)), 1, samples);
    const QImage rgb = image.toImage();
    ASSERT_EQ(rgb.format(), QImage::Format_RGB32);
    for (int x = 0; x < rgb.width(); ++x)
        EXPECT_EQ(rgb.pixel(x, 0), cases[x].rgb) << x;
    const QImage gray = image.toImage(QImage::Format_Grayscale8);
    EXPECT_EQ(gray.format(), QImage::Format_Grayscale8);
    EXPECT_EQ(gray.pixelColor(0, 0).red(), 255);
    EXPECT_EQ(gray.pixelColor(4, 0).red(), 0);
    EXPECT_TRUE(CmykImage().toImage().isNull());
}
