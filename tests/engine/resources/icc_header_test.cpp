/*
 * Checks the reading of ICC profile headers and descriptions, and the sRGB profile that the engine
 * builds itself. The first tests make tiny profiles in memory, zero bytes with just the fields in
 * question filled in, so each expected value can be worked out by hand. The last one checks single
 * bytes of the built-in profile and then has transicc convert white with it.
 */
#include "engine/resources/icc_header.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

using namespace teskpdf;

namespace {

// ICC files store their numbers with the high byte first, whatever the machine's own order.
QByteArray be32(quint32 v)
{
    QByteArray b(4, '\0');
    qToBigEndian(v, b.data());
    return b;
}

QByteArray headerWithSignature(const char *sig)
{
    QByteArray data(128, '\0');
    // The colour space signature takes bytes 16 to 19 of the 128-byte header. It is always four
    // characters, so short ones need their trailing space, as in "RGB ".
    data.replace(16, 4, QByteArray(sig, 4));
    return data;
}

// A profile with a tag table holding one desc tag of the given bytes.
QByteArray profileWithDescTag(const QByteArray &tagData, quint32 declaredSize = 0)
{
    QByteArray data(128, '\0');
    data += be32(1);
    // The tag data starts at 144: 128 bytes of header, 4 of tag count and 12 for the one entry. A
    // declaredSize of 0 stands for the true size; another value lets the entry claim more than
    // there is.
    data += "desc" + be32(144) + be32(declaredSize ? declaredSize : quint32(tagData.size()));
    data += tagData;
    return data;
}

} // namespace

TEST(IccProfile, HeaderSignatures)
{
    struct Row {
        const char *signature;
        int components;
        const char *alternate;
        int channels;
    } rows[] = {
        {"GRAY", 1, "DeviceGray", 1}, {"RGB ", 3, "DeviceRGB", 3}, {"CMYK", 4, "DeviceCMYK", 4},
        {"Lab ", 3, "DeviceRGB", 3},  {"2CLR", 3, "DeviceRGB", 2}, {"5CLR", 3, "DeviceRGB", 5},
        {"FCLR", 3, "DeviceRGB", 15}, {"MCH6", 3, "DeviceRGB", 6}, {"????", 3, "DeviceRGB", 3},
    };
    // The component count is 1 for GRAY, 4 for CMYK and 3 for all the other rows, while
    // signatureChannels follows the signature: "2CLR" gives 2, "FCLR" 15 as a hex digit and "MCH6"
    // 6. An unknown signature counts as 3 channels.
    for (const Row &row : rows) {
        const IccHeaderInfo info = iccHeaderInfo(headerWithSignature(row.signature));
        EXPECT_EQ(info.components, row.components) << row.signature;
        EXPECT_EQ(info.alternate, QByteArray(row.alternate)) << row.signature;
        EXPECT_EQ(info.signatureChannels, row.channels) << row.signature;
    }
    // Shorter than the signature: three components.
    EXPECT_EQ(iccHeaderInfo(QByteArray("GRAYGRAYGRAYGRAYGRA")).components, 3);
}

TEST(IccProfile, DescriptionFromTagsAndFallbacks)
{
    // The count includes a closing zero byte. With a count of 6 the sixth character is taken for
    // it, so "Coated" comes back as "Coate".
    QByteArray textDesc = "desc" + QByteArray(4, '\0') + be32(6) + QByteArray("Coated", 6) + QByteArray(4, '\0');
    EXPECT_EQ(iccProfileDescription(profileWithDescTag(textDesc), "x.icc"), "Coate");

    // multiLocalizedUnicodeType: one record, UTF-16BE text.
    QByteArray mluc = "mluc" + QByteArray(4, '\0') + be32(1) + be32(12) + "enUS" + be32(8) + be32(28)
                      + QByteArray("\0C\0M\0Y\0K", 8);
    EXPECT_EQ(iccProfileDescription(profileWithDescTag(mluc), "x.icc"), "CMYK");

    // Count running past the data, size past the data, no tags: the file's base name.
    QByteArray overlong = "desc" + QByteArray(4, '\0') + be32(1000) + QByteArray(8, 'a');
    EXPECT_EQ(iccProfileDescription(profileWithDescTag(overlong), "profiles/coated.web.icc"), "coated.web");
    EXPECT_EQ(iccProfileDescription(profileWithDescTag(textDesc, 0x7fffffff), "a/b.icc"), "b");
    // One byte too short for the tag count, which ends at byte 132.
    EXPECT_EQ(iccProfileDescription(QByteArray(131, '\0'), "a/b.icc"), "b");
    // Without its suffix the name would be empty, so the whole name is kept.
    EXPECT_EQ(iccProfileDescription(QByteArray(), ".icc"), ".icc");
    // A tag count too large for the data stops at the first entry that does not fit.
    QByteArray truncated(128, '\0');
    truncated += be32(1000);
    EXPECT_EQ(iccProfileDescription(truncated, "t.icc"), "t");
}

TEST(IccProfile, BuiltInSrgbProfile)
{
    const QByteArray srgb = buildSrgbIccProfile();
    ASSERT_EQ(srgb.size(), 2524);
    EXPECT_EQ(srgb.mid(36, 4), "acsp");
    EXPECT_EQ(iccProfileDescription(srgb, "sRGB"), "sRGB IEC61966-2.1");
    EXPECT_EQ(iccHeaderInfo(srgb).components, 3);
    // First curve entries 0, 5, 10, 15, 20, 25 and the last 65535.
    const auto entry = [&](int i) { return qFromBigEndian<quint16>(srgb.constData() + 464 + 12 + 2 * i); };
    EXPECT_EQ(entry(0), 0);
    EXPECT_EQ(entry(1), 5);
    EXPECT_EQ(entry(5), 25);
    EXPECT_EQ(entry(1023), 65535);

    // Little CMS reads it and maps white to L=100 (within rounding).
    QTemporaryDir dir(qEnvironmentVariable("TESK_TEST_TMP", QDir::tempPath()) + "/iccXXXXXX");
    ASSERT_TRUE(dir.isValid());
    QFile file(dir.filePath("srgb.icc"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(srgb);
    file.close();
    QProcess transicc;
    transicc.start("transicc", {"-n", "-i", file.fileName(), "-o", "*Lab"});
    ASSERT_TRUE(transicc.waitForStarted());
    transicc.write("255 255 255\n");
    // Closing the input tells transicc that no more colours follow, so it can finish; otherwise
    // the wait below would run into its timeout.
    transicc.closeWriteChannel();
    ASSERT_TRUE(transicc.waitForFinished());
    EXPECT_EQ(transicc.exitCode(), 0) << transicc.readAllStandardError().constData();
    const QString output = QString::fromLatin1(transicc.readAllStandardOutput()).trimmed();
    const QStringList words = output.split(QRegularExpression("\\s+"), Qt::SkipEmptyParts);
    ASSERT_GE(words.size(), 3) << output.toStdString();
    // The first word of the output is L.
    EXPECT_NEAR(words[0].toDouble(), 100.0, 0.5) << output.toStdString();
}
