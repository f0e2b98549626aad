// Process services of the converter.
#pragma once

#include <QString>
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

} // namespace teskplatform
