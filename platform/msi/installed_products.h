// The store of installed products that Windows Installer keeps, as the suite queries it.
//
// On Linux the store is the JSON file named by TESK_PLATFORM_PRODUCTS (unset or empty: no
// product):
//   {"products": [{"ProductCode", "UpgradeCode", "ProductName", "InstalledProductName",
//                  "VersionString", "InstallDate": "yyyyMMdd",
//                  "components": {COMPONENT: {"state": 3, "path": "..."}}}]}
// A snapshot is read once with `load`; a scan loads a fresh one.
#pragma once

#include <QJsonArray>
#include <QString>

namespace teskplatform {

class InstalledProductStore {
public:
    // Results of the queries, with the values Windows Installer uses.
    enum Result : unsigned {
        Success = 0,
        NoMoreItems = 259,
        UnknownProduct = 1605,
        UnknownProperty = 1608,
    };
    // Component states; only Local (3) names a path on this machine.
    enum ComponentState : int { StateUnknown = -1, StateAbsent = 2, StateLocal = 3 };

    // Reads the file named by TESK_PLATFORM_PRODUCTS. A missing, unreadable or damaged file
    // gives an empty store.
    static InstalledProductStore load();
    // A store over the given document bytes (same format); for tests.
    static InstalledProductStore fromJson(const QByteArray &bytes);

    // The product code of the `index`-th product (0-based, file order) whose upgrade code
    // equals `upgradeCode` ignoring case. NoMoreItems once the index passes the last one.
    Result enumRelatedProducts(const QString &upgradeCode, int index, QString *productCode) const;
    // A product's property ("ProductName", "InstalledProductName", "VersionString",
    // "InstallDate"): UnknownProduct for an unknown code, UnknownProperty when the product has
    // no such string member.
    Result productInfo(const QString &productCode, const QString &property, QString *value) const;
    // The state of a component of a product, and its path when the member holds one.
    // StateUnknown when the product or the component is not known.
    int componentPath(const QString &productCode, const QString &componentCode, QString *path) const;

private:
    QJsonArray m_products;
};

} // namespace teskplatform
