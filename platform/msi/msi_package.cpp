#include "platform/msi/msi_package.h"

#include "platform/signedfile/signed_file.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

namespace teskplatform {

namespace {

// Packages are property tables, never large; a bigger file is not a package.
constexpr qint64 kMaxPackageContent = 64 * 1024 * 1024;

} // namespace

QString packageProperty(const QString &path, const QString &name)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    const SignedFileParts parts = splitSignedFile(file);
    if (parts.contentSize > kMaxPackageContent || !file.seek(0))
        return QString();
    const QByteArray content = file.read(parts.contentSize);
    const QJsonValue value =
        QJsonDocument::fromJson(content).object().value(QStringLiteral("Property")).toObject().value(name);
    return value.isString() ? value.toString() : QString();
}

} // namespace teskplatform
