// The user-interface library stand-in: the device scale, tinted pictures and the shadow.
#include "platform/teskgui/tesk_gui.h"

#include <QApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Sets TESK_DEVICE_SCALE for one scope; null means unset. The destructor removes the variable
// instead of putting an earlier value back, so no row's setting reaches the next.
struct ScaleEnv {
    explicit ScaleEnv(const char *value)
    {
        if (value)
            qputenv("TESK_DEVICE_SCALE", value);
        else
            qunsetenv("TESK_DEVICE_SCALE");
    }
    ~ScaleEnv() { qunsetenv("TESK_DEVICE_SCALE"); }
};

} // namespace

TEST(TeskGui, DeviceScale)
{
    // Zero, negative, infinite and non-numeric settings count as a scale of 1. At 1.5 the height 7
    // becomes 10.5 and is expected as 11, so the half rounds up.
    const struct {
        const char *env;
        qreal ten;
        QSize size;
    } cases[] = {
        {nullptr, 10.0, {30, 7}}, {"1.5", 15.0, {45, 11}}, {"2", 20.0, {60, 14}},  {"0", 10.0, {30, 7}},
        {"-2", 10.0, {30, 7}},    {"x", 10.0, {30, 7}},    {"inf", 10.0, {30, 7}},
    };
    for (const auto &item : cases) {
        SCOPED_TRACE(item.env ? item.env : "unset");
        // All rows run in one process, so the scale has to follow the environment from call to
        // call and not stick at its first value.
        ScaleEnv env(item.env);
        EXPECT_DOUBLE_EQ(TeskLib::Device::scale(10), item.ten);
        EXPECT_EQ(TeskLib::Device::scaleSize(QSize(30, 7)), item.size);
    }
}

TEST(TeskGui, PixmapWithAndWithoutTint)
{
    QTemporaryDir dir;
    QImage image(4, 2, QImage::Format_ARGB32);
    image.fill(QColor(10, 20, 30, 255));
    // The one transparent pixel shows that a tint replaces the colour but keeps the alpha.
    image.setPixelColor(0, 0, QColor(10, 20, 30, 0));
    const QString path = dir.filePath("p.png");
    ASSERT_TRUE(image.save(path));
    const QImage plain = TeskLib::Device::pixmap(path).toImage();
    EXPECT_EQ(plain.size(), QSize(4, 2));
    EXPECT_EQ(plain.pixelColor(1, 1), QColor(10, 20, 30));
    const QImage tinted = TeskLib::Device::pixmap(path, QColor(200, 100, 50)).toImage();
    EXPECT_EQ(tinted.pixelColor(1, 1), QColor(200, 100, 50));
    EXPECT_EQ(tinted.pixelColor(0, 0).alpha(), 0);
    EXPECT_TRUE(TeskLib::Device::pixmap(dir.filePath("missing.png")).isNull());
    EXPECT_TRUE(TeskLib::Device::pixmap(dir.filePath("missing.png"), Qt::red).isNull());
}

TEST(TeskGui, ShadowIsTheMaskBlurredAndColoured)
{
    // An opaque square from 30 to 129 on both axes leaves a margin of 30 pixels for the blur to
    // spread into.
    QImage mask(160, 160, QImage::Format_ARGB32_Premultiplied);
    mask.fill(Qt::transparent);
    for (int y = 30; y < 130; ++y)
        for (int x = 30; x < 130; ++x)
            mask.setPixelColor(x, y, Qt::white);
    mask.setDevicePixelRatio(2);
    TeskLib::DesignShadow::SetSettings({});
    EXPECT_EQ(TeskLib::DesignShadow::ConvertToShadow(mask, Qt::black).pixelColor(80, 80).alpha(), 0);

    TeskLib::DesignShadowSettings settings;
    settings.enabled = true;
    settings.opacity = 60.0;
    settings.blurRadius = 2 * 10.0;
    TeskLib::DesignShadow::SetSettings(settings);
    const QImage shadow = TeskLib::DesignShadow::ConvertToShadow(mask, Qt::black);
    EXPECT_EQ(shadow.size(), mask.size());
    EXPECT_EQ(shadow.devicePixelRatio(), 2.0);
    const QColor centre = shadow.pixelColor(80, 80);
    EXPECT_EQ(centre.rgb() & 0xFFFFFF, 0u);
    // 255 x 0.6 is 153. The sample lies about 50 pixels from the nearest edge, too deep for the
    // blur to thin it out.
    EXPECT_NEAR(centre.alpha(), 153, 1);             // 60 % of the mask inside the shape
    EXPECT_GT(shadow.pixelColor(25, 80).alpha(), 0); // spread beyond the shape
    EXPECT_LT(shadow.pixelColor(25, 80).alpha(), centre.alpha());
    EXPECT_EQ(shadow.pixelColor(0, 0).alpha(), 0);
    EXPECT_TRUE(TeskLib::DesignShadow::ConvertToShadow(QImage(), Qt::black).isNull());
    // The settings outlive the test because they are set on the class, so the defaults go back for
    // later tests.
    TeskLib::DesignShadow::SetSettings({});
}

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    // Must run before QApplication is constructed, which is when Qt picks its platform plugin. A
    // platform chosen by the caller is kept.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
