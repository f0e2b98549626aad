/*
 * Removes the products in two passes: it first collects the product codes that share the upgrade
 * code and have the suite's major version, then runs Windows Installer once for each. Finding none
 * is a failure with the code "notInstalled". The first failed removal ends the step, so products
 * later in the list stay installed while those before it are already gone.
 */
#include "apps/install/setup/uninstall_step.h"

#include "apps/install/common/installer_queries.h"
#include "apps/install/common/setup_process.h"
#include "apps/install/setup/setup_progress.h"
#include "platform/msi/installed_products.h"

#include <QDir>
#include <QRegularExpression>

namespace {

constexpr int kMaxRelatedProducts = 64;

} // namespace

StepResult runUninstallStep(int stepIndex, const InstallerInfo &installer, const QString &logPrefix)
{
    // The code goes unquoted into the command line below, so only braces, hex digits and hyphens
    // may get through.
    static const QRegularExpression productCodePattern(QStringLiteral("^\\{[0-9A-Fa-f-]{36}\\}$"));
    using Store = teskplatform::InstalledProductStore;
    const Store store = Store::load();
    QStringList kept;
    // The list is complete before the first removal, so no removal can shift the indexes during
    // the enumeration. The bound ends the loop even if the store never reports an end.
    for (int index = 0; index < kMaxRelatedProducts; ++index) {
        QString code;
        if (store.enumRelatedProducts(QLatin1String(installer.upgradeCode), index, &code) != Store::Success)
            break;
        if (!productCodePattern.match(code).hasMatch())
            continue;
        QString versionString;
        // Without a version string the product is not skipped yet; parseVersion() still gets its
        // name.
        if (store.productInfo(code, QStringLiteral("VersionString"), &versionString) != Store::Success)
            versionString.clear();
        if (parseVersion(versionString, installedProductName(code)).major == kSuiteMajorVersion)
            kept.append(code);
    }
    if (kept.isEmpty())
        return makeStepResult(QStringLiteral("notInstalled"), QStringLiteral("No installation of %1 %2 was found.")
                                                                  .arg(QLatin1String(installer.productName))
                                                                  .arg(kSuiteMajorVersion));

    bool restart = false;
    QString lastLog;
    for (qsizetype i = 0; i < kept.size(); ++i) {
        const QString &code = kept[i];
        // A single product logs to "uninstall.log"; two products log to "uninstall-1.log" and
        // "uninstall-2.log", so neither overwrites the other.
        const QString log = kept.size() == 1 ? logPrefix + QStringLiteral("uninstall.log")
                                             : logPrefix + QStringLiteral("uninstall-%1.log").arg(i + 1);
        sendProgress(stepIndex, QString::fromLatin1(installer.id), QStringLiteral("uninstalling"),
                     QStringLiteral("%1 %2").arg(code, installedProductName(code)), log);
        bool started = false;
        const int exitCode = runMsiexecCommand(
            QStringLiteral("/x %1 /qn /norestart /l*v %2").arg(code, quoteArgument(QDir::toNativeSeparators(log))),
            &started);
        if (installerSucceeded(exitCode)) {
            // Once one removal asks for a restart, later ones that end with 0 do not clear the
            // flag.
            restart = restart || exitCode != 0;
            lastLog = log;
        } else if (exitCode == -1) {
            return makeStepResult(QStringLiteral("msi"), msiexecFailure(started), -1, log);
        } else {
            return makeStepResult(QStringLiteral("msi"),
                                  QStringLiteral("Windows Installer ended with error %1.").arg(exitCode), exitCode,
                                  log);
        }
    }
    // The result can name only one log, that of the last product removed; the progress lines have
    // named each of them.
    return makeStepResult(
        QString(), restart ? QStringLiteral("Windows must be restarted to finish the uninstallation.") : QString(), 0,
        lastLog);
}
