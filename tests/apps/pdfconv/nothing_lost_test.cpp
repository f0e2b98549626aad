// Nothing lost on the hard paths of a conversion: images beyond the pixel bound are drawn,
// PNG pages never land on their input, file names are bytes, a stream that inflates without
// end is cut at the content bound in bounded memory, killed runs leave nothing that the next
// run does not remove, damaged linearized files keep qpdf's pages, and write failures give one
// result with the system's reason.
#include "conv_run.h"
#include "file_helpers.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/test_pdf.h"
#include "tests/support/test_seed.h"
#include "tests/support/tool_run.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRandomGenerator>
#include <QThread>

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <functional>
#include <optional>
#include <set>

extern char **environ;

namespace {

using convrun::convOutput;
using convrun::RunResult;
using convrun::ScratchDir;
using pdfconvtest::fileBytes;
using testsupport::runTool;
using testsupport::TestPdf;

// The conv command with option items given as bytes (names that are not UTF-8 included).
RunResult runConvBytes(const QList<QByteArray> &items)
{
    QByteArray list = "<TeskPDFConv>";
    for (const QByteArray &item : items)
        list += '<' + item + '>';
    return convrun::runProgram({QStringLiteral("call_teskpdf_conv"), convrun::hex(list)});
}

RunResult runConv(const QStringList &items)
{
    QList<QByteArray> bytes;
    for (const QString &item : items)
        bytes << QFile::encodeName(item);
    return runConvBytes(bytes);
}

// The names in a folder as the system has them (bytes), sorted.
std::set<QByteArray> folderNames(const QByteArray &folder)
{
    std::set<QByteArray> names;
    DIR *dir = ::opendir(folder.constData());
    if (!dir)
        return names;
    while (const dirent *entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..")
            names.insert(name);
    }
    ::closedir(dir);
    return names;
}

std::set<QByteArray> folderNames(const QString &folder)
{
    return folderNames(QFile::encodeName(folder));
}

// Deflates the bytes `produce` hands over piece by piece (it returns an empty piece at the
// end) in the zlib format, without holding the whole.
QByteArray deflatePieces(const std::function<QByteArray()> &produce)
{
    z_stream zs{};
    EXPECT_EQ(deflateInit(&zs, 9), Z_OK);
    QByteArray out;
    char buffer[65536];
    for (;;) {
        QByteArray piece = produce();
        const bool last = piece.isEmpty();
        zs.next_in = reinterpret_cast<Bytef *>(piece.data());
        zs.avail_in = uInt(piece.size());
        do {
            zs.next_out = reinterpret_cast<Bytef *>(buffer);
            zs.avail_out = sizeof buffer;
            deflate(&zs, last ? Z_FINISH : Z_NO_FLUSH);
            out.append(buffer, qsizetype(sizeof buffer - zs.avail_out));
        } while (zs.avail_out == 0);
        if (last)
            break;
    }
    deflateEnd(&zs);
    return out;
}

// A one-page PDF of `side` points square whose page is filled by one image XObject.
QByteArray imagePagePdf(int side, const QByteArray &imageDict, const QByteArray &data)
{
    TestPdf pdf;
    pdf.objects.insert(1, "<< /Type /Catalog /Pages 2 0 R >>");
    pdf.objects.insert(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    pdf.objects.insert(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + QByteArray::number(side) + " "
                              + QByteArray::number(side)
                              + "] /Contents 4 0 R /Resources << /XObject << /Im 5 0 R >> >> >>");
    pdf.objects.insert(4, TestPdf::streamBody("q " + QByteArray::number(side) + " 0 0 " + QByteArray::number(side)
                                              + " 0 0 cm /Im Do Q"));
    pdf.objects.insert(5, TestPdf::streamBody(data, "/Type /XObject /Subtype /Image " + imageDict));
    return pdf.build();
}

// The converter run directly (not through a shell), with its standard output in a file; the
// peak resident memory of that one process from wait4.
struct MeasuredRun {
    int exitCode = -1;
    QByteArray out;
    qint64 peakBytes = 0;
};

MeasuredRun runMeasured(const QByteArray &optionList, const QString &outFile)
{
    MeasuredRun run;
    const QByteArray program = TESKPDFCONV_PATH;
    const QByteArray hexList = optionList.toHex();
    char *argv[] = {const_cast<char *>(program.constData()), const_cast<char *>("call_teskpdf_conv"),
                    const_cast<char *>(hexList.constData()), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, QFile::encodeName(outFile).constData(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    pid_t child = 0;
    const int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(spawned, 0);
    if (spawned != 0)
        return run;
    int status = 0;
    rusage usage{};
    // A generous bound against a hang only; the time taken is not checked.
    QElapsedTimer timer;
    timer.start();
    pid_t done = 0;
    while ((done = ::wait4(child, &status, WNOHANG, &usage)) == 0 && timer.elapsed() < 600000)
        QThread::msleep(50);
    if (done == 0) {
        ::kill(child, SIGKILL);
        ::wait4(child, &status, 0, &usage);
        ADD_FAILURE() << "the converter did not finish";
        return run;
    }
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.peakBytes = qint64(usage.ru_maxrss) * 1024;
    run.out = fileBytes(outFile);
    return run;
}

} // namespace

// Images beyond the bound of pixels decoded at once are drawn from fewer samples, not left out:
// the page shows them at its own resolution anyway.
TEST(NothingLost, ImagesBeyondThePixelBoundAreDrawn)
{
    ScratchDir dir(QStringLiteral("large-image"));
    struct Row {
        const char *what;
        int width;
        int height;
        QByteArray dict;
        int bitsPerPixel;
    } rows[] = {
        {"gray 9000 x 9000", 9000, 9000, "/ColorSpace /DeviceGray /BitsPerComponent 8", 8},
        {"RGB 9000 x 9000", 9000, 9000, "/ColorSpace /DeviceRGB /BitsPerComponent 8", 24},
        {"1-bit gray 12000 x 9000", 12000, 9000, "/ColorSpace /DeviceGray /BitsPerComponent 1", 1},
        {"stencil mask 12000 x 9000", 12000, 9000, "/ImageMask true", 1},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        // The left half dark, the right half light (a stencil mask paints its left half).
        const qsizetype rowBytes = (qsizetype(row.width) * row.bitsPerPixel + 7) / 8;
        QByteArray line(rowBytes, '\xFF');
        if (row.bitsPerPixel == 1)
            line.fill('\0', rowBytes / 2);
        else
            line.fill('\0', qsizetype(row.width / 2) * row.bitsPerPixel / 8);
        line.resize(rowBytes, '\xFF');
        int rowsLeft = row.height;
        const QByteArray data = deflatePieces([&] {
            if (rowsLeft == 0)
                return QByteArray();
            const int count = std::min(rowsLeft, 256);
            rowsLeft -= count;
            return line.repeated(count);
        });
        const QString pdf = dir.write(QStringLiteral("image.pdf"),
                                      imagePagePdf(100,
                                                   "/Width " + QByteArray::number(row.width) + " /Height "
                                                       + QByteArray::number(row.height) + " " + row.dict
                                                       + " /Filter /FlateDecode",
                                                   data));
        const RunResult run = runConv({"-M", "genpnga", "-d", "72", "-o", dir.path("page"), pdf});
        EXPECT_EQ(run.out.toStdString(), convOutput(0, "").toStdString());
        const QImage page(dir.path("page.png"));
        ASSERT_FALSE(page.isNull());
        EXPECT_EQ(page.size(), QSize(100, 100));
        const QRgb left = page.pixel(20, 50);
        const QRgb right = page.pixel(80, 50);
        EXPECT_EQ(qAlpha(left), 255);
        EXPECT_LT(qGray(left), 20);
        // Light: white, or (for the stencil mask) nothing painted.
        EXPECT_TRUE(qAlpha(right) == 0 || qGray(right) > 235) << std::hex << right;
    }
}

// A PNG page that would land on the input is refused like the other outputs, also through a
// symbolic or a hard link; the input stays byte for byte.
TEST(NothingLost, PngPagesNeverReplaceTheInput)
{
    ScratchDir dir(QStringLiteral("png-over-input"));
    const QByteArray sample = fileBytes(QStringLiteral(TESK_SOURCE_DIR "/examples/sample.pdf"));
    const QString input = dir.write(QStringLiteral("scan.png"), sample);
    ASSERT_EQ(::symlink(QFile::encodeName(input).constData(), QFile::encodeName(dir.path("symbolic.png")).constData()),
              0);
    ASSERT_EQ(::link(QFile::encodeName(input).constData(), QFile::encodeName(dir.path("hard.png")).constData()), 0);
    // The second page's name of "two" is two_2.png.
    ASSERT_EQ(::link(QFile::encodeName(input).constData(), QFile::encodeName(dir.path("two_2.png")).constData()), 0);
    for (const QString &output :
         {dir.path("scan.png"), dir.path("scan"), dir.path("symbolic.png"), dir.path("hard.png"), dir.path("two")}) {
        SCOPED_TRACE(output.toStdString());
        const RunResult run = runConv({"-M", "genpnga", "-d", "20", "-o", output, input});
        EXPECT_EQ(run.exitCode, 253);
        EXPECT_TRUE(run.out.contains("' is the input file\n")) << run.out.toStdString();
        EXPECT_EQ(fileBytes(input), sample);
    }
    EXPECT_EQ(folderNames(dir.path()), (std::set<QByteArray>{"hard.png", "scan.png", "symbolic.png", "two_2.png"}));
}

// Names are bytes: an input and outputs whose names are not UTF-8 are read and written under
// exactly those names, and two names that differ in such a byte stay two files.
TEST(NothingLost, NamesThatAreNotUtf8AreKept)
{
    ScratchDir dir(QStringLiteral("names"));
    const QByteArray folder = QFile::encodeName(dir.path()) + '/';
    const QByteArray input = folder + "caf\xE9.pdf";
    {
        const QByteArray sample = fileBytes(QStringLiteral(TESK_SOURCE_DIR "/examples/sample.pdf"));
        const int fd = ::open(input.constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, sample.constData(), size_t(sample.size())), sample.size());
        ::close(fd);
    }
    const QByteArray ps = folder + "d\xE9j\xE0.ps";
    {
        const QByteArray program = "%!PS\n0 0 moveto 100 100 lineto stroke showpage\n";
        const int fd = ::open(ps.constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, program.constData(), size_t(program.size())), program.size());
        ::close(fd);
    }
    struct Row {
        const char *what;
        QList<QByteArray> items;
    } rows[] = {
        {"PDF output", {"-o", folder + "out\xE9.pdf", input}},
        {"a second PDF output differing in that byte", {"-o", folder + "out\xE8.pdf", input}},
        {"PNG pages", {"-M", "genpnga", "-d", "20", "-o", folder + "p\xE9", input}},
        {"PostScript output", {"-m", "prewrite", "-o", folder + "out\xE9.ps", input}},
        {"PostScript input", {"-o", folder + "from\xFF.pdf", ps}},
        {"name in braces as hexadecimal digits", {"-o", "{" + (folder + "hex\xE9.pdf").toHex() + "}", input}},
        {"temporary folder", {"-T", folder + "tmp\xE9", "-o", folder + "viaT\xE9.pdf", ps}},
        {"temporary folder for PostScript output",
         {"-T", folder + "tmp\xE9", "-m", "prewrite", "-o", folder + "viaT\xE9.ps", input}},
    };
    ASSERT_EQ(::mkdir((folder + "tmp\xE9").constData(), 0700), 0);
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        const RunResult run = runConvBytes(row.items);
        EXPECT_EQ(run.out.toStdString(), convOutput(0, "").toStdString());
    }
    EXPECT_EQ(folderNames(folder + "tmp\xE9"), std::set<QByteArray>{});

    // The screen-image command: its input, its output, the engine's items and the engine's
    // output are bytes too.
    const auto hexOf = [](const QByteArray &bytes) { return QString::fromLatin1(bytes.toHex()); };
    struct ScreenRow {
        const char *what;
        QByteArray input;
        QByteArray output;
        QByteArray engineItems;
        QByteArray engineOutput;
    } screenRows[] = {
        {"PDF input", input, folder + "screen\xE9.trf", "", ""},
        {"PostScript input through the engine", ps, folder + "screen\xE0.trf",
         "prog\n-T\n" + folder + "tmp\xE9\n-o\n" + folder + "engine\xE9.pdf\n" + ps, folder + "engine\xE9.pdf"},
    };
    for (const ScreenRow &row : screenRows) {
        SCOPED_TRACE(row.what);
        const RunResult run = convrun::runProgram(
            {"call_teskpdf_screen_image", hexOf(row.input), hexOf(row.output), "1", "20", "0",
             row.engineItems.isEmpty() ? QStringLiteral("EMPTY") : hexOf(row.engineItems),
             row.engineOutput.isEmpty() ? QStringLiteral("EMPTY") : hexOf(row.engineOutput)});
        EXPECT_EQ(run.exitCode, 0) << run.out.toStdString();
        const int fd = ::open(row.output.constData(), O_RDONLY);
        ASSERT_GE(fd, 0);
        QFile image;
        ASSERT_TRUE(image.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle));
        EXPECT_EQ(image.read(4), "TRF1");
    }
    EXPECT_EQ(folderNames(folder + "tmp\xE9"), std::set<QByteArray>{});

    const std::set<QByteArray> expected{"caf\xE9.pdf",    "d\xE9j\xE0.ps",  "out\xE9.pdf",   "out\xE8.pdf",
                                        "p\xE9.png",      "p\xE9_2.png",    "out\xE9.ps",    "from\xFF.pdf",
                                        "hex\xE9.pdf",    "tmp\xE9",        "viaT\xE9.pdf",  "viaT\xE9.ps",
                                        "screen\xE9.trf", "screen\xE0.trf", "engine\xE9.pdf"};
    EXPECT_EQ(folderNames(dir.path()), expected);
    // Each output is whole: qpdf reads the PDF files.
    for (const QByteArray name : {"out\xE9.pdf", "from\xFF.pdf", "hex\xE9.pdf", "viaT\xE9.pdf", "engine\xE9.pdf"}) {
        const QString copy = dir.path(QStringLiteral("check.pdf"));
        QFile::remove(copy);
        const int from = ::open((folder + name).constData(), O_RDONLY);
        ASSERT_GE(from, 0);
        QFile in;
        ASSERT_TRUE(in.open(from, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle));
        dir.write(QStringLiteral("check.pdf"), in.readAll());
        EXPECT_EQ(runTool(QStringLiteral("qpdf"), {"--check", copy}).exitCode, 0) << name.toHex().toStdString();
        QFile::remove(copy);
    }
    // A missing input whose name is not UTF-8 is named in the error as it is.
    const RunResult missing = runConvBytes({"-o", folder + "x.pdf", folder + "none\xE9.pdf"});
    EXPECT_EQ(missing.exitCode, 255);
    EXPECT_TRUE(missing.out.contains("couldn't open")) << missing.out.toStdString();
}

// A 1 MB Flate stream that inflates to 1 GiB in the content of page 2 of 3 ends that page's
// content there: the streams before it are drawn, the ones after it not, every page is written,
// the log names the stream and the bound, and the run fails. The work and the memory stay
// bounded. Every output that decodes page content is checked.
TEST(NothingLost, FlateBombInPageContentEndsThePageWithAnError)
{
    ScratchDir dir(QStringLiteral("flate-bomb"));
    const QByteArray spaces(1 << 20, ' ');
    int pieces = 1024;
    const QByteArray bomb = deflatePieces([&] { return pieces-- > 0 ? spaces : QByteArray(); });
    ASSERT_LT(bomb.size(), 2 << 20);
    TestPdf pdf;
    pdf.objects.insert(1, "<< /Type /Catalog /Pages 2 0 R >>");
    pdf.objects.insert(2, "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 /MediaBox [0 0 200 200] >>");
    pdf.objects.insert(3, "<< /Type /Page /Parent 2 0 R /Contents 6 0 R >>");
    pdf.objects.insert(4, "<< /Type /Page /Parent 2 0 R /Contents [7 0 R 8 0 R 9 0 R] >>");
    pdf.objects.insert(5, "<< /Type /Page /Parent 2 0 R /Contents 6 0 R >>");
    pdf.objects.insert(6, TestPdf::streamBody("0 0 200 200 re f"));
    // Page 2: its left half before the bomb, its right half after it.
    pdf.objects.insert(7, TestPdf::streamBody("0 0 100 200 re f"));
    pdf.objects.insert(8, TestPdf::streamBody(bomb, "/Filter /FlateDecode"));
    pdf.objects.insert(9, TestPdf::streamBody("100 0 100 200 re f"));
    const QString input = dir.write(QStringLiteral("bomb.pdf"), pdf.build());
    constexpr qint64 kPeakBound = qint64(300) << 20;
    const QByteArray error = "PSEngine ERROR: '" + QFile::encodeName(input)
                             + "' page 2: content stream 8 decodes beyond 128 MiB (Flate stream expands beyond 128 "
                               "MiB); the page's content ends before it";
    const auto npages = [](const QString &file) {
        return runTool(QStringLiteral("qpdf"), {"--show-npages", file}).out.trimmed().toInt();
    };
    // Ink in the left and in the right half of a page image.
    const auto inkInHalves = [](const QImage &image) {
        std::pair<bool, bool> ink{false, false};
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (qAlpha(image.pixel(x, y)) != 0)
                    (x < image.width() / 2 ? ink.first : ink.second) = true;
        return ink;
    };
    struct Row {
        const char *what;
        QByteArray options;
        std::function<void()> check;
    } rows[] = {
        {"PDF output", "<-o><" + QFile::encodeName(dir.path("out.pdf")) + ">",
         [&] { EXPECT_EQ(npages(dir.path("out.pdf")), 3); }},
        {"PNG pages", "<-M><genpnga><-d><20><-o><" + QFile::encodeName(dir.path("page")) + ">",
         [&] {
             EXPECT_EQ(inkInHalves(QImage(dir.path("page.png"))), std::make_pair(true, true));
             EXPECT_EQ(inkInHalves(QImage(dir.path("page_2.png"))), std::make_pair(true, false));
             EXPECT_EQ(inkInHalves(QImage(dir.path("page_3.png"))), std::make_pair(true, true));
         }},
        {"PostScript output", "<-m><prewrite><-o><" + QFile::encodeName(dir.path("out.ps")) + ">",
         [&] { EXPECT_EQ(fileBytes(dir.path("out.ps")).count("\n%%Page: "), 3); }},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        const MeasuredRun run = runMeasured("<TeskPDFConv>" + row.options + "<" + QFile::encodeName(input) + ">",
                                            dir.path("log.txt"));
        EXPECT_TRUE(run.out.startsWith("Result: 2\n")) << run.out.toStdString();
        EXPECT_TRUE(run.out.contains(error)) << run.out.toStdString();
        EXPECT_LT(run.peakBytes, kPeakBound) << run.peakBytes;
        EXPECT_EQ(run.exitCode, 2);
        row.check();
    }
}

// A run killed (SIGKILL) at any moment leaves nothing in the output or the temporary folder
// that the next run does not remove: outputs and copies have no name until they are done, and
// the PostScript job's PDF, which has one, is removed by the next run once its owner is gone.
TEST(NothingLost, KilledRunsLeaveNothingTheNextRunKeeps)
{
    ScratchDir dir(QStringLiteral("killed"));
    ASSERT_TRUE(QDir().mkpath(dir.path("tmp")));
    ASSERT_TRUE(QDir().mkpath(dir.path("out")));
    // Pages of many strokes: long enough to be killed at different stages.
    QByteArray program = "%!PS\n/r { rand 612 mod } def\n";
    for (int page = 0; page < 12; ++page)
        program += "1 1 4000 { pop r r moveto r r lineto } for stroke showpage\n";
    const QString ps = dir.write(QStringLiteral("job.ps"), program);
    const QString pdf = dir.write(QStringLiteral("doc.pdf"),
                                  fileBytes(QStringLiteral(TESK_SOURCE_DIR "/examples/sample.pdf")));
    struct Row {
        const char *what;
        QStringList options;
        std::set<QByteArray> outputs;
    } rows[] = {
        {"PostScript to PDF", {"-o", dir.path("out/a.pdf"), ps}, {"a.pdf"}},
        {"PostScript to PNG pages",
         {"-M", "genpnga", "-d", "30", "-o", dir.path("out/p"), ps},
         {"p.png", "p_2.png", "p_3.png", "p_4.png", "p_5.png", "p_6.png", "p_7.png", "p_8.png", "p_9.png", "p_10.png",
          "p_11.png", "p_12.png"}},
        {"PDF to PostScript", {"-m", "prewrite", "-o", dir.path("out/b.ps"), pdf}, {"b.ps"}},
    };
    const quint32 seed = testsupport::testSeed("kill moments");
    QRandomGenerator moments(seed);
    for (const Row &row : rows) {
        SCOPED_TRACE(QStringLiteral("%1, seed %2").arg(QString::fromLatin1(row.what)).arg(seed).toStdString());
        const QStringList items = QStringList{"-T", dir.path("tmp")} + row.options;
        QByteArray list = "<TeskPDFConv>";
        for (const QString &item : items)
            list += '<' + QFile::encodeName(item) + '>';
        // How long a whole run takes here, to kill the others within it.
        QElapsedTimer timer;
        timer.start();
        EXPECT_EQ(runConv(items).exitCode, 0);
        const qint64 whole = std::max<qint64>(timer.elapsed(), 20);
        for (int kill = 0; kill < 6; ++kill) {
            // New outputs, every other time: a killed run never leaves one (empty or partial).
            if (kill % 2 == 0)
                for (const QByteArray &name : row.outputs)
                    QFile::remove(dir.path("out/") + QString::fromLatin1(name));
            QProcess process;
            process.start(QStringLiteral(TESKPDFCONV_PATH), {"call_teskpdf_conv", QString::fromLatin1(list.toHex())});
            ASSERT_TRUE(process.waitForStarted());
            QThread::msleep(moments.bounded(quint32(whole)));
            process.kill();
            process.waitForFinished();
            // Only whole outputs are there, put in place by a run that finished before the kill
            // (or was killed as it put its last files in place).
            for (const QByteArray &name : folderNames(dir.path("out"))) {
                EXPECT_TRUE(row.outputs.count(name)) << name.constData();
                EXPECT_GT(QFileInfo(dir.path("out/") + QString::fromLatin1(name)).size(), 0) << name.constData();
            }
        }
        EXPECT_EQ(runConv(items).exitCode, 0);
        EXPECT_EQ(folderNames(dir.path("tmp")), std::set<QByteArray>{});
        EXPECT_EQ(folderNames(dir.path("out")), row.outputs);
        for (const QByteArray &name : row.outputs)
            QFile::remove(dir.path("out/") + QString::fromLatin1(name));
    }
}

// A linearized file with bytes cut from its middle keeps every page that qpdf recovers.
TEST(NothingLost, DamagedLinearizedFilesKeepQpdfsPages)
{
    ScratchDir dir(QStringLiteral("linearized"));
    QByteArray text;
    for (int page = 1; page <= 12; ++page)
        text += ".bp\n.LP\nPage " + QByteArray::number(page) + " of a linearized document.\n";
    const auto groff = runTool(QStringLiteral("groff"), {"-ms", "-Tpdf"}, text);
    ASSERT_EQ(groff.exitCode, 0) << groff.err.toStdString();
    const QString plain = dir.write(QStringLiteral("plain.pdf"), groff.out);
    const QString linearized = dir.path(QStringLiteral("linearized.pdf"));
    ASSERT_EQ(runTool(QStringLiteral("qpdf"), {"--linearize", plain, linearized}).exitCode, 0);
    const QByteArray whole = fileBytes(linearized);
    const auto pages = [](const QString &file) {
        return runTool(QStringLiteral("qpdf"), {"--show-npages", file}).out.trimmed().toInt();
    };
    const int all = pages(linearized);
    ASSERT_GE(all, 12);
    for (const double at : {0.2, 0.35, 0.5, 0.65, 0.8}) {
        for (const int cut : {40, 300, 1500}) {
            SCOPED_TRACE(QStringLiteral("%1 bytes cut at %2").arg(cut).arg(at).toStdString());
            const qsizetype from = qsizetype(double(whole.size()) * at);
            const QString damaged = dir.write(QStringLiteral("damaged.pdf"), whole.left(from) + whole.mid(from + cut));
            const int recovered = pages(damaged);
            const QString out = dir.path(QStringLiteral("out.pdf"));
            const RunResult run = runConv({"-o", out, damaged});
            EXPECT_EQ(run.exitCode, 0) << run.out.toStdString();
            EXPECT_GE(pages(out), recovered) << run.out.toStdString();
        }
    }
}

// Files other readers take as they are: a page object that the page tree lists twice is two
// pages, a file without its header opens by its objects, and an image's reference to an
// external file (a name on the reader's machine) reaches no output, which draws the stream's
// own data. The PDF and PostScript outputs keep qpdf's page count.
TEST(NothingLost, OddFilesKeepTheirPagesAndNoExternalReference)
{
    ScratchDir dir(QStringLiteral("odd-files"));
    TestPdf twice;
    twice.objects.insert(1, "<< /Type /Catalog /Pages 2 0 R >>");
    twice.objects.insert(2, "<< /Type /Pages /Kids [3 0 R 4 0 R 3 0 R] /Count 3 /MediaBox [0 0 200 200] >>");
    twice.objects.insert(3, "<< /Type /Page /Parent 2 0 R /Contents 5 0 R >>");
    twice.objects.insert(4, "<< /Type /Page /Parent 2 0 R /Contents 6 0 R >>");
    twice.objects.insert(5, TestPdf::streamBody("0 0 1 rg 10 10 50 50 re f"));
    twice.objects.insert(6, TestPdf::streamBody("1 0 0 rg 10 10 80 80 re f"));
    TestPdf headerless = twice;
    headerless.header = "%\xE2\xE3\xCF\xD3\n";
    headerless.objects.insert(2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /MediaBox [0 0 200 200] >>");
    // Red samples of its own; the file it names holds other bytes.
    const QByteArray external = imagePagePdf(
        200,
        "/Width 2 /Height 2 /ColorSpace /DeviceRGB /BitsPerComponent 8 /F (/etc/passwd) "
        "/FFilter /ASCIIHexDecode /FDecodeParms << /Predictor 1 >>",
        QByteArray("\xFF\x00\x00", 3).repeated(4));
    const struct Case {
        const char *name;
        QByteArray pdf;
        bool redImage; // the page's middle is the image's red
    } cases[] = {
        {"a page listed twice", twice.build(), false},
        {"a binary comment and objects, no header", headerless.build(), false},
        {"an image naming an external file", external, true},
    };
    const auto pages = [](const QString &file) {
        return runTool(QStringLiteral("qpdf"), {"--show-npages", file}).out.trimmed().toInt();
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString input = dir.write(QStringLiteral("in.pdf"), c.pdf);
        const int expected = pages(input);
        ASSERT_GT(expected, 0);
        const QString pdf = dir.path(QStringLiteral("out.pdf"));
        RunResult run = runConv({"-o", pdf, input});
        ASSERT_EQ(run.exitCode, 0) << run.out.toStdString();
        EXPECT_EQ(pages(pdf), expected);
        EXPECT_EQ(runTool(QStringLiteral("qpdf"), {"--check", pdf}).exitCode, 0);
        const QByteArray plain = runTool(QStringLiteral("qpdf"), {"--qdf", "--object-streams=disable", pdf, "-"}).out;
        const QString ps = dir.path(QStringLiteral("out.ps"));
        run = runConv({"-o", ps, "-m", "prewrite", input});
        ASSERT_EQ(run.exitCode, 0) << run.out.toStdString();
        const QByteArray script = fileBytes(ps);
        EXPECT_EQ(script.count("\n%%Page: "), expected);
        for (const QByteArray &text : {plain, script}) {
            EXPECT_FALSE(text.contains("passwd"));
            EXPECT_FALSE(text.contains("/FFilter"));
            EXPECT_FALSE(text.contains("/FDecodeParms"));
        }
        if (!c.redImage)
            continue;
        // The image is drawn from its own samples.
        const auto rendered = runTool(QStringLiteral("pdftoppm"), {"-r", "18", "-f", "1", "-l", "1", pdf});
        QImage image;
        ASSERT_TRUE(image.loadFromData(rendered.out, "PPM"));
        EXPECT_EQ(image.pixel(image.width() / 2, image.height() / 2), qRgb(255, 0, 0));
    }
}

// Every output that cannot be written (a full disk, a file size limit) gives the one result
// 253 with the system's reason, and leaves older files as they were; a failed PNG run leaves
// no new page file. -T that is no writable folder is an error, not a reason to write elsewhere.
TEST(NothingLost, WriteFailuresGiveOneResultWithTheReason)
{
    ScratchDir dir(QStringLiteral("write-failures"));
    const QString sample = dir.write(QStringLiteral("sample.pdf"),
                                     fileBytes(QStringLiteral(TESK_SOURCE_DIR "/examples/sample.pdf")));
    // Two small pages and one of noise, whose PNG file is much larger.
    QByteArray noise(300 * 300 * 3, '\0');
    QRandomGenerator random(300);
    for (char &c : noise)
        c = char(random.bounded(256));
    TestPdf three;
    three.objects.insert(1, "<< /Type /Catalog /Pages 2 0 R >>");
    three.objects.insert(2, "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 /MediaBox [0 0 300 300] >>");
    three.objects.insert(3, "<< /Type /Page /Parent 2 0 R >>");
    three.objects.insert(4, "<< /Type /Page /Parent 2 0 R >>");
    three.objects.insert(5, "<< /Type /Page /Parent 2 0 R /Contents 6 0 R /Resources << /XObject << /N 7 0 R >> >> >>");
    three.objects.insert(6, TestPdf::streamBody("q 300 0 0 300 0 0 cm /N Do Q"));
    three.objects.insert(7, TestPdf::streamBody(noise, "/Type /XObject /Subtype /Image /Width 300 /Height 300 "
                                                       "/ColorSpace /DeviceRGB /BitsPerComponent 8"));
    const QString pages = dir.write(QStringLiteral("three.pdf"), three.build());
    dir.write(QStringLiteral("old.pdf"), "older PDF");
    dir.write(QStringLiteral("old.ps"), "older PostScript");
    dir.write(QStringLiteral("p_2.png"), "older page");

    struct Row {
        const char *what;
        QStringList items;
        rlim_t limit; // 0: none
        const char *reason;
    } rows[] = {
        {"PDF output on a full disk", {"-o", "/dev/full", sample}, 0, "No space left on device"},
        {"PDF output past the file size limit", {"-o", dir.path("old.pdf"), sample}, 1024, "File too large"},
        {"PostScript output past the file size limit",
         {"-m", "prewrite", "-o", dir.path("old.ps"), sample},
         4096,
         "File too large"},
        {"PNG pages past the file size limit",
         {"-M", "genpnga", "-d", "72", "-o", dir.path("p"), pages},
         65536,
         "File too large"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        RunResult run;
        {
            std::optional<testsupport::FileSizeLimit> limit;
            if (row.limit > 0) {
                limit.emplace(row.limit);
                ASSERT_TRUE(limit->isSet());
            }
            run = runConv(row.items);
        }
        EXPECT_EQ(run.exitCode, 253) << run.out.toStdString();
        EXPECT_TRUE(run.out.contains(row.reason)) << run.out.toStdString();
    }
    EXPECT_EQ(fileBytes(dir.path("old.pdf")), "older PDF");
    EXPECT_EQ(fileBytes(dir.path("old.ps")), "older PostScript");
    EXPECT_EQ(fileBytes(dir.path("p_2.png")), "older page");
    EXPECT_EQ(folderNames(dir.path()),
              (std::set<QByteArray>{"old.pdf", "old.ps", "p_2.png", "sample.pdf", "three.pdf"}));

    // -T naming a missing folder or a file.
    for (const QString &folder : {dir.path("missing"), sample}) {
        SCOPED_TRACE(folder.toStdString());
        const RunResult run = runConv({"-T", folder, "-o", dir.path("t.pdf"), sample});
        EXPECT_EQ(run.out.toStdString(), convOutput(253, "PSEngine ERROR: the temporary folder '" + folder.toUtf8()
                                                             + "' is not a writable folder (-T)\n")
                                             .toStdString());
        EXPECT_FALSE(QFile::exists(dir.path("t.pdf")));
    }
}
