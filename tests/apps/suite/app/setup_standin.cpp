// Stand-in for TeskSuiteSetup in the suite's tests: checks its arguments are
// "--job PATH --pipe NAME", logs them to TESK_STANDIN_LOG ("setup|" and the arguments joined
// by "|"), copies the job file to the log's name plus ".job", connects to NAME and plays the
// script named by TESK_STANDIN_SCRIPT: each line is sent with "\n", except "!sleep MS",
// "!part TEXT" (sent without line feed, then a pause), "!products FILE" (FILE replaces the
// TESK_PLATFORM_PRODUCTS store atomically) and "!exit N". Right before it ends it creates the
// log's name plus ".ended", so tests can wait for its end instead of guessing a time.
#include <QCoreApplication>
#include <QFile>
#include <QLocalSocket>
#include <QThread>

#include <cstdio>

namespace {

int run(const QStringList &args)
{
    if (args.size() != 4 || args[0] != QLatin1String("--job") || args[2] != QLatin1String("--pipe"))
        return 64;
    const QString log = qEnvironmentVariable("TESK_STANDIN_LOG");
    if (!log.isEmpty()) {
        QFile file(log);
        if (file.open(QIODevice::Append))
            file.write(("setup|" + args.join(u'|') + u'\n').toUtf8());
        QFile::remove(log + QLatin1String(".job"));
        QFile::copy(args[1], log + QLatin1String(".job"));
    }
    QLocalSocket socket;
    socket.connectToServer(args[3]);
    const bool connected = socket.waitForConnected(5000);
    QFile script(qEnvironmentVariable("TESK_STANDIN_SCRIPT"));
    if (!script.open(QIODevice::ReadOnly))
        return 0;
    auto send = [&](const QByteArray &bytes) {
        if (!connected)
            return;
        socket.write(bytes);
        socket.waitForBytesWritten(2000);
    };
    for (const QByteArray &raw : script.readAll().split('\n')) {
        const QByteArray line = raw.trimmed();
        if (line.isEmpty())
            continue;
        if (line.startsWith("!sleep ")) {
            QThread::msleep(line.mid(7).toULong());
        } else if (line.startsWith("!part ")) {
            send(line.mid(6));
            QThread::msleep(300);
        } else if (line.startsWith("!products ")) {
            const QString store = qEnvironmentVariable("TESK_PLATFORM_PRODUCTS");
            const QString temp = store + QLatin1String(".new");
            QFile::remove(temp);
            QFile::copy(QString::fromUtf8(line.mid(10)), temp);
            ::rename(QFile::encodeName(temp).constData(), QFile::encodeName(store).constData());
        } else if (line.startsWith("!exit ")) {
            socket.disconnectFromServer();
            return line.mid(6).toInt();
        } else {
            send(line + '\n');
        }
    }
    socket.disconnectFromServer();
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int code = run(app.arguments().mid(1));
    const QString log = qEnvironmentVariable("TESK_STANDIN_LOG");
    if (!log.isEmpty())
        QFile(log + QLatin1String(".ended")).open(QIODevice::WriteOnly);
    return code;
}
