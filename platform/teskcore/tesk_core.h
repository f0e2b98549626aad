// The parts of the maker's core library that the suite calls: one shared network access
// manager, the user's proxy preferences and the system information of web requests.
#pragma once

#include <QNetworkAccessManager>
#include <QString>

namespace TeskLib {

// Proxy preferences of the user. `load` reads the system's proxy configuration (on Linux
// the proxy environment variables, through Qt's system proxy factory).
class ProxyPreferences {
public:
    ProxyPreferences();
    ~ProxyPreferences();
    void load();
    bool useSystemConfiguration() const;

private:
    bool m_useSystem = false;
};

// The shared manager. Certificate checks are never turned off here.
class NetworkAccessManager : public QNetworkAccessManager {
    Q_OBJECT
public:
    // The one manager of the process, made on first use (parent: the application object).
    static NetworkAccessManager *instance();
    // Every later request through this manager follows the preferences.
    void setProxyPreferences(const ProxyPreferences &preferences);

private:
    explicit NetworkAccessManager(QObject *parent);
};

} // namespace TeskLib

namespace TeSystemInfo {
// Query items describing the system for web requests; none on this platform.
QString ToHttpParameters();
} // namespace TeSystemInfo
