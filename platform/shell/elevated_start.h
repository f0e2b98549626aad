// Starting a program with administrator rights and watching it end. On Linux the program runs
// as the same user from an argument list (no command text, no shell); the environment
// variable TESK_PLATFORM_ELEVATION set to "cancel" or "fail" arranges a declined prompt or a
// failed start.
#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace teskplatform::shell {

struct ElevatedStart {
    enum Status { Started, Cancelled, Failed };
    Status status = Failed;
    qint64 handle = 0; // valid when Started
};

ElevatedStart startElevated(const QString &program, const QStringList &arguments);
// -1 while the process runs; its exit code once it ended (1 when that cannot be read).
int poll(qint64 handle);
// Gives the handle up; a process still running goes on and is reaped when it ends.
void release(qint64 handle);

} // namespace teskplatform::shell
