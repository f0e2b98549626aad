// Builds small ICC profiles in memory for the reader tests: a header, a tag table and the tag
// data, with every field open to being set wrong on purpose.
#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>

namespace icctest {

inline void putBe16(QByteArray &b, int v)
{
    b.append(char((v >> 8) & 0xff));
    b.append(char(v & 0xff));
}

inline void putBe32(QByteArray &b, int64_t v)
{
    const uint32_t u = uint32_t(v);
    b.append(char(u >> 24));
    b.append(char((u >> 16) & 0xff));
    b.append(char((u >> 8) & 0xff));
    b.append(char(u & 0xff));
}

inline void putS15(QByteArray &b, double v)
{
    putBe32(b, int64_t(std::lround(v * 65536.0)));
}

inline void setBe32(QByteArray &b, int offset, int64_t v)
{
    QByteArray tmp;
    putBe32(tmp, v);
    b.replace(offset, 4, tmp);
}

struct Profile {
    QByteArray space = "CMYK";
    QByteArray pcs = "Lab ";
    QByteArray profileClass = "prtr";
    std::optional<int64_t> tagCount; // defaults to the number of tags
    QList<QPair<QByteArray, QByteArray>> tags;

    Profile &add(const QByteArray &signature, const QByteArray &data)
    {
        tags.append({signature, data});
        return *this;
    }

    QByteArray build() const
    {
        QByteArray header(128, '\0');
        header[8] = 2;
        header[9] = 0x10;
        header.replace(12, 4, profileClass);
        header.replace(16, 4, space);
        header.replace(20, 4, pcs);
        header.replace(36, 4, "acsp");
        QByteArray out = header;
        putBe32(out, tagCount.value_or(tags.size()));
        qint64 dataStart = 132 + 12 * tags.size();
        QByteArray data;
        for (const auto &[sig, body] : tags) {
            out.append(sig);
            putBe32(out, dataStart + data.size());
            putBe32(out, body.size());
            data.append(body);
            while (data.size() % 4)
                data.append('\0');
        }
        out.append(data);
        setBe32(out, 0, out.size());
        return out;
    }
};

inline QByteArray xyzTag(double x, double y, double z)
{
    QByteArray b("XYZ ");
    putBe32(b, 0);
    putS15(b, x);
    putS15(b, y);
    putS15(b, z);
    return b;
}

inline QByteArray curvTag(const QList<int> &entries)
{
    QByteArray b("curv");
    putBe32(b, 0);
    putBe32(b, entries.size());
    for (int e : entries)
        putBe16(b, e);
    while (b.size() % 4)
        b.append('\0');
    return b;
}

inline QByteArray paraTag(int functionType, const QList<double> &params)
{
    QByteArray b("para");
    putBe32(b, 0);
    putBe16(b, functionType);
    putBe16(b, 0);
    for (double p : params)
        putS15(b, p);
    return b;
}

// A lut8 ("mft1") or lut16 ("mft2") tag with identity input and output tables of the given
// sizes, and a CLUT filled by clutValue(grid-point index, output) in 0..1 (file order: the last
// input varies fastest). extraClutEntries adds or removes entries to cut or pad the table.
inline QByteArray lutTag(bool lut8, int inputs, int outputs, int grid, const std::function<double(int, int)> &clutValue,
                         int inEntries = 256, int outEntries = 256, int extraClutEntries = 0)
{
    QByteArray b(lut8 ? "mft1" : "mft2");
    putBe32(b, 0);
    b.append(char(inputs));
    b.append(char(outputs));
    b.append(char(grid));
    b.append('\0');
    for (int i = 0; i < 9; ++i)
        putS15(b, i % 4 == 0 ? 1.0 : 0.0);
    if (!lut8) {
        putBe16(b, inEntries);
        putBe16(b, outEntries);
    }
    const int maxCode = lut8 ? 255 : 65535;
    const auto putEntry = [&](double v) {
        const int code = int(std::lround(std::clamp(v, 0.0, 1.0) * maxCode));
        if (lut8)
            b.append(char(code));
        else
            putBe16(b, code);
    };
    const int inCount = lut8 ? 256 : inEntries;
    for (int i = 0; i < inputs; ++i)
        for (int e = 0; e < inCount; ++e)
            putEntry(inCount > 1 ? double(e) / (inCount - 1) : 0.0);
    int points = 1;
    for (int i = 0; i < inputs; ++i)
        points *= grid;
    const int entries = points * outputs + extraClutEntries;
    for (int e = 0; e < entries; ++e)
        putEntry(clutValue(e / outputs, e % outputs));
    const int outCount = lut8 ? 256 : outEntries;
    for (int i = 0; i < outputs; ++i)
        for (int e = 0; e < outCount; ++e)
            putEntry(outCount > 1 ? double(e) / (outCount - 1) : 0.0);
    return b;
}

// A forward table of a CMYK profile (grid 2) whose Lab is L* = white + (black - white) k with
// neutral a* and b*: only black changes the colour.
inline QByteArray cmykLightnessByBlack(bool lut8, double blackLightness, double whiteLightness = 100)
{
    // lut16 tables carry the legacy 16-bit Lab encoding, 257/256 below lut8's.
    const double scale = lut8 ? 1.0 : 256.0 / 257.0;
    return lutTag(
        lut8, 4, 3, 2,
        [=](int point, int out) {
            const bool kSet = point & 1;
            if (out == 0)
                return (kSet ? blackLightness : whiteLightness) / 100.0 * scale;
            return 128.0 / 255.0 * scale;
        },
        2, 2);
}

// An lutAtoB ("mAB ") tag: A curves (identity), optionally a CLUT of grid 2 with 8-bit
// precision filled by clutValue, and B curves (identity). clutOffset 0 leaves the CLUT out.
inline QByteArray mabTag(int inputs, bool withClut, const std::function<double(int, int)> &clutValue)
{
    QByteArray b("mAB ");
    putBe32(b, 0);
    b.append(char(inputs));
    b.append(char(3));
    putBe16(b, 0);
    const int offsetsAt = b.size();
    for (int i = 0; i < 5; ++i)
        putBe32(b, 0);
    const QByteArray identity = curvTag({});
    setBe32(b, offsetsAt, b.size()); // B curves
    for (int i = 0; i < 3; ++i)
        b.append(identity);
    if (withClut) {
        setBe32(b, offsetsAt + 12, b.size());
        QByteArray clut(16, '\0');
        for (int i = 0; i < inputs; ++i)
            clut[i] = 2;
        clut.append(char(1));
        clut.append(QByteArray(3, '\0'));
        const int points = 1 << inputs;
        for (int e = 0; e < points * 3; ++e)
            clut.append(char(std::lround(clutValue(e / 3, e % 3) * 255)));
        while (clut.size() % 4)
            clut.append('\0');
        b.append(clut);
    }
    setBe32(b, offsetsAt + 16, b.size()); // A curves
    for (int i = 0; i < inputs; ++i)
        b.append(identity);
    return b;
}

// An RGB matrix/TRC profile with the sRGB colourants and the given tone curve on every channel.
inline Profile rgbMatrixProfile(const QByteArray &trc)
{
    Profile p;
    p.space = "RGB ";
    p.pcs = "XYZ ";
    p.profileClass = "mntr";
    p.add("rXYZ", xyzTag(0.4361, 0.2225, 0.0139))
        .add("gXYZ", xyzTag(0.3851, 0.7169, 0.0971))
        .add("bXYZ", xyzTag(0.1431, 0.0606, 0.7141))
        .add("rTRC", trc)
        .add("gTRC", trc)
        .add("bTRC", trc);
    return p;
}

} // namespace icctest
