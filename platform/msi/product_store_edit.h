// Changes to the store of installed products (the file named by TESK_PLATFORM_PRODUCTS, see
// installed_products.h), as Windows Installer makes them when it installs or removes a
// product. The file is written whole and atomically.
#pragma once

#include <QJsonObject>
#include <QString>

namespace teskplatform {

// Adds the product, or replaces the product with the same "ProductCode" (ignoring case).
bool storeInstalledProduct(const QJsonObject &product);
// The same as an installation with a major upgrade: also removes the related products, those
// with the same "UpgradeCode" (ignoring case, when it is not empty) whose "VersionString" has
// the same major version as the product's, so one build of a generation stays installed.
bool storeUpgradingProduct(const QJsonObject &product);
// Removes the product with that code; true also when it was not there.
bool removeInstalledProduct(const QString &productCode);

} // namespace teskplatform
