// Downloaded image bytes kept in files of one folder, keyed by their download address. Raw
// bytes only: no formats, no size limit, no expiry, no index. GUI thread only.
#pragma once

#include <QByteArray>
#include <QString>

// FOLDER/<sha1 of the trimmed key's UTF-8, lower-case hex>.img; empty when the folder or the
// trimmed key is empty.
QString imageCachePath(const QString &folder, const QString &key);
// The stored bytes; empty when there is no path or the file cannot be read.
QByteArray readImageCache(const QString &folder, const QString &key);
// Stores the bytes through a save file, creating the folder; false for no path, empty bytes
// or any failure, in which case an existing entry stays as it was.
bool writeImageCache(const QString &folder, const QString &key, const QByteArray &bytes);
