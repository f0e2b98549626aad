/*
 * Turns a preference flag into the proxy setup of one shared network manager. Loading the
 * preferences sets the flag, so it has to come before they are passed to the manager; the system's
 * proxies are looked up later, for each query.
 */
#include "platform/teskcore/tesk_core.h"

#include <QCoreApplication>
#include <QNetworkProxyFactory>

namespace TeskLib {

namespace {

// Answers every query with the system's configuration at the time of the query.
class SystemProxyFactory : public QNetworkProxyFactory {
public:
    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery &query) override
    {
        return QNetworkProxyFactory::systemProxyForQuery(query);
    }
};

} // namespace

ProxyPreferences::ProxyPreferences() = default;
ProxyPreferences::~ProxyPreferences() = default;

void ProxyPreferences::load()
{
    m_useSystem = true;
}

bool ProxyPreferences::useSystemConfiguration() const
{
    return m_useSystem;
}

NetworkAccessManager::NetworkAccessManager(QObject *parent) : QNetworkAccessManager(parent) {}

NetworkAccessManager *NetworkAccessManager::instance()
{
    // Made once, with the application object as parent, so the first call belongs after that
    // object exists and the pointer is not for use once it is destroyed.
    static NetworkAccessManager *manager = new NetworkAccessManager(QCoreApplication::instance());
    return manager;
}

void NetworkAccessManager::setProxyPreferences(const ProxyPreferences &preferences)
{
    // The manager takes ownership of the factory. DefaultProxy makes requests follow the
    // application-wide proxy instead.
    if (preferences.useSystemConfiguration())
        setProxyFactory(new SystemProxyFactory);
    else
        setProxy(QNetworkProxy(QNetworkProxy::DefaultProxy));
}

} // namespace TeskLib

namespace TeSystemInfo {
QString ToHttpParameters()
{
    return QString();
}
} // namespace TeSystemInfo
