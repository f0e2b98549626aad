#include "platform/msi/product_store_edit.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>

namespace teskplatform {

namespace {

const QString kProducts = QStringLiteral("products");
const QString kProductCode = QStringLiteral("ProductCode");

// Reads the store, drops the product with `productCode` and, when given, appends `added`.
bool rewriteStore(const QString &productCode, const QJsonObject *added)
{
    const QString path = qEnvironmentVariable("TESK_PLATFORM_PRODUCTS");
    if (path.isEmpty())
        return false;
    QJsonObject root;
    QFile in(path);
    if (in.open(QIODevice::ReadOnly))
        root = QJsonDocument::fromJson(in.readAll()).object();
    QJsonArray kept;
    for (const QJsonValue &value : root.value(kProducts).toArray()) {
        if (value.toObject().value(kProductCode).toString().compare(productCode, Qt::CaseInsensitive) != 0)
            kept.append(value);
    }
    if (added)
        kept.append(*added);
    root.insert(kProducts, kept);
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly))
        return false;
    out.write(QJsonDocument(root).toJson());
    return out.commit();
}

} // namespace

bool storeInstalledProduct(const QJsonObject &product)
{
    return rewriteStore(product.value(kProductCode).toString(), &product);
}

bool removeInstalledProduct(const QString &productCode)
{
    return rewriteStore(productCode, nullptr);
}

} // namespace teskplatform
