// TeskUpdater's "return" mode run as a program: the order's checks, staging, removals, the
// settings exchange and the fallback.
#include "tests/apps/install/updater/updater_fixture.h"

#include <QDirIterator>
#include <QRegularExpression>

#include <functional>

using namespace updatertest;

namespace {

// The digits of the two codes repeat the build numbers 9600 and 9500, so a list of installed
// products shows at a glance which package was used.
const QString kWantedCode = QStringLiteral("{96009600-0000-4000-8000-000000009600}");
const QString kFallbackCode = QStringLiteral("{95009500-0000-4000-8000-000000009500}");

// All products made here share the server's upgrade code and name. They differ only in product
// code and version, so the updater can choose between them by version alone.
QJsonObject serverProduct(const QString &code, const QString &version)
{
    return QJsonObject{{QStringLiteral("ProductCode"), code},
                       {QStringLiteral("UpgradeCode"), QLatin1String(serverUpgradeCode)},
                       {QStringLiteral("ProductName"), QStringLiteral("TeskDesigner Server 2027")},
                       {QStringLiteral("InstalledProductName"), QStringLiteral("TeskDesigner Server 2027")},
                       {QStringLiteral("VersionString"), version}};
}

// A store with the wanted build 9600 and the fallback 9500, a live settings file in the server's
// data folder (outside the store) with its "from" and "keep" inside the store, two installed products of generation 12 and one of
// generation 11, and an order naming all of it.
struct ReturnStore {
    ReturnStore()
    {
        wanted = machine.store + QStringLiteral("/9600/server.msi");
        fallback = machine.store + QStringLiteral("/9500/server.msi");
        from = machine.store + QStringLiteral("/9600/server.ini");
        keep = machine.store + QStringLiteral("/keep/server.ini");
        // The data folder is the parent of the store, so every path in the store is also a path in
        // the data folder. withNames() depends on this.
        data = QFileInfo(machine.store).path();
        live = data + QStringLiteral("/live/server.ini");
        outside = machine.root + QStringLiteral("/outside");
        writePackage(wanted, kWantedCode, QStringLiteral("12.0.9600"));
        writePackage(fallback, kFallbackCode, QStringLiteral("12.0.9500"));
        writeFile(from, "wanted settings");
        writeFile(live, "live settings");
        // Only the folder of "keep" is made, not the file. A test can then tell from the file
        // whether the live settings were saved.
        QDir().mkpath(QFileInfo(keep).path());
        // This file exists, so an order that names it is refused for its place and not because the
        // file is missing.
        writeFile(outside + QStringLiteral("/secret.ini"), "outside bytes");
        // The product of generation 11 stands between the two of generation 12. The removals must
        // step over it and go on, and the log lists all three in this order.
        machine.setProducts(
            {serverProduct(QStringLiteral("{AAAAAAAA-0000-4000-8000-000000000001}"), QStringLiteral("12.0.9500")),
             serverProduct(QStringLiteral("{CCCCCCCC-0000-4000-8000-000000000003}"), QStringLiteral("11.5.9000")),
             serverProduct(QStringLiteral("{BBBBBBBB-0000-4000-8000-000000000002}"), QStringLiteral("12.0.9400"))});
        // The order is kept as an object and not as a file, so a test can change single members
        // before runOrder() writes it.
        order = QJsonObject{{QStringLiteral("package"), wanted},
                            {QStringLiteral("build"), QStringLiteral("9600")},
                            {QStringLiteral("fallbackPackage"), fallback},
                            {QStringLiteral("fallbackBuild"), QStringLiteral("9500")},
                            {QStringLiteral("settings"), QJsonArray{settingsEntry()}}};
    }

    // Writes a package signed by the machine's maker and carrying the server's upgrade code. Tests
    // that need an unsigned package or another product call machine.writePackage() directly.
    void writePackage(const QString &file, const QString &code, const QString &version,
                      const QString &name = QStringLiteral("TeskDesigner Server 2027")) const
    {
        machine.writePackage(file,
                             QJsonObject{{QStringLiteral("ProductCode"), code},
                                         {QStringLiteral("UpgradeCode"), QLatin1String(serverUpgradeCode)},
                                         {QStringLiteral("ProductName"), name},
                                         {QStringLiteral("ProductVersion"), version}},
                             &machine.maker);
    }

    // The updater saves the file "to" at "keep" and then replaces it with "from". If the
    // installation fails, it copies "keep" back.
    QJsonObject settingsEntry() const
    {
        return QJsonObject{
            {QStringLiteral("from"), from}, {QStringLiteral("keep"), keep}, {QStringLiteral("to"), live}};
    }
    void setSettings(const QJsonObject &entry) { order.insert(QStringLiteral("settings"), QJsonArray{entry}); }
    // Starts from the default entry and not from the one in the order, so a second call drops the
    // change of the first. Each call gives an entry with exactly one member changed.
    void setSetting(const char *member, const QString &value)
    {
        QJsonObject entry = settingsEntry();
        entry.insert(QLatin1String(member), value);
        setSettings(entry);
    }

    // The order lies directly in the store, because the updater refuses an order from any other
    // place.
    QString orderFile() const { return machine.store + QStringLiteral("/order.json"); }
    // Runs the file as it is and writes nothing, which the tests with a missing, damaged or
    // misplaced order need.
    UpdaterRun runOrder(const QString &file)
    {
        return machine.run({QStringLiteral("-"), QStringLiteral("return"), file});
    }
    UpdaterRun runOrder()
    {
        // Writes the order as it stands now, so changes to it must be made before this call.
        writeFile(orderFile(), QJsonDocument(order).toJson());
        return runOrder(orderFile());
    }

    // The log with the staging folders' UUIDs written as "install-X" and the paths as STORE,
    // DATA, ROOT.
    QStringList lines() const
    {
        // A staging folder gets a new UUID in each run. The fixed name makes the lines comparable.
        static const QRegularExpression uuid(
            QStringLiteral("install-[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}"));
        QStringList result = UpdaterMachine::logLines(machine.serverLog());
        result.replaceInStrings(uuid, QStringLiteral("install-X"));
        return withNames(result);
    }
    // The same replacement for texts that do not come from the log, such as msiexec's calls and
    // standard error.
    QStringList withNames(QStringList result) const
    {
        static const QRegularExpression uuid(
            QStringLiteral("install-[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}"));
        result.replaceInStrings(uuid, QStringLiteral("install-X"));
        // The longest path must go first: the store lies in the data folder, which lies below the
        // root. With DATA replaced first, a file in the store would read "DATA/versions/..." and
        // never "STORE/...".
        result.replaceInStrings(machine.store, QStringLiteral("STORE"));
        result.replaceInStrings(data, QStringLiteral("DATA"));
        result.replaceInStrings(machine.root, QStringLiteral("ROOT"));
        return result;
    }
    // Looks for staging folders that a run left behind. The tests expect an empty list after
    // success, failure and refusal alike.
    QStringList stagingFolders() const
    {
        return QDir(machine.store).entryList({QStringLiteral("install-*")}, QDir::Dirs | QDir::NoDotAndDotDot);
    }
    // Everything below the outside folder with its bytes.
    QStringList outsideContent() const
    {
        QStringList result;
        // Folders and hidden files are listed too, so even an empty folder made outside the store
        // changes the result.
        QDirIterator it(outside, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString file = it.next();
            result << file + QLatin1Char('=') + QString::fromUtf8(readFile(file));
        }
        // QDirIterator promises no order, and two lists are compared with each other, so they are
        // sorted.
        result.sort();
        return result;
    }

    UpdaterMachine machine;
    QString wanted, fallback, from, keep, data, live, outside;
    QJsonObject order;
};

// The first line of the log in every run whose whole log is compared here, even when the order is
// refused at once.
const QString kBase = QStringLiteral("TeskUpdater: base path \"ROOT/server\"");
// These two lines end the log after success, after a failure and after a refusal: the service is
// started again in each case.
const QString kServiceLines[] = {QStringLiteral("TeskUpdater: Try to start the service \"TeskDesigner Server 2027\""),
                                 QStringLiteral("TeskUpdater: The service has been started")};
// One line for each installed product, in the order of the machine's list. The number in brackets
// is msiexec's exit code. The kept product gets a line as well, with the reason.
const QString kRemovals[] = {
    QStringLiteral("TeskUpdater: Remove {AAAAAAAA-0000-4000-8000-000000000001}: code [0]"),
    QStringLiteral("TeskUpdater: Keep {CCCCCCCC-0000-4000-8000-000000000003}: version 11.5, not 12"),
    QStringLiteral("TeskUpdater: Remove {BBBBBBBB-0000-4000-8000-000000000002}: code [0]"),
};

TEST(ReturnToBuild, WantedBuildIsInstalled)
{
    ReturnStore t;
    const UpdaterRun run = t.runOrder();
    EXPECT_EQ(run.exitCode, 0);
    // The log shows the order of the work: the package is staged first, then the old products go,
    // then the settings are exchanged, and only then is the result of the installation known.
    EXPECT_EQ(t.lines(),
              (QStringList{
                  kBase, QStringLiteral("TeskUpdater: Return to build 9600 with \"STORE/install-X/installer.msi\""),
                  kRemovals[0], kRemovals[1], kRemovals[2],
                  QStringLiteral("TeskUpdater: Settings \"DATA/live/server.ini\" from \"STORE/9600/server.ini\": done"),
                  QStringLiteral("TeskUpdater: Return success"), kServiceLines[0], kServiceLines[1]}));
    // There is no call for the product of generation 11. The installation gets the staged copy and
    // not the path from the order, and only the removals carry the property TDS_KEEP_SERVICE=1.
    EXPECT_EQ(
        t.withNames(t.machine.msiexecCalls()),
        (QStringList{QStringLiteral("/passive /norestart /x {AAAAAAAA-0000-4000-8000-000000000001} TDS_KEEP_SERVICE=1"),
                     QStringLiteral("/passive /norestart /x {BBBBBBBB-0000-4000-8000-000000000002} TDS_KEEP_SERVICE=1"),
                     QStringLiteral("/passive /norestart /i STORE/install-X/installer.msi")}));
    // The two products of generation 12 are gone, the older one is untouched, and the wanted build
    // has been added.
    EXPECT_EQ(t.machine.installedProducts(),
              (QStringList{QStringLiteral("{CCCCCCCC-0000-4000-8000-000000000003} 11.5.9000"),
                           kWantedCode + QStringLiteral(" 12.0.9600")}));
    EXPECT_EQ(readFile(t.live), "wanted settings");
    // The old live settings were saved before they were replaced. After a success the saved copy
    // stays.
    EXPECT_EQ(readFile(t.keep), "live settings");
    EXPECT_EQ(t.machine.serviceState(), QStringLiteral("running"));
    // The staging folder is gone.
    EXPECT_EQ(t.stagingFolders(), QStringList());
}

// The wanted package swapped at its place in the store while msiexec runs: the staged copy,
// checked and private to this user, is what gets installed.
TEST(ReturnToBuild, SwappedPackageIsNeverInstalled)
{
    ReturnStore t;
    const QString swapped = t.machine.root + QStringLiteral("/swapped.msi");
    // The swapped package has the same upgrade code and version as the wanted one but another
    // product code and no signature. If it were installed, the list of products would show its
    // code.
    t.machine.writePackage(
        swapped,
        QJsonObject{{QStringLiteral("ProductCode"), QStringLiteral("{EEEEEEEE-0000-4000-8000-00000000000E}")},
                    {QStringLiteral("UpgradeCode"), QLatin1String(serverUpgradeCode)},
                    {QStringLiteral("ProductName"), QStringLiteral("Swapped")},
                    {QStringLiteral("ProductVersion"), QStringLiteral("12.0.9600")}},
        nullptr);
    const QString real = t.machine.root + QStringLiteral("/real-msiexec.exe");
    // The machine's msiexec is moved aside so that the swapping one can take its name. The moved
    // program is handed on below as the real one.
    QFile::rename(t.machine.bin + QStringLiteral("/msiexec.exe"), real);
    writeSwappingMsiexec(t.machine, t.wanted, swapped, real);
    const UpdaterRun run = t.runOrder();
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    // Without this check the test would also pass if the swap had never happened, and it would
    // prove nothing.
    EXPECT_EQ(readFile(t.wanted), readFile(swapped)) << "the stand-in did not swap the package";
    // The wanted product code appears although the file in the store now holds another package, so
    // the staged copy was taken before the swap.
    EXPECT_EQ(t.machine.installedProducts(),
              (QStringList{QStringLiteral("{CCCCCCCC-0000-4000-8000-000000000003} 11.5.9000"),
                           kWantedCode + QStringLiteral(" 12.0.9600")}));
    EXPECT_TRUE(t.lines().contains(QStringLiteral("TeskUpdater: Return success")));
    // Exactly one line is expected, and its path is the staged copy, not the package's place in
    // the store.
    EXPECT_EQ(t.withNames(QString::fromUtf8(readFile(t.machine.path("swap.log"))).split(u'\n', Qt::SkipEmptyParts)),
              QStringList{QStringLiteral("700 STORE/install-X/installer.msi")});
    EXPECT_EQ(t.stagingFolders(), QStringList());
    EXPECT_FALSE(QFileInfo::exists(t.machine.fakeMarker()));
}

TEST(ReturnToBuild, FailedInstallationRestoresSettingsAndReinstallsTheFallback)
{
    ReturnStore t;
    // One exit code for each call of msiexec in turn: two removals, the installation of the wanted
    // build, which fails with 1603, and the reinstallation of the fallback.
    t.machine.setMsiexecCodes({0, 0, 1603, 0});
    const UpdaterRun run = t.runOrder();
    // Negative codes go through seen() before they are compared with the exit code of the run.
    EXPECT_EQ(run.exitCode, seen(-115));
    // The settings are put back from "keep" before the fallback is installed, so the fallback
    // already finds its own settings.
    EXPECT_EQ(t.lines(),
              (QStringList{
                  kBase, QStringLiteral("TeskUpdater: Return to build 9600 with \"STORE/install-X/installer.msi\""),
                  kRemovals[0], kRemovals[1], kRemovals[2],
                  QStringLiteral("TeskUpdater: Settings \"DATA/live/server.ini\" from \"STORE/9600/server.ini\": done"),
                  QStringLiteral("TeskUpdater: Return failed with code [1603]; the removed version is installed again"),
                  QStringLiteral("TeskUpdater: Settings \"DATA/live/server.ini\" from \"STORE/keep/server.ini\": done"),
                  QStringLiteral("TeskUpdater: Reinstall: code [0]"), kServiceLines[0], kServiceLines[1]}));
    EXPECT_EQ(readFile(t.live), "live settings");
    // The fallback package replaces both removed products: the list shows its code and build 9500,
    // and the product 12.0.9400 does not come back.
    EXPECT_EQ(t.machine.installedProducts(),
              (QStringList{QStringLiteral("{CCCCCCCC-0000-4000-8000-000000000003} 11.5.9000"),
                           kFallbackCode + QStringLiteral(" 12.0.9500")}));
    EXPECT_EQ(t.stagingFolders(), QStringList());
}

// Orders that are refused before anything changes: the code and the one line that says why.
TEST(ReturnToBuild, RefusedOrders)
{
    // The exit code tells how far the updater came: -110 for the place of the order file, -111 for
    // reading it, -112 for the paths inside it and -113 for the check of the wanted package. The
    // rows follow the same sequence.
    struct Row {
        const char *name;
        std::function<QString(ReturnStore &)> arrange; // gives the order file to run
        int exitCode;
        QString line;
    };
    // For rows that change only the content of the order: writes it to its usual place and gives
    // back that path.
    const auto written = [](ReturnStore &t) {
        writeFile(t.orderFile(), QJsonDocument(t.order).toJson());
        return t.orderFile();
    };
    // Makes the link's folder if needed and gives back the link's own path, ready to be put into
    // the order. The target need not exist, which the rows with dangling links use.
    const auto link = [](const QString &target, const QString &name) {
        QDir().mkpath(QFileInfo(name).path());
        EXPECT_TRUE(QFile::link(target, name));
        return name;
    };
    // One line serves all refused store paths and does not say which file was meant. An order that
    // is no JSON object, or whose path is no string, ends with the same line.
    const QString outsideStore = QStringLiteral("TeskUpdater: the order names a file outside the store of versions");
    const QList<Row> rows = {
        {"order outside the store",
         [](ReturnStore &t) {
             // The order is complete and valid; only its place is wrong.
             writeFile(t.outside + QStringLiteral("/order.json"), QJsonDocument(t.order).toJson());
             return t.outside + QStringLiteral("/order.json");
         },
         -110, QStringLiteral("TeskUpdater: the order \"ROOT/outside/order.json\" is not in the store of versions")},
        {"order is a link to a file outside",
         [&](ReturnStore &t) {
             // The path as written lies in the store, so the refusal shows that the link is
             // noticed. The log names the path that was given, not the target.
             writeFile(t.outside + QStringLiteral("/order.json"), QJsonDocument(t.order).toJson());
             return link(t.outside + QStringLiteral("/order.json"), t.machine.store + QStringLiteral("/order.json"));
         },
         -110, QStringLiteral("TeskUpdater: the order \"STORE/order.json\" is not in the store of versions")},
        {"order's folder is a link",
         [&](ReturnStore &t) {
             writeFile(t.machine.store + QStringLiteral("/real/order.json"), QJsonDocument(t.order).toJson());
             // Link and target both lie in the store, and the order is still refused: a link in
             // its path is enough, wherever it leads.
             link(t.machine.store + QStringLiteral("/real"), t.machine.store + QStringLiteral("/orders"));
             return t.machine.store + QStringLiteral("/orders/order.json");
         },
         -110, QStringLiteral("TeskUpdater: the order \"STORE/orders/order.json\" is not in the store of versions")},
        {"order below a link to a folder outside",
         [&](ReturnStore &t) {
             writeFile(t.outside + QStringLiteral("/orders/order.json"), QJsonDocument(t.order).toJson());
             // Here the link is two levels above the file, so checking only the file or its direct
             // folder would not find it.
             link(t.outside, t.machine.store + QStringLiteral("/out"));
             return t.machine.store + QStringLiteral("/out/orders/order.json");
         },
         -110,
         QStringLiteral("TeskUpdater: the order \"STORE/out/orders/order.json\" is not in the store of versions")},
        {"order of 65537 bytes",
         [](ReturnStore &t) {
             // The order is padded with spaces to one byte more than 64 KiB (65536 + 1). It
             // remains valid JSON, so its size is the only reason for the refusal.
             writeFile(t.orderFile(), QJsonDocument(t.order).toJson().leftJustified(65537, ' '));
             return t.orderFile();
         },
         -111, QStringLiteral("TeskUpdater: the order \"STORE/order.json\" cannot be read")},
        {"missing order", [](ReturnStore &t) { return t.orderFile(); }, -111,
         QStringLiteral("TeskUpdater: the order \"STORE/order.json\" cannot be read")},
        {"no store",
         [](ReturnStore &t) {
             // The path still lies below the store's name, but nothing is there any more. The
             // answer is "cannot be read" and not "not in the store".
             QDir(t.machine.store).removeRecursively();
             return t.orderFile();
         },
         -111, QStringLiteral("TeskUpdater: the order \"STORE/order.json\" cannot be read")},
        {"order is a folder",
         [](ReturnStore &t) {
             // The path exists and passes the check of its place, but a folder has no content to
             // read.
             QDir().mkpath(t.orderFile());
             return t.orderFile();
         },
         -111, QStringLiteral("TeskUpdater: the order \"STORE/order.json\" cannot be read")},
        {"package outside",
         [&](ReturnStore &t) {
             t.order.insert(QStringLiteral("package"), t.outside + QStringLiteral("/secret.ini"));
             return written(t);
         },
         -112, outsideStore},
        {"package is a link to a file outside",
         [&](ReturnStore &t) {
             t.order.insert(QStringLiteral("package"), link(t.outside + QStringLiteral("/secret.ini"),
                                                            t.machine.store + QStringLiteral("/9600/link.msi")));
             return written(t);
         },
         -112, outsideStore},
        {"package spelt with VERSIONS",
         [&](ReturnStore &t) {
             // The paths are compared with regard to case, so another spelling of the store's
             // folder counts as outside. The replacement works on a copy and leaves t.wanted
             // alone.
             t.order.insert(QStringLiteral("package"),
                            QString(t.wanted).replace(QStringLiteral("/versions/"), QStringLiteral("/VERSIONS/")));
             return written(t);
         },
         -112, outsideStore},
        {"package climbs out with ..",
         [&](ReturnStore &t) {
             // The name "versions2" begins with the name of the store's folder. A comparison of
             // beginnings without the following slash would take it for a path inside.
             t.order.insert(QStringLiteral("package"), t.machine.store + QStringLiteral("/../versions2/server.msi"));
             return written(t);
         },
         -112, outsideStore},
        {"package climbs out through a link",
         [&](ReturnStore &t) {
             // A valid, signed package of the wanted build waits outside. If the path check let it
             // through, nothing later would have a reason to refuse it.
             t.writePackage(t.outside + QStringLiteral("/server.msi"), kWantedCode, QStringLiteral("12.0.9600"));
             link(t.outside + QStringLiteral("/sub"), t.machine.store + QStringLiteral("/lnk"));
             QDir().mkpath(t.outside + QStringLiteral("/sub"));
             // Shortened as text, "lnk/.." disappears and the path becomes STORE/server.msi. The
             // file system follows the link to outside/sub first, so ".." leads to the outside
             // folder and its server.msi. The two readings differ, and the path must be refused.
             t.order.insert(QStringLiteral("package"), t.machine.store + QStringLiteral("/lnk/../server.msi"));
             return written(t);
         },
         -112, outsideStore},
        {"to outside the data folder",
         [&](ReturnStore &t) {
             // For "to" the border is the data folder and not the store, because the live settings
             // lie beside the store. The refusal names this border and the path.
             t.setSetting("to", t.outside + QStringLiteral("/secret.ini"));
             return written(t);
         },
         -112,
         QStringLiteral("TeskUpdater: the order names a settings file outside \"DATA\": \"ROOT/outside/secret.ini\"")},
        {"to climbs out with ..",
         [&](ReturnStore &t) {
             // The first ".." only leads from "live" back to the data folder; the other three
             // climb out of it. The log repeats the path as it was written.
             t.setSetting("to", t.data + QStringLiteral("/live/../../../../outside/secret.ini"));
             return written(t);
         },
         -112,
         QStringLiteral("TeskUpdater: the order names a settings file outside \"DATA\": "
                        "\"DATA/live/../../../../outside/secret.ini\"")},
        {"to is a link to a file outside",
         [&](ReturnStore &t) {
             // The link lies in the data folder, but writing through it would change the file
             // outside.
             t.setSetting("to",
                          link(t.outside + QStringLiteral("/secret.ini"), t.data + QStringLiteral("/live/link.ini")));
             return written(t);
         },
         -112, QStringLiteral("TeskUpdater: the order names a settings file outside \"DATA\": \"DATA/live/link.ini\"")},
        {"to below a link to a folder outside",
         [&](ReturnStore &t) {
             link(t.outside, t.data + QStringLiteral("/out"));
             // The file is no link itself. The folder above it is, so every part of the path has
             // to be looked at.
             t.setSetting("to", t.data + QStringLiteral("/out/secret.ini"));
             return written(t);
         },
         -112,
         QStringLiteral("TeskUpdater: the order names a settings file outside \"DATA\": \"DATA/out/secret.ini\"")},
        {"to relative",
         [&](ReturnStore &t) {
             // A relative path has no fixed place, as it would depend on the folder the updater
             // was started in.
             t.setSetting("to", QStringLiteral("secret.ini"));
             return written(t);
         },
         -112, QStringLiteral("TeskUpdater: the order names a settings file outside \"DATA\": \"secret.ini\"")},
        {"fallback outside",
         [&](ReturnStore &t) {
             // The fallback is needed only after a failed installation, yet its path is checked at
             // the start. Otherwise the fault would show only after the old products were removed.
             t.order.insert(QStringLiteral("fallbackPackage"), t.outside + QStringLiteral("/secret.ini"));
             return written(t);
         },
         -112, outsideStore},
        {"from is a link to a file outside",
         [&](ReturnStore &t) {
             t.setSetting("from", link(t.outside + QStringLiteral("/secret.ini"),
                                       t.machine.store + QStringLiteral("/9600/link.ini")));
             return written(t);
         },
         -112, outsideStore},
        {"keep is a link to a file outside",
         [&](ReturnStore &t) {
             // Saving the live settings through this link would overwrite the file outside.
             t.setSetting("keep", link(t.outside + QStringLiteral("/secret.ini"),
                                       t.machine.store + QStringLiteral("/keep/link.ini")));
             return written(t);
         },
         -112, outsideStore},
        {"keep is a dangling link",
         [&](ReturnStore &t) {
             // The target does not exist, so a test for an existing file would find nothing at
             // this path, while writing to it would create new.ini outside.
             t.setSetting("keep", link(t.outside + QStringLiteral("/new.ini"),
                                       t.machine.store + QStringLiteral("/keep/link.ini")));
             return written(t);
         },
         -112, outsideStore},
        {"keep below a link to a folder outside",
         [&](ReturnStore &t) {
             link(t.outside, t.machine.store + QStringLiteral("/keep/out"));
             // The last part of the path does not exist yet, which is normal for "keep". The check
             // therefore has to look at the folders above it.
             t.setSetting("keep", t.machine.store + QStringLiteral("/keep/out/new.ini"));
             return written(t);
         },
         -112, outsideStore},
        {"keep below a dangling link",
         [&](ReturnStore &t) {
             // Neither the link's target nor the file exists. The link itself must be noticed, or
             // making the missing folders could create "made" outside.
             link(t.outside + QStringLiteral("/made"), t.machine.store + QStringLiteral("/keep/out"));
             t.setSetting("keep", t.machine.store + QStringLiteral("/keep/out/new.ini"));
             return written(t);
         },
         -112, outsideStore},
        {"keep missing",
         [&](ReturnStore &t) {
             t.setSetting("keep", QString());
             return written(t);
         },
         -112, outsideStore},
        {"settings entry not an object",
         [&](ReturnStore &t) {
             // An entry that is no object is not skipped: the whole order is refused.
             t.order.insert(QStringLiteral("settings"), QJsonArray{QStringLiteral("x")});
             return written(t);
         },
         -112, outsideStore},
        {"package not a string",
         [&](ReturnStore &t) {
             t.order.insert(QStringLiteral("package"), 9600);
             return written(t);
         },
         -112, outsideStore},
        {"not JSON",
         [](ReturnStore &t) {
             // The length of 12 covers the two bytes that are not UTF-8 and the start of an
             // object. The file can be read, so the code is -112 and not -111.
             writeFile(t.orderFile(), QByteArray("\xff\xfe{\"package\"", 12));
             return t.orderFile();
         },
         -112, outsideStore},
        {"JSON array",
         [](ReturnStore &t) {
             // Valid JSON, but the outermost value is an array, so there is no "package" at the
             // place where it is looked for.
             writeFile(t.orderFile(), "[{\"package\": \"x\"}]");
             return t.orderFile();
         },
         -112, outsideStore},
        {"build as a number",
         [&](ReturnStore &t) {
             // The number has the same digits as the package's build, but only a string counts.
             // The line ends after "not " because there is no text to show.
             t.order.insert(QStringLiteral("build"), 9600);
             return written(t);
         },
         -113,
         QStringLiteral("TeskUpdater: \"STORE/9600/server.msi\" is not installed: the installer is build 9600, not ")},
        {"build holding a line feed",
         [&](ReturnStore &t) {
             // The line feed is logged as a backslash and an "n". The value stays within its line,
             // and the log does not gain a line that reports success.
             t.order.insert(QStringLiteral("build"), QStringLiteral("9600\nTeskUpdater: Return success"));
             return written(t);
         },
         -113,
         QStringLiteral("TeskUpdater: \"STORE/9600/server.msi\" is not installed: the installer is build 9600, not "
                        "9600\\nTeskUpdater: Return success")},
        {"version only in the product name",
         [&](ReturnStore &t) {
             // The product name mentions build 9600, but the version field holds only "12.0". The
             // name does not make up for the missing build.
             t.writePackage(t.wanted, kWantedCode, QStringLiteral("12.0"),
                            QStringLiteral("TeskDesigner Server 12.0 (Build 9600)"));
             return written(t);
         },
         -113, QStringLiteral("TeskUpdater: \"STORE/9600/server.msi\" is not installed: version before 2027")},
        {"other product",
         [&](ReturnStore &t) {
             // Signature, product code and version are in order here. Only the upgrade code
             // belongs to another installer, the one for "des".
             t.machine.writePackage(t.wanted,
                                    QJsonObject{{QStringLiteral("ProductCode"), kWantedCode},
                                                {QStringLiteral("UpgradeCode"),
                                                 QLatin1String(findInstaller(QStringLiteral("des"))->upgradeCode)},
                                                {QStringLiteral("ProductVersion"), QStringLiteral("12.0.9600")}},
                                    &t.machine.maker);
             return written(t);
         },
         -113,
         QStringLiteral(
             "TeskUpdater: \"STORE/9600/server.msi\" is not installed: not an installer of the TeskDesigner Server")},
        {"unsigned package",
         [&](ReturnStore &t) {
             // The package lacks a version as well, but the missing signature is what gets
             // reported: it is checked before the version.
             t.machine.writePackage(
                 t.wanted, QJsonObject{{QStringLiteral("UpgradeCode"), QLatin1String(serverUpgradeCode)}}, nullptr);
             return written(t);
         },
         -113,
         QStringLiteral(
             "TeskUpdater: \"STORE/9600/server.msi\" is not installed: the file is not signed (WinVerifyTrust 0x800b0100)")},
        {"package missing",
         [&](ReturnStore &t) {
             // The path passes the check of its place, since a missing file can still have a valid
             // path. The failure comes when the package is copied to the staging folder.
             QFile::remove(t.wanted);
             return written(t);
         },
         -113,
         QStringLiteral(
             "TeskUpdater: \"STORE/9600/server.msi\" is not installed: \"STORE/9600/server.msi\" cannot be copied")},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        ReturnStore t; // every row on a store of its own
        const QString file = row.arrange(t);
        // Taken after arrange(), because many rows put files or links of their own outside the
        // store.
        const QStringList outsideBefore = t.outsideContent();
        // The variant with a path is needed here: the other one would write a new order and undo
        // what the row arranged.
        const UpdaterRun run = t.runOrder(file);
        EXPECT_EQ(run.exitCode, seen(row.exitCode));
        // These four lines are the whole log: no removal, no settings line, and the service is
        // started even though nothing was changed.
        EXPECT_EQ(t.lines(), (QStringList{kBase, row.line, kServiceLines[0], kServiceLines[1]}));
        EXPECT_TRUE(t.machine.msiexecCalls().isEmpty());
        EXPECT_EQ(readFile(t.live), "live settings");
        EXPECT_EQ(t.outsideContent(), outsideBefore);
        EXPECT_EQ(t.machine.installedProducts().size(), 3);
        // The live settings were not even copied, so the exchange had not begun when the order was
        // refused.
        EXPECT_FALSE(QFileInfo::exists(t.keep));
        EXPECT_EQ(t.stagingFolders(), QStringList());
        // One line on standard error says why, and names the log.
        EXPECT_EQ(t.withNames({QString::fromUtf8(run.err)}),
                  QStringList{row.line + QStringLiteral(" (log: ROOT/server/.TeskDesignerServer.log)\n")});
    }
}

// Settings entries that cannot be exchanged: the return goes on, live settings are never lost.
TEST(ReturnToBuild, SettingsExchange)
{
    struct Row {
        const char *name;
        std::function<void(ReturnStore &)> arrange;
        // The exit codes of msiexec in the order of its calls; with an empty list all calls
        // succeed.
        QList<int> msiexec;
        int exitCode;
        QStringList settingsLines; // in the order they appear
        QByteArray liveAfter;      // empty: the live file is missing
    };
    const QString fromDone = QStringLiteral(
        "TeskUpdater: Settings \"DATA/live/server.ini\" from \"STORE/9600/server.ini\": done");
    const QString fromFailed = QStringLiteral(
        "TeskUpdater: Settings \"DATA/live/server.ini\" from \"STORE/9600/server.ini\": failed");
    // The line of a restore has the same form as that of the exchange, but names "keep" as the
    // source. It appears only if the settings were saved in this run.
    const QString restored = QStringLiteral(
        "TeskUpdater: Settings \"DATA/live/server.ini\" from \"STORE/keep/server.ini\": done");
    // Two removals succeed, the installation fails, and the fallback is installed.
    const QList<int> failing = {0, 0, 1603, 0};
    // A failed exchange does not stop the return: with a working msiexec the exit code stays 0. If
    // the live file cannot be saved to "keep", it is not replaced either, so the old settings
    // survive. If there was no live file, nothing is saved, and after a failed installation the
    // wanted settings stay in place.
    const QList<Row> rows = {
        {"from missing", [](ReturnStore &t) { QFile::remove(t.from); }, {}, 0, {fromFailed}, "live settings"},
        {"from is a folder",
         [](ReturnStore &t) {
             // The file must go first, because no folder can be made where a file of that name
             // stands.
             QFile::remove(t.from);
             QDir().mkpath(t.from);
         },
         {},
         0,
         {fromFailed},
         "live settings"},
        {"keep is a folder, installation fails",
         [](ReturnStore &t) { QDir().mkpath(t.keep); },
         failing,
         -115,
         {fromFailed},
         "live settings"},
        {"keep's folder is missing",
         [](ReturnStore &t) { QDir(QFileInfo(t.keep).path()).removeRecursively(); },
         {},
         0,
         {fromFailed},
         "live settings"},
        {"live file missing, older keep, installation fails",
         [](ReturnStore &t) {
             QFile::remove(t.live);
             // This copy comes from an earlier time and not from this run. It must not be put back
             // after the failed installation, so no restore line is expected.
             writeFile(t.keep, "older settings");
         },
         failing,
         -115,
         {fromDone},
         "wanted settings"},
        {"live file missing, installation succeeds",
         [](ReturnStore &t) { QFile::remove(t.live); },
         {},
         0,
         {fromDone},
         "wanted settings"},
        {"paths with backslashes",
         [](ReturnStore &t) {
             // Paths may be written with backslashes. Only "package" and "keep" are changed, and
             // both must still be found inside the store and work as before.
             t.order.insert(QStringLiteral("package"), QString(t.wanted).replace(QLatin1Char('/'), QLatin1Char('\\')));
             QJsonObject entry = t.settingsEntry();
             entry.insert(QStringLiteral("keep"), QString(t.keep).replace(QLatin1Char('/'), QLatin1Char('\\')));
             t.setSettings(entry);
         },
         {},
         0,
         {fromDone},
         "wanted settings"},
        {"saved and restored", [](ReturnStore &) {}, failing, -115, {fromDone, restored}, "live settings"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        ReturnStore t;
        row.arrange(t);
        t.machine.setMsiexecCodes(row.msiexec);
        // Read after arrange(), so it holds the older settings of the row that writes them.
        const QByteArray keepBefore = readFile(t.keep);
        const UpdaterRun run = t.runOrder();
        EXPECT_EQ(run.exitCode, seen(row.exitCode));
        // Only the settings lines are compared. The rest of the log depends on msiexec's codes and
        // is covered by the tests above.
        EXPECT_EQ(t.lines().filter(QStringLiteral("TeskUpdater: Settings ")), row.settingsLines);
        EXPECT_EQ(readFile(t.live), row.liveAfter);
        // The comparison with a std::string compares the characters; two plain literals would be
        // compared by address. The text must match the row's name exactly, or the check below is
        // silently left out.
        if (row.name == std::string("live file missing, older keep, installation fails")) {
            // With no live file to save, the older copy must keep its bytes.
            EXPECT_EQ(readFile(t.keep), keepBefore);
        }
    }
}

} // namespace
