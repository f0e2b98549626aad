/*
 * Wraps the Linux calls through which a process limits itself, identifies its user, peer and
 * session, and lists running executables. The functions share no state and can be called in any
 * order. Where a query fails, the result is false, zero or empty, without a reason.
 */
#include "platform/process/process_services.h"

#include <QDir>
#include <QFile>

#include <pwd.h>

#include <sys/resource.h>
#include <sys/socket.h>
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
    // Only the soft limit changes. With a hard limit of 1 GiB, a request for 2 GiB sets 1 GiB and
    // still succeeds.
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
    // lstat examines the name itself, so a symbolic link planted there is not taken for the
    // folder.
    if (lstat(native.constData(), &info) != 0)
        return QString();
    // The mask includes the setuid, setgid and sticky bits, so 01700 is refused as well as 0755.
    if (!S_ISDIR(info.st_mode) || info.st_uid != uid || (info.st_mode & 07777) != 0700)
        return QString();
    return path;
}

bool localPeerIsThisUser(qintptr descriptor)
{
    ucred peer{};
    socklen_t length = sizeof peer;
    // The call rewrites the length; a different size would mean the credentials were not filled in
    // completely.
    if (descriptor < 0 || getsockopt(int(descriptor), SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0
        || length != sizeof peer)
        return false;
    return peer.uid == geteuid() || peer.uid == getuid();
}

QStringList processSnapshot()
{
    QStringList paths;
    const QStringList entries =
        QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const QString &entry : entries) {
        bool number = false;
        // Process folders have numeric names; others, such as "self" or "sys", fail the conversion
        // and are skipped.
        entry.toUInt(&number);
        if (!number)
            continue;
        QString target = QFile::symLinkTarget(QStringLiteral("/proc/") + entry + QStringLiteral("/exe"));
        if (target.isEmpty())
            continue;
        if (target.endsWith(QLatin1String(" (deleted)")))
            target.chop(10);
        paths.append(target);
    }
    return paths;
}

quint32 loginSessionNumber()
{
    QFile file(QStringLiteral("/proc/self/sessionid"));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    bool ok = false;
    const qulonglong value = file.readAll().trimmed().toULongLong(&ok);
    // 4294967295 is the kernel's unsigned form of -1, meaning no session; anything larger would
    // not fit the return type.
    if (!ok || value >= 4294967295ull)
        return 0;
    return quint32(value);
}

QString userName()
{
    const QString name = qEnvironmentVariable("USERNAME");
    if (!name.isEmpty())
        return name;
    passwd entry{};
    passwd *found = nullptr;
    char buffer[4096];
    // A user without an entry gives result 0 with a null pointer, so both are tested. The name
    // points into the local buffer and must be copied before returning.
    if (getpwuid_r(geteuid(), &entry, buffer, sizeof buffer, &found) == 0 && found)
        return QString::fromLocal8Bit(found->pw_name);
    return QString();
}

void allowSetForeground(qint64) {}

} // namespace teskplatform
