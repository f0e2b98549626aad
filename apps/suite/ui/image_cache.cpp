/*
 * Gives each key one file in a folder and reads or replaces the bytes there, with reader and
 * writer sharing one path function so that they agree on the file.
 */
#include "apps/suite/ui/image_cache.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QSaveFile>

QString imageCachePath(const QString &folder, const QString &key)
{
    const QString trimmed = key.trimmed();
    if (folder.isEmpty() || trimmed.isEmpty())
        return QString();
    // Hex digits keep slashes, colons or question marks in the key out of the file name.
    const QByteArray digest = QCryptographicHash::hash(trimmed.toUtf8(), QCryptographicHash::Sha1).toHex();
    return folder + u'/' + QString::fromLatin1(digest) + QStringLiteral(".img");
}

QByteArray readImageCache(const QString &folder, const QString &key)
{
    const QString path = imageCachePath(folder, key);
    if (path.isEmpty())
        return QByteArray();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

bool writeImageCache(const QString &folder, const QString &key, const QByteArray &bytes)
{
    const QString path = imageCachePath(folder, key);
    if (path.isEmpty() || bytes.isEmpty())
        return false;
    if (!QDir().mkpath(folder))
        return false;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // Leaving before commit() discards the temporary file, so a short write does not touch the
    // earlier entry.
    if (file.write(bytes) != bytes.size())
        return false;
    return file.commit();
}
