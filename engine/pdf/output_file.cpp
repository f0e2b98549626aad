#include "engine/pdf/output_file.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace teskpdf {

QString replaceFileContents(const QString &fileName, const QByteArray &bytes)
{
    const QFileInfo info(fileName);
    QString target = fileName;
    if (info.isSymLink()) {
        target = info.canonicalFilePath();
        if (target.isEmpty())
            return QStringLiteral("the link points to no existing file");
    }
    const QFileDevice::Permissions permissions = QFile::permissions(target);
    QSaveFile file(target);
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString();
    if (permissions)
        file.setPermissions(permissions);
    if (file.write(bytes) != bytes.size()) {
        const QString error = file.errorString();
        file.cancelWriting();
        return error;
    }
    if (!file.commit())
        return file.errorString();
    return {};
}

} // namespace teskpdf
