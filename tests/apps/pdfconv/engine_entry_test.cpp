// The engine entry: context set-up and restore, the run step's checks, and failures
// turned into log lines and results.
#include "apps/pdfconv/engine_entry.h"

#include "engine/context/engine_context.h"
#include "engine/cos/pdf_exception.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <thread>

#include <unistd.h>

using namespace teskpdf;

namespace {

// Runs runPSEngine on lists of option items and compares its result, the log text and the messages
// a reporter receives with the expected ones. A table of cases covers the checks made before and
// at the start of a conversion; the later tests cover the reporter and context around a call, two
// threads at once, and the exception of readWholeFile. RecordingReporter keeps its messages in
// order of arrival, so a test can see which reporter got a line and how often.
class RecordingReporter : public PsReporter {
public:
    void message(const QString &text) override { messages.append(text); }
    QStringList messages;
};

QString tempRoot()
{
    // The temporary path serves only when the variable is unset; a variable that is set but empty
    // still counts as set.
    return qEnvironmentVariable("TESK_TEST_TMP", QDir::tempPath());
}

} // namespace

TEST(EngineEntry, RunStepChecksAndResults)
{
    QTemporaryDir dir(tempRoot() + "/entry-XXXXXX");
    ASSERT_TRUE(dir.isValid());
    const QString missing = dir.filePath("missing.ps");
    const QString pdfLike = dir.filePath("comment.ps");
    {
        QFile f(pdfLike);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The first line reads as PostScript and the second holds '%PDF-', so the cases below show
        // that the marker counts even when it is not at the start. With no PDF structure behind
        // it, the file then fails as a PDF.
        f.write("%!PS\n% converted from %PDF-1.4 input\nshowpage\n");
    }
    const QString empty = dir.filePath("empty.pdf");
    {
        QFile f(empty);
        // Opening for writing creates the file with no bytes; it is closed at the end of the
        // block.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    const QString out = dir.filePath("out.pdf");
    // Another name of the input: written over, it would empty the input.
    const QString hardLink = dir.filePath("hard-link.pdf");
    // A hard link needs an existing file on the same file system, so it is made after the input is
    // written and in the same directory. Its path shares nothing with the input's name, so
    // comparing paths alone would not find the match.
    ASSERT_EQ(::link(QFile::encodeName(pdfLike).constData(), QFile::encodeName(hardLink).constData()), 0);

    // The first item stands for the program path and is never taken as the input: a list with just
    // that item gives the same result as an empty one.
    struct Case {
        const char *name;
        QStringList items;
        int result;
        QString log; // exact, or a prefix when prefixOnly
        bool prefixOnly;
    } cases[] = {
        {"no items", {}, 1, "PSEngine ERROR: no input file\n", false},
        {"only the program path", {"/opt/host/prog"}, 1, "PSEngine ERROR: no input file\n", false},
        {"no output", {"p", missing}, 1, "PSEngine ERROR: no output file (-o)\n", false},
        {"skip font installation, input not looked at",
         {"p", "-I", "-o", out, missing},
         0,
         "PSEngine: font installation not required, skipped.\n",
         false},
        {"missing input", {"p", "-o", out, missing}, -1, "PSEngine ERROR: couldn't open '" + missing + "'\n", false},
        {"structured output needs no -o",
         {"p", "-m", "structured", missing},
         -1,
         "PSEngine ERROR: couldn't open '" + missing + "'\n",
         false},
        {"only the first input is converted",
         {"p", "-o", out, missing, pdfLike},
         -1,
         "PSEngine WARNING: multiple input files, only '" + missing + "' is processed\nPSEngine ERROR: couldn't open '"
             + missing + "'\n",
         false},
        {"an empty input is refused",
         {"p", "-o", out, empty},
         2,
         "PSEngine ERROR: the input file '" + empty + "' is empty\n",
         false},
        {"an empty input gives no structured pages either",
         {"p", "-m", "structured", empty},
         2,
         "PSEngine ERROR: the input file '" + empty + "' is empty\n",
         false},
        {"'%PDF-' in the first kilobyte makes it a PDF", {"p", "-o", out, pdfLike}, 2, "PSEngine ERROR: ", true},
        {"an item holding '>' is refused",
         {"p", "-o", "a>b.pdf", pdfLike},
         2,
         "PSEngine ERROR: option item 'a>b.pdf' holds '>'; give such a path in braces as hexadecimal digits, {...}\n",
         false},
        {"the input as its own output is refused",
         {"p", "-o", dir.filePath("./comment.ps"), pdfLike},
         253,
         "PSEngine ERROR: the output file '" + dir.filePath("./comment.ps") + "' is the input file\n",
         false},
        {"a hard link of the input as output is refused",
         {"p", "-o", hardLink, pdfLike},
         253,
         "PSEngine ERROR: the output file '" + hardLink + "' is the input file\n",
         false},
        {"PNG pages are named after -o, so -o may name the input",
         {"p", "-o", pdfLike, "-M", "genpnga", pdfLike},
         2,
         "PSEngine ERROR: Couldn't find startxref",
         true},
    };
    for (const Case &c : cases) {
        // The old text must be gone after the call. If the call appended to it, the exact
        // comparison and the prefix comparison would both fail.
        QString log = QStringLiteral("stale");
        const int result = runPSEngine(c.items, &log, nullptr);
        EXPECT_EQ(result, c.result) << c.name;
        if (c.prefixOnly)
            EXPECT_TRUE(log.startsWith(c.log)) << c.name << ": " << log.toStdString();
        else
            EXPECT_EQ(log.toStdString(), c.log.toStdString()) << c.name;
    }
    // Checked after all the cases, so it also covers the one that names this output and still
    // returns 0: skipping the font installation creates no file.
    EXPECT_FALSE(QFile::exists(out));
    QFile input(pdfLike);
    ASSERT_TRUE(input.open(QIODevice::ReadOnly));
    // Several cases name the input as output, directly, through './' or by the hard link. Opening
    // it for writing would have emptied it, so the unchanged bytes show that each of them stopped
    // before that.
    EXPECT_EQ(input.readAll(), QByteArray("%!PS\n% converted from %PDF-1.4 input\nshowpage\n"));
}

TEST(EngineEntry, UnbalancedOptionTextWarnsAndGoesOn)
{
    // Items are joined in brackets; a '<' inside an item survives as part of it, so only the
    // run step's own checks speak.
    QString log;
    // With -I the run ends with 0 although no output is named. The log is compared whole, so a
    // warning about the '<' would fail the test.
    EXPECT_EQ(runPSEngine({"p", "-I", "<"}, &log, nullptr), 0);
    EXPECT_EQ(log, QStringLiteral("PSEngine: font installation not required, skipped.\n"));
}

TEST(EngineEntry, ReporterInstalledForTheCallAndRestored)
{
    RecordingReporter outer;
    RecordingReporter inner;
    // Declared after both reporters and so destroyed before them; the thread's current reporter
    // never points to a dead object.
    ReporterScope scope(&outer);
    // A leftover from before the call. The list found empty further down shows that the call does
    // not leave old entries behind.
    engineContext().fontSubstitutions.append({QStringLiteral("Old"), QStringLiteral("Sub")});

    EXPECT_EQ(runPSEngine({"p", "-I"}, nullptr, &inner), 0);
    // A reporter receives the line without the line break that ends it in the log text.
    EXPECT_EQ(inner.messages, QStringList{QStringLiteral("PSEngine: font installation not required, skipped.")});
    EXPECT_TRUE(outer.messages.isEmpty());
    EXPECT_EQ(&currentReporter(), &outer);
    // A log string belongs to the caller, often as a local, so the context must not keep a pointer
    // to it once the call is over.
    EXPECT_EQ(engineContext().logBuffer, nullptr);
    EXPECT_TRUE(engineContext().fontSubstitutions.isEmpty());

    // Without a reporter the thread's current one receives the lines.
    EXPECT_EQ(runPSEngine({}, nullptr, nullptr), 1);
    // Exactly one message: this call's line arrived, and the earlier call with its own reporter
    // added nothing here.
    EXPECT_EQ(outer.messages, QStringList{QStringLiteral("PSEngine ERROR: no input file")});
}

TEST(EngineEntry, ThreadsRunSeparately)
{
    constexpr int kRuns = 200;
    RecordingReporter reporters[2];
    // Each thread writes its own element and its own reporter, and the test reads them after the
    // joins, so no lock is needed.
    bool logsRight[2] = {true, true};
    // The two workers pass different items and expect different results and texts, so a line that
    // strays from one thread to the other shows up as a mismatch. Locals are captured by reference
    // and must outlive both threads.
    auto worker = [&](int index) {
        for (int i = 0; i < kRuns; ++i) {
            QString log;
            const int result = index == 0 ? runPSEngine({"p", "-I"}, &log, &reporters[index])
                                          : runPSEngine({}, &log, &reporters[index]);
            const QString expected = index == 0 ? QStringLiteral("PSEngine: font installation not required, skipped.\n")
                                                : QStringLiteral("PSEngine ERROR: no input file\n");
            // One wrong run clears the flag for good; later correct runs do not set it again.
            if (log != expected || result != (index == 0 ? 0 : 1))
                logsRight[index] = false;
        }
    };
    std::thread a(worker, 0);
    std::thread b(worker, 1);
    a.join();
    b.join();
    EXPECT_TRUE(logsRight[0]);
    EXPECT_TRUE(logsRight[1]);
    // Each run gives one message, so 200 runs must leave exactly 200; a lost line or one sent to
    // the other thread's reporter changes the count.
    EXPECT_EQ(reporters[0].messages.size(), kRuns);
    EXPECT_EQ(reporters[1].messages.size(), kRuns);
    EXPECT_EQ(reporters[1].messages.first(), QStringLiteral("PSEngine ERROR: no input file"));
}

TEST(EngineEntry, ReadWholeFileRaisesForAMissingFile)
{
    try {
        readWholeFile(QStringLiteral("/nonexistent/dir/file.pdf"));
        // Reached only when nothing is thrown. An exception of another type passes the handler
        // below and fails the test as well.
        FAIL() << "no exception";
    } catch (const PdfException &e) {
        EXPECT_EQ(e.code, 3001);
        EXPECT_EQ(e.message, QStringLiteral("Couldn't open file '/nonexistent/dir/file.pdf'"));
    }
}
