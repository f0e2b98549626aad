// The suite's main window. This first form shows one button per catalogue product (object
// name the product id, text its name) that does nothing, and describes itself for
// automation.
#pragma once

#include <QJsonObject>
#include <QWidget>

class SuiteApp;
class QVBoxLayout;

class SuiteWindow : public QWidget {
    Q_OBJECT
public:
    explicit SuiteWindow(SuiteApp *app);

    // First show: at the automation screen size when one is given, else 1024x768.
    void showRestored();
    void reloadRecent();
    // "window", "minimized", "windowVisible", "running", "channel", "catalog",
    // "catalogSource", "drop", "language", "installerBusy", "updatesBusy" and "programs".
    QJsonObject automationState() const;

private:
    void rebuildTiles();

    SuiteApp *m_app;
    QVBoxLayout *m_tiles;
};
