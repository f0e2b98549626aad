// The suite's shared look: the style sheet of its pages, the display and derived fonts, the
// window setup of its message boxes and the glyphs it paints for icon buttons. The style sheet
// matches widgets by object name and by the dynamic properties "suiteRole" ("dim", "faint"),
// "suiteFocus", "suiteDrop" ("can", "default"), "suiteDropOver", "suiteDefault",
// "suiteSelected" and "suiteDragging"; whoever changes one must re-polish the widget.
#pragma once

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QPixmap>
#include <QRectF>
#include <QSize>
#include <QString>

class QPainter;

class QWidget;

enum SuiteGlyph { Gear = 0, Chevron = 1, Dots = 2, ExternalArrow = 3, CancelDisc = 4 };

// The style sheet of the window page and the drop dialogs' page.
QString suiteStyleSheet();
// The light display face from the resources (registered once) at a pixel size, weight 300;
// "Segoe UI Light" when the face cannot be registered.
QFont suiteDisplayFont(int pixelSize);
// The base font at a pixel size; weight 600 when bold, else the base's weight.
QFont suiteFont(const QFont &base, int pixelSize, bool bold);
// Section captions: 11 px, weight 600, letters 0.9 px apart.
QFont suiteSectionFont(const QFont &base);
// A fixed-size dialog with title bar that stays on top (exactly these window flags); its
// current title is copied to the property "CAPTION".
void prepareSuiteDialog(QWidget *dialog);
// Normal, active (hover) and disabled (172, 172, 172) pixmaps at the application's ratio.
QIcon suiteGlyphIcon(SuiteGlyph glyph, int size, const QColor &normal, const QColor &active);
// A square pixmap of size·ratio physical pixels at that ratio, the glyph painted in the
// colour; transparent for an unknown glyph.
QPixmap suiteGlyphPixmap(SuiteGlyph glyph, const QColor &color, int size, qreal ratio);

// The suite's keyboard focus frame: a 2 pixel line in the accent colour (#4cc3f0) with
// rounded corners (radius 6) just inside `rect`, for widgets that draw their own focus.
void paintSuiteFocusFrame(QPainter &painter, const QRectF &rect);

// Brings a widget back: clears a minimised state, then shows, raises and activates it.
void showAndRaise(QWidget *widget);
