// Fuzzes the reader of recent.json. Besides memory errors it checks that every entry kept
// has a path, and that writing the entries and reading them back gives the same paths.
#include "apps/suite/app/suite_recent.h"

#include <QByteArray>
#include <QDir>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const QList<SuiteRecentEntry> entries = parseRecentEntries(bytes);
    for (const SuiteRecentEntry &entry : entries) {
        if (entry.path.isEmpty())
            std::abort();
        (void)thumbnailPath(QStringLiteral("/data"), entry.path);
    }
    static QTemporaryDir folder;
    if (!writeRecentFile(recentJsonPath(folder.path()), entries))
        std::abort();
    const QList<SuiteRecentEntry> again = loadRecentEntries(folder.path());
    if (again.size() != entries.size())
        std::abort();
    for (qsizetype i = 0; i < entries.size(); ++i) {
        if (again[i].path != entries[i].path || again[i].ident != entries[i].ident)
            std::abort();
    }
    return 0;
}
