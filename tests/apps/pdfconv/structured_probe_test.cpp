// The structured output through the engine entry, as the probe's structured command prints it:
// every reporter call with its arguments, the result and the log.
#include "conv_run.h"
#include "tests/engine/cos/test_support.h"
#include "tests/support/tool_run.h"

#include <gtest/gtest.h>

namespace {

TEST(StructuredProbe, RecordsResultAndLog)
{
    convrun::ScratchDir dir(QStringLiteral("structured-probe"));
    teskpdf::testing::TestPdf pdf;
    pdf.objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
    pdf.objects[2] = "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>";
    pdf.objects[3] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 20 10] /Contents 5 0 R >>";
    pdf.objects[4] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 20 10] >>";
    pdf.objects[5] = "<< /Length 27 >>\nstream\n0.5 g 1 2 3 4 re f BT ET\n\nendstream";
    const QString file = dir.write(QStringLiteral("in.pdf"), pdf.build());
    const testsupport::ToolResult run = testsupport::runTool(
        QStringLiteral(TESKPROBE_PATH), {QStringLiteral("structured"), file, QStringLiteral("--layout"),
                                         QStringLiteral("2.5"), QStringLiteral("--cancel-at"), QStringLiteral("2"),
                                         QStringLiteral("-M"), QStringLiteral("psdocument")});
    ASSERT_EQ(run.exitCode, 0) << run.err.constData();
    EXPECT_EQ(run.out.toStdString(),
              "2 progress 0\n"
              "36 marker \"PageMediaBox 0.0000 0.0000 20.0000 10.0000\"\n"
              "9 pageSize 20 10\n7 pageBegin 1\n37 wantsTextStructure\n40 pageInfo 1 20 10\n"
              "36 marker \"TPY: ca 1.0000\"\n36 marker \"TPY: CA 1.0000\"\n13 setOpacity 100\n"
              "11 setColor 4 0 0 0 0.5\n21 pathReset 0 0\n20 pathBegin 0 5\n23 moveTo 1 2\n24 lineTo 4 2\n"
              "24 lineTo 4 6\n24 lineTo 1 6\n24 lineTo 1 2\n26 closePath 0\n22 pathEnd\n"
              "36 marker \"TXT_BEGIN\"\n36 marker \"TXT_END\"\n37 wantsTextStructure\n41 pageInfoEnd\n8 pageEnd\n"
              "2 progress 50\nresult 0\n");

    const QString missing = dir.path(QStringLiteral("missing.pdf"));
    const testsupport::ToolResult failed =
        testsupport::runTool(QStringLiteral(TESKPROBE_PATH), {QStringLiteral("structured"), missing});
    EXPECT_EQ(failed.out.toStdString(), "1 message \"PSEngine ERROR: couldn't open '" + missing.toStdString()
                                            + "'\"\nresult -1\nlog PSEngine ERROR: couldn't open '"
                                            + missing.toStdString() + "'\n");
}

} // namespace
