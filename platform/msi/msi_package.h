// Windows Installer packages. On Linux a package is a JSON file of tables,
// {"Property": {NAME: VALUE, ...}, "Component": {COMPONENT-CODE: KEY-PATH, ...}}; a signature
// block at its end is skipped, as Windows Installer skips its embedded signature. A key path
// is a formatted text: "[NAME]" stands for the property NAME (empty when there is none).
#pragma once

#include <QJsonObject>
#include <QString>

namespace teskplatform {

// The tables of the package at `path`; empty on any failure (an unreadable, oversized or
// damaged file).
QJsonObject packageTables(const QString &path);

// The value of a property of the package at `path`; empty on any failure (an unreadable or
// damaged file, no such property, a value that is not a string).
QString packageProperty(const QString &path, const QString &name);

} // namespace teskplatform
