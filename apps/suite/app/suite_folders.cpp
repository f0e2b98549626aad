/*
 * Works out where one generation of the suite keeps its data and fills that folder from the
 * unversioned root the first time it is asked for. The path function triggers the adoption, which
 * copies into a staging folder through the tree copy and then renames it into place. Nothing is
 * remembered between calls: an existing target folder is the only sign that the adoption is done.
 */
#include "apps/suite/app/suite_folders.h"

#include "apps/suite/app/start_request.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

const QDir::Filters kAllEntries = QDir::Dirs | QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot;

} // namespace

QString versionTag(int generation)
{
    return QStringLiteral("v%1").arg(generation <= 0 ? 12 : generation);
}

QString versionedDataDir(const QString &baseFolder, int generation)
{
    if (baseFolder.isEmpty())
        return QString();
    const QString root = QDir::cleanPath(baseFolder) + QStringLiteral("/Suite");
    if (automationProperty())
        return root;
    const QString target = root + u'/' + versionTag(generation);
    // 0 or less names v12 as well, so it must lead to the adoption too; for 13 the disk is not
    // touched.
    if (generation <= 0 || generation == 12)
        adoptDataFolder(root, target);
    return target;
}

void adoptDataFolder(const QString &suiteRoot, const QString &target)
{
    if (QFileInfo::exists(target))
        return;
    // Subfolders do not count: a root holding only v11 has nothing to adopt.
    if (QDir(suiteRoot).entryList(QDir::Files | QDir::Hidden | QDir::System).isEmpty())
        return;
    const QString staging = target + QStringLiteral(".adopt-%1").arg(QCoreApplication::applicationPid());
    QDir(staging).removeRecursively();
    // Staging lies inside the source, for example Suite/v12.adopt-4711. Passing true skips that
    // name; otherwise the copy would descend into its own output.
    if (copyFolderTree(suiteRoot, staging, true) && QDir().rename(staging, target))
        return;
    QDir(staging).removeRecursively();
}

bool copyFolderTree(const QString &source, const QString &target, bool skipVersionFolders)
{
    if (!QDir().mkpath(target))
        return false;
    const QFileInfoList entries = QDir(source).entryInfoList(kAllEntries, QDir::Unsorted);
    for (const QFileInfo &entry : entries) {
        const QString name = entry.fileName();
        const QString destination = target + u'/' + name;
        if (entry.isDir()) {
            if (entry.isSymLink())
                continue;
            if (skipVersionFolders && name.size() >= 2 && name.at(0) == u'v' && name.at(1).isDigit())
                continue;
            if (!copyFolderTree(entry.filePath(), destination, false))
                return false;
        } else {
            if (entry.suffix() == QStringLiteral("lock"))
                continue;
            if (!QFile::copy(entry.filePath(), destination))
                return false;
        }
    }
    return true;
}
