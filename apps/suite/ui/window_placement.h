// Where and how large the suite's top-level window opens, how it stays inside the usable part
// of its screen, and where its dialogs go. Coordinates are Qt's device-independent pixels.
// The operations take the window as a parameter and work on any top-level QWidget.
#pragma once

#include <QMargins>
#include <QRect>
#include <QSize>

class QSettings;
class QString;
class QWidget;

// r shrunk by 16 on every side when that is still a valid rectangle, else r.
QRect insetRect(const QRect &r);
// 880 x 622 bounded to r's size.
QSize minimumSizeFor(const QRect &r);
// r moved (never resized) into bounds: right, then bottom, then left, then top edge; a
// rectangle larger than bounds ends aligned to their left and top edges.
QRect clampRect(const QRect &r, const QRect &bounds);
// The window rectangle for an available area: the stored rectangle when it is valid and not
// empty (its size bounded to the area, at least the minimum), else 1320 x 760 centred; the
// area is inset by 16 and then by the frame margins, and the result lies in it.
QRect defaultWindowRect(const QRect &available, const QRect &stored, const QMargins &frame);

// The area the window may use: the available geometry of its screen (the primary screen when
// it has none; (0, 0, 1280, 800) without any screen), at that corner with the automation
// screen size when the running SuiteApp gives one.
QRect availableRect(const QWidget *window);

// The first show of a top-level window from the stored "Window/Geometry" and
// "Window/Maximized": on the screen holding the stored rectangle's centre, with its minimum
// size and rectangle from the available area, maximized when stored so; then `focus` (may be
// null) gets the keyboard focus, and `fitFrameOnce` is scheduled on the event loop.
// `frameFitted` must live as long as the window (a member of it).
void showRestored(QWidget *window, QSettings &settings, QWidget *focus, bool &frameFitted);
// Once the native frame is known: moves and shrinks a window shown normally so that it lies
// inside the inset area frame included. Runs at most once per window (`frameFitted`); a
// window without frame margins stays as it is, and so does a maximized or full-screen one
// (the flag then stays clear).
void fitFrameOnce(QWidget *window, bool &frameFitted);
// Stores the window's normal (restored) rectangle, or its geometry when that is not valid, and
// whether it is maximized; what `showRestored` reads back.
void storeWindowPlacement(const QWidget *window, QSettings &settings);

// Sizes a dialog to its size hint within the inset available area and centres it on the
// parent (may be null: on the area).
void placeDialog(QWidget *dialog, const QWidget *parent);
