// The recent-documents store: recent.json and the thumbs/ folder in the suite's data
// folder. The programs that open documents add entries and previews; the suite reads the
// list and removes entries under the store's lock file. Nothing is kept in memory.
#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

struct SuiteRecentEntry {
    QString path;
    QString ident;
    QDateTime time; // invalid when missing or not ISO 8601
};

// `folder` + "/recent.json".
QString recentJsonPath(const QString &folder);
// The entries in file order; any problem gives fewer or none. Entries without a path are
// skipped.
QList<SuiteRecentEntry> loadRecentEntries(const QString &folder);
// The entries of recent.json's bytes (what `loadRecentEntries` reads).
QList<SuiteRecentEntry> parseRecentEntries(const QByteArray &json);
// Separators to "/", cleaned, lower-cased: the form paths are compared and keyed in.
QString normalizedRecentPath(const QString &path);
bool samePath(const QString &a, const QString &b);
// `folder` + "/thumbs/" + SHA-1 of the normalised path + ".png".
QString thumbnailPath(const QString &folder, const QString &documentPath);
// Deletes the document's thumbnail, then its entries (under the lock); false when the lock
// is not taken within 5 s or the file cannot be written (the old file then stays).
bool removeRecentEntry(const QString &folder, const QString &documentPath);
bool removeFromRecentFile(const QString &folder, const QString &documentPath);
// Writes version 1 with the entries through a save file.
bool writeRecentFile(const QString &filePath, const QList<SuiteRecentEntry> &entries);
