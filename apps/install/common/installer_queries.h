// Queries on packages and installed products, version numbers and the system's folders, as
// the setup program and the updater use them.
#pragma once

#include <QList>
#include <QString>

// The value of a property of the package (path with native separators), or empty on any
// failure. Only "UpgradeCode", "ProductVersion" and "ProductName" are asked for.
QString msiProperty(const QString &packagePath, const QString &propertyName);

// An installed product's "InstalledProductName", or its "ProductName" when that is missing
// or empty; empty when neither can be read.
QString installedProductName(const QString &productCode);

// "v14.44.35211.00" -> 14, 44, 35211, 0: one leading "v" or "V" dropped, the rest split at
// every "."; empty when any part (an empty one included) is not a decimal number.
QList<int> versionNumbers(const QString &text);

enum class SystemFolderQuery { SystemFolder, WindowsFolder };
// The folder with "/" separators, or `fallback` when the system cannot give it.
QString systemFolderPath(SystemFolderQuery query, const QString &fallback);
