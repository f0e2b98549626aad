/*
 * Checks the font objects written to a PDF: composite and simple font dictionaries, widths,
 * ToUnicode maps and the embedded programs. A typical test loads an installed font, sets its
 * options, turns text into codes with encodePlacedText and gives font and codes to writeFontPdf.
 * That order matters, because the options shape the encoding and the written objects cover the
 * glyphs that were encoded. The result is then read through PdfObjects and judged by outside
 * tools: qpdf for structure, pdffonts and pdftotext for what a reader sees, mutool for the program
 * and pdftoppm for the look.
 */
#include "engine/resources/font_resources.h"

#include "engine/resources/font_library.h"
#include "engine/resources/font_subset.h"
#include "engine/resources/pdf_font.h"
#include "engine/resources/placed_text.h"
#include "font_test_support.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QRegularExpression>

#include "engine/cos/pdf_output.h"

#include <algorithm>
#include <cmath>

#include FT_OUTLINE_H

#include <gtest/gtest.h>

using namespace teskpdf;
using namespace fonttest;

namespace {

// Makes a string of one code point; beyond U+FFFF this is a surrogate pair, so the string then has
// length 2.
QString cp(char32_t c)
{
    return QString::fromUcs4(&c, 1);
}

// Each QChar holds a glyph number and not a character. This goes with fonts loaded without an
// encoding name, where the text is taken as glyph numbers.
QString glyphIds(std::initializer_list<quint16> gids)
{
    QString text;
    for (quint16 g : gids)
        text.append(QChar(g));
    return text;
}

// The pdffonts row of the only font: type, encoding, emb, sub, uni columns.
QStringList pdffontsRow(const QString &pdf)
{
    // The first two lines are the column titles and the dashes below them, so the font is on the
    // third.
    const QList<QByteArray> lines = run("pdffonts", {pdf}).split('\n');
    EXPECT_GE(lines.size(), 3);
    // EXPECT_GE does not stop the function, so this return guards the access to the third line.
    if (lines.size() < 3)
        return {};
    const QStringList words = QString::fromUtf8(lines[2]).split(' ', Qt::SkipEmptyParts);
    // name, type (one or more words), encoding, emb, sub, uni, object, ID
    const int n = int(words.size());
    // The type can be several words, so the other columns are counted from the end. In "name CID
    // TrueType Identity-H yes yes yes 5 0" there are 9 words: the type is the 9 - 7 = 2 words
    // after the name, and the encoding is word 9 - 6 = 3.
    QStringList type = words.mid(1, n - 7);
    return {words[0], type.join(' '), words[n - 6], words[n - 5], words[n - 4], words[n - 3]};
}

// qpdf also returns a non-zero code when it only has warnings, so a file with warnings fails here
// too.
void expectQpdfCheck(const QString &pdf)
{
    int code = -1;
    const QByteArray out = run("qpdf", {"--check", pdf}, &code);
    EXPECT_EQ(code, 0) << out.constData();
}

QString pdfText(const QString &pdf)
{
    // Trimming removes the line ends and the form feed that pdftotext puts after a page.
    return QString::fromUtf8(run("pdftotext", {pdf, "-"})).trimmed();
}

// The outline of a glyph as text (points, tags, contours), unscaled.
QString outlineOf(const QByteArray &program, int gid)
{
    FT_Face face = nullptr;
    if (openFontFace(fontLibrary(), reinterpret_cast<const uchar *>(program.constData()), program.size(), 0, &face)
        != 0)
        return "unreadable";
    QString text;
    // Without scaling the coordinates are whole font units, so two programs can be compared
    // exactly. A glyph that is empty or does not load gives an empty text, which differs from the
    // "unreadable" of a program that does not open.
    if (FT_Load_Glyph(face, gid, FT_LOAD_NO_SCALE) == 0) {
        const FT_Outline &o = face->glyph->outline;
        // The lowest tag bit tells points on the curve from control points.
        for (int i = 0; i < o.n_points; ++i)
            text += QStringLiteral("%1,%2,%3 ").arg(o.points[i].x).arg(o.points[i].y).arg(o.tags[i] & 1);
        for (int i = 0; i < o.n_contours; ++i)
            text += QStringLiteral("|%1").arg(o.contours[i]);
    }
    closeFontFace(face);
    return text;
}

// A greyscale render of page 1 at 100 dpi: width, height, pixels.
struct Render {
    int width = 0;
    int height = 0;
    QByteArray pixels;
};

Render render(const QString &pdf)
{
    const QString prefix = pdf + "-render";
    // With -singlefile the tool adds no page number, so the output is the prefix plus .pgm.
    run("pdftoppm", {"-r", "100", "-gray", "-singlefile", pdf, prefix});
    QFile file(prefix + ".pgm");
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << qPrintable(prefix);
    const QByteArray data = file.readAll();
    Render r;
    // A PGM file starts with the lines "P5", "width height" and the maximum value. Splitting just
    // the first 64 bytes avoids cutting the pixel data at every byte that looks like a line end.
    const QList<QByteArray> header = data.left(64).split('\n');
    if (header.size() < 3 || header[0] != "P5")
        return r;
    const QList<QByteArray> size = header[1].split(' ');
    r.width = size.value(0).toInt();
    r.height = size.value(1).toInt();
    // There is one byte per pixel and the pixels come last, so they are taken from the end and the
    // header length is not needed.
    r.pixels = data.right(qsizetype(r.width) * r.height);
    return r;
}

// Share of pixels that differ by more than a quarter of the range; -1 when sizes differ.
double differingShare(const Render &a, const Render &b)
{
    // An empty render, as render() returns for an unexpected header, also gives -1, so two failed
    // renders do not count as equal.
    if (a.width != b.width || a.height != b.height || a.pixels.isEmpty())
        return -1;
    qsizetype differing = 0;
    // The cast to uchar is needed because char may be signed, which would turn light pixels into
    // negative numbers.
    for (qsizetype i = 0; i < a.pixels.size(); ++i)
        differing += qAbs(int(uchar(a.pixels[i])) - int(uchar(b.pixels[i]))) > 64 ? 1 : 0;
    return double(differing) / double(a.pixels.size());
}

// Counts the dark pixels, so that a test can rule out that it compares two blank pages.
qsizetype inkedPixels(const Render &r)
{
    return std::count_if(r.pixels.cbegin(), r.pixels.cend(), [](char c) { return uchar(c) < 128; });
}

} // namespace

TEST(FontResources, ToUnicodeCMapPrograms)
{
    // Everything before the code range is the same for both writers; they differ in the width of
    // the codes, two bytes or one.
    const QByteArray head = "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
                            "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
                            "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n1 begincodespacerange\n";
    const QByteArray tail = "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
    EXPECT_EQ(writeToUnicodeCMap({}, {}), head + "<0000> <FFFF>\nendcodespacerange\n" + tail);
    // The map of single code points and the map of strings are merged in glyph order: 1f, 42, ab.
    // U+1F600 lies beyond U+FFFF and becomes UTF-16: 0x1F600 - 0x10000 = 0xF600, giving d83d and
    // de00. The string "ffi" becomes three units for one glyph.
    EXPECT_EQ(writeToUnicodeCMap({{0x1F, 0x1F600}, {0xAB, 0xE9}}, {{0x42, "ffi"}}),
              head
                  + "<0000> <FFFF>\nendcodespacerange\n3 beginbfchar\n<001f> <d83dde00>\n"
                    "<0042> <006600660069>\n<00ab> <00e9>\nendbfchar\n"
                  + tail);
    EXPECT_EQ(writeSimpleToUnicodeCMap({{65, "A"}, {0xFE, "fi"}}),
              head + "<00> <FF>\nendcodespacerange\n2 beginbfchar\n<41> <0041>\n<fe> <00660069>\nendbfchar\n" + tail);

    // A bfchar block may hold at most 100 entries, so 250 glyphs need blocks of 100, 100 and 50.
    QHash<quint16, quint32> many;
    for (quint16 g = 1; g <= 250; ++g)
        many.insert(g, 0x4E00 + g);
    const QByteArray blocks = writeToUnicodeCMap(many, {});
    EXPECT_EQ(blocks.count("100 beginbfchar\n"), 2);
    EXPECT_EQ(blocks.count("50 beginbfchar\n"), 1);
    EXPECT_EQ(blocks.count("endbfchar\n"), 3);
    // QHash has no fixed order, so this also shows that the entries are sorted before they are
    // split into blocks.
    EXPECT_LT(blocks.indexOf("<0064> <4e64>"), blocks.indexOf("endbfchar")); // glyph 100 in the first block
}

TEST(FontResources, TrueTypeSubsetOfThreeGlyphs)
{
    auto dir = tempDir();
    auto font = loadFont(kDejaVuSans);
    // In this font glyph 3 is the space, 36 is A and 68 is a.
    const QByteArray codes = encodePlacedText(*font, glyphIds({3, 36, 68}));
    const QString pdf = writeFontPdf(*font, codes, dir->path());
    expectQpdfCheck(pdf);

    const PdfObjects objects(pdf);
    const QJsonObject type0 = objects.dict(QString::number(font->objNum) + " 0 R");
    const QString baseFont = type0.value("/BaseFont").toString();
    // The name of a subset starts with a tag of six capital letters and a plus sign. The letters
    // are not fixed here, just their form.
    EXPECT_TRUE(QRegularExpression("^/[A-Z]{6}\\+DejaVuSans-Identity-H$").match(baseFont).hasMatch())
        << qPrintable(baseFont);
    EXPECT_EQ(type0.value("/Encoding").toString(), "/Identity-H");
    const QJsonObject cidFont = objects.get(type0, "/DescendantFonts").toArray().at(0).isString()
                                    ? objects.dict(type0.value("/DescendantFonts").toArray().at(0).toString())
                                    : QJsonObject();
    EXPECT_EQ(cidFont.value("/Subtype").toString(), "/CIDFontType2");
    EXPECT_EQ(cidFont.value("/CIDToGIDMap").toString(), "/Identity");
    // The three glyphs are not neighbours, so each has its own pair of number and width array: 3
    // [w] 36 [w] 68 [w], six elements with the glyphs at 0, 2 and 4.
    const QJsonArray w = cidFont.value("/W").toArray();
    ASSERT_EQ(w.size(), 6);
    EXPECT_EQ(w.at(0).toInt(), 3);
    EXPECT_EQ(w.at(2).toInt(), 36);
    EXPECT_EQ(w.at(4).toInt(), 68);
    EXPECT_NEAR(w.at(3).toArray().at(0).toDouble(), font->glyphWidth(36), 1e-3);
    EXPECT_NEAR(w.at(5).toArray().at(0).toDouble(), font->glyphWidth(68), 1e-3);

    const QJsonObject descriptor = objects.get(cidFont, "/FontDescriptor").toObject();
    // The descriptor has the same tagged name without the encoding part; "-Identity-H" is 11
    // characters long.
    EXPECT_EQ("/" + descriptor.value("/FontName").toString().mid(1), baseFont.chopped(11));
    const QString cidSetRef = descriptor.value("/CIDSet").toString();
    // One bit per glyph, highest bit first: eight bytes ff cover glyphs 0 to 63, and f8, binary
    // 11111000, covers 64 to 68. The set runs up to the highest glyph used and is not limited to
    // the three shown.
    EXPECT_EQ(objects.streamData(cidSetRef), QByteArray(8, '\xff') + '\xf8'); // glyphs 0-68

    // The embedded program, as mutool extracts it: a subset that FreeType opens, with glyph 36
    // unchanged.
    const QString fileRef = descriptor.value("/FontFile2").toString();
    int code = -1;
    // mutool writes the extracted files to its working directory, so it is started in the
    // temporary one.
    run("mutool", {"extract", pdf}, &code, dir->path());
    EXPECT_EQ(code, 0);
    const QStringList extracted = QDir(dir->path()).entryList({"font-*.ttf"});
    ASSERT_EQ(extracted.size(), 1) << qPrintable(QDir(dir->path()).entryList().join(' '));
    const QByteArray program = readFile(dir->path() + "/" + extracted[0]);
    EXPECT_EQ(program, objects.streamData(fileRef));
    EXPECT_LT(program.size(), font->program.size() / 4);
    EXPECT_EQ(outlineOf(program, 36), outlineOf(font->program, 36));
    EXPECT_NE(outlineOf(program, 36), "");
    // Glyph 40 still has a number in the subset but no outline. Glyph numbers do not shift, which
    // the Identity map from CID to glyph depends on.
    EXPECT_EQ(outlineOf(program, 40), ""); // not kept

    const QStringList row = pdffontsRow(pdf);
    EXPECT_EQ(row.mid(1), QStringList({"CID TrueType", "Identity-H", "yes", "yes", "yes"}))
        << qPrintable(row.join('|'));
    EXPECT_EQ(pdfText(pdf), "Aa"); // glyph 3 is the space
}

TEST(FontResources, ProgramChoicesByVersionAndOptions)
{
    auto dir = tempDir();
    struct Case {
        const char *version;
        bool embed;
        bool subset;
        bool cidSet;
        bool tagged;
        bool file;
    };
    // PDF 2.0 leaves out the CIDSet even for a subset. A font embedded whole has neither CIDSet
    // nor name tag, and a font that is not embedded has no program either.
    for (const Case &c : {Case{"2.0", true, true, false, true, true}, Case{"1.7", true, false, false, false, true},
                          Case{"1.7", false, false, false, false, false}}) {
        auto font = loadFont(kDejaVuSans);
        // Set before the text is encoded and the font is written, as both happen in the call
        // below.
        font->embed = c.embed;
        font->subset = c.subset;
        const QString pdf = writeFontPdf(*font, encodePlacedText(*font, glyphIds({36})), dir->path(), c.version);
        const PdfObjects objects(pdf);
        const QJsonObject type0 = objects.dict(QString::number(font->objNum) + " 0 R");
        const QJsonObject cidFont = objects.dict(type0.value("/DescendantFonts").toArray().at(0).toString());
        const QJsonObject descriptor = objects.get(cidFont, "/FontDescriptor").toObject();
        EXPECT_EQ(descriptor.contains("/CIDSet"), c.cidSet) << c.version;
        EXPECT_EQ(descriptor.contains("/FontFile2"), c.file) << c.version;
        EXPECT_EQ(type0.value("/BaseFont").toString().contains('+'), c.tagged) << c.version;
        if (c.file && !c.subset) {
            // Without subsetting the program has to come back byte for byte.
            EXPECT_EQ(objects.streamData(descriptor.value("/FontFile2").toString()), font->program);
        }
        EXPECT_EQ(pdfText(pdf), "A");
    }
}

TEST(FontResources, FontNeverShownWritesNothing)
{
    auto font = loadFont(kDejaVuSans);
    PdfOutput out;
    out.openMemory();
    // No text has been encoded with this font, so there is no glyph to describe.
    writeFontResources(*font, out);
    EXPECT_EQ(out.objectCount(), 1);
}

TEST(FontResources, VerticalFontMetrics)
{
    auto dir = tempDir();
    auto font = loadFont(kDroidFallback, "unicode");
    // Has to be set before encoding, since it affects both the glyphs chosen and the name of the
    // encoding.
    font->vertical = true;
    const QByteArray codes = encodePlacedText(*font, cp(0x3001) + cp(0x65E5) + cp(0x672C));
    const QString pdf = writeFontPdf(*font, codes, dir->path(), "1.7", true);
    expectQpdfCheck(pdf);
    const PdfObjects objects(pdf);
    const QJsonObject type0 = objects.dict(QString::number(font->objNum) + " 0 R");
    EXPECT_EQ(type0.value("/Encoding").toString(), "/Identity-V");
    EXPECT_TRUE(type0.value("/BaseFont").toString().endsWith("-Identity-V"));
    const QJsonObject cidFont = objects.dict(type0.value("/DescendantFonts").toArray().at(0).toString());
    const QJsonArray dw2 = cidFont.value("/DW2").toArray();
    ASSERT_EQ(dw2.size(), 2);
    // DW2 holds the default height of the vertical origin and the default advance. The advance is
    // negative because the text runs down the page.
    EXPECT_EQ(dw2.at(0).toDouble(), std::round(1000 * font->ascender));
    EXPECT_EQ(dw2.at(1).toDouble(), -1000);
    // Droid Sans Fallback has vertical metrics: its glyphs get W2 entries g g -v w/2 y.
    const quint16 vert = quint16((uchar(codes[0]) << 8) | uchar(codes[1]));
    const QJsonArray w2 = cidFont.value("/W2").toArray();
    // Every entry takes five numbers: first and last glyph, advance, and the x and y of the
    // origin.
    ASSERT_EQ(w2.size() % 5, 0);
    ASSERT_GT(w2.size(), 0);
    bool found = false;
    for (qsizetype i = 0; i < w2.size(); i += 5) {
        EXPECT_EQ(w2.at(i).toInt(), w2.at(i + 1).toInt());
        if (w2.at(i).toInt() != vert)
            continue;
        found = true;
        EXPECT_NEAR(w2.at(i + 2).toDouble(), -font->verticalAdvance(vert), 1e-3);
        EXPECT_NEAR(w2.at(i + 3).toDouble(), font->glyphWidth(vert) / 2, 1e-3);
    }
    // A glyph may be missing from W2 if its advance is the default of 1000 anyway.
    EXPECT_TRUE(found || std::abs(font->verticalAdvance(vert) - 1000) < 0.5);

    const QString cmap = QString::fromLatin1(objects.streamData(type0.value("/ToUnicode").toString()));
    // The map leads back to U+3001 whichever glyph vertical writing selected, so copied text keeps
    // the ordinary character. The glyph is written as four hexadecimal digits.
    EXPECT_TRUE(cmap.contains(QStringLiteral("<%1> <3001>").arg(vert, 4, 16, QLatin1Char('0')))) << qPrintable(cmap);
    EXPECT_EQ(pdffontsRow(pdf).mid(1, 2), QStringList({"CID TrueType", "Identity-V"}));
}

TEST(FontResources, Type1ProgramsEmbedAsCffAndRenderLikeTheirOpenTypeTwins)
{
    auto dir = tempDir();
    const QString text = "Hamburgefonts 0123";
    struct Face {
        const char *t1;
        const char *otf;
    };
    // Each pair is one design in two formats, so the OpenType file serves as the reference picture
    // for the converted Type 1 program.
    for (const Face &f :
         {Face{kUrwSansT1, kUrwSansOtf}, Face{"/usr/share/fonts/type1/urw-base35/NimbusRoman-Italic.t1",
                                              "/usr/share/fonts/opentype/urw-base35/NimbusRoman-Italic.otf"}}) {
        auto t1 = loadFont(f.t1, "unicode");
        auto otf = loadFont(f.otf, "unicode");
        ASSERT_TRUE(t1->type1);
        const QString t1Pdf = writeFontPdf(*t1, encodePlacedText(*t1, text), dir->path());
        const QString otfPdf = writeFontPdf(*otf, encodePlacedText(*otf, text), dir->path());
        expectQpdfCheck(t1Pdf);
        const PdfObjects objects(t1Pdf);
        const QJsonObject type0 = objects.dict(QString::number(t1->objNum) + " 0 R");
        const QJsonObject cidFont = objects.dict(type0.value("/DescendantFonts").toArray().at(0).toString());
        EXPECT_EQ(cidFont.value("/Subtype").toString(), "/CIDFontType0");
        // CIDToGIDMap belongs to TrueType based CID fonts; CFF based ones do without it.
        EXPECT_FALSE(cidFont.contains("/CIDToGIDMap"));
        const QJsonObject descriptor = objects.get(cidFont, "/FontDescriptor").toObject();
        EXPECT_EQ(objects.get(descriptor, "/FontFile3").toObject().value("/Subtype").toString(), "/CIDFontType0C");
        EXPECT_TRUE(descriptor.contains("/CIDSet"));
        EXPECT_EQ(pdffontsRow(t1Pdf).mid(1), QStringList({"CID Type 0C", "Identity-H", "yes", "yes", "yes"}));
        EXPECT_EQ(pdfText(t1Pdf), text);

        const Render a = render(t1Pdf);
        const Render b = render(otfPdf);
        EXPECT_GT(inkedPixels(a), 200);
        const double share = differingShare(a, b);
        // Needed beside the upper limit, because the -1 for renders that cannot be compared would
        // pass that one.
        EXPECT_GE(share, 0);
        // Allows fewer than one pixel in 2000 to differ clearly, which leaves room for small
        // differences at glyph edges.
        EXPECT_LT(share, 0.0005) << f.t1;
    }
}

TEST(FontResources, OpenTypeCffCollectionByVersion)
{
    auto dir = tempDir();
    const QByteArray noto = readFile(kNotoCjk);
    // The collection holds several faces, so the Japanese one is found by name instead of by a
    // fixed index.
    const int jp = findCollectionFace(noto, "NotoSansCJKjp-Regular");
    ASSERT_GE(jp, 0);
    const QString text = cp(0x65E5) + cp(0x672C) + cp(0x8A9E) + "Abc";
    QList<Render> renders;
    // PDF allows whole OpenType programs from version 1.6 on, so 1.5 has to get the bare CFF and
    // 1.7 may get either.
    for (const char *version : {"1.5", "1.7"}) {
        auto font = readFontProgram(noto, jp, "NotoSansCJKjp-Regular", "unicode");
        const QString pdf = writeFontPdf(*font, encodePlacedText(*font, text), dir->path(), version);
        expectQpdfCheck(pdf);
        const PdfObjects objects(pdf);
        const QJsonObject type0 = objects.dict(QString::number(font->objNum) + " 0 R");
        const QJsonObject cidFont = objects.dict(type0.value("/DescendantFonts").toArray().at(0).toString());
        EXPECT_EQ(cidFont.value("/Subtype").toString(), "/CIDFontType0");
        const QJsonObject descriptor = objects.get(cidFont, "/FontDescriptor").toObject();
        const QString subtype = objects.get(descriptor, "/FontFile3").toObject().value("/Subtype").toString();
        const QByteArray program = objects.streamData(descriptor.value("/FontFile3").toString());
        if (QByteArray(version) == "1.5") {
            EXPECT_EQ(subtype, "/CIDFontType0C");
        } else {
            // Kept whole as OpenType unless the subset's CFF had to be rewritten for Identity.
            EXPECT_TRUE(subtype == "/OpenType" || subtype == "/CIDFontType0C") << qPrintable(subtype);
            // OTTO is the signature of an OpenType file with CFF outlines, so the bytes must agree
            // with the declared subtype.
            EXPECT_EQ(program.startsWith("OTTO"), subtype == "/OpenType");
        }
        EXPECT_EQ(pdfText(pdf), text);
        renders.append(render(pdf));
    }
    EXPECT_GT(inkedPixels(renders[0]), 300);
    // Both files draw the same outlines, so not a single pixel may differ by more than the
    // threshold, whatever form the program takes.
    EXPECT_EQ(differingShare(renders[0], renders[1]), 0);
}

TEST(FontResources, SimpleFonts)
{
    auto dir = tempDir();
    {
        auto font = loadFont(kDejaVuSans, "winansi");
        // The space in the name shows that it is dropped for the written /BaseFont.
        font->fontName = "DejaVu Sans";
        font->postScriptName = "DejaVu Sans";
        font->embed = font->subset = false;
        // In this test chooseEncoding() runs after the embedding options are changed and before
        // any text is encoded, so that the choice is made for the new options.
        font->chooseEncoding();
        const QString pdf = writeFontPdf(*font, encodePlacedText(*font, "AFB"), dir->path());
        expectQpdfCheck(pdf);
        const PdfObjects objects(pdf);
        const QJsonObject dict = objects.dict(QString::number(font->objNum) + " 0 R");
        EXPECT_EQ(dict.value("/Subtype").toString(), "/TrueType");
        EXPECT_EQ(dict.value("/BaseFont").toString(), "/DejaVuSans");
        EXPECT_EQ(dict.value("/Encoding").toString(), "/WinAnsiEncoding");
        EXPECT_FALSE(dict.contains("/ToUnicode"));
        // The range comes from the lowest and highest code and not from the order of the text:
        // "AFB" gives 65 to 70.
        EXPECT_EQ(dict.value("/FirstChar").toInt(), 65);
        EXPECT_EQ(dict.value("/LastChar").toInt(), 70);
        const QJsonArray widths = dict.value("/Widths").toArray();
        ASSERT_EQ(widths.size(), 6);
        EXPECT_NEAR(widths.at(0).toDouble(), font->glyphWidth(font->gidForCodePoint('A')), 1e-3);
        // Widths cover every code from A to F. Index 2 is C, which is not in the text, so its
        // width is 0.
        EXPECT_EQ(widths.at(2).toDouble(), 0);
        const QJsonObject descriptor = objects.get(dict, "/FontDescriptor").toObject();
        // Flag value 32 marks a nonsymbolic font, which goes with the WinAnsi encoding; the
        // built-in encoding further down has 4, symbolic.
        EXPECT_EQ(descriptor.value("/Flags").toInt(), 32);
        EXPECT_FALSE(descriptor.contains("/FontFile2"));
        EXPECT_EQ(pdffontsRow(pdf).mid(1), QStringList({"TrueType", "WinAnsi", "no", "no", "no"}));
    }
    {
        // A font loaded as helvetica is written under the standard name, whatever backs it.
        auto font = readFontProgram(readFile(kLiberationSans), 0, "helvetica", "winansi");
        font->embed = font->subset = false;
        font->chooseEncoding();
        const QString pdf = writeFontPdf(*font, encodePlacedText(*font, QString("Caf") + QChar(0xE9)), dir->path());
        const PdfObjects objects(pdf);
        const QJsonObject dict = objects.dict(QString::number(font->objNum) + " 0 R");
        EXPECT_EQ(dict.value("/BaseFont").toString(), "/Helvetica");
        // The subtype goes with the standard name and not with the program that supplied the
        // widths.
        EXPECT_EQ(dict.value("/Subtype").toString(), "/Type1");
        EXPECT_EQ(pdfText(pdf), QString("Caf") + QChar(0xE9));
    }
    {
        // Built-in encoding of a Type 1 program: Differences and a one-byte ToUnicode map.
        auto font = loadFont(kUrwSansT1, "builtin");
        font->embed = font->subset = false;
        font->chooseEncoding();
        const QString pdf = writeFontPdf(*font, encodePlacedText(*font, "ABF"), dir->path());
        expectQpdfCheck(pdf);
        const PdfObjects objects(pdf);
        const QJsonObject dict = objects.dict(QString::number(font->objNum) + " 0 R");
        EXPECT_EQ(dict.value("/Subtype").toString(), "/Type1");
        const QJsonArray differences = dict.value("/Encoding").toObject().value("/Differences").toArray();
        // A number starts a run of consecutive codes: 65 covers A and B, and the gap up to F needs
        // a new start at 70.
        EXPECT_EQ(differences, QJsonArray({65, "/A", "/B", 70, "/F"}));
        const QByteArray cmap = objects.streamData(dict.value("/ToUnicode").toString());
        // Codes of a simple font are one byte, so the map has two digits on the left: 65 is 41.
        EXPECT_TRUE(cmap.contains("3 beginbfchar\n<41> <0041>\n<42> <0042>\n<46> <0046>\nendbfchar\n"))
            << cmap.constData();
        EXPECT_EQ(objects.get(dict, "/FontDescriptor").toObject().value("/Flags").toInt(), 4);
        EXPECT_EQ(pdfText(pdf), "ABF");
    }
    {
        auto font = loadFont(kDejaVuSans, "winansi");
        font->embed = false;
        font->chooseEncoding();
        // No codes are shown, so there is no lowest or highest one. The range falls back to code
        // 32 alone with width 0, which keeps /Widths from being empty.
        const QString pdf = writeFontPdf(*font, QByteArray(), dir->path());
        const QJsonObject dict = PdfObjects(pdf).dict(QString::number(font->objNum) + " 0 R");
        EXPECT_EQ(dict.value("/FirstChar").toInt(), 32);
        EXPECT_EQ(dict.value("/LastChar").toInt(), 32);
        EXPECT_EQ(dict.value("/Widths").toArray(), QJsonArray({0}));
    }
}
