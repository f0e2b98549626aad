/*
 * Reads a package as a JSON object of tables, taking only the content that splitSignedFile reports
 * and leaving the rest of the file unparsed. Nothing is cached: each property lookup opens and
 * parses the package again.
 */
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

QJsonObject packageTables(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QJsonObject();
    const SignedFileParts parts = splitSignedFile(file);
    // The size is checked before reading, so it bounds the allocation; the seek makes the read
    // start at the first byte wherever the split left the file.
    if (parts.contentSize > kMaxPackageContent || !file.seek(0))
        return QJsonObject();
    return QJsonDocument::fromJson(file.read(parts.contentSize)).object();
}

QString packageProperty(const QString &path, const QString &name)
{
    const QJsonValue value = packageTables(path).value(QStringLiteral("Property")).toObject().value(name);
    return value.isString() ? value.toString() : QString();
}

} // namespace teskplatform
