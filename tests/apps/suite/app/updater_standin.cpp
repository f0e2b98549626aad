// Stand-in for TeskUpdater in the suite's tests: "PKG verify" logs "verify|PKG" to
// TESK_STANDIN_LOG and exits with TESK_STANDIN_VERIFY (default 0); "PKG app PROGRAM" logs
// "app|PKG|PROGRAM" and exits 0.
#include <QCoreApplication>
#include <QFile>
#include <QStringList>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    QString entry;
    int code = 0;
    if (args.size() == 2 && args[1] == QLatin1String("verify")) {
        entry = QStringLiteral("verify|") + args[0];
        code = qEnvironmentVariableIntValue("TESK_STANDIN_VERIFY");
    } else if (args.size() == 3 && args[1] == QLatin1String("app")) {
        entry = QStringLiteral("app|") + args[0] + u'|' + args[2];
    } else {
        return 64;
    }
    QFile log(qEnvironmentVariable("TESK_STANDIN_LOG"));
    if (log.open(QIODevice::Append))
        log.write((entry + u'\n').toUtf8());
    return code;
}
