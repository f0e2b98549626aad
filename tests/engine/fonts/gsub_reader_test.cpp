/*
 * Checks the readers that turn a font's GSUB table into reverse maps: from a substitute glyph back
 * to its base glyph, and from a ligature glyph to its components. The first half builds tables
 * byte by byte with small writer functions that nest: a coverage goes into a subtable, subtables
 * into a lookup, lookups into a table, which then passes through a reader into a fresh map that is
 * compared with the expected one. Many of these tables are cut short or altered on purpose, and
 * the expected result is then usually an empty map. The second half reads installed fonts, taking
 * glyph numbers from FreeType and, for vertical forms, HarfBuzz's choice of glyph as the
 * reference.
 */
#include "engine/fonts/gsub_reader.h"

#include <QFile>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H
#include <hb-ft.h>
#include <hb.h>

#include <gtest/gtest.h>

#include <vector>

using namespace teskpdf;

namespace {

// --- A tiny writer for GSUB tables. Each subtable is self-contained: its offsets are counted
// from its own start, as in OpenType, so subtables can be laid out anywhere.

QByteArray be16s(std::initializer_list<quint32> values)
{
    QByteArray b;
    for (quint32 v : values) {
        // High byte first, as OpenType stores numbers. Bits above the low 16 are dropped without
        // notice, so 65,540 would be written as 4; callers must keep counts and offsets within
        // 65,535.
        b.append(char((v >> 8) & 0xFF));
        b.append(char(v & 0xFF));
    }
    return b;
}

QByteArray be16v(const std::vector<quint32> &values)
{
    QByteArray b;
    for (quint32 v : values)
        b += be16s({v});
    return b;
}

// The glyphs are written in the order given, not sorted, so a test can see whether a reader keeps
// the order of the list.
QByteArray coverage1(const std::vector<quint32> &glyphs)
{
    return be16s({1, quint32(glyphs.size())}) + be16v(glyphs);
}

// One format 2 coverage range. Both ends are included, and startIndex is the coverage index of the
// start glyph: {10, 12, 0} gives glyphs 10, 11 and 12 the indexes 0, 1 and 2.
struct Range {
    quint32 start, end, startIndex;
};

QByteArray coverage2(const std::vector<Range> &ranges)
{
    QByteArray b = be16s({2, quint32(ranges.size())});
    for (const Range &r : ranges)
        b += be16s({r.start, r.end, r.startIndex});
    return b;
}

// The coverage offset is 6 because three 16-bit fields come before it. The delta is an unsigned
// 16-bit value that the reader adds modulo 65,536, so 0xFFFF stands for -1.
QByteArray single1(const QByteArray &coverage, quint32 delta)
{
    return be16s({1, 6, delta}) + coverage;
}

// The coverage follows the substitute array, so its offset grows by two bytes for each substitute.
// The number of substitutes need not match the number of covered glyphs, which one of the cases
// below uses.
QByteArray single2(const QByteArray &coverage, const std::vector<quint32> &substitutes)
{
    const quint32 covOffset = 6 + 2 * quint32(substitutes.size());
    return be16s({2, covOffset, quint32(substitutes.size())}) + be16v(substitutes) + coverage;
}

// Sets of glyph lists after a header of format, coverage offset, count and set offsets; used
// for alternate sets.
QByteArray alternate1(const QByteArray &coverage, const std::vector<std::vector<quint32>> &sets)
{
    // Offsets count from the start of the subtable, so the first set lies just after the header
    // and the offset array. With sets {70, 71, 7} and {80} that is 6 + 4 = 10; the first set takes
    // 2 + 6 = 8 bytes, the second starts at 18 and takes 4, and the coverage lands at 22.
    quint32 offset = 6 + 2 * quint32(sets.size());
    QByteArray body;
    std::vector<quint32> offsets;
    for (const auto &set : sets) {
        offsets.push_back(offset + quint32(body.size()));
        body += be16s({quint32(set.size())}) + be16v(set);
    }
    const quint32 covOffset = offset + quint32(body.size());
    return be16s({1, covOffset, quint32(sets.size())}) + be16v(offsets) + body + coverage;
}

// One ligature record. A componentCount other than 0 is written as it is, even if it disagrees
// with the length of rest, which is how a record claiming more components than it has is made.
struct Ligature {
    quint32 glyph;
    std::vector<quint32> rest;  // components after the covered first one
    quint32 componentCount = 0; // 0: rest.size() + 1
};

// Coverage right after the header, then the sets, so the last ligature ends the subtable.
QByteArray ligature1(const QByteArray &coverage, const std::vector<std::vector<Ligature>> &sets)
{
    // With one set and a coverage of one glyph in format 1, the coverage lies at 8, takes 6 bytes,
    // and the set starts at 14.
    const quint32 covOffset = 6 + 2 * quint32(sets.size());
    const quint32 offset = covOffset + quint32(coverage.size());
    QByteArray body;
    std::vector<quint32> offsets;
    for (const auto &set : sets) {
        offsets.push_back(offset + quint32(body.size()));
        QByteArray ligs;
        std::vector<quint32> ligOffsets;
        // Ligature offsets count from the start of their set, not of the subtable. For a set of
        // {500, {73}} and {501, {74, 75}} the header takes 2 + 4 = 6 bytes, so the first record is
        // at 6 and the second, after 6 bytes of record, at 12.
        const quint32 setHeader = 2 + 2 * quint32(set.size());
        for (const Ligature &l : set) {
            ligOffsets.push_back(setHeader + quint32(ligs.size()));
            const quint32 count = l.componentCount ? l.componentCount : quint32(l.rest.size()) + 1;
            ligs += be16s({l.glyph, count}) + be16v(l.rest);
        }
        body += be16s({quint32(set.size())}) + be16v(ligOffsets) + ligs;
    }
    return be16s({1, covOffset, quint32(sets.size())}) + be16v(offsets) + coverage + body;
}

// Wraps a subtable in an extension header. The last two fields are the high and low word of one
// 32-bit offset counted from the start of this header; 0 and 8 put the wrapped subtable right
// behind it.
QByteArray extension(quint32 format, quint32 type, const QByteArray &subtable)
{
    return be16s({format, type, 0, 8}) + subtable;
}

struct Lookup {
    quint32 type;
    std::vector<QByteArray> subtables;
};

// Joins the lookups into a whole table. There are three levels of offsets, each with its own
// origin: the lookup list from the table, lookups from the list, subtables from their lookup.
QByteArray gsub(const std::vector<Lookup> &lookups, quint32 version = 1)
{
    QByteArray lookupBodies;
    std::vector<quint32> lookupOffsets;
    const quint32 listHeader = 2 + 2 * quint32(lookups.size());
    for (const Lookup &l : lookups) {
        lookupOffsets.push_back(listHeader + quint32(lookupBodies.size()));
        // Type, flag and count take 6 bytes, then 2 for each subtable offset. With one subtable
        // the header is 8 bytes long, a number the tests below rely on when they cut or patch a
        // table at a fixed position.
        const quint32 header = 6 + 2 * quint32(l.subtables.size());
        QByteArray subs;
        std::vector<quint32> subOffsets;
        for (const QByteArray &s : l.subtables) {
            subOffsets.push_back(header + quint32(subs.size()));
            subs += s;
        }
        lookupBodies += be16s({l.type, 0, quint32(l.subtables.size())}) + be16v(subOffsets) + subs;
    }
    // The fields are major version, minor version, script list, feature list and lookup list. The
    // script and feature offsets stay 0, so the expected results hold only for readers that go
    // through the lookup list without asking which feature uses a lookup. The list starts at 10,
    // right after this header.
    return be16s({version, 0, 0, 0, 10}) + be16s({quint32(lookups.size())}) + be16v(lookupOffsets) + lookupBodies;
}

ReverseSubstitutionMap singles(const QByteArray &table)
{
    ReverseSubstitutionMap map;
    readGsubSingleSubstitutions(table, map);
    return map;
}

LigatureMap ligatures(const QByteArray &table)
{
    LigatureMap map;
    readGsubLigatures(table, map);
    return map;
}

} // namespace

TEST(GsubReader, CoverageTable)
{
    using L = QList<quint32>;
    struct Case {
        const char *what;
        QByteArray bytes;
        L expected;
    };
    // Format 1 glyphs come back in file order. In format 2 the position in the result is the
    // coverage index, so a range 7 to 8 starting at index 2 leaves two zeros in front. Glyphs 100
    // to 109 from index 65,530 would need 65,530 + 10 = 65,540 entries, and that drops the earlier
    // range of glyph 1 as well.
    const Case cases[] = {
        {"format 1", coverage1({5, 9, 3}), L{5, 9, 3}},
        {"format 1 running past the bytes", coverage1({5, 9, 3}).left(8), L{}},
        {"format 2 ranges", coverage2({{10, 12, 0}, {20, 20, 3}}), L{10, 11, 12, 20}},
        {"format 2 gap filled with zeros", coverage2({{7, 8, 2}}), L{0, 0, 7, 8}},
        {"format 2 range with end below start", coverage2({{9, 8, 0}, {4, 4, 0}}), L{4}},
        {"format 2 needing 65,540 entries empties all", coverage2({{1, 1, 0}, {100, 109, 65530}}), L{}},
        {"format 2 running past the bytes", coverage2({{1, 2, 0}}).left(9), L{}},
        {"format 3", be16s({3, 1, 5}), L{}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(readCoverage(c.bytes, 0), c.expected) << c.what;
    // Exactly 65,536 entries is still allowed.
    const QList<quint32> full = readCoverage(coverage2({{1, 1, 65535}}), 0);
    // Start index 65,535 plus one glyph makes 65,536 entries, the largest size accepted. The size
    // is asserted first because last() needs a list that is not empty.
    ASSERT_EQ(full.size(), 65536);
    EXPECT_EQ(full.last(), 1u);
    // Offsets are counted from where the coverage starts.
    EXPECT_EQ(readCoverage(QByteArray("xyz") + coverage1({42}), 3), L{42});
}

TEST(GsubReader, HeaderChecks)
{
    const QByteArray good = gsub({{1, {single1(coverage1({10}), 5)}}});
    // An assertion that stops the test: the empty maps expected below mean something only if the
    // unchanged table is read. Glyph 10 with delta 5 gives substitute 15, and the map leads from
    // 15 back to 10.
    ASSERT_EQ(singles(good).value(15), 10u);

    EXPECT_TRUE(singles(gsub({{1, {single1(coverage1({10}), 5)}}}, 2)).isEmpty()); // 00 02
    // Nine bytes cut the lookup list offset, the last field of the ten-byte header, in half.
    EXPECT_TRUE(singles(good.left(9)).isEmpty());
    QByteArray noLookupList = good;
    // Bytes 8 and 9 hold the lookup list offset; 0 there means that the table has no list.
    noLookupList[8] = 0;
    noLookupList[9] = 0;
    EXPECT_TRUE(singles(noLookupList).isEmpty());
    QByteArray minor = good; // the minor version is not read
    minor[3] = 1;
    EXPECT_EQ(singles(minor).value(15), 10u);
    // A lookup whose subtable offsets run past the table is passed over.
    EXPECT_TRUE(singles(good.left(10 + 2 + 2 + 6)).isEmpty());
}

TEST(GsubReader, SingleAndAlternateSubstitutionsTable)
{
    using M = ReverseSubstitutionMap;
    struct Case {
        const char *what;
        QByteArray table;
        M expected;
    };
    // Pairs are {substitute, base}. With delta 0xFFFF, glyph 10 becomes 65,545 modulo 65,536 = 9
    // and is entered, while 1 becomes 0 and 0 becomes 65,535; both of those are left out because
    // glyph 0 is on one side. For the same reason the format 2 row loses 5 to 0, and it loses 6 to
    // 6 because a glyph is not its own substitute. Where two bases share a substitute, the one
    // read first stays.
    const Case cases[] = {
        {"format 1 delta", gsub({{1, {single1(coverage1({10, 20}), 100)}}}), M{{110, 10}, {120, 20}}},
        {"format 1 delta 0 adds nothing", gsub({{1, {single1(coverage1({10}), 0)}}}), M{}},
        {"format 1 delta 0xFFFF maps g-1 back to g", gsub({{1, {single1(coverage1({10, 1, 0}), 0xFFFF)}}}), M{{9, 10}}},
        {"format 1 wraps modulo 65536", gsub({{1, {single1(coverage1({65535}), 3)}}}), M{{2, 65535}}},
        {"format 2", gsub({{1, {single2(coverage1({4, 5, 6}), {40, 0, 6})}}}), M{{40, 4}}},
        {"format 2 with fewer substitutes than covered glyphs", gsub({{1, {single2(coverage1({4, 5, 6}), {40, 50})}}}),
         M{{40, 4}, {50, 5}}},
        {"format 2 substitute array past the table",
         gsub({{1, {single2(coverage1({4}), {40})}}}).left(10 + 4 + 6 + 2 + 6), M{}},
        {"two lookups: the first one's base wins",
         gsub({{1, {single2(coverage1({4}), {40})}}, {1, {single2(coverage1({5}), {40, 41})}}}), M{{40, 4}}},
        {"two subtables of one lookup: the first wins",
         gsub({{1, {single1(coverage1({4}), 36), single1(coverage1({5}), 35)}}}), M{{40, 4}}},
        {"alternates map back to their covered glyph",
         gsub({{3, {alternate1(coverage1({7, 8}), {{70, 71, 7}, {80}})}}}), M{{70, 7}, {71, 7}, {80, 8}}},
        {"alternate format 2 is passed over",
         [] {
             QByteArray t = gsub({{3, {alternate1(coverage1({7}), {{70}})}}});
             // The subtable begins after 10 bytes of table header, 4 of lookup list and 8 of
             // lookup header; the added 1 picks the low byte of its format field.
             t[10 + 4 + 8 + 1] = 2; // the subtable's format
             return t;
         }(),
         M{}},
        {"other lookup types are not read by this reader",
         gsub({{4, {ligature1(coverage1({1}), {{{9, {2}}}})}}, {2, {single1(coverage1({3}), 1)}}}), M{}},
        {"extension format 1 to a single substitution", gsub({{7, {extension(1, 1, single1(coverage1({10}), 1))}}}),
         M{{11, 10}}},
        {"extension format 2 is passed over", gsub({{7, {extension(2, 1, single1(coverage1({10}), 1))}}}), M{}},
        {"extension lookup with subtables of different types",
         gsub({{7,
                {extension(1, 3, alternate1(coverage1({6}), {{60}})), extension(1, 1, single1(coverage1({10}), 1))}}}),
         M{{60, 6}, {11, 10}}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(singles(c.table), c.expected) << c.what;

    // Entries already in the map are kept.
    M map{{110, 1}};
    // Glyphs 10 and 20 would give 110 and 120. The key 110 is taken already and keeps its value 1,
    // so only 120 is added.
    readGsubSingleSubstitutions(gsub({{1, {single1(coverage1({10, 20}), 100)}}}), map);
    EXPECT_EQ(map, (M{{110, 1}, {120, 20}}));
}

TEST(GsubReader, AddReverseSubstitutionRules)
{
    ReverseSubstitutionMap map;
    // The arguments after the map are the substitute and then its base. A pair with glyph 0 on
    // either side, or with both the same, leaves the map empty.
    addReverseSubstitution(map, 5, 0);
    addReverseSubstitution(map, 0, 5);
    addReverseSubstitution(map, 5, 5);
    EXPECT_TRUE(map.isEmpty());
    // The second call for the same substitute must not replace 6 by 7; the rule that the first
    // lookup wins rests on this.
    addReverseSubstitution(map, 5, 6);
    addReverseSubstitution(map, 5, 7);
    EXPECT_EQ(map, (ReverseSubstitutionMap{{5, 6}}));
}

TEST(GsubReader, LigaturesTable)
{
    using M = LigatureMap;
    using L = QList<quint32>;
    struct Case {
        const char *what;
        QByteArray table;
        M expected;
    };
    // Together with the covered first glyph, these lists make eight and nine components, one on
    // each side of the limit.
    const std::vector<quint32> seven = {2, 3, 4, 5, 6, 7, 8};
    const std::vector<quint32> eight = {2, 3, 4, 5, 6, 7, 8, 9};
    // Components are listed with the covered glyph first, so coverage 70 with rest {73} gives {70,
    // 73}. The row with count 8 has data for one further component only. Chopping 4 bytes takes
    // away the count and the single component of the last record, leaving just its glyph; this
    // works because the last record ends the table.
    const Case cases[] = {
        {"two components", gsub({{4, {ligature1(coverage1({70}), {{{500, {73}}}})}}}), M{{500, L{70, 73}}}},
        {"two sets, several ligatures",
         gsub({{4, {ligature1(coverage1({70, 71}), {{{500, {73}}, {501, {74, 75}}}, {{502, {72}}}})}}}),
         M{{500, L{70, 73}}, {501, L{70, 74, 75}}, {502, L{71, 72}}}},
        {"one component is not entered", gsub({{4, {ligature1(coverage1({70}), {{{500, {}}}})}}}), M{}},
        {"eight components are entered", gsub({{4, {ligature1(coverage1({1}), {{{500, seven}}})}}}),
         M{{500, L{1, 2, 3, 4, 5, 6, 7, 8}}}},
        {"nine components are not", gsub({{4, {ligature1(coverage1({1}), {{{500, eight}}})}}}), M{}},
        {"component count larger than the data", gsub({{4, {ligature1(coverage1({1}), {{{500, {2}, 8}}})}}}), M{}},
        {"ligature record cut after its glyph", gsub({{4, {ligature1(coverage1({1}), {{{500, {2}}}})}}}).chopped(4),
         M{}},
        {"first lookup wins",
         gsub({{4, {ligature1(coverage1({70}), {{{500, {73}}}})}}, {4, {ligature1(coverage1({71}), {{{500, {72}}}})}}}),
         M{{500, L{70, 73}}}},
        {"extension format 1 to type 4", gsub({{7, {extension(1, 4, ligature1(coverage1({70}), {{{500, {73}}}}))}}}),
         M{{500, L{70, 73}}}},
        {"extension format 2 is passed over",
         gsub({{7, {extension(2, 4, ligature1(coverage1({70}), {{{500, {73}}}}))}}}), M{}},
        {"more sets than covered glyphs", gsub({{4, {ligature1(coverage1({70}), {{{500, {73}}}, {{501, {74}}}})}}}),
         M{{500, L{70, 73}}}},
        {"single substitutions are not read by this reader", gsub({{1, {single1(coverage1({10}), 5)}}}), M{}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ligatures(c.table), c.expected) << c.what;

    // The subtable reader on its own, at an offset.
    LigatureMap map;
    // The two letters in front shift the subtable to offset 2, so a reader that counted its inner
    // offsets from the start of the bytes would go wrong here.
    readLigatureSubtable(QByteArray("ab") + ligature1(coverage1({70}), {{{500, {73}}}}), 2, map);
    EXPECT_EQ(map, (M{{500, L{70, 73}}}));
}

TEST(GsubReader, ExtensionOffsetIsThirtyTwoBits)
{
    // The extension subtable's offset has a high word: the real subtable lies 65,536 + 8
    // bytes after it.
    QByteArray sub = ligature1(coverage1({70}), {{{500, {73}}}});
    // High word 1 and low word 8 make 65,536 + 8 = 65,544, exactly the 8 header bytes plus the
    // zeros before the real subtable. A reader that took only the low word would land in the
    // zeros.
    QByteArray ext = be16s({1, 4, 1, 8}) + QByteArray(65536, '\0') + sub;
    EXPECT_EQ(ligatures(gsub({{7, {ext}}})), (LigatureMap{{500, {70, 73}}}));
    // The same with the high word missing points into the zeros: nothing.
    QByteArray wrong = be16s({1, 4, 0, 8}) + QByteArray(65536, '\0') + sub;
    EXPECT_TRUE(ligatures(gsub({{7, {wrong}}})).isEmpty());
}

TEST(GsubReader, SharedSubtablesDoNotMultiplyTheWork)
{
    // 30,000 lookup entries naming one lookup of 30,000 subtable entries that all name one
    // subtable: without a bound this is 10^9 visits of that subtable, each of which must
    // count its own work.
    const quint32 n = 30000;
    // A subtable of the given format with `sets` set offsets that all point past the table,
    // followed by its coverage.
    const auto setsOutOfReach = [](quint32 sets, const QByteArray &coverage) {
        // Each set offset is 0xFFFF, while the subtable, the last thing in the table, is only a
        // little over 60,000 bytes long, so no set can be reached. The far coverage index 65,535
        // still makes the coverage list long.
        QByteArray st = be16s({1, 6 + 2 * sets, sets});
        for (quint32 i = 0; i < sets; ++i)
            st += be16s({0xFFFF});
        return st + coverage;
    };
    // Each range ends below its start and so covers nothing, yet it has to be read. A bound that
    // counted only the glyphs found would never be reached by these.
    std::vector<Range> backwards(65535, Range{1, 0, 0});
    struct Row {
        const char *what;
        quint32 type;
        QByteArray subtable;
        quint32 glyph2Base; // singles: base of glyph 2
        quint32 glyph65535Base;
    } rows[] = {
        {"coverage spanning 65,536 glyphs", 1, single1(coverage2({{0, 65535, 0}}), 1), 1, 65534},
        {"coverage of 65,535 backward ranges", 1, single1(coverage2(backwards), 1), 0, 0},
        {"ligature sets out of reach behind a far coverage index", 4, setsOutOfReach(n, coverage2({{5, 5, 65535}})), 0,
         0},
        {"alternate sets out of reach behind a far coverage index", 3, setsOutOfReach(n, coverage2({{5, 5, 65535}})), 0,
         0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        QByteArray t = be16s({1, 0, 0, 0, 10});
        t += be16s({n});
        // Each of the n list entries repeats this one offset, so the same lookup is named n times;
        // the subtable entries below do the same with the subtable.
        const quint32 lookupOffset = 2 + 2 * n; // from the lookup list
        for (quint32 i = 0; i < n; ++i)
            t += be16s({lookupOffset});
        t += be16s({row.type, 0, n});
        const quint32 subOffset = 6 + 2 * n; // from the lookup
        for (quint32 i = 0; i < n; ++i)
            t += be16s({subOffset});
        t += row.subtable;

        // Both readers run on each table, including the one that does not handle its type. Delta 1
        // turns glyph 1 into 2 and 65,534 into 65,535, hence the bases expected in the first row;
        // a 0 stands for no entry.
        const ReverseSubstitutionMap map = singles(t);
        const LigatureMap ligs = ligatures(t);
        EXPECT_EQ(map.value(2), row.glyph2Base); // the first visit is read whole
        EXPECT_EQ(map.value(65535), row.glyph65535Base);
        EXPECT_TRUE(ligs.isEmpty());
    }
}

// --- Real fonts, with FreeType for the cmap and HarfBuzz as an independent shaper.

namespace {

// Owns a FreeType library and one face opened from it. The constructor reports no error: face
// stays null if either step fails, so a test must check it before calling the methods.
struct Face {
    FT_Library lib = nullptr;
    FT_Face face = nullptr;
    explicit Face(const char *path)
    {
        if (FT_Init_FreeType(&lib) == 0)
            FT_New_Face(lib, path, 0, &face);
    }
    ~Face()
    {
        // The face goes first, because closing the library also frees the faces that belong to it.
        if (face)
            FT_Done_Face(face);
        if (lib)
            FT_Done_FreeType(lib);
    }
    QByteArray table(FT_ULong tag) const
    {
        // With a null buffer and length 0, FreeType only stores the size of the table; the second
        // call then fills a buffer of that size. A font without the table gives an empty array.
        FT_ULong length = 0;
        if (FT_Load_Sfnt_Table(face, tag, 0, nullptr, &length) != 0)
            return {};
        QByteArray bytes(qsizetype(length), '\0');
        FT_Load_Sfnt_Table(face, tag, 0, reinterpret_cast<FT_Byte *>(bytes.data()), &length);
        return bytes;
    }
    // FreeType returns 0 for a character the font's cmap does not have, hence the tests' checks
    // against 0.
    quint32 glyph(char32_t c) const { return FT_Get_Char_Index(face, c); }
};

// Glyph HarfBuzz chooses for one character with the given direction and features.
quint32 shapeOne(FT_Face face, char32_t c, hb_direction_t direction, const char *feature)
{
    // The font takes its own reference to the face, so destroying it below leaves the caller's
    // face open.
    hb_font_t *font = hb_ft_font_create_referenced(face);
    hb_buffer_t *buf = hb_buffer_create();
    const uint32_t text[] = {uint32_t(c)};
    hb_buffer_add_utf32(buf, text, 1, 0, 1);
    hb_buffer_set_direction(buf, direction);
    // Script and language are set by hand because HarfBuzz picks the font's features by them and
    // adding text does not set them.
    hb_buffer_set_script(buf, HB_SCRIPT_HAN);
    hb_buffer_set_language(buf, hb_language_from_string("ja", -1));
    hb_feature_t f;
    const bool haveFeature = feature && hb_feature_from_string(feature, -1, &f);
    hb_shape(font, buf, haveFeature ? &f : nullptr, haveFeature ? 1 : 0);
    unsigned count = 0;
    hb_glyph_info_t *info = hb_buffer_get_glyph_infos(buf, &count);
    // After shaping, the codepoint field holds a glyph number, no longer a character. It is copied
    // out before the buffer that owns the array is destroyed. A result of more or fewer glyphs
    // than one gives 0.
    const quint32 g = count == 1 ? info[0].codepoint : 0;
    hb_buffer_destroy(buf);
    hb_font_destroy(font);
    return g;
}

} // namespace

TEST(GsubReader, DejaVuSansLigatureFi)
{
    Face f("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
    ASSERT_TRUE(f.face) << "fonts-dejavu-core is missing";
    const QByteArray table = f.table(FT_MAKE_TAG('G', 'S', 'U', 'B'));
    ASSERT_FALSE(table.isEmpty());

    LigatureMap map;
    readGsubLigatures(table, map);
    // U+FB01 is the character for the fi ligature, so the cmap gives the ligature's glyph without
    // any shaping, and the map must lead from it back to the glyphs of f and i.
    const quint32 fi = f.glyph(0xFB01);
    ASSERT_NE(fi, 0u);
    EXPECT_EQ(map.value(fi), (QList<quint32>{f.glyph('f'), f.glyph('i')}));
    // The limits of two to eight components from the hand-made tables must also hold for each
    // entry of a real font.
    for (const QList<quint32> &components : map) {
        EXPECT_GE(components.size(), 2);
        EXPECT_LE(components.size(), 8);
    }
}

TEST(GsubReader, DroidSansFallbackVerticalForms)
{
    Face f("/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf");
    ASSERT_TRUE(f.face) << "fonts-droid-fallback is missing";
    const QByteArray table = f.table(FT_MAKE_TAG('G', 'S', 'U', 'B'));
    ASSERT_FALSE(table.isEmpty());

    ReverseSubstitutionMap map;
    readGsubSingleSubstitutions(table, map);
    // The ideographic comma, the ideographic full stop and the left corner bracket, which take
    // another form in vertical text.
    for (char32_t c : {U'\u3001', U'\u3002', U'\u300C'}) {
        const quint32 base = f.glyph(c);
        const quint32 vertical = shapeOne(f.face, c, HB_DIRECTION_TTB, "vert");
        ASSERT_NE(base, 0u);
        // Without a different vertical glyph there would be nothing to map back, so this stops the
        // test instead of comparing a glyph with itself.
        ASSERT_NE(vertical, base) << "HarfBuzz found no vertical form for U+" << std::hex << quint32(c);
        EXPECT_EQ(map.value(vertical), base) << std::hex << quint32(c);
    }
}
