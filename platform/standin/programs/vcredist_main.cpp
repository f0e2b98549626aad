// vc_redist.x64.exe, the stand-in of the Microsoft runtime redistributable.
//
// Logs the call, writes the file named after /log, sets the runtime's "Version" in the
// registry to "vcredist":{"version"} of TESK_PLATFORM_PROGRAMS when one is given, and exits
// with the next arranged exit code (0 when none is left).
#include "platform/registry/registry.h"
#include "platform/standin/standin_programs.h"

#include <QCoreApplication>
#include <QFile>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    const QString program = QStringLiteral("vcredist");
    teskplatform::appendCallLog(program, args);
    const int code = teskplatform::takeExitCode(program);

    const QJsonValue version = teskplatform::programSetting(program, QStringLiteral("version"));
    if (version.isString()) {
        teskplatform::Registry registry = teskplatform::Registry::load();
        registry.setValue(teskplatform::Registry::LocalMachine,
                          QStringLiteral("SOFTWARE\\Microsoft\\VisualStudio\\14.0\\VC\\Runtimes\\x64"),
                          QStringLiteral("Version"), version.toString());
        registry.save();
    }

    const qsizetype logIndex = args.indexOf(QStringLiteral("/log"));
    if (logIndex >= 0 && logIndex + 1 < args.size()) {
        QFile log(args[logIndex + 1]);
        if (log.open(QIODevice::WriteOnly | QIODevice::Truncate))
            log.write(QStringLiteral("runtime setup %1\nexit code: %2\n")
                          .arg(args.join(QLatin1Char(' ')))
                          .arg(code)
                          .toUtf8());
    }
    teskplatform::recordExitCode(code);
    return code;
}
