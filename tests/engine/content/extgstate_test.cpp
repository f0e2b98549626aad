// "gs": the entries of graphics-state parameter dictionaries and soft-mask groups, as the trace
// device sees them.
#include "content_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using namespace contenttest;

const QByteArray kBegin = "beginPage 1 100 100 0 MediaBox=0,0,100,100";

// A traced fill or stroke ends in the state it was drawn with. This builds that ending from the
// defaults, putting each "key value" pair in place of the field with the same key: state("ca 0.5;
// lw 3") differs from state("") in those two fields. A key must be one of the words in the default
// string, since for an unknown one at becomes 0 and the start of the string is overwritten.
QByteArray state(const QByteArray &extra)
{
    QByteArray s = "fill gray 0 stroke gray 0 ca 1 CA 1 bm Normal lw 1 dash [] 0 clip none mask none";
    // extra: "key value" pairs replacing the defaults, e.g. "ca 0.5".
    const QByteArrayList parts = extra.split(';');
    for (const QByteArray &part : parts) {
        const QByteArray p = part.trimmed();
        if (p.isEmpty())
            continue;
        const qsizetype space = p.indexOf(' ');
        const QByteArray key = p.left(space + 1);
        // The spaces around the key make it match as a whole word, and case matters: "ca " and "CA
        // " are separate fields. The + 1 steps over the leading space.
        const qsizetype at = s.indexOf(' ' + key) + 1;
        qsizetype end = s.indexOf(' ', at + key.size());
        // A dash value holds spaces itself, as in "[] 0", so the field runs up to the next key and
        // not to the next space.
        if (key == "dash ")
            end = s.indexOf(" clip", at);
        if (key == "clip ")
            end = s.indexOf(" mask", at);
        // The mask field comes last, so no space follows its default value and the replacement
        // runs to the end.
        if (end < 0)
            end = s.size();
        s = s.left(at) + p + s.mid(end);
    }
    return s;
}

PdfFixture page(const QByteArray &content, const QByteArray &extGStates)
{
    PdfFixture f;
    f.pageEntries = {"/MediaBox [0 0 100 100] /Resources << /ExtGState << " + extGStates + " >> >>"};
    f.pageContents = {content};
    // The matrix moves the form 10 to the right, so its 10 by 10 square is traced from 10 0 to 20
    // 10 and its 50 by 50 box clips as 10 0 60 50.
    f.objects.insert(
        20, stream("/Type /XObject /Subtype /Form /BBox [0 0 50 50] /Matrix [1 0 0 1 10 0]", "0 0 10 10 re f"));
    return f;
}

struct Case {
    const char *name;
    QByteArray content;
    QByteArray extGStates;
    QByteArrayList lines; // between beginPage and endPage
    RunOptions options = {};
};

TEST(ExtGState, EntriesAndSoftMasks)
{
    const QByteArray rect = "fillPath nz 5 0 0 10 10 ";
    const QByteArray stroke = "strokePath nz 2 0 0 10 0 ";
    // The group of a mask is traced when gs runs, so its lines stand before the fill that follows,
    // and they stay in the trace even where Q then drops the mask from the state.
    const Case cases[] = {
        {"alpha, blend mode array, line width and the other numbers",
         "/A gs 0 0 10 10 re f 0 0 m 10 0 l S",
         "/A << /ca 0.5 /CA 0.25 /BM [/Multiply /Normal] /LW 3 /ML 2 /FL 4 >>",
         {rect + state("ca 0.5; CA 0.25; bm Multiply; lw 3"), stroke + state("ca 0.5; CA 0.25; bm Multiply; lw 3")}},
        {"dash with phase, then an empty dash",
         "/A gs 0 0 m 10 0 l S /B gs 0 0 m 10 0 l S",
         "/A << /D [[3 2] 1] >> /B << /D [[] 0] >>",
         {stroke + state("dash [3 2] 1"), stroke + state("")}},
        {"LC and LJ take integers only; a font sets its size although it does not load",
         "/A gs 0 0 m 10 0 l S",
         "/A << /LC 1.0 /LJ 2.0 /Font [99 0 R 12] /BM /Screen >>",
         {stroke + state("bm Screen")}},
        {"a missing resource and one of another kind change nothing",
         "/Z gs /N gs 0 0 10 10 re f",
         "/N 5",
         {rect + state("")}},
        {"a luminosity soft mask: its group under its own matrix and box, then the mask in the state",
         "/M gs 0 0 10 10 re f",
         "/M << /SMask << /S /Luminosity /G 20 0 R >> >>",
         {"setSoftMaskOptions 1 1", "beginSoftMask lum", "fillPath nz 5 10 0 20 10 " + state("clip 10 0 60 50"),
          "endSoftMask", rect + state("mask 1 1")}},
        {"an alpha mask with a backdrop and transfer; /None removes it again",
         "/M gs 0 0 10 10 re f /N gs 0 0 10 10 re f",
         "/M << /SMask << /S /Alpha /G 20 0 R /BC [0.5] /TR << /FunctionType 2 /Domain [0 1] /N 1 >> >> >> "
         "/N << /SMask /None >>",
         {"setSoftMaskOptions 0 0", "beginSoftMask alpha", "fillPath nz 5 10 0 20 10 " + state("clip 10 0 60 50"),
          "endSoftMask", rect + state("mask 1 1"), rect + state("")}},
        {"black backdrops: CMYK K 1, CMYK with three full inks, an empty array; TR Identity",
         "/A gs /B gs /C gs",
         "/A << /SMask << /G 21 0 R /BC [0 0 0 1] /TR /Identity >> >> /B << /SMask << /G 21 0 R /BC [1 1 1 0] >> >> "
         "/C << /SMask << /G 21 0 R /BC [] >> >>",
         {"setSoftMaskOptions 1 1", "beginSoftMask lum", "endSoftMask", "setSoftMaskOptions 1 1", "beginSoftMask lum",
          "endSoftMask", "setSoftMaskOptions 1 1", "beginSoftMask lum", "endSoftMask"}},
        {"a device without soft masks keeps the state as it was",
         "/M gs 0 0 10 10 re f",
         "/M << /SMask << /S /Luminosity /G 20 0 R >> /ca 0.5 >>",
         {rect + state("ca 0.5")},
         RunOptions{.softMasks = false}},
        {"q and Q save and restore the soft mask",
         "q /M gs Q 0 0 10 10 re f",
         "/M << /SMask << /G 20 0 R >> >>",
         {"setSoftMaskOptions 1 1", "beginSoftMask lum", "fillPath nz 5 10 0 20 10 " + state("clip 10 0 60 50"),
          "endSoftMask", rect + state("")}},
    };
    for (const Case &c : cases) {
        PdfFixture f = page(c.content, c.extGStates);
        // This group has no content, so its beginSoftMask and endSoftMask lines follow each other
        // directly.
        f.objects.insert(21, stream("/Type /XObject /Subtype /Form /BBox [0 0 1 1]", ""));
        QByteArrayList expected{kBegin};
        expected << c.lines << "endPage";
        EXPECT_EQ(text(runPage(f, c.options)), text(expected)) << c.name;
    }
}

// A soft mask whose group sets itself as soft mask again stops at the nesting bound.
TEST(ExtGState, SelfReferringSoftMaskEnds)
{
    PdfFixture f;
    f.pageEntries = {"/MediaBox [0 0 100 100] /Resources 30 0 R"};
    f.pageContents = {"/M gs"};
    // The page and the form share these resources, so /M inside the group names the same
    // dictionary again and running the group starts the next mask.
    f.objects.insert(30, "<< /ExtGState << /M << /SMask << /G 20 0 R >> >> >> >>");
    f.objects.insert(20, stream("/Type /XObject /Subtype /Form /BBox [0 0 1 1] /Resources 30 0 R", "/M gs"));
    const QByteArrayList lines = runPage(f);
    // One mask is started by the page and ten by groups nested in it. The equal number of ends and
    // the closing endPage show that the nesting unwinds and the page still finishes.
    EXPECT_EQ(lines.count("beginSoftMask lum"), 11);
    EXPECT_EQ(lines.count("endSoftMask"), 11);
    EXPECT_EQ(lines.last(), "endPage");
}

} // namespace

namespace {

// The Font entry selects a font that loads, with its size; text then shows in it.
TEST(ExtGState, FontEntryLoadsTheFont)
{
    PdfFixture f;
    f.pageEntries = {"/MediaBox [0 0 100 100] /Resources << /ExtGState << /A << /Font [20 0 R 12] >> >> >>"};
    // There is no Tf operator here, so the font and its size can come from the gs entry alone.
    f.pageContents = {"BT /A gs 10 10 Td (A) Tj ET"};
    f.objects.insert(20, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    const QByteArrayList lines = runPage(f);
    const auto shown = std::find_if(lines.begin(), lines.end(),
                                    [](const QByteArray &l) { return l.startsWith("showGlyphs "); });
    // This has to stop the test, because the next line dereferences the iterator.
    ASSERT_NE(shown, lines.end()) << text(lines);
    EXPECT_TRUE(shown->contains("Helvetica")) << shown->data();
}

} // namespace
