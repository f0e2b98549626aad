// Reading of ICC profiles: real profiles from Debian's packages, cut copies of them, and small
// built profiles that each break one rule of the reader.
#include "engine/devices/icc/icc_profile.h"

#include "icc_builder.h"

#include <QFile>
#include <QtEndian>

#include <gtest/gtest.h>

using namespace teskpdf;
using namespace icctest;

namespace {

// The trailing slash matters, because the tests append file names such as "ghostscript/srgb.icc"
// straight to this string.
const QString kIccDir = QStringLiteral("/usr/share/color/icc/");

// A file that cannot be opened records a failure but does not stop the test. The caller then goes
// on with an empty array, so a test that needs bytes has to check the size itself.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        ADD_FAILURE() << "missing " << path.toStdString() << " (run scripts/setup.sh)";
    return f.readAll();
}

// Offset and size of a tag as the table lists it (the test's own reading of the table).
QPair<int, int> tagSpan(const QByteArray &bytes, const QByteArray &signature)
{
    // The tag count is a big-endian 32-bit number right after the 128-byte header. Entries follow
    // from byte 132, each 12 bytes long: signature, offset, size. The second entry therefore
    // starts at byte 144.
    const int count = qFromBigEndian<quint32>(bytes.constData() + 128);
    for (int i = 0; i < count; ++i) {
        const char *entry = bytes.constData() + 132 + 12 * i;
        // The first match wins, and the returned offset counts from the start of the file, not
        // from the end of the table.
        if (QByteArray(entry, 4) == signature)
            return {int(qFromBigEndian<quint32>(entry + 4)), int(qFromBigEndian<quint32>(entry + 8))};
    }
    ADD_FAILURE() << "no tag " << signature.toStdString();
    return {0, 0};
}

TEST(IccProfileReading, RealProfilesAreReadOrRefusedByTheirStructure)
{
    // In rows with accepted set to false the last three columns are placeholders: the loop moves
    // on before it compares them.
    struct Row {
        const char *file;
        bool accepted;
        int channels;
        bool outputTable;
        bool srgbEquivalent;
    };
    // Lab and XYZ device spaces (abstract and colour-space profiles) are refused; CMYK printer
    // profiles get an output table with a Lab or an XYZ connection space.
    const Row rows[] = {
        {"CineLogCurve.icc", false, 0, false, false},
        {"ITULab.icc", false, 0, false, false},
        {"ghostscript/lab.icc", false, 0, false, false},
        {"LCMSLABI.ICM", false, 0, false, false},
        {"LCMSXYZI.ICM", false, 0, false, false},
        {"CineonLog_M.icc", true, 3, false, false},
        {"CineonLog_M_Knee_10.icc", true, 3, false, false},
        {"CineonLog_M_Knee_20.icc", true, 3, false, false},
        {"CineonLog_M_Knee_30.icc", true, 3, false, false},
        {"CineonLog_M_Knee_60.icc", true, 3, false, false},
        {"Gray-CIE_L.icc", true, 1, false, false},
        {"Gray.icc", true, 1, false, false},
        {"LStar-RGB.icc", true, 3, false, false},
        {"compatibleWithAdobeRGB1998.icc", true, 3, false, false},
        {"sRGB.icc", true, 3, false, true},
        {"ghostscript/a98.icc", true, 3, false, false},
        {"ghostscript/default_cmyk.icc", true, 4, true, false},
        {"ghostscript/default_gray.icc", true, 1, false, false},
        {"ghostscript/default_rgb.icc", true, 3, false, true},
        {"ghostscript/esrgb.icc", true, 3, false, false},
        {"ghostscript/gray_to_k.icc", true, 4, true, false},
        {"ghostscript/ps_cmyk.icc", true, 4, true, false},
        {"ghostscript/ps_gray.icc", true, 1, false, false},
        {"ghostscript/ps_rgb.icc", true, 3, false, false},
        {"ghostscript/rommrgb.icc", true, 3, false, false},
        {"ghostscript/scrgb.icc", true, 3, false, false},
        {"ghostscript/sgray.icc", true, 1, false, false},
        {"ghostscript/srgb.icc", true, 3, false, true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.file);
        const auto profile = PsIccProfile::fromData(readFile(kIccDir + row.file));
        // A fatal check, so a row with the wrong outcome ends the test here. Past it, a null
        // profile is one that was meant to be refused.
        ASSERT_EQ(profile != nullptr, row.accepted);
        if (!profile)
            continue;
        EXPECT_EQ(profile->channelCount, row.channels);
        EXPECT_EQ(profile->outputTable != nullptr, row.outputTable);
        EXPECT_EQ(profile->isSrgbEquivalent(), row.srgbEquivalent);
    }
}

// Shows which tags the reader can do without. Losing a needed curve or the forward table A2B0
// refuses the profile, while losing B2A0 keeps it and drops just the output table.
TEST(IccProfileReading, CutProfilesLoseOnlyWhatWasCut)
{
    struct Row {
        const char *file;
        const char *cutTag; // cut inside this tag; null: cut inside the tag table
        bool accepted;
        bool outputTable;
    };
    const Row rows[] = {
        {"sRGB.icc", nullptr, false, false},
        {"sRGB.icc", "bTRC", false, false},
        {"sRGB.icc", "cprt", true, false},
        {"ghostscript/default_cmyk.icc", nullptr, false, false},
        {"ghostscript/default_cmyk.icc", "A2B0", false, false},
        {"ghostscript/default_cmyk.icc", "B2A0", true, false},
        {"ghostscript/ps_cmyk.icc", "B2A0", true, false},
        {"ghostscript/default_gray.icc", "kTRC", false, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(row.file) + " cut in " + (row.cutTag ? row.cutTag : "tag table"));
        const QByteArray bytes = readFile(kIccDir + row.file);
        // Byte 138 lies inside the first table entry: its signature and two of its four offset
        // bytes survive.
        int cut = 132 + 6;
        if (row.cutTag) {
            const auto [offset, size] = tagSpan(bytes, row.cutTag);
            // The cut removes the second half of the tag and also whatever the file stores after
            // it, so the expected result depends on the order of the tag data in the real file. A
            // tag at 1000 with size 200 is cut at 1100.
            cut = offset + size / 2;
        }
        // The header keeps the size of the uncut file, so the reader meets a size field larger
        // than the data it is given.
        const auto profile = PsIccProfile::fromData(bytes.left(cut));
        ASSERT_EQ(profile != nullptr, row.accepted);
        if (profile) {
            EXPECT_EQ(profile->outputTable != nullptr, row.outputTable);
        }
    }
}

// Each variant starts from a profile that is accepted in its plain form and changes one thing, so
// a refusal points to that change. The base must be complete before it is copied, since later
// additions would not reach the copies.
TEST(IccProfileReading, BuiltProfilesFollowTheReadingRules)
{
    // Mid lightness with a* and b* near zero. The exact colour does not matter here, because this
    // test looks just at whether a profile is accepted.
    const auto neutral = [](int, int out) { return out == 0 ? 0.5 : 128.0 / 255.0; };
    const QByteArray goodLut = cmykLightnessByBlack(false, 20);
    // A curv tag with a single entry holds a gamma in 1/256 steps: 0x0233 is 563, and 563 / 256 =
    // 2.19921875.
    const QByteArray curve22 = curvTag({0x0233});

    struct Row {
        const char *name;
        QByteArray bytes;
        bool accepted;
    };
    Profile cmyk;
    cmyk.add("A2B0", goodLut);
    Profile brokenA2B1 = cmyk;
    // The good A2B0 stays in the profile, yet refusal is expected: a damaged A2B1 is not passed
    // over in favour of A2B0.
    brokenA2B1.tags.prepend({"A2B1", lutTag(false, 3, 3, 2, neutral, 2, 2)}); // 3 inputs on CMYK
    Profile tooManyTags = cmyk;
    // Changes just the written count. The table still has one entry and the data offsets still
    // follow from that one entry, so the claimed 1025 entries would run far past the end of this
    // small file.
    tooManyTags.tagCount = 1025;
    // The table claims an entry more than the data holds: the search for A2B1 passes the
    // A2B0 entry and reaches the entry that runs past the end.
    Profile cutTable = cmyk;
    cutTable.tagCount = 2;
    Profile rgbLabHeader = rgbMatrixProfile(curve22);
    rgbLabHeader.pcs = "Lab ";
    Profile paraType5 = rgbMatrixProfile(paraTag(5, {2.2, 1, 0, 1, 0, 0, 0}));
    // The sRGB curve in the order g, a, b, c, d: a power segment from d = 0.04045 upwards and a
    // straight line of slope 1 / 12.92 below it.
    Profile paraType3 = rgbMatrixProfile(paraTag(3, {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045}));
    Profile rgbMissingBlue = rgbMatrixProfile(curve22);
    rgbMissingBlue.tags.removeIf([](const auto &t) { return t.first == "bTRC"; });
    Profile grayProfile;
    grayProfile.space = "GRAY";
    grayProfile.pcs = "XYZ ";
    grayProfile.profileClass = "mntr";
    grayProfile.add("kTRC", curvTag({}));
    Profile grayNoCurve = grayProfile;
    grayNoCurve.tags.clear();
    // Another tag takes the place of kTRC, so the table is not empty and the refusal comes from
    // the missing curve.
    grayNoCurve.add("wtpt", xyzTag(0.9642, 1, 0.8249));
    Profile labSpace = cmyk;
    labSpace.space = "Lab ";
    Profile xyzSpace = cmyk;
    xyzSpace.space = "XYZ ";
    Profile otherPcs = cmyk;
    otherPcs.pcs = "RGB ";
    Profile unknownType = cmyk;
    // Swaps the four type bytes and keeps the rest of a table that is accepted as mft2.
    unknownType.tags = {{"A2B0", QByteArray("mBA ") + goodLut.mid(4)}};
    Profile lut16OneEntry = cmyk;
    lut16OneEntry.tags = {{"A2B0", lutTag(false, 4, 3, 2, neutral, 1, 2)}};
    Profile lut8Exact = cmyk;
    lut8Exact.tags = {{"A2B0", lutTag(true, 4, 3, 2, neutral)}};
    Profile lut8Short = cmyk;
    // 48 bytes of header and matrix, 4 * 256 bytes of input tables and 16 * 3 CLUT bytes make
    // 1120; 1119 are kept. The output tables behind the CLUT are gone too. build() records the cut
    // size, not the padded one.
    lut8Short.tags = {{"A2B0", lutTag(true, 4, 3, 2, neutral).left(48 + 4 * 256 + 16 * 3 - 1)}};
    Profile lut8OneGridPoint = cmyk;
    lut8OneGridPoint.tags = {{"A2B0", lutTag(true, 4, 3, 1, neutral)}};
    Profile hugeClut = cmyk; // 255^4 grid points: refused before any data is looked at
    QByteArray huge = lutTag(true, 4, 3, 2, neutral);
    // Byte 10 holds the grid size, after the type, four reserved bytes and the two channel counts.
    // 255^4 is 4228250625 points, and times three outputs that no longer fits in 32 bits.
    huge[10] = char(255);
    hugeClut.tags = {{"A2B0", huge}};
    Profile tinyForward = cmyk;
    tinyForward.tags = {{"A2B0", QByteArray("mft2") + QByteArray(8, '\0')}};
    Profile mabNoClut;
    mabNoClut.space = "RGB ";
    mabNoClut.add("A2B0", mabTag(3, false, neutral));
    Profile mabBadPrecision;
    mabBadPrecision.space = "RGB ";
    QByteArray badPrecision = mabTag(3, true, neutral);
    // The CLUT opens with 16 grid-size bytes, of which the three used ones are 2, and the
    // precision byte follows at +16. The search relies on no earlier run of three 2 bytes in the
    // tag.
    badPrecision[badPrecision.indexOf(QByteArray("\x02\x02\x02", 3)) + 16] = 3;
    mabBadPrecision.add("A2B0", badPrecision);
    QByteArray negativeCurv = curvTag({});
    // Bytes 8 to 11 are the entry count. Read as a signed 32-bit number it is -1, which would slip
    // past a check that tests just for an upper limit.
    negativeCurv[8] = negativeCurv[9] = negativeCurv[10] = negativeCurv[11] = char(0xff);
    Profile negativeCurveCount = rgbMatrixProfile(negativeCurv);

    const Row rows[] = {
        {"131 bytes", cmyk.build().left(131), false},
        {"CMYK header without tags", Profile{}.build(), false},
        {"RGB header without tags", rgbMatrixProfile(curve22).build().left(128) + QByteArray(4, '\0'), false},
        {"CMYK with only A2B0", cmyk.build(), true},
        {"broken A2B1 before a good A2B0", brokenA2B1.build(), false},
        {"tag count 1025", tooManyTags.build(), false},
        {"tag table cut in its second entry", cutTable.build().left(132 + 12 + 6), false},
        {"Lab device space", labSpace.build(), false},
        {"XYZ device space", xyzSpace.build(), false},
        {"RGB connection space", otherPcs.build(), false},
        {"forward table of an unknown type", unknownType.build(), false},
        {"forward table below 13 bytes", tinyForward.build(), false},
        {"lut16 with one input-table entry", lut16OneEntry.build(), false},
        {"lut8, 2 grid points, 4 inputs, exact CLUT", lut8Exact.build(), true},
        {"lut8 CLUT one byte short", lut8Short.build(), false},
        {"lut8 with one grid point", lut8OneGridPoint.build(), false},
        {"CLUT of 255^4 points", hugeClut.build(), false},
        {"lutAtoB without CLUT", mabNoClut.build(), true},
        {"lutAtoB with precision 3", mabBadPrecision.build(), false},
        {"RGB matrix/TRC", rgbMatrixProfile(curve22).build(), true},
        {"RGB matrix/TRC with a Lab header", rgbLabHeader.build(), true},
        {"RGB missing bTRC", rgbMissingBlue.build(), false},
        {"para function type 5", paraType5.build(), false},
        {"para function type 3", paraType3.build(), true},
        {"curv count 0xffffffff", negativeCurveCount.build(), false},
        {"gray kTRC", grayProfile.build(), true},
        {"gray without kTRC", grayNoCurve.build(), false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(PsIccProfile::fromData(row.bytes) != nullptr, row.accepted);
    }
}

// Tests the curve reader directly, without a profile around it. Expected values can be worked by
// hand: the table 0, 1, 0 at x = 0.25 is read at position 0.25 * 2 = 0.5, halfway up its first
// step, giving 0.5. Type 4 at 0.25 lies below d = 0.5, so it is c * x + f = 0.125 + 0.1 = 0.225.
TEST(IccProfileReading, ToneCurvesEvaluateAsRead)
{
    struct Row {
        const char *name;
        QByteArray tag;
        double x;
        double expected;
    };
    const Row rows[] = {
        {"curv count 0 is the identity", curvTag({}), 0.3, 0.3},
        {"curv count 1 is a gamma of u8Fixed8", curvTag({0x0233}), 0.5, std::pow(0.5, 2.19921875)},
        {"curv table interpolates", curvTag({0, 65535, 0}), 0.25, 0.5},
        {"curv table clamps its input", curvTag({0, 65535}), 1.5, 1.0},
        {"para type 0", paraTag(0, {2.0}), 0.5, 0.25},
        {"para type 1 below -b/a", paraTag(1, {1.0, 2.0, -1.0}), 0.25, 0.0},
        {"para type 2 adds c", paraTag(2, {1.0, 1.0, 0.0, 0.25}), 0.5, 0.75},
        {"para type 3 linear segment", paraTag(3, {2.4, 1.0, 0.0, 0.5, 0.5}), 0.25, 0.125},
        {"para type 4 offset segment", paraTag(4, {1.0, 1.0, 0.0, 0.5, 0.5, 0.0, 0.1}), 0.25, 0.225},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        IccCurve curve;
        qint64 consumed = 0;
        ASSERT_TRUE(readIccCurve(row.tag, 0, curve, consumed));
        // The tolerance covers rounding in the tag: parameters are stored in steps of 1/65536, so
        // 0.1 is read back as about 0.100006.
        EXPECT_NEAR(curve.evaluate(row.x), row.expected, 1e-4);
        EXPECT_LE(consumed, row.tag.size());
        // In a lutAtoB tag the curves of a set follow one another without offsets of their own, so
        // the consumed length must include the padding. A one-entry curv is 14 bytes and has to
        // count as 16.
        EXPECT_EQ(consumed % 4, 0);
    }
}

TEST(IccProfileReading, ToneCurveProfilesConnectThroughXyzGrayUnderLabThroughLightness)
{
    Profile p = rgbMatrixProfile(curvTag({}));
    p.pcs = "Lab ";
    const auto profile = PsIccProfile::fromData(p.build());
    ASSERT_NE(profile, nullptr);
    // The header says Lab, but colourants and tone curves produce XYZ, so the reader must override
    // the header for this kind of profile.
    EXPECT_FALSE(profile->pcsIsLab);
    // White through the colourant matrix is the D50 white, L* 100.
    const double white[3] = {1, 1, 1};
    double lab[3];
    profile->toLab(white, lab);
    // The colourants add up to about 0.9643, 1.0000, 0.8251 against a D50 white of 0.9642, 1,
    // 0.8249. That rounding leaves a* and b* slightly off zero, hence the wider limits.
    EXPECT_NEAR(lab[0], 100, 0.05);
    EXPECT_NEAR(lab[1], 0, 0.1);
    EXPECT_NEAR(lab[2], 0, 0.1);

    // A gray curve under a Lab header gives L* / 100; under an XYZ header, luminance.
    struct Row {
        const char *pcs;
        double lightness;
    };
    // The same curve value 0.5 is read in two ways: as L* 50 under Lab, and as Y = 0.5 under XYZ,
    // which is an L* of about 76.07.
    const Row rows[] = {{"Lab ", 50}, {"XYZ ", 116 * std::cbrt(0.5) - 16}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.pcs);
        Profile gray;
        gray.space = "GRAY";
        gray.pcs = row.pcs;
        gray.profileClass = "mntr";
        gray.add("kTRC", curvTag({}));
        const auto grayProfile = PsIccProfile::fromData(gray.build());
        ASSERT_NE(grayProfile, nullptr);
        const double half = 0.5;
        grayProfile->toLab(&half, lab);
        EXPECT_NEAR(lab[0], row.lightness, 1e-6);
        EXPECT_NEAR(lab[1], 0, 1e-6);
    }
}

TEST(IccProfileReading, OutputTablesOnlyForPrinterProfiles)
{
    const QByteArray forward = cmykLightnessByBlack(true, 20);
    // A constant table is enough, since the test checks whether an output table exists and not
    // what it returns. It has three connection-space inputs and four ink outputs.
    const QByteArray backward = lutTag(true, 3, 4, 2, [](int, int) { return 0.5; });
    struct Row {
        const char *profileClass;
        const char *pcs;
        bool outputTable;
    };
    const Row rows[] = {
        {"prtr", "Lab ", true}, {"scnr", "Lab ", false}, {"prtr", "XYZ ", true}, {"scnr", "XYZ ", false}};
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(row.profileClass) + "/" + row.pcs);
        Profile p;
        p.profileClass = row.profileClass;
        p.pcs = row.pcs;
        // Both tables are present in each row, so a missing output table can come just from the
        // profile class; the connection space makes no difference.
        p.add("A2B0", forward).add("B2A0", backward);
        const auto profile = PsIccProfile::fromData(p.build());
        ASSERT_NE(profile, nullptr);
        EXPECT_EQ(profile->outputTable != nullptr, row.outputTable);
    }

    // A B2A1 of an unusable type is passed over for B2A0; a lut16 output table takes the
    // legacy Lab encoding.
    Profile p;
    // Unlike a damaged A2B1, which refuses the whole profile, an unusable B2A1 leaves the search
    // running on to B2A0.
    p.add("A2B0", forward)
        .add("B2A1", xyzTag(0, 0, 0))
        .add("B2A0", lutTag(
                         false, 3, 4, 2, [](int, int) { return 0.5; }, 2, 2));
    const auto profile = PsIccProfile::fromData(p.build());
    ASSERT_NE(profile, nullptr);
    ASSERT_NE(profile->outputTable, nullptr);
    // In the legacy encoding L* 100 is code 0xFF00 rather than 0xFFFF. Reading the table as full
    // scale would shift the Lab values fed into it.
    EXPECT_FALSE(profile->outputLabFullScale);
}

TEST(IccProfileReading, DamagedProfilesAreReadOrRefusedWithoutHarm)
{
    // Deterministic damage to real profiles: bytes overwritten in the tag table and in the tag
    // data. Whatever is accepted must convert without reading outside its tables (run this
    // under the sanitizer build to see it).
    const char *files[] = {"ghostscript/default_cmyk.icc", "ghostscript/ps_cmyk.icc", "sRGB.icc",
                           "ghostscript/ps_rgb.icc", "ghostscript/default_gray.icc"};
    uint32_t seed = 2024;
    // The seed lives outside the lambda and carries on from file to file, so changing the file
    // list, the round count or the number of draws changes the damage in what follows. Unsigned
    // overflow wraps, which keeps the sequence the same on each run.
    const auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        // Drops the low eight bits, which repeat after short periods in a generator of this kind.
        // The callers take remainders by 2 and 8 and would otherwise get a regular pattern.
        return seed >> 8;
    };
    int accepted = 0;
    for (const char *file : files) {
        SCOPED_TRACE(file);
        const QByteArray original = readFile(kIccDir + file);
        // Stops before the loop when the file could not be read: an empty array would make the
        // span below zero and the remainder a division by zero.
        ASSERT_GT(original.size(), 200);
        for (int round = 0; round < 150; ++round) {
            QByteArray bytes = original;
            const int changes = 1 + int(next() % 8);
            for (int c = 0; c < changes; ++c) {
                // Half the changes hit the header and tag table, where offsets and sizes live.
                const qsizetype span = next() % 2 ? qMin<qsizetype>(bytes.size(), 132 + 12 * 12) : bytes.size();
                // Writing detaches this copy, so the original stays whole for the next round. Two
                // changes may hit the same byte, and a new value may equal the old one.
                bytes[qsizetype(next() % span)] = char(next());
            }
            const auto profile = PsIccProfile::fromData(bytes);
            if (!profile)
                continue;
            ++accepted;
            // Four components serve each channel count the tests meet; gray and RGB profiles have
            // fewer channels.
            const double device[4] = {0.3, 0.6, 0.9, 0.1};
            double rgb[3];
            profile->toSrgb(device, rgb);
            // Written as two comparisons so that NaN fails as well, since both are false for it.
            for (double v : rgb)
                EXPECT_TRUE(v >= 0 && v <= 1);
            // Runs in six of the 150 rounds, if the profile was accepted, and for gray and RGB
            // profiles too. The screen colour must be opaque whatever the profile; the CMYK result
            // is not compared, the call just has to stay within its tables.
            if (round % 25 == 0) {
                const QRgb screen = profile->cmykToRgb(10, 200, 30, 90);
                EXPECT_EQ(qAlpha(screen), 255);
                uint8_t cmyk[4];
                profile->rgbToCmyk(10, 200, 30, cmyk);
            }
        }
    }
    // Of 5 * 150 = 750 damaged copies more than 100 must be accepted. Without this a reader that
    // refused everything would pass, with no conversion ever run.
    EXPECT_GT(accepted, 100); // most damage lands in data the reader does not check
}

} // namespace
