/*
 * Supplies the style sheet, fonts, glyph pictures and window setup that the suite's pages and
 * message boxes share. Icons are made in three steps: suiteGlyphIcon asks suiteGlyphPixmap for one
 * pixmap per icon mode, and that prepares a transparent, ratio-aware pixmap on which paintGlyph
 * draws the shape. Colours are written out both in the style rules and in the painting code, so a
 * change of the accent has to be made in both places. The only state kept between calls is the
 * font family that suiteDisplayFont registers on first use. Fonts and pixmaps need a running
 * QApplication.
 */
#include "apps/suite/ui/suite_look.h"

#include <QApplication>
#include <QFontDatabase>
#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>
#include <QVariant>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace {

// The rules are joined in this order, and between rules of equal specificity the later one wins.
// So suiteDropOver's 3 px border beats suiteDrop's 1 px one, and the focus rules must stay below
// the base and hover rules. Focus borders are 2 px wide and take the difference out of the
// padding: SuiteOpen has 1 + 14 px at each side, with focus 2 + 13, so the text does not move. The
// accent #4cc3f0 appears in translucent fills as rgba(76, 195, 240, …).
const char *const kStyleRules[] = {
    "QWidget#SuitePage, QWidget#SuiteDialogPage { background: #646363; }",
    "QLabel { color: #f3f3f3; background: transparent; }",
    "QLabel[suiteRole=\"dim\"] { color: #d2d2d2; }",
    "QLabel[suiteRole=\"faint\"] { color: #acacac; }",
    "QCheckBox, QRadioButton { color: #f3f3f3; }",
    "QFrame#SuiteTile { background: rgba(28, 26, 26, 77); border: 1px solid rgba(255, 255, 255, 36); "
    "border-radius: 6px; }",
    "QFrame#SuiteTile[suiteFocus=\"true\"] { border-color: #4cc3f0; }",
    "QFrame#SuiteTile[suiteDrop=\"can\"] { border: 1px solid #4cc3f0; }",
    "QFrame#SuiteTile[suiteDrop=\"default\"] { border: 1px solid #f2b134; }",
    "QFrame#SuiteTile[suiteDropOver=\"true\"] { border: 3px solid #4cc3f0; }",
    "QLabel#SuiteDropTag { background: #4cc3f0; color: #062331; border-radius: 3px; padding: 1px 7px; }",
    "QLabel#SuiteDropTag[suiteDefault=\"true\"] { background: #f2b134; color: #2a1f0e; }",
    "QLabel#SuiteDropBar { color: #f3f3f3; background: #3f5560; border: 1px solid #4cc3f0; border-radius: 6px; "
    "padding: 6px 12px; }",
    "QFrame#SuiteOption { background: rgba(0, 0, 0, 20); border: 1px solid rgba(255, 255, 255, 36); "
    "border-radius: 6px; }",
    "QFrame#SuiteOption[suiteSelected=\"true\"] { border: 1px solid #4cc3f0; background: rgba(76, 195, 240, 20); }",
    "QFrame#SuiteSide { background: rgba(0, 0, 0, 15); border: none; border-left: 1px solid rgba(255, 255, 255, "
    "36); }",
    "QFrame#SuiteUpdateBar { background: rgba(76, 195, 240, 31); border: 1px solid #4cc3f0; border-radius: 6px; }",
    "QFrame#SuiteRule { background: rgba(255, 255, 255, 36); border: none; }",
    "QFrame#SuiteDropZone { border: none; border-radius: 6px; background: transparent; }",
    "QFrame#SuiteDropZone[suiteDragging=\"true\"] { background: rgba(76, 195, 240, 20); }",
    "QPushButton#SuiteOpen, QPushButton#SuiteDefault, QPushButton#SuiteInstall, QPushButton#SuiteSoon, "
    "QPushButton#SuiteGhost { font-weight: 600; border-radius: 4px; padding: 4px 14px; }",
    "QPushButton#SuiteOpen, QPushButton#SuiteDefault { background: #f2b134; color: #2a1f0e; border: 1px solid "
    "#f2b134; }",
    "QPushButton#SuiteOpen:hover, QPushButton#SuiteDefault:hover { background: #f5c25a; }",
    "QPushButton#SuiteInstall { background: transparent; color: #f3f3f3; border: 1px solid rgba(255, 255, 255, "
    "153); }",
    "QPushButton#SuiteInstall:hover { border-color: #ffffff; }",
    "QPushButton#SuiteInstall:disabled, QPushButton#SuiteSoon { background: transparent; color: #acacac; border: "
    "1px solid rgba(255, 255, 255, 41); }",
    "QPushButton#SuiteGhost { background: transparent; color: #d2d2d2; border: 1px solid rgba(255, 255, 255, 64); }",
    "QPushButton#SuiteGhost:hover { color: #ffffff; border-color: rgba(255, 255, 255, 140); }",
    "QPushButton#SuiteLink { background: transparent; color: #acacac; border: none; padding: 0px; font-weight: "
    "400; text-decoration: underline; }",
    "QPushButton#SuiteLink:hover { color: #f3f3f3; }",
    "QPushButton#SuiteFooterLink { background: transparent; color: #d2d2d2; border: none; padding: 0px; "
    "font-weight: 400; }",
    "QPushButton#SuiteFooterLink:hover { color: #f3f3f3; }",
    "QPushButton#SuiteNext { background: transparent; color: #acacac; border: none; padding: 0px 4px; font-weight: "
    "400; }",
    "QPushButton#SuiteNext:hover { color: #f3f3f3; }",
    "QToolButton#SuiteMenu { background: transparent; color: #d2d2d2; border: none; border-radius: 4px; padding: "
    "0px 6px; }",
    "QToolButton#SuiteMenu:hover { background: rgba(255, 255, 255, 26); }",
    "QToolButton#SuiteMenu::menu-indicator { image: none; width: 0px; }",
    "QToolButton#SuiteCancel { background: transparent; border: none; padding: 0px; }",
    "QPushButton#SuiteChip { color: #d2d2d2; background: transparent; border: 1px solid rgba(255, 255, 255, 56); "
    "border-radius: 11px; padding: 2px 12px; font-weight: 400; }",
    "QPushButton#SuiteChip:checked { background: #f3f3f3; color: #3a3939; border-color: #f3f3f3; font-weight: 600; }",
    "QPushButton#SuiteOpen:focus, QPushButton#SuiteDefault:focus, QPushButton#SuiteInstall:focus, "
    "QPushButton#SuiteSoon:focus, QPushButton#SuiteGhost:focus, QPushButton#SuiteChip:focus, "
    "QPushButton#SuiteLink:focus, QPushButton#SuiteFooterLink:focus, QPushButton#SuiteNext:focus, "
    "QToolButton#SuiteMenu:focus, QToolButton#SuiteCancel:focus { outline: none; }",
    "QPushButton#SuiteChip:focus { border: 2px solid #4cc3f0; padding: 1px 11px; }",
    "QPushButton#SuiteOpen:focus, QPushButton#SuiteInstall:focus, QPushButton#SuiteGhost:focus, "
    "QPushButton#SuiteDefault:focus { border: 2px solid #4cc3f0; padding: 3px 13px; }",
    "QPushButton#SuiteLink:focus, QPushButton#SuiteFooterLink:focus { color: #4cc3f0; }",
    "QPushButton#SuiteSoon:focus { border: 2px solid #4cc3f0; padding: 3px 13px; }",
    "QPushButton#SuiteNext:focus { border: 2px solid #4cc3f0; border-radius: 4px; padding: 0px 2px; }",
    "QToolButton#SuiteMenu:focus { border: 2px solid #4cc3f0; padding: 0px 4px; }",
    "QToolButton#SuiteCancel:focus { border: 2px solid #4cc3f0; border-radius: 9px; }",
    "QLabel#SuiteBuild { color: #d2d2d2; border: 1px solid rgba(255, 255, 255, 36); border-radius: 11px; padding: "
    "2px 10px; }",
    "QScrollArea { background: transparent; border: none; }",
    "QScrollArea > QWidget > QWidget#SuiteScrollContent, QWidget#SuiteRecentContent { background: transparent; }",
};

// Every coordinate is a fraction of the logical side length `s`, so a glyph keeps its shape at any
// size and the painter's device ratio does the scaling. A value outside the enum matches no case
// and paints nothing. The painter's pen and brush are left changed.
void paintGlyph(QPainter &painter, SuiteGlyph glyph, const QColor &color, qreal s)
{
    const QPointF c(s / 2, s / 2);
    // A twelfth of the size, but at least 1.2 px: 24 gives 2 px, while 12 would give 1 px and is
    // raised to 1.2 so that small glyphs stay readable.
    QPen pen(color, std::max(s / 12, 1.2), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    switch (glyph) {
    case Gear: {
        QPainterPath shape;
        shape.addEllipse(c, 0.32 * s, 0.32 * s);
        // Each tooth is built pointing up around the origin, from 0.25 s to 0.47 s away from it,
        // and so overlaps the body of radius 0.32 s. Eight turns of 45 degrees close the circle.
        for (int i = 0; i < 8; ++i) {
            QPainterPath tooth;
            tooth.addRoundedRect(QRectF(-0.09 * s, -0.47 * s, 0.18 * s, 0.22 * s), 0.03 * s, 0.03 * s);
            QTransform transform;
            // Qt applies the transform added last first: the tooth turns about the origin and then
            // moves to the centre. Swapping the two calls would swing the centre offset around as
            // well.
            transform.translate(c.x(), c.y());
            transform.rotate(i * 45.0);
            shape = shape.united(transform.map(tooth));
        }
        QPainterPath hole;
        hole.addEllipse(c, 0.13 * s, 0.13 * s);
        // The hole is subtracted from the path, not painted over it, so whatever lies behind the
        // icon shows through.
        painter.fillPath(shape.subtracted(hole), color);
        break;
    }
    case Chevron: {
        painter.setPen(pen);
        const QPointF points[] = {{0.38 * s, 0.22 * s}, {0.64 * s, 0.5 * s}, {0.38 * s, 0.78 * s}};
        painter.drawPolyline(points, 3);
        break;
    }
    case Dots:
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        // The centres lie at 0.2 s, 0.5 s and 0.8 s, for a size of 20 at 4, 10 and 16.
        for (int k = -1; k <= 1; ++k)
            painter.drawEllipse(QPointF(c.x() + k * 0.3 * s, c.y()), 0.085 * s, 0.085 * s);
        break;
    case ExternalArrow: {
        painter.setPen(pen);
        painter.drawLine(QPointF(0.28 * s, 0.72 * s), QPointF(0.72 * s, 0.28 * s));
        // The middle point is the upper end of the diagonal, so the two arms meet the shaft in its
        // tip.
        const QPointF corner[] = {{0.38 * s, 0.28 * s}, {0.72 * s, 0.28 * s}, {0.72 * s, 0.62 * s}};
        painter.drawPolyline(corner, 3);
        break;
    }
    case CancelDisc: {
        QPainterPath disc;
        disc.addEllipse(c, 0.5 * s, 0.5 * s);
        QPainterPath cross;
        cross.moveTo(0.33 * s, 0.33 * s);
        cross.lineTo(0.67 * s, 0.67 * s);
        cross.moveTo(0.67 * s, 0.33 * s);
        cross.lineTo(0.33 * s, 0.67 * s);
        // Only areas can be subtracted from a path, so the stroker first turns the two lines of
        // the cross into outlines 0.13 s wide. The cross then becomes a transparent cut in the
        // disc.
        QPainterPathStroker stroker;
        stroker.setWidth(0.13 * s);
        stroker.setCapStyle(Qt::RoundCap);
        painter.fillPath(disc.subtracted(stroker.createStroke(cross)), color);
        break;
    }
    }
}

} // namespace

QString suiteStyleSheet()
{
    // No separator is needed between the rules, because each entry of the array ends with a
    // closing brace. The string is built anew on each call.
    QString sheet;
    for (const char *rule : kStyleRules)
        sheet += QString::fromUtf8(rule);
    return sheet;
}

QFont suiteDisplayFont(int pixelSize)
{
    // Registered once, also when it fails; the family found is kept for the run.
    static const QString family = [] {
        // A negative id means the face could not be registered. The empty family that follows from
        // it is kept too, so later calls go straight to the fallback without another try.
        const int id = QFontDatabase::addApplicationFont(QStringLiteral(":/fonts/SourceSans3-Light.ttf"));
        const QStringList families = id < 0 ? QStringList() : QFontDatabase::applicationFontFamilies(id);
        return families.isEmpty() ? QString() : families.first();
    }();
    // Starting from the application font keeps its other attributes; only family, weight and size
    // are replaced.
    QFont font = QApplication::font();
    font.setFamily(family.isEmpty() ? QStringLiteral("Segoe UI Light") : family);
    font.setWeight(QFont::Weight(300));
    font.setPixelSize(pixelSize);
    return font;
}

QFont suiteFont(const QFont &base, int pixelSize, bool bold)
{
    // Works on a copy, so the caller's font is unchanged. Setting a pixel size replaces a point
    // size in the base, which makes the text independent of the screen's DPI setting.
    QFont font = base;
    font.setPixelSize(pixelSize);
    if (bold)
        font.setWeight(QFont::Weight(600));
    return font;
}

QFont suiteSectionFont(const QFont &base)
{
    QFont font = base;
    font.setPixelSize(11);
    font.setWeight(QFont::Weight(600));
    // Absolute spacing adds pixels between letters; the percentage type would read 0.9 as a share
    // of the normal spacing and squeeze the letters together.
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.9);
    return font;
}

void prepareSuiteDialog(QWidget *dialog)
{
    if (!dialog)
        return;
    // This replaces all flags, including the hint for a close button. Qt hides a visible widget
    // when its flags change, so call this before the dialog is shown.
    dialog->setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint
                           | Qt::WindowStaysOnTopHint);
    // The title is copied once; a title set after this call does not reach the property.
    dialog->setProperty("CAPTION", dialog->windowTitle());
}

QPixmap suiteGlyphPixmap(SuiteGlyph glyph, const QColor &color, int size, qreal ratio)
{
    // Rounded to the nearest whole pixel, halves upwards: 18 at a ratio of 1.25 is 22.5 and gives
    // 23.
    const int side = int(std::lround(size * ratio));
    QPixmap pixmap(side, side);
    // The ratio must be set before the painter starts. From then on the painter works in logical
    // units, which is why paintGlyph gets `size` and not `side`.
    pixmap.setDevicePixelRatio(ratio);
    // A new pixmap has undefined contents, so it is cleared before the glyph is drawn.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    paintGlyph(painter, glyph, color, size);
    return pixmap;
}

void paintSuiteFocusFrame(QPainter &painter, const QRectF &rect)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(76, 195, 240), 2));
    painter.setBrush(Qt::NoBrush);
    // A 2 px pen reaches 1 px to either side of its path. Moving the path in by 1 keeps the whole
    // line inside the rectangle: for a width of 100 the path runs from 1 to 99 and the line covers
    // 0 to 100.
    painter.drawRoundedRect(rect.adjusted(1, 1, -1, -1), 6, 6);
    painter.restore();
}

QIcon suiteGlyphIcon(SuiteGlyph glyph, int size, const QColor &normal, const QColor &active)
{
    // The application's ratio is the highest of all screens, so on a screen with a lower one the
    // pixmap is scaled down, not up.
    const qreal ratio = qApp ? qApp->devicePixelRatio() : 1.0;
    QIcon icon;
    icon.addPixmap(suiteGlyphPixmap(glyph, normal, size, ratio), QIcon::Normal, QIcon::Off);
    icon.addPixmap(suiteGlyphPixmap(glyph, active, size, ratio), QIcon::Active, QIcon::Off);
    // The same grey as #acacac, which the style sheet uses for faint and disabled text.
    icon.addPixmap(suiteGlyphPixmap(glyph, QColor(172, 172, 172), size, ratio), QIcon::Disabled, QIcon::Off);
    return icon;
}

void showAndRaise(QWidget *widget)
{
    if (!widget)
        return;
    if (widget->isMinimized()) {
        // Only the minimised bit is cleared, so a window that was maximised before comes back
        // maximised.
        widget->setWindowState((widget->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    }
    // Raising and activating need a visible window, so showing comes first.
    widget->show();
    widget->raise();
    widget->activateWindow();
}
