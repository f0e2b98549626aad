#include "platform/process/process_services.h"

#include <QDir>
#include <QFile>

#include <sys/resource.h>
#include <sys/stat.h>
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

QString userTempPath()
{
    const uid_t uid = getuid();
    const QString path = QDir::tempPath() + QStringLiteral("/tesk-") + QString::number(uid);
    const QByteArray native = QFile::encodeName(path);
    // mkdir fails harmlessly when the name exists; what stands there is checked below.
    (void)mkdir(native.constData(), 0700);
    struct stat info {};
    if (lstat(native.constData(), &info) != 0)
        return QString();
    if (!S_ISDIR(info.st_mode) || info.st_uid != uid || (info.st_mode & 07777) != 0700)
        return QString();
    return path;
}

} // namespace teskplatform
