// Real PostScript jobs with embedded Type 1 and Type 42 fonts converted with text as fonts
// (document mode) and as outlines, checked against the original PDFs and against Ghostscript's
// own conversion of the same PostScript: fonts, text and page images.
#include "postscript_conversion.h"
#include "tests/support/pinned_host_fonts.h"
#include "tests/support/require_tool.h"

#include <QHash>
#include <QProcess>
#include <QRegularExpression>

namespace {

using testsupport::runTool;
using testsupport::ToolResult;

QByteArray gunzip(const QString &path)
{
    QProcess process;
    process.start(QStringLiteral("gzip"), {QStringLiteral("-dc"), path});
    process.waitForFinished(60000);
    return process.readAllStandardOutput();
}

// The font rows of pdffonts: name and the emb, sub and uni columns.
QStringList fontRows(const QString &pdf)
{
    const ToolResult run = runTool(QStringLiteral("pdffonts"), {pdf});
    QStringList rows;
    const QList<QByteArray> lines = run.out.split('\n');
    for (qsizetype i = 2; i < lines.size(); ++i)
        if (!lines[i].trimmed().isEmpty())
            rows << QString::fromLatin1(lines[i]);
    return rows;
}

// Words of one text that the other lacks, both ways, counted with multiplicity.
qsizetype wordDifference(const QString &a, const QString &b)
{
    static const QRegularExpression space(QStringLiteral("\\s+"));
    QHash<QString, qsizetype> counts;
    for (const QString &word : a.split(space, Qt::SkipEmptyParts))
        ++counts[word];
    for (const QString &word : b.split(space, Qt::SkipEmptyParts))
        --counts[word];
    qsizetype total = 0;
    for (const qsizetype c : counts)
        total += std::abs(c);
    return total;
}

// Renders the parts of show that the pdftops prologs use as nothing: a copy of the job without
// its text, on which the render checks must fail.
const QByteArray kNoText = "/show { pop } def /ashow { pop pop pop } def /widthshow { pop pop pop pop } def "
                           "/awidthshow { 6 { pop } repeat } def /xshow { pop pop } def /yshow { pop pop } def "
                           "/xyshow { pop pop } def /kshow { pop pop } def /glyphshow { pop } def\n";

class PostScriptText : public testsupport::PostScriptConversion {
protected:
    QString text(const QString &pdf)
    {
        const ToolResult run = runTool(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")});
        return QString::fromUtf8(run.out);
    }

    // Ghostscript's pdfwrite conversion of a job.
    static ToolResult pdfwrite(const QString &ps, const QString &pdf)
    {
        return ghostscript({QStringLiteral("-sDEVICE=pdfwrite"), QStringLiteral("-sOutputFile=") + pdf, ps});
    }

    // Page images at 72 dpi without anti-aliasing, in page order.
    QStringList render(const QString &file, const QString &tag, const QStringList &extra = {})
    {
        QDir pages(path(QStringLiteral("pages")));
        EXPECT_TRUE(QDir().mkpath(pages.path()));
        const QStringList gs = {QStringLiteral("-q"),
                                QStringLiteral("-dNOPAUSE"),
                                QStringLiteral("-dBATCH"),
                                QStringLiteral("-dSAFER"),
                                QStringLiteral("-sDEVICE=png16m"),
                                QStringLiteral("-r72"),
                                QStringLiteral("-dTextAlphaBits=1"),
                                QStringLiteral("-dGraphicsAlphaBits=1")};
        EXPECT_EQ(
            runTool(QStringLiteral("gs"), gs + extra
                                              + QStringList{QStringLiteral("-sOutputFile=")
                                                                + pages.filePath(tag + QStringLiteral("-%03d.png")),
                                                            file})
                .exitCode,
            0);
        QStringList files;
        for (const QString &name : pages.entryList({tag + QStringLiteral("-*.png")}, QDir::Files, QDir::Name))
            files << pages.filePath(name);
        return files;
    }

    // Pages on which ours differs from the input in more than twice the pixels, plus 100 and
    // the slack, that Ghostscript's own conversion differs in.
    QStringList pagesOverBudget(const QStringList &ours, const QStringList &input, const QStringList &reference,
                                qint64 slack = 0)
    {
        QStringList over;
        EXPECT_EQ(ours.size(), input.size());
        EXPECT_EQ(reference.size(), input.size());
        for (qsizetype i = 0; i < std::min({ours.size(), input.size(), reference.size()}); ++i) {
            const qint64 budget = 2 * differingPixels(reference[i], input[i]) + 100 + slack;
            const qint64 differing = differingPixels(ours[i], input[i]);
            if (differing > budget)
                over << QStringLiteral("page %1: %2 > %3").arg(i + 1).arg(differing).arg(budget);
        }
        return over;
    }

    // Converts the PostScript of an original PDF one way (document mode with text as fonts, or
    // text as outlines) and checks fonts, text and pages; the two ways are separate test cases
    // so that each stays short and CTest runs them side by side.
    // Embedded glyphs are rasterised from the engine's CFF form of the programs, whose pixels at
    // 72 dpi without anti-aliasing differ from the Type 1 originals on some stems: the
    // document-mode pages get a slack of 0.4 % of a Letter page, far below what missing text
    // costs. Filled outlines are drawn fatter than text by the renderer, which makes the
    // outline budget of pages with much small text too wide to notice missing text;
    // bareOutlinesFallShort says whether this job's pages are not of that kind.
    void checkJob(const QString &name, const QString &original, const QString &ps, bool bareOutlinesFallShort,
                  bool outlines)
    {
        if (outlines)
            checkOutlines(name, ps, bareOutlinesFallShort);
        else
            checkDocument(name, original, ps);
    }

    // A copy of the job without its text, on which the render checks must fail.
    QString bareCopy(const QString &name, const QString &ps)
    {
        const QString bare = path(name + QStringLiteral("-bare.ps"));
        QFile in(ps), out(bare);
        EXPECT_TRUE(in.open(QIODevice::ReadOnly) && out.open(QIODevice::WriteOnly));
        QByteArray program = in.readAll();
        const qsizetype firstLine = program.indexOf('\n') + 1;
        program.insert(firstLine, kNoText);
        out.write(program);
        return bare;
    }

    void checkDocument(const QString &name, const QString &original, const QString &ps)
    {
        const qint64 slack = 612 * 792 * 4 / 1000;
        const QString doc = path(name + QStringLiteral("-doc.pdf"));
        ASSERT_TRUE(convert(ps, doc, true));
        const ToolResult check = runTool(QStringLiteral("qpdf"), {QStringLiteral("--check"), doc});
        EXPECT_EQ(check.exitCode, 0) << check.out.constData();

        // Every font of the original, embedded, subset and with a Unicode map.
        const QStringList fonts = fontRows(doc);
        EXPECT_EQ(fonts.size(), fontRows(original).size()) << fonts.join(QLatin1Char('\n')).toStdString();
        static const QRegularExpression flags(QStringLiteral("\\s+yes\\s+yes\\s+yes\\s+\\d+\\s+\\d+$"));
        // One subset tag per name, also for programs whose names came tagged (pdftops keeps them).
        static const QRegularExpression oneTag(QStringLiteral("^[A-Z]{6}\\+(?![A-Z]{6}\\+)\\S"));
        for (const QString &row : fonts) {
            EXPECT_TRUE(flags.match(row).hasMatch()) << name.toStdString() << ": " << row.toStdString();
            EXPECT_TRUE(oneTag.match(row).hasMatch()) << name.toStdString() << ": " << row.toStdString();
        }

        // The text differs from the original's in no more words than Ghostscript's.
        const QString gsDoc = path(name + QStringLiteral("-gs.pdf"));
        ASSERT_EQ(pdfwrite(ps, gsDoc).exitCode, 0);
        const QString originalText = text(original);
        EXPECT_LE(wordDifference(text(doc), originalText), wordDifference(text(gsDoc), originalText))
            << name.toStdString();

        const QStringList input = render(ps, name + QStringLiteral("-input"));
        const QStringList gsDocPages = render(gsDoc, name + QStringLiteral("-gsdoc"));
        EXPECT_EQ(pagesOverBudget(render(doc, name + QStringLiteral("-doc")), input, gsDocPages, slack), QStringList())
            << name.toStdString();

        // The checks fall short on a copy without the text.
        const QString bareDoc = path(name + QStringLiteral("-bare-doc.pdf"));
        ASSERT_TRUE(convert(bareCopy(name, ps), bareDoc, true));
        EXPECT_FALSE(
            pagesOverBudget(render(bareDoc, name + QStringLiteral("-baredoc")), input, gsDocPages, slack).isEmpty());
    }

    void checkOutlines(const QString &name, const QString &ps, bool bareOutlinesFallShort)
    {
        // As outlines on Letter pages, against Ghostscript's conversion without fonts.
        const QString outlines = path(name + QStringLiteral("-outlines.pdf"));
        ASSERT_TRUE(convert(ps, outlines, QByteArray("<-w><612><-h><792>")));
        EXPECT_TRUE(fontRows(outlines).isEmpty());
        const QString gsOutlines = path(name + QStringLiteral("-gs-outlines.pdf"));
        const QStringList letter = {QStringLiteral("-dDEVICEWIDTHPOINTS=612"),
                                    QStringLiteral("-dDEVICEHEIGHTPOINTS=792"), QStringLiteral("-dFIXEDMEDIA")};
        ASSERT_EQ(ghostscript(QStringList{QStringLiteral("-sDEVICE=pdfwrite"), QStringLiteral("-dNoOutputFonts")}
                              + letter + QStringList{QStringLiteral("-sOutputFile=") + gsOutlines, ps})
                      .exitCode,
                  0);
        const QStringList letterInput = render(ps, name + QStringLiteral("-letter"), letter);
        const QStringList gsOutlinePages = render(gsOutlines, name + QStringLiteral("-gsoutl"));
        EXPECT_EQ(pagesOverBudget(render(outlines, name + QStringLiteral("-outl")), letterInput, gsOutlinePages),
                  QStringList())
            << name.toStdString();

        // The checks fall short on a copy without the text.
        if (!bareOutlinesFallShort)
            return;
        const QString bareOutlines = path(name + QStringLiteral("-bare-outlines.pdf"));
        ASSERT_TRUE(convert(bareCopy(name, ps), bareOutlines, QByteArray("<-w><612><-h><792>")));
        EXPECT_FALSE(
            pagesOverBudget(render(bareOutlines, name + QStringLiteral("-bareoutl")), letterInput, gsOutlinePages)
                .isEmpty());
    }
};

// Each job is checked as fonts and as outlines in cases of its own.
class PostScriptTextJobs : public PostScriptText, public ::testing::WithParamInterface<bool> {
protected:
    // The zlib CRC document through pdftops at one level.
    void checkCrc(const char *level)
    {
        const QString original = path(QStringLiteral("crc.pdf"));
        QFile pdf(original);
        ASSERT_TRUE(pdf.open(QIODevice::WriteOnly));
        pdf.write(gunzip(QStringLiteral("/usr/share/doc/zlib1g-dev/crc-doc.1.0.pdf.gz")));
        pdf.close();
        const QString ps = path(QStringLiteral("crc%1.ps").arg(QLatin1String(level)));
        ASSERT_EQ(runTool(QStringLiteral("pdftops"), {QLatin1String(level), original, ps}).exitCode, 0);
        checkJob(QStringLiteral("crc") + QLatin1String(level), original, ps, false, GetParam());
    }
};

TEST_P(PostScriptTextJobs, Bzip2ManualWithSevenType1Fonts)
{
    const QString original = path(QStringLiteral("manual.pdf"));
    const QString ps = path(QStringLiteral("manual.ps"));
    QFile pdf(original), program(ps);
    ASSERT_TRUE(pdf.open(QIODevice::WriteOnly) && program.open(QIODevice::WriteOnly));
    pdf.write(gunzip(QStringLiteral("/usr/share/doc/bzip2/manual.pdf.gz")));
    program.write(gunzip(QStringLiteral("/usr/share/doc/bzip2/manual.ps.gz")));
    pdf.close();
    program.close();
    checkJob(QStringLiteral("bzip2"), original, ps, true, GetParam());
}

// Both PostScript levels of pdftops, each a case of its own.
TEST_P(PostScriptTextJobs, CrcDocWithType1AndType42FontsLevel2)
{
    checkCrc("-level2");
}

TEST_P(PostScriptTextJobs, CrcDocWithType1AndType42FontsLevel3)
{
    checkCrc("-level3");
}

INSTANTIATE_TEST_SUITE_P(Ways, PostScriptTextJobs, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &info) { return info.param ? "Outlines" : "Fonts"; });

// The "font ... stands in" and "nothing stands in" lines of a conversion's output, as
// (font, substitute) with an empty substitute for nothing.
QList<std::pair<QString, QString>> missingFontReports(const QByteArray &out)
{
    static const QRegularExpression re(QStringLiteral(
        "PSEngine: font '([^']*)' is neither in the document nor on this computer, (?:'([^']*)' stands in for it|and "
        "nothing stands in for it: its text is missing)"));
    QList<std::pair<QString, QString>> reports;
    for (auto it = re.globalMatch(QString::fromUtf8(out)); it.hasNext();) {
        const auto m = it.next();
        reports.append({m.captured(1), m.captured(2)});
    }
    return reports;
}

TEST_F(PostScriptText, MissingFontsWithPinnedHostFonts)
{
    const testsupport::PinnedHostFonts pinned(dir.path());
    const auto conv = [this](const QString &input, const QString &pdf) {
        const QByteArray list = "<TeskPDFConv><-T><" + dir.path().toLocal8Bit() + "><-M><psdocument><-o><"
                                + pdf.toLocal8Bit() + "><" + input.toLocal8Bit() + '>';
        const ToolResult run = runTool(QStringLiteral(TESKPDFCONV_PATH),
                                       {QStringLiteral("call_teskpdf_conv"), QString::fromLatin1(list.toHex())});
        EXPECT_TRUE(run.out.startsWith("Result: 0\n")) << run.out.constData();
        return run.out;
    };

    // Standard names found through the alias table are reported once each with the Liberation
    // face standing in; a font installed under its own name is not reported.
    const QString small = path(QStringLiteral("standard.ps"));
    QFile program(small);
    ASSERT_TRUE(program.open(QIODevice::WriteOnly));
    program.write("%!PS-Adobe-3.0\n%%Page: 1 1\n"
                  "/Times-Roman 12 selectfont 72 700 moveto (Times) show /Helvetica-Bold 12 selectfont (Bold) show\n"
                  "/Courier 12 selectfont (Mono) show /LiberationSerif 12 selectfont (Serif) show\n"
                  "/Times-Roman 12 selectfont (again) show showpage\n");
    program.close();
    const QString smallPdf = path(QStringLiteral("standard.pdf"));
    EXPECT_EQ(missingFontReports(conv(small, smallPdf)),
              (QList<std::pair<QString, QString>>{{"Times-Roman", "LiberationSerif"},
                                                  {"Helvetica-Bold", "LiberationSans-Bold"},
                                                  {"Courier", "LiberationMono"}}));
    EXPECT_EQ(text(smallPdf).simplified(), QStringLiteral("TimesBoldMonoSerifagain"));

    // groff's re-encoded copies (Times-Roman@0, Times-Roman@@32, Helvetica@0) show with the
    // face of the font they were made from, reported under that font's name. Nothing stands
    // in for Symbol and ZapfDingbats among these fonts but Helvetica's. FreeEuro, which the
    // job carries, is embedded.
    const QString fonts = path(QStringLiteral("fonts_n.ps"));
    QFile groff(fonts);
    ASSERT_TRUE(groff.open(QIODevice::WriteOnly));
    groff.write(gunzip(QStringLiteral("/usr/share/doc/groff-base/examples/hdtbl/fonts_n.ps.gz")));
    groff.close();
    const QString pdf = path(QStringLiteral("fonts_n.pdf"));
    const QList<std::pair<QString, QString>> reports = missingFontReports(conv(fonts, pdf));
    QHash<QString, QString> byFont;
    for (const auto &[font, substitute] : reports) {
        EXPECT_FALSE(byFont.contains(font)) << font.toStdString() << " reported twice";
        byFont.insert(font, substitute);
    }
    for (const char *font : {"Helvetica", "Symbol", "Symbol-Slanted", "ZapfDingbats-Reverse"})
        EXPECT_EQ(byFont.value(QLatin1String(font), QStringLiteral("(not reported)")), QStringLiteral("LiberationSans"))
            << font;
    EXPECT_EQ(byFont.value(QStringLiteral("Times-Roman"), QStringLiteral("(not reported)")),
              QStringLiteral("LiberationSerif"));
    for (const char *font : {"Times-Roman@0", "Times-Roman@@32", "Helvetica@0"})
        EXPECT_FALSE(byFont.contains(QLatin1String(font))) << font;
    EXPECT_EQ(byFont.value(QStringLiteral("ZapfDingbats"), QStringLiteral("(not reported)")), QString());
    bool freeEuro = false;
    for (const QString &row : fontRows(pdf))
        freeEuro = freeEuro
                   || QRegularExpression(QStringLiteral("^[A-Z]{6}\\+FreeEuro\\S*\\s.*\\byes\\s+yes\\s+yes\\b"))
                          .match(row)
                          .hasMatch();
    EXPECT_TRUE(freeEuro) << fontRows(pdf).join(QLatin1Char('\n')).toStdString();
}

// The share of the reference's words (counted with multiplicity) that the text holds too; 1
// for a reference without words. Control characters are no words (Ghostscript writes the codes
// of fonts without Unicode as such).
double wordRecall(const QString &text, const QString &reference)
{
    static const QRegularExpression space(QStringLiteral("[\\s\\x00-\\x1f]+"));
    QHash<QString, qsizetype> counts;
    for (const QString &word : text.split(space, Qt::SkipEmptyParts))
        ++counts[word];
    qsizetype total = 0, found = 0;
    for (const QString &word : reference.split(space, Qt::SkipEmptyParts)) {
        ++total;
        if (counts.value(word) > 0) {
            --counts[word];
            ++found;
        }
    }
    return total == 0 ? 1.0 : double(found) / double(total);
}

// Jobs as real producers write them, made at test time, converted with text as fonts.
class ProducerJobs : public PostScriptText {
protected:
    // The font rows of our PDF, the share of the words Ghostscript's pdfwrite gets from the job
    // that ours holds (at least 0.95), and the pages against Ghostscript's render of the job,
    // within twice what Ghostscript's own conversion differs in and a small slack for the
    // rasterising of glyphs.
    QStringList checkProducerJob(const QString &name, const QString &ps)
    {
        const QString doc = path(name + QStringLiteral("-doc.pdf"));
        EXPECT_TRUE(convert(ps, doc, true));
        const QString gsDoc = path(name + QStringLiteral("-gs.pdf"));
        EXPECT_EQ(pdfwrite(ps, gsDoc).exitCode, 0);
        const QString gsText = text(gsDoc);
        EXPECT_GE(wordRecall(text(doc), gsText), 0.95) << name.toStdString() << ":\n"
                                                       << text(doc).toStdString() << "\nGhostscript:\n"
                                                       << gsText.toStdString();
        const qint64 slack = 612 * 792 * 4 / 1000;
        EXPECT_EQ(pagesOverBudget(render(doc, name + QStringLiteral("-doc")),
                                  render(ps, name + QStringLiteral("-input")),
                                  render(gsDoc, name + QStringLiteral("-gsdoc")), slack),
                  QStringList())
            << name.toStdString();
        return fontRows(doc);
    }

    // The PostScript groff -ms -Tps makes of the text, written to the file of that name in the
    // test's folder; empty (and a failure) when groff fails.
    QString groffJob(const QByteArray &ms, const QString &name)
    {
        const ToolResult groff = runTool(QStringLiteral("groff"), {QStringLiteral("-ms"), QStringLiteral("-Tps")}, ms);
        EXPECT_EQ(groff.exitCode, 0) << groff.err.constData();
        QFile file(path(name));
        if (groff.exitCode != 0 || !file.open(QIODevice::WriteOnly) || file.write(groff.out) != groff.out.size()) {
            ADD_FAILURE() << "cannot write " << name.toStdString();
            return QString();
        }
        return file.fileName();
    }

    // A font row of that name, after its subset prefix and before the "-Identity-H" of the
    // CID fonts the engine writes.
    static bool hasFont(const QStringList &rows, const QString &name)
    {
        for (const QString &row : rows) {
            const QString font = row.section(QLatin1Char(' '), 0, 0).section(QLatin1Char('+'), -1);
            if (font == name || font == name + QStringLiteral("-Identity-H"))
                return true;
        }
        return false;
    }

    // Runs the drawing calls of body on a cairo context c of the surface (made with sys.argv[1],
    // the output file) with the font face at the size, and finishes the surface; false when
    // python3-cairo is missing or the script fails. A fontconfig file, when given, chooses the
    // fonts.
    bool pythonCairo(const QByteArray &surface, const QByteArray &face, int size, const QByteArray &body,
                     const QString &out, const QString &fontConfig = QString())
    {
        const QString file = path(QStringLiteral("make.py"));
        QFile py(file);
        EXPECT_TRUE(py.open(QIODevice::WriteOnly));
        py.write("import sys\ntry:\n    import cairo\nexcept ImportError:\n    sys.exit(3)\n"
                 "s = "
                 + surface + "\nc = cairo.Context(s)\nc.select_font_face('" + face + "')\nc.set_font_size("
                 + QByteArray::number(size) + ")\n" + body + "s.finish()\n");
        py.close();
        if (!fontConfig.isEmpty())
            return runTool(QStringLiteral("env"), {QStringLiteral("FONTCONFIG_FILE=") + fontConfig,
                                                   QStringLiteral("/usr/bin/python3"), file, out})
                       .exitCode
                   == 0;
        return runTool(QStringLiteral("/usr/bin/python3"), {file, out}).exitCode == 0;
    }
};

// groff -ms with Times in three styles, Courier and Symbol's Greek: groff re-encodes each font
// under a new name (Times-Roman@0) and slants Symbol by a transformed copy.
TEST_F(ProducerJobs, GroffWithStandardFonts)
{
    if (!QFileInfo::exists(QStringLiteral("/usr/bin/groff"))
        || !QFileInfo::exists(QStringLiteral("/usr/share/fonts/opentype/urw-base35")))
        TESK_SKIP_MISSING() << "groff or the URW base fonts are not installed";
    const QByteArray ms =
        ".TL\nA Title in Bold\n.PP\nPlain Times text with \\fBbold words\\fP and \\fIitalic words\\fP here.\n"
        ".LP\n.ft CR\nint main(void) { return 0; }\n.ft\n.PP\nGreek letters \\(*a \\(*b \\(*p in a line.\n";
    const QString ps = groffJob(ms, QStringLiteral("groff.ps"));
    ASSERT_FALSE(ps.isEmpty());

    const QStringList fonts = checkProducerJob(QStringLiteral("groff"), ps);
    for (const char *face :
         {"NimbusRoman-Regular", "NimbusRoman-Bold", "NimbusRoman-Italic", "NimbusMonoPS-Regular", "StandardSymbolsPS"})
        EXPECT_TRUE(hasFont(fonts, QLatin1String(face))) << face << '\n' << fonts.join(QLatin1Char('\n')).toStdString();
    EXPECT_FALSE(hasFont(fonts, QStringLiteral("LiberationSans"))) << fonts.join(QLatin1Char('\n')).toStdString();
    const QString words = text(path(QStringLiteral("groff-doc.pdf"))).simplified();
    EXPECT_TRUE(words.contains(QString::fromUtf8("Greek letters \u03b1 \u03b2 \u03c0 in a line.")))
        << words.toStdString();
    EXPECT_TRUE(words.contains(QStringLiteral("int main(void) { return 0; }"))) << words.toStdString();
}

// groff's ZapfDingbats font, whose glyphs are named a1 to a206 after their place in the font:
// check marks, hands, a heart, a circled digit and the bracket ornaments read as those
// characters, as in Ghostscript's conversion.
TEST_F(ProducerJobs, GroffZapfDingbats)
{
    if (!QFileInfo::exists(QStringLiteral("/usr/bin/groff"))
        || !QFileInfo::exists(QStringLiteral("/usr/share/fonts/opentype/urw-base35")))
        TESK_SKIP_MISSING() << "groff or the URW base fonts are not installed";
    const QByteArray ms =
        ".LP\nCheck marks \\f[ZD]\\N'51'\\N'52' \\N'42'\\N'43' \\N'161'\\N'172' \\N'128'\\N'141'\\f[R]"
        " and hands.\n";
    const QString ps = groffJob(ms, QStringLiteral("dingbats.ps"));
    ASSERT_FALSE(ps.isEmpty());
    {
        QFile file(ps);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        ASSERT_TRUE(file.readAll().contains("/ZapfDingbats SF"));
    }

    checkProducerJob(QStringLiteral("dingbats"), ps);
    EXPECT_TRUE(
        text(path(QStringLiteral("dingbats-doc.pdf")))
            .simplified()
            .contains(QString::fromUtf8("Check marks \u2713\u2714 \u261B\u261E \u2761\u2460 \u2768\u2775 and hands.")))
        << text(path(QStringLiteral("dingbats-doc.pdf"))).toStdString();
}

// cairo writes a font with more than 256 glyphs as several Type 42 subsets, all under the
// font's own FontName.
TEST_F(ProducerJobs, CairoType42SubsetsOfOneFont)
{
    const QByteArray body =
        "chars = [chr(x) for x in list(range(0x21, 0x7f)) + list(range(0xc0, 0x17f)) + list(range(0x410, 0x450))]\n"
        "y = 20\nfor i in range(0, len(chars), 48):\n"
        "    for j in range(i, min(i + 48, len(chars)), 6):\n"
        "        c.move_to(10 + (j - i) * 7, y); c.show_text(''.join(chars[j:j + 6]))\n"
        "    y += 12\n"
        "c.set_font_size(14)\nc.move_to(10, y + 10); c.show_text('fi fl final words')\n";
    const QString ps = path(QStringLiteral("cairo.ps"));
    if (!pythonCairo("cairo.PSSurface(sys.argv[1], 400, 300)", "Liberation Serif", 9, body, ps))
        TESK_SKIP_MISSING() << "python3-cairo is not installed";
    QFile file(ps);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    ASSERT_EQ(file.readAll().count("/FontName /LiberationSerif def"), 2);

    const QStringList fonts = checkProducerJob(QStringLiteral("cairo"), ps);
    qsizetype serif = 0;
    for (const QString &row : fonts)
        serif += row.section(QLatin1Char(' '), 0, 0).contains(QStringLiteral("+LiberationSerif"));
    EXPECT_EQ(serif, 2) << fonts.join(QLatin1Char('\n')).toStdString();
}

// pdftops writes the CID font of a CJK PDF as a CIDFontType 0 resource with StartData data at
// level 3.
TEST_F(ProducerJobs, PdftopsCjkFonts)
{
    const QByteArray body = "c.move_to(20, 40); c.show_text('\u65e5\u672c\u8a9e\u306e\u30c6\u30ad\u30b9\u30c8')\n"
                            "c.move_to(20, 70); c.show_text('\u4e2d\u6587\u5b57\u7b26 \u6f22\u5b57 ABC')\n";
    const QString pdf = path(QStringLiteral("cjk.pdf"));
    if (!pythonCairo("cairo.PDFSurface(sys.argv[1], 300, 200)", "Noto Sans CJK JP", 16, body, pdf))
        TESK_SKIP_MISSING() << "python3-cairo is not installed";
    ASSERT_TRUE(runTool(QStringLiteral("pdffonts"), {pdf}).out.contains("CID Type 0C"));
    const QString ps = path(QStringLiteral("cjk-level3.ps"));
    ASSERT_EQ(runTool(QStringLiteral("pdftops"), {QStringLiteral("-level3"), pdf, ps}).exitCode, 0);
    const QStringList fonts = checkProducerJob(QStringLiteral("cjk-level3"), ps);
    EXPECT_FALSE(lastOutput.contains("WARNING")) << lastOutput.constData();
    // The font's ordering is Identity, so its CIDs tell no characters: the job's own font is
    // embedded and draws the text all the same (no installed face stands in for it), and the
    // installed copy of the font tells the characters of its glyphs by their outlines.
    EXPECT_FALSE(lastOutput.contains("stands in")) << lastOutput.constData();
    ASSERT_EQ(fonts.size(), 1);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("\\+NotoSansCJKjp-Regular\\S* +CID Type 0C .* yes +yes +yes"))
                    .match(fonts[0])
                    .hasMatch())
        << fonts[0].toStdString();
    const QString words = text(path(QStringLiteral("cjk-level3-doc.pdf")));
    EXPECT_TRUE(words.contains(QString::fromUtf8("\u65e5\u672c\u8a9e\u306e\u30c6\u30ad\u30b9\u30c8"))
                && words.contains(QString::fromUtf8("\u6f22\u5b57")))
        << words.toStdString();
}

// A CIDFontType 0 font read by StartData is embedded from its own data, as a CID-keyed CFF
// font whose glyphs draw as the job's do; with the Japan1 ordering its CIDs tell their
// characters, so its text stays text.
TEST_F(ProducerJobs, StartDataCidFontEmbedded)
{
    QFile file(QStringLiteral(TESK_SOURCE_DIR "/tests/data/postscript/cid_startdata.ps"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QByteArray job = file.readAll();
    ASSERT_EQ(job.count("/Ordering (Identity)"), 1);
    job.replace("/Ordering (Identity)", "/Ordering (Japan1)");
    QFile out(path(QStringLiteral("japan1.ps")));
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(job);
    out.close();
    const QStringList fonts = checkProducerJob(QStringLiteral("japan1"), out.fileName());
    ASSERT_EQ(fonts.size(), 1);
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("CID Type 0C\\s+Identity-H\\s+yes\\s+yes\\s+yes")).match(fonts[0]).hasMatch())
        << fonts[0].toStdString();
    // CIDs 1 to 5 of Japan1: a space and the first four punctuation marks.
    EXPECT_EQ(text(path(QStringLiteral("japan1-doc.pdf"))).remove(QRegularExpression(QStringLiteral("\\s"))),
              QStringLiteral("!\"#$"));
}

// pdftops writes a CID font at level 2 as Type 1 fonts of 256 glyphs each that lack the header
// line of a Type 1 file, here after cairo's subset of a Type 1 font that has one: each of them
// shows its glyphs and is embedded under its own name.
TEST_F(ProducerJobs, PdftopsLevel2CjkFragments)
{
    if (!QFileInfo::exists(QStringLiteral("/usr/share/fonts/type1/urw-base35/NimbusRoman-Regular.t1")))
        TESK_SKIP_MISSING() << "the URW Type 1 fonts are not installed";
    // Without the OpenType copies of the URW fonts cairo embeds the Type 1 one.
    const QString conf = path(QStringLiteral("fonts.conf"));
    QFile confFile(conf);
    ASSERT_TRUE(confFile.open(QIODevice::WriteOnly));
    confFile.write(
        "<?xml version=\"1.0\"?>\n<fontconfig><include>/etc/fonts/fonts.conf</include><selectfont><rejectfont>"
        "<glob>/usr/share/fonts/opentype/urw-base35/*</glob></rejectfont></selectfont></fontconfig>\n");
    confFile.close();
    // Over 256 glyphs of the Japanese face at small size: two fragments, and codes of the
    // printable ASCII range.
    const QByteArray body = "c.move_to(20, 20); c.show_text('Latin words in Type 1')\n"
                            "c.select_font_face('Noto Sans CJK JP')\nc.set_font_size(16)\n"
                            "c.move_to(20, 42); c.show_text('\u65e5\u672c\u8a9e\u306e\u30c6\u30ad\u30b9\u30c8')\n"
                            "c.move_to(20, 64); c.show_text('\u4e2d\u6587\u5b57\u7b26 \u6f22\u5b57')\n"
                            "c.set_font_size(6)\n"
                            "for row in range(10):\n"
                            "    c.move_to(20, 80 + 8 * row)\n"
                            "    c.show_text(''.join(chr(0x4e00 + 3 * (30 * row + i)) for i in range(30)))\n"
                            "c.select_font_face('Noto Sans CJK SC')\nc.set_font_size(16)\n"
                            "c.move_to(20, 180); c.show_text('\u4e2d\u6587\u5b57\u7b26')\n";
    const QString pdf = path(QStringLiteral("cjk.pdf"));
    if (!pythonCairo("cairo.PDFSurface(sys.argv[1], 300, 200)", "Nimbus Roman", 12, body, pdf, conf))
        TESK_SKIP_MISSING() << "python3-cairo is not installed";
    const QByteArray inputFonts = runTool(QStringLiteral("pdffonts"), {pdf}).out;
    ASSERT_TRUE(QRegularExpression(QStringLiteral("NimbusRoman-Regular +Type 1 "))
                    .match(QString::fromLatin1(inputFonts))
                    .hasMatch())
        << inputFonts.constData();
    const QString ps = path(QStringLiteral("cjk-level2.ps"));
    ASSERT_EQ(runTool(QStringLiteral("pdftops"), {QStringLiteral("-level2"), pdf, ps}).exitCode, 0);
    {
        QFile file(ps);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray program = file.readAll();
        ASSERT_EQ(program.count("%!PS-AdobeFont"), 1);
        ASSERT_TRUE(program.contains("NotoSansCJKjp-Regular_01 def"));
    }

    const QStringList fonts = checkProducerJob(QStringLiteral("cjk-level2"), ps);
    for (const char *name :
         {"CairoFont-0-0", "NotoSansCJKjp-Regular_00", "NotoSansCJKjp-Regular_01", "NotoSansCJKsc-Regular_00"})
        EXPECT_TRUE(hasFont(fonts, QLatin1String(name))) << name << '\n' << fonts.join(QLatin1Char('\n')).toStdString();
    EXPECT_FALSE(lastOutput.contains("stands in")) << lastOutput.constData();
    // Within 1 % of the page of Ghostscript's rendering of the job.
    EXPECT_LE(differingPixels(path(QStringLiteral("pages/cjk-level2-doc-001.png")),
                              path(QStringLiteral("pages/cjk-level2-input-001.png"))),
              300 * 200 / 100);
}

} // namespace
