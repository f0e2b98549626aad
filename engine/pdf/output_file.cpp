/*
 * Writes new contents through QSaveFile, which replaces the target only at commit, so a failed
 * open or write leaves the old file alone; an empty result means success.
 */
#include "engine/pdf/output_file.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace teskpdf {

QString openReplacementFile(const QString &fileName, QSaveFile &file)
{
    const QFileInfo info(fileName);
    QString target = fileName;
    if (info.isSymLink()) {
        target = info.canonicalFilePath();
        if (target.isEmpty())
            return QStringLiteral("the link points to no existing file");
    }
    // Read before the replacement, while the old file still exists. No permissions, as for a
    // missing file, leaves the defaults.
    const QFileDevice::Permissions permissions = QFile::permissions(target);
    file.setFileName(target);
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString();
    if (permissions)
        file.setPermissions(permissions);
    return {};
}

QString replaceFileContents(const QString &fileName, const QByteArray &bytes)
{
    QSaveFile file;
    const QString error = openReplacementFile(fileName, file);
    if (!error.isEmpty())
        return error;
    if (file.write(bytes) != bytes.size()) {
        // Saved first, because cancelWriting may change the file's error state.
        const QString writeError = file.errorString();
        file.cancelWriting();
        return writeError;
    }
    if (!file.commit())
        return file.errorString();
    return {};
}

} // namespace teskpdf
