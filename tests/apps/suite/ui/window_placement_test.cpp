// Window placement on the screens of screens-placement.json: "small" 1000x700 at (0, 0) (the
// primary screen) and "wide" 1920x1040 at (1000, 0), with 2-px frame margins.
#include "apps/suite/ui/window_placement.h"

#include "apps/suite/app/start_request.h"
#include "apps/suite/app/suite_app.h"
#include "apps/suite/app/suite_settings.h"
#include "tests/apps/suite/app/suite_test_support.h"

#include <QDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QSettings>
#include <QVBoxLayout>
#include <QWidget>

using namespace suitetest;

inline void PrintTo(const QRect &r, std::ostream *out)
{
    *out << '(' << r.x() << ", " << r.y() << ", " << r.width() << "x" << r.height() << ')';
}
inline void PrintTo(const QSize &s, std::ostream *out)
{
    *out << s.width() << "x" << s.height();
}

namespace {

QScreen *screenNamed(const QString &name)
{
    for (QScreen *screen : QGuiApplication::screens())
        if (screen->name() == name)
            return screen;
    return nullptr;
}

// Settings in a scratch file, holding the stored rectangle and flag when given.
std::unique_ptr<QSettings> storedSettings(const QString &folder, const QRect &stored, bool maximized)
{
    auto settings = std::make_unique<QSettings>(folder + "/suite.ini", QSettings::IniFormat);
    settings->clear();
    if (!stored.isNull())
        settings->setValue("Window/Geometry", stored);
    if (maximized)
        settings->setValue("Window/Maximized", true);
    return settings;
}

} // namespace

TEST(WindowPlacement, ScreensOfTheConfiguration)
{
    ASSERT_NE(screenNamed("small"), nullptr) << "run with screens-placement.json";
    ASSERT_NE(screenNamed("wide"), nullptr);
    EXPECT_EQ(QGuiApplication::primaryScreen()->name(), "small");
}

// The pure functions: the window rectangle and minimum size for an area, a stored rectangle
// and frame margins.
TEST(WindowPlacement, DefaultRectangleTable)
{
    struct Case {
        const char *name;
        QRect available;
        QRect stored;
        int frame;
        QRect expected;
        QSize minimum;
    };
    const Case cases[] = {
        {"nothing stored, 1920x1040", {0, 0, 1920, 1040}, {}, 0, {300, 140, 1320, 760}, {880, 622}},
        {"1000x700 is filled", {0, 0, 1000, 700}, {}, 0, {16, 16, 968, 668}, {880, 622}},
        {"area below the minimum", {0, 0, 800, 600}, {}, 0, {16, 16, 768, 568}, {768, 568}},
        {"stored left of the area", {0, 0, 1920, 1040}, {-200, 50, 1400, 900}, 0, {16, 50, 1400, 900}, {880, 622}},
        {"stored larger than the area", {0, 0, 1000, 700}, {100, 100, 1600, 1200}, 0, {16, 16, 968, 668}, {880, 622}},
        {"stored smaller than the minimum",
         {0, 0, 1920, 1040},
         {1500, 900, 300, 200},
         0,
         {1024, 402, 880, 622},
         {880, 622}},
        {"area with its own corner", {1000, 0, 1920, 1040}, {}, 0, {1300, 140, 1320, 760}, {880, 622}},
        {"frame margins", {0, 0, 1000, 700}, {16, 16, 968, 668}, 2, {18, 18, 964, 664}, {880, 622}},
        {"frame margins, nothing stored", {0, 0, 1920, 1040}, {}, 2, {300, 140, 1320, 760}, {880, 622}},
        {"no room for the margins", {0, 0, 40, 40}, {}, 8, {16, 16, 8, 8}, {8, 8}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(defaultWindowRect(c.available, c.stored, QMargins(c.frame, c.frame, c.frame, c.frame)), c.expected);
        EXPECT_EQ(minimumSizeFor(insetRect(c.available)), c.minimum);
    }
    // An area too small to inset stays as it is.
    EXPECT_EQ(insetRect(QRect(0, 0, 30, 30)), QRect(0, 0, 30, 30));
}

TEST(WindowPlacement, ParseScreenSizeTable)
{
    const std::pair<const char *, QSize> cases[] = {
        {"1280x800", {1280, 800}},
        {" 1280X800", {1280, 800}},
        {"1280 * 800 ", {1280, 800}},
        {" 1280 x 800 ", {1280, 800}},
        {"1x1", {}},
        {"123456x800", {}},
        {"1280x", {}},
        {"1280 by 800", {}},
        {"", {}},
    };
    for (const auto &[text, size] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(parseScreenSize(QString::fromLatin1(text)), size);
    }
}

// The first show and the one-time frame fit, on the screens of the configuration.
TEST(WindowPlacement, ShowRestoredAndFitFrameTable)
{
    struct Case {
        const char *name;
        QRect stored;
        bool maximized;
        bool frameless;
        const char *screen;
        QRect shown;
        QRect fitted;
        bool frameFitted;
    };
    const Case cases[] = {
        // The inset area of "small" is 968x668 at (16, 16); its 2-px frame sticks out of it.
        {"nothing stored", {}, false, false, "small", {16, 16, 968, 668}, {18, 18, 964, 664}, true},
        // No frame margins: nothing moves, and the fit is done for good.
        {"no frame", {}, false, true, "small", {16, 16, 968, 668}, {16, 16, 968, 668}, true},
        {"centre on the second screen",
         {1200, 100, 1400, 900},
         false,
         false,
         "wide",
         {1200, 100, 1400, 900},
         {1200, 100, 1400, 900},
         true},
        {"centre on no screen",
         {5000, 100, 900, 650},
         false,
         false,
         "small",
         {84, 34, 900, 650},
         {82, 32, 900, 650},
         true},
        // Shown maximized: the rectangle to restore to is placed, and no fit runs.
        {"maximized", {}, true, false, "small", {16, 16, 968, 668}, {16, 16, 968, 668}, false},
    };
    const QString folder = scratchFolder();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto settings = storedSettings(folder, c.stored, c.maximized);
        QWidget window;
        if (c.frameless)
            window.setWindowFlag(Qt::FramelessWindowHint);
        auto *focus = new QWidget(&window);
        focus->setFocusPolicy(Qt::StrongFocus);
        bool frameFitted = false;
        showRestored(&window, *settings, focus, frameFitted);
        EXPECT_EQ(window.screen()->name(), c.screen);
        EXPECT_EQ(window.isMaximized(), c.maximized);
        EXPECT_EQ(window.normalGeometry(), c.shown);
        EXPECT_EQ(window.minimumSize(), QSize(880, 622));
        EXPECT_FALSE(frameFitted) << "the fit waits for the event loop";
        ASSERT_TRUE(waitUntil([&] { return window.isVisible(); }));
        QCoreApplication::processEvents();
        EXPECT_EQ(frameFitted, c.frameFitted);
        EXPECT_EQ(window.normalGeometry(), c.fitted);
        EXPECT_EQ(window.focusWidget(), focus);
        if (c.frameless || c.maximized)
            continue;
        // Once fitted, a later call leaves the window where it is.
        window.setGeometry(c.shown);
        fitFrameOnce(&window, frameFitted);
        EXPECT_EQ(window.geometry(), c.shown);
    }
}

// The close of a maximized window stores its restored rectangle; the next show opens it there,
// maximized again.
TEST(WindowPlacement, StoredPlacementRoundTrip)
{
    const QString folder = scratchFolder();
    const auto settings = storedSettings(folder, {}, false);
    {
        QWidget window;
        window.setGeometry(60, 20, 880, 640);
        window.show();
        window.showMaximized();
        ASSERT_TRUE(waitUntil([&] { return window.isMaximized(); }));
        storeWindowPlacement(&window, *settings);
    }
    EXPECT_EQ(settings->value("Window/Geometry").toRect(), QRect(60, 20, 880, 640));
    EXPECT_TRUE(settings->value("Window/Maximized").toBool());
    QWidget again;
    bool frameFitted = false;
    showRestored(&again, *settings, nullptr, frameFitted);
    EXPECT_TRUE(again.isMaximized());
    EXPECT_EQ(again.normalGeometry(), QRect(60, 20, 880, 640));
}

// In automation the screen size of TESK_SUITE_SCREEN replaces the work area at its corner.
TEST(WindowPlacement, AutomationScreenSize)
{
    const QString folder = scratchFolder();
    EnvScope env;
    env.set("TESK_SUITE_BASE", folder + "/base")
        .set("APPDATA", folder + "/appdata")
        .set("XDG_CONFIG_HOME", folder + "/config");
    env.set("TESK_SUITE_SCREEN", "1024x768");
    SuiteApp app(StartRequest{{}, {"automation=1"}, true});
    QWidget window;
    window.setScreen(screenNamed("wide"));
    EXPECT_EQ(availableRect(&window), QRect(1000, 0, 1024, 768));
    const auto settings = storedSettings(folder, {}, false);
    bool frameFitted = false;
    window.setScreen(screenNamed("small"));
    showRestored(&window, *settings, nullptr, frameFitted);
    EXPECT_EQ(window.geometry(), QRect(16, 16, 992, 736));
}

// A widget with a given size hint, as a dialog's content.
struct HintedWidget : QWidget {
    QSize hint;
    QSize sizeHint() const override { return hint; }
};

// Dialogs: sized to their hint within the inset area, centred on the parent and kept inside.
TEST(WindowPlacement, PlaceDialogTable)
{
    struct Case {
        const char *name;
        QRect parent; // null: no parent
        QSize hint;
        QRect expected;
    };
    const Case cases[] = {
        {"centred on the parent", {100, 100, 600, 400}, {200, 100}, {300, 250, 200, 100}},
        {"kept inside the area", {0, 0, 100, 100}, {200, 100}, {16, 16, 200, 100}},
        {"no parent: centred on the area", {}, {200, 100}, {400, 300, 200, 100}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QWidget parent;
        parent.setGeometry(c.parent);
        QDialog dialog;
        auto *layout = new QVBoxLayout(&dialog);
        layout->setContentsMargins(0, 0, 0, 0);
        auto *content = new HintedWidget;
        content->hint = c.hint;
        layout->addWidget(content);
        placeDialog(&dialog, c.parent.isNull() ? nullptr : &parent);
        EXPECT_EQ(dialog.geometry(), c.expected);
    }
}
