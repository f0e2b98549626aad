// What the stand-in programs (msiexec, the runtime redistributable) share: the call log the
// tests read and the exit codes they arrange.
//
// TESK_PLATFORM_CALL_LOG names a file to which each call appends one compact JSON line
// {"program": NAME, "args": [...]}. TESK_PLATFORM_PROGRAMS names a JSON file
// {PROGRAM: {"exitCodes": [...], ...}} that the programs read and update.
#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>

namespace teskplatform {

// Appends the call to the call log; nothing happens when no log is named.
void appendCallLog(const QString &program, const QStringList &args);

// Takes the next entry of PROGRAM's "exitCodes" (using it up, the file is written back whole),
// or 0 when none is left.
int takeExitCode(const QString &program);

// Linux keeps only the low 8 bits of an exit status, while the programs the platform would
// run end with 32-bit codes (1603, 1641, 3010, ...). A caller that runs such a program names an
// empty private file in TESK_PLATFORM_EXIT_CODE_FILE; the stand-in writes its full code there.
inline constexpr char kExitCodeFileVariable[] = "TESK_PLATFORM_EXIT_CODE_FILE";
void recordExitCode(int code);
// The full exit code: the recorded one when its low 8 bits agree with `status`, else `status`.
int fullExitCode(const QString &recordFile, int status);

// The JSON object in the file named by the environment variable; empty when the variable is
// unset or empty, or the file is missing or damaged.
QJsonObject readJsonState(const char *variable);

// A member of PROGRAM's settings, undefined when it is not there.
QJsonValue programSetting(const QString &program, const QString &name);

} // namespace teskplatform
