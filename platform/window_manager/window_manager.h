// The Windows window manager as a window with its own caption row meets it: message codes,
// the message record, the records some messages point to, and the calls made while handling
// them. On Linux the calls are answered by a process-wide recording stand-in (`standIn()`):
// tests arrange windows and metrics there and read back the calls.
#pragma once

#include <QHash>
#include <QList>
#include <QString>

#include <optional>

namespace WindowManager {

using Handle = quintptr; // a top-level window's native handle (its WId)
using WParam = quintptr;
using LParam = qintptr;
using LResult = qintptr;

// Message codes.
constexpr quint32 WM_SIZE = 0x0005;
constexpr quint32 WM_GETMINMAXINFO = 0x0024;
constexpr quint32 WM_WINDOWPOSCHANGING = 0x0046;
constexpr quint32 WM_NCCALCSIZE = 0x0083;
constexpr quint32 WM_NCHITTEST = 0x0084;
constexpr quint32 WM_NCMOUSEMOVE = 0x00A0;
constexpr quint32 WM_NCLBUTTONDOWN = 0x00A1;
constexpr quint32 WM_NCLBUTTONUP = 0x00A2;
constexpr quint32 WM_NCLBUTTONDBLCLK = 0x00A3;
constexpr quint32 WM_NCRBUTTONDOWN = 0x00A4;
constexpr quint32 WM_NCRBUTTONUP = 0x00A5;
constexpr quint32 WM_NCMOUSELEAVE = 0x02A2;

// WM_SIZE kinds.
constexpr WParam SIZE_RESTORED = 0;
constexpr WParam SIZE_MAXIMIZED = 2;

// Hit-test codes.
constexpr int HTNOWHERE = 0;
constexpr int HTCAPTION = 2;
constexpr int HTSYSMENU = 3;
constexpr int HTMAXBUTTON = 9;
constexpr int HTTOP = 12;
constexpr int HTTOPLEFT = 13;
constexpr int HTTOPRIGHT = 14;

// System metrics.
constexpr int SM_CYCAPTION = 4;
constexpr int SM_CXFRAME = 32;
constexpr int SM_CYFRAME = 33;
constexpr int SM_CXMINTRACK = 34;
constexpr int SM_CYMINTRACK = 35;
constexpr int SM_CXPADDEDBORDER = 92;

// SetWindowPos flags.
constexpr quint32 SWP_NOSIZE = 0x0001;
constexpr quint32 SWP_NOMOVE = 0x0002;
constexpr quint32 SWP_NOZORDER = 0x0004;
constexpr quint32 SWP_NOACTIVATE = 0x0010;
constexpr quint32 SWP_FRAMECHANGED = 0x0020;
constexpr quint32 SWP_NOCOPYBITS = 0x0100;
constexpr quint32 SWP_NOOWNERZORDER = 0x0200;

// Window styles that shape the frame.
constexpr quint32 WS_CAPTION = 0x00C00000;
constexpr quint32 WS_THICKFRAME = 0x00040000;
constexpr quint32 WS_OVERLAPPEDWINDOW = 0x00CF0000;

// TrackMouseEvent flags.
constexpr quint32 TME_LEAVE = 0x0002;
constexpr quint32 TME_NONCLIENT = 0x0010;

constexpr unsigned BaseDpi = 96;

struct Point {
    int x = 0;
    int y = 0;
    friend bool operator==(const Point &, const Point &) = default;
};

// Right and bottom are exclusive, as the platform's rectangles are.
struct Rect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    int width() const { return right - left; }
    int height() const { return bottom - top; }
    bool contains(Point p) const { return p.x >= left && p.x < right && p.y >= top && p.y < bottom; }
    friend bool operator==(const Rect &, const Rect &) = default;
};

// One message as the platform hands it to a window's native event handler.
struct Message {
    Handle window = 0;
    quint32 message = 0;
    WParam wParam = 0;
    LParam lParam = 0;
    quint32 time = 0;
    Point point;
};

// Packs a screen point into an LParam (x in the low word, y in the high word, both signed
// 16-bit), and unpacks it.
LParam pointParam(Point p);
Point paramPoint(LParam value);

// What WM_GETMINMAXINFO's LParam points to.
struct MinMaxInfo {
    Point reserved;
    Point maxSize;
    Point maxPosition;
    Point minTrackSize;
    Point maxTrackSize;
};

// What WM_WINDOWPOSCHANGING's LParam points to.
struct WindowPos {
    Handle window = 0;
    Handle insertAfter = 0;
    int x = 0;
    int y = 0;
    int cx = 0;
    int cy = 0;
    quint32 flags = 0;
};

// What WM_NCCALCSIZE's LParam points to when its WParam is not zero: rects[0] is the proposed
// window rectangle on entry and the client rectangle on return.
struct NcCalcSizeParams {
    Rect rects[3];
    WindowPos *position = nullptr;
};

struct WindowPlacement {
    quint32 flags = 0;
    quint32 showCommand = 0;
    Point minPosition;
    Point maxPosition;
    Rect normalPosition;
    friend bool operator==(const WindowPlacement &, const WindowPlacement &) = default;
};

struct TrackMouseRequest {
    quint32 flags = 0;
    Handle window = 0;
    quint32 hoverTime = 0;
};

// ---- The calls ----

// The frame around a client area for a style at a DPI: an empty rectangle grown by the frame
// (left and top negative).
Rect adjustWindowRectExForDpi(quint32 style, quint32 exStyle, unsigned dpi);
int systemMetricsForDpi(int index, unsigned dpi);
unsigned dpiForWindow(Handle window);
quint32 windowStyle(Handle window);
quint32 windowExStyle(Handle window);
LResult defWindowProc(Handle window, quint32 message, WParam wParam, LParam lParam);
bool setWindowPos(Handle window, Handle insertAfter, int x, int y, int cx, int cy, quint32 flags);
std::optional<WindowPlacement> windowPlacement(Handle window);
bool setWindowPlacement(Handle window, const WindowPlacement &placement);
bool trackMouseEvent(const TrackMouseRequest &request);
bool isZoomed(Handle window);
bool isIconic(Handle window);
// The window's rectangle in screen coordinates; its client rectangle at (0, 0).
Rect windowRect(Handle window);
Rect clientRect(Handle window);
Point clientToScreen(Handle window, Point p);
Point screenToClient(Handle window, Point p);

// ---- The stand-in ----

// One window as the stand-in knows it. Rectangles are in screen coordinates (device pixels).
struct StandInWindow {
    Rect window;
    Rect client;
    bool zoomed = false;
    bool iconic = false;
    unsigned dpi = BaseDpi;
    quint32 style = WS_OVERLAPPEDWINDOW;
    quint32 exStyle = 0;
    WindowPlacement placement;
    // What the default procedure writes for WM_GETMINMAXINFO.
    MinMaxInfo minMax;
};

// One call made on the stand-in: its name ("SetWindowPos", "DefWindowProc", ...), the window
// and its numbers in the order of the call's arguments.
struct Call {
    QString name;
    Handle window = 0;
    QList<qint64> values;
};

class StandIn {
public:
    // Forgets every window and call and puts the metrics back to their defaults.
    void reset();
    void arrange(Handle handle, const StandInWindow &window);
    // The arranged window; a default one (recorded from then on) for an unknown handle.
    StandInWindow &window(Handle handle);
    // A metric's value at 96 DPI; other DPIs scale it, rounded to the nearest pixel.
    void setMetric(int index, int valueAt96);
    int metric(int index, unsigned dpi) const;

    const QList<Call> &calls() const { return m_calls; }
    QList<Call> callsNamed(const QString &name) const;
    void clearCalls() { m_calls.clear(); }
    void record(const QString &name, Handle window, QList<qint64> values = {});

private:
    QHash<Handle, StandInWindow> m_windows;
    QHash<int, int> m_metrics;
    QList<Call> m_calls;
};

// The process's stand-in window manager. GUI thread only.
StandIn &standIn();

} // namespace WindowManager
