// The built-in CMYK output profile: built once, shared, and converting like LittleCMS does on
// the same profile bytes.
#include "engine/devices/icc/default_cmyk_profile.h"

#include "engine/cos/stream_filters.h"
#include "engine/devices/icc/icc_profile.h"

#include "icc_oracle.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace teskpdf;
using namespace icctest;

namespace {

// The shipped profile bytes, inflated from the data file the build embeds.
QByteArray builtInProfileBytes()
{
    QFile f(QStringLiteral(TESK_SOURCE_DIR "/engine/devices/icc/data/default_cmyk.icc.zlib"));
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    return inflateBytes(f.readAll());
}

TEST(DefaultCmykProfile, IsBuiltOnceAndSharedBetweenThreads)
{
    std::vector<const PsIccProfile *> seen(8, nullptr);
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&seen, i] { seen[i] = defaultCmykProfile(); });
    for (auto &t : threads)
        t.join();
    ASSERT_NE(seen[0], nullptr);
    for (const PsIccProfile *p : seen)
        EXPECT_EQ(p, seen[0]);
    EXPECT_EQ(defaultCmykProfile(), seen[0]);
}

TEST(DefaultCmykProfile, IsAPrinterProfileWithOutputTableAndCompensation)
{
    const PsIccProfile *profile = defaultCmykProfile();
    ASSERT_NE(profile, nullptr);
    EXPECT_EQ(profile->channelCount, 4);
    EXPECT_TRUE(profile->pcsIsLab);
    EXPECT_NE(profile->outputTable, nullptr);
    EXPECT_TRUE(profile->blackPointCompensation);
    // The description names the project's own profile, made from FOGRA39 data.
    const QByteArray bytes = builtInProfileBytes();
    EXPECT_EQ(bytes.mid(12, 4), "prtr");
    EXPECT_TRUE(bytes.contains("Tesk CMYK")) << "description";
    EXPECT_TRUE(bytes.contains("FOGRA39")) << "description";
}

TEST(DefaultCmykProfile, ConvertsLikeLittleCms)
{
    const PsIccProfile *profile = defaultCmykProfile();
    ASSERT_NE(profile, nullptr);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("builtin.icc"));
    QFile out(path);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(builtInProfileBytes());
    out.close();

    const Worst srgb = compareSrgbPath(*profile, path, colourGrid(4, {0, 0.1, 0.3, 0.55, 0.8, 1}));
    EXPECT_LE(srgb.deltaE, 1.0) << "sRGB path, worst at " << srgb.input.toStdString();
    const Worst screen = compareCmykScreen(*profile, path);
    EXPECT_LE(screen.deltaE, 2.0) << "screen path, worst at " << screen.input.toStdString();
    QByteArray worstAt;
    EXPECT_LE(compareRgbToCmyk(*profile, path, worstAt), 3) << "RGB to CMYK, worst at " << worstAt.toStdString();

    // Paper is screen white; full black ink is the darkest screen colour.
    EXPECT_EQ(profile->cmykToRgb(0, 0, 0, 0), qRgb(255, 255, 255));
    const QRgb black = profile->cmykToRgb(0, 0, 0, 255);
    EXPECT_LT(qGray(black), 60);
    EXPECT_LT(qGray(profile->cmykToRgb(255, 255, 255, 255)), qGray(black));
}

} // namespace
