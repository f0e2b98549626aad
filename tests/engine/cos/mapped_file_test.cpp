#include "engine/cos/mapped_file.h"

#include "engine/cos/pdi_document.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "tests/support/file_size_limit.h"
#include "tests/support/test_pdf.h"

#include <fcntl.h>
#include <unistd.h>

#include <functional>

using namespace teskpdf;

namespace {

QString tempRoot()
{
    const QString root = qEnvironmentVariable("TESK_TEST_TMP", QDir::tempPath());
    QDir().mkpath(root);
    return root + "/mapped-XXXXXX";
}

QString writeFile(const QTemporaryDir &dir, const QString &name, const QByteArray &bytes)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    EXPECT_EQ(file.write(bytes), bytes.size());
    return path;
}

// Resident memory of this process in bytes.
qint64 residentBytes()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toLongLong() * sysconf(_SC_PAGESIZE) : -1;
}

// Bytes whose every page differs, so that a page read from the wrong place shows.
QByteArray patterned(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char((i * 131 + i / 4096) & 0xff);
    return bytes;
}

TEST(MappedFile, BytesAndRanges)
{
    QTemporaryDir dir(tempRoot());
    ASSERT_TRUE(dir.isValid());
    const QByteArray content = patterned(3 * 4096 + 100);
    const std::unique_ptr<MappedFile> mapped = MappedFile::map(writeFile(dir, "f", content));
    ASSERT_TRUE(mapped);
    ASSERT_EQ(mapped->size(), content.size());
    EXPECT_EQ(mapped->bytes(), content);
    // The array is a view of the mapping, not a copy.
    EXPECT_EQ(mapped->bytes().constData(), mapped->data());

    struct Case {
        qsizetype offset, length;
        qsizetype wantOffset, wantLength;
    };
    const qsizetype size = content.size();
    for (const Case &c : {Case{5, 10, 5, 10}, Case{size - 3, 100, size - 3, 3}, Case{-5, 2, 0, 2},
                          Case{size + 1, 3, size, 0}, Case{4096, -1, 4096, size - 4096}}) {
        SCOPED_TRACE(testing::Message() << c.offset << " " << c.length);
        const QByteArray part = mapped->bytes(c.offset, c.length);
        EXPECT_EQ(part, content.mid(c.wantOffset, c.wantLength));
        EXPECT_EQ(part.constData(), mapped->data() + c.wantOffset);
    }

    // Pages given back read the same when touched again, the partial last page among them.
    mapped->dropPages(1, size - 1);
    EXPECT_EQ(mapped->bytes(), content);
    mapped->dropAllPages();
    EXPECT_EQ(mapped->bytes(), content);
    mapped->dropPages(size, 0);
    mapped->dropPages(-10, size + 10);
    EXPECT_EQ(mapped->bytes(), content);
}

TEST(MappedFile, GivenBackPagesLeaveTheResidentSet)
{
    QTemporaryDir dir(tempRoot());
    ASSERT_TRUE(dir.isValid());
    constexpr qsizetype kSize = qsizetype(32) << 20;
    const std::unique_ptr<MappedFile> mapped = MappedFile::map(writeFile(dir, "big", QByteArray(kSize, 'x')));
    ASSERT_TRUE(mapped);
    const qint64 before = residentBytes();
    qint64 sum = 0;
    for (qsizetype i = 0; i < kSize; i += 4096)
        sum += mapped->data()[i];
    EXPECT_EQ(sum, qint64('x') * (kSize / 4096));
    const qint64 touched = residentBytes();
    EXPECT_GT(touched - before, kSize * 3 / 4);
    // Half given back: about half leaves.
    mapped->dropPages(0, kSize / 2);
    const qint64 half = residentBytes();
    EXPECT_LT(half - before, kSize * 3 / 4);
    EXPECT_GT(half - before, kSize / 4);
    mapped->dropAllPages();
    EXPECT_LT(residentBytes() - before, kSize / 8);
}

// A document opened from a mapping reads its objects from it and gives back what it read as
// its streams are released: a pass over all of a large file keeps only a little of it resident,
// and objects read again after the give-back are alike. A document opened again shares the
// mapping.
TEST(MappedFile, DocumentGivesBackWhatItRead)
{
    QTemporaryDir dir(tempRoot());
    ASSERT_TRUE(dir.isValid());
    constexpr int kStreams = 64;
    constexpr qsizetype kStreamSize = qsizetype(512) << 10;
    testsupport::TestPdf pdf = testsupport::TestPdf::onePage();
    for (int n = 0; n < kStreams; ++n)
        pdf.objects.insert(100 + n, testsupport::TestPdf::streamBody(QByteArray(kStreamSize, char('a' + n % 26))));
    const std::shared_ptr<const MappedFile> mapped = MappedFile::map(writeFile(dir, "big.pdf", pdf.build()));
    pdf.objects.clear();
    ASSERT_TRUE(mapped);
    ASSERT_GT(mapped->size(), kStreams * kStreamSize);
    const std::unique_ptr<PdiDocument> doc = PdiDocument::open(mapped, QStringLiteral("big.pdf"), QString(), false);
    EXPECT_EQ(doc->fileData.constData(), mapped->data());
    EXPECT_EQ(doc->openAgain()->fileData.constData(), mapped->data());

    const qint64 before = residentBytes();
    qint64 most = 0;
    for (int pass = 0; pass < 2; ++pass) {
        for (int n = 0; n < kStreams; ++n) {
            const QByteArray data = doc->streamData(100 + n);
            ASSERT_EQ(data, QByteArray(kStreamSize, char('a' + n % 26))) << "pass " << pass << ", stream " << n;
            doc->releaseFileStreams();
            most = std::max(most, residentBytes() - before);
        }
    }
    EXPECT_LT(most, kStreams * kStreamSize / 4);
}

TEST(MappedFile, WhatCannotBeMapped)
{
    QTemporaryDir dir(tempRoot());
    ASSERT_TRUE(dir.isValid());
    EXPECT_FALSE(MappedFile::map(writeFile(dir, "empty", QByteArray())));
    EXPECT_FALSE(MappedFile::map(dir.path()));
    EXPECT_FALSE(MappedFile::map(dir.filePath("missing")));
    EXPECT_FALSE(MappedFile::map(-1));
}

TEST(MappedFile, CopyFileContents)
{
    QTemporaryDir dir(tempRoot());
    ASSERT_TRUE(dir.isValid());
    const QByteArray content = patterned(300000);
    const QString source = writeFile(dir, "source", content);
    const QByteArray cmdline = [] {
        QFile file(QStringLiteral("/proc/self/cmdline"));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();
    ASSERT_FALSE(cmdline.isEmpty());

    struct Case {
        const char *what;
        // Opens the input, positioned where the copy starts; -1 on failure.
        std::function<int()> open;
        QByteArray expected;
    };
    const QByteArray sourcePath = QFile::encodeName(source);
    const std::vector<Case> cases = {
        {"a whole file", [&] { return ::open(sourcePath.constData(), O_RDONLY); }, content},
        {"from the current offset",
         [&] {
             const int fd = ::open(sourcePath.constData(), O_RDONLY);
             ::lseek(fd, 1000, SEEK_SET);
             return fd;
         },
         content.mid(1000)},
        {"an empty file", [&] { return ::open(QFile::encodeName(writeFile(dir, "empty", {})).constData(), O_RDONLY); },
         QByteArray()},
        // The kernel's own files tell the fast ways they are empty.
        {"a file of the kernel", [] { return ::open("/proc/self/cmdline", O_RDONLY); }, cmdline},
        {"a pipe",
         [&] {
             int ends[2];
             if (::pipe(ends) != 0)
                 return -1;
             EXPECT_EQ(::write(ends[1], content.constData(), 60000), 60000);
             ::close(ends[1]);
             return ends[0];
         },
         content.left(60000)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const int from = c.open();
        ASSERT_GE(from, 0);
        const QString target = dir.filePath("copy");
        QFile::remove(target);
        const int to = ::open(QFile::encodeName(target).constData(), O_CREAT | O_EXCL | O_WRONLY, 0600);
        ASSERT_GE(to, 0);
        EXPECT_TRUE(copyFileContents(from, to));
        ::close(from);
        ::close(to);
        QFile copy(target);
        ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
        EXPECT_EQ(copy.readAll(), c.expected);
    }

    // A target that cannot take the bytes: a full disk, a descriptor not open for writing.
    const int from = ::open(sourcePath.constData(), O_RDONLY);
    ASSERT_GE(from, 0);
    {
        const testsupport::FileSizeLimit limit(100000);
        ASSERT_TRUE(limit.isSet());
        const int to = ::open(QFile::encodeName(dir.filePath("full")).constData(), O_CREAT | O_EXCL | O_WRONLY, 0600);
        EXPECT_FALSE(copyFileContents(from, to));
        ::close(to);
    }
    ::lseek(from, 0, SEEK_SET);
    const int readOnly = ::open(sourcePath.constData(), O_RDONLY);
    EXPECT_FALSE(copyFileContents(from, readOnly));
    ::close(readOnly);
    ::close(from);
}

} // namespace
