// Internal to engine/codecs: the reading side of two-colour facsimile coding that the CCITT fax
// filter and the JBIG2 decoder's MMR coding share: the bit reader, run lengths, and the loop of a
// two-dimensional (T.4 2-D and T.6) row. The two decoders read valid data alike and differ only in
// what damaged data does; each passes a policy type saying so (see `decodeRow2D`).
#pragma once

#include "engine/codecs/fax_codes.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

namespace teskpdf::fax {

// Bits [startBit, totalBits) of a byte range, most significant first. Bytes at readableBytes and
// after read as zero bits (a reader may count more bits than its buffer holds).
class BitReader {
public:
    BitReader(const uint8_t *bytes, int64_t readableBytes, int64_t startBit, int64_t totalBits)
        : bytes_(bytes), readable_(readableBytes), total_(totalBits), pos_(startBit)
    {
    }

    int64_t pos() const { return pos_; }
    int64_t total() const { return total_; }
    bool atEnd() const { return pos_ >= total_; }
    int64_t remaining() const { return total_ - pos_; }
    void skip(int64_t n) { pos_ = std::min(pos_ + n, total_); }
    void alignToByte() { pos_ = std::min((pos_ + 7) & ~int64_t(7), total_); }

    // The next n (at most 24) bits, zero-padded past the end.
    uint32_t peek(int n) const { return peekBits(bytes_, readable_, pos_, n); }

    // Whether eight whole readable bytes lie ahead: then a code of any length can be peeked and
    // skipped without the checks at the end of the data (peekAhead and advance).
    bool farFromEnd() const { return pos_ + 64 <= readable_ * 8; }
    uint32_t peekAhead(int n) const
    {
        uint64_t word;
        std::memcpy(&word, bytes_ + (pos_ >> 3), 8);
        if constexpr (std::endian::native == std::endian::little)
            word = __builtin_bswap64(word);
        return uint32_t((word << (pos_ & 7)) >> (64 - n));
    }
    void advance(int n) { pos_ += n; }

    // Position of the next 1 bit at or after the current position, or the end. Remembers its
    // last answer so that repeated questions over one long run of zeros stay linear.
    int64_t nextOneBit()
    {
        if (pos_ >= scanFrom_ && pos_ <= scanFound_)
            return scanFound_;
        const int64_t limit = std::min(total_, readable_ * 8);
        int64_t p = pos_;
        while (p < limit) {
            // The rest of the current byte at once, the first bit in the high place.
            const uint32_t rest = bytes_[p >> 3] & (0xFFu >> (p & 7));
            if (rest) {
                p = (p & ~int64_t(7)) + std::countl_zero(uint8_t(rest));
                break;
            }
            p = (p | 7) + 1;
        }
        scanFrom_ = pos_;
        scanFound_ = std::min(p, total_);
        return scanFound_;
    }

private:
    const uint8_t *bytes_;
    int64_t readable_;
    int64_t total_;
    int64_t pos_;
    int64_t scanFrom_ = -1;
    int64_t scanFound_ = -1;
};

// The run-length tables of both colours, looked up once per decoding call.
struct RunTables {
    const LookupEntry *white;
    const LookupEntry *black;
};

inline RunTables runTables()
{
    return {whiteTable().entries.data(), blackTable().entries.data()};
}

// What a decoder does with damaged data, given as a type with these members:
//   using Element = ...;  the integer type of a line's changing elements
//   static constexpr int kMissingModeSkip;  bits skipped where no mode code matches; the row ends
//   static constexpr bool kCodesEndWithData;  whether a code that reaches past the data's end is
//       damage (run codes: as an unknown code; mode codes: the row ends after skipping it) or is
//       read as if the data went on in zero bits
//   static int64_t unknownRun(BitReader &, int64_t run);  the run length read so far when no run
//       code matches or the data has ended: what the run counts, negative to end the row (the
//       bits it skips are its choice)
//   static void checkLine(size_t size, int64_t columns);  called before each element is added to
//       a line of `size` elements, may throw to stop a line that grows past reason

// Reads one run (make-up codes ended by a terminating code) with the table of its colour. Inline,
// as the row loop's other steps: the bit position then stays in a register.
template <typename Policy, int LookBits>
[[gnu::always_inline]] inline int64_t readRun(BitReader &bits, const LookupEntry *table)
{
    int64_t run = 0;
    for (;;) {
        const LookupEntry *entry;
        if (bits.farFromEnd()) {
            entry = &table[bits.peekAhead(LookBits)];
            if (entry->length == 0)
                return Policy::unknownRun(bits, run);
            bits.advance(entry->length);
        } else {
            if (bits.atEnd())
                return Policy::unknownRun(bits, run);
            entry = &table[bits.peek(LookBits)];
            if (entry->length == 0 || (Policy::kCodesEndWithData && entry->length > bits.remaining()))
                return Policy::unknownRun(bits, run);
            bits.skip(entry->length);
        }
        run += entry->value;
        if (entry->value < 64)
            return run;
    }
}

template <typename Policy>
[[gnu::always_inline]] inline int64_t readRun(BitReader &bits, const RunTables &tables, bool white)
{
    return white ? readRun<Policy, WhiteLookBits>(bits, tables.white)
                 : readRun<Policy, BlackLookBits>(bits, tables.black);
}

// Appends a changing element (within [0, columns]) to a row's line.
template <typename Policy>
[[gnu::always_inline]] inline void pushElement(std::vector<typename Policy::Element> &line, int64_t value,
                                               int64_t columns)
{
    Policy::checkLine(line.size(), columns);
    line.push_back(typename Policy::Element(value));
}

// Decodes one two-dimensional row of `columns` pixels against the reference line `ref` (its
// changing elements, then at least two elements at `columns`: the b1 search and b2 need no bound
// of their own), appending the row's changing elements (each within [0, columns]) to `line`.
// Answers whether the row reached its last column; false when the data, a missing mode code or
// damage the policy ends rows on ended it early.
template <typename Policy>
[[gnu::always_inline]] inline bool decodeRow2D(BitReader &bits, const RunTables &tables, const LookupEntry *modes,
                                               int64_t columns, const typename Policy::Element *ref,
                                               std::vector<typename Policy::Element> &line)
{
    int64_t a0 = -1;
    bool white = true;
    // Index of the last b1 found. The search goes on from there (one element back, which a
    // vertical-left code may need) instead of from the line's start, so a row costs time in
    // proportion to its changing elements.
    size_t b1Index = 0;
    while (a0 < columns) {
        const bool far = bits.farFromEnd();
        if (!far && bits.atEnd())
            return false;
        const LookupEntry &entry = modes[far ? bits.peekAhead(ModeLookBits) : bits.peek(ModeLookBits)];
        if (entry.length == 0) { // an end-of-line or end-of-block code, or damage
            bits.skip(Policy::kMissingModeSkip);
            return false;
        }
        if (far) {
            bits.advance(entry.length);
        } else {
            const bool pastEnd = entry.length > bits.remaining();
            bits.skip(entry.length);
            if (Policy::kCodesEndWithData && pastEnd)
                return false;
        }
        // b1: the first changing element right of a0 of the colour opposite to a0's.
        size_t i = b1Index > 0 ? b1Index - 1 : 0;
        while (ref[i] <= a0)
            ++i;
        if ((i & 1) != (white ? 0u : 1u))
            ++i;
        b1Index = i;
        const int64_t b1 = ref[i];
        const int64_t b2 = ref[i + 1];
        switch (entry.value) {
        case ModePass: a0 = b2; break;
        case ModeHorizontal: {
            const int64_t run1 = readRun<Policy>(bits, tables, white);
            if (run1 < 0)
                return false;
            const int64_t run2 = readRun<Policy>(bits, tables, !white);
            if (run2 < 0)
                return false;
            const int64_t a1 = std::min(std::max<int64_t>(a0, 0) + run1, columns);
            const int64_t a2 = std::min(a1 + run2, columns);
            pushElement<Policy>(line, a1, columns);
            pushElement<Policy>(line, a2, columns);
            a0 = a2;
            break;
        }
        default: {
            static constexpr int kOffsets[] = {0, 0, 0, 1, 2, 3, -1, -2, -3};
            const int64_t a1 = std::clamp<int64_t>(b1 + kOffsets[entry.value], 0, columns);
            pushElement<Policy>(line, a1, columns);
            a0 = a1;
            white = !white;
            break;
        }
        }
    }
    return true;
}

} // namespace teskpdf::fax
