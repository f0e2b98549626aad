// JBIG2 decoding: streams of real text written by the test writer, checked against jbig2dec and
// against the bitmaps the writer encoded; error and edge cases as small hand-built streams.
#include "engine/codecs/decode_jbig2.h"

#include "bilevel_pages.h"
#include "codec_test_util.h"
#include "jbig2_writer.h"
#include "tests/support/tool_run.h"

#include <QFile>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

using namespace jbig2w;

namespace {

void writeFile(const QString &path, const QByteArray &data)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(data);
}

// Page 1 of groff's webpage example at 100 dpi: real text.
const Image &realPage()
{
    static const Image page = [] {
        const QString dir = codectest::tempDir();
        const QString ps = bilevel::groffExample(QStringLiteral("webpage"), dir);
        const QStringList files = bilevel::renderPages(
            ps, 100, QStringLiteral("pbmraw"), dir, QStringLiteral("p"),
            {QStringLiteral("-dFirstPage=1"), QStringLiteral("-dLastPage=1")});
        const auto pbm = files.isEmpty() ? std::nullopt : bilevel::readPbm(files[0]);
        return pbm ? fromPacked(pbm->rows, pbm->width, pbm->height) : Image();
    }();
    return page;
}

// A text block of the real page: 320 x 200 pixels with several lines.
Image textBlock(int dx = 0)
{
    return realPage().crop(80 + dx, 160, 320, 200);
}

// b combined into a at (x, y) with operator 0-4 (OR, AND, XOR, XNOR, REPLACE), clipped to a.
Image composeImages(Image a, const Image &b, int x, int y, int op)
{
    for (int j = 0; j < b.height; ++j)
        for (int i = 0; i < b.width; ++i) {
            if (x + i < 0 || y + j < 0 || x + i >= a.width || y + j >= a.height)
                continue;
            const int d = a.at(x + i, y + j), s = b.at(i, j);
            const int v = op == 0 ? d | s : op == 1 ? d & s : op == 2 ? d ^ s : op == 3 ? 1 ^ d ^ s : s;
            a.set(x + i, y + j, v);
        }
    return a;
}

Image orImages(Image a, const Image &b, int x, int y)
{
    return composeImages(std::move(a), b, x, y, 0);
}

enum class Org { Embedded, Sequential, RandomAccess };

struct StreamCase {
    std::string name;
    std::vector<Segment> globals;
    std::vector<Segment> segments; // page information first
    Image expected;
    Org org = Org::Embedded;
    bool jbig2decReads = true; // jbig2dec 0.19 stops at intermediate generic regions
};

Segment pageSeg(uint32_t number, const Image &page, int defaultPixel = 0, int defaultOp = 0, bool overrideOp = false)
{
    return segment(number, 48, pageInfo(page.width, page.height, defaultPixel, defaultOp, overrideOp));
}

// Symbols of a text block: glyphs cut from real text, sorted into height classes.
struct Glyphs {
    std::vector<Image> symbols;
    std::vector<Instance> instances;
};

Glyphs glyphsOf(const Image &block)
{
    Glyphs g;
    cutGlyphs(block, g.symbols, g.instances);
    return g;
}

QByteArray streamBytes(const std::vector<Segment> &segments, Org org)
{
    switch (org) {
    case Org::Embedded: return embedded(segments);
    case Org::Sequential: return file(segments, true);
    default: return file(segments, false);
    }
}

std::vector<StreamCase> streamCases()
{
    std::vector<StreamCase> cases;
    const Image block = textBlock();
    const Image page(400, 260);
    const Image placed = orImages(page, block, 40, 30);

    for (int t = 0; t < 4; ++t)
        cases.push_back(
            {"generic template " + std::to_string(t),
             {},
             {pageSeg(0, page), segment(1, 38, genericRegionData(block, 40, 30, 0, t, nominalAt(t), false))},
             placed});
    cases.push_back(
        {"generic template 0, moved AT pixels and TPGDON",
         {},
         {pageSeg(0, page),
          segment(1, 38, genericRegionData(block, 40, 30, 0, 0, {{-5, -1}, {4, -2}, {-1, -3}, {6, -1}}, true))},
         placed});
    cases.push_back({"generic template 2 with TPGDON",
                     {},
                     {pageSeg(0, page), segment(1, 39, genericRegionData(block, 40, 30, 0, 2, {{2, -1}}, true))},
                     placed});
    cases.push_back({"generic template 3 moved AT pixel",
                     {},
                     {pageSeg(0, page), segment(1, 38, genericRegionData(block, 40, 30, 0, 3, {{-7, -2}}, false))},
                     placed});
    {
        const QByteArray mmr = group4(block, codectest::tempDir());
        cases.push_back({"generic MMR",
                         {},
                         {pageSeg(0, page), segment(1, 38, genericRegionMmrData(320, 200, 40, 30, 0, mmr))},
                         placed});
        for (Org org : {Org::Sequential, Org::RandomAccess})
            cases.push_back(
                {org == Org::Sequential ? "generic MMR, sequential file" : "generic MMR, random-access file",
                 {},
                 {pageSeg(0, page), segment(1, 38, genericRegionMmrData(320, 200, 40, 30, 0, mmr))},
                 placed,
                 org});
    }
    {
        // A whole page: Ghostscript's Group 4 coding of the page as an immediate MMR region.
        const QString dir = codectest::tempDir();
        const QString ps = bilevel::groffExample(QStringLiteral("webpage"), dir);
        const QStringList g4 = bilevel::renderPages(
            ps, 100, QStringLiteral("faxg4"), dir, QStringLiteral("p"),
            {QStringLiteral("-dFirstPage=1"), QStringLiteral("-dLastPage=1"), QStringLiteral("-dAdjustWidth=0")});
        QFile f(g4.value(0));
        const QByteArray mmr = f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        const Image &whole = realPage();
        for (Org org : {Org::Embedded, Org::Sequential, Org::RandomAccess})
            cases.push_back(
                {"whole page from Ghostscript's Group 4 data",
                 {},
                 {pageSeg(0, whole), segment(1, 38, genericRegionMmrData(whole.width, whole.height, 0, 0, 0, mmr))},
                 whole,
                 org});
    }
    {
        // Unknown data length: the coded data ends with its marker and the row count.
        Segment s = segment(1, 38, genericRegionData(block, 40, 30, 0, 0, nominalAt(0), false) + be32(200));
        s.unknownLength = true;
        cases.push_back({"generic region of unknown length", {}, {pageSeg(0, page), s}, placed});
    }
    {
        // Page of unknown height striped by end-of-stripe segments.
        const Image top = block.crop(0, 0, 320, 100), bottom = block.crop(0, 100, 320, 100);
        Segment p = segment(0, 48, pageInfo(320, 0, 0, 0, false, 0xFFFFFFFF));
        p.data[18] = char(0x80); // striped, at most 128 rows a stripe
        p.data[17] = 0;
        p.data[18] = char(100);
        p.data[17] = char(0x80);
        cases.push_back(
            {"page of unknown height with end-of-stripe segments",
             {},
             {p, segment(1, 38, genericRegionData(top, 0, 0, 0, 0, nominalAt(0), false)), segment(2, 50, be32(99)),
              segment(3, 38, genericRegionData(bottom, 0, 100, 0, 0, nominalAt(0), false)), segment(4, 50, be32(199))},
             block});
    }
    {
        Image black(400, 260);
        std::fill(black.px.begin(), black.px.end(), uint8_t(1));
        cases.push_back(
            {"default pixel 1, region composed with OR",
             {},
             {pageSeg(0, page, 1, 0), segment(1, 38, genericRegionData(block, 40, 30, 0, 0, nominalAt(0), false))},
             black});
        Image xored = black;
        for (int j = 0; j < block.height; ++j)
            for (int i = 0; i < block.width; ++i)
                xored.set(40 + i, 30 + j, 1 ^ block.at(i, j));
        cases.push_back({"combination operator overridden by the region (XOR)",
                         {},
                         {pageSeg(0, page, 1, 0, true),
                          segment(1, 38, genericRegionData(block, 40, 30, 2, 0, nominalAt(0), false))},
                         xored});
    }
    {
        // Refinement of the page: a second text block refines the first one in place.
        const Image other = textBlock(7);
        // jbig2dec 0.19 composes a refinement of the page with the page's operator (OR here)
        // instead of replacing the window, and takes its reference from the page's origin: it
        // checks the writer with a target that covers the reference, placed at (0, 0). The
        // replacement itself is an edge case of the error tests. For template 1 with TPGRON,
        // jbig2dec 0.19 decodes the typical-prediction bit in another context (0x40 of its own
        // numbering, a pixel right of the centre) than the 0x0008 these streams use.
        const Image covering = orImages(other, block, 0, 0);
        for (int t = 0; t < 2; ++t)
            for (bool tpgron : {false, true})
                for (int at : {0, 40})
                    cases.push_back(
                        {"refinement of the page at " + std::to_string(at) + ", template " + std::to_string(t)
                             + (tpgron ? ", TPGRON" : ""),
                         {},
                         {pageSeg(0, page), segment(1, 38, genericRegionData(block, at, at, 0, 0, nominalAt(0), false)),
                          segment(2, t == 1 ? 43 : 42,
                                  refinementRegionData(covering, block, at, at, 0, t, {{-1, -1}, {-1, -1}}, tpgron))},
                         orImages(page, covering, at, at),
                         Org::Embedded,
                         at == 0 && !(t == 1 && tpgron)});
        cases.push_back(
            {"refinement of an intermediate generic region",
             {},
             {pageSeg(0, page), segment(1, 36, genericRegionData(block, 40, 30, 0, 0, nominalAt(0), false)),
              segment(2, 42, refinementRegionData(other, block, 40, 30, 0, 0, {{-1, -1}, {-1, -1}}, false), {1})},
             orImages(page, other, 40, 30),
             Org::Embedded,
             false});
        cases.push_back({"intermediate generic region kept, refined by an intermediate refinement",
                         {},
                         {pageSeg(0, page), segment(1, 36, genericRegionData(block, 40, 30, 0, 0, nominalAt(0), false)),
                          segment(2, 40, refinementRegionData(other, block, 40, 30, 0, 1, {}, true), {1}),
                          segment(3, 42, refinementRegionData(block, other, 40, 30, 0, 1, {}, false), {2})},
                         placed,
                         Org::Embedded,
                         false});
    }
    // Symbols and text.
    const Glyphs g = glyphsOf(block);
    {
        DictOptions d;
        TextOptions t;
        const QByteArray dict = symbolDictionaryData(g.symbols, d);
        const QByteArray text = textRegionData(320, 200, 40, 30, 0, g.symbols, g.instances, t);
        cases.push_back({"symbol dictionary and text region, arithmetic",
                         {},
                         {pageSeg(0, page), segment(1, 0, dict), segment(2, 6, text, {1})},
                         placed});
        cases.push_back({"symbol dictionary in the globals",
                         {segment(1, 0, dict, {}, 0)},
                         {pageSeg(2, page), segment(3, 6, text, {1})},
                         placed});
        cases.push_back({"symbol dictionary and text region, random-access file",
                         {},
                         {pageSeg(0, page), segment(1, 0, dict), segment(2, 7, text, {1})},
                         placed,
                         Org::RandomAccess});
        TextOptions strips;
        strips.logStrips = 2;
        strips.dsOffset = -2;
        cases.push_back({"text region in strips of 4 with an S offset",
                         {},
                         {pageSeg(0, page), segment(1, 0, dict),
                          segment(2, 6, textRegionData(320, 200, 40, 30, 0, g.symbols, g.instances, strips), {1})},
                         placed});
        DictOptions d1;
        d1.sdTemplate = 1;
        d1.at = nominalAt(1);
        cases.push_back(
            {"symbol dictionary template 1",
             {},
             {pageSeg(0, page), segment(1, 0, symbolDictionaryData(g.symbols, d1)), segment(2, 6, text, {1})},
             placed});
        // Refined instances: every third instance is refined from a glyph one pixel wider.
        TextOptions r;
        r.refine = true;
        std::vector<Instance> refined = g.instances;
        for (size_t i = 0; i < refined.size(); i += 3) {
            Image target = g.symbols[size_t(refined[i].symbol)];
            Image wider(target.width + 1, target.height);
            for (int y = 0; y < target.height; ++y)
                for (int x = 0; x < target.width; ++x)
                    wider.set(x, y, target.at(x, y));
            refined[i].refined = wider;
            refined[i].symbol = refined[i].symbol; // refined from itself, RDW 0
        }
        for (int rt = 0; rt < 2; ++rt) {
            r.rTemplate = rt;
            cases.push_back({"text region with refined instances, template " + std::to_string(rt),
                             {},
                             {pageSeg(0, page), segment(1, 0, dict),
                              segment(2, 6, textRegionData(320, 200, 40, 30, 0, g.symbols, refined, r), {1})},
                             placed});
        }
        // Transposed, bottom-right corner: instances given by their top edge (S) and right edge (T).
        TextOptions tr;
        tr.transposed = true;
        tr.refCorner = 2;
        std::vector<Instance> tin;
        for (const Instance &in : g.instances) {
            Instance x = in;
            x.s = in.t;
            x.t = in.s + g.symbols[size_t(in.symbol)].width - 1;
            tin.push_back(x);
        }
        cases.push_back({"transposed text region, bottom-right corner",
                         {},
                         {pageSeg(0, page), segment(1, 0, dict),
                          segment(2, 6, textRegionData(320, 200, 40, 30, 0, g.symbols, tin, tr), {1})},
                         placed});
        // Retained and reused coding contexts: the second dictionary holds the remaining symbols
        // and is coded with the contexts the first one ended with.
        const size_t half = g.symbols.size() / 2;
        const std::vector<Image> first(g.symbols.begin(), g.symbols.begin() + int64_t(half));
        const std::vector<Image> second(g.symbols.begin() + int64_t(half), g.symbols.end());
        DictOptions keep;
        keep.retain = true;
        DictOptions reuse;
        reuse.reuse = true;
        std::vector<uint8_t> contexts;
        const QByteArray firstDict = symbolDictionaryData(first, keep, 0, {}, &contexts);
        std::vector<bool> onlyNew(first.size(), false);
        onlyNew.resize(g.symbols.size(), true);
        const QByteArray secondDict = symbolDictionaryData(second, reuse, int(first.size()), onlyNew, &contexts);
        // (jbig2dec 0.19 does not implement context reuse: checked against the writer)
        cases.push_back(
            {"retained and reused coding contexts",
             {},
             {pageSeg(0, page), segment(1, 0, firstDict), segment(2, 0, secondDict, {1}), segment(3, 6, text, {1, 2})},
             placed,
             Org::Embedded,
             false});
        // Intermediate text region refined onto the page.
        cases.push_back(
            {"intermediate text region and its refinement",
             {},
             {pageSeg(0, page), segment(1, 0, dict),
              segment(2, 4, textRegionData(320, 200, 40, 30, 0, g.symbols, g.instances, TextOptions{}), {1}),
              segment(3, 42, refinementRegionData(block, block, 40, 30, 0, 1, {}, true), {2})},
             placed,
             Org::Embedded,
             false});
    }
    {
        // Huffman coding: standard tables, plain and MMR collective bitmaps, custom tables.
        DictOptions h;
        h.huffman = true;
        TextOptions th;
        th.huffman = true;
        const QByteArray text = textRegionData(320, 200, 40, 30, 0, g.symbols, g.instances, th);
        cases.push_back(
            {"Huffman symbol dictionary (plain collective bitmaps) and text region",
             {},
             {pageSeg(0, page), segment(1, 0, symbolDictionaryData(g.symbols, h)), segment(2, 6, text, {1})},
             placed});
        DictOptions hm = h;
        hm.mmrCollective = true;
        cases.push_back(
            {"Huffman symbol dictionary with MMR collective bitmaps",
             {},
             {pageSeg(0, page), segment(1, 0, symbolDictionaryData(g.symbols, hm)), segment(2, 6, text, {1})},
             placed});
        DictOptions hb = h;
        hb.dhSel = 1;
        hb.dwSel = 1;
        TextOptions tb = th;
        tb.fsSel = 1;
        tb.dsSel = 1;
        tb.dtSel = 1;
        cases.push_back({"Huffman with the second standard tables",
                         {},
                         {pageSeg(0, page), segment(1, 0, symbolDictionaryData(g.symbols, hb)),
                          segment(2, 6, textRegionData(320, 200, 40, 30, 0, g.symbols, g.instances, tb), {1})},
                         placed});
        TextOptions tc = th;
        tc.dsSel = 2;
        tc.dtSel = 2;
        cases.push_back({"Huffman with the third standard tables",
                         {},
                         {pageSeg(0, page), segment(1, 0, symbolDictionaryData(g.symbols, h)),
                          segment(2, 6, textRegionData(320, 200, 40, 30, 0, g.symbols, g.instances, tc), {1})},
                         placed});
        // Custom tables: DH and DW of the dictionary, FS, DS and DT of the text region.
        const std::vector<HuffLine> small = {{0, 2, 4, ' '},   {16, 2, 6, ' '},    {80, 2, 10, ' '},
                                             {-1, 4, 32, 'L'}, {1104, 4, 32, ' '}, {0, 3, 0, 'O'}};
        const std::vector<HuffLine> signedLines = {{-64, 3, 6, ' '},  {0, 1, 8, ' '},     {256, 3, 10, ' '},
                                                   {-65, 4, 32, 'L'}, {1280, 4, 32, ' '}, {0, 3, 0, 'O'}};
        const QByteArray smallSeg = tablesSegmentData(small, 4, 4, 0, 1104, true);
        const QByteArray signedSeg = tablesSegmentData(signedLines, 4, 4, -64, 1280, true);
        DictOptions hcust = h;
        hcust.dhSel = 3;
        hcust.dwSel = 3;
        hcust.custom = {small, small};
        TextOptions tcust = th;
        tcust.fsSel = 3;
        tcust.dsSel = 3;
        tcust.dtSel = 3;
        tcust.custom = {signedLines, signedLines, signedLines};
        cases.push_back(
            {"custom Huffman tables segments",
             {segment(1, 53, smallSeg, {}, 0), segment(2, 53, signedSeg, {}, 0)},
             {pageSeg(3, page), segment(4, 0, symbolDictionaryData(g.symbols, hcust), {1, 1}),
              segment(5, 6, textRegionData(320, 200, 40, 30, 0, g.symbols, g.instances, tcust), {4, 2, 2, 2})},
             placed});
        std::vector<Instance> refined = g.instances;
        for (size_t i = 0; i < refined.size(); i += 4)
            refined[i].refined = g.symbols[size_t(refined[i].symbol)];
        // jbig2dec 0.19 reads neither the refinement AT bytes of a Huffman text region nor the
        // byte-aligned refinement data as these streams place them: checked against the writer.
        for (int rt = 0; rt < 2; ++rt) {
            TextOptions thr = th;
            thr.refine = true;
            thr.rTemplate = rt;
            cases.push_back({"Huffman text region with refined instances, template " + std::to_string(rt),
                             {},
                             {pageSeg(0, page), segment(1, 0, symbolDictionaryData(g.symbols, h)),
                              segment(2, 6, textRegionData(320, 200, 40, 30, 0, g.symbols, refined, thr), {1})},
                             placed,
                             Org::Embedded,
                             false});
        }
    }
    {
        // Refinement and aggregation dictionaries built on a first dictionary of glyphs: a
        // refinement of one glyph and a two-glyph aggregate, used by a text region.
        DictOptions d;
        const QByteArray dict = symbolDictionaryData(g.symbols, d);
        for (bool huff : {false, true}) {
            std::vector<RefAggSymbol> ra;
            const Image &a = g.symbols.back();
            const Image &b = g.symbols[g.symbols.size() / 2];
            RefAggSymbol refined{a, int(g.symbols.size() - 1), 0, 0, {}};
            Image agg(a.width + b.width + 2, std::max(a.height, b.height));
            agg = orImages(orImages(agg, a, 0, 0), b, a.width + 2, 0);
            RefAggSymbol aggregate{agg,
                                   -1,
                                   0,
                                   0,
                                   {{int(g.symbols.size() - 1), 0, 0, std::nullopt, 0, 0},
                                    {int(g.symbols.size() / 2), a.width + 2, 0, std::nullopt, 0, 0}}};
            if (agg.height == a.height && a.height != refined.bitmap.height)
                continue;
            // Height classes must ascend: order the two by height.
            if (refined.bitmap.height <= aggregate.bitmap.height)
                ra = {refined, aggregate};
            else
                ra = {aggregate, refined};
            const QByteArray refDict = refAggDictionaryData(g.symbols, ra, 0, huff);
            std::vector<Image> used = {ra[0].bitmap, ra[1].bitmap};
            Image expected(200, 40);
            expected = orImages(expected, used[0], 5, 5);
            expected = orImages(expected, used[1], 100, 5);
            TextOptions t;
            t.huffman = huff;
            const QByteArray text = textRegionData(200, 40, 0, 0, 0, used,
                                                   {{0, 5, 5, std::nullopt, 0, 0}, {1, 100, 5, std::nullopt, 0, 0}}, t);
            // jbig2dec 0.19 reads a symbol ID table for aggregates of Huffman dictionaries, which
            // carry plain symbol IDs, and Huffman refinements as above: checked against the writer.
            cases.push_back({std::string("refinement and aggregation dictionary, ") + (huff ? "Huffman" : "arithmetic"),
                             {},
                             {pageSeg(0, Image(200, 40)), segment(1, 0, dict), segment(2, 0, refDict, {1}),
                              segment(3, 6, text, {2})},
                             expected,
                             Org::Embedded,
                             !huff});
            if (huff) {
                const QByteArray onlyRefined = refAggDictionaryData(g.symbols, {refined}, 0, true);
                Image single(200, 40);
                single = orImages(single, refined.bitmap, 5, 5);
                cases.push_back(
                    {"refinement dictionary, Huffman",
                     {},
                     {pageSeg(0, single), segment(1, 0, dict), segment(2, 0, onlyRefined, {1}),
                      segment(3, 6,
                              textRegionData(200, 40, 0, 0, 0, {refined.bitmap}, {{0, 5, 5, std::nullopt, 0, 0}}, t),
                              {2})},
                     single,
                     Org::Embedded,
                     false});
            }
        }
    }
    {
        // Symbols composed into text regions a row of words at a time: widths that are no
        // multiple of 8 or 64, instances across word boundaries and partly outside the region on
        // every side, each operator over a region of either default pixel, and the region on the
        // page at a column that is no multiple of 8, at a multiple of 64, and partly off the page.
        std::vector<Image> shapes;
        const int sizes[][2] = {{1, 3}, {7, 4}, {9, 5}, {63, 6}, {64, 7}, {65, 8}, {130, 9}};
        for (const auto &size : sizes) {
            Image shape(size[0], size[1]);
            for (int y = 0; y < shape.height; ++y)
                for (int x = 0; x < shape.width; ++x)
                    shape.set(x, y, x == 0 || x == shape.width - 1 || (x * 3 + y * 5) % 4 != 0);
            shapes.push_back(shape);
        }
        std::vector<Instance> placed;
        const int spots[][3] = {{0, 0, 0},   {1, 62, 2},   {2, -4, 10},  {3, 30, -2},  {3, 5, 3},
                                {4, 64, 20}, {5, 100, 55}, {6, 120, 30}, {6, -70, 40}, {5, 190, 12}};
        for (const auto &spot : spots)
            placed.push_back({spot[0], spot[1], spot[2], std::nullopt, 0, 0});
        // The writer codes instances by strip, then by S: the decoder composes them in that order.
        std::stable_sort(placed.begin(), placed.end(),
                         [](const Instance &a, const Instance &b) { return a.t != b.t ? a.t < b.t : a.s < b.s; });
        const QByteArray dict = symbolDictionaryData(shapes, DictOptions{});
        const int columns[] = {37, 64, 136};
        for (int op = 0; op < 5; ++op)
            for (int defPixel : {0, 1}) {
                const int x = columns[(op + defPixel) % 3], y = 20;
                const int pageOp = (op + 2) % 5, pageDefault = op % 2;
                Image region(200, 60);
                std::fill(region.px.begin(), region.px.end(), uint8_t(defPixel));
                for (const Instance &in : placed)
                    region = composeImages(region, shapes[size_t(in.symbol)], in.s, in.t, op);
                Image page(300, 100);
                std::fill(page.px.begin(), page.px.end(), uint8_t(pageDefault));
                TextOptions t;
                t.combOp = op;
                t.defPixel = defPixel;
                cases.push_back({"text region edges, operator " + std::to_string(op) + ", default pixel "
                                     + std::to_string(defPixel) + ", at column " + std::to_string(x),
                                 {},
                                 {pageSeg(0, page, pageDefault, 0, true), segment(1, 0, dict),
                                  segment(2, 6, textRegionData(200, 60, x, y, pageOp, shapes, placed, t), {1})},
                                 composeImages(page, region, x, y, pageOp)});
            }
    }
    {
        // Immediate generic regions go to the page a packed row at a time: a width that is no
        // multiple of 8, each operator over a page of either default pixel, at columns that are
        // no multiple of 8 and partly off the page's right edge, coded arithmetically (each
        // template in turn, with TPGDON) and as MMR.
        const Image odd = textBlock().crop(3, 5, 317, 90);
        const QByteArray mmr = group4(odd, codectest::tempDir());
        const int columns[] = {37, 3, 180};
        for (int op = 0; op < 5; ++op)
            for (int pageDefault : {0, 1}) {
                const int x = columns[(op + pageDefault) % 3], y = 11;
                Image page(400, 120);
                std::fill(page.px.begin(), page.px.end(), uint8_t(pageDefault));
                const Image expected = composeImages(page, odd, x, y, op);
                const int t = (op + pageDefault) % 4;
                const std::string where = ", operator " + std::to_string(op) + ", default pixel "
                                          + std::to_string(pageDefault) + ", at column " + std::to_string(x);
                cases.push_back({"generic template " + std::to_string(t) + " with TPGDON" + where,
                                 {},
                                 {pageSeg(0, page, pageDefault, 0, true),
                                  segment(1, 38, genericRegionData(odd, x, y, op, t, nominalAt(t), true))},
                                 expected});
                cases.push_back({"generic MMR" + where,
                                 {},
                                 {pageSeg(0, page, pageDefault, 0, true),
                                  segment(1, 38, genericRegionMmrData(odd.width, odd.height, x, y, op, mmr))},
                                 expected});
            }
    }
    {
        // Patterns and halftones: 4 patterns of 4x4 (a gray ramp), a grid of real-text darkness.
        std::vector<Image> patterns;
        for (int k = 0; k < 4; ++k) {
            Image p(4, 4);
            for (int i = 0; i < 4 * k; ++i)
                p.set(i % 4, (i * 3) % 4, 1);
            patterns.push_back(p);
        }
        const int hgw = 60, hgh = 40;
        std::vector<uint32_t> gray(size_t(hgw * hgh));
        for (int m = 0; m < hgh; ++m)
            for (int n = 0; n < hgw; ++n) {
                int ink = 0;
                for (int j = 0; j < 5; ++j)
                    for (int i = 0; i < 5; ++i)
                        ink += block.at(n * 5 + i, m * 5 + j);
                gray[size_t(m * hgw + n)] = uint32_t(std::min(3, ink / 3));
            }
        auto render = [&](const HalftoneGrid &grid, int w, int h) {
            Image out(w, h);
            for (int m = 0; m < grid.hgh; ++m)
                for (int n = 0; n < grid.hgw; ++n) {
                    const int x = (grid.hgx + m * grid.hry + n * grid.hrx) >> 8;
                    const int y = (grid.hgy + m * grid.hrx - n * grid.hry) >> 8;
                    out = orImages(out, patterns[gray[size_t(m * grid.hgw + n)]], x, y);
                }
            return out;
        };
        const HalftoneGrid grid{hgw, hgh, 0, 0, 4 << 8, 0, 4, 4};
        const Image expected = render(grid, 240, 160);
        for (int t = 0; t < 4; ++t)
            cases.push_back(
                {"pattern dictionary and halftone region, template " + std::to_string(t),
                 {},
                 {pageSeg(0, expected), segment(1, 16, patternDictionaryData(patterns, t, false)),
                  segment(2, 22, halftoneRegionData(240, 160, 0, 0, 0, grid, gray, 4, t, false, 0, 0), {1})},
                 expected});
        // An intermediate halftone region taken by a refinement (jbig2dec 0.19 keeps no
        // intermediate regions: checked against the writer).
        cases.push_back({"intermediate halftone region and its refinement",
                         {},
                         {pageSeg(0, expected), segment(1, 16, patternDictionaryData(patterns, 1, false)),
                          segment(2, 20, halftoneRegionData(240, 160, 0, 0, 0, grid, gray, 4, 1, false, 0, 0), {1}),
                          segment(3, 42, refinementRegionData(expected, expected, 0, 0, 0, 1, {}, true), {2})},
                         expected,
                         Org::Embedded,
                         false});
        // A rotated grid partly outside the region, with skipping.
        const HalftoneGrid skewed{hgw, hgh, -2000, 1000, 3 << 8, 1 << 8, 4, 4};
        const Image skewedExpected = render(skewed, 240, 160);
        cases.push_back({"halftone region with a skewed grid and skipped cells",
                         {},
                         {pageSeg(0, skewedExpected), segment(1, 16, patternDictionaryData(patterns, 0, false)),
                          segment(2, 23, halftoneRegionData(240, 160, 0, 0, 0, skewed, gray, 4, 0, true, 0, 0), {1})},
                         skewedExpected});
        // MMR patterns and MMR gray planes (each ending with an end-of-block code); 8 patterns
        // give three planes read one after another.
        std::vector<Image> eight = patterns;
        for (int k = 0; k < 4; ++k) {
            Image p = patterns[size_t(k)];
            p.set(3, 3, 1);
            eight.push_back(p);
        }
        std::vector<uint32_t> gray8 = gray;
        for (size_t i = 0; i < gray8.size(); ++i)
            gray8[i] += (i % 7 == 0) ? 4 : 0;
        Image collective(4 * 8, 4);
        for (int k = 0; k < 8; ++k)
            collective = orImages(collective, eight[size_t(k)], 4 * k, 0);
        const QString tmp = codectest::tempDir();
        std::vector<QByteArray> planes;
        for (const Image &plane : grayPlanes(gray8, hgw, hgh, 3))
            planes.push_back(group4(plane, tmp));
        Image expected8(240, 160);
        for (int m = 0; m < hgh; ++m)
            for (int n = 0; n < hgw; ++n)
                expected8 = orImages(expected8, eight[gray8[size_t(m * hgw + n)]], n * 4, m * 4);
        cases.push_back(
            {"MMR pattern dictionary and three MMR gray planes",
             {},
             {pageSeg(0, expected8), segment(1, 16, patternDictionaryData(eight, 0, true, group4(collective, tmp))),
              segment(2, 22, halftoneRegionData(240, 160, 0, 0, 0, grid, gray8, 8, 0, false, 0, 0, planes), {1})},
             expected8});
    }
    return cases;
}

// The stream cases in four shards, each a test of its own that CTest runs beside the others:
// together they take minutes on a small machine.
constexpr int kStreamShards = 4;

class Jbig2Streams : public ::testing::TestWithParam<int> {};

TEST_P(Jbig2Streams, WriterStreamsDecodeInJbig2decAndHere)
{
    ASSERT_GT(realPage().width, 0);
    const QString dir = codectest::tempDir();
    const std::vector<StreamCase> cases = streamCases();
    for (size_t i = size_t(GetParam()); i < cases.size(); i += kStreamShards) {
        const StreamCase &c = cases[i];
        SCOPED_TRACE(c.name);
        const QString stream = dir + QStringLiteral("/s.jb2");
        const QString globals = dir + QStringLiteral("/g.jb2");
        writeFile(stream, streamBytes(c.segments, c.org));
        if (!c.globals.empty())
            writeFile(globals, embedded(c.globals));
        const QString w = QString::number(c.expected.width), h = QString::number(c.expected.height);
        if (c.jbig2decReads) {
            const QString out = dir + QStringLiteral("/jd.pbm");
            QFile::remove(out);
            QStringList args{QStringLiteral("-q"), QStringLiteral("-t"), QStringLiteral("pbm"), QStringLiteral("-o"),
                             out};
            if (c.org == Org::Embedded)
                args << QStringLiteral("-e");
            if (!c.globals.empty())
                args << globals;
            args << stream;
            const auto r = testsupport::runTool(QStringLiteral("jbig2dec"), args);
            const auto pbm = bilevel::readPbm(out);
            ASSERT_TRUE(pbm) << r.err.toStdString() << r.out.toStdString();
            EXPECT_TRUE(fromPacked(pbm->rows, pbm->width, pbm->height) == c.expected) << "jbig2dec differs";
        }
        const QString out = dir + QStringLiteral("/tp.pbm");
        const auto r = testsupport::runTool(
            TESKPROBE_PATH,
            {QStringLiteral("jbig2"), stream, c.globals.empty() ? QStringLiteral("-") : globals, w, h, out});
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        EXPECT_TRUE(r.out.isEmpty());
        const auto pbm = bilevel::readPbm(out);
        ASSERT_TRUE(pbm);
        EXPECT_TRUE(fromPacked(pbm->rows, pbm->width, pbm->height) == c.expected) << "teskprobe differs";
    }
}

INSTANTIATE_TEST_SUITE_P(Shards, Jbig2Streams, ::testing::Range(0, kStreamShards));

} // namespace
