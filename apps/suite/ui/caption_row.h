// The window's own title bar: a menu bar without menus at the top of a top-level window
// becomes a caption row with the window icon, the centred title and minimize, maximize and
// close buttons. How it meets the platform depends on the platform plugin:
// - mode 0 ("windows"): the native frame keeps its borders; the caption is taken out of the
//   non-client area by answering window messages (hit tests report caption, system menu and
//   maximize button), so the system drags, snaps and maximizes;
// - mode 1 ("xcb"): the window is frameless; the row moves and resizes it through the
//   platform's system move and resize and draws a 1-pixel border;
// - mode 2 ("cocoa"): no widgets; the client area reaches under the title bar and the row
//   paints that band.
// Lengths go through TeskLib::Device::scale, rounded half away from zero.
#pragma once

#include <QAbstractButton>
#include <QMenuBar>
#include <QPoint>
#include <QPointer>

class QByteArray;
class QLabel;
class Te_CaptionRow;

// Replaces the platform plugin's name in the decisions below ("windows", "xcb", "cocoa",
// ...); an empty name gives back the real one. For tests.
void setCaptionRowPlatformForTest(const QString &name);

// Whether a window should make a menu bar for the caption row: not when TESK_CAPTION_ROW is
// "0", else on "windows" and "xcb".
bool captionRowWanted();
// Makes the process's caption row for a top-level window and its menu bar (may be null).
// Nothing when the window is null, a row exists already, TESK_CAPTION_ROW is "0", or the
// platform is "windows" or "xcb" without a menu bar; mode 0, 1 or 2 for "windows", "xcb" and
// "cocoa", nothing elsewhere. The row is a child of the window and ends with it.
void installCaptionRow(QWidget *window, QMenuBar *menuBar);
// The process's caption row, null when there is none.
Te_CaptionRow *captionRow();
// For the window's nativeEvent, before its own handling: true when the caption row of that
// window handled the message (the result is then written). Only Windows messages
// ("windows_generic_MSG") are read; any other event type is left alone.
bool captionRowNativeEvent(QWidget *widget, const QByteArray &eventType, void *message, qintptr *result);

// A painted caption button: 0 minimize, 1 maximize, 2 close.
class Te_CaptionButton : public QAbstractButton {
    Q_OBJECT
public:
    Te_CaptionButton(int kind, QWidget *parent);

    int kind() const { return m_kind; }
    // The maximize button hovered in the non-client area (mode 0), where Qt sees no mouse.
    bool nativeHover() const { return m_nativeHover; }
    void setNativeHover(bool hover) { m_nativeHover = hover; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int m_kind;
    bool m_nativeHover = false;
};

class Te_CaptionRow : public QObject {
    Q_OBJECT
public:
    // Builds the row on the window's menu bar (none needed in mode 2).
    Te_CaptionRow(QWidget *window, QMenuBar *menuBar, int mode);

    int mode() const { return m_mode; }
    // Mode 0: handles one Windows message (a WindowManager::Message); true when handled, with
    // the result written. Messages pass untouched until the caption is out of the native
    // frame, and while the window is full screen.
    bool nativeMessage(void *message, qintptr *result);
    // Normal when maximized, else maximized.
    void toggleMaximize();
    // By the menu bar's child at a point in menu-bar coordinates: 3 the maximize button, 2 the
    // icon, 1 free caption, 0 anything else (buttons, menus, other widgets, outside).
    int hitTest(const QPoint &menuBarPoint) const;
    // Mode 1: the resize edges at a point in window coordinates; none while maximized or full
    // screen.
    Qt::Edges edgesAt(const QPoint &windowPoint) const;
    // The cursor that shows a resize over those edges.
    static Qt::CursorShape resizeCursor(Qt::Edges edges);

    QWidget *window() const { return m_window; }
    QMenuBar *menuBar() const { return m_menuBar; }
    QWidget *iconBox() const { return m_iconBox; }
    QLabel *iconLabel() const { return m_iconLabel; }
    QWidget *buttonBox() const { return m_buttonBox; }
    Te_CaptionButton *minimizeButton() const { return m_minimizeButton; }
    Te_CaptionButton *maximizeButton() const { return m_maximizeButton; }
    Te_CaptionButton *closeButton() const { return m_closeButton; }
    QLabel *titleLabel() const { return m_titleLabel; }
    bool dragging() const { return m_dragging; }
    bool frameApplied() const { return m_frameApplied; }
    bool maxPressed() const { return m_maxPressed; }
    bool sizedMaximized() const { return m_sizedMaximized; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void updateMetrics();
    void scheduleTitleUpdate();
    void updateTitle();
    void updateFrameMargins();
    void applyNativeFrame();
    bool frameMouseEvent(QObject *watched, QEvent *event);
    void setNativeHover(bool hover);

    int m_mode;
    bool m_dragging = false;
    QPoint m_pressPos;
    QPointer<QWidget> m_window;
    QPointer<QMenuBar> m_menuBar;
    QWidget *m_iconBox = nullptr;
    QLabel *m_iconLabel = nullptr;
    QWidget *m_buttonBox = nullptr;
    Te_CaptionButton *m_minimizeButton = nullptr;
    Te_CaptionButton *m_maximizeButton = nullptr;
    Te_CaptionButton *m_closeButton = nullptr;
    QLabel *m_titleLabel = nullptr;
    bool m_frameApplied = false;
    bool m_maxPressed = false;
    bool m_sizedMaximized = false;
};
