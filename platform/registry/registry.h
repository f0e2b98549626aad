// The system registry, as far as the setup program, the updater and the document extensions
// use it: the hives HKEY_CLASSES_ROOT and HKEY_LOCAL_MACHINE in one view.
//
// On Linux it is the JSON file named by TESK_PLATFORM_REGISTRY (unset or empty: an empty
// registry that cannot be saved):
//   {"HKEY_LOCAL_MACHINE": KEY, "HKEY_CLASSES_ROOT": KEY}
//   KEY = {"values": {NAME: STRING, ...}, "keys": {NAME: KEY, ...}}
// Key and value names compare without regard to case and keep their first spelling; the
// default value is named "". Key paths use "\" between their parts. A snapshot is read with
// `load` and written back whole with `save`.
#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

namespace teskplatform {

class Registry {
public:
    enum Hive { ClassesRoot, LocalMachine };
    // Results with the values the system uses.
    enum Result : long { Success = 0, FileNotFound = 2, WriteFault = 29 };

    // Reads the file; a missing or damaged file gives an empty registry.
    static Registry load();
    // Writes the whole registry atomically. WriteFault when no file is named or it cannot be
    // written.
    Result save() const;

    // Whether the key exists (it can be opened).
    bool keyExists(Hive hive, const QString &path) const;
    // A string value of a key; FileNotFound when the key or the value is missing.
    Result queryValue(Hive hive, const QString &path, const QString &name, QString *value) const;
    // The names of a key's direct subkeys, in their first spelling; FileNotFound without the key.
    Result subkeys(Hive hive, const QString &path, QStringList *names) const;

    // Creates the key and its missing parents.
    Result createKey(Hive hive, const QString &path);
    // Sets a value, creating the key when it is missing.
    Result setValue(Hive hive, const QString &path, const QString &name, const QString &value);
    // FileNotFound when the key or the value is missing.
    Result deleteValue(Hive hive, const QString &path, const QString &name);
    // Removes the key with everything below it; FileNotFound when it is missing. An empty
    // path empties the hive.
    Result deleteTree(Hive hive, const QString &path);

private:
    QJsonObject m_root;
};

} // namespace teskplatform
