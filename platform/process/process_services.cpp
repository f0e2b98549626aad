#include "platform/process/process_services.h"

#include <sys/resource.h>
#include <unistd.h>

namespace teskplatform {

bool setProcessMemoryLimit(qint64 bytes)
{
    if (bytes <= 0)
        return false;
    rlimit limit{};
    if (getrlimit(RLIMIT_DATA, &limit) != 0)
        return false;
    rlim_t wanted = rlim_t(bytes);
    // An unprivileged process cannot raise its hard limit; stay below it.
    if (limit.rlim_max != RLIM_INFINITY && wanted > limit.rlim_max)
        wanted = limit.rlim_max;
    limit.rlim_cur = wanted;
    return setrlimit(RLIMIT_DATA, &limit) == 0;
}

void setSilentErrorMode() {}

void immediateExit(int code)
{
    _exit(code);
}

} // namespace teskplatform
