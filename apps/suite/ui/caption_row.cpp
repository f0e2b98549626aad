/*
 * Turns a window's menu bar into its title bar and keeps it in step with the window.
 * installCaptionRow picks a mode from the platform name and builds the single Te_CaptionRow, a
 * child of the window. From then on, Qt events reach the row through its event filter, while
 * Windows messages come in through captionRowNativeEvent. Both paths use hitTest to decide what
 * lies under the mouse. In mode 0 the native messages are ignored until applyNativeFrame has run,
 * either in the constructor or on the first Show. Title updates are deferred to the event loop so
 * that they read finished geometry.
 */
#include "apps/suite/ui/caption_row.h"

#include "platform/teskgui/tesk_gui.h"
#include "platform/window_manager/window_manager.h"

#include <QApplication>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionMenuItem>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <cmath>

namespace wm = WindowManager;

namespace {

// The QPointer clears itself when the row is destroyed with its window, so a later
// installCaptionRow can build a new one.
QPointer<Te_CaptionRow> &theRow()
{
    static QPointer<Te_CaptionRow> row;
    return row;
}

QString &platformOverride()
{
    static QString name;
    return name;
}

QString platformName()
{
    return platformOverride().isEmpty() ? QGuiApplication::platformName() : platformOverride();
}

// The variable is read on each call, and only the exact text "0" switches the row off; unset or
// any other value leaves it on.
bool captionRowOff()
{
    return qEnvironmentVariable("TESK_CAPTION_ROW") == QLatin1String("0");
}

// A design length for the current device, rounded half away from zero.
int scaled(qreal length)
{
    return int(std::lround(TeskLib::Device::scale(length)));
}

int roundedTimes(int length, qreal ratio)
{
    return int(std::lround(length * ratio));
}

// Asking for winId() would force a native window into being, so the window handle is tested first;
// 0 means there is none yet.
wm::Handle handleOf(const QWidget *window)
{
    return window->windowHandle() ? wm::Handle(window->winId()) : 0;
}

// Device pixels per logical pixel of the window. The widget's ratio is its native window's
// where the platform reports one there, and its screen's where the platform gives the ratio
// only through the screen (as the offscreen platform does), so it is right in both cases.
qreal windowRatio(const QWidget *window)
{
    return window->devicePixelRatioF();
}

// The frame the system would draw around the window's client area at its DPI.
wm::Rect frameExtents(wm::Handle handle)
{
    // The extents are signed offsets from the client area: left and top are negative, right and
    // bottom positive. Callers therefore get the frame's width from right minus left.
    return wm::adjustWindowRectExForDpi(wm::windowStyle(handle), wm::windowExStyle(handle), wm::dpiForWindow(handle));
}

} // namespace

void setCaptionRowPlatformForTest(const QString &name)
{
    platformOverride() = name;
}

bool captionRowWanted()
{
    // "cocoa" gives false here because mode 2 needs no menu bar, yet installCaptionRow still makes
    // a row there.
    if (captionRowOff())
        return false;
    const QString name = platformName();
    return name == QLatin1String("windows") || name == QLatin1String("xcb");
}

void installCaptionRow(QWidget *window, QMenuBar *menuBar)
{
    if (!window || theRow())
        return;
    if (captionRowOff())
        return;
    const QString name = platformName();
    int mode;
    if (name == QLatin1String("windows") || name == QLatin1String("xcb")) {
        if (!menuBar)
            return;
        mode = name == QLatin1String("windows") ? 0 : 1;
    } else if (name == QLatin1String("cocoa")) {
        mode = 2;
    } else {
        return;
    }
    theRow() = new Te_CaptionRow(window, menuBar, mode);
}

Te_CaptionRow *captionRow()
{
    return theRow();
}

bool captionRowNativeEvent(QWidget *widget, const QByteArray &eventType, void *message, qintptr *result)
{
    // Only Windows messages have the layout of WindowManager::Message; an xcb event or any
    // other type must never be read as one.
    if (eventType != "windows_generic_MSG" || !message || !result)
        return false;
    Te_CaptionRow *row = theRow();
    // Messages of other windows are passed over, since the row's state describes its own window
    // only.
    if (!row || !widget || row->window() != widget)
        return false;
    return row->nativeMessage(message, result);
}

// ---- Te_CaptionButton ----

Te_CaptionButton::Te_CaptionButton(int kind, QWidget *parent) : QAbstractButton(parent), m_kind(kind)
{
    // Without a focus policy, a click on a caption button leaves the keyboard focus in the
    // window's content. WA_Hover makes Qt repaint the button when the mouse enters or leaves.
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_Hover);
    static const char *const names[] = {"captionMinimize", "captionMaximize", "captionClose"};
    // The clamp protects only this table lookup; m_kind keeps the value as given.
    setObjectName(QLatin1String(names[std::clamp(kind, 0, 2)]));
}

QSize Te_CaptionButton::sizeHint() const
{
    return QSize(scaled(46), std::max(1, height()));
}

void Te_CaptionButton::paintEvent(QPaintEvent *)
{
    // In mode 0 the maximize button counts as non-client area, so underMouse() misses the mouse
    // there and the flag set from native messages stands in for it.
    const bool hovered = underMouse() || m_nativeHover;
    const bool down = isDown();
    const bool active = window()->isActiveWindow();
    QColor glyph = palette().color(QPalette::ButtonText);
    QPainter painter(this);
    // The close button turns red with a white glyph whatever the palette says; the other two only
    // lay a translucent white over the bar, stronger when pressed (alpha 46) than when hovered
    // (26).
    if (m_kind == 2) {
        if (down)
            painter.fillRect(rect(), QColor(148, 30, 19));
        else if (hovered)
            painter.fillRect(rect(), QColor(196, 43, 28));
        if (down || hovered)
            glyph = Qt::white;
    } else if (down) {
        painter.fillRect(rect(), QColor(255, 255, 255, 46));
    } else if (hovered) {
        painter.fillRect(rect(), QColor(255, 255, 255, 26));
    }
    // A button in an inactive window fades, but comes back to full strength while the mouse is on
    // it.
    if (!active && !hovered && !down)
        glyph.setAlphaF(0.45f);

    // Drawn in device pixels, so that the glyph keeps whole-pixel lines at any ratio.
    const qreal r = devicePixelRatioF();
    // At a ratio of 1.5 a button 46 wide gives s = 15 and W = 69, so the glyph starts at x0 = 27.
    const int s = int(std::lround(10 * r));
    const int W = int(std::lround(width() * r));
    const int H = int(std::lround(height() * r));
    painter.save();
    // Undoes the painter's device scaling, so that one unit below is one device pixel.
    painter.scale(1 / r, 1 / r);
    // The pen width is cut down to whole pixels: 1 at ratio 1.5, 2 at ratio 2.
    const int p = std::max(1, int(r));
    QPen pen(glyph, p, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    const int x0 = (W - s) / 2;
    const int y0 = (H - s) / 2;
    // A stroke is centred on its path, so moving the path by half the pen width makes the stroke
    // cover whole pixels. With p = 1, a line at y + 0.5 fills exactly one pixel row.
    const qreal h = p / 2.0;
    if (m_kind == 0) {
        const qreal y = y0 + s / 2 + h;
        painter.drawLine(QPointF(x0, y), QPointF(x0 + s, y));
    } else if (m_kind == 1) {
        const QWidget *top = window();
        if (!top->isMaximized()) {
            // The path is one pen width smaller than s, so the outer edge of the stroke measures
            // exactly s.
            painter.drawRect(QRectF(x0 + h, y0 + h, s - p, s - p));
        } else {
            // The front square is moved down by o and is smaller by o. Of the back square only the
            // part that shows is drawn: a stub at the left, the top, the right side, and a short
            // return to the front square's right edge. At ratio 1 the front square is 8 pixels
            // wide inside a glyph of 10.
            const int o = int(std::lround(2 * r));
            painter.drawRect(QRectF(x0 + h, y0 + o + h, s - o - p, s - o - p));
            const QPointF back[] = {
                {x0 + o + h, qreal(y0 + o)},
                {x0 + o + h, y0 + h},
                {x0 + s - h, y0 + h},
                {x0 + s - h, y0 + s - o - h},
                {qreal(x0 + s - o), y0 + s - o - h},
            };
            painter.drawPolyline(back, 5);
        }
    } else {
        // Only the diagonals are smoothed; the straight glyphs above already lie on whole pixels.
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.drawLine(QPointF(x0, y0), QPointF(x0 + s, y0 + s));
        painter.drawLine(QPointF(x0 + s, y0), QPointF(x0, y0 + s));
    }
    painter.restore();
}

// ---- Te_CaptionRow ----

Te_CaptionRow::Te_CaptionRow(QWidget *window, QMenuBar *menuBar, int mode)
    : QObject(window), m_mode(mode), m_window(window), m_menuBar(menuBar)
{
    if (!window)
        return;
    if (mode == 2) {
        window->setWindowFlags(window->windowFlags() | Qt::WindowFlags(0xC00000));
        window->installEventFilter(this);
        return;
    }
    if (!menuBar)
        return;
    // The property must be set before the event: sendEvent delivers at once, and whatever the bar
    // works out again on a style change should already see it. Both come before updateMetrics
    // measures the bar.
    menuBar->setProperty("teskCaptionRow", true);
    QEvent styleChange(QEvent::StyleChange);
    QCoreApplication::sendEvent(menuBar, &styleChange);

    // The icon box, the button box and the title label are children of the menu bar and die with
    // it. The row holds them as plain pointers, so code that touches them must first know that
    // m_menuBar is still set.
    m_iconBox = new QWidget(menuBar);
    auto *iconLayout = new QHBoxLayout(m_iconBox);
    iconLayout->setContentsMargins(scaled(10), 0, scaled(6), 0);
    m_iconLabel = new QLabel(m_iconBox);
    iconLayout->addWidget(m_iconLabel);
    menuBar->setCornerWidget(m_iconBox, Qt::TopLeftCorner);

    m_buttonBox = new QWidget(menuBar);
    auto *buttonLayout = new QHBoxLayout(m_buttonBox);
    buttonLayout->setContentsMargins(0, 0, 0, 0);
    buttonLayout->setSpacing(0);
    m_minimizeButton = new Te_CaptionButton(0, m_buttonBox);
    m_maximizeButton = new Te_CaptionButton(1, m_buttonBox);
    m_closeButton = new Te_CaptionButton(2, m_buttonBox);
    buttonLayout->addWidget(m_minimizeButton);
    buttonLayout->addWidget(m_maximizeButton);
    buttonLayout->addWidget(m_closeButton);
    menuBar->setCornerWidget(m_buttonBox, Qt::TopRightCorner);

    connect(m_minimizeButton, &QAbstractButton::clicked, window, &QWidget::showMinimized);
    // In mode 0 the mouse does not come this way for the maximize button: nativeMessage catches
    // its presses and calls toggleMaximize itself.
    connect(m_maximizeButton, &QAbstractButton::clicked, this, [this] { toggleMaximize(); });
    connect(m_closeButton, &QAbstractButton::clicked, window, &QWidget::close);

    m_titleLabel = new QLabel(menuBar);
    m_titleLabel->setObjectName(QStringLiteral("captionTitle"));
    // The label lies over free caption, so mouse events have to fall through to the menu bar,
    // where the event filter can start a drag from them.
    m_titleLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_titleLabel->setAlignment(Qt::AlignCenter);
    // A window title that contains markup is shown literally, not rendered as rich text.
    m_titleLabel->setTextFormat(Qt::PlainText);

    window->installEventFilter(this);
    menuBar->installEventFilter(this);
    updateMetrics();

    if (mode == 1) {
        // Changing the flags hides a window that is already visible, so in this mode the window
        // has to be shown after the row is installed.
        window->setWindowFlags(window->windowFlags() | Qt::FramelessWindowHint);
        // Without tracking, moves arrive only while a button is held, and the resize cursor could
        // not follow a hovering mouse.
        window->setAttribute(Qt::WA_MouseTracking);
        updateFrameMargins();
    } else if (mode == 0 && window->testAttribute(Qt::WA_WState_Created) && window->isVisible()) {
        applyNativeFrame();
    }
}

void Te_CaptionRow::toggleMaximize()
{
    if (!m_window)
        return;
    if (m_window->isMaximized())
        m_window->showNormal();
    else
        m_window->showMaximized();
}

int Te_CaptionRow::hitTest(const QPoint &menuBarPoint) const
{
    if (!m_menuBar || m_menuBar->isHidden() || !m_menuBar->rect().contains(menuBarPoint))
        return 0;
    // The order of the tests decides the result: known children come first, then menu entries,
    // then unknown widgets, and what is left is draggable caption.
    QWidget *child = m_menuBar->childAt(menuBarPoint);
    if (child && child == m_maximizeButton)
        return 3;
    // Minimize and close give 0 so that they keep receiving ordinary client mouse events and act
    // through their clicked signals.
    if (child && (child == m_minimizeButton || child == m_closeButton))
        return 0;
    if (child && (child == m_iconLabel || child == m_iconBox))
        return 2;
    if (m_menuBar->actionAt(menuBarPoint))
        return 0;
    // Bare parts of the title label and the button box fall through to free caption; another child
    // widget keeps its own mouse handling.
    if (child && child != m_titleLabel && child != m_buttonBox)
        return 0;
    return 1;
}

Qt::Edges Te_CaptionRow::edgesAt(const QPoint &p) const
{
    if (!m_window || m_window->isMaximized() || m_window->isFullScreen())
        return {};
    // An edge is b thick, but a corner reaches c along it. With lengths unscaled in an 800 by 600
    // window, (2, 300) is the left edge only, (2, 590) is bottom left because 590 >= 586, and (10,
    // 1) is top left because 10 < 14.
    const int b = scaled(4);
    const int c = scaled(14);
    const int width = m_window->width();
    const int height = m_window->height();
    Qt::Edges edges;
    if (p.x() < b)
        edges |= Qt::LeftEdge;
    else if (p.x() >= width - b)
        edges |= Qt::RightEdge;
    if (p.y() >= height - b)
        edges |= Qt::BottomEdge;
    else if (p.y() < b)
        edges |= Qt::TopEdge;
    if (edges & (Qt::LeftEdge | Qt::RightEdge)) {
        if (p.y() >= height - c)
            edges |= Qt::BottomEdge;
        else if (p.y() < c)
            edges |= Qt::TopEdge;
    }
    if (edges & (Qt::TopEdge | Qt::BottomEdge)) {
        if (p.x() < c)
            edges |= Qt::LeftEdge;
        else if (p.x() >= width - c)
            edges |= Qt::RightEdge;
    }
    return edges;
}

Qt::CursorShape Te_CaptionRow::resizeCursor(Qt::Edges edges)
{
    if (edges == (Qt::TopEdge | Qt::LeftEdge) || edges == (Qt::BottomEdge | Qt::RightEdge))
        return Qt::SizeFDiagCursor;
    if (edges == (Qt::TopEdge | Qt::RightEdge) || edges == (Qt::BottomEdge | Qt::LeftEdge))
        return Qt::SizeBDiagCursor;
    if (edges & (Qt::LeftEdge | Qt::RightEdge))
        return Qt::SizeHorCursor;
    // An empty set would also end up here, so callers check that there is an edge before asking
    // for a cursor.
    return Qt::SizeVerCursor;
}

void Te_CaptionRow::updateMetrics()
{
    if (!m_window || !m_menuBar)
        return;
    int h = 0;
    for (QAction *action : m_menuBar->actions()) {
        if (action->isVisible())
            h = std::max(h, m_menuBar->actionGeometry(action).height());
    }
    // With no visible menu entry to measure, the style is asked how tall a one-letter entry would
    // be, so the buttons get the height that a real menu would give the bar.
    if (h <= 0) {
        QStyleOptionMenuItem option;
        option.initFrom(m_menuBar);
        option.menuItemType = QStyleOptionMenuItem::Normal;
        option.checkType = QStyleOptionMenuItem::NotCheckable;
        option.text = QStringLiteral("X");
        const QSize text = m_menuBar->fontMetrics().size(Qt::TextShowMnemonic, option.text);
        h = m_menuBar->style()->sizeFromContents(QStyle::CT_MenuBarItem, &option, text, m_menuBar).height();
    }
    for (Te_CaptionButton *button : {m_minimizeButton, m_maximizeButton, m_closeButton})
        button->setFixedSize(scaled(46), h);
    const int icon = scaled(16);
    m_iconLabel->setFixedSize(icon, icon);
    // Passing the ratio makes the icon come out at device resolution, which is why a screen change
    // must run this again.
    m_iconLabel->setPixmap(m_window->windowIcon().pixmap(QSize(icon, icon), m_window->devicePixelRatioF()));
    scheduleTitleUpdate();
}

void Te_CaptionRow::scheduleTitleUpdate()
{
    // The zero timer runs after the current event, when the menu bar has had the chance to lay out
    // its corner widgets and entries. Naming the row as context cancels the call if the row dies
    // first.
    QTimer::singleShot(0, this, [this] { updateTitle(); });
}

void Te_CaptionRow::updateTitle()
{
    if (!m_window || !m_menuBar || !m_titleLabel)
        return;
    QString title = m_window->windowTitle();
    // "[*]" is Qt's placeholder for the modified mark: it becomes a star or disappears, and is
    // never shown as text.
    title.replace(QStringLiteral("[*]"), m_window->isWindowModified() ? QStringLiteral("*") : QString());

    // The free space starts after the icon box or the rightmost visible entry, whichever reaches
    // further. QRect::right() is the last pixel inside, hence the + 1.
    int left = m_iconBox->isVisible() ? m_iconBox->geometry().right() + 1 : 0;
    for (QAction *action : m_menuBar->actions()) {
        if (action->isVisible())
            left = std::max(left, m_menuBar->actionGeometry(action).right() + 1);
    }
    const int right = m_buttonBox->isVisible() ? m_buttonBox->geometry().left() : m_menuBar->width();
    const int pad = scaled(16);
    const int barHeight = m_menuBar->height();
    // Padding comes off both sides: left 32, right 662 and pad 16 give a span that starts at 48
    // and is 598 wide.
    const QRect free(left + pad, 0, right - 2 * pad - left, barHeight);
    if (title.isEmpty() || free.width() < scaled(40)) {
        m_titleLabel->hide();
        return;
    }
    const QFontMetrics metrics(m_titleLabel->font());
    const int w = metrics.horizontalAdvance(title);
    // The title is centred on the whole bar, not on the free space: in a bar of 800, a text of 200
    // starts at (800 - 202) / 2 = 299. Only if that would overlap the icon, entries or buttons
    // does it take the free span, shortened in the middle so that both ends stay readable.
    QRect rect((m_menuBar->width() - w - 2) / 2, 0, w + 2, barHeight);
    if (rect.left() < free.left() || rect.right() > free.right()) {
        title = metrics.elidedText(title, Qt::ElideMiddle, free.width());
        rect = free;
    }
    QColor text = m_menuBar->palette().color(QPalette::ButtonText);
    text.setAlphaF(m_window->isActiveWindow() ? 0.75f : 0.45f);
    QPalette palette = m_titleLabel->palette();
    palette.setColor(QPalette::All, QPalette::WindowText, text);
    m_titleLabel->setPalette(palette);
    m_titleLabel->setText(title);
    m_titleLabel->setGeometry(rect);
    m_titleLabel->show();
    // Keeps the label above its siblings in the bar, which may have been added later.
    m_titleLabel->raise();
}

void Te_CaptionRow::updateFrameMargins()
{
    if (!m_window)
        return;
    // The margins leave a strip of bare window at the left, right and bottom, where presses reach
    // the window itself and can start a resize. The top has none because the menu bar handles that
    // edge. A maximized or full-screen window cannot be resized, so its content fills it.
    const int m = scaled(4);
    if (m_window->isMaximized() || m_window->isFullScreen())
        m_window->setContentsMargins(0, 0, 0, 0);
    else
        m_window->setContentsMargins(m, 0, m, m);
    m_window->update();
}

bool Te_CaptionRow::eventFilter(QObject *watched, QEvent *event)
{
    if (!m_window)
        return false;
    if (m_mode == 2) {
        if (watched == m_window && event->type() == QEvent::Paint) {
            // The filter runs before the window's own paint handler, so the band lies beneath
            // whatever the window paints. A top margin of 0 means there is no band to fill.
            const int t = m_window->contentsMargins().top();
            if (t > 0) {
                QPainter painter(m_window);
                painter.fillRect(QRect(0, 0, m_window->width(), t), m_window->palette().color(QPalette::Midlight));
            }
        }
        return false;
    }
    // In mode 1 the frame handling sees each event first, and a true from it keeps the event from
    // the widget; everything handled further down is only observed and still goes on.
    if (m_mode == 1 && frameMouseEvent(watched, event))
        return true;
    if (watched == m_window) {
        switch (event->type()) {
        case QEvent::Show:
            // The native handle exists by the time of Show. The flag limits this to the first one,
            // as a second pass would move the window's top again.
            if (m_mode == 0 && !m_frameApplied)
                applyNativeFrame();
            break;
        case QEvent::WindowTitleChange:
        case QEvent::ModifiedChange: scheduleTitleUpdate(); break;
        case QEvent::WindowIconChange:
        case QEvent::ScreenChangeInternal: // how Qt 6.4 tells a window of a new ratio
            updateMetrics();
            break;
        case QEvent::ActivationChange:
            if (m_menuBar) {
                m_minimizeButton->update();
                m_maximizeButton->update();
                m_closeButton->update();
            }
            scheduleTitleUpdate();
            break;
        case QEvent::WindowStateChange:
            if (m_menuBar)
                m_maximizeButton->update();
            if (m_mode == 1)
                updateFrameMargins();
            scheduleTitleUpdate();
            break;
        default: break;
        }
    } else if (watched == m_menuBar) {
        // Each of these can change the space between the entries and the buttons, so the title has
        // to be placed again.
        switch (event->type()) {
        case QEvent::Resize:
        case QEvent::LayoutRequest:
        case QEvent::FontChange:
        case QEvent::ActionAdded:
        case QEvent::ActionChanged:
        case QEvent::ActionRemoved: scheduleTitleUpdate(); break;
        default: break;
        }
    }
    return false;
}

bool Te_CaptionRow::frameMouseEvent(QObject *watched, QEvent *event)
{
    QWindow *handle = m_window ? m_window->windowHandle() : nullptr;
    if (!handle)
        return false;
    const QEvent::Type type = event->type();
    if (watched == m_window) {
        if (type == QEvent::MouseButtonPress) {
            const auto *mouse = static_cast<QMouseEvent *>(event);
            const Qt::Edges edges = edgesAt(mouse->position().toPoint());
            // The platform's answer is passed on: if it refuses the resize, the press goes to the
            // window as usual.
            if (mouse->button() == Qt::LeftButton && edges)
                return handle->startSystemResize(edges);
        } else if (type == QEvent::MouseMove) {
            const auto *mouse = static_cast<QMouseEvent *>(event);
            // The cursor is left alone while a button is held, so it does not flicker during a
            // drag.
            if (mouse->buttons() == Qt::NoButton) {
                const Qt::Edges edges = edgesAt(mouse->position().toPoint());
                if (edges)
                    m_window->setCursor(resizeCursor(edges));
                else
                    m_window->unsetCursor();
            }
        } else if (type == QEvent::Paint && !m_window->isMaximized() && !m_window->isFullScreen()) {
            QPainter painter(m_window);
            painter.setPen(QColor(0, 0, 0, 110));
            // A 1-pixel outline reaches one pixel past the size of its rectangle, so 800 by 600 is
            // drawn as 799 by 599 to keep the right and bottom lines inside the window.
            painter.drawRect(m_window->rect().adjusted(0, 0, -1, -1));
        }
        return false;
    }
    if (watched != m_menuBar)
        return false;
    switch (type) {
    case QEvent::MouseButtonPress: {
        const auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() != Qt::LeftButton)
            return false;
        const QPoint local = mouse->position().toPoint();
        // The top edge is tested before the caption, otherwise each press there would start a
        // move. edgesAt expects window coordinates, hence the mapping; the set may also hold left
        // or right at a corner.
        const Qt::Edges edges = edgesAt(m_menuBar->mapTo(m_window, local));
        if (edges & Qt::TopEdge)
            return handle->startSystemResize(edges);
        const int hit = hitTest(local);
        if (hit == 1 || hit == 2) {
            // The press only arms the drag. Starting the system move at once would take over the
            // mouse and a double click could no longer be seen.
            m_dragging = true;
            m_pressPos = mouse->globalPosition().toPoint();
            return true;
        }
        return false;
    }
    case QEvent::MouseButtonRelease:
        // A release is swallowed only when its press was, so the menu bar sees presses and
        // releases in pairs.
        if (!m_dragging)
            return false;
        m_dragging = false;
        return true;
    case QEvent::MouseButtonDblClick: {
        const auto *mouse = static_cast<QMouseEvent *>(event);
        // Only free caption toggles; a double click on the icon (2) does nothing here.
        if (mouse->button() != Qt::LeftButton || hitTest(mouse->position().toPoint()) != 1)
            return false;
        m_dragging = false;
        toggleMaximize();
        return true;
    }
    case QEvent::MouseMove: {
        const auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->buttons() != Qt::NoButton) {
            // The move starts once the mouse has gone the platform's drag distance from the press,
            // measured in global coordinates. m_dragging is cleared first because the system owns
            // the mouse from then on and the release may never arrive here.
            if (m_dragging && (mouse->buttons() & Qt::LeftButton)
                && (mouse->globalPosition().toPoint() - m_pressPos).manhattanLength()
                       >= QApplication::startDragDistance()) {
                m_dragging = false;
                handle->startSystemMove();
                return true;
            }
            // While the drag is armed but still short, moves are withheld from the menu bar; other
            // moves with a button held pass through.
            return m_dragging;
        }
        const Qt::Edges edges = edgesAt(m_menuBar->mapTo(m_window, mouse->position().toPoint()));
        if (edges & Qt::TopEdge)
            m_menuBar->setCursor(resizeCursor(edges));
        else
            m_menuBar->unsetCursor();
        return false;
    }
    default: return false;
    }
}

// ---- Mode 0: the native frame ----

void Te_CaptionRow::applyNativeFrame()
{
    if (!m_window)
        return;
    // Must be set before setWindowPos: SWP_FRAMECHANGED makes Windows send WM_NCCALCSIZE during
    // that call, and nativeMessage ignores messages until the flag is true.
    m_frameApplied = true;
    const wm::Handle handle = handleOf(m_window);
    if (!handle)
        return;
    constexpr quint32 keep = wm::SWP_NOZORDER | wm::SWP_NOACTIVATE | wm::SWP_NOOWNERZORDER | wm::SWP_FRAMECHANGED;
    // The current rectangle of a maximized or minimized window is not its normal one, so only the
    // frame is recalculated here and the stored restore rectangle is corrected. extents.top is
    // negative: with -31, a stored top of 100 becomes 131.
    if (m_window->isMaximized() || m_window->isMinimized()) {
        const wm::Rect extents = frameExtents(handle);
        wm::setWindowPos(handle, 0, 0, 0, 0, 0, keep | wm::SWP_NOMOVE | wm::SWP_NOSIZE);
        if (std::optional<wm::WindowPlacement> placement = wm::windowPlacement(handle)) {
            // The restored rectangle had room for the caption; without it the content would
            // jump up on restore.
            placement->normalPosition.top -= extents.top;
            wm::setWindowPlacement(handle, *placement);
        }
        return;
    }
    // Keep the left, right and bottom screen edges and start the window at its client top,
    // so the content stays where it is on screen.
    const wm::Rect frame = wm::windowRect(handle);
    // Read before the frame changes, as the client top moves with it. A window from 100 to 700
    // whose client starts at 131 becomes 131 to 700, so it is 569 high.
    const int top = wm::clientToScreen(handle, wm::Point{0, 0}).y;
    wm::setWindowPos(handle, 0, frame.left, top, frame.width(), frame.bottom - top, keep);
}

void Te_CaptionRow::setNativeHover(bool hover)
{
    // Mouse moves arrive in a stream; the button is repainted only when the state really changes.
    if (m_maximizeButton->nativeHover() == hover)
        return;
    m_maximizeButton->setNativeHover(hover);
    m_maximizeButton->update();
}

bool Te_CaptionRow::nativeMessage(void *message, qintptr *result)
{
    if (!m_frameApplied || !m_window || !m_menuBar || m_window->isFullScreen() || !message || !result)
        return false;
    auto *msg = static_cast<wm::Message *>(message);
    const wm::Handle handle = msg->window;
    switch (msg->message) {
    // Remembers whether the last real size was maximized. Minimizing changes nothing here, so the
    // flag still holds when the window comes back.
    case wm::WM_SIZE:
        if (msg->wParam == wm::SIZE_MAXIMIZED)
            m_sizedMaximized = true;
        else if (msg->wParam == wm::SIZE_RESTORED)
            m_sizedMaximized = false;
        return false;
    case wm::WM_GETMINMAXINFO: {
        // The default handling fills in the structure first; the limits below then replace only
        // the fields for which the widget has a limit.
        wm::defWindowProc(handle, msg->message, msg->wParam, msg->lParam);
        auto *info = reinterpret_cast<wm::MinMaxInfo *>(msg->lParam);
        if (info) {
            const wm::Rect extents = frameExtents(handle);
            const int frameWidth = extents.right - extents.left;
            const int frameBottom = extents.bottom;
            const qreal ratio = windowRatio(m_window);
            const QSize minimum = m_window->minimumSize();
            // Keeps the maximum from falling below the minimum, whatever the widget was given.
            const QSize maximum = m_window->maximumSize().expandedTo(minimum);
            // Widget limits are logical client sizes, while the system wants device pixels of the
            // whole window. At ratio 1.5 with a frame width of 16, a minimum of 400 becomes 616.
            // Height adds only the bottom border, since the caption's space now belongs to the
            // client area.
            if (minimum.width() > 0)
                info->minTrackSize.x = roundedTimes(minimum.width(), ratio) + frameWidth;
            if (minimum.height() > 0)
                info->minTrackSize.y = roundedTimes(minimum.height(), ratio) + frameBottom;
            if (maximum.width() < QWIDGETSIZE_MAX)
                info->maxTrackSize.x = roundedTimes(maximum.width(), ratio) + frameWidth;
            if (maximum.height() < QWIDGETSIZE_MAX)
                info->maxTrackSize.y = roundedTimes(maximum.height(), ratio) + frameBottom;
        }
        *result = 0;
        return true;
    }
    case wm::WM_WINDOWPOSCHANGING: {
        auto *position = reinterpret_cast<wm::WindowPos *>(msg->lParam);
        // Last sized as maximized, but now neither zoomed nor minimized, means the window is just
        // leaving the maximized state; other position changes go through untouched.
        if (!m_sizedMaximized || wm::isZoomed(handle) || wm::isIconic(handle) || !position
            || (position->flags & wm::SWP_NOSIZE))
            return false;
        *result = wm::defWindowProc(handle, msg->message, msg->wParam, msg->lParam);
        // Leaving maximized: stale client bits copied across the size change show as garbage.
        position->flags |= wm::SWP_NOCOPYBITS;
        return true;
    }
    case wm::WM_NCCALCSIZE: {
        auto *params = reinterpret_cast<wm::NcCalcSizeParams *>(msg->lParam);
        // With a zero wParam, lParam points to a plain rectangle and not to this structure, so the
        // message is left to the default.
        if (!msg->wParam || !params)
            return false;
        // Copied first because the default handler overwrites rects[0] with the client rectangle.
        const wm::Rect proposed = params->rects[0];
        *result = wm::defWindowProc(handle, msg->message, msg->wParam, msg->lParam);
        wm::Rect &client = params->rects[0];
        // Putting the proposed top back hands the caption's height to the client area, while the
        // left, right and bottom borders stay as the system made them. When zoomed, the bottom
        // border's thickness is added at the top: a proposed -8 to 1048 with a client bottom of
        // 1040 gives a top of -8 + 8 = 0.
        client.top = proposed.top;
        // A zoomed window hangs over the screen edge by its frame on every side.
        if (wm::isZoomed(handle))
            client.top += proposed.bottom - client.bottom;
        return true;
    }
    case wm::WM_NCHITTEST: {
        const wm::Point p = wm::screenToClient(handle, wm::paramPoint(msg->lParam));
        const wm::Rect client = wm::clientRect(handle);
        // The side and bottom borders lie outside the client area, and the default handling
        // already resizes from them.
        if (!client.contains(p))
            return false;
        const unsigned dpi = wm::dpiForWindow(handle);
        // The top border was given to the client area, so its resize strip has to be reported by
        // hand. With frame 4 and padding 4, d is 12: in a client 1000 wide, x below 12 is the left
        // corner, from 988 on the right corner, and the top edge lies between.
        if (!wm::isZoomed(handle) && p.y < wm::systemMetricsForDpi(wm::SM_CYFRAME, dpi)) {
            const int d = 2 * wm::systemMetricsForDpi(wm::SM_CXFRAME, dpi)
                          + wm::systemMetricsForDpi(wm::SM_CXPADDEDBORDER, dpi);
            *result = p.x < d ? wm::HTTOPLEFT : p.x < client.width() - d ? wm::HTTOP : wm::HTTOPRIGHT;
            return true;
        }
        const qreal ratio = windowRatio(m_window);
        const QPoint logical(int(std::floor(p.x / ratio)), int(std::floor(p.y / ratio)));
        // Indexed by the result of hitTest, so the two must keep the same order. Reporting the
        // maximize button is what sends the mouse over it here as non-client messages.
        static const int codes[] = {wm::HTNOWHERE, wm::HTCAPTION, wm::HTSYSMENU, wm::HTMAXBUTTON};
        const int hit = hitTest(m_menuBar->mapFrom(m_window, logical));
        if (hit == 0)
            return false;
        *result = codes[hit];
        return true;
    }
    case wm::WM_NCMOUSEMOVE: {
        const bool overMaximize = msg->wParam == wm::WParam(wm::HTMAXBUTTON);
        setNativeHover(overMaximize);
        // Windows reports the mouse leaving only on request, and each request serves once, so it
        // is renewed with every move over the button.
        if (overMaximize)
            wm::trackMouseEvent(wm::TrackMouseRequest{wm::TME_LEAVE | wm::TME_NONCLIENT, handle, 0});
        return false;
    }
    case wm::WM_NCLBUTTONDOWN:
    case wm::WM_NCLBUTTONDBLCLK:
        // The press is kept from the default handler, which would run its own button tracking. A
        // double click counts as another press, so quick clicks each toggle.
        if (msg->wParam != wm::WParam(wm::HTMAXBUTTON))
            return false;
        m_maxPressed = true;
        m_maximizeButton->setDown(true);
        *result = 0;
        return true;
    case wm::WM_NCLBUTTONUP:
        // A release elsewhere drops the press without toggling, as with an ordinary button.
        if (msg->wParam != wm::WParam(wm::HTMAXBUTTON)) {
            m_maxPressed = false;
            m_maximizeButton->setDown(false);
            return false;
        }
        // A release toggles only if the press also began on the button.
        if (m_maxPressed) {
            m_maxPressed = false;
            m_maximizeButton->setDown(false);
            // Toggled once the message has returned: the system must not see the window
            // change state inside its own button handling.
            QMetaObject::invokeMethod(this, &Te_CaptionRow::toggleMaximize, Qt::QueuedConnection);
        }
        *result = 0;
        return true;
    case wm::WM_NCRBUTTONDOWN:
    case wm::WM_NCRBUTTONUP:
        if (msg->wParam != wm::WParam(wm::HTMAXBUTTON))
            return false;
        *result = 0;
        return true;
    // Leaving also forgets the press, so dragging out of the area and back before letting go does
    // not toggle.
    case wm::WM_NCMOUSELEAVE:
        setNativeHover(false);
        m_maximizeButton->setDown(false);
        m_maxPressed = false;
        return false;
    default: return false;
    }
}
