// The run of content streams: inline images read past their data, text operators handed on,
// and the content trace with its origins and operator offsets.
#include "content_fixture.h"

#include "engine/cos/pdf_exception.h"

#include <gtest/gtest.h>

namespace {

using namespace teskpdf;
using namespace contenttest;

// Makes a one-page file of 100 by 100 units; the resources argument is the inside of the Resources
// dictionary, without its brackets.
PdfFixture page(const QByteArray &content, const QByteArray &resources = "")
{
    PdfFixture f;
    f.pageEntries = {"/MediaBox [0 0 100 100] /Resources << " + resources + " >>"};
    f.pageContents = {content};
    return f;
}

// The fill lines only, as the sizes of their boxes.
QByteArrayList fills(const QByteArrayList &lines)
{
    // The first seven words of a fill line are the call, the fill rule, the element count and the
    // box corners. Cutting there drops the graphics state, which these cases do not compare.
    QByteArrayList out;
    for (const QByteArray &line : lines) {
        if (line.startsWith("fillPath") || line.startsWith("beginText") || line.startsWith("endText"))
            out.append(line.split(' ').mid(0, 7).join(' '));
    }
    return out;
}

TEST(ContentRuns, InlineImagesAndTextOperators)
{
    struct Case {
        const char *name;
        QByteArray content;
        QByteArrayList expected;
    };
    // In the first case the two data bytes are f and a line feed, and that f must not paint. EI
    // ends the data only with white space on both sides, so xEIx is passed over, while "a EI" ends
    // the image early and the 3 by 3 fill runs as content. Without an EI nothing is painted, not
    // even the rectangle built before BI. In the last case the second EMC has no section to close
    // and does no harm.
    const Case cases[] = {
        {"data holding operators is skipped",
         "BI /W 2 /H 1 /CS /G /BPC 8 ID f\nEI 0 0 1 1 re f",
         {"fillPath nz 5 0 0 1 1"}},
        {"EI without white space around it is data",
         "BI /W 2 /H 1 ID xEIx 0 0 9 9 re f\nEI 0 0 2 2 re f",
         {"fillPath nz 5 0 0 2 2"}},
        {"EI with white space inside the data ends it early",
         "BI /W 2 ID a EI 0 0 3 3 re f\nEI",
         {"fillPath nz 5 0 0 3 3"}},
        {"no EI swallows the rest", "0 0 4 4 re BI /W 1 ID 0 0 5 5 re f", {}},
        {"text objects reach the device, other text operators discard their operands",
         "BT /F1 12 Tf 1 0 0 1 5 5 Tm (abc) Tj [(a) 2 (b)] TJ ET 0 0 6 6 re f",
         {"beginText", "endText", "fillPath nz 5 0 0 6 6"}},
        {"a membership name missing from the resources is visible",
         "/OC /Nope BDC 0 0 7 7 re f EMC EMC",
         {"fillPath nz 5 0 0 7 7"}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(text(fills(runPage(page(c.content)))), text(c.expected)) << c.name;
}

// Adds the trace calls to the list that the base class writes its device lines to, so one list
// shows the order of both.
class TracingDevice : public TraceDevice {
public:
    // The lambda captures the constructor's parameter, because the member is not yet set when the
    // base is built. The caller's list must outlive the device.
    explicit TracingDevice(QByteArrayList &lines)
        : TraceDevice([&lines](const QByteArray &line) { lines.append(line); }), lines(lines)
    {
    }
    bool wantsContentTrace() override { return true; }
    void beginContentTrace(const ContentTraceOrigin &origin, const QByteArray &content) override
    {
        lines.append("trace " + QByteArray::number(origin.kind) + ' ' + QByteArray::number(origin.objectNumber) + ' '
                     + QByteArray::number(origin.pageNumber) + ' ' + QByteArray::number(content.size()));
    }
    void endContentTrace() override { lines.append("endTrace"); }
    void beginOperator(int offset, const QByteArray &op) override
    {
        lines.append("op " + QByteArray::number(offset) + ' ' + op);
    }
    void endOperator(int offset) override { lines.append("end " + QByteArray::number(offset)); }

private:
    QByteArrayList &lines;
};

TEST(ContentRuns, TraceNamesOriginsAndOffsets)
{
    // Offsets count bytes from the start of the stream being run: an operator begins at its first
    // operand and ends behind its name, so "1 0 0 rg" spans 6 to 14.
    PdfFixture f = page("/F Do 1 0 0 rg /OC /L BDC /F Do EMC", "/XObject << /F 20 0 R >> /Properties << /L 21 0 R >>");
    f.catalogEntries = "/OCProperties << /OCGs [21 0 R] /D << /OFF [21 0 R] >> >>";
    // The leading blank puts n at offset 1, which shows that a form's offsets start anew and do
    // not continue the page's.
    f.objects[20] = stream("/Subtype /Form", " n");
    f.objects[21] = "<< /Type /OCG /Name (off) >>";
    auto document = PdiDocument::open(f.build(), QStringLiteral("trace"), QString(), false);
    QByteArrayList lines;
    TracingDevice device(lines);
    PsContentInterp interp(document.get(), &device);
    QString error;
    ASSERT_TRUE(interp.renderPage(1, &error)) << error.toStdString();
    // A trace line holds kind, object number, page number and length. The page's content is
    // reported under object 3, the page dictionary, with page number 1 and 35 bytes; the form
    // under its own object 20 with page number 0. The second Do has no beginForm, since its
    // section is hidden.
    const QByteArrayList expected{
        "beginPage 1 100 100 0 MediaBox=0,0,100,100",
        "trace 0 3 1 35",
        "op 0 Do",
        "beginForm",
        "trace 1 20 0 2",
        "op 1 n",
        "end 2",
        "endTrace",
        "endForm",
        "end 5",
        "op 6 rg",
        "end 14",
        "op 15 BDC",
        "end 25",
        // Hidden content still traces to the real device, while drawing goes to the mute one.
        "op 26 Do",
        "trace 1 20 0 2",
        "op 1 n",
        "end 2",
        "endTrace",
        "end 31",
        "op 32 EMC",
        "end 35",
        "endTrace",
        "endPage",
    };
    EXPECT_EQ(text(lines), text(expected));
}

TEST(ContentRuns, ADeviceFailureEndsThePageWithItsMessage)
{
    // Fails on fills only, so the second page, which just strokes, can run to its end on the same
    // device.
    class RefusingDevice : public TraceDevice {
    public:
        using TraceDevice::TraceDevice;
        void fillPath(const QPainterPath &, const DeviceGState &, bool) override
        {
            throwPdfException(PdfErrImportedPdf, QStringLiteral("page too complex to render"));
        }
    };
    PdfFixture f = page("0 0 1 1 re f 0 0 2 2 re S", "");
    f.pageEntries.append(f.pageEntries.first());
    f.pageContents.append("0 0 3 3 re S");
    auto document = PdiDocument::open(f.build(), QStringLiteral("refuse"), QString(), false);
    QByteArrayList lines;
    // 24 characters keep the box of the stroke line and cut off its state.
    RefusingDevice device([&](const QByteArray &line) { lines.append(line.left(24)); });
    PsContentInterp interp(document.get(), &device);
    QString error;
    EXPECT_FALSE(interp.renderPage(1, &error));
    EXPECT_EQ(error, QStringLiteral("page too complex to render"));
    EXPECT_TRUE(interp.renderPage(2, &error));
    // The failed page has neither an endPage nor the stroke after its fill. Page 2 strokes 5
    // elements in a box of 3 by 3, so the path left over from page 1 is gone.
    EXPECT_EQ(text(lines), "beginPage 1 100 100 0 Me\nbeginPage 2 100 100 0 Me\nstrokePath nz 5 0 0 3 3 \nendPage");
}

} // namespace
