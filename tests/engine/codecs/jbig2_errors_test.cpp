// JBIG2 error and edge cases: small hand-built streams with their exact messages or bitmaps, and
// the Huffman and integer coding edge values.
#include "engine/codecs/decode_jbig2.h"

#include "codec_test_util.h"
#include "engine/codecs/jbig2_internal.h"
#include "jbig2_writer.h"

#include <QFile>

#include <gtest/gtest.h>

using namespace jbig2w;
using teskpdf::decodeJbig2;

namespace {

Image filled(int w, int h, int v = 1)
{
    Image im(w, h);
    std::fill(im.px.begin(), im.px.end(), uint8_t(v));
    return im;
}

QByteArray region(const Image &im, int x = 0, int y = 0, int op = 0)
{
    return genericRegionData(im, x, y, op, 0, nominalAt(0), false);
}

// A halftone region segment with MMR planes given as raw data.
QByteArray halftone(int w, int h, uint32_t hgw, uint32_t hgh, int hgx, int hgy, const QByteArray &data, bool mmr = true)
{
    return regionInfo(w, h, 0, 0, 0) + char(mmr ? 1 : 0) + be32(hgw) + be32(hgh) + be32(uint32_t(hgx))
           + be32(uint32_t(hgy)) + be16(256) + be16(0) + data;
}

QByteArray patterns(int count, int w = 1, int h = 1)
{
    std::vector<Image> p;
    for (int i = 0; i < count; ++i)
        p.push_back(filled(w, h, i & 1));
    return patternDictionaryData(p, 0, false);
}

struct ErrorCase {
    const char *name;
    std::vector<Segment> segments;
    int width, height;
    const char *message;
};

TEST(Jbig2Errors, Messages)
{
    const Segment page = segment(0, 48, pageInfo(16, 16));
    QByteArray refCount5 = segmentHeader(segment(1, 38, {}));
    refCount5[5] = char(0xA0);
    QByteArray unknown36 = segmentHeader(segment(1, 36, region(filled(8, 8))));
    unknown36.replace(unknown36.size() - 4, 4, QByteArray(4, '\xFF'));
    const QByteArray noMarker = regionInfo(8, 8, 0, 0, 0) + char(0) + QByteArray(8, '\x01') + QByteArray(20, '\x11');
    QByteArray unknown38 = segmentHeader(segment(1, 38, noMarker));
    unknown38.replace(unknown38.size() - 4, 4, QByteArray(4, '\xFF'));
    const QByteArray headerOnly = embedded({page});

    Segment type1 = segment(1, 1, {});
    // A symbol ID table for one symbol: 35 run-code lengths of 6, then the run code 1 (6 bits).
    const QByteArray symbolIdTableOfOne = QByteArray(17, '\x66') + char(0x60) + char(0x40) + QByteArray(4, '\0');
    // Run codes 1 and 32 of length 1 ("0" and "1"), all others 0; the first run code read is 32.
    QByteArray runCode32First(18, '\0');
    runCode32First[0] = 0x01;
    runCode32First[16] = 0x10;
    runCode32First[17] = 0x08;
    const ErrorCase cases[] = {
        {"segments without page information",
         {segment(0, 62, QByteArray(4, '\0'))},
         16,
         16,
         "no page information segment"},
        {"segment type 1", {page, type1}, 16, 16, "invalid segment type: 1"},
        {"segment type 52", {page, segment(1, 52, {})}, 16, 16, "segment type Profiles(52) is not implemented"},
        {"operator 5 with the override flag",
         {segment(0, 48, pageInfo(16, 16, 0, 0, true)), segment(1, 38, region(filled(8, 8), 0, 0, 5))},
         16,
         16,
         "operator 5 is not supported"},
        {"work limit",
         {segment(0, 48, pageInfo(16, 16)),
          segment(1, 38, genericRegionMmrData(4096, 4096, 0, 0, 0, QByteArray(2, '\0')))},
         16,
         16,
         "work limit exceeded (damaged data?)"},
        {"refinement with another x than its reference",
         {page, segment(1, 36, region(filled(8, 8), 0, 0)),
          segment(2, 42, refinementRegionData(filled(8, 8), filled(8, 8), 1, 0, 0, 1, {}, false), {1})},
         16,
         16,
         "refinement region does not match its reference"},
        {"intermediate refinement without reference",
         {page, segment(1, 40, refinementRegionData(filled(8, 8), filled(8, 8), 0, 0, 0, 1, {}, false))},
         16,
         16,
         "invalid references of refinement region"},
        {"refinement of an immediate region",
         {page, segment(1, 38, region(filled(8, 8))),
          segment(2, 42, refinementRegionData(filled(8, 8), filled(8, 8), 0, 0, 0, 1, {}, false), {1})},
         16,
         16,
         "refinement region refers to no intermediate region"},
        {"AT pixel below the current row",
         {page,
          segment(1, 38, genericRegionData(filled(8, 8), 0, 0, 0, 0, {{0, 1}, {-3, -1}, {2, -2}, {-2, -2}}, false))},
         16,
         16,
         "bitmap row out of range"},
        {"MMR region of 0x10000001 columns",
         {page, segment(1, 38, genericRegionMmrData(0x10000001, 1, 0, 0, 0, QByteArray(2, '\0')))},
         16,
         16,
         "invalid CCITT column count"},
        {"MMR region of 0x10000000 columns and 2 rows",
         {page, segment(1, 38, genericRegionMmrData(0x10000000, 2, 0, 0, 0, QByteArray(2, '\0')))},
         16,
         16,
         "bitmap too large"},
        {"GRAYMAX 0x100000",
         {page, segment(1, 16, QByteArray(1, '\0') + char(1) + char(1) + be32(0x100000))},
         16,
         16,
         "too many patterns"},
        {"halftone grid of 0x4000 x 0x4000 with 4 patterns",
         {page, segment(1, 16, patterns(4)), segment(2, 22, halftone(16, 16, 0x4000, 0x4000, 0, 0, {}), {1})},
         16,
         16,
         "halftone grid too large"},
        {"halftone referring to a symbol dictionary first",
         {page, segment(1, 0, symbolDictionaryData({filled(2, 2)}, DictOptions{})), segment(2, 16, patterns(2)),
          segment(3, 22, halftone(16, 16, 1, 1, 0, 0, {}), {1, 2})},
         16,
         16,
         "pattern dictionary missing"},
        {"halftone without pattern dictionary",
         {page, segment(1, 22, halftone(16, 16, 1, 1, 0, 0, {}))},
         16,
         16,
         "no pattern dictionary"},
        {"text region referring only to a tables segment",
         {page,
          segment(1, 53,
                  tablesSegmentData(
                      {{0, 1, 4, ' '}, {16, 2, 8, ' '}, {272, 3, 16, ' '}, {-1, 4, 32, 'L'}, {65808, 4, 32, ' '}}, 3, 5,
                      0, 65808, false)),
          segment(2, 6, textRegionData(8, 8, 0, 0, 0, {}, {}, TextOptions{}), {1})},
         16,
         16,
         "no symbol dictionary"},
        {"Huffman DH selector 2",
         {page, segment(1, 0, be16(1 | (2 << 2)) + be32(1) + be32(1))},
         16,
         16,
         "invalid Huffman DH selector"},
        {"text region DS selector 3 without tables",
         {page, segment(1, 0, symbolDictionaryData({filled(2, 2)}, DictOptions{})),
          segment(2, 6, regionInfo(8, 8, 0, 0, 0) + be16(1) + be16(3 << 2) + be32(1) + symbolIdTableOfOne, {1})},
         16,
         16,
         "can't find custom Huffman table"},
        {"symbol ID table starting with run code 32",
         {page, segment(1, 0, symbolDictionaryData({filled(2, 2)}, DictOptions{})),
          segment(2, 6, regionInfo(8, 8, 0, 0, 0) + be16(1) + be16(0) + be32(1) + runCode32First, {1})},
         16,
         16,
         "no previous value in symbol ID table"},
    };
    for (const ErrorCase &c : cases) {
        SCOPED_TRACE(c.name);
        QString error;
        EXPECT_TRUE(decodeJbig2(embedded(c.segments), {}, c.width, c.height, &error).isEmpty());
        EXPECT_EQ(error.toStdString(), c.message);
    }

    const struct {
        const char *name;
        QByteArray data;
        const char *message;
    } raw[] = {
        {"referred-to count 5", headerOnly + refCount5, "invalid referred-to flags"},
        {"unknown length on type 36", headerOnly + unknown36, "invalid unknown segment length"},
        {"unknown length on type 38 without end marker", headerOnly + unknown38 + noMarker,
         "segment end was not found"},
        {"truncated header", headerOnly + QByteArray::fromHex("0000000126"), "unexpected end of data"},
    };
    for (const auto &c : raw) {
        SCOPED_TRACE(c.name);
        QString error;
        EXPECT_TRUE(decodeJbig2(c.data, {}, 16, 16, &error).isEmpty());
        EXPECT_EQ(error.toStdString(), c.message);
    }
    for (auto [w, h] : {std::pair{0, 16}, std::pair{16, 0}, std::pair{20000, 20000}}) {
        QString error;
        EXPECT_TRUE(decodeJbig2(headerOnly, {}, w, h, &error).isEmpty());
        EXPECT_EQ(error, QStringLiteral("invalid JBIG2 image size"));
    }
}

Image decoded(const QByteArray &stream, int w, int h, const QByteArray &globals = {})
{
    QString error;
    const QByteArray rows = decodeJbig2(stream, globals, w, h, &error);
    EXPECT_FALSE(rows.isEmpty()) << error.toStdString();
    return rows.isEmpty() ? Image() : fromPacked(rows, w, h);
}

TEST(Jbig2Edges, PagesAndRegions)
{
    // Height 0xFFFFFFFF: end-of-stripe segments at rows 99 and 199 give 200 rows; the rest of
    // the caller's 300 rows are 0. Without them the page has the caller's height.
    const Segment unknownPage = segment(0, 48, pageInfo(8, 0, 0, 0, false, 0xFFFFFFFF));
    const Image black = filled(8, 300);
    Image expected(8, 300);
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 8; ++x)
            expected.set(x, y, 1);
    EXPECT_TRUE(decoded(embedded({unknownPage, segment(1, 38, region(black)), segment(2, 50, be32(99)),
                                  segment(3, 50, be32(199))}),
                        8, 300)
                == expected);
    EXPECT_TRUE(decoded(embedded({unknownPage, segment(1, 38, region(black))}), 8, 300) == black);

    // Default pixel 1 with an OR region stays black; a page narrower than the image leaves
    // the columns beyond it 0; a page wider has its bits beyond the image width cut.
    EXPECT_TRUE(
        decoded(embedded({segment(0, 48, pageInfo(16, 16, 1)), segment(1, 38, region(Image(8, 8), 4, 4))}), 16, 16)
        == filled(16, 16));
    Image narrow(12, 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x)
            narrow.set(x, y, 1);
    EXPECT_TRUE(decoded(embedded({segment(0, 48, pageInfo(8, 4, 1))}), 12, 4) == narrow);
    EXPECT_EQ(decodeJbig2(embedded({segment(0, 48, pageInfo(16, 1, 1))}), {}, 5, 1, nullptr).toHex(), QByteArray("f8"));

    // Two pages in a file: only page 1 (and page 0) segments count.
    std::vector<Segment> twoPages = {segment(0, 48, pageInfo(8, 8)), segment(1, 38, region(filled(8, 8))),
                                     segment(2, 48, pageInfo(8, 8), {}, 2), segment(3, 38, region(Image(8, 8)), {}, 2)};
    twoPages[2].page = 2;
    EXPECT_TRUE(decoded(file(twoPages, true), 8, 8) == filled(8, 8));

    // Type 62 is ignored; a refinement of the page replaces the window even where the page's
    // operator is OR.
    const Image half = filled(8, 8).crop(0, 0, 8, 8);
    Image stripes(8, 8);
    for (int x = 0; x < 8; ++x)
        stripes.set(x, 2, 1);
    EXPECT_TRUE(
        decoded(
            embedded({segment(0, 48, pageInfo(8, 8)), segment(1, 62, QByteArray(8, '\x33')),
                      segment(2, 38, region(half)),
                      segment(3, 42, refinementRegionData(stripes, half, 0, 0, 0, 0, {{-1, -1}, {-1, -1}}, false))}),
            8, 8)
        == stripes);

    // The symbol dictionary of the globals is found by the stream's text region.
    const Image glyph = filled(3, 5);
    const QByteArray globals = embedded({segment(7, 0, symbolDictionaryData({glyph}, DictOptions{}), {}, 0)});
    Image two(10, 8);
    for (int y = 1; y < 6; ++y)
        for (int x : {1, 2, 3, 6, 7, 8})
            two.set(x, y, 1);
    EXPECT_TRUE(decoded(embedded({segment(8, 48, pageInfo(10, 8)),
                                  segment(9, 6,
                                          textRegionData(10, 8, 0, 0, 0, {glyph},
                                                         {{0, 1, 1, std::nullopt, 0, 0}, {0, 6, 1, std::nullopt, 0, 0}},
                                                         TextOptions{}),
                                          {7})}),
                        10, 8, globals)
                == two);
}

TEST(Jbig2Edges, MmrAndHalftone)
{
    // MMR data ending after the first rows: the rest is white, no failure. An end-of-block
    // code after 10 of 20 rows: rows 11 to 20 are white.
    Image pattern(16, 20);
    for (int y = 0; y < 20; ++y)
        for (int x = y % 3; x < 16; x += 3)
            pattern.set(x, y, 1);
    const QByteArray g4 = group4(pattern.crop(0, 0, 16, 10), codectest::tempDir());
    Image top(16, 20);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 16; ++x)
            top.set(x, y, pattern.at(x, y));
    const Segment page = segment(0, 48, pageInfo(16, 20));
    EXPECT_TRUE(decoded(embedded({page, segment(1, 38, genericRegionMmrData(16, 20, 0, 0, 0, g4))}), 16, 20) == top);
    // Replacing a black page, the white rows after the data's end replace it too.
    EXPECT_TRUE(decoded(embedded({segment(0, 48, pageInfo(16, 20, 1, 0, true)),
                                  segment(1, 38, genericRegionMmrData(16, 20, 0, 0, 4, g4))}),
                        16, 20)
                == top);
    const QByteArray full = group4(pattern, codectest::tempDir());
    const Image cut = decoded(
        embedded({page, segment(1, 38, genericRegionMmrData(16, 20, 0, 0, 0, full.left(full.size() / 2)))}), 16, 20);
    EXPECT_EQ(cut.height, 20);
    EXPECT_TRUE(cut.crop(0, 0, 16, 2) == pattern.crop(0, 0, 16, 2));

    // A grid of 0x4000 x 0x4000 cells with 2 patterns is accepted (HBPP 1).
    Image ones(16, 16);
    const QByteArray plane = group4(Image(16, 16), codectest::tempDir()); // not the grid's size: the data ends early
    // (the caller's image is large enough for the work of a 2^28-cell grid)
    EXPECT_TRUE(decoded(embedded({page, segment(1, 16, patterns(2)),
                                  segment(2, 22, halftone(16, 20, 0x4000, 0x4000, 0, 0, plane), {1})}),
                        4096, 4096)
                    .crop(0, 0, 16, 20)
                == Image(16, 20));

    // A gray value past the patterns fails only in a cell that overlaps the region: 3 patterns
    // (HBPP 2), every cell gray 3; the grid starts left of the region by 2 cells.
    std::vector<uint32_t> gray(4, 3);
    const QByteArray pats = patterns(3);
    const QByteArray inside = halftoneRegionData(4, 1, 0, 0, 0, {4, 1, 0, 0, 256, 0, 1, 1}, gray, 3, 0, false, 0, 0);
    QString error;
    EXPECT_TRUE(
        decodeJbig2(embedded({segment(0, 48, pageInfo(4, 1)), segment(1, 16, pats), segment(2, 22, inside, {1})}), {},
                    4, 1, &error)
            .isEmpty());
    EXPECT_EQ(error, QStringLiteral("invalid pattern index"));
    const QByteArray outside = halftoneRegionData(4, 1, 0, 0, 0, {4, 1, -8 * 256, 0, 256, 0, 1, 1}, gray, 3, 0, false,
                                                  0, 0);
    EXPECT_FALSE(
        decodeJbig2(embedded({segment(0, 48, pageInfo(4, 1)), segment(1, 16, pats), segment(2, 22, outside, {1})}), {},
                    4, 1, &error)
            .isEmpty());
}

// Inputs the fuzzer found, in its format (width and height - 1 modulo 512, the globals' length,
// the globals, the stream), with the message each must end with.
TEST(Jbig2Errors, FuzzFindings)
{
    const struct {
        const char *file;
        const char *message;
    } rows[] = {
        // a symbol dictionary of many small symbols that once took seconds under the sanitizers
        {"jbig2-fuzz-slow-symbol-dictionary.bin", "work limit exceeded (damaged data?)"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.file);
        QFile f(QStringLiteral(TESK_TEST_DATA "/codecs/") + QLatin1String(row.file));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray d = f.readAll();
        ASSERT_GE(d.size(), 6);
        const int w = 1 + (uint8_t(d[0]) | uint8_t(d[1]) << 8) % 512,
                  h = 1 + (uint8_t(d[2]) | uint8_t(d[3]) << 8) % 512;
        const int globals = std::min<int>(uint8_t(d[4]) | uint8_t(d[5]) << 8, int(d.size()) - 6);
        QString error;
        EXPECT_TRUE(decodeJbig2(d.mid(6 + globals), d.mid(6, globals), w, h, &error).isEmpty());
        EXPECT_EQ(error.toStdString(), row.message);
    }
}

TEST(Jbig2Edges, MemoryLimit)
{
    // Five immediate MMR regions of 2^28 pixels whose data ends at once: 1.25 GiB of bitmaps
    // from a few hundred bytes.
    std::vector<Segment> segs = {segment(0, 48, pageInfo(2048, 2048))};
    for (uint32_t i = 1; i <= 5; ++i)
        segs.push_back(segment(i, 38, genericRegionMmrData(16384, 16384, 0, 0, 0, QByteArray(2, '\0'))));
    QString error;
    EXPECT_TRUE(decodeJbig2(embedded(segs), {}, 2048, 2048, &error).isEmpty());
    EXPECT_EQ(error, QStringLiteral("memory limit exceeded (damaged data?)"));
}

TEST(Jbig2Coding, HuffmanAndIntegerEdges)
{
    using namespace teskpdf::jbig2;
    auto decodeBits = [](const HuffmanTable &table, const char *text) -> std::optional<int64_t> {
        const QByteArray data = codectest::bits(text);
        const Chunk chunk{reinterpret_cast<const uint8_t *>(data.constData()), data.size()};
        HuffmanReader reader(chunk, 0, chunk.size);
        return decodeHuffmanValue(table, reader);
    };
    const HuffmanTable &b1 = *standardHuffmanTable(1);
    EXPECT_EQ(decodeBits(b1, "110 0000000000000000"), 272);
    EXPECT_EQ(decodeBits(b1, "111 00000000000000000000000000000101"), 65808 + 5);
    EXPECT_EQ(decodeBits(b1, "0 1111"), 15);
    EXPECT_EQ(decodeBits(b1, "10 11111111"), 16 + 255);

    // A custom table with OOB, lower and upper range lines; and a line too wide to decode.
    const QByteArray seg = tablesSegmentData(
        {{10, 2, 2, ' '}, {14, 2, 3, ' '}, {9, 3, 32, 'L'}, {22, 3, 32, ' '}, {0, 2, 0, 'O'}}, 3, 6, 10, 22, true);
    Chunk chunk{reinterpret_cast<const uint8_t *>(seg.constData()), seg.size()};
    WorkCounter work;
    work.limit = 1 << 24;
    const HuffmanTable custom = readTableSegment(chunk, 0, chunk.size, &work);
    // canonical codes: the 2-bit lines 00 (10..13), 01 (14..21), 10 (OOB); 3-bit 110 lower, 111 upper
    EXPECT_EQ(decodeBits(custom, "00 11"), 13);
    EXPECT_EQ(decodeBits(custom, "01 111"), 21);
    EXPECT_EQ(decodeBits(custom, "10"), std::nullopt);
    EXPECT_EQ(decodeBits(custom, "110 00000000000000000000000000000011"), 9 - 3);
    EXPECT_EQ(decodeBits(custom, "111 00000000000000000000000000000001"), 23);
    try {
        requireValue(decodeBits(custom, "10"));
        ADD_FAILURE() << "no failure";
    } catch (const Jbig2Error &e) {
        EXPECT_STREQ(e.what(), "unexpected OOB in Huffman data");
    }
    // A line whose RANGELEN is 40 ends the line list; decoding through it fails.
    QByteArray wide = QByteArray(1, char((5 << 4) | (1 << 1))) + be32(0) + be32(100);
    {
        BitWriter bw;
        bw.bits(1, 2), bw.bits(40, 6); // line 0: PREFLEN 1, RANGELEN 40
        bw.bits(2, 2), bw.bits(2, 2);  // lower and upper PREFLEN
        wide += bw.bytes();
    }
    chunk = {reinterpret_cast<const uint8_t *>(wide.constData()), wide.size()};
    const HuffmanTable wideTable = readTableSegment(chunk, 0, chunk.size, &work);
    try {
        decodeBits(wideTable, "0 0000000000");
        ADD_FAILURE() << "no failure";
    } catch (const Jbig2Error &e) {
        EXPECT_STREQ(e.what(), "invalid Huffman data");
    }

    // Integers: a 32-bit payload whose value passes 2^31 - 1 reads as OOB.
    for (const auto &[value, expected] : {std::pair<int64_t, std::optional<int64_t>>{INT32_MAX, INT32_MAX},
                                          {int64_t(INT32_MAX) + 1, std::nullopt},
                                          {-5, -5},
                                          {0, 0}}) {
        ArithEncoder enc;
        std::vector<uint8_t> cx;
        enc.encodeInt(cx, value);
        const QByteArray data = enc.finish();
        const Chunk c{reinterpret_cast<const uint8_t *>(data.constData()), data.size()};
        CodedData coded(c, 0, c.size, &work);
        EXPECT_EQ(decodeInteger(coded, SlotIADH), expected) << value;
    }
}

} // namespace
