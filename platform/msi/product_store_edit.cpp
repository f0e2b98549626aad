/*
 * Changes the product store by reading the whole file, filtering its products and writing it back.
 * The three public functions differ only in what they pass to one shared rewrite: a product to
 * add, and whether related products go too. Nothing is kept between calls, and no lock is held
 * between the read and the write.
 */
#include "platform/msi/product_store_edit.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>

namespace teskplatform {

namespace {

const QString kProducts = QStringLiteral("products");
const QString kProductCode = QStringLiteral("ProductCode");
const QString kUpgradeCode = QStringLiteral("UpgradeCode");
const QString kVersion = QStringLiteral("VersionString");

QString majorOf(const QJsonObject &product)
{
    // " 7.2.1" gives "7"; a version without a dot is returned whole, and a missing one gives empty
    // text, so two products without versions compare equal.
    return product.value(kVersion).toString().trimmed().section(u'.', 0, 0);
}

bool sameText(const QJsonObject &a, const QJsonObject &b, const QString &key)
{
    return a.value(key).toString().compare(b.value(key).toString(), Qt::CaseInsensitive) == 0;
}

// Reads the store, drops the product with `productCode` (and, with `upgrade`, the products
// that `added` upgrades) and, when given, appends `added`.
bool rewriteStore(const QString &productCode, const QJsonObject *added, bool upgrade = false)
{
    const QString path = qEnvironmentVariable("TESK_PLATFORM_PRODUCTS");
    if (path.isEmpty())
        return false;
    // The root stays empty when the file cannot be opened, so the first installation creates the
    // store.
    QJsonObject root;
    QFile in(path);
    if (in.open(QIODevice::ReadOnly))
        root = QJsonDocument::fromJson(in.readAll()).object();
    QJsonArray kept;
    for (const QJsonValue &value : root.value(kProducts).toArray()) {
        const QJsonObject product = value.toObject();
        // This also drops the old entry of a product being replaced; its successor goes to the end
        // of the array.
        if (product.value(kProductCode).toString().compare(productCode, Qt::CaseInsensitive) == 0)
            continue;
        // Adding 7.3 removes a related 7.1 but keeps 6.9. The check for an empty upgrade code
        // stops products without one from counting as related.
        if (upgrade && added && !added->value(kUpgradeCode).toString().isEmpty()
            && sameText(product, *added, kUpgradeCode) && majorOf(product) == majorOf(*added))
            continue;
        kept.append(value);
    }
    if (added)
        kept.append(*added);
    // Only this member is replaced; other members of the root survive the rewrite.
    root.insert(kProducts, kept);
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly))
        return false;
    out.write(QJsonDocument(root).toJson());
    // A failed write above makes the commit fail and leaves the old file in place, so this result
    // covers both.
    return out.commit();
}

} // namespace

bool storeInstalledProduct(const QJsonObject &product)
{
    return rewriteStore(product.value(kProductCode).toString(), &product);
}

bool storeUpgradingProduct(const QJsonObject &product)
{
    return rewriteStore(product.value(kProductCode).toString(), &product, true);
}

bool removeInstalledProduct(const QString &productCode)
{
    return rewriteStore(productCode, nullptr);
}

} // namespace teskplatform
