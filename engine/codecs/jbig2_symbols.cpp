// JBIG2 symbol dictionaries and text regions, arithmetic and Huffman coded, with refinement and
// aggregation.
#include "engine/codecs/jbig2_internal.h"

#include <algorithm>
#include <cstring>

namespace teskpdf::jbig2 {
namespace {

// Decodes symbol dictionaries into lists of shared packed bitmaps and places such bitmaps into
// text regions. The two segment functions parse a header, gather the symbols of the referred-to
// dictionaries from DecodeState in order, and pass the parameters to the matching decoder. A
// dictionary leaves its exports in state.symbols under its segment number, so it has to be decoded
// before the segments that refer to it. Dictionary decoding calls the text region decoder for
// symbols built from several others. Values come from a HuffmanReader or from the arithmetic
// decoder in CodedData; each read advances the stream, so the order of the reads is part of the
// format.
constexpr size_t kMaxSymbols = 0x400000;

// The smallest len with 2^len >= count: 4 gives 2, 5 gives 3, while 0 and 1 give 0. The bound of
// 63 keeps the shift defined for huge counts.
int codeLength(uint64_t count)
{
    int len = 0;
    while (len < 63 && (uint64_t(1) << len) < count)
        ++len;
    return count < 2 ? 0 : len;
}

// Filled for Huffman coding only; with arithmetic coding all stay null and the value lambdas never
// dereference them. The rdw to rsize tables are needed only when instances may be refined.
struct TextTables {
    HuffmanTablePtr symbolId; // null: symbol IDs are SBSYMCODELEN plain bits
    HuffmanTablePtr fs, ds, dt, rdw, rdh, rdx, rdy, rsize;
};

struct TextParams {
    bool huff = false;
    bool refine = false;
    int64_t width = 0, height = 0;
    int defPixel = 0;
    int64_t numInstances = 0;
    // Log2 of the strip size: 0 to 3 from a segment header gives strips of 1, 2, 4 or 8 positions
    // in T.
    int logStrips = 0;
    // Borrowed: the vector must outlive the decodeTextRegion call and stay unchanged during it.
    const std::vector<PackedPtr> *symbols = nullptr;
    int symCodeLen = 0;
    bool transposed = false;
    int dsOffset = 0;
    // 0 is bottom left, 1 top left, 2 bottom right, 3 top right.
    int refCorner = 1;
    int combOp = 0;
    TextTables tables;
    int rTemplate = 0;
    std::vector<AtPixel> rAt;
};

// Decodes one refinement bitmap whose arithmetic-coded bytes sit inside a Huffman stream. Each
// call starts a new arithmetic decoder on its own byte range, but the SlotGR contexts belong to
// coded, so what they have adapted to carries over from symbol to symbol.
Bitmap refineWithOwnData(int64_t width, int64_t height, int templateId, const PackedBitmap *reference, int64_t dx,
                         int64_t dy, const std::vector<AtPixel> &rAt, HuffmanReader &reader, int64_t size,
                         CodedData &coded)
{
    reader.alignToByte();
    // Compared with the bytes left rather than by adding size to pos, so a huge size cannot
    // overflow the sum.
    if (size < 0 || size > reader.end - reader.pos)
        fail("invalid refinement data size");
    ArithDecoder decoder(reader.chunk, reader.pos, reader.pos + size, coded.work);
    Bitmap bitmap = decodeRefinement(width, height, templateId, reference, dx, dy, false, rAt, decoder,
                                     coded.slot(SlotGR), coded.work);
    // Moves by the coded size, however many bytes the arithmetic decoder really used, so the next
    // Huffman value is read from the right byte.
    reader.pos += size;
    return bitmap;
}

// The region is held packed and each symbol composed into it a row of words at a time.
PackedBitmap decodeTextRegion(const TextParams &p, CodedData &coded, HuffmanReader *reader)
{
    checkOperator(p.combOp);
    if (p.numInstances > 0x1000000)
        fail("too many symbol instances");
    PackedBitmap region = makePackedBitmap(p.width, p.height, p.defPixel, coded.work);

    // An empty result is the out-of-band value, which has a meaning of its own where this is used:
    // it ends a strip.
    auto value = [&](int slot, const HuffmanTablePtr &table) -> std::optional<int64_t> {
        return p.huff ? decodeHuffmanValue(*table, *reader) : decodeInteger(coded, slot);
    };
    // For fields where out-of-band has no meaning: Huffman data passes through requireValue,
    // arithmetic data counts it as 0.
    auto required = [&](int slot, const HuffmanTablePtr &table) -> int64_t {
        return p.huff ? requireValue(decodeHuffmanValue(*table, *reader)) : decodeInteger(coded, slot).value_or(0);
    };
    const std::vector<PackedPtr> &symbols = *p.symbols;
    const int64_t strips = int64_t(1) << p.logStrips;

    // The first value is negated and the loop then adds one more for each strip, the first
    // included: values 2 and 3 put the first strip at -2 + 3 = 1.
    int64_t stripT = -required(SlotIADT, p.tables.dt);
    if (p.numInstances < 1)
        return region;
    int64_t firstS = 0;
    int64_t placed = 0;
    while (placed < p.numInstances) {
        stripT += required(SlotIADT, p.tables.dt);
        // Relative to the first instance of the previous strip, not to its last one; that is why
        // firstS is kept apart from curS.
        firstS += required(SlotIAFS, p.tables.fs);
        int64_t curS = firstS;
        for (;;) {
            int64_t curT = 0;
            // With strips of one position there is no offset in the stream, so nothing may be
            // read.
            if (strips > 1)
                curT = p.huff ? int64_t(reader->readBits(p.logStrips)) : decodeInteger(coded, SlotIAIT).value_or(0);
            // With strips of 4, strip 3 and offset 2 give t = 4 * 3 + 2 = 14.
            const int64_t t = strips * stripT + curT;

            int64_t id;
            if (!p.huff) {
                id = decodeIaid(coded, p.symCodeLen);
            } else if (p.tables.symbolId) {
                const std::optional<int64_t> v = decodeHuffmanValue(*p.tables.symbolId, *reader);
                if (!v)
                    fail("invalid symbol id");
                id = *v;
            } else {
                id = int64_t(reader->readBits(p.symCodeLen));
            }
            // Also rejects every ID when there are no symbols, and the IDs past the symbol count
            // that a run in the symbol ID table may have created.
            if (id < 0 || id >= int64_t(symbols.size()))
                fail("invalid symbol id");
            const PackedBitmap *symbol = symbols[size_t(id)].get();
            requireRows(symbol);

            // Owns the refined pixels that instance may point to, so it has to live until the
            // instance is composed.
            PackedBitmap refined;
            const PackedBitmap *instance = symbol;
            int64_t r = 0;
            if (p.refine)
                r = p.huff ? reader->readBit() : decodeInteger(coded, SlotIARI).value_or(0);
            // The refined size and offsets are coded as differences from the symbol, so the symbol
            // itself serves as the reference and is left unchanged for later instances.
            if (r) {
                const int64_t rdw = required(SlotIARDW, p.tables.rdw);
                const int64_t rdh = required(SlotIARDH, p.tables.rdh);
                const int64_t rdx = required(SlotIARDX, p.tables.rdx);
                const int64_t rdy = required(SlotIARDY, p.tables.rdy);
                const int64_t w = symbol->width + rdw;
                const int64_t h = symbol->height + rdh;
                // Half the size difference centres the reference in the new bitmap before rdx is
                // added. The shift rounds down: rdw 3 gives 1, rdw -3 gives -2.
                const int64_t dx = (rdw >> 1) + rdx;
                const int64_t dy = (rdh >> 1) + rdy;
                if (p.huff) {
                    // The byte size comes after the four differences and before the byte-aligned
                    // refinement data, so it has to be read here.
                    const int64_t size = requireValue(decodeHuffmanValue(*p.tables.rsize, *reader));
                    refined = packBitmap(
                        refineWithOwnData(w, h, p.rTemplate, symbol, dx, dy, p.rAt, *reader, size, coded));
                } else {
                    refined = packBitmap(decodeRefinement(w, h, p.rTemplate, symbol, dx, dy, false, p.rAt,
                                                          coded.decoder(), coded.slot(SlotGR), coded.work));
                }
                instance = &refined;
            }
            const int64_t w = instance->width, h = instance->height;
            int64_t left, top;
            if (!p.transposed) {
                // This holds for right-hand corners too: advancing S by w - 1 first and then
                // stepping back from the right edge by w - 1 gives the same column.
                left = curS;
                // For a bottom corner t is the last row covered: t = 20 and h = 10 give top = 11,
                // rows 11 to 20.
                top = (p.refCorner == 1 || p.refCorner == 3) ? t : t - h + 1;
            } else {
                // Transposed, S runs down the page and T across it, so the corner's left or right
                // side now decides how t is used.
                top = curS;
                left = (p.refCorner == 0 || p.refCorner == 1) ? t : t - w + 1;
            }
            // Leaves curS on the instance's last column (or row when transposed). A symbol 8 wide
            // at 10 ends at 17, and a following distance of 2 with no offset puts the next one at
            // 19.
            curS += (p.transposed ? h : w) - 1;
            // An empty instance paints nothing, but it still counts as placed and has already
            // moved curS by its size less 1.
            if (w > 0 && h > 0) {
                chargeWork(coded.work, w * h);
                composePacked(region, *instance, left, top, p.combOp, coded.work);
            }
            ++placed;
            // Read even after the last instance: the stream holds the strip's end there, and an
            // aggregate symbol's caller goes on decoding from the same stream.
            const std::optional<int64_t> ids = value(SlotIADS, p.tables.ds);
            if (placed >= p.numInstances)
                return region;
            // Out-of-band ends the strip; the outer loop then reads a new strip position and first
            // S.
            if (!ids)
                break;
            curS += *ids + p.dsOffset;
        }
    }
    return region;
}

// T.88 6.5.5 for one symbol dictionary.
struct DictParams {
    bool huff = false, refAgg = false;
    int64_t numNew = 0;
    int sdTemplate = 0, sdrTemplate = 0;
    std::vector<AtPixel> at, refAt;
    // Set for Huffman coding only, null otherwise.
    HuffmanTablePtr dh, dw, bmSize, aggInst;
};

// Symbols are held packed: they are only composed into regions (and read as refinement references).
std::vector<PackedPtr> decodeSymbolDictionary(const DictParams &p, const std::vector<PackedPtr> &input,
                                              CodedData &coded, HuffmanReader *reader)
{
    if (p.numNew > int64_t(kMaxSymbols) || input.size() + uint64_t(p.numNew) > kMaxSymbols)
        fail("too many symbols");
    const uint64_t total = input.size() + uint64_t(p.numNew);
    // Counts the symbols still to come as well, so the ID length stays the same through the whole
    // dictionary: 5 input and 3 new symbols give 3 bits from the start.
    int symCodeLen = codeLength(total);
    // Huffman IDs take at least one bit, even when there is just one symbol.
    if (p.huff)
        symCodeLen = std::max(symCodeLen, 1);

    std::vector<PackedPtr> all = input; // input symbols, then the new ones as they come
    auto newCount = [&]() { return int64_t(all.size() - input.size()); };
    auto value = [&](int slot, const HuffmanTablePtr &table) -> std::optional<int64_t> {
        return p.huff ? decodeHuffmanValue(*table, *reader) : decodeInteger(coded, slot);
    };

    int64_t hcHeight = 0;
    int emptyClasses = 0;
    while (newCount() < p.numNew) {
        // Heights are coded as differences from the previous class, so hcHeight carries over,
        // while the widths below start again from 0 in each class.
        hcHeight += value(SlotIADH, p.dh).value_or(0);
        int64_t symWidth = 0, totWidth = 0;
        const int64_t classStart = newCount();
        std::vector<int64_t> widths;
        for (;;) {
            // Out-of-band ends the height class.
            const std::optional<int64_t> dw = value(SlotIADW, p.dw);
            if (!dw)
                break;
            // Tested after the read, because the class holding the last symbol still has its end
            // value in the stream; only a further width is an error.
            if (newCount() >= p.numNew)
                fail("too many symbols in symbol dictionary");
            // Each width is a difference from the one before: 5, 2, -1 make symbols 5, 7 and 6
            // wide, with totWidth 18.
            symWidth += *dw;
            totWidth += symWidth;
            // Huffman dictionaries note widths without making a bitmap for each: widths far past
            // any bitmap's end here, before the sums can overflow.
            constexpr int64_t kWidthBound = int64_t(1) << 40;
            if (symWidth > kWidthBound || totWidth > kWidthBound || symWidth < -kWidthBound || totWidth < -kWidthBound)
                fail("bitmap too large");
            if (p.huff && !p.refAgg) {
                widths.push_back(symWidth);
                // The empty entry keeps the index of each symbol fixed, and newCount right, until
                // the class's bitmap has been read.
                all.push_back(nullptr); // filled from the collective bitmap
                continue;
            }
            PackedBitmap bitmap;
            if (!p.refAgg) {
                bitmap = packBitmap(
                    decodeGenericRegion(false, symWidth, hcHeight, p.sdTemplate, false, nullptr, p.at, coded));
            } else {
                int64_t instances;
                if (p.huff) {
                    instances = requireValue(decodeHuffmanValue(*p.aggInst, *reader));
                    if (instances < 1)
                        fail("invalid number of aggregated symbols");
                } else {
                    // Zero or less is not refused here, unlike in the Huffman branch: it takes the
                    // single-symbol path below, as 1 does.
                    instances = decodeInteger(coded, SlotIAAI).value_or(0);
                }
                if (instances > 1) {
                    // The new symbol is drawn as a small text region of its own size. Fields not
                    // set keep their defaults: strips of 1, no S offset, operator 0 and a
                    // background of 0. The symbol ID table stays null, so Huffman IDs are
                    // symCodeLen plain bits.
                    TextParams t;
                    t.huff = p.huff;
                    t.refine = true;
                    t.width = symWidth;
                    t.height = hcHeight;
                    t.numInstances = instances;
                    // Includes the new symbols decoded so far, so an aggregate can use earlier
                    // ones from this dictionary. The result is appended only after the call
                    // returns, so the vector does not change under it.
                    t.symbols = &all;
                    t.symCodeLen = symCodeLen;
                    t.refCorner = 1;
                    t.rTemplate = p.sdrTemplate;
                    t.rAt = p.refAt;
                    if (p.huff) {
                        t.tables.fs = standardHuffmanTable(6);
                        t.tables.ds = standardHuffmanTable(8);
                        t.tables.dt = standardHuffmanTable(11);
                        t.tables.rdw = t.tables.rdh = t.tables.rdx = t.tables.rdy = standardHuffmanTable(15);
                        t.tables.rsize = standardHuffmanTable(1);
                    }
                    bitmap = decodeTextRegion(t, coded, reader);
                } else if (p.huff) {
                    // A single refined symbol has a shorter form: ID, two offsets and the data
                    // size, without strip positions or size differences, since the symbol's width
                    // and height are known already.
                    const int64_t id = int64_t(reader->readBits(symCodeLen));
                    const int64_t rdx = requireValue(decodeHuffmanValue(*standardHuffmanTable(15), *reader));
                    const int64_t rdy = requireValue(decodeHuffmanValue(*standardHuffmanTable(15), *reader));
                    const int64_t size = requireValue(decodeHuffmanValue(*standardHuffmanTable(1), *reader));
                    // The bound is what has been decoded so far, not the final total, so a symbol
                    // cannot refer to itself or to a later one.
                    if (id < 0 || id >= int64_t(all.size()))
                        fail("invalid symbol id");
                    bitmap = packBitmap(refineWithOwnData(symWidth, hcHeight, p.sdrTemplate, all[size_t(id)].get(), rdx,
                                                          rdy, p.refAt, *reader, size, coded));
                } else {
                    const int64_t id = decodeIaid(coded, symCodeLen);
                    const int64_t rdx = decodeInteger(coded, SlotIARDX).value_or(0);
                    const int64_t rdy = decodeInteger(coded, SlotIARDY).value_or(0);
                    if (id < 0 || id >= int64_t(all.size()))
                        fail("missing reference bitmap");
                    bitmap = packBitmap(decodeRefinement(symWidth, hcHeight, p.sdrTemplate, all[size_t(id)].get(), rdx,
                                                         rdy, false, p.refAt, coded.decoder(), coded.slot(SlotGR),
                                                         coded.work));
                }
            }
            // Shared and constant, so input lists, exports and later dictionaries can hold the
            // same bitmap without copying its pixels.
            all.push_back(std::make_shared<const PackedBitmap>(std::move(bitmap)));
        }
        // A class without symbols brings the outer loop no nearer its end, so a long row of them
        // is cut off. Any symbol resets the count.
        if (newCount() == classStart) {
            if (++emptyClasses > 0x10000)
                fail("too many empty height classes");
        } else {
            emptyClasses = 0;
        }
        // The class's symbols were coded side by side in one bitmap, which follows the widths. Its
        // size is read even when the class is empty.
        if (p.huff && !p.refAgg) {
            const int64_t bmSize = decodeHuffmanValue(*p.bmSize, *reader).value_or(0);
            reader->alignToByte();
            Bitmap collective;
            // Size 0 means uncompressed pixels, one bit each, with every row starting on a byte
            // boundary.
            if (bmSize == 0) {
                collective = makeBitmap(totWidth, hcHeight, coded.work);
                for (int64_t y = 0; y < collective.height; ++y) {
                    uint8_t *row = collective.row(y);
                    for (int64_t x = 0; x < collective.width; ++x)
                        row[x] = uint8_t(reader->readBit());
                    reader->alignToByte();
                }
            } else {
                if (bmSize < 0 || bmSize > reader->end - reader->pos)
                    fail("unexpected end of data");
                // A reader of its own keeps the MMR decoder within bmSize bytes. The outer reader
                // then skips exactly that many, wherever the MMR data really ended.
                HuffmanReader sub{reader->chunk, reader->pos, reader->pos + bmSize};
                collective = decodeGenericMmr(sub, totWidth, hcHeight, false, coded.work);
                reader->pos += bmSize;
            }
            // A lone symbol is as wide as the whole bitmap, so no cutting is needed.
            if (widths.size() == 1) {
                all[input.size() + size_t(classStart)] = std::make_shared<const PackedBitmap>(packBitmap(collective));
            } else {
                int64_t x = 0;
                for (size_t i = 0; i < widths.size(); ++i) {
                    // Widths 5, 7 and 6 take columns 0 to 4, 5 to 11 and 12 to 17, in the order
                    // the entries were reserved.
                    all[input.size() + size_t(classStart) + i] = std::make_shared<const PackedBitmap>(
                        packBitmap(cutBitmapColumns(collective, x, x + widths[i], coded.work)));
                    x += widths[i];
                }
            }
        }
    }

    // Export flags: alternating runs, not exported first.
    std::vector<uint8_t> exported(all.size(), 0);
    uint64_t i = 0;
    uint8_t flag = 0;
    int emptyRuns = 0;
    while (i < all.size()) {
        // With 6 symbols, runs of 2, 3 and 1 export those at index 2, 3 and 4. With no symbols at
        // all, no run is read.
        const int64_t run = p.huff ? decodeHuffmanValue(*standardHuffmanTable(1), *reader).value_or(0)
                                   : decodeInteger(coded, SlotIAEX).value_or(0);
        if (run < 0)
            fail("invalid export run length");
        // An empty run only flips the flag, which is how the very first symbol can be exported. As
        // it makes no progress, the number in a row is limited.
        if (run == 0) {
            if (++emptyRuns > 0x10000)
                fail("too many empty export runs");
        } else {
            emptyRuns = 0;
        }
        // A run past the last symbol is cut to what is left, which also ends the loop.
        const uint64_t n = std::min<uint64_t>(uint64_t(run), all.size() - i);
        std::fill(exported.begin() + int64_t(i), exported.begin() + int64_t(i + n), flag);
        i += n;
        flag ^= 1;
    }
    std::vector<PackedPtr> out;
    // Exports keep their order, input symbols before new ones; the symbol IDs of later segments
    // depend on it.
    for (size_t k = 0; k < all.size(); ++k)
        if (exported[k])
            out.push_back(all[k]);
    return out;
}

// Maps a selector to a standard table number, where 0 marks a value not allowed, or to a custom
// table. With {4, 5, 0}, selectors 0 and 1 give tables 4 and 5, 2 fails and 3 is custom; with a
// single entry, 1 is custom. Each custom choice takes the next table among the referred segments,
// so calls must follow the order of the header fields and share one customIndex.
HuffmanTablePtr selectTable(int selector, const char *name, std::initializer_list<int> standards, size_t &customIndex,
                            const SegmentData &seg, const DecodeState &state)
{
    const std::vector<int> s(standards);
    if (selector == 3 || (s.size() == 1 && selector == 1))
        return customHuffmanTable(customIndex++, seg.referredTo, state);
    if (selector >= int(s.size()) || s[size_t(selector)] == 0)
        fail(std::string("invalid Huffman ") + name + " selector");
    return standardHuffmanTable(s[size_t(selector)]);
}

} // namespace

void decodeSymbolDictionarySegment(DecodeState &state, const SegmentData &seg)
{
    const Chunk &chunk = seg.chunk;
    const uint32_t flags = chunk.u16(seg.start);
    DictParams p;
    p.huff = flags & 1;
    p.refAgg = flags & 2;
    const int dhSel = int((flags >> 2) & 3), dwSel = int((flags >> 4) & 3);
    const int bmSel = int((flags >> 6) & 1), aggSel = int((flags >> 7) & 1);
    const bool contextUsed = flags & 0x100, contextRetained = flags & 0x200;
    p.sdTemplate = int((flags >> 10) & 3);
    p.sdrTemplate = int((flags >> 12) & 1);
    int64_t cursor = seg.start + 2;
    if (!p.huff)
        p.at = readAtPixels(chunk, cursor, p.sdTemplate == 0 ? 4 : 1);
    if (p.refAgg && p.sdrTemplate == 0)
        p.refAt = readAtPixels(chunk, cursor, 2);
    chunk.u32(cursor); // SDNUMEXSYMS: the export flags alone decide
    p.numNew = chunk.u32(cursor + 4);
    cursor += 8;

    std::optional<HuffmanReader> reader;
    if (p.huff) {
        size_t custom = 0;
        p.dh = selectTable(dhSel, "DH", {4, 5, 0}, custom, seg, state);
        p.dw = selectTable(dwSel, "DW", {2, 3, 0}, custom, seg, state);
        p.bmSize = selectTable(bmSel, "BMSIZE", {1}, custom, seg, state);
        p.aggInst = selectTable(aggSel, "AGGINST", {1}, custom, seg, state);
        reader = HuffmanReader{chunk, cursor, std::min(seg.end, chunk.size)};
    }
    // Set before the symbols are decoded; text regions test this flag separately from looking a
    // dictionary up by its number.
    state.symbolDictSeen = true;

    std::vector<PackedPtr> input;
    std::optional<uint64_t> lastDict;
    // Symbol IDs count through the referred dictionaries in this order. Referred segments without
    // symbols, such as custom tables, are passed over.
    for (uint64_t number : seg.referredTo) {
        const auto it = state.symbols.find(number);
        if (it == state.symbols.end())
            continue;
        if (input.size() + it->second.size() > kMaxSymbols)
            fail("too many symbols");
        input.insert(input.end(), it->second.begin(), it->second.end());
        lastDict = number;
    }

    // Needed in Huffman mode too: the values then come from reader, but refinement takes its
    // contexts and work counter from here.
    CodedData coded{chunk, cursor, seg.end, state.work};
    // Huffman coding without refinement uses no adaptive contexts, so there is nothing to reuse or
    // retain.
    const bool arithmetic = !p.huff || p.refAgg;
    if (arithmetic && contextUsed) {
        // Contexts come from the last referred dictionary only. Having no dictionary and having
        // one that kept nothing end in the same failure.
        const auto it = lastDict ? state.retained.find(*lastDict) : state.retained.end();
        if (it == state.retained.end())
            fail("bitmap coding context used, but not retained");
        const RetainedContexts &r = it->second;
        auto sameAt = [](const std::vector<AtPixel> &a, const std::vector<AtPixel> &b) {
            return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](AtPixel x, AtPixel y) {
                       return x.x == y.x && x.y == y.y;
                   });
        };
        // A context's index is formed from the pixels that the template and the adaptive pixels
        // select, so statistics gathered under other settings would belong to different pixel
        // patterns.
        if (r.huff != p.huff || r.refAgg != p.refAgg || r.sdTemplate != p.sdTemplate || r.sdrTemplate != p.sdrTemplate
            || !sameAt(r.at, p.at) || !sameAt(r.refAt, p.refAt))
            fail("reused bitmap coding context does not match");
        // Has to come before decoding, which starts from these statistics and goes on adapting
        // them. The copies leave the retained set itself unchanged for other dictionaries.
        std::copy(r.gb.begin(), r.gb.end(), coded.slot(SlotGB).begin());
        std::copy(r.gr.begin(), r.gr.end(), coded.slot(SlotGR).begin());
    }

    std::vector<PackedPtr> exported = decodeSymbolDictionary(p, input, coded, reader ? &*reader : nullptr);

    if (arithmetic && contextRetained) {
        // One byte per context of the template: 16, 13, 10 and 10 context pixels. Only that part
        // of the slot is kept; refinement likewise has 13 or 10 pixels, hence 8192 or 1024.
        static constexpr size_t kGbSizes[4] = {1 << 16, 1 << 13, 1 << 10, 1 << 10};
        RetainedContexts r;
        r.huff = p.huff;
        r.refAgg = p.refAgg;
        r.sdTemplate = p.sdTemplate;
        r.sdrTemplate = p.sdrTemplate;
        r.at = p.at;
        r.refAt = p.refAt;
        const std::vector<uint8_t> &gb = coded.slot(SlotGB);
        const std::vector<uint8_t> &gr = coded.slot(SlotGR);
        r.gb.assign(gb.begin(), gb.begin() + int64_t(kGbSizes[p.sdTemplate]));
        r.gr.assign(gr.begin(), gr.begin() + (p.sdrTemplate == 0 ? 8192 : 1024));
        // A segment number seen before replaces its old contexts, so their bytes leave the total
        // before the 64 MiB limit is tested.
        const auto old = state.retained.find(seg.number);
        if (old != state.retained.end())
            state.retainedBytes -= old->second.gb.size() + old->second.gr.size();
        if (state.retainedBytes + r.gb.size() + r.gr.size() > 0x4000000)
            fail("too many retained coding contexts");
        state.retainedBytes += r.gb.size() + r.gr.size();
        state.retained[seg.number] = std::move(r);
    }
    state.symbols[seg.number] = std::move(exported);
}

void decodeTextRegionSegment(DecodeState &state, const SegmentData &seg)
{
    const Chunk &chunk = seg.chunk;
    const RegionInfo info = readRegionInfo(chunk, seg.start);
    // The region information takes the first 17 bytes; these flags take two more, so the cursor
    // starts at 19.
    const uint32_t flags = chunk.u16(seg.start + 17);
    TextParams p;
    p.huff = flags & 1;
    p.refine = flags & 2;
    p.logStrips = int((flags >> 2) & 3);
    p.refCorner = int((flags >> 4) & 3);
    p.transposed = flags & 0x40;
    p.combOp = int((flags >> 7) & 3);
    p.defPixel = int((flags >> 9) & 1);
    p.dsOffset = int((flags >> 10) & 31);
    // A signed 5-bit field: 15 stays 15, 16 becomes -16 and 31 becomes -1.
    if (p.dsOffset > 15)
        p.dsOffset -= 32;
    p.rTemplate = int((flags >> 15) & 1);
    int64_t cursor = seg.start + 19;
    uint32_t hflags = 0;
    if (p.huff) {
        hflags = chunk.u16(cursor);
        cursor += 2;
    }
    if (p.refine && p.rTemplate == 0)
        p.rAt = readAtPixels(chunk, cursor, 2);
    p.numInstances = chunk.u32(cursor);
    cursor += 4;

    std::vector<PackedPtr> symbols;
    for (uint64_t number : seg.referredTo) {
        // Tested only when the segment refers to something; without references the region goes on
        // with an empty symbol list.
        if (!state.symbolDictSeen)
            fail("no symbol dictionary");
        const auto it = state.symbols.find(number);
        if (it == state.symbols.end())
            continue;
        if (symbols.size() + it->second.size() > kMaxSymbols)
            fail("too many symbols");
        symbols.insert(symbols.end(), it->second.begin(), it->second.end());
    }
    p.symbols = &symbols;
    // Used for arithmetic IDs only; in Huffman mode the IDs are read through the table built
    // below.
    p.symCodeLen = codeLength(symbols.size());
    p.width = int64_t(info.width);
    p.height = int64_t(info.height);

    std::optional<HuffmanReader> reader;
    if (p.huff) {
        reader = HuffmanReader{chunk, cursor, std::min(seg.end, chunk.size)};
        // The symbol ID table: 35 run-code lengths, then the code length of every symbol.
        std::vector<HuffmanLine> runLines;
        for (int i = 0; i < 35; ++i)
            runLines.push_back({i, int(reader->readBits(4)), 0, false, false});
        const HuffmanTable runTable = buildHuffmanTable(runLines, state.work);
        std::vector<HuffmanLine> idLines;
        idLines.reserve(symbols.size());
        // Lengths are listed in symbol order, the index being the ID. The last run may pass the
        // symbol count; decodeTextRegion refuses the extra IDs.
        while (idLines.size() < symbols.size()) {
            const int64_t code = requireValue(decodeHuffmanValue(runTable, *reader));
            // Codes 0 to 31 are a code length themselves; a symbol of length 0 gets no code.
            if (code < 32) {
                idLines.push_back({int64_t(idLines.size()), int(code), 0, false, false});
            } else if (code == 32) {
                if (idLines.empty())
                    fail("no previous value in symbol ID table");
                const int previous = idLines.back().prefLen;
                // Repeats the previous length 3 to 6 times.
                const uint64_t n = 3 + reader->readBits(2);
                for (uint64_t k = 0; k < n; ++k)
                    idLines.push_back({int64_t(idLines.size()), previous, 0, false, false});
            } else {
                // Runs of length 0: code 33 gives 3 to 10 of them, code 34 gives 11 to 138.
                const uint64_t n = code == 33 ? 3 + reader->readBits(3) : 11 + reader->readBits(7);
                for (uint64_t k = 0; k < n; ++k)
                    idLines.push_back({int64_t(idLines.size()), 0, 0, false, false});
            }
        }
        // The table ends on a byte boundary, and the same reader then goes on with the region's
        // data.
        reader->alignToByte();
        p.tables.symbolId = std::make_shared<const HuffmanTable>(buildHuffmanTable(idLines, state.work));
        // Counts the custom tables used so far, so the selections below have to stay in this
        // order.
        size_t custom = 0;
        p.tables.fs = selectTable(int(hflags & 3), "FS", {6, 7, 0}, custom, seg, state);
        p.tables.ds = selectTable(int((hflags >> 2) & 3), "DS", {8, 9, 10}, custom, seg, state);
        p.tables.dt = selectTable(int((hflags >> 4) & 3), "DT", {11, 12, 13}, custom, seg, state);
        if (p.refine) {
            p.tables.rdw = selectTable(int((hflags >> 6) & 3), "RDW", {14, 15, 0}, custom, seg, state);
            p.tables.rdh = selectTable(int((hflags >> 8) & 3), "RDH", {14, 15, 0}, custom, seg, state);
            p.tables.rdx = selectTable(int((hflags >> 10) & 3), "RDX", {14, 15, 0}, custom, seg, state);
            p.tables.rdy = selectTable(int((hflags >> 12) & 3), "RDY", {14, 15, 0}, custom, seg, state);
            p.tables.rsize = selectTable(int((hflags >> 14) & 1), "RSIZE", {1}, custom, seg, state);
        }
    }
    CodedData coded{chunk, cursor, seg.end, state.work};
    const PackedBitmap region = decodeTextRegion(p, coded, reader ? &*reader : nullptr);
    // Type 4 is the intermediate text region of T.88, which is held for later use instead of being
    // drawn at once.
    keepOrComposeRegion(state, seg.type == 4, seg.number, info, region);
}

} // namespace teskpdf::jbig2
