/*
 * Answers window-manager calls from data held in one process-wide object, so code that handles
 * native messages can run without a real window system. A caller arranges windows and metrics
 * first, then makes the calls, which read or change that state. Calls that record leave their
 * arguments in a list for reading back, while simple getters such as windowRect() leave no trace.
 * State carries over between uses until reset().
 */
#include "platform/window_manager/window_manager.h"

#include <cmath>

namespace WindowManager {

namespace {

// Fallback values at 96 DPI. An index found neither here nor among the set metrics reads as 0.
const QHash<int, int> &defaultMetrics()
{
    static const QHash<int, int> metrics{
        {SM_CYCAPTION, 23},   {SM_CXFRAME, 4},     {SM_CYFRAME, 4},
        {SM_CXMINTRACK, 136}, {SM_CYMINTRACK, 39}, {SM_CXPADDEDBORDER, 4},
    };
    return metrics;
}

// Lets a loop record a rectangle's edges in the order left, top, right, bottom. The index is not
// checked and must be 0 to 3.
qint64 rectValue(const Rect &r, int index)
{
    const int values[] = {r.left, r.top, r.right, r.bottom};
    return values[index];
}

} // namespace

// The unsigned casts keep the sign bits of a negative x out of y's half: (-2, 5) packs as
// 0x0005FFFE. Coordinates outside -32768 to 32767 wrap.
LParam pointParam(Point p)
{
    return LParam(quint32(quint16(qint16(p.x))) | (quint32(quint16(qint16(p.y))) << 16));
}

// The casts to qint16 restore the signs, so 0x0005FFFE gives (-2, 5) again. Bits above the low 32
// are ignored.
Point paramPoint(LParam value)
{
    return Point{qint16(quint16(quint64(value) & 0xFFFF)), qint16(quint16((quint64(value) >> 16) & 0xFFFF))};
}

// ---- Stand-in ----

void StandIn::reset()
{
    m_windows.clear();
    m_metrics.clear();
    m_calls.clear();
}

void StandIn::arrange(Handle handle, const StandInWindow &window)
{
    m_windows.insert(handle, window);
}

StandInWindow &StandIn::window(Handle handle)
{
    // The subscript inserts a default window for an unknown handle, so even a query adds an entry.
    // The reference holds only until another handle is inserted.
    return m_windows[handle];
}

void StandIn::setMetric(int index, int valueAt96)
{
    m_metrics.insert(index, valueAt96);
}

int StandIn::metric(int index, unsigned dpi) const
{
    // A set metric wins over the default. The caption height 23 at 144 DPI is 34.5, which lround
    // takes to 35.
    const int base = m_metrics.value(index, defaultMetrics().value(index, 0));
    return int(std::lround(double(base) * dpi / BaseDpi));
}

QList<Call> StandIn::callsNamed(const QString &name) const
{
    QList<Call> found;
    for (const Call &call : m_calls)
        if (call.name == name)
            found << call;
    return found;
}

void StandIn::record(const QString &name, Handle window, QList<qint64> values)
{
    m_calls.append(Call{name, window, std::move(values)});
}

StandIn &standIn()
{
    static StandIn instance;
    return instance;
}

// ---- Calls ----

Rect adjustWindowRectExForDpi(quint32 style, quint32 exStyle, unsigned dpi)
{
    StandIn &wm = standIn();
    wm.record(QStringLiteral("AdjustWindowRectExForDpi"), 0, {style, exStyle, dpi});
    Rect frame;
    // The default metrics at 96 DPI give a border of 4 + 4 = 8, and the caption takes 23 more at
    // the top, so WS_OVERLAPPEDWINDOW yields (-8, -31, 8, 8). exStyle is recorded but does not
    // affect the result.
    if (style & WS_THICKFRAME) {
        const int padded = wm.metric(SM_CXPADDEDBORDER, dpi);
        const int x = wm.metric(SM_CXFRAME, dpi) + padded;
        const int y = wm.metric(SM_CYFRAME, dpi) + padded;
        frame = Rect{-x, -y, x, y};
    }
    // WS_CAPTION consists of two bits, and both must be set; a non-zero test would also accept a
    // style with only one of them.
    if ((style & WS_CAPTION) == WS_CAPTION)
        frame.top -= wm.metric(SM_CYCAPTION, dpi);
    return frame;
}

int systemMetricsForDpi(int index, unsigned dpi)
{
    return standIn().metric(index, dpi);
}

unsigned dpiForWindow(Handle window)
{
    return standIn().window(window).dpi;
}

quint32 windowStyle(Handle window)
{
    return standIn().window(window).style;
}

quint32 windowExStyle(Handle window)
{
    return standIn().window(window).exStyle;
}

LResult defWindowProc(Handle window, quint32 message, WParam wParam, LParam lParam)
{
    StandIn &wm = standIn();
    wm.record(QStringLiteral("DefWindowProc"), window, {message, qint64(wParam)});
    StandInWindow &state = wm.window(window);
    switch (message) {
    case WM_GETMINMAXINFO:
        if (lParam)
            *reinterpret_cast<MinMaxInfo *>(lParam) = state.minMax;
        return 0;
    case WM_NCCALCSIZE:
        if (wParam && lParam) {
            // The client area is the proposed window rectangle less the standard frame.
            Rect &r = reinterpret_cast<NcCalcSizeParams *>(lParam)->rects[0];
            // This nested call adds its own record after the DefWindowProc one. Left and top are
            // negative, so subtracting moves each edge inward: (0, 0, 800, 600) with default style
            // and metrics becomes (8, 31, 792, 592).
            const Rect frame = adjustWindowRectExForDpi(state.style, state.exStyle, state.dpi);
            r = Rect{r.left - frame.left, r.top - frame.top, r.right - frame.right, r.bottom - frame.bottom};
        }
        return 0;
    default: return 0;
    }
}

bool setWindowPos(Handle window, Handle insertAfter, int x, int y, int cx, int cy, quint32 flags)
{
    StandIn &wm = standIn();
    wm.record(QStringLiteral("SetWindowPos"), window, {qint64(insertAfter), x, y, cx, cy, flags});
    StandInWindow &state = wm.window(window);
    // The size must be taken before left and top change. Moving (10, 10, 110, 60) to (50, 20) with
    // SWP_NOSIZE then gives (50, 20, 150, 70). The client rectangle does not follow.
    const Rect old = state.window;
    if (!(flags & SWP_NOMOVE)) {
        state.window.left = x;
        state.window.top = y;
    }
    state.window.right = state.window.left + ((flags & SWP_NOSIZE) ? old.width() : cx);
    state.window.bottom = state.window.top + ((flags & SWP_NOSIZE) ? old.height() : cy);
    return true;
}

std::optional<WindowPlacement> windowPlacement(Handle window)
{
    standIn().record(QStringLiteral("GetWindowPlacement"), window);
    return standIn().window(window).placement;
}

bool setWindowPlacement(Handle window, const WindowPlacement &placement)
{
    // The record holds only the show command and the normal rectangle, though the whole placement
    // is stored. The window's rectangle and its zoomed and iconic flags stay as arranged.
    QList<qint64> values{placement.showCommand};
    for (int i = 0; i < 4; ++i)
        values << rectValue(placement.normalPosition, i);
    standIn().record(QStringLiteral("SetWindowPlacement"), window, values);
    standIn().window(window).placement = placement;
    return true;
}

bool trackMouseEvent(const TrackMouseRequest &request)
{
    standIn().record(QStringLiteral("TrackMouseEvent"), request.window, {request.flags, request.hoverTime});
    return true;
}

bool isZoomed(Handle window)
{
    return standIn().window(window).zoomed;
}

bool isIconic(Handle window)
{
    return standIn().window(window).iconic;
}

Rect windowRect(Handle window)
{
    return standIn().window(window).window;
}

Rect clientRect(Handle window)
{
    const Rect client = standIn().window(window).client;
    return Rect{0, 0, client.width(), client.height()};
}

Point clientToScreen(Handle window, Point p)
{
    // The offset is the client area's screen position, without DPI scaling; screenToClient() is
    // the exact inverse.
    const Rect client = standIn().window(window).client;
    return Point{p.x + client.left, p.y + client.top};
}

Point screenToClient(Handle window, Point p)
{
    const Rect client = standIn().window(window).client;
    return Point{p.x - client.left, p.y - client.top};
}

} // namespace WindowManager
