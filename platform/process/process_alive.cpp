/*
 * Probes a process with signal 0, which checks existence and permission but delivers nothing, so
 * EPERM still proves that it exists.
 */
#include "platform/process/process_alive.h"

#include <cerrno>
#include <limits>
#include <signal.h>
#include <sys/types.h>

namespace teskplatform {

bool processAlive(qint64 pid)
{
    if (pid <= 0 || pid > std::numeric_limits<pid_t>::max())
        return false;
    if (::kill(static_cast<pid_t>(pid), 0) == 0)
        return true;
    return errno == EPERM;
}

} // namespace teskplatform
