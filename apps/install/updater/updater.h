// TeskUpdater's entry and the services its modes share: the log, Windows Installer runs, the
// program start and the service start.
#pragma once

#include <QString>
#include <QStringList>

// Exit codes. Callers see them modulo 256 (-100 as 156, -103 as 153, ...).
enum UpdaterExitCode : int {
    UpdaterOk = 0,
    UpdaterBadArguments = -100,
    UpdaterInstallFailed = -102, // installation or start failed
    UpdaterNotAccepted = -103,   // the package's signature is not accepted
    UpdaterOrderOutsideStore = -110,
    UpdaterOrderUnreadable = -111,
    UpdaterFileOutsideStore = -112,
    UpdaterNotStaged = -113,
    UpdaterReturnFailed = -115,
};

// Runs one updater call. `arguments` as the application object lists them (argument 0 the
// program): package, mode ("verify", "server", "return", another word, or absent), then the
// program to start or the order file. The log goes beside the program's folder (`programFolder`)
// as the mode says, or, when that file cannot be written, to "TeskUpdater.log" in a data
// folder the user can write (teskplatform::writableDataFolder). The server and program modes
// copy the package into a private folder and check and install that copy. A failed run (other
// than "verify" and a call of the wrong length, which gets the usage text with the exit codes)
// says on standard error, in one line, what failed and where the log is. Returns the exit code.
int updaterMain(const QStringList &arguments, const QString &programFolder);

// Appends "DATE - TEXT" to the log chosen by updaterMain; the line is lost when the file
// cannot be opened, or when no log is chosen. Text from input must be escaped by the caller.
void appendLog(const QString &text);

// Appends the line as appendLog does and keeps it as the line that standard error gets when
// the run fails: the last such line decides.
void logFailure(const QString &text);
// Keeps the line for standard error without logging it again.
void rememberFailure(const QString &text);

// Runs the system folder's "msiexec.exe" (msiexecProgram: by its absolute path, never found
// through the program search or in the current folder) with the arguments and waits for its
// end: its exit code, -2 when it cannot start, -1 when it crashed.
int runMsiexec(const QStringList &arguments);
// "/passive", "/norestart", "/i" and the package.
QStringList msiexecInstallArguments(const QString &package);

// Starts the program (by its absolute path, in its own folder) detached; false with a log line
// when the path is empty or the start fails.
bool startApplication(const QString &programPath);

// Starts the server's service "TeskDesigner Server 2027": true when it was started, runs
// already or is not installed.
bool startServerService();
