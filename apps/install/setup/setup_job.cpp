#include "apps/install/setup/setup_job.h"

#include "apps/install/common/installer_table.h"
#include "apps/install/common/setup_process.h"
#include "apps/install/setup/install_step.h"
#include "apps/install/setup/setup_progress.h"
#include "apps/install/setup/uninstall_step.h"
#include "platform/folders/platform_folders.h"
#include "platform/process/process_services.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QLockFile>
#include <QRegularExpression>

#include <cstdio>

namespace {

// A job lists a handful of steps; a larger file is not a job.
constexpr qint64 kMaxJobFileSize = 16 * 1024 * 1024;

QString argumentAfter(const QStringList &arguments, const QString &name)
{
    const qsizetype index = arguments.indexOf(name);
    return index >= 0 && index + 1 < arguments.size() ? arguments[index + 1] : QString();
}

// A failure of the whole job: one "failed" line, the finished line, and the exit code.
int failJob(int step, const QString &installer, const QString &message, const QString &code, int exitCode)
{
    sendProgress(step, installer, QStringLiteral("failed"), message, QString(), code, 0);
    sendFinished(false);
    return exitCode;
}

// The validation message of a step, or empty when the step is valid.
QString stepError(const QJsonObject &step)
{
    static const QRegularExpression sha256Pattern(QStringLiteral("^[0-9A-Fa-f]{64}$"));
    if (!findInstaller(step.value(QStringLiteral("installer")).toString()))
        return QStringLiteral("Unknown installer.");
    const QString action = step.value(QStringLiteral("action")).toString();
    if (action == QLatin1String("install")) {
        if (!step.value(QStringLiteral("file")).toString().endsWith(QLatin1String(".zip"), Qt::CaseInsensitive))
            return QStringLiteral("The file of an installation must be a zip file.");
        if (!(step.value(QStringLiteral("size")).toDouble() > 0)
            || !sha256Pattern.match(step.value(QStringLiteral("sha256")).toString()).hasMatch())
            return QStringLiteral("An installation needs the size and the SHA-256 of its file.");
        return QString();
    }
    if (action == QLatin1String("uninstall"))
        return QString();
    return QStringLiteral("Unknown action.");
}

} // namespace

StepResult makeStepResult(const QString &code, const QString &message, int value, const QString &log)
{
    return StepResult{code, value, message, log};
}

QString suiteDataFolder()
{
    return teskplatform::writableDataFolder(QStringLiteral("Tesk/Suite"));
}

QString msiexecFailure(bool started)
{
    if (started)
        return QStringLiteral("Windows Installer did not end normally.");
    return QStringLiteral("Windows Installer (%1) could not be started.")
        .arg(QDir::toNativeSeparators(msiexecProgram()));
}

int setupMain(const QStringList &arguments)
{
    const QString jobPath = argumentAfter(arguments, QStringLiteral("--job"));
    // Arguments other than the two options and their values are ignored, but a person who
    // starts the program by hand learns how it is called.
    bool unknown = false;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        if (arguments[i] == QLatin1String("--job") || arguments[i] == QLatin1String("--pipe"))
            ++i;
        else
            unknown = true;
    }
    if (jobPath.isEmpty() || unknown)
        std::fputs("usage: TeskSuiteSetup --job JOB-FILE [--pipe SERVER-NAME]\n", stderr);
    if (jobPath.isEmpty())
        return 2;

    QLocalSocket socket;
    const QString pipeName = argumentAfter(arguments, QStringLiteral("--pipe"));
    if (!pipeName.isEmpty()) {
        socket.connectToServer(pipeName, QIODevice::ReadWrite);
        // Progress goes only to a server of this user (the suite that started the setup).
        if (socket.waitForConnected(5000) && teskplatform::localPeerIsThisUser(socket.socketDescriptor()))
            setProgressChannel(&socket);
        else
            socket.abort();
    }
    // The channel must not outlive the socket on any return.
    struct ChannelReset {
        ~ChannelReset() { setProgressChannel(nullptr); }
    } channelReset;

    QFile jobFile(jobPath);
    if (!jobFile.open(QIODevice::ReadOnly))
        return failJob(0, QString(), QStringLiteral("The job file cannot be read."), QStringLiteral("job"), 2);
    QJsonArray steps;
    if (jobFile.size() <= kMaxJobFileSize) {
        QJsonParseError parseError;
        const QJsonDocument document = QJsonDocument::fromJson(jobFile.readAll(), &parseError);
        if (parseError.error == QJsonParseError::NoError)
            steps = document.object().value(QStringLiteral("steps")).toArray();
    }
    if (steps.isEmpty())
        return failJob(0, QString(), QStringLiteral("The job file holds no steps."), QStringLiteral("job"), 2);

    for (qsizetype i = 0; i < steps.size(); ++i) {
        const QJsonObject step = steps[i].toObject();
        const QString error = stepError(step);
        if (!error.isEmpty())
            return failJob(int(i), step.value(QStringLiteral("installer")).toString(), error, QStringLiteral("job"), 2);
    }

    const QString dataFolder = suiteDataFolder();
    QDir().mkpath(dataFolder + QStringLiteral("/logs"));
    QLockFile lock(dataFolder + QStringLiteral("/setup.lock"));
    if (!lock.tryLock(1000))
        return failJob(0, QString(), QStringLiteral("Another installation of the Tesk Suite is running."),
                       QStringLiteral("busy"), 1);

    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    bool ok = true;
    for (qsizetype i = 0; i < steps.size() && ok; ++i) {
        const QJsonObject step = steps[i].toObject();
        const InstallerInfo *row = findInstaller(step.value(QStringLiteral("installer")).toString());
        const QString id = QString::fromLatin1(row->id);
        const QString logPrefix = dataFolder + QStringLiteral("/logs/%1-%2-").arg(stamp, id);
        const StepResult result = step.value(QStringLiteral("action")).toString() == QLatin1String("install")
                                      ? runInstallStep(int(i), *row, step, logPrefix)
                                      : runUninstallStep(int(i), *row, logPrefix);
        if (!result.code.isEmpty()) {
            sendProgress(int(i), id, QStringLiteral("failed"), result.message, result.log, result.code, result.value);
            ok = false;
        } else {
            sendProgress(int(i), id, QStringLiteral("done"), result.message, result.log);
        }
    }
    sendFinished(ok);
    return ok ? 0 : 1;
}
