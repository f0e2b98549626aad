// JBIG2 Huffman tables (T.88 Annex B): prefix trees, standard and custom tables.
#include "engine/codecs/jbig2_internal.h"

#include <mutex>

namespace teskpdf::jbig2 {
namespace {

// Turns lists of prefix and range lengths into binary trees and decodes integers by walking them
// bit by bit. The lists made here come from built-in rows or from the bits of a table segment, and
// buildHuffmanTable gives both their canonical codes. decodeHuffmanValue follows a HuffmanReader's
// bits from the root to a leaf, then reads the extra bits that the leaf asks for. The reader keeps
// the position, so calls must follow the order of the coded data. Built-in trees are made once and
// shared, while custom ones are looked up in DecodeState.
constexpr size_t kMaxNodes = size_t(1) << 23;
constexpr int kMaxCodeLength = 32;

// Compact row for the built-in tables, turned into a HuffmanLine by lines(). For an 'L' row
// rangeLow is the highest value, and the extra bits count down from it.
struct StdLine {
    int prefLen, rangeLen;
    int64_t rangeLow;
    char kind; // ' ' normal, 'L' lower range, 'O' out-of-band
};

std::vector<HuffmanLine> lines(std::initializer_list<StdLine> list)
{
    std::vector<HuffmanLine> out;
    for (const StdLine &l : list)
        out.push_back({l.rangeLow, l.prefLen, l.rangeLen, l.kind == 'L', l.kind == 'O'});
    return out;
}

// Tables 1 to 15 in order, so table n is at index n - 1. The order of rows within a table matters
// as well: rows of equal prefix length get consecutive codes in list order, so sorting them by
// value would change the codes.
std::vector<std::vector<HuffmanLine>> standardLines()
{
    return {
        lines({{1, 4, 0, ' '}, {2, 8, 16, ' '}, {3, 16, 272, ' '}, {3, 32, 65808, ' '}}),
        lines({{1, 0, 0, ' '},
               {2, 0, 1, ' '},
               {3, 0, 2, ' '},
               {4, 3, 3, ' '},
               {5, 6, 11, ' '},
               {6, 32, 75, ' '},
               {6, 0, 0, 'O'}}),
        lines({{8, 8, -256, ' '},
               {1, 0, 0, ' '},
               {2, 0, 1, ' '},
               {3, 0, 2, ' '},
               {4, 3, 3, ' '},
               {5, 6, 11, ' '},
               {8, 32, -257, 'L'},
               {7, 32, 75, ' '},
               {6, 0, 0, 'O'}}),
        lines({{1, 0, 1, ' '}, {2, 0, 2, ' '}, {3, 0, 3, ' '}, {4, 3, 4, ' '}, {5, 6, 12, ' '}, {5, 32, 76, ' '}}),
        lines({{7, 8, -255, ' '},
               {1, 0, 1, ' '},
               {2, 0, 2, ' '},
               {3, 0, 3, ' '},
               {4, 3, 4, ' '},
               {5, 6, 12, ' '},
               {7, 32, -256, 'L'},
               {6, 32, 76, ' '}}),
        lines({{5, 10, -2048, ' '},
               {4, 9, -1024, ' '},
               {4, 8, -512, ' '},
               {4, 7, -256, ' '},
               {5, 6, -128, ' '},
               {5, 5, -64, ' '},
               {4, 5, -32, ' '},
               {2, 7, 0, ' '},
               {3, 7, 128, ' '},
               {3, 8, 256, ' '},
               {4, 9, 512, ' '},
               {4, 10, 1024, ' '},
               {6, 32, -2049, 'L'},
               {6, 32, 2048, ' '}}),
        lines({{4, 9, -1024, ' '},
               {3, 8, -512, ' '},
               {4, 7, -256, ' '},
               {5, 6, -128, ' '},
               {5, 5, -64, ' '},
               {4, 5, -32, ' '},
               {4, 5, 0, ' '},
               {5, 5, 32, ' '},
               {5, 6, 64, ' '},
               {4, 7, 128, ' '},
               {3, 8, 256, ' '},
               {3, 9, 512, ' '},
               {3, 10, 1024, ' '},
               {5, 32, -1025, 'L'},
               {5, 32, 2048, ' '}}),
        lines({{8, 3, -15, ' '}, {9, 1, -7, ' '},  {8, 1, -5, ' '},   {9, 0, -3, ' '},   {7, 0, -2, ' '},
               {4, 0, -1, ' '},  {2, 1, 0, ' '},   {5, 0, 2, ' '},    {6, 0, 3, ' '},    {3, 4, 4, ' '},
               {6, 1, 20, ' '},  {4, 4, 22, ' '},  {4, 5, 38, ' '},   {5, 6, 70, ' '},   {5, 7, 134, ' '},
               {6, 7, 262, ' '}, {7, 8, 390, ' '}, {6, 10, 646, ' '}, {9, 32, -16, 'L'}, {9, 32, 1670, ' '},
               {2, 0, 0, 'O'}}),
        lines({{8, 4, -31, ' '},   {9, 2, -15, ' '}, {8, 2, -11, ' '}, {9, 1, -7, ' '},    {7, 1, -5, ' '},
               {4, 1, -3, ' '},    {3, 1, -1, ' '},  {3, 1, 1, ' '},   {5, 1, 3, ' '},     {6, 1, 5, ' '},
               {3, 5, 7, ' '},     {6, 2, 39, ' '},  {4, 5, 43, ' '},  {4, 6, 75, ' '},    {5, 7, 139, ' '},
               {5, 8, 267, ' '},   {6, 8, 523, ' '}, {7, 9, 779, ' '}, {6, 11, 1291, ' '}, {9, 32, -32, 'L'},
               {9, 32, 3339, ' '}, {2, 0, 0, 'O'}}),
        lines({{7, 4, -21, ' '}, {8, 0, -5, ' '},    {7, 0, -4, ' '},    {5, 0, -3, ' '},   {2, 2, -2, ' '},
               {5, 0, 2, ' '},   {6, 0, 3, ' '},     {7, 0, 4, ' '},     {8, 0, 5, ' '},    {2, 6, 6, ' '},
               {5, 5, 70, ' '},  {6, 5, 102, ' '},   {6, 6, 134, ' '},   {6, 7, 198, ' '},  {6, 8, 326, ' '},
               {6, 9, 582, ' '}, {6, 10, 1094, ' '}, {7, 11, 2118, ' '}, {8, 32, -22, 'L'}, {8, 32, 4166, ' '},
               {2, 0, 0, 'O'}}),
        lines({{1, 0, 1, ' '},
               {2, 1, 2, ' '},
               {4, 0, 4, ' '},
               {4, 1, 5, ' '},
               {5, 1, 7, ' '},
               {5, 2, 9, ' '},
               {6, 2, 13, ' '},
               {7, 2, 17, ' '},
               {7, 3, 21, ' '},
               {7, 4, 29, ' '},
               {7, 5, 45, ' '},
               {7, 6, 77, ' '},
               {7, 32, 141, ' '}}),
        lines({{1, 0, 1, ' '},
               {2, 0, 2, ' '},
               {3, 1, 3, ' '},
               {5, 0, 5, ' '},
               {5, 1, 6, ' '},
               {6, 1, 8, ' '},
               {7, 0, 10, ' '},
               {7, 1, 11, ' '},
               {7, 2, 13, ' '},
               {7, 3, 17, ' '},
               {7, 4, 25, ' '},
               {8, 5, 41, ' '},
               {8, 32, 73, ' '}}),
        lines({{1, 0, 1, ' '},
               {3, 0, 2, ' '},
               {4, 0, 3, ' '},
               {5, 0, 4, ' '},
               {4, 1, 5, ' '},
               {3, 3, 7, ' '},
               {6, 1, 15, ' '},
               {6, 2, 17, ' '},
               {6, 3, 21, ' '},
               {6, 4, 29, ' '},
               {6, 5, 45, ' '},
               {7, 6, 77, ' '},
               {7, 32, 141, ' '}}),
        lines({{3, 0, -2, ' '}, {3, 0, -1, ' '}, {1, 0, 0, ' '}, {3, 0, 1, ' '}, {3, 0, 2, ' '}}),
        lines({{7, 4, -24, ' '},
               {6, 2, -8, ' '},
               {5, 1, -4, ' '},
               {4, 0, -2, ' '},
               {3, 0, -1, ' '},
               {1, 0, 0, ' '},
               {3, 0, 1, ' '},
               {4, 0, 2, ' '},
               {5, 1, 3, ' '},
               {6, 2, 5, ' '},
               {7, 4, 9, ' '},
               {7, 32, -25, 'L'},
               {7, 32, 25, ' '}}),
    };
}

} // namespace

int HuffmanReader::readBit()
{
    // A new byte is taken when a bit is asked for, not when the last one runs out. This way pos
    // already stands on the next whole byte, as bytePos() promises, and ending exactly on the last
    // bit is no error.
    if (bitIndex < 0) {
        if (pos >= end)
            fail("end of data while reading bit");
        bitIndex = 7;
        ++pos;
    }
    // pos has moved past the current byte, hence pos - 1.
    const int bit = (chunk.byteAt(pos - 1) >> bitIndex) & 1;
    --bitIndex;
    return bit;
}

// Asking for 0 bits returns 0 and leaves the reader where it is, which lines with rangeLen 0 rely
// on.
uint64_t HuffmanReader::readBits(int n)
{
    uint64_t v = 0;
    for (int i = 0; i < n; ++i)
        v = (v << 1) | uint64_t(readBit());
    return v;
}

// Builds the tree in two passes: the first counts lines by prefix length to find the first code of
// each length, the second hands out codes and adds their paths. Node 0 is the root, and children
// are held as indexes into the node vector, with -1 for none.
HuffmanTable buildHuffmanTable(const std::vector<HuffmanLine> &lineList, WorkCounter *work)
{
    // Canonical codes (T.88 B.3).
    int maxLen = 0;
    for (const HuffmanLine &l : lineList) {
        // Checked before the vectors below are sized by the largest length.
        if (l.prefLen > kMaxCodeLength)
            fail("Huffman table too large");
        maxLen = std::max(maxLen, l.prefLen);
    }
    std::vector<uint64_t> lenCount(size_t(maxLen) + 1, 0), firstCode(size_t(maxLen) + 1, 0);
    for (const HuffmanLine &l : lineList)
        ++lenCount[size_t(l.prefLen)];
    // Length 0 marks a line without a code, so those lines must not push up the codes of longer
    // lengths.
    lenCount[0] = 0;
    // Lengths 1, 2, 3, 3 give first codes 0, 2 and 6, so the lines get 0, 10, 110 and 111 in
    // binary.
    for (int len = 1; len <= maxLen; ++len)
        firstCode[size_t(len)] = (firstCode[size_t(len) - 1] + lenCount[size_t(len) - 1]) * 2;

    HuffmanTable table;
    table.nodes.emplace_back();
    auto addNode = [&]() -> int32_t {
        if (table.nodes.size() >= kMaxNodes)
            fail("Huffman table too large");
        // Charges when the vector is full and about to grow, not for each node. The built-in
        // tables pass no counter and are not charged.
        if (work && table.nodes.size() == table.nodes.capacity())
            chargeMemory(work, table.nodes.size() * sizeof(HuffmanTable::Node));
        table.nodes.emplace_back();
        return int32_t(table.nodes.size() - 1);
    };
    for (const HuffmanLine &l : lineList) {
        if (l.prefLen == 0)
            continue;
        // The increment gives the next line of the same length the following code.
        const uint64_t code = firstCode[size_t(l.prefLen)]++;
        int32_t node = 0;
        // Walks the code from its highest bit down, sharing nodes with earlier codes that begin
        // alike; the last bit places the leaf.
        for (int i = l.prefLen - 1; i >= 0; --i) {
            const int bit = int((code >> i) & 1);
            if (i == 0) {
                const int32_t leaf = addNode();
                // This reference is taken after addNode, which may move the vector's storage. For
                // the same reason parents are reached by index each time and not through a kept
                // reference.
                HuffmanTable::Node &n = table.nodes[size_t(leaf)];
                n.leaf = true;
                n.rangeLow = l.rangeLow;
                n.rangeLen = l.rangeLen;
                n.oob = l.oob;
                n.lower = l.lower;
                table.nodes[size_t(node)].child[bit] = leaf;
            } else {
                int32_t next = table.nodes[size_t(node)].child[bit];
                if (next < 0) {
                    next = addNode();
                    table.nodes[size_t(node)].child[bit] = next;
                }
                node = next;
            }
        }
    }
    return table;
}

// Returns an empty value for the out-of-band code, which callers must tell apart from a number.
// The root is never a leaf, because lines of length 0 add no nodes, so at least one bit is read
// and a table without codes fails on it.
std::optional<int64_t> decodeHuffmanValue(const HuffmanTable &table, HuffmanReader &reader)
{
    int32_t node = 0;
    while (!table.nodes[size_t(node)].leaf) {
        const int32_t next = table.nodes[size_t(node)].child[reader.readBit()];
        // No line has a code that begins with these bits.
        if (next < 0)
            fail("invalid Huffman data");
        node = next;
    }
    const HuffmanTable::Node &leaf = table.nodes[size_t(node)];
    // Tested before any extra bits are read, as the out-of-band code has none.
    if (leaf.oob)
        return std::nullopt;
    if (leaf.rangeLen > 32) // a custom line too wide to hold its values
        fail("invalid Huffman data");
    const int64_t bits = int64_t(reader.readBits(int(leaf.rangeLen)));
    // A lower line counts down: base -257 with extra bits 5 gives -262. A normal line with base 11
    // and bits 5 gives 16.
    return leaf.lower ? leaf.rangeLow - bits : leaf.rangeLow + bits;
}

// For places where the out-of-band code has no meaning and must end decoding with an error.
int64_t requireValue(std::optional<int64_t> value)
{
    if (!value)
        fail("unexpected OOB in Huffman data");
    return *value;
}

HuffmanTablePtr standardHuffmanTable(int n)
{
    // Built on the first call and kept for the whole program. C++ makes this initialisation
    // thread-safe, and the trees are const, so decodes can share them.
    static const std::vector<HuffmanTablePtr> tables = [] {
        std::vector<HuffmanTablePtr> out;
        for (const std::vector<HuffmanLine> &l : standardLines())
            out.push_back(std::make_shared<const HuffmanTable>(buildHuffmanTable(l, nullptr)));
        return out;
    }();
    return tables.at(size_t(n - 1));
}

HuffmanTable readTableSegment(const Chunk &chunk, int64_t start, int64_t end, WorkCounter *work)
{
    const uint32_t flags = chunk.u8(start);
    const bool htoob = flags & 1;
    // Both field widths are stored less one, giving 1 to 8 bits. Flags 0x35 mean an out-of-band
    // line, 3-bit prefix lengths and 4-bit range lengths.
    const int htps = int((flags >> 1) & 7) + 1;
    const int htrs = int((flags >> 4) & 7) + 1;
    // The cast restores the sign, as both bounds may be negative.
    const int64_t htlow = int32_t(chunk.u32(start + 1));
    const int64_t hthigh = int32_t(chunk.u32(start + 5));
    HuffmanReader reader{chunk, start + 9, std::min(end, chunk.size)};
    std::vector<HuffmanLine> list;
    int64_t current = htlow;
    // The test comes last, so at least one line is read even where htlow is not below hthigh.
    do {
        // Bounds the list, since many short ranges could otherwise fill a very wide span.
        if (list.size() >= 65536)
            fail("Huffman table too large");
        const int prefLen = int(reader.readBits(htps));
        const int rangeLen = int(reader.readBits(htrs));
        list.push_back({current, prefLen, rangeLen, false, false});
        if (rangeLen >= 32) // the step passes any 32-bit HTHIGH: this is the last line
            break;
        // The next line starts where this range ends: from 0, a range length of 3 covers 0 to 7
        // and the next line starts at 8.
        current += int64_t(1) << rangeLen;
    } while (current < hthigh);
    // The closing prefix lengths follow in a fixed order: below the range, above it, then
    // out-of-band if flagged. The first line counts down from htlow - 1 and the second up from
    // hthigh, both with 32 extra bits.
    list.push_back({htlow - 1, int(reader.readBits(htps)), 32, true, false});
    list.push_back({hthigh, int(reader.readBits(htps)), 32, false, false});
    if (htoob)
        list.push_back({0, int(reader.readBits(htps)), 0, false, true});
    return buildHuffmanTable(list, work);
}

HuffmanTablePtr customHuffmanTable(size_t index, const std::vector<uint64_t> &referredTo, const DecodeState &state)
{
    if (state.tablesSeen) {
        size_t seen = 0;
        // The index counts just those numbers that name a stored table; others are passed over. If
        // 4, 7 and 9 are referred to and 7 and 9 are tables, index 1 gives table 9.
        for (uint64_t number : referredTo) {
            const auto it = state.tables.find(number);
            if (it == state.tables.end())
                continue;
            if (seen++ == index)
                return it->second;
        }
    }
    fail("can't find custom Huffman table");
}

} // namespace teskpdf::jbig2
