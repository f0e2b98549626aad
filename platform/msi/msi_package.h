// Windows Installer packages. On Linux a package is a JSON file
// {"Property": {NAME: VALUE, ...}}; a signature block at its end is skipped, as Windows
// Installer skips its embedded signature.
#pragma once

#include <QString>

namespace teskplatform {

// The value of a property of the package at `path`; empty on any failure (an unreadable or
// damaged file, no such property, a value that is not a string).
QString packageProperty(const QString &path, const QString &name);

} // namespace teskplatform
