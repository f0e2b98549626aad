// msiexec.exe, the stand-in of Windows Installer's command-line program.
//
// Takes /i PKG, /x CODE, /qn, /passive, /norestart, /l*v LOG and NAME=VALUE. Logs the call,
// exits with the code the test arranged ("msiexec" in TESK_PLATFORM_PROGRAMS, 0 when none is
// left) and writes LOG with the action, the target and the exit code. On success (0, 1641,
// 3010) /i records the package's product in the store of installed products, as Windows
// Installer registers it: its properties, its components with their key paths (formatted with
// the package's properties, NAME=VALUE of the command line taking precedence) and the major
// upgrade of the same generation; /x removes it. A named store that cannot be written fails the
// call with 1603.
#include "platform/msi/msi_package.h"
#include "platform/msi/product_store_edit.h"
#include "platform/standin/standin_programs.h"

#include <QCoreApplication>
#include <QDate>
#include <QFile>
#include <QJsonObject>
#include <QRegularExpression>

namespace {

// "[NAME]" replaced by the property's value, an unknown property by nothing.
QString formatted(const QString &text, const QJsonObject &properties)
{
    static const QRegularExpression reference(QStringLiteral("\\[([A-Za-z_][A-Za-z0-9_.]*)\\]"));
    QString out;
    qsizetype from = 0;
    for (auto it = reference.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        out += text.mid(from, match.capturedStart() - from);
        out += properties.value(match.captured(1)).toString();
        from = match.capturedEnd();
    }
    return out + text.mid(from);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    teskplatform::appendCallLog(QStringLiteral("msiexec"), args);

    QString action;
    QString target;
    QString logPath;
    QJsonObject commandProperties;
    for (int i = 0; i < args.size(); ++i) {
        const QString arg = args[i].toLower();
        if ((arg == QLatin1String("/i") || arg == QLatin1String("/x")) && i + 1 < args.size()) {
            action = arg == QLatin1String("/i") ? QStringLiteral("install") : QStringLiteral("uninstall");
            target = args[++i];
        } else if (arg == QLatin1String("/l*v") && i + 1 < args.size()) {
            logPath = args[++i];
        } else if (const qsizetype eq = args[i].indexOf(u'='); eq > 0 && !args[i].startsWith(u'/')) {
            commandProperties.insert(args[i].left(eq), args[i].mid(eq + 1));
        }
    }

    int code = teskplatform::takeExitCode(QStringLiteral("msiexec"));
    if (action.isEmpty())
        code = 1639; // invalid command line
    // Without a store named, nothing is kept and nothing can fail.
    const bool hasStore = !qEnvironmentVariableIsEmpty("TESK_PLATFORM_PRODUCTS");
    const bool succeeded = code == 0 || code == 1641 || code == 3010;
    if (succeeded && action == QLatin1String("install")) {
        const QJsonObject tables = teskplatform::packageTables(target);
        QJsonObject properties = tables.value(QStringLiteral("Property")).toObject();
        for (auto it = commandProperties.begin(); it != commandProperties.end(); ++it)
            properties.insert(it.key(), it.value());
        const auto property = [&](const char *name) {
            const QJsonValue value = properties.value(QString::fromLatin1(name));
            return value.isString() ? value.toString() : QString();
        };
        const QString productCode = property("ProductCode");
        if (productCode.isEmpty()) {
            code = 1620; // the package cannot be opened
        } else {
            QJsonObject components;
            const QJsonObject table = tables.value(QStringLiteral("Component")).toObject();
            for (auto it = table.begin(); it != table.end(); ++it) {
                components.insert(it.key(),
                                  QJsonObject{{QStringLiteral("state"), 3},
                                              {QStringLiteral("path"), formatted(it.value().toString(), properties)}});
            }
            const bool stored = teskplatform::storeUpgradingProduct(QJsonObject{
                {QStringLiteral("ProductCode"), productCode},
                {QStringLiteral("UpgradeCode"), property("UpgradeCode")},
                {QStringLiteral("ProductName"), property("ProductName")},
                {QStringLiteral("InstalledProductName"), property("ProductName")},
                {QStringLiteral("VersionString"), property("ProductVersion")},
                {QStringLiteral("InstallDate"), QDate::currentDate().toString(QStringLiteral("yyyyMMdd"))},
                {QStringLiteral("components"), components},
            });
            if (!stored && hasStore)
                code = 1603; // fatal error during installation
        }
    } else if (succeeded && action == QLatin1String("uninstall")) {
        if (!teskplatform::removeInstalledProduct(target) && hasStore)
            code = 1603;
    }

    if (!logPath.isEmpty()) {
        QFile log(logPath);
        if (log.open(QIODevice::WriteOnly | QIODevice::Truncate))
            log.write(QStringLiteral("action: %1\ntarget: %2\nexit code: %3\n").arg(action, target).arg(code).toUtf8());
    }
    teskplatform::recordExitCode(code);
    return code;
}
