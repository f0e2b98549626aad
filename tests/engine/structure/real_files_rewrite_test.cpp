#include "engine/structure/optimizer.h"

#include "rewrite_fixture.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace teskpdf;
using namespace rewritetest;

namespace {

QByteArray readPdf(const QString &path)
{
    if (path.endsWith(".gz")) {
        const ToolResult unzipped = runTool("gzip", {"-dc", path});
        EXPECT_EQ(unzipped.exitCode, 0) << qPrintable(path);
        return unzipped.out;
    }
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << qPrintable(path);
    return file.readAll();
}

// Real documents from Debian packages (installed by the set-up script). Files with object
// streams are refused as they are and rewritten without them first.
TEST(RealFileRewrite, LinearizedAndOptimizedRealDocuments)
{
    struct RealFile {
        const char *path;
        bool linearizable; // false: resources kept in the page tree, which linearizing would lose
    };
    const RealFile files[] = {
        {"/usr/share/doc/zlib1g-dev/crc-doc.1.0.pdf.gz", true},
        {"/usr/share/doc/groff-base/pdf/automake.pdf.gz", false},
        {"/usr/share/doc/bzip2/manual.pdf.gz", true},
        {"/usr/share/doc/ghostscript/GS9_Color_Management.pdf", true},
    };
    for (const auto &[source, linearizable] : files) {
        SCOPED_TRACE(source);
        QByteArray input = readPdf(source);
        ASSERT_FALSE(input.isEmpty());
        if (input.contains("/ObjStm")) {
            EXPECT_TRUE(linearizePdf(input, nullptr).isEmpty());
            EXPECT_TRUE(optimizePdf(input, nullptr).isEmpty());
            input = qpdfRewrite(input, {"--object-streams=disable"});
        }
        const QString base = QFileInfo(source).completeBaseName().section('.', 0, 0);
        const QString before = writeTemp(input, base + "-in.pdf");

        const QByteArray linearized = linearizePdf(input, nullptr);
        if (!linearizable) {
            EXPECT_TRUE(linearized.isEmpty());
        } else {
            ASSERT_FALSE(linearized.isEmpty());
            const QString linearizedPath = writeTemp(linearized, base + "-linearized.pdf");
            expectLinearized(linearizedPath);
            expectQpdfCheckClean(linearizedPath);
            expectSameRendering(before, linearizedPath, {}, 1, 3);
        }

        // Nothing to gain gives the empty result; anything else must be sound and smaller.
        const QByteArray optimized = optimizePdf(input, nullptr);
        if (!optimized.isEmpty()) {
            EXPECT_LT(optimized.size(), input.size());
            const QString optimizedPath = writeTemp(optimized, base + "-optimized.pdf");
            expectQpdfCheckClean(optimizedPath);
            expectSameRendering(before, optimizedPath, {}, 1, 3);
        }
    }
}

} // namespace
