// In the role of the platform's registrar: applies a table of keys to the registry, in the
// register or the unregister direction.
//
// Register: every key is created with its values; a ForceRemove key is first deleted with
// everything below it, so registering twice leaves one set of keys.
// Unregister: ForceRemove keys are deleted with their subkeys; NoRemove keys stay, and the
// values listed under them are deleted; other keys go with their force-removed parent.
// "%MODULE%" in a value stands for the full path of the library holding this code.
#pragma once

#include "platform/com/com.h"
#include "platform/registry/registry.h"

#include <QList>
#include <QPair>
#include <QString>

namespace teskcom {

struct RegistryKeyEntry {
    enum Mark { Plain, NoRemove, ForceRemove };
    teskplatform::Registry::Hive hive;
    QString path;
    Mark mark;
    QList<QPair<QString, QString>> values; // name ("" = default) -> value
};

// The path of the loaded library (or program) that holds this code; empty when unknown.
QString ownModulePath();

// S_OK, or the first failure as an HRESULT of the registry's error.
HRESULT applyRegistryScript(const QList<RegistryKeyEntry> &script, bool registering);

} // namespace teskcom
