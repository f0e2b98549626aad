// teskprobe engine-script: the engine driven from a script, checked with qpdf and pdfinfo.
#include "pdf_test_support.h"

#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace enginetest;

namespace {

// Writes script text to a file in the test's own folder and hands it to teskprobe, then checks the
// printed result lines, the exit code and the PDF. Two kinds of failure are kept apart: an engine
// error becomes a result line and the run goes on to exit code 0, while a fault in the script
// itself ends the run with code 2 and a line number on stderr. The tests pass paths in through the
// script text, so nothing is shared between them.
ToolResult runScript(QTemporaryDir &dir, const QString &script)
{
    const QString path = dir.filePath("script.txt");
    writeFile(path, script.toUtf8());
    return runTool(TESKPROBE_PATH, {"engine-script", path});
}

} // namespace

TEST(EngineScript, ThreePageDocument)
{
    auto dir = makeTempDir();
    const QString pdf = dir->filePath("three.pdf");
    const ToolResult run = runScript(
        *dir, QStringLiteral(R"(# default A4, landscape by size, cropbox and rotation changed at the end
begin_document %1 "compatibility=1.5 viewerpreferences={fitwindow}"
begin_page_ext 0 0 -
end_page_ext -
begin_page_ext 842 595 -
end_page_ext -
begin_page_ext 0 0 "cropbox={20 30 400 500} rotate=90"
end_page_ext rotate=180
end_document -
)")
                  .arg(pdf));
    ASSERT_EQ(run.exitCode, 0) << run.err.constData();
    // The script's comment line prints nothing; begin_document gives 1 and the seven other calls
    // give ok.
    EXPECT_EQ(run.out, "1\nok\nok\nok\nok\nok\nok\nok\n");

    const ToolResult check = runTool("qpdf", {"--check", pdf});
    EXPECT_EQ(check.exitCode, 0) << check.out.constData();
    const QString info = QString::fromUtf8(runTool("pdfinfo", {"-box", "-f", "1", "-l", "3", pdf}).out);
    // Size 0 0 must come out as 595 x 842. Page 3 is opened with rotate=90 and closed with
    // rotate=180, so the later value has to win while its crop box stays.
    for (const char *pattern : {"Producer: +TESK PDFEngine 12\\.0\\.0\n", "PDF version: +1\\.5\n", "Pages: +3\n",
                                "Page +1 size: +595 x 842 pts", "Page +2 size: +842 x 595 pts", "Page +3 rot: +180\n",
                                "Page +3 MediaBox: +0\\.00 +0\\.00 +595\\.00 +842\\.00\n",
                                "Page +3 CropBox: +20\\.00 +30\\.00 +400\\.00 +500\\.00\n", "Page +1 rot: +0\n"}) {
        EXPECT_TRUE(QRegularExpression(pattern).match(info).hasMatch()) << pattern << "\n" << info.toStdString();
    }
}

TEST(EngineScript, ResultsErrorsAndKeptValues)
{
    auto dir = makeTempDir();
    // The lambda returns the bytes, so it has to use EXPECT_TRUE: the ASSERT macros need a
    // function returning void.
    writeFile(dir->filePath("profile.icc"), [] {
        QFile file("/usr/share/color/icc/ghostscript/default_gray.icc");
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        return file.readAll();
    }());
    const QString saved = dir->filePath("memory.pdf");
    const ToolResult run = runScript(*dir, QStringLiteral(R"(begin_page_ext 0 0 -
begin_document - "errorpolicy=legacy pdfa=PDF/A-2b"
create_pvf /memfs/gray.icc @%1 -
create_pvf /memfs/gray.icc "" -
intent = load_iccprofile /memfs/gray.icc usage=outputintent
space = load_iccprofile /memfs/gray.icc -
again = load_iccprofile /memfs/gray.icc -
delete_pvf /memfs/gray.icc
load_iccprofile /memfs/gray.icc -
begin_page_ext 0 0 "width=a4"
begin_page_ext 0 0 -
end_page_ext -
end_document -
save_result %2
begin_document %3/no/such/folder/out.pdf "errorpolicy=return"
lasterror
n = delete_pvf /memfs/none
create_pvf $n - -
create_pvf $n "-" -
)")
                                               .arg(dir->filePath("profile.icc"), saved, dir->path()));
    ASSERT_EQ(run.exitCode, 0) << run.err.constData();
    const QStringList lines = QString::fromUtf8(run.out).split('\n');
    // 19 calls print one line apiece, and the split adds an empty string after the last newline.
    // The size is asserted first because the indexes below rely on it.
    ASSERT_EQ(lines.size(), 20) << run.out.constData();
    EXPECT_EQ(lines[0], "error 1002 Function begin_page_ext() must not be called in 'object' scope");
    EXPECT_EQ(lines[1], "1");
    EXPECT_EQ(lines[2], "ok");
    EXPECT_EQ(lines[3], "error 2110 PVF file '/memfs/gray.icc' already exists");
    EXPECT_GT(lines[4].toInt(), 0);
    EXPECT_GT(lines[5].toInt(), 0);
    EXPECT_EQ(lines[6], lines[5]); // the cached colour space
    EXPECT_EQ(lines[7], "1");
    EXPECT_EQ(lines[8], lines[5]); // still cached after the file is gone
    EXPECT_EQ(lines[9], "error 2102 Illegal float value 'a4' for option 'width'");
    // With errorpolicy=return the failed begin_document is an ordinary result of -1, and lasterror
    // on the next line gives the reason.
    EXPECT_EQ(lines[14], "-1");
    EXPECT_EQ(lines[15],
              QStringLiteral("3000 Couldn't create output file '%1/no/such/folder/out.pdf': No such file or directory")
                  .arg(dir->path()));
    // Deleting a virtual file that was never created still gives 1, and that result is what $n
    // holds.
    EXPECT_EQ(lines[16], "1");
    EXPECT_EQ(lines[17], "ok");
    EXPECT_EQ(lines[18], "error 2110 PVF file '1' already exists"); // $n stood for the kept result
    EXPECT_EQ(runTool("qpdf", {"--check", saved}).exitCode, 0);
}

TEST(EngineScript, DestroyedEngineLeavesNoPartialFile)
{
    auto dir = makeTempDir();
    const QString pdf = dir->filePath("partial.pdf");
    // The script ends with the page and document still open, which is no error for the run but
    // must leave no file at the target path.
    const ToolResult run = runScript(*dir, QStringLiteral("begin_document %1 -\nbegin_page_ext 0 0 -\n").arg(pdf));
    EXPECT_EQ(run.exitCode, 0) << run.err.constData();
    EXPECT_FALSE(QFile::exists(pdf));
}

TEST(EngineScript, ScriptErrorsStopTheRun)
{
    auto dir = makeTempDir();
    for (const char *script :
         {"no_such_call -\n", "end_document\n", "begin_page_ext x 0 -\n", "create_pvf a @/nonexistent/file -\n",
          "delete_pvf $unknown\n", "begin_document \"unterminated\n"}) {
        SCOPED_TRACE(script);
        const ToolResult run = runScript(*dir, QString::fromUtf8(script));
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_TRUE(run.err.contains("line 1: ")) << run.err.constData();
    }
}
