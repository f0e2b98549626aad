// Colour conversions of parsed profiles, checked against LittleCMS on real profiles and against
// small built profiles whose answers are known.
#include "engine/devices/icc/icc_profile.h"

#include "icc_builder.h"
#include "icc_oracle.h"

#include <QFile>

#include <gtest/gtest.h>

#include <thread>

using namespace teskpdf;
using namespace icctest;

namespace {

const QString kIccDir = QStringLiteral("/usr/share/color/icc/");

std::shared_ptr<PsIccProfile> loadProfile(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "missing " << path.toStdString() << " (run scripts/setup.sh)";
        return nullptr;
    }
    return PsIccProfile::fromData(f.readAll());
}

// Every combination of the given component values for n channels.
QList<QList<double>> colourGrid(int n, const QList<double> &values)
{
    QList<QList<double>> out{{}};
    for (int ch = 0; ch < n; ++ch) {
        QList<QList<double>> next;
        for (const QList<double> &prefix : out)
            for (double v : values)
                next.append(prefix + QList<double>{v});
        out = next;
    }
    return out;
}

QByteArray transiccLine(const QList<double> &colour)
{
    const double scale = colour.size() == 4 ? 100.0 : 255.0;
    QByteArray line;
    for (double v : colour)
        line += QByteArray::number(v * scale, 'f', 4) + ' ';
    return line;
}

Rgb srgbOf(const PsIccProfile &profile, const QList<double> &colour)
{
    double rgb[3];
    profile.toSrgb(colour.constData(), rgb);
    return {rgb[0] * 255, rgb[1] * 255, rgb[2] * 255};
}

struct Worst {
    double deltaE = 0;
    QByteArray input;
};

// Largest colour difference between our sRGB path and LittleCMS over the colours.
Worst compareSrgbPath(const QString &path, const QList<QList<double>> &colours)
{
    const auto profile = loadProfile(path);
    if (!profile)
        return {1e9, "not read"};
    QList<QByteArray> lines;
    for (const auto &c : colours)
        lines.append(transiccLine(c));
    const QList<Rgb> expected = transiccToSrgb(path, lines, profile->blackPointCompensation);
    Worst worst;
    for (qsizetype i = 0; i < expected.size() && i < colours.size(); ++i) {
        const double d = deltaE(srgbOf(*profile, colours[i]), expected[i]);
        if (d > worst.deltaE)
            worst = {d, lines[i]};
    }
    return worst;
}

TEST(IccTransform, SrgbPathAgreesWithLittleCms)
{
    struct Row {
        const char *file;
        int channels;
    };
    const Row rows[] = {
        {"ghostscript/default_cmyk.icc", 4}, {"sRGB.icc", 3},
        {"compatibleWithAdobeRGB1998.icc", 3}, {"LStar-RGB.icc", 3},
        {"ghostscript/a98.icc", 3}, {"ghostscript/default_rgb.icc", 3},
        {"ghostscript/esrgb.icc", 3}, {"ghostscript/ps_rgb.icc", 3},
        {"ghostscript/rommrgb.icc", 3}, {"ghostscript/scrgb.icc", 3},
        {"ghostscript/srgb.icc", 3}, {"CineonLog_M.icc", 3},
        {"Gray.icc", 1}, {"ghostscript/default_gray.icc", 1},
        {"ghostscript/sgray.icc", 1}, {"ghostscript/ps_gray.icc", 1},
    };
    // Off-node values, so interpolation inside the tables is compared too.
    const QList<double> values{0, 0.1, 0.3, 0.55, 0.8, 1};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.file);
        const Worst worst = compareSrgbPath(kIccDir + row.file, colourGrid(row.channels, values));
        EXPECT_LE(worst.deltaE, 1.0) << "worst at " << worst.input.toStdString();
    }
}

TEST(IccTransform, FivePointCmykTableAgreesAtItsNodes)
{
    // ps_cmyk.icc has 5 grid points per axis and an XYZ connection space: between nodes
    // multilinear and LittleCMS's interpolation differ, so only nodes are compared. Its black
    // point is taken from the output table at XYZ black; taken at the Lab code of black, a
    // 50 % gray would come out some 20 levels too dark.
    const Worst worst = compareSrgbPath(kIccDir + "ghostscript/ps_cmyk.icc", colourGrid(4, {0, 0.25, 0.5, 0.75, 1}));
    EXPECT_LE(worst.deltaE, 1.0) << "worst at " << worst.input.toStdString();
}

TEST(IccTransform, CmykScreenColoursAgreeWithLittleCms)
{
    const QString path = kIccDir + "ghostscript/default_cmyk.icc";
    const auto profile = loadProfile(path);
    ASSERT_NE(profile, nullptr);
    ASSERT_TRUE(profile->blackPointCompensation);
    const QList<int> codes{0, 20, 77, 128, 200, 255};
    QList<QByteArray> lines;
    QList<QRgb> ours;
    for (int c : codes)
        for (int m : codes)
            for (int y : codes)
                for (int k : codes) {
                    lines.append(QByteArray::number(c / 2.55, 'f', 4) + ' ' + QByteArray::number(m / 2.55, 'f', 4)
                                 + ' ' + QByteArray::number(y / 2.55, 'f', 4) + ' '
                                 + QByteArray::number(k / 2.55, 'f', 4));
                    ours.append(profile->cmykToRgb(c, m, y, k));
                }
    const QList<Rgb> expected = transiccToSrgb(path, lines, true);
    ASSERT_EQ(expected.size(), ours.size());
    double worst = 0;
    QByteArray worstAt;
    for (qsizetype i = 0; i < ours.size(); ++i) {
        EXPECT_EQ(qAlpha(ours[i]), 255);
        const double d = deltaE({double(qRed(ours[i])), double(qGreen(ours[i])), double(qBlue(ours[i]))}, expected[i]);
        if (d > worst) {
            worst = d;
            worstAt = lines[i];
        }
    }
    EXPECT_LE(worst, 2.0) << "worst at " << worstAt.toStdString();
}

TEST(IccTransform, CmykGridCornersAreExactNodes)
{
    const auto profile = loadProfile(kIccDir + "ghostscript/default_cmyk.icc");
    ASSERT_NE(profile, nullptr);
    for (const int v : {0, 255}) {
        SCOPED_TRACE(v);
        const QRgb screen = profile->cmykToRgb(v, v, v, v);
        const Rgb exact = srgbOf(*profile, {v / 255.0, v / 255.0, v / 255.0, v / 255.0});
        EXPECT_NEAR(qRed(screen), exact[0], 1.0);
        EXPECT_NEAR(qGreen(screen), exact[1], 1.0);
        EXPECT_NEAR(qBlue(screen), exact[2], 1.0);
        EXPECT_EQ(qAlpha(screen), 255);
    }
    // Only the low 8 bits of each argument count.
    EXPECT_EQ(profile->cmykToRgb(256 + 10, 512, -256, 1024 + 255), profile->cmykToRgb(10, 0, 0, 255));
}

TEST(IccTransform, RgbToCmykWithoutOutputTableUsesGray)
{
    const auto profile = loadProfile(kIccDir + "sRGB.icc");
    ASSERT_NE(profile, nullptr);
    struct Row {
        uint8_t r, g, b;
        uint8_t k;
    };
    const Row rows[] = {{255, 255, 255, 0}, {0, 0, 0, 255}, {255, 0, 0, 179}, {10, 200, 30, 131}};
    for (const Row &row : rows) {
        uint8_t cmyk[4] = {9, 9, 9, 9};
        profile->rgbToCmyk(row.r, row.g, row.b, cmyk);
        EXPECT_EQ(cmyk[0], 0);
        EXPECT_EQ(cmyk[1], 0);
        EXPECT_EQ(cmyk[2], 0);
        EXPECT_EQ(cmyk[3], row.k) << int(row.r) << " " << int(row.g) << " " << int(row.b);
    }
    // Without output table nothing goes to device values.
    double device[4] = {1, 1, 1, 1};
    const double rgb[3] = {0.2, 0.4, 0.6};
    profile->srgbToDevice(rgb, device);
    EXPECT_EQ(QList<double>(device, device + 4), QList<double>({0, 0, 0, 0}));
    const double lab[3] = {50, 10, 10};
    std::fill(device, device + 4, 1);
    profile->labToDevice(lab, device);
    EXPECT_EQ(QList<double>(device, device + 4), QList<double>({0, 0, 0, 0}));
}

TEST(IccTransform, RgbToCmykGridFollowsTheOutputPipeline)
{
    const auto profile = loadProfile(kIccDir + "ghostscript/default_cmyk.icc");
    ASSERT_NE(profile, nullptr);
    // Grid interpolation against the full pipeline, on and between grid nodes.
    int worst = 0;
    for (int r : {0, 8, 100, 201, 255})
        for (int g : {0, 40, 128, 255})
            for (int b : {0, 64, 190, 255}) {
                uint8_t grid[4];
                profile->rgbToCmyk(uint8_t(r), uint8_t(g), uint8_t(b), grid);
                double exact[4];
                const double rgb[3] = {r / 255.0, g / 255.0, b / 255.0};
                profile->srgbToDevice(rgb, exact);
                for (int ch = 0; ch < 4; ++ch)
                    worst = std::max(worst, std::abs(int(grid[ch]) - int(std::lround(exact[ch] * 255))));
            }
    EXPECT_LE(worst, 6);
    // White is paper, black carries ink in every channel once compensated.
    uint8_t white[4], black[4];
    profile->rgbToCmyk(255, 255, 255, white);
    profile->rgbToCmyk(0, 0, 0, black);
    EXPECT_EQ(QList<int>({white[0], white[1], white[2], white[3]}), QList<int>({0, 0, 0, 0}));
    EXPECT_GT(black[3], 200);
    // Round trip through the device: an sRGB gray comes back close to itself.
    const double gray[3] = {0.5, 0.5, 0.5};
    double device[4];
    profile->srgbToDevice(gray, device);
    double back[3];
    profile->toSrgb(device, back);
    EXPECT_LE(deltaE({127.5, 127.5, 127.5}, {back[0] * 255, back[1] * 255, back[2] * 255}), 2.0);
}

TEST(IccTransform, BlackPointIsCappedAtLightness50)
{
    struct Row {
        const char *name;
        double blackLightness;
        double expectedLab;
        bool compensated;
    };
    const Row rows[] = {
        {"dark black kept", 30, 30, true},
        {"light black cut", 70, 50, true},
        {"black at L* 0 needs no compensation", 0, 0, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // A scanner-class profile: the black point comes from the device's darkest colour.
        Profile p;
        p.profileClass = "scnr";
        p.add("A2B0", cmykLightnessByBlack(true, row.blackLightness));
        const auto profile = PsIccProfile::fromData(p.build());
        ASSERT_NE(profile, nullptr);
        EXPECT_NEAR(profile->blackPointLab[0], row.expectedLab, 0.3);
        EXPECT_EQ(profile->blackPointCompensation, row.compensated);
        // With compensation the darkest colour becomes screen black.
        const double darkest[4] = {1, 1, 1, 1};
        double rgb[3];
        profile->toSrgb(darkest, rgb);
        if (row.blackLightness <= 50) {
            EXPECT_NEAR(rgb[0], 0, 1e-3);
        }
    }
}

TEST(IccTransform, PrinterBlackPointComesFromThePerceptualOutputTable)
{
    // Forward: only K darkens, to L* 10 at full black. The perceptual output table answers
    // K = 0.5 for every colour, so the black point is the L* of K 0.5 (55), cut to 50.
    Profile p;
    p.add("A2B0", cmykLightnessByBlack(true, 10))
        .add("B2A0", lutTag(true, 3, 4, 2, [](int, int out) { return out == 3 ? 0.5 : 0.0; }));
    const auto profile = PsIccProfile::fromData(p.build());
    ASSERT_NE(profile, nullptr);
    EXPECT_NEAR(profile->blackPointLab[0], 50, 1e-6);
    ASSERT_NE(profile->outputTable, nullptr);

    // Without B2A0 the darkest device colour gives L* 10.
    Profile noB2A0;
    noB2A0.add("A2B0", cmykLightnessByBlack(true, 10))
        .add("B2A1", lutTag(true, 3, 4, 2, [](int, int out) { return out == 3 ? 0.5 : 0.0; }));
    const auto fallback = PsIccProfile::fromData(noB2A0.build());
    ASSERT_NE(fallback, nullptr);
    EXPECT_NEAR(fallback->blackPointLab[0], 10, 0.3);
}

TEST(IccTransform, GridsAreBuiltOnceUnderConcurrentFirstUse)
{
    const auto profile = loadProfile(kIccDir + "ghostscript/default_cmyk.icc");
    ASSERT_NE(profile, nullptr);
    std::vector<QRgb> screen(8);
    std::vector<std::array<uint8_t, 4>> cmyk(8);
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] {
            screen[i] = profile->cmykToRgb(30, 60, 90, 120);
            profile->rgbToCmyk(30, 60, 90, cmyk[i].data());
        });
    for (auto &t : threads)
        t.join();
    for (int i = 1; i < 8; ++i) {
        EXPECT_EQ(screen[i], screen[0]);
        EXPECT_EQ(cmyk[i], cmyk[0]);
    }
    EXPECT_EQ(profile->cmykLabGrid.size(), 17 * 17 * 17 * 17 * 3);
    EXPECT_EQ(profile->rgbCmykGrid.size(), 33 * 33 * 33 * 4);
}

} // namespace
