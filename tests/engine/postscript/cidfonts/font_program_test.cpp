// Rebuilt TrueType programs at work: a font loaded into the PDF writer device from a rebuilt
// program whose program is replaced before the document ends, and the CIDFontType 2 resources
// the probe's generator writes, read by this interpreter and drawn by Ghostscript.
#include "engine/devices/pdf_writer_device.h"
#include "engine/fonts/interp/ps_cmap.h"
#include "engine/fonts/truetype_rebuild.h"
#include "engine/pdf/pdf_engine.h"
#include "engine/postscript/interp.h"
#include "ps_run_support.h"
#include "tests/support/require_tool.h"
#include "tests/support/tool_run.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <functional>

#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H

using namespace teskpdf;
using testsupport::runTool;

namespace {

const char kDejaVuSans[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const char kDroidFallback[] = "/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf";

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString tempRoot()
{
    return QDir(QString::fromLocal8Bit(qgetenv("TESK_TEST_TMP"))).filePath(QStringLiteral("pscid-XXXXXX"));
}

// Glyph index and unscaled advance of a character.
std::pair<unsigned, long> glyphOf(const QByteArray &program, char32_t codePoint)
{
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    std::pair<unsigned, long> result{0, 0};
    FT_Init_FreeType(&library);
    if (FT_New_Memory_Face(library, reinterpret_cast<const FT_Byte *>(program.constData()), FT_Long(program.size()), 0,
                           &face)
        == 0) {
        result.first = FT_Get_Char_Index(face, codePoint);
        if (FT_Load_Glyph(face, result.first, FT_LOAD_NO_SCALE) == 0)
            result.second = face->glyph->metrics.horiAdvance;
        FT_Done_Face(face);
    }
    FT_Done_FreeType(library);
    return result;
}

// Dark pixels of a gray render inside a rectangle of the page (in pixels).
int inkIn(const QImage &image, const QRect &rect)
{
    int count = 0;
    for (int y = rect.top(); y <= rect.bottom() && y < image.height(); ++y)
        for (int x = rect.left(); x <= rect.right() && x < image.width(); ++x)
            count += qGray(image.pixel(x, y)) < 128 ? 1 : 0;
    return count;
}

QImage renderPdf(const QString &pdf, const QString &stem)
{
    const testsupport::ToolResult run = runTool(QStringLiteral("pdftoppm"),
                                                {QStringLiteral("-r"), QStringLiteral("72"), QStringLiteral("-gray"),
                                                 QStringLiteral("-singlefile"), pdf, stem});
    EXPECT_EQ(run.exitCode, 0) << run.err.constData();
    return QImage(stem + QStringLiteral(".pgm"));
}

// DejaVu Sans cut into its tables and glyph descriptions, read once.
struct FontParts {
    QByteArray original;
    SfntTableMap tables;
    GlyphDataMap glyphs;
    int numGlyphs = 0;
};

const FontParts &dejaVuParts()
{
    static const FontParts parts = [] {
        FontParts p;
        p.original = readFile(QString::fromLatin1(kDejaVuSans));
        p.tables = sfntTables(p.original);
        p.glyphs = sfntGlyphData(p.tables);
        p.numGlyphs = sfntNumGlyphs(p.tables);
        return p;
    }();
    return parts;
}

GlyphShape placedGlyph(quint16 id, const QString &text, double x)
{
    GlyphShape glyph;
    glyph.glyphId = id;
    glyph.text = text;
    glyph.glyphMatrix = PdfMatrix{0.05, 0, 0, 0.05, x, 30};
    return glyph;
}

// Writes a 200 x 100 page whose glyphs are placed, one run each, from the program loaded through
// the PDF writer device (atEnd sees the device and handle before the page ends); qpdf must accept
// the file.
void writePlaced(const QString &pdf, const QByteArray &program, const GlyphRun &glyphs,
                 const std::function<void(PdfWriterDevice &, int)> &atEnd = {})
{
    PdfEngine engine;
    engine.begin_document(pdf, QStringLiteral("errorpolicy=exception"));
    PdfWriterDevice device(&engine);
    device.beginPage(1, 200, 100, 0, {{"MediaBox", {0, 0, 200, 100}}});
    QList<quint16> ids;
    for (const GlyphShape &glyph : glyphs)
        ids << quint16(glyph.glyphId);
    QString reason;
    const int handle = device.loadPsFont(program, 0, "DirFont", ids.mid(0, 1), &reason, QByteArray());
    ASSERT_GE(handle, 0) << reason.toStdString();
    for (const GlyphShape &glyph : glyphs)
        device.placeGlyphs({glyph}, DeviceGState(), handle);
    if (atEnd)
        atEnd(device, handle);
    device.endPage();
    engine.end_document(QString());
    const testsupport::ToolResult check = runTool(QStringLiteral("qpdf"), {QStringLiteral("--check"), pdf});
    EXPECT_EQ(check.exitCode, 0) << check.out.constData();
}

// A directory font's program as the end of a job replaces it: the font is loaded with the glyphs
// of the first run (A); B is shown later and exists only in the replacement. The PDF draws B
// only when the program was replaced, and keeps its text either way.
TEST(CidFontProgram, ReplacedProgramIsWrittenAtTheEnd)
{
    const FontParts &font = dejaVuParts();
    if (font.original.isEmpty())
        TESK_SKIP_MISSING() << "fonts-dejavu-core is not installed";
    const quint16 a = quint16(glyphOf(font.original, U'A').first);
    const quint16 b = quint16(glyphOf(font.original, U'B').first);
    const QByteArray first = buildSfntForEmbedding(font.tables, {{a, font.glyphs.at(a)}}, font.numGlyphs);
    const QByteArray grown = buildSfntForEmbedding(font.tables, {{a, font.glyphs.at(a)}, {b, font.glyphs.at(b)}},
                                                   font.numGlyphs);

    QTemporaryDir dir(tempRoot());
    ASSERT_TRUE(dir.isValid());
    for (const bool replace : {true, false}) {
        SCOPED_TRACE(replace ? "replaced" : "kept");
        const QString stem = dir.filePath(replace ? QStringLiteral("replaced") : QStringLiteral("kept"));
        writePlaced(stem + QStringLiteral(".pdf"), first,
                    {placedGlyph(a, QStringLiteral("A"), 20), placedGlyph(b, QStringLiteral("B"), 120)},
                    [&](PdfWriterDevice &device, int handle) {
                        EXPECT_FALSE(device.replaceFontProgram(handle, "not a font"));
                        EXPECT_FALSE(device.replaceFontProgram(handle + 7, grown));
                        if (replace) {
                            EXPECT_TRUE(device.replaceFontProgram(handle, grown));
                        }
                    });
        const QString pdf = stem + QStringLiteral(".pdf");
        const QString fonts = QString::fromUtf8(runTool(QStringLiteral("pdffonts"), {pdf}).out);
        EXPECT_TRUE(
            fonts.contains(QRegularExpression(QStringLiteral("[A-Z]{6}\\+DirFont\\S* +CID TrueType .* yes yes yes"))))
            << fonts.toStdString();
        EXPECT_EQ(QString::fromUtf8(runTool(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")}).out).simplified(),
                  QStringLiteral("A B"));
        const QImage image = renderPdf(pdf, stem);
        ASSERT_FALSE(image.isNull());
        EXPECT_GT(inkIn(image, QRect(15, 30, 50, 45)), 50);
        if (replace)
            EXPECT_GT(inkIn(image, QRect(115, 30, 50, 45)), 50);
        else
            EXPECT_EQ(inkIn(image, QRect(115, 30, 50, 45)), 0);
    }
}

// A composite glyph (é in DejaVu Sans) written from a rebuilt program draws its base and its
// accent only when the program carries the components its description names.
TEST(CidFontProgram, CompositeGlyphDrawsWithItsComponents)
{
    const FontParts &font = dejaVuParts();
    if (font.original.isEmpty())
        TESK_SKIP_MISSING() << "fonts-dejavu-core is not installed";
    const quint16 eacute = quint16(glyphOf(font.original, U'\u00e9').first);
    QTemporaryDir dir(tempRoot());
    ASSERT_TRUE(dir.isValid());
    for (const bool components : {true, false}) {
        SCOPED_TRACE(components ? "with components" : "alone");
        GlyphDataMap kept;
        for (const quint16 id : components ? withComponentGlyphs({eacute}, font.glyphs) : QList<quint16>{eacute})
            kept[id] = font.glyphs.at(id);
        const QString stem = dir.filePath(components ? QStringLiteral("with") : QStringLiteral("alone"));
        writePlaced(stem + QStringLiteral(".pdf"), buildSfntForEmbedding(font.tables, kept, font.numGlyphs),
                    {placedGlyph(eacute, QStringLiteral("\u00e9"), 20)});
        const QImage image = renderPdf(stem + QStringLiteral(".pdf"), stem);
        ASSERT_FALSE(image.isNull());
        const int body = inkIn(image, QRect(18, 44, 35, 27));   // 30..56 pt above the page's bottom
        const int accent = inkIn(image, QRect(18, 25, 35, 16)); // 59..75 pt
        if (components) {
            EXPECT_GT(body, 50);
            EXPECT_GT(accent, 10);
        } else {
            EXPECT_EQ(body + accent, 0);
        }
    }
}

struct Generated {
    QByteArray resource;
    PsObject font;
};

// Runs the generator and reads its resource with this interpreter (document mode).
Generated generate(const QStringList &args, const char *name)
{
    Generated g;
    const testsupport::ToolResult run = runTool(QStringLiteral(TESKPROBE_PATH),
                                                QStringList{QStringLiteral("cidfont2")} + args);
    EXPECT_EQ(run.exitCode, 0) << run.err.constData();
    g.resource = run.out;
    const teskprobe::PsRunOutcome outcome = teskprobe::runPsProgram(
        g.resource, nullptr, nullptr, nullptr, true,
        [&](Interp &in) { g.font = in.resourceStore.value("CIDFont").value(name); });
    EXPECT_TRUE(outcome.logLines.isEmpty()) << outcome.logLines.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(outcome.stack.empty());
    return g;
}

// The sfnts strings joined as a Type 42 reader joins them.
QByteArray joinedSfnts(const PsObject &font, int *strings)
{
    QByteArray joined;
    *strings = 0;
    const PsObject sfnts = font.dictGet("sfnts");
    for (qsizetype i = 0; i < sfnts.elementCount(); ++i) {
        const QByteArray s = sfnts.elements->at(i).stringBytes();
        EXPECT_LE(s.size(), 65534);
        EXPECT_EQ(s.size() % 2, 0);
        joined += s;
        ++*strings;
    }
    return joined;
}

// Ghostscript draws the CID through a composite font over the resource: ink in the middle of a
// small page.
int ghostscriptInk(const QByteArray &resource, const char *name, int cid, const QString &stem)
{
    const QByteArray job = resource + "\n/Shown /Identity-H [/" + name + " /CIDFont findresource] composefont pop\n"
                           + "/Shown 60 selectfont 20 20 moveto <" + QByteArray::number(cid, 16).rightJustified(4, '0')
                           + "> show showpage\n";
    QFile file(stem + QStringLiteral(".ps"));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(job);
    file.close();
    const testsupport::ToolResult run = runTool(
        QStringLiteral("gs"),
        {QStringLiteral("-q"), QStringLiteral("-dBATCH"), QStringLiteral("-dNOPAUSE"), QStringLiteral("-dSAFER"),
         QStringLiteral("-sDEVICE=pgmraw"), QStringLiteral("-r72"), QStringLiteral("-g100x100"),
         QStringLiteral("-sOutputFile=") + stem + QStringLiteral(".pgm"), stem + QStringLiteral(".ps")});
    EXPECT_EQ(run.exitCode, 0) << run.out.constData() << run.err.constData();
    const QImage image(stem + QStringLiteral(".pgm"));
    EXPECT_FALSE(image.isNull());
    return inkIn(image, image.rect());
}

TEST(CidFontProgram, GeneratorWritesCidFontResources)
{
    const QByteArray &dejavu = dejaVuParts().original;
    if (dejavu.isEmpty())
        TESK_SKIP_MISSING() << "fonts-dejavu-core is not installed";
    QTemporaryDir dir(tempRoot());
    ASSERT_TRUE(dir.isValid());
    const auto [a, advanceA] = glyphOf(dejavu, U'A');
    ASSERT_GT(a, 0u);

    // sfnts hold the file itself, cut at boundaries; a CIDMap string maps CIDs to glyphs.
    {
        const Generated g = generate({QString::fromLatin1(kDejaVuSans), QStringLiteral("GenA"),
                                      QStringLiteral("--cidmap"), QStringLiteral("string"),
                                      QStringLiteral("--names2unicode")},
                                     "GenA");
        ASSERT_TRUE(g.font.isDict());
        int strings = 0;
        EXPECT_EQ(joinedSfnts(g.font, &strings).left(dejavu.size()), dejavu);
        EXPECT_GT(strings, 10);
        EXPECT_EQ(g.font.dictGet("CIDFontType").number, 2);
        const QByteArray map = g.font.dictGet("CIDMap").stringBytes();
        EXPECT_EQ(map.mid(2 * a, 2), QByteArray(1, char(a >> 8)) + char(a & 0xff));
        const PsObject names = g.font.dictGet("FontInfo").dictGet("GlyphNames2Unicode");
        EXPECT_EQ(names.dictGet(QByteArray::number(a)).stringBytes(), QByteArray("\0A", 2));
        EXPECT_GT(ghostscriptInk(g.resource, "GenA", int(a), dir.filePath(QStringLiteral("gena"))), 100);
    }
    // A GlyphDirectory with metrics: sfnts keep glyf empty, the entries carry advance, bearing
    // and the glyph's description; Ghostscript draws from the directory.
    {
        const Generated g = generate({QString::fromLatin1(kDejaVuSans), QStringLiteral("GenD"),
                                      QStringLiteral("--cidmap"), QStringLiteral("number:0"),
                                      QStringLiteral("--directory"), QStringLiteral("--metrics"), QStringLiteral("2")},
                                     "GenD");
        ASSERT_TRUE(g.font.isDict());
        int strings = 0;
        const SfntTableMap tables = sfntTables(joinedSfnts(g.font, &strings));
        EXPECT_EQ(tables.at("glyf"), QByteArray(4, '\0'));
        EXPECT_EQ(g.font.dictGet("MetricsCount").number, 2);
        const QByteArray entry = g.font.dictGet("GlyphDirectory").dictGet(QByteArray::number(a)).stringBytes();
        EXPECT_EQ(entry.left(2), QByteArray(1, char(advanceA >> 8)) + char(advanceA & 0xff));
        EXPECT_EQ(entry.mid(4), dejaVuParts().glyphs.at(int(a)));
        EXPECT_GT(ghostscriptInk(g.resource, "GenD", int(a), dir.filePath(QStringLiteral("gend"))), 100);
    }
    // Japan1 CIDs through the store's table and the font's cmap, as a CIDMap dictionary.
    const QByteArray droid = readFile(QString::fromLatin1(kDroidFallback));
    if (droid.isEmpty())
        TESK_SKIP_MISSING() << "fonts-droid-fallback is not installed";
    const QString hiraganaA = cidToUnicode("Japan1", 843);
    ASSERT_EQ(hiraganaA, QStringLiteral("\u3042"));
    const Generated g = generate({QString::fromLatin1(kDroidFallback), QStringLiteral("GenJ"),
                                  QStringLiteral("--cidmap"), QStringLiteral("dict"), QStringLiteral("--ordering"),
                                  QStringLiteral("Japan1")},
                                 "GenJ");
    ASSERT_TRUE(g.font.isDict());
    EXPECT_EQ(g.font.dictGet("CIDSystemInfo").dictGet("Ordering").stringBytes(), QByteArray("Japan1"));
    EXPECT_EQ(g.font.dictGet("CIDMap").dictGet("843").number, double(glyphOf(droid, U'\u3042').first));
    EXPECT_FALSE(g.font.dictGet("CIDMap").dictHas("0"));
    EXPECT_GT(ghostscriptInk(g.resource, "GenJ", 843, dir.filePath(QStringLiteral("genj"))), 100);
}

} // namespace
