// The store of installed products: related products by upgrade code in file order (codes
// compared without case), product information, component paths; missing members fail.
#include "platform/msi/installed_products.h"

#include <gtest/gtest.h>

using teskplatform::InstalledProductStore;

namespace {

const QByteArray kStore = R"({"products": [
  {"ProductCode": "{P1}", "UpgradeCode": "{UP-A}", "ProductName": "TeskPDF", "VersionString": "12.0.9426",
   "InstallDate": "20240131", "components": {"{C1}": {"state": 3, "path": "C:\\T\\TeskPDF.exe"}, "{C2}": {"state": 2}}},
  {"ProductCode": "{P2}", "UpgradeCode": "{up-a}", "InstalledProductName": "TeskPDF 2027"},
  {"ProductCode": "{P3}", "UpgradeCode": "{UP-B}"},
  "not an object"
]})";

} // namespace

TEST(InstalledProducts, RelatedProductsInFileOrder)
{
    const InstalledProductStore store = InstalledProductStore::fromJson(kStore);
    QString code;
    EXPECT_EQ(store.enumRelatedProducts(QStringLiteral("{Up-A}"), 0, &code), InstalledProductStore::Success);
    EXPECT_EQ(code, QStringLiteral("{P1}"));
    EXPECT_EQ(store.enumRelatedProducts(QStringLiteral("{UP-A}"), 1, &code), InstalledProductStore::Success);
    EXPECT_EQ(code, QStringLiteral("{P2}"));
    EXPECT_EQ(store.enumRelatedProducts(QStringLiteral("{UP-A}"), 2, &code), InstalledProductStore::NoMoreItems);
    EXPECT_EQ(store.enumRelatedProducts(QStringLiteral("{UP-C}"), 0, &code), InstalledProductStore::NoMoreItems);
}

TEST(InstalledProducts, QueriesFailOnMissingMembers)
{
    const InstalledProductStore store = InstalledProductStore::fromJson(kStore);
    struct Case {
        const char *product;
        const char *property;
        InstalledProductStore::Result result;
        const char *value;
    };
    const Case cases[] = {
        {"{P1}", "ProductName", InstalledProductStore::Success, "TeskPDF"},
        {"{p1}", "InstallDate", InstalledProductStore::Success, "20240131"},
        {"{P1}", "InstalledProductName", InstalledProductStore::UnknownProperty, ""},
        {"{P2}", "InstalledProductName", InstalledProductStore::Success, "TeskPDF 2027"},
        {"{P2}", "VersionString", InstalledProductStore::UnknownProperty, ""},
        {"{P9}", "ProductName", InstalledProductStore::UnknownProduct, ""},
    };
    for (const Case &item : cases) {
        SCOPED_TRACE(std::string(item.product) + " " + item.property);
        QString value;
        EXPECT_EQ(store.productInfo(QString::fromLatin1(item.product), QString::fromLatin1(item.property), &value),
                  item.result);
        EXPECT_EQ(value, QString::fromLatin1(item.value));
    }
    QString path;
    EXPECT_EQ(store.componentPath(QStringLiteral("{P1}"), QStringLiteral("{c1}"), &path), 3);
    EXPECT_EQ(path, QStringLiteral("C:\\T\\TeskPDF.exe"));
    EXPECT_EQ(store.componentPath(QStringLiteral("{P1}"), QStringLiteral("{C2}"), &path), 2);
    EXPECT_EQ(store.componentPath(QStringLiteral("{P1}"), QStringLiteral("{C3}"), &path), -1);
    EXPECT_EQ(store.componentPath(QStringLiteral("{P3}"), QStringLiteral("{C1}"), &path), -1);
}

TEST(InstalledProducts, MissingOrDamagedStoreIsEmpty)
{
    for (const char *document : {"", "[1]", "{\"products\": 5}", "{\"products\": [{\"UpgradeCode\": \"{U}\"}]}"}) {
        SCOPED_TRACE(document);
        QString code;
        EXPECT_EQ(InstalledProductStore::fromJson(document).enumRelatedProducts(QStringLiteral("{U}"), 0, &code),
                  InstalledProductStore::NoMoreItems);
    }
    qputenv("TESK_PLATFORM_PRODUCTS", "/nonexistent/products.json");
    QString code;
    EXPECT_EQ(InstalledProductStore::load().enumRelatedProducts(QStringLiteral("{UP-A}"), 0, &code),
              InstalledProductStore::NoMoreItems);
    qunsetenv("TESK_PLATFORM_PRODUCTS");
}
