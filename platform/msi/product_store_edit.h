// Changes to the store of installed products (the file named by TESK_PLATFORM_PRODUCTS, see
// installed_products.h), as Windows Installer makes them when it installs or removes a
// product. The file is written whole and atomically.
#pragma once

#include <QJsonObject>
#include <QString>

namespace teskplatform {

// Adds the product, or replaces the product with the same "ProductCode" (ignoring case).
bool storeInstalledProduct(const QJsonObject &product);
// Removes the product with that code; true also when it was not there.
bool removeInstalledProduct(const QString &productCode);

} // namespace teskplatform
