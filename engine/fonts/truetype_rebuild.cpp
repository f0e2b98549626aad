// Table offsets, lengths and glyph ranges come from the job: they are read and compared in
// 64 bits, so no sum of them can wrap past the bytes they index.
#include "engine/fonts/truetype_rebuild.h"
#include "base/byte_order.h"

#include <QSet>

#include <algorithm>

#include <vector>

namespace teskpdf {

namespace {

// Takes TrueType programs apart and rebuilds them around a changed set of glyphs. sfntTables cuts
// a file into a tag-to-bytes map, sfntGlyphData cuts single glyph descriptions out of that map,
// and withComponentGlyphs widens a glyph list by what composite descriptions refer to.
// buildSfntForEmbedding goes the other way: buildGlyfAndLoca lays the glyphs out, then directory
// and tables are written with the checksum and append helpers. The functions share no state;
// unusable input gives an empty or shorter result, or false.
std::uint64_t readU16(const QByteArray &bytes, std::uint64_t offset)
{
    return offset > std::uint64_t(bytes.size()) ? 0 : tesk::readBigEndianU16(bytes, qint64(offset));
}

std::uint64_t readU32(const QByteArray &bytes, std::uint64_t offset)
{
    return (readU16(bytes, offset) << 16) | readU16(bytes, offset + 2);
}

// Composite glyph flags.
constexpr std::uint64_t kArgsAreWords = 0x0001;
constexpr std::uint64_t kHaveScale = 0x0008;
constexpr std::uint64_t kMoreComponents = 0x0020;
constexpr std::uint64_t kHaveXYScale = 0x0040;
constexpr std::uint64_t kHaveTwoByTwo = 0x0080;
constexpr int kMaxComponentDepth = 8;

// The component glyph indices of a composite description; nothing for a simple one. Reading
// stops at the first component record that does not fit.
QList<quint16> componentsOf(const QByteArray &glyph)
{
    QList<quint16> components;
    if (glyph.size() < 10 || static_cast<qint16>(readU16(glyph, 0)) >= 0)
        return components;
    // The description header takes 10 bytes: a signed contour count, negative for a composite, and
    // four 16-bit box values.
    std::uint64_t at = 10;
    const std::uint64_t size = std::uint64_t(glyph.size());
    for (;;) {
        if (at + 4 > size)
            break;
        const std::uint64_t flags = readU16(glyph, at);
        components.append(quint16(readU16(glyph, at + 2)));
        // A record is flags and glyph index (4 bytes), two arguments as bytes or words, then an
        // optional transform. Flags 0x0029 mean word arguments, one scale and another record to
        // come: 4 + 4 + 2 = 10 bytes, so the second record starts at 20.
        at += 4 + ((flags & kArgsAreWords) ? 4 : 2);
        if (flags & kHaveScale)
            at += 2;
        else if (flags & kHaveXYScale)
            at += 4;
        else if (flags & kHaveTwoByTwo)
            at += 8;
        if (!(flags & kMoreComponents))
            break;
    }
    return components;
}

} // namespace

void appendU16(QByteArray &out, std::uint32_t value)
{
    out.append(char((value >> 8) & 0xff));
    out.append(char(value & 0xff));
}

void appendU32(QByteArray &out, std::uint32_t value)
{
    appendU16(out, value >> 16);
    appendU16(out, value & 0xffff);
}

void padTo4(QByteArray &out)
{
    // Looks at the length of the whole buffer, so a table is padded to its own multiple of 4 only
    // if it also began at one.
    while (out.size() % 4 != 0)
        out.append('\0');
}

bool buildGlyfAndLoca(const GlyphDataMap &glyphs, int numGlyphs, QByteArray *glyf, QByteArray *loca)
{
    constexpr std::uint64_t kMaxOffset = 0xffffffffu;
    // The size is added up before the outputs are touched, so a false return leaves glyf and loca
    // as they were.
    std::uint64_t glyfSize = 0;
    for (auto it = glyphs.lower_bound(0); it != glyphs.end() && it->first < numGlyphs; ++it)
        glyfSize += (std::uint64_t(it->second.size()) + 3) / 4 * 4;
    if (glyfSize > kMaxOffset)
        return false;
    glyf->clear();
    loca->clear();
    glyf->reserve(qsizetype(glyfSize));
    loca->reserve(4 * (qsizetype(std::max(numGlyphs, 0)) + 1));
    // Map and loop both ascend, so one iterator suffices. A glyph without data gets the same
    // offset as its successor, which marks it empty in loca: 5 bytes for glyph 0, none for 1 and 4
    // for 2 give the offsets 0, 8, 8, 12.
    auto next = glyphs.lower_bound(0);
    for (int g = 0; g < numGlyphs; ++g) {
        appendU32(*loca, std::uint32_t(glyf->size()));
        if (next != glyphs.end() && next->first == g) {
            *glyf += next->second;
            padTo4(*glyf);
            ++next;
        }
    }
    appendU32(*loca, std::uint32_t(glyf->size()));
    return true;
}

SfntTableMap sfntTables(const QByteArray &program)
{
    SfntTableMap tables;
    const std::uint64_t size = std::uint64_t(program.size());
    if (size <= 11)
        return tables;
    const std::uint64_t count = readU16(program, 4);
    const std::uint64_t byteLimit = 2 * size;
    std::uint64_t gathered = 0;
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint64_t entry = 12 + 16 * i;
        if (entry + 16 > size)
            break;
        const std::uint64_t offset = readU32(program, entry + 8);
        const std::uint64_t length = readU32(program, entry + 12);
        if (offset > size || length > size - offset)
            continue;
        // The sum also counts tables that a later entry of the same tag replaces.
        if (gathered + length > byteLimit)
            continue;
        gathered += length;
        tables[program.mid(qsizetype(entry), 4)] = program.mid(qsizetype(offset), qsizetype(length));
    }
    return tables;
}

int sfntNumGlyphs(const SfntTableMap &tables)
{
    const auto maxp = tables.find(QByteArrayLiteral("maxp"));
    if (maxp == tables.end() || maxp->second.size() < 6)
        return 0;
    return int(readU16(maxp->second, 4));
}

GlyphDataMap sfntGlyphData(const SfntTableMap &tables)
{
    GlyphDataMap glyphs;
    const auto head = tables.find(QByteArrayLiteral("head"));
    const auto loca = tables.find(QByteArrayLiteral("loca"));
    const auto glyf = tables.find(QByteArrayLiteral("glyf"));
    if (head == tables.end() || loca == tables.end() || glyf == tables.end() || head->second.size() < 54)
        return glyphs;
    const bool longOffsets = readU16(head->second, 50) != 0;
    const std::uint64_t glyfSize = std::uint64_t(glyf->second.size());
    const int numGlyphs = sfntNumGlyphs(tables);
    // Short entries hold half the byte offset, so they are doubled: entries 10 and 25 bound bytes
    // 20 to 49. The value counts only when ok is set.
    auto offsetAt = [&](int g, bool *ok) -> std::uint64_t {
        const std::uint64_t at = std::uint64_t(g) * (longOffsets ? 4 : 2);
        *ok = at + (longOffsets ? 4 : 2) <= std::uint64_t(loca->second.size());
        return longOffsets ? readU32(loca->second, at) : 2 * readU16(loca->second, at);
    };
    for (int g = 0; g < numGlyphs; ++g) {
        bool okStart = false, okEnd = false;
        const std::uint64_t start = offsetAt(g, &okStart);
        // A glyph ends where the next one begins, so loca needs one entry more than there are
        // glyphs; when it runs out, the glyphs cut so far are kept.
        const std::uint64_t end = offsetAt(g + 1, &okEnd);
        if (!okStart || !okEnd)
            break;
        if (start < end && end <= glyfSize)
            glyphs[g] = glyf->second.mid(qsizetype(start), qsizetype(end - start));
    }
    return glyphs;
}

QList<quint16> withComponentGlyphs(const QList<quint16> &ids, const GlyphDataMap &glyphData)
{
    QList<quint16> result = ids;
    QSet<quint16> seen(ids.begin(), ids.end());
    // Depth-first over (glyph, depth); a glyph is expanded once, at the depth it was first met.
    QSet<quint16> expanded;
    std::vector<std::pair<quint16, int>> pending;
    // Pushed in reverse so that the first id is popped first. With id 5 naming 7 and 9, and 7
    // naming 12, the result is 5, 7, 9, 12.
    for (auto it = ids.crbegin(); it != ids.crend(); ++it)
        pending.emplace_back(*it, 0);
    while (!pending.empty()) {
        const auto [glyph, depth] = pending.back();
        pending.pop_back();
        // Descriptions are read at depths 0 to 7; a glyph at depth 8 is still listed by its
        // parent, but its own components are not followed. The expanded test also ends a chain
        // that leads back to itself.
        if (depth >= kMaxComponentDepth || expanded.contains(glyph))
            continue;
        expanded.insert(glyph);
        const auto data = glyphData.find(glyph);
        if (data == glyphData.end())
            continue;
        const QList<quint16> components = componentsOf(data->second);
        for (const quint16 component : components) {
            if (!seen.contains(component)) {
                seen.insert(component);
                result.append(component);
            }
        }
        for (auto it = components.crbegin(); it != components.crend(); ++it)
            pending.emplace_back(*it, depth + 1);
    }
    return result;
}

std::uint32_t sfntChecksum(const QByteArray &bytes)
{
    std::uint32_t sum = 0;
    const qsizetype whole = bytes.size() / 4 * 4;
    const auto *data = reinterpret_cast<const unsigned char *>(bytes.constData());
    for (qsizetype i = 0; i < whole; i += 4)
        sum += (std::uint32_t(data[i]) << 24) | (std::uint32_t(data[i + 1]) << 16) | (std::uint32_t(data[i + 2]) << 8)
               | data[i + 3];
    // One to three bytes left over fill the word from the top: 01 02 counts as 0x01020000.
    if (whole < bytes.size()) {
        std::uint32_t last = 0;
        for (qsizetype i = whole; i < whole + 4; ++i)
            last = (last << 8) | (i < bytes.size() ? data[i] : 0);
        sum += last;
    }
    return sum;
}

QByteArray buildSfntForEmbedding(const SfntTableMap &tables, const GlyphDataMap &glyphs, int numGlyphs)
{
    const auto givenHead = tables.find(QByteArrayLiteral("head"));
    if (givenHead == tables.end() || givenHead->second.size() <= 53 || numGlyphs < 0 || numGlyphs > 0xffff)
        return QByteArray();

    constexpr std::uint64_t kMaxOffset = 0xffffffffu;
    QByteArray glyf;
    QByteArray loca;
    if (!buildGlyfAndLoca(glyphs, numGlyphs, &glyf, &loca))
        return QByteArray();
    // loca is already built and holds only zeros here, so the four filler bytes belong to no
    // glyph.
    if (glyf.isEmpty())
        glyf = QByteArray(4, '\0');

    QByteArray head = givenHead->second;
    head[50] = 0;
    head[51] = 1;
    // checkSumAdjustment has to be zero while the checksums of head and of the whole file are
    // taken; the real value goes in at the end.
    for (int i = 8; i < 12; ++i)
        head[i] = 0;

    // The table set in tag order; the rebuilt tables take the place of given ones.
    SfntTableMap set;
    for (const auto &[tag, bytes] : tables)
        if (tag != "gdir")
            set.emplace(tag, bytes);
    set[QByteArrayLiteral("glyf")] = std::move(glyf);
    set[QByteArrayLiteral("loca")] = std::move(loca);
    set[QByteArrayLiteral("head")] = std::move(head);

    const std::uint64_t n = set.size();
    if (n > 0xffff)
        return QByteArray();
    std::uint64_t total = 12 + 16 * n;
    for (const auto &entry : set)
        total += (std::uint64_t(entry.second.size()) + 3) / 4 * 4;
    if (total > kMaxOffset)
        return QByteArray();

    // p becomes the largest power of two not above n, which is at least 3 because glyf, loca and
    // head are in the set. Ten tables give p = 8 and log2p = 3, and so the search fields 128, 3
    // and 32.
    std::uint32_t p = 1;
    std::uint32_t log2p = 0;
    while (p * 2 <= n) {
        p *= 2;
        ++log2p;
    }
    QByteArray out;
    out.reserve(qsizetype(total));
    appendU32(out, 0x00010000);
    appendU16(out, std::uint32_t(n));
    appendU16(out, 16 * p);
    appendU16(out, log2p);
    appendU16(out, std::uint32_t(16 * n - 16 * p));
    std::uint32_t offset = std::uint32_t(12 + 16 * n);
    std::uint32_t headOffset = 0;
    for (const auto &[tag, bytes] : set) {
        QByteArray tag4 = tag.left(4);
        while (tag4.size() < 4)
            tag4.append(' ');
        out += tag4;
        appendU32(out, sfntChecksum(bytes));
        appendU32(out, offset);
        appendU32(out, std::uint32_t(bytes.size()));
        if (tag == "head")
            headOffset = offset;
        // Must advance just as the loop below pads, or the directory would point beside the
        // tables.
        offset += std::uint32_t((bytes.size() + 3) / 4 * 4);
    }
    for (const auto &entry : set) {
        out += entry.second;
        padTo4(out);
    }
    // head starts at a multiple of 4, so the adjustment field is one whole word of the sum;
    // replacing its zero by this value raises the sum by exactly that amount.
    const std::uint32_t adjustment = 0xB1B0AFBAu - sfntChecksum(out);
    for (int i = 0; i < 4; ++i)
        out[qsizetype(headOffset) + 8 + i] = char((adjustment >> (24 - 8 * i)) & 0xff);
    return out;
}

} // namespace teskpdf
