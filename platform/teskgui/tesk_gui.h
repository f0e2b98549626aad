// The parts of the maker's user-interface library that the suite calls: the shared style,
// screen geometry helpers and dialog preparation.
#pragma once

#include <QProxyStyle>

class QDialog;

namespace Panels {

// The shared style: Fusion with a base colour density that dialogs use for their panels.
class PanelStyle : public QProxyStyle {
    Q_OBJECT
public:
    PanelStyle();
    void setBaseColorDensity(int density);
    int baseColorDensity() const;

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

namespace DialogUtilities {
// Prepares a dialog with the common look; the dialog is returned unchanged.
QDialog &prepareDialogBase(QDialog &dialog);
template <class Dialog> Dialog &prepareDialog(Dialog &dialog)
{
    prepareDialogBase(dialog);
    return dialog;
}
} // namespace DialogUtilities

} // namespace TeskLib
