// Replacing an output file: finished files replace old ones whole, unfinished ones vanish.
#include "engine/pdf/output_file.h"

#include "pdf_test_support.h"
#include "tests/support/fifo_reader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <csignal>
#include <optional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace teskpdf;
using namespace enginetest;

namespace {

QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// Names in the folder, sorted: what a writer left behind.
QStringList entries(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::System | QDir::Hidden, QDir::Name);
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

TEST(OutputFile, UnfinishedWritersLeaveTheOldFileAlone)
{
    auto dir = makeTempDir();
    const QString path = dir->filePath("out.pdf");
    writeFile(path, "old");
    {
        // Destroyed without commit, as when an exception ends the writing.
        tesk::ReplacingFile file;
        ASSERT_EQ(file.begin(path), QString());
        file.write("partial");
        // The new file has no name while it is written.
        EXPECT_EQ(entries(dir->path()), QStringList({"out.pdf"}));
    }
    EXPECT_EQ(contents(path), "old");
    EXPECT_EQ(entries(dir->path()), QStringList({"out.pdf"}));

    // Two writers of one file: neither sees the other's bytes, the last commit wins whole.
    tesk::ReplacingFile first;
    tesk::ReplacingFile second;
    ASSERT_EQ(first.begin(path), QString());
    ASSERT_EQ(second.begin(path), QString());
    EXPECT_EQ(entries(dir->path()), QStringList({"out.pdf"}));
    first.write("first writer's document");
    second.write("second");
    EXPECT_TRUE(second.commit());
    EXPECT_TRUE(first.commit());
    EXPECT_EQ(contents(path), "first writer's document");
    EXPECT_EQ(entries(dir->path()), QStringList({"out.pdf"}));

    // A new file gets the usual permissions, not those of a private temporary file.
    const QString fresh = dir->filePath("fresh.pdf");
    EXPECT_EQ(replaceFileContents(fresh, "x"), QString());
    const mode_t mask = ::umask(0);
    ::umask(mask);
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(fresh).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0666 & ~mask);
}

TEST(OutputFile, PipesAndDevicesAreWrittenInPlace)
{
    auto dir = makeTempDir();
    const QString fifo = dir->filePath("pipe.pdf");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    testsupport::FifoReader reader(fifo);
    EXPECT_EQ(replaceFileContents(fifo, "through the pipe"), QString());
    EXPECT_EQ(reader.take(), "through the pipe");
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(fifo).constData(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));

    // A writer given up on a device leaves the device: /dev/null stays what it is.
    {
        tesk::ReplacingFile file;
        ASSERT_EQ(file.begin("/dev/null"), QString());
        EXPECT_TRUE(file.writesInPlace());
        file.write("dropped");
        file.cancel();
    }
    ASSERT_EQ(::stat("/dev/null", &info), 0);
    EXPECT_TRUE(S_ISCHR(info.st_mode));
    EXPECT_EQ(entries(dir->path()), QStringList({"pipe.pdf"}));
}

TEST(OutputFile, KilledWriterLeavesNoNewFile)
{
    // SIGKILL cannot be caught: the new file must have had no name to begin with, and a target
    // that was not there must not have been made while writing.
    struct Row {
        const char *what;
        std::optional<QByteArray> old;
    } rows[] = {{"an old file", QByteArray("old")}, {"a new file", std::nullopt}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        auto dir = makeTempDir();
        const QString path = dir->filePath("out.pdf");
        if (row.old)
            writeFile(path, *row.old);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            tesk::ReplacingFile file;
            if (!file.begin(path).isEmpty())
                ::_exit(3);
            file.write(QByteArray(1 << 20, 'x'));
            file.flush();
            ::raise(SIGKILL);
            ::_exit(4);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << status;
        if (row.old) {
            EXPECT_EQ(contents(path), *row.old);
            EXPECT_EQ(entries(dir->path()), QStringList({"out.pdf"}));
        } else {
            EXPECT_EQ(entries(dir->path()), QStringList());
        }
    }
}

// A new target gets its name at the commit only: nothing holds it while the file is written,
// a name the folder cannot take fails at the start, and the last of two writers wins whole.
TEST(OutputFile, NewTargetIsNamedAtTheCommit)
{
    auto dir = makeTempDir();
    const QString path = dir->filePath("new.pdf");
    tesk::ReplacingFile first;
    tesk::ReplacingFile second;
    ASSERT_EQ(first.begin(path), QString());
    ASSERT_EQ(second.begin(path), QString());
    first.write("first writer's document");
    second.write("second");
    EXPECT_EQ(entries(dir->path()), QStringList());
    EXPECT_TRUE(second.commit());
    EXPECT_EQ(contents(path), "second");
    EXPECT_TRUE(first.commit());
    EXPECT_EQ(contents(path), "first writer's document");
    EXPECT_EQ(entries(dir->path()), QStringList({"new.pdf"}));

    tesk::ReplacingFile tooLong;
    EXPECT_FALSE(tooLong.begin(dir->filePath(QString(300, QChar(u'n')) + ".pdf")).isEmpty());
    EXPECT_EQ(entries(dir->path()), QStringList({"new.pdf"}));
}

TEST(OutputFile, TerminationSignalRemovesUnfinishedFiles)
{
    auto dir = makeTempDir();
    const QString path = dir->filePath("out.pdf");
    const QString temporary = dir->filePath("job.tmp");
    writeFile(path, "old");
    writeFile(temporary, "a job's temporary file");
    for (const int signalNumber : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signalNumber);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            tesk::removeFilesOnTerminationSignals();
            tesk::removeOnTerminationSignal(temporary);
            tesk::ReplacingFile file;
            if (!file.begin(path).isEmpty())
                ::_exit(3);
            file.write("unfinished");
            file.flush();
            ::raise(signalNumber);
            ::_exit(4); // not reached: the signal ends the process
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << status;
        EXPECT_EQ(WTERMSIG(status), signalNumber);
        EXPECT_EQ(contents(path), "old");
        EXPECT_EQ(entries(dir->path()), QStringList({"out.pdf"}));
        writeFile(temporary, "a job's temporary file");
    }
}
