/*
 * Runs a program as a child process and hands out its process id as the handle. startElevated
 * first honours an arranged outcome, then spawns; poll asks for the end without blocking, and
 * release gives up a child that may still run. The exit code can be collected from the system
 * once, so the caller has to keep what poll returned.
 */
#include "platform/shell/elevated_start.h"

#include <QFile>

#include <cerrno>
#include <thread>

#include <spawn.h>
#include <sys/wait.h>

#include <vector>

extern char **environ;

namespace teskplatform::shell {

ElevatedStart startElevated(const QString &program, const QStringList &arguments)
{
    const QString arranged = qEnvironmentVariable("TESK_PLATFORM_ELEVATION");
    if (arranged == QLatin1String("cancel"))
        return {ElevatedStart::Cancelled, 0};
    if (arranged == QLatin1String("fail"))
        return {ElevatedStart::Failed, 0};
    // Owns the encoded bytes that argv points into; argv is filled after the last push_back, so
    // the pointers stay valid until the spawn.
    std::vector<QByteArray> storage;
    storage.reserve(size_t(arguments.size()) + 1);
    storage.push_back(QFile::encodeName(program));
    for (const QString &argument : arguments)
        storage.push_back(QFile::encodeName(argument));
    std::vector<char *> argv;
    for (QByteArray &item : storage)
        argv.push_back(item.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, storage.front().constData(), nullptr, nullptr, argv.data(), environ) != 0)
        return {ElevatedStart::Failed, 0};
    return {ElevatedStart::Started, qint64(pid)};
}

int poll(qint64 handle)
{
    int status = 0;
    const pid_t done = waitpid(pid_t(handle), &status, WNOHANG);
    if (done == 0)
        return -1;
    if (done == pid_t(handle) && WIFEXITED(status))
        return WEXITSTATUS(status);
    return 1;
}

void release(qint64 handle)
{
    // waitpid takes 0 and negative numbers as groups of children, so such a handle could reap a
    // process that belongs to someone else.
    if (handle <= 0)
        return;
    const pid_t pid = pid_t(handle);
    if (waitpid(pid, nullptr, WNOHANG) != 0)
        return; // reaped now, or not a child of ours
    // Still running: it goes on, and is reaped when it ends so that no defunct process stays
    // behind until this program quits.
    std::thread([pid] {
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

} // namespace teskplatform::shell
