// Every page of real PDF files of Debian packages runs to its end on the trace device, with
// the size and rotation pdfinfo reports, also on copies qpdf rotated.
#include "content_fixture.h"

#include "tests/support/tool_run.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace teskpdf;
using testsupport::runTool;

// Each file must exist on the machine: the test does not skip a missing one, it fails when gzip
// cannot read it.
const char *const kRealFiles[] = {
    "/usr/share/doc/zlib1g-dev/crc-doc.1.0.pdf.gz",
    "/usr/share/doc/bzip2/manual.pdf.gz",
    "/usr/share/doc/groff-base/pdf/pdfmark.pdf.gz",
    "/usr/share/doc/groff-base/examples/mom/typesetting.pdf.gz",
    "/usr/share/doc/groff-base/examples/mom/slide-demo.pdf.gz",
};

// PostScript and EPS files of Debian packages that Ghostscript turns into PDF; the EPS files
// cropped to their bounding boxes.
const char *const kPostScriptFiles[] = {
    "/usr/share/doc/groff-base/pic.ps.gz",
    "/usr/share/doc/groff-base/examples/grnexmpl.ps.gz",
    "/usr/share/tcltk/tk8.6/images/logo.eps",
    "/usr/share/tcltk/tk8.6/images/pwrdLogo.eps",
};

// What one page should look like; the zeros also serve as the answer for a page pdfinfo did not
// list.
struct PdfInfoPage {
    double width = 0, height = 0;
    int rotate = 0;
};

// Page sizes and rotations as pdfinfo reports them.
QList<PdfInfoPage> pdfinfoPages(const QString &path)
{
    // Given a page range, pdfinfo prints numbered lines for each page; without one it describes
    // only the first, in a form the patterns below do not match.
    const auto result = runTool(QStringLiteral("pdfinfo"), {QStringLiteral("-f"), QStringLiteral("1"),
                                                            QStringLiteral("-l"), QStringLiteral("9999"), path});
    QList<PdfInfoPage> pages;
    static const QRegularExpression size(QStringLiteral("^Page +\\d+ size: +([\\d.]+) x ([\\d.]+)"));
    static const QRegularExpression rot(QStringLiteral("^Page +\\d+ rot: +(\\d+)"));
    for (const QString &line : QString::fromUtf8(result.out).split(QLatin1Char('\n'))) {
        // A size line opens a new page and the rot line after it completes that page. A rot line
        // before any size is ignored. If pdfinfo fails the list stays empty, which the caller
        // checks.
        if (const auto m = size.match(line); m.hasMatch())
            pages.append({m.captured(1).toDouble(), m.captured(2).toDouble(), 0});
        else if (const auto r = rot.match(line); r.hasMatch() && !pages.isEmpty())
            pages.last().rotate = r.captured(1).toInt();
    }
    return pages;
}

// First collects plain PDFs, unpacked or made by Ghostscript, then runs each one as it is and in
// two rotated copies, comparing the trace with pdfinfo page by page.
TEST(ContentRealFiles, EveryPageRunsWithItsSizeAndRotation)
{
    QTemporaryDir dir(qEnvironmentVariable("TESK_TEST_TMP", QDir::tempPath()) + QStringLiteral("/content-real-XXXXXX"));
    ASSERT_TRUE(dir.isValid());
    QStringList plainFiles;
    for (const char *source : kRealFiles) {
        // Only the last suffix is dropped, so crc-doc.1.0.pdf.gz becomes crc-doc.1.0.pdf.
        const QString plain = dir.filePath(QFileInfo(QString::fromLatin1(source)).completeBaseName());
        const auto unpacked = runTool(QStringLiteral("gzip"), {QStringLiteral("-dc"), QString::fromLatin1(source)});
        ASSERT_EQ(unpacked.exitCode, 0) << source;
        QFile out(plain);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(unpacked.out);
        out.close();
        plainFiles.append(plain);
    }
    for (const char *source : kPostScriptFiles) {
        const QString name = QFileInfo(QString::fromLatin1(source)).fileName();
        QString input = QString::fromLatin1(source);
        // Packed files are unpacked under their name without the last three characters; the EPS
        // files are read where they are. The inner QFile closes at the end of this block, before
        // Ghostscript reads it.
        if (input.endsWith(QLatin1String(".gz"))) {
            input = dir.filePath(name.chopped(3));
            const auto unpacked = runTool(QStringLiteral("gzip"), {QStringLiteral("-dc"), QString::fromLatin1(source)});
            ASSERT_EQ(unpacked.exitCode, 0) << source;
            QFile out(input);
            ASSERT_TRUE(out.open(QIODevice::WriteOnly));
            out.write(unpacked.out);
        }
        const QString pdf = dir.filePath(name + QStringLiteral(".pdf"));
        QStringList args{QStringLiteral("-q"),
                         QStringLiteral("-dSAFER"),
                         QStringLiteral("-dBATCH"),
                         QStringLiteral("-dNOPAUSE"),
                         QStringLiteral("-sDEVICE=pdfwrite"),
                         QStringLiteral("-o"),
                         pdf};
        // Makes the page as large as the EPS bounding box instead of the default paper.
        // Ghostscript handles its arguments in order, so the switch has to stand before the input
        // file.
        if (name.endsWith(QLatin1String(".eps")))
            args.append(QStringLiteral("-dEPSCrop"));
        args.append(input);
        ASSERT_EQ(runTool(QStringLiteral("gs"), args).exitCode, 0) << source;
        plainFiles.append(pdf);
    }
    for (const QString &plain : plainFiles) {
        // The plus sign turns each page relative to the rotation it already has, so the expected
        // angle is read from pdfinfo again for each copy.
        const QString rotated90 = plain + QStringLiteral(".90.pdf");
        const QString rotated270 = plain + QStringLiteral(".270.pdf");
        ASSERT_EQ(runTool(QStringLiteral("qpdf"), {QStringLiteral("--rotate=+90"), plain, rotated90}).exitCode, 0);
        ASSERT_EQ(runTool(QStringLiteral("qpdf"), {QStringLiteral("--rotate=+270"), plain, rotated270}).exitCode, 0);

        for (const QString &path : {plain, rotated90, rotated270}) {
            const QList<PdfInfoPage> expected = pdfinfoPages(path);
            ASSERT_FALSE(expected.isEmpty()) << path.toStdString();
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            QList<int> pages;
            for (int n = 1; n <= expected.size(); ++n)
                pages.append(n);
            const QByteArrayList lines = contenttest::runPages(file.readAll(), pages);
            int page = 0;
            qint64 marks = 0;
            for (const QByteArray &line : lines) {
                // Fatal, because a page that stopped early would make the later counts misleading.
                ASSERT_FALSE(line.startsWith("error")) << path.toStdString() << ": " << line.constData();
                if (line.startsWith("fillPath") || line.startsWith("strokePath"))
                    ++marks;
                if (!line.startsWith("beginPage"))
                    continue;
                const QByteArrayList fields = line.split(' ');
                // Guards the indexes below: fields 2 and 3 are the width and height, field 4 the
                // rotation.
                ASSERT_GE(fields.size(), 5);
                // value gives a page of zeros past the end of the list, so a surplus page fails
                // the comparison instead of reading out of range. The increment comes first, so
                // the messages show page numbers from 1.
                const PdfInfoPage &want = expected.value(page++);
                // pdfinfo prints rounded sizes, hence the tolerance.
                EXPECT_NEAR(fields[2].toDouble(), want.width, 0.01) << path.toStdString() << " page " << page;
                EXPECT_NEAR(fields[3].toDouble(), want.height, 0.01) << path.toStdString() << " page " << page;
                EXPECT_EQ(fields[4].toInt(), want.rotate) << path.toStdString() << " page " << page;
            }
            EXPECT_EQ(page, expected.size()) << path.toStdString();
            EXPECT_EQ(lines.count("endPage"), expected.size()) << path.toStdString();
            // Counted over the whole file, since a single page may be blank; it catches a run that
            // opens and closes its pages without painting.
            EXPECT_GT(marks, 0) << path.toStdString();
        }
    }
}

} // namespace
