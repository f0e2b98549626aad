// TeskUpdater's argument check, "verify", "server" (and no mode) and the program mode, run as
// a program.
#include "tests/apps/install/updater/updater_fixture.h"

#include <QDateTime>
#include <QFile>

using namespace updatertest;

namespace {

// Runs the updater as a separate process on an arranged machine and compares what is left behind:
// exit code, output, log lines, msiexec calls, service state and started programs. A test writes a
// package of a chosen kind, arranges msiexec's codes or the services where it needs them, runs the
// program, then reads the logs. Expected log lines are templates whose %PKG%, %COPY% and %BASE%
// are filled in by withPackage just before the comparison, since the paths depend on the machine.
// Tests that share one machine between runs must remove logs and markers themselves, or an earlier
// run's traces would count for the next.
const QString kCopyLine = QStringLiteral("TeskUpdater: Copy of \"%PKG%\" to check and install: \"%COPY%\"");
// Complete once built, with no %PKG% or %COPY% left in it, so it can be looked up in a log as it
// stands. It is the line that shows the signature check passed, and it stands before the "Install"
// line.
const QString kInstallerLine = QStringLiteral("TeskUpdater: Installer signed by TESK (CN=%1, O=%2, C=%3)")
                                   .arg(makerSignerIdentity().commonName, makerSignerIdentity().organisation,
                                        makerSignerIdentity().country);

// The usage text: how the program is called, and every exit code as a caller sees it.
void expectUsage(const QByteArray &err)
{
    // The text must be at the very start of standard error, but may be followed by more: the run
    // with "--help" adds its refusal line after it.
    EXPECT_TRUE(
        err.startsWith("usage: TeskUpdater PACKAGE [verify | server | return ORDER | MODE PROGRAM]\nexit codes:\n"))
        << err.toStdString();
    // Each code is looked up at the start of its own line, with the blank after it, so a longer
    // number cannot match by its first digits. A negative code is listed as the caller sees it and
    // then as the program means it: -100 & 0xff is 156, which gives "\n  156 (-100) ", and -103
    // gives "\n  153 (-103) ". Zero has no second form.
    for (const int code : {0, -100, -102, -103, -110, -111, -112, -113, -115}) {
        const QByteArray named = code == 0
                                     ? QByteArray("\n  0 ")
                                     : "\n  " + QByteArray::number(seen(code)) + " (" + QByteArray::number(code) + ") ";
        EXPECT_TRUE(err.contains(named)) << code;
    }
}

// Missing still yields a path, but no file stands there. Other is properly signed, only by a firm
// that is not the maker, so it tests the signer's identity and not the signature.
enum class Package { Maker, Other, Unsigned, Missing };

// The server package at a fixed place, signed as asked.
QString writeServerPackage(const UpdaterMachine &machine, Package kind)
{
    // The blank in the name makes each run prove that the path survives as one argument.
    const QString file = machine.root + QStringLiteral("/server package.msi");
    // Removed first because Missing writes nothing: without this, the package of an earlier row
    // would still be there.
    QFile::remove(file);
    const QJsonObject properties{
        {QStringLiteral("ProductCode"), QStringLiteral("{11111111-2222-3333-4444-555555555555}")},
        {QStringLiteral("UpgradeCode"), QLatin1String(serverUpgradeCode)},
        {QStringLiteral("ProductName"), QStringLiteral("TeskDesigner Server 2027")},
        {QStringLiteral("ProductVersion"), QStringLiteral("12.0.9600")}};
    // The properties are the same in every kind that writes a file, so a different outcome can
    // come only from the signature.
    switch (kind) {
    case Package::Maker: machine.writePackage(file, properties, &machine.maker); break;
    case Package::Other: machine.writePackage(file, properties, &machine.other); break;
    case Package::Unsigned: machine.writePackage(file, properties, nullptr); break;
    case Package::Missing: break;
    }
    return file;
}

// Fills the placeholders of expected log lines. The list is taken by value because
// replaceInStrings changes it in place, so the caller's templates stay reusable.
QStringList withPackage(QStringList lines, const UpdaterMachine &machine, const QString &file)
{
    // %COPY% becomes a path with the folder's UUID as X, which is also what logLines makes of the
    // real log, so the two compare equal although each run has a new UUID. %BASE% is the parent of
    // the folder that holds the updater.
    return lines.replaceInStrings(QStringLiteral("%PKG%"), file)
        .replaceInStrings(QStringLiteral("%COPY%"), machine.privateCopy())
        .replaceInStrings(QStringLiteral("%BASE%"), machine.root + QStringLiteral("/server"));
}

// Gives each test a machine of its own, but all rows within one test share it.
class UpdaterModes : public ::testing::Test {
protected:
    QString package(Package kind) const { return writeServerPackage(machine, kind); }

    // A program that writes "marker" into its working folder; its folder is not on PATH.
    QString program() const
    {
        // The script writes to a relative path, so the marker turns up beside it only if the
        // updater starts the program with the program's own folder as working folder. The blank in
        // the folder's name also tests that the path is not split.
        const QString file = machine.root + QStringLiteral("/suite app/TeskSuite");
        writeFile(file, "#!/bin/sh\necho started > marker\n");
        QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return file;
    }
    QString marker() const { return machine.root + QStringLiteral("/suite app/marker"); }

    UpdaterMachine machine;
};

// "verify" answers only by exit code and standard output: it writes no log and runs no msiexec,
// whatever the verdict. Too few or too many arguments give -100 before anything is done with the
// package.
TEST_F(UpdaterModes, ArgumentCountAndVerify)
{
    struct Row {
        const char *name;
        // An empty list runs the program with no argument at all, although a package is written
        // all the same.
        QStringList arguments; // %PKG% stands for the package
        Package package;
        int exitCode;
        QString out;
    };
    const SignerIdentity &maker = makerSignerIdentity();
    // A wrong signer, no signature and no file share the code -103 and are told apart only by the
    // text on standard output.
    const QList<Row> rows = {
        {"no arguments", {}, Package::Maker, -100, QString()},
        {"four arguments",
         {QStringLiteral("%PKG%"), QStringLiteral("server"), QStringLiteral("x"), QStringLiteral("y")},
         Package::Maker,
         -100,
         QString()},
        {"good package",
         {QStringLiteral("%PKG%"), QStringLiteral("verify")},
         Package::Maker,
         0,
         QStringLiteral("accepted: signed by TESK (CN=%1, O=%2, C=%3)\n")
             .arg(maker.commonName, maker.organisation, maker.country)},
        {"other signer",
         {QStringLiteral("%PKG%"), QStringLiteral("verify")},
         Package::Other,
         -103,
         QStringLiteral("rejected: the signer is not TESK (CN=Other Firm, O=Other Firm, C=US)\n")},
        {"unsigned",
         {QStringLiteral("%PKG%"), QStringLiteral("verify"), QString()},
         Package::Unsigned,
         -103,
         QStringLiteral("rejected: the file is not signed (WinVerifyTrust 0x800b0100)\n")},
        {"missing",
         {QStringLiteral("%PKG%"), QStringLiteral("verify")},
         Package::Missing,
         -103,
         QStringLiteral("rejected: the file does not exist\n")},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        QFile::remove(machine.root + QStringLiteral("/server package.msi"));
        const QString file = package(row.package);
        // The row is const and replaceInStrings works in place, hence the copy.
        const UpdaterRun run = machine.run(QStringList(row.arguments).replaceInStrings(QStringLiteral("%PKG%"), file));
        EXPECT_EQ(run.exitCode, seen(row.exitCode));
        EXPECT_EQ(QString::fromUtf8(run.out), row.out);
        EXPECT_FALSE(QFileInfo::exists(machine.serverLog()));
        EXPECT_FALSE(QFileInfo::exists(machine.programLog()));
        // The machine's call log is not cleared between rows, so this also confirms that no
        // earlier row ran msiexec.
        EXPECT_TRUE(machine.msiexecCalls().isEmpty());
        // Only a call of the wrong length gets the usage text; "verify" answers on standard output.
        if (row.exitCode == -100)
            expectUsage(run.err);
        else
            EXPECT_EQ(run.err, QByteArray());
    }
    // An option where the package belongs: the usage text, and the package is refused in one
    // line that names the log.
    const UpdaterRun run = machine.run({QStringLiteral("--help")});
    // One argument is a valid count, so this is not -100: "--help" is taken as a package path
    // without a mode, and fails as a file that does not exist. The log named is therefore the
    // server one.
    EXPECT_EQ(run.exitCode, seen(-103));
    expectUsage(run.err);
    EXPECT_TRUE(run.err.endsWith("\nTeskUpdater: \"--help\" is not installed: the file does not exist (log: "
                                 + machine.serverLog().toUtf8() + ")\n"))
        << run.err.toStdString();
}

// Installation and service start are separate steps: the start is tried even when msiexec fails or
// the package is refused, so that a failed update does not leave the server down. The exit code
// still reports the failure: 1603 from msiexec gives -102 with the service running, and an
// unsigned package gives -103 with the service running. A good installation followed by a failed
// start also gives -102, while a service that is absent or already running counts as success.
TEST(UpdaterServerMode, InstallsThenStartsTheService)
{
    struct Row {
        const char *name;
        QStringList mode; // absent: no mode
        Package package;
        // Empty for the unsigned package, where msiexec is not reached.
        QList<int> msiexec;
        QJsonObject services; // empty: the service is stopped
        int exitCode;
        QStringList lines;  // after the line "Install" (or "is not installed")
        QString stateAfter; // "null": there is no such service
    };
    const QString trying = QStringLiteral("TeskUpdater: Try to start the service \"TeskDesigner Server 2027\"");
    const QString started = QStringLiteral("TeskUpdater: The service has been started");
    const QString success = QStringLiteral("TeskUpdater: Installation success");
    // Wraps one service's members in the layout of services.json. An "openError" in here belongs
    // to the service, whereas the row "manager open error" puts it at the top level, where it
    // belongs to the service control manager.
    const auto service = [](const QJsonObject &members) {
        return QJsonObject{{QStringLiteral("services"), QJsonObject{{kService, members}}}};
    };
    // The lines are compared in full and in order, so a row also fixes what must not be logged: no
    // "started" line after an error, for example.
    const QList<Row> rows = {
        {"installed and started",
         {QStringLiteral("server")},
         Package::Maker,
         {0},
         {},
         0,
         {success, trying, started},
         QStringLiteral("running")},
        {"no mode", {}, Package::Maker, {0}, {}, 0, {success, trying, started}, QStringLiteral("running")},
        {"installation fails",
         {QStringLiteral("server")},
         Package::Maker,
         {1603},
         {},
         -102,
         {QStringLiteral("TeskUpdater: Installation failed with code [1603]"), trying, started},
         QStringLiteral("running")},
        {"no service",
         {QStringLiteral("server")},
         Package::Maker,
         {0},
         QJsonObject{{QStringLiteral("services"), QJsonObject()}},
         0,
         {success, trying,
          QStringLiteral("TeskUpdater: The service \"TeskDesigner Server 2027\" is not installed; nothing to start")},
         QStringLiteral("null")},
        {"service runs already",
         {QStringLiteral("server")},
         Package::Maker,
         {0},
         service({{QStringLiteral("state"), QStringLiteral("running")}}),
         0,
         {success, trying, QStringLiteral("TeskUpdater: The service runs already")},
         QStringLiteral("running")},
        {"start error",
         {QStringLiteral("server")},
         Package::Maker,
         {0},
         service({{QStringLiteral("state"), QStringLiteral("stopped")}, {QStringLiteral("startError"), 1053}}),
         -102,
         {success, trying, QStringLiteral("TeskUpdater: The start of the service failed: error 1053")},
         QStringLiteral("stopped")},
        {"service open error",
         {QStringLiteral("server")},
         Package::Maker,
         {0},
         service({{QStringLiteral("state"), QStringLiteral("stopped")}, {QStringLiteral("openError"), 5}}),
         -102,
         {success, trying,
          QStringLiteral("TeskUpdater: The service \"TeskDesigner Server 2027\" cannot be opened: error 5")},
         QStringLiteral("stopped")},
        {"manager open error",
         {QStringLiteral("server")},
         Package::Maker,
         {0},
         QJsonObject{{QStringLiteral("openError"), 5},
                     {QStringLiteral("services"),
                      QJsonObject{{kService, QJsonObject{{QStringLiteral("state"), QStringLiteral("stopped")}}}}}},
         -102,
         {success, trying, QStringLiteral("TeskUpdater: The service control manager cannot be opened: error 5")},
         QStringLiteral("stopped")},
        {"unsigned package",
         {QStringLiteral("server")},
         Package::Unsigned,
         {},
         {},
         -103,
         {trying, started},
         QStringLiteral("running")},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        UpdaterMachine machine; // each row on a machine of its own
        // An empty object keeps the stopped service that the machine's constructor arranged. The
        // "no service" row is not empty in this sense, as it holds the key "services" with nothing
        // in it, so it does replace that state.
        if (!row.services.isEmpty())
            machine.setServices(row.services);
        machine.setMsiexecCodes(row.msiexec);
        const QString file = writeServerPackage(machine, row.package);
        // With an empty mode the package is the only argument, and the expectations are the same
        // as for "server".
        const UpdaterRun run = machine.run(QStringList{file} + row.mode);
        EXPECT_EQ(run.exitCode, seen(row.exitCode));
        QStringList expected = {QStringLiteral("TeskUpdater: base path \"%BASE%\""), kCopyLine};
        // Rows here use only Maker and Unsigned. Only the first gets as far as the signer line and
        // msiexec; both have the copy line before, because the signature is checked on the private
        // copy.
        if (row.package == Package::Maker) {
            expected << kInstallerLine << QStringLiteral("TeskUpdater: Install \"%COPY%\"");
            EXPECT_EQ(machine.msiexecCalls(),
                      QStringList{QStringLiteral("/passive /norestart /i ") + machine.privateCopy()});
        } else {
            // The refusal names the caller's path, not the private copy, which means nothing to
            // the caller.
            expected << QStringLiteral(
                "TeskUpdater: \"%PKG%\" is not installed: the file is not signed (WinVerifyTrust 0x800b0100)");
            EXPECT_TRUE(machine.msiexecCalls().isEmpty());
        }
        // The private copy is gone; a failed run says so in one line that names the log.
        EXPECT_TRUE(QDir(machine.temp()).isEmpty());
        if (row.exitCode == 0)
            EXPECT_EQ(run.err, QByteArray());
        else
            EXPECT_EQ(run.err.count('\n'), 1) << run.err.toStdString();
        EXPECT_EQ(UpdaterMachine::logLines(machine.serverLog()), withPackage(expected + row.lines, machine, file));
        EXPECT_FALSE(QFileInfo::exists(machine.programLog()));
        EXPECT_EQ(machine.serviceState(), row.stateAfter);
    }
}

TEST_F(UpdaterModes, LogLinesCarryQtTextDateStamps)
{
    // Bracketed by the clock before and after the run (the stamp has whole seconds), so no
    // bound on how long the run may take.
    QDateTime before = QDateTime::currentDateTime();
    // Drops the milliseconds. Otherwise a run begun at 10:00:05.700 and stamped 10:00:05 would
    // seem to be logged before it began. The upper bound needs no such step, since cutting a stamp
    // down can only make it earlier.
    before.setTime(QTime(before.time().hour(), before.time().minute(), before.time().second()));
    machine.run({package(Package::Maker)});
    const QDateTime after = QDateTime::currentDateTime();
    const QString text = QString::fromUtf8(readFile(machine.serverLog()));
    ASSERT_TRUE(text.endsWith(QLatin1Char('\n')));
    const QString first = text.section(QLatin1Char('\n'), 0, 0);
    // Everything before the first " - " is the stamp, the same cut that logLines makes.
    const QString stamp = first.section(QStringLiteral(" - "), 0, 0);
    const QDateTime when = QDateTime::fromString(stamp, Qt::TextDate);
    ASSERT_TRUE(when.isValid()) << stamp.toStdString();
    // Parsing alone could accept a looser spelling; writing the date out again and getting the
    // same text proves the exact format.
    EXPECT_EQ(when.toString(Qt::TextDate), stamp);
    EXPECT_GE(when, before);
    EXPECT_LE(when, after);
}

// In this mode a successful installation runs msiexec twice with the same arguments, but logs one
// "Install" line. A refused package still lets the program start, so the user gets the application
// back, and the exit code is -103. The word "Server" lands here too, because the mode "server" is
// matched with its case.
TEST_F(UpdaterModes, ProgramMode)
{
    struct Row {
        const char *name;
        QString mode;
        Package package;
        bool withProgram;
        int exitCode;
        // Two for an accepted package, none for a refused one; the two calls are identical.
        int msiexecCalls;
        bool started;
        QStringList lines; // after the base path line
    };
    const QString installer = kInstallerLine;
    const QString install = QStringLiteral("TeskUpdater: Install \"%COPY%\"");
    const QString copy = kCopyLine;
    const QString trying = QStringLiteral("TeskUpdater: Try to start the application");
    const QList<Row> rows = {
        {"installed and started",
         QStringLiteral("app"),
         Package::Maker,
         true,
         0,
         2,
         true,
         {copy, installer, install, QStringLiteral("TeskUpdater: Installation success"), trying}},
        {"Server is a program mode word",
         QStringLiteral("Server"),
         Package::Maker,
         true,
         0,
         2,
         true,
         {copy, installer, install, QStringLiteral("TeskUpdater: Installation success"), trying}},
        {"no program",
         QStringLiteral("app"),
         Package::Maker,
         false,
         -102,
         2,
         false,
         {copy, installer, install, QStringLiteral("TeskUpdater: Installation success"), trying,
          QStringLiteral("TeskUpdater: The start of the application failed"),
          QStringLiteral("TeskUpdater: Installation failed with code [0]")}},
        {"unsigned package",
         QStringLiteral("app"),
         Package::Unsigned,
         true,
         -103,
         0,
         true,
         {copy,
          QStringLiteral("TeskUpdater: \"%PKG%\" is not installed: the file is not signed (WinVerifyTrust 0x800b0100)"),
          trying}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // The rows share one machine. An old call log would spoil the count, an old program log
        // the exact comparison of lines, and an old marker would pass for a started program.
        QFile::remove(machine.path("calls.log"));
        QFile::remove(machine.programLog());
        QFile::remove(marker());
        const QString file = package(row.package);
        // Always three arguments: a row without a program passes an empty third one.
        const UpdaterRun run = machine.run({file, row.mode, row.withProgram ? program() : QString()});
        EXPECT_EQ(run.exitCode, seen(row.exitCode));
        const QStringList calls = machine.msiexecCalls();
        // The list constructor repeats the line msiexecCalls times, so 0 gives an empty list and 2
        // gives two equal calls.
        EXPECT_EQ(calls,
                  QStringList(row.msiexecCalls, QStringLiteral("/passive /norestart /i ") + machine.privateCopy()));
        // The program is detached and may write its marker after the updater has ended, so the
        // test waits for it. Waiting also keeps a late marker from appearing in the next row,
        // where "no program" expects none.
        if (row.started)
            EXPECT_TRUE(waitForFile(marker()));
        else
            EXPECT_FALSE(QFileInfo::exists(marker()));
        EXPECT_EQ(
            UpdaterMachine::logLines(machine.programLog()),
            withPackage(QStringList{QStringLiteral("TeskUpdater: base path \"%BASE%\"")} + row.lines, machine, file));
        EXPECT_FALSE(QFileInfo::exists(machine.serverLog()));
    }
}

// Unlike a refused package, a package that msiexec fails to install keeps the program from
// starting.
TEST_F(UpdaterModes, ProgramModeFailedInstallationStartsNothing)
{
    // The first list fails at the first msiexec call, the second passes it and fails at the
    // second, so both calls are shown to matter.
    for (const QList<int> &codes : {QList<int>{1603}, QList<int>{0, 1618}}) {
        QFile::remove(machine.programLog());
        machine.setMsiexecCodes(codes);
        const QString file = package(Package::Maker);
        const UpdaterRun run = machine.run({file, QStringLiteral("app"), program()});
        EXPECT_EQ(run.exitCode, seen(-102));
        // The failure must be the last line, so no attempt to start the program follows it. The
        // code logged is that of the failing call, 1603 or 1618, while the exit code is -102 for
        // both.
        EXPECT_EQ(UpdaterMachine::logLines(machine.programLog()).constLast(),
                  QStringLiteral("TeskUpdater: Installation failed with code [%1]").arg(codes.constLast()));
        EXPECT_FALSE(QFileInfo::exists(marker()));
    }
}

} // namespace

namespace {

// msiexec runs only from the system folder (by default the updater's own folder, as the install
// lays it out), by its absolute path: the fake ones in the working folder and on PATH never
// run, also when the system folder holds none.
TEST(UpdaterServerMode, MsiexecOnlyFromTheSystemFolder)
{
    for (const bool besideTheUpdater : {true, false}) {
        SCOPED_TRACE(besideTheUpdater ? "msiexec beside the updater" : "no msiexec in the system folder");
        UpdaterMachine machine;
        // Leaves only the fake programs to be found, so a search through the working folder or
        // PATH would run one and leave its mark.
        if (!besideTheUpdater)
            QFile::remove(machine.bin + QStringLiteral("/msiexec.exe"));
        // Both modes run on the same machine, which is why the logs are removed before each and
        // the msiexec calls are added up at the end.
        for (const QStringList &mode :
             {QStringList{QStringLiteral("server")}, QStringList{QStringLiteral("app"), QString()}}) {
            QFile::remove(machine.serverLog());
            QFile::remove(machine.programLog());
            const UpdaterRun run = machine.run(QStringList{writeServerPackage(machine, Package::Maker)} + mode);
            const QStringList lines = UpdaterMachine::logLines(
                mode[0] == QLatin1String("server") ? machine.serverLog() : machine.programLog());
            // Success is read from the log and not from the exit code: the "app" run has no
            // program to start, so it ends with -102 even when the installation went well.
            if (besideTheUpdater) {
                EXPECT_TRUE(lines.contains(QStringLiteral("TeskUpdater: Installation success")))
                    << lines.join('\n').toStdString();
            } else {
                EXPECT_EQ(run.exitCode, seen(-102));
                // Here -2 stands in the log where msiexec's own code would be, as there was no
                // msiexec to give one.
                EXPECT_TRUE(lines.contains(QStringLiteral("TeskUpdater: Installation failed with code [-2]")))
                    << lines.join('\n').toStdString();
            }
        }
        // One call from "server" and two from "app" make 3.
        EXPECT_EQ(machine.msiexecCalls().size(), besideTheUpdater ? 3 : 0);
        EXPECT_FALSE(QFileInfo::exists(machine.fakeMarker())) << readFile(machine.fakeMarker()).toStdString();
        // Holds in both cases, because "server" mode starts the service even after a failed
        // installation.
        EXPECT_EQ(machine.serviceState(), QStringLiteral("running"));
    }
}

// A package swapped at its place while msiexec runs (a stand-in msiexec in the system folder
// that replaces the caller's file with an unsigned package of another product, then installs)
// is never installed: msiexec gets the private copy that was checked, in a folder only this
// user may enter, which is gone afterwards.
TEST(UpdaterSwappedPackage, TheCheckedCopyIsInstalled)
{
    for (const QString &mode : {QStringLiteral("server"), QStringLiteral("app")}) {
        SCOPED_TRACE(mode.toStdString());
        UpdaterMachine machine;
        const QString file = writeServerPackage(machine, Package::Maker);
        const QString swapped = machine.root + QStringLiteral("/swapped.msi");
        // Shares the upgrade code but has its own product code and version, so installing it by
        // mistake would show in the list of installed products.
        machine.writePackage(
            swapped,
            QJsonObject{{QStringLiteral("ProductCode"), QStringLiteral("{EEEEEEEE-0000-4000-8000-00000000000E}")},
                        {QStringLiteral("UpgradeCode"), QLatin1String(serverUpgradeCode)},
                        {QStringLiteral("ProductName"), QStringLiteral("Swapped")},
                        {QStringLiteral("ProductVersion"), QStringLiteral("12.0.6666")}},
            nullptr);
        const QString real = machine.root + QStringLiteral("/real-msiexec.exe");
        QFile::rename(machine.bin + QStringLiteral("/msiexec.exe"), real);
        writeSwappingMsiexec(machine, file, swapped, real);

        // "app" mode needs a program that can be started, or the run would end with -102 instead
        // of 0.
        const QString program = machine.root + QStringLiteral("/app/TeskSuite");
        writeFile(program, "#!/bin/sh\nexit 0\n");
        QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        const UpdaterRun run = machine.run(mode == QLatin1String("server") ? QStringList{file, mode}
                                                                           : QStringList{file, mode, program});
        EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
        // Guards the test itself: without a real swap, the checks below would pass and prove
        // nothing.
        EXPECT_EQ(readFile(file), readFile(swapped)) << "the stand-in did not swap the package";
        // The product is listed once in both modes, although "app" installs twice.
        EXPECT_EQ(machine.installedProducts(),
                  QStringList{QStringLiteral("{11111111-2222-3333-4444-555555555555} 12.0.9600")});
        const QStringList lines = UpdaterMachine::logLines(mode == QLatin1String("server") ? machine.serverLog()
                                                                                           : machine.programLog());
        EXPECT_TRUE(lines.contains(QStringLiteral("TeskUpdater: Install \"") + machine.privateCopy() + u'"'))
            << lines.join('\n').toStdString();
        EXPECT_TRUE(lines.contains(kInstallerLine));
        EXPECT_TRUE(lines.contains(QStringLiteral("TeskUpdater: Installation success")));
        // Each msiexec run saw the private copy in a folder of mode 700.
        const QStringList seenByMsiexec =
            QString::fromUtf8(readFile(machine.path("swap.log"))).split(u'\n', Qt::SkipEmptyParts);
        // The script adds a line for each install call, so the count follows the mode: one for
        // "server", two for "app". It also keeps the loop below from passing on an empty list.
        EXPECT_EQ(seenByMsiexec.size(), mode == QLatin1String("server") ? 1 : 2);
        for (const QString &line : UpdaterMachine::withoutUuids(seenByMsiexec))
            EXPECT_EQ(line, QStringLiteral("700 ") + machine.privateCopy());
        EXPECT_TRUE(QDir(machine.temp()).isEmpty());
    }
}

// Failures said in one line on standard error, and the log in the user's data folder when the
// file beside the updater cannot be written and the shared data folder cannot be made.
TEST(UpdaterLogs, FailureLineAndLogInTheUsersFolder)
{
    // Both earlier places for the log are blocked: a folder stands where the log file would go,
    // and the shared data folder would have to lie beneath a regular file, which cannot be
    // created.
    UpdaterMachine machine;
    QDir().mkpath(machine.programLog()); // a folder where the log file would go
    writeFile(machine.root + QStringLiteral("/file"), "not a folder");
    // Takes effect at the run, when the environment is put together with the overrides.
    machine.overrides.insert(QStringLiteral("ProgramData"), machine.root + QStringLiteral("/file/ProgramData"));
    const QString userLog = machine.root + QStringLiteral("/userdata/Tesk/Updater/TeskUpdater.log");
    const QString file = writeServerPackage(machine, Package::Unsigned);
    const UpdaterRun run = machine.run({file, QStringLiteral("app"), QString()});
    // There is no program to start either, yet the code is that of the refusal, -103, and not the
    // -102 of a failed start.
    EXPECT_EQ(run.exitCode, seen(-103));
    const QString refused =
        QStringLiteral("TeskUpdater: \"%1\" is not installed: the file is not signed (WinVerifyTrust 0x800b0100)")
            .arg(file);
    // Compares the whole of standard error, so the fallback to another log must not add a message
    // of its own. The path named is the log really written, and the log holds the same sentence
    // without that ending.
    EXPECT_EQ(QString::fromUtf8(run.err), refused + QStringLiteral(" (log: %1)\n").arg(userLog));
    EXPECT_TRUE(UpdaterMachine::logLines(userLog).contains(refused));
}

} // namespace
