/*
 * Lets separate program runs share state through files named by environment variables, which are
 * read afresh at each call. A run takes its exit code from the settings file, which is written
 * back without it, so the next run sees the following entry. The full code then travels through a
 * file of its own, where the caller compares it with the status the system reports.
 */
#include "platform/standin/standin_programs.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

namespace teskplatform {

namespace {

QString programsPath()
{
    return qEnvironmentVariable("TESK_PLATFORM_PROGRAMS");
}

QJsonObject readPrograms()
{
    return readJsonState("TESK_PLATFORM_PROGRAMS");
}

} // namespace

QJsonObject readJsonState(const char *variable)
{
    const QString path = qEnvironmentVariable(variable);
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly))
        return QJsonObject();
    // Damaged JSON, or a document whose top level is an array, also ends as an empty object here.
    return QJsonDocument::fromJson(file.readAll()).object();
}

void appendCallLog(const QString &program, const QStringList &args)
{
    const QString path = qEnvironmentVariable("TESK_PLATFORM_CALL_LOG");
    if (path.isEmpty())
        return;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return;
    const QJsonObject call{{QStringLiteral("program"), program},
                           {QStringLiteral("args"), QJsonArray::fromStringList(args)}};
    // Compact JSON contains no line breaks, so one call stays one line.
    file.write(QJsonDocument(call).toJson(QJsonDocument::Compact) + '\n');
}

int takeExitCode(const QString &program)
{
    QJsonObject programs = readPrograms();
    QJsonObject settings = programs.value(program).toObject();
    QJsonArray codes = settings.value(QStringLiteral("exitCodes")).toArray();
    if (codes.isEmpty())
        return 0;
    const int code = codes.first().toInt();
    codes.removeFirst();
    settings.insert(QStringLiteral("exitCodes"), codes);
    programs.insert(program, settings);
    // The new text replaces the old file only at commit, so a reader finds either the old list or
    // the new one. The other programs' settings are written back along with it.
    QSaveFile file(programsPath());
    if (file.open(QIODevice::WriteOnly)) {
        file.write(QJsonDocument(programs).toJson());
        file.commit();
    }
    return code;
}

void recordExitCode(int code)
{
    const QString path = qEnvironmentVariable(kExitCodeFileVariable);
    if (path.isEmpty())
        return;
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(QByteArray::number(code));
}

int fullExitCode(const QString &recordFile, int status)
{
    QFile file(recordFile);
    if (!file.open(QIODevice::ReadOnly))
        return status;
    bool ok = false;
    const int recorded = file.read(32).trimmed().toInt(&ok);
    // A recorded 1603 has the low byte 67, so status 67 returns 1603. With status 139 the record
    // does not match and 139 is returned; an empty record fails to parse and also gives the
    // status.
    return ok && (recorded & 0xff) == (status & 0xff) ? recorded : status;
}

QJsonValue programSetting(const QString &program, const QString &name)
{
    return readPrograms().value(program).toObject().value(name);
}

} // namespace teskplatform
