// The small widgets: auto-scroll and focus follow of the tiles' scroll area, the progress
// bar's dot and track, the drop zone's dashed border, the section heading's upper case.
#include "apps/suite/ui/suite_widgets.h"

#include "apps/suite/ui/suite_look.h"

#include "tests/apps/suite/app/suite_test_support.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLocale>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

using namespace suitetest;

namespace {

// One tick of the area's auto-scroll timer, driven by hand: the test counts ticks, not time.
void tickAutoScroll(SuiteScrollArea &area)
{
    auto *timer = area.findChild<QTimer *>(QStringLiteral("SuiteAutoScrollTimer"));
    ASSERT_NE(timer, nullptr);
    ASSERT_TRUE(timer->isActive());
    QMetaObject::invokeMethod(timer, "timeout");
}

struct ScrollFixture {
    SuiteScrollArea area;
    QWidget *content = new QWidget;
    QList<QFrame *> tiles;

    ScrollFixture()
    {
        auto *layout = new QVBoxLayout(content);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(10);
        for (int i = 0; i < 10; ++i) {
            auto *tile = new QFrame;
            tile->setObjectName("SuiteTile");
            tile->setFixedHeight(150);
            auto *inner = new QVBoxLayout(tile);
            inner->addStretch();
            auto *button = new QPushButton(QStringLiteral("b%1").arg(i), tile);
            button->setFocusPolicy(Qt::StrongFocus);
            inner->addWidget(button);
            layout->addWidget(tile);
            tiles << tile;
        }
        area.setWidget(content);
        area.resize(300, 400);
        area.show();
        QCoreApplication::processEvents();
    }
};

} // namespace

TEST(SuiteWidgets, AutoScrollBands)
{
    ScrollFixture f;
    ASSERT_EQ(f.area.viewport()->height(), 400);
    QScrollBar *bar = f.area.verticalScrollBar();
    const struct {
        int y;
        int step;
    } cases[] = {{39, -14}, {40, 0}, {360, 0}, {361, 14}};
    for (const auto &item : cases) {
        f.area.dragAutoScroll(QPoint(10, item.y));
        EXPECT_EQ(f.area.autoScrollStep(), item.step) << item.y;
        EXPECT_EQ(f.area.autoScrolling(), item.step != 0) << item.y;
        f.area.stopAutoScroll();
    }
    // At the top, a step up stops at its first tick.
    bar->setValue(0);
    f.area.dragAutoScroll(QPoint(10, 5));
    ASSERT_TRUE(f.area.autoScrolling());
    tickAutoScroll(f.area);
    EXPECT_FALSE(f.area.autoScrolling());
    EXPECT_EQ(bar->value(), 0);
    // Down: 14 px a tick until stopped.
    f.area.dragAutoScroll(QPoint(10, 390));
    for (int tick = 0; tick < 3; ++tick)
        tickAutoScroll(f.area);
    EXPECT_EQ(bar->value(), 3 * 14);
    f.area.stopAutoScroll();
    EXPECT_FALSE(f.area.autoScrolling());
    // At the bottom, a step down stops at the tick that moves nothing.
    bar->setValue(bar->maximum());
    f.area.dragAutoScroll(QPoint(10, 390));
    tickAutoScroll(f.area);
    EXPECT_FALSE(f.area.autoScrolling());
    EXPECT_EQ(bar->value(), bar->maximum());
}

TEST(SuiteWidgets, FocusScrollsTheWholeTileIn)
{
    ScrollFixture f;
    QScrollBar *bar = f.area.verticalScrollBar();
    bar->setValue(0);
    f.area.activateWindow();
    QPushButton *button = f.tiles[4]->findChild<QPushButton *>();
    button->setFocus(Qt::TabFocusReason);
    QCoreApplication::processEvents();
    ASSERT_EQ(QApplication::focusWidget(), button);
    // Tile 4 spans 640 to 790: its bottom plus 18 px lies at the viewport's bottom.
    EXPECT_EQ(bar->value(), 790 + 18 - 400);
    // Key paging.
    QKeyEvent home(QEvent::KeyPress, Qt::Key_Home, Qt::NoModifier);
    QCoreApplication::sendEvent(&f.area, &home);
    EXPECT_EQ(bar->value(), 0);
    QKeyEvent end(QEvent::KeyPress, Qt::Key_End, Qt::NoModifier);
    QCoreApplication::sendEvent(&f.area, &end);
    EXPECT_EQ(bar->value(), bar->maximum());
}

TEST(SuiteWidgets, ProgressBarDotAndTrack)
{
    SuiteProgressBar bar;
    bar.resize(200, 6);
    bar.setRange(0, 100);
    const auto accentColumns = [&bar] {
        const QImage image = bar.grab().toImage();
        int columns = 0;
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, 3);
            columns += c.blue() > 200 && c.red() < 120;
        }
        return columns;
    };
    bar.setValue(1);
    EXPECT_NEAR(accentColumns(), 6, 1);
    bar.setValue(0);
    EXPECT_EQ(accentColumns(), 0);
    bar.setValue(50);
    EXPECT_NEAR(accentColumns(), 100, 1);
    // Busy: the timer runs while painted and visible, and stops when hidden.
    bar.setRange(0, 0);
    bar.show();
    bar.grab();
    EXPECT_TRUE(bar.animating());
    bar.hide();
    EXPECT_FALSE(bar.animating());
}

TEST(SuiteWidgets, DropZoneBorderAndIcon)
{
    SuiteDropZone zone;
    zone.resize(200, 100);
    zone.setTexts("Drop files here", "The suite chooses");
    const QImage idle = zone.grab().toImage();
    // The top edge at y 0: dashes of 4 and gaps of 2 px, lighter than the background.
    const QRgb background = idle.pixel(100, 4);
    QString pattern;
    for (int x = 20; x < 44; ++x)
        pattern += idle.pixel(x, 0) != background ? u'#' : u'.';
    EXPECT_TRUE(pattern.contains("..####..####..")) << pattern.toStdString();
    EXPECT_EQ(idle.pixel(20, 1), background); // one pixel wide
    zone.setDragging(true);
    EXPECT_TRUE(zone.property("suiteDragging").toBool());
    const QImage dragging = zone.grab().toImage();
    bool accent = false;
    for (int x = 20; x < 32; ++x)
        accent = accent || dragging.pixelColor(x, 0) == QColor(76, 195, 240);
    EXPECT_TRUE(accent);
    const QPixmap icon = SuiteDropZone::dropIcon(QColor(76, 195, 240), 28, 1.5);
    EXPECT_EQ(icon.size(), QSize(42, 42));
    EXPECT_EQ(icon.deviceIndependentSize(), QSizeF(28, 28));
}

TEST(SuiteWidgets, Labels)
{
    const QLocale before;
    QLocale::setDefault(QLocale(QLocale::Turkish, QLocale::Turkey));
    SuiteSectionLabel section;
    section.setSectionText("Online");
    QLocale::setDefault(before);
    EXPECT_EQ(section.text(), QStringLiteral("ONLİNE"));
    EXPECT_EQ(section.property("suiteRole").toString(), QStringLiteral("faint"));
    EXPECT_EQ(section.font().pixelSize(), 11);

    SuiteWrapLabel wrap;
    wrap.setText("A rather long line of text that a narrow layout may wrap");
    EXPECT_TRUE(wrap.wordWrap());
    const QSize hint = wrap.sizeHint();
    EXPECT_GE(hint.width(), wrap.fontMetrics().horizontalAdvance(wrap.text()));
    EXPECT_EQ(hint.height(), wrap.heightForWidth(hint.width()));
}

// At the screen's device pixel ratio (1, or 1.5 and 2 through an offscreen screens file):
// the drop zone's border is whole device pixels wide with dashes and gaps of whole device
// pixels, and glyph icons are painted at the ratio.
TEST(SuiteDpr, BorderAndGlyphsInDevicePixels)
{
    const qreal s = qApp->devicePixelRatio();
    // The runs at other ratios say which ratio their screens file gives.
    if (qEnvironmentVariableIsSet("TESK_EXPECT_DPR")) {
        ASSERT_EQ(s, qEnvironmentVariable("TESK_EXPECT_DPR").toDouble());
    }
    const int border = std::max(1, int(std::floor(s + 0.25)));
    const int dash = std::max(1, int(std::lround(4 * s)));
    const int gap = std::max(1, int(std::lround(2 * s)));
    SuiteDropZone zone;
    zone.resize(200, 100);
    zone.show();
    const QImage image = zone.grab().toImage();
    ASSERT_EQ(image.width(), int(std::lround(200 * s)));
    const QRgb background = image.pixel(image.width() / 2, image.height() / 2);
    // Rows of the top edge that the border covers, then the first untouched row.
    const int x = image.width() / 2;
    for (int y = 0; y < border; ++y) {
        bool any = false;
        for (int dx = 0; dx < dash + gap; ++dx)
            any = any || image.pixel(x + dx, y) != background;
        EXPECT_TRUE(any) << "row " << y;
    }
    for (int dx = 0; dx < 2 * (dash + gap); ++dx)
        EXPECT_EQ(image.pixel(x + dx, border), background) << dx;
    // Runs along the top edge, away from the corners.
    QList<int> runs;
    bool inDash = image.pixel(40, 0) != background;
    int length = 0;
    for (int px = 40; px < image.width() - 40; ++px) {
        const bool on = image.pixel(px, 0) != background;
        if (on == inDash) {
            ++length;
            continue;
        }
        runs << (inDash ? length : -length);
        inDash = on;
        length = 1;
    }
    ASSERT_GT(runs.size(), 4);
    // Skip the first (cut) run; the rest alternate dash and gap.
    for (int i = 1; i < runs.size(); ++i) {
        if (runs[i] > 0)
            EXPECT_EQ(runs[i], dash) << i;
        else
            EXPECT_EQ(-runs[i], gap) << i;
    }
    const QIcon icon = suiteGlyphIcon(Chevron, 18, QColor(210, 210, 210), QColor(243, 243, 243));
    const QPixmap glyph = icon.pixmap(QSize(18, 18), s);
    EXPECT_EQ(glyph.size(), QSize(int(std::lround(18 * s)), int(std::lround(18 * s))));
}
