// JBIG2 pattern dictionaries and halftone regions, with gray-scale image decoding.
#include "engine/codecs/jbig2_internal.h"

#include <algorithm>

namespace teskpdf::jbig2 {
namespace {

// Decodes a pattern dictionary into equal-sized bitmaps cut from one wide bitmap, and paints a
// halftone region by placing those bitmaps on a grid that may be skewed. The dictionary is stored
// in DecodeState under its segment number, and a region looks it up there, so the dictionary has
// to be decoded first. For a region, bit planes are read from the coded data and merged into one
// pattern index a cell, then each cell's pattern is composed onto the region. Both steps charge
// the shared WorkCounter.
constexpr int64_t kGridLimit = 0x10000000;

// Gray-scale values held in 1, 2 or 4 bytes a cell, as the bits per pixel need.
class GrayValues {
public:
    GrayValues(int64_t cells, int bpp, WorkCounter *work) : bytes_(bpp <= 8 ? 1 : bpp <= 16 ? 2 : 4)
    {
        // Charged before the vector is sized, so a grid past the memory limit fails without being
        // allocated.
        chargeMemory(work, uint64_t(cells) * uint64_t(bytes_));
        if (bytes_ == 1)
            v8_.assign(size_t(cells), 0);
        else if (bytes_ == 2)
            v16_.assign(size_t(cells), 0);
        else
            v32_.assign(size_t(cells), 0);
    }
    uint32_t get(int64_t i) const
    {
        return bytes_ == 1 ? v8_[size_t(i)] : bytes_ == 2 ? v16_[size_t(i)] : v32_[size_t(i)];
    }
    void orBit(int64_t i, uint32_t bit)
    {
        if (bytes_ == 1)
            v8_[size_t(i)] = uint8_t(v8_[size_t(i)] | bit);
        else if (bytes_ == 2)
            v16_[size_t(i)] = uint16_t(v16_[size_t(i)] | bit);
        else
            v32_[size_t(i)] |= bit;
    }

private:
    // Selects the one vector that is filled; the other two stay empty.
    int bytes_;
    std::vector<uint8_t> v8_;
    std::vector<uint16_t> v16_;
    std::vector<uint32_t> v32_;
};

// Grid cell position in 1/256 pixel steps, computed in wrapping signed 32-bit arithmetic.
inline int32_t cellCoord(int64_t base, int64_t a, int64_t b, int64_t c, int64_t d)
{
    // Unsigned arithmetic wraps, where signed overflow would be undefined. A negative factor such
    // as -n still gives the right low 32 bits.
    const uint32_t v = uint32_t(base) + uint32_t(a) * uint32_t(b) + uint32_t(c) * uint32_t(d);
    // The shift drops the 8 fraction bits and rounds down: 3584 gives 14, and -1 gives -1, not 0.
    return int32_t(v) >> 8;
}

struct HalftoneParams {
    bool mmr = false;
    int templateId = 0;
    int64_t width = 0, height = 0;
    int defPixel = 0;
    bool enableSkip = false;
    int combOp = 0;
    int64_t hgw = 0, hgh = 0, hgx = 0, hgy = 0, hrx = 0, hry = 0;
};

Bitmap decodeHalftoneRegion(const HalftoneParams &p, const std::vector<BitmapPtr> *patterns, CodedData &coded)
{
    checkOperator(p.combOp);
    Bitmap region = makeBitmap(p.width, p.height, coded.work);
    if (p.defPixel)
        std::fill(region.pixels.begin(), region.pixels.end(), uint8_t(1));
    // The pointer is null when the segment referred to has no stored patterns.
    if (!patterns || patterns->empty())
        fail("pattern dictionary missing");
    requireRows((*patterns)[0].get());
    const int64_t hpw = (*patterns)[0]->width, hph = (*patterns)[0]->height;
    const int64_t numPats = int64_t(patterns->size());
    int bpp = 0;
    // Smallest bit count that can number the patterns: 1 pattern needs 0 bits, 5 need 3, 16 need
    // 4.
    while ((int64_t(1) << bpp) < numPats)
        ++bpp;
    std::vector<AtPixel> at;
    if (!p.mmr) {
        at.push_back(p.templateId <= 1 ? AtPixel{3, -1} : AtPixel{2, -1});
        if (p.templateId == 0) {
            at.push_back({-3, -1});
            at.push_back({2, -2});
            at.push_back({-2, -2});
        }
    }
    // The sides are tested before their product, since two sides near 2^32 would overflow int64_t
    // when multiplied.
    if (p.hgw > kGridLimit || p.hgh > kGridLimit || p.hgw * p.hgh > kGridLimit || p.hgw * p.hgh * bpp > kGridLimit)
        fail("halftone grid too large");

    Bitmap skip;
    // Marks cells whose pattern would lie wholly outside the region. Skipped cells have no coded
    // decision in JBIG2, so the mask has to use the same positions as the painting loop below. The
    // MMR path takes no mask.
    if (p.enableSkip && !p.mmr) {
        skip = makeBitmap(p.hgw, p.hgh, coded.work);
        for (int64_t m = 0; m < p.hgh; ++m) {
            for (int64_t n = 0; n < p.hgw; ++n) {
                const int64_t x = cellCoord(p.hgx, m, p.hry, n, p.hrx);
                const int64_t y = cellCoord(p.hgy, m, p.hrx, -n, p.hry);
                if (x + hpw <= 0 || x >= p.width || y + hph <= 0 || y >= p.height)
                    skip.row(m)[n] = 1;
            }
        }
    }

    const int64_t cells = p.hgw * p.hgh;
    // With a single pattern bpp is 0: nothing is stored, no plane is read and each cell uses
    // pattern 0.
    GrayValues gray(bpp > 0 ? cells : 0, std::max(bpp, 1), coded.work);
    // Made once for all planes, because each MMR plane starts where the previous one left the
    // reader. Arithmetic planes carry their decoder and contexts on in `coded` instead.
    HuffmanReader reader{coded.chunk, coded.start, std::min(coded.end, coded.chunk.size)};
    for (int j = bpp - 1; j >= 0; --j) {
        const Bitmap plane = p.mmr ? decodeGenericMmr(reader, p.hgw, p.hgh, true, coded.work)
                                   : decodeGenericRegion(false, p.hgw, p.hgh, p.templateId, false,
                                                         p.enableSkip ? &skip : nullptr, at, coded);
        for (int64_t i = 0; i < cells; ++i) {
            // Planes are Gray coded, top bit first, so each bit is XORed with the decoded bit
            // above it. Plane bits 1, 1, 0 give 1, 0, 0, which is index 4. The top plane has no
            // bit above and is taken as it is.
            const uint32_t higher = j < bpp - 1 ? (gray.get(i) >> (j + 1)) & 1 : 0;
            if (plane.pixels[size_t(i)] ^ higher)
                gray.orBit(i, uint32_t(1) << j);
        }
    }

    for (int64_t m = 0; m < p.hgh; ++m) {
        for (int64_t n = 0; n < p.hgw; ++n) {
            // Charged ahead of the test below, so cells that paint nothing count towards the work
            // limit too.
            chargeWork(coded.work, hpw * hph);
            const int64_t x = cellCoord(p.hgx, m, p.hry, n, p.hrx);
            const int64_t y = cellCoord(p.hgy, m, p.hrx, -n, p.hry);
            if (x >= p.width || x + hpw <= 0 || y >= p.height || y + hph <= 0 || hpw <= 0 || hph <= 0)
                continue;
            const uint32_t g = bpp > 0 ? gray.get(m * p.hgw + n) : 0;
            // Rounding up to whole bits leaves indexes without a pattern: 5 patterns use 3 bits,
            // so 5 to 7 fail here.
            if (int64_t(g) >= numPats)
                fail("invalid pattern index");
            composeBitmap(region, *(*patterns)[g], x, y, p.combOp, coded.work);
        }
    }
    return region;
}

} // namespace

void decodePatternDictionarySegment(DecodeState &state, const SegmentData &seg)
{
    const Chunk &chunk = seg.chunk;
    const uint32_t flags = chunk.u8(seg.start);
    const bool mmr = flags & 1;
    const int templateId = int((flags >> 1) & 3);
    const int64_t hdpw = chunk.u8(seg.start + 1);
    const int64_t hdph = chunk.u8(seg.start + 2);
    const int64_t grayMax = chunk.u32(seg.start + 3);
    state.patternDictSeen = true;
    // grayMax is the largest index, so the count is one more; int64_t keeps the sum from wrapping
    // at 0xFFFFFFFF.
    if (grayMax + 1 > 0x100000)
        fail("too many patterns");
    std::vector<AtPixel> at;
    if (!mmr) {
        // Points one pattern width to the left, at the same column of the neighbouring pattern in
        // the collective bitmap.
        at.push_back({int(-hdpw), 0});
        if (templateId == 0) {
            at.push_back({-3, -1});
            at.push_back({2, -2});
            at.push_back({-2, -2});
        }
    }
    CodedData coded{chunk, seg.start + 7, seg.end, state.work};
    const Bitmap collective = decodeGenericRegion(mmr, hdpw * (grayMax + 1), hdph, templateId, false, nullptr, at,
                                                  coded);
    std::vector<BitmapPtr> patterns;
    // Pattern g takes columns g * hdpw up to but not including (g + 1) * hdpw: with width 8,
    // pattern 2 is columns 16 to 23.
    for (int64_t g = 0; g <= grayMax; ++g)
        patterns.push_back(
            std::make_shared<const Bitmap>(cutBitmapColumns(collective, g * hdpw, (g + 1) * hdpw, state.work)));
    state.patterns[seg.number] = std::move(patterns);
}

void decodeHalftoneRegionSegment(DecodeState &state, const SegmentData &seg)
{
    const Chunk &chunk = seg.chunk;
    const RegionInfo info = readRegionInfo(chunk, seg.start);
    const uint32_t flags = chunk.u8(seg.start + 17);
    HalftoneParams p;
    // Flags 0x4C, for example, mean arithmetic coding, template 2, skipping on, operator 4
    // (REPLACE) and default pixel 0.
    p.mmr = flags & 1;
    p.templateId = int((flags >> 1) & 3);
    p.enableSkip = flags & 8;
    p.combOp = int((flags >> 4) & 7);
    p.defPixel = int((flags >> 7) & 1);
    p.hgw = chunk.u32(seg.start + 18);
    p.hgh = chunk.u32(seg.start + 22);
    // The grid origin is signed, so the grid may start left of or above the region; the two step
    // values are unsigned 16-bit.
    p.hgx = int32_t(chunk.u32(seg.start + 26));
    p.hgy = int32_t(chunk.u32(seg.start + 30));
    p.hrx = chunk.u16(seg.start + 34);
    p.hry = chunk.u16(seg.start + 36);
    p.width = int64_t(info.width);
    p.height = int64_t(info.height);
    if (!state.patternDictSeen)
        fail("no pattern dictionary");
    const std::vector<BitmapPtr> *patterns = nullptr;
    // Just the first segment referred to is looked up; if it isn't found, the null pointer makes
    // decodeHalftoneRegion fail.
    if (!seg.referredTo.empty()) {
        const auto it = state.patterns.find(seg.referredTo[0]);
        if (it != state.patterns.end())
            patterns = &it->second;
    }
    CodedData coded{chunk, seg.start + 38, seg.end, state.work};
    Bitmap region = decodeHalftoneRegion(p, patterns, coded);
    keepOrComposeRegion(state, seg.type == 20, seg.number, info, std::move(region));
}

} // namespace teskpdf::jbig2
