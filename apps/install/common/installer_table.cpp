/*
 * Holds the fixed table of known installers and reads versions out of text. Lookups hand out views
 * of and pointers into the constant table, which stay valid for the whole run and are not the
 * caller's to free. parseVersion prefers the version text and turns to the product name when the
 * text gives no build number.
 */
#include "apps/install/common/installer_table.h"

#include <QRegularExpression>

namespace {

// The order of the rows is the order in which installerTable() presents them, and the ids must
// stay unique because findInstaller() returns the first match.
constexpr InstallerInfo kInstallers[] = {
    {"des", "{4E5AA52B-55D1-4062-A297-135F2312FE54}", "{53FA0A92-E87A-4859-897B-70287DFC8A88}", "TeskDesigner",
     nullptr},
    {"pdf", "{CABCF365-7210-46EC-84C2-779A8AE2BA58}", "{F05AF1DA-AC5B-47C5-AA7E-EF5E196EEA82}", "TeskPDF", nullptr},
    {"photo", "{6A4B4E43-E277-4C8D-999E-FFEB7B528345}", "{AB1A8B21-022D-4E2D-AF1B-9027932C5A40}", "TeskPhoto", nullptr},
    {"video", "{A6AB535A-43A4-4082-B532-F7883E8F61BA}", "{CBDF60F2-734B-4488-BE42-2245F0CF192D}", "TeskMovie",
     "TeskVideo"},
    {"calc", "{7111671D-A780-42D5-9219-82FA3DC27ECB}", "{E35258A8-01F6-41B8-9F90-E68C1F218C95}", "TeskCalc", nullptr},
    {"imp", "{B103B8A7-B823-4CC9-AA89-5D047B9B1A84}", "{55B3E7E6-4522-4817-A5DE-1120773F5093}", "TeskImpose", nullptr},
    {"pos", "{3024B390-6609-4915-B160-BC514A733D17}", "{688E2218-B4F8-4A7C-A3FB-A51ECEC12F00}", "TeskPosterize",
     nullptr},
    {"tkmf", "{70402ACC-0C5C-4563-93CD-D75C12EBE51D}", "{4C81718B-6925-484C-9D8F-EFEF8B1B4883}", "TeskListing",
     nullptr},
    {"suite", "{8D6DAC7B-259F-4421-8758-23652FC7CDA1}", "{1343DA98-5345-4D4F-AC0F-531AD7D23EDE}", "TeskSuite", nullptr},
};

} // namespace

std::span<const InstallerInfo> installerTable()
{
    return kInstallers;
}

const InstallerInfo *findInstaller(const QString &id)
{
    for (const InstallerInfo &row : kInstallers) {
        if (id == QLatin1String(row.id))
            return &row;
    }
    return nullptr;
}

InstallerVersion parseVersion(const QString &versionText, const QString &productName)
{
    // Needs two to four numbers. The fourth is matched but not captured, so "14.44.35211.00" gives
    // 14, 44 and 35211, while a lone "12" does not match.
    static const QRegularExpression versionPattern(QStringLiteral("^(\\d+)\\.(\\d+)(?:\\.(\\d+)(?:\\.\\d+)?)?$"));
    static const QRegularExpression namePattern(QStringLiteral(" (\\d+)\\.(\\d+) \\(Build (\\d+)\\)\\s*$"));
    InstallerVersion result;
    const QRegularExpressionMatch match = versionPattern.match(versionText.trimmed());
    if (match.hasMatch()) {
        result.major = match.captured(1).toInt();
        result.minor = match.captured(2).toInt();
        result.build = match.captured(3).toInt();
        // A missing third number reads as 0. "12.0" therefore does not end the search here: the
        // product name may still supply the build.
        if (result.build > 0)
            return result;
    }
    const QRegularExpressionMatch nameMatch = namePattern.match(productName);
    // A name such as "Name 12.0 (Build 9426)" replaces all three numbers together, so major and
    // minor never come from one source and the build from the other.
    if (nameMatch.hasMatch() && nameMatch.captured(3).toInt() > 0) {
        return InstallerVersion{nameMatch.captured(1).toInt(), nameMatch.captured(2).toInt(),
                                nameMatch.captured(3).toInt(), true};
    }
    // Still carries major and minor if the text had them: "12.0" with an unhelpful name gives 12,
    // 0, 0 and `fromProductName` false.
    return result;
}

QString formatVersion(const InstallerVersion &version)
{
    if (version.major <= 0)
        return QStringLiteral("?");
    return QStringLiteral("%1.%2").arg(version.major).arg(version.minor);
}
