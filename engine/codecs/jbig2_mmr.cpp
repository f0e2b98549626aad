// JBIG2 MMR decoding: two-dimensional T.6 coding of region bitmaps, with the run-length and mode
// codes of the shared fax code list.
#include "engine/codecs/jbig2_internal.h"

#include "engine/codecs/fax_codes.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace teskpdf::jbig2 {
namespace {

constexpr int64_t kMaxColumns = 0x10000000;
constexpr size_t kRefSentinels = 3;

// Bit access over the reader's bytes from its current byte position.
class MmrBits {
public:
    MmrBits(const Chunk &chunk, int64_t start, int64_t end)
        : chunk_(chunk), pos_(start * 8), total_(std::max<int64_t>(end, start) * 8),
          readable_(std::min(total_ >> 3, chunk.size))
    {
    }

    bool atEnd() const { return pos_ >= total_; }
    int64_t pos() const { return pos_; }
    void skip(int64_t n) { pos_ = std::min(pos_ + n, total_); }
    // The next n (at most 24) bits, zero-padded past the end.
    uint32_t look(int n) const { return fax::peekBits(chunk_.data, readable_, pos_, n); }
    // Whether eight whole readable bytes lie ahead: then no code reaches the end, and codes are
    // looked at and skipped without the checks at the end (lookAhead, advance).
    bool farFromEnd() const { return pos_ + 64 <= readable_ * 8; }
    uint32_t lookAhead(int n) const
    {
        uint64_t word;
        std::memcpy(&word, chunk_.data + (pos_ >> 3), 8);
        if constexpr (std::endian::native == std::endian::little)
            word = __builtin_bswap64(word);
        return uint32_t((word << (pos_ & 7)) >> (64 - n));
    }
    void advance(int n) { pos_ += n; }

private:
    const Chunk chunk_;
    int64_t pos_;
    int64_t total_;
    int64_t readable_; // bytes that may be read: up to the end and within the chunk
};

// One run length: make-up codes ended by a terminating code. An unknown code takes one bit and
// counts as a run of 1, and so does a code at the end of the data. Inline, as the row loop's
// other steps: the bit position then stays in a register.
template <int LookBits>
[[gnu::always_inline]] inline int64_t readRun(MmrBits &bits, const fax::LookupEntry *table)
{
    int64_t run = 0;
    for (;;) {
        if (bits.farFromEnd()) {
            const fax::LookupEntry &entry = table[bits.lookAhead(LookBits)];
            if (entry.length != 0) {
                bits.advance(entry.length);
                run += entry.value;
                if (entry.value < 64)
                    return run;
                continue;
            }
        }
        if (bits.atEnd())
            return run + 1;
        const fax::LookupEntry &entry = table[bits.look(LookBits)];
        if (entry.length == 0) {
            bits.skip(1);
            return run + 1;
        }
        bits.skip(entry.length);
        run += entry.value;
        if (entry.value < 64)
            return run;
    }
}

// Zero bits are skipped while the next 12 are all zero; an end-of-line code there is consumed.
[[gnu::always_inline]] inline void skipFillAndEol(MmrBits &bits)
{
    while (!bits.atEnd() && bits.look(12) == 0)
        bits.skip(1);
    if (!bits.atEnd() && bits.look(12) == 1)
        bits.skip(12);
}

// Paints the black spans of a row's changing elements into a zeroed packed row: the odd-numbered
// spans between them, each from the furthest element so far (damaged data may step back).
void paint(uint8_t *row, int64_t columns, const std::vector<int32_t> &line)
{
    int64_t start = 0;
    for (size_t i = 0; i <= line.size(); ++i) {
        const int64_t end = i < line.size() ? std::min<int64_t>(line[i], columns) : columns;
        if ((i & 1) && end > start)
            fax::fillSpan(row, start, end);
        start = std::max(start, end);
    }
}

// The rows of an MMR bitmap of width x height (both above 0), each given to emit(y, row) packed 8
// pixels a byte (the first in the high bit, the bits past the width 0). Returns how many were
// given: the rows after the data ends are white and not given.
template <typename Emit>
int64_t decodeMmrRows(HuffmanReader &reader, int64_t columns, int64_t height, bool endOfBlock, Emit &&emit)
{
    int64_t given = 0;
    // MMR data begins on a byte boundary: the reader's next whole byte.
    MmrBits bits(reader.chunk, reader.pos, reader.end);
    skipFillAndEol(bits);

    const fax::LookupEntry *modes = fax::modeTable().entries.data();
    const fax::LookupEntry *whites = fax::whiteTable().entries.data();
    const fax::LookupEntry *blacks = fax::blackTable().entries.data();
    // The reference line: its changing elements, then kRefSentinels elements at `columns`, past
    // every a0 of the row loop, so that the b1 search and b2 need no bound checks.
    std::vector<int32_t> ref(kRefSentinels, int32_t(columns));
    std::vector<int32_t> line;
    bool ended = false;
    std::vector<uint8_t> row(static_cast<size_t>((columns + 7) / 8));
    for (int64_t y = 0; y < height && !ended; ++y) {
        line.clear();
        int64_t a0 = -1;
        bool white = true;
        size_t b1Index = 0;
        auto push = [&](int64_t value) __attribute__((always_inline))
        {
            if (line.size() >= size_t(columns) + 1) [[unlikely]]
                fail("CCITT coding line out of range");
            line.push_back(int32_t(std::clamp<int64_t>(value, 0, columns)));
        };
        while (a0 < columns) {
            if (bits.atEnd()) {
                ended = true;
                break;
            }
            const fax::LookupEntry &entry =
                modes[bits.farFromEnd() ? bits.lookAhead(fax::ModeLookBits) : bits.look(fax::ModeLookBits)];
            if (entry.length == 0) { // no mode code (an end-of-line or end-of-block code, or damage)
                ended = true;
                break;
            }
            bits.skip(entry.length);
            // b1: the first changing element right of a0 of the colour opposite to a0's; the
            // search goes on from the last one (one element back for vertical-left codes).
            const int32_t *r = ref.data();
            size_t i = b1Index > 0 ? b1Index - 1 : 0;
            while (r[i] <= a0)
                ++i;
            if ((i & 1) != (white ? 0u : 1u))
                ++i;
            b1Index = i;
            const int64_t b1 = r[i];
            const int64_t b2 = r[i + 1];
            switch (entry.value) {
            case fax::ModePass: a0 = b2; break;
            case fax::ModeHorizontal: {
                const int64_t run1 = white ? readRun<fax::WhiteLookBits>(bits, whites)
                                           : readRun<fax::BlackLookBits>(bits, blacks);
                const int64_t run2 = white ? readRun<fax::BlackLookBits>(bits, blacks)
                                           : readRun<fax::WhiteLookBits>(bits, whites);
                const int64_t a1 = std::min(std::max<int64_t>(a0, 0) + run1, columns);
                const int64_t a2 = std::min(a1 + run2, columns);
                push(a1);
                push(a2);
                a0 = a2;
                break;
            }
            default: {
                static constexpr int kOffsets[] = {0, 0, 0, 1, 2, 3, -1, -2, -3};
                const int64_t a1 = std::clamp<int64_t>(b1 + kOffsets[entry.value], 0, columns);
                push(a1);
                a0 = a1;
                white = !white;
                break;
            }
            }
        }
        std::fill(row.begin(), row.end(), 0);
        paint(row.data(), columns, line);
        emit(y, row.data());
        given = y + 1;
        if (ended)
            break;
        // The next reference line: the elements before the column count, then the sentinels.
        const size_t kept = size_t(std::find_if(line.begin(), line.end(), [columns](int32_t e) { return e >= columns; })
                                   - line.begin());
        if (kept > size_t(columns))
            fail("CCITT reference line out of range");
        ref.assign(line.begin(), line.begin() + int64_t(kept));
        ref.insert(ref.end(), kRefSentinels, int32_t(columns));
        if (y + 1 < height || endOfBlock)
            skipFillAndEol(bits);
    }
    if (endOfBlock && !bits.atEnd()) {
        // The end-of-block code is two end-of-line codes; the first went with the last row.
        if (bits.look(12) == 1)
            bits.skip(12);
    }
    reader.pos = std::min((bits.pos() + 7) / 8, std::max(reader.end, reader.pos));
    reader.bitIndex = -1;
    return given;
}

} // namespace

Bitmap decodeGenericMmr(HuffmanReader &reader, int64_t width, int64_t height, bool endOfBlock, WorkCounter *work)
{
    if (width > kMaxColumns)
        fail("invalid CCITT column count");
    Bitmap bitmap = makeBitmap(width, height, work);
    if (bitmap.height <= 0)
        return bitmap;
    decodeMmrRows(reader, bitmap.width, bitmap.height, endOfBlock,
                  [&bitmap](int64_t y, const uint8_t *row) { unpackRow(row, bitmap.width, bitmap.row(y)); });
    return bitmap;
}

void decodeGenericMmrRows(HuffmanReader &reader, int64_t width, int64_t height, WorkCounter *work,
                          const std::function<void(int64_t, const uint8_t *)> &emit)
{
    if (width > kMaxColumns)
        fail("invalid CCITT column count");
    chargeBitmap(width, height, work);
    if (height <= 0)
        return;
    // The white rows after the data's end count as much as the decoded ones (replacing, say).
    const std::vector<uint8_t> white(static_cast<size_t>((width + 7) / 8), 0);
    for (int64_t y = decodeMmrRows(reader, width, height, false, emit); y < height; ++y)
        emit(y, white.data());
}

} // namespace teskpdf::jbig2
