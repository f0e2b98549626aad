/*
 * Checks the bit layout of the hint tables by reading the written bytes back field by field.
 * HintMeasures carries the counts and lengths, writeHintBits turns them into bytes plus the
 * offsets of the shared and outline tables, and a BitReader placed at such an offset walks the
 * fields in order. Fields are relative to the least values in the measures, so the expected
 * numbers are differences.
 */
#include "engine/structure/hint_stream.h"

#include <gtest/gtest.h>

using namespace teskpdf;

namespace {

// Reads bits from the highest of a byte to the lowest, so a 16-bit field over the bytes 01 02
// gives 0x0102. It keeps a reference, so the byte array must outlive the reader, and reading past
// the end is not checked.
class BitReader {
public:
    explicit BitReader(const QByteArray &data, qsizetype byteOffset = 0) : m_data(data), m_bit(byteOffset * 8) {}
    uint32_t read(int width)
    {
        uint32_t value = 0;
        for (int i = 0; i < width; ++i, ++m_bit)
            value = (value << 1) | ((uint8_t(m_data[m_bit / 8]) >> (7 - m_bit % 8)) & 1u);
        return value;
    }
    // Rounds up to a whole byte: after 9 bits it gives (9 + 7) / 8 = 2.
    qsizetype bytePosition() const { return (m_bit + 7) / 8; }

private:
    const QByteArray &m_data;
    qsizetype m_bit;
};

HintMeasures twoPagesWithOutlines()
{
    HintMeasures m;
    // A page is its object count, its length and the indexes of the shared entries it uses. The
    // least values below must match these lists: 3 objects and 300 bytes come from the second
    // page.
    m.pages = {{4, 500, {}}, {3, 300, {1, 5}}};
    m.leastObjects = 3;
    m.leastLength = 300;
    m.sharedLengths = {100, 60, 70, 80, 90, 95, 61, 62, 63};
    m.firstPageEntries = 4;
    m.leastSharedLength = 60;
    m.firstSharedObjNum = 4;
    m.sharedGroupSize = 5;
    m.hasOutlines = true;
    m.outlineFirstObjNum = 12;
    m.outlineObjects = 2;
    m.outlineLength = 150;
    return m;
}

// Sizes follow from the fixed field widths: a 36-byte page header, 32-bit per-page items,
// a 24-byte shared header, 32-bit lengths, one flag bit per entry padded to a byte, and a
// 16-byte outline table.
TEST(HintStream, TableSizesAndOffsets)
{
    HintMeasures onePage;
    onePage.pages = {{3, 400, {}}};
    onePage.leastObjects = 3;
    onePage.leastLength = 400;
    onePage.sharedLengths = {100, 200, 100};
    onePage.firstPageEntries = 3;
    onePage.leastSharedLength = 100;

    struct Case {
        const char *label;
        HintMeasures measures;
        qsizetype size;
        int shared;
        int outline;
    };
    const Case cases[] = {
        {"one page, first-page entries only", onePage, 36 + 5 * 4 + 24 + 3 * 4 + 1, 56, 0},
        {"two pages, nine entries, outlines", twoPagesWithOutlines(), 36 + 2 * 6 * 4 + 24 + 9 * 4 + 2 + 16, 84, 146},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        // For the second case the shared table starts at 36 + 48 = 84, the outline table at 84 +
        // 24 + 36 + 2 = 146, and the data ends at 162.
        const HintStreamData hint = writeHintBits(c.measures, 1000, 2000, 3000);
        EXPECT_EQ(hint.data.size(), c.size);
        EXPECT_EQ(hint.sharedTableOffset, c.shared);
        EXPECT_EQ(hint.outlineTableOffset, c.outline);
    }

    // Without a shared group the shared table names no first object and no location.
    const HintStreamData hint = writeHintBits(onePage, 1000, 2000, 3000);
    BitReader shared(hint.data, hint.sharedTableOffset);
    EXPECT_EQ(shared.read(32), 0u);
    EXPECT_EQ(shared.read(32), 0u);
    EXPECT_EQ(shared.read(32), 3u);
    EXPECT_EQ(shared.read(32), 3u);
}

TEST(HintStream, FieldsReadBack)
{
    const HintStreamData hint = writeHintBits(twoPagesWithOutlines(), 1000, 2000, 3000);
    BitReader page(hint.data);
    // The widths add up to 288 bits, the 36 bytes of the page header.
    const uint32_t header[] = {3, 1000, 32, 300, 32, 0, 32, 0, 32, 32, 32, 0, 1};
    const int widths[] = {32, 32, 16, 32, 16, 32, 16, 32, 16, 16, 16, 16, 16};
    for (int i = 0; i < 13; ++i)
        EXPECT_EQ(page.read(widths[i]), header[i]) << "page header field " << i + 1;
    // Items are grouped by kind, not by page: object counts 4 - 3 and 3 - 3, lengths 500 - 300 and
    // 300 - 300, shared counts 0 and 2, the shared indexes 1 and 5, then two zeros per page.
    const uint32_t items[] = {1, 0, 200, 0, 0, 2, 1, 5, 0, 0, 0, 0};
    for (const uint32_t expected : items)
        EXPECT_EQ(page.read(32), expected);
    EXPECT_EQ(page.bytePosition(), hint.sharedTableOffset);

    BitReader shared(hint.data, hint.sharedTableOffset);
    EXPECT_EQ(shared.read(32), 4u);
    EXPECT_EQ(shared.read(32), 2000u);
    EXPECT_EQ(shared.read(32), 4u);
    EXPECT_EQ(shared.read(32), 9u);
    EXPECT_EQ(shared.read(16), 0u);
    EXPECT_EQ(shared.read(32), 60u);
    EXPECT_EQ(shared.read(16), 32u);
    // Lengths less the least one of 60: 100 gives 40, 60 gives 0, 95 gives 35.
    for (const uint32_t delta : {40, 0, 10, 20, 30, 35, 1, 2, 3})
        EXPECT_EQ(shared.read(32), uint32_t(delta));
    // Nine flag bits are padded to 16, so one 16-bit read covers them and ends at the outline
    // table.
    EXPECT_EQ(shared.read(16), 0u) << "signature flags and padding are zero";
    EXPECT_EQ(shared.bytePosition(), hint.outlineTableOffset);

    BitReader outline(hint.data, hint.outlineTableOffset);
    for (const uint32_t expected : {12u, 3000u, 2u, 150u})
        EXPECT_EQ(outline.read(32), expected);
}

} // namespace
