// Where the system's own folders are.
//
// On Linux the Windows folder and the system folder come from TESK_PLATFORM_WINDOWS_DIR and
// TESK_PLATFORM_SYSTEM_DIR, or from fixed absolute folders chosen when building
// (TESK_DEFAULT_WINDOWS_DIR, by default /var/lib/tesk/windows, and its System32). The
// machine's shared data folder is the "ProgramData" variable, or /var/lib when it is empty.
// Every path comes back with "/" as separator.
#pragma once

#include <QString>

namespace teskplatform {

QString windowsFolder();
QString systemFolder();
QString programDataFolder();

} // namespace teskplatform
