// The private folder into which the setup program and the updater copy a package once, check
// that copy and hand the same copy to the installer, so a package swapped at its original place
// after the check is never the one installed.
#pragma once

#include <QString>

class PrivateFolder {
public:
    // Creates `parent` + "/" + `prefix` + a new UUID (36 characters) with mode 0700. The folder
    // must not exist yet; it is opened without following links and must then be a folder of
    // this user that no one else may enter. isValid() tells whether all of that held.
    PrivateFolder(const QString &parent, const QString &prefix);
    // Removes the folder with everything in it.
    ~PrivateFolder();
    PrivateFolder(const PrivateFolder &) = delete;
    PrivateFolder &operator=(const PrivateFolder &) = delete;

    bool isValid() const { return m_fd >= 0; }
    // The folder's path (also when it could not be made), "/" as separator.
    QString path() const { return m_path; }

    // Copies the regular file `source` into the folder as `name`: the copy is created new (mode
    // 0600) through the folder's own handle and never through a link. The copy's path, or
    // empty when the source is no readable regular file or the copy fails.
    QString copyIn(const QString &source, const QString &name) const;

private:
    QString m_path;
    int m_fd = -1;
};

// Where the private folders go: the Windows folder's Temp, or the user's private temporary
// folder for a run without the rights to write there.
QString privateFolderParent();
