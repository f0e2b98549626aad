// Internal to engine/codecs: the run-length and mode codes of two-colour facsimile coding
// (T.4 and T.6), shared by the CCITT fax filter and the JBIG2 decoder's MMR coding, with the
// lookup tables built from them; the row decoding both use is in fax_rows.h.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

namespace teskpdf::fax {

// One prefix code: its bits (right-aligned), its length in bits and what it stands for: a run
// length for run-length codes (below 64 terminating, 64 and above make-up), a `Mode` for mode
// codes.
struct Code {
    uint16_t bits;
    uint8_t length;
    int16_t value;
};

enum Mode : int16_t {
    ModePass,
    ModeHorizontal,
    ModeV0,
    ModeVR1,
    ModeVR2,
    ModeVR3,
    ModeVL1,
    ModeVL2,
    ModeVL3,
};

// Widest look-ahead each kind of code needs: the longest code of its kind.
inline constexpr int WhiteLookBits = 12;
inline constexpr int BlackLookBits = 13;
inline constexpr int ModeLookBits = 7;

// A look-up table over `bits` look-ahead bits: entry i describes the code that the bits of i
// (most significant first) begin with; length 0 means no code begins that way.
struct LookupEntry {
    uint8_t length = 0;
    int16_t value = 0;
};

struct LookupTable {
    int bits = 0;
    std::vector<LookupEntry> entries;

    const LookupEntry &at(uint32_t lookahead) const { return entries[lookahead]; }
};

// The n (1 to 25) bits at bit position pos (at least 0) of bytes[0, size), most significant first,
// zero-padded past the end. One eight-byte load where the data allows.
inline uint32_t peekBits(const uint8_t *bytes, int64_t size, int64_t pos, int n)
{
    const int64_t byte = pos >> 3;
    uint64_t word = 0;
    if (byte + 8 <= size) {
        std::memcpy(&word, bytes + byte, 8);
        if constexpr (std::endian::native == std::endian::little)
            word = __builtin_bswap64(word);
    } else {
        for (int64_t i = byte; i < byte + 8; ++i)
            word = (word << 8) | (i < size ? bytes[i] : 0u);
    }
    return uint32_t((word << (pos & 7)) >> (64 - n));
}

// Sets pixels [start, end) (start < end) of a row packed 8 pixels a byte, the first in the high
// bit: masks for the partial bytes at either end, whole bytes between.
inline void fillSpan(uint8_t *row, int64_t start, int64_t end)
{
    const int64_t first = start >> 3, last = (end - 1) >> 3;
    const uint8_t head = uint8_t(0xFF >> (start & 7));
    const uint8_t tail = uint8_t(0xFF << (7 - ((end - 1) & 7)));
    if (first == last) {
        row[first] |= uint8_t(head & tail);
        return;
    }
    row[first] |= head;
    const int64_t between = last - first - 1;
    if (between <= 8) {
        for (int64_t i = 1; i <= between; ++i)
            row[first + i] = 0xFF;
    } else {
        std::memset(row + first + 1, 0xFF, size_t(between));
    }
    row[last] |= tail;
}

// The process-wide tables, built once on first use (thread-safe), over the terminating codes
// 0-63 and make-up codes 64-1728 of each colour with the extended make-up codes 1792-2560 that
// both colours share, and over the two-dimensional mode codes.
const LookupTable &whiteTable();
const LookupTable &blackTable();
const LookupTable &modeTable();

} // namespace teskpdf::fax
