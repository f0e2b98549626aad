// PostScript and EPS output of real PDF files through TeskPDFConv: Ghostscript reads every
// output without a complaint, the bounding box comments match the first page's CropBox and
// the page count matches the range.
#include "conv_run.h"
#include "tests/support/tool_run.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

using convrun::ScratchDir;
using testsupport::runTool;

// A gzipped file of the documentation packages, unpacked into the scratch folder.
QString unpacked(const ScratchDir &dir, const QString &gz, const QString &name)
{
    const testsupport::ToolResult run = runTool(QStringLiteral("gzip"), {QStringLiteral("-dc"), gz});
    EXPECT_EQ(run.exitCode, 0) << gz.toStdString();
    return dir.write(name, run.out);
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The numbers after "KEY:" in `text`, as written.
QStringList fieldNumbers(const QByteArray &text, const char *key)
{
    for (const QByteArray &line : text.split('\n')) {
        if (line.startsWith(key))
            return QString::fromLatin1(line.mid(qstrlen(key))).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    }
    return {};
}

TEST(PostScriptOutputFiles, GhostscriptReadsEveryOutput)
{
    ScratchDir dir(QStringLiteral("psfiles"));
    const QStringList inputs = {
        unpacked(dir, "/usr/share/doc/zlib1g-dev/crc-doc.1.0.pdf.gz", "crc.pdf"),
        unpacked(dir, "/usr/share/doc/bzip2/manual.pdf.gz", "bzip2.pdf"),
        unpacked(dir, "/usr/share/doc/groff-base/pdf/pdfmark.pdf.gz", "pdfmark.pdf"),
        unpacked(dir, "/usr/share/doc/groff-base/examples/mom/letter.pdf.gz", "letter.pdf"),
        unpacked(dir, "/usr/share/doc/groff-base/examples/mom/penguin.pdf.gz", "penguin.pdf"),
        QStringLiteral("/usr/share/doc/ghostscript/GS9_Color_Management.pdf"),
    };
    for (const QString &input : inputs) {
        const QByteArray info = runTool(QStringLiteral("pdfinfo"), {QStringLiteral("-box"), input}).out;
        const QStringList crop = fieldNumbers(info, "CropBox:");
        const QString pages = fieldNumbers(info, "Pages:").value(0);
        ASSERT_EQ(crop.size(), 4) << input.toStdString();
        for (const bool eps : {false, true}) {
            const QString out = dir.path(QFileInfo(input).baseName() + (eps ? ".eps" : ".ps"));
            const convrun::RunResult run = convrun::runConv(
                {QStringLiteral("-o"), out, QStringLiteral("-m"), eps ? QStringLiteral("erewrite") : QStringLiteral("prewrite"), input});
            ASSERT_EQ(run.out, convrun::convOutput(0, "")) << input.toStdString();
            const testsupport::ToolResult gs = runTool(
                QStringLiteral("gs"), {QStringLiteral("-q"), QStringLiteral("-dNOPAUSE"), QStringLiteral("-dBATCH"),
                                       QStringLiteral("-dSAFER"), QStringLiteral("-sDEVICE=nullpage"), out});
            EXPECT_EQ(gs.exitCode, 0) << out.toStdString() << gs.out.constData();
            EXPECT_EQ(gs.err, QByteArray()) << out.toStdString();
            const QByteArray text = readFile(out);
            QStringList integral;
            for (int i = 0; i < 4; ++i) {
                const double v = crop[i].toDouble();
                integral.append(QString::number(qint64(i < 2 ? std::floor(v) : std::ceil(v))));
            }
            EXPECT_EQ(fieldNumbers(text, "%%BoundingBox:"), integral) << out.toStdString();
            QStringList fine;
            for (const QString &v : fieldNumbers(text, "%%HiResBoundingBox:"))
                fine.append(QString::number(v.toDouble(), 'f', 2));
            EXPECT_EQ(fine, crop) << out.toStdString();
            if (eps) {
                EXPECT_TRUE(fieldNumbers(text, "%%Pages:").isEmpty());
                EXPECT_EQ(text.count("\n%%Page: "), 1);
            } else {
                EXPECT_EQ(fieldNumbers(text, "%%Pages:"), QStringList({pages})) << out.toStdString();
                EXPECT_EQ(QString::number(text.count("\n%%Page: ")), pages);
            }
        }
    }
}

} // namespace
