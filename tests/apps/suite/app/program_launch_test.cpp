// Program launching: candidate paths on the three platforms, the command that is started,
// the automation log, and a real detached start through the installed-product store.
#include "apps/suite/app/program_launch.h"

#include "apps/install/common/installer_table.h"
#include "apps/suite/app/suite_app.h"

#include "suite_test_support.h"

#include <QApplication>

using namespace suitetest;

// These tests take program launching from pure path computation to a real process. The first
// passes folder and platform number by hand, so the rules of all three platforms can be checked on
// one host without any files. The second creates placeholder programs and turns on automation, so
// launches end up as text lines that can be compared. The third leaves automation off and lets a
// shell script record what it was started with. The application property, the environment and the
// current folder belong to the whole process, so their setup must come before the launches that
// depend on them.
TEST(ProgramLaunch, CandidatesOnEachPlatform)
{
    struct Case {
        const char *name;
        const char *folder;
        // 0 expects .exe files, 1 expects .app bundles and 2 expects bare file names.
        int platform;
        QStringList candidates;
    };
    // List order matters, because the launcher takes the first candidate that exists. Folders are
    // normalised first: "C:/P/./x/.." becomes "C:/P". On platform 1 a folder inside a bundle leads
    // back out of it, so "/Applications/TeskPDF.app/Contents/MacOS" gives candidates directly
    // under "/Applications".
    const QList<Case> cases = {
        {"TeskDesigner",
         "C:/Programs/Tesk/",
         0,
         {"C:/Programs/Tesk/Tesk Designer.exe", "C:/Programs/Tesk/TeskDesigner.exe"}},
        {"tesk designer", "C:/P", 0, {"C:/P/Tesk Designer.exe", "C:/P/TeskDesigner.exe"}},
        {"TeskPDF", "C:/P", 0, {"C:/P/TeskPDF.exe"}},
        {"Other", "C:/P/./x/..", 0, {"C:/P/Other.exe"}},
        {"TeskPDF", "/Applications/TeskPDF 2027.app/Contents/MacOS", 1, {"/Applications/TeskPDF 2027.app"}},
        {"TeskPDF",
         "/Applications/TeskPDF.app/Contents/MacOS",
         1,
         {"/Applications/TeskPDF 2027.app", "/Applications/TeskPDF.app"}},
        {"TeskLister", "/Apps", 1, {"/Apps/TeskListing 2027.app", "/Apps/TeskLister.app"}},
        {"Tesk Designer 2027", "/Apps", 1, {"/Apps/Tesk Designer 2027.app"}},
        {"TeskDesigner", "/Apps/Tesk Designer 2027.app/Contents/MacOS", 1, {"/Apps/Tesk Designer 2027.app"}},
        {"TeskListing", "/opt/tesk/", 2, {"/opt/tesk/TeskListing", "/opt/tesk/TeskLister"}},
        {"TeskPDF", "/opt/tesk", 2, {"/opt/tesk/TeskPDF"}},
    };
    for (const Case &item : cases) {
        // Several rows share the name TeskPDF, so the folder is needed to tell which one failed.
        SCOPED_TRACE(std::string(item.name) + " @ " + item.folder);
        EXPECT_EQ(programCandidates(QString::fromLatin1(item.name), {QString::fromLatin1(item.folder), item.platform}),
                  item.candidates);
    }
    // Name lookup ignores case, and a name that is not known comes back unchanged.
    EXPECT_EQ(programFileName(QStringLiteral("TESK SUITE")), QStringLiteral("TeskSuite"));
    EXPECT_EQ(programDisplayName(QStringLiteral("teskqrlayout")), QStringLiteral("Tesk QR Layout"));
    EXPECT_EQ(programDisplayName(QStringLiteral("Unknown")), QStringLiteral("Unknown"));
    QStringList list;
    // Duplicates are detected without regard to case and the first spelling stays; an empty path
    // is dropped. Three calls therefore leave one entry.
    addCandidate(list, QStringLiteral("/a/B"));
    addCandidate(list, QStringLiteral("/A/b"));
    addCandidate(list, QString());
    EXPECT_EQ(list, QStringList{"/a/B"});
}

// The command lines for Windows and macOS programs, written to the automation log.
TEST(ProgramLaunch, CommandLinesInTheAutomationLog)
{
    const QString folder = scratchFolder();
    // Both spellings exist, so the logged "Tesk Designer.exe" proves that the earlier candidate
    // wins.
    writeFile(folder + QStringLiteral("/win/Tesk Designer.exe"), "x");
    writeFile(folder + QStringLiteral("/win/TeskDesigner.exe"), "x");
    writeFile(folder + QStringLiteral("/win/TeskPDF.exe"), "x");
    QDir().mkpath(folder + QStringLiteral("/mac/TeskPDF 2027.app"));
    const QString log = folder + QStringLiteral("/launch.log");
    EnvScope env;
    env.set("TESK_SIBLING_PRODUCT_LOG", log);
    // With this property and the log variable set, a launch is written down instead of run; the
    // files holding "x" could not run anyway.
    qApp->setProperty("tesk.automation", true);

    const QString win = folder + QStringLiteral("/win");
    const QString winNative = QString(win).replace(u'/', u'\\');
    // On platform 0 only program and file paths get backslashes: "C:/docs/a.pdf" changes, while
    // the switch "x=a/b" must keep its slash.
    EXPECT_TRUE(
        launchProgram(QStringLiteral("TeskPDF"), {"C:/docs/a.pdf"}, {"suite=1", "startmode=new", "x=a/b"}, {win, 0}));
    EXPECT_TRUE(launchProgram(QStringLiteral("TeskDesigner"), {"/d/a.tkma"}, {"suite=1"}, {win, 0}));
    // The macOS open tool hands everything after --args to the program, so the files must come
    // before it and the switches after it.
    EXPECT_TRUE(launchProgram(QStringLiteral("TeskPDF"), {"/d/a.pdf", "/d/b.pdf"}, {"suite=1", "k=v"},
                              {folder + QStringLiteral("/mac"), 1}));
    // No candidate exists for TeskCalc, and an empty name cannot match. Neither call may add a
    // line, which the exact comparison below also checks.
    EXPECT_FALSE(launchProgram(QStringLiteral("TeskCalc"), {"/d/a.csv"}, {"suite=1"}, {win, 0}));
    EXPECT_FALSE(launchProgram(QString(), {"/d/a.csv"}, {"suite=1"}, {win, 0}));
    const QStringList lines = QString::fromUtf8(readFile(log)).split(u'\n', Qt::SkipEmptyParts);
    EXPECT_EQ(lines, (QStringList{winNative + "\\TeskPDF.exe|suite=1|startmode=new|x=a/b|C:\\docs\\a.pdf",
                                  winNative + "\\Tesk Designer.exe|suite=1|\\d\\a.tkma",
                                  "/usr/bin/open|-a|" + folder
                                      + "/mac/TeskPDF 2027.app|/d/a.pdf|/d/b.pdf|--args|suite=1|k=v"}));

    // A log that cannot be opened starts nothing and fails.
    env.set("TESK_SIBLING_PRODUCT_LOG", folder + QStringLiteral("/no/such/folder/log"));
    EXPECT_FALSE(launchProgram(QStringLiteral("TeskPDF"), {"/d/a.pdf"}, {"suite=1"}, {win, 0}));
    // The property outlives this test; left on, it would make later launches in the same process
    // go to the log.
    qApp->setProperty("tesk.automation", false);
}

// A normal-mode start of a program installed through the store of installed products: the
// program gets "suite=1", the switches and the files, and the suite's current folder.
TEST(ProgramLaunch, NormalStartOfAnInstalledProgram)
{
    const QString folder = scratchFolder();
    const QString record = folder + QStringLiteral("/record.txt");
    const QString script = folder + QStringLiteral("/bin/TeskPDF");
    // The script writes to a .part file and renames it at the end, so once the record exists its
    // content is complete.
    writeFile(script, QStringLiteral("#!/bin/sh\n{ pwd; for a in \"$@\"; do echo \"$a\"; done; } > '%1.part'\n"
                                     "mv '%1.part' '%1'\n")
                          .arg(record)
                          .toUtf8());
    QFile::setPermissions(script, QFile::permissions(script) | QFileDevice::ExeOwner);
    const QString component = QString::fromLatin1(findInstaller(QStringLiteral("pdf"))->componentCode);
    // The three-argument arg() fills all places in one pass, so a percent sign in the script path
    // is not taken for another place marker.
    writeFile(folder + QStringLiteral("/products.json"),
              QStringLiteral(R"({"products": [{"ProductCode": "{P}", "UpgradeCode": "%1", "VersionString": "12.0.9426",
                 "components": {"%2": {"state": 3, "path": "%3"}}}]})")
                  .arg(QString::fromLatin1(findInstaller(QStringLiteral("pdf"))->upgradeCode), component, script)
                  .toUtf8());
    EnvScope env;
    env.set("TESK_PLATFORM_PRODUCTS", folder + QStringLiteral("/products.json"))
        .set("APPDATA", folder + QStringLiteral("/appdata"))
        .set("XDG_CONFIG_HOME", folder + QStringLiteral("/config"))
        .set("TESK_SIBLING_PRODUCT_LOG", folder + QStringLiteral("/must-not-exist"));
    const QString current = QDir::currentPath();
    // The started program inherits this folder, and the script's pwd puts it on the first line of
    // the record.
    QDir::setCurrent(folder);
    {
        SuiteApp app(StartRequest{});
        const SuiteProduct *pdf = app.catalog().product(QStringLiteral("teskpdf"));
        ASSERT_TRUE(pdf);
        EXPECT_TRUE(app.startProgram(*pdf, {folder + QStringLiteral("/a b.pdf")}, {"startmode=new"}));
        // Both products are in the catalog but have no entry in products.json, so there is no
        // installed program to start.
        EXPECT_FALSE(app.startProgram(*app.catalog().product(QStringLiteral("teskcalc")), {"/x.csv"}, {}));
        EXPECT_FALSE(app.startProgram(*app.catalog().product(QStringLiteral("teskteam")), {"/x.csv"}, {}));
    }
    QDir::setCurrent(current);
    // The start is detached and returns before the script has finished, so the record has to be
    // waited for.
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(record); }));
    // "suite=1" was not passed in above; startProgram adds it in front. The path with a space must
    // arrive as one argument, not two.
    EXPECT_EQ(QString::fromUtf8(readFile(record)).split(u'\n', Qt::SkipEmptyParts),
              (QStringList{folder, "suite=1", "startmode=new", folder + "/a b.pdf"}));
    // The log variable alone must not divert a launch while automation is off.
    EXPECT_FALSE(QFile::exists(folder + QStringLiteral("/must-not-exist")));
}
