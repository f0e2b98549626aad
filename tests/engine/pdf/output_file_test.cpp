// Replacing a finished output file.
#include "engine/pdf/output_file.h"

#include "pdf_test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace teskpdf;
using namespace enginetest;

namespace {

QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

} // namespace

TEST(OutputFile, ReplacesKeepingPermissions)
{
    auto dir = makeTempDir();
    const QString path = dir->filePath("out.pdf");
    writeFile(path, "first version, longer than the second");
    const auto permissions = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup;
    ASSERT_TRUE(QFile::setPermissions(path, permissions));

    EXPECT_EQ(replaceFileContents(path, "second"), QString());
    EXPECT_EQ(contents(path), "second");
    EXPECT_EQ(QFile::permissions(path) & 0x7077, permissions);
    EXPECT_EQ(QDir(dir->path()).entryList(QDir::Files), QStringList({"out.pdf"})); // no leftovers
}

TEST(OutputFile, FollowsSymbolicLinks)
{
    auto dir = makeTempDir();
    QDir(dir->path()).mkdir("real");
    const QString target = dir->filePath("real/doc.pdf");
    const QString link = dir->filePath("link.pdf");
    writeFile(target, "old");
    ASSERT_TRUE(QFile::link(target, link));

    EXPECT_EQ(replaceFileContents(link, "new"), QString());
    EXPECT_TRUE(QFileInfo(link).isSymLink()); // the link stays a link
    EXPECT_EQ(contents(target), "new");
}

TEST(OutputFile, FailureKeepsTheOldFile)
{
    auto dir = makeTempDir();
    // A path whose folder does not exist cannot take the new file.
    EXPECT_FALSE(replaceFileContents(dir->filePath("gone/out.pdf"), "x").isEmpty());
    // A dangling link names no file to replace, and nothing is created for it.
    const QString link = dir->filePath("dangling.pdf");
    ASSERT_TRUE(QFile::link(dir->filePath("nowhere.pdf"), link));
    EXPECT_FALSE(replaceFileContents(link, "x").isEmpty());
    EXPECT_FALSE(QFile::exists(dir->filePath("nowhere.pdf")));
    // A folder where the file should be is left alone.
    QDir(dir->path()).mkdir("folder.pdf");
    EXPECT_FALSE(replaceFileContents(dir->filePath("folder.pdf"), "x").isEmpty());
    EXPECT_TRUE(QFileInfo(dir->filePath("folder.pdf")).isDir());
}
