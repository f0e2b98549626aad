// Colour conversions of parsed profiles, checked against LittleCMS on real profiles and against
// small built profiles whose answers are known.
#include "engine/devices/icc/icc_profile.h"

#include "icc_builder.h"
#include "icc_oracle.h"

#include <QFile>

#include <gtest/gtest.h>

#include <cstring>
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

TEST(IccTransform, SrgbPathAgreesWithLittleCms)
{
    struct Row {
        const char *file;
        int channels;
    };
    const Row rows[] = {
        {"ghostscript/default_cmyk.icc", 4},
        {"sRGB.icc", 3},
        {"compatibleWithAdobeRGB1998.icc", 3},
        {"LStar-RGB.icc", 3},
        {"ghostscript/a98.icc", 3},
        {"ghostscript/default_rgb.icc", 3},
        {"ghostscript/esrgb.icc", 3},
        {"ghostscript/ps_rgb.icc", 3},
        {"ghostscript/rommrgb.icc", 3},
        {"ghostscript/scrgb.icc", 3},
        {"ghostscript/srgb.icc", 3},
        {"CineonLog_M.icc", 3},
        {"Gray.icc", 1},
        {"ghostscript/default_gray.icc", 1},
        {"ghostscript/sgray.icc", 1},
        {"ghostscript/ps_gray.icc", 1},
        {"Gray-CIE_L.icc", 1},
        {"CineonLog_M_Knee_20.icc", 3},
    };
    // Off-node values, so interpolation inside the tables is compared too.
    const QList<double> values{0, 0.1, 0.3, 0.55, 0.8, 1};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.file);
        const auto profile = loadProfile(kIccDir + row.file);
        ASSERT_NE(profile, nullptr);
        const Worst worst = compareSrgbPath(*profile, kIccDir + row.file, colourGrid(row.channels, values));
        EXPECT_LE(worst.deltaE, 1.0) << "worst at " << worst.input.toStdString();
    }
}

TEST(IccTransform, FivePointCmykTableAgreesAtItsNodes)
{
    // ps_cmyk.icc has 5 grid points per axis and an XYZ connection space: between nodes
    // multilinear and LittleCMS's interpolation differ, so only nodes are compared. Its black
    // point is taken from the output table at XYZ black; taken at the Lab code of black, a
    // 50 % gray would come out some 20 levels too dark.
    const QString path = kIccDir + "ghostscript/ps_cmyk.icc";
    const auto profile = loadProfile(path);
    ASSERT_NE(profile, nullptr);
    const Worst worst = compareSrgbPath(*profile, path, colourGrid(4, {0, 0.25, 0.5, 0.75, 1}));
    EXPECT_LE(worst.deltaE, 1.0) << "worst at " << worst.input.toStdString();
}

// Output tables that take XYZ (ps_cmyk.icc and gray_to_k.icc: lut16 tables whose matrix scales
// the XYZ codes first): Lab and sRGB colours reach the same device values as LittleCMS gives,
// within 1/255, and at the black and white ends.
TEST(IccTransform, XyzOutputTablesAgreeWithLittleCms)
{
    const QList<QByteArray> labs{"100 0 0",  "0 0 0",     "50 0 0",   "75 20 -30",      "40 -35 25",
                                 "60 60 40", "25 10 -50", "90 -5 80", "33.3 12.5 -7.25"};
    const QList<QByteArray> rgbs{"255 0 0",     "0 255 0",    "0 0 255", "51 102 153",
                                 "128 128 128", "250 200 30", "10 10 10"};
    for (const char *file : {"ghostscript/ps_cmyk.icc", "ghostscript/gray_to_k.icc"}) {
        SCOPED_TRACE(file);
        const QString path = kIccDir + file;
        const auto profile = loadProfile(path);
        ASSERT_NE(profile, nullptr);
        ASSERT_NE(profile->outputTable, nullptr);
        for (const bool fromLab : {true, false}) {
            const QList<QByteArray> &lines = fromLab ? labs : rgbs;
            const QList<QList<double>> theirs = transicc(fromLab ? QStringLiteral("*Lab") : QStringLiteral("*sRGB"),
                                                         path, lines, profile->blackPointCompensation, 4);
            ASSERT_EQ(theirs.size(), lines.size());
            for (qsizetype i = 0; i < lines.size(); ++i) {
                const QList<QByteArray> words = lines[i].split(' ');
                double in[3], device[4];
                for (int k = 0; k < 3; ++k)
                    in[k] = words[k].toDouble() / (fromLab ? 1.0 : 255.0);
                if (fromLab)
                    profile->labToDevice(in, device);
                else
                    profile->srgbToDevice(in, device);
                for (int ch = 0; ch < 4; ++ch)
                    EXPECT_NEAR(device[ch] * 255, std::clamp(theirs[i][ch], 0.0, 100.0) * 2.55, 1.0)
                        << lines[i].constData() << " channel " << ch;
            }
        }
    }
}

TEST(IccTransform, CmykScreenColoursAgreeWithLittleCms)
{
    const QString path = kIccDir + "ghostscript/default_cmyk.icc";
    const auto profile = loadProfile(path);
    ASSERT_NE(profile, nullptr);
    ASSERT_TRUE(profile->blackPointCompensation);
    const Worst worst = compareCmykScreen(*profile, path);
    EXPECT_LE(worst.deltaE, 2.0) << "worst at " << worst.input.toStdString();
}

TEST(IccTransform, CmykGridCornersAreExactNodes)
{
    const auto profile = loadProfile(kIccDir + "ghostscript/default_cmyk.icc");
    ASSERT_NE(profile, nullptr);
    for (const int v : {0, 255}) {
        SCOPED_TRACE(v);
        const QRgb screen = profile->cmykToRgb(v, v, v, v);
        const double device[4] = {v / 255.0, v / 255.0, v / 255.0, v / 255.0};
        double exact[3];
        profile->toSrgb(device, exact);
        EXPECT_NEAR(qRed(screen), exact[0] * 255, 1.0);
        EXPECT_NEAR(qGreen(screen), exact[1] * 255, 1.0);
        EXPECT_NEAR(qBlue(screen), exact[2] * 255, 1.0);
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

TEST(IccTransform, RgbToCmykAgreesWithLittleCms)
{
    const QString path = kIccDir + "ghostscript/default_cmyk.icc";
    const auto profile = loadProfile(path);
    ASSERT_NE(profile, nullptr);
    QByteArray worstAt;
    EXPECT_LE(compareRgbToCmyk(*profile, path, worstAt), 3) << "worst at " << worstAt.toStdString();
    // The pipeline that fills the grid gives the same device values for sRGB codes.
    const double gray[3] = {0.5, 0.5, 0.5};
    double device[4];
    profile->srgbToDevice(gray, device);
    uint8_t grid[4];
    profile->rgbToCmyk(128, 128, 128, grid);
    for (int ch = 0; ch < 4; ++ch)
        EXPECT_NEAR(grid[ch], device[ch] * 255, 2.0) << "channel " << ch;
}

TEST(IccTransform, ForwardTablesDecodeTheirLabEncoding)
{
    // lut8 takes full-range codes, lut16 the legacy encoding (L* 100 at 0xFF00), lutAtoB the
    // version 4 encoding; each table below is built to give L* 30 for full black.
    const auto neutral = [](int, int out) { return out == 0 ? 0.3 : 128.0 / 255.0; };
    struct Row {
        const char *name;
        QByteArray space;
        QByteArray forward;
        QList<double> device;
        std::array<double, 3> lab;
    };
    const Row rows[] = {
        {"lut8", "CMYK", cmykLightnessByBlack(true, 30), {0, 0, 0, 1}, {30, 0, 0}},
        {"lut16", "CMYK", cmykLightnessByBlack(false, 30), {0, 0, 0, 1}, {30, 0, 0}},
        {"lut16 paper", "CMYK", cmykLightnessByBlack(false, 30, 95), {0, 0, 0, 0}, {95, 0, 0}},
        {"lutAtoB with CLUT", "RGB ", mabTag(3, true, neutral), {0.9, 0.1, 0.4}, {30, 0, 0}},
        {"lutAtoB without CLUT passes the inputs",
         "RGB ",
         mabTag(3, false, neutral),
         {0.3, 0.5, 1},
         {30, 255 * 0.5 - 128, 255 - 128.0}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        Profile p;
        p.space = row.space;
        p.profileClass = "scnr";
        p.add("A2B0", row.forward);
        const auto profile = PsIccProfile::fromData(p.build());
        ASSERT_NE(profile, nullptr);
        double lab[3];
        profile->toLab(row.device.constData(), lab);
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(lab[i], row.lab[i], 0.2) << "channel " << i;
    }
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
    p.add("A2B0", cmykLightnessByBlack(true, 10)).add("B2A0", lutTag(true, 3, 4, 2, [](int, int out) {
                                                          return out == 3 ? 0.5 : 0.0;
                                                      }));
    const auto profile = PsIccProfile::fromData(p.build());
    ASSERT_NE(profile, nullptr);
    EXPECT_NEAR(profile->blackPointLab[0], 50, 1e-6);
    ASSERT_NE(profile->outputTable, nullptr);

    // Without B2A0 the darkest device colour gives L* 10.
    Profile noB2A0;
    noB2A0.add("A2B0", cmykLightnessByBlack(true, 10)).add("B2A1", lutTag(true, 3, 4, 2, [](int, int out) {
                                                               return out == 3 ? 0.5 : 0.0;
                                                           }));
    const auto fallback = PsIccProfile::fromData(noB2A0.build());
    ASSERT_NE(fallback, nullptr);
    EXPECT_NEAR(fallback->blackPointLab[0], 10, 0.3);
}

TEST(IccTransform, GridNodesAreWorkedOutAtFirstUseEvenConcurrently)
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
    // One colour needs the corners of its grid cell's piece, not the whole grid: five of the
    // CMYK grid's 83,521 nodes and four of the RGB grid's 35,937.
    ASSERT_NE(profile->cmykLabGrid, nullptr);
    ASSERT_NE(profile->rgbCmykGrid, nullptr);
    EXPECT_EQ(profile->cmykLabGrid->storedCount(), 5);
    EXPECT_EQ(profile->rgbCmykGrid->storedCount(), 4);

    // Nodes stored by earlier colours give the same answers as a profile that works them out
    // afresh, and a colour on a grid node answers that node's own conversion.
    const auto fresh = loadProfile(kIccDir + "ghostscript/default_cmyk.icc");
    ASSERT_NE(fresh, nullptr);
    for (int v = 0; v < 256; v += 17)
        profile->cmykToRgb(v, 255 - v, v / 2, 0);
    for (int v = 0; v < 256; v += 5) {
        SCOPED_TRACE(v);
        EXPECT_EQ(profile->cmykToRgb(v, 255 - v, v / 2, 0), fresh->cmykToRgb(v, 255 - v, v / 2, 0));
    }
    for (const std::array<int, 4> &codes : {std::array<int, 4>{255, 0, 255, 0}, std::array<int, 4>{0, 255, 0, 255}}) {
        const double device[4] = {codes[0] / 255.0, codes[1] / 255.0, codes[2] / 255.0, codes[3] / 255.0};
        double rgb[3];
        profile->toSrgb(device, rgb);
        const QRgb onNode = profile->cmykToRgb(codes[0], codes[1], codes[2], codes[3]);
        EXPECT_NEAR(qRed(onNode), rgb[0] * 255, 1.5);
        EXPECT_NEAR(qGreen(onNode), rgb[1] * 255, 1.5);
        EXPECT_NEAR(qBlue(onNode), rgb[2] * 255, 1.5);
    }
}

// Images fill a grid whole once their pixels are many, on several threads at once, and from
// then on read it without checks; the colours are those that the lazily worked-out nodes give
// (a fresh profile converting pixel by pixel).
TEST(IccTransform, ImageRowsFillTheGridOnceWithTheSameColours)
{
    const auto profile = loadProfile(kIccDir + "ghostscript/default_cmyk.icc");
    const auto fresh = loadProfile(kIccDir + "ghostscript/default_cmyk.icc");
    ASSERT_NE(profile, nullptr);
    ASSERT_NE(fresh, nullptr);
    constexpr int kSide = 160;
    constexpr int kThreads = 4;
    std::vector<uint8_t> rgb(size_t(kSide) * kSide * 3), cmykIn(size_t(kSide) * kSide * 4);
    uint32_t seed = 7;
    for (uint8_t &v : rgb)
        v = uint8_t((seed = seed * 1664525u + 1013904223u) >> 24);
    for (uint8_t &v : cmykIn)
        v = uint8_t((seed = seed * 1664525u + 1013904223u) >> 24);
    std::vector<uint8_t> cmykOut(size_t(kSide) * kSide * 4);
    std::vector<QRgb> screen(size_t(kSide) * kSide);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int y = t; y < kSide; y += kThreads) {
                profile->rgbToCmykRow(&rgb[size_t(y) * kSide * 3], &cmykOut[size_t(y) * kSide * 4], kSide);
                profile->cmykToRgbRow(&cmykIn[size_t(y) * kSide * 4], &screen[size_t(y) * kSide], kSide);
            }
        });
    for (auto &t : threads)
        t.join();
    ASSERT_NE(profile->rgbCmykGrid->filled(), nullptr);
    ASSERT_NE(profile->cmykLabGrid->filled(), nullptr);
    EXPECT_EQ(profile->rgbCmykGrid->storedCount(), profile->rgbCmykGrid->nodeCount());
    EXPECT_EQ(profile->cmykLabGrid->storedCount(), profile->cmykLabGrid->nodeCount());

    // A few pixels through the fresh profile stay on its lazy path.
    for (qsizetype i = 0; i < qsizetype(kSide) * kSide; i += 37) {
        SCOPED_TRACE(i);
        std::array<uint8_t, 4> one{};
        fresh->rgbToCmyk(rgb[size_t(i) * 3], rgb[size_t(i) * 3 + 1], rgb[size_t(i) * 3 + 2], one.data());
        EXPECT_EQ(0, std::memcmp(one.data(), &cmykOut[size_t(i) * 4], 4));
        const uint8_t *c = &cmykIn[size_t(i) * 4];
        EXPECT_EQ(fresh->cmykToRgb(c[0], c[1], c[2], c[3]), screen[size_t(i)]);
    }
    EXPECT_EQ(fresh->rgbCmykGrid->filled(), nullptr);
    EXPECT_EQ(fresh->cmykLabGrid->filled(), nullptr);
}

} // namespace

// Rows read through a filled RGB grid follow the profile's own pipeline along ramps that pass
// every code of each component (so every distance into a cell, in each tetrahedron), within the
// grid's interpolation error (up to 4 codes on these profiles, where the pipeline bends between
// nodes); on the cube's corners, which are grid nodes, they answer the pipeline's value rounded.
TEST(IccTransform, FilledGridRowsFollowThePipelineAlongRamps)
{
    struct Ramp {
        const char *name;
        std::array<uint8_t, 3> (*colour)(int v);
    };
    const Ramp ramps[] = {
        {"gray",
         [](int v) {
             return std::array<uint8_t, 3>{uint8_t(v), uint8_t(v), uint8_t(v)};
         }},
        {"red",
         [](int v) {
             return std::array<uint8_t, 3>{uint8_t(v), 0, 0};
         }},
        {"green over blue",
         [](int v) {
             return std::array<uint8_t, 3>{0, uint8_t(v), 255};
         }},
        {"crossing",
         [](int v) {
             return std::array<uint8_t, 3>{uint8_t(v), uint8_t(255 - v), uint8_t(v / 2 + 64)};
         }},
        {"off-diagonal",
         [](int v) {
             return std::array<uint8_t, 3>{uint8_t(v), uint8_t((v * 7) & 255), uint8_t(v * 3 / 4)};
         }},
    };
    for (const char *file : {"ghostscript/default_cmyk.icc", "ghostscript/ps_cmyk.icc"}) {
        SCOPED_TRACE(file);
        const auto profile = loadProfile(kIccDir + file);
        ASSERT_NE(profile, nullptr);
        ASSERT_NE(profile->outputTable, nullptr);
        // An image's worth of pixels fills the grid whole.
        const std::vector<uint8_t> image(size_t(40000) * 3, 100);
        std::vector<uint8_t> sink(size_t(40000) * 4);
        profile->rgbToCmykRow(image.data(), sink.data(), 40000);
        ASSERT_NE(profile->rgbCmykGrid->filled(), nullptr);

        for (const Ramp &ramp : ramps) {
            SCOPED_TRACE(ramp.name);
            std::vector<uint8_t> rgb, cmyk(256 * 4);
            for (int v = 0; v < 256; ++v) {
                const std::array<uint8_t, 3> c = ramp.colour(v);
                rgb.insert(rgb.end(), c.begin(), c.end());
            }
            profile->rgbToCmykRow(rgb.data(), cmyk.data(), 256);
            for (int v = 0; v < 256; ++v) {
                const double in[3] = {rgb[v * 3] / 255.0, rgb[v * 3 + 1] / 255.0, rgb[v * 3 + 2] / 255.0};
                double device[4];
                profile->srgbToDevice(in, device);
                const bool corner = std::all_of(&rgb[v * 3], &rgb[v * 3 + 3],
                                                [](uint8_t c) { return c == 0 || c == 255; });
                for (int ch = 0; ch < 4; ++ch) {
                    EXPECT_NEAR(cmyk[v * 4 + ch], device[ch] * 255, corner ? 0.5 + 1e-6 : 4.5)
                        << "code " << v << " channel " << ch;
                }
            }
        }
    }
}
