// TeskSuite started from the build's runtime folder, as deployed: it finds the real
// TeskSuiteSetup beside itself, which runs the msiexec stand-in of the same folder. One
// installation of a signed package from the offers, an update and one uninstallation, steered
// through teskprobe's bridge commands; each shows on its tile when the job ends, and no setup
// program is left unreaped.
#include "apps/install/common/installer_table.h"
#include "apps/install/common/signature_checks.h"
#include "tests/support/signing_fixture.h"
#include "tests/support/tool_run.h"

#include "impose_archive.h"
#include "suite_probe.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QProcess>

using namespace suitetest;
using testsupport::runTool;

namespace {

const QString kRuntime = QStringLiteral(TESK_RUNTIME_DIR);

} // namespace

TEST(SuiteRuntimeFolder, InstallAndUninstallThroughTheSetupProgram)
{
    for (const char *program : {"TeskSuite", "TeskSuiteSetup", "TeskUpdater", "msiexec.exe", "vc_redist.x64.exe"})
        ASSERT_TRUE(QFileInfo(kRuntime + '/' + program).isExecutable()) << program;

    const QString s = scratchFolder();
    writeImposeScene(s, kRuntime);
    QDir().mkpath(s + "/windows/Temp");

    // Installed: TeskPDF build 9426. Offered: TeskImpose 12.0 build 9427 and TeskPDF build 9427.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    setSceneEnvironment(env, s, "runtime");
    env.insert("ProgramData", s + "/P");
    env.insert("TESK_PLATFORM_WINDOWS_DIR", s + "/windows");
    env.insert("TESK_PLATFORM_SYSTEM_DIR", kRuntime);
    for (const char *name : {"TESK_LANGUAGE", "TESK_PLATFORM_ELEVATION", "TESK_STANDIN_LOG", "TESK_STANDIN_SCRIPT"})
        env.remove(QString::fromLatin1(name));
    BridgedSuite suite;
    ASSERT_TRUE(suite.start(kRuntime + "/TeskSuite", env, s + "/B"));

    const qint64 pid = suite.process.processId();
    const auto tileShows = [&](const char *id, const char *state, int installedBuild, int updateBuild) {
        SCOPED_TRACE(id);
        const QJsonObject tile = suite.probe.tile(QString::fromLatin1(id));
        EXPECT_EQ(tile.value("state").toString(), QLatin1String(state));
        EXPECT_EQ(tile.value("installedBuild").toInt(), installedBuild);
        EXPECT_EQ(tile.value("updateBuild").toInt(), updateBuild);
        EXPECT_TRUE(waitUntil([&] { return defunctChildren(pid).isEmpty(); }))
            << defunctChildren(pid).join(' ').toStdString();
    };
    tileShows("teskpdf", "installed", 9426, 9427);
    suite.runJob("teskimpose", "install");
    EXPECT_EQ(productCodes(s + "/products.json"), (QStringList{kPdfCode, kImposeCode}));
    tileShows("teskimpose", "installed", 9427, 0);
    // The update replaces the build of the same generation.
    suite.runJob("teskpdf", "updateProgram");
    EXPECT_EQ(productCodes(s + "/products.json"), (QStringList{kImposeCode, kPdfUpdateCode}));
    tileShows("teskpdf", "installed", 9427, 0);
    suite.runJob("teskpdf", "uninstall");
    EXPECT_EQ(productCodes(s + "/products.json"), QStringList{kImposeCode});
    tileShows("teskpdf", "notInstalled", 0, 0);

    // The jobs went through the msiexec stand-in; the redistributable was not needed.
    const auto calls = runTool("jq", {"-c", "[.program, .args[0]]", s + "/calls.log"});
    EXPECT_EQ(calls.out, "[\"msiexec\",\"/i\"]\n[\"msiexec\",\"/i\"]\n[\"msiexec\",\"/x\"]\n");
    const QStringList logs = QDir(s + "/P/Tesk/Suite/logs").entryList(QDir::Files, QDir::Name);
    EXPECT_EQ(logs.size(), 3) << logs.join(' ').toStdString();

    suite.quit();
}
