#include "apps/install/updater/updater.h"

#include "apps/install/common/private_folder.h"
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

#include <cstdio>

namespace {

QString g_logPath;
// The failure that decides the run's exit code, for the one line on standard error.
QString g_failure;

const QString kServiceName = QStringLiteral("TeskDesigner Server 2027");

QString logged(const QString &text)
{
    return tesk::escapeLogText(text);
}

// How the program is called and what its exit codes mean (a caller sees them modulo 256).
void printUsage()
{
    std::fputs("usage: TeskUpdater PACKAGE [verify | server | return ORDER | MODE PROGRAM]\n"
               "exit codes:\n"
               "  0         done: the package is signed (verify), installed, or the build returned to\n"
               "  156 (-100) fewer than 1 or more than 3 arguments\n"
               "  154 (-102) the installation, the program start or the service start failed\n"
               "  153 (-103) the package's signature is not accepted; nothing was installed\n"
               "  146 (-110) the order is not in the store of versions\n"
               "  145 (-111) the order cannot be read\n"
               "  144 (-112) the order names a file outside the folders it may change\n"
               "  143 (-113) the wanted package cannot be staged or is not acceptable\n"
               "  141 (-115) installing the wanted build failed; the fallback build was installed again\n",
               stderr);
}

// The spec's log file when it can be written; else a file in a data folder the user can write.
QString chooseLog(const QString &preferred)
{
    QFile file(preferred);
    if (file.open(QIODevice::WriteOnly | QIODevice::Append))
        return preferred;
    return teskplatform::writableDataFolder(QStringLiteral("Tesk/Updater")) + QStringLiteral("/TeskUpdater.log");
}

// One line on standard error for a failed run: what decided it and where the log is.
void printFailure(int code)
{
    QString line = g_failure.isEmpty() ? QStringLiteral("TeskUpdater: failed with code %1").arg(code) : g_failure;
    if (!g_logPath.isEmpty())
        line += QStringLiteral(" (log: %1)").arg(logged(g_logPath));
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
}

int runModes(const QStringList &arguments, const QString &programFolder);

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

void logFailure(const QString &text)
{
    appendLog(text);
    rememberFailure(text);
}

void rememberFailure(const QString &text)
{
    g_failure = text;
}

int runMsiexec(const QStringList &arguments)
{
    // The system folder's (the updater's own folder unless the platform names another), by
    // its absolute path: never one found through the program search or in the current folder.
    const QString program = msiexecProgram();
    if (!QDir::isAbsolutePath(program))
        return -2;
    QProcess process;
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
        logFailure(QStringLiteral("TeskUpdater: The start of the application failed"));
        return false;
    }
    return true;
}

bool startServerService()
{
    appendLog(QStringLiteral("TeskUpdater: Try to start the service \"%1\"").arg(kServiceName));
    teskplatform::ServiceManager manager;
    if (const unsigned error = manager.open()) {
        logFailure(QStringLiteral("TeskUpdater: The service control manager cannot be opened: error %1").arg(error));
        return false;
    }
    if (const unsigned error = manager.openService(kServiceName)) {
        if (error == teskplatform::ServiceDoesNotExist) {
            appendLog(
                QStringLiteral("TeskUpdater: The service \"%1\" is not installed; nothing to start").arg(kServiceName));
            return true;
        }
        logFailure(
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
    logFailure(QStringLiteral("TeskUpdater: The start of the service failed: error %1").arg(error));
    return false;
}

int updaterMain(const QStringList &arguments, const QString &programFolder)
{
    g_logPath.clear();
    g_failure.clear();
    const int code = runModes(arguments, programFolder);
    // "verify" gives its verdict on standard output, and a call of the wrong length the usage.
    const bool verify = arguments.value(2) == QLatin1String("verify");
    if (code != UpdaterOk && code != UpdaterBadArguments && !verify)
        printFailure(code);
    return code;
}

namespace {

int runModes(const QStringList &arguments, const QString &programFolder)
{
    if (arguments.size() < 2 || arguments.size() > 4) {
        printUsage();
        return UpdaterBadArguments;
    }
    const QString package = arguments.at(1);
    // The program takes no options: such a first argument is named as a package and refused
    // as one below, after the text that says how the program is called.
    if (package.startsWith(QLatin1Char('-')) && arguments.value(2) != QLatin1String("return"))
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
    g_logPath = chooseLog(serverMode || returnMode ? basePath + QStringLiteral("/.TeskDesignerServer.log")
                                                   : programFolder + QStringLiteral("/log.txt"));
    appendLog(QStringLiteral("TeskUpdater: base path \"%1\"").arg(logged(basePath)));

    if (returnMode) {
        const int code = returnToBuild(third);
        startServerService();
        return code;
    }

    // The package is copied once into a folder only this user may enter; the copy is checked
    // and the same copy installed, so a package swapped at its own place after the check is
    // never the one installed. The folder goes with everything in it when the run ends.
    const PrivateFolder folder(privateFolderParent(), QStringLiteral("TeskUpdater-"));
    QString copy;
    QString detail;
    int refusal = UpdaterNotAccepted;
    if (!folder.isValid()) {
        detail =
            QStringLiteral("the private folder \"%1\" cannot be created").arg(QDir::toNativeSeparators(folder.path()));
        refusal = UpdaterInstallFailed;
    } else if (!QFileInfo(package).isFile()) {
        detail = QStringLiteral("the file does not exist");
    } else if ((copy = folder.copyIn(package, QStringLiteral("installer.msi"))).isEmpty()) {
        detail = QStringLiteral("the file cannot be read");
    } else {
        appendLog(QStringLiteral("TeskUpdater: Copy of \"%1\" to check and install: \"%2\"")
                      .arg(logged(package), logged(copy)));
    }
    if (copy.isEmpty() || !verifyMakerSignature(copy, &detail)) {
        const QString refused =
            QStringLiteral("TeskUpdater: \"%1\" is not installed: %2").arg(logged(package), logged(detail));
        appendLog(refused);
        if (serverMode)
            startServerService();
        else
            startApplication(third);
        rememberFailure(refused); // what decides the run, whatever the start gave
        return refusal;
    }
    appendLog(QStringLiteral("TeskUpdater: Installer %1").arg(logged(detail)));
    appendLog(QStringLiteral("TeskUpdater: Install \"%1\"").arg(logged(copy)));
    const QStringList install = msiexecInstallArguments(QDir::toNativeSeparators(copy));

    if (serverMode) {
        const int code = runMsiexec(install);
        if (code != 0)
            logFailure(QStringLiteral("TeskUpdater: Installation failed with code [%1]").arg(code));
        else
            appendLog(QStringLiteral("TeskUpdater: Installation success"));
        // The service is started whatever the installation gave, but a failed installation is
        // not reported as success.
        const bool started = startServerService();
        return started && code == 0 ? UpdaterOk : UpdaterInstallFailed;
    }

    // Twice, as the package's own installer expects; both runs get the private copy, which
    // no one else can change in between.
    int code = runMsiexec(install);
    if (code == 0)
        code = runMsiexec(install);
    if (code == 0) {
        appendLog(QStringLiteral("TeskUpdater: Installation success"));
        if (startApplication(third))
            return UpdaterOk;
    }
    logFailure(QStringLiteral("TeskUpdater: Installation failed with code [%1]").arg(code));
    return UpdaterInstallFailed;
}

} // namespace
