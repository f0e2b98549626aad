// Process and path services of the setup program and the updater.
#pragma once

#include <QString>
#include <QStringList>

class QProcess;

// Starts the prepared process (program, arguments, working folder) with standard input,
// output and error on the null device, waits up to 30 s for the start and then for the end.
// The program's full exit code (a stand-in's 32-bit code, see platform/standin), `notStarted`
// when it cannot start, `crashed` when it did not end normally.
int executeProcess(QProcess &process, int notStarted, int crashed);

// Runs the program (an absolute path with native separators; any other path does not start)
// with `arguments`, followed by the words of
// `nativeArguments` (split as a command line: double quotes group a path), in the system
// folder, with standard input, output and error on the null device. Waits up to 30 s for the
// start and then for the end. The exit code, or -1 when the program did not start or did not
// end normally.
// `started`, when given, tells whether the program started at all.
int runProcess(const QString &program, const QStringList &arguments, const QString &nativeArguments,
               bool *started = nullptr);

// Exit codes of installers (msiexec and the setup programs built on it) besides 0.
// A newer version of the product is already installed; nothing was changed.
inline constexpr int kInstallerExitNewerInstalled = 1638;
// Installed; the installer has started a restart of the system.
inline constexpr int kInstallerExitRestartStarted = 1641;
// Installed; a restart of the system is needed to finish.
inline constexpr int kInstallerExitRestartNeeded = 3010;

// Whether an installer's exit code means success: 0, or kInstallerExitRestartStarted and
// kInstallerExitRestartNeeded (a restart is needed).
bool installerSucceeded(int exitCode);

// The system folder's msiexec.exe (with "/" separators): the folder the platform names, else the
// running program's own folder (see platform/folders), never one of the program search path.
QString msiexecProgram();
// Runs msiexecProgram() with the native argument text; as runProcess.
int runMsiexecCommand(const QString &nativeArguments, bool *started = nullptr);

// The path in double quotes, after dropping closing separators (but never below 3 characters).
QString quoteArgument(const QString &path);

// Removes the folder with everything in it; nothing happens for an empty path.
void removeFolder(const QString &path);
