// Pages that cost much for their size: exponential form fan-out, millions of saved states,
// huge boxes, long paths and clips. Each ends in bounded time and memory.
#include "content_fixture.h"

#include <gtest/gtest.h>

namespace {

using namespace contenttest;

// Runs page 1 and returns its lines, keeping only the first few and counting the rest.
struct Outcome {
    QByteArrayList head;
    qint64 lines = 0;
    QByteArray last;
};

// Renders into a device that counts the lines and does not store them, so a huge output costs no
// memory here. On failure last holds the error in place of a drawing line, while head and lines
// keep what came before.
Outcome runCounted(const PdfFixture &fixture, qint64 maxOperations = 0)
{
    Outcome outcome;
    auto document = teskpdf::PdiDocument::open(fixture.build(), QStringLiteral("fixture"), QString(), false);
    teskpdf::TraceDevice device([&](const QByteArray &line) {
        if (outcome.head.size() < 4)
            outcome.head.append(line);
        ++outcome.lines;
        outcome.last = line;
    });
    teskpdf::PsContentInterp interp(document.get(), &device);
    // 0 leaves the interpreter's own limit in force.
    if (maxOperations > 0)
        interp.maxOperations = maxOperations;
    QString error;
    if (!interp.renderPage(1, &error))
        outcome.last = "error " + error.toUtf8();
    return outcome;
}

// /F names object 20; a test whose content draws it has to add that object itself.
PdfFixture page(const QByteArray &content, const QByteArray &box = "[0 0 100 100]")
{
    PdfFixture f;
    f.pageEntries = {"/MediaBox " + box + " /Resources << /XObject << /F 20 0 R >> >>"};
    f.pageContents = {content};
    return f;
}

TEST(ContentComplexity, FormFanOutEndsAsTooComplex)
{
    // Form 20 fills the page and draws form 21 fifty times, which does the same with 22, ...
    PdfFixture f = page("/F Do");
    // Unlimited, object 20 + k would be drawn 50^k times, so the fourteenth form alone would fill
    // the page 50^13 times, about 1.2e22.
    for (int level = 0; level < 14; ++level) {
        const QByteArray next = QByteArray::number(21 + level);
        f.objects[20 + level] = stream("/Subtype /Form /Resources << /XObject << /F " + next + " 0 R >> >>",
                                       "0 0 100 100 re f " + QByteArray("/F Do ").repeated(50));
    }
    const Outcome outcome = runCounted(f, 2000000);
    EXPECT_EQ(outcome.last, "error page content too complex (more than 2000000 operations)");
}

TEST(ContentComplexity, TenMillionSavesAndHugeBoxes)
{
    const QByteArray saves = QByteArray("q ").repeated(10000000) + "0 0 1 1 re f";
    Outcome outcome = runCounted(page(saves));
    // These are beginPage, the fill and endPage: the saves send nothing to the device, and leaving
    // them all open is no error.
    EXPECT_EQ(outcome.lines, 3);
    EXPECT_EQ(outcome.last, "endPage");

    outcome = runCounted(page("0 0 1e300 1e300 re f [0.001] 0 d 0 0 m 1e6 1e6 l S", "[0 0 1e300 1e300]"));
    ASSERT_EQ(outcome.head.size(), 4);
    EXPECT_TRUE(outcome.head[0].startsWith("beginPage 1 1000000000000000")) << outcome.head[0].left(40).constData();
    // Coordinates beyond what paths take are limited, not dropped.
    EXPECT_TRUE(outcome.head[1].startsWith("fillPath nz 5 0 0 1000000000000 1000000000000 "))
        << outcome.head[1].constData();
    EXPECT_TRUE(outcome.head[2].startsWith("strokePath nz 2 0 0 1000000 1000000 ")) << outcome.head[2].constData();
    EXPECT_TRUE(outcome.head[2].contains(" dash [0.001] 0 ")) << outcome.head[2].constData();
}

TEST(ContentComplexity, ColoursOfAHugeDeviceNSpaceCountTheirWork)
{
    QByteArray names;
    for (int i = 0; i < 100000; ++i)
        names += "/C" + QByteArray::number(i) + ' ';
    // 3000 operators are few, but each deals with a space of 100000 components: 3000 x 100000 is
    // 300 million, above the limit of 200 million in force when the test sets none.
    PdfFixture f = page("/N cs " + QByteArray("0.5 sc ").repeated(3000));
    f.pageEntries[0].replace("/Resources <<", "/Resources << /ColorSpace << /N [/DeviceN [" + names
                                                  + "] /DeviceGray << /FunctionType 2 /Domain [0 1] /N 1 >>] >>");
    const Outcome outcome = runCounted(f);
    EXPECT_EQ(outcome.last, "error page content too complex (more than 200000000 operations)");
}

TEST(ContentComplexity, MillionSegmentClip)
{
    QByteArray content = "0 0 100 100 re W n 0 0 m ";
    // Each round adds a line up and a line down, at x from 0 to 99, so 500000 rounds make a
    // million segments.
    for (int i = 0; i < 500000; ++i)
        content += QByteArray::number(i % 100) + " 100 l " + QByteArray::number(i % 100) + " 0 l ";
    content += "h W n 0 0 100 100 re f";
    const Outcome outcome = runCounted(page(content));
    // Two clips and one fill between beginPage and endPage make five lines, so the long clip must
    // not be split or dropped.
    EXPECT_EQ(outcome.lines, 5);
    EXPECT_EQ(outcome.last, "endPage");
}

} // namespace
