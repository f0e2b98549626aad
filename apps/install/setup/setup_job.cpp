/*
 * Turns the command line into one ordered run of a job's steps. The progress channel is set up
 * before the job file is opened, so the suite also hears of a job that cannot be read. All steps
 * are validated before the lock is taken and the first one runs, so an invalid step anywhere means
 * that nothing is changed. The steps then run one after another under the lock until one returns a
 * result with a code, which marks a failure. Outcomes go to the log and the progress channel,
 * failures also to standard error.
 */
#include "apps/install/setup/setup_job.h"

#include "apps/install/common/installer_table.h"
#include "apps/install/common/setup_process.h"
#include "apps/install/setup/install_step.h"
#include "apps/install/setup/setup_progress.h"
#include "apps/install/setup/uninstall_step.h"
#include "base/log_text.h"
#include "platform/folders/platform_folders.h"
#include "platform/process/process_services.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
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

// Takes the argument after the first occurrence of `name`. A missing option and an option at the
// very end both give an empty string, so a trailing "--job" counts as no job.
QString argumentAfter(const QStringList &arguments, const QString &name)
{
    const qsizetype index = arguments.indexOf(name);
    return index >= 0 && index + 1 < arguments.size() ? arguments[index + 1] : QString();
}

// The program's own log: "DATE - TEXT" lines in the data folder, beside the steps' "logs", where
// a person who started the program by hand finds what went wrong.
QString setupLogPath()
{
    return suiteDataFolder() + QStringLiteral("/TeskSuiteSetup.log");
}

// Opens and closes the file for each line, and creates the folder itself because a failure can
// come before setupMain() has made it. A log that cannot be written is passed over and never stops
// the job. The text is written as it is, so callers escape it first.
void appendSetupLog(const QString &text)
{
    const QString path = setupLogPath();
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Append))
        file.write(QStringLiteral("%1 - %2\n").arg(QDateTime::currentDateTime().toString(Qt::TextDate), text).toUtf8());
}

// A failure in the log and, in one line that names the log, on standard error.
void reportFailure(const QString &text)
{
    const QString line = QStringLiteral("TeskSuiteSetup: ") + tesk::escapeLogText(text);
    appendSetupLog(line);
    // `line` is escaped already, so only the path is escaped here.
    const QByteArray bytes = QStringLiteral("%1 (log: %2)\n").arg(line, tesk::escapeLogText(setupLogPath())).toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
}

// A failure of the whole job: one "failed" line, the finished line, and the exit code.
int failJob(int step, const QString &installer, const QString &message, const QString &code, int exitCode)
{
    // The step number is filled in first and the texts together in one call, so a "%3" inside a
    // message is not taken for a placeholder.
    reportFailure(installer.isEmpty()
                      ? QStringLiteral("%1 [%2]").arg(message, code)
                      : QStringLiteral("step %1 (%2): %3 [%4]").arg(step).arg(installer, message, code));
    // The failure must go out before sendFinished(), which disconnects the channel.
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
        // A missing "size" or one that is not a number reads as 0 and is refused here too.
        if (!(step.value(QStringLiteral("size")).toDouble() > 0)
            || !sha256Pattern.match(step.value(QStringLiteral("sha256")).toString()).hasMatch())
            return QStringLiteral("An installation needs the size and the SHA-256 of its file.");
        return QString();
    }
    // An uninstallation needs only a known installer, since the products to remove are looked up
    // on the machine.
    if (action == QLatin1String("uninstall"))
        return QString();
    return QStringLiteral("Unknown action.");
}

} // namespace

// The parameters stand in another order than the fields: the message comes before the value here,
// after it in StepResult.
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
    // Starts after the program's name. The extra step over an option's value keeps a path or pipe
    // name from being taken for an unknown argument.
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        if (arguments[i] == QLatin1String("--job") || arguments[i] == QLatin1String("--pipe"))
            ++i;
        else
            unknown = true;
    }
    // An unknown argument only prints the usage; the job still runs when a job path is given.
    if (jobPath.isEmpty() || unknown)
        std::fputs("usage: TeskSuiteSetup --job JOB-FILE [--pipe SERVER-NAME]\n"
                   "exit codes:\n"
                   "  0 every step of the job is done\n"
                   "  1 a step failed (later steps did not run), or another installation is running\n"
                   "  2 no job, a job file that cannot be read, holds no steps or an invalid step;\n"
                   "    nothing was run\n",
                   stderr);
    if (jobPath.isEmpty())
        return 2;

    QLocalSocket socket;
    const QString pipeName = argumentAfter(arguments, QStringLiteral("--pipe"));
    if (!pipeName.isEmpty()) {
        // Progress is optional: without a connection within 5 s, or with a server of another user,
        // the job runs on with no channel and its messages are dropped.
        socket.connectToServer(pipeName, QIODevice::ReadWrite);
        // Progress goes only to a server of this user (the suite that started the setup).
        if (socket.waitForConnected(5000) && teskplatform::localPeerIsThisUser(socket.socketDescriptor()))
            setProgressChannel(&socket);
        else
            socket.abort();
    }
    // The channel must not outlive the socket on any return.
    struct ChannelReset {
        // Locals are destroyed in reverse order, so this runs while `socket`, declared earlier,
        // still exists.
        ~ChannelReset() { setProgressChannel(nullptr); }
    } channelReset;

    QFile jobFile(jobPath);
    if (!jobFile.open(QIODevice::ReadOnly))
        return failJob(0, QString(), QStringLiteral("The job file cannot be read."), QStringLiteral("job"), 2);
    QJsonArray steps;
    // A file that is too large, is not valid JSON or has no "steps" array leaves the list empty,
    // and all of them end in the same message below.
    if (jobFile.size() <= kMaxJobFileSize) {
        QJsonParseError parseError;
        const QJsonDocument document = QJsonDocument::fromJson(jobFile.readAll(), &parseError);
        if (parseError.error == QJsonParseError::NoError)
            steps = document.object().value(QStringLiteral("steps")).toArray();
    }
    if (steps.isEmpty())
        return failJob(0, QString(), QStringLiteral("The job file holds no steps."), QStringLiteral("job"), 2);

    for (qsizetype i = 0; i < steps.size(); ++i) {
        // An element that is not an object becomes an empty one, which stepError() refuses for its
        // missing action at the latest.
        const QJsonObject step = steps[i].toObject();
        const QString error = stepError(step);
        if (!error.isEmpty())
            return failJob(int(i), step.value(QStringLiteral("installer")).toString(), error, QStringLiteral("job"), 2);
    }

    const QString dataFolder = suiteDataFolder();
    // Creates the data folder along with "logs"; the lock file needs it to exist.
    QDir().mkpath(dataFolder + QStringLiteral("/logs"));
    // The lock is held until this function returns, so it covers all steps. A second run waits up
    // to 1 s for it and then gives up with exit code 1.
    QLockFile lock(dataFolder + QStringLiteral("/setup.lock"));
    if (!lock.tryLock(1000))
        return failJob(0, QString(), QStringLiteral("Another installation of the Tesk Suite is running."),
                       QStringLiteral("busy"), 1);

    // Taken once, so the logs of all steps of a job share the same time in their names.
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    bool ok = true;
    for (qsizetype i = 0; i < steps.size() && ok; ++i) {
        const QJsonObject step = steps[i].toObject();
        // The pointer is used without a null test because stepError() has already found this
        // installer for every step.
        const InstallerInfo *row = findInstaller(step.value(QStringLiteral("installer")).toString());
        const QString id = QString::fromLatin1(row->id);
        const QString logPrefix = dataFolder + QStringLiteral("/logs/%1-%2-").arg(stamp, id);
        // Only "install" and "uninstall" pass the validation, so any other value here is
        // "uninstall".
        const StepResult result = step.value(QStringLiteral("action")).toString() == QLatin1String("install")
                                      ? runInstallStep(int(i), *row, step, logPrefix)
                                      : runUninstallStep(int(i), *row, logPrefix);
        if (!result.code.isEmpty()) {
            // The log joins the code and its number, as in "msi 1603", and leaves out a 0, as in
            // "size". The progress line carries the two separately.
            const QString code = result.value != 0 ? QStringLiteral("%1 %2").arg(result.code).arg(result.value)
                                                   : result.code;
            const QString stepLog = result.log.isEmpty()
                                        ? QString()
                                        : QStringLiteral(", see %1").arg(QDir::toNativeSeparators(result.log));
            reportFailure(QStringLiteral("step %1 (%2): %3 [%4]%5").arg(i).arg(id, result.message, code, stepLog));
            sendProgress(int(i), id, QStringLiteral("failed"), result.message, result.log, result.code, result.value);
            ok = false;
        } else {
            // Escaped here because appendSetupLog() does not do it; reportFailure() escapes its
            // own text.
            appendSetupLog(QStringLiteral("TeskSuiteSetup: step %1 (%2) done: %3")
                               .arg(i)
                               .arg(id, tesk::escapeLogText(result.message)));
            sendProgress(int(i), id, QStringLiteral("done"), result.message, result.log);
        }
    }
    sendFinished(ok);
    return ok ? 0 : 1;
}
