// TeskSuiteSetup's job runner: reads and validates the job file, takes the machine's setup
// lock, runs the install and uninstall steps in order and reports each over the progress
// channel.
//
// Exit codes: 0 every step done; 1 a step failed or another job holds the lock; 2 no job
// argument, an unreadable job, a job without steps or with an invalid step (nothing ran). The
// usage text names them. Every failure goes, in one line, to standard error and to the log
// "TeskSuiteSetup.log" in suiteDataFolder(), which also records each step done.
#pragma once

#include <QString>
#include <QStringList>

// The major version of the products this suite installs and removes.
inline constexpr int kSuiteMajorVersion = 12;

// The outcome of one step: a code word ("size", "msi", ...; empty on success), the number
// that belongs to it, the text for the user and the step's log path.
struct StepResult {
    QString code;
    int value = 0;
    QString message;
    QString log;
};

StepResult makeStepResult(const QString &code, const QString &message, int value = 0, const QString &log = QString());

// The shared data folder of the suite: ProgramData + "/Tesk/Suite", with "/" separators; the
// user's own data folder + "/Tesk/Suite" when the shared one cannot be written (a run without
// the rights of the machine's administrator).
QString suiteDataFolder();

// The message of a Windows Installer run that gave -1: it did not start (the message names
// the program looked for) or it did not end normally.
QString msiexecFailure(bool started);

// The program's entry; `arguments` as the application object lists them (0 is the program).
int setupMain(const QStringList &arguments);
