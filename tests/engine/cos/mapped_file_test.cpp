#include "engine/cos/mapped_file.h"

#include "engine/cos/pdf_exception.h"
#include "engine/cos/pdi_document.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "tests/support/test_pdf.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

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

// A mapped file cut short by someone else while it is mapped: reads past its new end, on any
// thread, give zeros instead of ending the process, and the mapping tells it was cut; what lies
// before the cut reads as before, and another mapping is not affected. A fault outside every
// mapping still ends the process as before.
TEST(MappedFile, FileCutShortReadsAsZeros)
{
    QTemporaryDir dir(tempRoot());
    ASSERT_TRUE(dir.isValid());
    constexpr qsizetype kSize = qsizetype(4) << 20;
    constexpr qsizetype kCut = 100000;
    const QByteArray content = patterned(kSize);
    const QString path = writeFile(dir, "cut", content);
    const std::unique_ptr<MappedFile> mapped = MappedFile::map(path);
    const std::unique_ptr<MappedFile> other = MappedFile::map(writeFile(dir, "other", content.left(10000)));
    ASSERT_TRUE(mapped && other);
    EXPECT_EQ(mapped->data()[kSize - 1], content[kSize - 1]);
    mapped->dropAllPages();
    EXPECT_FALSE(mapped->wasCut());
    ASSERT_EQ(::truncate(QFile::encodeName(path).constData(), kCut), 0);

    std::vector<std::thread> readers;
    std::atomic<qint64> nonZero{0};
    for (int t = 0; t < 4; ++t)
        readers.emplace_back([&, t] {
            for (qsizetype i = kCut + 4096 * 2 + t; i < kSize; i += 4096)
                nonZero += mapped->data()[i] != 0;
        });
    for (std::thread &reader : readers)
        reader.join();
    EXPECT_EQ(nonZero.load(), 0);
    EXPECT_TRUE(mapped->wasCut());
    EXPECT_EQ(mapped->bytes(0, kCut), content.left(kCut));
    EXPECT_EQ(mapped->size(), kSize);
    EXPECT_FALSE(other->wasCut());
    EXPECT_EQ(other->bytes(), content.left(10000));

    // Outside a guarded mapping a fault is what it always was.
    const QString plainPath = writeFile(dir, "plain", content);
    EXPECT_EXIT(
        {
            const int fd = ::open(QFile::encodeName(plainPath).constData(), O_RDONLY);
            const auto *plain = static_cast<const volatile char *>(
                ::mmap(nullptr, size_t(kSize), PROT_READ, MAP_PRIVATE, fd, 0));
            if (::ftruncate(::open(QFile::encodeName(plainPath).constData(), O_WRONLY), 0) != 0)
                std::_Exit(3);
            std::_Exit(plain[kSize - 1]);
        },
        testing::KilledBySignal(SIGBUS), "");
}

// A document read from a mapping whose file is cut short while it is read ends with the
// document's error, and keeps ending with it; nothing read past the cut passes for data.
TEST(MappedFile, DocumentOfAFileCutShortEndsWithAnError)
{
    QTemporaryDir dir(tempRoot());
    ASSERT_TRUE(dir.isValid());
    constexpr int kPages = 40;
    const QString path = writeFile(
        dir, "cut.pdf",
        testsupport::TestPdf::interleavedPages(kPages, QByteArray("0 0 m 100 100 l S\n").repeated(8000)).build());
    const std::shared_ptr<const MappedFile> mapped = MappedFile::map(path);
    ASSERT_TRUE(mapped);
    const std::unique_ptr<PdiDocument> doc = PdiDocument::open(mapped, QStringLiteral("cut.pdf"), QString(), false);
    ASSERT_EQ(doc->pageCount(), kPages);
    const auto contentOf = [&doc](int page) {
        const CosObj contents = doc->resolve(doc->page(page)).dictValue("Contents");
        return doc->streamData(int(contents.intValue));
    };
    const QByteArray content = QByteArray("0 0 m 100 100 l S\n").repeated(8000);
    EXPECT_TRUE(contentOf(1).startsWith(content));
    doc->releaseFileObjects();
    mapped->dropAllPages();
    ASSERT_EQ(::truncate(QFile::encodeName(path).constData(), mapped->size() / 2), 0);

    int failedAt = 0;
    for (int page = 1; page <= kPages && failedAt == 0; ++page) {
        try {
            EXPECT_TRUE(contentOf(page).startsWith(content)) << "page " << page;
        } catch (const PdfException &error) {
            EXPECT_EQ(error.code, PdfErrImportedPdf);
            EXPECT_EQ(error.message, QStringLiteral("'cut.pdf' was cut short while it was read"));
            failedAt = page;
        }
    }
    EXPECT_GT(failedAt, 1);
    EXPECT_LE(failedAt, kPages / 2 + 2);
    EXPECT_THROW(contentOf(kPages), PdfException);
    EXPECT_THROW(doc->checkFileIntact(), PdfException);
}

} // namespace
