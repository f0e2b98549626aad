/*
 * Runs an install step as a chain of gates, where the first failed check returns a result with its
 * own code word and the later stages are not reached. The archive is copied into a private folder
 * first, and each check, extraction and launch then works on files in that folder. Size and
 * checksum are tested before the archive is unpacked, and the signature, product and version of
 * the package before anything is executed. The runtime setup comes before Windows Installer and is
 * judged by the registry as well as by its exit code. A restart that either of them asks for does
 * not fail the step; it is only added to the success message.
 */
#include "apps/install/setup/install_step.h"

#include "apps/install/common/installer_archive.h"
#include "apps/install/common/installer_queries.h"
#include "apps/install/common/private_folder.h"
#include "apps/install/common/setup_process.h"
#include "apps/install/common/signature_checks.h"
#include "apps/install/setup/setup_progress.h"
#include "platform/registry/registry.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

const QList<int> &minimumVcRuntimeVersion()
{
    // The parts stand in order of weight, as vcRuntimeIsCurrent() compares them. The failure
    // message in runInstallStep() spells the same version out, so both must change together.
    static const QList<int> minimum{14, 44, 35211};
    return minimum;
}

// The job's "size" as a byte count. A number beyond the 64-bit range is no file's size.
bool sizeMatches(double jobSize, qint64 actual)
{
    // Converting a double outside the qint64 range is undefined, so the range is tested first. The
    // upper bound is 2^63, one more than the largest qint64, and is excluded; the lower bound
    // -2^63 still fits. The negated form also refuses NaN, for which every comparison is false.
    if (!(jobSize < 9223372036854775808.0) || !(jobSize >= -9223372036854775808.0))
        return false;
    return qint64(jobSize) == actual;
}

// Gives the digest in lower-case hex, or an empty string when the file cannot be opened or read to
// its end. An empty result cannot match a job's checksum, because stepError() has already required
// 64 hex digits there.
QString fileSha256(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file))
        return QString();
    return QString::fromLatin1(hash.result().toHex());
}

} // namespace

QString installedVcRuntimeVersion()
{
    QString version;
    const teskplatform::Registry registry = teskplatform::Registry::load();
    if (registry.queryValue(teskplatform::Registry::LocalMachine,
                            QStringLiteral("SOFTWARE\\Microsoft\\VisualStudio\\14.0\\VC\\Runtimes\\x64"),
                            QStringLiteral("Version"), &version)
        != teskplatform::Registry::Success)
        return QString();
    return version;
}

bool vcRuntimeIsCurrent()
{
    const QList<int> installed = versionNumbers(installedVcRuntimeVersion());
    // Without a readable version the runtime counts as outdated, so its setup is run.
    if (installed.isEmpty())
        return false;
    const QList<int> &minimum = minimumVcRuntimeVersion();
    // The first part that differs decides. 14.50.1 is current because 50 > 44, and the 1 is never
    // looked at; 14.44 is too old because its missing third part counts as 0 against 35211. Parts
    // after the third are ignored.
    for (qsizetype i = 0; i < minimum.size(); ++i) {
        const int part = i < installed.size() ? installed[i] : 0;
        if (part != minimum[i])
            return part > minimum[i];
    }
    return true;
}

StepResult runInstallStep(int stepIndex, const InstallerInfo &installer, const QJsonObject &step,
                          const QString &logPrefix)
{
    // Both logs lie outside the private folder, so they are still there when the folder has been
    // removed.
    const QString installLog = logPrefix + QStringLiteral("install.log");
    const QString runtimeLog = logPrefix + QStringLiteral("vcredist.log");
    sendProgress(stepIndex, QString::fromLatin1(installer.id), QStringLiteral("installing"), QString(), installLog);

    // Only the user running the setup may enter the folder; it must be new. It goes with
    // everything in it when the step ends, however it ends.
    const PrivateFolder folder(privateFolderParent(), QStringLiteral("TeskSuiteSetup-"));
    if (!folder.isValid())
        return makeStepResult(
            QStringLiteral("read"),
            QStringLiteral("The private folder %1 cannot be created.").arg(QDir::toNativeSeparators(folder.path())));

    // The extracted files get names chosen here, not the names of their archive entries.
    const QString package = folder.path() + QLatin1Char('/') + QLatin1String(installer.productName)
                            + QStringLiteral(".msi");
    const QString redistributable = folder.path() + QStringLiteral("/vc_redist.x64.exe");
    const QString file = step.value(QStringLiteral("file")).toString();

    // From here on only the copy is read, so a later change to the job's file has no effect on
    // what is checked and installed.
    const QString archive = folder.copyIn(file, QStringLiteral("installer.zip"));
    if (archive.isEmpty())
        return makeStepResult(QStringLiteral("read"),
                              QStringLiteral("The installer %1 cannot be read.").arg(QDir::toNativeSeparators(file)));
    // The size is compared before the checksum because that needs no reading of the whole file.
    if (!sizeMatches(step.value(QStringLiteral("size")).toDouble(), QFileInfo(archive).size()))
        return makeStepResult(QStringLiteral("size"), QStringLiteral("The installer has the wrong size."));
    // The job may give its checksum in upper case, while fileSha256() gives lower case.
    if (fileSha256(archive) != step.value(QStringLiteral("sha256")).toString().toLower())
        return makeStepResult(QStringLiteral("checksum"),
                              QStringLiteral("The installer is damaged: its checksum does not match."));

    QString packageEntry;
    QString redistributableEntry;
    QString error;
    if (!checkInstallerArchive(archive, &packageEntry, &redistributableEntry, &error))
        return makeStepResult(QStringLiteral("unzip"), error);
    if (!extractArchiveEntry(archive, packageEntry, package, &error)
        || !extractArchiveEntry(archive, redistributableEntry, redistributable, &error))
        return makeStepResult(QStringLiteral("unzip"), error);
    // The archive is no longer needed once both entries are out. A failed removal does not matter
    // here, since the file goes with the folder.
    QFile::remove(archive);

    QString detail;
    // The signature is checked before any property of the package is read and used.
    if (!verifyMakerSignature(package, &detail))
        return makeStepResult(QStringLiteral("signature"),
                              QStringLiteral("The installer is not signed by TESK: %1.").arg(detail));
    const QString nativePackage = QDir::toNativeSeparators(package);
    const QString upgradeCode = msiProperty(nativePackage, QStringLiteral("UpgradeCode"));
    // A good signature only shows who made the package. The upgrade code ties it to the product
    // the job named, so another product of the same maker is refused.
    if (upgradeCode.compare(QLatin1String(installer.upgradeCode), Qt::CaseInsensitive) != 0)
        return makeStepResult(QStringLiteral("signature"),
                              QStringLiteral("The installer belongs to another product (UpgradeCode %1, expected %2).")
                                  .arg(upgradeCode.isEmpty() ? QStringLiteral("none") : upgradeCode,
                                       QLatin1String(installer.upgradeCode)));
    const InstallerVersion version = parseVersion(msiProperty(nativePackage, QStringLiteral("ProductVersion")),
                                                  msiProperty(nativePackage, QStringLiteral("ProductName")));
    // A major version below 1 means that no version was found. The major number goes into the
    // result as its value: a package of version 11 is logged as "version 11", one without a
    // version as plain "version".
    if (version.major != kSuiteMajorVersion) {
        const QString message =
            version.major < 1
                ? QStringLiteral("The installer carries no version. Nothing was installed.")
                : QStringLiteral(
                      "The installer is of version %1, the suite installs only version %2.x. Nothing was installed.")
                      .arg(formatVersion(version))
                      .arg(kSuiteMajorVersion);
        return makeStepResult(QStringLiteral("version"), message, version.major);
    }

    bool restart = false;
    // With a current runtime the redistributable is neither checked nor run, so its signature
    // matters only inside this block.
    if (!vcRuntimeIsCurrent()) {
        if (!verifyMicrosoftSignature(redistributable, &detail))
            return makeStepResult(
                QStringLiteral("signature"),
                QStringLiteral("The Visual C++ runtime of the installer is not signed by Microsoft: %1.").arg(detail));
        // Linux runs no file by the ending of its name.
        QFile::setPermissions(redistributable, QFile::permissions(redistributable) | QFileDevice::ExeOwner);
        bool started = false;
        const int code = runProcess(redistributable,
                                    {QStringLiteral("/install"), QStringLiteral("/quiet"), QStringLiteral("/norestart"),
                                     QStringLiteral("/log"), QDir::toNativeSeparators(runtimeLog)},
                                    QString(), &started);
        // A newer runtime already installed and a pending restart both count as success, but the
        // registry must still show the minimum version afterwards.
        if (code == 0 || code == kInstallerExitNewerInstalled || code == kInstallerExitRestartNeeded) {
            if (!vcRuntimeIsCurrent()) {
                const QString installed = installedVcRuntimeVersion();
                return makeStepResult(
                    QStringLiteral("vcredist"),
                    QStringLiteral(
                        "After its setup the Visual C++ runtime is %1, the installer needs v14.44.35211 or newer.")
                        .arg(installed.isEmpty() ? QStringLiteral("missing") : installed),
                    code, runtimeLog);
            }
            // The installation goes on without the restart; the flag only adds a sentence to the
            // final message.
            restart = code == kInstallerExitRestartNeeded;
        } else if (code == -1) {
            // Here -1 stands for a run without a usable exit code, and `started` tells whether the
            // program ran at all.
            return makeStepResult(QStringLiteral("vcredist"),
                                  started ? QStringLiteral("The Visual C++ runtime setup did not end normally.")
                                          : QStringLiteral("The Visual C++ runtime setup %1 could not be started.")
                                                .arg(QFileInfo(redistributable).fileName()),
                                  -1, runtimeLog);
        } else {
            return makeStepResult(QStringLiteral("vcredist"),
                                  QStringLiteral("The Visual C++ runtime setup ended with error %1.").arg(code), code,
                                  runtimeLog);
        }
    }

    bool started = false;
    // The paths are quoted because the command is one string and a folder name may hold spaces.
    // The run shows no window and never restarts Windows by itself.
    const int code = runMsiexecCommand(
        QStringLiteral("/i %1 /qn /norestart /l*v %2")
            .arg(quoteArgument(nativePackage), quoteArgument(QDir::toNativeSeparators(installLog))),
        &started);
    if (installerSucceeded(code)) {
        QString message =
            QStringLiteral("%1 installed.").arg(msiProperty(nativePackage, QStringLiteral("ProductName")));
        // Success can come with a code other than 0, which means that a restart is pending. The
        // result still has an empty code and the value 0, so the caller sees the need for a
        // restart only in the text.
        if (restart || code != 0)
            message += QStringLiteral(" Windows must be restarted to finish the installation.");
        return makeStepResult(QString(), message, 0, installLog);
    }
    if (code == -1)
        return makeStepResult(QStringLiteral("msi"), msiexecFailure(started), -1, installLog);
    return makeStepResult(QStringLiteral("msi"), QStringLiteral("Windows Installer ended with error %1.").arg(code),
                          code, installLog);
}
