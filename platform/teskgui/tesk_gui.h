// The parts of the maker's user-interface library that the suite calls: the shared style,
// screen geometry helpers and dialog preparation.
#pragma once

#include <QColor>
#include <QImage>
#include <QPixmap>
#include <QProxyStyle>
#include <QSize>
#include <QString>

class QDialog;

namespace Panels {

// WCAG contrast ratio of two opaque colours, from 1 (same luminance) to 21 (black on white).
qreal contrastRatio(const QColor &a, const QColor &b);

// The shared style: Fusion with a base colour density that dialogs use for their panels.
// Check marks and radio dots keep at least 3:1 against their box: a light text colour that a
// style sheet gives a check box for its label on a dark page would otherwise draw the mark
// light on Fusion's white box.
class PanelStyle : public QProxyStyle {
    Q_OBJECT
public:
    PanelStyle();
    void setBaseColorDensity(int density);
    int baseColorDensity() const;
    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                       const QWidget *widget = nullptr) const override;

private:
    int m_density = 0;
};

} // namespace Panels

namespace AppStyle {

enum DialogShadow { NoDialogShadow = 0, SoftDialogShadow = 1 };

// Installs the shared style on the application and returns it (owned by the application).
Panels::PanelStyle *install(bool forDialogs, DialogShadow shadow);
// The colour density the maker's dialogs share.
int sharedDialogColorDensity();

} // namespace AppStyle

namespace TeskLib {

namespace ScreenGeometry {
// Nothing to do here: Qt keeps logical sizes across screens and windows reachable.
void keepLogicalSizeAcrossScreens();
void keepWindowsReachable();
} // namespace ScreenGeometry

namespace Device {
// Design lengths for the current screen: times 1.0, or times the positive number in
// TESK_DEVICE_SCALE (tests set it to check scaled layouts). Sizes round to the nearest pixel.
qreal scale(qreal length);
QSize scaleSize(const QSize &size);
// The picture in a file; every pixel takes the tint colour (keeping its alpha) when a valid
// colour is given. A null pixmap when the file is missing or no image.
QPixmap pixmap(const QString &path, const QColor &tint = QColor());
} // namespace Device

// How DesignShadow draws: `enabled` turns the shadow on, `opacity` is the shadow's opacity in
// percent (0 to 100) and `blurRadius` the blur's reach in device pixels.
struct DesignShadowSettings {
    bool enabled = false;
    qreal opacity = 100.0;
    qreal blurRadius = 0.0;
};

class DesignShadow {
public:
    static void SetSettings(const DesignShadowSettings &settings);
    // The mask's alpha blurred by the radius and filled with the colour at the opacity; the
    // image keeps the mask's size and device pixel ratio. Disabled settings or a null mask
    // give a transparent image of the mask's size.
    static QImage ConvertToShadow(const QImage &mask, const QColor &color);
};

namespace DialogUtilities {
// Prepares a dialog with the common look; the dialog is returned unchanged.
QDialog &prepareDialogBase(QDialog &dialog);
template <class Dialog>
Dialog &prepareDialog(Dialog &dialog)
{
    prepareDialogBase(dialog);
    return dialog;
}
} // namespace DialogUtilities

} // namespace TeskLib
