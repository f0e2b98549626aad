/*
 * Encrypts and decrypts byte arrays with AES in CBC mode and with RC4, and computes a password
 * hash that mixes AES with SHA-2. Each AES operation expands its key with aesKeySchedule, gives an
 * empty result when the schedule is not valid, and then runs whole blocks through cbcEncrypt or
 * cbcDecrypt. Those two choose between the processor's AES instructions and the table-based block
 * functions, which must give the same bytes from the same schedule. The WithIv pair adds a leading
 * vector and padding, which the plain CBC pair leaves to its callers. Nothing is kept between
 * calls but constants set up on first use.
 */
#include "engine/cos/pdf_crypto.h"

#include <QCryptographicHash>
#include <QRandomGenerator>

#include <algorithm>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define TESK_AES_INSTRUCTIONS 1
#endif

namespace teskpdf {
namespace {

// Maps each byte value to a different one; InverseSbox relies on that, since a repeated value
// would leave one of its entries unset.
constexpr uint8_t kSbox[256] = {
    0x63, 0x7c, 0x77, 0x7b, 0xf2, 0x6b, 0x6f, 0xc5, 0x30, 0x01, 0x67, 0x2b, 0xfe, 0xd7, 0xab, 0x76, 0xca, 0x82, 0xc9,
    0x7d, 0xfa, 0x59, 0x47, 0xf0, 0xad, 0xd4, 0xa2, 0xaf, 0x9c, 0xa4, 0x72, 0xc0, 0xb7, 0xfd, 0x93, 0x26, 0x36, 0x3f,
    0xf7, 0xcc, 0x34, 0xa5, 0xe5, 0xf1, 0x71, 0xd8, 0x31, 0x15, 0x04, 0xc7, 0x23, 0xc3, 0x18, 0x96, 0x05, 0x9a, 0x07,
    0x12, 0x80, 0xe2, 0xeb, 0x27, 0xb2, 0x75, 0x09, 0x83, 0x2c, 0x1a, 0x1b, 0x6e, 0x5a, 0xa0, 0x52, 0x3b, 0xd6, 0xb3,
    0x29, 0xe3, 0x2f, 0x84, 0x53, 0xd1, 0x00, 0xed, 0x20, 0xfc, 0xb1, 0x5b, 0x6a, 0xcb, 0xbe, 0x39, 0x4a, 0x4c, 0x58,
    0xcf, 0xd0, 0xef, 0xaa, 0xfb, 0x43, 0x4d, 0x33, 0x85, 0x45, 0xf9, 0x02, 0x7f, 0x50, 0x3c, 0x9f, 0xa8, 0x51, 0xa3,
    0x40, 0x8f, 0x92, 0x9d, 0x38, 0xf5, 0xbc, 0xb6, 0xda, 0x21, 0x10, 0xff, 0xf3, 0xd2, 0xcd, 0x0c, 0x13, 0xec, 0x5f,
    0x97, 0x44, 0x17, 0xc4, 0xa7, 0x7e, 0x3d, 0x64, 0x5d, 0x19, 0x73, 0x60, 0x81, 0x4f, 0xdc, 0x22, 0x2a, 0x90, 0x88,
    0x46, 0xee, 0xb8, 0x14, 0xde, 0x5e, 0x0b, 0xdb, 0xe0, 0x32, 0x3a, 0x0a, 0x49, 0x06, 0x24, 0x5c, 0xc2, 0xd3, 0xac,
    0x62, 0x91, 0x95, 0xe4, 0x79, 0xe7, 0xc8, 0x37, 0x6d, 0x8d, 0xd5, 0x4e, 0xa9, 0x6c, 0x56, 0xf4, 0xea, 0x65, 0x7a,
    0xae, 0x08, 0xba, 0x78, 0x25, 0x2e, 0x1c, 0xa6, 0xb4, 0xc6, 0xe8, 0xdd, 0x74, 0x1f, 0x4b, 0xbd, 0x8b, 0x8a, 0x70,
    0x3e, 0xb5, 0x66, 0x48, 0x03, 0xf6, 0x0e, 0x61, 0x35, 0x57, 0xb9, 0x86, 0xc1, 0x1d, 0x9e, 0xe1, 0xf8, 0x98, 0x11,
    0x69, 0xd9, 0x8e, 0x94, 0x9b, 0x1e, 0x87, 0xe9, 0xce, 0x55, 0x28, 0xdf, 0x8c, 0xa1, 0x89, 0x0d, 0xbf, 0xe6, 0x42,
    0x68, 0x41, 0x99, 0x2d, 0x0f, 0xb0, 0x54, 0xbb, 0x16,
};

// Built by turning kSbox round, so the two tables cannot disagree: kSbox[0] is 0x63, hence
// table[0x63] is 0.
struct InverseSbox {
    uint8_t table[256];
    InverseSbox()
    {
        for (int i = 0; i < 256; ++i)
            table[kSbox[i]] = uint8_t(i);
    }
};

const uint8_t *inverseSbox()
{
    static const InverseSbox inverse; // thread-safe one-time initialisation
    return inverse.table;
}

// Doubles a byte in the AES field: when the top bit is shifted out, 0x1b is folded back in. So
// 0x57 gives 0xae, while 0x80 gives 0x1b.
inline uint8_t xtime(uint8_t x)
{
    return uint8_t((x << 1) ^ ((x >> 7) * 0x1b));
}

// The state is kept as four column words, row r of a column in bits 8r..8r+7; MixColumns works
// on all four bytes of a column at once.
inline uint32_t load32(const uint8_t *p)
{
    // Assembled by shifts, so the byte order is the same on every host and p needs no alignment.
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The exact reverse of load32; the block functions depend on the pair agreeing on which row sits
// in which bits.
inline void store32(uint8_t *p, uint32_t w)
{
    p[0] = uint8_t(w);
    p[1] = uint8_t(w >> 8);
    p[2] = uint8_t(w >> 16);
    p[3] = uint8_t(w >> 24);
}

// n must lie between 1 and 31, as a shift by 32 is undefined. Rotating right by 8 moves the byte
// of row r + 1 into row r.
inline uint32_t rotr(uint32_t w, int n)
{
    return (w >> n) | (w << (32 - n));
}

// xtime of each byte of the word.
inline uint32_t xtime4(uint32_t w)
{
    // The 0x7f mask keeps a byte's top bit from spilling into its neighbour. The multiplication
    // cannot carry between bytes either, because each byte of the left factor is 0 or 1.
    return ((w & 0x7f7f7f7fu) << 1) ^ (((w >> 7) & 0x01010101u) * 0x1bu);
}

inline uint32_t mixColumn(uint32_t w)
{
    const uint32_t t = w ^ rotr(w, 8); // a[r] ^ a[r+1]
    // w ^ t leaves a[r+1], the rotated t adds a[r+2] ^ a[r+3], and xtime4(t) adds twice a[r] ^
    // a[r+1]. Together that is 2a[r] ^ 3a[r+1] ^ a[r+2] ^ a[r+3], the MixColumns row.
    return w ^ t ^ rotr(t, 16) ^ xtime4(t);
}

// InvMixColumns as a cheap preprocessing step followed by MixColumns: multiplying by
// {04}x^2 + {05} first turns the inverse matrix into the forward one.
inline uint32_t invMixColumn(uint32_t w)
{
    const uint32_t p = w ^ rotr(w, 16); // a[r] ^ a[r+2]
    // Two doublings multiply p by 4, so mixColumn receives 5a[r] ^ 4a[r+2].
    return mixColumn(w ^ xtime4(xtime4(p)));
}

inline uint32_t byteOf(uint32_t w, int r)
{
    return (w >> (8 * r)) & 0xff;
}

// Replaces a vector that is not 16 bytes long, since the CBC functions read 16 bytes from the
// pointer without checking. Being static, it can be bound to a reference that outlives the call.
const QByteArray &zeroIv()
{
    static const QByteArray zeros(16, '\0');
    return zeros;
}

} // namespace

// Expands the key word by word, each new word being the one nk places back xored with the
// (sometimes transformed) previous word. The key length sets the rounds: 16 bytes give nk 4, 10
// rounds and 44 words, 32 bytes give nk 8, 14 rounds and 60 words. Key bytes after the last whole
// word, or after the first 32, are ignored. With fewer than 4 bytes the schedule is returned as
// constructed, and callers test valid() before using it.
AesKeySchedule aesKeySchedule(const QByteArray &key)
{
    AesKeySchedule schedule;
    const int nk = std::min<int>(int(key.size() / 4), 8);
    if (nk < 1)
        return schedule;
    schedule.rounds = nk + 6;
    const int totalWords = 4 * (schedule.rounds + 1);
    uint8_t *w = schedule.roundKeys.data();
    for (int i = 0; i < 4 * nk; ++i)
        w[i] = uint8_t(key.at(i));
    // Doubled after each use by xtime, so it runs 1, 2, 4 and so on up to 0x80, then 0x1b and
    // 0x36.
    uint8_t rcon = 1;
    for (int i = nk; i < totalWords; ++i) {
        uint8_t t[4] = {w[4 * (i - 1)], w[4 * (i - 1) + 1], w[4 * (i - 1) + 2], w[4 * (i - 1) + 3]};
        if (i % nk == 0) {
            // Kept aside because t[0] is overwritten before t[3] needs its old value: the word is
            // rotated by one byte and substituted in one go.
            const uint8_t first = t[0];
            t[0] = uint8_t(kSbox[t[1]] ^ rcon);
            t[1] = kSbox[t[2]];
            t[2] = kSbox[t[3]];
            t[3] = kSbox[first];
            rcon = xtime(rcon);
        } else if (nk > 6 && i % nk == 4) {
            // Long keys get an extra substitution halfway between two rotated words, without
            // rotation or round constant; at nk 8 this happens at words 12, 20, 28 and so on.
            for (uint8_t &b : t)
                b = kSbox[b];
        }
        for (int j = 0; j < 4; ++j)
            w[4 * i + j] = uint8_t(w[4 * (i - nk) + j] ^ t[j]);
    }
    return schedule;
}

// Encrypts one block in place. Round key 0 is xored in before the first round, so a schedule of 10
// rounds uses 11 keys.
void aesEncryptBlock(const AesKeySchedule &schedule, uint8_t block[16])
{
    const uint8_t *rk = schedule.roundKeys.data();
    // A round reads all four old columns for each new one, so results go to t and s stays
    // untouched until the round's substitution is complete.
    uint32_t s[4], t[4];
    for (int c = 0; c < 4; ++c)
        s[c] = load32(block + 4 * c) ^ load32(rk + 4 * c);
    for (int round = 1; round <= schedule.rounds; ++round) {
        // SubBytes and ShiftRows: row r of column c comes from column c + r.
#define TESK_AES_SUB_SHIFT(c)                                                                                          \
    t[c] = uint32_t(kSbox[byteOf(s[c], 0)]) | uint32_t(kSbox[byteOf(s[(c + 1) & 3], 1)]) << 8                          \
           | uint32_t(kSbox[byteOf(s[(c + 2) & 3], 2)]) << 16 | uint32_t(kSbox[byteOf(s[(c + 3) & 3], 3)]) << 24
        TESK_AES_SUB_SHIFT(0);
        TESK_AES_SUB_SHIFT(1);
        TESK_AES_SUB_SHIFT(2);
        TESK_AES_SUB_SHIFT(3);
#undef TESK_AES_SUB_SHIFT
        const uint8_t *key = rk + 16 * round;
        // The last round leaves out MixColumns, as AES defines it; decryption accordingly starts
        // without undoing one.
        for (int c = 0; c < 4; ++c)
            s[c] = (round != schedule.rounds ? mixColumn(t[c]) : t[c]) ^ load32(key + 4 * c);
    }
    for (int c = 0; c < 4; ++c)
        store32(block + 4 * c, s[c]);
}

// Undoes aesEncryptBlock in place with the same schedule, read from its last round key back to its
// first. The key is xored in before invMixColumn, so the round keys serve as they are, unlike in
// cbcDecryptInstructions.
void aesDecryptBlock(const AesKeySchedule &schedule, uint8_t block[16])
{
    const uint8_t *rk = schedule.roundKeys.data();
    const uint8_t *inv = inverseSbox();
    uint32_t s[4], t[4];
    for (int c = 0; c < 4; ++c)
        s[c] = load32(block + 4 * c) ^ load32(rk + 16 * schedule.rounds + 4 * c);
    for (int round = schedule.rounds - 1; round >= 0; --round) {
        // InvShiftRows and InvSubBytes: row r of column c comes from column c - r.
#define TESK_AES_INV_SUB_SHIFT(c)                                                                                      \
    t[c] = uint32_t(inv[byteOf(s[c], 0)]) | uint32_t(inv[byteOf(s[(c + 3) & 3], 1)]) << 8                              \
           | uint32_t(inv[byteOf(s[(c + 2) & 3], 2)]) << 16 | uint32_t(inv[byteOf(s[(c + 1) & 3], 3)]) << 24
        TESK_AES_INV_SUB_SHIFT(0);
        TESK_AES_INV_SUB_SHIFT(1);
        TESK_AES_INV_SUB_SHIFT(2);
        TESK_AES_INV_SUB_SHIFT(3);
#undef TESK_AES_INV_SUB_SHIFT
        const uint8_t *key = rk + 16 * round;
        for (int c = 0; c < 4; ++c) {
            const uint32_t w = t[c] ^ load32(key + 4 * c);
            // Round key 0 was applied before any mixing, so nothing is left to undo after it.
            s[c] = round != 0 ? invMixColumn(w) : w;
        }
    }
    for (int c = 0; c < 4; ++c)
        store32(block + 4 * c, s[c]);
}

namespace {

#ifdef TESK_AES_INSTRUCTIONS
// The processor's AES round instructions compute the same rounds as the portable code above,
// without lookup tables and in constant time; they run on the key schedule built above.
bool aesInstructions()
{
    // The processor is asked once and the answer kept, because every CBC call checks it.
    static const bool available = __builtin_cpu_supports("aes") && __builtin_cpu_supports("sse2");
    return available;
}

// Takes unaligned pointers, as byte array data plus an offset promises no alignment. The target
// attribute lets the intrinsics compile in a build without AES enabled; such functions may run
// only after aesInstructions() returned true.
__attribute__((target("aes,sse2"))) inline __m128i loadBlock(const void *p)
{
    return _mm_loadu_si128(static_cast<const __m128i *>(p));
}

__attribute__((target("aes,sse2"))) void cbcEncryptInstructions(const AesKeySchedule &schedule, const char *iv,
                                                                char *data, qsizetype blocks)
{
    const int rounds = schedule.rounds;
    // Room for the longest schedule: 14 rounds need 15 keys.
    __m128i keys[15];
    for (int r = 0; r <= rounds; ++r)
        keys[r] = loadBlock(schedule.roundKeys.data() + 16 * r);
    __m128i chain = loadBlock(iv);
    // Each block is xored with the previous cipher block, so encryption has to go one block at a
    // time, unlike decryption.
    for (qsizetype b = 0; b < blocks; ++b) {
        char *p = data + 16 * b;
        __m128i x = _mm_xor_si128(_mm_xor_si128(loadBlock(p), chain), keys[0]);
        for (int r = 1; r < rounds; ++r)
            x = _mm_aesenc_si128(x, keys[r]);
        chain = _mm_aesenclast_si128(x, keys[rounds]);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(p), chain);
    }
}

__attribute__((target("aes,sse2"))) void cbcDecryptInstructions(const AesKeySchedule &schedule, const char *iv,
                                                                const char *in, char *out, qsizetype blocks)
{
    // The equivalent inverse cipher: round keys in reverse order, the inner ones passed
    // through InvMixColumns.
    const int rounds = schedule.rounds;
    const uint8_t *rk = schedule.roundKeys.data();
    __m128i keys[15];
    keys[0] = loadBlock(rk + 16 * rounds);
    for (int r = 1; r < rounds; ++r)
        keys[r] = _mm_aesimc_si128(loadBlock(rk + 16 * (rounds - r)));
    keys[rounds] = loadBlock(rk);
    __m128i chain = loadBlock(iv);
    qsizetype b = 0;
    // Blocks decrypt independently in CBC mode: four at a time keep the AES unit busy.
    for (; b + 4 <= blocks; b += 4) {
        // The cipher blocks stay in registers because each is needed again: c0 to c2 unchain the
        // blocks after them, and c3 becomes the chain for the next group.
        const __m128i c0 = loadBlock(in + 16 * b), c1 = loadBlock(in + 16 * b + 16);
        const __m128i c2 = loadBlock(in + 16 * b + 32), c3 = loadBlock(in + 16 * b + 48);
        __m128i x0 = _mm_xor_si128(c0, keys[0]), x1 = _mm_xor_si128(c1, keys[0]);
        __m128i x2 = _mm_xor_si128(c2, keys[0]), x3 = _mm_xor_si128(c3, keys[0]);
        for (int r = 1; r < rounds; ++r) {
            x0 = _mm_aesdec_si128(x0, keys[r]);
            x1 = _mm_aesdec_si128(x1, keys[r]);
            x2 = _mm_aesdec_si128(x2, keys[r]);
            x3 = _mm_aesdec_si128(x3, keys[r]);
        }
        x0 = _mm_xor_si128(_mm_aesdeclast_si128(x0, keys[rounds]), chain);
        x1 = _mm_xor_si128(_mm_aesdeclast_si128(x1, keys[rounds]), c0);
        x2 = _mm_xor_si128(_mm_aesdeclast_si128(x2, keys[rounds]), c1);
        x3 = _mm_xor_si128(_mm_aesdeclast_si128(x3, keys[rounds]), c2);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 16 * b), x0);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 16 * b + 16), x1);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 16 * b + 32), x2);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 16 * b + 48), x3);
        chain = c3;
    }
    // Takes the up to three blocks left over: of 10 blocks, 0 to 7 go in two groups and 8 and 9 go
    // here.
    for (; b < blocks; ++b) {
        const __m128i c = loadBlock(in + 16 * b);
        __m128i x = _mm_xor_si128(c, keys[0]);
        for (int r = 1; r < rounds; ++r)
            x = _mm_aesdec_si128(x, keys[r]);
        x = _mm_xor_si128(_mm_aesdeclast_si128(x, keys[rounds]), chain);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 16 * b), x);
        chain = c;
    }
}
#endif

// CBC encryption of whole blocks in place.
void cbcEncrypt(const AesKeySchedule &schedule, const char *iv, char *data, qsizetype blocks)
{
#ifdef TESK_AES_INSTRUCTIONS
    // Both paths must yield identical bytes, since data encrypted on one machine may be decrypted
    // on another.
    if (aesInstructions())
        return cbcEncryptInstructions(schedule, iv, data, blocks);
#endif
    uint8_t *p = reinterpret_cast<uint8_t *>(data);
    uint8_t chain[16];
    std::memcpy(chain, iv, 16);
    for (qsizetype b = 0; b < blocks; ++b, p += 16) {
        for (int i = 0; i < 16; ++i)
            p[i] ^= chain[i];
        aesEncryptBlock(schedule, p);
        // p now holds the cipher block, which the next block is chained to.
        std::memcpy(chain, p, 16);
    }
}

// CBC decryption of whole blocks from `in` to `out` (which may not overlap).
void cbcDecrypt(const AesKeySchedule &schedule, const char *iv, const char *in, char *out, qsizetype blocks)
{
#ifdef TESK_AES_INSTRUCTIONS
    if (aesInstructions())
        return cbcDecryptInstructions(schedule, iv, in, out, blocks);
#endif
    const uint8_t *chain = reinterpret_cast<const uint8_t *>(iv);
    const uint8_t *src = reinterpret_cast<const uint8_t *>(in);
    uint8_t *dst = reinterpret_cast<uint8_t *>(out);
    for (qsizetype b = 0; b < blocks; ++b, src += 16, dst += 16) {
        std::memcpy(dst, src, 16);
        aesDecryptBlock(schedule, dst);
        for (int i = 0; i < 16; ++i)
            dst[i] ^= chain[i];
        // Only a pointer into the input is kept, not a copy. Writing the output over the input
        // would therefore destroy the cipher block that the next step xors with.
        chain = src;
    }
}

} // namespace

// Adds no padding, so callers bring whole blocks: aesEncryptWithIv pads first, and hashRevision6
// passes 64 copies of its unit, a length that 16 always divides.
QByteArray aesEncryptCbc(const QByteArray &key, const QByteArray &iv, const QByteArray &data)
{
    const AesKeySchedule schedule = aesKeySchedule(key);
    if (!schedule.valid())
        return QByteArray();
    const QByteArray &vector = iv.size() == 16 ? iv : zeroIv();
    // Shares the input's bytes until out.data() detaches it, so the encryption in place never
    // changes the caller's array.
    QByteArray out = data;
    cbcEncrypt(schedule, vector.constData(), out.data(), out.size() / 16);
    return out;
}

QByteArray aesDecryptCbc(const QByteArray &key, const QByteArray &iv, const QByteArray &data)
{
    const AesKeySchedule schedule = aesKeySchedule(key);
    if (!schedule.valid())
        return QByteArray();
    const QByteArray &vector = iv.size() == 16 ? iv : zeroIv();
    // An incomplete block at the end is dropped: 40 bytes in give 32 bytes out. Padding, if there
    // is some, stays in the result.
    const qsizetype blocks = data.size() / 16;
    QByteArray out(blocks * 16, Qt::Uninitialized);
    cbcDecrypt(schedule, vector.constData(), data.constData(), out.data(), blocks);
    return out;
}

QByteArray aesEncryptWithIv(const QByteArray &key, const QByteArray &data)
{
    const QByteArray iv = randomBytes(16);
    // Between 1 and 16, never 0: 20 bytes get 12 more, while 32 bytes get a whole block of 16. The
    // last byte thus always tells how much to remove, and the padded data is never empty.
    const int pad = 16 - int(data.size() % 16);
    QByteArray padded;
    padded.reserve(data.size() + pad);
    padded.append(data);
    padded.append(pad, char(pad));
    const QByteArray cipher = aesEncryptCbc(key, iv, padded);
    if (cipher.isEmpty())
        return QByteArray();
    // The vector travels in front of the cipher text, where aesDecryptWithIv looks for it. Empty
    // data thus becomes 32 bytes.
    return iv + cipher;
}

QByteArray aesDecryptWithIv(const QByteArray &key, const QByteArray &data)
{
    // The least that can be decrypted is the vector and one block; this also ensures that
    // plain.back() below has a byte to read.
    if (data.size() < 32)
        return QByteArray();
    const AesKeySchedule schedule = aesKeySchedule(key);
    if (!schedule.valid())
        return QByteArray();
    // Decrypted straight from behind the vector into the result: no copy of the input.
    const qsizetype blocks = (data.size() - 16) / 16;
    QByteArray plain(blocks * 16, Qt::Uninitialized);
    cbcDecrypt(schedule, data.constData(), data.constData() + 16, plain.data(), blocks);
    // Read as unsigned, because a plain char of 0x80 or more could be negative. A value outside 1
    // to 16 cannot be a padding count, and the text is then returned whole. A block of nothing but
    // padding gives an empty result, so empty does not always mean failure.
    const int last = uint8_t(plain.back());
    if (last >= 1 && last <= 16)
        plain.chop(last);
    return plain;
}

// Xors the data with a key stream, so the same call both encrypts and decrypts. An empty key
// returns the data unchanged, which also keeps the modulo by the key length from dividing by zero.
QByteArray rc4(const QByteArray &key, const QByteArray &data)
{
    if (key.isEmpty())
        return data;
    uint8_t state[256];
    for (int i = 0; i < 256; ++i)
        state[i] = uint8_t(i);
    const uint8_t *k = reinterpret_cast<const uint8_t *>(key.constData());
    const qsizetype keyLength = key.size();
    // The 8-bit type is part of the algorithm: sums wrap modulo 256 and so always index within
    // state.
    uint8_t j = 0;
    for (int i = 0; i < 256; ++i) {
        j = uint8_t(j + state[i] + k[i % keyLength]);
        std::swap(state[i], state[j]);
    }
    QByteArray out = data;
    uint8_t *p = reinterpret_cast<uint8_t *>(out.data());
    uint8_t x = 0, y = 0;
    for (qsizetype n = 0; n < out.size(); ++n) {
        x = uint8_t(x + 1);
        y = uint8_t(y + state[x]);
        std::swap(state[x], state[y]);
        p[n] ^= state[uint8_t(state[x] + state[y])];
    }
    return out;
}

// Rehashes k for at least 64 rounds, each encrypting 64 copies of password, k and extra under a
// key and vector taken from k. Every digest used has at least 32 bytes, so both 16-byte halves
// always exist and e is never empty.
QByteArray hashRevision6(const QByteArray &password, const QByteArray &salt, const QByteArray &extra)
{
    QByteArray k = QCryptographicHash::hash(password + salt + extra, QCryptographicHash::Sha256);
    QByteArray k1;
    for (int round = 0;; ++round) {
        const QByteArray unit = password + k + extra;
        k1.resize(0);
        k1.reserve(unit.size() * 64);
        for (int i = 0; i < 64; ++i)
            k1.append(unit);
        const QByteArray e = aesEncryptCbc(k.left(16), k.mid(16, 16), k1);
        // The first 16 bytes, read as one big number, choose the next hash by their remainder
        // modulo 3. Adding the bytes gives the same remainder, because 256 leaves 1 when divided
        // by 3.
        int sum = 0;
        for (int i = 0; i < 16; ++i)
            sum += uint8_t(e[i]);
        static constexpr QCryptographicHash::Algorithm kAlgorithms[3] = {
            QCryptographicHash::Sha256, QCryptographicHash::Sha384, QCryptographicHash::Sha512};
        k = QCryptographicHash::hash(e, kAlgorithms[sum % 3]);
        // round counts from 0, so 63 is the 64th pass, which ends the loop if the last byte is at
        // most 32. The limit rises by one a round and reaches 255 at round 286, so the loop always
        // ends.
        if (round >= 63 && int(uint8_t(e.back())) <= round - 31)
            break;
    }
    // k may be 48 or 64 bytes long after the last round; only its first 32 are the result.
    return k.left(32);
}

QByteArray randomBytes(int n)
{
    QByteArray out(std::max(n, 0), Qt::Uninitialized);
    // Draws from the operating system's generator rather than a seeded one, as aesEncryptWithIv
    // takes its vectors from here.
    QRandomGenerator *generator = QRandomGenerator::system();
    for (char &c : out)
        c = char(generator->generate() >> 24);
    return out;
}

QByteArray permissionBytes(int32_t p)
{
    // Made unsigned so that negative values shift in zeros; the lowest byte comes first, and -4
    // becomes fc ff ff ff.
    const uint32_t v = uint32_t(p);
    QByteArray out(4, '\0');
    for (int i = 0; i < 4; ++i)
        out[i] = char((v >> (8 * i)) & 0xff);
    return out;
}

} // namespace teskpdf
