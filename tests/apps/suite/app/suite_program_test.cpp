// TeskSuite as a program: automation start with window and files, routing-only start,
// hand-over to a running instance, and the refusal without a private temporary folder.
#include "suite_test_support.h"

#include <QProcess>
#include <QProcessEnvironment>

#include <unistd.h>

using namespace suitetest;

namespace {

// Members initialise in declaration order: folder comes first because programs, base and log are
// built from it, and programs writes its files on construction. Tests change a copy of
// environment, so the prepared set stays as the constructor left it.
struct ProgramScratch {
    QString folder = scratchFolder();
    ProgramsFixture programs{folder};
    QString base = folder + "/B";
    QString log = folder + "/L";
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();

    ProgramScratch()
    {
        // start uses this as the working directory, and a QProcess does not start in a folder that
        // is missing.
        QDir().mkpath(folder + "/D");
        environment.insert("HOME", folder + "/home");
        environment.insert("XDG_CONFIG_HOME", folder + "/config");
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        environment.insert("TESK_SUITE_BASE", base);
        environment.insert("TESK_SUITE_REGISTRY", programs.fixture);
        environment.insert("TESK_SIBLING_PRODUCT_LOG", log);
        // Inherited values would change the outcome; a test that needs one of these inserts it
        // into its own copy.
        environment.remove("TESK_SUITE_CATALOG");
        environment.remove("TESK_BRIDGE");
        environment.remove("TESK_TEST_SINGLE_INSTANCE");
        environment.remove("TESK_LANGUAGE");
    }

    // A QProcess can be neither copied nor moved, hence the pointer. Its destructor kills a
    // program that still runs, so a test that leaves early on an ASSERT leaves no process behind.
    std::unique_ptr<QProcess> start(const QStringList &arguments, const QProcessEnvironment &env) const
    {
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(env);
        process->setWorkingDirectory(folder + "/D");
        process->start(QStringLiteral(TESK_SUITE_PROGRAM), arguments);
        EXPECT_TRUE(process->waitForStarted(10000));
        return process;
    }
    // Runs to its end (at most `timeoutMs`); gives the exit code, -1 when it did not end.
    int run(const QStringList &arguments, const QProcessEnvironment &env, int timeoutMs = 20000,
            QByteArray *err = nullptr) const
    {
        auto process = start(arguments, env);
        // A failed start also lands here, since waitForFinished gives false when nothing runs.
        if (!process->waitForFinished(timeoutMs)) {
            process->kill();
            process->waitForFinished();
            return -1;
        }
        if (err)
            *err = process->readAllStandardError();
        // A crash gives -1 too, so it cannot pass for an expected exit code.
        return process->exitStatus() == QProcess::NormalExit ? process->exitCode() : -1;
    }
    QStringList logLines(const QString &path) const
    {
        // A missing file gives an empty list, and the newline after the last line adds no entry.
        return QString::fromUtf8(readFile(path)).split(u'\n', Qt::SkipEmptyParts);
    }
};

void stop(QProcess &process)
{
    process.terminate();
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished();
    }
}

} // namespace

TEST(SuiteProgram, AutomationStartWithCatalogueFile)
{
    ProgramScratch s;
    const QByteArray catalog =
        R"({"version": 2, "products": [{"id": "teskpdf", "name": "TeskPDF", "installer": "pdf"}]})";
    writeFile(s.folder + "/catalog-source.json", catalog);
    QProcessEnvironment env = s.environment;
    env.insert("TESK_SUITE_CATALOG", s.folder + "/catalog-source.json");
    auto process = s.start({"automation=1"}, env);
    const QString catalogCopy = s.base + "/Suite/catalog.json";
    // The content is compared, not mere existence, so a half-written copy does not end the wait.
    EXPECT_TRUE(waitUntil([&] { return readFile(catalogCopy) == catalog; }, 20000));
    EXPECT_EQ(process->state(), QProcess::Running); // the window keeps it running
    stop(*process);
    const QByteArray suiteJson = readFile(s.base + "/Suite/suite.json");
    const QJsonObject object = QJsonDocument::fromJson(suiteJson).object();
    EXPECT_EQ(object.value("version").toString(), QStringLiteral("12.0.0.9426"));
    EXPECT_EQ(object.value("path").toString(), QFileInfo(QStringLiteral(TESK_SUITE_PROGRAM)).absoluteFilePath());
    // Checked on the raw bytes because parsing drops the layout: indented by four spaces, with
    // path as the first key.
    EXPECT_TRUE(suiteJson.contains("{\n    \"path\""));
    EXPECT_FALSE(QFile::exists(s.log));
}

// Files and technical switches only: routing without a window, then the program ends.
TEST(SuiteProgram, RoutingOnlyStart)
{
    ProgramScratch s;
    EXPECT_EQ(s.run({"automation=1", "a.pdf", "b.pdf"}, s.environment), 0);
    const QString d = s.folder + "/D";
    // The relative names come out absolute against the working directory D, and both files share
    // one line.
    EXPECT_EQ(s.logLines(s.log), QStringList{s.programs.executable + "|suite=1|" + d + "/a.pdf|" + d + "/b.pdf"});
    EXPECT_TRUE(QFile::exists(s.base + "/Suite/suite.json"));
}

// With a bridge test identifier, later automation starts hand over to the first one.
TEST(SuiteProgram, SecondStartsHandOver)
{
    ProgramScratch s;
    QProcessEnvironment env = s.environment;
    env.insert("TESK_BRIDGE", "1");
    // The process id keeps test processes that run at the same time apart; the later starts get
    // the same identifier through env.
    env.insert("TESK_TEST_SINGLE_INSTANCE", QStringLiteral("t%1").arg(getpid()));
    auto first = s.start({"automation=1"}, env);
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(s.base + "/Suite/suite.json"); }, 20000));

    // A start that stayed open like the first would give -1 after 10 seconds; 0 means it ended by
    // itself.
    EXPECT_EQ(s.run({"automation=1"}, env, 10000), 0);
    QProcessEnvironment second = env;
    // Separate logs tell which process started the product: L belongs to the first instance, L2 to
    // this later start.
    second.insert("TESK_SIBLING_PRODUCT_LOG", s.folder + "/L2");
    EXPECT_EQ(s.run({"automation=1", "multiinstance=1", "c.pdf"}, second, 10000), 0);
    // The later start may end before the first instance has written its line, so the log is
    // polled.
    EXPECT_TRUE(waitUntil([&] { return !s.logLines(s.log).isEmpty(); }, 30000));
    EXPECT_EQ(s.logLines(s.log), QStringList{s.programs.executable + "|suite=1|" + s.folder + "/D/c.pdf"});
    EXPECT_FALSE(QFile::exists(s.folder + "/L2"));
    EXPECT_EQ(first->state(), QProcess::Running);
    stop(*first);
}

// Without a base folder an automation run needs the private temporary folder.
TEST(SuiteProgram, NoPrivateTemporaryFolder)
{
    ProgramScratch s;
    const QString shared = s.folder + "/tmp/tesk-" + QString::number(getuid());
    QDir().mkpath(shared);
    // Mode 0705: others may read and enter the folder, so it is not private.
    QFile::setPermissions(shared, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                      | QFileDevice::ReadOther | QFileDevice::ExeOther);
    QProcessEnvironment env = s.environment;
    env.remove("TESK_SUITE_BASE");
    env.insert("TMPDIR", s.folder + "/tmp");
    QByteArray err;
    EXPECT_EQ(s.run({"automation=1", "a.pdf"}, env, 20000, &err), 1);
    EXPECT_TRUE(err.contains("TeskSuite: no private temporary folder\n")) << err.toStdString();
    EXPECT_FALSE(QFile::exists(s.log));
    EXPECT_TRUE(QDir(shared).isEmpty());
    // With a base folder the same start runs.
    env.insert("TESK_SUITE_BASE", s.base);
    // TMPDIR still names the shared folder, so the base folder alone makes the difference.
    EXPECT_EQ(s.run({"automation=1", "a.pdf"}, env), 0);
    EXPECT_EQ(s.logLines(s.log).size(), 1);
}
