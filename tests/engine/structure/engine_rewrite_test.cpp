#include "rewrite_fixture.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace rewritetest;

namespace {

struct EngineCase {
    const char *label;
    const char *options; // begin_document options besides optimize and linearize
    int pages;           // blank pages; 0 for the imported pages below
    QString password;
    bool plainMetadata;
};

// Pages 1, 2, 2 again and 5 of a real document with embedded Type 1 and TrueType fonts and
// images, placed as imported pages: fonts and images are shared between pages.
const char importedPages[] = R"(doc = open_pdi_document /usr/share/doc/ghostscript/GS9_Color_Management.pdf -
p1 = open_pdi_page $doc 1 -
p2 = open_pdi_page $doc 2 -
p5 = open_pdi_page $doc 5 -
begin_page_ext 612 792 -
fit_pdi_page $p1 0 0 -
end_page_ext -
begin_page_ext 612 792 -
fit_pdi_page $p2 0 0 -
end_page_ext -
begin_page_ext 612 792 -
fit_pdi_page $p2 0 0 -
end_page_ext -
begin_page_ext 612 792 -
fit_pdi_page $p5 0 0 -
end_page_ext -
)";

// Runs a script of engine calls that writes the case's pages into path.
void writeWithEngine(const QString &path, const QString &options, int pages)
{
    QString script = QStringLiteral("begin_document %1 \"%2\"\n").arg(path, options);
    if (pages == 0)
        script += importedPages;
    for (int i = 0; i < pages; ++i)
        script += QStringLiteral("begin_page_ext %1 %2 -\nend_page_ext -\n").arg(200 + 10 * i).arg(300);
    script += "end_document -\n";
    const QString scriptPath = writeTemp(script.toUtf8(), QFileInfo(path).fileName() + ".script");
    const ToolResult run = runTool(TESKPROBE_PATH, {"engine-script", scriptPath});
    ASSERT_EQ(run.exitCode, 0) << run.output.constData();
    ASSERT_FALSE(run.output.contains("error")) << run.output.constData();
}

// Documents written by the engine with "optimize", "linearize" or both pass the checks with
// every password, come out linearized when asked, never larger when optimized, render as
// written without the options and keep a plain Metadata stream plain.
TEST(EngineRewrite, RewrittenDocumentsPassChecksAndRenderAsWritten)
{
    const EngineCase cases[] = {
        {"one-page", "", 1, {}, false},
        {"imported-pages", "", 0, {}, false},
        {"imported-pages-aes-128", "compatibility=1.6 userpassword=u masterpassword=o", 0, "u", false},
        {"many-pages", "", 6, {}, false},
        {"aes-128-tagged-plain-metadata",
         "compatibility=1.6 tagged=true userpassword=u masterpassword=o permissions={plainmetadata}", 3, "u", true},
        {"aes-128-tagged", "compatibility=1.6 tagged=true userpassword=u masterpassword=o", 2, "u", false},
        {"aes-256", "compatibility=2.0 userpassword=u masterpassword=o", 3, "u", false},
    };
    for (const EngineCase &c : cases) {
        for (const QString extra : {"linearize=true", "optimize=true", "linearize=true optimize=true"}) {
            const bool linearize = extra.contains("linearize");
            const QString label = QString(c.label) + "-" + QString(extra).replace(' ', '-');
            SCOPED_TRACE(label.toStdString());
            const QString plain = writeTemp({}, label + "-written.pdf");
            const QString linearized = writeTemp({}, label + "-linearized.pdf");
            writeWithEngine(plain, c.options, c.pages);
            writeWithEngine(linearized, QString(c.options) + " " + extra, c.pages);
            if (linearize)
                expectLinearized(linearized, c.password);
            else if (c.pages == 0) // the imported pages have equal objects to merge
                EXPECT_LT(QFileInfo(linearized).size(), QFileInfo(plain).size());
            else
                EXPECT_LE(QFileInfo(linearized).size(), QFileInfo(plain).size());
            expectQpdfCheckClean(linearized, c.password);
            if (!c.password.isEmpty())
                expectQpdfCheckClean(linearized, "o");
            expectSameRendering(plain, linearized, c.password);
            QFile file(linearized);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            const QByteArray bytes = file.readAll();
            if (c.plainMetadata) {
                EXPECT_TRUE(bytes.contains("stream\n<?xpacket begin=")) << "Metadata stream stays plain";
            } else if (!c.password.isEmpty()) {
                EXPECT_FALSE(bytes.contains("<?xpacket")) << "Metadata stream stays encrypted";
            }
        }
    }
}

} // namespace
