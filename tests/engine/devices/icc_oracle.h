// LittleCMS's transicc as an independent oracle for colour conversions, and a colour
// difference to compare results with.
#pragma once

#include "engine/devices/icc/icc_profile.h"

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QRgb>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <array>
#include <cmath>

#include <gtest/gtest.h>

namespace icctest {

using Rgb = std::array<double, 3>; // sRGB codes 0..255

// Runs transicc with the relative colorimetric intent (and black-point compensation when asked)
// on the input lines and returns each answer line's numbers.
inline QList<QList<double>> transicc(const QString &from, const QString &to, const QList<QByteArray> &inputs,
                                     bool blackPoint, int fields)
{
    QStringList args{QStringLiteral("-t1"), QStringLiteral("-n"), QStringLiteral("-i") + from,
                     QStringLiteral("-o") + to};
    if (blackPoint)
        args << QStringLiteral("-b");
    QProcess process;
    process.start(QStringLiteral("transicc"), args);
    if (!process.waitForStarted()) {
        ADD_FAILURE() << "transicc is missing (run scripts/setup.sh)";
        return {};
    }
    for (const QByteArray &line : inputs)
        process.write(line + '\n');
    process.closeWriteChannel();
    process.waitForFinished(60000);
    QList<QList<double>> out;
    for (const QByteArray &line : process.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> parts = line.simplified().split(' ');
        if (parts.size() != fields)
            continue;
        QList<double> numbers;
        for (const QByteArray &part : parts)
            numbers.append(part.toDouble());
        out.append(numbers);
    }
    EXPECT_EQ(out.size(), inputs.size()) << "transicc answered " << out.size() << " of " << inputs.size();
    return out;
}

// Converts each input line (components in transicc's units: 0..255 for gray and RGB, 0..100
// for CMYK) from the profile to sRGB. Outputs are clamped to 0..255, since LittleCMS leaves
// out-of-gamut values unclamped.
inline QList<Rgb> transiccToSrgb(const QString &profile, const QList<QByteArray> &inputs, bool blackPoint)
{
    QList<Rgb> out;
    for (const QList<double> &numbers : transicc(profile, QStringLiteral("*sRGB"), inputs, blackPoint, 3))
        out.append({std::clamp(numbers[0], 0.0, 255.0), std::clamp(numbers[1], 0.0, 255.0),
                    std::clamp(numbers[2], 0.0, 255.0)});
    return out;
}

// CIE 1976 colour difference of two sRGB colours, in Lab (D65 white; only differences count).
inline double deltaE(const Rgb &p, const Rgb &q)
{
    const auto toLab = [](const Rgb &rgb) {
        double lin[3];
        for (int i = 0; i < 3; ++i) {
            const double c = rgb[i] / 255.0;
            lin[i] = c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
        }
        const double x = (0.4124 * lin[0] + 0.3576 * lin[1] + 0.1805 * lin[2]) / 0.95047;
        const double y = 0.2126 * lin[0] + 0.7152 * lin[1] + 0.0722 * lin[2];
        const double z = (0.0193 * lin[0] + 0.1192 * lin[1] + 0.9505 * lin[2]) / 1.08883;
        const auto f = [](double t) { return t > 216.0 / 24389.0 ? std::cbrt(t) : (24389.0 / 27.0 * t + 16) / 116; };
        return std::array<double, 3>{116 * f(y) - 16, 500 * (f(x) - f(y)), 200 * (f(y) - f(z))};
    };
    const auto a = toLab(p), b = toLab(q);
    return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
}

// Every combination of the given component values for n channels.
inline QList<QList<double>> colourGrid(int n, const QList<double> &values)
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

// A colour (components 0..1) as a transicc input line.
inline QByteArray transiccLine(const QList<double> &colour)
{
    const double scale = colour.size() == 4 ? 100.0 : 255.0;
    QByteArray line;
    for (double v : colour)
        line += QByteArray::number(v * scale, 'f', 4) + ' ';
    return line;
}

struct Worst {
    double deltaE = 0;
    QByteArray input;
};

// Largest colour difference between the profile's sRGB path and LittleCMS on the profile file,
// with black-point compensation when the profile uses it.
inline Worst compareSrgbPath(const teskpdf::PsIccProfile &profile, const QString &path,
                             const QList<QList<double>> &colours)
{
    QList<QByteArray> lines;
    for (const auto &c : colours)
        lines.append(transiccLine(c));
    const QList<Rgb> expected = transiccToSrgb(path, lines, profile.blackPointCompensation);
    Worst worst;
    for (qsizetype i = 0; i < expected.size() && i < colours.size(); ++i) {
        double rgb[3];
        profile.toSrgb(colours[i].constData(), rgb);
        const double d = deltaE({rgb[0] * 255, rgb[1] * 255, rgb[2] * 255}, expected[i]);
        if (d > worst.deltaE)
            worst = {d, lines[i]};
    }
    return worst;
}

// Largest colour difference between the 8-bit CMYK screen path and LittleCMS, over codes that
// fall on and between the grid's nodes. Every screen colour must be opaque.
inline Worst compareCmykScreen(const teskpdf::PsIccProfile &profile, const QString &path)
{
    const QList<int> codes{0, 20, 77, 128, 200, 255};
    QList<QByteArray> lines;
    QList<QRgb> ours;
    for (int c : codes)
        for (int m : codes)
            for (int y : codes)
                for (int k : codes) {
                    lines.append(transiccLine({c / 255.0, m / 255.0, y / 255.0, k / 255.0}));
                    ours.append(profile.cmykToRgb(c, m, y, k));
                }
    const QList<Rgb> expected = transiccToSrgb(path, lines, profile.blackPointCompensation);
    Worst worst;
    for (qsizetype i = 0; i < expected.size() && i < ours.size(); ++i) {
        EXPECT_EQ(qAlpha(ours[i]), 255);
        const double d = deltaE({double(qRed(ours[i])), double(qGreen(ours[i])), double(qBlue(ours[i]))}, expected[i]);
        if (d > worst.deltaE)
            worst = {d, lines[i]};
    }
    return worst;
}

// Largest difference, in 8-bit codes, between rgbToCmyk and LittleCMS's sRGB to CMYK
// conversion with black-point compensation, over codes on and between the RGB grid's nodes.
inline int compareRgbToCmyk(const teskpdf::PsIccProfile &profile, const QString &path, QByteArray &worstAt)
{
    const QList<int> codes{0, 8, 77, 128, 201, 255};
    QList<QByteArray> lines;
    QList<std::array<uint8_t, 4>> ours;
    for (int r : codes)
        for (int g : codes)
            for (int b : codes) {
                lines.append(QByteArray::number(r) + ' ' + QByteArray::number(g) + ' ' + QByteArray::number(b));
                std::array<uint8_t, 4> cmyk;
                profile.rgbToCmyk(uint8_t(r), uint8_t(g), uint8_t(b), cmyk.data());
                ours.append(cmyk);
            }
    const QList<QList<double>> expected = transicc(QStringLiteral("*sRGB"), path, lines, true, 4);
    int worst = 0;
    for (qsizetype i = 0; i < expected.size() && i < ours.size(); ++i)
        for (int ch = 0; ch < 4; ++ch) {
            const int theirs = int(std::lround(std::clamp(expected[i][ch], 0.0, 100.0) * 2.55));
            const int d = std::abs(theirs - int(ours[i][ch]));
            if (d > worst) {
                worst = d;
                worstAt = lines[i];
            }
        }
    return worst;
}

} // namespace icctest
