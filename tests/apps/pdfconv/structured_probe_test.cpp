// The structured output through the engine entry, as the probe's structured command prints it:
// every reporter call with its arguments, the result and the log.
#include "conv_run.h"
#include "tests/engine/cos/test_support.h"
#include "tests/support/tool_run.h"

#include <QFileInfo>
#include <QMap>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <algorithm>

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

// The text of a quoted probe field: the C escapes of quote, backslash, n, r, t and xNN undone.
QByteArray unquoted(const QByteArray &quoted)
{
    QByteArray out;
    for (qsizetype i = 0; i < quoted.size(); ++i) {
        if (quoted[i] != '\\' || i + 1 >= quoted.size()) {
            out += quoted[i];
            continue;
        }
        const char next = quoted[++i];
        if (next == 'x' && i + 2 < quoted.size()) {
            out += char(quoted.mid(i + 1, 2).toInt(nullptr, 16));
            i += 2;
        } else {
            out += next == 'n' ? '\n' : next == 'r' ? '\r' : next == 't' ? '\t' : next;
        }
    }
    return out;
}

// The characters of a text, white space left out, NFKC-normalised and sorted.
QString sortedCharacters(const QString &text)
{
    QString kept;
    for (const QChar ch : text.normalized(QString::NormalizationForm_KC)) {
        if (!ch.isSpace())
            kept += ch;
    }
    std::sort(kept.begin(), kept.end());
    return kept;
}

// groff's mom examples have ToUnicode for every font: the words of each page hold the same
// characters, counted, as pdftotext's text of the page.
TEST(StructuredProbe, WordsHoldTheCharactersOfThePage)
{
    convrun::ScratchDir dir(QStringLiteral("structured-words"));
    for (const char *name : {"letter", "sample_docs", "typesetting"}) {
        const QString gz = QStringLiteral("/usr/share/doc/groff-base/examples/mom/%1.pdf.gz").arg(QLatin1String(name));
        const testsupport::ToolResult unzip = testsupport::runTool(QStringLiteral("gzip"), {QStringLiteral("-dc"), gz});
        ASSERT_EQ(unzip.exitCode, 0);
        const QString file = dir.write(QLatin1String(name) + QStringLiteral(".pdf"), unzip.out);
        const testsupport::ToolResult run = testsupport::runTool(
            QStringLiteral(TESKPROBE_PATH), {QStringLiteral("structured"), file, QStringLiteral("--layout"), QStringLiteral("1.5")});
        ASSERT_EQ(run.exitCode, 0);
        ASSERT_TRUE(run.out.endsWith("result 0\n")) << name;
        QMap<int, QString> words;
        int page = 0;
        static const QRegularExpression word(QStringLiteral("^49 word .* [01] \"(.*)\"$"));
        for (const QByteArray &line : run.out.split('\n')) {
            if (line.startsWith("7 pageBegin "))
                page = line.mid(12).toInt();
            const auto m = word.match(QString::fromLatin1(line));
            if (m.hasMatch())
                words[page] += QString::fromUtf8(unquoted(m.captured(1).toLatin1()));
        }
        ASSERT_FALSE(words.isEmpty()) << name;
        for (auto it = words.cbegin(); it != words.cend(); ++it) {
            const testsupport::ToolResult text = testsupport::runTool(
                QStringLiteral("pdftotext"), {"-raw", "-f", QString::number(it.key()), "-l", QString::number(it.key()), file, "-"});
            EXPECT_EQ(sortedCharacters(it.value()), sortedCharacters(QString::fromUtf8(text.out)))
                << name << " page " << it.key();
        }
    }
}

} // namespace
