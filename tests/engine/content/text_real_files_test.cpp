// Glyph records of real files against mutool trace, every page: the same glyphs in the same
// order, the same glyph ids where mutool gives a number, the same text where mutool gives one
// and every font of the file has a ToUnicode map,
// and origins (mutool's glyph x and y through its text transform, flipped by the page height)
// within 0.01 pt. mutool keeps Widths as whole numbers: files whose Widths hold fractions
// (crc-doc's 277.8) drift from it by up to half a thousandth of the font size per glyph along
// a line, so those are held to 0.3 pt (a 30 pt title line reaches 0.2).
#include "content_fixture.h"

#include "tests/support/require_tool.h"
#include "tests/support/tool_run.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>

namespace {

using testsupport::runTool;

struct Glyph {
    double x = 0, y = 0;
    QString glyph;
    QString text;
};

struct RealFile {
    const char *path;
    double tolerance;
};

QString unpacked(const QTemporaryDir &dir, const char *path)
{
    const QString source = QString::fromLatin1(path);
    if (!source.endsWith(QLatin1String(".gz")))
        return source;
    const QString out = dir.filePath(QFileInfo(source).completeBaseName());
    const auto run = runTool(QStringLiteral("gzip"), {QStringLiteral("-dc"), source});
    QFile file(out);
    if (run.exitCode != 0 || !file.open(QIODevice::WriteOnly))
        return QString();
    file.write(run.out);
    return out;
}

QList<Glyph> ourGlyphs(const QString &pdf, int page, double *height)
{
    QList<Glyph> glyphs;
    const auto run = runTool(QStringLiteral(TESKPROBE_PATH), {QStringLiteral("device-calls"), pdf,
                                                              QString::number(page), QStringLiteral("--no-outlines")});
    for (const QByteArray &line : run.out.split('\n')) {
        const QList<QByteArray> f = line.split(' ');
        if (line.startsWith("beginPage "))
            *height = f.value(3).toDouble();
        if (!line.startsWith("g ") || f.size() < 8)
            continue;
        QString text;
        if (f[7] != "-")
            for (const QByteArray &u : f[7].split(','))
                text += QString::fromUcs4(std::array<char32_t, 1>{char32_t(u.mid(2).toUInt(nullptr, 16))}.data(), 1);
        glyphs.append({f[3].toDouble(), f[4].toDouble(), QString::fromLatin1(f[2]), text});
    }
    return glyphs;
}

QList<Glyph> mutoolGlyphs(const QString &pdf, int page, double height)
{
    QList<Glyph> glyphs;
    const auto run = runTool(QStringLiteral("mutool"), {QStringLiteral("trace"), pdf, QString::number(page)});
    static const QRegularExpression textRe(
        QStringLiteral("<(fill|stroke|clip|ignore|stroke_clip)_text.*transform=\"([^\"]+)\""));
    static const QRegularExpression glyphRe(
        QStringLiteral("<g unicode=\"([^\"]*)\" glyph=\"([^\"]*)\" x=\"([^\"]+)\" y=\"([^\"]+)\""));
    QList<double> m;
    for (const QByteArray &raw : run.out.split('\n')) {
        const QString line = QString::fromUtf8(raw);
        const auto t = textRe.match(line);
        if (t.hasMatch()) {
            m.clear();
            for (const QString &n : t.captured(2).split(QLatin1Char(' ')))
                m.append(n.toDouble());
        }
        const auto g = glyphRe.match(line);
        if (!g.hasMatch() || m.size() != 6)
            continue;
        const double x = g.captured(3).toDouble(), y = g.captured(4).toDouble();
        QString text = g.captured(1);
        text.replace(QLatin1String("&lt;"), QLatin1String("<")).replace(QLatin1String("&gt;"), QLatin1String(">"));
        text.replace(QLatin1String("&quot;"), QLatin1String("\"")).replace(QLatin1String("&amp;"), QLatin1String("&"));
        glyphs.append({m[0] * x + m[2] * y + m[4], height - (m[1] * x + m[3] * y + m[5]), g.captured(2), text});
    }
    return glyphs;
}

TEST(TextRealFiles, GlyphRecordsMatchMutool)
{
    const RealFile files[] = {
        {"/usr/share/doc/groff-base/pdf/pdfmark.pdf.gz", 0.01},
        {"/usr/share/doc/zlib1g-dev/crc-doc.1.0.pdf.gz", 0.3},
        {"/usr/share/doc/ghostscript/GS9_Color_Management.pdf", 0.3},
    };
    QTemporaryDir dir;
    for (const RealFile &file : files) {
        if (!testsupport::haveFile(QString::fromLatin1(file.path), "groff-base, zlib1g-dev, ghostscript-doc"))
            continue;
        const QString pdf = unpacked(dir, file.path);
        const auto info = runTool(QStringLiteral("pdfinfo"), {pdf});
        const int pages = QRegularExpression(QStringLiteral("Pages:\\s*(\\d+)"))
                              .match(QString::fromUtf8(info.out))
                              .captured(1)
                              .toInt();
        ASSERT_GT(pages, 0) << file.path;
        // Texts are compared where every font has a ToUnicode map (pdffonts' "uni" column).
        bool allUnicode = true;
        for (const QByteArray &line : runTool(QStringLiteral("pdffonts"), {pdf}).out.split('\n').mid(2)) {
            const QList<QByteArray> f = line.simplified().split(' ');
            allUnicode = allUnicode && !(f.size() >= 4 && f[f.size() - 3] == "no");
        }
        for (int page = 1; page <= pages; ++page) {
            SCOPED_TRACE(QStringLiteral("%1 page %2").arg(QLatin1String(file.path)).arg(page).toStdString());
            double height = 0;
            const QList<Glyph> ours = ourGlyphs(pdf, page, &height);
            const QList<Glyph> theirs = mutoolGlyphs(pdf, page, height);
            ASSERT_EQ(ours.size(), theirs.size());
            int far = 0, ids = 0, texts = 0;
            for (qsizetype i = 0; i < ours.size(); ++i) {
                far += std::abs(ours[i].x - theirs[i].x) > file.tolerance
                       || std::abs(ours[i].y - theirs[i].y) > file.tolerance;
                bool numeric = false;
                theirs[i].glyph.toInt(&numeric);
                ids += numeric && theirs[i].glyph != ours[i].glyph;
                texts += allUnicode && !theirs[i].text.isEmpty() && !ours[i].text.startsWith(theirs[i].text);
            }
            EXPECT_EQ(far, 0);
            EXPECT_EQ(ids, 0);
            EXPECT_EQ(texts, 0);
        }
    }
}

} // namespace
