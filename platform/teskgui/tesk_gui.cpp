#include "platform/teskgui/tesk_gui.h"

#include <QApplication>
#include <QDialog>
#include <QStyleFactory>

namespace Panels {

PanelStyle::PanelStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

void PanelStyle::setBaseColorDensity(int density)
{
    m_density = density;
}

int PanelStyle::baseColorDensity() const
{
    return m_density;
}

} // namespace Panels

namespace AppStyle {

Panels::PanelStyle *install(bool, DialogShadow)
{
    auto *style = new Panels::PanelStyle;
    QApplication::setStyle(style);
    return style;
}

int sharedDialogColorDensity()
{
    return 100;
}

} // namespace AppStyle

namespace TeskLib {

namespace ScreenGeometry {
void keepLogicalSizeAcrossScreens() {}
void keepWindowsReachable() {}
} // namespace ScreenGeometry

namespace DialogUtilities {
QDialog &prepareDialogBase(QDialog &dialog)
{
    return dialog;
}
} // namespace DialogUtilities

} // namespace TeskLib
