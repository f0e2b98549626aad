/*
 * Keeps the service manager's whole state in a JSON file that each call reads afresh, so a change
 * made to the file between two calls takes effect. openService remembers a name for startService,
 * which looks that service up again before it changes anything. Calls are logged before they are
 * checked, so failed ones are in the log too. Of the three calls, startService alone writes the
 * file.
 */
#include "platform/services/service_manager.h"

#include "platform/standin/standin_programs.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

namespace teskplatform {

namespace {

QString statePath()
{
    return qEnvironmentVariable("TESK_PLATFORM_SERVICES");
}

QJsonObject readState()
{
    return readJsonState("TESK_PLATFORM_SERVICES");
}

unsigned errorMember(const QJsonObject &object, const char *name)
{
    // A missing or non-numeric member gives 0, which the callers read as "no error arranged".
    return unsigned(object.value(QLatin1String(name)).toInteger());
}

void logCall(const QString &call, const QString &name = QString())
{
    // Tests for null, not empty: startService without an opened service passes a cleared, null
    // name and is logged as the bare call.
    appendCallLog(QStringLiteral("services"), name.isNull() ? QStringList{call} : QStringList{call, name});
}

QJsonObject services(const QJsonObject &state)
{
    return state.value(QStringLiteral("services")).toObject();
}

} // namespace

unsigned ServiceManager::open()
{
    logCall(QStringLiteral("open"));
    return errorMember(readState(), "openError");
}

unsigned ServiceManager::openService(const QString &name)
{
    logCall(QStringLiteral("openService"), name);
    // Forgets the earlier service first, so that after a failed open startService cannot start the
    // one opened before.
    m_service.clear();
    const QJsonObject all = services(readState());
    if (!all.contains(name))
        return ServiceDoesNotExist;
    if (const unsigned error = errorMember(all.value(name).toObject(), "openError"))
        return error;
    m_service = name;
    return ServiceSuccess;
}

unsigned ServiceManager::startService()
{
    logCall(QStringLiteral("startService"), m_service);
    QJsonObject state = readState();
    QJsonObject all = services(state);
    if (m_service.isEmpty() || !all.contains(m_service))
        return ServiceDoesNotExist;
    QJsonObject service = all.value(m_service).toObject();
    if (service.value(QStringLiteral("state")).toString() == QLatin1String("running"))
        return ServiceAlreadyRunning;
    if (const unsigned error = errorMember(service, "startError"))
        return error;
    service.insert(QStringLiteral("state"), QStringLiteral("running"));
    // The JSON objects are copies, so the changed service has to go back into the list and the
    // list into the state before writing.
    all.insert(m_service, service);
    state.insert(QStringLiteral("services"), all);
    QSaveFile file(statePath());
    if (!file.open(QIODevice::WriteOnly))
        return ServiceWriteFault; // the state cannot be kept
    file.write(QJsonDocument(state).toJson());
    return file.commit() ? ServiceSuccess : ServiceWriteFault;
}

} // namespace teskplatform
