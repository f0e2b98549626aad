#include "apps/install/updater/return_to_build.h"

#include "apps/install/common/installer_queries.h"
#include "apps/install/common/private_folder.h"
#include "apps/install/common/signature_checks.h"
#include "apps/install/updater/updater.h"
#include "base/log_text.h"
#include "platform/folders/platform_folders.h"
#include "platform/msi/installed_products.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr qint64 kMaxOrderSize = 65536;
constexpr int kGenerationMajor = 12;
const QString kYearWord = QStringLiteral("2027");

QString logged(const QString &text)
{
    return tesk::escapeLogText(text);
}

// The real path of a path that may not exist yet: its nearest existing parent resolved, with
// the missing rest appended. Empty when no parent exists or a dangling link stands on the way.
QString realPath(const QString &cleanPath)
{
    QStringList rest;
    QString existing = cleanPath;
    for (;;) {
        const QString canonical = QFileInfo(existing).canonicalFilePath();
        if (!canonical.isEmpty())
            return QDir::cleanPath(canonical + QLatin1Char('/') + rest.join(QLatin1Char('/')));
        if (isReparsePoint(existing))
            return QString();
        const QFileInfo info(existing);
        if (info.path() == existing)
            return QString();
        rest.prepend(info.fileName());
        existing = info.path();
    }
}

// Opens a source of a copy: a regular file that can be read.
bool openSource(QFile &in)
{
    return QFileInfo(in.fileName()).isFile() && in.open(QIODevice::ReadOnly);
}

// Copies the rest of `in` to `out` in chunks; false on a read or write error.
bool copyBytes(QFile &in, QFileDevice &out)
{
    QByteArray chunk;
    while (!(chunk = in.read(1 << 20)).isEmpty()) {
        if (out.write(chunk) != chunk.size())
            return false;
    }
    return in.error() == QFileDevice::NoError;
}

// Copies `source` over `target` through a temporary file in the target's folder, so a failure
// leaves the old target as it was. A source that is not a readable file fails.
bool replaceFile(const QString &source, const QString &target)
{
    QFile in(source);
    QSaveFile out(target);
    return openSource(in) && out.open(QIODevice::WriteOnly) && copyBytes(in, out) && out.commit();
}

void logSettingsLine(const SettingsEntry &entry, const QString &source, bool done)
{
    appendLog(QStringLiteral("TeskUpdater: Settings \"%1\" from \"%2\": %3")
                  .arg(logged(entry.to), logged(source), done ? QStringLiteral("done") : QStringLiteral("failed")));
}

// Stages and logs a failure with the text of a package that is not installed.
QString stageOrLog(const PrivateFolder &folder, const QString &package, const QString &build)
{
    QString detail;
    const QString staged = stageServerInstaller(folder, package, build, &detail);
    if (staged.isEmpty())
        logFailure(QStringLiteral("TeskUpdater: \"%1\" is not installed: %2").arg(logged(package), logged(detail)));
    return staged;
}

// Whether a path names a ".." part: such a path is refused, not cleaned.
bool namesParentFolder(const QString &path)
{
    return path.split(QLatin1Char('/')).contains(QStringLiteral(".."));
}

// The staging folder of a package: a new private folder in the store.
const QString kStagingPrefix = QStringLiteral("install-");

void removeGenerationProducts()
{
    const teskplatform::InstalledProductStore store = teskplatform::InstalledProductStore::load();
    QStringList products;
    for (int index = 0; index < 64; ++index) {
        QString code;
        if (store.enumRelatedProducts(QLatin1String(serverUpgradeCode), index, &code)
            != teskplatform::InstalledProductStore::Success)
            break;
        products << code;
    }
    for (const QString &code : products) {
        QString versionText;
        store.productInfo(code, QStringLiteral("VersionString"), &versionText);
        const InstallerVersion version = parseVersion(versionText, installedProductName(code));
        if (version.major != kGenerationMajor) {
            appendLog(QStringLiteral("TeskUpdater: Keep %1: version %2, not %3")
                          .arg(logged(code), formatVersion(version))
                          .arg(kGenerationMajor));
            continue;
        }
        const int exitCode = runMsiexec({QStringLiteral("/passive"), QStringLiteral("/norestart"), QStringLiteral("/x"),
                                         code, QStringLiteral("TDS_KEEP_SERVICE=1")});
        appendLog(QStringLiteral("TeskUpdater: Remove %1: code [%2]").arg(logged(code)).arg(exitCode));
    }
}

} // namespace

QString versionStore()
{
    const QString testRoot = qEnvironmentVariable("TESK_SERVER_TEST_ROOT");
    const QString store = testRoot.isEmpty()
                              ? teskplatform::programDataFolder() + QStringLiteral("/TeskDesignerServer/versions")
                              : testRoot + QStringLiteral("/programdata/TeskDesignerServer/versions");
    return orderPath(store);
}

QString serverDataFolder()
{
    return QFileInfo(versionStore()).path();
}

QString orderPath(const QString &path)
{
    // Cleaned as well: the checks judge the cleaned path, so the file operations must not
    // resolve a ".." after a link that the cleaning removed. A path with a ".." part stays as
    // it is, and no check accepts it.
    QString result = path;
    result.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return namesParentFolder(result) ? result : QDir::cleanPath(result);
}

UpdateOrder parseUpdateOrder(const QByteArray &bytes)
{
    const QJsonObject object = QJsonDocument::fromJson(bytes).object();
    const auto text = [](const QJsonObject &from, const char *name) {
        return from.value(QLatin1String(name)).toString();
    };
    UpdateOrder order;
    order.package = orderPath(text(object, "package"));
    order.build = text(object, "build");
    order.fallbackPackage = orderPath(text(object, "fallbackPackage"));
    order.fallbackBuild = text(object, "fallbackBuild");
    for (const QJsonValue &value : object.value(QStringLiteral("settings")).toArray()) {
        const QJsonObject entry = value.toObject();
        order.settings.append(SettingsEntry{orderPath(text(entry, "from")), orderPath(text(entry, "keep")),
                                            orderPath(text(entry, "to"))});
    }
    return order;
}

bool isReparsePoint(const QString &path)
{
    struct stat status;
    return !path.isEmpty() && ::lstat(QFile::encodeName(path).constData(), &status) == 0 && S_ISLNK(status.st_mode);
}

bool isInsideStore(const QString &path, const QString &store)
{
    const QString clean = orderPath(path);
    const QString cleanStore = orderPath(store);
    if (path.isEmpty() || namesParentFolder(clean) || !QDir::isAbsolutePath(clean)
        || !clean.startsWith(cleanStore + QLatin1Char('/')))
        return false;
    // The file operations follow links: where they land must be inside the store too.
    if (isReparsePoint(clean))
        return false;
    const QString realStore = QFileInfo(cleanStore).canonicalFilePath();
    if (realStore.isEmpty())
        return !QFileInfo::exists(cleanStore); // nothing lies in a store that does not exist
    const QString real = realPath(clean);
    return !real.isEmpty() && real.startsWith(realStore + QLatin1Char('/'));
}

QString checkInstallerVersion(const InstallerVersion &version, const QString &wantedBuild, int wantedMajor,
                              const QString &yearWord)
{
    if (version.major <= 0)
        return QStringLiteral("the installer carries no version");
    if (version.major != wantedMajor)
        return QStringLiteral("other major version");
    if (version.fromProductName)
        return QStringLiteral("version before %1").arg(yearWord);
    if (version.build <= 0 || QString::number(version.build) != wantedBuild) {
        return QStringLiteral("the installer is build %1, not %2")
            .arg(version.build > 0 ? QString::number(version.build) : QStringLiteral("?"), wantedBuild);
    }
    return QString();
}

QString stageServerInstaller(const PrivateFolder &folder, const QString &packagePath, const QString &wantedBuild,
                             QString *detail)
{
    // Private to this user, so the package cannot be swapped between its checks and its
    // installation.
    if (!folder.isValid()) {
        *detail = QStringLiteral("\"%1\" cannot be created").arg(QDir::toNativeSeparators(folder.path()));
        return QString();
    }
    const QString staged = folder.copyIn(packagePath, QStringLiteral("installer.msi"));
    if (staged.isEmpty()) {
        *detail = QStringLiteral("\"%1\" cannot be copied").arg(QDir::toNativeSeparators(packagePath));
        return QString();
    }
    if (!verifyMakerSignature(staged, detail))
        return QString();
    const QString nativeStaged = QDir::toNativeSeparators(staged);
    if (msiProperty(nativeStaged, QStringLiteral("UpgradeCode"))
            .compare(QLatin1String(serverUpgradeCode), Qt::CaseInsensitive)
        != 0) {
        *detail = QStringLiteral("not an installer of the TeskDesigner Server");
        return QString();
    }
    const InstallerVersion version = parseVersion(msiProperty(nativeStaged, QStringLiteral("ProductVersion")),
                                                  msiProperty(nativeStaged, QStringLiteral("ProductName")));
    const QString problem = checkInstallerVersion(version, wantedBuild, kGenerationMajor, kYearWord);
    if (!problem.isEmpty()) {
        *detail = problem;
        return QString();
    }
    return nativeStaged;
}

QList<bool> copySettings(const QList<SettingsEntry> &settings, bool restorePass, const QList<bool> &saved)
{
    QList<bool> savedNow;
    for (qsizetype i = 0; i < settings.size(); ++i) {
        const SettingsEntry &entry = settings.at(i);
        if (restorePass) {
            // Only what this run saved goes back: an older "keep" never overwrites live settings.
            if (saved.value(i))
                logSettingsLine(entry, entry.keep, replaceFile(entry.keep, entry.to));
            continue;
        }
        const bool liveExists = QFileInfo::exists(entry.to);
        const bool kept = liveExists && replaceFile(entry.to, entry.keep);
        savedNow.append(kept);
        if (liveExists && !kept) {
            // Without a saved copy the live file is not exchanged: it could not be restored.
            logSettingsLine(entry, entry.from, false);
            continue;
        }
        logSettingsLine(entry, entry.from, replaceFile(entry.from, entry.to));
    }
    return savedNow;
}

int returnToBuild(const QString &orderFile)
{
    const QString store = versionStore();
    const QString order = orderPath(orderFile);
    if (!isInsideStore(order, store) || isReparsePoint(store) || isReparsePoint(QFileInfo(order).path())) {
        logFailure(QStringLiteral("TeskUpdater: the order \"%1\" is not in the store of versions").arg(logged(order)));
        return UpdaterOrderOutsideStore;
    }
    QFile file(order);
    QByteArray bytes;
    if (file.open(QIODevice::ReadOnly))
        bytes = file.read(kMaxOrderSize + 1);
    if (!file.isOpen() || file.error() != QFileDevice::NoError || bytes.size() > kMaxOrderSize) {
        logFailure(QStringLiteral("TeskUpdater: the order \"%1\" cannot be read").arg(logged(order)));
        return UpdaterOrderUnreadable;
    }
    file.close();
    const UpdateOrder request = parseUpdateOrder(bytes);

    bool inside = isInsideStore(request.package, store) && isInsideStore(request.fallbackPackage, store);
    for (const SettingsEntry &entry : request.settings) {
        if (!inside)
            break;
        inside = isInsideStore(entry.from, store) && isInsideStore(entry.keep, store);
    }
    if (!inside) {
        logFailure(QStringLiteral("TeskUpdater: the order names a file outside the store of versions"));
        return UpdaterFileOutsideStore;
    }
    // The live settings files lie in the server's data folder (the store's parent); an order
    // never writes, nor saves into the store, a file anywhere else.
    const QString dataFolder = serverDataFolder();
    for (const SettingsEntry &entry : request.settings) {
        if (isReparsePoint(dataFolder) || !isInsideStore(entry.to, dataFolder)) {
            logFailure(QStringLiteral("TeskUpdater: the order names a settings file outside \"%1\": \"%2\"")
                           .arg(logged(dataFolder), logged(entry.to)));
            return UpdaterFileOutsideStore;
        }
    }

    const PrivateFolder staging(store, kStagingPrefix);
    const QString staged = stageOrLog(staging, request.package, request.build);
    if (staged.isEmpty())
        return UpdaterNotStaged;
    appendLog(QStringLiteral("TeskUpdater: Return to build %1 with \"%2\"").arg(logged(request.build), logged(staged)));

    removeGenerationProducts();
    const QList<bool> saved = copySettings(request.settings, false);
    const int code = runMsiexec(msiexecInstallArguments(staged));
    if (code == 0) {
        appendLog(QStringLiteral("TeskUpdater: Return success"));
        return UpdaterOk;
    }
    const QString failed =
        QStringLiteral("TeskUpdater: Return failed with code [%1]; the removed version is installed again").arg(code);
    logFailure(failed);
    copySettings(request.settings, true, saved);
    const PrivateFolder fallbackStaging(store, kStagingPrefix);
    const QString fallback = stageOrLog(fallbackStaging, request.fallbackPackage, request.fallbackBuild);
    if (!fallback.isEmpty())
        appendLog(
            QStringLiteral("TeskUpdater: Reinstall: code [%1]").arg(runMsiexec(msiexecInstallArguments(fallback))));
    rememberFailure(failed); // the failed return decides, whatever the fallback gave
    return UpdaterReturnFailed;
}
