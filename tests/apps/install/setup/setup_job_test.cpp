// TeskSuiteSetup's arguments, job checks, lock and line sequence, run as a program.
#include "setup_fixture.h"

#include <QLockFile>

#include <gtest/gtest.h>

using namespace setuptest;

namespace {

// The usage text: how the program is called and what each exit code means.
void expectUsage(const QByteArray &err)
{
    // Only the start of the text is compared, because standard error can go on after the usage, as
    // with an unknown argument beside a valid job.
    EXPECT_TRUE(err.startsWith("usage: TeskSuiteSetup --job JOB-FILE [--pipe SERVER-NAME]\nexit codes:\n"))
        << err.toStdString();
    // Each code is looked for at the start of a line with its two spaces, so a digit elsewhere in
    // the text cannot satisfy the check. The order of the three lines is not tested.
    for (const char *code : {"\n  0 every step", "\n  1 a step failed", "\n  2 no job"})
        EXPECT_TRUE(err.contains(code)) << code;
}
// The members stand in alphabetical order, because QJsonObject keeps its keys sorted. The expected
// lines below are compared as text and must follow the same order.
const char kFinishedFalse[] = R"({"ok":false,"state":"finished"})";
const char kFinishedTrue[] = R"({"ok":true,"state":"finished"})";
const QString kCodeA = QStringLiteral("{AAAAAAAA-1111-2222-3333-444444444444}");
const QString kCodeB = QStringLiteral("{BBBBBBBB-1111-2222-3333-444444444444}");

// Gives the line for a job that is refused before a step runs: code "job", value 0 and no log
// member. The two texts go in with one arg() call, so a "%1" inside the message would not be
// replaced again, and the number then fills %3. For example, (2, "xyz", "Unknown installer.")
// gives installer "xyz" and step 2.
QString jobFailed(int step, const char *installer, const char *message)
{
    return QStringLiteral(R"({"code":"job","installer":"%1","message":"%2","state":"failed","step":%3,"value":0})")
        .arg(QLatin1String(installer), QLatin1String(message))
        .arg(step);
}

TEST(SetupJob, ArgumentsWithoutAJobPath)
{
    SetupMachine machine;
    // The job itself is valid, so the refusal of the row with "--JOB" comes from the spelling of
    // the argument and not from the file.
    const QString job = machine.writeJob({uninstallStep(QStringLiteral("pdf"))});
    // Four ways to give no job path: no --job, --job as the last argument without a value, --job
    // with an empty value, and the name in capitals. The last row shows that argument names are
    // case-sensitive, as its path leads to a usable job.
    const QStringList rows[] = {
        {QStringLiteral("--pipe"), machine.serverName},
        {QStringLiteral("--pipe"), machine.serverName, QStringLiteral("--job")},
        {QStringLiteral("--pipe"), machine.serverName, QStringLiteral("--job"), QString()},
        {QStringLiteral("--JOB"), job, QStringLiteral("--pipe"), machine.serverName},
    };
    for (const QStringList &args : rows) {
        const SetupRun run = machine.run(args);
        EXPECT_EQ(run.exitCode, 2) << args.join(' ').toStdString();
        // Each row names a server that could be reached, so a missing connection shows that the
        // arguments are judged before the pipe is opened.
        EXPECT_FALSE(run.connected) << args.join(' ').toStdString();
        EXPECT_TRUE(run.bytes.isEmpty());
        // The trace is set only here, because the checks above print the arguments themselves or
        // need none, while those inside expectUsage() do not know the row.
        SCOPED_TRACE(args.join(' ').toStdString());
        expectUsage(run.err);
        EXPECT_TRUE(run.err.endsWith("    nothing was run\n")); // the usage alone
    }
    // Without any argument the same; an unknown argument beside a job gets the line too, and
    // the job runs as before.
    SetupRun run = machine.run({});
    EXPECT_EQ(run.exitCode, 2);
    expectUsage(run.err);
    // (The job's program is not installed: the job fails the same way both times.)
    const SetupRun plain = machine.run({QStringLiteral("--job"), job, QStringLiteral("--pipe"), machine.serverName});
    // The code is 1 and not 2, because the job was accepted and its step failed while running.
    EXPECT_EQ(plain.exitCode, 1);
    // The line holds the step's number counted from 0, the installer, the message, the failure
    // code in brackets and the path of the log. The whole text is compared, so a second line on
    // standard error would fail the test.
    EXPECT_EQ(plain.err, "TeskSuiteSetup: step 0 (pdf): No installation of TeskPDF 12 was found. [notInstalled] (log: "
                             + machine.programData.toUtf8() + "/Tesk/Suite/TeskSuiteSetup.log)\n");
    // "--help" has no meaning of its own here: it serves as the unknown argument, placed after a
    // complete and valid call.
    run = machine.run(
        {QStringLiteral("--job"), job, QStringLiteral("--pipe"), machine.serverName, QStringLiteral("--help")});
    EXPECT_EQ(run.exitCode, plain.exitCode);
    // The raw lines of two runs can be compared because a "notInstalled" failure names no log,
    // whose path would carry the time of its run.
    EXPECT_EQ(run.lines, plain.lines);
    expectUsage(run.err);
    // The usage comes first, and the failure follows it on a line of its own, with the same bytes
    // as in the run without the extra argument.
    EXPECT_TRUE(run.err.endsWith("\n" + plain.err));
}

// A refused job must give exit code 2, one "failed" line, one "finished" line and no call of a
// program. The step number in the failed line counts from 0, so the unknown third installer is
// reported as step 2.
TEST(SetupJob, InvalidJobs)
{
    // 64 hexadecimal digits are a well-formed SHA-256. The rows about the size and the file name
    // therefore fail for their own reason, and the row with 63 digits is short by just one.
    const QByteArray sha = QByteArray(64, 'a');
    // Some rows break two rules to fix the order of the checks: "Pdf" with an .exe file is
    // reported as an unknown installer, not as a wrong file type. The binary row passes its length
    // of 11, because its data starts with a zero byte, where a C string would end. A step that is
    // no object counts as one with an empty installer name.
    const struct {
        const char *what;
        QByteArray job; // null: no job file
        QString line;
    } rows[] = {
        {"no file", QByteArray(), jobFailed(0, "", "The job file cannot be read.")},
        {"empty object", "{}", jobFailed(0, "", "The job file holds no steps.")},
        {"empty steps", R"({"steps": []})", jobFailed(0, "", "The job file holds no steps.")},
        {"steps not an array", R"({"steps": {"a": 1}})", jobFailed(0, "", "The job file holds no steps.")},
        {"not JSON", "steps: install", jobFailed(0, "", "The job file holds no steps.")},
        {"binary", QByteArray("\0\xff\xfe{\"steps\"", 11), jobFailed(0, "", "The job file holds no steps.")},
        {"third installer unknown",
         R"({"steps": [{"installer":"pdf","action":"uninstall"},{"installer":"des","action":"uninstall"},
                       {"installer":"xyz","action":"uninstall"}]})",
         jobFailed(2, "xyz", "Unknown installer.")},
        {"size as a string",
         R"({"steps": [{"installer":"pdf","action":"install","file":"a.zip","size":"100","sha256":")" + sha + "\"}]}",
         jobFailed(0, "pdf", "An installation needs the size and the SHA-256 of its file.")},
        {"size zero",
         R"({"steps": [{"installer":"pdf","action":"install","file":"a.zip","size":0,"sha256":")" + sha + "\"}]}",
         jobFailed(0, "pdf", "An installation needs the size and the SHA-256 of its file.")},
        {"63 digits",
         R"({"steps": [{"installer":"pdf","action":"install","file":"a.zip","size":10,"sha256":")" + sha.left(63)
             + "\"}]}",
         jobFailed(0, "pdf", "An installation needs the size and the SHA-256 of its file.")},
        {"not a zip",
         R"({"steps": [{"installer":"pdf","action":"install","file":"a.exe","size":10,"sha256":")" + sha + "\"}]}",
         jobFailed(0, "pdf", "The file of an installation must be a zip file.")},
        {"installer rule first",
         R"({"steps": [{"installer":"Pdf","action":"install","file":"a.exe","size":10,"sha256":")" + sha + "\"}]}",
         jobFailed(0, "Pdf", "Unknown installer.")},
        {"capital action", R"({"steps": [{"installer":"pdf","action":"Install"}]})",
         jobFailed(0, "pdf", "Unknown action.")},
        {"step not an object", R"({"steps": [5]})", jobFailed(0, "", "Unknown installer.")},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        // Each row gets a machine of its own, so the row without a job file cannot find the file
        // of an earlier row.
        SetupMachine machine;
        const QString job = machine.path("job.json");
        // Null and empty differ here: only a null array leaves the file out, while an empty one
        // would write an empty file.
        if (!row.job.isNull())
            writeFile(job, row.job);
        const SetupRun run = machine.runJob(job);
        EXPECT_EQ(run.exitCode, 2);
        // For the job with a bad third step this also shows that the whole job is checked before
        // anything runs: the two valid steps in front of it leave no line.
        EXPECT_EQ(machine.normalisedLines(run), (QStringList{row.line, QLatin1String(kFinishedFalse)}));
        EXPECT_TRUE(machine.calledPrograms().isEmpty());
    }
}

// Covers the order of the lines over several steps, the stop after a failure, and the border
// between a job that is refused (exit code 2) and one that fails while running (exit code 1).
TEST(SetupJob, StepsRunInOrderAndStopAtTheFirstFailure)
{
    {
        SCOPED_TRACE("two steps that succeed");
        SetupMachine machine;
        // The designer's product needs the upgrade code of the "des" installer as a fourth
        // argument, or the second step would not find it as its own product.
        machine.setProducts({product(kCodeA, QStringLiteral("TeskPDF 12.0 (Build 9512)"), QStringLiteral("12.0.9512")),
                             product(kCodeB, QStringLiteral("TeskDesigner"), QStringLiteral("12.1.9512"),
                                     QString::fromLatin1(findInstaller(QStringLiteral("des"))->upgradeCode))});
        const SetupRun run = machine.runJob(
            machine.writeJob({uninstallStep(QStringLiteral("pdf")), uninstallStep(QStringLiteral("des"))}));
        EXPECT_EQ(run.exitCode, 0);
        // A step gives an "uninstalling" line and then a "done" line with the same log, and the
        // next step starts only after that. The first literal uses the delimiter j, because its
        // text contains a closing bracket followed by a quote after "(Build 9512)", which would
        // end a plain raw string too early.
        EXPECT_EQ(
            machine.normalisedLines(run),
            (QStringList{
                QStringLiteral(
                    R"j({"installer":"pdf","log":"LOG/pdf-uninstall.log","message":"%1 TeskPDF 12.0 (Build 9512)","state":"uninstalling","step":0})j")
                    .arg(kCodeA),
                QStringLiteral(R"({"installer":"pdf","log":"LOG/pdf-uninstall.log","state":"done","step":0})"),
                QStringLiteral(
                    R"({"installer":"des","log":"LOG/des-uninstall.log","message":"%1 TeskDesigner","state":"uninstalling","step":1})")
                    .arg(kCodeB),
                QStringLiteral(R"({"installer":"des","log":"LOG/des-uninstall.log","state":"done","step":1})"),
                QLatin1String(kFinishedTrue)}));
        // The finished line has 30 characters, and the line feed makes 31. Looking at the raw
        // bytes shows that the last line is terminated as well and that nothing follows it.
        EXPECT_EQ(run.bytes.right(31), QByteArray("{\"ok\":true,\"state\":\"finished\"}\n"));
        EXPECT_TRUE(machine.installedProducts().isEmpty());
        // One time stamp for the whole job.
        EXPECT_EQ(run.objects[0].value("log").toString().left(machine.logsFolder().size() + 17),
                  run.objects[2].value("log").toString().left(machine.logsFolder().size() + 17));
    }
    {
        SCOPED_TRACE("a first step that fails");
        SetupMachine machine;
        // Only the designer is installed. The first step must fail for lack of a product, while
        // the second would find one if it were reached.
        machine.setProducts({product(kCodeB, QStringLiteral("TeskDesigner"), QStringLiteral("12.1.9512"),
                                     QString::fromLatin1(findInstaller(QStringLiteral("des"))->upgradeCode))});
        const SetupRun run = machine.runJob(
            machine.writeJob({uninstallStep(QStringLiteral("pdf")), uninstallStep(QStringLiteral("des"))}));
        EXPECT_EQ(run.exitCode, 1);
        // There is no line for step 1 at all, not even one that says it was skipped.
        EXPECT_EQ(
            machine.normalisedLines(run),
            (QStringList{
                QStringLiteral(
                    R"({"code":"notInstalled","installer":"pdf","message":"No installation of TeskPDF 12 was found.","state":"failed","step":0,"value":0})"),
                QLatin1String(kFinishedFalse)}));
        EXPECT_TRUE(machine.calledPrograms().isEmpty());
        // The designer's product is still there, which proves that the second step did not run in
        // silence.
        EXPECT_EQ(machine.installedProducts().size(), 1);
    }
    {
        SCOPED_TRACE("a zip file named in capitals passes the checks");
        SetupMachine machine;
        // The step is made for another file, and then only its path is replaced. Size and checksum
        // stay well-formed, so the job passes the checks and fails later, when the file is opened.
        QJsonObject step = installStep(QStringLiteral("pdf"), machine.path("trust.json"));
        step.insert(QStringLiteral("file"), machine.path("MISSING.ZIP"));
        const SetupRun run = machine.runJob(machine.writeJob({step}));
        // Exit code 1 shows that ".ZIP" was accepted. A refusal of the name would give 2, as for
        // the .exe file in the table of invalid jobs.
        EXPECT_EQ(run.exitCode, 1);
        // This must stop the test when it fails, because the checks below read the object at index
        // 1, the failed line between the step's first line and the finished line.
        ASSERT_EQ(run.objects.size(), 3);
        EXPECT_EQ(run.objects[1].value("code").toString(), QStringLiteral("read"));
        EXPECT_EQ(run.objects[1].value("message").toString(),
                  QStringLiteral("The installer %1 cannot be read.").arg(machine.path("MISSING.ZIP")));
        // A step that fails on reading its file must leave nothing behind in the temporary folder.
        EXPECT_TRUE(QDir(machine.temp).isEmpty());
    }
}

TEST(SetupJob, ChannelAndLock)
{
    // Both blocks share this machine and run in this order, the second one on the folders as the
    // first run left them.
    SetupMachine machine;
    const QString job = machine.writeJob({uninstallStep(QStringLiteral("pdf"))});
    {
        SCOPED_TRACE("a pipe nobody listens on");
        const SetupRun run = machine.run(
            {QStringLiteral("--job"), job, QStringLiteral("--pipe"), QStringLiteral("tesk-nobody-listens")});
        // A server name that was asked for but cannot be reached makes the run fail, instead of
        // going on without a channel.
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_FALSE(run.connected);
        EXPECT_TRUE(QDir(machine.logsFolder()).exists());
    }
    {
        SCOPED_TRACE("another job holds the lock");
        // QLockFile does not create folders, so the Suite folder must exist by now. The lock
        // belongs to the test's process and is released when the block ends.
        QLockFile lock(machine.programData + QStringLiteral("/Tesk/Suite/setup.lock"));
        // A timeout of 0 means a single try without waiting. Without the lock in hand the run
        // below would simply do the job, so the test stops here.
        ASSERT_TRUE(lock.tryLock(0));
        const SetupRun run = machine.runJob(job);
        EXPECT_EQ(run.exitCode, 1);
        // The busy line belongs to no step: the installer is empty and the step is 0, although the
        // job's only step is for "pdf".
        EXPECT_EQ(
            machine.normalisedLines(run),
            (QStringList{
                QStringLiteral(
                    R"({"code":"busy","installer":"","message":"Another installation of the Tesk Suite is running.","state":"failed","step":0,"value":0})"),
                QLatin1String(kFinishedFalse)}));
        EXPECT_FALSE(run.objects[0].contains(QStringLiteral("log")));
    }
}

TEST(SetupUninstall, RelatedProductsOfVersion12)
{
    // Two names of the same product that differ in version and build, used to tell the products of
    // version 12 from an older one.
    const QString name12 = QStringLiteral("TeskPDF 12.0 (Build 9512)");
    const QString name11 = QStringLiteral("TeskPDF 11.5 (Build 9000)");
    // One uninstall step for "pdf" runs against each row's products. A single match logs to
    // pdf-uninstall.log; with several, the logs are numbered from 1, and the one "done" line names
    // the last of them. Version 11 is left alone, and so is a product without a version or with a
    // code that is not a product code. Exit code 1641 counts as success with a note about the
    // restart, while 1603 ends the step before the second product is tried.
    const struct Row {
        const char *what;
        QJsonArray products;
        // The exit codes msiexec gives, in the order of its calls. With an empty list the removals
        // succeed.
        QJsonArray msiexecExits;
        int exitCode;
        QStringList lines;
        QStringList left; // products left in the store
    } rows[] = {
        {"two products of version 12",
         {product(kCodeA, name12, QStringLiteral("12.0.9512")), product(kCodeB, name12, QStringLiteral("12.1.9600"))},
         {},
         0,
         {QStringLiteral(
              R"({"installer":"pdf","log":"LOG/pdf-uninstall-1.log","message":"%1 %2","state":"uninstalling","step":0})")
              .arg(kCodeA, name12),
          QStringLiteral(
              R"({"installer":"pdf","log":"LOG/pdf-uninstall-2.log","message":"%1 %2","state":"uninstalling","step":0})")
              .arg(kCodeB, name12),
          QStringLiteral(R"({"installer":"pdf","log":"LOG/pdf-uninstall-2.log","state":"done","step":0})"),
          QLatin1String(kFinishedTrue)},
         {}},
        {"versions 11 and 12",
         {product(kCodeA, name11, QStringLiteral("11.5.9000")), product(kCodeB, name12, QStringLiteral("12.0.9512"))},
         {},
         0,
         {QStringLiteral(
              R"({"installer":"pdf","log":"LOG/pdf-uninstall.log","message":"%1 %2","state":"uninstalling","step":0})")
              .arg(kCodeB, name12),
          QStringLiteral(R"({"installer":"pdf","log":"LOG/pdf-uninstall.log","state":"done","step":0})"),
          QLatin1String(kFinishedTrue)},
         {kCodeA + QStringLiteral(" 11.5.9000")}},
        {"only version 11",
         {product(kCodeA, name11, QStringLiteral("11.5.9000"))},
         {},
         1,
         {QStringLiteral(
              R"({"code":"notInstalled","installer":"pdf","message":"No installation of TeskPDF 12 was found.","state":"failed","step":0,"value":0})"),
          QLatin1String(kFinishedFalse)},
         {kCodeA + QStringLiteral(" 11.5.9000")}},
        {"no version and no build in the name",
         {product(kCodeA, QStringLiteral("TeskPDF"), QString()),
          product(QStringLiteral("not-a-code"), name12, QStringLiteral("12.0.9512"))},
         {},
         1,
         {QStringLiteral(
              R"({"code":"notInstalled","installer":"pdf","message":"No installation of TeskPDF 12 was found.","state":"failed","step":0,"value":0})"),
          QLatin1String(kFinishedFalse)},
         {kCodeA + QStringLiteral(" "), QStringLiteral("not-a-code 12.0.9512")}},
        {"a restart is needed",
         {product(kCodeA, name12, QStringLiteral("12.0.9512"))},
         {1641},
         0,
         {QStringLiteral(
              R"({"installer":"pdf","log":"LOG/pdf-uninstall.log","message":"%1 %2","state":"uninstalling","step":0})")
              .arg(kCodeA, name12),
          QStringLiteral(
              R"({"installer":"pdf","log":"LOG/pdf-uninstall.log","message":"Windows must be restarted to finish the uninstallation.","state":"done","step":0})"),
          QLatin1String(kFinishedTrue)},
         {}},
        {"the first removal fails",
         {product(kCodeA, name12, QStringLiteral("12.0.9512")), product(kCodeB, name12, QStringLiteral("12.0.9512"))},
         {1603},
         1,
         {QStringLiteral(
              R"({"installer":"pdf","log":"LOG/pdf-uninstall-1.log","message":"%1 %2","state":"uninstalling","step":0})")
              .arg(kCodeA, name12),
          QStringLiteral(
              R"({"code":"msi","installer":"pdf","log":"LOG/pdf-uninstall-1.log","message":"Windows Installer ended with error 1603.","state":"failed","step":0,"value":1603})"),
          QLatin1String(kFinishedFalse)},
         {kCodeA + QStringLiteral(" 12.0.9512"), kCodeB + QStringLiteral(" 12.0.9512")}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        // A fresh machine for each row keeps its products, its logs and its calls.log apart from
        // those of the other rows.
        SetupMachine machine;
        machine.setProducts(row.products);
        machine.setPrograms(
            QJsonObject{{QStringLiteral("msiexec"), QJsonObject{{QStringLiteral("exitCodes"), row.msiexecExits}}}});
        const SetupRun run = machine.runJob(machine.writeJob({uninstallStep(QStringLiteral("pdf"))}));
        EXPECT_EQ(run.exitCode, row.exitCode);
        EXPECT_EQ(machine.normalisedLines(run), row.lines);
        // An entry is the product code, a space and the version. A product without a version
        // therefore ends in a space, as the expected "{AAAAAAAA-...} " in one row shows.
        EXPECT_EQ(machine.installedProducts(), row.left);
        // Each removal ran msiexec with the product code and its log.
        QStringList expectedCalls;
        // The expected calls are built from the run's own lines, because the real log paths differ
        // from run to run. After the failed first removal there is only one "uninstalling" line,
        // so a call for the second product would make the lists differ.
        for (const QJsonObject &line : run.objects) {
            // The message is the product code, a space and the product name, so its first word is
            // the code that msiexec must get after /x.
            if (line.value("state") == QStringLiteral("uninstalling"))
                expectedCalls << QJsonDocument(QJsonArray{QStringLiteral("/x"),
                                                          line.value("message").toString().section(' ', 0, 0),
                                                          QStringLiteral("/qn"), QStringLiteral("/norestart"),
                                                          QStringLiteral("/l*v"), line.value("log").toString()})
                                     .toJson(QJsonDocument::Compact);
        }
        // Without a call there is no calls.log for jq to read, and the list is empty. Otherwise
        // tojson writes each call's arguments as compact JSON, the same form as the expected calls
        // above.
        const QStringList calls = QFileInfo::exists(machine.path("calls.log"))
                                      ? SetupMachine::jq(QStringLiteral(".args | tojson"), machine.path("calls.log"))
                                      : QStringList();
        EXPECT_EQ(calls, expectedCalls);
        for (const QJsonObject &line : run.objects) {
            // "notInstalled" failures and the finished line name no log. Where a line does name
            // one, the file must really be there.
            if (line.contains(QStringLiteral("log"))) {
                EXPECT_TRUE(QFileInfo::exists(line.value("log").toString()))
                    << line.value("log").toString().toStdString();
            }
        }
    }
}

// A bad job file and a failed check each say, in one line on standard error, what went wrong
// and where the log is; the log lies in the user's data folder when the shared one cannot be
// made, and holds the same line.
TEST(SetupJob, FailuresSayOneLineAndLogInTheUsersFolder)
{
    SetupMachine machine;
    writeFile(machine.path("file"), "not a folder");
    // The path leads through a plain file, so no folder can be made below it. This forces the log
    // into the user's folder.
    machine.overrides.insert(QStringLiteral("ProgramData"), machine.path("file") + QStringLiteral("/ProgramData"));
    const QString log = machine.root + QStringLiteral("/userdata/Tesk/Suite/TeskSuiteSetup.log");
    writeFile(machine.path("package.zip"), "not the downloaded bytes");
    QJsonObject damaged = installStep(QStringLiteral("pdf"), machine.path("package.zip"));
    // 64 characters keep the checksum well-formed. The step passes the job checks and fails only
    // when the file's bytes are compared.
    damaged.insert(QStringLiteral("sha256"), QString(64, u'0'));
    struct Row {
        const char *name;
        QByteArray job;
        int exitCode;
        QString line;
    };
    // The first line names no step, because the file as a whole was refused. The second has "step
    // 0 (pdf)", because the failure came while that step ran.
    const Row rows[] = {
        {"bad job file", "steps: install", 2, QStringLiteral("TeskSuiteSetup: The job file holds no steps. [job]")},
        {"failed check", QJsonDocument(QJsonObject{{QStringLiteral("steps"), QJsonArray{damaged}}}).toJson(), 1,
         QStringLiteral(
             "TeskSuiteSetup: step 0 (pdf): The installer is damaged: its checksum does not match. [checksum]")},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // Both rows use one machine and one job file, and the log may hold the lines of the first
        // run when the second one writes to it.
        writeFile(machine.path("job.json"), row.job);
        const SetupRun run = machine.runJob(machine.path("job.json"));
        EXPECT_EQ(run.exitCode, row.exitCode);
        EXPECT_EQ(QString::fromUtf8(run.err), row.line + QStringLiteral(" (log: %1)\n").arg(log));
        const QString text = QString::fromUtf8(readFile(log));
        // Only the end is compared: the log puts text of its own before " - ", and earlier lines
        // may stand above.
        EXPECT_TRUE(text.endsWith(QStringLiteral(" - ") + row.line + u'\n')) << text.toStdString();
    }
    // The usual place must stay empty. This path is the machine's own folder, not the overridden
    // one the program was given.
    EXPECT_FALSE(QFileInfo::exists(machine.programData + QStringLiteral("/Tesk/Suite/TeskSuiteSetup.log")));
}

} // namespace
