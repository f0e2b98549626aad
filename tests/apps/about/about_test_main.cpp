// Runs the About checks inside a QApplication (offscreen).
#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // Listing the cases runs without the test environment; no display is needed for it either.
    // The window fits its screen: offscreen, one large enough for every size checked.
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (platform.isEmpty() || platform == "offscreen")
        qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" TESK_TEST_DATA "/about/screen-large.json");
    QApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
