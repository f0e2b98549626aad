// Checks of a downloaded installer archive and extraction of its two entries: the package
// and the runtime redistributable.
//
// Accepted layout: every entry below one and the same top folder; directly in it exactly one
// file ending in ".msi" (any case); exactly one entry "Packages/vc_redist.x64.exe" below it
// (any case); other entries below the top folder are ignored. Error texts are the user's.
#pragma once

#include <QString>

// Checks the layout and every entry name. On success, the full names (top folder included)
// of the package and of the redistributable.
bool checkInstallerArchive(const QString &archivePath, QString *packageEntry, QString *redistributableEntry,
                           QString *error);

// Whether an entry name stays inside the folder it is extracted to: not empty, not absolute,
// no backslash, no colon, no empty, "." or ".." part (a folder's closing "/" aside).
bool isSafeArchivePath(const QString &entryName);

// Extracts the entry (exact, case-sensitive name) to `targetPath`. Entries above 4 GiB
// uncompressed are refused; a damaged entry is reported after its bytes are written.
bool extractArchiveEntry(const QString &archivePath, const QString &entryName, const QString &targetPath,
                         QString *error);
