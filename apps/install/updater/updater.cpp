#include "apps/install/updater/updater.h"

#include "apps/install/common/setup_process.h"
#include "apps/install/common/signature_checks.h"
#include "apps/install/updater/return_to_build.h"
#include "base/log_text.h"
#include "platform/folders/platform_folders.h"
#include "platform/services/service_manager.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <cstdio>

namespace {

QString g_logPath;

const QString kServiceName = QStringLiteral("TeskDesigner Server 2027");

QString logged(const QString &text)
{
    return tesk::escapeLogText(text);
}

// The one line a person who starts the program by hand gets for a call it cannot take.
void printUsage()
{
    std::fputs("usage: TeskUpdater PACKAGE [verify | server | return ORDER | MODE PROGRAM]\n", stderr);
}

} // namespace

void appendLog(const QString &text)
{
    if (g_logPath.isEmpty())
        return;
    QFile file(g_logPath);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return;
    file.write(QStringLiteral("%1 - %2\n").arg(QDateTime::currentDateTime().toString(Qt::TextDate), text).toUtf8());
}

QStringList msiexecInstallArguments(const QString &package)
{
    return {QStringLiteral("/passive"), QStringLiteral("/norestart"), QStringLiteral("/i"), package};
}

int runMsiexec(const QStringList &arguments)
{
    QProcess process;
    // Found by the program search; else the system folder's, where the installed programs
    // keep the stand-in.
    QString program = QStandardPaths::findExecutable(QStringLiteral("msiexec.exe"));
    if (program.isEmpty()) {
        const QString system = teskplatform::systemFolder() + QStringLiteral("/msiexec.exe");
        program = QFileInfo(system).isExecutable() ? system : QStringLiteral("msiexec.exe");
    }
    process.setProgram(program);
    process.setArguments(arguments);
    return executeProcess(process, -2, -1);
}

bool startApplication(const QString &programPath)
{
    appendLog(QStringLiteral("TeskUpdater: Try to start the application"));
    // By its absolute path: the program search would not look in the program's own folder, and
    // could find another program of that name.
    const QFileInfo program(programPath);
    if (programPath.isEmpty()
        || !QProcess::startDetached(program.absoluteFilePath(), QStringList(), program.absolutePath())) {
        appendLog(QStringLiteral("TeskUpdater: The start of the application failed"));
        return false;
    }
    return true;
}

bool startServerService()
{
    appendLog(QStringLiteral("TeskUpdater: Try to start the service \"%1\"").arg(kServiceName));
    teskplatform::ServiceManager manager;
    if (const unsigned error = manager.open()) {
        appendLog(QStringLiteral("TeskUpdater: The service control manager cannot be opened: error %1").arg(error));
        return false;
    }
    if (const unsigned error = manager.openService(kServiceName)) {
        if (error == teskplatform::ServiceDoesNotExist) {
            appendLog(
                QStringLiteral("TeskUpdater: The service \"%1\" is not installed; nothing to start").arg(kServiceName));
            return true;
        }
        appendLog(
            QStringLiteral("TeskUpdater: The service \"%1\" cannot be opened: error %2").arg(kServiceName).arg(error));
        return false;
    }
    const unsigned error = manager.startService();
    if (error == teskplatform::ServiceSuccess) {
        appendLog(QStringLiteral("TeskUpdater: The service has been started"));
        return true;
    }
    if (error == teskplatform::ServiceAlreadyRunning) {
        appendLog(QStringLiteral("TeskUpdater: The service runs already"));
        return true;
    }
    appendLog(QStringLiteral("TeskUpdater: The start of the service failed: error %1").arg(error));
    return false;
}

int updaterMain(const QStringList &arguments, const QString &programFolder)
{
    if (arguments.size() < 2 || arguments.size() > 4) {
        printUsage();
        return UpdaterBadArguments;
    }
    const QString package = arguments.at(1);
    // The program takes no options: such a first argument is named as a package and refused
    // as one below, after the line that says how the program is called.
    if (package.startsWith(QLatin1Char('-')))
        printUsage();
    const QString mode = arguments.value(2);
    const QString third = arguments.value(3);

    if (mode == QLatin1String("verify")) {
        QString detail;
        const bool accepted = verifyMakerSignature(package, &detail);
        const QByteArray line = QStringLiteral("%1: %2\n")
                                    .arg(accepted ? QStringLiteral("accepted") : QStringLiteral("rejected"), detail)
                                    .toUtf8();
        std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
        std::fflush(stdout);
        return accepted ? UpdaterOk : UpdaterNotAccepted;
    }

    const bool serverMode = mode.isEmpty() || mode == QLatin1String("server");
    const bool returnMode = mode == QLatin1String("return");
    const QString basePath = QDir::cleanPath(programFolder + QStringLiteral("/.."));
    g_logPath = serverMode || returnMode ? basePath + QStringLiteral("/.TeskDesignerServer.log")
                                         : programFolder + QStringLiteral("/log.txt");
    appendLog(QStringLiteral("TeskUpdater: base path \"%1\"").arg(logged(basePath)));

    if (returnMode) {
        const int code = returnToBuild(third);
        startServerService();
        return code;
    }

    QString detail;
    if (!verifyMakerSignature(package, &detail)) {
        appendLog(QStringLiteral("TeskUpdater: \"%1\" is not installed: %2").arg(logged(package), logged(detail)));
        if (serverMode)
            startServerService();
        else
            startApplication(third);
        return UpdaterNotAccepted;
    }
    appendLog(QStringLiteral("TeskUpdater: Installer %1").arg(logged(detail)));
    appendLog(QStringLiteral("TeskUpdater: Install \"%1\"").arg(logged(package)));
    const QStringList install = msiexecInstallArguments(package);

    if (serverMode) {
        const int code = runMsiexec(install);
        if (code != 0)
            appendLog(QStringLiteral("TeskUpdater: Installation failed with code [%1]").arg(code));
        else
            appendLog(QStringLiteral("TeskUpdater: Installation success"));
        // The service is started whatever the installation gave, but a failed installation is
        // not reported as success.
        const bool started = startServerService();
        return started && code == 0 ? UpdaterOk : UpdaterInstallFailed;
    }

    int code = runMsiexec(install);
    if (code == 0)
        code = runMsiexec(install);
    if (code == 0) {
        appendLog(QStringLiteral("TeskUpdater: Installation success"));
        if (startApplication(third))
            return UpdaterOk;
    }
    appendLog(QStringLiteral("TeskUpdater: Installation failed with code [%1]").arg(code));
    return UpdaterInstallFailed;
}
