#include "platform/folders/platform_folders.h"

#include <QDir>

#ifndef TESK_DEFAULT_WINDOWS_DIR
#define TESK_DEFAULT_WINDOWS_DIR "/var/lib/tesk/windows"
#endif

namespace teskplatform {

namespace {

QString folderFromEnvironment(const char *name, const QString &fallback)
{
    const QString value = qEnvironmentVariable(name);
    return QDir::fromNativeSeparators(value.isEmpty() ? fallback : value);
}

} // namespace

QString windowsFolder()
{
    return folderFromEnvironment("TESK_PLATFORM_WINDOWS_DIR", QStringLiteral(TESK_DEFAULT_WINDOWS_DIR));
}

QString systemFolder()
{
    return folderFromEnvironment("TESK_PLATFORM_SYSTEM_DIR", QStringLiteral(TESK_DEFAULT_WINDOWS_DIR "/System32"));
}

QString programDataFolder()
{
    return folderFromEnvironment("ProgramData", QStringLiteral("/var/lib"));
}

} // namespace teskplatform
