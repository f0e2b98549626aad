// Internal to the JBIG2 decoder: its types and the procedures its sources share with each other
// and with its tests. Callers use decode_jbig2.h only.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace teskpdf::jbig2 {

// The decoder's one exception; every fault throws it and only decodeJbig2 catches it.
class Jbig2Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

[[noreturn]] void fail(const std::string &message);

// The bounds of one decodeJbig2 call: work units (about one per pixel or decision) and bytes of
// bitmaps, gray-scale values and Huffman nodes held.
struct WorkCounter {
    uint64_t used = 0;
    uint64_t limit = 0;
    uint64_t memory = 0;
    uint64_t memoryLimit = uint64_t(1) << 30;
};

// Adds max(n, 0) + 1 work; "work limit exceeded (damaged data?)" past the limit.
void chargeWork(WorkCounter *work, int64_t n);
// Adds bytes held; "memory limit exceeded (damaged data?)" past the memory limit.
void chargeMemory(WorkCounter *work, uint64_t bytes);

// A region bitmap: one byte (0 or 1) per pixel, rows of `width` bytes.
struct Bitmap {
    int64_t width = 0;
    int64_t height = 0;
    std::vector<uint8_t> pixels;

    uint8_t *row(int64_t y) { return pixels.data() + y * width; }
    const uint8_t *row(int64_t y) const { return pixels.data() + y * width; }
    // Pixels outside the bitmap read 0.
    int at(int64_t x, int64_t y) const
    {
        return (x >= 0 && y >= 0 && x < width && y < height) ? pixels[size_t(y * width + x)] : 0;
    }
};
using BitmapPtr = std::shared_ptr<const Bitmap>;

// A bitmap held at one bit a pixel (symbols and text regions, which are composed a row of words at
// a time): rows of `words` 64-bit words, the leftmost pixel of a word in its most significant bit.
// Bits past the width are 0.
struct PackedBitmap {
    int64_t width = 0;
    int64_t height = 0;
    int64_t words = 0;
    std::vector<uint64_t> bits;

    uint64_t *row(int64_t y) { return bits.data() + y * words; }
    const uint64_t *row(int64_t y) const { return bits.data() + y * words; }
    // Pixels outside the bitmap read 0.
    int at(int64_t x, int64_t y) const
    {
        return (x >= 0 && y >= 0 && x < width && y < height) ? int((row(y)[x >> 6] >> (63 - (x & 63))) & 1) : 0;
    }
};
using PackedPtr = std::shared_ptr<const PackedBitmap>;

// A packed bitmap of `pixel` (0 or 1) with the checks and charges of makeBitmap (a byte a pixel:
// every limit stays where it is for bitmaps held either way).
PackedBitmap makePackedBitmap(int64_t width, int64_t height, int pixel, WorkCounter *work);
// The packed and the one-byte-a-pixel copy of a bitmap. Neither charges: the copy of a bitmap
// already charged holds no more than it.
PackedBitmap packBitmap(const Bitmap &bitmap);
Bitmap unpackBitmap(const PackedBitmap &bitmap);
// The 64 pixels of a packed row from column `x` on (x may be negative), the first in the most
// significant bit; columns outside [0, words x 64) read 0.
inline uint64_t packedBitsAt(const uint64_t *row, int64_t words, int64_t x)
{
    if (x < 0)
        return x > -64 && words > 0 ? row[0] >> -x : 0;
    const int64_t w = x >> 6;
    const int shift = int(x & 63);
    const uint64_t high = w < words ? row[w] : 0;
    if (shift == 0)
        return high;
    const uint64_t low = w + 1 < words ? row[w + 1] : 0;
    return (high << shift) | (low >> (64 - shift));
}

// Pixels [0, width) of a row packed 8 a byte (the first in the high bit) to one byte each.
inline void unpackRow(const uint8_t *packed, int64_t width, uint8_t *pixels)
{
    for (int64_t x = 0; x < width; ++x)
        pixels[x] = uint8_t((packed[x >> 3] >> (7 - (x & 7))) & 1);
}

// A zeroed bitmap; fails with "invalid bitmap width" or "bitmap too large", charges
// height x (width + 1) work and the bytes held. Height 0 or less gives an empty bitmap.
Bitmap makeBitmap(int64_t width, int64_t height, WorkCounter *work);
// The checks and charges of makeBitmap for a bitmap that is made row by row instead of held.
void chargeBitmap(int64_t width, int64_t height, WorkCounter *work);
// "bitmap without rows" for a reference bitmap of height 0 (or none: "missing reference bitmap").
void requireRows(const Bitmap *bitmap);
void requireRows(const PackedBitmap *bitmap);

// A view of one chunk (globals or stream).
struct Chunk {
    const uint8_t *data = nullptr;
    int64_t size = 0;

    int byteAt(int64_t pos) const { return pos >= 0 && pos < size ? data[pos] : 0; }
    // Bounds-checked big-endian readers: "unexpected end of data" past the chunk.
    uint32_t u8(int64_t pos) const;
    uint32_t u16(int64_t pos) const;
    uint32_t u32(int64_t pos) const;
};

struct QeEntry {
    uint16_t qe;
    uint8_t nmps;
    uint8_t nlps;
    uint8_t switchFlag;
};

// T.88 Table E.1.
inline constexpr QeEntry kQeTable[47] = {
    {0x5601, 1, 1, 1},   {0x3401, 2, 6, 0},   {0x1801, 3, 9, 0},   {0x0AC1, 4, 12, 0},  {0x0521, 5, 29, 0},
    {0x0221, 38, 33, 0}, {0x5601, 7, 6, 1},   {0x5401, 8, 14, 0},  {0x4801, 9, 14, 0},  {0x3801, 10, 14, 0},
    {0x3001, 11, 17, 0}, {0x2401, 12, 18, 0}, {0x1C01, 13, 20, 0}, {0x1601, 29, 21, 0}, {0x5601, 15, 14, 1},
    {0x5401, 16, 14, 0}, {0x5101, 17, 15, 0}, {0x4801, 18, 16, 0}, {0x3801, 19, 17, 0}, {0x3401, 20, 18, 0},
    {0x3001, 21, 19, 0}, {0x2801, 22, 19, 0}, {0x2401, 23, 20, 0}, {0x2201, 24, 21, 0}, {0x1C01, 25, 22, 0},
    {0x1801, 26, 23, 0}, {0x1601, 27, 24, 0}, {0x1401, 28, 25, 0}, {0x1201, 29, 26, 0}, {0x1101, 30, 27, 0},
    {0x0AC1, 31, 28, 0}, {0x09C1, 32, 29, 0}, {0x08A1, 33, 30, 0}, {0x0521, 34, 31, 0}, {0x0441, 35, 32, 0},
    {0x02A1, 36, 33, 0}, {0x0221, 37, 34, 0}, {0x0141, 38, 35, 0}, {0x0111, 39, 36, 0}, {0x0085, 40, 37, 0},
    {0x0049, 41, 38, 0}, {0x0025, 42, 39, 0}, {0x0015, 43, 40, 0}, {0x0009, 44, 41, 0}, {0x0005, 45, 42, 0},
    {0x0001, 45, 43, 0}, {0x5601, 46, 46, 0},
};

// One context byte (state << 1 | MPS) with what decoding needs from Table E.1: Qe, and the context
// byte that follows an MPS and an LPS decision (the LPS one with the MPS switched where the
// state says so).
struct ContextStep {
    uint32_t qe;
    uint8_t afterMps;
    uint8_t afterLps;
};

inline constexpr std::array<ContextStep, 94> kContextSteps = [] {
    std::array<ContextStep, 94> steps{};
    for (uint32_t cx = 0; cx < 94; ++cx) {
        const QeEntry &e = kQeTable[cx >> 1];
        const uint32_t mps = cx & 1;
        steps[cx] = {e.qe, uint8_t((e.nmps << 1) | mps), uint8_t((e.nlps << 1) | (e.switchFlag ? mps ^ 1 : mps))};
    }
    return steps;
}();

// T.88 Annex E decoder (software conventions). Each decision counts one unit of work.
class ArithDecoder {
public:
    ArithDecoder(const Chunk &chunk, int64_t start, int64_t end, WorkCounter *work);

    // DECODE of E.3.2 with the context byte (state << 1 | MPS) at contexts[index]. Inline: the
    // region decoders call it once a pixel.
    int decodeBit(uint8_t *contexts, uint32_t index);

private:
    friend class ArithRegisters;
    [[noreturn]] static void workExceeded();

    const Chunk chunk_;
    int64_t pos_;
    int64_t end_;
    WorkCounter *work_;
    // The C register: Chigh above bit 16 (it may carry one bit past its 16 on damaged data, as the
    // separate registers of the recommendation's flow chart do), Clow below.
    uint64_t c_ = 0;
    uint32_t a_ = 0;
    int ct_ = 0;
};

// The decoder's registers copied into an object that lives on the stack of a region decoder's
// loop, so that the compiler keeps them in registers: through the decoder itself every context
// byte store (a uint8_t, which may alias anything) forces them back to memory. Decodes exactly
// as ArithDecoder::decodeBit; the registers go back to the decoder when it is destroyed.
class ArithRegisters {
public:
    explicit ArithRegisters(ArithDecoder &decoder)
        : decoder_(decoder), data_(decoder.chunk_.data), size_(decoder.chunk_.size), pos_(decoder.pos_),
          end_(decoder.end_), used_(decoder.work_ ? decoder.work_->used : 0),
          limit_(decoder.work_ ? decoder.work_->limit : UINT64_MAX), c_(decoder.c_), a_(decoder.a_), ct_(decoder.ct_)
    {
    }
    // The constructor's first byte, before any decision.
    static void byteIn(ArithDecoder &decoder)
    {
        ArithRegisters registers(decoder);
        registers.byteIn();
    }
    ~ArithRegisters() { store(); }
    ArithRegisters(const ArithRegisters &) = delete;
    ArithRegisters &operator=(const ArithRegisters &) = delete;

    // One decision, counted as one unit of work.
    int decodeBit(uint8_t *contexts, uint32_t index)
    {
        charge(1);
        return decodeUncharged(contexts, index);
    }

    // Counts n decisions at once (a row's, say) for decodeUncharged to make: the work limit fails
    // here, before the row, exactly when one of them would have failed it.
    void charge(uint64_t n)
    {
        used_ += n;
        if (used_ > limit_) {
            store();
            ArithDecoder::workExceeded();
        }
    }

    // One decision already counted by charge(). Always inline: it is most of a pixel's work.
    [[gnu::always_inline]] int decodeUncharged(uint8_t *contexts, uint32_t index)
    {
        uint8_t &cx = contexts[index];
        const uint32_t before = cx;
        const ContextStep &step = kContextSteps[before];
        const uint32_t mps = before & 1;
        uint32_t a = a_ - step.qe;
        const uint64_t qeHigh = uint64_t(step.qe) << 16;
        int d;
        if (c_ < qeHigh) {
            // LPS exchange: the decision is the MPS where the interval left is below Qe.
            if (a < step.qe) {
                d = int(mps);
                cx = step.afterMps;
            } else {
                d = int(mps ^ 1);
                cx = step.afterLps;
            }
            a = step.qe;
        } else {
            c_ -= qeHigh;
            if (a & 0x8000) {
                a_ = a;
                return int(mps);
            }
            if (a < step.qe) { // MPS exchange
                d = int(mps ^ 1);
                cx = step.afterLps;
            } else {
                d = int(mps);
                cx = step.afterMps;
            }
        }
        // RENORMD: the shifts up to the next byte in at once.
        const int shift = std::countl_zero(uint16_t(a));
        if (shift <= ct_) {
            a <<= shift;
            c_ = (c_ << shift) & 0xFFFFFFFF;
            ct_ -= shift;
        } else {
            do {
                if (ct_ == 0)
                    byteIn();
                a <<= 1;
                c_ = (c_ << 1) & 0xFFFFFFFF;
                --ct_;
            } while ((a & 0x8000) == 0);
        }
        a_ = a;
        return d;
    }

private:
    int byteAt(int64_t pos) const { return pos >= 0 && pos < size_ ? data_[pos] : 0; }
    void byteIn()
    {
        if (byteAt(pos_) == 0xFF) {
            const int next = byteAt(pos_ + 1);
            if (next > 0x8F) {
                c_ += 0xFF00;
                ct_ = 8;
            } else {
                ++pos_;
                c_ += uint64_t(next) << 9;
                ct_ = 7;
            }
        } else {
            ++pos_;
            c_ += pos_ < end_ ? uint64_t(byteAt(pos_)) << 8 : 0xFF00;
            ct_ = 8;
        }
    }
    void store()
    {
        decoder_.pos_ = pos_;
        if (decoder_.work_)
            decoder_.work_->used = used_;
        decoder_.c_ = c_;
        decoder_.a_ = a_;
        decoder_.ct_ = ct_;
    }

    ArithDecoder &decoder_;
    const uint8_t *data_;
    int64_t size_;
    int64_t pos_;
    int64_t end_;
    uint64_t used_;
    uint64_t limit_;
    uint64_t c_;
    uint32_t a_;
    int ct_;
};

inline int ArithDecoder::decodeBit(uint8_t *contexts, uint32_t index)
{
    ArithRegisters registers(*this);
    return registers.decodeBit(contexts, index);
}

enum ContextSlot {
    SlotGB = 0,
    SlotGR = 1,
    SlotIADH = 2,
    SlotIADW,
    SlotIAAI,
    SlotIARDX,
    SlotIARDY,
    SlotIAEX,
    SlotIADT,
    SlotIAFS,
    SlotIAIT,
    SlotIARI,
    SlotIARDW,
    SlotIARDH,
    SlotIADS,
    SlotIAID = 15,
};

// The coded data of one segment with its arithmetic decoder (made on first use) and 16 context
// slots.
struct CodedData {
    CodedData(const Chunk &c, int64_t s, int64_t e, WorkCounter *w) : chunk(c), start(s), end(e), work(w) {}

    Chunk chunk;
    int64_t start = 0;
    int64_t end = 0;
    WorkCounter *work = nullptr;
    std::optional<ArithDecoder> arith;
    std::array<std::vector<uint8_t>, 16> contextSlots;

    ArithDecoder &decoder();
    // The slot grown (zero-filled) to at least `size` contexts, 65,536 by default.
    std::vector<uint8_t> &slot(int index, size_t size = 65536);
};

// Arithmetic integer (empty = OOB) and IAID decoding.
std::optional<int64_t> decodeInteger(CodedData &coded, int slot);
int64_t decodeIaid(CodedData &coded, int codeLength);

struct AtPixel {
    int x = 0;
    int y = 0;
};

// Generic region decoding (MMR or arithmetic with contexts in slot 0 of `coded`).
Bitmap decodeGenericRegion(bool mmr, int64_t width, int64_t height, int templateId, bool tpgdon, const Bitmap *skip,
                           const std::vector<AtPixel> &at, CodedData &coded);

// Generic region decoding row by row, for regions that go straight to the page: each decoded row
// goes to emit(y, row), packed 8 pixels a byte (the first in the high bit, the bits past the width
// 0), and the region is never held. Charges as
// decodeGenericRegion does. Returns false, having done nothing, where the region needs the whole
// bitmap (arithmetic coding with AT pixels moved from their places).
bool decodeGenericRegionRows(bool mmr, int64_t width, int64_t height, int templateId, bool tpgdon,
                             const std::vector<AtPixel> &at, CodedData &coded,
                             const std::function<void(int64_t, const uint8_t *)> &emit);

// Generic refinement decoding with contexts in `contexts` (slot 1 of the caller's coded data).
Bitmap decodeRefinement(int64_t width, int64_t height, int templateId, const Bitmap *reference, int64_t dx, int64_t dy,
                        bool tpgron, const std::vector<AtPixel> &at, ArithDecoder &decoder,
                        std::vector<uint8_t> &contexts, WorkCounter *work);
Bitmap decodeRefinement(int64_t width, int64_t height, int templateId, const PackedBitmap *reference, int64_t dx,
                        int64_t dy, bool tpgron, const std::vector<AtPixel> &at, ArithDecoder &decoder,
                        std::vector<uint8_t> &contexts, WorkCounter *work);

// Bits read from a chunk, most significant first, up to `end`.
struct HuffmanReader {
    HuffmanReader(const Chunk &c, int64_t p, int64_t e) : chunk(c), pos(p), end(e) {}

    Chunk chunk;
    int64_t pos = 0;
    int64_t end = 0;
    int bitIndex = -1; // next bit in the current byte; -1 when a new byte is due

    int readBit();            // "end of data while reading bit" past the end
    uint64_t readBits(int n); // n up to 64
    void alignToByte() { bitIndex = -1; }
    // Byte position of the next unread whole byte.
    int64_t bytePos() const { return pos; }
};

struct HuffmanLine {
    int64_t rangeLow = 0;
    int prefLen = 0;
    int rangeLen = 0;
    bool lower = false;
    bool oob = false;
};

struct HuffmanTable {
    struct Node {
        int64_t rangeLow = 0;
        int64_t rangeLen = 0;
        int32_t child[2] = {-1, -1};
        bool leaf = false;
        bool oob = false;
        bool lower = false;
    };
    std::vector<Node> nodes;
};
using HuffmanTablePtr = std::shared_ptr<const HuffmanTable>;

// Builds a prefix tree from lines with canonical codes; charges its nodes' bytes when `work` is
// given (custom and symbol ID tables).
HuffmanTable buildHuffmanTable(const std::vector<HuffmanLine> &lines, WorkCounter *work);
std::optional<int64_t> decodeHuffmanValue(const HuffmanTable &table, HuffmanReader &reader);
int64_t requireValue(std::optional<int64_t> value);
HuffmanTablePtr standardHuffmanTable(int n);
HuffmanTable readTableSegment(const Chunk &chunk, int64_t start, int64_t end, WorkCounter *work);

// MMR (T.6) bitmap from the reader's position up to its end; with `endOfBlock` the plane's
// end-of-block code is consumed and the reader moves to the next byte boundary behind it.
Bitmap decodeGenericMmr(HuffmanReader &reader, int64_t width, int64_t height, bool endOfBlock, WorkCounter *work);
// The same row by row, for a region that goes straight to the page (no end-of-block): each row
// goes to emit(y, row), packed as decodeGenericRegionRows gives them, every row of the region (white ones after the
// data's end too); charges as decodeGenericMmr does.
void decodeGenericMmrRows(HuffmanReader &reader, int64_t width, int64_t height, WorkCounter *work,
                          const std::function<void(int64_t, const uint8_t *)> &emit);

// Columns [first, end) of a bitmap, clipped to its width.
Bitmap cutBitmapColumns(const Bitmap &source, int64_t first, int64_t end, WorkCounter *work);

// Combines `source` into `target` at (x, y) with operator 0-4 (OR, AND, XOR, XNOR, REPLACE).
void composeBitmap(Bitmap &target, const Bitmap &source, int64_t x, int64_t y, int op, WorkCounter *work);
void checkOperator(int op);
// The same over packed bitmaps, a row's words shifted into place; charges as composeBitmap.
void composePacked(PackedBitmap &target, const PackedBitmap &source, int64_t x, int64_t y, int op, WorkCounter *work);

// The state of one decodeJbig2 call.
struct RetainedContexts {
    bool huff = false, refAgg = false;
    int sdTemplate = 0, sdrTemplate = 0;
    std::vector<AtPixel> at, refAt;
    std::vector<uint8_t> gb, gr;
};

struct RegionInfo {
    int64_t width = 0, height = 0, x = 0, y = 0;
    int op = 0;
};

struct DecodeState {
    WorkCounter *work = nullptr;
    std::optional<int64_t> stripeHeight;
    int64_t callerHeight = 0;

    bool pageInfoSeen = false;
    bool pageReady = false;
    int64_t pageWidth = 0, pageHeight = 0;
    int pageDefaultPixel = 0, pageDefaultOp = 0;
    bool pageOpOverridden = false;
    int64_t pageStride = 0;
    std::vector<uint8_t> pageBits;

    bool symbolDictSeen = false, patternDictSeen = false, tablesSeen = false;
    std::map<uint64_t, std::vector<PackedPtr>> symbols;
    std::map<uint64_t, std::vector<BitmapPtr>> patterns;
    std::map<uint64_t, HuffmanTablePtr> tables;
    std::map<uint64_t, std::pair<RegionInfo, BitmapPtr>> intermediate;
    std::map<uint64_t, RetainedContexts> retained;
    uint64_t retainedBytes = 0;
};

// A segment's data as the type decoders see it.
struct SegmentData {
    uint64_t number = 0;
    int type = 0;
    std::vector<uint64_t> referredTo;
    Chunk chunk;
    int64_t start = 0; // data start
    int64_t end = 0;   // data end (may lie past the chunk)
};

RegionInfo readRegionInfo(const Chunk &chunk, int64_t pos);
std::vector<AtPixel> readAtPixels(const Chunk &chunk, int64_t &cursor, int n);
void keepOrComposeRegion(DecodeState &state, bool intermediate, uint64_t number, const RegionInfo &info,
                         Bitmap &&bitmap);
void keepOrComposeRegion(DecodeState &state, bool intermediate, uint64_t number, const RegionInfo &info,
                         const PackedBitmap &bitmap);
void composeOntoPage(DecodeState &state, const RegionInfo &info, const Bitmap &bitmap, int op);

void decodeRefinementSegment(DecodeState &state, const SegmentData &segment);
void decodeSymbolDictionarySegment(DecodeState &state, const SegmentData &segment);
void decodeTextRegionSegment(DecodeState &state, const SegmentData &segment);
void decodePatternDictionarySegment(DecodeState &state, const SegmentData &segment);
void decodeHalftoneRegionSegment(DecodeState &state, const SegmentData &segment);

// Table selection by flags (custom tables taken from the referred-to tables segments in order).
HuffmanTablePtr customHuffmanTable(size_t index, const std::vector<uint64_t> &referredTo, const DecodeState &state);

} // namespace teskpdf::jbig2
