// Install steps of TeskSuiteSetup, run as a program on archives the test builds with zip.
#include "setup_fixture.h"

#include <gtest/gtest.h>

#include <unistd.h>

using namespace setuptest;

namespace {

// Builds an installer archive, describes it in a one-step job, runs the setup program on a machine
// made for that case, and compares what it reports with what it did. An InstallRow feeds
// buildArchive and the arranged machine; installStep then takes size and checksum from the
// finished archive, and runJob returns the progress lines. Changes meant to disagree with the job
// therefore come after installStep. The other two tests look at what the called programs receive:
// their arguments, and the private folder that holds the package.
const QString kProductCode = QStringLiteral("{C0C0C0C0-1111-2222-3333-444444444444}");
const QString kProductName = QStringLiteral("TeskPDF 12.0 (Build 9512)");
// Begins with a space because it is appended straight after "installed." in the expected messages.
const QString kRestart = QStringLiteral(" Windows must be restarted to finish the installation.");

// SignedByMaker is a working runtime setup with the wrong signer. NotAProgram is plain text that
// still gets the Microsoft signature, so the run passes the signature check and fails when the
// file is started.
enum class Runtime { SignedByMicrosoft, SignedByMaker, NotAProgram };
// TwoPackages and PackageIsALink change what buildArchive packs, so size and checksum agree with
// the archive and the fault is found later. OtherContent, WrongSize and SizeBeyond64Bits make the
// job and the archive disagree after the step was computed.
enum class Download { AsBuilt, OtherContent, WrongSize, SizeBeyond64Bits, Missing, TwoPackages, PackageIsALink };

// The defaults describe an installation that succeeds on a machine without the runtime, so a row
// names just what differs. Designated initialisers must follow the order of declaration: a new
// field goes where the rows can still list their fields in that order.
struct InstallRow {
    const char *what;
    // The archive.
    QString productName = kProductName;
    QString version = QStringLiteral("12.0.9512");
    // Empty leaves the property out of the package altogether, unlike an empty version, which is
    // still written as an empty string.
    QString upgradeCode = pdfUpgradeCode();
    bool signPackage = true;
    Runtime runtime = Runtime::SignedByMicrosoft;
    Download download = Download::AsBuilt;
    // The machine.
    QString runtimeBefore = {};                               // empty: no runtime installed
    // Empty means the runtime setup registers no version, so the runtime is still missing after it
    // ran.
    QString runtimeAfter = QStringLiteral("v14.44.35211.00"); // what the redistributable installs
    QJsonArray vcredistExits = {};
    QJsonArray msiexecExits = {};
    bool withoutMsiexec = false;
    // The outcome.
    QString code = {}; // empty: success
    // Read with toInt(), which gives 0 for an absent key, so 0 also matches a line without a
    // value. -1 goes with a program that could not be started.
    int value = 0;
    // May contain %SYSTEM%, which the loop replaces with the machine's System32 path, unknown
    // while the table is built.
    QString message = {};
    // Null expects a failure line without a log path, as for failures found before any program is
    // started.
    const char *log = nullptr; // the failure's log, after the prefix
    // The programs in the order they were called; empty means that none ran.
    QStringList calls = {};
};

// Lays out the folder "TeskPDF 12" in staging, zips it and returns the archive's path. The steps
// depend on their order: the package is written, signed, then copied or replaced by a link, and
// zipped last.
QString buildArchive(const SetupMachine &machine, const InstallRow &row)
{
    const QString staging = machine.root + QStringLiteral("/staging");
    const QString top = staging + QStringLiteral("/TeskPDF 12");
    // The package is a JSON file with a Property object in place of a real MSI database; these are
    // the values the setup's product and version checks are tested with.
    QJsonObject properties{{QStringLiteral("ProductCode"), kProductCode},
                           {QStringLiteral("ProductName"), row.productName},
                           {QStringLiteral("ProductVersion"), row.version}};
    if (!row.upgradeCode.isEmpty())
        properties.insert(QStringLiteral("UpgradeCode"), row.upgradeCode);
    const QString package = top + QStringLiteral("/TeskPDF.msi");
    writeFile(package, QJsonDocument(QJsonObject{{QStringLiteral("Property"), properties}}).toJson());
    // Signing follows writing, since a signature covers the bytes the file has at that moment.
    if (row.signPackage)
        testsupport::signFile(machine.maker, package);
    const QString runtime = top + QStringLiteral("/Packages/vc_redist.x64.exe");
    // QFile::copy does not create missing folders, so the Packages folder must exist before the
    // runtime is copied into it.
    QDir().mkpath(QFileInfo(runtime).path());
    if (row.runtime == Runtime::NotAProgram)
        writeFile(runtime, "no program at all");
    else
        EXPECT_TRUE(QFile::copy(QStringLiteral(TESK_VCREDIST), runtime));
    // Everything except SignedByMaker gets the Microsoft key, the text file of NotAProgram
    // included.
    testsupport::signFile(row.runtime == Runtime::SignedByMaker ? machine.maker : machine.microsoft, runtime);
    if (row.download == Download::TwoPackages) {
        // Copied after signing, so both packages are equally valid and their number is the sole
        // reason to refuse the archive.
        EXPECT_TRUE(QFile::copy(package, top + QStringLiteral("/Other.msi")));
    }
    QStringList extra;
    if (row.download == Download::PackageIsALink) {
        // A link that points out of the private folder, stored as a link.
        QFile::remove(package);
        // The target is relative to where the package is unpacked,
        // root/windows/Temp/TeskSuiteSetup-<id>/: three steps up give root, hence
        // root/outside.txt, which the test writes. In staging the same link leads outside root,
        // which does not matter because QFile::link does not need an existing target.
        EXPECT_TRUE(QFile::link(QStringLiteral("../../../outside.txt"), package));
        // Without -y zip would follow the link and not store it as one.
        extra << QStringLiteral("-y");
    }
    const QString archive = machine.root + QStringLiteral("/downloads/TeskPDF.zip");
    // The zip tool does not create the folder of its output file.
    QDir().mkpath(QFileInfo(archive).path());
    // No folder entries, so the listing below holds files alone.
    installtest::zipWithTool(archive, staging, {QStringLiteral("TeskPDF 12")}, false, extra);
    QStringList expected{QStringLiteral("TeskPDF 12/Packages/vc_redist.x64.exe"),
                         QStringLiteral("TeskPDF 12/TeskPDF.msi")};
    if (row.download == Download::TwoPackages)
        expected << QStringLiteral("TeskPDF 12/Other.msi");
    // Checks the archive itself first, so that a wrong layout is not mistaken for a fault of the
    // setup program. Both lists are sorted because zip -r stores files in the order the folder
    // yields them.
    QStringList listed = installtest::unzipNames(archive);
    listed.sort();
    expected.sort();
    EXPECT_EQ(listed, expected);
    return archive;
}

// Runs the whole table, one machine per row, and checks the progress lines, exit code, product
// store, called programs and leftovers.
TEST(SetupInstall, Steps)
{
    const QString versionMessage = QStringLiteral(
        "The installer is of version 11.0, the suite installs only version 12.x. Nothing was installed.");
    // The runtime setup comes before msiexec, and calledPrograms is compared in that order.
    const QStringList both{QStringLiteral("vcredist"), QStringLiteral("msiexec")};
    const QStringList msiexecOnly{QStringLiteral("msiexec")};
    // The runtime rows turn on the needed v14.44.35211: v14.44.35211.00 and v14.50 skip the
    // runtime setup, v14.38.1 runs it, and v14.40 afterwards is still too old. "runtime already
    // current" carries a runtime with the wrong signer and succeeds, because a runtime that is not
    // needed is not held against the installer. Exit codes 1638, 3010 and 1641 count as success,
    // the last two with the restart notice, but 3010 does not help if the runtime is still missing
    // afterwards.
    const InstallRow rows[] = {
        {.what = "runtime missing", .message = kProductName + QStringLiteral(" installed."), .calls = both},
        {.what = "runtime already current",
         .runtime = Runtime::SignedByMaker,
         .runtimeBefore = QStringLiteral("v14.44.35211.00"),
         .message = kProductName + QStringLiteral(" installed."),
         .calls = msiexecOnly},
        {.what = "a name outside ASCII",
         .productName = QStringLiteral("TeskPDF \u00e9t\u00e9 12.0 (Build 9512)"),
         .runtimeBefore = QStringLiteral("v14.50"),
         .message = QStringLiteral("TeskPDF \u00e9t\u00e9 12.0 (Build 9512) installed."),
         .calls = msiexecOnly},
        {.what = "right size, other content",
         .download = Download::OtherContent,
         .code = QStringLiteral("checksum"),
         .message = QStringLiteral("The installer is damaged: its checksum does not match.")},
        {.what = "wrong size",
         .download = Download::WrongSize,
         .code = QStringLiteral("size"),
         .message = QStringLiteral("The installer has the wrong size.")},
        {.what = "size beyond 64 bits",
         .download = Download::SizeBeyond64Bits,
         .code = QStringLiteral("size"),
         .message = QStringLiteral("The installer has the wrong size.")},
        {.what = "two packages",
         .download = Download::TwoPackages,
         .code = QStringLiteral("unzip"),
         .message = QStringLiteral("The installer archive holds 2 MSI files in its folder, not one.")},
        {.what = "unsigned package",
         .signPackage = false,
         .code = QStringLiteral("signature"),
         .message = QStringLiteral(
             "The installer is not signed by TESK: the file is not signed (WinVerifyTrust 0x800b0100).")},
        {.what = "package is a link",
         .download = Download::PackageIsALink,
         .code = QStringLiteral("signature"),
         .message = QStringLiteral(
             "The installer is not signed by TESK: the file is not signed (WinVerifyTrust 0x800b0100).")},
        {.what = "another product",
         .upgradeCode = QStringLiteral("{11111111-2222-3333-4444-555555555555}"),
         .code = QStringLiteral("signature"),
         .message = QStringLiteral(
                        "The installer belongs to another product (UpgradeCode {11111111-2222-3333-4444-555555555555}, "
                        "expected %1).")
                        .arg(pdfUpgradeCode())},
        {.what = "no upgrade code",
         .upgradeCode = QString(),
         .code = QStringLiteral("signature"),
         .message = QStringLiteral("The installer belongs to another product (UpgradeCode none, expected %1).")
                        .arg(pdfUpgradeCode())},
        {.what = "version 11",
         .version = QStringLiteral("11.0.9000"),
         .code = QStringLiteral("version"),
         .value = 11,
         .message = versionMessage},
        {.what = "no version",
         .productName = QStringLiteral("TeskPDF"),
         .version = QString(),
         .code = QStringLiteral("version"),
         .message = QStringLiteral("The installer carries no version. Nothing was installed.")},
        {.what = "runtime not signed by Microsoft",
         .runtime = Runtime::SignedByMaker,
         .code = QStringLiteral("signature"),
         .message =
             QStringLiteral(
                 "The Visual C++ runtime of the installer is not signed by Microsoft: the signer is not Microsoft "
                 "(CN=%1, O=%2).")
                 .arg(makerSignerIdentity().commonName, makerSignerIdentity().organisation)},
        {.what = "runtime setup finds a newer one",
         .vcredistExits = {1638},
         .message = kProductName + QStringLiteral(" installed."),
         .calls = both},
        {.what = "runtime setup needs a restart",
         .vcredistExits = {3010},
         .message = kProductName + QStringLiteral(" installed.") + kRestart,
         .calls = both},
        {.what = "runtime still too old",
         .runtimeBefore = QStringLiteral("v14.38.1"),
         .runtimeAfter = QStringLiteral("v14.40"),
         .code = QStringLiteral("vcredist"),
         .message = QStringLiteral(
             "After its setup the Visual C++ runtime is v14.40, the installer needs v14.44.35211 or newer."),
         .log = "vcredist.log",
         .calls = {QStringLiteral("vcredist")}},
        {.what = "runtime still missing",
         .runtimeAfter = QString(),
         .vcredistExits = {3010},
         .code = QStringLiteral("vcredist"),
         .value = 3010,
         .message = QStringLiteral(
             "After its setup the Visual C++ runtime is missing, the installer needs v14.44.35211 or newer."),
         .log = "vcredist.log",
         .calls = {QStringLiteral("vcredist")}},
        {.what = "runtime setup fails",
         .vcredistExits = {1603},
         .code = QStringLiteral("vcredist"),
         .value = 1603,
         .message = QStringLiteral("The Visual C++ runtime setup ended with error 1603."),
         .log = "vcredist.log",
         .calls = {QStringLiteral("vcredist")}},
        {.what = "runtime setup does not start",
         .runtime = Runtime::NotAProgram,
         .code = QStringLiteral("vcredist"),
         .value = -1,
         .message = QStringLiteral("The Visual C++ runtime setup vc_redist.x64.exe could not be started."),
         .log = "vcredist.log"},
        {.what = "msiexec fails",
         .msiexecExits = {1603},
         .code = QStringLiteral("msi"),
         .value = 1603,
         .message = QStringLiteral("Windows Installer ended with error 1603."),
         .log = "install.log",
         .calls = both},
        {.what = "msiexec needs a restart",
         .msiexecExits = {1641},
         .message = kProductName + QStringLiteral(" installed.") + kRestart,
         .calls = both},
        {.what = "no msiexec",
         .withoutMsiexec = true,
         .code = QStringLiteral("msi"),
         .value = -1,
         .message = QStringLiteral("Windows Installer (%SYSTEM%/msiexec.exe) could not be started."),
         .log = "install.log",
         .calls = {QStringLiteral("vcredist")}},
    };
    for (const InstallRow &row : rows) {
        SCOPED_TRACE(row.what);
        // A new machine for each row, so products, call log and registry of one row cannot reach
        // the next.
        SetupMachine machine;
        const QString outside = machine.root + QStringLiteral("/outside.txt");
        // The file the link of PackageIsALink would reach; its content is compared again at the
        // end of the row.
        writeFile(outside, "outside");
        if (!row.runtimeBefore.isEmpty())
            machine.setRuntimeVersion(row.runtimeBefore);
        // The exit codes are passed on even when empty, while the version is left out when the row
        // has none.
        QJsonObject vcredist{{QStringLiteral("exitCodes"), row.vcredistExits}};
        if (!row.runtimeAfter.isEmpty())
            vcredist.insert(QStringLiteral("version"), row.runtimeAfter);
        machine.setPrograms(
            QJsonObject{{QStringLiteral("vcredist"), vcredist},
                        {QStringLiteral("msiexec"), QJsonObject{{QStringLiteral("exitCodes"), row.msiexecExits}}}});
        if (row.withoutMsiexec)
            QFile::remove(machine.system + QStringLiteral("/msiexec.exe"));

        const QString archive = buildArchive(machine, row);
        // Size and checksum are read from the archive here, so it must be complete by now and the
        // changes below must stay after this line.
        QJsonObject step = installStep(QStringLiteral("pdf"), archive);
        if (row.download == Download::OtherContent) {
            QByteArray bytes = readFile(archive);
            // Flipping one bit of the last byte keeps the length, so the size check passes and the
            // checksum has to catch it.
            bytes[bytes.size() - 1] = char(bytes[bytes.size() - 1] ^ 1);
            writeFile(archive, bytes);
        } else if (row.download == Download::WrongSize) {
            // The job claims one byte more than the untouched file has.
            step.insert(QStringLiteral("size"), step.value(QStringLiteral("size")).toDouble() + 1);
        } else if (row.download == Download::SizeBeyond64Bits) {
            // Far above the largest 64-bit integer, about 1.8e19, so it must be refused as a wrong
            // size and not wrap or be cut to some valid one.
            step.insert(QStringLiteral("size"), 1e300);
        } else if (row.download == Download::Missing) {
            QFile::remove(archive);
        }
        const SetupRun run = machine.runJob(machine.writeJob({step}));

        // Start, result and finish; the indexes below rely on these three. A failed ASSERT leaves
        // the test function, so the remaining rows are not run.
        ASSERT_EQ(run.objects.size(), 3);
        // The whole line is compared, which fixes key order and the count of steps from 0. It
        // names the install log even in rows that fail before msiexec runs.
        EXPECT_EQ(machine.normalisedLines(run).first(),
                  QStringLiteral(R"({"installer":"pdf","log":"LOG/pdf-install.log","state":"installing","step":0})"));
        const QJsonObject &result = run.objects[1];
        if (row.code.isEmpty()) {
            EXPECT_EQ(run.exitCode, 0);
            EXPECT_EQ(result.value("state").toString(), QStringLiteral("done"));
            EXPECT_FALSE(result.contains(QStringLiteral("code")));
            EXPECT_EQ(machine.normalisedLog(result), QStringLiteral("LOG/pdf-install.log"));
            // Compared as raw bytes, with the line feeds on both sides, so that nothing can follow
            // the final line.
            EXPECT_TRUE(run.bytes.endsWith("\n{\"ok\":true,\"state\":\"finished\"}\n"));
            EXPECT_EQ(machine.installedProducts(), QStringList{kProductCode + QLatin1Char(' ') + row.version});
            EXPECT_EQ(
                SetupMachine::jq(QStringLiteral(".products[0].InstalledProductName"), machine.path("products.json")),
                QStringList{row.productName});
        } else {
            EXPECT_EQ(run.exitCode, 1);
            EXPECT_EQ(result.value("state").toString(), QStringLiteral("failed"));
            EXPECT_EQ(result.value("code").toString(), row.code);
            EXPECT_EQ(result.value("value").toInt(), row.value);
            // A missing log gives an empty string, which equals the null QString expected here.
            EXPECT_EQ(machine.normalisedLog(result),
                      row.log ? QStringLiteral("LOG/pdf-") + QLatin1String(row.log) : QString());
            // The extra parentheses keep the commas inside the braces from splitting the macro's
            // arguments.
            EXPECT_EQ(run.objects[2], (QJsonObject{{QStringLiteral("ok"), false},
                                                   {QStringLiteral("state"), QStringLiteral("finished")}}));
            // A failure at any step leaves the product store empty, also when msiexec did run and
            // ended with 1603.
            EXPECT_TRUE(machine.installedProducts().isEmpty());
        }
        // Replaces in a copy, because QString::replace changes its object and the row is const.
        const QString message = QString(row.message).replace(QStringLiteral("%SYSTEM%"), machine.system);
        EXPECT_EQ(result.value("message").toString(), message);
        EXPECT_TRUE(run.bytes.contains(message.toUtf8())); // UTF-8, not escaped
        EXPECT_EQ(machine.calledPrograms(), row.calls);
        // A program that ran left the log the line names.
        if (row.log && row.value != -1) {
            EXPECT_TRUE(QFileInfo::exists(result.value("log").toString()));
        }
        // The private folder is gone after success and failure alike.
        EXPECT_TRUE(QDir(machine.temp).isEmpty());
        EXPECT_EQ(readFile(outside), QByteArray("outside"));
    }
}

// Checks the full command lines of both programs and that their logs share one prefix.
TEST(SetupInstall, ProgramsGetTheirArguments)
{
    SetupMachine machine;
    machine.setPrograms(QJsonObject{
        {QStringLiteral("vcredist"), QJsonObject{{QStringLiteral("version"), QStringLiteral("14.44.35211")}}}});
    const SetupRun run = machine.runJob(
        machine.writeJob({installStep(QStringLiteral("pdf"), buildArchive(machine, InstallRow{"args"}))}));
    ASSERT_EQ(run.exitCode, 0);
    // Cuts the 11 characters of "install.log" off the reported path, leaving the logs folder plus
    // a start such as 20300102-030405-pdf-. Both programs' logs are then expected to begin with
    // it.
    const QString prefix = run.objects[0].value("log").toString().chopped(QStringLiteral("install.log").size());
    // tojson writes each argument list as one string on one line, so there is one list element per
    // call.
    const QStringList calls = SetupMachine::jq(QStringLiteral(".args | tojson"), machine.path("calls.log"));
    ASSERT_EQ(calls.size(), 2);
    EXPECT_EQ(calls[0], QStringLiteral(R"(["/install","/quiet","/norestart","/log","%1vcredist.log"])").arg(prefix));
    // Parsed and compared one by one, because the package path contains a random id that a fixed
    // string cannot match.
    const QJsonArray msiexec = QJsonDocument::fromJson(calls[1].toUtf8()).array();
    ASSERT_EQ(msiexec.size(), 6);
    EXPECT_EQ(msiexec[0].toString(), QStringLiteral("/i"));
    // The anchored pattern must cover the whole path, which shows that the package lies directly
    // in the private folder, without the archive's "TeskPDF 12" level. The temp path is escaped
    // since it may hold characters with a meaning in patterns.
    EXPECT_TRUE(
        QRegularExpression(
            QRegularExpression::anchoredPattern(
                QRegularExpression::escape(machine.temp)
                + QStringLiteral(
                    "/TeskSuiteSetup-[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}/TeskPDF\\.msi")))
            .match(msiexec[1].toString())
            .hasMatch())
        << msiexec[1].toString().toStdString();
    EXPECT_EQ(msiexec[2].toString(), QStringLiteral("/qn"));
    EXPECT_EQ(msiexec[3].toString(), QStringLiteral("/norestart"));
    EXPECT_EQ(msiexec[4].toString(), QStringLiteral("/l*v"));
    EXPECT_EQ(msiexec[5].toString(), prefix + QStringLiteral("install.log"));
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("^\\d{8}-\\d{6}-pdf-$")).match(QFileInfo(prefix).fileName()).hasMatch())
        << prefix.toStdString();
    EXPECT_EQ(QFileInfo(prefix).path(), machine.logsFolder());
    EXPECT_EQ(SetupMachine::jq(QStringLiteral(".products[0].InstallDate"), machine.path("products.json")),
              QStringList{QDate::currentDate().toString(QStringLiteral("yyyyMMdd"))});
}

} // namespace

namespace {

// Three cases of where the private folder is made: the Windows Temp folder, the user's own
// temporary folder when that is absent, and a refusal when neither will do.
TEST(SetupInstall, PrivateFolder)
{
    // A msiexec that writes the mode and the path of the package's folder.
    const auto recordingMsiexec = [](const SetupMachine &machine) {
        const QString msiexec = machine.system + QStringLiteral("/msiexec.exe");
        QFile::remove(msiexec);
        // $2 is the package path, since msiexec is called with /i first. The script records the
        // folder while the setup still needs it; afterwards it would be deleted. It installs
        // nothing, so these cases do not look at the product store. QString::arg replaces %1 and
        // leaves %a and %n for stat.
        writeFile(msiexec, QStringLiteral("#!/bin/sh\nstat -c '%a %n' \"$(dirname \"$2\")\" > \"%1/mode.txt\"\n")
                               .arg(machine.root)
                               .toUtf8());
        // A newly written file has no execute permission, and without it the script could not be
        // started.
        QFile::setPermissions(msiexec, QFile::permissions(msiexec) | QFileDevice::ExeOwner);
    };
    // Appended to machine.root below, which gives the /tmp folder that the environment passes as
    // TMPDIR, with one subfolder per user id.
    const QString privateTemp = QStringLiteral("/tmp/tesk-%1").arg(getuid());
    {
        SCOPED_TRACE("only the user running the setup may enter it");
        SetupMachine machine;
        // The runtime is already current, so msiexec is the one program this case needs.
        machine.setRuntimeVersion(QStringLiteral("v14.44.35211"));
        recordingMsiexec(machine);
        const SetupRun run = machine.runJob(
            machine.writeJob({installStep(QStringLiteral("pdf"), buildArchive(machine, InstallRow{"mode"}))}));
        EXPECT_EQ(run.exitCode, 0);
        const QString mode = QString::fromUtf8(readFile(machine.root + QStringLiteral("/mode.txt")));
        // Mode 700 gives the owner full access and group and others none.
        EXPECT_TRUE(mode.startsWith(QStringLiteral("700 ") + machine.temp + QStringLiteral("/TeskSuiteSetup-")))
            << mode.toStdString();
        EXPECT_TRUE(QDir(machine.temp).isEmpty());
    }
    {
        // A user who may not write the Windows folder's Temp.
        SCOPED_TRACE("without the Windows folder's Temp, in the user's private temporary folder");
        SetupMachine machine;
        machine.setRuntimeVersion(QStringLiteral("v14.44.35211"));
        recordingMsiexec(machine);
        const QString archive = buildArchive(machine, InstallRow{"user temp"});
        // Removed after the archive was built; the archive lies in the downloads folder and is not
        // affected.
        QDir(machine.temp).removeRecursively();
        const SetupRun run = machine.runJob(machine.writeJob({installStep(QStringLiteral("pdf"), archive)}));
        EXPECT_EQ(run.exitCode, 0);
        const QString mode = QString::fromUtf8(readFile(machine.root + QStringLiteral("/mode.txt")));
        EXPECT_TRUE(
            mode.startsWith(QStringLiteral("700 ") + machine.root + privateTemp + QStringLiteral("/TeskSuiteSetup-")))
            << mode.toStdString();
        EXPECT_TRUE(QDir(machine.root + privateTemp).isEmpty());
    }
    {
        SCOPED_TRACE("it cannot be created");
        SetupMachine machine;
        const QString archive = buildArchive(machine, InstallRow{"no temp"});
        QDir(machine.temp).removeRecursively();
        // The user's temporary folder is not private either: nothing to fall back to.
        QDir().mkpath(machine.root + privateTemp);
        // Mode 705: the owner can still write, so it is the access given to others that must rule
        // the folder out.
        QFile::setPermissions(machine.root + privateTemp, QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                              | QFileDevice::ExeOwner | QFileDevice::ReadOther
                                                              | QFileDevice::ExeOther);
        const SetupRun run = machine.runJob(machine.writeJob({installStep(QStringLiteral("pdf"), archive)}));
        EXPECT_EQ(run.exitCode, 1);
        ASSERT_EQ(run.objects.size(), 3);
        EXPECT_EQ(run.objects[1].value("code").toString(), QStringLiteral("read"));
        // The message names the folder in the Windows Temp, not the one tried as a fallback. The
        // 36 characters are the id's 32 hex digits and 4 hyphens.
        EXPECT_TRUE(QRegularExpression(
                        QRegularExpression::anchoredPattern(
                            QStringLiteral("The private folder %1/TeskSuiteSetup-[-0-9a-f]{36} cannot be created\\.")
                                .arg(QRegularExpression::escape(machine.temp))))
                        .match(run.objects[1].value("message").toString())
                        .hasMatch())
            << run.objects[1].value("message").toString().toStdString();
        // Without a private folder neither the runtime setup nor msiexec is started, although no
        // runtime is installed here.
        EXPECT_TRUE(machine.calledPrograms().isEmpty());
    }
}

} // namespace
