/*
 * Reads GSUB substitutions backwards, from the glyph a font puts in to the glyph or glyphs it
 * stands for. walkLookups finds the subtables and hands each to a callback, which picks the lookup
 * types it wants and passes them to the matching subtable reader. These readers pair the coverage
 * list, by index, with the substitutes or sets, and fill the caller's map, where the first entry
 * for a glyph stays. One Work budget runs through a whole public call, and once it is spent the
 * results gathered so far remain.
 */
#include "engine/fonts/gsub_reader.h"
#include "base/byte_order.h"

#include <algorithm>
#include <functional>

namespace teskpdf {
namespace {

// Lookups may share subtables and subtables may share coverages, so a small table can name
// the same large coverage billions of times. Reading stops once this many glyph entries have
// been visited; real fonts stay far below it.
constexpr qint64 kWorkLimit = qint64(1) << 24;

// A request larger than the remainder sets left to 0 rather than leaving it, so walkLookups sees
// the budget as spent and stops.
struct Work {
    qint64 left = kWorkLimit;
    // Takes n steps; false when the budget is spent.
    bool take(qint64 n)
    {
        if (n > left) {
            left = 0;
            return false;
        }
        left -= n;
        return true;
    }
};

quint32 u16(const QByteArray &b, qint64 offset)
{
    return tesk::readBigEndianU16(b, offset);
}

// The end is exclusive. Offsets are 64-bit so that sums of file values and scaled counts cannot
// wrap before this comparison.
bool fits(const QByteArray &b, qint64 end)
{
    return qint64(b.size()) >= end;
}

// The position in the returned list is the coverage index, which callers use to find the matching
// substitute or set. In format 2 a range from 10 to 12 with start index 2 gives 0, 0, 10, 11, 12:
// the gap is filled with glyph 0, which single and alternate substitutions skip. Data that does
// not fit, or a spent budget, gives an empty list, not a partial one.
QList<quint32> coverage(const QByteArray &b, qint64 offset, Work &work)
{
    QList<quint32> glyphs;
    const quint32 format = u16(b, offset);
    if (format == 1) {
        const quint32 count = u16(b, offset + 2);
        if (!fits(b, offset + 4 + 2 * qint64(count)) || !work.take(count))
            return {};
        glyphs.reserve(count);
        for (quint32 i = 0; i < count; ++i)
            glyphs.append(u16(b, offset + 4 + 2 * qint64(i)));
        return glyphs;
    }
    if (format == 2) {
        const quint32 rangeCount = u16(b, offset + 2);
        if (!fits(b, offset + 4 + 6 * qint64(rangeCount)) || !work.take(rangeCount))
            return {};
        for (quint32 r = 0; r < rangeCount; ++r) {
            const qint64 rec = offset + 4 + 6 * qint64(r);
            const quint32 start = u16(b, rec);
            const quint32 end = u16(b, rec + 2);
            const quint32 startIndex = u16(b, rec + 4);
            if (end < start)
                continue;
            const qint64 needed = qint64(startIndex) + (end - start) + 1;
            // Glyph ids have 16 bits, so a coverage needs no more than 65536 entries. This also
            // bounds the resize below.
            if (needed > 65536)
                return {};
            // Zeros filled in before a range count as visited glyphs too.
            if (!work.take(std::max<qint64>(needed - glyphs.size(), 0) + (end - start + 1)))
                return {};
            if (glyphs.size() < needed)
                glyphs.resize(needed, 0);
            for (quint32 k = 0; k <= end - start; ++k)
                glyphs[startIndex + k] = start + k;
        }
        return glyphs;
    }
    return {};
}

void singleSubtable(const QByteArray &b, qint64 st, ReverseSubstitutionMap &map, Work &work)
{
    const quint32 format = u16(b, st);
    if (format != 1 && format != 2)
        return;
    const QList<quint32> cov = coverage(b, st + u16(b, st + 2), work);
    if (format == 1) {
        const quint32 delta = u16(b, st + 4);
        if (!work.take(cov.size()))
            return;
        for (quint32 g : cov) {
            // The delta is a signed 16-bit number read as unsigned, and the modulo makes up for
            // that: glyph 10 with delta 0xFFFF (-1) gives 65545 % 65536 = 9.
            const quint32 s = (g + delta) % 65536;
            if (g != 0 && s != 0 && delta != 0 && !map.contains(s))
                map.insert(s, g);
        }
        return;
    }
    const quint32 glyphCount = u16(b, st + 4);
    if (!fits(b, st + 6 + 2 * qint64(glyphCount)))
        return;
    // The two counts come from separate places in the file and may differ; the smaller one keeps
    // both reads in the loop within bounds.
    const qint64 n = std::min<qint64>(glyphCount, cov.size());
    if (!work.take(n))
        return;
    for (qint64 j = 0; j < n; ++j)
        addReverseSubstitution(map, u16(b, st + 6 + 2 * j), cov[j]);
}

// Walks a format 1 subtable whose covered glyphs each own a set (a count and that many 16-bit
// offsets or glyph ids): hands each set that fits to each(covered glyph, set offset, count).
// Returns early once the work budget is spent.
template <typename Each>
void forEachCoveredSet(const QByteArray &b, qint64 st, Work &work, Each each)
{
    if (u16(b, st) != 1)
        return;
    const QList<quint32> cov = coverage(b, st + u16(b, st + 2), work);
    const quint32 setCount = u16(b, st + 4);
    if (!fits(b, st + 6 + 2 * qint64(setCount)))
        return;
    const qint64 n = std::min<qint64>(setCount, cov.size());
    if (!work.take(n))
        return;
    for (qint64 j = 0; j < n; ++j) {
        // Set offsets count from the start of the subtable. A set that does not fit is skipped
        // alone, and the others are still read.
        const qint64 set = st + u16(b, st + 6 + 2 * j);
        const quint32 count = u16(b, set);
        if (!fits(b, set + 2 + 2 * qint64(count)))
            continue;
        // The extra 1 makes an empty set cost something too.
        if (!work.take(count + 1))
            return;
        each(cov[j], set, count);
    }
}

void alternateSubtable(const QByteArray &b, qint64 st, ReverseSubstitutionMap &map, Work &work)
{
    forEachCoveredSet(b, st, work, [&](quint32 glyph, qint64 set, quint32 glyphCount) {
        for (quint32 k = 0; k < glyphCount; ++k)
            addReverseSubstitution(map, u16(b, set + 2 + 2 * qint64(k)), glyph);
    });
}

void ligatureSubtable(const QByteArray &b, qint64 st, LigatureMap &map, Work &work)
{
    forEachCoveredSet(b, st, work, [&](quint32 first, qint64 set, quint32 ligatureCount) {
        for (quint32 j = 0; j < ligatureCount; ++j) {
            // Ligature offsets count from the start of their set, not of the subtable.
            const qint64 lig = set + u16(b, set + 2 + 2 * qint64(j));
            if (!fits(b, lig + 4))
                continue;
            const quint32 ligGlyph = u16(b, lig);
            const quint32 componentCount = u16(b, lig + 2);
            // The first component comes from the coverage, so the record stores one fewer: with 3
            // components it holds the ligature glyph, the count and 2 glyphs, 2 * (3 + 1) = 8
            // bytes. The upper limit of 8 also bounds the memory for each ligature, as the budget
            // does not count components.
            if (componentCount < 2 || componentCount > 8 || map.contains(ligGlyph)
                || !fits(b, lig + 2 * (qint64(componentCount) + 1)))
                continue;
            QList<quint32> components;
            components.reserve(componentCount);
            components.append(first);
            for (quint32 k = 0; k + 1 < componentCount; ++k)
                components.append(u16(b, lig + 4 + 2 * qint64(k)));
            map.insert(ligGlyph, std::move(components));
        }
    });
}

// Walks every subtable of every lookup, resolving extension subtables to their real type and
// offset, and hands each to visit(type, offset). Returns early once the work budget is spent.
void walkLookups(const QByteArray &b, Work &work, const std::function<void(quint32, qint64)> &visit)
{
    // Checks the major version, 1, only. Scripts and features are not consulted, so lookups count
    // whichever feature uses them.
    if (b.size() < 2 || uchar(b[0]) != 0x00 || uchar(b[1]) != 0x01)
        return;
    if (b.size() < 10)
        return;
    const qint64 lookupList = u16(b, 8);
    if (lookupList == 0)
        return;
    const quint32 lookupCount = u16(b, lookupList);
    if (!fits(b, lookupList + 2 + 2 * qint64(lookupCount)))
        return;
    for (quint32 i = 0; i < lookupCount; ++i) {
        const qint64 lookup = lookupList + u16(b, lookupList + 2 + 2 * qint64(i));
        const quint32 lookupType = u16(b, lookup);
        const quint32 subTableCount = u16(b, lookup + 4);
        if (!fits(b, lookup + 6 + 2 * qint64(subTableCount)))
            continue;
        for (quint32 j = 0; j < subTableCount; ++j) {
            if (!work.take(1))
                return;
            quint32 type = lookupType;
            qint64 subtable = lookup + u16(b, lookup + 6 + 2 * qint64(j));
            // An extension subtable holds the real type and a 32-bit offset from its own start,
            // read as two halves: 1 and 16 give 65552. It is resolved once; a type still 7 after
            // that is ignored by the callbacks.
            if (type == 7) {
                if (u16(b, subtable) != 1)
                    continue;
                type = u16(b, subtable + 2);
                subtable += qint64(u16(b, subtable + 4)) * 65536 + u16(b, subtable + 6);
            }
            visit(type, subtable);
            if (work.left == 0)
                return;
        }
    }
}

} // namespace

// Glyph 0 and a glyph replaced by itself carry no information. If glyphs 10 and 20 both turn into
// 50, the one added first is kept, so the order of lookups decides.
void addReverseSubstitution(ReverseSubstitutionMap &map, quint32 substitute, quint32 base)
{
    if (base == 0 || substitute == 0 || substitute == base || map.contains(substitute))
        return;
    map.insert(substitute, base);
}

QList<quint32> readCoverage(const QByteArray &bytes, qint64 offset)
{
    Work work;
    return coverage(bytes, offset, work);
}

void readLigatureSubtable(const QByteArray &bytes, qint64 offset, LigatureMap &map)
{
    Work work;
    ligatureSubtable(bytes, offset, map, work);
}

// Takes single (1) and alternate (3) lookups, since both replace one glyph by one. Entries already
// in the map are kept.
void readGsubSingleSubstitutions(const QByteArray &gsub, ReverseSubstitutionMap &map)
{
    Work work;
    walkLookups(gsub, work, [&](quint32 type, qint64 subtable) {
        if (type == 1)
            singleSubtable(gsub, subtable, map, work);
        else if (type == 3)
            alternateSubtable(gsub, subtable, map, work);
    });
}

void readGsubLigatures(const QByteArray &gsub, LigatureMap &map)
{
    Work work;
    walkLookups(gsub, work, [&](quint32 type, qint64 subtable) {
        if (type == 4)
            ligatureSubtable(gsub, subtable, map, work);
    });
}

} // namespace teskpdf
