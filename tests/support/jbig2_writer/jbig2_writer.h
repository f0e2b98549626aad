// A JBIG2 writer for tests and benchmarks: the arithmetic coder with its integer and IAID
// procedures, generic and refinement region coding, symbol dictionaries and text regions in
// both codings, tables segments, pattern dictionaries and halftone regions, and segment headers
// for embedded streams and both file organisations. It writes what the decoder must read; it
// makes no attempt to compress well.
#pragma once

#include <QByteArray>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace jbig2w {

// One byte a pixel (0 or 1), rows of `width`.
struct Image {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> px;

    Image() = default;
    Image(int w, int h) : width(w), height(h), px(size_t(w) * size_t(h), 0) {}
    int at(int x, int y) const { return (x >= 0 && y >= 0 && x < width && y < height) ? px[size_t(y) * width + x] : 0; }
    void set(int x, int y, int v) { px[size_t(y) * width + x] = uint8_t(v); }
    bool operator==(const Image &o) const { return width == o.width && height == o.height && px == o.px; }
    Image crop(int x, int y, int w, int h) const;
};

// Packed rows (MSB first, 1 = black) to and from Image.
Image fromPacked(const QByteArray &rows, int width, int height);
QByteArray toPacked(const Image &image);

struct At {
    int x, y;
};
std::vector<At> nominalAt(int templateId);

// T.88 Annex E encoder.
class ArithEncoder {
public:
    void encode(std::vector<uint8_t> &contexts, uint32_t index, int bit);
    void encodeInt(std::vector<uint8_t> &contexts, std::optional<int64_t> value); // nullopt = OOB
    void encodeIaid(std::vector<uint8_t> &contexts, int codeLength, uint32_t value);
    // Ends the data; with `marker` the 0xFF 0xAC end marker follows.
    QByteArray finish(bool marker = true);

private:
    void renormalize();
    void byteOut();
    uint32_t a_ = 0x8000, c_ = 0;
    int ct_ = 12;
    int b_ = 0;
    bool haveB_ = false;
    QByteArray out_;
};

// Arithmetic generic region coding of `image` into the encoder with contexts `gb` (65,536).
void encodeGeneric(ArithEncoder &enc, std::vector<uint8_t> &gb, const Image &image, int templateId,
                   const std::vector<At> &at, bool tpgdon);
// Generic refinement coding of `image` against `reference` at offset (dx, dy).
void encodeRefinement(ArithEncoder &enc, std::vector<uint8_t> &gr, const Image &image, const Image &reference, int dx,
                      int dy, int templateId, const std::vector<At> &at, bool tpgron);

// Huffman coding with the standard tables B.1-B.15 or lines of a custom table.
struct HuffLine {
    int64_t low;
    int prefLen, rangeLen;
    char kind; // ' ', 'L' lower range, 'O' out-of-band
};
std::vector<HuffLine> standardTable(int n);

class BitWriter {
public:
    void bits(uint64_t value, int n);
    void align();
    // Encodes a value (or OOB) with a table; returns false when the table cannot code it.
    bool huff(const std::vector<HuffLine> &table, std::optional<int64_t> value);
    QByteArray bytes();
    QByteArray &raw()
    {
        align();
        return out_;
    }

private:
    QByteArray out_;
    int used_ = 0; // bits used in the last byte (0 = none pending)
};

// Segments.
struct Segment {
    uint32_t number = 0;
    int type = 0;
    std::vector<uint32_t> referredTo;
    uint32_t page = 1;
    QByteArray data;
    bool unknownLength = false;
};

QByteArray regionInfo(int width, int height, int x, int y, int op);
QByteArray pageInfo(int width, int height, int defaultPixel = 0, int defaultOp = 0, bool opOverride = false,
                    uint32_t heightField = 0);
QByteArray be32(uint32_t v);
QByteArray be16(uint16_t v);

Segment segment(uint32_t number, int type, QByteArray data, std::vector<uint32_t> referredTo = {}, uint32_t page = 1);
QByteArray segmentHeader(const Segment &segment);
QByteArray embedded(const std::vector<Segment> &segments);
// A JBIG2 file (sequential or random-access) of one page, ending with end-of-page and
// end-of-file segments numbered after the last one given.
QByteArray file(const std::vector<Segment> &segments, bool sequential);

// Generic region segment data (arithmetic or MMR coded data given).
QByteArray genericRegionData(const Image &image, int x, int y, int op, int templateId, const std::vector<At> &at,
                             bool tpgdon);
QByteArray genericRegionMmrData(int width, int height, int x, int y, int op, const QByteArray &mmr);
// Refinement region segment data for `image` refining `reference` (same size).
QByteArray refinementRegionData(const Image &image, const Image &reference, int x, int y, int op, int templateId,
                                const std::vector<At> &at, bool tpgron);

// Symbols and text.
struct Instance {
    int symbol;                   // index into the text region's symbol list
    int s, t;                     // placement: left (or top when transposed) and reference-corner coordinate
    std::optional<Image> refined; // instance bitmap when refined from the symbol
    int rdx = 0, rdy = 0;         // refinement offsets when refined
};

struct TextOptions {
    bool huffman = false;
    bool refine = false;
    int logStrips = 0;
    int refCorner = 1; // 0 bottom left, 1 top left, 2 bottom right, 3 top right
    bool transposed = false;
    int combOp = 0;
    int defPixel = 0;
    int dsOffset = 0;
    int rTemplate = 0;
    std::vector<At> rAt = {{-1, -1}, {-1, -1}};
    // Huffman selectors (0-3) for FS, DS, DT; with 3, the next custom table of `custom` is used.
    int fsSel = 0, dsSel = 0, dtSel = 0;
    std::vector<std::vector<HuffLine>> custom;
};

// Symbol dictionary with new symbols coded generically (arithmetic) or as collective bitmaps
// (Huffman, plain when mmr is empty else MMR data per height class given by `mmrForClass`).
struct DictOptions {
    bool huffman = false;
    int sdTemplate = 0;
    std::vector<At> at = nominalAt(0);
    bool retain = false;
    bool reuse = false;
    bool mmrCollective = false; // Huffman: collective bitmaps through ImageMagick's group4
    int dhSel = 0, dwSel = 0;
    std::vector<std::vector<HuffLine>> custom;
};
// With `contexts`, arithmetic coding starts from those generic-region contexts and leaves the
// final ones there (retained and reused contexts).
QByteArray symbolDictionaryData(const std::vector<Image> &symbols, const DictOptions &options, int inputSymbols = 0,
                                const std::vector<bool> &exportFlags = {}, std::vector<uint8_t> *contexts = nullptr);

// A refinement/aggregate dictionary (SDREFAGG 1, arithmetic): each new symbol is either a
// refinement of one known symbol (`refOf` >= 0) or an aggregation of instances.
struct RefAggSymbol {
    Image bitmap;
    int refOf = -1;
    int rdx = 0, rdy = 0;
    std::vector<Instance> instances; // aggregation (refOf < 0), symbols numbered over all known
};
QByteArray refAggDictionaryData(const std::vector<Image> &known, const std::vector<RefAggSymbol> &symbols,
                                int rTemplate, bool huffman);

QByteArray textRegionData(int width, int height, int x, int y, int op, const std::vector<Image> &symbols,
                          const std::vector<Instance> &instances, const TextOptions &options);
QByteArray tablesSegmentData(const std::vector<HuffLine> &lines, int htps, int htrs, int64_t low, int64_t high,
                             bool oob);

// Patterns and halftones.
QByteArray patternDictionaryData(const std::vector<Image> &patterns, int templateId, bool mmr,
                                 const QByteArray &mmrData = {});
struct HalftoneGrid {
    int hgw, hgh, hgx, hgy, hrx, hry;
    int hpw = 1, hph = 1; // pattern size, for the skip map
};
// Halftone region with gray values (grid row major); planes Gray-coded, arithmetic or MMR (the
// planes' MMR data given in order, most significant plane first).
QByteArray halftoneRegionData(int width, int height, int x, int y, int op, const HalftoneGrid &grid,
                              const std::vector<uint32_t> &gray, int numPatterns, int templateId, bool skip, int combOp,
                              int defPixel, const std::vector<QByteArray> &mmrPlanes = {});
// The Gray-coded bit planes of gray values, most significant first.
std::vector<Image> grayPlanes(const std::vector<uint32_t> &gray, int hgw, int hgh, int bpp);

// Cuts an image into glyph boxes: text lines by row gaps, glyphs by column gaps, each box trimmed
// to its ink. Returns the distinct glyph bitmaps, sorted by height then width as a symbol
// dictionary codes them, and their instances (top-left placement).
void cutGlyphs(const Image &page, std::vector<Image> &symbols, std::vector<Instance> &instances);

// ImageMagick's Group 4 coding of an image (MMR data ending with the end-of-block code), the
// strip of a one-strip TIFF file it writes in a fresh folder below tmpDir.
QByteArray group4(const Image &image, const QString &tmpDir);

} // namespace jbig2w
