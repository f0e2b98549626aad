/*
 * Emulates registry hives as one tree of nested JSON objects held in memory. Paths are split at
 * backslashes and walked one key at a time, matching names without regard to case but keeping
 * their stored spelling. Queries walk copies of the tree; changes edit a copy of the hive and put
 * it back into the root. Loading and saving are the only contact with the file, so a change lasts
 * only if it is saved afterwards.
 */
#include "platform/registry/registry.h"

#include <QFile>
#include <QJsonDocument>
#include <QSaveFile>

#include <optional>

namespace teskplatform {

namespace {

// Each key is an object with up to two members: its values by name and its child keys by name.
// Keeping them apart lets a value and a subkey share a name.
const QString kValues = QStringLiteral("values");
const QString kKeys = QStringLiteral("keys");

QString hiveName(Registry::Hive hive)
{
    return hive == Registry::ClassesRoot ? QStringLiteral("HKEY_CLASSES_ROOT") : QStringLiteral("HKEY_LOCAL_MACHINE");
}

QStringList pathParts(const QString &path)
{
    // Leading, trailing and doubled backslashes vanish, so "\A\\B\" gives A and B. An empty path
    // gives no parts and means the hive itself.
    return path.split(QLatin1Char('\\'), Qt::SkipEmptyParts);
}

// The member of `object` whose name equals `name` without regard to case, in its stored spelling.
std::optional<QString> storedName(const QJsonObject &object, const QString &name)
{
    for (auto it = object.begin(); it != object.end(); ++it) {
        // Should two names differ only in case, the first in the object's key order wins.
        if (it.key().compare(name, Qt::CaseInsensitive) == 0)
            return it.key();
    }
    return std::nullopt;
}

std::optional<QJsonObject> findKey(const QJsonObject &hiveKey, const QStringList &parts)
{
    // With no parts the loop does not run and the hive itself is returned, so an empty path is
    // found even in a hive the file lacks.
    QJsonObject key = hiveKey;
    for (const QString &part : parts) {
        const QJsonObject children = key.value(kKeys).toObject();
        const std::optional<QString> name = storedName(children, part);
        if (!name)
            return std::nullopt;
        key = children.value(*name).toObject();
    }
    return key;
}

// Applies `edit` to the key at `parts` below `key`, creating missing keys when `create` holds.
// Returns false when a key is missing and not created, or when `edit` returns false.
template <typename Edit>
bool editKey(QJsonObject &key, const QStringList &parts, int index, bool create, const Edit &edit)
{
    // All parts are consumed, so this is the target key.
    if (index == parts.size())
        return edit(key);
    // JSON objects are values, so this is a copy, and an edit below reaches the tree only through
    // the inserts after the recursion. For A\B the edit runs on B, then B is put into A and A into
    // the hive.
    QJsonObject children = key.value(kKeys).toObject();
    const std::optional<QString> name = storedName(children, parts[index]);
    if (!name && !create)
        return false;
    // An existing key keeps its spelling; a new one takes the spelling of the path.
    const QString childName = name.value_or(parts[index]);
    QJsonObject child = children.value(childName).toObject();
    // Leaving before the inserts keeps this key unchanged when anything below fails.
    if (!editKey(child, parts, index + 1, create, edit))
        return false;
    children.insert(childName, child);
    key.insert(kKeys, children);
    return true;
}

} // namespace

Registry Registry::load()
{
    // An unset variable, an unreadable file or damaged JSON leaves the root empty, which reads as
    // a registry without keys.
    Registry registry;
    const QString path = qEnvironmentVariable("TESK_PLATFORM_REGISTRY");
    if (path.isEmpty())
        return registry;
    QFile file(path);
    if (file.open(QIODevice::ReadOnly))
        registry.m_root = QJsonDocument::fromJson(file.readAll()).object();
    return registry;
}

Registry::Result Registry::save() const
{
    const QString path = qEnvironmentVariable("TESK_PLATFORM_REGISTRY");
    if (path.isEmpty())
        return WriteFault;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return WriteFault;
    file.write(QJsonDocument(m_root).toJson(QJsonDocument::Indented));
    // The file is replaced only here; an earlier write error makes the commit fail and keeps the
    // old file.
    return file.commit() ? Success : WriteFault;
}

bool Registry::keyExists(Hive hive, const QString &path) const
{
    return findKey(m_root.value(hiveName(hive)).toObject(), pathParts(path)).has_value();
}

Registry::Result Registry::queryValue(Hive hive, const QString &path, const QString &name, QString *value) const
{
    const std::optional<QJsonObject> key = findKey(m_root.value(hiveName(hive)).toObject(), pathParts(path));
    if (!key)
        return FileNotFound;
    const QJsonObject values = key->value(kValues).toObject();
    const std::optional<QString> stored = storedName(values, name);
    // A value of another JSON type, such as a number, is reported like a missing one.
    if (!stored || !values.value(*stored).isString())
        return FileNotFound;
    if (value)
        *value = values.value(*stored).toString();
    return Success;
}

Registry::Result Registry::subkeys(Hive hive, const QString &path, QStringList *names) const
{
    const std::optional<QJsonObject> key = findKey(m_root.value(hiveName(hive)).toObject(), pathParts(path));
    if (!key)
        return FileNotFound;
    if (names)
        *names = key->value(kKeys).toObject().keys();
    return Success;
}

Registry::Result Registry::createKey(Hive hive, const QString &path)
{
    QJsonObject hiveKey = m_root.value(hiveName(hive)).toObject();
    // The result can be ignored: missing keys are created and the edit returns true, so this
    // cannot fail. An existing key keeps its contents.
    editKey(hiveKey, pathParts(path), 0, true, [](QJsonObject &) { return true; });
    m_root.insert(hiveName(hive), hiveKey);
    return Success;
}

Registry::Result Registry::setValue(Hive hive, const QString &path, const QString &name, const QString &value)
{
    QJsonObject hiveKey = m_root.value(hiveName(hive)).toObject();
    editKey(hiveKey, pathParts(path), 0, true, [&](QJsonObject &key) {
        QJsonObject values = key.value(kValues).toObject();
        // Setting "PATH" when "Path" is stored overwrites "Path" instead of adding a second value
        // that differs only in case.
        values.insert(storedName(values, name).value_or(name), value);
        key.insert(kValues, values);
        return true;
    });
    m_root.insert(hiveName(hive), hiveKey);
    return Success;
}

Registry::Result Registry::deleteValue(Hive hive, const QString &path, const QString &name)
{
    QJsonObject hiveKey = m_root.value(hiveName(hive)).toObject();
    // Missing keys are not created here, so deleting below an unknown path leaves no empty keys
    // behind.
    const bool done = editKey(hiveKey, pathParts(path), 0, false, [&](QJsonObject &key) {
        QJsonObject values = key.value(kValues).toObject();
        const std::optional<QString> stored = storedName(values, name);
        // False travels up through the recursion and becomes FileNotFound, with the root
        // untouched.
        if (!stored)
            return false;
        values.remove(*stored);
        key.insert(kValues, values);
        return true;
    });
    if (!done)
        return FileNotFound;
    m_root.insert(hiveName(hive), hiveKey);
    return Success;
}

Registry::Result Registry::deleteTree(Hive hive, const QString &path)
{
    QStringList parts = pathParts(path);
    QJsonObject hiveKey = m_root.value(hiveName(hive)).toObject();
    // The hive has no parent to be removed from, so it is emptied instead and still exists.
    if (parts.isEmpty()) {
        m_root.insert(hiveName(hive), QJsonObject());
        return Success;
    }
    // A key is removed through its parent: for A\B\C the edit runs on A\B and drops C with
    // everything below it. A single part makes the hive the parent.
    const QString last = parts.takeLast();
    const bool done = editKey(hiveKey, parts, 0, false, [&](QJsonObject &parent) {
        QJsonObject children = parent.value(kKeys).toObject();
        const std::optional<QString> stored = storedName(children, last);
        if (!stored)
            return false;
        children.remove(*stored);
        parent.insert(kKeys, children);
        return true;
    });
    if (!done)
        return FileNotFound;
    m_root.insert(hiveName(hive), hiveKey);
    return Success;
}

} // namespace teskplatform
