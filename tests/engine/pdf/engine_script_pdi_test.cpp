// teskprobe engine-script with imported pages: results, errors and the written file.
#include "pdf_test_support.h"

#include <gtest/gtest.h>

using namespace enginetest;

// Runs teskprobe twice from the same script path: the first script makes the engine write a
// rotated page with an output intent, the second imports that page into a new document. Failing
// calls are expected as result lines between the good ones, so the second run must still exit with
// 0. Its printed results and the written file are then checked against each other.
TEST(EngineScriptPdi, OpenInfoPlaceAndCopyIntent)
{
    auto dir = makeTempDir();
    const QString source = dir->filePath("source.pdf");
    const QString output = dir->filePath("out.pdf");
    // The source: one rotated page written by the engine itself.
    const QString script = dir->filePath("script.txt");
    writeFile(script, QStringLiteral(R"(begin_document %1 "pdfx=PDF/X-4"
load_iccprofile /usr/share/color/icc/ghostscript/default_cmyk.icc usage=outputintent
begin_page_ext 300 200 rotate=90
end_page_ext -
end_document -
)")
                          .arg(source)
                          .toUtf8());
    ASSERT_EQ(runTool(TESKPROBE_PATH, {"engine-script", script}).exitCode, 0);

    writeFile(script, QStringLiteral(R"(begin_document %1 -
d = open_pdi_document %2 -
open_pdi_document %3/none.pdf -
lasterror
p = open_pdi_page $d 1 pdiusebox=media
info_pdi_page $p width -
info_pdi_page $p rotate -
info_pdi_page $p Width -
process_pdi $d -1 action=copyoutputintent
begin_page_ext 200 300 -
fit_pdi_page $p 0 0 -
info_pdi_page $p xid -
fit_pdi_page $p 0 0 "fitmethod=stretch"
end_page_ext -
close_pdi_page $p
info_pdi_page $p width -
close_pdi_document $d
end_document -
)")
                          .arg(output, source, dir->path())
                          .toUtf8());
    const ToolResult run = runTool(TESKPROBE_PATH, {"engine-script", script});
    ASSERT_EQ(run.exitCode, 0) << run.err.constData();
    // The 300 x 200 page turned by 90 reports width 200, and the page handle is 0 just like the
    // document handle.
    const QString expected = QStringLiteral(
        "1\n0\n-1\n3002 Couldn't find file '%1/none.pdf' in open_pdi_document()\n0\n200\n90\n"
        "error 2101 Unknown keyword 'Width' in info_pdi_page()\n1\nok\nok\n%2\n"
        "error 2102 Illegal keyword 'stretch' for option 'fitmethod'\nok\nok\n"
        "error 1003 Invalid PDI page handle 0\nok\nok\n");
    const PdfJson json = readPdfJson(output);
    const QJsonObject page = json.pages().value(0);
    // The form's object number isn't known beforehand, so the printed xid is compared with what
    // /P0 refers to in the page's resources.
    const int form = refNum(json.dict(json.dict(page.value("/Resources")).value("/XObject")).value("/P0"));
    EXPECT_EQ(QString::fromUtf8(run.out), expected.arg(dir->path()).arg(form));
    EXPECT_EQ(json.catalog().value("/OutputIntents").toArray().size(), 1);
    EXPECT_EQ(runTool("qpdf", {"--check", output}).exitCode, 0);
}
