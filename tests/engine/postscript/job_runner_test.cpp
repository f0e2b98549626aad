// PostScript jobs run to a temporary PDF, checked with independent tools (qpdf, pdfinfo,
// Ghostscript) and by the page boxes the PDF declares.
#include "engine/context/engine_context.h"
#include "engine/context/engine_options.h"
#include "engine/cos/mapped_file.h"
#include "engine/postscript/dsc_prescan.h"
#include "engine/postscript/job_runner.h"
#include "engine/postscript/program_text.h"

#include <gtest/gtest.h>

#include "font_fixtures.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/peak_memory.h"
#include "tests/support/tool_run.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <thread>

using namespace teskpdf;

QT_BEGIN_NAMESPACE
inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}
QT_END_NAMESPACE

namespace {

struct ToolRun {
    int exitCode = -1;
    QString out;
};

ToolRun runTool(const QString &program, const QStringList &args)
{
    const testsupport::ToolResult run = testsupport::runTool(program, args);
    return {run.exitCode, QString::fromUtf8(run.out + run.err)};
}

class PsJob : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    void TearDown() override
    {
        for (const QString &path : produced)
            QFile::remove(path);
    }

    QString writeInput(const QByteArray &bytes, const QString &name = QStringLiteral("in.ps"))
    {
        const QString path = dir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }

    // Runs the job; the PDF path, or empty with the reason in error.
    QString run(const QString &input, PsEngineOptions options = {})
    {
        options.tempFolder = dir.path();
        error.clear();
        log.clear();
        LogBufferScope scope(&log);
        const QString pdf = runPostScriptJob(options, input, &error, kTemporaryContentLevel, &limitError);
        if (!pdf.isEmpty())
            produced << pdf;
        return pdf;
    }

    // Runs the job (the PDF path in *pdf) and gives how far this process's peak memory grew
    // over the run; none when the peak cannot be reset here.
    std::optional<qint64> runMeasuringPeak(const QString &input, const PsEngineOptions &options, QString *pdf)
    {
        const testsupport::PeakMemory peak;
        if (!peak.isReset())
            return std::nullopt;
        *pdf = run(input, options);
        return peak.growth();
    }

    QString runProgram(const QByteArray &program, const PsEngineOptions &options = {})
    {
        return run(writeInput(program), options);
    }

    qsizetype temporaries() const { return jobFiles().size(); }
    // The job files in the temporary folder, without the lock file of this process's claim on
    // the folder (held while the process lives).
    QStringList jobFiles() const
    {
        QStringList files = QDir(dir.path()).entryList({QStringLiteral("psinterp_*")});
        files.removeIf([](const QString &name) { return name.endsWith(QLatin1String(".lock")); });
        return files;
    }

    static void expectValidPdf(const QString &pdf)
    {
        const ToolRun check = runTool(QStringLiteral("qpdf"), {QStringLiteral("--check"), pdf});
        EXPECT_EQ(check.exitCode, 0) << check.out.toStdString();
    }

    // "w h" of every page from pdfinfo, in order.
    static QStringList pageSizes(const QString &pdf)
    {
        const ToolRun info = runTool(QStringLiteral("pdfinfo"), {QStringLiteral("-f"), QStringLiteral("1"),
                                                                 QStringLiteral("-l"), QStringLiteral("999"), pdf});
        QStringList sizes;
        static const QRegularExpression re(QStringLiteral("Page +\\d+ size: +([\\d.]+) x ([\\d.]+) pts"));
        for (auto it = re.globalMatch(info.out); it.hasNext();) {
            const auto m = it.next();
            sizes << m.captured(1) + QLatin1Char(' ') + m.captured(2);
        }
        return sizes;
    }

    // The pages' MediaBox ("l b r t") or Rotate entries in page order, as mutool reads them.
    static QStringList pageEntries(const QString &pdf, const QString &key)
    {
        const ToolRun dump = runTool(QStringLiteral("mutool"), {QStringLiteral("pages"), pdf});
        QStringList entries;
        const QRegularExpression re(QStringLiteral("<%1 ([^/>]*)/?>").arg(key));
        static const QRegularExpression value(QStringLiteral("\\w+=\"([^\"]*)\""));
        for (auto it = re.globalMatch(dump.out); it.hasNext();) {
            QStringList values;
            const QString attributes = it.next().captured(1);
            for (auto v = value.globalMatch(attributes); v.hasNext();)
                values << v.next().captured(1);
            entries << values.join(QLatin1Char(' '));
        }
        return entries;
    }

    QTemporaryDir dir{QDir(QString::fromLocal8Bit(qgetenv("TESK_TEST_TMP"))).filePath(QStringLiteral("psjob-XXXXXX"))};
    QStringList produced;
    QString error;
    QString limitError;
    QByteArray log;
};

TEST_F(PsJob, PageSizeRules)
{
    struct Case {
        const char *name;
        QByteArray program;
        bool useBoundingBox;
        int width, height;
        QStringList sizes;
    };
    const QByteArray atend = "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: (atend)\n"
                             "10 20 moveto 110 220 lineto stroke\n%%Trailer\n%%BoundingBox: 10 20 110 220\n";
    const std::vector<Case> cases = {
        {"eps with an at-end box", atend, false, 2000, 2000, {"100 200"}},
        {"eps with an empty box", "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 0 0\n", false, 2000, 2000, {"1 1"}},
        {"plain program", "%!PS\n%%BoundingBox: 0 0 50 50\n", false, 2000, 2000, {"2000 2000"}},
        {"plain program with -w 0", "%!PS\n", false, 0, 300, {"612 300"}},
        {"-g takes the box of a plain program", "%!PS\n%%BoundingBox: 5 5 55 45\n", true, 2000, 2000, {"50 40"}},
        {"three showpages", "%!PS\nshowpage showpage showpage\n", false, 200, 100, {"200 100", "200 100", "200 100"}},
        {"drawing after the last showpage", "showpage 0 0 10 10 rectfill", false, 200, 100, {"200 100", "200 100"}},
        {"empty program", "", false, 200, 100, {"200 100"}},
        {"setpagedevice size for the next page",
         "<< /PageSize [300 400] >> setpagedevice showpage << /PageSize {1 2} >> setpagedevice showpage",
         false,
         200,
         100,
         {"300 400", "300 400"}},
    };
    for (const Case &c : cases) {
        PsEngineOptions options;
        options.useBoundingBox = c.useBoundingBox;
        options.pageWidth = c.width;
        options.pageHeight = c.height;
        const QString pdf = runProgram(c.program, options);
        ASSERT_FALSE(pdf.isEmpty()) << c.name << ": " << error.toStdString();
        expectValidPdf(pdf);
        EXPECT_EQ(pageSizes(pdf), c.sizes) << c.name;
    }
}

TEST_F(PsJob, EpsDrawingIsShiftedByItsBox)
{
    // The at-end box 10 20 110 220 moves the rectangle at (10, 20) to the page origin.
    const QString pdf = runProgram("%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: (atend)\n"
                                   "10 20 100 200 rectfill\n%%Trailer\n%%BoundingBox: 10 20 110 220\n");
    ASSERT_FALSE(pdf.isEmpty()) << error.toStdString();
    const QString png = dir.filePath(QStringLiteral("shift"));
    ASSERT_EQ(runTool(QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QStringLiteral("18"), QStringLiteral("-png"),
                                                   QStringLiteral("-singlefile"), pdf, png})
                  .exitCode,
              0);
    const QImage image(png + QStringLiteral(".png"));
    ASSERT_EQ(image.size(), QSize(25, 50));
    // The page is covered completely: every corner is black.
    for (const QPoint p : {QPoint(0, 0), QPoint(24, 0), QPoint(0, 49), QPoint(24, 49)})
        EXPECT_LT(qGray(image.pixel(p)), 40) << p.x() << "," << p.y();
}

TEST_F(PsJob, DocumentModeMediaBoxesAndRotation)
{
    PsEngineOptions options;
    options.settings.insert(QStringLiteral("psdocument"), QString());
    struct Case {
        const char *name;
        QByteArray program;
        QStringList mediaBoxes;
        QStringList rotations;
    };
    const QByteArray landscapeUp =
        "%!PS-Adobe-3.0\n%%Orientation: Landscape\n%%Pages: 1\n%%Page: 1 1\n"
        "90 rotate 0 -100 moveto 100 0 rlineto stroke 0 -200 moveto 50 0 rlineto stroke\nshowpage\n";
    const QByteArray landscapeDown = "%!PS-Adobe-3.0\n%%Orientation: Landscape\n%%Page: 1 1\n"
                                     "-90 rotate -300 100 moveto 100 0 rlineto stroke\nshowpage\n";
    const std::vector<Case> cases = {
        {"document media",
         "%!PS-Adobe-3.0\n%%DocumentMedia: Letter 612 792 75 white ()\n%%Page: 1 1\nshowpage\n%%Page: 2 2\nshowpage\n",
         {"0 0 612 792", "0 0 612 792"},
         {}},
        {"page media from the paper table",
         "%!PS-Adobe-3.0\n%%Page: 1 1\n%%PageMedia: A4\nshowpage\n",
         {"0 0 595 842"},
         {}},
        {"page bounding box",
         "%!PS-Adobe-3.0\n%%Page: 1 1\n%%PageBoundingBox: 50 50 550 750\nshowpage\n",
         {"50 50 550 750"},
         {}},
        {"no comments", "showpage", {"0 0 595 842"}, {}},
        {"landscape drawn upward", landscapeUp, {"0 0 595 842"}, {"90"}},
        {"landscape drawn downward", landscapeDown, {"0 0 595 842"}, {"270"}},
        {"landscape page already wider than tall",
         "%!PS-Adobe-3.0\n%%Orientation: Landscape\n%%DocumentMedia: Wide 842 595 0 () ()\n%%Page: 1 1\n"
         "90 rotate 0 -100 moveto 100 0 rlineto stroke\nshowpage\n",
         {"0 0 842 595"},
         {}},
        {"pjl wrapper cut away",
         "\x1b%-12345X@PJL ENTER LANGUAGE=POSTSCRIPT\nshowpage\n%!PS-Adobe-3.0\n%%Page: 1 1\n"
         "showpage\n\x1b%-12345X@PJL EOJ\nshowpage showpage\n",
         {"0 0 595 842"},
         {}},
        // Text directions decide before paths: baselines upward turn the page by 90, downward by 270.
        {"landscape text upward",
         "%!PS-Adobe-3.0\n%%Orientation: Landscape\n%%Page: 1 1\n/Helvetica 12 selectfont "
         "-90 rotate -300 100 moveto 100 0 rlineto stroke 90 rotate 90 rotate 100 -100 moveto (Up the page) show\nshowpage\n",
         {"0 0 595 842"},
         {"90"}},
        {"landscape text downward",
         "%!PS-Adobe-3.0\n%%Orientation: Landscape\n%%Page: 1 1\n/Helvetica 12 selectfont "
         "-90 rotate -300 100 moveto (Down the page) show\nshowpage\n",
         {"0 0 595 842"},
         {"270"}},
        {"landscape text both ways",
         "%!PS-Adobe-3.0\n%%Orientation: Landscape\n%%Page: 1 1\n/Helvetica 12 selectfont "
         "gsave 90 rotate 100 -100 moveto (up) show grestore -90 rotate -300 100 moveto (dn) show\nshowpage\n",
         {"0 0 595 842"},
         {}},
        {"orientation of setpagedevice",
         "<< /Orientation 1 >> setpagedevice showpage << /Orientation 3 >> setpagedevice showpage showpage",
         {"0 0 595 842", "0 0 595 842", "0 0 595 842"},
         {"270", "90", "90"}},
    };
    for (const Case &c : cases) {
        const QString pdf = runProgram(c.program, options);
        ASSERT_FALSE(pdf.isEmpty()) << c.name << ": " << error.toStdString();
        expectValidPdf(pdf);
        EXPECT_EQ(pageEntries(pdf, QStringLiteral("MediaBox")), c.mediaBoxes) << c.name;
        EXPECT_EQ(pageEntries(pdf, QStringLiteral("Rotate")), c.rotations) << c.name;
        EXPECT_EQ(log.contains("does not tell which way it is turned"),
                  QByteArray(c.name) == "landscape text both ways")
            << c.name << log.constData();
    }
}

TEST_F(PsJob, FailuresAndHostileInput)
{
    // An input that cannot be opened leaves the temporary folder untouched.
    EXPECT_TRUE(run(dir.filePath(QStringLiteral("missing.ps"))).isEmpty());
    EXPECT_EQ(error, QStringLiteral("cannot open '%1'").arg(dir.filePath(QStringLiteral("missing.ps"))));
    EXPECT_EQ(temporaries(), 0);

    // An empty file (nothing to map: it is read) is a job of one empty page.
    QString pdf = run(writeInput(QByteArray(), QStringLiteral("empty.ps")));
    ASSERT_FALSE(pdf.isEmpty()) << error.toStdString();
    EXPECT_EQ(pageSizes(pdf), QStringList{QStringLiteral("2000 2000")});
    EXPECT_EQ(temporaries(), 1);

    // A DOS EPS header whose offset plus length wraps in 32 bits is not taken as a section.
    QByteArray dos(32, '\0');
    dos[0] = char(0xC5);
    dos[1] = char(0xD0);
    dos[2] = char(0xD3);
    dos[3] = char(0xC6);
    const auto putLe = [&](int at, quint32 v) {
        for (int i = 0; i < 4; ++i)
            dos[at + i] = char((v >> (8 * i)) & 0xff);
    };
    putLe(4, 0x20);
    putLe(8, 0xFFFFFFF0u);
    dos += "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 30 40\n";
    pdf = run(writeInput(dos, QStringLiteral("wrap.eps")));
    ASSERT_FALSE(pdf.isEmpty()) << error.toStdString();
    EXPECT_EQ(pageSizes(pdf), QStringList{QStringLiteral("2000 2000")});

    // A well-formed DOS EPS section is cut out and sized by its box, even with psdocument.
    putLe(8, 48);
    PsEngineOptions document;
    document.settings.insert(QStringLiteral("psdocument"), QString());
    pdf = run(writeInput(dos, QStringLiteral("good.eps")), document);
    ASSERT_FALSE(pdf.isEmpty()) << error.toStdString();
    EXPECT_EQ(pageSizes(pdf), QStringList{QStringLiteral("30 40")});

    // A page size no page can have is setpagedevice's rangecheck, which ends the job as a limit
    // does: the pages done stay, the error is named, and the log names the size.
    pdf = runProgram("0 0 10 10 rectfill showpage << /PageSize [-5 0] >> setpagedevice showpage");
    ASSERT_FALSE(pdf.isEmpty()) << error.toStdString();
    EXPECT_EQ(limitError, QStringLiteral("rangecheck"));
    EXPECT_EQ(pageSizes(pdf).size(), 1);
    EXPECT_TRUE(log.contains("rangecheck in 'setpagedevice' -- page size -5 x 0")) << log.constData();

    // The operator budget ends a runaway job: its PDF holds the pages done, the limit is named.
    PsEngineOptions budget;
    parseEngineOptions(budget, "<p><-M><psoperatorbudget=100000>", nullptr);
    pdf = runProgram("0 0 10 10 rectfill showpage { 0 0 moveto 1 1 lineto } loop", budget);
    ASSERT_FALSE(pdf.isEmpty()) << error.toStdString();
    EXPECT_EQ(limitError, QStringLiteral("timeout"));
    // The loop begins no page after the one shown.
    EXPECT_EQ(pageSizes(pdf).size(), 1);

    // Measuring a growing path after every segment is work that counts against the budget.
    parseEngineOptions(budget, "<p><-M><psoperatorbudget=10000000>", nullptr);
    pdf = runProgram("0 0 moveto 1 1 20000 { pop 1 0 rlineto pathbbox pop pop pop pop } for", budget);
    EXPECT_FALSE(pdf.isEmpty());
    EXPECT_EQ(limitError, QStringLiteral("timeout"));

    // In document mode a job that a limit ends is not run again with text as outlines: the
    // limit would end that run as well.
    parseEngineOptions(budget, "<p><-M><psoperatorbudget=100000><-M><psdocument>", nullptr);
    EXPECT_FALSE(runProgram("{ 0 0 moveto 1 1 lineto } loop", budget).isEmpty());
    EXPECT_FALSE(log.contains("writing the text as fonts failed")) << log.constData();

    // A path that grows without end counts against the memory budget.
    PsEngineOptions memory;
    parseEngineOptions(memory, "<p><-M><psmemorybudget=4000000>", nullptr);
    EXPECT_FALSE(runProgram("0 0 moveto { 1 0 rlineto } loop", memory).isEmpty());
    EXPECT_EQ(limitError, QStringLiteral("VMerror"));

    // Truncated programs and many path segments still end in a valid PDF (closing a long subpath
    // again and again must not walk it each time: quadratic work there runs past the test's timeout).
    for (const QByteArray &program :
         {QByteArray("0 0 moveto { 1 1 lineto"), QByteArray("/p { p } def p 0 0 10 10 rectfill"),
          QByteArray("0 0 moveto 1 1 200000 { dup lineto } for stroke"),
          QByteArray("0 0 moveto 1 1 200000 { dup lineto } for 1 1 200000 { pop closepath } for fill"),
          QByteArray("0 0 moveto 1e308 1e308 scale 10 10 lineto 5 5 5 0 1e300 arc stroke 0 0 10 10 rectfill "
                     "0 0 10 10 rectclip 1 0 0 0 0 0 curveto fill")}) {
        pdf = runProgram(program);
        ASSERT_FALSE(pdf.isEmpty()) << program.constData() << ": " << error.toStdString();
        expectValidPdf(pdf);
    }
}

// A job that one of the interpreter's limits ends, as an uncaught error ends it, keeps the pages
// it finished and names the limit's standard error; caught by stopped, the limit ends nothing.
TEST_F(PsJob, LimitsEndTheJobWithThePagesDone)
{
    struct Case {
        const char *name;
        QByteArray program;
        const char *setting;
        const char *value;
        QString limit;
    };
    const QByteArray page = "%!PS\n0 0 100 100 rectfill showpage\n";
    const Case cases[] = {
        {"dictionaries begun without end", page + "{ 20 dict begin } loop", nullptr, nullptr,
         QStringLiteral("dictstackoverflow")},
        {"recursion without end", page + "/f { f } def f", nullptr, nullptr, QStringLiteral("execstackoverflow")},
        {"operator budget", page + "{ 1 pop } loop", "psoperatorbudget", "1000000", QStringLiteral("timeout")},
        {"memory budget", page + "{ gsave } loop", "psmemorybudget", "67108864", QStringLiteral("VMerror")},
        {"caught", page + "{ { 20 dict begin } loop } stopped pop { /f { f } def f } stopped pop", nullptr, nullptr,
         QString()},
    };
    for (const Case &c : cases) {
        PsEngineOptions options;
        if (c.setting)
            parseEngineOptions(options, "<p><-M><" + QByteArray(c.setting) + '=' + c.value + '>', nullptr);
        const QString pdf = runProgram(c.program, options);
        ASSERT_FALSE(pdf.isEmpty()) << c.name << ": " << error.toStdString();
        expectValidPdf(pdf);
        EXPECT_EQ(limitError, c.limit) << c.name;
        EXPECT_EQ(pageSizes(pdf).size(), 1) << c.name;
        EXPECT_EQ(log.contains("PSEngine ERROR: " + c.limit.toLatin1() + " -- "), !c.limit.isEmpty())
            << c.name << log.constData();
    }
}

// Mean darkness (0 white, 1 black) of a page rendered by Ghostscript at 10 dpi, or -1 when it
// cannot be rendered.
double inkAt10Dpi(const QString &input, const QString &png)
{
    const ToolRun gs = runTool(QStringLiteral("gs"),
                               {QStringLiteral("-q"), QStringLiteral("-dSAFER"), QStringLiteral("-dBATCH"),
                                QStringLiteral("-dNOPAUSE"), QStringLiteral("-sDEVICE=pnggray"), QStringLiteral("-r10"),
                                QStringLiteral("-o"), png, input});
    const QImage image(png);
    if (gs.exitCode != 0 || image.isNull())
        return -1;
    double ink = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            ink += 1 - qGray(image.pixel(x, y)) / 255.0;
    return ink / (double(image.width()) * image.height());
}

// Whether any pixel of the page (rendered by pdftoppm at 10 dpi) is clearly red.
bool hasRed(const QString &pdf, const QString &stem)
{
    EXPECT_EQ(runTool(QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QStringLiteral("10"), QStringLiteral("-png"),
                                                   QStringLiteral("-singlefile"), pdf, stem})
                  .exitCode,
              0);
    const QImage image(stem + QStringLiteral(".png"));
    EXPECT_FALSE(image.isNull());
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            if (qRed(p) > 200 && qGreen(p) < 80 && qBlue(p) < 80)
                return true;
        }
    return false;
}

// An image over the sample limit is drawn at a lower resolution with the ink Ghostscript gives
// it; one too large even for that is left out with a log line naming it. Either way its data
// is read from its source: samples that spell PostScript never run as program text.
TEST_F(PsJob, LargeImagesAreDrawnAndTheirDataNeverRuns)
{
    // 7200 x 7200 samples, over 50 million: a black left half and a gray band.
    const QByteArray large = "%!PS\n<< /PageSize [720 720] >> setpagedevice\n"
                             "/row 7200 string def 0 1 7199 { row exch dup 3600 lt { 0 } { 255 } ifelse put } for\n"
                             "/band 7200 string def 0 1 7199 { band exch 128 put } for /n 0 def\n"
                             "720 720 scale 7200 7200 8 [7200 0 0 -7200 0 7200]\n"
                             "{ /n n 1 add def n 5400 gt { band } { row } ifelse } image showpage\n";
    const QString largePs = writeInput(large, QStringLiteral("large.ps"));
    const QString pdf = run(largePs);
    ASSERT_FALSE(pdf.isEmpty()) << error.toStdString();
    EXPECT_TRUE(log.contains("image of 7200 x 7200 samples is over the limit of 50000000 samples, drawn at 1/2 of "
                             "its resolution"))
        << log.constData();
    const double ours = inkAt10Dpi(pdf, dir.filePath(QStringLiteral("ours.png")));
    const double theirs = inkAt10Dpi(largePs, dir.filePath(QStringLiteral("theirs.png")));
    ASSERT_GT(theirs, 0.4);
    EXPECT_NEAR(ours, theirs, 0.02);

    // In-line samples that spell a program painting the page red, over the sample limit at one
    // bit a sample (7200 x 7200), and far over every limit (30000 x 30000, the data ends first).
    const QByteArray code = " 1 0 0 setrgbcolor 0 0 720 720 rectfill ";
    QByteArray spelled;
    while (spelled.size() < 900 * 7200)
        spelled += code;
    spelled.truncate(900 * 7200);
    struct Case {
        const char *name;
        QByteArray program;
        const char *logged;
    };
    const Case cases[] = {
        {"drawn at a lower resolution",
         "%!PS\n<< /PageSize [720 720] >> setpagedevice 720 720 scale\n"
         "7200 7200 1 [7200 0 0 -7200 0 7200] currentfile image\n"
             + spelled + "\nshowpage\n",
         "drawn at 1/2 of its resolution"},
        {"left out",
         "%!PS\n<< /PageSize [720 720] >> setpagedevice 720 720 scale\n"
         "30000 30000 8 [30000 0 0 -30000 0 30000] currentfile image\n"
             + spelled.left(100000) + "\nshowpage\n",
         "image of 30000 x 30000 samples is too large to draw, left out"},
        {"mask left out",
         "%!PS\n<< /PageSize [720 720] >> setpagedevice 720 720 scale\n"
         "30000 30000 true [30000 0 0 -30000 0 30000] { currentfile 1000 string readstring pop } imagemask\n"
             + spelled.left(100000) + "\nshowpage\n",
         "imagemask of 30000 x 30000 samples is too large to draw, left out"},
    };
    for (const Case &c : cases) {
        const QString out = run(writeInput(c.program, QStringLiteral("spelled.ps")));
        ASSERT_FALSE(out.isEmpty()) << c.name << ": " << error.toStdString();
        EXPECT_TRUE(log.contains(c.logged)) << c.name << ": " << log.constData();
        EXPECT_FALSE(hasRed(out, dir.filePath(QStringLiteral("spelled")))) << c.name;
    }
}

// The job files of runs that ended without cleaning up (their lock free) are removed once per
// folder; a held lock keeps its files, and nothing else in the folder is touched. A name is taken
// as it is: brackets in a left lock's id match no other id.
TEST(JobFolder, FilesOfEndedRunsAreRemovedAndNothingElse)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const auto touch = [&](const QString &name) {
        QFile file(dir.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << name.toStdString();
    };
    const QStringList removed = {"psinterp_aaaa.lock", "psinterp_aaaa_1.pdf", "psinterp_aaaa_2.ps",
                                 "psinterp_c[1].lock", "psinterp_c[1]_x.pdf"};
    const QStringList kept = {"psinterp_bbbb.lock", "psinterp_bbbb_1.pdf",    "psinterp_aaaab_1.pdf",
                              "psinterp_c1_x.pdf",  "psinterp_aaaa.lock.pdf", "other.lock"};
    for (const QString &name : removed + kept)
        touch(name);
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("psinterp_aaaa_dir")));
    // Another run still holds this lock.
    const int held = ::open(QFile::encodeName(dir.filePath(QStringLiteral("psinterp_bbbb.lock"))).constData(),
                            O_RDONLY);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);

    PsEngineOptions options;
    options.tempFolder = dir.path();
    removeLeftJobFiles(options);
    ::close(held);

    QStringList left = QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    QStringList expected = kept + QStringList{QStringLiteral("psinterp_aaaa_dir")};
    left.sort();
    expected.sort();
    EXPECT_EQ(left.join(' ').toStdString(), expected.join(' ').toStdString());
}

TEST_F(PsJob, TemporaryFileIsPrivate)
{
    const QString pdf = runProgram("0 0 10 10 rectfill");
    ASSERT_FALSE(pdf.isEmpty()) << error.toStdString();
    const QFileInfo info(pdf);
    EXPECT_EQ(info.dir().path(), dir.path());
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^psinterp_[0-9a-f]{16}_[0-9a-f]{32}\\.pdf$"))
                    .match(info.fileName())
                    .hasMatch());
    EXPECT_EQ(info.permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther),
              QFile::Permissions());
    // The job's copy of its program is gone; the PDF is all that is left.
    EXPECT_EQ(jobFiles(), QStringList{info.fileName()});
    // Also that of a program large enough to be mapped.
    QFile::remove(pdf);
    const QString large = runProgram("0 0 10 10 rectfill\n%" + QByteArray(kProgramTextStep, 'x'));
    ASSERT_FALSE(large.isEmpty()) << error.toStdString();
    EXPECT_EQ(jobFiles(), QStringList{QFileInfo(large).fileName()});
}

// Real PostScript with text, tables and line art (groff's, and pdftops -level1 output of
// real PDFs) runs to its end in document mode without an unknown operator, and the pages
// follow the DSC comments.
TEST_F(PsJob, RealDocumentsKeepTheirDscPages)
{
    auto gunzip = [](const QString &path) {
        QProcess process;
        process.start(QStringLiteral("gzip"), {QStringLiteral("-dc"), path});
        process.waitForFinished(30000);
        return process.readAllStandardOutput();
    };
    QList<std::pair<QString, QByteArray>> programs;
    for (const char *name : {"meintro.ps.gz", "examples/hdtbl/chess_board.ps.gz", "examples/grnexmpl.ps.gz"}) {
        const QString source = QStringLiteral("/usr/share/doc/groff-base/") + QLatin1String(name);
        programs.append({source, gunzip(source)});
    }
    for (const char *name : {"letter", "mom-pdf"}) {
        const QString source =
            QStringLiteral("/usr/share/doc/groff-base/examples/mom/%1.pdf.gz").arg(QLatin1String(name));
        const QString pdf = dir.filePath(QLatin1String(name) + QStringLiteral(".pdf"));
        const QString ps = dir.filePath(QLatin1String(name) + QStringLiteral(".ps"));
        QFile out(pdf);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(gunzip(source));
        out.close();
        ASSERT_EQ(runTool(QStringLiteral("pdftops"), {QStringLiteral("-level1"), pdf, ps}).exitCode, 0) << name;
        QFile in(ps);
        ASSERT_TRUE(in.open(QIODevice::ReadOnly));
        programs.append({source, in.readAll()});
    }

    PsEngineOptions options;
    options.settings.insert(QStringLiteral("psdocument"), QString());
    for (const auto &[name, program] : programs) {
        ASSERT_FALSE(program.isEmpty()) << name.toStdString();
        static const QRegularExpression pagesRe(QStringLiteral("\n%%Pages: (\\d+)"));
        static const QRegularExpression mediaRe(QStringLiteral("\n%%DocumentMedia: \\S+ (\\d+) (\\d+)"));
        const QString text = QString::fromLatin1(program.left(8192));
        const int pages = pagesRe.match(text).captured(1).toInt();
        const auto media = mediaRe.match(text);
        ASSERT_GT(pages, 0) << name.toStdString();
        ASSERT_TRUE(media.hasMatch()) << name.toStdString();

        const QString pdf = runProgram(program, options);
        ASSERT_FALSE(pdf.isEmpty()) << name.toStdString() << ": " << error.toStdString();
        expectValidPdf(pdf);
        EXPECT_EQ(pageSizes(pdf), QStringList(pages, media.captured(1) + QLatin1Char(' ') + media.captured(2)))
            << name.toStdString();
        EXPECT_FALSE(log.contains("PSEngine WARNING: unknown PS operator '")) << name.toStdString() << log.constData();
    }
}

// Text as fonts: the job's Type 1 and Type 42 programs and an installed font are embedded,
// subset and with their text; a first run without any glyph embeds nothing and the next one
// tries again. With pstextoutlines no font is written.
TEST_F(PsJob, TextIsWrittenWithEmbeddedFonts)
{
    const QByteArray program = "%!PS-Adobe-3.0\n%%Pages: 1\n" + pstest::type1Program(pstest::kNimbusRoman, "TestFont")
                               + pstest::type42Program("L42", pstest::readFile(pstest::kLiberationSans), QByteArray())
                               + "%%Page: 1 1\n/TestFont 12 selectfont 72 700 moveto (\\001) show (Roman words) show\n"
                                 "/L42 12 selectfont 72 650 moveto (TrueType words) show\n"
                                 "/NimbusSans-Regular 12 selectfont 72 600 moveto (Installed words) show\nshowpage\n";
    PsEngineOptions options;
    options.settings.insert(QStringLiteral("psdocument"), QString());
    const QString pdf = runProgram(program, options);
    ASSERT_FALSE(pdf.isEmpty()) << error.toStdString();
    expectValidPdf(pdf);
    EXPECT_FALSE(log.contains("neither in the document")) << log.constData();
    const QString fonts = runTool(QStringLiteral("pdffonts"), {pdf}).out;
    for (const char *name : {"TestFont", "L42", "NimbusSans-Regular"})
        EXPECT_TRUE(
            QRegularExpression(QStringLiteral("\\n[A-Z]{6}\\+%1\\S*\\s.*yes\\s+yes\\s+yes").arg(QLatin1String(name)))
                .match(fonts)
                .hasMatch())
            << name << "\n"
            << fonts.toStdString();
    const QString text = runTool(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")}).out.simplified();
    EXPECT_TRUE(text.contains(QStringLiteral("Roman words TrueType words Installed words"))) << text.toStdString();

    options.settings.insert(QStringLiteral("pstextoutlines"), QString());
    const QString outlines = runProgram(program, options);
    ASSERT_FALSE(outlines.isEmpty()) << error.toStdString();
    EXPECT_EQ(runTool(QStringLiteral("pdffonts"), {outlines}).out.count(QLatin1Char('\n')), 2);
}

// Reads from the program text by currentfile, filters over it and image data in it; draws by what it read.
const QByteArray kReadsTheFile =
    "/s 3 string def currentfile s readstring\nABC pop length 10 mul dup 0 0 3 -1 roll rectfill\n"
    "currentfile 2 string readhexstring\n0a1b pop 1 get 0 exch 5 5 rectfill\n"
    "currentfile 1000 string readline\n(line) pop length 20 20 3 -1 roll 5 rectfill\n"
    "gsave 100 100 translate 50 50 scale 2 2 8 [2 0 0 2 0 0] currentfile /ASCIIHexDecode filter image\n"
    "00ff8040>\ngrestore gsave 200 200 translate 50 50 scale 2 1 8 [2 0 0 1 0 0] currentfile "
    "/ASCII85Decode filter image\n!<<~>\ngrestore gsave 300 300 translate 10 10 scale 1 1 8 [1 0 0 1 0 0] "
    "currentfile image\nZgrestore\n";

// A Type 1 program in the text (an eexec section the job skips and indexes) and text shown with it.
QByteArray usesType1Font()
{
    return pstest::type1Program(pstest::kNimbusRoman, "TestFont")
           + "/TestFont 12 selectfont 72 700 moveto (Roman words) show\nshowpage\n";
}

// The PDF with what changes from run to run (dates, document ID, subset tags) masked.
QByteArray maskedPdf(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    QString text = QString::fromLatin1(file.readAll());
    static const QRegularExpression dates(QStringLiteral("\\(D:[0-9]{14}"));
    static const QRegularExpression ids(QStringLiteral("<[0-9A-F]{32}>"));
    static const QRegularExpression tags(QStringLiteral("/[A-Z]{6}\\+"));
    text.replace(dates, QStringLiteral("(D:00000000000000"))
        .replace(ids, QStringLiteral("<ID>"))
        .replace(tags, QStringLiteral("/TAG+"));
    return text.toLatin1();
}

// The job reads a copy of its file through a mapping; when no copy can be made (here: the
// files this process may write are smaller than the program), it reads the file itself. Both
// give the same PDF and the same log, for every way the job reads its text: the scanner,
// currentfile reads and filters, eexec sections and the font index, the DSC comments, a DOS EPS
// section and a PJL-wrapped document.
TEST_F(PsJob, MappedAndReadJobsAgree)
{
    struct Case {
        QString what;
        QByteArray program;
        bool document;
    };
    std::vector<Case> cases;
    for (const QString &folder :
         {QStringLiteral(TESK_TEST_DATA "/postscript/patterns"), QStringLiteral(TESK_TEST_DATA "/fonts")}) {
        for (const QString &name : QDir(folder).entryList({QStringLiteral("*.ps")}, QDir::Files)) {
            const QByteArray program = pstest::readFile(
                QFile::encodeName(folder + QLatin1Char('/') + name).constData());
            cases.push_back({name, program, false});
            cases.push_back({name + QStringLiteral(" (document)"), program, true});
        }
    }
    cases.push_back({QStringLiteral("currentfile reads and filters"), kReadsTheFile + "showpage\n", false});
    cases.push_back({QStringLiteral("an embedded Type 1 font"),
                     "%!PS-Adobe-3.0\n%%Pages: 1\n%%Page: 1 1\n" + usesType1Font(), true});
    QByteArray dos(32, '\0');
    const auto putLe = [&](int at, quint32 v) {
        for (int i = 0; i < 4; ++i)
            dos[at + i] = char((v >> (8 * i)) & 0xff);
    };
    dos[0] = char(0xC5);
    dos[1] = char(0xD0);
    dos[2] = char(0xD3);
    dos[3] = char(0xC6);
    const QByteArray section = "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 10 10 40 50\n10 10 20 30 rectfill\n";
    putLe(4, 0x20);
    putLe(8, quint32(section.size()));
    cases.push_back({QStringLiteral("a DOS EPS section"), dos + section + "junk after the section", true});
    cases.push_back({QStringLiteral("a PJL-wrapped document"),
                     "\x1b%-12345X@PJL ENTER LANGUAGE=POSTSCRIPT\nshowpage\n%!PS-Adobe-3.0\n%%Page: 1 1\n"
                     "0 0 10 10 rectfill showpage\n\x1b%-12345X@PJL EOJ\nshowpage showpage\n",
                     true});

    // Trailing comment lines make every program larger than the limit below and than the size
    // from which a file is mapped; no output comes near the limit.
    QByteArray padding;
    for (int i = 0; i < 5000; ++i)
        padding += "\n% " + QByteArray(1020, 'p');
    constexpr qint64 kLimit = 2 << 20;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what.toStdString());
        PsEngineOptions options;
        if (c.document)
            options.settings.insert(QStringLiteral("psdocument"), QString());
        const QString input = writeInput(c.program + padding);
        const QString mapped = run(input, options);
        ASSERT_FALSE(mapped.isEmpty()) << error.toStdString();
        const QByteArray mappedLog = log;
        ASSERT_LT(QFileInfo(mapped).size(), kLimit);
        const qsizetype before = temporaries();
        QString read;
        {
            const testsupport::FileSizeLimit limit(kLimit);
            ASSERT_TRUE(limit.isSet());
            read = run(input, options);
        }
        ASSERT_FALSE(read.isEmpty()) << error.toStdString();
        EXPECT_EQ(log, mappedLog);
        EXPECT_EQ(maskedPdf(read), maskedPdf(mapped));
        // The copy cut short by the limit is gone too.
        EXPECT_EQ(temporaries(), before + 1);
    }
}

// A program from a pipe is read as it comes, not copied first: what a copy that failed half-way
// (here: on a disk that takes less than the program) took from the pipe could not be read again.
TEST_F(PsJob, ProgramFromAPipe)
{
    const QString fifo = dir.filePath(QStringLiteral("pipe.ps"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    QByteArray program = "%!PS\n0 0 10 10 rectfill showpage\n";
    for (int i = 0; i < 4096; ++i)
        program += "% " + QByteArray(1020, 'p') + '\n';
    program += "0 0 5 5 rectfill showpage\n";
    std::thread writer([&] {
        QFile file(fifo);
        if (file.open(QIODevice::WriteOnly))
            file.write(program);
    });
    QString pdf;
    {
        const testsupport::FileSizeLimit limit(2 << 20);
        ASSERT_TRUE(limit.isSet());
        pdf = run(fifo);
    }
    writer.join();
    ASSERT_FALSE(pdf.isEmpty()) << error.toStdString();
    EXPECT_EQ(pageSizes(pdf).size(), 2);
}

// A large program keeps only a few MiB of its text resident while it runs: the text is never
// copied whole (a write access to the view would copy it) by the scanner or the readers of the
// text (currentfile, filters, eexec sections, the font index), and what was read is given
// back, also by the passes over the whole text (the bounding-box search, the DSC comments).
TEST_F(PsJob, LargeProgramTextIsNotHeldWhole)
{
    QByteArray line = "1 pop % " + QByteArray(500, 'x') + '\n';
    QByteArray program = "%!PS-Adobe-3.0\n%%Pages: 1\n%%Page: 1 1\n";
    constexpr qsizetype kSize = qsizetype(48) << 20;
    program.reserve(kSize + 100);
    while (program.size() < kSize)
        program += line;
    program += kReadsTheFile + usesType1Font();
    const QString input = writeInput(program, QStringLiteral("large.ps"));
    program = QByteArray();
    for (const bool document : {false, true}) {
        SCOPED_TRACE(document ? "document mode" : "plain");
        PsEngineOptions options;
        if (document)
            options.settings.insert(QStringLiteral("psdocument"), QString());
        QString pdf;
        const std::optional<qint64> growth = runMeasuringPeak(input, options, &pdf);
        if (!growth)
            GTEST_SKIP() << "the peak memory cannot be reset here";
        ASSERT_FALSE(pdf.isEmpty()) << error.toStdString();
        EXPECT_LT(*growth, kSize / 2);
        EXPECT_EQ(pageSizes(pdf).size(), 1);
    }
}

// A page-sized image (2550 x 3300 RGB, 25 MB of samples, 34 MB as ARGB pixels) read from the
// program text goes to the PDF without being held whole, whether a procedure reads its rows
// (readstring of currentfile) or the program text is its data source; what the PDF holds is
// the image, rows in their order.
TEST_F(PsJob, LargeImagePageStaysInBoundedMemory)
{
    constexpr int kWidth = 2550, kHeight = 3300;
    QByteArray samples(qsizetype(kWidth) * kHeight * 3, Qt::Uninitialized);
    for (int y = 0; y < kHeight; ++y) {
        char *row = samples.data() + qsizetype(y) * kWidth * 3;
        for (int x = 0; x < kWidth; ++x) {
            row[3 * x] = char(x * 255 / kWidth);
            row[3 * x + 1] = char(y * 255 / kHeight);
            row[3 * x + 2] = char((x / 50 + y / 50) % 2 ? 200 : 30);
        }
    }
    const QByteArray size = QByteArray::number(kWidth) + ' ' + QByteArray::number(kHeight);
    const QByteArray matrix = "[" + QByteArray::number(kWidth) + " 0 0 -" + QByteArray::number(kHeight) + " 0 "
                              + QByteArray::number(kHeight) + "]";
    const QByteArray head = "%!PS-Adobe-3.0\n%%Pages: 1\n%%Page: 1 1\n36 36 translate 540 720 scale\n";
    const QByteArray forms[] = {
        head + "/row " + QByteArray::number(kWidth * 3) + " string def\n" + size + " 8 " + matrix
            + " { currentfile row readstring pop } false 3 colorimage\n",
        head + "/DeviceRGB setcolorspace << /ImageType 1 /Width " + QByteArray::number(kWidth) + " /Height "
            + QByteArray::number(kHeight) + " /BitsPerComponent 8 /Decode [0 1 0 1 0 1] /ImageMatrix " + matrix
            + " /DataSource currentfile >> image\n",
    };
    for (const QByteArray &form : forms) {
        SCOPED_TRACE(form.right(40).constData());
        const QString input = writeInput(form + samples + "\nshowpage\n", QStringLiteral("image.ps"));
        PsEngineOptions options;
        options.settings.insert(QStringLiteral("psdocument"), QString());
        QString pdf;
        const std::optional<qint64> growth = runMeasuringPeak(input, options, &pdf);
        if (!growth)
            GTEST_SKIP() << "the peak memory cannot be reset here";
        ASSERT_FALSE(pdf.isEmpty()) << error.toStdString();
        EXPECT_LT(*growth, qint64(16) << 20);
        const ToolRun list = runTool(QStringLiteral("pdfimages"), {QStringLiteral("-list"), pdf});
        EXPECT_TRUE(list.out.contains(QRegularExpression(QStringLiteral("image +2550 +3300 +rgb +3 +8 +image"))))
            << list.out.toStdString();
        // Rows in order: a row near the top and one near the bottom, in the middle of a square.
        const QString extracted = dir.filePath(QStringLiteral("samples"));
        ASSERT_EQ(
            runTool(QStringLiteral("pdfimages"), {QStringLiteral("-f"), QStringLiteral("1"), pdf, extracted}).exitCode,
            0);
        QImage image(extracted + QStringLiteral("-000.ppm"));
        ASSERT_EQ(image.size(), QSize(kWidth, kHeight));
        for (const QPoint at : {QPoint(25, 25), QPoint(2525, 3275), QPoint(1275, 1625)}) {
            const char *expected = samples.constData() + (qsizetype(at.y()) * kWidth + at.x()) * 3;
            EXPECT_EQ(image.pixel(at), qRgb(uchar(expected[0]), uchar(expected[1]), uchar(expected[2])))
                << at.x() << ',' << at.y();
        }
        QFile::remove(extracted + QStringLiteral("-000.ppm"));
    }
}

// `text` written to `name` in `dir` and mapped; null when that fails.
std::unique_ptr<MappedFile> mappedText(const QTemporaryDir &dir, const QString &name, const QByteArray &text)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
        return nullptr;
    file.close();
    return MappedFile::map(path);
}

// Searches over a mapped program text find what indexOf finds, across the borders of the
// steps they search in, and give back what they passed.
TEST(ProgramText, SearchesFindWhatIndexOfFinds)
{
    QTemporaryDir dir(QDir(QString::fromLocal8Bit(qgetenv("TESK_TEST_TMP"))).filePath(QStringLiteral("text-XXXXXX")));
    ASSERT_TRUE(dir.isValid());
    constexpr qsizetype kSize = 3 * kProgramTextStep + 1000;
    QByteArray text(kSize, '.');
    for (const qsizetype at :
         {qsizetype(0), kProgramTextStep - 2, kProgramTextStep, 2 * kProgramTextStep + 5, kSize - 6})
        text.replace(at, 6, "needle");
    const std::unique_ptr<MappedFile> mapped = mappedText(dir, QStringLiteral("text"), text);
    ASSERT_TRUE(mapped);
    const ProgramTextPages pages(*mapped);
    const QByteArray view = mapped->bytes();
    const QByteArray part = mapped->bytes(10, kSize - 20);
    for (const QByteArray *searched : {&view, &part}) {
        for (const char *needle : {"needle", "edle", "absent", "n"}) {
            for (const qsizetype from :
                 {qsizetype(-5), qsizetype(0), qsizetype(1), kProgramTextStep - 3, kProgramTextStep - 1,
                  kProgramTextStep + 1, 2 * kProgramTextStep + 6, kSize - 7, kSize, kSize + 3}) {
                SCOPED_TRACE(testing::Message() << needle << " from " << from << (searched == &part ? " in part" : ""));
                EXPECT_EQ(indexOfGivingBack(*searched, needle, from), searched->indexOf(needle, from));
            }
        }
    }
    EXPECT_EQ(view.constData(), mapped->data());
}

// The DSC prescan of a mapped program text gives back all it read, the part after its last
// whole step too: the job reads the text again from its start, and whatever the prescan left
// resident stayed so until the job's end.
TEST(ProgramText, DscScanGivesBackAllItRead)
{
    QTemporaryDir dir(QDir(QString::fromLocal8Bit(qgetenv("TESK_TEST_TMP"))).filePath(QStringLiteral("dsc-XXXXXX")));
    ASSERT_TRUE(dir.isValid());
    const QByteArray page = "%%Page: x x\n" + QByteArray("0 0 moveto 10 10 lineto stroke\n").repeated(100)
                            + "showpage\n";
    QByteArray text = "%!PS-Adobe-3.0\n%%Pages: (atend)\n";
    int pages = 0;
    for (; text.size() < kProgramTextStep + kProgramTextStep / 2; ++pages)
        text += page;
    text += "%%Trailer\n%%Pages: " + QByteArray::number(pages) + "\n%%EOF\n";
    const std::unique_ptr<MappedFile> mapped = mappedText(dir, QStringLiteral("text.ps"), text);
    ASSERT_TRUE(mapped);
    const ProgramTextPages givenBack(*mapped);
    const DscState state = scanDscComments(mapped->bytes());
    EXPECT_EQ(state.pages.size(), pages);
    const qint64 resident = testsupport::PeakMemory::mappingResident(mapped->data());
    if (resident < 0)
        GTEST_SKIP() << "the resident size of a mapping cannot be read here";
    EXPECT_LT(resident, qint64(256) << 10);
}

} // namespace
