// JBIG2 MMR decoding: two-dimensional T.6 coding of region bitmaps, with the row decoder and the
// codes the CCITT fax filter uses too.
#include "engine/codecs/jbig2_internal.h"

#include "engine/codecs/fax_rows.h"

#include <algorithm>
#include <vector>

namespace teskpdf::jbig2 {
namespace {

constexpr int64_t kMaxColumns = 0x10000000;
constexpr size_t kRefSentinels = 3;

// Damaged data is read on as far as it goes: an unknown run code takes one bit and counts as a
// run of 1, and so does a run at the end of the data; codes reaching past the end are read as if
// zero bits followed. Only a missing mode code or the data's end ends the bitmap.
struct MmrDamage {
    using Element = int32_t;
    static constexpr int kMissingModeSkip = 0;
    static constexpr bool kCodesEndWithData = false;
    static int64_t unknownRun(fax::BitReader &bits, int64_t run)
    {
        bits.skip(1);
        return run + 1;
    }
    static void checkLine(size_t size, int64_t columns)
    {
        if (size >= size_t(columns) + 1) [[unlikely]]
            fail("CCITT coding line out of range");
    }
};

// Zero bits are skipped while the next 12 are all zero; an end-of-line code there is consumed.
[[gnu::always_inline]] inline void skipFillAndEol(fax::BitReader &bits)
{
    while (!bits.atEnd() && bits.peek(12) == 0)
        bits.skip(1);
    if (!bits.atEnd() && bits.peek(12) == 1)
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
    const int64_t total = std::max(reader.end, reader.pos) * 8;
    fax::BitReader bits(reader.chunk.data, std::min(total >> 3, reader.chunk.size), reader.pos * 8, total);
    skipFillAndEol(bits);

    const fax::LookupEntry *modes = fax::modeTable().entries.data();
    const fax::RunTables tables = fax::runTables();
    // The reference line: its changing elements, then kRefSentinels elements at `columns`, past
    // every a0 of the row loop, so that the b1 search and b2 need no bound checks.
    std::vector<int32_t> ref(kRefSentinels, int32_t(columns));
    std::vector<int32_t> line;
    bool ended = false;
    std::vector<uint8_t> row(static_cast<size_t>((columns + 7) / 8));
    for (int64_t y = 0; y < height && !ended; ++y) {
        line.clear();
        ended = !fax::decodeRow2D<MmrDamage>(bits, tables, modes, columns, ref.data(), line);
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
        if (bits.peek(12) == 1)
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
