/*
 * Answers queries about installed products from a JSON array held in memory. The loader passes the
 * file's bytes to the parser, which keeps only the "products" array; the queries are const and
 * scan it from the front, so later changes to the file show only in a newly loaded store. Product,
 * upgrade and component codes compare without regard to case, while JSON member names such as a
 * property must match exactly.
 */
#include "platform/msi/installed_products.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

namespace teskplatform {

namespace {

QJsonObject findProduct(const QJsonArray &products, const QString &productCode)
{
    for (const QJsonValue &value : products) {
        const QJsonObject product = value.toObject();
        if (product.value(QStringLiteral("ProductCode")).toString().compare(productCode, Qt::CaseInsensitive) == 0)
            return product;
    }
    // The empty object doubles as "not found"; callers test for it or read through it.
    return QJsonObject();
}

} // namespace

InstalledProductStore InstalledProductStore::load()
{
    const QString path = qEnvironmentVariable("TESK_PLATFORM_PRODUCTS");
    if (path.isEmpty())
        return InstalledProductStore();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return InstalledProductStore();
    return fromJson(file.readAll());
}

InstalledProductStore InstalledProductStore::fromJson(const QByteArray &bytes)
{
    InstalledProductStore store;
    // Each step yields an empty value when the type is wrong, so damaged JSON or a missing member
    // ends as an empty array without an error.
    store.m_products = QJsonDocument::fromJson(bytes).object().value(QStringLiteral("products")).toArray();
    return store;
}

InstalledProductStore::Result InstalledProductStore::enumRelatedProducts(const QString &upgradeCode, int index,
                                                                         QString *productCode) const
{
    int seen = 0;
    for (const QJsonValue &value : m_products) {
        const QJsonObject product = value.toObject();
        if (product.value(QStringLiteral("UpgradeCode")).toString().compare(upgradeCode, Qt::CaseInsensitive) != 0)
            continue;
        // Only related products are counted. With matches at array positions 0 and 3, index 1
        // skips the first (0 == 1 fails) and returns the one at position 3. A negative index never
        // matches.
        if (seen++ == index) {
            const QJsonValue code = product.value(QStringLiteral("ProductCode"));
            if (!code.isString())
                return NoMoreItems;
            if (productCode)
                *productCode = code.toString();
            return Success;
        }
    }
    return NoMoreItems;
}

InstalledProductStore::Result InstalledProductStore::productInfo(const QString &productCode, const QString &property,
                                                                 QString *value) const
{
    const QJsonObject product = findProduct(m_products, productCode);
    if (product.isEmpty())
        return UnknownProduct;
    const QJsonValue member = product.value(property);
    if (!member.isString())
        return UnknownProperty;
    if (value)
        *value = member.toString();
    return Success;
}

int InstalledProductStore::componentPath(const QString &productCode, const QString &componentCode, QString *path) const
{
    const QJsonObject product = findProduct(m_products, productCode);
    // For an unknown product this is empty too, so the loop is skipped and the state is unknown.
    const QJsonObject components = product.value(QStringLiteral("components")).toObject();
    for (auto it = components.begin(); it != components.end(); ++it) {
        if (it.key().compare(componentCode, Qt::CaseInsensitive) != 0)
            continue;
        const QJsonObject component = it.value().toObject();
        if (path)
            *path = component.value(QStringLiteral("path")).toString();
        // The default covers a state that is missing or not a number.
        return component.value(QStringLiteral("state")).toInt(StateUnknown);
    }
    return StateUnknown;
}

} // namespace teskplatform
