/*
 * Checks how font programs held in memory become PdfFont objects and what those report: kind,
 * metrics, names, embedding permission, widths, subset tags and raw tables. The cases start from
 * installed fonts and load them unchanged or after a few bytes were overwritten, so that one
 * header field or table record is wrong. A refused program shows as a PdfException with code 4001,
 * which loadError turns into a return value. Expected figures such as 2048 units per em belong to
 * the installed files, so another release of a font can change them.
 */
#include "engine/resources/pdf_font.h"

#include "engine/cos/pdf_exception.h"
#include "engine/resources/font_library.h"
#include "engine/resources/font_subset.h"
#include "engine/resources/placed_text.h"
#include "font_test_support.h"

#include FT_ADVANCES_H

#include <gtest/gtest.h>

#include <functional>

using namespace teskpdf;
using namespace fonttest;

namespace {

// The code of the exception readFontProgram throws, or 0 when it loads.
int loadError(const QByteArray &program, QString *message = nullptr)
{
    try {
        readFontProgram(program, 0, "Broken", "glyphid");
        return 0;
    } catch (const PdfException &e) {
        // Written only on a refusal; when the program loads, the caller's string keeps its earlier
        // text.
        if (message)
            *message = e.message;
        return e.code;
    }
}

// The PFB form of a Type 1 program whose eexec part is binary already (as the URW files are):
// the clear text, the eexec part and the trailer as three segments.
QByteArray pfbFromPfa(const QByteArray &pfa)
{
    // Skips the five letters and the one separator byte after them, so the binary segment starts
    // at the first encrypted byte.
    const qsizetype eexec = pfa.indexOf("eexec") + 6;
    // The trailer is found by its first run of 64 '0' characters; searching from eexec on keeps
    // the clear text out of it.
    const qsizetype trailer = pfa.indexOf(QByteArray(64, '0'), eexec);
    const QByteArray binary = pfa.mid(eexec, trailer - eexec);
    // A segment is the byte 0x80, its type, a four-byte length with the low byte first, then the
    // data. 1000 bytes (0x3E8) give the length bytes E8 03 00 00.
    auto segment = [](int type, const QByteArray &data) {
        QByteArray s;
        s.append(char(0x80)).append(char(type));
        const quint32 n = quint32(data.size());
        s.append(char(n & 0xFF)).append(char((n >> 8) & 0xFF)).append(char((n >> 16) & 0xFF)).append(char(n >> 24));
        return s + data;
    };
    QByteArray pfb = segment(1, pfa.left(eexec)) + segment(2, binary) + segment(1, pfa.mid(trailer));
    // The end marker, type 3, carries neither length nor data, so it can't go through segment().
    pfb.append(char(0x80)).append(char(3));
    return pfb;
}

} // namespace

TEST(FontProgram, KindsAndMetricsOfInstalledPrograms)
{
    const auto dejavu = loadFont(kDejaVuSans);
    ASSERT_TRUE(dejavu);
    EXPECT_EQ(dejavu->postScriptName, "DejaVuSans");
    EXPECT_EQ(dejavu->familyName, "DejaVu Sans");
    EXPECT_EQ(dejavu->unitsPerEm, 2048);
    // Vertical metrics are kept as fractions of the em, not in font units: 1901 of 2048 is about
    // 0.928.
    EXPECT_NEAR(dejavu->ascender, 1901.0 / 2048, 1e-9);
    EXPECT_EQ(dejavu->capHeight, 0.7); // OS/2 version 1 has no cap height: the default stays
    EXPECT_EQ(dejavu->xHeight, 0.5);
    EXPECT_FALSE(dejavu->type1 || dejavu->bareCff || dejavu->symbolicCharmap);
    EXPECT_TRUE(dejavu->builtinEncoding.isEmpty());
    const auto liberation = loadFont(kLiberationSans);
    EXPECT_NEAR(liberation->capHeight, 1409.0 / 2048, 1e-9); // OS/2 version 3
    EXPECT_NEAR(liberation->xHeight, 1082.0 / 2048, 1e-9);

    const QByteArray pfa = readFile(kUrwSansT1);
    // Both wrappings hold the same font, so the same expectations must hold for each.
    for (const QByteArray &program : {pfa, pfbFromPfa(pfa)}) {
        std::unique_ptr<PdfFont> t1;
        try {
            t1 = readFontProgram(program, 0, "NimbusSans", "builtin");
        } catch (const PdfException &e) {
            // The first two bytes tell which form failed: 8001 is the segmented one, 2521 ("%!")
            // the plain one.
            FAIL() << qPrintable(e.message) << " for " << program.left(2).toHex().constData();
        }
        EXPECT_TRUE(t1->type1);
        EXPECT_FALSE(t1->bareCff);
        EXPECT_FALSE(t1->fixedPitch);
        EXPECT_EQ(t1->postScriptName, "NimbusSans-Regular");
        // The standard encoding's 'A' is code 65.
        EXPECT_EQ(t1->builtinEncoding.value(65), FT_Get_Char_Index(t1->face, 'A'));
    }
    const auto mono = loadFont("/usr/share/fonts/type1/urw-base35/NimbusMonoPS-Regular.t1");
    EXPECT_TRUE(mono->type1 && mono->fixedPitch);

    // The CFF table cut out of its OpenType wrapper is a font program of its own, and must be told
    // apart from Type 1.
    const QByteArray cff = sfntTable(readFile(kUrwSansOtf), "CFF ");
    ASSERT_FALSE(cff.isEmpty());
    const auto bare = readFontProgram(cff, 0, "Bare", "glyphid");
    EXPECT_TRUE(bare->bareCff);
    EXPECT_FALSE(bare->type1);
}

TEST(FontProgram, BrokenProgramsAreRefusedOrReadSafely)
{
    const QByteArray dejavu = readFile(kDejaVuSans);
    QString message;
    // Only the four signature bytes change, and the exact message proves that the signature was
    // recognised before FreeType could give its general error.
    QByteArray woff = "wOFF" + dejavu.mid(4);
    EXPECT_EQ(loadError(woff, &message), 4001);
    EXPECT_EQ(message, "WOFF font 'Broken' can't be embedded; use the TrueType or OpenType file");
    EXPECT_EQ(loadError("wOF2xxxxxxxx"), 4001);
    EXPECT_EQ(loadError("definitely not a font", &message), 4001);
    EXPECT_TRUE(message.startsWith("Corrupt or unsupported font 'Broken' (FreeType error ")) << qPrintable(message);

    QByteArray wrongOffsets = dejavu;
    // The directory starts after a 12-byte header and has 16-byte records with the offset at byte
    // 8. For the fourth record that is 12 + 48 + 8 = 68, so bytes 68 to 71 are overwritten.
    for (int i = 0; i < 4; ++i)
        wrongOffsets[12 + 16 * 3 + 8 + i] = char(0x7F);            // a table far beyond the end
    QByteArray badMaxp = patchTableU16(dejavu, "maxp", 4, 0xFFFF); // huge glyph count
    QByteArray badHmtxCount = patchTableU16(dejavu, "hhea", 34, 0xFFFF);
    const QList<QByteArray> broken = {dejavu.left(20), dejavu.left(dejavu.size() / 3), wrongOffsets, badMaxp,
                                      badHmtxCount,    QByteArray(4096, '\0')};
    // Either outcome passes: a refusal with code 4001, or a font that survives the calls below.
    // Which one happens depends on how much damage FreeType tolerates.
    for (const QByteArray &program : broken) {
        std::unique_ptr<PdfFont> font;
        try {
            font = readFontProgram(program, 0, "Broken", "glyphid");
        } catch (const PdfException &e) {
            EXPECT_EQ(e.code, 4001);
            continue;
        }
        // What loads must be usable without crashing.
        for (quint32 gid : {0u, 36u, 5000u, 65535u}) {
            font->glyphWidth(gid);
            font->glyphText(gid);
        }
        encodePlacedText(*font, QString(QChar(36)) + QChar(0xFFFF));
        font->canEmbed({36});
    }
}

TEST(FontProgram, CollectionFaces)
{
    const QByteArray noto = readFile(kNotoCjk);
    const int kr = findCollectionFace(noto, "notosanscjkkr-regular");
    // Rules out both -1 (not found) and face 0, so that the later load really depends on the face
    // index.
    ASSERT_GT(kr, 0);
    FT_Face face = nullptr;
    ASSERT_EQ(openFontFace(fontLibrary(), reinterpret_cast<const uchar *>(noto.constData()), noto.size(), kr, &face),
              0);
    EXPECT_STREQ(FT_Get_Postscript_Name(face), "NotoSansCJKkr-Regular");
    // The name belongs to the face, so it is copied before the face is closed.
    const QString family = QString::fromLatin1(face->family_name);
    closeFontFace(face);
    EXPECT_EQ(findCollectionFace(noto, family), kr); // "Noto Sans CJK KR": Regular left off
    EXPECT_EQ(findCollectionFace(noto, "No Such Face"), -1);
    EXPECT_EQ(findCollectionFace(noto, ""), -1);
    EXPECT_EQ(findCollectionFace(readFile(kDejaVuSans), "DejaVuSans"), -1); // not a collection
    // The face count and the offsets read as 0xFFFFFFFF in a program of 64 bytes; the search must
    // end with -1 and not follow them.
    EXPECT_EQ(findCollectionFace("ttcf" + QByteArray(60, '\xff'), "x"), -1);

    // A PostScript name match wins over an earlier family match; without one the first family
    // match is taken ("Regular" is left off the family key).
    const QByteArray ttc = makeSymbolCollection({{"Wanted", "Other-PS"}, {"Else", "Wanted"}, {"Wanted", "Third"}});
    // Each pair is family, then PostScript name. Face 0 matches by family, but face 1 matches by
    // PostScript name and wins; case doesn't matter.
    EXPECT_EQ(findCollectionFace(ttc, "wanted"), 1);
    EXPECT_EQ(findCollectionFace(ttc, "WANTED"), 1);
    const QByteArray families = makeSymbolCollection({{"Other", "A-PS"}, {"Wanted", "B-PS"}, {"Wanted", "C-PS"}});
    EXPECT_EQ(findCollectionFace(families, "Wanted"), 1);
    EXPECT_EQ(findCollectionFace(families, "c-ps"), 2);
    EXPECT_EQ(findCollectionFace(makeSymbolCollection({{"Wanted", "X-PS"}, {"Wanted", "Y-PS"}}), "wanted"), 0);

    const auto font = loadFont(kNotoCjk, "glyphid", kr);
    EXPECT_EQ(font->postScriptName, "NotoSansCJKkr-Regular");
}

TEST(FontProgram, EmbeddingPermission)
{
    const QByteArray dejavu = readFile(kDejaVuSans);
    struct Case {
        quint16 fsType;
        bool embeddable;
    };
    // 0x0002 and 0x0200 each forbid embedding, alone or together (0x0202); 0x0100, 0x0004 and 0
    // allow it.
    for (const Case &c : {Case{0x0002, false}, Case{0x0202, false}, Case{0x0200, false}, Case{0x0100, true},
                          Case{0x0004, true}, Case{0x0000, true}}) {
        const auto font = readFontProgram(patchTableU16(dejavu, "OS/2", 8, c.fsType), 0, "D", "glyphid");
        QString reason;
        EXPECT_EQ(font->canEmbed({36, 68}, &reason), c.embeddable) << c.fsType;
        EXPECT_EQ(reason, c.embeddable ? QString() : QString("its licence bits forbid embedding"));
    }
    EXPECT_TRUE(loadFont(kUrwSansT1)->canEmbed({36}));
    EXPECT_TRUE(loadFont(kUrwSansOtf)->canEmbed({36})); // OTTO: no glyf/loca needed

    // A TrueType program without a 'loca' table in its directory.
    QByteArray noLoca = dejavu;
    // The directory precedes the table data, so the first hit is the tag in the record. Renaming
    // it to "locx" hides the table while its data stays in place.
    const qsizetype at = noLoca.indexOf("loca");
    ASSERT_GT(at, 0);
    noLoca[at + 3] = 'x';
    try {
        QString reason;
        const auto font = readFontProgram(noLoca, 0, "D", "glyphid");
        EXPECT_FALSE(font->canEmbed({36}, &reason));
        EXPECT_EQ(reason, "no table 'loca'");
    } catch (const PdfException &e) {
        EXPECT_EQ(e.code, 4001); // FreeType may already refuse it
    }
}

TEST(FontProgram, WidthsAdvancesAndReplacement)
{
    auto font = loadFont(kDejaVuSans);
    FT_Fixed adv = 0;
    ASSERT_EQ(FT_Get_Advance(font->face, 36, FT_LOAD_NO_SCALE, &adv), 0);
    // Widths are in thousandths of the em: an advance of 1024 units at 2048 per em would give 500.
    EXPECT_DOUBLE_EQ(font->glyphWidth(36), adv * 1000.0 / 2048);
    EXPECT_EQ(font->glyphWidth(font->face->num_glyphs + 5), 0);
    EXPECT_EQ(font->verticalAdvance(36), 1000); // no vertical metrics

    const QByteArray liberation = readFile(kLiberationSans);
    // A failed replacement returns false and leaves the font as it was, name and widths included.
    EXPECT_FALSE(font->replaceProgram("junk"));
    EXPECT_EQ(font->postScriptName, "DejaVuSans");
    EXPECT_DOUBLE_EQ(font->glyphWidth(36), adv * 1000.0 / 2048);
    EXPECT_TRUE(font->replaceProgram(liberation));
    EXPECT_EQ(font->program, liberation);
    // font->face now belongs to the new program, so this advance is Liberation's; that font has
    // 2048 units per em too.
    FT_Fixed libAdv = 0;
    FT_Get_Advance(font->face, 36, FT_LOAD_NO_SCALE, &libAdv);
    EXPECT_DOUBLE_EQ(font->glyphWidth(36), libAdv * 1000.0 / 2048); // cache dropped
    EXPECT_EQ(font->postScriptName, "DejaVuSans");                  // identity kept
}

TEST(FontProgram, SubsetTag)
{
    const QByteArray none = PdfFont::subsetTag("DejaVuSans", {});
    ASSERT_EQ(none.size(), 6);
    for (char c : none)
        EXPECT_TRUE(c >= 'A' && c <= 'Z');
    // Glyph 0 doesn't count towards the tag, so a subset of it alone is tagged like an empty one.
    EXPECT_EQ(PdfFont::subsetTag("DejaVuSans", {0}), none);
    EXPECT_NE(PdfFont::subsetTag("DejaVuSansMono", {}), none);
    // The tag depends on which glyphs are used, not on the order they are listed in; one different
    // glyph changes it.
    EXPECT_EQ(PdfFont::subsetTag("DejaVuSans", {3, 36, 68}), PdfFont::subsetTag("DejaVuSans", {68, 3, 36}));
    EXPECT_NE(PdfFont::subsetTag("DejaVuSans", {3, 36, 68}), PdfFont::subsetTag("DejaVuSans", {3, 36, 69}));
}

TEST(FontProgram, SfntTableReading)
{
    const QByteArray dejavu = readFile(kDejaVuSans);
    EXPECT_EQ(sfntTable(dejavu, "maxp").size(), 32);
    EXPECT_EQ(sfntGlyphCount(dejavu), loadFont(kDejaVuSans)->face->num_glyphs);
    EXPECT_TRUE(sfntTable(dejavu, "zzzz").isEmpty());
    // Eleven bytes are one short of the 12-byte header.
    EXPECT_TRUE(sfntTable(dejavu.left(11), "maxp").isEmpty());
    EXPECT_TRUE(sfntTable(dejavu.left(100), "maxp").isEmpty()); // directory cut short
    EXPECT_EQ(sfntGlyphCount(dejavu.left(100)), 0);
    // A table whose length runs past the program.
    QByteArray longTable = dejavu;
    const qsizetype record = dejavu.indexOf("maxp");
    // Byte 12 of a record is the high byte of its length, so 32 becomes 0x7F000020. The table must
    // come back empty, not cut to what is there.
    longTable[record + 12] = char(0x7F);
    EXPECT_TRUE(sfntTable(longTable, "maxp").isEmpty());
    EXPECT_TRUE(sfntTable(readFile(kNotoCjk), "CFF ").isEmpty()); // collections are not followed
}
