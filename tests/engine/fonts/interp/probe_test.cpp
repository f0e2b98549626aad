// teskprobe cmap and substitute-font, as the scripts and other tests call them.
#include "tests/support/tool_run.h"

#include <QTemporaryDir>
#include <QFile>

#include <gtest/gtest.h>

namespace {

using testsupport::runTool;

TEST(ProbeCMap, PrintsCodesCidsAndTexts)
{
    QTemporaryDir dir;
    const QString program = dir.filePath(QStringLiteral("prog.cmap"));
    QFile file(program);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("/WMode 1 def 1 begincodespacerange <00> <ff> endcodespacerange 1 begincidchar <41> 61 endcidchar");
    file.close();

    struct Case {
        QStringList args;
        int exitCode;
        QByteArray out;
    };
    const Case cases[] = {
        {{"90ms-RKSJ-H", "8140824F81"},
         0,
         "cmap 90ms-RKSJ-H ordering Japan1 wmode 0 identity 0 unicode 0\ncode 8140 cid 633 text U+3000\n"
         "code 824F cid 780 text U+FF10\ncode 81 cid 0 text U+FFFD\n"},
        {{"Identity-V", "0041"}, 0, "cmap Identity-V ordering - wmode 1 identity 1 unicode 0\ncode 0041 cid 65 text -\n"},
        {{"@" + program, "41"}, 0, "cmap - ordering - wmode 1 identity 0 unicode 0\ncode 41 cid 61 text -\n"},
        {{"No-Such-CMap", "00"}, 1, "none\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        QStringList args{QStringLiteral("cmap")};
        args += c.args;
        const auto run = runTool(QStringLiteral(TESKPROBE_PATH), args);
        EXPECT_EQ(run.exitCode, c.exitCode);
        EXPECT_EQ(run.out, c.out);
    }
}

} // namespace
