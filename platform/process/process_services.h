// Process services of the converter.
#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace teskplatform {

// Limits the memory the process may commit to `bytes` (the data segment, which on Linux
// also covers private writable mappings, so large allocations fail beyond it). Returns
// false when the limit cannot be set; nothing is reported. Bytes of 0 or less: no change.
bool setProcessMemoryLimit(qint64 bytes);

// Asks the system not to show error dialogs for critical errors, faults and files that
// cannot be opened. Linux shows none, so this does nothing.
void setSilentErrorMode();

// Ends the process at once with the code: no destructors, no atexit handlers, and
// buffered standard output is not written.
[[noreturn]] void immediateExit(int code);

// The user's private temporary folder: QDir::tempPath() + "/tesk-" + the user id, created with
// mode 0700 when missing. Empty unless that path is a real folder (no symbolic link) owned by
// this user with exactly mode 0700, so a folder another user made first is never used.
QString userTempPath();

// Whether the process at the other end of the connected local socket `descriptor` runs as
// this process's effective or real user (SO_PEERCRED). False when that cannot be read: a client
// sends nothing to a server of another user that stands at the name it connected to.
bool localPeerIsThisUser(qintptr descriptor);

// The executable path of every process the user may see, in the system's snapshot order. On
// Linux each /proc/PID/exe link; unreadable links are skipped and a " (deleted)" suffix is
// removed.
QStringList processSnapshot();

// The login session number of this process (/proc/self/sessionid); 0 when it cannot be read
// or the process belongs to no session (4294967295).
quint32 loginSessionNumber();

// The user's name: USERNAME when set, else the login name of the effective user.
QString userName();

// Lets the process `pid` bring its window to the foreground. Linux has no such right: nothing
// to do.
void allowSetForeground(qint64 pid);

} // namespace teskplatform
