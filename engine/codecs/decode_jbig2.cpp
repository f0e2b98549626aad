/*
 * Decodes JBIG2 data into a page of packed bits and copies the part the caller asked for.
 * decodeJbig2 hands the globals and the data to readJbig2Segments, which parses the segment
 * headers first and then processes the segments in order. They share one DecodeState, which holds
 * the page, the intermediate regions and the tables, so page information has to come before the
 * regions drawn on it. Work and memory are charged to one counter as decoding goes on. A failure
 * is thrown through fail and ends as an empty result with a message.
 */
#include "engine/codecs/decode_jbig2.h"

#include "engine/codecs/jbig2_internal.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>

namespace teskpdf {
namespace jbig2 {
namespace {

#ifdef TESK_FUZZING_LIMITS
// Fuzzing builds: short runs under the sanitizers.
constexpr uint64_t kLeastWork = 0x200000;
constexpr uint64_t kMostWork = 0x400000;
#else
// decodeJbig2 allows 512 units of work a pixel, held between these bounds. Here the lower one
// applies to images below 32768 pixels and the upper one to images above 8388608 pixels.
constexpr uint64_t kLeastWork = 0x1000000;
constexpr uint64_t kMostWork = 0x100000000;
#endif

} // namespace

// Never returns. Callers rely on that: findSegmentEnd, for one, has no return statement after its
// last call.
void fail(const std::string &message)
{
    throw Jbig2Error(message);
}

void chargeWork(WorkCounter *work, int64_t n)
{
    // The extra unit makes empty steps count too, so a long run of zero-sized items still reaches
    // the limit. A negative n costs the same as 0.
    work->used += uint64_t(std::max<int64_t>(n, 0)) + 1;
    if (work->used > work->limit)
        fail("work limit exceeded (damaged data?)");
}

void chargeMemory(WorkCounter *work, uint64_t bytes)
{
    // The sum only grows and gets nothing back when a bitmap is freed, so it bounds all memory
    // asked for during the decoding and not the peak.
    work->memory += bytes;
    if (work->memory > work->memoryLimit)
        fail("memory limit exceeded (damaged data?)");
}

void chargeBitmap(int64_t width, int64_t height, WorkCounter *work)
{
    // Every bitmap also holds its bookkeeping (held through a shared pointer), so that counts of
    // empty bitmaps are bounded too.
    chargeMemory(work, sizeof(Bitmap) + 32);
    if (height <= 0)
        return;
    if (width < 0)
        fail("invalid bitmap width");
    // The sides are tested before the product. Two sides of at most 2^28 multiply to at most 2^56,
    // which fits in 64 bits.
    if (width > 0x10000000 || height > 0x10000000 || width * height > 0x10000000)
        fail("bitmap too large");
    // One unit more than the width for each row, so rows of width 0 are not free. A bitmap 10 wide
    // and 3 high costs 33 units, and chargeWork adds its own one.
    chargeWork(work, height * (width + 1));
    // Counts one byte a pixel for packed bitmaps as well, though they take about an eighth of
    // that.
    chargeMemory(work, uint64_t(width * height));
}

// Charges before it allocates, so an oversized bitmap fails at the limit and not in the allocator.
// Without rows the result has no pixels but keeps its width, with a negative one raised to 0.
Bitmap makeBitmap(int64_t width, int64_t height, WorkCounter *work)
{
    chargeBitmap(width, height, work);
    Bitmap bitmap;
    if (height <= 0) {
        bitmap.width = std::max<int64_t>(width, 0);
        return bitmap;
    }
    bitmap.width = width;
    bitmap.height = height;
    bitmap.pixels.assign(size_t(width * height), 0);
    return bitmap;
}

namespace {

// Serves both requireRows overloads. The null test comes first because the second test reads
// through the pointer.
template <class B>
void requireRowsOf(const B *bitmap)
{
    if (!bitmap)
        fail("missing reference bitmap");
    if (bitmap->height <= 0)
        fail("bitmap without rows");
}

// Operator 0-4 (OR, AND, XOR, XNOR, REPLACE) over 64 pixels at once.
inline uint64_t combineBits(int op, uint64_t target, uint64_t source)
{
    // Works on all 64 bits, and XNOR also sets bits where both inputs are 0, so callers mask the
    // result wherever a word reaches past the region. Operators above 4 would act as REPLACE;
    // checkOperator rejects them earlier.
    switch (op) {
    case 0: return target | source;
    case 1: return target & source;
    case 2: return target ^ source;
    case 3: return ~(target ^ source);
    default: return source;
    }
}

// Eight pixel bytes (0 or 1) to one packed byte, the first pixel in the high bit.
inline uint8_t packEightPixels(const uint8_t *pixels)
{
    uint64_t v;
    std::memcpy(&v, pixels, 8);
    // The multiplication needs the first pixel in the lowest byte, which a little-endian load
    // gives by itself.
    if constexpr (std::endian::native == std::endian::big)
        v = __builtin_bswap64(v);
    // Pixel i sits at bit 8i, and the product moves it to bit 63 - i, so the top byte holds the
    // eight pixels in order. The partial products never share a bit, so nothing carries, as long
    // as each pixel is 0 or 1. The first pixel alone gives 0x80, the last alone 0x01.
    return uint8_t((v * 0x8040201008040201ULL) >> 56);
}

// Eight page bytes combined with 64 pixels (the first in the most significant bit).
inline void combineEightBytes(uint8_t *page, int op, uint64_t pixels)
{
    uint64_t v;
    std::memcpy(&v, page, 8);
    // Puts the first page byte into the most significant position, where the first of the 64
    // pixels is. The swap is undone before the store.
    if constexpr (std::endian::native == std::endian::little)
        v = __builtin_bswap64(v);
    v = combineBits(op, v, pixels);
    if constexpr (std::endian::native == std::endian::little)
        v = __builtin_bswap64(v);
    std::memcpy(page, &v, 8);
}

// The pixels [first, end) of a row of 64-pixel words: the mask of word k.
inline uint64_t wordMask(int64_t k, int64_t first, int64_t end)
{
    // With first = 70 and end = 80, word 1 gets from = 6 and to = 16, so its mask covers columns 6
    // to 15 of that word. Word 0 gets from = 70 and to = 64 and returns 0.
    const int64_t from = std::max<int64_t>(first - 64 * k, 0);
    const int64_t to = std::min<int64_t>(end - 64 * k, 64);
    if (to <= from)
        return 0;
    const uint64_t high = from == 0 ? ~uint64_t(0) : ~uint64_t(0) >> from;
    // A full word is handled apart because shifting a 64-bit value by 64 is undefined.
    const uint64_t low = to == 64 ? ~uint64_t(0) : ~(~uint64_t(0) >> to);
    return high & low;
}

} // namespace

void requireRows(const Bitmap *bitmap)
{
    requireRowsOf(bitmap);
}
void requireRows(const PackedBitmap *bitmap)
{
    requireRowsOf(bitmap);
}

namespace {

// A packed bitmap of `pixel` (0 or 1), width at least 0; no rows when height is 0 or less.
PackedBitmap filledPackedBitmap(int64_t width, int64_t height, int pixel)
{
    PackedBitmap bitmap;
    bitmap.width = std::max<int64_t>(width, 0);
    if (height <= 0)
        return bitmap;
    bitmap.height = height;
    bitmap.words = (width + 63) / 64;
    bitmap.bits.assign(size_t(bitmap.words * height), pixel ? ~uint64_t(0) : 0);
    // Keeps the bits behind the last column at 0. A width of 70 takes two words, and of the second
    // only the top 6 bits stay set.
    if (pixel && (width & 63))
        for (int64_t y = 0; y < height; ++y)
            bitmap.row(y)[bitmap.words - 1] &= wordMask(0, 0, width & 63);
    return bitmap;
}

} // namespace

PackedBitmap makePackedBitmap(int64_t width, int64_t height, int pixel, WorkCounter *work)
{
    chargeBitmap(width, height, work);
    return filledPackedBitmap(width, height, pixel);
}

// Takes no counter and charges nothing. Rows with a width that is no multiple of 64 end in zero
// bits.
PackedBitmap packBitmap(const Bitmap &source)
{
    PackedBitmap bitmap = filledPackedBitmap(source.width, source.height, 0);
    const int64_t whole = source.width & ~int64_t(7);
    for (int64_t y = 0; y < bitmap.height; ++y) {
        const uint8_t *s = source.row(y);
        uint64_t *d = bitmap.row(y);
        // Pixels 72 to 79 go to word 1 with a shift of 48, its second byte from the top.
        for (int64_t x = 0; x < whole; x += 8)
            d[x >> 6] |= uint64_t(packEightPixels(s + x)) << (56 - (x & 63));
        // The last one to seven pixels are taken singly, since an eight-byte load would read past
        // the row.
        for (int64_t x = whole; x < source.width; ++x)
            d[x >> 6] |= uint64_t(s[x] & 1) << (63 - (x & 63));
    }
    return bitmap;
}

Bitmap unpackBitmap(const PackedBitmap &source)
{
    Bitmap bitmap;
    bitmap.width = source.width;
    if (source.height <= 0)
        return bitmap;
    bitmap.height = source.height;
    bitmap.pixels.resize(size_t(source.width * source.height));
    for (int64_t y = 0; y < source.height; ++y) {
        const uint64_t *s = source.row(y);
        uint8_t *d = bitmap.row(y);
        // Column x is bit 63 - (x & 63) of word x >> 6, so column 65 is bit 62 of word 1.
        for (int64_t x = 0; x < source.width; ++x)
            d[x] = uint8_t((s[x >> 6] >> (63 - (x & 63))) & 1);
    }
    return bitmap;
}

// The three readers check their own range, so callers can read at a computed position without
// testing it first. Values of several bytes have the high byte first.
uint32_t Chunk::u8(int64_t pos) const
{
    if (pos < 0 || pos + 1 > size)
        fail("unexpected end of data");
    return data[pos];
}

uint32_t Chunk::u16(int64_t pos) const
{
    if (pos < 0 || pos + 2 > size)
        fail("unexpected end of data");
    return (uint32_t(data[pos]) << 8) | data[pos + 1];
}

uint32_t Chunk::u32(int64_t pos) const
{
    if (pos < 0 || pos + 4 > size)
        fail("unexpected end of data");
    return (uint32_t(data[pos]) << 24) | (uint32_t(data[pos + 1]) << 16) | (uint32_t(data[pos + 2]) << 8)
           | data[pos + 3];
}

void checkOperator(int op)
{
    // Region flags give three bits for the operator, so 5 to 7 can arrive here. The page's default
    // operator has two bits and stays within range.
    if (op > 4)
        fail("operator " + std::to_string(op) + " is not supported");
}

namespace {

// Where a source placed at (x, y) meets its target: the first source pixel (sx, sy), the first
// target pixel (tx, ty) and the size; none when cols or rows is 0 or less. The operator is
// checked and the overlap's work charged.
struct Overlap {
    int64_t sx, sy, tx, ty, cols, rows;
};

template <class B>
Overlap overlapOf(const B &target, const B &source, int64_t x, int64_t y, int op, WorkCounter *work)
{
    checkOperator(op);
    Overlap o;
    // A source 10 wide placed at x = -3 on a target 20 wide gives sx = 3, tx = 0 and cols = 7. A
    // source wholly beside the target gives a count of 0 or less and costs no work.
    o.sx = x < 0 ? -x : 0;
    o.sy = y < 0 ? -y : 0;
    o.tx = std::max<int64_t>(x, 0);
    o.ty = std::max<int64_t>(y, 0);
    o.cols = std::min(source.width - o.sx, target.width - o.tx);
    o.rows = std::min(source.height - o.sy, target.height - o.ty);
    if (o.cols > 0 && o.rows > 0)
        chargeWork(work, o.rows * o.cols);
    return o;
}

} // namespace

void composeBitmap(Bitmap &target, const Bitmap &source, int64_t x, int64_t y, int op, WorkCounter *work)
{
    const Overlap o = overlapOf(target, source, x, y, op, work);
    const int64_t sx = o.sx, sy = o.sy, tx = o.tx, ty = o.ty, cols = o.cols, rows = o.rows;
    if (cols <= 0 || rows <= 0)
        return;
    for (int64_t r = 0; r < rows; ++r) {
        const uint8_t *s = source.row(sy + r) + sx;
        uint8_t *t = target.row(ty + r) + tx;
        switch (op) {
        case 0:
            for (int64_t i = 0; i < cols; ++i)
                t[i] |= s[i];
            break;
        case 1:
            for (int64_t i = 0; i < cols; ++i)
                t[i] &= s[i];
            break;
        case 2:
            for (int64_t i = 0; i < cols; ++i)
                t[i] ^= s[i];
            break;
        case 3:
            // Flips the lowest bit only, so the pixel stays 0 or 1. A full complement would give
            // 254 or 255, which packEightPixels cannot pack.
            for (int64_t i = 0; i < cols; ++i)
                t[i] = uint8_t((s[i] ^ t[i]) ^ 1);
            break;
        default: std::memcpy(t, s, size_t(cols)); break;
        }
    }
}

void composePacked(PackedBitmap &target, const PackedBitmap &source, int64_t x, int64_t y, int op, WorkCounter *work)
{
    const Overlap o = overlapOf(target, source, x, y, op, work);
    const int64_t sy = o.sy, tx = o.tx, ty = o.ty, cols = o.cols, rows = o.rows;
    if (cols <= 0 || rows <= 0)
        return;
    // Target word k takes the source's pixels from column 64k - x on; only [tx, tx + cols) changes.
    const int64_t firstWord = tx >> 6, lastWord = (tx + cols - 1) >> 6;
    // Both masks are cut from the whole span, so when the span lies within one word the first mask
    // already limits both ends: tx = 10 with 20 columns covers columns 10 to 29.
    const uint64_t firstMask = wordMask(firstWord, tx, tx + cols), lastMask = wordMask(lastWord, tx, tx + cols);
    for (int64_t r = 0; r < rows; ++r) {
        const uint64_t *s = source.row(sy + r);
        uint64_t *t = target.row(ty + r);
        for (int64_t k = firstWord; k <= lastWord; ++k) {
            // The start column can be negative: with x = 5, word 0 reads from column -5, which
            // puts the first source pixel at target column 5. The mask keeps the five pixels
            // before it unchanged.
            const uint64_t bits = packedBitsAt(s, source.words, 64 * k - x);
            const uint64_t mask = k == firstWord ? firstMask : k == lastWord ? lastMask : ~uint64_t(0);
            t[k] = (t[k] & ~mask) | (combineBits(op, t[k], bits) & mask);
        }
    }
}

Bitmap cutBitmapColumns(const Bitmap &source, int64_t first, int64_t end, WorkCounter *work)
{
    first = std::clamp<int64_t>(first, 0, source.width);
    // The lower bound is the clamped first, so the cut is never negative in width. For a source 4
    // wide, -2 and 5 become 0 and 4.
    end = std::clamp<int64_t>(end, first, source.width);
    Bitmap out = makeBitmap(end - first, source.height, work);
    for (int64_t y = 0; y < out.height; ++y)
        std::memcpy(out.row(y), source.row(y) + first, size_t(out.width));
    return out;
}

RegionInfo readRegionInfo(const Chunk &chunk, int64_t pos)
{
    RegionInfo info;
    info.width = chunk.u32(pos);
    info.height = chunk.u32(pos + 4);
    info.x = chunk.u32(pos + 8);
    info.y = chunk.u32(pos + 12);
    // The four numbers before it must be present, but a missing flag byte is accepted and means
    // operator 0, OR.
    info.op = pos + 16 < chunk.size ? int(chunk.data[pos + 16] & 7) : 0;
    return info;
}

std::vector<AtPixel> readAtPixels(const Chunk &chunk, int64_t &cursor, int n)
{
    std::vector<AtPixel> at;
    for (int i = 0; i < n; ++i) {
        // The offsets are signed bytes, so 0xFD means -3. The cursor ends behind the last pair,
        // where the coded data begins.
        at.push_back({int8_t(chunk.u8(cursor)), int8_t(chunk.u8(cursor + 1))});
        cursor += 2;
    }
    return at;
}

namespace {

// The rows and columns of a region of width x height at its place that fall on the page, the page
// and operator checked; zero rows when none. Composing them costs rows x cols work.
struct PageSpan {
    int64_t rows = 0, cols = 0;
};

// Fails when no page information has been read yet. The operator is checked before the overlap, so
// an unsupported one fails even for a region that lies off the page.
PageSpan placeOnPage(const DecodeState &state, const RegionInfo &info, int64_t width, int64_t height, int op)
{
    if (!state.pageReady)
        fail("page information missing");
    checkOperator(op);
    // Rows are counted from the buffer that exists, not from a header field. A page of width 0 has
    // stride 0 and counts as having no rows, which also avoids dividing by it.
    const int64_t pageRows = state.pageStride > 0 ? int64_t(state.pageBits.size()) / state.pageStride : 0;
    const int64_t rows = std::min(pageRows - info.y, height);
    const int64_t cols = std::min(state.pageWidth - info.x, width);
    if (rows <= 0 || cols <= 0)
        return {};
    return {rows, cols};
}

// Row r of a region (cols pixels of one byte each) combined into the page with the operator.
void composeRowOntoPage(DecodeState &state, const RegionInfo &info, int64_t r, const uint8_t *src, int64_t cols, int op)
{
    // Changes only the page bits in the mask. The source bit has to stand at the mask's position
    // already.
    auto apply = [op](uint8_t page, uint8_t source, uint8_t mask) -> uint8_t {
        uint8_t v;
        switch (op) {
        case 0: v = page | source; break;
        case 1: v = page & source; break;
        case 2: v = page ^ source; break;
        case 3: v = uint8_t(~(page ^ source)); break;
        default: v = source; break;
        }
        return uint8_t((page & ~mask) | (v & mask));
    };
    const auto pack8 = packEightPixels;
    uint8_t *dst = state.pageBits.data() + (info.y + r) * state.pageStride;
    // Pixels up to the first whole page byte, whole bytes of 8 pixels, then the rest.
    int64_t c = 0;
    // For a region at x = 13 with 30 columns, this loop places pixels 0 to 2, the next one places
    // 24 pixels as three whole bytes, and the last loop places the remaining three.
    for (; c < cols && ((info.x + c) & 7); ++c) {
        const int64_t px = info.x + c;
        const uint8_t mask = uint8_t(0x80 >> (px & 7));
        dst[px >> 3] = apply(dst[px >> 3], src[c] ? mask : 0, mask);
    }
    uint8_t *d = dst + ((info.x + c) >> 3);
    const int64_t whole = (cols - c) / 8;
    const uint8_t *s = src + c;
    switch (op) {
    case 0:
        for (int64_t i = 0; i < whole; ++i)
            d[i] |= pack8(s + 8 * i);
        break;
    case 1:
        for (int64_t i = 0; i < whole; ++i)
            d[i] &= pack8(s + 8 * i);
        break;
    case 2:
        for (int64_t i = 0; i < whole; ++i)
            d[i] ^= pack8(s + 8 * i);
        break;
    case 3:
        for (int64_t i = 0; i < whole; ++i)
            d[i] = uint8_t(~(d[i] ^ pack8(s + 8 * i)));
        break;
    default:
        for (int64_t i = 0; i < whole; ++i)
            d[i] = pack8(s + 8 * i);
        break;
    }
    for (c += whole * 8; c < cols; ++c) {
        const int64_t px = info.x + c;
        const uint8_t mask = uint8_t(0x80 >> (px & 7));
        dst[px >> 3] = apply(dst[px >> 3], src[c] ? mask : 0, mask);
    }
}

// Row r of a region given packed 8 pixels a byte (`stride` bytes, the first pixel in the high bit)
// combined into the page with the operator over its first cols pixels.
void composeByteRowOntoPage(DecodeState &state, const RegionInfo &info, int64_t r, const uint8_t *src, int64_t stride,
                            int64_t cols, int op)
{
    uint8_t *dst = state.pageBits.data() + (info.y + r) * state.pageStride;
    // At x = 13 the shift is 5: page byte 1 takes the top three bits of the first source byte in
    // its low bits. Each later page byte joins the end of one source byte to the start of the
    // next.
    const int shift = int(info.x & 7);
    const int64_t first = info.x >> 3, last = (info.x + cols - 1) >> 3;
    // Page byte first + i holds region pixels 8i - shift .. 8i - shift + 7.
    auto sourceByte = [&](int64_t i) -> uint32_t {
        if (shift == 0)
            return src[i];
        const uint32_t high = i > 0 ? src[i - 1] : 0;
        // The last page byte can need a source byte past the row. With 20 columns at x = 13 the
        // row has 3 bytes but touches 4 page bytes, so the missing byte reads as 0.
        const uint32_t low = i < stride ? src[i] : 0;
        return (((high << 8) | low) >> shift) & 0xFF;
    };
    auto put = [&](int64_t b, uint8_t mask) {
        const uint8_t bits = uint8_t(combineBits(op, dst[b], sourceByte(b - first)));
        dst[b] = uint8_t((dst[b] & ~mask) | (bits & mask));
    };
    const uint8_t firstMask = uint8_t(0xFF >> shift);
    const uint8_t lastMask = uint8_t(0xFF << (7 - ((info.x + cols - 1) & 7)));
    // A span within one page byte needs both masks in one step. At x = 2 with 3 columns they give
    // 0x3F and 0xF8, together 0x38. Two separate steps would change bits outside the span and,
    // with XOR, combine the inner ones twice.
    if (first == last) {
        put(first, uint8_t(firstMask & lastMask));
        return;
    }
    put(first, firstMask);
    if (shift == 0) {
        // Whole bytes straight from the row, eight at a time (every operator works bit by bit, so
        // the byte order within a word does not matter), each operator a loop of its own.
        uint8_t *d = dst + first + 1;
        const uint8_t *s = src + 1;
        // Leaves out the first and the last byte, which put handles with their masks.
        const int64_t n = last - first - 1;
        if (op == 4) {
            std::memcpy(d, s, size_t(n));
        } else {
            // The counter is shared by the word loop and the byte loop after it: with n = 19 the
            // words take 16 bytes and the single steps the last 3.
            int64_t i = 0;
            auto eights = [&](auto combine) {
                for (; i + 8 <= n; i += 8) {
                    uint64_t t, v;
                    std::memcpy(&t, d + i, 8);
                    std::memcpy(&v, s + i, 8);
                    t = combine(t, v);
                    std::memcpy(d + i, &t, 8);
                }
            };
            switch (op) {
            case 0: eights([](uint64_t t, uint64_t v) { return t | v; }); break;
            case 1: eights([](uint64_t t, uint64_t v) { return t & v; }); break;
            case 2: eights([](uint64_t t, uint64_t v) { return t ^ v; }); break;
            default: eights([](uint64_t t, uint64_t v) { return ~(t ^ v); }); break;
            }
            for (; i < n; ++i)
                d[i] = uint8_t(combineBits(op, d[i], s[i]));
        }
    } else {
        for (int64_t b = first + 1; b < last; ++b)
            put(b, 0xFF);
    }
    put(last, lastMask);
}

} // namespace

void composeOntoPage(DecodeState &state, const RegionInfo &info, const Bitmap &bitmap, int op)
{
    const PageSpan span = placeOnPage(state, info, bitmap.width, bitmap.height, op);
    if (span.rows > 0)
        chargeWork(state.work, span.rows * span.cols);
    for (int64_t r = 0; r < span.rows; ++r)
        composeRowOntoPage(state, info, r, bitmap.row(r), span.cols, op);
}

namespace {

// Row r of a packed region (its first cols pixels) combined into the page with the operator,
// eight page bytes at a time between the row's first and last byte.
void composePackedRowOntoPage(DecodeState &state, const RegionInfo &info, int64_t r, const PackedBitmap &bitmap,
                              int64_t cols, int op)
{
    uint8_t *dst = state.pageBits.data() + (info.y + r) * state.pageStride;
    const uint64_t *src = bitmap.row(r);
    const int64_t first = info.x >> 3, last = (info.x + cols - 1) >> 3;
    int64_t b = first;
    // The condition takes only words whose 64 pixels all belong to the region, so no mask is
    // needed. At x = 16 with 150 columns, two words fill page bytes 2 to 17, and the loop below
    // finishes bytes 18 to 20.
    if ((info.x & 7) == 0) // region word k lies on page bytes [first + 8k, first + 8k + 8)
        for (int64_t k = 0; 64 * (k + 1) <= cols; ++k, b += 8)
            combineEightBytes(dst + b, op, src[k]);
    while (b <= last) {
        // Region column of the page byte's first pixel.
        const int64_t at = 8 * b - info.x;
        // Eight bytes at once only when none of them is the first or the last, since those two may
        // hold page pixels outside the region.
        if (b > first && b + 8 <= last) {
            combineEightBytes(dst + b, op, packedBitsAt(src, bitmap.words, at));
            b += 8;
            continue;
        }
        uint8_t mask = 0xFF;
        if (b == first)
            mask &= uint8_t(0xFF >> (info.x & 7));
        if (b == last)
            mask &= uint8_t(0xFF << (7 - ((info.x + cols - 1) & 7)));
        const uint8_t bits = uint8_t(packedBitsAt(src, bitmap.words, at) >> 56);
        dst[b] = uint8_t((dst[b] & ~mask) | (uint8_t(combineBits(op, dst[b], bits)) & mask));
        ++b;
    }
}

} // namespace

void keepOrComposeRegion(DecodeState &state, bool intermediate, uint64_t number, const RegionInfo &info,
                         const PackedBitmap &bitmap)
{
    if (intermediate) {
        // Stored under the segment number, with the region's place and operator, because a later
        // refinement segment looks it up by that number and compares both. The pixels are unpacked
        // since stored regions hold one byte a pixel.
        state.intermediate[number] = {info, std::make_shared<const Bitmap>(unpackBitmap(bitmap))};
        return;
    }
    // The region's own operator counts only when the page information allows overriding; otherwise
    // the page's default is used.
    const int op = state.pageOpOverridden ? info.op : state.pageDefaultOp;
    const PageSpan span = placeOnPage(state, info, bitmap.width, bitmap.height, op);
    if (span.rows > 0)
        chargeWork(state.work, span.rows * span.cols);
    for (int64_t r = 0; r < span.rows; ++r)
        composePackedRowOntoPage(state, info, r, bitmap, span.cols, op);
}

void keepOrComposeRegion(DecodeState &state, bool intermediate, uint64_t number, const RegionInfo &info,
                         Bitmap &&bitmap)
{
    if (intermediate) {
        state.intermediate[number] = {info, std::make_shared<const Bitmap>(std::move(bitmap))};
        return;
    }
    const int op = state.pageOpOverridden ? info.op : state.pageDefaultOp;
    composeOntoPage(state, info, bitmap, op);
}

void decodeRefinementSegment(DecodeState &state, const SegmentData &seg)
{
    const Chunk &chunk = seg.chunk;
    const RegionInfo info = readRegionInfo(chunk, seg.start);
    const uint32_t flags = chunk.u8(seg.start + 17);
    const int templateId = flags & 1;
    const bool tpgron = flags & 2;
    int64_t cursor = seg.start + 18;
    // Only template 0 has adaptive pixels here, two pairs in four bytes. For template 1 the coded
    // data starts right after the flags.
    const std::vector<AtPixel> at = templateId == 0 ? readAtPixels(chunk, cursor, 2) : std::vector<AtPixel>{};

    // At most one reference is allowed. An intermediate refinement must have one, while an
    // immediate one without a reference refines the page itself.
    if (seg.referredTo.size() > 1 || (seg.type == 40 && seg.referredTo.empty()))
        fail("invalid references of refinement region");
    BitmapPtr reference;
    const bool refinesPage = seg.referredTo.empty();
    if (refinesPage) {
        if (!state.pageReady)
            fail("page information missing");
        // Starts with zero pixels, and the loops copy only what lies on the page, so a window
        // reaching over the page's edge reads 0 there. It is a copy, so the page stays unchanged
        // while the refinement is decoded.
        Bitmap window = makeBitmap(int64_t(info.width), int64_t(info.height), state.work);
        const int64_t pageRows = state.pageStride > 0 ? int64_t(state.pageBits.size()) / state.pageStride : 0;
        for (int64_t r = 0; r < window.height && info.y + r < pageRows; ++r) {
            const uint8_t *src = state.pageBits.data() + (info.y + r) * state.pageStride;
            uint8_t *dst = window.row(r);
            for (int64_t c = 0; c < window.width && info.x + c < state.pageWidth; ++c) {
                const int64_t px = info.x + c;
                dst[c] = (src[px >> 3] >> (7 - (px & 7))) & 1;
            }
        }
        reference = std::make_shared<const Bitmap>(std::move(window));
    } else {
        const auto it = state.intermediate.find(seg.referredTo[0]);
        if (it == state.intermediate.end())
            fail("refinement region refers to no intermediate region");
        const RegionInfo &kept = it->second.first;
        // Size, place and operator must all agree, since the refinement is decoded with offset 0
        // against the kept bitmap.
        if (kept.width != info.width || kept.height != info.height || kept.x != info.x || kept.y != info.y
            || kept.op != info.op)
            fail("refinement region does not match its reference");
        // The shared pointer is taken before the entry is erased, which keeps the bitmap alive for
        // decoding. Each intermediate region can be refined once; a second reference to it fails
        // the lookup above.
        reference = it->second.second;
        state.intermediate.erase(it);
    }
    CodedData coded{chunk, cursor, seg.end, state.work};
    Bitmap result = decodeRefinement(int64_t(info.width), int64_t(info.height), templateId, reference.get(), 0, 0,
                                     tpgron, at, coded.decoder(), coded.slot(SlotGR), state.work);
    if (seg.type == 40) {
        keepOrComposeRegion(state, true, seg.number, info, std::move(result));
    } else if (refinesPage) {
        // The result replaces the page pixels it was refined from. With OR, a pixel the refinement
        // turned to 0 would stay set.
        composeOntoPage(state, info, result, 4);
    } else {
        keepOrComposeRegion(state, false, seg.number, info, std::move(result));
    }
}

namespace {

// Also serves as the list of valid types: readSegmentHeader rejects a type for which this returns
// null. Type 52 has a name and passes there, but processSegment refuses it.
const char *typeName(int type)
{
    switch (type) {
    case 0: return "SymbolDictionary";
    case 4: return "IntermediateTextRegion";
    case 6: return "ImmediateTextRegion";
    case 7: return "ImmediateLosslessTextRegion";
    case 16: return "PatternDictionary";
    case 20: return "IntermediateHalftoneRegion";
    case 22: return "ImmediateHalftoneRegion";
    case 23: return "ImmediateLosslessHalftoneRegion";
    case 36: return "IntermediateGenericRegion";
    case 38: return "ImmediateGenericRegion";
    case 39: return "ImmediateLosslessGenericRegion";
    case 40: return "IntermediateGenericRefinementRegion";
    case 42: return "ImmediateGenericRefinementRegion";
    case 43: return "ImmediateLosslessGenericRefinementRegion";
    case 48: return "PageInformation";
    case 49: return "EndOfPage";
    case 50: return "EndOfStripe";
    case 51: return "EndOfFile";
    case 52: return "Profiles";
    case 53: return "Tables";
    case 62: return "Extension";
    default: return nullptr;
    }
}

// A parsed header and a view of its chunk. dataStart and dataEnd stay 0 until placeData sets them,
// because in some files the data does not follow its header.
struct Segment {
    uint64_t number = 0;
    int type = 0;
    std::vector<uint64_t> referredTo;
    uint64_t pageAssociation = 0;
    uint64_t dataLength = 0;
    bool unknownLength = false;
    int64_t headerEnd = 0;
    Chunk chunk;
    int64_t dataStart = 0, dataEnd = 0;
};

constexpr uint8_t kFileId[8] = {0x97, 0x4A, 0x42, 0x32, 0x0D, 0x0A, 0x1A, 0x0A};

Segment readSegmentHeader(const Chunk &chunk, int64_t pos)
{
    Segment seg;
    seg.chunk = chunk;
    seg.number = chunk.u32(pos);
    const uint32_t flags = chunk.u8(pos + 4);
    seg.type = int(flags & 63);
    if (!typeName(seg.type))
        fail("invalid segment type: " + std::to_string(seg.type));
    const bool longPage = flags & 0x40;
    pos += 5;
    const uint32_t refByte = chunk.u8(pos);
    // The top three bits hold a count of up to 4. The value 7 marks the long form, where the low
    // 29 bits of a four-byte number are the count and one flag bit for each reference and one more
    // follow: 20 references take 4 + 3 bytes.
    uint64_t count = refByte >> 5;
    if (count == 5 || count == 6)
        fail("invalid referred-to flags");
    if (count == 7) {
        count = chunk.u32(pos) & 0x1FFFFFFF;
        pos += 4 + int64_t(count / 8) + 1;
    } else {
        pos += 1;
    }
    // The size of the references depends on this segment's own number: one byte up to 256, two up
    // to 65536, four above.
    const int refSize = seg.number <= 256 ? 1 : seg.number <= 65536 ? 2 : 4;
    // Checked before the reserve, so a damaged count cannot ask for a huge allocation. Dividing
    // the remaining bytes avoids multiplying the count.
    if (pos > chunk.size || int64_t(count) > (chunk.size - pos) / refSize)
        fail("unexpected end of data");
    seg.referredTo.reserve(size_t(count));
    for (uint64_t i = 0; i < count; ++i) {
        seg.referredTo.push_back(refSize == 1 ? chunk.u8(pos) : refSize == 2 ? chunk.u16(pos) : chunk.u32(pos));
        pos += refSize;
    }
    seg.pageAssociation = longPage ? chunk.u32(pos) : chunk.u8(pos);
    pos += longPage ? 4 : 1;
    const uint32_t length = chunk.u32(pos);
    pos += 4;
    seg.headerEnd = pos;
    if (length == 0xFFFFFFFF) {
        // Only immediate generic regions may leave their length open; findSegmentEnd then looks
        // for the end in their data.
        if (seg.type != 38)
            fail("invalid unknown segment length");
        seg.unknownLength = true;
    } else {
        seg.dataLength = length;
    }
    return seg;
}

int64_t findSegmentEnd(const Chunk &chunk, int64_t dataStart)
{
    const uint32_t flags = chunk.u8(dataStart + 17);
    const bool mmr = flags & 1;
    // The search starts behind the region's fixed fields: 18 bytes, plus 2 for the one adaptive
    // pixel of templates 1 to 3 or 8 for the four of template 0. Marker bytes within those fields
    // are thus not mistaken for the end.
    const int64_t from = dataStart + (mmr ? 18 : ((flags >> 1) & 3) != 0 ? 20 : 26);
    const uint8_t m0 = mmr ? 0x00 : 0xFF;
    const uint8_t m1 = mmr ? 0x00 : 0xAC;
    for (int64_t p = from; p + 6 <= chunk.size; ++p) {
        // The first match counts. The length takes in the two marker bytes and the four-byte row
        // count behind them, so a marker at offset 100 gives 106.
        if (chunk.data[p] == m0 && chunk.data[p + 1] == m1)
            return p - dataStart + 6;
    }
    fail("segment end was not found");
}

void placeData(Segment &seg, int64_t dataStart)
{
    seg.dataStart = dataStart;
    if (seg.unknownLength)
        seg.dataLength = uint64_t(findSegmentEnd(seg.chunk, dataStart));
    // Lengths past the chunk are kept (readers stop at the chunk's end); the sum cannot overflow.
    seg.dataEnd = dataStart + int64_t(std::min<uint64_t>(seg.dataLength, uint64_t(1) << 40));
}

std::vector<Segment> readEmbeddedSegments(const Chunk &chunk, int64_t from, int64_t to)
{
    std::vector<Segment> out;
    int64_t pos = from;
    while (pos < to) {
        Segment seg = readSegmentHeader(chunk, pos);
        placeData(seg, seg.headerEnd);
        // Data follows each header directly here, so the next header starts where this data ends.
        // The position always moves forward, and a length past the chunk ends the loop.
        pos = seg.dataEnd;
        const bool endOfFile = seg.type == 51;
        out.push_back(std::move(seg));
        if (endOfFile)
            break;
    }
    return out;
}

std::vector<Segment> readFileSegments(const Chunk &chunk)
{
    if (chunk.size <= 8)
        fail("unexpected end of data");
    const uint32_t flags = chunk.data[8];
    // Bit 1 of the flags says the page count is unknown, and then its four bytes are left out of
    // the header.
    const int64_t headerEnd = (flags & 2) ? 9 : 13;
    if (flags & 1)
        return readEmbeddedSegments(chunk, headerEnd, chunk.size);
    std::vector<Segment> out;
    int64_t pos = headerEnd;
    while (pos < chunk.size) {
        Segment seg = readSegmentHeader(chunk, pos);
        pos = seg.headerEnd;
        const bool endOfFile = seg.type == 51;
        out.push_back(std::move(seg));
        if (endOfFile)
            break;
    }
    // In this layout all headers come first and the data blocks follow in the same order. A
    // block's start is known only once the one before it has been placed, which matters when that
    // one has an open length.
    for (Segment &seg : out) {
        placeData(seg, pos);
        pos = seg.dataEnd;
    }
    return out;
}

void decodeGenericRegionSegment(DecodeState &state, const Segment &seg)
{
    const Chunk &chunk = seg.chunk;
    RegionInfo info = readRegionInfo(chunk, seg.dataStart);
    const uint32_t flags = chunk.u8(seg.dataStart + 17);
    const bool mmr = flags & 1;
    const int templateId = int((flags >> 1) & 3);
    const bool tpgdon = flags & 8;
    int64_t cursor = seg.dataStart + 18;
    std::vector<AtPixel> at;
    if (!mmr)
        at = readAtPixels(chunk, cursor, templateId == 0 ? 4 : 1);
    int64_t codedEnd = seg.dataEnd;
    if (seg.unknownLength) {
        // A region of open length ends with its real row count. It may only lower the height from
        // the header, and its four bytes are kept out of the coded data.
        const uint32_t rows = chunk.u32(seg.dataEnd - 4);
        if (rows > info.height)
            fail("row count greater than region height");
        info.height = rows;
        codedEnd = seg.dataEnd - 4;
    }
    CodedData coded{chunk, cursor, codedEnd, state.work};
    const int op = state.pageOpOverridden ? info.op : state.pageDefaultOp;
    // Without a page or with an unsupported operator the region takes the path below, where
    // composing it reports the error.
    if (seg.type != 36 && state.pageReady && op <= 4) {
        // An immediate region goes to the page row by row, never held whole. Its composition is
        // charged after decoding, as for a held region, so every result and message stays the
        // same (a failure leaves no page anyway).
        const int64_t width = int64_t(info.width), height = int64_t(info.height);
        std::optional<PageSpan> span;
        const bool streamed = decodeGenericRegionRows(
            mmr, width, height, templateId, tpgdon, at, coded, [&](int64_t y, const uint8_t *row) {
                // The place is worked out with the first decoded row and reused for the others.
                // Rows below the page are still decoded but not drawn.
                if (!span)
                    span = placeOnPage(state, info, width, height, op);
                if (y < span->rows)
                    composeByteRowOntoPage(state, info, y, row, (width + 7) / 8, span->cols, op);
            });
        if (streamed) {
            if (span && span->rows > 0)
                chargeWork(state.work, span->rows * span->cols);
            return;
        }
    }
    Bitmap bitmap = decodeGenericRegion(mmr, int64_t(info.width), int64_t(info.height), templateId, tpgdon, nullptr, at,
                                        coded);
    keepOrComposeRegion(state, seg.type == 36, seg.number, info, std::move(bitmap));
}

void readPageInformation(DecodeState &state, const Segment &seg)
{
    const Chunk &chunk = seg.chunk;
    const int64_t p = seg.dataStart;
    int64_t width = chunk.u32(p);
    int64_t height = chunk.u32(p + 4);
    // This value and the other unused reads are there for their range check: a segment too short
    // for its fields fails before the state changes.
    chunk.u32(p + 8);
    chunk.u32(p + 12);
    const uint32_t flags = chunk.u8(p + 16);
    chunk.u16(p + 17);
    state.pageInfoSeen = true;
    state.pageDefaultPixel = (flags >> 2) & 1;
    state.pageDefaultOp = int((flags >> 3) & 3);
    state.pageOpOverridden = flags & 0x40;
    // An unknown height becomes the largest row count found in the end-of-stripe segments, or the
    // caller's height when there are none.
    if (height == 0xFFFFFFFF)
        height = state.stripeHeight ? *state.stripeHeight : state.callerHeight;
    const int32_t stride = int32_t(uint32_t(width + 7) / 8);
    // The width is tested before the product. At most 2^28 times a 32-bit height fits in 64 bits.
    if (stride < 0 || width > 0x10000000 || width * height > 0x10000000)
        fail("page too large");
    state.pageWidth = width;
    state.pageHeight = height;
    state.pageStride = stride;
    state.pageBits.clear();
    chargeMemory(state.work, uint64_t(stride) * uint64_t(height));
    // Sets every bit of the page, padding included, to the default pixel. A second page
    // information segment starts over with a new page and drops what was drawn before.
    state.pageBits.assign(size_t(stride) * size_t(height), state.pageDefaultPixel ? 0xFF : 0x00);
    state.pageReady = true;
}

void processSegment(DecodeState &state, const Segment &seg)
{
    SegmentData data{seg.number, seg.type, seg.referredTo, seg.chunk, seg.dataStart, seg.dataEnd};
    switch (seg.type) {
    case 0: decodeSymbolDictionarySegment(state, data); break;
    case 4:
    case 6:
    case 7: decodeTextRegionSegment(state, data); break;
    case 16: decodePatternDictionarySegment(state, data); break;
    case 20:
    case 22:
    case 23: decodeHalftoneRegionSegment(state, data); break;
    case 36:
    case 38:
    case 39: decodeGenericRegionSegment(state, seg); break;
    case 40:
    case 42:
    case 43: decodeRefinementSegment(state, data); break;
    case 48: readPageInformation(state, seg); break;
    case 52:
        fail(std::string("segment type ") + typeName(seg.type) + "(" + std::to_string(seg.type)
             + ") is not implemented");
    case 53: {
        HuffmanTable table = readTableSegment(seg.chunk, seg.dataStart, seg.dataEnd, state.work);
        // Kept under the segment number so that later segments can find the table they refer to;
        // the shared pointer lets them hold it without a copy.
        state.tables[seg.number] = std::make_shared<const HuffmanTable>(std::move(table));
        state.tablesSeen = true;
        break;
    }
    default: // 49, 50, 51, 62
        break;
    }
}

void readJbig2Segments(const std::vector<Chunk> &chunks, DecodeState &state)
{
    std::vector<Segment> all;
    for (const Chunk &chunk : chunks) {
        // A chunk that starts with the file identification is read with its file header. Other
        // chunks are plain sequences of segments, and no page filter is applied to them.
        if (chunk.size >= 8 && std::memcmp(chunk.data, kFileId, 8) == 0) {
            std::vector<Segment> segs = readFileSegments(chunk);
            uint64_t page = 0;
            for (const Segment &s : segs)
                if (s.pageAssociation != 0) {
                    page = s.pageAssociation;
                    break;
                }
            for (Segment &s : segs)
                if ((s.pageAssociation == 0 || s.pageAssociation == page) && s.type != 49 && s.type != 51)
                    all.push_back(std::move(s));
        } else {
            std::vector<Segment> segs = readEmbeddedSegments(chunk, 0, chunk.size);
            std::move(segs.begin(), segs.end(), std::back_inserter(all));
        }
    }
    for (const Segment &s : all) {
        // This pass has to run before any segment is processed, because the page information that
        // needs the height comes before the stripes. The stored number is the stripe's last row,
        // so 99 means 100 rows. A segment too short for it is passed over.
        if (s.type == 50 && s.dataStart + 4 <= s.dataEnd && s.dataStart + 4 <= s.chunk.size) {
            const int64_t rows = int64_t(s.chunk.u32(s.dataStart)) + 1;
            if (!state.stripeHeight || rows > *state.stripeHeight)
                state.stripeHeight = rows;
        }
    }
    for (const Segment &s : all)
        processSegment(state, s);
}

} // namespace
} // namespace jbig2

QByteArray decodeJbig2(const QByteArray &data, const QByteArray &globals, int width, int height, QString *error)
{
    using namespace jbig2;
    QString message;
    try {
        if (width <= 0 || height <= 0 || int64_t(width) * height > 0x10000000)
            fail("invalid JBIG2 image size");
        WorkCounter work;
        // The work limit follows the size the caller asked for, not the one in the data, so
        // damaged page information cannot raise it.
        work.limit = std::clamp<uint64_t>(uint64_t(width) * uint64_t(height) * 512, kLeastWork, kMostWork);
        DecodeState state;
        state.work = &work;
        state.callerHeight = height;
        std::vector<Chunk> chunks;
        // The globals go first, so their dictionaries and tables are in the state before the
        // image's own segments refer to them. Chunks only point into the two arrays, which outlive
        // the decoding.
        if (!globals.isEmpty())
            chunks.push_back({reinterpret_cast<const uint8_t *>(globals.constData()), globals.size()});
        chunks.push_back({reinterpret_cast<const uint8_t *>(data.constData()), data.size()});
        readJbig2Segments(chunks, state);
        if (!state.pageInfoSeen || !state.pageReady)
            fail("no page information segment");

        const int64_t stride = (int64_t(width) + 7) / 8;
        // Starts as zeros, so rows and columns the page does not reach stay 0 when it is smaller
        // than the requested size.
        QByteArray out(qsizetype(stride * height), '\0');
        const int64_t pageRows = state.pageStride > 0 ? int64_t(state.pageBits.size()) / state.pageStride : 0;
        const int64_t rows = std::min<int64_t>(height, pageRows);
        const int64_t cols = std::min<int64_t>(width, state.pageWidth);
        const int64_t whole = cols / 8;
        for (int64_t y = 0; y < rows; ++y) {
            const uint8_t *src = state.pageBits.data() + y * state.pageStride;
            char *dst = out.data() + y * stride;
            std::memcpy(dst, src, size_t(whole));
            // Clears the bits behind the last column, which may belong to a wider page or its
            // padding. With 13 columns one byte is copied whole and the next keeps its top 5 bits
            // through the mask 0xF8.
            if (cols % 8)
                dst[whole] = char(src[whole] & uint8_t(0xFF << (8 - cols % 8)));
        }
        return out;
    } catch (const std::bad_alloc &) {
        message = QStringLiteral("out of memory");
    } catch (const std::exception &e) {
        message = QString::fromUtf8(e.what());
    } catch (...) {
        message = QStringLiteral("unknown error");
    }
    // Written only on failure, so a caller's string is left alone on success. A page that was
    // partly drawn is dropped, and the result is empty.
    if (error)
        *error = message;
    return {};
}

} // namespace teskpdf
