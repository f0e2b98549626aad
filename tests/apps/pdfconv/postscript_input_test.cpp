// PostScript and EPS input through TeskPDFConv: the job's PDF goes on to the PDF output, is
// accepted by qpdf, has the pages the input asks for and renders like Ghostscript renders
// the input itself.
#include <gtest/gtest.h>

#include "tests/apps/pdfconv/pdf_pages.h"
#include "tests/support/require_tool.h"
#include "tests/support/tool_run.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

namespace {

struct ToolRun {
    QByteArray out;
    int exitCode = -1;
};

ToolRun runTool(const QString &program, const QStringList &args)
{
    const testsupport::ToolResult run = testsupport::runTool(program, args);
    return {run.out + run.err, run.exitCode < 0 ? -1000 : run.exitCode & 0xff};
}

// The conv command with these option items, the program path first.
ToolRun runConv(const QStringList &items)
{
    QByteArray list = "<TeskPDFConv>";
    for (const QString &item : items)
        list += '<' + item.toLocal8Bit() + '>';
    return runTool(QStringLiteral(TESKPDFCONV_PATH),
                   {QStringLiteral("call_teskpdf_conv"), QString::fromLatin1(list.toHex())});
}

QStringList pageSizes(const QString &pdf)
{
    return testsupport::pdfPageSizes(pdf);
}

class PostScriptInput : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    qsizetype temporaries() const { return QDir(dir.path()).entryList({QStringLiteral("psinterp_*")}).size(); }

    void expectValid(const QString &pdf)
    {
        const ToolRun check = runTool(QStringLiteral("qpdf"), {QStringLiteral("--check"), pdf});
        EXPECT_EQ(check.exitCode, 0) << check.out.constData();
    }

    QTemporaryDir dir{
        QDir(QString::fromLocal8Bit(qgetenv("TESK_TEST_TMP"))).filePath(QStringLiteral("psinput-XXXXXX"))};
};

// The Tk logos: real illustrations drawn with paths, sized by their bounding boxes.
TEST_F(PostScriptInput, TkLogosRenderLikeGhostscript)
{
    struct Case {
        const char *name;
        const char *size;
    };
    for (const Case &c : {Case{"logo.eps", "120 x 181"}, Case{"pwrdLogo.eps", "135 x 211"}}) {
        QFile file(QStringLiteral("/usr/share/tcltk/tk8.6/images/") + QLatin1String(c.name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << c.name;
        // Ghostscript crops to the high-resolution box when there is one; the job uses %%BoundingBox.
        QList<QByteArray> lines = file.readAll().split('\n');
        lines.removeIf([](const QByteArray &line) { return line.startsWith("%%HiResBoundingBox"); });
        const QString input = dir.filePath(QLatin1String(c.name));
        QFile copy(input);
        ASSERT_TRUE(copy.open(QIODevice::WriteOnly));
        copy.write(lines.join('\n'));
        copy.close();

        const QString pdf = dir.filePath(QStringLiteral("out.pdf"));
        const ToolRun run = runConv({QStringLiteral("-T"), dir.path(), QStringLiteral("-o"), pdf, input});
        EXPECT_EQ(run.exitCode, 0) << run.out.constData();
        EXPECT_TRUE(run.out.startsWith("Result: 0\n")) << run.out.constData();
        expectValid(pdf);
        EXPECT_EQ(pageSizes(pdf), QStringList{QString::fromLatin1(c.size)}) << c.name;
        EXPECT_EQ(temporaries(), 0);

        const QString ours = dir.filePath(QStringLiteral("ours.png"));
        const QString theirs = dir.filePath(QStringLiteral("theirs.png"));
        const QStringList gs = {QStringLiteral("-q"),      QStringLiteral("-dNOPAUSE"),       QStringLiteral("-dBATCH"),
                                QStringLiteral("-dSAFER"), QStringLiteral("-sDEVICE=png16m"), QStringLiteral("-r72")};
        ASSERT_EQ(runTool(QStringLiteral("gs"), gs + QStringList{QStringLiteral("-sOutputFile=") + ours, pdf}).exitCode,
                  0);
        ASSERT_EQ(
            runTool(QStringLiteral("gs"),
                    gs + QStringList{QStringLiteral("-dEPSCrop"), QStringLiteral("-sOutputFile=") + theirs, input})
                .exitCode,
            0);
        const QImage a(ours), b(theirs);
        ASSERT_EQ(a.size(), b.size()) << c.name;
        qint64 differing = 0, inked = 0;
        for (int y = 0; y < a.height(); ++y)
            for (int x = 0; x < a.width(); ++x) {
                const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
                inked += qGray(q) < 250;
                differing +=
                    std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q)) > 96;
            }
        const qint64 area = qint64(a.width()) * a.height();
        ASSERT_GT(inked, area / 20) << c.name;
        // Antialiased edges and the start corners of closed strokes may differ, nothing more.
        EXPECT_LT(differing, area / 50) << c.name << ": " << differing << " of " << area;
    }
}

TEST_F(PostScriptInput, DocumentModeAndFailures)
{
    // The bundled sample: two A4 pages in document mode.
    const QString sample = QStringLiteral(TESK_SOURCE_DIR "/examples/sample.ps");
    const QString pdf = dir.filePath(QStringLiteral("sample.pdf"));
    ToolRun run = runConv({QStringLiteral("-T"), dir.path(), QStringLiteral("-M"), QStringLiteral("psdocument"),
                           QStringLiteral("-o"), pdf, sample});
    EXPECT_EQ(run.exitCode, 0) << run.out.constData();
    expectValid(pdf);
    EXPECT_EQ(pageSizes(pdf), QStringList(2, QStringLiteral("595 x 842")));

    // A page size no page can have ends the job with result 2 and setpagedevice's rangecheck,
    // naming the size; no temporary file stays.
    const QString bad = dir.filePath(QStringLiteral("bad.ps"));
    QFile file(bad);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("<< /PageSize [-5 0] >> setpagedevice showpage\n");
    file.close();
    run = runConv(
        {QStringLiteral("-T"), dir.path(), QStringLiteral("-o"), dir.filePath(QStringLiteral("bad.pdf")), bad});
    EXPECT_EQ(run.exitCode, 2) << run.out.constData();
    EXPECT_TRUE(run.out.contains("PSEngine ERROR: rangecheck in 'setpagedevice' -- page size -5 x 0"))
        << run.out.constData();
    EXPECT_EQ(temporaries(), 0);
}

// Input that is no PostScript (it opens with neither "%!" nor "%PDF", draws nothing and names
// words nothing defines) is refused with result 2, whatever the mode; PostScript without a
// header that draws still converts, unknown names and all.
TEST_F(PostScriptInput, InputThatIsNoPostScriptIsRefused)
{
    const auto write = [&](const char *name, const QByteArray &bytes) {
        const QString path = dir.filePath(QString::fromLatin1(name));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
        return path;
    };
    const QString elf = dir.filePath(QStringLiteral("true.bin"));
    ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/true"), elf));
    QByteArray noise(4096, '\0');
    QRandomGenerator random(20261217);
    for (char &byte : noise)
        byte = char(random.bounded(256));
    const QByteArray refused = "PSEngine ERROR: PostScript interpretation failed: not a PostScript or PDF file\n";
    struct Case {
        const char *name;
        QString input;
        bool document;
        int exitCode;
    } cases[] = {
        {"plain text", write("letter.txt", "Dear reader,\nthis is a plain text file.\n"), false, 2},
        {"plain text, document mode", write("letter2.txt", "Just words, nothing drawn.\n"), true, 2},
        {"an ELF binary", elf, false, 2},
        {"random bytes", write("noise.bin", noise), false, 2},
        {"headerless PostScript that draws",
         write("headless.ps", "0 0 moveto 200 300 lineto stroke nosuchop showpage\n"), false, 0},
        {"headerless text output",
         write("text.ps", "/Helvetica findfont 20 scalefont setfont 72 72 moveto (Hi) show\n"), false, 0},
        // Byte order mark, Ctrl-D and blank lines before the header: still PostScript.
        {"header after a byte order mark and Ctrl-D", write("marked.ps", "\xEF\xBB\xBF\x04\n%!PS\nnosuchop\n"), false,
         0},
    };
    for (const Case &c : cases) {
        const QString pdf = dir.filePath(QStringLiteral("out.pdf"));
        QFile::remove(pdf);
        QStringList items{QStringLiteral("-T"), dir.path(), QStringLiteral("-o"), pdf, c.input};
        if (c.document)
            items = QStringList{QStringLiteral("-M"), QStringLiteral("psdocument")} + items;
        const ToolRun run = runConv(items);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.name << ": " << run.out.constData();
        EXPECT_EQ(run.out.contains(refused), c.exitCode != 0) << c.name << ": " << run.out.constData();
        EXPECT_EQ(QFile::exists(pdf), c.exitCode == 0) << c.name;
        if (c.exitCode == 0)
            expectValid(pdf);
        EXPECT_EQ(temporaries(), 0) << c.name;
    }
}

// Real PostScript that lost its header line on the way (groff's output, cut after its first
// line) still converts to its text (document mode writes it as text): it draws, so its first
// bytes do not matter.
TEST_F(PostScriptInput, HeaderlessGroffOutputStillConverts)
{
    const testsupport::ToolResult groff = testsupport::runTool(QStringLiteral("groff"), {QStringLiteral("-Tps")},
                                                               "Headless words.\n");
    if (groff.exitCode != 0 || !groff.out.startsWith("%!PS"))
        TESK_SKIP_MISSING() << "groff cannot make PostScript here";
    const QString input = dir.filePath(QStringLiteral("headless.ps"));
    QFile file(input);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(groff.out.mid(groff.out.indexOf('\n') + 1));
    file.close();
    const QString pdf = dir.filePath(QStringLiteral("headless.pdf"));
    const ToolRun run = runConv({QStringLiteral("-T"), dir.path(), QStringLiteral("-M"), QStringLiteral("psdocument"),
                                 QStringLiteral("-o"), pdf, input});
    ASSERT_EQ(run.exitCode, 0) << run.out.constData();
    expectValid(pdf);
    const ToolRun text = runTool(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")});
    EXPECT_TRUE(text.out.contains("Headless words.")) << text.out.constData();
}

// Programs without end, through the converter: each ends at once with its error and result 2,
// and leaves nothing behind.
TEST_F(PostScriptInput, ProgramsWithoutEndStopFast)
{
    struct Case {
        const char *name;
        QByteArray program;
        QStringList settings;
        QByteArray error;
    } cases[] = {
        {"arrays beyond the budget",
         "%!PS\n{ 100000000 array pop } loop\n",
         {},
         "PSEngine ERROR: VMerror -- PostScript job passed its memory budget of "},
        // The default budget holds some 190,000 pages; a smaller one keeps the test short.
        {"pages without end",
         "%!PS\n{ showpage } loop\n",
         {QStringLiteral("-M"), QStringLiteral("psmemorybudget=20000000")},
         "PSEngine ERROR: VMerror -- PostScript job passed its memory budget of 20000000 bytes"},
    };
    for (const Case &c : cases) {
        const QString input = dir.filePath(QStringLiteral("bomb.ps"));
        QFile file(input);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(c.program) == c.program.size());
        file.close();
        const QString pdf = dir.filePath(QStringLiteral("bomb.pdf"));
        const ToolRun run = runConv(c.settings
                                    + QStringList{QStringLiteral("-T"), dir.path(), QStringLiteral("-o"), pdf, input});
        EXPECT_EQ(run.exitCode, 2) << c.name << ": " << run.out.constData();
        EXPECT_TRUE(run.out.contains(c.error)) << c.name << ": " << run.out.constData();
        EXPECT_TRUE(
            run.out.contains("PSEngine ERROR: PostScript job ended by VMerror, only the pages done are written"))
            << c.name << ": " << run.out.constData();
        // The pages done are written.
        EXPECT_TRUE(QFile::exists(pdf)) << c.name;
        QFile::remove(pdf);
        EXPECT_EQ(temporaries(), 0) << c.name;
    }
}

// A long job of small pages runs to its end: a page done costs the budget only what the
// conversion keeps of it, not its content. 12,000 pages pass a budget that held some 2,400
// pages when each page was charged as much as a page under way could hold.
TEST_F(PostScriptInput, LongJobsRunToTheEnd)
{
    const QString input = dir.filePath(QStringLiteral("pages.ps"));
    QFile file(input);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("%!PS\n<< /PageSize [20 20] >> setpagedevice\n1 1 12000 { pop 0 0 5 5 rectfill showpage } for\n");
    file.close();
    for (const bool document : {false, true}) {
        SCOPED_TRACE(document ? "document mode" : "page mode");
        const QString pdf = dir.filePath(QStringLiteral("pages.pdf"));
        QStringList items{QStringLiteral("-T"),
                          dir.path(),
                          QStringLiteral("-M"),
                          QStringLiteral("psmemorybudget=20000000"),
                          QStringLiteral("-o"),
                          pdf,
                          input};
        if (document)
            items = QStringList{QStringLiteral("-M"), QStringLiteral("psdocument")} + items;
        const ToolRun run = runConv(items);
        EXPECT_EQ(run.exitCode, 0) << run.out.constData();
        const ToolRun pages = runTool(QStringLiteral("qpdf"), {QStringLiteral("--show-npages"), pdf});
        EXPECT_EQ(pages.out.trimmed(), "12000");
        QFile::remove(pdf);
        EXPECT_EQ(temporaries(), 0);
    }
}

// Programs that pile up graphics states, text on a page never shown, strings or path segments
// end with the memory budget's error and a failed result, the converter's peak memory within
// 300 MB. The peak is the child's own, as /usr/bin/time reports it.
TEST_F(PostScriptInput, BombsEndWithinTheMemoryBudget)
{
    ASSERT_TRUE(QFile::exists(QStringLiteral("/usr/bin/time"))) << "the time package is missing";
    struct Case {
        const char *name;
        QByteArray program;
        // The page shown before the bomb, and the page it painted on when it paints.
        int pages = 1;
    } cases[] = {
        {"gsave nesting", "{ gsave } loop"},
        {"gsave loops in a loop", "{ { gsave } loop } loop"},
        {"text on a page never shown",
         "/Helvetica findfont 12 scalefont setfont { 10 10 moveto (Hello, world) show } loop", 2},
        {"strings kept", "[ { 65536 string } loop ]"},
        {"a string that grows", "/s () def { /t s length 4096 add string def t 0 s putinterval /s t def s } loop"},
        {"a path without end", "0 0 moveto { 1 0 rlineto 0 1 rlineto } loop"},
    };
    for (const Case &c : cases) {
        const QString input = dir.filePath(QStringLiteral("bomb.ps"));
        QFile file(input);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("%!PS\n0 0 10 10 rectfill showpage\n" + c.program + "\n");
        file.close();
        const QString pdf = dir.filePath(QStringLiteral("bomb.pdf"));
        QByteArray list = "<TeskPDFConv>";
        for (const QString &item : {QStringLiteral("-T"), dir.path(), QStringLiteral("-o"), pdf, input})
            list += '<' + item.toLocal8Bit() + '>';
        QProcess process;
        process.start(QStringLiteral("/usr/bin/time"),
                      {QStringLiteral("-f"), QStringLiteral("peak %M"), QStringLiteral(TESKPDFCONV_PATH),
                       QStringLiteral("call_teskpdf_conv"), QString::fromLatin1(list.toHex())});
        // Only a guard against a hang: the job's budgets end it.
        ASSERT_TRUE(process.waitForFinished(600000)) << c.name;
        const QByteArray out = process.readAllStandardOutput();
        const QByteArray err = process.readAllStandardError();
        EXPECT_EQ(process.exitCode(), 2) << c.name << ": " << out.constData();
        EXPECT_TRUE(out.contains("PSEngine ERROR: VMerror -- PostScript job passed its memory budget"))
            << c.name << ": " << out.constData();
        const qsizetype at = err.lastIndexOf("peak ");
        ASSERT_GE(at, 0) << c.name << ": " << err.constData();
        const qint64 peakKiB = err.mid(at + 5).trimmed().toLongLong();
        EXPECT_GT(peakKiB, 0) << c.name;
        EXPECT_LT(peakKiB, 300 * 1024) << c.name;
        // The pages done before the bomb are written.
        EXPECT_EQ(pageSizes(pdf).size(), c.pages) << c.name;
        QFile::remove(pdf);
    }
}

} // namespace
