// Pages rendered against two independent renderers (pdftoppm and Ghostscript): glyphs chosen by
// their names, font entries that paint nothing, uncoloured Type 3 glyphs, annotation
// appearances, rotated tiling patterns, shadings. Each of our pixels
// has to lie within the spread of the two peers' pixels (with a margin for edge smoothing);
// a few pixels along edges may fall outside.
#include "peer_render.h"

using namespace teskpdf;
using peerrender::expectWithinPeers;
using peerrender::onePage;

namespace {

bool havePeers()
{
    return peerrender::haveTools({"pdftoppm", "gs"});
}

TEST(PeerRender, GlyphsOfSubstitutedFontsByTheirNames)
{
    if (!havePeers())
        TESK_SKIP_MISSING() << "pdftoppm or gs missing";
    // ToUnicode says "B" for code 0x41 and "fi" for code 1: text, not the glyph to draw.
    const QByteArray toUnicode = contenttest::stream(
        "", "/CIDInit /ProcSet findresource begin 12 dict begin begincmap 1 begincodespacerange <00> <FF> "
            "endcodespacerange 2 beginbfchar <41> <0042> <01> <00660069> endbfchar endcmap end end");
    const QMap<int, QByteArray> objects{
        {10, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /ToUnicode 11 0 R >>"},
        {11, toUnicode},
        {12, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /ToUnicode 11 0 R "
             "/Encoding << /Differences [1 /fi] >> >>"},
        {13, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"},
    };
    expectWithinPeers({
        {"code 0x41 with ToUnicode B draws A",
         onePage("BT /F1 70 Tf 15 25 Td (A) Tj ET", "/Font << /F1 10 0 R >>", objects), 0.01},
        {"the fi ligature by its Differences name",
         onePage("BT /F1 60 Tf 5 30 Td (\001t) Tj ET", "/Font << /F1 12 0 R >>", objects), 0.015},
        {"StandardEncoding's code 174 is fi",
         onePage("BT /F1 60 Tf 5 30 Td (\256t) Tj ET", "/Font << /F1 13 0 R >>", objects), 0.015},
    });
}

TEST(PeerRender, AnnotationAppearances)
{
    if (!havePeers())
        TESK_SKIP_MISSING() << "pdftoppm or gs missing";
    // A stamp whose appearance is turned by its Matrix into the Rect, a check box showing its
    // Yes state, a text field with a value, a hidden annotation and one without appearance.
    const QMap<int, QByteArray> objects{
        {20, "<< /Type /Annot /Subtype /Stamp /F 4 /Rect [10 60 50 90] /AP << /N 21 0 R >> >>"},
        {21, contenttest::stream("/Type /XObject /Subtype /Form /BBox [0 0 20 10] /Matrix [0 1 -1 0 0 0]",
                                 "1 0 0 rg 0 0 20 10 re f 0 0 1 rg 0 0 10 5 re f")},
        {22, "<< /Type /Annot /Subtype /Widget /FT /Btn /F 4 /Rect [60 60 90 90] /AS /Yes "
             "/AP << /N << /Yes 23 0 R /Off 24 0 R >> >> >>"},
        {23, contenttest::stream("/Type /XObject /Subtype /Form /BBox [0 0 30 30]", "0 g 5 5 20 20 re f")},
        {24, contenttest::stream("/Type /XObject /Subtype /Form /BBox [0 0 30 30]", "0 0 1 rg 0 0 30 30 re f")},
        {25, "<< /Type /Annot /Subtype /Widget /FT /Tx /F 4 /V (Hi) /Rect [10 10 90 40] /AP << /N 26 0 R >> >>"},
        {26,
         contenttest::stream("/Type /XObject /Subtype /Form /BBox [0 0 80 30] /Resources << /Font << /H 27 0 R >> >>",
                             "0.9 0.9 0 rg 0 0 80 30 re f /Tx BMC BT 0 g /H 24 Tf 4 6 Td (Hi) Tj ET EMC")},
        {27, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"},
        {28, "<< /Type /Annot /Subtype /Square /F 6 /Rect [0 0 100 100] /AP << /N 24 0 R >> >>"},
        {29, "<< /Type /Annot /Subtype /Text /F 4 /Rect [50 45 60 55] /Contents (note) >>"},
    };
    expectWithinPeers(
        {{"stamp, check box, text field; hidden and bare annotations skipped",
          onePage("0.5 g 45 45 10 10 re f", "", objects, "/Annots [20 0 R 22 0 R 25 0 R 28 0 R]"), 0.02}});
}

TEST(PeerRender, FontEntriesThatPaintNothingAndUncolouredGlyphs)
{
    if (!havePeers())
        TESK_SKIP_MISSING() << "pdftoppm or gs missing";
    // Type 3 glyph /a: a box and a thick diagonal stroke, each in colours of its own, which an
    // uncoloured glyph (d1) ignores.
    const auto type3 = [](const QByteArray &start) {
        return QMap<int, QByteArray>{
            {10, "<< /Type /Font /Subtype /Type3 /FontMatrix [0.01 0 0 0.01 0 0] /FontBBox [0 0 100 100] "
                 "/CharProcs << /a 11 0 R >> /Encoding << /Differences [65 /a] >> /FirstChar 65 /LastChar 65 "
                 "/Widths [100] /Resources << >> >>"},
            {11, contenttest::stream("", start + " 1 0 0 rg 0 0 1 RG 0 0 50 50 re f 10 w 0 0 m 100 100 l S")},
        };
    };
    const QMap<int, QByteArray> notdef{
        {10, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /FirstChar 65 /LastChar 66 /Widths [667 667] "
             "/Encoding << /BaseEncoding /WinAnsiEncoding /Differences [65 /.notdef] >> >>"},
    };
    expectWithinPeers({
        {"a code named .notdef by Differences draws nothing",
         onePage("BT /F1 70 Tf 15 25 Td (AB) Tj ET", "/Font << /F1 10 0 R >>", notdef), 0.01},
        {"an uncoloured Type 3 glyph paints its box and stroke in the fill colour",
         onePage("0 0.6 0 rg 1 0 1 RG BT /T3 60 Tf 10 10 Td (A) Tj ET", "/Font << /T3 10 0 R >>",
                 type3("100 0 0 0 100 100 d1")),
         0.01},
        // (In mode 7 the three peers paint Type 3 glyphs, which that mode does not paint.)
        {"Type 3 text in the invisible mode paints nothing",
         onePage("0 0.6 0 rg BT /T3 30 Tf 3 Tr 10 10 Td (A) Tj ET", "/Font << /T3 10 0 R >>", type3("100 0 d0")), 0.01},
    });
}

TEST(PeerRender, TilingPatternsAndShadings)
{
    if (!havePeers())
        TESK_SKIP_MISSING() << "pdftoppm or gs missing";
    // A 20 by 20 cell with a 10 by 10 square, turned by 30 degrees: the cells step along the
    // turned axes.
    const QMap<int, QByteArray> tiling{
        {30, contenttest::stream("/PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 20 20] /XStep 20 /YStep 20 "
                                 "/Resources << >> /Matrix [0.866025 0.5 -0.5 0.866025 0 0]",
                                 "0 0 0 rg 0 0 10 10 re f")},
    };
    // A type 1 shading over a 2 by 2 sampled function of two inputs (red, green, blue and
    // white corners): a smooth field.
    const QMap<int, QByteArray> sampled{
        {31,
         "<< /ShadingType 1 /ColorSpace /DeviceRGB /Domain [0 1 0 1] /Matrix [100 0 0 100 0 0] /Function 32 0 R >>"},
        {32, contenttest::stream("/FunctionType 0 /Domain [0 1 0 1] /Range [0 1 0 1 0 1] /Size [2 2] /BitsPerSample 8",
                                 QByteArray::fromHex("ff0000"
                                                     "00ff00"
                                                     "0000ff"
                                                     "ffffff"))},
    };
    // Radial shadings between two concentric circles and two apart: without Extend at the
    // start nothing is painted inside the start circle (or outside the cone).
    const QMap<int, QByteArray> radial{
        {33, "<< /ShadingType 3 /ColorSpace /DeviceRGB /Coords [50 50 15 50 50 40] /Extend [false true] "
             "/Function << /FunctionType 2 /Domain [0 1] /C0 [1 0 0] /C1 [0 0 1] /N 1 >> >>"},
        {34, "<< /ShadingType 3 /ColorSpace /DeviceRGB /Coords [25 50 5 70 50 20] /Extend [false false] "
             "/Function << /FunctionType 2 /Domain [0 1] /C0 [0 1 0] /C1 [1 0 0] /N 1 >> >>"},
        {35, "<< /ShadingType 3 /ColorSpace /DeviceRGB /Coords [50 50 40 50 50 10] /Extend [false true] "
             "/Function << /FunctionType 2 /Domain [0 1] /C0 [1 1 0] /C1 [0 0 1] /N 1 >> >>"},
    };
    expectWithinPeers({
        {"tiling pattern turned by 30 degrees",
         onePage("/Pattern cs /P0 scn 0 0 100 100 re f", "/Pattern << /P0 30 0 R >>", tiling), 0.03},
        {"type 1 shading, two-input sampled function", onePage("/S0 sh", "/Shading << /S0 31 0 R >>", sampled), 0.01},
        {"radial, concentric, no Extend at the start", onePage("/S0 sh", "/Shading << /S0 33 0 R >>", radial), 0.02},
        {"radial, circles apart, no Extend", onePage("/S0 sh", "/Shading << /S0 34 0 R >>", radial), 0.02},
        {"radial, shrinking circles, Extend at the end", onePage("/S0 sh", "/Shading << /S0 35 0 R >>", radial), 0.02},
    });
}

} // namespace
