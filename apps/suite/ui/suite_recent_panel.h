// The recent-documents panel in a first form: rows read from the recent store of the
// suite's data folder, without widgets. Each row's program is the catalogue product with the
// entry's ident; the existence of its file is tested at once.
#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QStringList>

class SuiteApp;

struct SuiteRecentRow {
    QString path;
    QString ident;
    QString program; // product id, empty when no product has the ident
    QString programName;
    QDateTime time;
    bool checked = false; // the file's existence has been tested
    bool missing = false;
    bool previewExists = false;
};

class SuiteRecentPanel : public QObject {
    Q_OBJECT
public:
    SuiteRecentPanel(SuiteApp *app, QObject *parent);

    // Reads the store and tests every row's file.
    void reload();
    void rebuildRows() { reload(); }
    // Routes the row's file to the row's program unless it is known to be missing.
    void openEntry(int index);
    // Removes the entry from the store, then reads the store again.
    void removeEntry(int index);
    // Shows the file in the file manager; automation only records the request.
    void revealEntry(int index);

    const QList<SuiteRecentRow> &rows() const { return m_rows; }
    QJsonObject automationState() const;

private:
    SuiteApp *m_app;
    QList<SuiteRecentRow> m_rows;
    QStringList m_revealed;
};
