/*
 * Computes window and dialog rectangles from a screen's work area and applies them to widgets. At
 * the first show the stored placement is read and fitted without a frame, because the frame's size
 * is not known yet; a queued second pass measures it and runs the same calculation again. The pure
 * rectangle functions need no widget, and the settings written at storing are the ones the next
 * first show reads.
 */
#include "apps/suite/ui/window_placement.h"

#include "apps/suite/app/suite_app.h"

#include <QGuiApplication>
#include <QScreen>
#include <QSettings>
#include <QTimer>
#include <QWidget>

namespace {

constexpr int Inset = 16;
constexpr QSize MinimumWindow(880, 622);
constexpr QSize DefaultWindow(1320, 760);
constexpr QRect FallbackArea(0, 0, 1280, 800);

const QString GeometryKey = QStringLiteral("Window/Geometry");
const QString MaximizedKey = QStringLiteral("Window/Maximized");

// The screen's work area, or the fallback when there is no screen.
QRect screenArea(const QScreen *screen)
{
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : FallbackArea;
}

// The area at its corner with the automation screen size, when the running SuiteApp has one.
QRect withScreenOverride(const QRect &area)
{
    const SuiteApp *app = SuiteApp::instance();
    const QSize size = app ? app->screenSizeOverride() : QSize();
    return size.isValid() ? QRect(area.topLeft(), size) : area;
}

} // namespace

QRect insetRect(const QRect &r)
{
    // A side of 32 or less has nothing left after losing 16 at both ends, which makes the
    // rectangle invalid; 33 still leaves 1.
    const QRect inset = r.adjusted(Inset, Inset, -Inset, -Inset);
    return inset.isValid() ? inset : r;
}

QSize minimumSizeFor(const QRect &r)
{
    return MinimumWindow.boundedTo(r.size());
}

QRect clampRect(const QRect &r, const QRect &bounds)
{
    QRect out = r;
    if (out.right() > bounds.right())
        out.moveRight(bounds.right());
    if (out.bottom() > bounds.bottom())
        out.moveBottom(bounds.bottom());
    // Left and top are corrected last so that they win when the rectangle is too large: the title
    // bar side stays reachable and the excess runs out at the right and bottom.
    if (out.left() < bounds.left())
        out.moveLeft(bounds.left());
    if (out.top() < bounds.top())
        out.moveTop(bounds.top());
    return out;
}

QRect defaultWindowRect(const QRect &available, const QRect &stored, const QMargins &frame)
{
    const QRect area = insetRect(available);
    QRect bounds = area.marginsRemoved(frame);
    if (!bounds.isValid())
        bounds = area;
    // The minimum is itself bounded to the area, so the expandedTo calls below cannot push a size
    // beyond the bounds on a small screen, and clampRect can then always bring the result inside.
    const QSize minimum = MinimumWindow.boundedTo(bounds.size());
    if (stored.isValid() && !stored.isEmpty()) {
        const QSize size = stored.size().boundedTo(bounds.size()).expandedTo(minimum);
        return clampRect(QRect(stored.topLeft(), size), bounds);
    }
    // With an available area of 1280 x 800 and no frame, the bounds are 1248 x 768 at (16, 16);
    // the default size shrinks to 1248 x 760 and lands at (16, 20).
    QRect r(QPoint(), DefaultWindow.boundedTo(bounds.size()).expandedTo(minimum));
    r.moveCenter(bounds.center());
    return clampRect(r, bounds);
}

QRect availableRect(const QWidget *window)
{
    return withScreenOverride(screenArea(window ? window->screen() : nullptr));
}

void showRestored(QWidget *window, QSettings &settings, QWidget *focus, bool &frameFitted)
{
    if (!window)
        return;
    const QRect stored = settings.value(GeometryKey).toRect();
    const bool maximized = settings.value(MaximizedKey, false).toBool();
    // The screen must be chosen before availableRect, which asks the window for its screen. If no
    // screen holds the stored centre any more, the window keeps its current screen and the
    // rectangle is clamped into that one.
    if (stored.isValid()) {
        if (QScreen *screen = QGuiApplication::screenAt(stored.center()))
            window->setScreen(screen);
    }
    const QRect available = availableRect(window);
    window->setMinimumSize(minimumSizeFor(insetRect(available)));
    // Set even when the window opens maximized, so that there is a normal rectangle to return to.
    window->setGeometry(defaultWindowRect(available, stored, QMargins()));
    if (maximized)
        window->showMaximized();
    else
        window->showNormal();
    if (focus)
        focus->setFocus(Qt::OtherFocusReason);
    // The window is the timer's context object, so the call is dropped if the window is destroyed
    // first. The flag is captured by reference and has to be still alive when the event loop runs
    // this.
    QTimer::singleShot(0, window, [window, &frameFitted] { fitFrameOnce(window, frameFitted); });
}

void fitFrameOnce(QWidget *window, bool &frameFitted)
{
    if (!window || window->isMaximized() || window->isFullScreen() || frameFitted)
        return;
    // Set before the margins are examined, so a window without a frame also uses up its one
    // attempt and later user placement is not overridden.
    frameFitted = true;
    const QRect frame = window->frameGeometry();
    const QRect geometry = window->geometry();
    const QMargins margins(geometry.left() - frame.left(), geometry.top() - frame.top(),
                           frame.right() - geometry.right(), frame.bottom() - geometry.bottom());
    if (margins.isNull())
        return;
    // The current geometry takes the place of the stored rectangle, so position and size change
    // only as far as the frame requires.
    const QRect r = defaultWindowRect(availableRect(window), geometry, margins);
    if (r != geometry)
        window->setGeometry(r);
}

void storeWindowPlacement(const QWidget *window, QSettings &settings)
{
    // While maximized, geometry() covers the work area; storing that would lose the size to which
    // the window should return.
    const QRect normal = window->normalGeometry();
    settings.setValue(GeometryKey, normal.isValid() ? normal : window->geometry());
    settings.setValue(MaximizedKey, window->isMaximized());
}

void placeDialog(QWidget *dialog, const QWidget *parent)
{
    if (!dialog)
        return;
    const QRect bounds = insetRect(withScreenOverride(screenArea(parent ? parent->screen() : nullptr)));
    // The maximum is set before adjustSize so that a large size hint is already held to the
    // bounds.
    dialog->setMaximumSize(bounds.size());
    dialog->adjustSize();
    QRect r(QPoint(), dialog->size().boundedTo(bounds.size()));
    // The parent's geometry is used as screen coordinates, which holds for a top-level window. A
    // parent partly off screen can put the centre too far out; the clamp below corrects that.
    r.moveCenter(parent ? parent->geometry().center() : bounds.center());
    dialog->setGeometry(clampRect(r, bounds));
}
