/*
 * Sorts the arguments of a start into documents and key=value switches, and turns them into a JSON
 * text and back for the hand-over to a running instance. parseStartArguments() makes the paths
 * absolute, so instanceMessage() can pass them to a process with another working folder. The other
 * functions read automation mode and derive from it the id under which instances find each other.
 */
#include "apps/suite/app/start_request.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QVariant>

namespace {

const QString kAutomationPrefix = QStringLiteral("automation=");

bool isSwitchKey(const QString &key)
{
    // A key has 1 to 32 characters and begins with a letter. A Windows path such as "C:\a=b.txt"
    // fails because of the colon and the backslash, so it is taken as a file.
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z][A-Za-z0-9_-]{0,31}$"));
    return pattern.match(key).hasMatch();
}

} // namespace

bool StartRequest::onlyTechnicalSwitches() const
{
    // A start without files counts as an ordinary one, whatever its switches are. Files without
    // any switch give true.
    if (files.isEmpty())
        return false;
    for (const QString &item : switches) {
        if (!item.startsWith(kAutomationPrefix) && !item.startsWith(QStringLiteral("multiinstance="))
            && !item.startsWith(QStringLiteral("preferences-path=")))
            return false;
    }
    return true;
}

// The first match wins here, while for the automation flag the last switch counts. "key=" and a
// missing key both give an empty result.
QString StartRequest::switchValue(const QString &key) const
{
    const QString prefix = key + u'=';
    for (const QString &item : switches) {
        if (item.startsWith(prefix))
            return item.mid(prefix.size());
    }
    return QString();
}

StartRequest parseStartArguments(const QStringList &arguments, const QString &currentFolder)
{
    StartRequest request;
    const QDir folder(currentFolder);
    for (const QString &argument : arguments) {
        if (argument.isEmpty())
            continue;
        const qsizetype equals = argument.indexOf(u'=');
        // An argument beginning with "=" has no key and is treated as a file name.
        const QString key = equals > 0 ? argument.left(equals) : QString();
        const bool isSwitch = !key.isEmpty() && isSwitchKey(key)
                              && !QFileInfo::exists(folder.absoluteFilePath(argument));
        if (isSwitch) {
            // toInt() gives 0 for text that is no number, so "automation=yes" turns the flag off
            // here but on in entryAutomationFlag().
            if (key == QStringLiteral("automation"))
                request.automation = argument.mid(equals + 1).toInt() != 0;
            request.switches.append(argument);
        } else if (!argument.startsWith(u'-')) {
            // The file need not exist: a mistyped path is kept and passed on.
            request.files.append(QDir::cleanPath(folder.absoluteFilePath(argument)));
        }
    }
    return request;
}

QString instanceMessage(const StartRequest &request)
{
    QJsonObject object;
    object.insert(QStringLiteral("files"), QJsonArray::fromStringList(request.files));
    object.insert(QStringLiteral("switches"), QJsonArray::fromStringList(request.switches));
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

StartRequest parseInstanceMessage(const QString &message)
{
    StartRequest request;
    const QJsonObject object = QJsonDocument::fromJson(message.toUtf8()).object();
    // Broken JSON or a member of another type ends up as an empty array, so nothing is appended
    // and no error is raised.
    const auto append = [&object](const QString &member, QStringList &target) {
        for (const QJsonValue &value : object.value(member).toArray()) {
            const QString text = value.toString();
            if (!text.isEmpty())
                target.append(text);
        }
    };
    append(QStringLiteral("files"), request.files);
    append(QStringLiteral("switches"), request.switches);
    return request;
}

bool entryAutomationFlag(const QStringList &arguments)
{
    // A later switch overrides an earlier one: "automation=1" followed by "automation=0" gives
    // false.
    bool automation = false;
    for (const QString &argument : arguments) {
        if (argument.startsWith(kAutomationPrefix))
            automation = argument.mid(kAutomationPrefix.size()) != QStringLiteral("0");
    }
    return automation;
}

QString singleInstanceId(bool automation)
{
    QString id = QStringLiteral("Tesk-Suite-v%1").arg(12);
    if (!automation)
        return id;
    const QString bridge = qEnvironmentVariable("TESK_BRIDGE");
    const QString testSuffix = qEnvironmentVariable("TESK_TEST_SINGLE_INSTANCE").trimmed();
    // With both variables set, processes given the same suffix share an id and can reach each
    // other. Otherwise the process id in the name keeps each automated run apart from other
    // instances.
    if (!bridge.isEmpty() && bridge != QStringLiteral("0") && !testSuffix.isEmpty())
        return id + QStringLiteral("-test-") + testSuffix;
    return id + QStringLiteral("-automation-") + QString::number(QCoreApplication::applicationPid());
}

bool automationProperty()
{
    const QCoreApplication *app = QCoreApplication::instance();
    return app && app->property("tesk.automation").toBool();
}

QString hexDecodedSwitch(const QString &value)
{
    // QByteArray::fromHex skips characters that are no hex digits.
    return QString::fromUtf8(QByteArray::fromHex(value.toLatin1()));
}
