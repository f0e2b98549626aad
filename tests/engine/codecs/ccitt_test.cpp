// CCITT fax decoding: hand-built edge cases, and real pages coded by Ghostscript and libtiff.
#include "engine/codecs/decode_ccitt.h"

#include "bilevel_pages.h"
#include "codec_test_util.h"
#include "engine/codecs/fax_codes.h"
#include "tests/support/tool_run.h"

#include <QFile>

#include <gtest/gtest.h>

using teskpdf::decodeCcittFax;

namespace {

using codectest::bits;

QByteArray rows(std::initializer_list<int> bytes)
{
    QByteArray out;
    for (int b : bytes)
        out.append(char(b));
    return out;
}

struct EdgeCase {
    const char *name;
    QByteArray data;
    int columns, rowCount, k;
    bool align;
    QByteArray expected;
};

TEST(CcittFax, EdgeCases)
{
    const QByteArray white1728 = bits("010011011 00110101"); // make-up 1728 + terminating 0
    const EdgeCase cases[] = {
        {"columns 0 means 1728", white1728, 0, 0, 0, false, QByteArray(216, '\0')},
        {"negative columns mean 1728", white1728, -5, 1, 0, false, QByteArray(216, '\0')},
        {"empty data, 5 rows", {}, 8, 5, 0, false, QByteArray(5, '\0')},
        {"empty data, rows unknown", {}, 8, 0, -1, false, {}},
        {"group 4 rows then end-of-block, rows given", bits("001 00110101 000101  1 1  000000000001 000000000001"), 8,
         2, -1, false, rows({0xFF, 0xFF})},
        // Without a row count the end-of-block codes are not recognised: six zeros end a row,
        // the rest reads as VL3 and, with the byte's padding zeros, VL2.
        {"group 4 rows then end-of-block, rows unknown", bits("001 00110101 000101  1 1  000000000001 000000000001"), 8,
         0, -1, false, rows({0xFF, 0xFF, 0x00, 0x07, 0x1F})},
        {"fill zeros before an end-of-line", bits("0000000000000000000 1 00110101 000101"), 8, 0, 0, false,
         rows({0xFF})},
        {"aligned group 4 white rows", rows({0x80, 0x80, 0x80}), 8, 0, -1, true, rows({0, 0, 0})},
        {"aligned one-dimensional rows without end-of-line", white1728 + white1728, 1728, 0, 0, true,
         QByteArray(432, '\0')},
        {"mixed mode row without end-of-line is one-dimensional", bits("0111 0010"), 8, 0, 1, false, rows({0x3F})},
        {"mixed mode tag bit selects two-dimensional", bits("000000000001 1 0111 0010  000000000001 0 1"), 8, 0, 1,
         false, rows({0x3F, 0x3F})},
        {"run longer than the row is cut", bits("1000 0000001111 0000110111"), 8, 0, 0, false, rows({0x1F})},
        {"invalid code ends the row in the following colour", bits("1011 00000000000000 00"), 16, 1, 0, false,
         rows({0x0F, 0xFF})},
        {"invalid code well before the data's end", bits("1011 00000000000000 00") + QByteArray(16, '\0'), 16, 1, 0,
         false, rows({0x0F, 0xFF})},
        {"vertical left below column 0 is clamped", bits("001 000111 00011  0000010 1"), 8, 0, -1, false,
         rows({0x7F, 0xFF})},
        {"rows given beyond the data are white", bits("001 00110101 000101"), 8, 3, -1, false, rows({0xFF, 0, 0})},
    };
    for (const EdgeCase &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decodeCcittFax(c.data, c.columns, c.rowCount, c.k, c.align).toHex(' ').toStdString(),
                  c.expected.toHex(' ').toStdString());
    }
}

// The code of a run-length or mode value, read back from the lookup table ("" when none).
std::string codeOf(const teskpdf::fax::LookupTable &table, int value)
{
    for (size_t i = 0; i < table.entries.size(); ++i) {
        const teskpdf::fax::LookupEntry &e = table.entries[i];
        if (e.length > 0 && e.value == value) {
            std::string code;
            for (int b = table.bits - 1; b >= table.bits - e.length; --b)
                code += ((i >> b) & 1) ? '1' : '0';
            return code;
        }
    }
    return {};
}

std::string runCode(int run, bool white)
{
    const teskpdf::fax::LookupTable &table = white ? teskpdf::fax::whiteTable() : teskpdf::fax::blackTable();
    return (run >= 64 ? codeOf(table, run / 64 * 64) : std::string()) + codeOf(table, run % 64);
}

// Rows of runs (white first) painted as spans: within one byte, across byte and 64-pixel word
// boundaries, with few and many whole bytes between the ends, at rows whose width is no multiple
// of 8 or 64. Each row is coded one-dimensionally, and as Group 4 (horizontal mode) followed by
// a row of V0 codes that copies it.
TEST(CcittFax, RunsPaintedAsSpans)
{
    using namespace teskpdf::fax;
    const struct {
        int columns;
        std::vector<int> runs;
    } cases[] = {
        {200, {3, 2, 10, 80, 5, 20, 80}},
        {77, {0, 77}},
        {64, {63, 1}},
        {64, {0, 1, 62, 1}},
        {65, {64, 1}},
        {1, {0, 1}},
        {130, {7, 2, 121}},
        {2600, {1, 1800, 799}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.columns);
        const int rowBytes = (c.columns + 7) / 8;
        QByteArray row(rowBytes, '\0');
        std::string oneD, twoD;
        int x = 0, elements = 0;
        for (size_t i = 0; i < c.runs.size(); ++i) {
            const bool white = i % 2 == 0;
            for (int k = 0; k < c.runs[i]; ++k, ++x)
                if (!white)
                    row[x / 8] = char(row[x / 8] | (0x80 >> (x % 8)));
            elements += x < c.columns;
            oneD += runCode(c.runs[i], white);
            twoD += (white ? codeOf(modeTable(), ModeHorizontal) : std::string()) + runCode(c.runs[i], white);
        }
        if (c.runs.size() % 2) // a horizontal code takes runs in pairs
            twoD += runCode(0, false);
        for (int i = 0; i <= elements; ++i)
            twoD += codeOf(modeTable(), ModeV0);
        // Long runs of trailing white rows keep the codes well before the data's end.
        QByteArray trailing(16, '\0');
        EXPECT_EQ(
            decodeCcittFax(codectest::bits(oneD.c_str()) + trailing, c.columns, 1, 0, false).toHex().toStdString(),
            row.toHex().toStdString());
        EXPECT_EQ(decodeCcittFax(codectest::bits(twoD.c_str()), c.columns, 2, -1, false).toHex().toStdString(),
                  (row + row).toHex().toStdString());
    }
}

TEST(CcittFax, OutputBound)
{
    EXPECT_TRUE(decodeCcittFax(QByteArray(4, '\xFF'), 0x10000001, 1, -1, false).isEmpty());
    EXPECT_TRUE(decodeCcittFax(QByteArray(4, '\xFF'), 1 << 16, 1 << 20, -1, false).isEmpty());
    // Every 1 bit is a whole white row (V0 on an all-white reference): 40 rows of 32 MiB would
    // pass 1 GiB, so decoding stops at 32 whole rows.
    const QByteArray result = decodeCcittFax(QByteArray(5, '\xFF'), 1 << 28, 0, -1, false);
    EXPECT_EQ(result.size(), qsizetype(1) << 30);
}

TEST(CcittFax, CodeTablesArePrefixFree)
{
    using namespace teskpdf::fax;
    EXPECT_FALSE(whiteTable().entries.empty());
    EXPECT_FALSE(blackTable().entries.empty());
    EXPECT_FALSE(modeTable().entries.empty());
    // The mode codes fill every 7-bit pattern except the two that begin with six zeros.
    int unmatched = 0;
    for (const LookupEntry &e : modeTable().entries)
        unmatched += e.length == 0;
    EXPECT_EQ(unmatched, 2);
}

// Real pages: Ghostscript's pbmraw pixels against the fax data that Ghostscript and libtiff
// write for the same pages.
class CcittPages : public ::testing::TestWithParam<std::tuple<const char *, int>> {};

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

int kFor(const bilevel::TiffStrip &strip)
{
    if (strip.compression == 4)
        return -1;
    return (strip.t4Options & 1) ? 1 : 0;
}

TEST_P(CcittPages, DecodeToRenderedPixels)
{
    const auto [doc, dpi] = GetParam();
    const QString dir = codectest::tempDir();
    const QString ps = bilevel::groffExample(QString::fromLatin1(doc), dir);
    ASSERT_FALSE(ps.isEmpty());
    const QStringList pbms = bilevel::renderPages(ps, dpi, QStringLiteral("pbmraw"), dir, QStringLiteral("p"));
    ASSERT_FALSE(pbms.isEmpty());
    std::vector<bilevel::Page> pages;
    for (const QString &f : pbms) {
        auto page = bilevel::readPbm(f);
        ASSERT_TRUE(page);
        pages.push_back(*page);
    }
    const QStringList noAdjust{QStringLiteral("-dAdjustWidth=0")};

    // Raw streams without fill bits, decoded through teskprobe.
    const struct {
        const char *device;
        int k;
    } raws[] = {{"faxg3", 0}, {"faxg32d", 1}, {"faxg4", -1}};
    for (const auto &raw : raws) {
        const QStringList files = bilevel::renderPages(ps, dpi, QString::fromLatin1(raw.device), dir,
                                                       QStringLiteral("r"), noAdjust);
        ASSERT_EQ(files.size(), qsizetype(pages.size())) << raw.device;
        for (qsizetype i = 0; i < files.size(); ++i) {
            SCOPED_TRACE(QStringLiteral("%1 page %2").arg(QLatin1String(raw.device)).arg(i + 1).toStdString());
            const QString out = dir + QStringLiteral("/out.pbm");
            const auto r = testsupport::runTool(
                TESKPROBE_PATH, {QStringLiteral("fax"), files[i], QString::number(pages[i].width),
                                 QString::number(pages[i].height), QString::number(raw.k), QStringLiteral("0"), out});
            ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
            EXPECT_EQ(r.out, QByteArray("rows ") + QByteArray::number(pages[i].height) + "\n");
            const auto decoded = bilevel::readPbm(out);
            ASSERT_TRUE(decoded);
            EXPECT_TRUE(bilevel::samePixels(pages[i], decoded->rows));
        }
    }
    // Ghostscript's Group 4 TIFF holds the same data as its raw Group 4 stream.
    const QString g4tif = dir + QStringLiteral("/gs-g4.tif");
    ASSERT_TRUE(bilevel::renderToFile(ps, dpi, QStringLiteral("tiffg4"), g4tif, noAdjust));
    const auto g4strips = bilevel::readTiffStrips(g4tif);
    const QStringList g4raw = bilevel::renderPages(ps, dpi, QStringLiteral("faxg4"), dir, QStringLiteral("r"),
                                                   noAdjust);
    ASSERT_EQ(g4strips.size(), pages.size());
    // (the strip goes on with the rest of the end-of-block code, which begins in the raw
    // stream's padding bits)
    for (size_t i = 0; i < pages.size(); ++i) {
        const QByteArray raw = readFile(g4raw[qsizetype(i)]);
        EXPECT_TRUE(!raw.isEmpty() && g4strips[i].data.startsWith(raw) && g4strips[i].data.size() - raw.size() <= 3)
            << "page " << i + 1;
    }

    // TIFF strips: Ghostscript's Group 3 files (end-of-line codes with fill bits) and libtiff's
    // re-encoding of the Group 4 file in each coding.
    QStringList tiffs;
    for (const char *device : {"tiffg3", "tiffg32d"}) {
        const QString file = dir + QStringLiteral("/gs-%1.tif").arg(QLatin1String(device));
        ASSERT_TRUE(bilevel::renderToFile(ps, dpi, QString::fromLatin1(device), file, noAdjust));
        tiffs << file;
    }
    for (const char *coding : {"g3:1d", "g3:2d", "g4"}) {
        const QString file = dir + QStringLiteral("/tiffcp-%1.tif").arg(QString::fromLatin1(coding).replace(':', '-'));
        const auto r = testsupport::runTool(QStringLiteral("tiffcp"),
                                            {QStringLiteral("-c"), QString::fromLatin1(coding), QStringLiteral("-r"),
                                             QStringLiteral("1000000"), g4tif, file});
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        tiffs << file;
    }
    for (const QString &tiff : tiffs) {
        const auto strips = bilevel::readTiffStrips(tiff);
        ASSERT_EQ(strips.size(), pages.size()) << tiff.toStdString();
        // libtiff's own decoding of the same file gives the rendered pixels too.
        const QString plain = tiff + QStringLiteral(".none.tif");
        const auto r = testsupport::runTool(QStringLiteral("tiffcp"),
                                            {QStringLiteral("-c"), QStringLiteral("none"), QStringLiteral("-r"),
                                             QStringLiteral("1000000"), tiff, plain});
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        const auto plainStrips = bilevel::readTiffStrips(plain);
        ASSERT_EQ(plainStrips.size(), pages.size());
        for (size_t i = 0; i < pages.size(); ++i) {
            SCOPED_TRACE(QStringLiteral("%1 page %2").arg(tiff).arg(i + 1).toStdString());
            const bilevel::TiffStrip &s = strips[i];
            ASSERT_TRUE(s.minIsWhite);
            ASSERT_EQ(s.width, pages[i].width);
            ASSERT_EQ(s.height, pages[i].height);
            ASSERT_GE(s.rowsPerStrip, s.height);
            EXPECT_TRUE(bilevel::samePixels(pages[i], plainStrips[i].data));
            EXPECT_TRUE(bilevel::samePixels(pages[i], decodeCcittFax(s.data, s.width, s.height, kFor(s), false)));
            if (s.t4Options & 4) {
                EXPECT_TRUE(bilevel::samePixels(pages[i], decodeCcittFax(s.data, s.width, s.height, kFor(s), true)));
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(GroffExamples, CcittPages,
                         ::testing::Combine(::testing::Values("webpage", "grnexmpl"), ::testing::Values(100, 200)));

} // namespace
