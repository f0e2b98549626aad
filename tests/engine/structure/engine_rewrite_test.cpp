#include "rewrite_fixture.h"

#include <QFile>
#include <QFileInfo>
#include <QImage>

#include <gtest/gtest.h>

using namespace rewritetest;

namespace {

struct EngineCase {
    const char *label;
    const char *options; // begin_document options besides optimize and linearize
    QString pages;       // the script lines between begin_document and end_document
    QString password;
    bool plainMetadata;
    bool optimizerGains; // the document has equal objects to merge
    int images = 0;      // image objects left after optimizing; 0: not counted
};

QString blankPages(int count)
{
    QString script;
    for (int i = 0; i < count; ++i)
        script += QStringLiteral("begin_page_ext %1 300 -\nend_page_ext -\n").arg(200 + 10 * i);
    return script;
}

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

// One image placed on three pages, and the same file loaded a second time for a fourth page:
// two equal image objects.
QString imagePages()
{
    QImage image(24, 16, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgb(x * 10, y * 15, (x * y) % 256));
    const QString path = writeTemp({}, "picture.png");
    EXPECT_TRUE(image.save(path, "PNG"));
    QString script = QStringLiteral("img = load_image auto %1 -\n").arg(path);
    for (int i = 0; i < 3; ++i)
        script += "begin_page_ext 200 200 -\nfit_image $img 20 20 \"scale=5\"\nend_page_ext -\n";
    script += QStringLiteral("again = load_image auto %1 -\n").arg(path);
    script += "begin_page_ext 200 200 -\nfit_image $again 40 40 \"scale=4\"\nend_page_ext -\n";
    return script;
}

// Runs a script of engine calls that writes the pages into path.
void writeWithEngine(const QString &path, const QString &options, const QString &pages)
{
    const QString script = QStringLiteral("begin_document %1 \"%2\"\n").arg(path, options) + pages + "end_document -\n";
    const QString scriptPath = writeTemp(script.toUtf8(), QFileInfo(path).fileName() + ".script");
    const ToolResult run = runTool(TESKPROBE_PATH, {"engine-script", scriptPath});
    ASSERT_EQ(run.exitCode, 0) << run.out.constData();
    ASSERT_FALSE(run.out.contains("error")) << run.out.constData();
}

// Documents written by the engine with "optimize", "linearize" or both pass the checks with
// every password, come out linearized when asked, smaller when optimized with something to
// merge, render as written without the options and keep a plain Metadata stream plain.
TEST(EngineRewrite, RewrittenDocumentsPassChecksAndRenderAsWritten)
{
    const EngineCase cases[] = {
        {"one-page", "", blankPages(1), {}, false, false},
        {"many-pages", "", blankPages(6), {}, false, true},
        {"imported-pages", "", importedPages, {}, false, true},
        {"imported-pages-aes-128", "compatibility=1.6 userpassword=u masterpassword=o", importedPages, "u", false,
         true},
        {"images", "", imagePages(), {}, false, true, 1},
        {"images-aes-256", "compatibility=2.0 userpassword=u masterpassword=o", imagePages(), "u", false, true, 1},
        {"aes-128-tagged-plain-metadata",
         "compatibility=1.6 tagged=true userpassword=u masterpassword=o permissions={plainmetadata}", blankPages(3),
         "u", true, true},
        {"aes-128-tagged", "compatibility=1.6 tagged=true userpassword=u masterpassword=o", blankPages(2), "u", false,
         true},
    };
    for (const EngineCase &c : cases) {
        for (const QString extra : {"linearize=true", "optimize=true", "linearize=true optimize=true"}) {
            const bool linearize = extra.contains("linearize");
            const QString label = QString(c.label) + "-" + QString(extra).replace(' ', '-');
            SCOPED_TRACE(label.toStdString());
            const QString plain = writeTemp({}, label + "-written.pdf");
            const QString rewritten = writeTemp({}, label + "-rewritten.pdf");
            writeWithEngine(plain, c.options, c.pages);
            writeWithEngine(rewritten, QString(c.options) + " " + extra, c.pages);
            if (linearize) {
                expectLinearized(rewritten, c.password);
            } else if (c.optimizerGains) {
                EXPECT_LT(QFileInfo(rewritten).size(), QFileInfo(plain).size());
            } else {
                EXPECT_EQ(QFileInfo(rewritten).size(), QFileInfo(plain).size());
            }
            expectQpdfCheckClean(rewritten, c.password);
            if (!c.password.isEmpty())
                expectQpdfCheckClean(rewritten, "o");
            expectSameRendering(plain, rewritten, c.password);
            QFile file(rewritten);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            const QByteArray bytes = file.readAll();
            if (c.images > 0 && extra.contains("optimize")) {
                EXPECT_EQ(bytes.count("/Subtype /Image"), c.images);
            }
            if (c.plainMetadata) {
                EXPECT_TRUE(bytes.contains("stream\n<?xpacket begin=")) << "Metadata stream stays plain";
            } else if (!c.password.isEmpty()) {
                EXPECT_FALSE(bytes.contains("<?xpacket")) << "Metadata stream stays encrypted";
            }
        }
    }
}

} // namespace
