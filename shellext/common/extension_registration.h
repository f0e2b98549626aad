// What the three extension libraries share around their one class each: the registry keys
// they write and the four exported entry points.
#pragma once

#include "platform/com/com_module.h"
#include "platform/com/com_registrar.h"

#include <QStringList>

namespace teskshellext {

// The seven document suffixes, with their dots, as the extensions register them.
QStringList documentExtensions();

// How the shell finds a class: as a property sheet handler of the file association, or as the
// handler of an interface under the extension's ShellEx key.
struct ExtensionHandler {
    enum Kind { PropertySheet, ShellExInterface };
    Kind kind;
    teskcom::IID interfaceId; // for ShellExInterface
};

// The key table of one class: its class key with InprocServer32, its handler keys under every
// document extension, and its entry in the approved extensions.
QList<teskcom::RegistryKeyEntry> extensionRegistryScript(const teskcom::CLSID &classId, const QString &className,
                                                         const ExtensionHandler &handler);

} // namespace teskshellext

// Defines the module `module` of a library whose one class is `Class`, its registry key table,
// and the four exported entry points. The locale switch around registration has nothing to do
// here.
#define TESK_EXTENSION_LIBRARY(Class, classId, className, handler, module)                                             \
    namespace {                                                                                                        \
    teskcom::Module module;                                                                                            \
    const QList<teskcom::RegistryKeyEntry> &extensionScript()                                                          \
    {                                                                                                                  \
        static const auto table = teskshellext::extensionRegistryScript(classId, QStringLiteral(className), handler);  \
        return table;                                                                                                  \
    }                                                                                                                  \
    }                                                                                                                  \
    extern "C" __attribute__((visibility("default"))) teskcom::HRESULT DllGetClassObject(                              \
        const teskcom::CLSID &requested, const teskcom::IID &iid, void **object)                                       \
    {                                                                                                                  \
        return teskcom::getClassObject<Class>(module, requested, classId, iid, object);                                \
    }                                                                                                                  \
    extern "C" __attribute__((visibility("default"))) teskcom::HRESULT DllCanUnloadNow()                               \
    {                                                                                                                  \
        return teskcom::S_FALSE;                                                                                       \
    }                                                                                                                  \
    extern "C" __attribute__((visibility("default"))) teskcom::HRESULT DllRegisterServer()                             \
    {                                                                                                                  \
        return teskcom::applyRegistryScript(extensionScript(), true);                                                  \
    }                                                                                                                  \
    extern "C" __attribute__((visibility("default"))) teskcom::HRESULT DllUnregisterServer()                           \
    {                                                                                                                  \
        return teskcom::applyRegistryScript(extensionScript(), false);                                                 \
    }
