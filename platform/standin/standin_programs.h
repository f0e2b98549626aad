// What the stand-in programs (msiexec, the runtime redistributable) share: the call log the
// tests read and the exit codes they arrange.
//
// TESK_PLATFORM_CALL_LOG names a file to which each call appends one compact JSON line
// {"program": NAME, "args": [...]}. TESK_PLATFORM_PROGRAMS names a JSON file
// {PROGRAM: {"exitCodes": [...], ...}} that the programs read and update.
#pragma once

#include <QJsonValue>
#include <QString>
#include <QStringList>

namespace teskplatform {

// Appends the call to the call log; nothing happens when no log is named.
void appendCallLog(const QString &program, const QStringList &args);

// Takes the next entry of PROGRAM's "exitCodes" (using it up, the file is written back whole),
// or 0 when none is left.
int takeExitCode(const QString &program);

// A member of PROGRAM's settings, undefined when it is not there.
QJsonValue programSetting(const QString &program, const QString &name);

} // namespace teskplatform
