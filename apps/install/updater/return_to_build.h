// Returning the layout server to a build of its store of versions: the order file that a
// program outside the updater writes into the store, its checks, the staging of packages, the
// removal of the installed products of this generation, the exchange of settings files and
// the fallback when installing fails.
#pragma once

#include "apps/install/common/installer_table.h"

class PrivateFolder;

#include <QByteArray>
#include <QList>
#include <QString>

// The store of versions: TESK_SERVER_TEST_ROOT + "/programdata/TeskDesignerServer/versions",
// or, when that is empty or unset, ProgramData + "/TeskDesignerServer/versions"; cleaned.
QString versionStore();

// The server's data folder, where its live settings files lie: the store's parent folder.
QString serverDataFolder();

// Makes an order's path the one form that is checked and used: every "\" becomes "/" (orders
// may use either separator), then the path is cleaned; a path with a ".." part is left
// uncleaned, and isInsideStore refuses it.
QString orderPath(const QString &path);

struct SettingsEntry {
    QString from; // the wanted build's copy, inside the store
    QString keep; // where the live file is saved, inside the store
    QString to;   // the live settings file, inside serverDataFolder()
};

struct UpdateOrder {
    QString package;
    QString build;
    QString fallbackPackage;
    QString fallbackBuild;
    QList<SettingsEntry> settings;
};

// Reads an order's bytes: a member that is missing or of another JSON type reads as empty,
// text that is not a JSON object as an order without members. Paths come back in one form.
UpdateOrder parseUpdateOrder(const QByteArray &bytes);

// Whether the path lies inside the store (or another folder given as `store`): it is absolute,
// names no ".." part, and, cleaned, it begins with the store's path and "/",
// and, with the links resolved as the file system meets them, it still lies inside the store's
// real folder. A path whose last component is a link (dangling ones too) is not inside. While
// the store does not exist, the first test alone decides: nothing can be read or written there.
bool isInsideStore(const QString &path, const QString &store);
// Whether the path itself is a symbolic link.
bool isReparsePoint(const QString &path);

// Empty when the version is acceptable for the wanted build, else the problem.
QString checkInstallerVersion(const InstallerVersion &version, const QString &wantedBuild, int wantedMajor,
                              const QString &yearWord);

// Copies the package into the private staging folder (made by the caller in the store, removed
// when the caller is done) and checks the copy (signature, upgrade code, version). The staged
// path with native separators, or empty with `detail` set.
QString stageServerInstaller(const PrivateFolder &folder, const QString &packagePath, const QString &wantedBuild,
                             QString *detail);

// Exchanges the settings files, logging one line per entry. The save pass keeps each live file
// in "keep" and puts "from" in its place; it returns, per entry, whether the live file was
// saved. The restore pass puts back from "keep" only the entries that `saved` marks.
QList<bool> copySettings(const QList<SettingsEntry> &settings, bool restorePass, const QList<bool> &saved = {});

// Runs a "return" order; the exit code (0, -110, -111, -112, -113, -115). Every path the order
// names is checked before anything changes: packages, "from" and "keep" inside the store,
// "to" inside serverDataFolder(). The staging folders are removed when the run ends.
int returnToBuild(const QString &orderFile);
