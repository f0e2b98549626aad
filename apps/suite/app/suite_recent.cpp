/*
 * Reads, matches and rewrites the recent-documents list on disk. Paths are compared and thumbnails
 * are named through normalizedRecentPath, so different spellings of one path lead to the same
 * entry and picture. Removal takes the lock, loads the list afresh, filters it and writes it back
 * as a whole.
 */
#include "apps/suite/app/suite_recent.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QSaveFile>

namespace {

// A lock older than this counts as abandoned and may be taken over, so the work done under it must
// stay well below 10 s.
constexpr int kStaleLockMs = 10000;
constexpr int kLockWaitMs = 5000;

} // namespace

QString recentJsonPath(const QString &folder)
{
    return folder + QLatin1String("/recent.json");
}

QList<SuiteRecentEntry> parseRecentEntries(const QByteArray &json)
{
    QList<SuiteRecentEntry> entries;
    const QJsonDocument doc = QJsonDocument::fromJson(json);
    if (!doc.isObject())
        return entries;
    const QJsonArray array = doc.object().value(QLatin1String("entries")).toArray();
    entries.reserve(array.size());
    for (const QJsonValue &value : array) {
        // A value that is no object converts to an empty one, so it has no path and is skipped
        // below.
        const QJsonObject object = value.toObject();
        SuiteRecentEntry entry;
        entry.path = object.value(QLatin1String("path")).toString();
        if (entry.path.isEmpty())
            continue;
        entry.ident = object.value(QLatin1String("ident")).toString();
        entry.time = QDateTime::fromString(object.value(QLatin1String("time")).toString(), Qt::ISODate);
        entries.append(entry);
    }
    return entries;
}

QList<SuiteRecentEntry> loadRecentEntries(const QString &folder)
{
    QFile file(recentJsonPath(folder));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return parseRecentEntries(file.readAll());
}

QString normalizedRecentPath(const QString &path)
{
    QString text = path;
    // Done by hand because cleanPath converts backslashes only on Windows. "C:\Docs\..\A.txt"
    // becomes "C:/Docs/../A.txt" and ends as "c:/a.txt".
    text.replace(u'\\', u'/');
    return QDir::cleanPath(text).toLower();
}

bool samePath(const QString &a, const QString &b)
{
    return normalizedRecentPath(a) == normalizedRecentPath(b);
}

QString thumbnailPath(const QString &folder, const QString &documentPath)
{
    // The hash turns a path of any length into 40 hex digits that are valid in a file name. A
    // change to the normalising would cut existing thumbnails off from their documents.
    const QByteArray key =
        QCryptographicHash::hash(normalizedRecentPath(documentPath).toUtf8(), QCryptographicHash::Sha1).toHex();
    return folder + QLatin1String("/thumbs/") + QString::fromLatin1(key) + QLatin1String(".png");
}

bool removeRecentEntry(const QString &folder, const QString &documentPath)
{
    // The result is ignored because a document without a thumbnail is no failure.
    QFile::remove(thumbnailPath(folder, documentPath));
    return removeFromRecentFile(folder, documentPath);
}

bool removeFromRecentFile(const QString &folder, const QString &documentPath)
{
    if (folder.isEmpty() || !QDir().mkpath(folder))
        return false;
    const QString path = recentJsonPath(folder);
    QLockFile lock(path + QLatin1String(".lock"));
    lock.setStaleLockTime(kStaleLockMs);
    if (!lock.tryLock(kLockWaitMs))
        return false;
    // Loaded only once the lock is held, so an entry added by another lock holder is not
    // overwritten by an older list.
    QList<SuiteRecentEntry> entries = loadRecentEntries(folder);
    // Running backwards keeps the indexes still to be visited valid after a removal, and
    // duplicates of the path all go.
    for (qsizetype i = entries.size() - 1; i >= 0; --i) {
        if (samePath(entries[i].path, documentPath))
            entries.removeAt(i);
    }
    return writeRecentFile(path, entries);
}

bool writeRecentFile(const QString &filePath, const QList<SuiteRecentEntry> &entries)
{
    QJsonArray array;
    for (const SuiteRecentEntry &entry : entries) {
        array.append(
            QJsonObject{{QStringLiteral("path"), entry.path},
                        {QStringLiteral("ident"), entry.ident},
                        {QStringLiteral("time"), entry.time.isValid() ? entry.time.toString(Qt::ISODate) : QString()}});
    }
    const QJsonObject root{{QStringLiteral("version"), 1}, {QStringLiteral("entries"), array}};
    // This function takes no lock itself. QSaveFile replaces the old file only in commit(), which
    // also reports an earlier write error.
    QSaveFile file(filePath);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(QJsonDocument(root).toJson(QJsonDocument::Indented));
    return file.commit();
}
