// msiexec.exe, the stand-in of Windows Installer's command-line program.
//
// Takes /i PKG, /x CODE, /qn, /passive, /norestart, /l*v LOG and NAME=VALUE. Logs the call,
// exits with the code the test arranged ("msiexec" in TESK_PLATFORM_PROGRAMS, 0 when none is
// left) and writes LOG with the action, the target and the exit code. On success (0, 1641,
// 3010) /i records the package's product in the store of installed products and /x removes it.
#include "platform/msi/msi_package.h"
#include "platform/msi/product_store_edit.h"
#include "platform/standin/standin_programs.h"

#include <QCoreApplication>
#include <QDate>
#include <QFile>
#include <QJsonObject>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    teskplatform::appendCallLog(QStringLiteral("msiexec"), args);

    QString action;
    QString target;
    QString logPath;
    for (int i = 0; i < args.size(); ++i) {
        const QString arg = args[i].toLower();
        if ((arg == QLatin1String("/i") || arg == QLatin1String("/x")) && i + 1 < args.size()) {
            action = arg == QLatin1String("/i") ? QStringLiteral("install") : QStringLiteral("uninstall");
            target = args[++i];
        } else if (arg == QLatin1String("/l*v") && i + 1 < args.size()) {
            logPath = args[++i];
        }
    }

    int code = teskplatform::takeExitCode(QStringLiteral("msiexec"));
    if (action.isEmpty())
        code = 1639; // invalid command line
    const bool succeeded = code == 0 || code == 1641 || code == 3010;
    if (succeeded && action == QLatin1String("install")) {
        const auto property = [&](const char *name) {
            return teskplatform::packageProperty(target, QString::fromLatin1(name));
        };
        const QString productCode = property("ProductCode");
        if (productCode.isEmpty()) {
            code = 1620; // the package cannot be opened
        } else {
            teskplatform::storeInstalledProduct(QJsonObject{
                {QStringLiteral("ProductCode"), productCode},
                {QStringLiteral("UpgradeCode"), property("UpgradeCode")},
                {QStringLiteral("ProductName"), property("ProductName")},
                {QStringLiteral("InstalledProductName"), property("ProductName")},
                {QStringLiteral("VersionString"), property("ProductVersion")},
                {QStringLiteral("InstallDate"), QDate::currentDate().toString(QStringLiteral("yyyyMMdd"))},
            });
        }
    } else if (succeeded && action == QLatin1String("uninstall")) {
        teskplatform::removeInstalledProduct(target);
    }

    if (!logPath.isEmpty()) {
        QFile log(logPath);
        if (log.open(QIODevice::WriteOnly | QIODevice::Truncate))
            log.write(QStringLiteral("action: %1\ntarget: %2\nexit code: %3\n").arg(action, target).arg(code).toUtf8());
    }
    teskplatform::recordExitCode(code);
    return code;
}
