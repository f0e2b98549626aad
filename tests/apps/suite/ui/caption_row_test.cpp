// The caption row in its three modes. Mode 0 runs on the recording window-manager stand-in:
// the tests hand it Windows messages as the platform would.
#include "apps/suite/ui/caption_row.h"

#include "platform/window_manager/window_manager.h"
#include "tests/apps/suite/app/suite_test_support.h"

#include <QApplication>
#include <QLabel>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <QWindow>

#include <cmath>

using namespace suitetest;
namespace wm = WindowManager;

namespace {

// A top-level window with a menu bar at the top of its layout, as the suite window makes it.
struct CaptionWindow {
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
    QMenuBar *menuBar = nullptr;
    QWidget *content = nullptr;

    explicit CaptionWindow(bool withMenuBar = true)
    {
        auto *layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        if (withMenuBar) {
            menuBar = new QMenuBar(window.get());
            menuBar->setNativeMenuBar(false);
            layout->setMenuBar(menuBar);
        }
        content = new QWidget(window.get());
        layout->addWidget(content, 1);
        window->resize(600, 400);
    }
    // Shows the window and lets the row's deferred title update run.
    void show()
    {
        window->show();
        ASSERT_TRUE(waitUntil([&] { return window->isVisible(); }));
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }
};

// The pixel rectangle where a grab differs from its top-left pixel (the background).
QRect glyphBounds(const QImage &image)
{
    const QRgb background = image.pixel(0, 0);
    QRect bounds;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) != background)
                bounds |= QRect(x, y, 1, 1);
    return bounds;
}

void sendMouse(QWidget *target, QEvent::Type type, QPoint pos, Qt::MouseButton button, Qt::MouseButtons buttons)
{
    QMouseEvent event(type, pos, target->mapToGlobal(pos), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

} // namespace

// Whether a window makes a menu bar, and which row it gets, by TESK_CAPTION_ROW and platform.
TEST(CaptionRow, WantedAndInstalledTable)
{
    struct Case {
        const char *env; // null: unset
        const char *platform;
        bool menuBar;
        bool wanted;
        int mode; // -1: no row
    };
    const Case cases[] = {
        {nullptr, "windows", true, true, 0}, {nullptr, "xcb", true, true, 1},
        {"1", "xcb", true, true, 1},         {"", "windows", true, true, 0},
        {nullptr, "xcb", false, true, -1},   {nullptr, "windows", false, true, -1},
        {nullptr, "cocoa", false, false, 2}, {nullptr, "offscreen", true, false, -1},
        {"0", "windows", true, false, -1},   {"0", "xcb", true, false, -1},
        {"0", "cocoa", false, false, -1},
    };
    EnvScope env;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.env ? c.env : "(unset)") + " " + c.platform);
        if (c.env)
            env.set("TESK_CAPTION_ROW", QString::fromLatin1(c.env));
        else
            env.unset("TESK_CAPTION_ROW");
        setCaptionRowPlatformForTest(QString::fromLatin1(c.platform));
        EXPECT_EQ(captionRowWanted(), c.wanted);
        CaptionWindow w(c.menuBar);
        installCaptionRow(w.window.get(), w.menuBar);
        Te_CaptionRow *row = captionRow();
        ASSERT_EQ(row != nullptr, c.mode >= 0);
        if (!row)
            continue;
        EXPECT_EQ(row->mode(), c.mode);
        EXPECT_EQ(row->window(), w.window.get());
        EXPECT_EQ(row->parent(), w.window.get());
        // One row per process: a second window gets none.
        CaptionWindow other;
        installCaptionRow(other.window.get(), other.menuBar);
        EXPECT_EQ(captionRow(), row);
        w.window.reset();
        EXPECT_EQ(captionRow(), nullptr) << "the row ends with its window";
    }
    setCaptionRowPlatformForTest(QString());
    installCaptionRow(nullptr, nullptr);
    EXPECT_EQ(captionRow(), nullptr);
}

// Mode 1 on a shown window: what the row answers at each place of the menu bar, and the
// resize edges and cursors near the window's border, at scale 1 and 2.
TEST(CaptionRow, HitTestAndEdgesTable)
{
    EnvScope env;
    for (const int scale : {1, 2}) {
        SCOPED_TRACE(scale);
        env.set("TESK_DEVICE_SCALE", QString::number(scale));
        CaptionWindow w;
        w.window->setWindowIcon(QIcon(QPixmap(16, 16)));
        auto *row = new Te_CaptionRow(w.window.get(), w.menuBar, 1);
        w.show();
        QMenuBar *bar = w.menuBar;
        EXPECT_EQ(row->minimizeButton()->width(), 46 * scale);
        EXPECT_EQ(row->iconLabel()->size(), QSize(16 * scale, 16 * scale));
        const auto centreOf = [bar](QWidget *child) { return child->mapTo(bar, child->rect().center()); };
        EXPECT_EQ(row->hitTest(centreOf(row->maximizeButton())), 3);
        EXPECT_EQ(row->hitTest(centreOf(row->minimizeButton())), 0);
        EXPECT_EQ(row->hitTest(centreOf(row->closeButton())), 0);
        EXPECT_EQ(row->hitTest(centreOf(row->iconLabel())), 2);
        EXPECT_EQ(row->hitTest(row->iconBox()->geometry().topLeft()), 2);
        EXPECT_EQ(row->hitTest(QPoint(bar->width() / 2, bar->height() / 2)), 1);
        EXPECT_EQ(row->hitTest(QPoint(bar->width() / 2, bar->height() + 5)), 0);
        // A menu on the bar is no caption, nor is any other widget put on it.
        QAction *menu = bar->addAction("Menu");
        QCoreApplication::processEvents();
        EXPECT_EQ(row->hitTest(bar->actionGeometry(menu).center()), 0);
        auto *extra = new QLabel("x", bar);
        extra->setGeometry(bar->width() / 2 - 10, 0, 20, bar->height());
        extra->show();
        EXPECT_EQ(row->hitTest(QPoint(bar->width() / 2, 2)), 0);
        delete extra;
        bar->hide();
        EXPECT_EQ(row->hitTest(QPoint(bar->width() / 2, 2)), 0);
        bar->show();

        // Border b = 4 and corner reach c = 14, both scaled, on the 600x400 window.
        const int b = 4 * scale, c = 14 * scale;
        struct Edge {
            QPoint point;
            Qt::Edges edges;
            Qt::CursorShape cursor;
        };
        const Edge edges[] = {
            {{0, 200}, Qt::LeftEdge, Qt::SizeHorCursor},
            {{b - 1, 200}, Qt::LeftEdge, Qt::SizeHorCursor},
            {{b, 200}, {}, Qt::ArrowCursor},
            {{599, 200}, Qt::RightEdge, Qt::SizeHorCursor},
            {{600 - b, 200}, Qt::RightEdge, Qt::SizeHorCursor},
            {{300, 0}, Qt::TopEdge, Qt::SizeVerCursor},
            {{300, 399}, Qt::BottomEdge, Qt::SizeVerCursor},
            {{1, c - 1}, Qt::LeftEdge | Qt::TopEdge, Qt::SizeFDiagCursor},
            {{1, c}, Qt::LeftEdge, Qt::SizeHorCursor},
            {{c - 1, 0}, Qt::TopEdge | Qt::LeftEdge, Qt::SizeFDiagCursor},
            {{c, 0}, Qt::TopEdge, Qt::SizeVerCursor},
            {{599, 400 - c}, Qt::RightEdge | Qt::BottomEdge, Qt::SizeFDiagCursor},
            {{600 - c, 399}, Qt::BottomEdge | Qt::RightEdge, Qt::SizeFDiagCursor},
            {{599, 0}, Qt::TopEdge | Qt::RightEdge, Qt::SizeBDiagCursor},
            {{0, 399}, Qt::BottomEdge | Qt::LeftEdge, Qt::SizeBDiagCursor},
            {{300, 200}, {}, Qt::ArrowCursor},
        };
        for (const Edge &e : edges) {
            SCOPED_TRACE(testing::Message() << e.point.x() << "," << e.point.y());
            EXPECT_EQ(row->edgesAt(e.point), e.edges);
            if (e.edges) {
                EXPECT_EQ(Te_CaptionRow::resizeCursor(e.edges), e.cursor);
            }
            // The cursor follows a move without buttons.
            sendMouse(w.window.get(), QEvent::MouseMove, e.point, Qt::NoButton, Qt::NoButton);
            EXPECT_EQ(w.window->cursor().shape(), e.cursor);
        }
        w.window->showMaximized();
        ASSERT_TRUE(waitUntil([&] { return w.window->isMaximized(); }));
        EXPECT_EQ(row->edgesAt(QPoint(0, 0)), Qt::Edges());
    }
}

// Mode 1: the frameless window, its margins by state, and the title in the free caption.
TEST(CaptionRow, FramelessMarginsAndTitle)
{
    CaptionWindow w;
    w.window->setWindowTitle("Report[*] - Suite");
    auto *row = new Te_CaptionRow(w.window.get(), w.menuBar, 1);
    EXPECT_TRUE(w.window->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(w.window->hasMouseTracking());
    EXPECT_EQ(w.menuBar->property("teskCaptionRow"), QVariant(true));
    EXPECT_EQ(w.window->contentsMargins(), QMargins(4, 0, 4, 4));
    w.show();
    QLabel *title = row->titleLabel();
    EXPECT_EQ(title->objectName(), "captionTitle");
    EXPECT_TRUE(title->isVisible());
    EXPECT_EQ(title->text(), "Report - Suite");
    w.window->setWindowModified(true);
    QCoreApplication::processEvents();
    EXPECT_EQ(title->text(), "Report* - Suite");
    // Centred on the whole bar, two pixels wider than the text.
    const int textWidth = title->fontMetrics().horizontalAdvance("Report* - Suite");
    EXPECT_EQ(title->geometry(),
              QRect((w.menuBar->width() - textWidth - 2) / 2, 0, textWidth + 2, w.menuBar->height()));

    // Too long for the free space: elided in the middle, filling exactly the free space
    // between the icon and the buttons, 16 px in from each.
    w.window->setWindowTitle(QString("Begin ") + QString(200, u'x') + " End");
    QCoreApplication::processEvents();
    const int left = row->iconBox()->geometry().right() + 1 + 16;
    const int right = row->buttonBox()->geometry().left() - 16;
    EXPECT_EQ(title->geometry(), QRect(left, 0, right - left, w.menuBar->height()));
    EXPECT_TRUE(title->text().startsWith("Begin ")) << title->text().toStdString();
    EXPECT_TRUE(title->text().endsWith(" End"));
    EXPECT_TRUE(title->text().contains(QChar(0x2026)));

    // A free space below 40 px hides the title.
    // What the icon, the buttons and the bar's own margins take of the bar's width.
    const int used = w.menuBar->width()
                     - (row->buttonBox()->geometry().left() - row->iconBox()->geometry().right() - 1);
    const int narrow = used + 32 + 39 + 8;
    w.window->resize(narrow, 300);
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_FALSE(title->isVisible()) << w.menuBar->width();
    w.window->resize(narrow + 1, 300);
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_TRUE(title->isVisible());
    w.window->setWindowTitle(QString());
    QCoreApplication::processEvents();
    EXPECT_FALSE(title->isVisible());

    // Maximized: no border, no margins.
    w.window->showMaximized();
    ASSERT_TRUE(waitUntil([&] { return w.window->isMaximized(); }));
    EXPECT_EQ(w.window->contentsMargins(), QMargins());
    w.window->showNormal();
    ASSERT_TRUE(waitUntil([&] { return !w.window->isMaximized(); }));
    EXPECT_EQ(w.window->contentsMargins(), QMargins(4, 0, 4, 4));
}

// Mode 1: a caption press with a move shorter than the drag distance leaves the window where
// it is; a double-click on the caption toggles maximize, and again back.
TEST(CaptionRow, FramelessPressAndDoubleClick)
{
    CaptionWindow w;
    w.window->move(100, 80);
    auto *row = new Te_CaptionRow(w.window.get(), w.menuBar, 1);
    w.show();
    const QRect before = w.window->geometry();
    const QPoint caption(w.menuBar->width() / 2, w.menuBar->height() / 2);
    const QPoint nearby = caption + QPoint(QApplication::startDragDistance() / 2, 0);
    sendMouse(w.menuBar, QEvent::MouseButtonPress, caption, Qt::LeftButton, Qt::LeftButton);
    EXPECT_TRUE(row->dragging());
    sendMouse(w.menuBar, QEvent::MouseMove, nearby, Qt::NoButton, Qt::LeftButton);
    EXPECT_TRUE(row->dragging());
    sendMouse(w.menuBar, QEvent::MouseButtonRelease, nearby, Qt::LeftButton, Qt::NoButton);
    EXPECT_FALSE(row->dragging());
    QCoreApplication::processEvents();
    EXPECT_EQ(w.window->geometry(), before);
    // A move that reaches the drag distance hands the move to the platform (which has no
    // window manager to do it here): the drag is over either way.
    const QPoint far = caption + QPoint(QApplication::startDragDistance(), 0);
    sendMouse(w.menuBar, QEvent::MouseButtonPress, caption, Qt::LeftButton, Qt::LeftButton);
    sendMouse(w.menuBar, QEvent::MouseMove, far, Qt::NoButton, Qt::LeftButton);
    EXPECT_FALSE(row->dragging());
    sendMouse(w.menuBar, QEvent::MouseButtonRelease, far, Qt::LeftButton, Qt::NoButton);
    QCoreApplication::processEvents();
    EXPECT_EQ(w.window->geometry(), before);
    // A press on a caption button is the button's, never a drag.
    sendMouse(w.menuBar, QEvent::MouseButtonPress, row->closeButton()->mapTo(w.menuBar, QPoint(5, 5)), Qt::LeftButton,
              Qt::LeftButton);
    EXPECT_FALSE(row->dragging());

    for (const bool maximized : {true, false}) {
        sendMouse(w.menuBar, QEvent::MouseButtonPress, caption, Qt::LeftButton, Qt::LeftButton);
        sendMouse(w.menuBar, QEvent::MouseButtonRelease, caption, Qt::LeftButton, Qt::NoButton);
        sendMouse(w.menuBar, QEvent::MouseButtonDblClick, caption, Qt::LeftButton, Qt::LeftButton);
        EXPECT_FALSE(row->dragging());
        sendMouse(w.menuBar, QEvent::MouseButtonRelease, caption, Qt::LeftButton, Qt::NoButton);
        ASSERT_TRUE(waitUntil([&] { return w.window->isMaximized() == maximized; }));
    }
    QCoreApplication::processEvents();
    EXPECT_EQ(w.window->geometry(), before);
}

// Mode 2: the window's flags, and the title-bar band painted over the top contents margin.
TEST(CaptionRow, CocoaBand)
{
    CaptionWindow w(false);
    w.window->setAutoFillBackground(true);
    QPalette palette = w.window->palette();
    palette.setColor(QPalette::Window, QColor(10, 20, 30));
    palette.setColor(QPalette::Midlight, QColor(200, 100, 50));
    w.window->setPalette(palette);
    auto *row = new Te_CaptionRow(w.window.get(), nullptr, 2);
    EXPECT_EQ(row->mode(), 2);
    EXPECT_EQ(int(w.window->windowFlags() & Qt::WindowFlags(0xC00000)), 0xC00000);
    EXPECT_EQ(row->titleLabel(), nullptr);
    w.show();
    EXPECT_EQ(w.window->grab().toImage().pixelColor(5, 5), QColor(10, 20, 30));
    w.window->setContentsMargins(0, 28, 0, 0);
    const QImage image = w.window->grab().toImage();
    EXPECT_EQ(image.pixelColor(300, 0), QColor(200, 100, 50));
    EXPECT_EQ(image.pixelColor(300, 27), QColor(200, 100, 50));
    EXPECT_EQ(image.pixelColor(300, 28), QColor(10, 20, 30));
}

// ---- Mode 0 on the window-manager stand-in ----

namespace {

// A suite-like window with the process's caption row in mode 0, its native window arranged
// in the stand-in: frame 8 px on the sides and bottom, 31 px on top (8 + 23 caption), the
// client area 600x400 at (108, 81).
struct NativeCaptionWindow : CaptionWindow {
    wm::Handle handle = 0;
    Te_CaptionRow *row = nullptr;

    NativeCaptionWindow()
    {
        setCaptionRowPlatformForTest("windows");
        installCaptionRow(window.get(), menuBar);
        setCaptionRowPlatformForTest(QString());
        row = captionRow();
        handle = wm::Handle(window->winId());
        wm::standIn().reset();
        wm::StandInWindow native;
        native.window = wm::Rect{100, 50, 716, 489};
        native.client = wm::Rect{108, 81, 708, 481};
        native.minMax.maxTrackSize = wm::Point{5000, 4000};
        native.minMax.minTrackSize = wm::Point{136, 39};
        native.placement.normalPosition = wm::Rect{100, 50, 716, 489};
        wm::standIn().arrange(handle, native);
    }
    // Hands a message to the window's native event handler as the platform would.
    std::pair<bool, qintptr> send(quint32 message, wm::WParam wParam, wm::LParam lParam,
                                  const QByteArray &type = "windows_generic_MSG")
    {
        wm::Message msg{handle, message, wParam, lParam, 0, {}};
        qintptr result = -1;
        const bool handled = captionRowNativeEvent(window.get(), type, &msg, &result);
        return {handled, result};
    }
    // A screen point over a place of the client area (logical coordinates at ratio 1).
    wm::LParam at(QPoint client) const { return wm::pointParam(wm::Point{108 + client.x(), 81 + client.y()}); }
    QPoint centreOf(QWidget *child) const { return child->mapTo(window.get(), child->rect().center()); }
};

} // namespace

// The caption comes out of the native frame at the first show, keeping the content in place.
TEST(CaptionRow, NativeFrameApplied)
{
    NativeCaptionWindow w;
    ASSERT_NE(w.row, nullptr);
    ASSERT_EQ(w.row->mode(), 0);
    // Before the first show every message is Qt's.
    EXPECT_FALSE(w.send(wm::WM_NCHITTEST, 0, w.at({300, 10})).first);
    w.show();
    EXPECT_TRUE(w.row->frameApplied());
    const QList<wm::Call> moves = wm::standIn().callsNamed("SetWindowPos");
    ASSERT_EQ(moves.size(), 1);
    const quint32 flags = wm::SWP_NOZORDER | wm::SWP_NOACTIVATE | wm::SWP_NOOWNERZORDER | wm::SWP_FRAMECHANGED;
    // Left, right and bottom edges kept; the top at the client area's top.
    EXPECT_EQ(moves[0].values, (QList<qint64>{0, 100, 81, 616, 408, flags}));
    EXPECT_TRUE(wm::standIn().callsNamed("SetWindowPlacement").isEmpty());
}

// A window that first shows maximized keeps its size; its restored rectangle moves down by
// the caption's height instead.
TEST(CaptionRow, NativeFrameAppliedMaximized)
{
    NativeCaptionWindow w;
    w.window->showMaximized();
    ASSERT_TRUE(waitUntil([&] { return w.window->isMaximized() && w.row->frameApplied(); }));
    const QList<wm::Call> moves = wm::standIn().callsNamed("SetWindowPos");
    ASSERT_EQ(moves.size(), 1);
    const quint32 flags = wm::SWP_NOZORDER | wm::SWP_NOACTIVATE | wm::SWP_NOOWNERZORDER | wm::SWP_FRAMECHANGED
                          | wm::SWP_NOMOVE | wm::SWP_NOSIZE;
    EXPECT_EQ(moves[0].values.last(), flags);
    EXPECT_EQ(wm::standIn().window(w.handle).placement.normalPosition, (wm::Rect{100, 81, 716, 489}));
}

// The messages the row answers, with the top frame rows over the caption buttons.
TEST(CaptionRow, NativeMessageTable)
{
    NativeCaptionWindow w;
    w.show();
    Te_CaptionRow *row = w.row;
    const QPoint maximize = w.centreOf(row->maximizeButton());
    const QPoint close = w.centreOf(row->closeButton());
    const QPoint caption(300, w.menuBar->height() / 2);
    struct Case {
        const char *name;
        bool zoomed;
        quint32 message;
        wm::WParam wParam;
        QPoint point;
        bool handled;
        qintptr result;
    };
    const Case cases[] = {
        // SM_CYFRAME is 4 and d = 2 * 4 + 4 on the 600 px wide client area.
        {"top row at the left corner", false, wm::WM_NCHITTEST, 0, {11, 0}, true, wm::HTTOPLEFT},
        {"top row", false, wm::WM_NCHITTEST, 0, {12, 3}, true, wm::HTTOP},
        {"top row over maximize", false, wm::WM_NCHITTEST, 0, {maximize.x(), 3}, true, wm::HTTOP},
        {"top row over close", false, wm::WM_NCHITTEST, 0, {close.x(), 3}, true, wm::HTTOP},
        {"top row at the right corner", false, wm::WM_NCHITTEST, 0, {588, 0}, true, wm::HTTOPRIGHT},
        {"zoomed: top row over maximize", true, wm::WM_NCHITTEST, 0, {maximize.x(), 3}, true, wm::HTMAXBUTTON},
        {"maximize button", false, wm::WM_NCHITTEST, 0, {maximize.x(), 4}, true, wm::HTMAXBUTTON},
        {"free caption", false, wm::WM_NCHITTEST, 0, caption, true, wm::HTCAPTION},
        {"icon", false, wm::WM_NCHITTEST, 0, w.centreOf(row->iconLabel()), true, wm::HTSYSMENU},
        {"minimize button", false, wm::WM_NCHITTEST, 0, w.centreOf(row->minimizeButton()), false, -1},
        {"close button", false, wm::WM_NCHITTEST, 0, close, false, -1},
        {"content", false, wm::WM_NCHITTEST, 0, {300, 200}, false, -1},
        {"left of the client area", false, wm::WM_NCHITTEST, 0, {-3, 200}, false, -1},
        {"right button down on maximize", false, wm::WM_NCRBUTTONDOWN, wm::HTMAXBUTTON, {}, true, 0},
        {"right button up on maximize", false, wm::WM_NCRBUTTONUP, wm::HTMAXBUTTON, {}, true, 0},
        {"right button on the caption", false, wm::WM_NCRBUTTONDOWN, wm::HTCAPTION, {}, false, -1},
        {"left button on the caption", false, wm::WM_NCLBUTTONDOWN, wm::HTCAPTION, {}, false, -1},
        {"double-click on the caption", false, wm::WM_NCLBUTTONDBLCLK, wm::HTCAPTION, {}, false, -1},
        {"size", false, wm::WM_SIZE, wm::SIZE_RESTORED, {}, false, -1},
        {"mouse move", false, wm::WM_NCMOUSEMOVE, wm::HTCAPTION, {}, false, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        wm::standIn().window(w.handle).zoomed = c.zoomed;
        const auto [handled, result] = w.send(c.message, c.wParam, w.at(c.point));
        EXPECT_EQ(handled, c.handled);
        EXPECT_EQ(result, c.result);
    }
    wm::standIn().window(w.handle).zoomed = false;

    // Only Windows messages are read: the same bytes under another event type are left alone,
    // and so is another widget's message.
    EXPECT_FALSE(w.send(wm::WM_NCHITTEST, 0, w.at(caption), "xcb_generic_event_t").first);
    wm::Message msg{w.handle, wm::WM_NCHITTEST, 0, w.at(caption), 0, {}};
    qintptr result = -1;
    EXPECT_FALSE(captionRowNativeEvent(w.content, "windows_generic_MSG", &msg, &result));
    // Full screen: everything is Qt's.
    w.window->showFullScreen();
    ASSERT_TRUE(waitUntil([&] { return w.window->isFullScreen(); }));
    EXPECT_FALSE(w.send(wm::WM_NCHITTEST, 0, w.at(caption)).first);
}

// WM_SIZE remembers a maximized size; leaving it, position changes get no copied bits.
TEST(CaptionRow, NativeSizeAndPositionChanging)
{
    NativeCaptionWindow w;
    w.show();
    wm::WindowPos position;
    const auto changing = [&](quint32 flags) {
        position = wm::WindowPos{w.handle, 0, 0, 0, 500, 300, flags};
        return w.send(wm::WM_WINDOWPOSCHANGING, 0, wm::LParam(&position));
    };
    EXPECT_FALSE(changing(0).first) << "not maximized before";
    EXPECT_FALSE(w.send(wm::WM_SIZE, wm::SIZE_MAXIMIZED, 0).first);
    EXPECT_TRUE(w.row->sizedMaximized());
    wm::standIn().window(w.handle).zoomed = true;
    EXPECT_FALSE(changing(0).first) << "still zoomed";
    wm::standIn().window(w.handle).zoomed = false;
    EXPECT_FALSE(changing(wm::SWP_NOSIZE).first);
    EXPECT_EQ(position.flags, wm::SWP_NOSIZE);
    EXPECT_EQ(changing(0), std::make_pair(true, qintptr(0)));
    EXPECT_EQ(position.flags, wm::SWP_NOCOPYBITS);
    EXPECT_EQ(wm::standIn().callsNamed("DefWindowProc").size(), 1);
    EXPECT_FALSE(w.send(wm::WM_SIZE, wm::SIZE_RESTORED, 0).first);
    EXPECT_FALSE(w.row->sizedMaximized());
    EXPECT_FALSE(changing(0).first);
}

// WM_NCCALCSIZE: the client area reaches up to the window's top (no caption); zoomed, it
// starts below the part that hangs over the screen edge.
TEST(CaptionRow, NativeClientAreaTable)
{
    NativeCaptionWindow w;
    w.show();
    struct Case {
        const char *name;
        bool zoomed;
        wm::WParam wParam;
        bool handled;
        wm::Rect client;
    };
    const Case cases[] = {
        {"restored", false, 1, true, {108, 50, 708, 481}},
        {"zoomed", true, 1, true, {108, 58, 708, 481}},
        {"zero wParam", false, 0, false, {100, 50, 716, 489}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        wm::standIn().window(w.handle).zoomed = c.zoomed;
        wm::NcCalcSizeParams params;
        params.rects[0] = wm::Rect{100, 50, 716, 489};
        const auto [handled, result] = w.send(wm::WM_NCCALCSIZE, c.wParam, wm::LParam(&params));
        EXPECT_EQ(handled, c.handled);
        if (handled) {
            EXPECT_EQ(result, 0);
        }
        EXPECT_EQ(params.rects[0], c.client);
    }
}

// The maximize button hovered in the non-client area paints hovered without a Qt mouse event;
// a press and release there toggles maximize once, after the message has returned.
TEST(CaptionRow, NativeMaximizeButton)
{
    NativeCaptionWindow w;
    w.show();
    Te_CaptionButton *button = w.row->maximizeButton();
    const QImage idle = button->grab().toImage();
    EXPECT_FALSE(w.send(wm::WM_NCMOUSEMOVE, wm::HTMAXBUTTON, 0).first);
    EXPECT_TRUE(button->nativeHover());
    EXPECT_FALSE(button->underMouse());
    const QImage hovered = button->grab().toImage();
    EXPECT_NE(hovered.pixel(1, 1), idle.pixel(1, 1));
    const QList<wm::Call> tracks = wm::standIn().callsNamed("TrackMouseEvent");
    ASSERT_EQ(tracks.size(), 1);
    EXPECT_EQ(tracks[0].values, (QList<qint64>{wm::TME_LEAVE | wm::TME_NONCLIENT, 0}));
    EXPECT_FALSE(w.send(wm::WM_NCMOUSEMOVE, wm::HTCAPTION, 0).first);
    EXPECT_FALSE(button->nativeHover());
    EXPECT_EQ(button->grab().toImage(), idle);
    EXPECT_EQ(wm::standIn().callsNamed("TrackMouseEvent").size(), 1);

    EXPECT_EQ(w.send(wm::WM_NCLBUTTONDOWN, wm::HTMAXBUTTON, 0), std::make_pair(true, qintptr(0)));
    EXPECT_TRUE(button->isDown());
    EXPECT_TRUE(w.row->maxPressed());
    EXPECT_EQ(w.send(wm::WM_NCLBUTTONUP, wm::HTMAXBUTTON, 0), std::make_pair(true, qintptr(0)));
    EXPECT_FALSE(button->isDown());
    EXPECT_FALSE(w.window->isMaximized()) << "not inside the message";
    ASSERT_TRUE(waitUntil([&] { return w.window->isMaximized(); }));
    QCoreApplication::processEvents();
    EXPECT_TRUE(w.window->isMaximized()) << "toggled once";
    // A release without a press there toggles nothing.
    EXPECT_TRUE(w.send(wm::WM_NCLBUTTONUP, wm::HTMAXBUTTON, 0).first);
    QCoreApplication::processEvents();
    EXPECT_TRUE(w.window->isMaximized());
    // A press that leaves the window is forgotten.
    w.send(wm::WM_NCMOUSEMOVE, wm::HTMAXBUTTON, 0);
    w.send(wm::WM_NCLBUTTONDOWN, wm::HTMAXBUTTON, 0);
    EXPECT_FALSE(w.send(wm::WM_NCMOUSELEAVE, 0, 0).first);
    EXPECT_FALSE(button->nativeHover());
    EXPECT_FALSE(button->isDown());
    EXPECT_FALSE(w.row->maxPressed());
    // A press released elsewhere too.
    w.send(wm::WM_NCLBUTTONDOWN, wm::HTMAXBUTTON, 0);
    EXPECT_FALSE(w.send(wm::WM_NCLBUTTONUP, wm::HTCAPTION, 0).first);
    EXPECT_FALSE(w.row->maxPressed());
    EXPECT_TRUE(w.send(wm::WM_NCLBUTTONUP, wm::HTMAXBUTTON, 0).first);
    QCoreApplication::processEvents();
    EXPECT_TRUE(w.window->isMaximized());
}

// ---- At device pixel ratios 1.5 and 2 (screen-dpr*.json) ----

namespace {

qreal expectedRatio()
{
    return qEnvironmentVariable("TESK_EXPECT_DPR").toDouble();
}

} // namespace

// The glyphs are drawn in device pixels: 10 design pixels times the ratio, pen the integer
// part of the ratio.
TEST(CaptionRatio, ButtonGlyphsInDevicePixels)
{
    const qreal r = expectedRatio();
    ASSERT_GT(r, 1.0) << "run with a screen-dpr*.json configuration";
    ASSERT_EQ(qApp->devicePixelRatio(), r);
    const int side = r == 1.5 ? 15 : 20;
    const int pen = r == 1.5 ? 1 : 2;
    CaptionWindow w;
    auto *row = new Te_CaptionRow(w.window.get(), w.menuBar, 1);
    w.show();
    const QRect minimize = glyphBounds(row->minimizeButton()->grab().toImage());
    EXPECT_EQ(minimize.width(), side);
    EXPECT_EQ(minimize.height(), pen);
    const QRect maximize = glyphBounds(row->maximizeButton()->grab().toImage());
    EXPECT_EQ(maximize.size(), QSize(side, side));
    // Centred on the button in device pixels.
    const QImage image = row->minimizeButton()->grab().toImage();
    EXPECT_EQ(minimize.left(), (image.width() - side) / 2);
}

// WM_GETMINMAXINFO at the window's ratio: the minimum and maximum sizes in device pixels plus
// the frame (arranged DPI 96 times the ratio: 24 or 32 across, 12 or 16 below).
TEST(CaptionRatio, NativeMinMaxInfo)
{
    const qreal r = expectedRatio();
    ASSERT_GT(r, 1.0) << "run with a screen-dpr*.json configuration";
    NativeCaptionWindow w;
    w.window->setMinimumSize(880, 622);
    w.show();
    wm::standIn().window(w.handle).dpi = unsigned(std::lround(96 * r));
    wm::MinMaxInfo info;
    EXPECT_EQ(w.send(wm::WM_GETMINMAXINFO, 0, wm::LParam(&info)), std::make_pair(true, qintptr(0)));
    const wm::Point minimum = r == 1.5 ? wm::Point{1320 + 24, 933 + 12} : wm::Point{1760 + 32, 1244 + 16};
    EXPECT_EQ(info.minTrackSize, minimum);
    EXPECT_EQ(info.maxTrackSize, (wm::Point{5000, 4000})) << "no maximum: the default procedure's";
    w.window->setMaximumSize(1001, 701);
    info = wm::MinMaxInfo();
    w.send(wm::WM_GETMINMAXINFO, 0, wm::LParam(&info));
    const wm::Point maximum = r == 1.5 ? wm::Point{1502 + 24, 1052 + 12} : wm::Point{2002 + 32, 1402 + 16};
    EXPECT_EQ(info.maxTrackSize, maximum);
    EXPECT_EQ(info.minTrackSize, minimum);
}

// WM_NCHITTEST carries device pixels: the point is divided by the ratio before the row looks
// at its widgets.
TEST(CaptionRatio, NativeHitTestInDevicePixels)
{
    const qreal r = expectedRatio();
    ASSERT_GT(r, 1.0) << "run with a screen-dpr*.json configuration";
    NativeCaptionWindow w;
    w.show();
    wm::StandInWindow &native = wm::standIn().window(w.handle);
    native.dpi = unsigned(std::lround(96 * r));
    native.client = wm::Rect{108, 81, 108 + int(600 * r), 81 + int(400 * r)};
    const auto hitAt = [&](QPoint logical) {
        const wm::Point device{108 + int(logical.x() * r), 81 + int(logical.y() * r)};
        return w.send(wm::WM_NCHITTEST, 0, wm::pointParam(device));
    };
    const QPoint maximize = w.centreOf(w.row->maximizeButton());
    EXPECT_EQ(hitAt(maximize), std::make_pair(true, qintptr(wm::HTMAXBUTTON)));
    EXPECT_EQ(hitAt(w.centreOf(w.row->iconLabel())), std::make_pair(true, qintptr(wm::HTSYSMENU)));
    EXPECT_FALSE(hitAt(w.centreOf(w.row->closeButton())).first);
    // The last device row of the button still belongs to it; the content below does not.
    const int bottom = w.row->maximizeButton()->mapTo(w.window.get(), QPoint(0, w.row->maximizeButton()->height())).y();
    const wm::Point lastRow{108 + int(maximize.x() * r), 81 + int(std::ceil(bottom * r)) - 1};
    EXPECT_EQ(w.send(wm::WM_NCHITTEST, 0, wm::pointParam(lastRow)), std::make_pair(true, qintptr(wm::HTMAXBUTTON)));
    EXPECT_FALSE(hitAt(QPoint(300, 200)).first);
}
