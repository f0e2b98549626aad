#include "apps/suite/app/suite_updates.h"

#include <QStringList>

bool SuiteOffer::isComplete() const
{
    return build > 0 && !installerUrl.isEmpty() && size > 0 && sha256.size() == 64;
}

QString SuiteOffer::fullVersion() const
{
    QStringList parts = version.split(u'.');
    while (parts.size() < 3)
        parts << QStringLiteral("0");
    return parts.join(u'.') + u'.' + QString::number(build);
}

SuiteUpdates::SuiteUpdates(QObject *parent) : QObject(parent) {}

void SuiteUpdates::check(const QHash<QString, int> &, const QString &) {}

SuiteUpdates::State SuiteUpdates::state(const QString &id) const
{
    return m_states.value(id, Idle);
}

SuiteOffer SuiteUpdates::offer(const QString &id) const
{
    return m_offers.value(id);
}

bool SuiteUpdates::isChecking() const
{
    for (State state : m_states) {
        if (state == Running)
            return true;
    }
    return false;
}
