// The service control manager, as far as the updater uses it: open the manager, open a
// service by name, start it.
//
// On Linux its state is the JSON file named by TESK_PLATFORM_SERVICES:
//   {"openError": 0, "services": {NAME: {"state": "stopped" | "running",
//                                        "openError": 0, "startError": 0}}}
// A missing or unnamed file is a manager without services. A non-zero "openError" makes the
// opening of the manager (top level) or of that service fail with that system error number;
// a non-zero "startError" makes the start fail with it. Every call is appended to the call
// log of the stand-in programs (program "services"); a start writes the file back whole.
#pragma once

#include <QString>

namespace teskplatform {

// System error numbers with the values the service control manager uses.
enum ServiceError : unsigned {
    ServiceSuccess = 0,
    ServiceWriteFault = 29,
    ServiceAlreadyRunning = 1056,
    ServiceDoesNotExist = 1060,
};

class ServiceManager {
public:
    // Opens the manager of the local machine; ServiceSuccess or the error it fails with.
    unsigned open();
    // Opens the named service of an opened manager: ServiceSuccess, ServiceDoesNotExist or
    // the service's "openError".
    unsigned openService(const QString &name);
    // Starts the service opened last: ServiceSuccess (it is "running" now),
    // ServiceAlreadyRunning or its "startError".
    unsigned startService();

private:
    QString m_service;
};

} // namespace teskplatform
