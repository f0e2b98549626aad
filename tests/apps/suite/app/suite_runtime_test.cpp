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

    // The jobs went through the msiexec stand-in; the redistributable was not needed.
    installUpdateUninstallShowOnTiles(suite, s);
    const QStringList logs = QDir(s + "/P/Tesk/Suite/logs").entryList(QDir::Files, QDir::Name);
    EXPECT_EQ(logs.size(), 3) << logs.join(' ').toStdString();

    suite.quit();
}
