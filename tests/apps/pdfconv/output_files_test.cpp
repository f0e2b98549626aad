// What a conversion does to the files it writes: an output replaces an older file only when the
// conversion succeeded, a killed conversion leaves nothing behind, two conversions to one name
// leave one whole output, devices and pipes stay what they are, and one bad object of the
// input costs only what it holds.
#include "conv_run.h"
#include "file_helpers.h"
#include "tests/support/fifo_reader.h"
#include "tests/support/test_pdf.h"
#include "tests/support/tool_run.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>
#include <thread>

namespace {

using convrun::runConv;
using convrun::ScratchDir;
using pdfconvtest::fileBytes;
using testsupport::runTool;
using testsupport::TestPdf;

// The page count pdfinfo reads, -1 when it cannot read the file.
int pdfPages(const QString &path)
{
    const auto info = runTool("pdfinfo", {path});
    if (info.exitCode != 0)
        return -1;
    return QRegularExpression("Pages:\\s+(\\d+)").match(QString::fromUtf8(info.out)).captured(1).toInt();
}

// A PostScript program of `pages` pages, each with `strokes` lines.
QByteArray linesProgram(int pages, int strokes)
{
    return "%!PS\n" + QByteArray::number(pages) + " { 0 1 " + QByteArray::number(strokes - 1)
           + " { 500 mod 50 add 100 moveto 0 400 rlineto stroke } for showpage } repeat\n";
}

QStringList folderEntries(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::System | QDir::Hidden, QDir::Name);
}

TEST(OutputFiles, FailedConversionKeepsTheOldOutput)
{
    ScratchDir dir("outfail");
    const QString input = dir.write("in.pdf", TestPdf::onePage().build());
    const QByteArray previous = "the previous output, byte for byte\n";
    struct Case {
        const char *what;
        QStringList items;
    };
    const QString out = dir.path("out.pdf");
    const Case cases[] = {
        // The PDF/X request fails after the output was opened.
        {"PDF/X without a profile", {"-m", "xpdfx=1", "-o", out, input}},
        {"PDF/A without a profile", {"-m", "xpdfa=1", "-o", out, input}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        pdfconvtest::writeFile(out, previous);
        const auto run = runConv(c.items);
        EXPECT_NE(run.exitCode, 0) << run.out.toStdString();
        EXPECT_EQ(fileBytes(out), previous);
        EXPECT_EQ(folderEntries(dir.path()), QStringList({"in.pdf", "out.pdf"}));
    }
}

// SIGTERM while the interpreter writes its temporary PDF, and while the output is written:
// neither the temporary PDF nor a part of the output stays, and the old output is kept.
TEST(OutputFiles, TerminationLeavesNoPartialFiles)
{
    ScratchDir dir("outkill");
    const QString temp = dir.path("tmp");
    ASSERT_TRUE(QDir().mkpath(temp));
    const QString program = dir.write("many.ps", linesProgram(400, 400));
    const QString pdfInput = dir.path("many.pdf");
    const QString out = dir.path("out.pdf");
    {
        // A large PDF input for the output phase, made by the converter itself.
        const auto made = runConv({"-o", pdfInput, dir.write("made.ps", linesProgram(150, 400))});
        ASSERT_EQ(made.exitCode, 0) << made.out.toStdString();
    }
    struct Case {
        const char *what;
        QStringList items;
        QString watched; // the folder where the file being written appears
        QString pattern; // a name written only while the job runs
    };
    const Case cases[] = {
        {"interpreting", {"-T", temp, "-o", out, program}, temp, "^psinterp_.*\\.pdf"},
        // The new output has no name while it is written: it shows as the job's open unnamed
        // file in the output folder.
        {"writing the output", {"-T", temp, "-o", out, pdfInput}, QString(), "^" + dir.path() + "/#"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        pdfconvtest::writeFile(out, "old output");
        const QStringList before = folderEntries(dir.path());
        QByteArray list = "<TeskPDFConv>";
        for (const QString &item : c.items)
            list += '<' + item.toLocal8Bit() + '>';
        QProcess process;
        process.start(QStringLiteral(TESKPDFCONV_PATH), {"call_teskpdf_conv", convrun::hex(list)});
        ASSERT_TRUE(process.waitForStarted());
        const QRegularExpression pattern(c.pattern);
        bool seen = false;
        QElapsedTimer timer;
        timer.start();
        while (!seen && process.state() == QProcess::Running && timer.elapsed() < 60000) {
            if (c.watched.isEmpty()) {
                const QString fds = QStringLiteral("/proc/%1/fd").arg(process.processId());
                for (const QString &fd : QDir(fds).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot))
                    seen = seen || pattern.match(QFile::symLinkTarget(fds + "/" + fd)).hasMatch();
            } else {
                for (const QString &name : folderEntries(c.watched))
                    seen = seen || pattern.match(name).hasMatch();
            }
            if (!seen)
                QThread::usleep(200);
        }
        ASSERT_TRUE(seen) << "the job ended before its file was seen";
        ::kill(pid_t(process.processId()), SIGTERM);
        ASSERT_TRUE(process.waitForFinished(30000));
        EXPECT_EQ(process.exitStatus(), QProcess::CrashExit);
        EXPECT_EQ(folderEntries(temp), QStringList());
        EXPECT_EQ(folderEntries(dir.path()), before);
        EXPECT_EQ(fileBytes(out), "old output");
    }
}

TEST(OutputFiles, TwoConversionsToOneOutputLeaveOneWholeFile)
{
    ScratchDir dir("outrace");
    const QString one = dir.write("one.ps", linesProgram(1, 3000));
    const QString three = dir.write("three.ps", linesProgram(3, 1000));
    const QString out = dir.path("out.pdf");
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        QFile::remove(out);
        convrun::RunResult results[2];
        std::thread first([&] { results[0] = runConv({"-o", out, one}); });
        std::thread second([&] { results[1] = runConv({"-o", out, three}); });
        first.join();
        second.join();
        EXPECT_EQ(results[0].exitCode, 0) << results[0].out.toStdString();
        EXPECT_EQ(results[1].exitCode, 0) << results[1].out.toStdString();
        const auto check = runTool("qpdf", {"--check", out});
        EXPECT_EQ(check.exitCode, 0) << check.out.toStdString() << check.err.toStdString();
        const int pages = pdfPages(out);
        EXPECT_TRUE(pages == 1 || pages == 3) << pages;
        EXPECT_EQ(folderEntries(dir.path()), QStringList({"one.ps", "out.pdf", "three.ps"}));
    }
}

TEST(OutputFiles, DevicesAndPipesAreWrittenInPlace)
{
    ScratchDir dir("outdev");
    const QString input = dir.write("in.pdf", TestPdf::onePage().build());
    // The null device stays a device, whether the conversion succeeds or fails.
    for (const QStringList &items :
         {QStringList{"-o", "/dev/null", input}, QStringList{"-m", "xpdfx=1", "-o", "/dev/null", input}}) {
        runConv(items);
        struct stat info {};
        ASSERT_EQ(::stat("/dev/null", &info), 0);
        EXPECT_TRUE(S_ISCHR(info.st_mode));
    }
    // A pipe gets the whole PDF and stays a pipe.
    const QString fifo = dir.path("pipe.pdf");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    testsupport::FifoReader reader(fifo);
    const auto run = runConv({"-o", fifo, input});
    const QByteArray received = reader.take();
    EXPECT_EQ(run.exitCode, 0) << run.out.toStdString();
    EXPECT_TRUE(received.startsWith("%PDF-")) << received.left(20).toStdString();
    EXPECT_TRUE(received.trimmed().endsWith("%%EOF"));
    EXPECT_TRUE(QFileInfo(fifo).exists() && !QFileInfo(fifo).isFile());
}

// A page whose content cannot be decoded, or that has no MediaBox or one without area, is
// converted as other readers show it, with a warning naming the page; the other pages are whole.
TEST(OutputFiles, BadObjectsCostOnlyTheirPage)
{
    ScratchDir dir("outbad");
    TestPdf pdf;
    pdf.objects.insert(1, "<< /Type /Catalog /Pages 2 0 R >>");
    pdf.objects.insert(2, "<< /Type /Pages /Kids [3 0 R 5 0 R 7 0 R 9 0 R 10 0 R] /Count 5 >>");
    pdf.objects.insert(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] /Contents 4 0 R >>");
    pdf.objects.insert(4, TestPdf::streamBody("0 0 m 100 100 l S"));
    pdf.objects.insert(5, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] /Contents [4 0 R 6 0 R] >>");
    pdf.objects.insert(6, TestPdf::streamBody("0 0 m 50 50 l S", "/Filter /NoSuchFilter"));
    pdf.objects.insert(7, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] /Contents 8 0 R >>");
    pdf.objects.insert(8, TestPdf::streamBody("this is no flate data", "/Filter /FlateDecode"));
    pdf.objects.insert(9, "<< /Type /Page /Parent 2 0 R /Contents 4 0 R >>");
    pdf.objects.insert(10, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 0 0] /Contents 4 0 R >>");
    const QString input = dir.write("bad.pdf", pdf.build());
    const QByteArray warnings =
        "PSEngine WARNING: '" + input.toUtf8()
        + "' page 2: content stream 6 cannot be decoded (Unsupported stream filter 'NoSuchFilter'); the page is "
          "converted without it\n"
          "PSEngine WARNING: '"
        + input.toUtf8()
        + "' page 3: content stream 8 cannot be decoded (Couldn't inflate Flate stream); the page is converted "
          "without it\n";
    const QByteArray noBox = "PSEngine WARNING: '" + input.toUtf8()
                             + "' page 4 has no usable MediaBox; US Letter (612 x 792) is assumed\n"
                               "PSEngine WARNING: '"
                             + input.toUtf8() + "' page 5 has no usable MediaBox; US Letter (612 x 792) is assumed\n";
    struct Case {
        const char *what;
        QStringList options;
        QString output;
    };
    const Case cases[] = {
        {"PDF", {}, dir.path("out.pdf")},
        {"PostScript", {"-m", "prewrite"}, dir.path("out.ps")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const auto run = runConv(c.options + QStringList{"-o", c.output, input});
        ASSERT_EQ(run.exitCode, 0) << run.out.toStdString();
        // The box is given when the document is opened; the content notes follow the pages.
        EXPECT_EQ(run.out, convrun::convOutput(0, noBox + warnings)) << run.out.toStdString();
    }
    const auto info = runTool("pdfinfo", {"-f", "1", "-l", "5", dir.path("out.pdf")});
    EXPECT_EQ(pdfPages(dir.path("out.pdf")), 5);
    EXPECT_TRUE(info.out.contains("Page    4 size:  612 x 792 pts")) << info.out.toStdString();
    EXPECT_TRUE(info.out.contains("Page    5 size:  612 x 792 pts")) << info.out.toStdString();
    // The page image of the box without area has the size pdftoppm gives it.
    const auto png = runConv({"-M", "genpnga", "-d", "72", "-o", dir.path("page"), input});
    EXPECT_EQ(png.exitCode, 0) << png.out.toStdString();
    const QStringList pages = QDir(dir.path()).entryList({"page*.png"}, QDir::Files, QDir::Name);
    ASSERT_EQ(pages.size(), 5);
    const auto peer = runTool("pdftoppm", {"-r", "72", "-f", "5", "-l", "5", "-png", input, dir.path("peer")});
    ASSERT_EQ(peer.exitCode, 0);
    const QStringList peers = QDir(dir.path()).entryList({"peer*.png"}, QDir::Files);
    ASSERT_EQ(peers.size(), 1);
    EXPECT_EQ(QImage(dir.path(pages.last())).size(), QImage(dir.path(peers.first())).size());
    const auto text = runTool("qpdf", {"--check", dir.path("out.pdf")});
    EXPECT_EQ(text.exitCode, 0) << text.out.toStdString();
}

} // namespace
