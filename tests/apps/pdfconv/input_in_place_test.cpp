// A PDF input is read where it lies: no copy of it is written anywhere, and a file that someone
// cuts short while it is converted ends the conversion with a clear error, not a crash.
#include "conv_run.h"
#include "tests/support/test_pdf.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using convrun::ScratchDir;
using testsupport::TestPdf;

using convrun::convArgument;

// `pages` pages of 200 x 200, each with a content stream of about `contentBytes` (strokes).
QByteArray strokedPages(int pages, qsizetype contentBytes)
{
    const QByteArray stroke = "0 0 m 100 100 l S\n";
    return TestPdf::interleavedPages(pages, stroke.repeated(contentBytes / stroke.size())).build();
}

// The converter writes no file larger than a small part of its input while it converts a large
// PDF (to PNG and to PDF, of one page): the input is not copied, so a limit on the size of the
// files the process writes, far below the input's size, does not end it. The limit's signal is
// left to its default action, so a write past it would end the process.
TEST(InputInPlace, LargeInputIsNotCopied)
{
    ScratchDir dir("inplace");
    // Forty pages with 1 MiB of content each; the first page only is converted.
    const QString input = dir.write("large.pdf", strokedPages(40, qsizetype(1) << 20));
    const qint64 inputSize = QFileInfo(input).size();
    ASSERT_GT(inputSize, qint64(40) << 20);
    constexpr rlim_t kLimit = rlim_t(4) << 20;

    struct Case {
        const char *what;
        QStringList items;
    };
    const Case cases[] = {
        {"PNG", {"-M", "genpnga", "-M", "pdfpagerange=1", "-d", "20", "-o", dir.path("page"), input}},
        {"PDF", {"-M", "pdfpagerange=1", "-o", dir.path("out.pdf"), input}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QProcess process;
        process.setChildProcessModifier([] {
            const rlimit limit{kLimit, kLimit};
            ::setrlimit(RLIMIT_FSIZE, &limit);
            ::signal(SIGXFSZ, SIG_DFL);
        });
        process.start(QStringLiteral(TESKPDFCONV_PATH), {QStringLiteral("call_teskpdf_conv"), convArgument(c.items)});
        ASSERT_TRUE(process.waitForFinished(300000));
        const QByteArray out = process.readAllStandardOutput();
        ASSERT_EQ(process.exitStatus(), QProcess::NormalExit) << out.toStdString();
        EXPECT_EQ(process.exitCode(), 0) << out.toStdString();
        EXPECT_TRUE(out.contains("Result: 0\n")) << out.toStdString();
    }
    EXPECT_GT(QFileInfo(dir.path("page.png")).size(), 0);
    EXPECT_GT(QFileInfo(dir.path("out.pdf")).size(), 0);
}

// Waits until the process has `path` open (its descriptors in /proc), or has ended.
bool waitForOpenFile(QProcess &process, const QString &path)
{
    const QString fds = QStringLiteral("/proc/%1/fd").arg(process.processId());
    const QString target = QFileInfo(path).canonicalFilePath();
    while (!process.waitForFinished(20)) {
        for (const QFileInfo &fd : QDir(fds).entryInfoList(QDir::System | QDir::NoDotAndDotDot))
            if (fd.symLinkTarget() == target)
                return true;
    }
    return false;
}

// The input is cut short after the first page is drawn: the pages after it lie past the new
// end. The conversion ends with the document's error naming the file and a failed result; the
// process exits normally. Page files are named pipes, so that the cut falls between two pages:
// the converter opens the first page's pipe once that page is drawn, and its opening of the
// second's holds it until the file is cut.
TEST(InputInPlace, InputCutShortDuringTheRunEndsWithAnError)
{
    ScratchDir dir("inplacecut");
    const QString input = dir.write("cut.pdf", strokedPages(8, qsizetype(300) << 10));
    const QByteArray inputName = QFile::encodeName(input);
    const QString first = dir.path("page.png");
    const QString second = dir.path("page_2.png");
    for (const QString &fifo : {first, second})
        ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // Open before the converter starts, so that its opening of the first page's pipe does not wait.
    const int firstPage = ::open(QFile::encodeName(first).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(firstPage, 0);

    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TESKPDFCONV_RENDER_THREADS"), QStringLiteral("1"));
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(TESKPDFCONV_PATH),
                  {QStringLiteral("call_teskpdf_conv"),
                   convArgument({"-M", "genpnga", "-d", "20", "-o", dir.path("page"), input})});
    ASSERT_TRUE(waitForOpenFile(process, first)) << process.readAllStandardOutput().toStdString();
    ASSERT_EQ(::truncate(inputName.constData(), QFileInfo(input).size() / 4), 0);
    const int secondPage = ::open(QFile::encodeName(second).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(secondPage, 0);
    ASSERT_TRUE(process.waitForFinished(300000));
    ::close(firstPage);
    ::close(secondPage);

    const QByteArray out = process.readAllStandardOutput();
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << out.toStdString();
    EXPECT_FALSE(out.contains("Result: 0\n")) << out.toStdString();
    EXPECT_TRUE(out.contains("PSEngine ERROR: '" + inputName + "' was cut short while it was read"))
        << out.toStdString();
    EXPECT_TRUE(out.endsWith("Not Ok!\n")) << out.toStdString();
}

} // namespace
