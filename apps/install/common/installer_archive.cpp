/*
 * Handles an installer zip in two separate steps that are linked by entry names alone.
 * checkInstallerArchive walks the entries once, tests each name with isSafeArchivePath and picks
 * out the two wanted ones. extractArchiveEntry then opens the archive anew and copies one entry to
 * a path the caller chooses; it does not derive that path from the entry name. Both report failure
 * through a false result and a text in `error`.
 */
#include "apps/install/common/installer_archive.h"

#include <QDir>
#include <QFile>
#include <QStringList>

#include <quazip/quazip.h>
#include <quazip/quazipfile.h>
#include <quazip/quazipfileinfo.h>

#include <memory>

namespace {

constexpr quint64 kMaxEntrySize = 4294967296ULL;
constexpr qint64 kCopyBlock = 1048576;

} // namespace

bool isSafeArchivePath(const QString &entryName)
{
    // Zip names use "/" as separator. A backslash or a drive colon could gain a path meaning on
    // Windows, so both are refused wherever they stand.
    if (entryName.isEmpty() || entryName.startsWith(QLatin1Char('/')) || entryName.contains(QLatin1Char('\\'))
        || entryName.contains(QLatin1Char(':')))
        return false;
    QStringList parts = entryName.split(QLatin1Char('/'));
    // A folder entry such as "a/b/" splits into "a", "b" and an empty part, which is dropped here.
    // Just one is dropped: "a//" still has an empty part left and is refused below.
    if (parts.size() >= 2 && parts.last().isEmpty())
        parts.removeLast();
    for (const QString &part : parts) {
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String(".."))
            return false;
    }
    return true;
}

bool checkInstallerArchive(const QString &archivePath, QString *packageEntry, QString *redistributableEntry,
                           QString *error)
{
    QuaZip zip(archivePath);
    if (!zip.open(QuaZip::mdUnzip)) {
        *error = QStringLiteral("The installer archive cannot be opened (zip error %1).").arg(zip.getZipError());
        return false;
    }
    // Cleared before the loop because the loop uses it as the mark that the redistributable was
    // already seen. `packageEntry`, by contrast, is written only on success.
    redistributableEntry->clear();
    QString topFolder;
    QStringList packages;
    for (bool more = zip.goToFirstFile(); more; more = zip.goToNextFile()) {
        const QString name = zip.getCurrentFileName();
        if (!isSafeArchivePath(name)) {
            *error = QStringLiteral("The installer archive has an entry that leaves its folder: %1").arg(name);
            return false;
        }
        const qsizetype slash = name.indexOf(QLatin1Char('/'));
        const QString top = name.left(slash);
        // The first entry sets the top folder and later ones must match it exactly, case included:
        // after "Setup/a.msi", the entry "Other/b.txt" fails. An entry without any slash lies
        // outside a folder and fails too.
        if (slash < 0 || (!topFolder.isEmpty() && top != topFolder)) {
            *error = QStringLiteral("The installer archive does not hold exactly one folder (entry %1).").arg(name);
            return false;
        }
        topFolder = top;
        const QString rest = name.mid(slash + 1);
        // No further slash means the file lies directly in the top folder. "Setup/a.msi" counts as
        // a package, while "Setup/Packages/b.msi" leaves "Packages/b.msi" and is ignored.
        if (!rest.contains(QLatin1Char('/')) && rest.endsWith(QLatin1String(".msi"), Qt::CaseInsensitive)) {
            packages.append(name);
        } else if (rest.compare(QLatin1String("Packages/vc_redist.x64.exe"), Qt::CaseInsensitive) == 0) {
            if (!redistributableEntry->isEmpty()) {
                *error = QStringLiteral("The installer archive holds Packages/vc_redist.x64.exe twice.");
                return false;
            }
            *redistributableEntry = name;
        }
    }
    // goToNextFile() returns false at the end of the list as well as on an error, so only the zip
    // error shows whether the walk was complete. The counts below mean nothing without this test.
    if (zip.getZipError() != UNZ_OK) {
        *error = QStringLiteral("The installer archive is damaged (zip error %1).").arg(zip.getZipError());
        return false;
    }
    // The packages are gathered in a list instead of stopping at the second, so that the message
    // can give their number; none at all fails here as well.
    if (packages.size() != 1) {
        *error =
            QStringLiteral("The installer archive holds %1 MSI files in its folder, not one.").arg(packages.size());
        return false;
    }
    if (redistributableEntry->isEmpty()) {
        *error = QStringLiteral("The installer archive holds no Packages/vc_redist.x64.exe.");
        return false;
    }
    *packageEntry = packages.first();
    return true;
}

bool extractArchiveEntry(const QString &archivePath, const QString &entryName, const QString &targetPath,
                         QString *error)
{
    QuaZip zip(archivePath);
    QuaZipFileInfo64 info;
    // The order matters: the entry can be selected only in an open archive, and the size belongs
    // to the selected entry. A declared size of exactly kMaxEntrySize still passes.
    if (!zip.open(QuaZip::mdUnzip) || !zip.setCurrentFile(entryName, QuaZip::csSensitive)
        || !zip.getCurrentFileInfo(&info) || info.uncompressedSize > kMaxEntrySize) {
        *error = QStringLiteral("The entry %1 of the installer archive cannot be read.").arg(entryName);
        return false;
    }
    QuaZipFile entry(&zip);
    if (!entry.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("The entry %1 of the installer archive cannot be opened (zip error %2).")
                     .arg(entryName)
                     .arg(entry.getZipError());
        return false;
    }
    QFile target(targetPath);
    if (!target.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        *error =
            QStringLiteral("%1 cannot be created: %2").arg(QDir::toNativeSeparators(targetPath), target.errorString());
        entry.close();
        return false;
    }
    const auto buffer = std::make_unique<char[]>(kCopyBlock);
    bool readError = false;
    bool writeError = false;
    quint64 total = 0;
    for (;;) {
        const qint64 got = entry.read(buffer.get(), kCopyBlock);
        if (got <= 0) {
            readError = got < 0;
            break;
        }
        // A write shorter than the block counts as a failure, as on a full disk; the rest is not
        // tried again.
        if (target.write(buffer.get(), got) < got) {
            writeError = true;
            break;
        }
        total += quint64(got);
        // Stops as soon as the entry yields more than its declared size, so the target grows past
        // that size by at most one block. The size comparison after the loop then reports the
        // damage.
        if (total > info.uncompressedSize)
            break;
    }
    // Taken before close(), which resets the file's error text.
    const QString writeErrorText = target.errorString();
    target.close();
    entry.close();
    // Tested before the damage check, because an aborted write also leaves `total` short and would
    // otherwise be blamed on the archive.
    if (writeError) {
        *error = QStringLiteral("%1 cannot be written: %2").arg(QDir::toNativeSeparators(targetPath), writeErrorText);
        return false;
    }
    // The zip error is read after entry.close(), since the checksum of a fully read entry is
    // compared on closing. On failure the target file stays on disk, and removing it is left to
    // the caller.
    if (readError || total != info.uncompressedSize || entry.getZipError() != UNZ_OK) {
        *error = QStringLiteral("The entry %1 of the installer archive is damaged.").arg(entryName);
        return false;
    }
    return true;
}
