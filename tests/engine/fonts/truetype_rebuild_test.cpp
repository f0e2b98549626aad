// The table directory reader, the glyf reader with composite components, and the TrueType file
// rebuilt for embedding: directory fields, checksums, and the rebuilt file read back by FreeType
// against the original font.
#include "engine/fonts/truetype_rebuild.h"
#include "tests/support/require_tool.h"

#include <QFile>

#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

using namespace teskpdf;

namespace {

const char kDejaVuSans[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// An unreadable file and an empty one both come back as an empty array, which the real-font test
// takes as a font that is not installed.
QByteArray readFile(const char *path)
{
    QFile file(QString::fromLatin1(path));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Big-endian read with no bounds check: the caller must know that four bytes follow. The casts
// through quint8 matter because char may be signed, and a byte above 0x7f would otherwise fill the
// higher bits with ones.
quint32 u32(const QByteArray &b, qsizetype at)
{
    return (quint32(quint8(b[at])) << 24) | (quint32(quint8(b[at + 1])) << 16) | (quint32(quint8(b[at + 2])) << 8)
           | quint8(b[at + 3]);
}

quint16 u16(const QByteArray &b, qsizetype at)
{
    return quint16((quint8(b[at]) << 8) | quint8(b[at + 1]));
}

// Keeps only the low 16 bits of v, which lets be32 pass its lower half through after masking and
// its upper half after a shift.
QByteArray be16(quint32 v)
{
    return QByteArray(1, char(v >> 8)) + char(v & 0xff);
}
QByteArray be32(quint32 v)
{
    return be16(v >> 16) + be16(v & 0xffff);
}

// A file whose directory lists the entries (tag, offset, length) over the given data.
QByteArray directoryFile(const QList<std::tuple<QByteArray, quint32, quint32>> &entries, int count = -1)
{
    // A count of 0 or more overrides the real number of entries, so a test can claim more records
    // than it writes. The six zero bytes fill the header up to 12 bytes.
    QByteArray out = be32(0x00010000) + be16(count < 0 ? entries.size() : count) + QByteArray(6, '\0');
    for (const auto &[tag, offset, length] : entries)
        out += tag + be32(0) + be32(offset) + be32(length);
    // No table bytes follow the records, so the offsets used by the tests point back into the
    // header and the records themselves.
    return out;
}

// A composite glyph description naming the components, with the flags given per component
// (kMore is added to all but the last).
QByteArray compositeGlyph(const QList<std::pair<quint16, quint16>> &flagsAndGlyphs)
{
    // A contour count of 0xffff is -1 as a signed number, which marks a composite glyph; the eight
    // zero bytes are its bounding box.
    QByteArray out = be16(0xffff) + QByteArray(8, '\0');
    for (qsizetype i = 0; i < flagsAndGlyphs.size(); ++i) {
        const quint16 flags = flagsAndGlyphs[i].first | (i + 1 < flagsAndGlyphs.size() ? 0x0020 : 0);
        out += be16(flags) + be16(flagsAndGlyphs[i].second);
        // Bit 0 makes the two arguments words instead of bytes. A reader has to skip exactly this
        // many bytes, plus those of the scale below, to land on the next component.
        out += QByteArray((flags & 1) ? 4 : 2, '\0');
        if (flags & 0x0008)
            out += QByteArray(2, '\0');
        else if (flags & 0x0040)
            out += QByteArray(4, '\0');
        else if (flags & 0x0080)
            out += QByteArray(8, '\0');
    }
    return out;
}

// Checks the directory and checksums of a rebuilt file; returns its tags in file order.
QList<QByteArray> checkFile(const QByteArray &file)
{
    QList<QByteArray> tags;
    EXPECT_EQ(u32(file, 0), 0x00010000u);
    // The whole file must sum to this constant of the TrueType format, which holds only when the
    // adjustment in head was computed last, over the otherwise finished file.
    EXPECT_EQ(sfntChecksum(file), 0xB1B0AFBAu);
    const int n = u16(file, 4);
    for (int i = 0; i < n; ++i) {
        const qsizetype entry = 12 + 16 * i;
        const QByteArray tag = file.mid(entry, 4);
        const quint32 offset = u32(file, entry + 8);
        const quint32 length = u32(file, entry + 12);
        EXPECT_EQ(offset % 4, 0u) << tag.constData();
        EXPECT_LE(qsizetype(offset) + length, file.size()) << tag.constData();
        // The directory's checksum of head is taken with the adjustment at bytes 8 to 11 as zero,
        // so those bytes are cleared in a copy before summing.
        QByteArray table = file.mid(offset, length);
        if (tag == "head")
            table.replace(8, 4, QByteArray(4, '\0'));
        EXPECT_EQ(u32(file, entry + 4), sfntChecksum(table)) << tag.constData();
        tags << tag;
    }
    return tags;
}

// Owns one FreeType library for its lifetime. Both methods open a face over the caller's bytes and
// close it before returning; FreeType does not copy those bytes, so they must stay alive while the
// face is open.
struct FaceReader {
    FT_Library library = nullptr;
    FaceReader() { FT_Init_FreeType(&library); }
    ~FaceReader() { FT_Done_FreeType(library); }
    // Points and contours of a glyph loaded unscaled; empty when the program or glyph fails.
    QList<long> outline(const QByteArray &program, unsigned gid)
    {
        FT_Face face = nullptr;
        QList<long> points;
        if (FT_New_Memory_Face(library, reinterpret_cast<const FT_Byte *>(program.constData()), FT_Long(program.size()),
                               0, &face)
            != 0)
            return points;
        if (FT_Load_Glyph(face, gid, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING) == 0) {
            const FT_Outline &o = face->glyph->outline;
            // Contour count and advance come before the points, so a glyph without an outline
            // gives two numbers while a failure gives an empty list. The real-font test relies on
            // that difference.
            points << o.n_contours << face->glyph->metrics.horiAdvance;
            for (int i = 0; i < o.n_points; ++i)
                points << o.points[i].x << o.points[i].y;
        }
        FT_Done_Face(face);
        return points;
    }
    // Returns 0 both when the program cannot be opened and when the character has no glyph, so
    // callers must test for 0 before using the id.
    unsigned glyphOf(const QByteArray &program, char32_t codePoint)
    {
        FT_Face face = nullptr;
        if (FT_New_Memory_Face(library, reinterpret_cast<const FT_Byte *>(program.constData()), FT_Long(program.size()),
                               0, &face)
            != 0)
            return 0;
        const unsigned gid = FT_Get_Char_Index(face, codePoint);
        FT_Done_Face(face);
        return gid;
    }
};

TEST(TrueTypeRebuild, TableDirectoryOfOutsideData)
{
    const QByteArray data = "0123456789abcdef";
    struct Case {
        const char *name;
        QByteArray file;
        QList<QByteArray> tags;
    };
    const QByteArray one = directoryFile({{"aaaa", 0, 4}});
    // In the fourth case the file is 12 + 5 * 16 = 92 bytes: 200 lies beyond it, 80 + 30 ends at
    // 110, and 0xfffffff0 + 0x20 would wrap to 16 in 32 bits and look valid. Only eeee, bytes 4 to
    // 11, fits. The truncated case keeps 8 of the second record's 16 bytes.
    const std::vector<Case> cases = {
        {"eleven bytes are too few", QByteArray(11, '\0'), {}},
        {"a table inside the file", one, {"aaaa"}},
        {"an entry that does not fit ends the directory",
         directoryFile({{"aaaa", 0, 4}, {"bbbb", 0, 4}}, 3).left(12 + 16 + 8),
         {"aaaa"}},
        {"offset beyond the end, length past the end, and 32-bit wrap are skipped",
         directoryFile({{"aaaa", 200, 0},
                        {"bbbb", 80, 30},
                        {"cccc", 0xfffffff0u, 0x20},
                        {"dddd", 8, 0xfffffff8u},
                        {"eeee", 4, 8}}),
         {"eeee"}},
        {"a later entry of a tag replaces an earlier one", directoryFile({{"aaaa", 0, 4}, {"aaaa", 4, 8}}), {"aaaa"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const SfntTableMap tables = sfntTables(c.file);
        QList<QByteArray> tags;
        for (const auto &entry : tables)
            tags << entry.first;
        EXPECT_EQ(tags, c.tags);
    }
    // The list of tags cannot show which duplicate won, so the content is compared: bytes 4 to 11
    // come from the second entry.
    const QByteArray twice = directoryFile({{"aaaa", 0, 4}, {"aaaa", 4, 8}});
    EXPECT_EQ(sfntTables(twice).at("aaaa"), twice.mid(4, 8));

    // Entries that all cover the whole file gather no more than twice its size.
    QList<std::tuple<QByteArray, quint32, quint32>> overlapping;
    // The loop number serves as a distinct tag, so no entry replaces another. Each covers all
    // 64012 bytes; without a limit the copies would add up to about 256 MB.
    for (int i = 0; i < 4000; ++i)
        overlapping.append({be32(quint32(i)), 0, 12 + 16 * 4000});
    // Two tables reach exactly twice the file size, and a third would exceed it.
    const SfntTableMap bounded = sfntTables(directoryFile(overlapping));
    EXPECT_EQ(bounded.size(), 2u);
}

TEST(TrueTypeRebuild, ComponentsOfCompositeGlyphs)
{
    GlyphDataMap glyphs;
    glyphs[1] = compositeGlyph({{0x0000, 2}, {0x0001 | 0x0008, 3}});         // byte args, then word args with a scale
    glyphs[2] = compositeGlyph({{0x0040, 4}, {0x0080, 5}});                  // x/y scale, then a 2x2 matrix
    glyphs[3] = QByteArray("\x00\x01", 2) + QByteArray(20, '\0');            // simple
    glyphs[6] = compositeGlyph({{0, 7}, {0, 6}});                            // names itself: each glyph once
    glyphs[7] = compositeGlyph({{0, 6}, {0, 99}});                           // 99 is absent: listed, nothing more
    glyphs[8] = compositeGlyph({{0x0001, 9}, {0, 10}}).left(10 + 4 + 4 + 2); // second record cut short
    // Glyph 20 names 21, and so on up to 39, which names the absent 40.
    for (int g = 20; g < 40; ++g)
        glyphs[g] = compositeGlyph({{0, quint16(g + 1)}}); // a chain deeper than 8

    struct Case {
        const char *name;
        QList<quint16> ids;
        QList<quint16> expected;
    };
    // The ids asked for stay first and in order, and a glyph's components come before their own
    // components: 1 gives 2 and 3, then 2 gives 4 and 5. In the cut record, glyph 10 is not listed
    // because only its flags remain. Starting at 20, eight levels end at 28.
    const std::vector<Case> cases = {
        {"simple glyphs only", {3, 0}, {3, 0}},
        {"components of every flag form, nested", {1}, {1, 2, 3, 4, 5}},
        {"a shown component is not listed twice", {1, 3}, {1, 3, 2, 4, 5}},
        {"cycles end", {6}, {6, 7, 99}},
        {"a record cut short ends the components", {8}, {8, 9}},
        {"depth 8 at most", {20}, {20, 21, 22, 23, 24, 25, 26, 27, 28}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(withComponentGlyphs(c.ids, glyphs), c.expected);
    }
}

TEST(TrueTypeRebuild, FileForEmbedding)
{
    SfntTableMap tables;
    for (const char *tag : {"OS/2", "cmap", "hhea", "hmtx", "maxp", "name"})
        tables[tag] = QByteArray(tag) + "-data";
    // 54 bytes is the full length of head; the nonzero filler makes visible which bytes the
    // rebuild overwrites.
    tables["head"] = QByteArray(54, '\x11');
    tables["gdir"] = "dropped";
    tables["glyf"] = "replaced";
    // Glyph 1 is left out on purpose, and 7 lies past the count of 3 passed below, so it must not
    // reach the file.
    GlyphDataMap glyphs{{0, "abcde"}, {2, "fghi"}, {7, "past numGlyphs"}};

    const QByteArray file = buildSfntForEmbedding(tables, glyphs, 3);
    ASSERT_FALSE(file.isEmpty());
    // Six copied tables plus head, glyf and the generated loca make 9. The search fields follow
    // from 8, the largest power of two within 9: 8 * 16 = 128, log2 of 8 is 3, and 9 * 16 - 128 =
    // 16.
    EXPECT_EQ(u16(file, 4), 9);
    EXPECT_EQ(u16(file, 6), 128);
    EXPECT_EQ(u16(file, 8), 3);
    EXPECT_EQ(u16(file, 10), 16);
    EXPECT_EQ(checkFile(file),
              (QList<QByteArray>{"OS/2", "cmap", "glyf", "head", "hhea", "hmtx", "loca", "maxp", "name"}));
    const SfntTableMap back = sfntTables(file);
    // The five bytes of glyph 0 are padded to 8 so that glyph 2 starts on a multiple of four.
    EXPECT_EQ(back.at("glyf"), QByteArray("abcde\0\0\0fghi", 12));
    // Three glyphs need four offsets, the last being the end of glyf. Glyph 1 starts and ends at
    // 8, which makes it empty.
    EXPECT_EQ(back.at("loca"), be32(0) + be32(8) + be32(8) + be32(12));
    // The value 1 at byte 50 tells readers that loca holds 32-bit offsets, matching the four-byte
    // entries above.
    EXPECT_EQ(back.at("head").mid(50, 2), QByteArray("\x00\x01", 2));
    EXPECT_EQ(back.at("name"), QByteArray("name-data"));
    EXPECT_EQ(back.count("gdir"), 0u);

    // With no glyphs at all, glyf still holds four zero bytes instead of having length zero.
    EXPECT_EQ(sfntTables(buildSfntForEmbedding(tables, {}, 2)).at("glyf"), QByteArray(4, '\0'));
    // A head one byte short is refused with an empty result, just like a missing one.
    tables["head"] = QByteArray(53, '\x11');
    EXPECT_TRUE(buildSfntForEmbedding(tables, glyphs, 3).isEmpty());
    tables.erase("head");
    EXPECT_TRUE(buildSfntForEmbedding(tables, glyphs, 3).isEmpty());
}

// DejaVu Sans cut into its tables and glyphs and rebuilt from some of them: FreeType reads the
// kept glyphs as in the original, the others as empty, and an accented letter that is composite
// in glyf keeps its base and accent through withComponentGlyphs.
TEST(TrueTypeRebuild, RealFontReadBackByFreeType)
{
    const QByteArray original = readFile(kDejaVuSans);
    if (original.isEmpty())
        TESK_SKIP_MISSING() << "fonts-dejavu-core is not installed";
    const SfntTableMap tables = sfntTables(original);
    const GlyphDataMap all = sfntGlyphData(tables);
    const int numGlyphs = sfntNumGlyphs(tables);
    ASSERT_GT(numGlyphs, 3000);
    ASSERT_GT(all.size(), 3000u);

    FaceReader reader;
    const quint16 eacute = quint16(reader.glyphOf(original, U'\u00e9'));
    const quint16 e = quint16(reader.glyphOf(original, U'e'));
    const quint16 a = quint16(reader.glyphOf(original, U'A'));
    ASSERT_TRUE(eacute && e && a);
    // The contour count opens the glyph data and must be read as signed; a negative value means
    // composite.
    ASSERT_LT(qint16(u16(all.at(eacute), 0)), 0) << "expected a composite glyph";

    // At least two ids must be added to the two given: the base letter and the accent.
    const QList<quint16> ids = withComponentGlyphs({a, eacute}, all);
    ASSERT_GE(ids.size(), 4);
    EXPECT_TRUE(ids.contains(e));
    GlyphDataMap kept;
    // The list can name glyphs that have no data, for which at() would throw, hence the check.
    for (const quint16 id : ids)
        if (all.count(id))
            kept[id] = all.at(id);
    // The full glyph count is passed although few glyphs are kept, so ids stay unchanged and the
    // same id can be compared in both files.
    const QByteArray rebuilt = buildSfntForEmbedding(tables, kept, numGlyphs);
    ASSERT_FALSE(rebuilt.isEmpty());
    checkFile(rebuilt);
    for (const quint16 id : {a, eacute, e})
        EXPECT_EQ(reader.outline(rebuilt, id), reader.outline(original, id)) << id;
    const quint16 b = quint16(reader.glyphOf(original, U'B'));
    // value(0) also yields 0 for an empty list, so the next check is needed to show that the glyph
    // did load.
    EXPECT_EQ(reader.outline(rebuilt, b).value(0), 0) << "a glyph left out has no contours";
    EXPECT_FALSE(reader.outline(rebuilt, b).isEmpty());
}

} // namespace
