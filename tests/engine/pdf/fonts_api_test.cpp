// Fonts through the API: load_font's name forms and options, show_placed_glyphs' text objects,
// and the fonts written at the end of the document, checked with qpdf and poppler.
#include "engine/cos/pdf_exception.h"
#include "engine/pdf/pdf_engine.h"
#include "engine/resources/pdf_font.h"
#include "pdf_test_support.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace teskpdf;
using namespace enginetest;

namespace {

// Loads real system fonts, places glyphs at given positions and checks the result at two levels:
// the exact content stream operators, and what pdffonts and pdftotext make of the file. A test
// usually begins an in-memory document, opens a page, loads fonts into handles and places glyphs;
// finish then closes both and writes the buffer to disk for the tools. Handles belong to the
// engine and count up from 0 in load order, which several checks rely on. The last test goes
// through teskprobe instead, because it needs its own environment.
const char kDejaVuSans[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const char kDroidFallback[] = "/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf";
const char kLiberationSans[] = "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf";
// A collection with several faces, needed for the test that picks one by a ":2" suffix.
const char kNotoCjk[] = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";

// Returns a value, so a missing font is recorded with EXPECT_TRUE and the test goes on with empty
// bytes.
QByteArray readBytes(const QString &path)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << qPrintable(path) << " is missing (run scripts/setup.sh)";
    return file.readAll();
}

// A copy of DejaVu Sans with the OS/2 fsType field set.
QByteArray dejaVuWithFsType(quint16 fsType)
{
    QByteArray program = readBytes(kDejaVuSans);
    // The first "OS/2" in the file is its entry in the table directory: four bytes of tag, four of
    // checksum, then the table's offset with the high byte first. The uchar casts keep bytes from
    // 0x80 up from turning negative when they are shifted together.
    const qsizetype record = program.indexOf("OS/2");
    const qsizetype offset = (qsizetype(uchar(program[record + 8])) << 24) | (uchar(program[record + 9]) << 16)
                             | (uchar(program[record + 10]) << 8) | uchar(program[record + 11]);
    // fsType follows four 16-bit fields, so it sits 8 bytes into the table, high byte first;
    // 0x0100 is written as 01 00.
    program[offset + 8] = char(fsType >> 8);
    program[offset + 9] = char(fsType & 0xFF);
    return program;
}

// An upright glyph has its size on the diagonal of the matrix. The code is a glyph id or a Unicode
// value, depending on the encoding its font was loaded with: 36 is 'A' for glyphid in DejaVu Sans,
// 0x20AC the euro sign for winansi.
PlacedGlyph glyph(quint16 code, double size, double x, double y)
{
    PlacedGlyph g;
    g.code = code;
    g.glyphMatrix[0] = size;
    g.glyphMatrix[1] = 0;
    g.glyphMatrix[2] = 0;
    g.glyphMatrix[3] = size;
    g.x = x;
    g.y = y;
    return g;
}

// The engine's document written to a file in dir.
QString finish(PdfEngine &engine, QTemporaryDir &dir, const QString &name = "out.pdf")
{
    // Expects exactly one open page: the page has to be closed before the document, and
    // resultBuffer holds the PDF because the document was begun with an empty name.
    engine.end_page_ext("");
    engine.end_document("");
    const QString path = dir.filePath(name);
    writeFile(path, engine.resultBuffer);
    return path;
}

QByteArray pageContent(const QString &pdf)
{
    const PdfJson json = readPdfJson(pdf);
    const QList<QJsonObject> pages = json.pages();
    EXPECT_EQ(pages.size(), 1);
    // Guarded because the EXPECT above doesn't stop the function; without a page the caller gets
    // empty content and fails there.
    return pages.isEmpty() ? QByteArray() : streamData(pdf, refNum(pages[0].value("/Contents")));
}

// pdffonts rows as name, type, encoding, emb, sub, uni.
QList<QStringList> pdffontsRows(const QString &pdf)
{
    QList<QStringList> rows;
    const QList<QByteArray> lines = runTool("pdffonts", {pdf}).out.split('\n');
    // Skips the two heading lines of pdffonts.
    for (qsizetype i = 2; i < lines.size(); ++i) {
        const QStringList words = QString::fromUtf8(lines[i]).split(' ', Qt::SkipEmptyParts);
        const int n = int(words.size());
        if (n < 8)
            continue;
        // The type may be one word or several, so the columns are counted from the end: encoding,
        // emb, sub, uni and the two numbers of the object ID are the last six words. In "X CID
        // TrueType Identity-H yes yes yes 9 0" n is 9, so the type is words 1 and 2 and the
        // encoding is word 3. Fewer than eight words can't be a font row.
        rows.append({words[0], words.mid(1, n - 7).join(' '), words[n - 6], words[n - 5], words[n - 4], words[n - 3]});
    }
    return rows;
}

// Qt's message handler is a plain function without captured state, so the target list has to be
// reached through a global.
QStringList *captured = nullptr;
// While installed it swallows messages of other types and keeps the text of warnings.
void captureWarning(QtMsgType type, const QMessageLogContext &, const QString &text)
{
    if (captured && type == QtWarningMsg)
        captured->append(text);
}

} // namespace

TEST(FontsApi, TextObjectsOfPlacedGlyphs)
{
    auto dir = makeTempDir();
    PdfEngine engine;
    engine.begin_document("", "");
    engine.begin_page_ext(595, 842, "");
    const int f = engine.load_font(kDejaVuSans, "glyphid", "");
    ASSERT_EQ(f, 0);
    // Glyph widths are in thousandths of the font size, so this is the distance in points that 'A'
    // moves the pen at size 12.
    const double advanceA = engine.fontByHandle(f).glyphWidth(36) * 12 / 1000; // 'A'

    // The second glyph starts exactly where the first ends, so both must share one string: 36 and
    // 68 give <00240044>.
    engine.show_placed_glyphs(f, {glyph(36, 12, 100, 700), glyph(68, 12, 100 + advanceA, 700)});
    // One point too far to the right. TJ numbers are subtracted in thousandths of the font size,
    // so the gap becomes -1 * 1000 / 12 = -83.3333.
    engine.show_placed_glyphs(f, {glyph(36, 12, 100, 650), glyph(68, 12, 101 + advanceA, 650)});
    // Another size, a rotated glyph and a glyph without size.
    PlacedGlyph rotated = glyph(36, 0, 300, 300);
    // Together with the zero diagonal this is a quarter turn at size 10, expected as "/F0 10 Tf"
    // with the matrix 0 1 -1 0.
    rotated.glyphMatrix[1] = 10;
    rotated.glyphMatrix[2] = -10;
    // The middle glyph has size 0 and must leave no trace in the content, neither a string nor a
    // font change.
    engine.show_placed_glyphs(f, {glyph(36, 20, 100, 600), glyph(36, 0, 120, 600), rotated});
    engine.show_placed_glyphs(-5, {}); // nothing, not even a handle check
    // With a glyph in the list the handle is checked, so a number that was never loaded throws.
    EXPECT_THROW(engine.show_placed_glyphs(7, {glyph(36, 12, 0, 0)}), PdfException);
    const QString pdf = finish(engine, *dir);

    const QByteArray content = pageContent(pdf);
    // The second text object has no Tf because font and size still hold from the first; the third
    // sets it again for sizes 20 and 10.
    EXPECT_EQ(content,
              "BT\n/F0 12 Tf\n1 0 0 1 100 700 Tm\n[<00240044>]TJ\nET\n"
              "BT\n1 0 0 1 100 650 Tm\n[<0024>-83.3333<0044>]TJ\nET\n"
              "BT\n/F0 20 Tf\n1 0 0 1 100 600 Tm\n[<0024>]TJ\n/F0 10 Tf\n0 1 -1 0 300 300 Tm\n[<0024>]TJ\nET\n");
    const ToolResult check = runTool("qpdf", {"--check", pdf});
    EXPECT_EQ(check.exitCode, 0) << check.out.constData();

    // pdftotext places the glyphs where they were put.
    const QString bbox = QString::fromUtf8(runTool("pdftotext", {"-bbox", pdf, "-"}).out);
    const QRegularExpression word(
        "<word xMin=\"([0-9.]+)\" yMin=\"([0-9.]+)\" xMax=\"([0-9.]+)\" yMax=\"([0-9.]+)\">([^<]*)</word>");
    QList<double> xs;
    for (auto it = word.globalMatch(bbox); it.hasNext();) {
        const auto m = it.next();
        if (m.captured(5) == "Aa")
            xs.append(m.captured(1).toDouble());
    }
    // "Aa" is expected for the lines at 700 and 650; the extra point in the second must not split
    // the word. The remaining glyphs are lone letters and don't match.
    ASSERT_EQ(xs.size(), 2) << qPrintable(bbox);
    EXPECT_NEAR(xs[0], 100, 0.05);
    EXPECT_NEAR(xs[1], 100, 0.05);
}

// A font handle outlives its document: the next document of the same engine uses the glyphs
// placed again (a glyph placed before in the first document is not taken as settled), so its
// subset holds them and its ToUnicode map gives their text.
TEST(FontsApi, GlyphsPlacedAgainInTheNextDocument)
{
    auto dir = makeTempDir();
    PdfEngine engine;
    const QList<PlacedGlyph> run = {glyph(36, 12, 100, 700), glyph(68, 12, 108, 700), glyph(36, 12, 116, 700)};
    // Kept outside the loop so that the second document uses the handle loaded during the first.
    int f = -1;
    for (const QString name : {"first.pdf", "second.pdf"}) {
        engine.begin_document("", "");
        engine.begin_page_ext(595, 842, "");
        if (f < 0)
            f = engine.load_font(kDejaVuSans, "glyphid", "");
        engine.show_placed_glyphs(f, run);
        // Three placements of two different glyphs. Holding in both rounds, this shows that the
        // set is filled again for the second document.
        EXPECT_EQ(engine.fontByHandle(f).usedGlyphs, QSet<quint16>({36, 68})) << qPrintable(name);
        const QString pdf = finish(engine, *dir, name);
        EXPECT_EQ(runTool("pdftotext", {pdf, "-"}).out.trimmed(), "AaA") << qPrintable(name);
        const QList<QStringList> fonts = pdffontsRows(pdf);
        ASSERT_EQ(fonts.size(), 1) << qPrintable(name);
        EXPECT_EQ(fonts[0][3], "yes"); // embedded
        EXPECT_EQ(fonts[0][5], "yes"); // ToUnicode
    }
}

TEST(FontsApi, FontsOfEveryKindInOneDocument)
{
    auto dir = makeTempDir();
    PdfEngine engine;
    engine.begin_document("", "");
    engine.begin_page_ext(595, 842, "");
    const int dejavu = engine.load_font(kDejaVuSans, "glyphid", "");
    const int droid = engine.load_font(kDroidFallback, "glyphid", "");
    // A font that is named but not embedded, next to two embedded ones; loading it doesn't need
    // its glyph ids.
    const int helvetica = engine.load_font("Helvetica", "winansi", "embedding=false");
    ASSERT_GE(helvetica, 0) << qPrintable(engine.lastError.message);
    PdfFont &dv = engine.fontByHandle(dejavu);
    // U+FB01 is the fi ligature; its glyph id is looked up in the font because it is not fixed
    // across fonts.
    const quint16 fi = dv.gidForCodePoint(0xFB01);
    const quint16 kanji = engine.fontByHandle(droid).gidForCodePoint(0x65E5);
    engine.show_placed_glyphs(dejavu, {glyph(36, 12, 72, 700), glyph(fi, 12, 80.5, 700)});
    engine.show_placed_glyphs(droid, {glyph(kanji, 12, 72, 650)});
    // A winansi font takes Unicode values, and the engine turns them into single bytes: 0x20AC
    // becomes 80, as the content check at the end shows.
    engine.show_placed_glyphs(helvetica, {glyph(0x20AC, 12, 72, 600), glyph('x', 12, 82, 600)});
    const QString pdf = finish(engine, *dir);

    const ToolResult check = runTool("qpdf", {"--check", pdf});
    EXPECT_EQ(check.exitCode, 0) << check.out.constData();
    const QList<QStringList> rows = pdffontsRows(pdf);
    ASSERT_EQ(rows.size(), 3) << runTool("pdffonts", {pdf}).out.constData();
    // Subset fonts carry six capital letters and a plus sign before their name.
    const QRegularExpression tagged("^[A-Z]{6}\\+");
    EXPECT_TRUE(rows[0][0].contains(tagged) && rows[0][0].endsWith("+DejaVuSans-Identity-H")) << qPrintable(rows[0][0]);
    EXPECT_EQ(rows[0].mid(1), QStringList({"CID TrueType", "Identity-H", "yes", "yes", "yes"}));
    EXPECT_TRUE(rows[1][0].contains(tagged)) << qPrintable(rows[1][0]);
    EXPECT_EQ(rows[1].mid(1), QStringList({"CID TrueType", "Identity-H", "yes", "yes", "yes"}));
    EXPECT_EQ(rows[2][0], "Helvetica");
    EXPECT_EQ(rows[2].mid(1), QStringList({"Type 1", "WinAnsi", "no", "no", "no"}));

    const QString text = QString::fromUtf8(runTool("pdftotext", {pdf, "-"}).out);
    EXPECT_TRUE(text.contains("Afi")) << qPrintable(text); // the ligature as its letters
    EXPECT_TRUE(text.contains(QChar(0x65E5))) << qPrintable(text);
    // The two glyphs stand 10 points apart, which pdftotext may or may not read as a space, so
    // both forms are accepted.
    EXPECT_TRUE(text.contains(QString(QChar(0x20AC)) + " x") || text.contains(QString(QChar(0x20AC)) + "x"))
        << qPrintable(text);
    const QByteArray content = pageContent(pdf);
    EXPECT_TRUE(content.contains("[<80>")) << content.constData();
}

TEST(FontsApi, LoadFontNamesAndOptions)
{
    auto dir = makeTempDir();
    PdfEngine engine;
    engine.begin_document("", "");
    engine.begin_page_ext(595, 842, "");

    const int first = engine.load_font(kDejaVuSans, "glyphid", "");
    // The same name and encoding give back the loaded font; the new options are ignored, so it
    // stays embedded and horizontal.
    EXPECT_EQ(engine.load_font(kDejaVuSans, "glyphid", "embedding=false vertical"), first);
    EXPECT_TRUE(engine.fontByHandle(first).embed);
    EXPECT_FALSE(engine.fontByHandle(first).vertical);
    // Another encoding makes a font of its own. Without embedding there is nothing to subset, so
    // subsetting=true has no effect.
    const int other = engine.load_font(kDejaVuSans, "winansi", "embedding=false subsetting=true");
    EXPECT_NE(other, first);
    EXPECT_FALSE(engine.fontByHandle(other).embed);
    EXPECT_FALSE(engine.fontByHandle(other).subset);
    EXPECT_TRUE(engine.fontByHandle(other).simple);
    // Asked for by glyph id, the font comes back embedded in spite of embedding=false, since bare
    // glyph ids mean nothing without the program. The encoding name is accepted in mixed case.
    const int forced = engine.load_font(QString(kDejaVuSans), "GlyphID", "embedding=false");
    EXPECT_TRUE(engine.fontByHandle(forced).embed);

    // Face 2 of a collection by name suffix; the whole name of a virtual file is kept.
    const int face2 = engine.load_font(QString(kNotoCjk) + ":2", "glyphid", "");
    ASSERT_GE(face2, 0) << qPrintable(engine.lastError.message);
    EXPECT_EQ(engine.fontByHandle(face2).faceIndex, 2);
    // The name ends in what looks like a face number. As a virtual file has exactly this name,
    // nothing is cut off and the face stays 0.
    engine.create_pvf("fonts/dejavu.ttf:1", readBytes(kDejaVuSans), "");
    const int pvf = engine.load_font("fonts/dejavu.ttf:1", "glyphid", "");
    ASSERT_GE(pvf, 0) << qPrintable(engine.lastError.message);
    EXPECT_EQ(engine.fontByHandle(pvf).faceIndex, 0);
    // A leading @ selects vertical writing for a host font, but here it is part of a virtual
    // file's name and must not do so.
    engine.create_pvf("@vertical.ttf", readBytes(kDroidFallback), "");
    const int atFile = engine.load_font("@vertical.ttf", "glyphid", "");
    EXPECT_FALSE(engine.fontByHandle(atFile).vertical);

    // Failures under the error policy.
    QByteArray woff = readBytes(kDejaVuSans);
    // Just the four signature bytes change, so the refusal has to come from the signature and not
    // from the file name.
    woff.replace(0, 4, "wOFF");
    engine.create_pvf("web.ttf", woff, "");
    struct Failure {
        QString name;
        QString encoding;
        int code;
        QString message;
    };
    // The messages repeat the name as it was given, including the ":3" suffix, and a relative path
    // is reported like any unknown font.
    const Failure failures[] = {
        {"web.ttf", "glyphid", 4001, "WOFF font 'web.ttf' can't be embedded; use the TrueType or OpenType file"},
        {"NoSuchFontAnywhere", "winansi", 4000, "Font 'NoSuchFontAnywhere' not found"},
        {"../../etc/passwd", "winansi", 4000, "Font '../../etc/passwd' not found"},
        {dir->filePath("missing.ttf:3"), "glyphid", 4000,
         QStringLiteral("Font '%1' not found").arg(dir->filePath("missing.ttf:3"))},
    };
    for (const Failure &f : failures) {
        // Every failure is tried twice: under the default policy it returns -1 and fills
        // lastError, and with errorpolicy=exception on the call it throws the same code.
        EXPECT_EQ(engine.load_font(f.name, f.encoding, ""), -1) << qPrintable(f.name);
        EXPECT_EQ(engine.lastError.code, f.code);
        EXPECT_EQ(engine.lastError.message, f.message);
        EXPECT_EQ(engine.lastError.apiName, "load_font");
        try {
            engine.load_font(f.name, f.encoding, "errorpolicy=exception");
            ADD_FAILURE() << "no exception for " << qPrintable(f.name);
        } catch (const PdfException &e) {
            EXPECT_EQ(e.code, f.code);
        }
    }
    EXPECT_THROW(engine.load_font(kDejaVuSans, "x", "embedding={"), PdfException); // option syntax always throws
    EXPECT_EQ(engine.load_font(kDejaVuSans, "x", "embedding=maybe"), -1);          // a value under the policy
    EXPECT_EQ(engine.lastError.code, 2102);
    EXPECT_THROW(engine.fontByHandle(99), PdfException);
    EXPECT_THROW(engine.fontByHandle(-1), PdfException);
    const CosObj ref = engine.fontObjectRef(engine.fontByHandle(first));
    // Asking again must give the same object and not write a second font for one handle.
    EXPECT_EQ(engine.fontObjectRef(engine.fontByHandle(first)).toInteger(), ref.toInteger());
    // No glyph was placed in this document, and closing it must still work with all these fonts
    // loaded.
    engine.end_page_ext("");
    engine.end_document("");
}

TEST(FontsApi, EmbeddingPermissionIgnoredByLoading)
{
    PdfEngine engine;
    engine.begin_document("", "");
    struct Case {
        quint16 fsType;
        bool embeddable;
    };
    // In fsType 0x0002 means restricted licence, 0x0200 bitmaps only and 0x0100 no subsetting. So
    // 0x0202 is forbidden by its low bit, while 0x0100 may still be embedded.
    for (const Case &c : {Case{0x0002, false}, Case{0x0202, false}, Case{0x0100, true}}) {
        const QString name = QStringLiteral("fs%1.ttf").arg(c.fsType);
        engine.create_pvf(name, dejaVuWithFsType(c.fsType), "");
        // With this policy a refusal to load would throw and fail the test, so the licence bits
        // can count in fontCanEmbed alone.
        const int handle = engine.load_font(name, "glyphid", "errorpolicy=exception");
        QString reason;
        EXPECT_EQ(engine.fontCanEmbed(handle, {36, 68}, &reason), c.embeddable) << c.fsType;
        EXPECT_EQ(reason, c.embeddable ? QString() : QString("its licence bits forbid embedding"));
    }
    // Handle 0 is the first font of the loop above. A new name replaces the old one, and an empty
    // name is ignored.
    engine.setFontName(0, "Renamed");
    EXPECT_EQ(engine.fontByHandle(0).postScriptName, "Renamed");
    engine.setFontName(0, "");
    EXPECT_EQ(engine.fontByHandle(0).postScriptName, "Renamed");
    // Data that is no font is turned down with false, after which a real program can still be put
    // in.
    EXPECT_FALSE(engine.replaceFontProgram(0, "junk"));
    EXPECT_TRUE(engine.replaceFontProgram(0, readBytes(kLiberationSans)));
    engine.setGlyphText(0, 36, "f");
    // The first text set for a glyph wins; the second call changes nothing.
    engine.setGlyphText(0, 36, "ffi");
    EXPECT_EQ(engine.glyphText(0, 36), "f");
    EXPECT_EQ(engine.glyphText(0, 68), "a"); // from the new program's charmap
}

TEST(FontsApi, WinAnsiTextAndTheMissingCharacter)
{
    auto dir = makeTempDir();
    PdfEngine engine;
    engine.begin_document("", "");
    engine.begin_page_ext(595, 842, "");
    const int f = engine.load_font(kDejaVuSans, "winansi", "embedding=false");
    QStringList warnings;
    // Set before the handler is installed and cleared after the old one is back, so the global
    // never points to the local list once the test has ended.
    captured = &warnings;
    const QtMessageHandler previous = qInstallMessageHandler(captureWarning);
    // The last two characters don't exist in WinAnsi. Both are written as '?', byte 3f, but just
    // the first one is reported.
    engine.show_placed_glyphs(f, {glyph(0x20AC, 12, 72, 700), glyph(0x0153, 12, 90, 700), glyph(0x4E00, 12, 110, 700),
                                  glyph(0x4E01, 12, 130, 700)});
    qInstallMessageHandler(previous);
    captured = nullptr;
    const QString pdf = finish(engine, *dir);
    const QByteArray content = pageContent(pdf);
    // The pattern allows a spacing number between the strings, since its value depends on the
    // widths of the font; the bytes themselves are fixed.
    EXPECT_TRUE(QRegularExpression("\\[<80>[-0-9.]*<9c>[-0-9.]*<3f>[-0-9.]*<3f>\\]TJ")
                    .match(QString::fromLatin1(content))
                    .hasMatch())
        << content.constData();
    // Asserted because the next check reads the first entry.
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_EQ(warnings[0], QStringLiteral("TeskPDF: character U+4E00 is not available in the encoding of the "
                                          "non-embedded font '%1'; replaced by '?'")
                               .arg(kDejaVuSans));
    const QString text = QString::fromUtf8(runTool("pdftotext", {pdf, "-"}).out);
    EXPECT_TRUE(text.startsWith(QString(QChar(0x20AC)))) << qPrintable(text);
    EXPECT_TRUE(text.contains(QChar(0x0153)));
}

TEST(FontsApi, VerticalTextShapedAndWritten)
{
    auto dir = makeTempDir();
    PdfEngine engine;
    engine.begin_document("", "");
    engine.begin_page_ext(595, 842, "");
    const int f = engine.load_font(kDroidFallback, "unicode", "vertical=true");
    PdfFont &font = engine.fontByHandle(f);
    ASSERT_TRUE(font.vertical);
    // The glyph the charmap gives for the ideographic comma, which is its form for horizontal
    // text.
    const quint16 horizontal = font.gidForCodePoint(0x3001);
    // The second glyph stands 12 points below the first, one full size down, as vertical text
    // runs.
    engine.show_placed_glyphs(f, {glyph(0x65E5, 12, 300, 700), glyph(0x3001, 12, 300, 688)});
    const QString pdf = finish(engine, *dir);

    const PdfJson json = readPdfJson(pdf);
    const QJsonObject fonts = json.dict(json.pages().value(0).value("/Resources").toObject().value("/Font"));
    // One font was loaded, so the first entry of the dictionary is the one wanted.
    const QJsonObject type0 = json.dict(fonts.begin().value());
    EXPECT_EQ(type0.value("/Encoding").toString(), "/Identity-V");
    const QJsonObject cidFont = json.dict(type0.value("/DescendantFonts").toArray().at(0));
    // DW2 and W2 hold the vertical metrics of a CID font; they belong with the Identity-V encoding
    // checked above.
    EXPECT_TRUE(cidFont.contains("/DW2"));
    EXPECT_TRUE(cidFont.contains("/W2"));
    const QByteArray cmap = streamData(pdf, refNum(type0.value("/ToUnicode")));
    // Captures the glyph code that the ToUnicode map gives for U+3001, so it can be compared with
    // the horizontal glyph.
    const QRegularExpression entry("<([0-9a-f]{4})> <3001>");
    const auto m = entry.match(QString::fromLatin1(cmap));
    ASSERT_TRUE(m.hasMatch()) << cmap.constData();
    EXPECT_NE(m.captured(1).toUInt(nullptr, 16), horizontal); // the 'vert' form carries U+3001
    const QString text = QString::fromUtf8(runTool("pdftotext", {pdf, "-"}).out);
    EXPECT_TRUE(text.contains(QChar(0x3001))) << qPrintable(text);
}

TEST(FontsApi, HostFontsThroughArrangedFolders)
{
    auto dir = makeTempDir();
    const QString folder = dir->filePath("Fonts");
    QDir().mkpath(folder);
    QFile::copy(kLiberationSans, folder + "/arial.ttf");
    QFile::copy(kDroidFallback, folder + "/Droid Sans.ttf");
    // The host's font folder and its list of installed names are described in this file, which
    // keeps the result independent of the fonts on the machine.
    writeFile(dir->filePath("fonts.json"),
              QJsonDocument(QJsonObject{{"fontFolder", folder},
                                        {"machineFonts",
                                         QJsonArray{QJsonObject{{"name", "Arial (TrueType)"}, {"file", "arial.ttf"}}}}})
                  .toJson());
    const QString pdf = dir->filePath("host.pdf");
    // A placed glyph is seven numbers: code, four matrix values, x and y. So 72 is 'H' for the
    // winansi font and 26085 is U+65E5 for the unicode one. The name with ../ must not lead out of
    // the font folder lookup.
    writeFile(dir->filePath("script.txt"), QStringLiteral(R"(begin_document %1 -
begin_page_ext 595 842 -
h = load_font Helvetica winansi embedding=false
load_font Helvetica glyphid -
lasterror
a = load_font helvetica winansi -
v = load_font "@Droid Sans" unicode -
load_font ../fonts glyphid -
lasterror
show_placed_glyphs $h "72 12 0 0 12 72 700"
show_placed_glyphs $v "26085 12 0 0 12 300 700"
end_page_ext -
end_document -
)")
                                               .arg(pdf)
                                               .toUtf8());
    // Started by hand so that the variable is set for this child alone and the test process keeps
    // its own environment.
    QProcess probe;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("TESK_HOST_FONTS", dir->filePath("fonts.json"));
    probe.setProcessEnvironment(env);
    probe.start(TESKPROBE_PATH, {"engine-script", dir->filePath("script.txt")});
    ASSERT_TRUE(probe.waitForFinished(60000));
    EXPECT_EQ(QString::fromUtf8(probe.readAllStandardOutput()),
              "1\nok\n0\n-1\n4000 Font 'Helvetica' is not installed; the substitute has different glyph ids, so "
              "encoding=glyphid cannot be used\n1\n2\n-1\n4000 Font '../fonts' not found\nok\nok\nok\nok\n")
        << probe.readAllStandardError().constData();
    const QList<QStringList> rows = pdffontsRows(pdf);
    // Three fonts were loaded but glyphs were placed with two; the unused one must not appear in
    // the file.
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0].mid(0, 3), QStringList({"Helvetica", "Type 1", "WinAnsi"}));
    EXPECT_EQ(rows[1][2], "Identity-V");
}
