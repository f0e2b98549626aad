// Converting PostScript through TeskPDFConv in tests and comparing Ghostscript's rendering of
// the result with its rendering of the input.
#pragma once

#include <gtest/gtest.h>

#include "tests/support/tool_run.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace testsupport {

class PostScriptConversion : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    QString path(const QString &name) const { return dir.filePath(name); }

    // The unpacked copy of a gzip file, under name in the test's folder.
    QString unpackedCopy(const QString &gz, const QString &name)
    {
        const ToolResult run = runTool(QStringLiteral("gzip"), {QStringLiteral("-dc"), gz});
        EXPECT_EQ(run.exitCode, 0) << gz.toStdString();
        QFile file(path(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(run.out);
        return file.fileName();
    }

    // The conv command with extra list items (such as "<-M><psdocument>"); true when it ended
    // with result 0.
    bool convert(const QString &input, const QString &pdf, const QByteArray &options)
    {
        const QByteArray list = "<TeskPDFConv><-T><" + dir.path().toLocal8Bit() + '>' + options + "<-o><"
                                + pdf.toLocal8Bit() + "><" + input.toLocal8Bit() + '>';
        const ToolResult run = runTool(QStringLiteral(TESKPDFCONV_PATH),
                                       {QStringLiteral("call_teskpdf_conv"), QString::fromLatin1(list.toHex())});
        EXPECT_TRUE(run.out.startsWith("Result: 0\n")) << input.toStdString() << ": " << run.out.constData();
        lastOutput = run.out;
        return run.exitCode == 0;
    }
    bool convert(const QString &input, const QString &pdf, bool document)
    {
        return convert(input, pdf, document ? QByteArray("<-M><psdocument>") : QByteArray());
    }

    // Renders both files with Ghostscript at 72 dpi or the resolution given (the input with the
    // extra options; text left out on both sides unless withText) and expects every page to
    // differ in at most perMille / 1000 of its pixels.
    void expectRendersLikeInput(const QString &pdf, const QString &input, const QStringList &inputOptions, int perMille,
                                bool withText = false, int dpi = 72)
    {
        QStringList gs = {
            QStringLiteral("-q"),      QStringLiteral("-dNOPAUSE"),       QStringLiteral("-dBATCH"),
            QStringLiteral("-dSAFER"), QStringLiteral("-sDEVICE=png16m"), QStringLiteral("-r%1").arg(dpi)};
        if (!withText)
            gs << QStringLiteral("-dFILTERTEXT");
        QDir pages(path(QStringLiteral("pages")));
        pages.removeRecursively();
        ASSERT_TRUE(QDir().mkpath(pages.path()));
        ASSERT_EQ(runTool(QStringLiteral("gs"), gs
                                                    + QStringList{QStringLiteral("-sOutputFile=")
                                                                      + pages.filePath(QStringLiteral("ours-%02d.png")),
                                                                  pdf})
                      .exitCode,
                  0);
        ASSERT_EQ(
            runTool(QStringLiteral("gs"), gs + inputOptions
                                              + QStringList{QStringLiteral("-sOutputFile=")
                                                                + pages.filePath(QStringLiteral("input-%02d.png")),
                                                            input})
                .exitCode,
            0);
        const QStringList ours = pages.entryList({QStringLiteral("ours-*.png")}, QDir::Files, QDir::Name);
        ASSERT_EQ(ours.size(), pages.entryList({QStringLiteral("input-*.png")}).size()) << input.toStdString();
        for (const QString &page : ours) {
            const QString other = pages.filePath(
                QString(page).replace(QStringLiteral("ours"), QStringLiteral("input")));
            const QString size = QString::fromUtf8(
                runTool(QStringLiteral("identify"), {QStringLiteral("-format"), QStringLiteral("%w %h"), other}).out);
            const QStringList wh = size.split(QLatin1Char(' '));
            ASSERT_EQ(wh.size(), 2);
            const ToolResult compare = runTool(QStringLiteral("compare"),
                                               {QStringLiteral("-metric"), QStringLiteral("AE"),
                                                QStringLiteral("-fuzz"), QStringLiteral("10%"), pages.filePath(page),
                                                other, QStringLiteral("null:")});
            bool ok = false;
            const qint64 differing = QString::fromUtf8(compare.err).section(QLatin1Char(' '), 0, 0).toLongLong(&ok);
            ASSERT_TRUE(ok) << compare.err.constData();
            EXPECT_LE(differing * 1000, perMille * wh[0].toLongLong() * wh[1].toLongLong())
                << input.toStdString() << ' ' << page.toStdString() << ": " << differing << " pixels differ";
        }
    }
    // At most 0.5 %; an EPS input is rendered cropped to its bounding box.
    void expectRendersLikeInput(const QString &pdf, const QString &input, bool eps)
    {
        expectRendersLikeInput(pdf, input, eps ? QStringList{QStringLiteral("-dEPSCrop")} : QStringList(), 5);
    }

    // Ghostscript, quiet and safe (-q -dNOPAUSE -dBATCH -dSAFER), with the arguments.
    static ToolResult ghostscript(const QStringList &args)
    {
        return runTool(QStringLiteral("gs"), QStringList{QStringLiteral("-q"), QStringLiteral("-dNOPAUSE"),
                                                         QStringLiteral("-dBATCH"), QStringLiteral("-dSAFER")}
                                                 + args);
    }

    // The pixels in which two images differ by more than 10 % (ImageMagick's AE metric); -1,
    // and a failure, when compare gives no count.
    static qint64 differingPixels(const QString &a, const QString &b)
    {
        const ToolResult compare = runTool(QStringLiteral("compare"),
                                           {QStringLiteral("-metric"), QStringLiteral("AE"), QStringLiteral("-fuzz"),
                                            QStringLiteral("10%"), a, b, QStringLiteral("null:")});
        bool ok = false;
        const qint64 n = QString::fromUtf8(compare.err).section(QLatin1Char(' '), 0, 0).toLongLong(&ok);
        EXPECT_TRUE(ok) << compare.err.constData();
        return ok ? n : -1;
    }

    // What the last convert printed (result and log).
    QByteArray lastOutput;
    QTemporaryDir dir{QDir(QString::fromLocal8Bit(qgetenv("TESK_TEST_TMP"))).filePath(QStringLiteral("psconv-XXXXXX"))};
};

} // namespace testsupport
