// Which of the maker's programs of generation 12 are installed: found through the store of
// installed products, or in automation mode read from a fixture document.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QString>

struct SuiteInstalledProgram {
    QString id;            // installer id, also the key of the map
    QString path;          // absolute path of the main executable, "/" separators
    QString version;       // major.minor
    int build = 0;         // above 0 in every stored record
    QDateTime installDate; // invalid when unknown

    bool isEmpty() const { return path.isEmpty() && id.isEmpty() && build == 0; }
};

using SuiteInstalledPrograms = QHash<QString, SuiteInstalledProgram>;

// The scan. In automation mode `TESK_SUITE_REGISTRY` names a fixture document ("system":
// the real scan); unset, empty or unreadable gives no program.
SuiteInstalledPrograms installedPrograms(bool automation);

// Reads a fixture document {"programs": {id: {"build", "version", "installDate", "path"}}};
// relative paths count from `baseFolder`. A wanted major of 0 or less means 12. Damaged
// documents give an empty map.
SuiteInstalledPrograms readProgramFixture(const QByteArray &document, const QString &baseFolder, int wantedMajor);

// Stores a record under its id unless the id is empty or the build is 0 or less; a stored
// record is replaced only by a higher build.
void addInstalledProgram(SuiteInstalledPrograms &programs, const SuiteInstalledProgram &record);

// The major version: the first dot-separated part when it is a number above 0, else by the
// build (9400 and more: 12, 9000 to 9399: 11, else 0).
int majorVersion(const QString &version, int build);
