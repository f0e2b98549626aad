// Content streams: operator lines, pending transformations, resource names, marked content.
#include "engine/pdf/pdf_content.h"

#include "engine/cos/cos_format.h"
#include "engine/cos/stream_filters.h"

#include <QPainterPath>

#include <gtest/gtest.h>

using namespace teskpdf;

TEST(Content, OperatorLinesAndPendingTransformation)
{
    PdfContent content;
    content.writeOp({10, 20.5}, "m");
    content.pendingMatrix = PdfMatrix{1, 0, 0, 1, 0, 0};
    content.pendingMatrixSet = true;
    content.writeOp("q"); // the identity is never written
    content.pendingMatrix = PdfMatrix{2, 0, 0, 2, 10.25, 1.0 / 3};
    content.pendingMatrixSet = true;
    content.writeOp("f");
    content.writeOp("Q"); // the matrix was written once
    content.curveTo(1, 2, 3, 4, 5, 6);
    EXPECT_EQ(content.data, "10 20.5 m\nq\n2 0 0 2 10.25 0.3333 cm\nf\nQ\n1 2 3 4 5 6 c\n");
    EXPECT_FALSE(content.pendingMatrixSet);
}

// Number lines are written straight into the stream: behind a pending transformation, across
// the stream's growth, with long numbers, and tested for drawing operators like other lines.
TEST(Content, NumberLinesInPlace)
{
    PdfContent content;
    content.pendingMatrix = PdfMatrix{1, 0, 0, 1, 5, -2.5};
    content.pendingMatrixSet = true;
    content.lineTo(3, 4);
    content.pendingBdcOffset = int(content.data.size());
    const int lines = 3000;
    for (int i = 0; i < lines; ++i)
        content.curveTo(1e20, -0.00005, 123456.7891, 7, 8, 9);
    EXPECT_FALSE(content.markedDrawn);
    content.writeOp({}, "sh");
    EXPECT_TRUE(content.markedDrawn);
    EXPECT_EQ(content.data, "1 0 0 1 5 -2.5 cm\n3 4 l\n"
                                + QByteArray("100000000000000000000 -0.0001 123456.7891 7 8 9 c\n").repeated(lines)
                                + "sh\n");
}

TEST(Content, ResourceNamesShareOneCounter)
{
    PdfContent page;
    EXPECT_EQ(page.resourceName("ExtGState", 0, CosObj::makeRef(10), "GS"), "GS0");
    EXPECT_EQ(page.resourceName("XObject", 0x10000 + 3, CosObj::makeRef(11), "Im"), "Im1");
    EXPECT_EQ(page.resourceName("Font", 0, CosObj::makeRef(12), "F"), "F2");
    // The same image again: the same name, the first object kept.
    EXPECT_EQ(page.resourceName("XObject", 0x10000 + 3, CosObj::makeRef(99), "Im"), "Im1");

    const QByteArray resources = serializeObj(writePageResources(page));
    EXPECT_EQ(resources, "<</ExtGState <</GS0 10 0 R\n>>\n/Font <</F2 12 0 R\n>>\n"
                         "/ProcSet [/PDF /Text /ImageB /ImageC /ImageI]\n/XObject <</Im1 11 0 R\n>>\n>>");

    PdfContent next;
    EXPECT_EQ(next.resourceName("XObject", 0x10000 + 3, CosObj::makeRef(11), "Im"), "Im0");
    EXPECT_EQ(serializeObj(writePageResources(next)),
              "<</ProcSet [/PDF /Text /ImageB /ImageC /ImageI]\n/XObject <</Im0 11 0 R\n>>\n>>");
    EXPECT_EQ(serializeObj(writePageResources(PdfContent())), "<</ProcSet [/PDF /Text /ImageB /ImageC /ImageI]\n>>");
}

TEST(Content, MarkedDrawnFollowsOnlyPendingSequences)
{
    PdfContent content;
    content.writeOp("/Im0 Do"); // no sequence pending: not tracked
    EXPECT_FALSE(content.markedDrawn);

    content.pendingBdcOffset = int(content.data.size());
    content.writeOp("/P << /MCID 0 >> BDC");
    for (const char *line : {"q", "1 0 0 1 5 5 cm", "Q"})
        content.writeOp(line);
    EXPECT_FALSE(content.markedDrawn);
    content.pendingMatrix = PdfMatrix{1, 0, 0, 1, 3, 3};
    content.pendingMatrixSet = true;
    content.writeOp("0 g"); // the flushed cm line is not tested either
    EXPECT_FALSE(content.markedDrawn);
    content.writeOp("/Im0 Do");
    EXPECT_TRUE(content.markedDrawn);
}

TEST(Content, GraphicsStateStartsAsSpecifiedAndCopiesAsAValue)
{
    PdfContent content;
    ASSERT_EQ(content.states.size(), 1);
    PdfGraphicsState &state = content.currentState();
    EXPECT_TRUE(state.ctm.isIdentity());
    EXPECT_EQ(state.fillColor, PdfColor::black());
    EXPECT_EQ(state.lineWidth, 1.0);
    EXPECT_EQ(state.miterLimit, 10.0);
    EXPECT_EQ(state.flatness, -1.0);

    state.dashArray = {3, 1};
    PdfGraphicsState saved = state;
    state.dashArray.append(7);
    state.fillColor.components[0] = 0.5;
    EXPECT_EQ(saved.dashArray, QList<double>({3, 1}));
    EXPECT_EQ(saved.fillColor, PdfColor::black());

    PdfColor a = PdfColor::black();
    PdfColor b = a;
    b.componentCount = 3; // not compared
    EXPECT_EQ(a, b);
    b.components[3] = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE(b == b); // a NaN equals nothing
}

// A content deflated as it is written gives back exactly the bytes written, the lines that
// crossed the point where its front was deflated included, and holds about its deflated
// size meanwhile, whether its pieces are deflated by the writer or aside (the same bytes); a
// content below the threshold is handed over as it is.
TEST(Content, DeflatedAsWritten)
{
    QByteArray deflatedHere;
    for (const bool aside : {false, true}) {
        SCOPED_TRACE(aside ? "aside" : "by the writer");
        PdfContent whole;
        PdfContent streamed;
        streamed.deflateLevel = 6;
        streamed.deflateAside = aside;
        qint64 mostHeld = 0;
        QPainterPath path;
        path.moveTo(1, 2);
        path.cubicTo(3, 4, 5, 6, 7.25, 8);
        path.lineTo(9.5, 10.25);
        const auto write = [&](int i) {
            for (PdfContent *c : {&whole, &streamed}) {
                c->pendingMatrix = PdfMatrix{1, 0, 0, 1, double(i % 977), i * 0.001};
                c->pendingMatrixSet = true;
                c->writeOp("q");
                c->appendPath(path);
                c->writeOp({double(i), -0.5}, "l");
                c->writeOp("f");
                c->writeOp("Q");
            }
            mostHeld = std::max(mostHeld, streamed.heldBytes());
        };

        for (int i = 0; i < 1000; ++i)
            write(i);
        EXPECT_EQ(streamed.deflatedInputBytes(), 0);
        EXPECT_EQ(streamed.data, whole.data);

        for (int i = 1000; i < 300000; ++i)
            write(i);
        ASSERT_GT(whole.data.size(), 4 * PdfContent::kDeflateFromBytes);
        EXPECT_EQ(streamed.writtenBytes(), whole.data.size());
        EXPECT_GT(streamed.deflatedInputBytes(), 0);
        bool isDeflated = false;
        const QByteArray bytes = streamed.takeContent(&isDeflated);
        ASSERT_TRUE(isDeflated);
        EXPECT_TRUE(streamed.data.isEmpty());
        EXPECT_EQ(inflateBytes(bytes, whole.data.size() + 1), whole.data);
        if (aside) {
            EXPECT_EQ(bytes, deflatedHere);
        }
        deflatedHere = bytes;
        // The tail below the threshold, the piece waiting to be deflated with the room of its
        // deflate (aside also the piece in flight and a spare buffer), and the deflated bytes'
        // buffer, which grows by half at the most.
        const qint64 pieces = aside ? 4 : 2;
        EXPECT_LT(mostHeld, PdfContent::kDeflateFromBytes + pieces * qint64(FlateStream::kFastPieceBytes)
                                + bytes.size() * 3 / 2 + (256 << 10))
            << bytes.size();
        EXPECT_LT(mostHeld, whole.data.size() / 2);
    }

    PdfContent small;
    small.deflateLevel = 6;
    small.writeOp("0 0 10 10 re f");
    bool isDeflated = true;
    EXPECT_EQ(small.takeContent(&isDeflated), "0 0 10 10 re f\n");
    EXPECT_FALSE(isDeflated);
}
