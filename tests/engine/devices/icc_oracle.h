// LittleCMS's transicc as an independent oracle for colour conversions, and a colour
// difference to compare results with.
#pragma once

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <array>
#include <cmath>

#include <gtest/gtest.h>

namespace icctest {

using Rgb = std::array<double, 3>; // sRGB codes 0..255

// Converts each input line (components in transicc's units: 0..255 for gray and RGB, 0..100
// for CMYK) from the profile to sRGB with the relative colorimetric intent. Outputs are clamped to 0..255, since LittleCMS leaves out-of-gamut values unclamped.
inline QList<Rgb> transiccToSrgb(const QString &profile, const QList<QByteArray> &inputs, bool blackPoint)
{
    QStringList args{QStringLiteral("-t1"), QStringLiteral("-n"), QStringLiteral("-i") + profile,
                     QStringLiteral("-o*sRGB")};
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
    QList<Rgb> out;
    for (const QByteArray &line : process.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() != 3)
            continue;
        Rgb rgb;
        for (int i = 0; i < 3; ++i)
            rgb[i] = std::clamp(fields[i].toDouble(), 0.0, 255.0);
        out.append(rgb);
    }
    EXPECT_EQ(out.size(), inputs.size()) << "transicc answered " << out.size() << " of " << inputs.size();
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

} // namespace icctest
