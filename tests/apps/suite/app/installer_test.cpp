// The installer front end in automation mode: steps, the download phase against a local
// HTTP server, the wait for open programs, the setup program (a stand-in beside this test
// program plays a script on the setup socket), cancel, and the self-update through the
// updater stand-in.
#include "apps/suite/app/suite_installer.h"

#include "apps/suite/app/suite_app.h"
#include "apps/suite/app/suite_download.h"
#include "tests/support/http_server.h"
#include "tests/support/tool_run.h"

#include "suite_test_support.h"

#include <QCryptographicHash>
#include <QLockFile>
#include <QProcess>

using namespace suitetest;
using testsupport::HttpResponse;
using testsupport::HttpServer;
using testsupport::runTool;

namespace {

const QByteArray kCatalog = R"({"version": 2, "products": [
  {"id": "teskpdf", "name": "TeskPDF", "installer": "pdf", "order": 10, "opens": ["pdf"]},
  {"id": "teskimpose", "name": "TeskImpose", "installer": "imp", "order": 20, "opens": ["tkmg"]},
  {"id": "teskphoto", "name": "TeskPhoto", "installer": "photo", "order": 30, "opens": ["png"]}
]})";

// Fills the package with a pattern that depends on the seed, so that packages with different seeds
// have different checksums. With seed 'a' (97) byte 0 is 97 and byte 19 is 97 + 247 % 241 = 103.
QByteArray package(int size, char seed)
{
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i)
        bytes[i] = char(seed + i * 13 % 241);
    return bytes;
}

// A suite in automation mode with offers from U/ and the installed programs of the
// fixture (pdf 9426 at F/bin/TeskPDF), or of the system store (nothing installed) with
// ProgramData at P.
struct InstallerScratch {
    // Has to stay the first member: programs, log and script are initialised from it, and members
    // are initialised in the order of their declaration.
    QString folder = scratchFolder();
    ProgramsFixture programs{folder};
    HttpServer server;
    EnvScope env;
    // Declared after server and env, so the suite is destroyed while both still exist.
    std::unique_ptr<SuiteApp> app;
    QString log = folder + "/standin.log";
    QString script = folder + "/script.txt";
    int finishedCount = 0;
    bool lastOk = false;
    // Status texts seen during the jobs, each once and in the order of their first appearance.
    // Short-lived texts can be checked this way after the job has ended.
    QStringList statuses;

    // Prepares files and variables without starting the suite, so that a test can still add
    // offers, a script or more variables before open().
    explicit InstallerScratch(bool systemRegistry)
    {
        writeFile(folder + "/base/Suite/catalog.json", kCatalog);
        writeFile(folder + "/products.json", R"({"products": []})");
        // The variables unset at the end could come from the shell that runs the tests and would
        // change elevation, verification or the language of the messages.
        env.set("TESK_SUITE_BASE", folder + "/base")
            .set("TESK_SUITE_UPDATES", folder + "/U")
            .set("TESK_SUITE_REGISTRY", systemRegistry ? QStringLiteral("system") : programs.fixture)
            .set("TESK_PLATFORM_PRODUCTS", folder + "/products.json")
            .set("ProgramData", folder + "/P")
            .set("TESK_STANDIN_LOG", log)
            .set("TESK_STANDIN_SCRIPT", script)
            .set("TESK_SUITE_SETUP_LOG", folder + "/setup-log.txt")
            .unset("TESK_PLATFORM_ELEVATION")
            .unset("TESK_STANDIN_VERIFY")
            .unset("TESK_LANGUAGE");
    }
    // Serves the bytes and writes the matching offer, so size and checksum agree with the
    // download. Offers with the default path share one response, and the last call decides what it
    // holds. A suite that is already open sees a new offer after its next checkUpdates().
    void offer(const char *id, int build, const QByteArray &bytes, const QString &path = QStringLiteral("/pkg"))
    {
        server.setResponse(path.toLatin1(), {200, bytes, "application/zip"});
        writeFile(folder + "/U/" + id + ".xml", offerXml(build, server.baseUrl() + path, bytes));
    }
    // Starts the suite, waits until the update check is over and connects the counters. Anything
    // meant to be seen at the start has to be written before this call; a package meant to be
    // found in the cache has to be written after it, because the start cleans the cache.
    SuiteInstaller *open()
    {
        app = std::make_unique<SuiteApp>(StartRequest{{}, {"automation=1"}, true});
        app->checkUpdates();
        EXPECT_TRUE(waitUntil([&] { return !app->updates()->isChecking(); }));
        SuiteInstaller *installer = app->installer();
        QObject::connect(installer, &SuiteInstaller::finished, [this](bool ok) {
            ++finishedCount;
            lastOk = ok;
        });
        QObject::connect(installer, &SuiteInstaller::changed, [this, installer] {
            for (const QString &text : installer->statusText())
                if (!statuses.contains(text))
                    statuses << text;
        });
        return installer;
    }
    // Returns true once the job has ended, whether it succeeded or not; that is in lastOk. False
    // means that it did not start or did not end within 20 seconds.
    bool runJob(const QStringList &products)
    {
        QString error;
        const QList<SuiteInstallStep> steps = app->installer()->installSteps(products, &error);
        EXPECT_TRUE(error.isEmpty()) << error.toStdString();
        // Taken before start(), so that a job that finishes within that call is counted as well.
        const int before = finishedCount;
        if (!app->installer()->start(steps))
            return false;
        return waitUntil([&] { return finishedCount > before; }, 20000);
    }
};

} // namespace

// Covers the planning alone: the steps are made from offers and installed programs, and none is
// started.
TEST(SuiteInstaller, Steps)
{
    InstallerScratch s(false);
    const QByteArray bytes = package(1000, 'a');
    s.offer("imp", 9427, bytes);
    s.offer("pdf", 9426, bytes);
    SuiteInstaller *installer = s.open();

    QString error;
    QList<SuiteInstallStep> steps = installer->installSteps({"teskimpose", "teskpdf"}, &error);
    ASSERT_EQ(steps.size(), 1); // pdf is at the offered build already
    EXPECT_TRUE(error.isEmpty());
    EXPECT_EQ(steps[0].action, 0);
    EXPECT_EQ(steps[0].installer, QStringLiteral("imp"));
    EXPECT_EQ(steps[0].product, QStringLiteral("teskimpose"));
    EXPECT_EQ(steps[0].offer.build, 9427);
    // The file name holds version and build, so packages of different builds do not meet in the
    // cache.
    EXPECT_EQ(SuiteInstaller::cacheFileName(steps[0].offer), QStringLiteral("TeskImpose-12.0.0.9427.zip"));
    // A product that is up to date gives no step and no error, which tells it apart from one
    // without an offer.
    EXPECT_TRUE(installer->installSteps({"teskpdf"}, &error).isEmpty());
    EXPECT_TRUE(error.isEmpty());
    // One product without an offer empties the whole list, although teskimpose could be installed.
    EXPECT_TRUE(installer->installSteps({"teskphoto", "teskimpose"}, &error).isEmpty());
    EXPECT_EQ(error, QStringLiteral("TeskPhoto is not available for this system."));
    // 0 means that there is nothing newer: the offer and the installed pdf both have build 9426.
    EXPECT_EQ(installer->availableBuild("teskpdf"), 0);
    EXPECT_TRUE(installer->updateAllSteps(&error).isEmpty());

    const QList<SuiteInstallStep> uninstall = installer->uninstallSteps("teskpdf");
    ASSERT_EQ(uninstall.size(), 1);
    EXPECT_EQ(uninstall[0].action, 1);
    // An uninstallation takes its path from the installed programs and needs no offer; teskimpose
    // is not installed and gives no step.
    EXPECT_EQ(uninstall[0].installedPath, s.programs.executable);
    EXPECT_TRUE(installer->uninstallSteps("teskimpose").isEmpty());
    EXPECT_EQ(installer->cacheDir(), s.app->dataDir() + "/cache");

    // A newer pdf build is an update; without the updates folder every request failed.
    s.offer("pdf", 9500, bytes);
    s.app->checkUpdates();
    ASSERT_TRUE(waitUntil([&] { return !s.app->updates()->isChecking(); }));
    EXPECT_EQ(installer->availableBuild("teskpdf"), 9500);
    steps = installer->updateAllSteps(&error);
    ASSERT_EQ(steps.size(), 1);
    EXPECT_EQ(steps[0].product, QStringLiteral("teskpdf"));
    s.env.unset("TESK_SUITE_UPDATES");
    s.app->checkUpdates();
    ASSERT_TRUE(waitUntil([&] { return !s.app->updates()->isChecking(); }));
    // The same missing product now gives another message, since the check itself failed and so
    // cannot tell whether there is an offer.
    EXPECT_TRUE(installer->installSteps({"teskphoto"}, &error).isEmpty());
    EXPECT_EQ(error, QStringLiteral("No connection to the TESK server."));
}

// An uninstallation whose setup program cannot start says so, not that an installation failed.
TEST(SuiteInstaller, UninstallThatCannotStart)
{
    // The two ways in which elevation can go wrong. A refusal has the same text for installing and
    // uninstalling, while a failed start names the uninstallation.
    const struct {
        const char *elevation;
        QString message;
    } rows[] = {
        {"fail", "The uninstallation could not be started."},
        {"cancel", "The installation was cancelled."},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.elevation);
        InstallerScratch s(true);
        // With the "system" registry the fixture is not read, so the pdf to uninstall has to be in
        // the product store.
        const QJsonObject pdf = installedProductEntry("pdf", "{11111111-0000-0000-0000-000000000001}", "12.0.9426",
                                                      s.programs.executable);
        writeFile(s.folder + "/products.json", QJsonDocument(QJsonObject{{"products", QJsonArray{pdf}}}).toJson());
        s.env.set("TESK_PLATFORM_ELEVATION", row.elevation);
        SuiteInstaller *installer = s.open();
        const QList<SuiteInstallStep> steps = installer->uninstallSteps("teskpdf");
        ASSERT_EQ(steps.size(), 1);
        ASSERT_TRUE(installer->start(steps));
        ASSERT_TRUE(waitUntil([&] { return s.finishedCount == 1; }, 20000));
        EXPECT_FALSE(s.lastOk);
        EXPECT_EQ(installer->message(), row.message);
        EXPECT_FALSE(QFile::exists(s.log));
    }
}

TEST(SuiteInstaller, AutomationJobDownloadsAndLogs)
{
    InstallerScratch s(false);
    const QByteArray bytes = package(700000, 'b');
    s.offer("imp", 9427, bytes);
    SuiteInstaller *installer = s.open();
    ASSERT_TRUE(s.runJob({"teskimpose"}));
    EXPECT_TRUE(s.lastOk);
    // Sizes are shown in whole megabytes of 1048576 bytes: 700000 is about 0.67 and appears as 1.
    EXPECT_TRUE(s.statuses.contains(QStringLiteral("Loading … 0 of 1 MB"))) << s.statuses.join("; ").toStdString();
    EXPECT_TRUE(s.statuses.contains(QStringLiteral("Installing …")));
    // The log of an automation job holds one JSON object; the line end is trimmed off before
    // parsing.
    const QJsonObject job = QJsonDocument::fromJson(readFile(s.folder + "/setup-log.txt").trimmed()).object();
    const QJsonObject step = job.value("steps").toArray().at(0).toObject();
    EXPECT_EQ(step.value("file").toString(), installer->cacheDir() + "/TeskImpose-12.0.0.9427.zip");
    EXPECT_EQ(step.value("size").toInteger(), 700000);
    EXPECT_FALSE(QFile::exists(step.value("file").toString())); // gone after success
    EXPECT_FALSE(QFile::exists(s.log));                         // no setup program ran
    EXPECT_FALSE(installer->busy());
}

TEST(SuiteInstaller, SetupProgramJobs)
{
    struct Case {
        const char *what;
        QByteArray script;
        const char *elevation;
        bool ok;
        QString message;
        QString logPath;
    };
    const Case cases[] = {
        {"finished ok",
         "{\"state\":\"installing\",\"installer\":\"imp\"}\n{\"state\":\"done\"}\n{\"state\":\"finished\",\"ok\":true}\n",
         nullptr,
         true,
         {},
         {}},
        {"exit 0 without lines", "", nullptr, true, {}, {}},
        {"finished without ok and no failed line",
         "{\"state\":\"finished\",\"ok\":false}\n!sleep 600\n",
         nullptr,
         false,
         "The installation was not completed.",
         {}},
        {"exit 3 without lines", "!exit 3\n", nullptr, false, "The installation was not completed.", {}},
        {"failed msi, then finished",
         "!part {\"state\":\"failed\",\"installer\":\"imp\",\n\"code\":\"msi\",\"value\":1603,\"log\":\"/l.txt\"}\n"
         "{\"state\":\"finished\",\"ok\":false}\n!exit 1\n",
         nullptr, false, "Windows Installer ended with error 1603.", "/l.txt"},
        {"msi that did not start: the setup program's text names it",
         "{\"state\":\"failed\",\"installer\":\"imp\",\"code\":\"msi\",\"value\":-1,\"log\":\"/l.txt\","
         "\"message\":\"Windows Installer (/opt/t/bin/msiexec.exe) could not be started.\"}\n",
         nullptr, false, "Windows Installer (/opt/t/bin/msiexec.exe) could not be started.", "/l.txt"},
        {"failed signature",
         "{\"state\":\"failed\",\"code\":\"signature\"}\n",
         nullptr,
         false,
         "The installer is not signed by TESK. Nothing was installed.",
         {}},
        {"failed job code uses the message",
         "{\"state\":\"failed\",\"code\":\"job\",\"message\":\"bad job\"}\n",
         nullptr,
         false,
         "bad job",
         {}},
        {"elevation declined", "", "cancel", false, "The installation was cancelled.", {}},
        {"start failed", "", "fail", false, "The installation could not be started.", {}},
    };
    for (const Case &item : cases) {
        SCOPED_TRACE(item.what);
        InstallerScratch s(true);
        const QByteArray bytes = package(700000, 'c');
        s.offer("imp", 9427, bytes);
        writeFile(s.script, item.script);
        // Set before open(), in a scene made new for this row, so the value does not depend on the
        // row before.
        if (item.elevation)
            s.env.set("TESK_PLATFORM_ELEVATION", item.elevation);
        SuiteInstaller *installer = s.open();
        // The package is in the cache already and passes its test: nothing is downloaded.
        const QString cached = s.folder + "/P/Tesk/Suite/cache/TeskImpose-12.0.0.9427.zip";
        // Written after open(), as the start would remove it. Its bytes are those of the offer, so
        // size and checksum match.
        writeFile(cached, bytes);
        ASSERT_TRUE(s.runJob({"teskimpose"}));
        // A later exit changes nothing: wait for the setup program's end, then for more than
        // one poll interval of the suite (500 ms), in which a late exit would be handled.
        if (!item.elevation) {
            EXPECT_TRUE(waitUntil([&] { return QFile::exists(s.log + ".ended"); }, 20000));
        }
        waitUntil([] { return false; }, 700);
        EXPECT_EQ(s.finishedCount, 1);
        EXPECT_EQ(s.lastOk, item.ok);
        EXPECT_EQ(installer->message(), item.message);
        EXPECT_EQ(installer->logPath(), item.logPath);
        // The server offers the same package, so an empty list shows that the cached file was
        // used.
        EXPECT_TRUE(s.server.requests.isEmpty());
        // A failed job keeps its package for a retry, unless the package itself was refused;
        // the job file goes with the job.
        const bool refused = item.message
                             == QLatin1String("The installer is not signed by TESK. Nothing was installed.");
        // Gone after success and after a refused signature, kept otherwise: a job that ends with
        // Windows Installer error 1603 can be tried again without a new download.
        EXPECT_EQ(QFile::exists(cached), !item.ok && !refused);
        if (item.elevation) {
            EXPECT_FALSE(QFile::exists(s.log));
            continue;
        }
        const QString jobPath = s.folder + "/P/Tesk/Suite/cache/job.json";
        // The log has one line per start with the arguments joined by "|". Comparing the whole
        // text also shows that the setup program ran once.
        EXPECT_EQ(QString::fromUtf8(readFile(s.log)),
                  "setup|--job|" + jobPath + "|--pipe|" + SuiteInstaller::setupSocketName() + "\n");
        EXPECT_FALSE(QFile::exists(jobPath));
        const QJsonArray steps = QJsonDocument::fromJson(readFile(s.log + ".job")).object().value("steps").toArray();
        ASSERT_EQ(steps.size(), 1);
        // The whole object is compared, so a missing, changed or additional key fails. The setup
        // program gets size and checksum of the package along with its path.
        EXPECT_EQ(steps[0].toObject(),
                  (QJsonObject{{"action", "install"},
                               {"installer", "imp"},
                               {"file", cached},
                               {"size", 700000},
                               {"sha256", QString::fromLatin1(
                                              QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex())},
                               {"build", 9427}}));
        if (!item.ok) {
            EXPECT_EQ(installer->failedProduct(), QStringLiteral("teskimpose"));
        }
    }
}

// No job is pending when the suite starts: what an earlier run left in the cache goes, unless
// a setup program still holds its lock.
TEST(SuiteInstaller, CacheIsCleanedAtStart)
{
    for (const bool setupRunning : {false, true}) {
        SCOPED_TRACE(setupRunning);
        InstallerScratch s(true);
        const QString cache = s.folder + "/P/Tesk/Suite/cache";
        // A package, an unfinished download and a job file. The order is that of the listing
        // compared below, where capital letters sort before small ones.
        const QStringList left{"TeskImpose-12.0.0.9427.zip", "TeskPDF-12.0.0.9500.zip.part", "job.json"};
        for (const QString &name : left)
            writeFile(cache + '/' + name, "left over");
        // The lock file lies beside the cache folder and so does not show up in the listing. This
        // second QLockFile object plays the running setup program; tryLock(0) takes the lock
        // without waiting.
        QLockFile lock(s.folder + "/P/Tesk/Suite/setup.lock");
        if (setupRunning) {
            ASSERT_TRUE(lock.tryLock(0));
        }
        s.open();
        const QStringList kept = setupRunning ? left : QStringList();
        // With the lock held nothing is removed, since the setup program may still be reading its
        // job and package.
        EXPECT_EQ(QDir(cache).entryList(QDir::Files, QDir::Name), kept);
    }
}

// The setup program writes its lines and ends while the suite's thread is busy elsewhere:
// when the event loop runs again, the process's end and its unread lines (and connection)
// are all pending, and the lines decide the result, not the exit code alone.
TEST(SuiteInstaller, SetupProgramEndedBeforeItsLinesWereRead)
{
    struct Case {
        const char *what;
        QByteArray script;
        bool ok;
        QString message;
    };
    // In each row the message and the exit code could lead to different results: a failed
    // signature with exit 0 is a failure, and a finished line with ok true followed by exit 1 is a
    // success.
    const Case cases[] = {
        {"failed signature, exit 0", "{\"state\":\"failed\",\"code\":\"signature\"}\n", false,
         "The installer is not signed by TESK. Nothing was installed."},
        {"failed msi, exit 1", "{\"state\":\"failed\",\"code\":\"msi\",\"value\":1603}\n!exit 1\n", false,
         "Windows Installer ended with error 1603."},
        {"finished ok, exit 1", "{\"state\":\"finished\",\"ok\":true}\n!exit 1\n", true, {}},
    };
    for (const Case &item : cases) {
        SCOPED_TRACE(item.what);
        InstallerScratch s(true);
        const QByteArray bytes = package(1000, 'g');
        s.offer("imp", 9427, bytes);
        writeFile(s.script, item.script);
        SuiteInstaller *installer = s.open();
        // With the package in the cache there is no download to wait for, so start() gets to the
        // setup program without the event loop running in between.
        writeFile(s.folder + "/P/Tesk/Suite/cache/TeskImpose-12.0.0.9427.zip", bytes);
        QString error;
        ASSERT_TRUE(installer->start(installer->installSteps({"teskimpose"}, &error)));
        ASSERT_FALSE(installer->downloading()); // the setup program runs already
        // Block this thread until the setup program has ended, and past the suite's next
        // poll of it, so that nothing of it was handled yet.
        QDeadlineTimer deadline(20000);
        // Sleeps instead of calling waitUntil, which would let the suite handle its events and
        // remove the very situation to be tested.
        while (!QFile::exists(s.log + ".ended") && !deadline.hasExpired())
            QThread::msleep(10);
        ASSERT_TRUE(QFile::exists(s.log + ".ended"));
        // Longer than the suite's poll interval of 500 ms, so the next poll is due as well when
        // the event loop runs again.
        QThread::msleep(700);
        // From here the exit and the unread lines are handled together, and the job has to finish
        // once.
        ASSERT_TRUE(waitUntil([&] { return s.finishedCount == 1; }, 20000));
        EXPECT_EQ(s.lastOk, item.ok);
        EXPECT_EQ(installer->message(), item.message);
    }
}

TEST(SuiteInstaller, OpenProgramsHoldTheJob)
{
    InstallerScratch s(false);
    const QByteArray bytes = package(5000, 'd');
    s.offer("pdf", 9500, bytes);
    SuiteInstaller *installer = s.open();
    // Two processes run the installed program's executable (a copy of sleep).
    QFile::remove(s.programs.executable);
    // QFile::copy does not overwrite an existing file, hence the removal before it. The copy gives
    // the processes the path of the installed program, by which the suite recognises them.
    ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/sleep"), s.programs.executable));
    QProcess first, second;
    first.start(s.programs.executable, {"30"});
    second.start(s.programs.executable, {"30"});
    // Both have to run before the job starts, because the status text is checked right after
    // start().
    ASSERT_TRUE(first.waitForStarted() && second.waitForStarted());
    QString error;
    ASSERT_TRUE(installer->start(installer->installSteps({"teskpdf"}, &error)));
    EXPECT_EQ(installer->statusText().value("teskpdf"),
              QStringLiteral("TeskPDF is still open. Please save and quit it."));
    EXPECT_TRUE(installer->busy());
    // Waiting for open programs belongs to the download phase; the setup phase has not begun.
    EXPECT_TRUE(installer->downloading());
    // The condition is never true, so this lets the suite work for 2.5 seconds, in which the job
    // must not finish.
    waitUntil([] { return false; }, 2500);
    EXPECT_EQ(s.finishedCount, 0);
    first.kill();
    second.kill();
    // Collects the ended children, so that they do not stay behind as processes that still seem to
    // run.
    first.waitForFinished();
    second.waitForFinished();
    // The job goes on by itself once the programs are gone; nothing starts it again.
    ASSERT_TRUE(waitUntil([&] { return s.finishedCount == 1; }, 10000));
    EXPECT_TRUE(s.lastOk);
}

TEST(SuiteInstaller, Cancel)
{
    InstallerScratch s(true);
    // The server sends 4096 bytes and then stalls, while the offer announces 700000, so the
    // download stays open until it is cancelled.
    s.server.setResponse("/slow", {200, QByteArray(4096, 'x'), "application/zip", true, {}, true});
    writeFile(s.folder + "/U/imp.xml", offerXml(9427, s.server.baseUrl() + "/slow", package(700000, 'e')));
    // The pause of 1500 ms leaves time to call cancel() while the setup program runs in the second
    // half.
    writeFile(s.script, "!sleep 1500\n{\"state\":\"finished\",\"ok\":true}\n");
    SuiteInstaller *installer = s.open();
    QString error;
    ASSERT_TRUE(installer->start(installer->installSteps({"teskimpose"}, &error)));
    ASSERT_TRUE(waitUntil([&] { return !s.server.requests.isEmpty(); }));
    // Waits for the partial file, so that cancel() meets a running download and has something to
    // remove.
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(installer->cacheDir() + "/TeskImpose-12.0.0.9427.zip.part"); }));
    installer->cancel();
    // Checked without running the event loop: finished is emitted within cancel() itself.
    EXPECT_EQ(s.finishedCount, 1);
    EXPECT_FALSE(s.lastOk);
    // A cancelled download is reported as not ok, but without a message, as it is no error to
    // explain.
    EXPECT_TRUE(installer->message().isEmpty());
    EXPECT_FALSE(QFile::exists(installer->cacheDir() + "/TeskImpose-12.0.0.9427.zip.part"));

    // Once the setup program runs, cancel does nothing.
    const QByteArray bytes = package(1000, 'f');
    // The new offer replaces the stalled one, and the suite has to check for updates again before
    // its steps point to it.
    s.offer("imp", 9427, bytes);
    s.app->checkUpdates();
    ASSERT_TRUE(waitUntil([&] { return !s.app->updates()->isChecking(); }));
    ASSERT_TRUE(installer->start(installer->installSteps({"teskimpose"}, &error)));
    // The log file shows that the setup program has started. From then on the job can no longer be
    // cancelled.
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(s.log); }));
    EXPECT_FALSE(installer->cancellable());
    installer->cancel();
    EXPECT_TRUE(installer->busy());
    // The second finish comes from the script's last line, so the ignored cancel() has not
    // disturbed the job.
    ASSERT_TRUE(waitUntil([&] { return s.finishedCount == 2; }));
    EXPECT_TRUE(s.lastOk);
}

// The updater's tests: archives made by Python's zipfile.
TEST(SuiteSelfUpdate, ExtractionAndUpdater)
{
    InstallerScratch s(false);
    s.open();
    const QString zips = s.folder + "/zips";
    QDir().mkpath(zips);
    // good.zip has a package whose entry name leads out of the target folder before the one to be
    // used, and that one has its ending in capitals. flipped.zip is made from an archive without
    // compression, where the content can be found as plain bytes; changing one bit there leaves
    // the stored CRC-32 wrong.
    const char *python = R"(
import sys, zipfile
d = sys.argv[1]
with zipfile.ZipFile(d + '/good.zip', 'w', zipfile.ZIP_DEFLATED) as z:
    z.writestr('readme.txt', 'x')
    z.writestr('../x.msi', 'evil')
    z.writestr('sub/Pkg.MSI', 'package bytes ' * 100)
with zipfile.ZipFile(d + '/stored.zip', 'w', zipfile.ZIP_STORED) as z:
    z.writestr('Pkg.msi', 'stored package bytes')
data = bytearray(open(d + '/stored.zip', 'rb').read())
at = data.find(b'stored package bytes')
data[at + 3] ^= 1
open(d + '/flipped.zip', 'wb').write(data)
with zipfile.ZipFile(d + '/none.zip', 'w') as z:
    z.writestr('a.txt', 'x')
)";
    ASSERT_EQ(runTool(QStringLiteral("python3"), {QStringLiteral("-c"), QString::fromLatin1(python), zips}).exitCode,
              0);

    const QString out = s.folder + "/out";
    QDir().mkpath(out);
    // The entry in the subfolder is written directly into the target folder, and the ending is
    // matched without its case. The entry "../x.msi" is neither chosen nor written, which the
    // check for the file beside the folder shows.
    EXPECT_EQ(extractInstallerPackage(zips + "/good.zip", out), out + "/Pkg.MSI");
    EXPECT_EQ(readFile(out + "/Pkg.MSI"), QByteArray("package bytes ").repeated(100));
    EXPECT_FALSE(QFile::exists(s.folder + "/x.msi"));
    EXPECT_EQ(extractInstallerPackage(zips + "/stored.zip", out), out + "/Pkg.msi");
    // Damaged content, an archive without a package and a missing file have the same result, an
    // empty path.
    for (const char *bad : {"/flipped.zip", "/none.zip", "/missing.zip"}) {
        SCOPED_TRACE(bad);
        EXPECT_TRUE(extractInstallerPackage(zips + bad, out).isEmpty());
    }

    SuiteInstaller *installer = s.app->installer();
    QString error;
    EXPECT_FALSE(installer->runSelfUpdate(zips + "/flipped.zip", &error));
    EXPECT_EQ(error, QStringLiteral("The downloaded file is damaged: its checksum does not match."));

    // Two runs: verify then app with the suite's path, each in a run folder of its own.
    for (int run = 0; run < 2; ++run)
        EXPECT_TRUE(installer->runSelfUpdate(zips + "/good.zip", &error)) << error.toStdString();
    // Two runs with two calls each, verify and app, make four lines. The app calls are detached,
    // so the log can still be growing after runSelfUpdate has returned.
    ASSERT_TRUE(waitUntil([&] { return readFile(s.log).count('\n') == 4; }));
    QStringList lines = QString::fromUtf8(readFile(s.log)).split(u'\n', Qt::SkipEmptyParts);
    lines.sort(); // the detached app runs may finish in any order
    ASSERT_EQ(lines.size(), 4);
    const QString self = QCoreApplication::applicationFilePath();
    QStringList packages;
    for (const QString &line : lines) {
        const QStringList parts = line.split(u'|');
        packages << parts.value(1);
        EXPECT_TRUE(parts.value(1).endsWith("/Pkg.MSI")) << line.toStdString();
        if (parts[0] == QLatin1String("app")) {
            EXPECT_EQ(parts.value(2), self);
        }
    }
    EXPECT_EQ(lines.filter(QRegularExpression("^verify\\|")).size(), 2);
    packages.removeDuplicates();
    // Four lines name two packages: verify and app of one run get the same file, and the second
    // run has another folder.
    EXPECT_EQ(packages.size(), 2);

    // Removes the lines of the earlier runs, which would make the check for "app|" below fail.
    QFile::remove(s.log);
    s.env.set("TESK_STANDIN_VERIFY", "153");
    EXPECT_FALSE(installer->runSelfUpdate(zips + "/good.zip", &error));
    EXPECT_EQ(error, QStringLiteral("The installer is not signed by TESK. Nothing was installed."));
    // Gives a wrongly started app call time to write its line before the log is read.
    waitUntil([] { return false; }, 300);
    EXPECT_FALSE(readFile(s.log).contains("app|"));
}

// Run by SuiteSelfUpdate.NoUpdater from a copy of this program in a folder without the
// updater.
TEST(SuiteSelfUpdate, DISABLED_RoleWithoutUpdater)
{
    InstallerScratch s(false);
    s.open();
    // Set by the NoUpdater test for the process it starts; the test does not make an archive of
    // its own.
    const QString zip = qEnvironmentVariable("TESK_ROLE_ARCHIVE");
    QString error;
    EXPECT_FALSE(s.app->installer()->runSelfUpdate(zip, &error));
    EXPECT_EQ(error, QStringLiteral("The installer could not be started."));
}

TEST(SuiteSelfUpdate, NoUpdater)
{
    const QString folder = scratchFolder();
    ASSERT_EQ(runTool(QStringLiteral("python3"),
                      {QStringLiteral("-c"),
                       QStringLiteral(
                           "import zipfile,sys\nwith zipfile.ZipFile(sys.argv[1],'w') as z: z.writestr('P.msi','p')"),
                       folder + "/p.zip"})
                  .exitCode,
              0);
    const QString copy = folder + "/bin/test_suite_installer";
    QDir().mkpath(folder + "/bin");
    // The updater is looked for beside the running program, so a copy alone in its folder does not
    // find one. QFile::copy also copies the permissions, which keeps the file executable.
    ASSERT_TRUE(QFile::copy(QCoreApplication::applicationFilePath(), copy));
    QProcess role;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("TESK_ROLE_ARCHIVE", folder + "/p.zip");
    role.setProcessEnvironment(environment);
    // Names the disabled test by its full name and allows disabled tests. GoogleTest by default
    // also ends with 0 when a filter matches nothing, so the filter has to follow if the test is
    // renamed.
    role.start(copy, {"--gtest_also_run_disabled_tests", "--gtest_filter=SuiteSelfUpdate.DISABLED_RoleWithoutUpdater"});
    ASSERT_TRUE(role.waitForFinished(60000));
    EXPECT_EQ(role.exitCode(), 0) << role.readAll().toStdString();
}

// Routing of documents whose programs are offered: the install-and-open record, and a busy
// installer.
TEST(SuiteInstaller, InstallAndOpenOffers)
{
    InstallerScratch s(false);
    s.offer("imp", 9427, package(400 * 1024, 'g'), "/imp");
    s.offer("photo", 9427, package(3 * 1048576, 'h'), "/photo");
    s.open();
    // Declines the offer: the question is recorded, but no job is started.
    s.app->setDropAnswers({{"install", false}});
    s.app->dropRouting({s.folder + "/D/x.tkmg"}, QString(), false);
    // 400 * 1024 bytes are about 0.39 MB and would round to 0; the text shows at least 1 MB.
    EXPECT_EQ(s.app->dropRecord().value("install").toObject(),
              (QJsonObject{{"title", "TeskImpose is not installed yet"},
                           {"text", "The Suite downloads TeskImpose (1 MB) and opens “x.tkmg” afterwards."},
                           {"programs", QJsonArray{"teskimpose"}}}));

    s.app->setDropAnswers({{"install", false}});
    // Three files need two programs, and each program is named once, although two of the files are
    // pictures.
    s.app->dropRouting({s.folder + "/D/a.tkmg", s.folder + "/D/b.png", s.folder + "/D/c.png"}, QString(), false);
    const QJsonObject install = s.app->dropRecord().value("install").toObject();
    EXPECT_EQ(install.value("title").toString(), QStringLiteral("TeskImpose, TeskPhoto are not installed yet"));
    // The sizes are added before rounding: 409600 + 3145728 bytes are about 3.39 MB, shown as 3.
    EXPECT_EQ(install.value("text").toString(),
              QStringLiteral("The Suite downloads TeskImpose, TeskPhoto (3 MB) and opens 3 files afterwards."));
    EXPECT_EQ(install.value("programs").toArray(), (QJsonArray{"teskimpose", "teskphoto"}));

    // A job that waits (the stalled download) makes the installer busy: a hint, no offer.
    s.server.setResponse("/imp", {200, QByteArray(10, 'x'), "application/zip", true, {}, true});
    QString error;
    // The offer is the same as before, but its download now stalls, which keeps the installer busy
    // for the next routing.
    ASSERT_TRUE(s.app->installer()->start(s.app->installer()->installSteps({"teskimpose"}, &error)));
    s.app->dropRouting({s.folder + "/D/y.png"}, QString(), false);
    EXPECT_FALSE(s.app->dropRecord().contains("install"));
    EXPECT_EQ(s.app->dropRecord().value("hints").toArray(),
              QJsonArray{"Another installation of the Tesk Suite 2027 is running."});
    // Ends the stalled job before the scene is taken down.
    s.app->installer()->cancel();
}

TEST(SuiteInstaller, SuiteUpdateAndRereadAfterAFailedJob)
{
    struct Case {
        int build;
        bool complete;
        bool offered;
    };
    // Build 9427 is offered and 9426 is not, though its offer is complete. 9500 is the highest of
    // the three, but with a size of 0 its offer does not count.
    for (const Case &item : {Case{9427, true, true}, Case{9426, true, false}, Case{9500, false, false}}) {
        SCOPED_TRACE(item.build);
        InstallerScratch s(false);
        QByteArray xml = offerXml(item.build, s.server.baseUrl() + "/suite", package(100, 'i'));
        if (!item.complete)
            xml.replace("size=\"100\"", "size=\"0\"");
        writeFile(s.folder + "/U/suite.xml", xml);
        s.open();
        EXPECT_EQ(s.app->suiteUpdate().build, item.offered ? item.build : 0);
    }

    // A job that fails still reads the installed programs again.
    InstallerScratch s(false);
    s.offer("imp", 9427, package(100, 'j'), "/gone");
    s.open();
    // Changed after the update check, so the offer is known and it is the download that fails.
    s.server.setResponse("/gone", {404, "no", "text/plain"});
    // The suite read the fixture when it started. The changed file becomes visible with the next
    // reading, which the end of the job brings about.
    writeFile(s.programs.fixture, R"({"programs": {"pdf": {"build": 9426, "path": "bin/TeskPDF"},
                                                   "imp": {"build": 9427, "path": "bin/TeskPDF"}}})");
    EXPECT_FALSE(s.app->installedPrograms().contains("imp"));
    // True here means that the job has ended; its failure is checked in the next line.
    ASSERT_TRUE(s.runJob({"teskimpose"}));
    EXPECT_FALSE(s.lastOk);
    EXPECT_TRUE(s.app->installer()->message().startsWith("The download failed: "));
    EXPECT_EQ(s.app->installer()->failedProduct(), QStringLiteral("teskimpose"));
    EXPECT_TRUE(s.app->installedPrograms().contains("imp"));
}

// A package reused from the cache counts as loaded: the next download's percentage starts
// from its size.
TEST(SuiteInstaller, ReusedPackagesCountAsLoaded)
{
    InstallerScratch s(false);
    // Both packages have 600000 bytes, so the reused one is exactly half of the job and the other
    // starts at 50 percent.
    const QByteArray imp = package(600000, 'k');
    s.offer("imp", 9427, imp, "/imp");
    s.offer("photo", 9427, package(600000, 'l'), "/photo");
    SuiteInstaller *installer = s.open();
    writeFile(installer->cacheDir() + "/TeskImpose-12.0.0.9427.zip", imp);
    // Above the highest percentage: if no value arrives, lowest stays 101 and the check against
    // 100 fails.
    int lowest = 101;
    QObject::connect(installer, &SuiteInstaller::changed, [&] {
        // -1 stands for no percentage, which is the case while the product has no download to
        // show.
        const int percent = installer->percent().value("teskphoto", -1);
        if (percent >= 0)
            lowest = std::min(lowest, percent);
    });
    ASSERT_TRUE(s.runJob({"teskimpose", "teskphoto"}));
    EXPECT_TRUE(s.lastOk);
    EXPECT_GE(lowest, 50);
    EXPECT_LE(lowest, 100);
    EXPECT_TRUE(s.statuses.contains(QStringLiteral("Loading … 0 of 1 MB"))
                || s.statuses.contains(QStringLiteral("Loading … 1 of 1 MB")));
    // A single request, for the photo package, shows that the cached one was not loaded again.
    ASSERT_EQ(s.server.requests.size(), 1);
    EXPECT_EQ(s.server.requests[0].target, QByteArray("/photo"));
}
