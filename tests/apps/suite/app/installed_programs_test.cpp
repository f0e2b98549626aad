// Installed-program discovery: the installer table and version parsing it uses, the
// fixture document, and the scan over the store of installed products.
#include "apps/suite/app/installed_programs.h"

#include "apps/install/common/installer_table.h"

#include "suite_test_support.h"

using namespace suitetest;

// Checks how the suite finds out which Tesk programs are installed. A product's version text and
// name are parsed into a version and a build, its upgrade code is matched with the installer
// table, and its component gives the path of the program. Entries from the fixture document or
// from the store of installed products end in one map with one program per installer id, where the
// higher build wins. The small rules are tested first and the whole scan last, since the scan
// rests on them.
TEST(InstalledPrograms, InstallerTableAndVersions)
{
    QStringList ids;
    for (const InstallerInfo &row : installerTable()) {
        ids << QString::fromLatin1(row.id);
        // A code in braces has 38 characters: 32 hexadecimal digits, 4 hyphens and 2 braces. The
        // scan test below relies on this length when it cuts a component code at character 33.
        EXPECT_EQ(strlen(row.upgradeCode), 38u);
        EXPECT_EQ(strlen(row.componentCode), 38u);
    }
    // The order of the rows is checked too, not just which ids exist.
    EXPECT_EQ(ids, (QStringList{"des", "pdf", "photo", "video", "calc", "imp", "pos", "tkmf", "suite"}));
    ASSERT_TRUE(findInstaller(QStringLiteral("video")));
    EXPECT_STREQ(findInstaller(QStringLiteral("video"))->productName, "TeskMovie");
    // An id has to match exactly: another case or a trailing blank finds nothing, and the result
    // is a null pointer.
    EXPECT_EQ(findInstaller(QStringLiteral("Des")), nullptr);
    EXPECT_EQ(findInstaller(QStringLiteral("des ")), nullptr);

    struct Case {
        const char *version;
        const char *name;
        InstallerVersion expected;
        const char *formatted;
    };
    // The version text comes first and the product name fills in what it lacks: "12.0" with
    // "(Build 9512)" gives build 9512 and sets fromProductName. For "12.0.0" with "12.1 (Build 0)"
    // the minor version stays 0 and the flag stays false, as a build of 0 gives nothing. A text
    // without a minor version, or with a part that is no number, gives zeros, shown as "?".
    const Case cases[] = {
        {"12.0.9512", "", {12, 0, 9512, false}, "12.0"},
        {" 12.0.9512.3 ", "", {12, 0, 9512, false}, "12.0"},
        {"12.0", "TeskPDF 12.0 (Build 9512)", {12, 0, 9512, true}, "12.0"},
        {"12.0", "TeskPDF 12.0 (Build 9512) \t", {12, 0, 9512, true}, "12.0"},
        {"12.0", "TeskPDF", {12, 0, 0, false}, "12.0"},
        {"12.0.0", "TeskPDF 12.1 (Build 0)", {12, 0, 0, false}, "12.0"},
        {"12", "TeskPDF", {0, 0, 0, false}, "?"},
        {"", "TeskPDF 11.5 (Build 9)", {11, 5, 9, true}, "11.5"},
        {"", "TeskPDF11.5 (Build 9)", {0, 0, 0, false}, "?"},
        {"12.a.3", "", {0, 0, 0, false}, "?"},
    };
    for (const Case &item : cases) {
        SCOPED_TRACE(std::string(item.version) + " / " + item.name);
        const InstallerVersion version = parseVersion(QString::fromLatin1(item.version),
                                                      QString::fromLatin1(item.name));
        EXPECT_EQ(version.major, item.expected.major);
        EXPECT_EQ(version.minor, item.expected.minor);
        EXPECT_EQ(version.build, item.expected.build);
        EXPECT_EQ(version.fromProductName, item.expected.fromProductName);
        EXPECT_EQ(formatVersion(version), QString::fromLatin1(item.formatted));
    }
}

TEST(InstalledPrograms, FixtureDocument)
{
    // Of the eight entries pdf, des and video remain. The others drop out for version 11.2
    // (photo), build 0 (calc), an unknown id (xyz), a build below 9400 without a version (imp) and
    // a build written as text (pos).
    const SuiteInstalledPrograms programs = readProgramFixture(R"({"programs": {
        "pdf": {"build": 9426, "path": "bin/TeskPDF.exe", "installDate": "2024-01-31"},
        "des": {"build": 9431, "version": "12.1", "path": "\\opt\\P\\TeskDesigner"},
        "photo": {"build": 9426, "version": "11.2", "path": "p"},
        "calc": {"build": 0, "version": "12.0", "path": "c"},
        "xyz": {"build": 9426, "path": "x"},
        "imp": {"build": 9100, "path": "i"},
        "pos": {"build": "9426", "path": "p"},
        "video": {"build": 9500, "version": "abc", "path": "/abs/TeskMovie"}
      }})",
                                                               QStringLiteral("/F"), 0);
    EXPECT_EQ(programs.size(), 3);
    const SuiteInstalledProgram pdf = programs.value(QStringLiteral("pdf"));
    // A relative path is put below the base folder given to the call, here /F; absolute ones stay
    // as they are.
    EXPECT_EQ(pdf.path, QStringLiteral("/F/bin/TeskPDF.exe"));
    // The document gives no version for pdf; the text is made from the major version that belongs
    // to build 9426.
    EXPECT_EQ(pdf.version, QStringLiteral("12.0"));
    EXPECT_EQ(pdf.build, 9426);
    EXPECT_EQ(pdf.installDate.date(), QDate(2024, 1, 31));
    // The JSON text holds backslashes, which become forward slashes; the result is absolute and so
    // does not get /F in front.
    EXPECT_EQ(programs.value(QStringLiteral("des")).path, QStringLiteral("/opt/P/TeskDesigner"));
    // A version text that cannot be read is kept as it stands. The entry still counts, because
    // build 9500 alone places it in version 12.
    EXPECT_EQ(programs.value(QStringLiteral("video")).version, QStringLiteral("abc"));
    EXPECT_EQ(programs.value(QStringLiteral("video")).path, QStringLiteral("/abs/TeskMovie"));

    // The last argument lowers the required major version: with 11 the photo entry of version 11.2
    // is accepted, which 0 above left out. A missing path does not drop it.
    EXPECT_EQ(
        readProgramFixture(R"({"programs": {"photo": {"build": 9426, "version": "11.2"}}})", QString(), 11).size(), 1);
    // Damaged JSON or a value of the wrong type gives an empty map instead of a failure.
    for (const char *damaged : {"", "[]", "{\"programs\": []}", "{\"programs\": {\"pdf\": 5}}", "{"})
        EXPECT_TRUE(readProgramFixture(damaged, QStringLiteral("/F"), 0).isEmpty()) << damaged;
}

// The order of the calls matters for equal builds: /b replaces /a because 9431 is higher than
// 9426, /c has the same build and comes too late, and /d is older. An entry without an id or with
// build 0 is not added.
TEST(InstalledPrograms, HigherBuildWins)
{
    SuiteInstalledPrograms programs;
    addInstalledProgram(programs, {QStringLiteral("pdf"), QStringLiteral("/a"), QStringLiteral("12.0"), 9426, {}});
    addInstalledProgram(programs, {QStringLiteral("pdf"), QStringLiteral("/b"), QStringLiteral("12.0"), 9431, {}});
    addInstalledProgram(programs, {QStringLiteral("pdf"), QStringLiteral("/c"), QStringLiteral("12.0"), 9431, {}});
    addInstalledProgram(programs, {QStringLiteral("pdf"), QStringLiteral("/d"), QStringLiteral("12.0"), 9400, {}});
    addInstalledProgram(programs, {QString(), QStringLiteral("/e"), QStringLiteral("12.0"), 9500, {}});
    addInstalledProgram(programs, {QStringLiteral("des"), QStringLiteral("/f"), QStringLiteral("12.0"), 0, {}});
    EXPECT_EQ(programs.size(), 1);
    EXPECT_EQ(programs.value(QStringLiteral("pdf")).path, QStringLiteral("/b"));
    // The major version comes from the text if that gives one above 0, otherwise from the build:
    // 9400 gives 12, 9399 gives 11 and 8999 gives 0.
    EXPECT_EQ(majorVersion(QStringLiteral("13.1"), 100), 13);
    EXPECT_EQ(majorVersion(QStringLiteral("x"), 9400), 12);
    EXPECT_EQ(majorVersion(QStringLiteral("0.5"), 9399), 11);
    EXPECT_EQ(majorVersion(QString(), 8999), 0);
}

// The scan through the store of installed products (automation with TESK_SUITE_REGISTRY
// "system", and the store file of TESK_PLATFORM_PRODUCTS).
TEST(InstalledPrograms, ScanOfInstalledProducts)
{
    const QString folder = scratchFolder();
    // The id has to be in the installer table, as the row found is used without a null test.
    const auto code = [](const char *id, bool component) {
        const InstallerInfo *row = findInstaller(QString::fromLatin1(id));
        return QString::fromLatin1(component ? row->componentCode : row->upgradeCode);
    };
    const QString pdfComponent = code("pdf", true);
    // Keeps the first 33 characters and replaces the last four digits and the brace, 33 + 5 = 38,
    // which gives a component code of the same length that is not in the table itself.
    const QString yearComponent = pdfComponent.left(33) + QStringLiteral("2027}");
    const auto product = [](const QString &productCode, const QString &upgrade, const QJsonObject &extra,
                            const QJsonObject &components) {
        QJsonObject object = extra;
        object.insert(QStringLiteral("ProductCode"), productCode);
        object.insert(QStringLiteral("UpgradeCode"), upgrade);
        object.insert(QStringLiteral("components"), components);
        return object;
    };
    const auto local = [](const QString &component, const QString &path, int state = 3) {
        return QJsonObject{{component, QJsonObject{{QStringLiteral("state"), state}, {QStringLiteral("path"), path}}}};
    };
    // The position in this array matters further down, where the second product is removed by its
    // index.
    QJsonArray products;
    // pdf: builds 9431 (second) and 9426 (first); the year component gives the path.
    products << product("{P1}", code("pdf", false).toLower(),
                        {{"VersionString", "12.0.9426"}, {"ProductName", "TeskPDF"}, {"InstallDate", "20240131"}},
                        local(yearComponent, "C:\\Old\\TeskPDF.exe"));
    products << product("{P2}", code("pdf", false),
                        {{"VersionString", "12.0.9431"}, {"ProductName", "TeskPDF"}, {"InstallDate", ""}},
                        local(yearComponent, "C:\\New\\TeskPDF.exe"));
    // des: build only in the installed product name; only the table's own component code.
    products << product("{D1}", code("des", false),
                        {{"VersionString", "12.0"}, {"InstalledProductName", "TeskDesigner 12.0 (Build 9426)"}},
                        local(code("des", true), "/opt/tesk/TeskDesigner"));
    // photo: major 11; calc: no component answers 3, installed all the same (the store says so)
    // but without a program to start; imp: two equal builds, the first stays.
    products << product("{H1}", code("photo", false), {{"VersionString", "11.0.9300"}},
                        local(code("photo", true), "/p"));
    products << product("{C1}", code("calc", false), {{"VersionString", "12.0.9426"}},
                        local(code("calc", true), "/c", 2));
    products << product("{I1}", code("imp", false), {{"VersionString", "12.0.9426"}}, local(code("imp", true), "/i1"));
    products << product("{I2}", code("imp", false), {{"VersionString", "12.0.9426"}}, local(code("imp", true), "/i2"));
    writeFile(folder + QStringLiteral("/products.json"), QJsonDocument(QJsonObject{{"products", products}}).toJson());

    EnvScope env;
    env.set("TESK_PLATFORM_PRODUCTS", folder + QStringLiteral("/products.json")).set("TESK_SUITE_REGISTRY", "system");
    const SuiteInstalledPrograms programs = installedPrograms(true);
    // pdf, des, calc and imp; the two pdf products and the two imp products count once each, and
    // photo is too old.
    EXPECT_EQ(QStringList(programs.keys()).size(), 4);
    const SuiteInstalledProgram pdf = programs.value(QStringLiteral("pdf"));
    EXPECT_EQ(pdf.build, 9431);
    EXPECT_EQ(pdf.path, QStringLiteral("C:/New/TeskPDF.exe"));
    EXPECT_EQ(pdf.version, QStringLiteral("12.0"));
    // The install date belongs to the product that won. {P2} has an empty one, and the date of the
    // older {P1} is not taken over.
    EXPECT_FALSE(pdf.installDate.isValid());
    const SuiteInstalledProgram designer = programs.value(QStringLiteral("des"));
    EXPECT_EQ(designer.build, 9426);
    EXPECT_EQ(designer.path, QStringLiteral("/opt/tesk/TeskDesigner"));
    EXPECT_EQ(programs.value(QStringLiteral("imp")).path, QStringLiteral("/i1"));
    EXPECT_EQ(programs.value(QStringLiteral("calc")).build, 9426);
    // The component of calc answers 2 instead of 3, so its path "/c" is not used.
    EXPECT_EQ(programs.value(QStringLiteral("calc")).path, QString());

    // The first pdf product alone carries its install date.
    products.removeAt(1);
    writeFile(folder + QStringLiteral("/products.json"), QJsonDocument(QJsonObject{{"products", products}}).toJson());
    // With {P2} gone, build 9426 wins and brings its own date, read as midnight of that day.
    const SuiteInstalledProgram older = installedPrograms(true).value(QStringLiteral("pdf"));
    EXPECT_EQ(older.installDate, QDateTime(QDate(2024, 1, 31), QTime(0, 0)));

    // Automation reads only the fixture unless it says "system"; normal mode always scans.
    env.unset("TESK_SUITE_REGISTRY");
    EXPECT_TRUE(installedPrograms(true).isEmpty());
    env.set("TESK_SUITE_REGISTRY", folder + QStringLiteral("/missing.json"));
    EXPECT_TRUE(installedPrograms(true).isEmpty());
    // Normal mode ignores the registry variable, which still names a missing file, and finds the
    // same four ids; pdf now comes from {P1}.
    EXPECT_EQ(installedPrograms(false).size(), 4);
    env.unset("TESK_PLATFORM_PRODUCTS");
    EXPECT_TRUE(installedPrograms(false).isEmpty());
}
