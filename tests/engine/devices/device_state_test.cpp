// Device colours and their CMYK and screen forms; the line-width scale of a state.
#include "engine/devices/device_state.h"

#include "engine/devices/icc/default_cmyk_profile.h"
#include "engine/devices/icc/icc_profile.h"

#include <QFile>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace teskpdf;

namespace {

// Checks how a device colour turns into CMYK and into an opaque screen colour, how a graphics
// state derives its line-width scale, and what copies of a state share. The tables build colours
// with the helper below, then convert them and compare. Screen colours are checked against the
// built-in CMYK profile or against profiles loaded from the system's colour folders, so those
// files must be installed.
DeviceColor colour(int kind, std::array<double, 4> components)
{
    DeviceColor c;
    c.kind = kind;
    c.components = components;
    return c;
}

std::shared_ptr<PsIccProfile> loadProfile(const char *path)
{
    QFile f(QString::fromLatin1(path));
    // A missing file is recorded as a failure but does not stop here, because a fatal assertion
    // cannot be used in a function that returns a value.
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path << " missing (run scripts/setup.sh)";
    return PsIccProfile::fromData(f.readAll());
}

TEST(DeviceGState, LineWidthScaleIsTheMeanColumnLength)
{
    struct Row {
        PdfMatrix ctm;
        double expected;
    };
    // The scale averages the lengths of (a, b) and (c, d): 2 and 4 give 3, and the translation has
    // no part in it. Zero and NaN matrices both end at the floor of 1e-9, which the 1e-12
    // tolerance still tells apart from 0.
    const Row rows[] = {
        {PdfMatrix{}, 1},
        {PdfMatrix{2, 0, 0, 4, 10, 10}, 3},
        {PdfMatrix{0, 0, 0, 0, 0, 0}, 1e-9},
        {PdfMatrix::rotation(30), 1},
        {PdfMatrix{0, -2, 2, 0, 0, 0}, 2},
        {PdfMatrix{std::nan(""), 0, 0, 1, 0, 0}, 1e-9},
    };
    for (const Row &row : rows) {
        DeviceGState state;
        state.ctm = row.ctm;
        EXPECT_NEAR(state.lineWidthScale(), row.expected, 1e-12)
            << row.ctm.a << " " << row.ctm.b << " " << row.ctm.c << " " << row.ctm.d;
    }
}

TEST(DeviceColor, ToCmykByKind)
{
    // The alternate colour is the ink at full tint; tint 0.5 of full cyan gives 0.5 cyan.
    DeviceColor spot = colour(DeviceColorSpot, {0.5, 0, 0, 0});
    spot.alternateCmyk = {1, 0, 0, 0};
    struct Row {
        const char *name;
        DeviceColor colour;
        std::array<double, 4> cmyk;
    };
    // For 0.2 0.4 0.6, K is 1 - 0.6 = 0.4 and cyan is (1 - 0.2 - 0.4) / 0.6 = 2/3. Black has K =
    // 1, where that division would be by zero, so it needs its own result. CMYK components pass
    // through even outside 0..1.
    const Row rows[] = {
        {"gray 0.3", colour(DeviceColorGray, {0.3, 0, 0, 0}), {0, 0, 0, 0.7}},
        {"rgb white", colour(DeviceColorRgb, {1, 1, 1, 0}), {0, 0, 0, 0}},
        {"rgb black by the K rule", colour(DeviceColorRgb, {0, 0, 0, 0}), {0, 0, 0, 1}},
        {"rgb gray", colour(DeviceColorRgb, {0.5, 0.5, 0.5, 0}), {0, 0, 0, 0.5}},
        {"rgb colour", colour(DeviceColorRgb, {0.2, 0.4, 0.6, 0}), {2 / 3.0, 1 / 3.0, 0, 0.4}},
        {"cmyk unclamped", colour(DeviceColorCmyk, {1.2, -0.1, 0.5, 0.25}), {1.2, -0.1, 0.5, 0.25}},
        {"spot at half tint", spot, {0.5, 0, 0, 0}},
        {"pattern", colour(DeviceColorPattern, {}), {0, 0, 0, 0.5}},
        {"unknown kind keeps the outputs", colour(9, {0.1, 0.2, 0.3, 0.4}), {7, 7, 7, 7}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // The value 7 lies outside the colour range, so the unknown kind can be seen to write
        // nothing.
        double c = 7, m = 7, y = 7, k = 7;
        row.colour.toCmyk(c, m, y, k);
        EXPECT_NEAR(c, row.cmyk[0], 1e-12);
        EXPECT_NEAR(m, row.cmyk[1], 1e-12);
        EXPECT_NEAR(y, row.cmyk[2], 1e-12);
        EXPECT_NEAR(k, row.cmyk[3], 1e-12);
    }
}

TEST(DeviceColor, ToQColorByKindAndProfile)
{
    const PsIccProfile *builtIn = defaultCmykProfile();
    ASSERT_NE(builtIn, nullptr);
    const auto rgbProfile = loadProfile("/usr/share/color/icc/sRGB.icc");
    const auto cmykProfile = loadProfile("/usr/share/color/icc/ghostscript/default_cmyk.icc");
    ASSERT_NE(rgbProfile, nullptr);
    ASSERT_NE(cmykProfile, nullptr);

    DeviceColor none = colour(DeviceColorSpot, {0.7, 0, 0, 0});
    none.name = "None";
    none.alternateCmyk = {0, 0, 0, 0};
    none.hasRgb = true;
    none.rgb = qRgb(255, 255, 255);
    // With no screen colour set, this one has to go through its alternate: half of full magenta is
    // byte 128.
    DeviceColor spotNoRgb = colour(DeviceColorSpot, {0.5, 0, 0, 0});
    spotNoRgb.alternateCmyk = {0, 1, 0, 0};
    // The two CMYK colours below have equal components, also used in a row without a profile, so
    // differing results come from the choice of profile alone.
    DeviceColor cmykWithRgbProfile = colour(DeviceColorCmyk, {0.2, 0.4, 0, 0.5});
    cmykWithRgbProfile.profile = rgbProfile;
    DeviceColor cmykWithOwnProfile = colour(DeviceColorCmyk, {0.2, 0.4, 0, 0.5});
    cmykWithOwnProfile.profile = cmykProfile;

    // The expected value comes from the profile itself, so the row tests that this profile is
    // chosen and how its result is rounded, not the profile's arithmetic.
    double own[3];
    const double ownInput[4] = {0.2, 0.4, 0, 0.5};
    cmykProfile->toSrgb(ownInput, own);
    const auto byte = [](double v) { return int(std::floor(v * 255 + 0.5)); };

    struct Row {
        const char *name;
        DeviceColor colour;
        QRgb expected;
    };
    // The formula used for the three-channel profile is (1 - ink) * (1 - K): cyan 0.2 with K 0.5
    // gives red 0.4, byte 102. Built-in conversions take bytes, so 0.2 and 0.4 become 51 and 102.
    const Row rows[] = {
        {"gray above 1 is white", colour(DeviceColorGray, {1.2, 0, 0, 0}), qRgb(255, 255, 255)},
        {"gray below 0 is black", colour(DeviceColorGray, {-0.1, 0, 0, 0}), qRgb(0, 0, 0)},
        {"gray 0.5 rounds up", colour(DeviceColorGray, {0.5, 0, 0, 0}), qRgb(128, 128, 128)},
        {"gray NaN is black", colour(DeviceColorGray, {std::nan(""), 0, 0, 0}), qRgb(0, 0, 0)},
        {"rgb", colour(DeviceColorRgb, {1, 0.2, 0, 0}), qRgb(255, 51, 0)},
        {"None spot is white at any tint", none, qRgb(255, 255, 255)},
        {"spot through the built-in profile", spotNoRgb, builtIn->cmykToRgb(0, 128, 0, 0)},
        {"pattern is the built-in middle gray", colour(DeviceColorPattern, {}), builtIn->cmykToRgb(0, 0, 0, 128)},
        {"cmyk through the built-in profile", colour(DeviceColorCmyk, {0.2, 0.4, 0, 0.5}),
         builtIn->cmykToRgb(51, 102, 0, 128)},
        {"cmyk with a three-channel profile uses the formula", cmykWithRgbProfile,
         qRgb(byte(0.8 * 0.5), byte(0.6 * 0.5), byte(0.5))},
        {"cmyk with its own profile", cmykWithOwnProfile, qRgb(byte(own[0]), byte(own[1]), byte(own[2]))},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const QColor c = row.colour.toQColor();
        EXPECT_EQ(c.rgba(), row.expected) << std::hex << c.rgba() << " vs " << row.expected;
        EXPECT_EQ(c.alpha(), 255);
    }
}

TEST(DeviceColor, CopiesShareProfileAndKeepTheirOwnValues)
{
    DeviceGState state;
    state.fillColor = colour(DeviceColorCmyk, {0, 1, 0, 0});
    state.fillColor.profile = loadProfile("/usr/share/color/icc/ghostscript/default_cmyk.icc");
    state.dashArray = {3, 1};
    DeviceGState copy = state;
    // Changing the copy's list and component must leave the original alone, while the profile
    // stays one shared object.
    copy.dashArray.append(2);
    copy.fillColor.components[1] = 0.5;
    EXPECT_EQ(state.dashArray, QList<double>({3, 1}));
    EXPECT_EQ(state.fillColor.components[1], 1);
    EXPECT_EQ(copy.fillColor.profile, state.fillColor.profile);
    // One owner for each of the two states; the pointer returned by loadProfile keeps no share of
    // its own.
    EXPECT_EQ(state.fillColor.profile.use_count(), 2);
    // Moving hands over the copy's share, so the count stays 2; a move that copied the pointer
    // would make it 3.
    DeviceGState moved = std::move(copy);
    EXPECT_EQ(moved.dashArray.size(), 3);
    EXPECT_EQ(state.fillColor.profile.use_count(), 2);
}

} // namespace
