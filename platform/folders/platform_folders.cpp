/*
 * Resolves system folders from environment variables with fixed or computed fallbacks. Nothing is
 * cached, so a changed variable takes effect on the next call. Only writableDataFolder touches the
 * disk to create folders.
 */
#include "platform/folders/platform_folders.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <unistd.h>

#ifndef TESK_DEFAULT_WINDOWS_DIR
#define TESK_DEFAULT_WINDOWS_DIR "/var/lib/tesk/windows"
#endif

namespace teskplatform {

namespace {

QString folderFromEnvironment(const char *name, const QString &fallback)
{
    // A variable that is set but empty counts as unset.
    const QString value = qEnvironmentVariable(name);
    return QDir::fromNativeSeparators(value.isEmpty() ? fallback : value);
}

// The folder of the running program (also before or without an application object).
QString programFolder()
{
    if (QCoreApplication::instance())
        return QCoreApplication::applicationDirPath();
    // Qt needs an application object to know its folder, so without one the link to the running
    // executable is read instead.
    return QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/self/exe"))).absolutePath();
}

bool writableFolder(const QString &folder)
{
    // Creating entries in a folder needs both write and search permission. mkpath also succeeds
    // for a folder that already exists.
    return QDir().mkpath(folder) && ::access(QFile::encodeName(folder).constData(), W_OK | X_OK) == 0;
}

} // namespace

QString windowsFolder()
{
    return folderFromEnvironment("TESK_PLATFORM_WINDOWS_DIR", QStringLiteral(TESK_DEFAULT_WINDOWS_DIR));
}

QString systemFolder()
{
    return folderFromEnvironment("TESK_PLATFORM_SYSTEM_DIR", programFolder());
}

QString programDataFolder()
{
    return folderFromEnvironment("ProgramData", QStringLiteral("/var/lib"));
}

QString writableDataFolder(const QString &relative)
{
    const QString shared = programDataFolder() + u'/' + relative;
    if (writableFolder(shared))
        return shared;
    QString userData = QDir::fromNativeSeparators(qEnvironmentVariable("XDG_DATA_HOME"));
    // A relative value is ignored, because the result would change with the current directory.
    if (userData.isEmpty() || QDir::isRelativePath(userData))
        userData = QDir::homePath() + QStringLiteral("/.local/share");
    const QString own = userData + u'/' + relative;
    QDir().mkpath(own);
    return own;
}

} // namespace teskplatform
