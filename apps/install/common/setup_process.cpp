/*
 * Runs other programs without a console and brings back their exit codes. runMsiexecCommand builds
 * on runProcess, which settles the program, arguments and working folder, and executeProcess does
 * the actual start, the wait and the reading of the code. The calls block until the program ends.
 * The small path helpers at the end serve callers that build command lines or clean up folders.
 */
#include "apps/install/common/setup_process.h"

#include "apps/install/common/installer_queries.h"
#include "platform/standin/standin_programs.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryFile>

int executeProcess(QProcess &process, int notStarted, int crashed)
{
    // With the null device at all three ends the program can neither wait for input nor stall on
    // an output pipe that nobody empties.
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    // Where a stand-in program leaves its full exit code (see standin_programs.h).
    QTemporaryFile exitCodeFile(QDir::tempPath() + QStringLiteral("/tesk-exit-XXXXXX"));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // open() creates the file and gives it its name, so fileName() is usable only from here on. If
    // it fails, the variable is not set and the plain exit code is used at the end.
    if (exitCodeFile.open())
        environment.insert(QString::fromLatin1(teskplatform::kExitCodeFileVariable), exitCodeFile.fileName());
    process.setProcessEnvironment(environment);
    process.start();
    if (!process.waitForStarted(30000))
        return notStarted;
    // -1 means no time limit: an installation may take as long as it needs.
    process.waitForFinished(-1);
    if (process.exitStatus() != QProcess::NormalExit)
        return crashed;
    // Must be read before the function returns, because the temporary file is deleted together
    // with its object.
    return exitCodeFile.isOpen() ? teskplatform::fullExitCode(exitCodeFile.fileName(), process.exitCode())
                                 : process.exitCode();
}

int runProcess(const QString &program, const QStringList &arguments, const QString &nativeArguments, bool *started)
{
    // Never through the program search or the current folder: only a program named by its
    // absolute path runs.
    if (!QDir::isAbsolutePath(QDir::fromNativeSeparators(program))) {
        if (started)
            *started = false;
        return -1;
    }
    QProcess process;
    process.setProgram(QDir::toNativeSeparators(program));
    // `arguments` are passed on word by word, whereas the native text is split first: /i "C:/My
    // Files/a.msi" becomes two words, the second without its quotes.
    process.setArguments(arguments + QProcess::splitCommand(nativeArguments));
    process.setWorkingDirectory(
        systemFolderPath(SystemFolderQuery::SystemFolder, QStringLiteral("C:/Windows/System32")));
    const int code = executeProcess(process, -1, -1);
    // Both failure values are -1, so the exit code alone cannot tell a program that was not
    // started from one that crashed; this flag does.
    if (started)
        *started = process.error() != QProcess::FailedToStart;
    return code;
}

bool installerSucceeded(int exitCode)
{
    return exitCode == 0 || exitCode == kInstallerExitRestartStarted || exitCode == kInstallerExitRestartNeeded;
}

QString msiexecProgram()
{
    return systemFolderPath(SystemFolderQuery::SystemFolder, QStringLiteral("C:/Windows/System32"))
           + QStringLiteral("/msiexec.exe");
}

int runMsiexecCommand(const QString &nativeArguments, bool *started)
{
    return runProcess(msiexecProgram(), QStringList(), nativeArguments, started);
}

QString quoteArgument(const QString &path)
{
    QString trimmed = path;
    // "/tmp/a//" becomes "/tmp/a", while a root such as "C:/" has just 3 characters and keeps its
    // separator, without which it would name something else.
    while (trimmed.size() > 3 && trimmed.endsWith(QDir::separator()))
        trimmed.chop(1);
    return QLatin1Char('"') + trimmed + QLatin1Char('"');
}

void removeFolder(const QString &path)
{
    // QDir takes an empty path as the current folder, so without this test an empty path would
    // wipe the working folder.
    if (!path.isEmpty())
        QDir(path).removeRecursively();
}
