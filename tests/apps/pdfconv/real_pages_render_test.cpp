// Every page of real PDF files rendered to PNG by the converter program and compared with
// Ghostscript and pdftoppm. Files whose fonts are all embedded are drawn with their text, the
// references rendering a copy whose text Ghostscript turned to outlines (their own glyph
// rasterising differs from filled outlines by more than the tolerance); other files are
// compared as text-free copies. Images are filtered out, since this renderer draws none yet.
#include "conv_run.h"
#include "page_image_compare.h"
#include "tests/engine/cos/test_support.h"
#include "tests/support/require_tool.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <cmath>
#include <string_view>

using teskpdf::testing::runTool;

namespace {

struct Source {
    const char *name;
    const char *path; // gzip-compressed when it ends in .gz
    const char *make; // "pdf" as is, "ps" through gs pdfwrite, "eps" with -dEPSCrop, "rot90" and
                      // "rot270" as qpdf --rotate copies, "vertical" a page the engine writes in
                      // the font at path, vertically
};

const Source kSources[] = {
    {"crc_doc", "/usr/share/doc/zlib1g-dev/crc-doc.1.0.pdf.gz", "pdf"},
    {"bzip2_manual", "/usr/share/doc/bzip2/manual.pdf.gz", "pdf"},
    {"mom_letter", "/usr/share/doc/groff-base/examples/mom/letter.pdf.gz", "pdf"},
    {"mom_pdf", "/usr/share/doc/groff-base/examples/mom/mom-pdf.pdf.gz", "pdf"},
    {"mom_premier_doc", "/usr/share/doc/groff-base/examples/mom/mon_premier_doc.pdf.gz", "pdf"},
    {"mom_penguin", "/usr/share/doc/groff-base/examples/mom/penguin.pdf.gz", "pdf"},
    {"mom_sample_docs", "/usr/share/doc/groff-base/examples/mom/sample_docs.pdf.gz", "pdf"},
    {"mom_slide_demo", "/usr/share/doc/groff-base/examples/mom/slide-demo.pdf.gz", "pdf"},
    {"mom_typesetting", "/usr/share/doc/groff-base/examples/mom/typesetting.pdf.gz", "pdf"},
    {"pdfmark", "/usr/share/doc/groff-base/pdf/pdfmark.pdf.gz", "pdf"},
    {"pic", "/usr/share/doc/groff-base/pic.ps.gz", "ps"},
    {"grnexmpl", "/usr/share/doc/groff-base/examples/grnexmpl.ps.gz", "ps"},
    {"tk_logo", "/usr/share/tcltk/tk8.6/images/logo.eps", "eps"},
    {"tk_pwrd_logo", "/usr/share/tcltk/tk8.6/images/pwrdLogo.eps", "eps"},
    {"grnexmpl_rot90", "/usr/share/doc/groff-base/examples/grnexmpl.ps.gz", "rot90"},
    {"crc_doc_rot270", "/usr/share/doc/zlib1g-dev/crc-doc.1.0.pdf.gz", "rot270"},
    // A Type 3 font of FontMatrix 0.01 through Ghostscript: its glyph procedures run as content.
    {"type3_fixture", TESK_TEST_DATA "/fonts/type3-glyphs.ps", "ps"},
    // An Identity-V page with W2 entries, kana, kanji and punctuation with vertical forms.
    {"droid_vertical", "/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf", "vertical"},
};

void PrintTo(const Source &source, std::ostream *os)
{
    *os << source.name;
}

class RealPages : public ::testing::TestWithParam<Source> {
protected:
    QString path(const QString &name) const { return scratch.path(name); }

    // The source as a PDF in the scratch folder.
    QString preparePdf(const Source &source)
    {
        if (QByteArray(source.make) == "vertical")
            return writeVerticalPage(QString::fromUtf8(source.path));
        QString input = QString::fromUtf8(source.path);
        if (input.endsWith(QLatin1String(".gz"))) {
            const auto unpacked = runTool(QStringLiteral("gzip"), {QStringLiteral("-dc"), input});
            EXPECT_EQ(unpacked.exitCode, 0);
            input = path(QStringLiteral("unpacked")
                         + (QString::fromUtf8(source.path).contains(".ps.") ? ".ps" : ".pdf"));
            QFile file(input);
            EXPECT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(unpacked.out);
        }
        const QByteArray make = source.make;
        QString pdf = input;
        if (make == "eps" || input.endsWith(QLatin1String(".ps"))) {
            pdf = path(QStringLiteral("source.pdf"));
            QStringList args = {"-q", "-dNOPAUSE", "-dBATCH", "-sDEVICE=pdfwrite", "-sOutputFile=" + pdf};
            if (make == "eps")
                args << "-dEPSCrop";
            const auto made = runTool(QStringLiteral("gs"), args << input);
            EXPECT_EQ(made.exitCode, 0) << made.err.toStdString();
        }
        if (make.startsWith("rot")) {
            const QString rotated = path(QStringLiteral("rotated.pdf"));
            const auto run = runTool(QStringLiteral("qpdf"),
                                     {"--rotate=+" + QString::fromLatin1(make.mid(3)), pdf, rotated});
            EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
            return rotated;
        }
        return pdf;
    }

    // A 200 x 300 page the engine writes through teskprobe engine-script: one column of 20 pt
    // glyphs of the font, loaded vertically (Identity-V, its vertical forms, DW2 and W2).
    QString writeVerticalPage(const QString &font)
    {
        const QString pdf = path(QStringLiteral("source.pdf"));
        QStringList glyphs;
        int y = 270;
        for (const char32_t c : std::u32string_view(U"縦書き。「日本語」、テスト")) {
            glyphs << QStringLiteral("%1 20 0 0 20 100 %2").arg(quint32(c)).arg(y);
            y -= 20;
        }
        const QString script = path(QStringLiteral("vertical.txt"));
        QFile file(script);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QStringLiteral("begin_document %1 -\nbegin_page_ext 200 300 -\n"
                                  "f = load_font %2 unicode vertical=true\nshow_placed_glyphs $f \"%3\"\n"
                                  "end_page_ext -\nend_document -\n")
                       .arg(pdf, font, glyphs.join(QStringLiteral("; ")))
                       .toUtf8());
        file.close();
        const auto run = runTool(QStringLiteral(TESKPROBE_PATH), {QStringLiteral("engine-script"), script});
        EXPECT_EQ(run.exitCode, 0) << run.out.toStdString() << run.err.toStdString();
        EXPECT_FALSE(run.out.contains("error")) << run.out.toStdString();
        return pdf;
    }

    // A copy of the file whose W2 entries "c c w1y vx vy" are written in the array form
    // "c [w1y vx vy]", the same metrics by the PDF rules. Ghostscript 10.0 misplaces glyphs with
    // entries of the first form: a one-glyph page of each form (same font and metrics) shows the
    // glyph higher in Ghostscript's render of the first than in its render of the second, where
    // mutool and pdftoppm place both alike; with two such entries in one string the glyphs after
    // the first are not drawn at all. Its pdfwrite copy keeps that, so the references are made
    // from this copy.
    QString arrayFormW2Copy(const QString &pdf)
    {
        const QString qdf = path(QStringLiteral("qdf.pdf"));
        auto run = runTool(QStringLiteral("qpdf"), {"--qdf", "--object-streams=disable", pdf, qdf});
        EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
        QFile in(qdf);
        EXPECT_TRUE(in.open(QIODevice::ReadOnly));
        QString text = QString::fromLatin1(in.readAll());
        static const QRegularExpression w2(QStringLiteral("/W2 \\[([^\\[\\]]*)\\]"));
        int entries = 0;
        for (QRegularExpressionMatch m = w2.match(text); m.hasMatch(); m = w2.match(text, m.capturedStart() + 1)) {
            const QStringList numbers = m.captured(1).simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
            EXPECT_EQ(numbers.size() % 5, 0);
            QStringList array;
            for (qsizetype i = 0; i + 4 < numbers.size(); i += 5) {
                EXPECT_EQ(numbers[i], numbers[i + 1]);
                array
                    << QStringLiteral("%1 [%2 %3 %4]").arg(numbers[i], numbers[i + 2], numbers[i + 3], numbers[i + 4]);
                ++entries;
            }
            text.replace(m.capturedStart(), m.capturedLength(),
                         QStringLiteral("/W2 [") + array.join(QLatin1Char(' ')) + QLatin1Char(']'));
        }
        EXPECT_GT(entries, 0);
        const QString edited = path(QStringLiteral("w2arrays-qdf.pdf"));
        QFile out(edited);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(text.toLatin1());
        out.close();
        run = runTool(QStringLiteral("fix-qdf"), {edited});
        EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
        const QString copy = path(QStringLiteral("w2arrays.pdf"));
        QFile fixed(copy);
        EXPECT_TRUE(fixed.open(QIODevice::WriteOnly));
        fixed.write(run.out);
        return copy;
    }

    // Our PNG pages (-M genpnga -d 72) of the file; checks their count and sizes against pdfinfo.
    QList<QImage> ourPages(const QString &pdf, const QString &stem)
    {
        const QString out = path(stem);
        const convrun::RunResult run = convrun::runConv({"-M", "genpnga", "-d", "72", "-o", out, pdf});
        EXPECT_EQ(run.exitCode, 0) << run.out.toStdString();

        const auto info = runTool(QStringLiteral("pdfinfo"), {"-box", "-f", "1", "-l", "9999", pdf});
        const QString text = QString::fromUtf8(info.out);
        const int pages = QRegularExpression(QStringLiteral("^Pages:\\s*(\\d+)"), QRegularExpression::MultilineOption)
                              .match(text)
                              .captured(1)
                              .toInt();
        EXPECT_GT(pages, 0);
        QList<QImage> images;
        for (int p = 1; p <= pages; ++p) {
            const QString file = p == 1 ? out + ".png" : QStringLiteral("%1_%2.png").arg(out).arg(p);
            QImage image(file);
            EXPECT_FALSE(image.isNull()) << file.toStdString();
            auto field = [&](const QString &label) {
                return QRegularExpression(QStringLiteral("^Page\\s+%1 %2:\\s*(.*)$").arg(p).arg(label),
                                          QRegularExpression::MultilineOption)
                    .match(text)
                    .captured(1)
                    .split(QLatin1Char(' '), Qt::SkipEmptyParts);
            };
            const QStringList media = field(QStringLiteral("MediaBox"));
            const int rot = field(QStringLiteral("rot")).value(0).toInt();
            if (media.size() == 4) {
                const double w = std::abs(media[2].toDouble() - media[0].toDouble());
                const double h = std::abs(media[3].toDouble() - media[1].toDouble());
                const bool quarter = rot == 90 || rot == 270;
                const QSize expected(std::max(1L, std::lround(quarter ? h : w)),
                                     std::max(1L, std::lround(quarter ? w : h)));
                EXPECT_EQ(image.size(), expected) << file.toStdString();
            }
            images.append(image);
        }
        return images;
    }

    // The pages of a reference renderer: gs (png16m, text filtered) or pdftoppm.
    QImage reference(const QString &pdf, int page, bool poppler)
    {
        const QString out = path(QStringLiteral("ref-%1-%2.png").arg(poppler).arg(page));
        if (poppler) {
            const auto run = runTool(QStringLiteral("pdftoppm"),
                                     {"-r", "72", "-png", "-singlefile", "-f", QString::number(page), "-l",
                                      QString::number(page), pdf, out.chopped(4)});
            EXPECT_EQ(run.exitCode, 0);
        } else {
            const auto run = runTool(QStringLiteral("gs"),
                                     {"-q", "-dNOPAUSE", "-dBATCH", "-sDEVICE=png16m", "-r72", "-dGraphicsAlphaBits=4",
                                      "-dShowAnnots=false", "-dFirstPage=" + QString::number(page),
                                      "-dLastPage=" + QString::number(page), "-sOutputFile=" + out, pdf});
            EXPECT_EQ(run.exitCode, 0);
        }
        return QImage(out);
    }

    convrun::ScratchDir scratch{QStringLiteral("real")};
};

} // namespace

TEST_P(RealPages, EveryPageMatchesTheReferences)
{
    const Source &source = GetParam();
    if (!QFile::exists(QString::fromUtf8(source.path)))
        TESK_SKIP_MISSING() << source.path << " is not installed";
    const QString pdf = preparePdf(source);

    // pdffonts lists "emb" as its fifth column from the right.
    const auto fonts = runTool(QStringLiteral("pdffonts"), {pdf});
    ASSERT_EQ(fonts.exitCode, 0);
    bool allEmbedded = true;
    for (const QByteArray &line : fonts.out.split('\n').mid(2)) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() >= 5 && fields[fields.size() - 5] == "no")
            allEmbedded = false;
    }

    QString subject = pdf;
    QString referenceInput = path(QStringLiteral("outlined.pdf"));
    const QString copySource = QByteArray(source.make) == "vertical" ? arrayFormW2Copy(pdf) : pdf;
    QStringList copyArgs = {
        "-q",      "-dNOPAUSE", "-dBATCH", "-sDEVICE=pdfwrite", "-dNoOutputFonts", "-sOutputFile=" + referenceInput,
        copySource};
    if (!allEmbedded) {
        subject = referenceInput = path(QStringLiteral("textfree.pdf"));
        copyArgs = {"-q", "-dNOPAUSE", "-dBATCH", "-sDEVICE=pdfwrite", "-dFILTERTEXT", "-sOutputFile=" + referenceInput,
                    pdf};
    }
    const auto made = runTool(QStringLiteral("gs"), copyArgs);
    ASSERT_EQ(made.exitCode, 0) << made.err.toStdString();

    const QList<QImage> ours = ourPages(subject, QStringLiteral("ours"));
    for (int i = 0; i < ours.size(); ++i) {
        for (const bool poppler : {false, true}) {
            const double share = pageimages::differingShare(
                ours[i], reference(referenceInput, i + 1, poppler), scratch.path(),
                QStringLiteral("%1%2").arg(poppler ? "pp" : "gs").arg(i + 1));
            // Ghostscript fills outlines with its fill adjustment, which thickens every stem of a
            // dense text page by a fraction of a pixel.
            const double tolerance = allEmbedded && !poppler ? 0.04 : 0.03;
            EXPECT_LE(share, tolerance) << source.name << " page " << i + 1
                                        << (allEmbedded ? " with text" : " text-free") << " against "
                                        << (poppler ? "pdftoppm" : "gs");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Files, RealPages, ::testing::ValuesIn(kSources),
                         [](const ::testing::TestParamInfo<Source> &info) { return std::string(info.param.name); });
