/*
 * Reads an ICC profile's colour-space signature and description straight from the raw bytes, and
 * assembles a complete sRGB profile in memory. Both readers accept data that is cut short or
 * malformed and answer with defaults or a fallback name instead of an error. The big-endian read
 * helper does no bounds checks, so its callers compare sizes first. The builder works the other
 * way: append helpers write header, tag table and tag data in sequence, and the offsets in the
 * table are constants that must match that sequence.
 */
#include "engine/resources/icc_header.h"

#include <QFileInfo>

#include <cmath>

namespace teskpdf {

namespace {

quint32 readBe32(const QByteArray &data, qint64 offset)
{
    // The caller must make sure that offset + 4 bytes lie within data. The unsigned view keeps
    // bytes from 0x80 up from being sign-extended when they are combined.
    const auto *p = reinterpret_cast<const uchar *>(data.constData()) + offset;
    return (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | quint32(p[3]);
}

int hexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    // Lower-case digits end here too, so "fCLR" is not taken for a channel signature.
    return -1;
}

// Channels of an ICC colour-space signature; 0 when the signature is not one of the ICC's.
int channelsOfSignature(const QByteArray &sig)
{
    // Signatures are four bytes filled up with blanks, so the blank in "RGB " takes part in the
    // comparison.
    static const struct {
        const char *signature;
        int channels;
    } fixed[] = {
        {"XYZ ", 3}, {"Lab ", 3}, {"Luv ", 3}, {"YCbr", 3}, {"Yxy ", 3}, {"RGB ", 3},
        {"GRAY", 1}, {"HSV ", 3}, {"HLS ", 3}, {"CMYK", 4}, {"CMY ", 3},
    };
    for (const auto &entry : fixed) {
        if (sig == entry.signature)
            return entry.channels;
    }
    // "2CLR" .. "FCLR" and the older "MCH1" .. "MCHF" name their channel count in hex.
    if (sig.endsWith("CLR")) {
        const int n = hexDigitValue(sig[0]);
        // "1CLR" gives 0 just like a non-digit, whereas "MCH1" below is accepted as one channel.
        return n >= 2 ? n : 0;
    }
    if (sig.startsWith("MCH")) {
        const int n = hexDigitValue(sig[3]);
        return n >= 1 ? n : 0;
    }
    return 0;
}

void appendBe16(QByteArray &out, quint16 v)
{
    out.append(char(v >> 8));
    out.append(char(v & 0xff));
}

void appendBe32(QByteArray &out, quint32 v)
{
    appendBe16(out, quint16(v >> 16));
    appendBe16(out, quint16(v & 0xffff));
}

// Nearest integer to value * 65536, halves away from zero.
void appendS15Fixed16(QByteArray &out, double value)
{
    // For example, 0.9642 becomes 63189.8, rounds to 63190 and is written as 00 00 F6 D6.
    appendBe32(out, quint32(qint32(std::round(value * 65536.0))));
}

void padTo4(QByteArray &out)
{
    while (out.size() % 4 != 0)
        out.append('\0');
}

} // namespace

IccHeaderInfo iccHeaderInfo(const QByteArray &profile)
{
    IccHeaderInfo info;
    // Besides covering bytes 16 to 19, this ensures that channelsOfSignature, which indexes sig[0]
    // and sig[3], gets four bytes.
    if (profile.size() < 20)
        return info;
    const QByteArray sig = profile.mid(16, 4);
    if (sig == "GRAY") {
        info.components = 1;
        info.alternate = "DeviceGray";
    } else if (sig == "CMYK") {
        info.components = 4;
        info.alternate = "DeviceCMYK";
    }
    const int channels = channelsOfSignature(sig);
    // The two counts can differ: "5CLR" leaves components at 3 with DeviceRGB, while
    // signatureChannels becomes 5.
    info.signatureChannels = channels > 0 ? channels : 3;
    return info;
}

QString iccProfileDescription(const QByteArray &profile, const QString &profileName)
{
    QString fallback = QFileInfo(profileName).completeBaseName();
    if (fallback.isEmpty())
        fallback = profileName;

    const qint64 size = profile.size();
    // 128 header bytes and the four-byte tag count must be present before the count is read.
    if (size < 132)
        return fallback;
    const quint32 tagCount = readBe32(profile, 128);
    if (tagCount == 0 || tagCount > 1024)
        return fallback;

    for (quint32 i = 0; i < tagCount; ++i) {
        const qint64 entry = 132 + qint64(i) * 12;
        if (entry + 12 > size)
            return fallback;
        if (profile.mid(entry, 4) != "desc")
            continue;

        // The first "desc" entry ends the walk, whatever it holds.
        const qint64 offset = qint32(readBe32(profile, entry + 4));
        // The signed cast above makes offsets from 2^31 up negative, so the next test rejects
        // them. The sums are formed in 64 bits and cannot overflow.
        const qint64 length = readBe32(profile, entry + 8);
        if (offset <= 0 || length <= 8 || offset + length > size)
            return fallback;

        const QByteArray type = profile.mid(offset, 4);
        if (type == "desc" && offset + 12 <= size) {
            // The stored count includes the terminating null, hence count - 1 below: 18 stands for
            // 17 characters.
            const qint64 count = readBe32(profile, offset + 8);
            if (count < 1 || offset + 12 + count > size)
                return fallback;
            return QString::fromLatin1(profile.constData() + offset + 12, count - 1);
        }
        if (type == "mluc" && offset + 28 <= size) {
            if (readBe32(profile, offset + 8) < 1)
                return fallback;
            const qint64 stringLength = readBe32(profile, offset + 20);
            // This offset counts from the start of the tag, not of the profile, so the tag's own
            // offset is added before the range check.
            const qint64 stringOffset = readBe32(profile, offset + 24);
            if (stringLength >= 2 && offset + stringOffset + stringLength <= size) {
                QString text;
                const qint64 start = offset + stringOffset;
                const auto *p = reinterpret_cast<const uchar *>(profile.constData()) + start;
                text.reserve(stringLength / 2);
                // Joins big-endian byte pairs into UTF-16 units; an odd last byte is left out.
                for (qint64 k = 0; k + 1 < stringLength; k += 2)
                    text.append(QChar(char16_t((p[k] << 8) | p[k + 1])));
                if (!text.isEmpty())
                    return text;
            }
        }
        return fallback;
    }
    return fallback;
}

QByteArray buildSrgbIccProfile()
{
    constexpr int profileSize = 2524;
    QByteArray out;
    out.reserve(profileSize);

    // Header.
    appendBe32(out, profileSize);
    out.append("none");
    appendBe32(out, 0x02100000);
    out.append("mntr");
    out.append("RGB ");
    out.append("XYZ ");
    for (quint16 v : {1998, 2, 9, 0, 0, 0})
        appendBe16(out, v);
    out.append("acsp");
    out.append("MSFT");
    out.append(24, '\0');
    appendS15Fixed16(out, 0.9642);
    appendS15Fixed16(out, 1.0);
    appendS15Fixed16(out, 0.8249);
    out.append("none");
    out.append(44, '\0');

    // Tag table.
    static const struct {
        const char *signature;
        quint32 offset;
        quint32 size;
    } tags[] = {
        {"desc", 240, 108}, {"cprt", 348, 33},   {"wtpt", 384, 20},   {"rXYZ", 404, 20},   {"gXYZ", 424, 20},
        {"bXYZ", 444, 20},  {"rTRC", 464, 2060}, {"gTRC", 464, 2060}, {"bTRC", 464, 2060},
    };
    appendBe32(out, 9);
    // The data starts at 128 + 4 + 9 * 12 = 240, the first offset in the table. The three TRC
    // entries point at the same 2060 bytes.
    for (const auto &tag : tags) {
        out.append(tag.signature, 4);
        appendBe32(out, tag.offset);
        appendBe32(out, tag.size);
    }

    // desc: textDescriptionType.
    out.append("desc");
    out.append(4, '\0');
    appendBe32(out, 18);
    out.append("sRGB IEC61966-2.1", 17);
    out.append('\0');
    // These 78 zero bytes bring the tag to 12 + 18 + 78 = 108 bytes, the size given in the tag
    // table.
    out.append(4 + 4 + 2 + 1 + 67, '\0');
    padTo4(out);

    // cprt.
    out.append("text");
    out.append(4, '\0');
    out.append("No copyright, use freely");
    out.append('\0');
    // The text tag's 33 bytes end at 381; padding moves on to 384, where the table places wtpt.
    // The table's size leaves the padding out.
    padTo4(out);

    // Rows follow the tag table: wtpt, rXYZ, gXYZ, bXYZ. Each takes 20 bytes, so reordering them
    // would swap the meaning of the tags.
    static const double xyz[4][3] = {
        {0.9505, 1.0, 1.0891},
        {0.4360747, 0.2225045, 0.0139322},
        {0.3850649, 0.7168786, 0.0971045},
        {0.1430804, 0.0606169, 0.7141733},
    };
    for (const auto &row : xyz) {
        out.append("XYZ ");
        out.append(4, '\0');
        for (double v : row)
            appendS15Fixed16(out, v);
    }

    // One tone curve shared by the three TRC tags.
    out.append("curv");
    out.append(4, '\0');
    appendBe32(out, 1024);
    // Samples the sRGB curve from 0 to 65535. Entries up to i = 41 (x = 0.0401) use the linear
    // part, so i = 1 gives 5; later ones use the power function.
    for (int i = 0; i < 1024; ++i) {
        const double x = i / 1023.0;
        const double y = x <= 0.04045 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4);
        appendBe16(out, quint16(std::lround(y * 65535.0)));
    }

    Q_ASSERT(out.size() == profileSize);
    return out;
}

} // namespace teskpdf
