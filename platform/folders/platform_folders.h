// Where the system's own folders are.
//
// On Linux the Windows folder comes from TESK_PLATFORM_WINDOWS_DIR, or from a fixed absolute
// folder chosen when building (TESK_DEFAULT_WINDOWS_DIR, by default /var/lib/tesk/windows).
// The system folder comes from TESK_PLATFORM_SYSTEM_DIR, or is the folder of the running
// program: the build and the install lay the stand-ins of the system's programs (msiexec.exe)
// beside the programs. The machine's shared data folder is the "ProgramData" variable, or
// /var/lib when it is empty. Every path comes back with "/" as separator.
#pragma once

#include <QString>

namespace teskplatform {

QString windowsFolder();
QString systemFolder();
QString programDataFolder();

// programDataFolder() + "/" + `relative`, created when missing, when this process may write
// there; otherwise the user's own data folder ($XDG_DATA_HOME, or ~/.local/share) + "/" +
// `relative`, created when missing. Logs and stores a normal user's run writes go there.
QString writableDataFolder(const QString &relative);

} // namespace teskplatform
