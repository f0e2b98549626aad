// Device colours of page content: each colour-space family, and colour spaces parsed once.
#include "content_fixture.h"

#include "engine/content/content_colors.h"
#include "engine/context/engine_context.h"
#include "engine/devices/functions/ps_function.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using namespace teskpdf;
using namespace contenttest;

// C0 0 0 0 0 to C1 0.2 0.4 0.6 0.8 over the tint.
std::shared_ptr<ColorSpaceInfo> spotSpace(const QByteArray &colorant)
{
    // With n = 1 the function is linear between c0 and c1, so a tint of 0.5 would give 0.1 0.2 0.3
    // 0.4 in the CMYK alternate.
    auto fn = std::make_shared<ExpFunction>();
    fn->c0 = {0, 0, 0, 0};
    fn->c1 = {0.2, 0.4, 0.6, 0.8};
    fn->n = 1;
    auto space = makeColorSpaceInfo(ColorSpaceSeparation, 1);
    space->colorant = colorant;
    space->alternate = makeColorSpaceInfo(ColorSpaceCmyk, 4);
    space->tintTransform = fn;
    return space;
}

TEST(ContentColors, DeviceColorsOfEachFamily)
{
    DeviceColor c = toDeviceColor(nullptr, {0.25});
    EXPECT_EQ(c.kind, DeviceColorGray);
    EXPECT_DOUBLE_EQ(c.components[0], 0.25);

    const auto cmyk = makeColorSpaceInfo(ColorSpaceCmyk, 4);
    c = toDeviceColor(cmyk.get(), {0.1, 0.2, 0.3});
    EXPECT_EQ(c.kind, DeviceColorCmyk);
    EXPECT_DOUBLE_EQ(c.components[3], 1.0); // a missing K is black

    // A spot colour keeps its tint as the only component it is checked by, while alternateCmyk is
    // taken at tint 1: the K is 0.8 from c1, not the 0.4 that the function gives at 0.5.
    c = toDeviceColor(spotSpace("Gold").get(), {0.5});
    EXPECT_EQ(c.kind, DeviceColorSpot);
    EXPECT_EQ(c.name, "Gold");
    EXPECT_DOUBLE_EQ(c.components[0], 0.5);
    EXPECT_NEAR(c.alternateCmyk[3], 0.8, 1e-9); // the alternate of the full tint
    EXPECT_TRUE(c.hasRgb);

    // The colorant All puts the tint itself into the process components. Running the tint
    // transform instead would give 0.3 * 0.6 = 0.18 here.
    c = toDeviceColor(spotSpace("All").get(), {0.3});
    EXPECT_EQ(c.kind, DeviceColorCmyk);
    EXPECT_DOUBLE_EQ(c.components[2], 0.3);

    c = toDeviceColor(spotSpace("None").get(), {0.3});
    EXPECT_EQ(c.kind, DeviceColorGray);
    EXPECT_DOUBLE_EQ(c.components[0], 1.0);
    EXPECT_TRUE(isNoneSpot(noneSpotColor(0.5)));
    EXPECT_TRUE(isNoneSeparation(spotSpace("None").get()));

    const auto lab = makeColorSpaceInfo(ColorSpaceLab, 3);
    c = toDeviceColor(lab.get(), {100, 0, 0});
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(c.components[i], 1.0, 0.001);
    EXPECT_TRUE(c.hasLab);
    c = toDeviceColor(lab.get(), {0, 0, 0});
    EXPECT_NEAR(c.components[0] + c.components[1] + c.components[2], 0.0, 1e-12);

    // The lookup holds two RGB entries although hival allows 256. Index 1.7 is cut to 1 and reads
    // 00ff00; index 9 is within hival but past the six bytes, which gives black.
    auto indexed = makeColorSpaceInfo(ColorSpaceIndexed, 1);
    indexed->base = makeColorSpaceInfo(ColorSpaceRgb, 3);
    indexed->hival = 255;
    indexed->lookup = QByteArray::fromHex("ff0000 00ff00");
    c = toDeviceColor(indexed.get(), {1.7});
    EXPECT_EQ(c.kind, DeviceColorRgb);
    EXPECT_DOUBLE_EQ(c.components[1], 1.0);
    c = toDeviceColor(indexed.get(), {9});
    EXPECT_DOUBLE_EQ(c.components[0] + c.components[1] + c.components[2], 0.0);
}

TEST(ContentColors, IndirectSpaceParsedOncePerInterpreter)
{
    // An ICCBased space with four components whose profile does not parse warns each time it
    // is parsed; used on two pages it warns once.
    PdfFixture f;
    // Both pages name the same indirect object 10, so the second page can reuse the space parsed
    // for the first.
    const QByteArray resources = "/MediaBox [0 0 10 10] /Resources << /ColorSpace << /C 10 0 R >> >>";
    f.pageEntries = {resources, resources};
    f.pageContents = {"/C cs 0 0 1 1 re f", "/C cs 0 0 1 1 re f"};
    f.objects[10] = "[/ICCBased 11 0 R]";
    f.objects[11] = stream("/N 4", "not a profile");
    QByteArray log;
    // The global context points at a local here, so the pointer must be reset before the test
    // returns.
    engineContext().logBuffer = &log;
    const QByteArrayList lines = runPages(f.build(), {1, 2});
    engineContext().logBuffer = nullptr;
    EXPECT_EQ(log, "PSEngine WARNING: embedded ICC profile could not be parsed -- falling back to the approximation\n");
    // No sc follows cs, so each page fills with the initial colour, where K is 1. Ending the
    // search text in "stroke" also rules out the icc mark that follows a colour with a parsed
    // profile.
    EXPECT_EQ(std::count_if(lines.cbegin(), lines.cend(),
                            [](const QByteArray &line) { return line.contains("fill cmyk 0 0 0 1 stroke"); }),
              2)
        << text(lines);
}

} // namespace
