// Fuzzes the installer archive checks and the extraction of both entries: the bytes are
// written to a file in a private temporary folder, checked, and when accepted the package
// and the redistributable are extracted as the install step does. Besides memory errors it
// checks their promises: accepted entry names are safe and lie in one top folder, and the
// extraction creates nothing but its two target files.
#include "apps/install/common/installer_archive.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/tesk-archive-fuzz-XXXXXX"));
    if (!folder.isValid())
        std::abort();
    const QString archive = folder.filePath(QStringLiteral("installer.zip"));
    const QString package = folder.filePath(QStringLiteral("TeskPDF.msi"));
    const QString runtime = folder.filePath(QStringLiteral("vc_redist.x64.exe"));
    {
        QFile file(archive);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            std::abort();
        file.write(reinterpret_cast<const char *>(data), qint64(size));
    }
    QString packageEntry;
    QString runtimeEntry;
    QString error;
    if (checkInstallerArchive(archive, &packageEntry, &runtimeEntry, &error)) {
        const QString top = packageEntry.section(QLatin1Char('/'), 0, 0);
        if (!error.isEmpty() || !isSafeArchivePath(packageEntry) || !isSafeArchivePath(runtimeEntry)
            || runtimeEntry.section(QLatin1Char('/'), 0, 0) != top)
            std::abort();
        if (extractArchiveEntry(archive, packageEntry, package, &error))
            extractArchiveEntry(archive, runtimeEntry, runtime, &error);
    } else if (error.isEmpty()) {
        std::abort();
    }
    const QStringList left = QDir(folder.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    for (const QString &name : left) {
        if (name != QLatin1String("installer.zip") && name != QLatin1String("TeskPDF.msi")
            && name != QLatin1String("vc_redist.x64.exe"))
            std::abort();
    }
    QFile::remove(package);
    QFile::remove(runtime);
    return 0;
}
