// CMap programs: the CMap text the sections become, the warnings, the records
// of defined and predefined CMaps, the code-to-Unicode tables, and the budgets that huge
// programs run into. Programs run as "teskprobe ps-run --document" runs them.
#include "engine/postscript/interp.h"
#include "engine/postscript/job_runner.h"
#include "ps_run_support.h"
#include "tests/support/require_tool.h"
#include "tests/support/tool_run.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

using teskprobe::PsRunOutcome;
using teskprobe::runPsProgram;
using namespace teskpdf;

namespace {

// The record of the CMap resource of that name; fails the test when there is none.
CMapResource resourceOf(Interp &interp, const char *name)
{
    // QHash-style value() calls give a default object when the category or the name is absent,
    // which is no dictionary, so both misses reach the same end iterator. Records are keyed by the
    // address of the dictionary body, not by name, so a resource found here still fails unless
    // endcmap registered that very dictionary.
    const PsObject dict = interp.resourceStore.value("CMap").value(name);
    const auto record = dict.isDict() ? interp.cmapResources.constFind(dict.dictionary.get())
                                      : interp.cmapResources.cend();
    if (record == interp.cmapResources.cend()) {
        // ADD_FAILURE records the failure without returning, so it works in a function that
        // returns a value. The empty record handed back has a null cmap, which callers that
        // dereference it must check first.
        ADD_FAILURE() << "no CMap record for " << name;
        return CMapResource();
    }
    return *record;
}

// Keeps three outcomes apart: no table at all, a table without the code, and a code that is
// present with empty text, which comes back as an empty string.
QString codeText(const CMapResource &record, quint32 code)
{
    return record.codeTable ? record.codeTable->value(code, QStringLiteral("<none>")) : QStringLiteral("<no table>");
}

// A CMap program around the body: dictionary, begincmap, body, endcmap, defined as /T.
QByteArray cmapProgram(const char *body)
{
    // The body runs with two dictionaries open, the procedure set and the CMap's own, and the two
    // closing "end"s pop them. CMapName is executed after endcmap, so it yields the /T defined in
    // the CMap's dictionary. The wrapper leaves no operands of its own: whatever remains on the
    // stack comes from the body or from code appended by the caller.
    return QByteArray("/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /T def ") + body
           + " endcmap CMapName currentdict /CMap defineresource pop end end";
}

// One row of the table below: a job, and all that it must leave behind. Stack and log are compared
// whole, so an extra operand or an extra warning fails the row just as a missing one does.
struct CMapCase {
    const char *name;
    QByteArray program;
    // Operands from the bottom of the stack to the top, joined by spaces.
    const char *stack;
    const char *log;
    // Looks into the interpreter's state after the run; null when stack and log already tell
    // everything.
    std::function<void(Interp &)> check;
};

TEST(PsCMapProgram, SectionsWarningsAndRecords)
{
    // The text names the kind of section that failed first. In the row where a cidrange group and
    // later a cidchar group are bad, this one line is still the whole log.
    const char *malformed = "PSEngine WARNING: malformed CMap: entries of cidrange left out";
    const std::vector<CMapCase> cases = {
        {"cidrange entries become lines between the section's keywords",
         "begincmap 2 begincidrange <8140> <817e> 633 <8180> <81ac> 696 endcidrange", "", "",
         [](Interp &in) {
             // The operand count before the begin keyword is not copied to the text. The program
             // stops without endcmap, so the collected text is still there to read.
             EXPECT_EQ(in.cmapText.toStdString(), "begincidrange\n<8140> <817e> 633\n<8180> <81ac> 696\nendcidrange\n");
         }},
        {"a CID beyond 65535 or given as a string drops its group; the warning comes once per job",
         "9 begincmap 1 begincidrange <00> <01> 70000 <02> <03> 5 endcidrange "
         "1 begincidrange <00> <01> (x) endcidrange 1 begincidchar <04> (y) endcidchar",
         "9", malformed,
         [](Interp &in) { EXPECT_EQ(in.cmapText.toStdString(), "begincidrange\n<02> <03> 5\nendcidrange\n"); }},
        {"codes must be strings of 1 to 4 bytes",
         "begincmap 1 begincidrange () <00> 1 <0000000000> <00> 2 /n <00> 3 endcidrange", "", malformed,
         [](Interp &in) { EXPECT_TRUE(in.cmapText.isEmpty()); }},
        {"five operands: one line, the two left over are malformed",
         "begincmap 2 begincidrange <20> <7e> 1 <80> <ff> endcidrange", "", malformed,
         [](Interp &in) { EXPECT_EQ(in.cmapText.toStdString(), "begincidrange\n<20> <7e> 1\nendcidrange\n"); }},
        {"usefont 1 drops the CID sections only",
         "begincmap 1 usefont 1 begincidrange <20> <7e> 1 endcidrange 1 begincodespacerange <00> <ff> endcodespacerange",
         "", "PSEngine WARNING: CMap: 'usefont' other than 0 is not supported, those codes draw nothing",
         [](Interp &in) {
             // The dropped section leaves no trace, not even its begin and end keywords.
             EXPECT_EQ(in.cmapText.toStdString(), "begincodespacerange\n<00> <ff>\nendcodespacerange\n");
         }},
        {"a section cuts the stack back to its begin keyword, even when its base is gone",
         "1 2 begincmap 5 begincidchar <01> 3 endcidchar 3 begincidchar clear <02> 4 endcidchar 8", "(\\002) 4 8", "",
         [](Interp &in) { EXPECT_EQ(in.cmapText.toStdString(), "begincidchar\n<01> 3\nendcidchar\n"); }},
        {"WMode 1 makes the defined CMap vertical; sections in any order",
         cmapProgram("/WMode 1 def 1 begincidrange <0000> <00ff> 10 endcidrange "
                     "1 begincodespacerange <0000> <ffff> endcodespacerange")
             + " /T /CMap findresource /WMode get",
         "1", "",
         [](Interp &in) {
             const CMapResource t = resourceOf(in, "T");
             ASSERT_TRUE(t.cmap);
             EXPECT_EQ(t.cmap->wmode, 1);
             // The second argument is the code's length in bytes. The range starts at code 0 with
             // CID 10, so 0x42 (66) gives 76, although the codespace was declared after the range.
             EXPECT_EQ(t.cmap->lookup(0x0042, 2), 10 + 0x42);
             // endcmap has consumed the collected text, so the next CMap of the job starts from
             // nothing.
             EXPECT_TRUE(in.cmapText.isEmpty());
         }},
        {"usecmap of a predefined CMap makes it a resource and the parent",
         cmapProgram("/UniJIS-UCS2-H usecmap") + " /UniJIS-UCS2-H /CMap resourcestatus", "0 0 true", "",
         [](Interp &in) {
             const CMapResource t = resourceOf(in, "T");
             ASSERT_TRUE(t.cmap && t.cmap->parent);
             EXPECT_EQ(t.cmap->parent->name.toStdString(), "UniJIS-UCS2-H");
             // T has no ranges of its own, so its CID for 0x3042 can only be found through the
             // parent.
             EXPECT_EQ(t.cmap->lookup(0x3042, 2), resourceOf(in, "UniJIS-UCS2-H").cmap->lookup(0x3042, 2));
         }},
        {"usecmap of an unknown name warns once with the name; no parent",
         cmapProgram("(No\\nSuch) cvn usecmap /T2 usecmap (No\\nSuch) cvn usecmap"), "",
         "PSEngine WARNING: CMap: unknown base CMap 'No\\x0aSuch'\n"
         "PSEngine WARNING: CMap: unknown base CMap 'T2'",
         [](Interp &in) {
             // The bad name is used twice with another one in between, yet each name is reported
             // once; its newline is logged as \x0a, which keeps the warning on one line. The CMap
             // itself is still defined.
             ASSERT_TRUE(resourceOf(in, "T").cmap);
             EXPECT_FALSE(resourceOf(in, "T").cmap->parent);
         }},
        {"bf sections give the code table (text as fonts), not CMap text",
         cmapProgram("2 beginbfrange <0041> <0043> <0061> <0100> <0101> [<00DF> (x) <D835DC00>] endbfrange "
                     "2 beginbfchar <20> <0020002000> <21> /x endbfchar"),
         "", "",
         [](Interp &in) {
             // With a string as the target, the text advances with the code: 0x41 gives U+0061,
             // 0x42 gives U+0062 and 0x43 gives U+0063.
             const CMapResource t = resourceOf(in, "T");
             EXPECT_EQ(codeText(t, 0x41), QStringLiteral("a"));
             EXPECT_EQ(codeText(t, 0x42), QStringLiteral("b"));
             EXPECT_EQ(codeText(t, 0x43), QStringLiteral("c"));
             // With an array as the target, each code takes the element at its offset. The range
             // has two codes, so the third element, <D835DC00>, is never used.
             EXPECT_EQ(codeText(t, 0x100), QStringLiteral("\u00df"));
             // Targets are read as 16-bit units. The single byte of (x) makes no unit, so the code
             // is entered with empty text instead of being left out.
             EXPECT_EQ(codeText(t, 0x101), QString());
             // Five bytes make two units, two spaces, and the odd last byte is dropped.
             EXPECT_EQ(codeText(t, 0x20), QStringLiteral("  "));
             // A name is no valid target for a bfchar, so unlike 0x101 this code gets no entry.
             EXPECT_EQ(codeText(t, 0x21), QStringLiteral("<none>"));
             // Codes 0x41 to 0x43, 0x100, 0x101 and 0x20.
             EXPECT_EQ(t.codeTable->size(), 6);
             EXPECT_EQ(t.cmap->cidRanges.size(), 0);
         }},
        {"a child's bf mappings leave its parent's table unchanged",
         QByteArray("/CIDInit /ProcSet findresource begin 12 dict begin begincmap "
                    "1 beginbfchar <01> <0041> endbfchar endcmap /P currentdict /CMap defineresource pop end "
                    "12 dict begin begincmap /P usecmap 1 beginbfchar <02> <0042> endbfchar endcmap "
                    "/C currentdict /CMap defineresource pop end end"),
         "", "",
         [](Interp &in) {
             EXPECT_EQ(resourceOf(in, "P").codeTable->size(), 1);
             // The child's table holds the parent's code 1 as well as its own code 2, so a lookup
             // in it need not walk up to the parent.
             EXPECT_EQ(resourceOf(in, "C").codeTable->size(), 2);
             EXPECT_EQ(codeText(resourceOf(in, "C"), 1), QStringLiteral("A"));
             // The parent is the same CMap object that P's record holds, not an equal copy.
             EXPECT_EQ(resourceOf(in, "C").cmap->parent, resourceOf(in, "P").cmap);
         }},
        {"predefined CMaps are found without a program, and fonts name them",
         "/Identity-H /CMap findresource /CMapName get /Identity-V /CMap findresource /WMode get "
         "/UniJIS-UCS2-H /CMap findresource /CMapType get",
         "/Identity-H 1 1", "",
         [](Interp &in) {
             // A font may give its CMap as a name or as a dictionary; both forms go through the
             // same lookup here.
             PsObject font = PsObject::makeDict();
             font.dictPut("CMap", PsObject::makeName("90ms-RKSJ-H"));
             const PsCMapPtr cmap = in.fontCMap(font);
             ASSERT_TRUE(cmap);
             EXPECT_EQ(cmap->name.toStdString(), "90ms-RKSJ-H");
             // Resolving the name for a font also enters the predefined CMap in the resource
             // store, as findresource would.
             EXPECT_TRUE(in.resourceStore.value("CMap").contains("90ms-RKSJ-H"));
             font.dictPut("CMap", in.resourceStore.value("CMap").value("Identity-V"));
             // The dictionary of Identity-V leads to the shared vertical identity CMap.
             EXPECT_EQ(in.fontCMap(font), identityCMap(true));
             font.dictPut("CMap", PsObject::makeName("Unknown-H"));
             EXPECT_FALSE(in.fontCMapResource(font));
         }},
        {"the procedure set binds its 18 names to the operators",
         "/CIDInit /ProcSet findresource dup length exch /endnotdefchar get type", "18 /operatortype", "", nullptr},
        {"a job's own CMap of a predefined name is the one found",
         QByteArray(
             "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /Identity-H def "
             "1 begincidrange <0000> <ffff> 5 endcidrange endcmap "
             "CMapName currentdict /CMap defineresource pop end end /Identity-H /CMap findresource /CMapName get"),
         "/Identity-H", "",
         [](Interp &in) {
             const CMapResource own = resourceOf(in, "Identity-H");
             ASSERT_TRUE(own.cmap);
             // The job's range starts at CID 5, so code 1 gives 6; the predefined identity mapping
             // would give 1.
             EXPECT_EQ(own.cmap->lookup(1, 2), 6);
         }},
    };
    for (const CMapCase &c : cases) {
        SCOPED_TRACE(c.name);
        // The fifth argument selects document mode. A failed ASSERT inside check returns from that
        // lambda only, so the comparisons below still run and report.
        const PsRunOutcome outcome = runPsProgram(c.program, nullptr, nullptr, nullptr, true, c.check);
        EXPECT_FALSE(outcome.aborted);
        EXPECT_EQ(outcome.stackForms().join(QLatin1Char(' ')).toStdString(), std::string(c.stack));
        EXPECT_EQ(outcome.logLines.join(QLatin1Char('\n')).toStdString(), std::string(c.log));
    }
}

// A page-mode or EPS job (text drawn as outlines) runs CMap programs as a document-mode job
// does: the procedure set, the sections and the predefined CMaps are there.
TEST(PsCMapProgram, PageModeDefinesCMapsToo)
{
    // The same call as in the table above, but with false for document mode.
    const PsRunOutcome outcome = runPsProgram(
        cmapProgram("1 begincodespacerange <00> <ff> endcodespacerange 1 begincidrange <20> <7e> 100 endcidrange")
            + " /T /CMap findresource /CMapName get /Identity-H /CMap findresource /WMode get",
        nullptr, nullptr, nullptr, false, [](Interp &in) {
            const CMapResource t = resourceOf(in, "T");
            ASSERT_TRUE(t.cmap);
            // 0x41 lies 33 codes after 0x20, and the range starts at CID 100.
            EXPECT_EQ(t.cmap->lookup(0x41, 1), 133);
        });
    EXPECT_EQ(outcome.logLines.join(QLatin1Char('\n')).toStdString(), "");
    EXPECT_EQ(outcome.stackForms().join(QLatin1Char(' ')).toStdString(), "/T 0");
}

TEST(PsCMapProgram, BfSectionsAreDroppedWithTextAsOutlines)
{
    Interp interp;
    // The trailing 1 and 2 are markers that the wrapper leaves on the stack.
    interp.program = cmapProgram("1 beginbfrange <0041> <0043> <0061> endbfrange 1 2");
    setUpDocumentJob(interp, false);
    fillSystemDict(interp);
    interp.run();
    EXPECT_FALSE(resourceOf(interp, "T").codeTable);
    // Only the markers remain, so the dropped section still took its operands off the stack.
    EXPECT_EQ(interp.operandStack.size(), 2u);
}

// A CMap dictionary that holds itself, registered by endcmap with or without defineresource,
// is freed with the interpreter, and what the CMaps and code tables were charged is released.
TEST(PsCMapProgram, RecordsEndWithTheInterpreter)
{
    const std::int64_t before = psPayloadBytes();
    {
        // The inner scope destroys the interpreter before the last comparison.
        Interp interp;
        // Each dictionary stores itself under /me, a cycle that reference counting alone would
        // never free. The first is registered by endcmap only, the second is also defined as /K.
        interp.program = "/CIDInit /ProcSet findresource begin "
                         "4 dict begin currentdict /me currentdict put begincmap 1 beginbfchar <01> <0041> endbfchar "
                         "1 begincidrange <00> <ff> 1 endcidrange endcmap end "
                         "4 dict begin currentdict /me currentdict put begincmap /UniJIS-UCS2-H usecmap endcmap "
                         "/K currentdict /CMap defineresource pop end end";
        setUpDocumentJob(interp, true);
        fillSystemDict(interp);
        interp.run();
        // The two dictionaries of the program, and UniJIS-UCS2-H, which usecmap brought in.
        EXPECT_EQ(interp.cmapResources.size(), 3);
        // Proves that something was charged, without which the equality after the scope would say
        // nothing.
        EXPECT_GT(psPayloadBytes(), before);
    }
    EXPECT_EQ(psPayloadBytes(), before);
}

TEST(PsCMapProgram, HugeProgramsEndAtTheBudgets)
{
    // Each bfrange enters 65,536 codes: a code counts toward the operator budget.
    PsJobLimits operators;
    // Thirty passes enter 1,966,080 codes and the thirty-first goes past two million, long before
    // the 100 repeats are done. The passes write the same codes again, so the table itself stops
    // growing after the first.
    operators.operatorBudget = 2'000'000;
    const PsRunOutcome ranges = runPsProgram(
        cmapProgram("100 { 1 beginbfrange <0000> <ffff> <0041> endbfrange } repeat"), &operators, nullptr, nullptr,
        true);
    EXPECT_TRUE(ranges.aborted);
    EXPECT_TRUE(ranges.logLines.last().contains(QStringLiteral("budget of 2000000 executed operators")))
        << ranges.logLines.last().toStdString();

    // The code table of a CMap counts toward live bytes.
    PsJobLimits memory;
    memory.memoryBudget = 8'000'000;
    // The loop variable is the first byte of three-byte codes, so the four passes enter different
    // codes, 262,144 in all, and the table grows with each pass.
    const PsRunOutcome table = runPsProgram(
        cmapProgram("0 1 3 { /i exch def 1 beginbfrange 3 string dup 0 i put 3 string dup 0 i put dup 1 255 put "
                    "dup 2 255 put <0041> endbfrange } for"),
        &memory, nullptr, nullptr, true);
    EXPECT_TRUE(table.aborted);

    // So do the ranges of defined CMaps: 80 CMaps of 10,000 distinct cidrange entries each.
    const PsRunOutcome cids = runPsProgram(
        "/CIDInit /ProcSet findresource begin /s { 2 string dup 0 3 index -8 bitshift put dup 1 4 -1 roll 255 and put } def "
        "80 { 4 dict begin begincmap 0 1000 9999 { /i exch def 1000 begincidrange i 1 i 999 add { s dup 7 } for endcidrange } for "
        "endcmap end } repeat end",
        &memory, nullptr, nullptr, true);
    // The procedure s turns a number into a two-byte string, high byte first. Every entry covers
    // one code and maps it to CID 7, so neighbours do not form one longer range. The CMaps are
    // never named by defineresource; their records from endcmap are what keeps the ranges alive.
    EXPECT_TRUE(cids.aborted);
    // Asking for "bytes" tells the memory budget from the operator budget, whose message also
    // contains "budget".
    EXPECT_TRUE(cids.logLines.last().contains(QStringLiteral("budget"))
                && cids.logLines.last().contains(QStringLiteral("bytes")))
        << cids.logLines.last().toStdString();
}

// The CMap programs that pdftops writes into a level-3 prolog run through the probe in document
// mode: no operator is unknown and no resource undefined, and the program's own Identity CMaps
// replace the predefined ones.
TEST(PsCMapProgram, RealPrologThroughProbe)
{
    const QString source = QStringLiteral("/usr/share/doc/zlib1g-dev/crc-doc.1.0.pdf.gz");
    if (!QFile::exists(source))
        TESK_SKIP_MISSING() << "zlib1g-dev's crc-doc.1.0.pdf.gz is not installed";
    QTemporaryDir dir(QString::fromLocal8Bit(qgetenv("TESK_TEST_TMP")) + QStringLiteral("/pscmap-XXXXXX"));
    ASSERT_TRUE(dir.isValid());
    const testsupport::ToolResult pdf = testsupport::runTool(QStringLiteral("gzip"), {QStringLiteral("-dc"), source});
    ASSERT_EQ(pdf.exitCode, 0);
    // The two dashes make pdftops read the unpacked PDF from its standard input and write the
    // PostScript to its standard output.
    const testsupport::ToolResult ps = testsupport::runTool(
        QStringLiteral("pdftops"), {QStringLiteral("-level3"), QStringLiteral("-"), QStringLiteral("-")}, pdf.out);
    ASSERT_EQ(ps.exitCode, 0);
    // Only the prolog is run. The page descriptions after it are cut off, so the stack at the end
    // shows just the queries appended below.
    const qsizetype begin = ps.out.indexOf("%%BeginProlog");
    const qsizetype end = ps.out.indexOf("%%EndProlog");
    ASSERT_TRUE(begin >= 0 && end > begin);
    QByteArray prolog = ps.out.mid(begin, end - begin);
    // Guards the premise: without a CMap program in the prolog, the predefined CMaps alone would
    // answer the queries.
    ASSERT_TRUE(prolog.contains("begincmap"));
    prolog +=
        "\n/Identity-V /CMap findresource /CIDSystemInfo get /Ordering get /Identity-V /CMap findresource /WMode get"
        "\n/UniJIS-UCS2-H /CMap findresource /CMapName get\n";
    const QString path = dir.path() + QStringLiteral("/prolog.ps");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(prolog);
    // Closing flushes the data, which the probe reads from another process.
    file.close();

    const testsupport::ToolResult run = testsupport::runTool(
        QStringLiteral(TESKPROBE_PATH), {QStringLiteral("ps-run"), QStringLiteral("--document"), path});
    EXPECT_EQ(run.exitCode, 0);
    // The whole output is compared, so an operand left behind by the prolog would show up here
    // too.
    EXPECT_EQ(run.out.toStdString(), "stack\n(Identity)\n1\n/UniJIS-UCS2-H\n");
}

} // namespace
