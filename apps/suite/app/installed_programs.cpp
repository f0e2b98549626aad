/*
 * Builds the map of installed programs from one of two sources, the store of installed products or
 * a JSON fixture. Both paths work out a major version, drop records of another generation and
 * store the rest through addInstalledProgram, which settles duplicates by build number. The scan
 * goes from each installer's upgrade code to the related product codes and from there to the
 * properties of each product. Nothing is cached: every call reads its source again.
 */
#include "apps/suite/app/installed_programs.h"

#include "apps/install/common/installer_table.h"
#include "platform/msi/installed_products.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// Used by the scan as its filter and by the fixture reader as the default major, so both sources
// agree on the generation.
constexpr int kGeneration = 12;
// An upper bound for the enumeration, which otherwise ends only when the store stops answering
// with Success.
constexpr int kMaxRelatedProducts = 64;

QString productInfo(const teskplatform::InstalledProductStore &store, const QString &code, const char *property)
{
    QString value;
    // A failed query and an empty property look the same to the caller, which treats both as
    // unknown.
    if (store.productInfo(code, QString::fromLatin1(property), &value) != teskplatform::InstalledProductStore::Success)
        return QString();
    return value;
}

// The main executable's path: the component code with the generation year in its last
// four digits first, then the code itself; only a locally installed component counts.
QString mainExecutable(const teskplatform::InstalledProductStore &store, const QString &productCode,
                       const QString &componentCode)
{
    QStringList candidates;
    // A braced code has 38 characters. The first 33 are the brace and all but the last four
    // digits, so adding "2027}" brings the length back to 38. A code of another shape gets no year
    // variant and is tried only as it stands.
    if (componentCode.size() == 38 && componentCode.startsWith(u'{') && componentCode.endsWith(u'}'))
        candidates << componentCode.left(33) + QStringLiteral("2027}");
    candidates << componentCode;
    for (const QString &candidate : candidates) {
        if (candidate.isEmpty())
            continue;
        QString path;
        // fromNativeSeparators changes backslashes only on Windows, so the extra replace gives "/"
        // on the other platforms too.
        if (store.componentPath(productCode, candidate, &path) == teskplatform::InstalledProductStore::StateLocal)
            return QDir::fromNativeSeparators(path).replace(u'\\', u'/');
    }
    return QString();
}

SuiteInstalledPrograms scanInstalledProducts()
{
    SuiteInstalledPrograms programs;
    const teskplatform::InstalledProductStore store = teskplatform::InstalledProductStore::load();
    for (const InstallerInfo &row : installerTable()) {
        const QString upgradeCode = QString::fromLatin1(row.upgradeCode);
        QStringList productCodes;
        for (int index = 0; index < kMaxRelatedProducts; ++index) {
            QString code;
            // The first status other than Success ends the list, be it the regular end or an
            // error; the codes gathered so far are still used.
            if (store.enumRelatedProducts(upgradeCode, index, &code) != teskplatform::InstalledProductStore::Success)
                break;
            productCodes << code;
        }
        for (const QString &code : productCodes) {
            QString name = productInfo(store, code, "InstalledProductName");
            if (name.isEmpty())
                name = productInfo(store, code, "ProductName");
            const QString versionText = productInfo(store, code, "VersionString");
            const InstallerInfo *info = findInstaller(QString::fromLatin1(row.id));
            if (!info)
                continue;
            const InstallerVersion version = parseVersion(versionText, name);
            // Without a positive major and build the product cannot be assigned to a generation or
            // compared with a duplicate, so it is left out.
            if (version.major <= 0 || version.build <= 0)
                continue;
            SuiteInstalledProgram record;
            record.id = QString::fromLatin1(info->id);
            record.version = formatVersion(version);
            record.build = version.build;
            // Checked before the path and date are queried, so products of other generations cost
            // no further lookups.
            if (majorVersion(record.version, record.build) != kGeneration)
                continue;
            // A product of the store counts as installed also when its main executable is not
            // registered (the tile follows the store); it then has no path to start.
            record.path = mainExecutable(store, code, QString::fromLatin1(info->componentCode));
            // Missing or malformed text gives an invalid date, and the record then keeps its
            // invalid installDate but is still stored.
            const QDate date = QDate::fromString(productInfo(store, code, "InstallDate"), QStringLiteral("yyyyMMdd"));
            if (date.isValid())
                record.installDate = date.startOfDay();
            addInstalledProgram(programs, record);
        }
    }
    return programs;
}

} // namespace

int majorVersion(const QString &version, int build)
{
    bool ok = false;
    // "12.0" gives 12 whatever the build is. An empty text, "0.9" or "x.1" falls through to the
    // build, where 9400 gives 12, 9399 gives 11 and 8999 gives 0.
    const int first = version.section(u'.', 0, 0).toInt(&ok);
    if (ok && first > 0)
        return first;
    if (build >= 9400)
        return 12;
    if (build >= 9000)
        return 11;
    return 0;
}

void addInstalledProgram(SuiteInstalledPrograms &programs, const SuiteInstalledProgram &record)
{
    if (record.id.isEmpty() || record.build <= 0)
        return;
    // On equal builds the record stored first stays, so the order of adding decides between them.
    const auto it = programs.constFind(record.id);
    if (it != programs.constEnd() && it->build >= record.build)
        return;
    programs.insert(record.id, record);
}

SuiteInstalledPrograms readProgramFixture(const QByteArray &document, const QString &baseFolder, int wantedMajor)
{
    if (wantedMajor <= 0)
        wantedMajor = kGeneration;
    SuiteInstalledPrograms programs;
    // Each step yields an empty value when the one before it failed, so damaged JSON or a missing
    // "programs" object ends in an empty loop and needs no check of its own.
    const QJsonObject entries = QJsonDocument::fromJson(document).object().value(QStringLiteral("programs")).toObject();
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        const QJsonObject entry = it.value().toObject();
        SuiteInstalledProgram record;
        record.id = it.key();
        // toInt gives 0 for a missing value or one written as a string, and the build check below
        // then drops the entry.
        record.build = entry.value(QStringLiteral("build")).toInt();
        record.version = entry.value(QStringLiteral("version")).toString();
        record.installDate = QDateTime::fromString(entry.value(QStringLiteral("installDate")).toString(), Qt::ISODate);
        record.path = entry.value(QStringLiteral("path")).toString().replace(u'\\', u'/');
        // An empty path must stay empty; joined to the base folder it would name the folder
        // itself. With base "/data/fix", the path "../bin/a" becomes "/data/bin/a".
        if (!record.path.isEmpty() && QDir::isRelativePath(record.path) && !baseFolder.isEmpty())
            record.path = QDir::cleanPath(QDir(baseFolder).absoluteFilePath(record.path));
        // Worked out before an empty version is filled in, because that text is made from it: no
        // version and build 9400 give major 12 and "12.0".
        const int major = majorVersion(record.version, record.build);
        if (record.version.isEmpty())
            record.version = QStringLiteral("%1.0").arg(major);
        // Ids unknown to the installer table are dropped as well, so a fixture cannot introduce
        // new programs.
        if (!findInstaller(record.id) || major != wantedMajor || record.build < 1)
            continue;
        addInstalledProgram(programs, record);
    }
    return programs;
}

SuiteInstalledPrograms installedPrograms(bool automation)
{
    if (automation) {
        const QString registry = qEnvironmentVariable("TESK_SUITE_REGISTRY");
        // Only the exact word "system" leaves this block and reaches the real scan; every other
        // value is taken as a file name.
        if (registry != QStringLiteral("system")) {
            QFile file(registry);
            if (registry.isEmpty() || !file.open(QIODevice::ReadOnly))
                return SuiteInstalledPrograms();
            // Relative paths in the fixture count from the folder of the fixture file, not from
            // the working directory.
            return readProgramFixture(file.readAll(), QFileInfo(registry).absolutePath(), 0);
        }
    }
    return scanInstalledProducts();
}
