// JBIG2 arithmetic decoding (T.88 Annex E, A.2, A.3), generic regions and generic refinement.
#include "engine/codecs/jbig2_internal.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

namespace teskpdf::jbig2 {
namespace {

// A template pixel and the context bit it feeds.
struct TemplatePixel {
    int x, y, bit;
};

// The nominal pixels of the generic templates in (y, x) order with their context bits; the
// entries with bit -1 are the adaptive pixels' places, filled from the segment. Each AT pixel
// keeps the context bit of its nominal place, wherever it is moved (as the recommendation's
// context numbering does, which typical prediction's fixed contexts rely on).
struct GenericTemplate {
    int bits;
    int atCount;
    std::vector<TemplatePixel> pixels; // nominal pixels
    std::vector<int> atBits;           // context bit of AT pixel i
};

const GenericTemplate &genericTemplate(int id)
{
    static const GenericTemplate templates[4] = {
        {16,
         4,
         {{-1, -2, 14},
          {0, -2, 13},
          {1, -2, 12},
          {-2, -1, 9},
          {-1, -1, 8},
          {0, -1, 7},
          {1, -1, 6},
          {2, -1, 5},
          {-4, 0, 3},
          {-3, 0, 2},
          {-2, 0, 1},
          {-1, 0, 0}},
         {4, 10, 11, 15}},
        {13,
         1,
         {{-1, -2, 12},
          {0, -2, 11},
          {1, -2, 10},
          {2, -2, 9},
          {-2, -1, 8},
          {-1, -1, 7},
          {0, -1, 6},
          {1, -1, 5},
          {2, -1, 4},
          {-3, 0, 2},
          {-2, 0, 1},
          {-1, 0, 0}},
         {3}},
        {10,
         1,
         {{-1, -2, 9},
          {0, -2, 8},
          {1, -2, 7},
          {-2, -1, 6},
          {-1, -1, 5},
          {0, -1, 4},
          {1, -1, 3},
          {-2, 0, 1},
          {-1, 0, 0}},
         {2}},
        {10,
         1,
         {{-3, -1, 9},
          {-2, -1, 8},
          {-1, -1, 7},
          {0, -1, 6},
          {1, -1, 5},
          {-4, 0, 3},
          {-3, 0, 2},
          {-2, 0, 1},
          {-1, 0, 0}},
         {4}},
    };
    return templates[id & 3];
}

constexpr uint32_t kSltpContext[4] = {0x9B25, 0x0795, 0x00E5, 0x0195};

// A run of template pixels in one row, side by side, feeding consecutive context bits: its bits
// are kept in a window that shifts by one pixel per column.
struct Window {
    int y;
    int x0;    // leftmost pixel offset
    int count; // pixels
    int lowBit;
};

// Whether the AT pixels of a template stand in their nominal places (where the context is a run
// of side-by-side pixels in each row).
bool isNominalTemplate(int templateId, const std::vector<AtPixel> &at)
{
    if (templateId == 0)
        return at.size() == 4 && at[0].x == 3 && at[0].y == -1 && at[1].x == -3 && at[1].y == -1 && at[2].x == 2
               && at[2].y == -2 && at[3].x == -2 && at[3].y == -2;
    return at.size() == 1 && at[0].x == (templateId == 1 ? 3 : 2) && at[0].y == -1;
}

// The context of a template with its AT pixels in their nominal places: a run of pixels of each
// row above (`count` pixels from column x + `left`, the leftmost in the highest of its bits, the
// rightmost in bit `low`) and this row's `current` pixels left of x in the lowest bits.
struct RowRuns {
    int count2, left2, low2; // row y-2 (none in template 3)
    int count1, left1, low1; // row y-1
    int current;
};

constexpr RowRuns kRowRuns[4] = {
    {5, -2, 11, 7, -3, 4, 4},
    {4, -1, 9, 6, -2, 3, 3},
    {3, -1, 7, 5, -2, 2, 2},
    {0, 0, 0, 6, -3, 4, 4},
};

// Templates 0-3 with the AT pixels in their nominal places. The two rows above are kept packed (8
// pixels a byte, the first in the high bit, a zero byte before each row and three after) and read
// as a 32-bit word per 8 pixels. The context stays in a register: after each pixel its runs move
// one place left (each dropping its leftmost pixel), and the next pixel of each row above and the
// decoded bit come in. Each row goes to emit(y, row) packed the same way, the bits past the width
// 0; rows are not kept beyond the two above.
template <int Template, typename Emit>
void decodeNominalTemplate(int64_t w, int64_t h, bool tpgdon, ArithDecoder &arith, uint8_t *contexts, Emit &&emit)
{
    constexpr RowRuns runs = kRowRuns[Template];
    // The context bits that stay, each run without its leftmost pixel, before the shift.
    constexpr uint32_t keep = (runs.count2 > 0 ? ((1u << (runs.count2 - 1)) - 1) << runs.low2 : 0)
                              | (((1u << (runs.count1 - 1)) - 1) << runs.low1) | ((1u << (runs.current - 1)) - 1);
    // Words of the rows above hold pixels 8k-8 .. 8k+23, pixel p of byte k's word in bit 23 - (p - 8k).
    // After pixel 8k+j the runs take pixel 8k+j+1+right of each row: a right shift by 22 - right
    // - j - low brings it to the run's lowest bit.
    constexpr int right2 = runs.left2 + runs.count2 - 1, right1 = runs.left1 + runs.count1 - 1;
    constexpr int shift2 = 22 - right2 - runs.low2, shift1 = 22 - right1 - runs.low1;
    static_assert(shift1 >= 7 && (runs.count2 == 0 || shift2 >= 7));
    ArithRegisters decoder(arith);
    const int64_t stride = (w + 7) / 8;
    const int64_t padded = stride + 4;
    std::vector<uint8_t> packed(size_t(3 * padded), 0);
    uint8_t *up2 = packed.data() + 1;
    uint8_t *up1 = up2 + padded;
    uint8_t *cur = up1 + padded;
    auto load32 = [](const uint8_t *b) {
        return (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | uint32_t(b[3]);
    };
    const int64_t whole = w / 8;
    const int tail = int(w % 8);
    int ltp = 0;
    for (int64_t y = 0; y < h; ++y) {
        if (tpgdon) {
            ltp ^= decoder.decodeBit(contexts, kSltpContext[Template]);
            if (ltp) { // the row above again (row 0: white)
                std::memcpy(cur, up1, size_t(stride));
                emit(y, static_cast<const uint8_t *>(cur));
                std::swap(up2, up1);
                std::swap(up1, cur);
                continue;
            }
        }
        decoder.charge(uint64_t(w));
        uint32_t v2 = load32(up2 - 1), v1 = load32(up1 - 1);
        // Pixel 0's context: pixel p of each run at bit 23 - p of the first word.
        uint32_t context = ((v1 >> (24 - runs.left1 - runs.low1 - runs.count1))
                            & (((1u << runs.count1) - 1) << runs.low1));
        if constexpr (runs.count2 > 0)
            context |= (v2 >> (24 - runs.left2 - runs.low2 - runs.count2)) & (((1u << runs.count2) - 1) << runs.low2);
        // Pixel j of byte k decoded: the context of the next pixel.
        auto next = [&](uint32_t bit, int j) {
            context = ((context & keep) << 1) | bit | ((v1 >> (shift1 - j)) & (1u << runs.low1));
            if constexpr (runs.count2 > 0)
                context |= (v2 >> (shift2 - j)) & (1u << runs.low2);
        };
        for (int64_t k = 0; k < whole; ++k) {
            v2 = load32(up2 + k - 1);
            v1 = load32(up1 + k - 1);
            uint32_t byte = 0;
            [&]<int... J>(std::integer_sequence<int, J...>)
            {
                ((byte = (byte << 1) | uint32_t(decoder.decodeUncharged(contexts, context)), next(byte & 1, J)), ...);
            }
            (std::make_integer_sequence<int, 8>{});
            cur[k] = uint8_t(byte);
        }
        if (tail) {
            v2 = load32(up2 + whole - 1);
            v1 = load32(up1 + whole - 1);
            uint32_t byte = 0;
            for (int j = 0; j < tail; ++j) {
                byte = (byte << 1) | uint32_t(decoder.decodeUncharged(contexts, context));
                next(byte & 1, j);
            }
            cur[whole] = uint8_t(byte << (8 - tail));
        }
        emit(y, static_cast<const uint8_t *>(cur));
        std::swap(up2, up1);
        std::swap(up1, cur);
    }
}

template <typename Emit>
void decodeNominal(int templateId, int64_t w, int64_t h, bool tpgdon, ArithDecoder &arith, uint8_t *contexts,
                   Emit &&emit)
{
    switch (templateId) {
    case 0: decodeNominalTemplate<0>(w, h, tpgdon, arith, contexts, emit); break;
    case 1: decodeNominalTemplate<1>(w, h, tpgdon, arith, contexts, emit); break;
    case 2: decodeNominalTemplate<2>(w, h, tpgdon, arith, contexts, emit); break;
    default: decodeNominalTemplate<3>(w, h, tpgdon, arith, contexts, emit); break;
    }
}

} // namespace

void ArithDecoder::workExceeded()
{
    fail("work limit exceeded (damaged data?)");
}

ArithDecoder::ArithDecoder(const Chunk &chunk, int64_t start, int64_t end, WorkCounter *work)
    : chunk_(chunk), pos_(start), end_(end), work_(work)
{
    c_ = uint64_t(start < end ? chunk_.byteAt(start) : 0xFF) << 16;
    ArithRegisters::byteIn(*this);
    c_ = (c_ << 7) & 0xFFFFFFFF;
    ct_ -= 7;
    a_ = 0x8000;
}

ArithDecoder &CodedData::decoder()
{
    if (!arith)
        arith.emplace(chunk, start, end, work);
    return *arith;
}

std::vector<uint8_t> &CodedData::slot(int index, size_t size)
{
    std::vector<uint8_t> &s = contextSlots[size_t(index)];
    if (s.size() < size)
        s.resize(size, 0);
    return s;
}

std::optional<int64_t> decodeInteger(CodedData &coded, int slotIndex)
{
    ArithDecoder &decoder = coded.decoder();
    uint8_t *cx = coded.slot(slotIndex, 512).data(); // PREV stays below 512
    uint32_t prev = 1;
    auto bit = [&]() {
        const int b = decoder.decodeBit(cx, prev);
        prev = prev < 256 ? ((prev << 1) | uint32_t(b)) : ((((prev << 1) | uint32_t(b)) & 511) | 256);
        return b;
    };
    auto bits = [&](int n) {
        int64_t v = 0;
        for (int i = 0; i < n; ++i)
            v = (v << 1) | bit();
        return v;
    };
    const int sign = bit();
    int64_t value;
    if (!bit())
        value = bits(2);
    else if (!bit())
        value = bits(4) + 4;
    else if (!bit())
        value = bits(6) + 20;
    else if (!bit())
        value = bits(8) + 84;
    else if (!bit())
        value = bits(12) + 340;
    else
        value = bits(32) + 4436;
    if (sign && value == 0)
        return std::nullopt;
    if (sign)
        value = -value;
    if (value > INT32_MAX || value < INT32_MIN)
        return std::nullopt;
    return value;
}

int64_t decodeIaid(CodedData &coded, int codeLength)
{
    ArithDecoder &decoder = coded.decoder();
    uint8_t *cx = coded.slot(SlotIAID, size_t(1) << codeLength).data(); // PREV stays below 2^SBSYMCODELEN
    uint64_t prev = 1;
    for (int i = 0; i < codeLength; ++i)
        prev = (prev << 1) | uint64_t(decoder.decodeBit(cx, uint32_t(prev)));
    return int64_t(prev - (uint64_t(1) << codeLength));
}

Bitmap decodeGenericRegion(bool mmr, int64_t width, int64_t height, int templateId, bool tpgdon, const Bitmap *skip,
                           const std::vector<AtPixel> &at, CodedData &coded)
{
    if (mmr) {
        HuffmanReader reader{coded.chunk, coded.start, std::min(coded.end, coded.chunk.size)};
        return decodeGenericMmr(reader, width, height, false, coded.work);
    }
    const GenericTemplate &tmpl = genericTemplate(templateId);
    for (size_t i = 0; i < at.size() && i < size_t(tmpl.atCount); ++i)
        if (at[i].y > 0)
            fail("bitmap row out of range");
    Bitmap bitmap = makeBitmap(width, height, coded.work);
    if (bitmap.height <= 0 || bitmap.width <= 0)
        return bitmap;
    ArithDecoder &decoder = coded.decoder();
    uint8_t *contexts = coded.slot(SlotGB).data();

    if (!skip && isNominalTemplate(templateId, at)) {
        decodeNominal(templateId, bitmap.width, bitmap.height, tpgdon, decoder, contexts,
                      [&bitmap](int64_t y, const uint8_t *row) { unpackRow(row, bitmap.width, bitmap.row(y)); });
        return bitmap;
    }

    // All template pixels with their bits, in (y, x) order, then cut into windows of side-by-side
    // pixels feeding consecutive bits. Pixels of the current row at or right of the current
    // column are read one by one (they hold the row above's copy until decoded).
    // (fixed arrays: symbol dictionaries call this once per symbol)
    std::array<TemplatePixel, 16> all{};
    size_t count = 0;
    for (const TemplatePixel &p : tmpl.pixels)
        all[count++] = p;
    for (int i = 0; i < tmpl.atCount; ++i)
        all[count++] = {i < int(at.size()) ? at[size_t(i)].x : 0, i < int(at.size()) ? at[size_t(i)].y : 0,
                        tmpl.atBits[size_t(i)]};
    std::sort(all.begin(), all.begin() + int64_t(count),
              [](const TemplatePixel &a, const TemplatePixel &b) { return a.y != b.y ? a.y < b.y : a.x < b.x; });
    std::array<Window, 16> windows{};
    std::array<TemplatePixel, 16> singles{};
    size_t windowCount = 0, singleCount = 0;
    for (size_t k = 0; k < count; ++k) {
        const TemplatePixel &p = all[k];
        if (p.y == 0 && p.x >= 0) {
            singles[singleCount++] = p;
            continue;
        }
        if (windowCount > 0) {
            Window &last = windows[windowCount - 1];
            if (last.y == p.y && last.x0 + last.count == p.x && last.lowBit - 1 == p.bit) {
                ++last.count;
                last.lowBit = p.bit;
                continue;
            }
        }
        windows[windowCount++] = {p.y, p.x, 1, p.bit};
    }

    const int64_t w = bitmap.width;
    ArithRegisters registers(decoder);
    std::array<uint32_t, 16> state{};
    int ltp = 0;
    for (int64_t y = 0; y < bitmap.height; ++y) {
        uint8_t *row = bitmap.row(y);
        if (y > 0)
            std::memcpy(row, bitmap.row(y - 1), size_t(w));
        if (tpgdon) {
            ltp ^= registers.decodeBit(contexts, kSltpContext[templateId & 3]);
            if (ltp)
                continue; // the row is the copy of the row above (row 0 stays 0)
        }
        auto px = [&](int64_t x, int64_t yy) -> uint32_t {
            return (x >= 0 && x < w && yy >= 0) ? bitmap.pixels[size_t(yy * w + x)] : 0;
        };
        for (size_t i = 0; i < windowCount; ++i) {
            uint32_t v = 0;
            for (int k = 0; k < windows[i].count; ++k)
                v = (v << 1) | px(windows[i].x0 + k, y + windows[i].y);
            state[i] = v;
        }
        const uint8_t *skipRow = skip && y < skip->height ? skip->row(y) : nullptr;
        for (int64_t x = 0; x < w; ++x) {
            if (skipRow && x < skip->width && skipRow[x]) {
                row[x] = 0;
            } else {
                uint32_t context = 0;
                for (size_t i = 0; i < windowCount; ++i)
                    context |= state[i] << windows[i].lowBit;
                for (size_t i = 0; i < singleCount; ++i)
                    context |= px(x + singles[i].x, y) << singles[i].bit;
                row[x] = uint8_t(registers.decodeBit(contexts, context));
            }
            for (size_t i = 0; i < windowCount; ++i) {
                const Window &win = windows[i];
                state[i] = ((state[i] << 1) | px(x + 1 + win.x0 + win.count - 1, y + win.y)) & ((1u << win.count) - 1);
            }
        }
    }
    return bitmap;
}

bool decodeGenericRegionRows(bool mmr, int64_t width, int64_t height, int templateId, bool tpgdon,
                             const std::vector<AtPixel> &at, CodedData &coded,
                             const std::function<void(int64_t, const uint8_t *)> &emit)
{
    if (mmr) {
        HuffmanReader reader{coded.chunk, coded.start, std::min(coded.end, coded.chunk.size)};
        decodeGenericMmrRows(reader, width, height, coded.work, emit);
        return true;
    }
    if (!isNominalTemplate(templateId, at))
        return false;
    chargeBitmap(width, height, coded.work);
    if (height <= 0 || width <= 0)
        return true;
    decodeNominal(templateId, width, height, tpgdon, coded.decoder(), coded.slot(SlotGB).data(), emit);
    return true;
}

namespace {

// Refinement over a reference held either way (a region at a byte a pixel, a packed symbol).
template <class Reference>
Bitmap refine(int64_t width, int64_t height, int templateId, const Reference *reference, int64_t dx, int64_t dy,
              bool tpgron, const std::vector<AtPixel> &at, ArithDecoder &decoder, std::vector<uint8_t> &contextVector,
              WorkCounter *work)
{
    if (!reference)
        fail("missing reference bitmap");
    requireRows(reference);
    struct P {
        int x, y;
    };
    std::vector<P> current, ref;
    if (templateId == 0) {
        current = {{0, -1}, {1, -1}, {-1, 0}, {at.size() > 0 ? at[0].x : -1, at.size() > 0 ? at[0].y : -1}};
        ref = {{0, -1}, {1, -1}, {-1, 0},
               {0, 0},  {1, 0},  {-1, 1},
               {0, 1},  {1, 1},  {at.size() > 1 ? at[1].x : -1, at.size() > 1 ? at[1].y : -1}};
    } else {
        current = {{-1, -1}, {0, -1}, {1, -1}, {-1, 0}};
        ref = {{0, -1}, {-1, 0}, {0, 0}, {1, 0}, {0, 1}, {1, 1}};
    }
    for (const P &p : current)
        if (p.y > 0)
            fail("bitmap row out of range");
    Bitmap bitmap = makeBitmap(width, height, work);
    if (contextVector.size() < 65536)
        contextVector.resize(65536, 0);
    uint8_t *contexts = contextVector.data();
    const uint32_t sltp = templateId == 0 ? 0x0020 : 0x0008;
    const int64_t w = bitmap.width;
    int ltp = 0;
    for (int64_t y = 0; y < bitmap.height; ++y) {
        if (tpgron)
            ltp ^= decoder.decodeBit(contexts, sltp);
        uint8_t *row = bitmap.row(y);
        for (int64_t x = 0; x < w; ++x) {
            const int64_t rx = x - dx, ry = y - dy;
            if (ltp) {
                const int c = reference->at(rx, ry);
                bool uniform = true;
                for (int j = -1; j <= 1 && uniform; ++j)
                    for (int i = -1; i <= 1 && uniform; ++i)
                        uniform = reference->at(rx + i, ry + j) == c;
                if (uniform) {
                    row[x] = uint8_t(c);
                    continue;
                }
            }
            uint32_t context = 0;
            for (const P &p : current)
                context = (context << 1) | uint32_t(bitmap.at(x + p.x, y + p.y)); // not yet decoded: 0
            for (const P &p : ref)
                context = (context << 1) | uint32_t(reference->at(rx + p.x, ry + p.y));
            row[x] = uint8_t(decoder.decodeBit(contexts, context));
        }
    }
    return bitmap;
}

} // namespace

Bitmap decodeRefinement(int64_t width, int64_t height, int templateId, const Bitmap *reference, int64_t dx, int64_t dy,
                        bool tpgron, const std::vector<AtPixel> &at, ArithDecoder &decoder,
                        std::vector<uint8_t> &contexts, WorkCounter *work)
{
    return refine(width, height, templateId, reference, dx, dy, tpgron, at, decoder, contexts, work);
}

Bitmap decodeRefinement(int64_t width, int64_t height, int templateId, const PackedBitmap *reference, int64_t dx,
                        int64_t dy, bool tpgron, const std::vector<AtPixel> &at, ArithDecoder &decoder,
                        std::vector<uint8_t> &contexts, WorkCounter *work)
{
    return refine(width, height, templateId, reference, dx, dy, tpgron, at, decoder, contexts, work);
}

} // namespace teskpdf::jbig2
