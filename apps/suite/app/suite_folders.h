// The suite's folders: the data folder of each generation, the one-time adoption of the
// data of an older, unversioned suite, and the copy of a folder tree.
#pragma once

#include <QString>

// "v%1" with the generation; 0 or less stands for 12.
QString versionTag(int generation);

// The data folder below a base folder: in automation mode base/Suite, otherwise
// base/Suite/v12 (for generation 12 the older data is adopted into it first). Empty for an
// empty base.
QString versionedDataDir(const QString &baseFolder, int generation);

// Copies the files of the suite root once into the missing target folder, through a staging
// folder beside it; the old files stay. Failures leave the target missing.
void adoptDataFolder(const QString &suiteRoot, const QString &target);

// Copies a folder tree: no symbolic links to folders, no "*.lock" files, and with
// `skipVersionFolders` no top-level folders named "v<digit>...". An existing destination
// file makes the copy fail.
bool copyFolderTree(const QString &source, const QString &target, bool skipVersionFolders);
