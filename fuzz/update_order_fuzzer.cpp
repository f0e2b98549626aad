// Fuzzes the reading of the updater's order files and the store checks of the paths they
// name. Besides memory errors it checks the promises: paths come back without "\", and a path
// accepted as inside the store begins with the store's path.
#include "apps/install/updater/return_to_build.h"

#include <QDir>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>

namespace {

void checkPath(const QString &path, const QString &store)
{
    if (path.contains(QLatin1Char('\\')))
        std::abort();
    if (isInsideStore(path, store) && !QDir::cleanPath(path).startsWith(store + QLatin1Char('/')))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/tesk-order-fuzz-XXXXXX"));
    if (!folder.isValid())
        std::abort();
    static const QString store = QDir(folder.path()).canonicalPath();
    const UpdateOrder order = parseUpdateOrder(
        QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size)));
    checkPath(order.package, store);
    checkPath(order.fallbackPackage, store);
    for (const SettingsEntry &entry : order.settings) {
        checkPath(entry.from, store);
        checkPath(entry.keep, store);
        checkPath(entry.to, store);
    }
    return 0;
}
