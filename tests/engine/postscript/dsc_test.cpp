// The DSC prescan: media, boxes, orientations, sections and the merge of trailer values.
#include "engine/postscript/dsc_prescan.h"

#include <gtest/gtest.h>

using namespace teskpdf;

namespace {

QString mediaText(const QList<DscMedia> &media)
{
    QStringList parts;
    for (const DscMedia &m : media)
        parts << QStringLiteral("%1 %2x%3").arg(QString::fromLatin1(m.name)).arg(m.width).arg(m.height);
    return parts.join(QStringLiteral(", "));
}

QString boxText(const QRectF &r)
{
    // The last two numbers are width and height, not the upper corner that a DSC box comment
    // gives.
    return r.isNull() ? QStringLiteral("null")
                      : QStringLiteral("%1 %2 %3 %4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

TEST(DscPrescan, DocumentValues)
{
    struct Case {
        const char *text;
        const char *media;
        const char *box;
        int orientation;
    };
    // A "%%+" line continues the comment right before it, so a "%%Title" in between cuts the list.
    // A box given in the trailer stands over the header's. Boxes that are too large or too thin
    // are dropped whole, and paper sizes missing from the table are skipped. An orientation of -1
    // means none was accepted, 0 is portrait and 1 is landscape.
    const std::vector<Case> cases = {
        {"%%DocumentMedia: A4 595 842 80 white ()\n%%+ Letter 612 792 75 white ()\n", "A4 595x842, Letter 612x792",
         "null", -1},
        {"%%DocumentMedia: A4 595 842 80 white ()\n%%Title: x\n%%+ Letter 612 792 75 white ()\n", "A4 595x842", "null",
         -1},
        {"%%DocumentMedia: (My Paper) 500 700 0 () ()\r\n", "My Paper 500x700", "null", -1},
        {"%%BoundingBox: (atend)\n%%BoundingBox: 1 1 2 2\n%%Trailer\n%%BoundingBox: 0 0 612 792\n", "", "0 0 612 792",
         -1},
        {"%%BoundingBox: 0 0 20000 100\n", "", "null", -1},
        {"%%BoundingBox: 0 0 0.5 100\n", "", "null", -1},
        {"%%BoundingBox: 0 0 2000000 10\n", "", "null", -1},
        {"%%Orientation: Landscape\n", "", "null", 1},
        {"%%Orientation: Seascape\n", "", "null", -1},
        {"%%Orientation: (atend)\n%%Trailer\n%%Orientation: Portrait\n", "", "null", 0},
        {"%%DocumentPaperSizes: a4 unknown Letter\n", "a4 595x842, letter 612x792", "null", -1},
        {"%%DocumentMedia: (atend)\n%%Trailer\n%%DocumentMedia: B 10 20 0 () ()\n%%+ C 30 40\n", "B 10x20, C 30x40",
         "null", -1},
    };
    for (const Case &c : cases) {
        const DscState state = scanDscComments(QByteArray(c.text));
        EXPECT_EQ(mediaText(state.media), QString::fromLatin1(c.media)) << c.text;
        EXPECT_EQ(boxText(state.documentBox), QString::fromLatin1(c.box)) << c.text;
        EXPECT_EQ(state.documentOrientation, c.orientation) << c.text;
    }
}

TEST(DscPrescan, PagesAndDefaults)
{
    const QByteArray text = "%!PS-Adobe-3.0\n%%BeginDefaults\n%%PageMedia: Legal\n%%PageOrientation: Landscape\n"
                            "%%PageBoundingBox: 0 0 100 100\n%%EndDefaults\n"
                            "%%Page: 1 1\n%%PaperSize: a4\n%%BeginFeature: *PageOrientation Landscape\n"
                            "%%BeginDocument: inner.eps\n%%Page: 9 9\n%%EndDocument\n"
                            "%%Page: 2 2\n%%PageOrientation: Portrait\n%%BeginFeature: *PageOrientation Landscape\n"
                            "%%PageBoundingBox: (atend)\n%%PageBoundingBox: 50 50 550 750\n";
    const DscState state = scanDscComments(text);
    EXPECT_EQ(state.defaultPageMedia, QByteArray("Legal"));
    EXPECT_EQ(state.defaultPageOrientation, 1);
    EXPECT_EQ(boxText(state.defaultPageBox), QStringLiteral("0 0 100 100"));
    // The "%%Page: 9 9" lies inside an embedded document and does not count as a page of this one.
    ASSERT_EQ(state.pages.size(), 2);
    // A page starts at the first byte of its "%%Page" line, so the comment itself belongs to the
    // page.
    EXPECT_EQ(state.pages[0].start, text.indexOf("%%Page: 1 1"));
    EXPECT_EQ(state.pages[0].media, QByteArray("a4"));
    // This page has no "%%PageOrientation", so the feature comment supplies the landscape value.
    EXPECT_EQ(state.pages[0].orientation, 1);
    // The page's own orientation comment wins over the feature comment that follows it.
    EXPECT_EQ(state.pages[1].orientation, 0);
    // The "(atend)" line leaves the box open for the later one: 550 - 50 = 500 wide and 750 - 50 =
    // 700 high.
    EXPECT_EQ(boxText(state.pages[1].box), QStringLiteral("50 50 500 700"));

    // Offsets before the first page belong to no page.
    EXPECT_EQ(state.pageIndexAt(0), -1);
    EXPECT_EQ(state.pageIndexAt(state.pages[0].start), 0);
    // A page runs up to the byte before the next page's start, and the last one has no upper
    // limit, so even an offset of 2^40 finds it.
    EXPECT_EQ(state.pageIndexAt(state.pages[1].start - 1), 0);
    EXPECT_EQ(state.pageIndexAt(std::int64_t(1) << 40), 1);

    // Media names: exact, then ignoring case, then the paper table.
    DscState media;
    // The names differ only in case. "big" must skip the first entry for its exact match, while
    // "BIG" matches neither exactly and takes the first that fits without case.
    media.media = {{"Big", 1000, 1000}, {"big", 900, 900}};
    EXPECT_EQ(media.findMedia("big")->width, 900);
    EXPECT_EQ(media.findMedia("BIG")->width, 1000);
    // The list has no A4, so its size comes from the paper table.
    EXPECT_EQ(media.findMedia("A4")->height, 842);
    EXPECT_FALSE(media.findMedia("").has_value());
    EXPECT_FALSE(media.findMedia("nosuch").has_value());
}

} // namespace
