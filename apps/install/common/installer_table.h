// The table of the maker's known installers, its lookup and the parsing and formatting of
// installed versions.
#pragma once

#include <QString>

#include <span>

// One known installer. The GUIDs are the product family's own identifiers (braced, 38
// characters): the upgrade code of its packages and the component code of the product's
// main executable.
struct InstallerInfo {
    const char *id;
    const char *upgradeCode;
    const char *componentCode;
    const char *productName;
    const char *alternativeName; // nullptr when there is none
};

// The upgrade code of the layout server's packages (TeskDesigner Server); it is not a row of
// the table, the updater alone uses it.
inline constexpr char serverUpgradeCode[] = "{5C2F7E1A-8B4D-4F63-9E07-3A1D6B92C5E8}";

// The nine rows in table order: des, pdf, photo, video, calc, imp, pos, tkmf, suite.
std::span<const InstallerInfo> installerTable();

// The row whose id equals `id` exactly (case-sensitive), or nullptr.
const InstallerInfo *findInstaller(const QString &id);

// A parsed version; all zero and false when nothing could be read.
struct InstallerVersion {
    int major = 0;
    int minor = 0;
    int build = 0;
    bool fromProductName = false; // the numbers came from the product name
};

// Major, minor and build from a version text such as "12.0.9426" (trimmed), else from a
// product name ending in " 12.0 (Build 9426)"; cannot fail.
InstallerVersion parseVersion(const QString &versionText, const QString &productName);

// "major.minor", or "?" when the major is 0 or less.
QString formatVersion(const InstallerVersion &version);
