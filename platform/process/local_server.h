// Where a program's local servers stand, and taking a name without harming what stands there.
#pragma once

#include <QString>

namespace teskplatform {

// The user's private runtime folder: XDG_RUNTIME_DIR when it is an absolute path of a real
// folder (no symbolic link) owned by this user that no one else may enter; otherwise
// userTempPath(). Empty when neither can be used.
QString userRuntimePath();

// The socket path of a local server named `name`: an absolute path as it stands (the caller
// chose the place); a bare name in userRuntimePath(), so that no other user can take it first.
// Empty for an empty name, or when the runtime folder cannot be used.
QString localServerPath(const QString &name);

// Makes `path` ready for a local server of this user: true when nothing stands there, or only
// a socket of this user that no server answers on (left by a process that ended), which is
// removed. A live server, another user's socket or any other file is left untouched: false,
// with `error` (when given) saying what stands there.
bool claimLocalServerPath(const QString &path, QString *error = nullptr);

} // namespace teskplatform
