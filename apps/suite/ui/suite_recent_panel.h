// The recent-documents panel: up to 8 rows for the documents the suite's programs opened last
// (read from recent.json in the data folder, never sorted), a show-all menu for the rest, and
// a context menu per row. Whether each file still exists is tested on a pool thread; only the
// answer of the newest check is applied, and rows of vanished files read "Not found".
#pragma once

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QPixmap>
#include <QStringList>
#include <QWidget>

class QFileSystemWatcher;
class QLabel;
class QPoint;
class QPushButton;
class QVBoxLayout;
class SuiteApp;

struct SuiteRecentItem {
    QString path;      // as stored
    QString ident;     // as stored
    QString programId; // the last catalogue product with the ident; empty when none
    QString programName;
    QDateTime time;       // invalid when absent or unreadable
    bool checked = false; // the existence check has answered
    bool missing = false;
    bool preview = false; // a thumbnail file exists
    // Missing counts only once the check has answered.
    bool isMissing() const { return checked && missing; }
};

// "Today %1", "Yesterday %1" or the short date (always a four-digit year) and the short time
// of day, in the default locale; empty for an invalid time.
QString formatRecentTime(const QDateTime &time, const QDateTime &now);

class SuiteRecentPanel : public QWidget {
    Q_OBJECT
public:
    SuiteRecentPanel(SuiteApp *app, QWidget *parent);

    // Re-reads the store, resets the watcher and the show-all link, rebuilds the rows and
    // starts an existence check.
    void reload();
    // Sets the hint and link texts again and rebuilds the rows.
    void retranslate();
    // Index outside the items: ignored. A missing item is not opened.
    void openEntry(int index);
    // Removes the entry (and its thumbnail) from the store, then reloads.
    void removeEntry(int index);
    // Records the path; outside automation shows it in the file manager.
    void revealEntry(int index);
    // The menu of all items below the show-all link.
    void showAllMenu();

    // The first 8 items as JSON objects ("name", "path", "program", "meta", "checked",
    // "missing", "preview").
    QJsonArray rowsJson() const;
    // "rows" (rowsJson) and "revealed".
    QJsonObject automationState() const;
    // The square picture of an item at `size` logical pixels and the panel's ratio.
    QPixmap rowPixmap(const SuiteRecentItem &item, int size) const;
    // "Not found", or the program name and the time text joined by " · ".
    QString rowSubtitle(const SuiteRecentItem &item) const;

    const QList<SuiteRecentItem> &items() const { return m_items; }
    QLabel *hintLabel() const { return m_hintLabel; }
    QPushButton *showAllLink() const { return m_showAllLink; }
    // The rows shown, top to bottom; each is a Tab stop.
    const QList<QWidget *> &rows() const { return m_rowWidgets; }
    const QStringList &revealedPaths() const { return m_revealedPaths; }

signals:
    // The rows were made again: new widgets that the window puts back in its Tab order.
    void rowsRebuilt();

private:
    void rebuildRows();
    void checkFiles();
    void applyFileCheck(int generation, const QList<bool> &exists);
    void showRowMenu(int index, const QPoint &globalPos);
    void updateShowAllText();

    SuiteApp *m_app;
    QVBoxLayout *m_rowsLayout;
    QLabel *m_hintLabel;
    QPushButton *m_showAllLink;
    QList<QWidget *> m_rowWidgets;
    QList<SuiteRecentItem> m_items;
    QFileSystemWatcher *m_watcher;
    int m_checkGeneration = 0;
    QStringList m_revealedPaths;
};
