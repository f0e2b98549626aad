/*
 * Wraps the platform's package, product and folder services and turns their failures into an empty
 * value or the caller's fallback, so that callers have no status codes to handle. The version
 * splitter follows the same rule with an empty list. Nothing is kept between calls.
 */
#include "apps/install/common/installer_queries.h"

#include "platform/folders/platform_folders.h"
#include "platform/msi/installed_products.h"
#include "platform/msi/msi_package.h"

#include <QDir>

QString msiProperty(const QString &packagePath, const QString &propertyName)
{
    return teskplatform::packageProperty(QDir::fromNativeSeparators(packagePath), propertyName);
}

QString installedProductName(const QString &productCode)
{
    const teskplatform::InstalledProductStore store = teskplatform::InstalledProductStore::load();
    QString name;
    if (store.productInfo(productCode, QStringLiteral("InstalledProductName"), &name)
            == teskplatform::InstalledProductStore::Success
        && !name.isEmpty())
        return name;
    // Reached when the first query failed or gave an empty name; clearing keeps its leftovers out
    // of the second query.
    name.clear();
    if (store.productInfo(productCode, QStringLiteral("ProductName"), &name)
        != teskplatform::InstalledProductStore::Success)
        return QString();
    return name;
}

QList<int> versionNumbers(const QString &text)
{
    QString rest = text;
    if (rest.startsWith(QLatin1Char('v'), Qt::CaseInsensitive))
        rest.remove(0, 1);
    QList<int> numbers;
    // Empty parts are kept by the split, so "1..2", "1." and a lone "v" each give an empty part
    // and fail as a whole.
    for (const QString &part : rest.split(QLatin1Char('.'))) {
        bool ok = false;
        // Decimal digits only: toInt alone would accept a sign or surrounding blanks.
        const bool digits = !part.isEmpty() && std::all_of(part.begin(), part.end(), [](QChar c) {
            return c >= QLatin1Char('0') && c <= QLatin1Char('9');
        });
        // Catches what the digit test lets through: "2147483648" is all digits but does not fit an
        // int, so the whole list comes back empty.
        const int value = part.toInt(&ok, 10);
        if (!digits || !ok)
            return {};
        numbers.append(value);
    }
    return numbers;
}

QString systemFolderPath(SystemFolderQuery query, const QString &fallback)
{
    const QString folder = query == SystemFolderQuery::SystemFolder ? teskplatform::systemFolder()
                                                                    : teskplatform::windowsFolder();
    return folder.isEmpty() ? fallback : folder;
}
