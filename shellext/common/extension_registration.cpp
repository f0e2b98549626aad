/*
 * Builds the table of registry keys that makes one shell extension class known to the system: the
 * class keys, then handler keys for each document suffix, then the approval entry. Nothing is
 * written here; the entry points of TESK_EXTENSION_LIBRARY apply the same table for registering
 * and unregistering. Parent keys come before their children. Keys shared with other programs are
 * marked NoRemove, while the class key and the handler keys are marked ForceRemove.
 */
#include "shellext/common/extension_registration.h"

namespace teskshellext {

using teskcom::RegistryKeyEntry;
using teskplatform::Registry;

// The leading dot lets a suffix serve directly as a key name. Unregistering uses this list too, so
// the keys of a suffix dropped from it are no longer covered.
QStringList documentExtensions()
{
    return {".tkma", ".tkmf", ".tkmg", ".tkmh", ".tkmi", ".teskphoto", ".teskmovie"};
}

QList<RegistryKeyEntry> extensionRegistryScript(const teskcom::CLSID &classId, const QString &className,
                                                const ExtensionHandler &handler)
{
    const QString id = QString::fromStdString(teskcom::guidToString(classId));
    const QString classKey = QStringLiteral("CLSID\\") + id;
    // An empty value name stands for the key's default value. %MODULE% stays a literal placeholder
    // in this table.
    QList<RegistryKeyEntry> script = {
        {Registry::ClassesRoot, QStringLiteral("CLSID"), RegistryKeyEntry::NoRemove, {}},
        {Registry::ClassesRoot, classKey, RegistryKeyEntry::ForceRemove, {{QString(), className}}},
        {Registry::ClassesRoot,
         classKey + QStringLiteral("\\InprocServer32"),
         RegistryKeyEntry::Plain,
         {{QString(), QStringLiteral("%MODULE%")}, {QStringLiteral("ThreadingModel"), QStringLiteral("Apartment")}}},
    };
    for (const QString &ext : documentExtensions()) {
        // A property sheet handler is named by its key, so that key has no values; an interface
        // handler's key is named by the interface and holds the class id as default value. With
        // seven suffixes the table has 3 + 7 * 5 + 1 = 39 entries for the first kind and 3 + 7 * 3
        // + 1 = 25 for the second.
        if (handler.kind == ExtensionHandler::PropertySheet) {
            const QString base = QStringLiteral("SystemFileAssociations\\") + ext;
            script.append(
                {Registry::ClassesRoot, QStringLiteral("SystemFileAssociations"), RegistryKeyEntry::NoRemove, {}});
            script.append({Registry::ClassesRoot, base, RegistryKeyEntry::NoRemove, {}});
            script.append({Registry::ClassesRoot, base + QStringLiteral("\\ShellEx"), RegistryKeyEntry::NoRemove, {}});
            script.append({Registry::ClassesRoot,
                           base + QStringLiteral("\\ShellEx\\PropertySheetHandlers"),
                           RegistryKeyEntry::NoRemove,
                           {}});
            script.append({Registry::ClassesRoot,
                           base + QStringLiteral("\\ShellEx\\PropertySheetHandlers\\") + id,
                           RegistryKeyEntry::ForceRemove,
                           {}});
        } else {
            const QString handlerId = QString::fromStdString(teskcom::guidToString(handler.interfaceId));
            script.append({Registry::ClassesRoot, ext, RegistryKeyEntry::NoRemove, {}});
            script.append({Registry::ClassesRoot, ext + QStringLiteral("\\ShellEx"), RegistryKeyEntry::NoRemove, {}});
            script.append({Registry::ClassesRoot,
                           ext + QStringLiteral("\\ShellEx\\") + handlerId,
                           RegistryKeyEntry::ForceRemove,
                           {{QString(), id}}});
        }
    }
    script.append({Registry::LocalMachine,
                   QStringLiteral("Software\\Microsoft\\Windows\\CurrentVersion\\Shell Extensions\\Approved"),
                   RegistryKeyEntry::NoRemove,
                   {{id, className}}});
    return script;
}

} // namespace teskshellext
