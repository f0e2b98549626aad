// The store of installed products: related products by upgrade code in file order (codes
// compared without case), product information, component paths; missing members fail. The
// msiexec stand-in records an installation as the store is read: with its components and in
// place of the older build of the same generation.
#include "platform/msi/installed_products.h"
#include "tests/support/scratch_cleanup.h"

#include <QDir>
#include <QFile>
#include <QProcess>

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
    // The index counts matching products only: 0 gives {P1}, 1 gives {P2}, and 2 is past the end
    // although the document lists a third product.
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
    // ProductName and InstalledProductName do not stand in for each other: {P1} has only the first
    // and {P2} has the second. A missing member and a missing product give different results.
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
        // value is new for each row, so a failed query is also expected to leave it empty.
        EXPECT_EQ(value, QString::fromLatin1(item.value));
    }
    QString path;
    // The return value is the state number from the document. -1 stands for a component that is
    // not listed, and equally for a product without any components, as with {P3}.
    EXPECT_EQ(store.componentPath(QStringLiteral("{P1}"), QStringLiteral("{c1}"), &path), 3);
    EXPECT_EQ(path, QStringLiteral("C:\\T\\TeskPDF.exe"));
    EXPECT_EQ(store.componentPath(QStringLiteral("{P1}"), QStringLiteral("{C2}"), &path), 2);
    EXPECT_EQ(store.componentPath(QStringLiteral("{P1}"), QStringLiteral("{C3}"), &path), -1);
    EXPECT_EQ(store.componentPath(QStringLiteral("{P3}"), QStringLiteral("{C1}"), &path), -1);
}

TEST(InstalledProducts, MissingOrDamagedStoreIsEmpty)
{
    // In order: no JSON at all, an array at the top, products that is no array, and a product that
    // has the right upgrade code but no ProductCode to return.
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
    // The variable belongs to the whole test process, so it would otherwise redirect later loads.
    qunsetenv("TESK_PLATFORM_PRODUCTS");
}

namespace {

// Runs the msiexec stand-in on the store; its exit code.
int msiexec(const QString &store, const QStringList &arguments)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TESK_PLATFORM_PRODUCTS"), store);
    for (const char *name : {"TESK_PLATFORM_PROGRAMS", "TESK_PLATFORM_CALL_LOG", "TESK_PLATFORM_EXIT_CODE_FILE"})
        env.remove(QString::fromLatin1(name));
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(TESK_MSIEXEC), arguments);
    // A crash or a run of over a minute becomes -1, since there is no usable exit code then.
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit)
        return -1;
    // Linux passes on only the low 8 bits of an exit code: 1603 arrives as 67, which is why the
    // last check masks its expected value.
    return process.exitCode();
}

void writeBytes(const QString &path, const QByteArray &bytes)
{
    // Cuts off the file name at the last slash and creates the folders above it.
    QDir().mkpath(path.section(u'/', 0, -2));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

} // namespace

TEST(MsiexecStandIn, RecordsAnInstallationAsTheStoreIsRead)
{
    const QString folder = testsupport::scratchPath(QStringLiteral("msiexec-standin"));
    const QString store = folder + QStringLiteral("/products.json");
    const QString package = folder + QStringLiteral("/x.msi");
    // Three candidates for replacement: {P11} has the right upgrade code but an older generation,
    // {P12} matches in both despite its lower case code, and {Q12} has the version of {P12} under
    // a foreign upgrade code.
    writeBytes(store, R"({"products": [
      {"ProductCode": "{P11}", "UpgradeCode": "{UP}", "VersionString": "11.0.9000"},
      {"ProductCode": "{P12}", "UpgradeCode": "{up}", "VersionString": "12.0.9400"},
      {"ProductCode": "{Q12}", "UpgradeCode": "{OTHER}", "VersionString": "12.0.9400"}]})");
    // The package is plain JSON here. Its ProductVersion is recorded as VersionString, and the
    // generation is the first number, so 12.0.9500 replaces 12.0.9400 but not 11.0.9000.
    writeBytes(package, R"({"Property": {"ProductCode": "{N12}", "UpgradeCode": "{UP}", "ProductName": "X 12.0",
                                          "ProductVersion": "12.0.9500", "INSTALLDIR": "/opt/x/"},
                             "Component": {"{MAIN}": "[INSTALLDIR]bin/x", "{DOC}": "[NOSUCH]doc.txt"}})");
    // A property of the command line wins over the package's.
    ASSERT_EQ(msiexec(store, {"/i", package, "/qn", "INSTALLDIR=/srv/x/"}), 0);
    qputenv("TESK_PLATFORM_PRODUCTS", QFile::encodeName(store));
    InstalledProductStore products = InstalledProductStore::load();
    QStringList related;
    QString code;
    for (int i = 0; products.enumRelatedProducts(QStringLiteral("{UP}"), i, &code) == InstalledProductStore::Success;
         ++i)
        related << code;
    // The build of generation 12 gave way; generation 11 stays.
    EXPECT_EQ(related, (QStringList{"{P11}", "{N12}"}));
    QString path;
    EXPECT_EQ(products.componentPath(QStringLiteral("{N12}"), QStringLiteral("{main}"), &path),
              InstalledProductStore::StateLocal);
    // [INSTALLDIR] is replaced by /srv/x/ from the command line, not by /opt/x/ from the package.
    EXPECT_EQ(path, QStringLiteral("/srv/x/bin/x"));
    EXPECT_EQ(products.componentPath(QStringLiteral("{N12}"), QStringLiteral("{DOC}"), &path),
              InstalledProductStore::StateLocal);
    // A property that is defined nowhere is replaced by nothing, which leaves the bare file name.
    EXPECT_EQ(path, QStringLiteral("doc.txt"));
    QString version;
    EXPECT_EQ(products.productInfo(QStringLiteral("{N12}"), QStringLiteral("VersionString"), &version),
              InstalledProductStore::Success);
    EXPECT_EQ(version, QStringLiteral("12.0.9500"));
    // The product with the other upgrade code has to survive the installation.
    EXPECT_EQ(products.productInfo(QStringLiteral("{Q12}"), QStringLiteral("VersionString"), &version),
              InstalledProductStore::Success);

    ASSERT_EQ(msiexec(store, {"/x", "{N12}", "/qn"}), 0);
    // Loaded again because products was read before the removal.
    products = InstalledProductStore::load();
    EXPECT_EQ(products.productInfo(QStringLiteral("{N12}"), QStringLiteral("VersionString"), &version),
              InstalledProductStore::UnknownProduct);

    // A store that cannot be written fails the call instead of reporting success.
    EXPECT_EQ(msiexec(folder + QStringLiteral("/missing/products.json"), {"/i", package, "/qn"}) & 0xff, 1603 & 0xff);
    qunsetenv("TESK_PLATFORM_PRODUCTS");
}
