// CIDFontType 2 fonts in the interpreter (glyph indices through every CIDMap form, faces of a
// growing glyph directory) and composite text with cshow, measured against Ghostscript.
#include "engine/postscript/cidfonts/cid_fonts.h"
#include "engine/postscript/interp.h"
#include "ps_run_support.h"
#include "tests/support/require_tool.h"
#include "tests/support/tool_run.h"

#include <QFile>
#include <QImage>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTemporaryFile>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <gtest/gtest.h>

#include <cmath>

using namespace teskpdf;
using testsupport::runTool;

namespace {

const char kDejaVuSans[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// A CIDFont resource the probe's generator writes from DejaVu Sans (empty when it is missing).
QByteArray dejaVuResource(const QString &name, const QStringList &options)
{
    if (!QFile::exists(QString::fromLatin1(kDejaVuSans)))
        return QByteArray();
    const testsupport::ToolResult run = runTool(
        QStringLiteral(TESKPROBE_PATH),
        QStringList{QStringLiteral("cidfont2"), QString::fromLatin1(kDejaVuSans), name} + options);
    EXPECT_EQ(run.exitCode, 0) << run.err.constData();
    return run.out;
}

// Runs the program in document mode and hands the interpreter, with the value the program
// left on top of the stack, to check.
void withTopValue(const QByteArray &program, const std::function<void(Interp &, const PsObject &)> &check,
                  const PsJobLimits *limits = nullptr)
{
    bool ran = false;
    teskprobe::runPsProgram(program, limits, nullptr, nullptr, true, [&](Interp &in) {
        ASSERT_FALSE(in.operandStack.empty());
        ran = true;
        check(in, in.operandStack.back());
    });
    EXPECT_TRUE(ran);
}

struct GlyphResult {
    int glyph = -1;
    double width = 0;
    bool outline = false;
    QRectF bounds;
};

GlyphResult glyphOfCid(Interp &in, const PsObject &font, std::int64_t cid)
{
    GlyphResult r;
    QPainterPath path;
    in.cidGlyph(font, cid, &path, &r.width, &r.glyph);
    r.outline = !path.isEmpty();
    r.bounds = path.boundingRect();
    return r;
}

bool warned(const Interp &in, const QByteArray &key)
{
    return in.onceKeys.contains(PsKey(key));
}

TEST(CidFonts, CidMapForms)
{
    struct Case {
        const char *dict;
        std::int64_t cid;
        std::int64_t glyph;
    };
    const Case cases[] = {
        {"<< >>", 7, 7},
        {"<< /CIDMap (x) cvn >>", 7, 7},
        {"<< /CIDMap 5 >>", 10, 15},
        {"<< /CIDMap 100000 >>", 0, 65536},
        {"<< /CIDMap -100000 >>", 70000, 70000 - 65536},
        {"<< /CIDMap 2.9 >>", 1, 3},
        // One string, two bytes per CID: CID 3 reads bytes 6-7; beyond the end nothing.
        {"<< /CIDMap <0000000100020003ABCD> >>", 3, 0x0003},
        {"<< /CIDMap <0000000100020003ABCD> >>", 4, 0xABCD},
        {"<< /CIDMap <0000000100020003ABCD> >>", 5, -1},
        {"<< /CIDMap <0000000100020003ABCD> >>", -1, -1},
        // Two strings of 5 bytes: CID 2 crosses the first one's end.
        {"<< /CIDMap [<0001000203> <0405060708>] >>", 1, 0x0002},
        {"<< /CIDMap [<0001000203> <0405060708>] >>", 2, -1},
        {"<< /CIDMap [<0001000203> <0405060708>] >>", 3, 0x0506},
        {"<< /CIDMap [<0001000203> <0405060708>] >>", 5, -1},
        {"<< /CIDMap [<00010002> 5 <0003>] >>", 2, -1},
        // GDBytes clamped to 1..4; no number gives 2.
        {"<< /CIDMap <0102030405060708> /GDBytes 1 >>", 2, 3},
        {"<< /CIDMap <0102030405060708> /GDBytes 9 >>", 1, 0x05060708},
        {"<< /CIDMap <0102030405060708> /GDBytes 0 >>", 7, 8},
        {"<< /CIDMap <0102030405060708> /GDBytes /x >>", 1, 0x0304},
        {"<< /CIDMap <0102> /GDBytes 2 >>", 1LL << 45, -1},
        // Dictionary: numbers 0..65535 truncated, anything else no glyph.
        {"<< /CIDMap << 10 20.7 11 70000 12 (a) >> >>", 10, 20},
        {"<< /CIDMap << 10 20.7 11 70000 12 (a) >> >>", 11, -1},
        {"<< /CIDMap << 10 20.7 11 70000 12 (a) >> >>", 12, -1},
        {"<< /CIDMap << 10 20.7 11 70000 12 (a) >> >>", 13, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.dict) + " CID " + std::to_string(c.cid));
        withTopValue(c.dict, [&](Interp &, const PsObject &font) { EXPECT_EQ(cidToGlyph(font, c.cid), c.glyph); });
    }
}

// What cidGlyph draws and warns for fonts that cannot give a glyph.
TEST(CidFonts, GlyphOfCidRefusals)
{
    const QByteArray resource = dejaVuResource(QStringLiteral("DJ"),
                                               {QStringLiteral("--cidmap"), QStringLiteral("string")});
    if (resource.isEmpty())
        TESK_SKIP_MISSING() << "fonts-dejavu-core is not installed";
    struct Case {
        const char *font;
        std::int64_t cid;
        const char *warning; // empty: the glyph draws
        bool outline;
    };
    const Case cases[] = {
        {"/DJ /CIDFont findresource", 36, "", true},
        {"/DJ /CIDFont findresource", 3, "", false}, // the space: a glyph without outline
        {"/DJ /CIDFont findresource dup length dict copy dup /CIDFontType 0 put", 36, "cid-type DJ", false},
        // Without a program a stand-in is looked for (none for this ordering and name).
        {"/DJ /CIDFont findresource dup length dict copy dup /sfnts undef", 36, "cid-standin DJ", false},
        {"/DJ /CIDFont findresource dup length dict copy dup /sfnts [<00010000>] put", 36, "cid-sfnts DJ", false},
        {"/DJ /CIDFont findresource", 65535, "cid-map DJ", false},
        {"/DJ /CIDFont findresource dup length dict copy dup /CIDMap 60000 put", 0, "cid-glyph DJ", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.font + std::string(" CID ") + std::to_string(c.cid));
        withTopValue(resource + c.font, [&](Interp &in, const PsObject &font) {
            const GlyphResult r = glyphOfCid(in, font, c.cid);
            EXPECT_EQ(r.outline, c.outline);
            if (*c.warning) {
                EXPECT_TRUE(warned(in, c.warning));
                EXPECT_EQ(r.width, 1000);
                EXPECT_EQ(r.glyph, -1);
            } else {
                EXPECT_EQ(r.glyph, c.cid);
                EXPECT_GT(r.width, 100);
                EXPECT_LT(r.width, 1000);
            }
        });
    }
}

// A glyph directory: glyphs are read from it as they are drawn, entries past numGlyphs or under
// other keys are never read, glyphs added later are drawn, metrics bytes are skipped, and what
// was read is forgotten only when a glyph read before has changed; the face is opened once.
TEST(CidFonts, GlyphDirectoryGrowsAndRereadsOnlyWhatChanged)
{
    const QByteArray resource = dejaVuResource(
        QStringLiteral("DD"), {QStringLiteral("--cidmap"), QStringLiteral("number:0"), QStringLiteral("--directory"),
                               QStringLiteral("--metrics"), QStringLiteral("2")});
    if (resource.isEmpty())
        TESK_SKIP_MISSING() << "fonts-dejavu-core is not installed";
    // The font with glyph 37 (B) taken out of its directory, and B's entry on the stack.
    const QByteArray program = resource
                               + "/DD /CIDFont findresource dup /GlyphDirectory get dup 37 get exch 37 undef exch\n";
    withTopValue(program, [&](Interp &in, const PsObject &font) {
        const PsObject directory = font.dictGet("GlyphDirectory");
        const PsObject entryB = in.operandStack[in.operandStack.size() - 2];
        EXPECT_TRUE(glyphOfCid(in, font, 36).outline);
        const CidFontDataPtr data = in.cidFontData(font);
        ASSERT_TRUE(data);
        EXPECT_TRUE(data->fromDirectory);
        const FT_Face face = data->face;
        const qsizetype programSize = data->program.size();
        // Only the glyph drawn was read.
        EXPECT_EQ(data->glyphData.size(), 1u);
        EXPECT_EQ(data->glyphData.at(36), directory.dictGet("36").stringBytes().mid(4));
        // Forgetting empties glyphData, so a marker entry shows whether it happened.
        const auto forgot = [&](std::int64_t cid) {
            data->glyphData[data->numGlyphs - 1] = "marker";
            const GlyphResult r = glyphOfCid(in, font, cid);
            const auto marker = data->glyphData.find(data->numGlyphs - 1);
            return std::make_pair(marker == data->glyphData.end() || marker->second != "marker", r.outline);
        };
        EXPECT_EQ(forgot(36), std::make_pair(false, true));
        // Missing glyph: drawn as nothing.
        EXPECT_EQ(forgot(37), std::make_pair(false, false));
        EXPECT_TRUE(warned(in, "cid-glyph DD"));
        // Keys that are no glyph index, or one at or beyond numGlyphs, are never read, and the
        // directory's new size alone changes nothing read.
        directory.dictPut("abc", PsObject::makeString("xxxx"));
        directory.dictPut(numberKeyText(data->numGlyphs + 5), PsObject::makeString("xxxxyyyy"));
        EXPECT_EQ(forgot(36), std::make_pair(false, true));
        EXPECT_EQ(data->glyphData.count(data->numGlyphs + 5), 0u);
        EXPECT_EQ(forgot(data->numGlyphs + 5).first, false);
        // Glyphs added that were never asked for are read when drawn, nothing forgotten.
        EXPECT_EQ(forgot(38), std::make_pair(false, true));
        EXPECT_EQ(forgot(39), std::make_pair(false, true));
        // A glyph added after it was drawn missing is drawn.
        directory.dictPut("37", entryB);
        EXPECT_EQ(forgot(37), std::make_pair(true, true));
        // A changed entry under the same size is read again ...
        directory.dictPut("37", directory.dictGet("36"));
        EXPECT_EQ(forgot(37), std::make_pair(true, true));
        EXPECT_EQ(data->glyphData.at(37), directory.dictGet("36").stringBytes().mid(4));
        // ... and draws the new outline, not the one read before (placed by glyph 37's own
        // side bearing, so only the sizes agree).
        EXPECT_EQ(glyphOfCid(in, font, 37).bounds.size(), glyphOfCid(in, font, 36).bounds.size());
        // MetricsCount clamped to 4: 7 skips 8 bytes.
        font.dictPut("MetricsCount", PsObject::makeNumber(7));
        glyphOfCid(in, font, 38);
        EXPECT_EQ(data->glyphData.at(38), directory.dictGet("38").stringBytes().mid(8));
        // All along, one face on the tables without glyphs.
        EXPECT_EQ(data->face, face);
        EXPECT_EQ(data->program.size(), programSize);
    });
}

// An array directory: element g is glyph g, a non-string element is no glyph, and a changed
// element is seen at the next show of it.
TEST(CidFonts, GlyphDirectoryArray)
{
    const QByteArray resource = dejaVuResource(
        QStringLiteral("DA"), {QStringLiteral("--cidmap"), QStringLiteral("number:0"), QStringLiteral("--directory")});
    if (resource.isEmpty())
        TESK_SKIP_MISSING() << "fonts-dejavu-core is not installed";
    const QByteArray program =
        resource
        + "/DA /CIDFont findresource dup /GlyphDirectory get /dir exch def\n"
          "dup /GlyphDirectory [ 0 1 40 { dir 1 index known { dir exch get } { pop null } ifelse } for ] put\n"
          "dup /GlyphDirectory get 37 5 put\n";
    withTopValue(program, [&](Interp &in, const PsObject &font) {
        EXPECT_TRUE(glyphOfCid(in, font, 36).outline);
        const CidFontDataPtr data = in.cidFontData(font);
        ASSERT_TRUE(data);
        EXPECT_EQ(data->directorySize, -1);
        EXPECT_FALSE(glyphOfCid(in, font, 37).outline);
        EXPECT_FALSE(glyphOfCid(in, font, 41).outline);
        EXPECT_EQ(data->glyphData.count(37), 0u);
        EXPECT_EQ(data->glyphData.count(41), 0u);
        const PsObject directory = font.dictGet("GlyphDirectory");
        (*directory.elements)[37] = (*directory.elements)[36];
        EXPECT_TRUE(glyphOfCid(in, font, 37).outline);
        EXPECT_EQ(data->glyphData.at(37), (*directory.elements)[36].stringBytes());
    });
}

// More than 64 MiB of glyphs read: the glyphs past the limit are left out (drawn as missing)
// with one warning.
TEST(CidFonts, GlyphDirectorySizeLimit)
{
    CidFontData tables;
    tables.head = QByteArray(54, '\0');
    tables.head[18] = char(0x04);                                // unitsPerEm 1024
    tables.head.replace(12, 4, QByteArray::fromHex("5F0F3CF5")); // magicNumber
    tables.hhea = QByteArray(36, '\0');
    tables.hhea[35] = 1; // numberOfHMetrics
    tables.hmtx = QByteArray::fromHex("02000000");
    tables.maxp = QByteArray::fromHex("00005000FDE8"); // numGlyphs 65000
    const QByteArray sfnt = buildSfntFromGlyphs(tables, 0);
    const QByteArray program = "<< /CIDFontName /Big /CIDFontType 2 /GlyphDirectory 65000 dict /sfnts [<" + sfnt.toHex()
                               + ">] >> dup /GlyphDirectory get 0 1 1099 { 1 index exch 65535 string put } for pop";
    PsJobLimits limits;
    limits.memoryBudget = std::int64_t(2) << 30;
    withTopValue(
        program,
        [&](Interp &in, const PsObject &big) {
            const std::int64_t fit = kMaxDirectoryGlyphBytes / 65535;
            for (std::int64_t g = 0; g < fit; ++g)
                glyphOfCid(in, big, g);
            const CidFontDataPtr data = in.cidFontData(big);
            ASSERT_TRUE(data);
            EXPECT_FALSE(warned(in, "cid-sfnts Big"));
            EXPECT_TRUE(data->face);
            EXPECT_EQ(data->numGlyphs, 65000);
            EXPECT_EQ(data->glyphData.size(), size_t(fit));
            EXPECT_FALSE(warned(in, "cid-directory-size Big"));
            glyphOfCid(in, big, fit);
            EXPECT_TRUE(warned(in, "cid-directory-size Big"));
            EXPECT_EQ(data->glyphData.size(), size_t(fit));
            EXPECT_EQ(data->glyphData.count(int(fit)), 0u);
            EXPECT_LE(data->directoryBytes, kMaxDirectoryGlyphBytes);
        },
        &limits);
}

} // namespace

namespace {

// DJ as /CIDFont with CIDs = glyph indices, and the Type 0 fonts /T0 (Identity-H) and /TJ
// (90ms-RKSJ-H) over it.
QByteArray compositeFonts()
{
    const QByteArray resource = dejaVuResource(QStringLiteral("DJ"),
                                               {QStringLiteral("--cidmap"), QStringLiteral("string")});
    if (resource.isEmpty())
        return resource;
    return resource
           + "\n/Identity-H /CMap findresource pop /90ms-RKSJ-H /CMap findresource pop\n"
             "/T0 /Identity-H [/DJ /CIDFont findresource] composefont pop\n"
             "/TJ /90ms-RKSJ-H [/DJ /CIDFont findresource] composefont pop\n";
}

TEST(CompositeText, ShowAndCshow)
{
    const QByteArray fonts = compositeFonts();
    if (fonts.isEmpty())
        TESK_SKIP_MISSING() << "fonts-dejavu-core is not installed";
    struct Case {
        const char *program;
        const char *stack;
        const char *log;
    };
    const Case cases[] = {
        // A 2-byte and a 1-byte code of 90ms-RKSJ-H.
        {"/TJ 10 selectfont [ { pop pop } <82A041> cshow ]", "[160 65]", ""},
        // The code's low byte, the descendant with the combined matrix, the Type 0 font as root.
        {"/TJ 10 selectfont { pop pop rootfont /FontName get currentfont /FontMatrix get } <8140> cshow",
         "64 /TJ [10 0 0 10 0 0]", ""},
        // Operands in either order.
        {"/T0 10 selectfont <00410042> { pop pop } cshow <00240025> { pop pop } exch cshow", "65 66 36 37", ""},
        // Nested cshow keeps the outer root (the inner one, over the descendant, takes one byte
        // per character); afterwards the font is back.
        {"/T0 10 selectfont { pop pop pop <0024> { pop pop pop rootfont /FontName get } cshow } <0024> cshow "
         "currentfont /FontName get rootfont /FontName get",
         "/T0 /T0 /T0 /T0", ""},
        // exit at the second character ends cshow.
        {"/T0 10 selectfont /n 0 def { pop pop pop /n n 1 add def n 2 eq { exit } if } <002400250026> cshow n "
         "currentfont /FontName get",
         "2 /T0", ""},
        // kshow runs no procedure with a Type 0 font.
        {"/T0 10 selectfont 0 0 moveto /n 0 def { /n n 1 add def pop pop } <00240025> kshow n", "0", ""},
        // glyphshow by name shows nothing.
        {"/T0 10 selectfont 0 0 moveto /A glyphshow currentpoint", "0 0", ""},
        // glyphshow of a number with a CIDFont: the CID clamped to 0..65535.
        {"/DJ /CIDFont findresource 1000 scalefont setfont 0 0 moveto 36 glyphshow currentpoint pop 684 sub abs 1 lt",
         "true", ""},
        {"/DJ /CIDFont findresource 1 scalefont setfont 0 0 moveto 70000 glyphshow currentpoint", "1 0",
         "PSEngine WARNING: CID font 'DJ': CID 65535 lies outside its /CIDMap, nothing drawn for it"},
        // An unknown CMap: no text, one warning per font name.
        {"<< /FontType 0 /FMapType 9 /CMap /NoSuch /FontMatrix [1 0 0 1 0 0] /Encoding [0] "
         "/FDepVector [/DJ /CIDFont findresource] >> /Bad exch definefont 10 scalefont setfont "
         "(ab) stringwidth (cd) stringwidth",
         "0 0 0 0", "PSEngine WARNING: composite font 'Bad' without a usable CMap, its text is left out"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.program);
        const teskprobe::PsRunOutcome outcome = teskprobe::runPsProgram(fonts + c.program, nullptr, nullptr, nullptr,
                                                                        true);
        EXPECT_FALSE(outcome.aborted);
        EXPECT_EQ(outcome.stackForms().join(QLatin1Char(' ')).toStdString(), c.stack);
        EXPECT_EQ(outcome.logLines.join(QLatin1Char('\n')).toStdString(), c.log);
    }
}

// The codes and widths cshow pushes, rootfont's FontName and stringwidth agree with Ghostscript.
TEST(CompositeText, CshowAndStringwidthAgreeWithGhostscript)
{
    const QByteArray fonts = compositeFonts();
    if (fonts.isEmpty())
        TESK_SKIP_MISSING() << "fonts-dejavu-core is not installed";
    const QByteArray body = "/T0 12 selectfont <0024002500260027> stringwidth\n"
                            "{ rootfont /FontName get } <00240044> cshow\n"
                            "/TJ [12 0 3 10 0 0] selectfont <41428140> stringwidth\n"
                            "{ rootfont /FontName get } (A\\202\\240z) cshow\n";
    const teskprobe::PsRunOutcome ours = teskprobe::runPsProgram(fonts + body, nullptr, nullptr, nullptr, true);
    ASSERT_FALSE(ours.aborted);
    const QStringList mine = ours.stackForms();
    QTemporaryFile file;
    ASSERT_TRUE(file.open());
    file.write(fonts + "[\n" + body + "] { == } forall\n");
    file.close();
    const testsupport::ToolResult gs = runTool(
        QStringLiteral("gs"),
        {QStringLiteral("-q"), QStringLiteral("-dNODISPLAY"), QStringLiteral("-dBATCH"), file.fileName()});
    ASSERT_EQ(gs.exitCode, 0) << gs.err.constData();
    const QStringList theirs = QString::fromUtf8(gs.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(mine.size(), theirs.size())
        << mine.join(QLatin1Char(' ')).toStdString() << " / " << theirs.join(QLatin1Char(' ')).toStdString();
    for (qsizetype i = 0; i < mine.size(); ++i) {
        bool a = false, b = false;
        const double x = mine[i].toDouble(&a), y = theirs[i].trimmed().toDouble(&b);
        if (a && b)
            EXPECT_NEAR(x, y, 0.01) << i;
        else
            EXPECT_EQ(mine[i], theirs[i].trimmed()) << i;
    }
}

} // namespace

namespace {

// Glyph index of a character in DejaVu Sans.
unsigned dejaVuGlyph(char32_t codePoint)
{
    QFile file(QString::fromLatin1(kDejaVuSans));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray bytes = file.readAll();
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    unsigned glyph = 0;
    FT_Init_FreeType(&library);
    if (FT_New_Memory_Face(library, reinterpret_cast<const FT_Byte *>(bytes.constData()), FT_Long(bytes.size()), 0,
                           &face)
        == 0) {
        glyph = FT_Get_Char_Index(face, codePoint);
        FT_Done_Face(face);
    }
    FT_Done_FreeType(library);
    return glyph;
}

QByteArray hexCid(unsigned cid)
{
    return QByteArray::number(cid, 16).rightJustified(4, '0');
}

// The pages of the PDF rendered by pdftoppm look like Ghostscript's render of the job: at
// most one 6x6 block in blocksPerMiss dark reference pixels (0: none) differs in its mean grey.
void expectPagesLikeGhostscript(const QString &pdf, const QString &input, const QList<int> &pages,
                                const QStringList &gsOptions = {QStringLiteral("-g595x842")}, int blocksPerMiss = 0)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString ours = dir.filePath(QStringLiteral("ours")), theirs = dir.filePath(QStringLiteral("gs"));
    ASSERT_EQ(runTool(QStringLiteral("pdftoppm"),
                      {QStringLiteral("-r"), QStringLiteral("72"), QStringLiteral("-gray"), pdf, ours})
                  .exitCode,
              0);
    // pdftoppm numbers its files with as many digits as the last page number has.
    const auto oursPage = [&](int page) {
        for (const int width : {1, 2, 3}) {
            const QString name = ours + QStringLiteral("-%1.pgm").arg(page, width, 10, QLatin1Char('0'));
            if (QFile::exists(name))
                return name;
        }
        return QString();
    };
    const QStringList gsArgs = QStringList{QStringLiteral("-q"),
                                           QStringLiteral("-dBATCH"),
                                           QStringLiteral("-dNOPAUSE"),
                                           QStringLiteral("-dSAFER"),
                                           QStringLiteral("-sDEVICE=pgmraw"),
                                           QStringLiteral("-r72"),
                                           QStringLiteral("-dTextAlphaBits=4"),
                                           QStringLiteral("-dGraphicsAlphaBits=4"),
                                           QStringLiteral("-sOutputFile=") + theirs + QStringLiteral("-%d.pgm")}
                               + gsOptions + QStringList{input};
    ASSERT_EQ(runTool(QStringLiteral("gs"), gsArgs).exitCode, 0);
    for (const int page : pages) {
        SCOPED_TRACE(page);
        const QImage mine(oursPage(page)), reference(theirs + QStringLiteral("-%1.pgm").arg(page));
        ASSERT_FALSE(mine.isNull());
        ASSERT_EQ(mine.size(), reference.size());
        // Edges move by sub-pixel amounts between renderers: compare the mean grey of 6x6 blocks.
        int ink = 0, differing = 0;
        for (int by = 0; by + 6 <= mine.height(); by += 6)
            for (int bx = 0; bx + 6 <= mine.width(); bx += 6) {
                int sum = 0;
                for (int y = by; y < by + 6; ++y)
                    for (int x = bx; x < bx + 6; ++x) {
                        ink += qGray(reference.pixel(x, y)) < 128;
                        sum += qGray(mine.pixel(x, y)) - qGray(reference.pixel(x, y));
                    }
                differing += std::abs(sum) > 36 * 64;
            }
        EXPECT_GT(ink, 300);
        EXPECT_LE(differing, blocksPerMiss > 0 ? ink / blocksPerMiss : 0) << ink;
    }
}

TEST(CidEmbedding, NamesAndRecords)
{
    const QByteArray resource = dejaVuResource(QStringLiteral("DJ"),
                                               {QStringLiteral("--cidmap"), QStringLiteral("string")});
    if (resource.isEmpty())
        TESK_SKIP_MISSING() << "fonts-dejavu-core is not installed";
    struct Case {
        const char *program;
        const char *name;
    };
    const Case cases[] = {
        {"%Creating CID Keyed Font: Foo-Light => Foo Light \n<< /CIDFontName /ABCDEF+Foo-Light_CIDFont >>",
         "Foo Light"},
        {"%Creating CID Keyed Font: Other => Foo Light\n<< /CIDFontName /ABCDEF+Foo-Light_CIDFont >>",
         "Foo-Light_CIDFont"},
        {"%Creating CID Keyed Font: Foo-Light => \n<< /CIDFontName /ABCDEF+Foo-Light_CIDFont >>", "Foo-Light_CIDFont"},
        {"<< /CIDFontName /ABCDEF+Foo-Light_CIDFont >>", "Foo-Light_CIDFont"},
        {"<< /CIDFontName /ABCDE+Foo >>", "ABCDE+Foo"},
        {"<< /CIDFontName /Foo,Bold >>", "Foo,Bold"},
        // The last comment before the font wins.
        {"%Creating CID Keyed Font: F => One\n%Creating CID Keyed Font: F => Two\n<< /CIDFontName /F >>", "Two"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.program);
        withTopValue(c.program, [&](Interp &in, const PsObject &font) { EXPECT_EQ(in.cidFontName(font), c.name); });
    }
    // Equal name and tables share a record whatever the sfnts arrays; a further instance has its own key.
    withTopValue(resource
                     + "/DJ /CIDFont findresource dup length dict copy dup /sfnts 2 copy get "
                       "[ exch { dup length string copy } forall ] put /DJ /CIDFont findresource",
                 [&](Interp &in, const PsObject &font) {
                     const PsObject other = in.operandStack[in.operandStack.size() - 2];
                     const CidFontDataPtr a = in.cidFontData(font), b = in.cidFontData(other);
                     ASSERT_TRUE(a && b);
                     EXPECT_NE(a, b);
                     const EmbeddedCidFontPtr record = in.embeddedCidFont(*a, font, 0);
                     EXPECT_EQ(record, in.embeddedCidFont(*b, other, 0));
                     const EmbeddedCidFontPtr next = in.embeddedCidFont(*a, font, 1);
                     EXPECT_NE(next, record);
                     EXPECT_EQ(next->key, record->key.left(20) + "1");
                 });
}

// A directory font over three pages: glyphs added for page 2 (an accented letter among them,
// composite in the glyf table) reach the program replaced at the end, and a glyph changed for
// page 3 goes into a second instance.
TEST(CidEmbedding, GrowingDirectoryFontInThePdf)
{
    const QByteArray resource = dejaVuResource(QStringLiteral("DD"),
                                               {QStringLiteral("--cidmap"), QStringLiteral("string"),
                                                QStringLiteral("--directory"), QStringLiteral("--names2unicode")});
    if (resource.isEmpty())
        TESK_SKIP_MISSING() << "fonts-dejavu-core is not installed";
    const unsigned a = dejaVuGlyph(U'A'), b = dejaVuGlyph(U'B'), e = dejaVuGlyph(U'\u00e9'), c = dejaVuGlyph(U'C');
    const QByteArray keep = "[" + QByteArray::number(b) + " " + QByteArray::number(e) + "]";
    const QByteArray job = resource
                           + "/Identity-H /CMap findresource pop\n"
                             "/DD /CIDFont findresource /GlyphDirectory get /dir exch def\n"
                             "/held 4 dict def "
                           + keep + " { dup dir exch get held 3 1 roll put } forall\n" + keep
                           + " { dir exch undef } forall\n"
                             "/T /Identity-H [/DD /CIDFont findresource] composefont pop\n"
                             "/T 40 selectfont 20 700 moveto <"
                           + hexCid(a) + hexCid(a)
                           + "> show showpage\n"
                             "held { dir 3 1 roll put } forall\n"
                             "/T 40 selectfont 20 700 moveto <"
                           + hexCid(b) + hexCid(e) + hexCid(a)
                           + "> show showpage\n"
                             "dir "
                           + QByteArray::number(a) + " dir " + QByteArray::number(c)
                           + " get put\n"
                             "/T 40 selectfont 20 700 moveto <"
                           + hexCid(a) + "> show showpage\n";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString input = dir.filePath(QStringLiteral("job.ps")), pdf = dir.filePath(QStringLiteral("job.pdf"));
    QFile file(input);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(job);
    file.close();
    const testsupport::ToolResult run = runTool(
        QStringLiteral(TESKPROBE_PATH),
        {QStringLiteral("ps-to-pdf"), QStringLiteral("-M"), QStringLiteral("psdocument"), input, pdf});
    ASSERT_EQ(run.exitCode, 0) << run.out.constData() << run.err.constData();
    EXPECT_FALSE(run.out.contains("WARNING")) << run.out.constData();
    EXPECT_EQ(runTool(QStringLiteral("qpdf"), {QStringLiteral("--check"), pdf}).exitCode, 0);
    const QString fonts = QString::fromUtf8(runTool(QStringLiteral("pdffonts"), {pdf}).out);
    EXPECT_EQ(
        fonts.count(QRegularExpression(QStringLiteral("[A-Z]{6}\\+DD\\S* +CID TrueType +Identity-H +yes yes yes"))), 2)
        << fonts.toStdString();
    const QString text = QString::fromUtf8(runTool(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")}).out);
    const QStringList pages = text.split(QLatin1Char('\f'));
    ASSERT_GE(pages.size(), 3) << text.toStdString();
    EXPECT_EQ(pages[0].simplified(), QStringLiteral("AA"));
    EXPECT_EQ(pages[1].simplified(), QStringLiteral("B\u00e9A"));
    // Pages 1 and 2 render as Ghostscript renders the job (page 2's é with its accent: the
    // accent is a component of the composite glyph).
    expectPagesLikeGhostscript(pdf, input, {1, 2});

    // Page 3 shows the changed glyph as Ghostscript shows a job that has it from the start (a
    // renderer may keep a glyph it drew across a redefinition, so the job itself is no
    // reference for that page). The directory keeps the old glyph's side bearing in hmtx, which
    // the two renderers apply differently, so the glyphs are compared cut to their ink.
    const QByteArray changedFromTheStart = resource
                                           + "/Identity-H /CMap findresource pop\n"
                                             "/DD /CIDFont findresource /GlyphDirectory get /dir exch def\n"
                                             "dir "
                                           + QByteArray::number(a) + " dir " + QByteArray::number(c)
                                           + " get put\n"
                                             "/T /Identity-H [/DD /CIDFont findresource] composefont pop\n"
                                             "/T 40 selectfont 20 700 moveto <"
                                           + hexCid(a) + "> show showpage\n";
    const QString reference = dir.filePath(QStringLiteral("changed.ps"));
    QFile referenceFile(reference);
    ASSERT_TRUE(referenceFile.open(QIODevice::WriteOnly));
    referenceFile.write(changedFromTheStart);
    referenceFile.close();
    const QString oursPrefix = dir.filePath(QStringLiteral("ours")), gsPrefix = dir.filePath(QStringLiteral("gs"));
    ASSERT_EQ(runTool(QStringLiteral("pdftoppm"),
                      {QStringLiteral("-r"), QStringLiteral("72"), QStringLiteral("-gray"), pdf, oursPrefix})
                  .exitCode,
              0);
    ASSERT_EQ(
        runTool(QStringLiteral("gs"), {QStringLiteral("-q"), QStringLiteral("-dBATCH"), QStringLiteral("-dNOPAUSE"),
                                       QStringLiteral("-dSAFER"), QStringLiteral("-sDEVICE=pgmraw"),
                                       QStringLiteral("-r72"), QStringLiteral("-dTextAlphaBits=4"),
                                       QStringLiteral("-dGraphicsAlphaBits=4"), QStringLiteral("-g595x842"),
                                       QStringLiteral("-sOutputFile=") + gsPrefix + QStringLiteral(".pgm"), reference})
            .exitCode,
        0);
    // The page's ink, cut to its bounding box.
    const auto inkOf = [](const QImage &page) {
        QRect box;
        for (int y = 0; y < page.height(); ++y)
            for (int x = 0; x < page.width(); ++x)
                if (qGray(page.pixel(x, y)) < 128)
                    box |= QRect(x, y, 1, 1);
        return page.copy(box);
    };
    const QImage changed = inkOf(QImage(oursPrefix + QStringLiteral("-3.pgm")));
    const QImage expected = inkOf(QImage(gsPrefix + QStringLiteral(".pgm")));
    const QImage before = inkOf(QImage(oursPrefix + QStringLiteral("-1.pgm")));
    ASSERT_FALSE(changed.isNull());
    ASSERT_FALSE(expected.isNull());
    EXPECT_LE(std::abs(changed.width() - expected.width()), 1);
    EXPECT_LE(std::abs(changed.height() - expected.height()), 1);
    // Page 1 shows the old glyph twice: its first half is one old glyph, of another shape.
    EXPECT_GT(std::abs(before.width() / 2 - changed.width()) + std::abs(before.height() - changed.height()), 2);
    const int w = std::min(changed.width(), expected.width()), h = std::min(changed.height(), expected.height());
    int differing = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            differing += std::abs(qGray(changed.pixel(x, y)) - qGray(expected.pixel(x, y))) > 128;
    EXPECT_LE(differing, w * h / 20) << w << "x" << h;
}

} // namespace

namespace {

// Japanese kana and kanji in Shift-JIS under 90ms-RKSJ-H and in UTF-16BE under UniJIS-UCS2-H,
// over a Japan1 CIDFont made from Droid Sans Fallback: the text comes back, the font is
// embedded as a subset, and the page renders as Ghostscript renders the job.
TEST(CidEmbedding, JapaneseTextRoundTrips)
{
    const QString droid = QStringLiteral("/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf");
    if (!QFile::exists(droid))
        TESK_SKIP_MISSING() << "fonts-droid-fallback is not installed";
    const testsupport::ToolResult generated = runTool(QStringLiteral(TESKPROBE_PATH),
                                                      {QStringLiteral("cidfont2"), droid, QStringLiteral("Droid"),
                                                       QStringLiteral("--cidmap"), QStringLiteral("string"),
                                                       QStringLiteral("--ordering"), QStringLiteral("Japan1")});
    ASSERT_EQ(generated.exitCode, 0);
    const QString text = QStringLiteral("ひらがなとカタカナと漢字の文章です。");
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString plain = dir.filePath(QStringLiteral("text.txt"));
    QFile textFile(plain);
    ASSERT_TRUE(textFile.open(QIODevice::WriteOnly));
    textFile.write(text.toUtf8());
    textFile.close();
    const testsupport::ToolResult sjis = runTool(
        QStringLiteral("iconv"),
        {QStringLiteral("-f"), QStringLiteral("UTF-8"), QStringLiteral("-t"), QStringLiteral("CP932"), plain});
    ASSERT_EQ(sjis.exitCode, 0);
    QByteArray utf16;
    for (const QChar ch : text)
        utf16 += char(ch.unicode() >> 8) + QByteArray(1, char(ch.unicode() & 0xFF));
    const QByteArray job = generated.out
                           + "/J1 /90ms-RKSJ-H [/Droid /CIDFont findresource] composefont pop\n"
                             "/J2 /UniJIS-UCS2-H [/Droid /CIDFont findresource] composefont pop\n"
                             "/J1 24 selectfont 20 700 moveto <"
                           + sjis.out.toHex()
                           + "> show\n"
                             "/J2 24 selectfont 20 600 moveto <"
                           + utf16.toHex() + "> show showpage\n";
    const QString input = dir.filePath(QStringLiteral("jp.ps")), pdf = dir.filePath(QStringLiteral("jp.pdf"));
    QFile file(input);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(job);
    file.close();
    const testsupport::ToolResult run = runTool(
        QStringLiteral(TESKPROBE_PATH),
        {QStringLiteral("ps-to-pdf"), QStringLiteral("-M"), QStringLiteral("psdocument"), input, pdf});
    ASSERT_EQ(run.exitCode, 0) << run.out.constData();
    EXPECT_FALSE(run.out.contains("cid-") || run.out.contains("without a usable CMap") || run.out.contains("CID font"))
        << run.out.constData();
    const QString fonts = QString::fromUtf8(runTool(QStringLiteral("pdffonts"), {pdf}).out);
    EXPECT_TRUE(fonts.contains(QRegularExpression(QStringLiteral("[A-Z]{6}\\+Droid\\S* +CID TrueType .* yes yes yes"))))
        << fonts.toStdString();
    const QStringList lines = QString::fromUtf8(runTool(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")}).out)
                                  .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_GE(lines.size(), 2);
    EXPECT_EQ(lines[0].trimmed(), text);
    EXPECT_EQ(lines[1].trimmed(), text);
    expectPagesLikeGhostscript(pdf, input, {1});
}

} // namespace

namespace {

// A document whose CID fonts come as CIDFontType 2 with CIDMap strings under Identity CMap
// programs and composefont: its only CID-font pages render as Ghostscript renders the PDF.
TEST(CidEmbedding, ConvertedPdfDocumentWithCidFonts)
{
    const QString source = QStringLiteral("/usr/share/doc/ghostscript/GS9_Color_Management.pdf");
    if (!QFile::exists(source))
        TESK_SKIP_MISSING() << "ghostscript-doc is not installed";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString input = dir.filePath(QStringLiteral("doc.ps")), pdf = dir.filePath(QStringLiteral("doc.pdf"));
    ASSERT_EQ(runTool(QStringLiteral("pdftops"), {QStringLiteral("-level3"), source, input}).exitCode, 0);
    const testsupport::ToolResult run = runTool(
        QStringLiteral(TESKPROBE_PATH),
        {QStringLiteral("ps-to-pdf"), QStringLiteral("-M"), QStringLiteral("psdocument"), input, pdf});
    ASSERT_EQ(run.exitCode, 0) << run.out.constData();
    EXPECT_FALSE(run.out.contains("cid-") || run.out.contains("without a usable CMap") || run.out.contains("CID font"))
        << run.out.constData();
    EXPECT_EQ(runTool(QStringLiteral("qpdf"), {QStringLiteral("--check"), pdf}).exitCode, 0);
    // Small text of other fonts is hinted apart by the two renderers: a few blocks may differ,
    // a line of missing text makes dozens.
    expectPagesLikeGhostscript(pdf, source, {5, 39}, {}, 300);
}

} // namespace
