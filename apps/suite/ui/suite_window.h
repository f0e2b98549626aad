// The suite's main window. This first form shows one button per catalogue product (object
// name the product id, text its name) that does nothing, and describes itself for
// automation. Of the operations automation drives, scroll and filter are only recorded,
// tiles cannot be focused or activated, drop marks and tips do nothing; dropped files are
// routed.
#pragma once

#include <QJsonObject>
#include <QWidget>

class SuiteApp;
class SuiteRecentPanel;
class QVBoxLayout;

class SuiteWindow : public QWidget {
    Q_OBJECT
public:
    explicit SuiteWindow(SuiteApp *app);

    // First show: at the automation screen size when one is given, else 1024x768.
    void showRestored();
    void reloadRecent();
    SuiteRecentPanel *recentPanel() const { return m_recent; }

    bool setScroll(int value);
    // One of "all", "installed", "dok", "bild" and "online"; false for other names.
    bool setFilter(const QString &filter);
    bool focusTile(const QString &productId);
    bool activate(const QString &productId, const QString &command);
    void showDropTargets(const QStringList &files, const QString &productId, bool alt);
    // Routes the files as dropped on the product's tile, with the answers for automation.
    void dropFiles(const QStringList &files, const QString &productId, bool alt, const QJsonObject &answers);
    void nextTip();
    void openTipLink();
    // "window", "minimized", "windowVisible", "running", "channel", "catalog",
    // "catalogSource", "drop", "language", "installerBusy", "updatesBusy", "programs",
    // "filter", "scroll" and "recent".
    QJsonObject automationState() const;

private:
    void rebuildTiles();

    SuiteApp *m_app;
    QVBoxLayout *m_tiles;
    SuiteRecentPanel *m_recent;
    int m_scroll = 0;
    QString m_filter = QStringLiteral("all");
};
