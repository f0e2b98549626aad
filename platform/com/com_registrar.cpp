/*
 * Applies a table of keys to the registry in one pass: load once, handle the entries in table
 * order, then save. The first failing step ends the pass and returns before save is reached, so a
 * later entry may rely on the earlier ones. The library's own path is found once and put into the
 * values as they are written.
 */
#include "platform/com/com_registrar.h"

#include <QFile>
#include <QFileInfo>

#include <dlfcn.h>

namespace teskcom {

namespace {

HRESULT fromRegistry(teskplatform::Registry::Result result)
{
    // Puts the low 16 bits of the error into the Win32 range of result codes, so an error of 5
    // becomes 0x80070005.
    return result == teskplatform::Registry::Success ? S_OK : HRESULT(0x80070000u | (unsigned(result) & 0xFFFFu));
}

} // namespace

QString ownModulePath()
{
    Dl_info info{};
    // Looking up the address of this very function finds the library that contains it, even when
    // another program has loaded that library.
    if (dladdr(reinterpret_cast<void *>(&ownModulePath), &info) == 0 || !info.dli_fname)
        return {};
    return QFileInfo(QFile::decodeName(info.dli_fname)).absoluteFilePath();
}

HRESULT applyRegistryScript(const QList<RegistryKeyEntry> &script, bool registering)
{
    using teskplatform::Registry;
    Registry registry = Registry::load();
    const QString module = ownModulePath();
    for (const RegistryKeyEntry &entry : script) {
        Registry::Result result = Registry::Success;
        if (registering) {
            // Deleting only an existing key lets a first registration succeed.
            if (entry.mark == RegistryKeyEntry::ForceRemove && registry.keyExists(entry.hive, entry.path))
                result = registry.deleteTree(entry.hive, entry.path);
            if (result == Registry::Success)
                result = registry.createKey(entry.hive, entry.path);
            for (const auto &[name, value] : entry.values) {
                if (result != Registry::Success)
                    break;
                QString text = value;
                text.replace(QLatin1String("%MODULE%"), module);
                result = registry.setValue(entry.hive, entry.path, name, text);
            }
        } else if (entry.mark == RegistryKeyEntry::ForceRemove) {
            if (registry.keyExists(entry.hive, entry.path))
                result = registry.deleteTree(entry.hive, entry.path);
        } else if (entry.mark == RegistryKeyEntry::NoRemove) {
            // Values that are already gone are skipped, so unregistering twice is not an error.
            for (const auto &[name, value] : entry.values) {
                QString present;
                if (registry.queryValue(entry.hive, entry.path, name, &present) == Registry::Success)
                    result = registry.deleteValue(entry.hive, entry.path, name);
                if (result != Registry::Success)
                    break;
            }
        }
        if (result != Registry::Success)
            return fromRegistry(result);
    }
    return fromRegistry(registry.save());
}

} // namespace teskcom
