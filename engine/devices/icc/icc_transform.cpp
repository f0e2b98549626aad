// Colour conversions of a parsed profile: pipelines, black-point compensation and the two
// lookup grids that the 8-bit paths use.
#include "engine/devices/clamp.h"
#include "engine/devices/icc/icc_profile.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define TESK_ICC_SSE2 1
#else
#define TESK_ICC_SSE2 0
#endif

namespace teskpdf {
namespace {

constexpr double kWhiteX = 0.9642;
constexpr double kWhiteY = 1.0;
constexpr double kWhiteZ = 0.8249;

constexpr double kSrgbToXyz[9] = {0.4360747, 0.3850649, 0.1430804, 0.2225045, 0.7168786,
                                  0.0606169, 0.0139322, 0.0971045, 0.7141733};
constexpr double kXyzToSrgb[9] = {3.1338561, -1.6168667, -0.4906146, -0.9787684, 1.9161415,
                                  0.0334540, 0.0719453,  -0.2289914, 1.4052427};
constexpr double kSrgbColourants[9] = {0.4361, 0.3851, 0.1431, 0.2225, 0.7169, 0.0606, 0.0139, 0.0971, 0.7141};

constexpr int kLabGridSide = 17;
constexpr int kRgbGridSide = 33;

// Clamps to 0..1; NaN becomes 0, so nothing undefined reaches an index or integer conversion.
double labF(double t)
{
    return t > 216.0 / 24389.0 ? std::cbrt(t) : 841.0 / 108.0 * t + 4.0 / 29.0;
}

double labG(double u)
{
    return u > 6.0 / 29.0 ? u * u * u : (u - 4.0 / 29.0) * (108.0 / 841.0);
}

void multiply(const double *m, const double *v, double *out)
{
    for (int row = 0; row < 3; ++row)
        out[row] = m[row * 3] * v[0] + m[row * 3 + 1] * v[1] + m[row * 3 + 2] * v[2];
}

// 16,384 sRGB codes of linear values i / 16383, built once for the process.
const std::array<uint8_t, 16384> &srgbEncodeTable()
{
    static const std::array<uint8_t, 16384> table = [] {
        std::array<uint8_t, 16384> t{};
        for (int i = 0; i < 16384; ++i)
            t[i] = uint8_t(std::lround(clamp01(srgbEncode(i / 16383.0)) * 255.0));
        return t;
    }();
    return table;
}

// Position of an 8-bit component on a grid of `cells` cells: the cell and the fraction in it.
struct GridPosition {
    int cell;
    double fraction;
};

template <int Cells>
const std::array<GridPosition, 256> &gridPositions()
{
    static const std::array<GridPosition, 256> table = [] {
        std::array<GridPosition, 256> t{};
        for (int v = 0; v < 256; ++v) {
            const double p = double(v) * Cells / 255.0;
            const int cell = std::min(int(p), Cells - 1);
            t[v] = {cell, p - cell};
        }
        return t;
    }();
    return table;
}

// Orders dimensions by fraction, largest first; equal fractions keep their original order.
template <int N>
void orderByFraction(const double (&fractions)[N], int (&order)[N])
{
    for (int i = 0; i < N; ++i)
        order[i] = i;
    for (int i = 1; i < N; ++i) {
        const int dim = order[i];
        int j = i;
        while (j > 0 && fractions[order[j - 1]] < fractions[dim]) {
            order[j] = order[j - 1];
            --j;
        }
        order[j] = dim;
    }
}

} // namespace

double IccCurve::evaluate(double x) const
{
    x = clamp01(x);
    const double g = params[0], a = params[1], b = params[2], c = params[3], d = params[4], e = params[5],
                 f = params[6];
    switch (type) {
    case -1: {
        const qsizetype n = samples.size();
        if (n == 0)
            return x;
        if (n == 1)
            return samples[0];
        const double p = (n - 1) * x;
        const qsizetype i = qsizetype(p);
        if (i >= n - 1)
            return samples[n - 1];
        const double w = p - i;
        return samples[i] + w * (samples[i + 1] - samples[i]);
    }
    case 0: return std::pow(x, g);
    case 1: return x >= -b / a ? std::pow(a * x + b, g) : 0;
    case 2: return x >= -b / a ? std::pow(a * x + b, g) + c : c;
    case 3: return x >= d ? std::pow(a * x + b, g) : c * x;
    case 4: return x >= d ? std::pow(a * x + b, g) + e : c * x + f;
    default: return x;
    }
}

void xyzToLab(const double xyz[3], double lab[3])
{
    const double fx = labF(xyz[0] / kWhiteX), fy = labF(xyz[1] / kWhiteY), fz = labF(xyz[2] / kWhiteZ);
    lab[0] = 116 * fy - 16;
    lab[1] = 500 * (fx - fy);
    lab[2] = 200 * (fy - fz);
}

void labToXyz(const double lab[3], double xyz[3])
{
    const double fy = (lab[0] + 16) / 116;
    const double fx = fy + lab[1] / 500;
    const double fz = fy - lab[2] / 200;
    xyz[0] = labG(fx) * kWhiteX;
    xyz[1] = labG(fy) * kWhiteY;
    xyz[2] = labG(fz) * kWhiteZ;
}

double srgbDecode(double code)
{
    code = clamp01(code);
    return code <= 0.04045 ? code / 12.92 : std::pow((code + 0.055) / 1.055, 2.4);
}

double srgbEncode(double linear)
{
    if (!(linear > 0))
        return 0;
    if (linear >= 1)
        return 1;
    return linear <= 0.0031308 ? 12.92 * linear : 1.055 * std::pow(linear, 1 / 2.4) - 0.055;
}

void xyzToSrgb(const double xyz[3], double rgb[3])
{
    double linear[3];
    multiply(kXyzToSrgb, xyz, linear);
    for (int i = 0; i < 3; ++i)
        rgb[i] = srgbEncode(linear[i]);
}

void PsIccProfile::interpolateClut(const double *inputs, double *outputs) const
{
    for (int m = 0; m < outputCount; ++m)
        outputs[m] = 0;
    const int n = channelCount;
    if (clut.isEmpty() || gridPoints.size() != n || n < 1 || n > 4)
        return;
    qint64 cell[4];
    double frac[4];
    qint64 stride[4];
    for (int k = 0; k < n; ++k) {
        const int grid = gridPoints[k];
        const double p = (grid - 1) * clamp01(inputs[k]);
        qint64 i = qint64(p);
        if (i >= grid - 1)
            i = grid - 2;
        if (i < 0)
            i = 0;
        cell[k] = i;
        frac[k] = p - i;
    }
    stride[n - 1] = outputCount;
    for (int k = n - 2; k >= 0; --k)
        stride[k] = stride[k + 1] * gridPoints[k + 1];
    const qsizetype size = clut.size();
    if (n == 3 && !multilinearClut) {
        // Tetrahedral interpolation, as colour engines do for three inputs: the cell is cut
        // along its diagonal, and the four corners of the piece holding the point are reached
        // by stepping along the axes in the order of their fractions. On coarse grids (5 points
        // a side) it answers colours several levels apart from multilinear interpolation.
        int order[3] = {0, 1, 2};
        if (frac[order[0]] < frac[order[1]])
            std::swap(order[0], order[1]);
        if (frac[order[1]] < frac[order[2]])
            std::swap(order[1], order[2]);
        if (frac[order[0]] < frac[order[1]])
            std::swap(order[0], order[1]);
        const double weights[4] = {1 - frac[order[0]], frac[order[0]] - frac[order[1]], frac[order[1]] - frac[order[2]],
                                   frac[order[2]]};
        qint64 corner = cell[0] * stride[0] + cell[1] * stride[1] + cell[2] * stride[2];
        for (int v = 0; v < 4; ++v) {
            if (v > 0)
                corner += stride[order[v - 1]];
            if (weights[v] == 0)
                continue;
            for (int m = 0; m < outputCount; ++m) {
                const qint64 index = corner + m;
                if (index >= 0 && index < size)
                    outputs[m] += weights[v] * clut[index];
            }
        }
        return;
    }
    for (int corner = 0; corner < (1 << n); ++corner) {
        double weight = 1;
        qint64 base = 0;
        for (int k = 0; k < n; ++k) {
            const int bit = (corner >> k) & 1;
            weight *= bit ? frac[k] : 1 - frac[k];
            base += (cell[k] + bit) * stride[k];
        }
        if (weight == 0)
            continue;
        for (int m = 0; m < outputCount; ++m) {
            const qint64 index = base + m;
            if (index >= 0 && index < size)
                outputs[m] += weight * clut[index];
        }
    }
}

bool PsIccProfile::toLab(const double *device, double lab[3]) const
{
    const int n = std::clamp(channelCount, 1, 4);
    double v[4] = {0, 0, 0, 0};
    const bool curves = inputCurves.size() == n;
    for (int i = 0; i < n; ++i)
        v[i] = curves ? inputCurves[i].evaluate(device[i]) : clamp01(device[i]);

    if (isMatrixTrc) {
        if (n == 1 && grayCurveIsLightness) {
            lab[0] = 100 * v[0];
            lab[1] = lab[2] = 0;
            return true;
        }
        double xyz[3];
        if (n == 1) {
            xyz[0] = kWhiteX * v[0];
            xyz[1] = kWhiteY * v[0];
            xyz[2] = kWhiteZ * v[0];
        } else {
            multiply(matrix.data(), v, xyz);
        }
        xyzToLab(xyz, lab);
        return true;
    }

    double w[4] = {0, 0, 0, 0};
    if (!clut.isEmpty())
        interpolateClut(v, w);
    else if (n >= 3)
        std::copy(v, v + 3, w);
    if (middleCurves.size() == 3)
        for (int i = 0; i < 3; ++i)
            w[i] = middleCurves[i].evaluate(w[i]);
    if (hasMatrix) {
        double t[3];
        multiply(matrix.data(), w, t);
        for (int i = 0; i < 3; ++i)
            w[i] = t[i] + matrixOffset[i];
    }
    if (outputCurves.size() == 3)
        for (int i = 0; i < 3; ++i)
            w[i] = outputCurves[i].evaluate(w[i]);

    if (pcsIsLab) {
        const double scale = isLutAtoB || isLut8 ? 1.0 : 257.0 / 256.0;
        lab[0] = 100 * w[0] * scale;
        lab[1] = 255 * w[1] * scale - 128;
        lab[2] = 255 * w[2] * scale - 128;
    } else {
        const double xyz[3] = {w[0] * 65535.0 / 32768.0, w[1] * 65535.0 / 32768.0, w[2] * 65535.0 / 32768.0};
        xyzToLab(xyz, lab);
    }
    return true;
}

void PsIccProfile::compensateBlackPoint(double xyz[3]) const
{
    const double bx = blackPointXyz[0], by = blackPointXyz[1], bz = blackPointXyz[2];
    xyz[0] = (xyz[0] - bx) * kWhiteX / (kWhiteX - bx);
    xyz[1] = (xyz[1] - by) / (kWhiteY - by);
    xyz[2] = (xyz[2] - bz) * kWhiteZ / (kWhiteZ - bz);
}

bool PsIccProfile::toSrgb(const double *device, double rgb[3]) const
{
    double lab[3], xyz[3];
    toLab(device, lab);
    labToXyz(lab, xyz);
    if (blackPointCompensation)
        compensateBlackPoint(xyz);
    xyzToSrgb(xyz, rgb);
    return true;
}

void PsIccProfile::evalOutputPipeline(const double pcs[3], double *outputs) const
{
    for (int m = 0; m < outputCount; ++m)
        outputs[m] = 0;
    double v[3] = {pcs[0], pcs[1], pcs[2]};
    // The matrix of a lut8 or lut16 table on XYZ input comes before its input curves.
    if (!isLutBtoA && hasMatrix) {
        double t[3];
        multiply(matrix.data(), v, t);
        std::copy(t, t + 3, v);
    }
    const bool curves = inputCurves.size() == 3;
    for (int i = 0; i < 3; ++i)
        v[i] = curves ? inputCurves[i].evaluate(v[i]) : clamp01(v[i]);
    if (isLutBtoA) {
        if (hasMatrix) {
            double t[3];
            multiply(matrix.data(), v, t);
            for (int i = 0; i < 3; ++i)
                v[i] = clamp01(t[i] + matrixOffset[i]);
        }
        if (middleCurves.size() == 3)
            for (int i = 0; i < 3; ++i)
                v[i] = middleCurves[i].evaluate(v[i]);
    }
    interpolateClut(v, outputs);
    if (outputCurves.size() == outputCount)
        for (int m = 0; m < outputCount; ++m)
            outputs[m] = outputCurves[m].evaluate(outputs[m]);
}

void PsIccProfile::xyzToDevice(const double xyzIn[3], double device[4], bool compensate) const
{
    for (int i = 0; i < 4; ++i)
        device[i] = 0;
    if (!outputTable)
        return;
    double xyz[3] = {xyzIn[0], xyzIn[1], xyzIn[2]};
    if (compensate && blackPointCompensation) {
        const double bx = blackPointXyz[0], by = blackPointXyz[1], bz = blackPointXyz[2];
        xyz[0] = xyz[0] * (kWhiteX - bx) / kWhiteX + bx;
        xyz[1] = (1 - by) * xyz[1] + by;
        xyz[2] = (kWhiteZ - bz) * xyz[2] / kWhiteZ + bz;
    }
    double pcs[3];
    if (!outputTable->pcsIsLab) {
        // XYZ in the ICC encoding: 1.0 is the code 32768 of 65535.
        for (int i = 0; i < 3; ++i)
            pcs[i] = xyz[i] * 32768.0 / 65535.0;
    } else {
        double lab[3];
        xyzToLab(xyz, lab);
        if (outputLabFullScale) {
            pcs[0] = lab[0] / 100;
            pcs[1] = (lab[1] + 128) / 255;
            pcs[2] = (lab[2] + 128) / 255;
        } else {
            pcs[0] = lab[0] * 65280.0 / 65535.0 / 100;
            pcs[1] = (lab[1] + 128) * 256.0 / 65535.0;
            pcs[2] = (lab[2] + 128) * 256.0 / 65535.0;
        }
    }
    for (double &p : pcs)
        p = clamp01(p);
    // An output table always has four outputs (the readers insist on it).
    double out[4] = {0, 0, 0, 0};
    outputTable->evalOutputPipeline(pcs, out);
    for (int i = 0; i < 4; ++i)
        device[i] = clamp01(out[i]);
}

void PsIccProfile::srgbToDevice(const double rgb[3], double device[4]) const
{
    const double linear[3] = {srgbDecode(rgb[0]), srgbDecode(rgb[1]), srgbDecode(rgb[2])};
    double xyz[3];
    multiply(kSrgbToXyz, linear, xyz);
    xyzToDevice(xyz, device, true);
}

void PsIccProfile::labToDevice(const double lab[3], double device[4]) const
{
    double xyz[3];
    labToXyz(lab, xyz);
    xyzToDevice(xyz, device, true);
}

const LazyNodeGrid<float, 3> &PsIccProfile::labGrid() const
{
    std::call_once(labGridOnce, [this] {
        cmykLabGrid = std::make_unique<LazyNodeGrid<float, 3>>(kLabGridSide * kLabGridSide * kLabGridSide
                                                               * kLabGridSide);
    });
    return *cmykLabGrid;
}

namespace {

constexpr int kLabStrides[4] = {4913, 289, 17, 1};

} // namespace

template <typename NodeAt>
QRgb PsIccProfile::cmykThroughLabGrid(int c, int m, int y, int k, NodeAt &&nodeAt) const
{
    const int codes[4] = {c, m, y, k};
    int cells[4];
    double fractions[4];
    const std::array<GridPosition, 256> &positions = gridPositions<16>();
    for (int i = 0; i < 4; ++i) {
        const GridPosition &at = positions[codes[i] & 0xff];
        cells[i] = at.cell;
        fractions[i] = at.fraction;
    }
    int order[4];
    orderByFraction(fractions, order);

    int node = cells[0] * kLabStrides[0] + cells[1] * kLabStrides[1] + cells[2] * kLabStrides[2]
               + cells[3] * kLabStrides[3];
    float scratch[3];
    const float *values = nodeAt(node, scratch);
    double lab[3];
    double weight = 1 - fractions[order[0]];
    for (int ch = 0; ch < 3; ++ch)
        lab[ch] = weight * values[ch];
    for (int step = 0; step < 4; ++step) {
        node += kLabStrides[order[step]];
        weight = fractions[order[step]] - (step < 3 ? fractions[order[step + 1]] : 0.0);
        values = nodeAt(node, scratch);
        for (int ch = 0; ch < 3; ++ch)
            lab[ch] += weight * values[ch];
    }

    double xyz[3];
    labToXyz(lab, xyz);
    if (blackPointCompensation)
        compensateBlackPoint(xyz);
    double linear[3];
    multiply(kXyzToSrgb, xyz, linear);
    const std::array<uint8_t, 16384> &encode = srgbEncodeTable();
    int rgb[3];
    for (int i = 0; i < 3; ++i)
        rgb[i] = encode[std::lround(clamp01(linear[i]) * 16383.0)];
    return qRgb(rgb[0], rgb[1], rgb[2]);
}

void PsIccProfile::fillLabNode(qsizetype index, float *out) const
{
    // A node's Lab: the device values of its place on the grid through the profile.
    double device[4];
    for (int i = 0; i < 4; ++i)
        device[i] = (index / kLabStrides[i]) % kLabGridSide / 16.0;
    double lab[3];
    toLab(device, lab);
    for (int ch = 0; ch < 3; ++ch)
        out[ch] = float(lab[ch]);
}

QRgb PsIccProfile::cmykToRgb(int c, int m, int y, int k) const
{
    const LazyNodeGrid<float, 3> &grid = labGrid();
    if (const float *whole = grid.filled())
        return cmykThroughLabGrid(c, m, y, k, [whole](qsizetype index, float *) { return whole + index * 3; });
    const auto fill = [this](qsizetype index, float *out) { fillLabNode(index, out); };
    return cmykThroughLabGrid(
        c, m, y, k, [&grid, &fill](qsizetype index, float *scratch) { return grid.node(index, scratch, fill); });
}

void PsIccProfile::cmykToRgbRow(const uint8_t *cmyk, QRgb *rgb, qsizetype pixels) const
{
    const LazyNodeGrid<float, 3> &grid = labGrid();
    const auto fill = [this](qsizetype index, float *out) { fillLabNode(index, out); };
    const auto convert = [&](auto &&nodeAt) {
        for (qsizetype i = 0; i < pixels; ++i, cmyk += 4) {
            // Runs of one colour are common in images; the previous pixel's result is reused.
            if (i > 0 && std::memcmp(cmyk, cmyk - 4, 4) == 0) {
                rgb[i] = rgb[i - 1];
                continue;
            }
            rgb[i] = cmykThroughLabGrid(cmyk[0], cmyk[1], cmyk[2], cmyk[3], nodeAt);
        }
    };
    // Enough pixels (this call's and the ones before) fill the grid once; from then on the
    // conversion reads it without a check a node.
    const float *whole = grid.filled();
    if (!whole && grid.countPixels(pixels))
        whole = grid.fillAll(fill);
    if (whole)
        convert([whole](qsizetype index, float *) { return whole + index * 3; });
    else
        convert([&grid, &fill](qsizetype index, float *scratch) { return grid.node(index, scratch, fill); });
}

const LazyNodeGrid<uint16_t, 4> &PsIccProfile::rgbGrid() const
{
    std::call_once(rgbGridOnce, [this] {
        rgbCmykGrid = std::make_unique<LazyNodeGrid<uint16_t, 4>>(kRgbGridSide * kRgbGridSide * kRgbGridSide);
    });
    return *rgbCmykGrid;
}

namespace {

// Where an 8-bit component falls on the RGB grid (32 cells a side): the first node of its
// cell, already multiplied by the dimension's stride, and its distance into the cell in
// 255ths. Components map to the grid as v * 32 / 255, so the distance is always a whole number
// of 255ths and the weights below are exact integers.
struct RgbGridStep {
    int32_t offset[3][256];
    int32_t fraction[256];
};

constexpr int32_t kStrideR = 1089, kStrideG = 33, kStrideB = 1;

const RgbGridStep &rgbGridSteps()
{
    static const RgbGridStep table = [] {
        RgbGridStep t{};
        static constexpr int strides[3] = {kStrideR, kStrideG, kStrideB};
        for (int v = 0; v < 256; ++v) {
            const int cell = std::min(v * 32 / 255, 31);
            t.fraction[v] = v * 32 - cell * 255;
            for (int d = 0; d < 3; ++d)
                t.offset[d][v] = cell * strides[d];
        }
        return t;
    }();
    return table;
}

// The tetrahedron of a cell that a point lies in, by how its three fractions compare (bit 0:
// r >= g, bit 1: r >= b, bit 2: g >= b): the dimensions from the largest fraction down (equal
// ones in r, g, b order) and the node offsets of the second and third corner from the first.
// The fourth corner is always the cell's far corner.
struct Tetrahedron {
    int8_t first, second, third;
    int32_t corner1, corner2;
};

constexpr Tetrahedron kTetrahedra[8] = {
    {2, 1, 0, kStrideB, kStrideB + kStrideG}, // b > g > r
    {2, 0, 1, kStrideB, kStrideB + kStrideR}, // b > r >= g
    {0, 1, 2, kStrideR, kStrideR + kStrideG}, // unreachable (g > r >= b > g)
    {0, 2, 1, kStrideR, kStrideR + kStrideB}, // r >= b > g
    {1, 2, 0, kStrideG, kStrideG + kStrideB}, // g >= b > r
    {2, 0, 1, kStrideB, kStrideB + kStrideR}, // unreachable (r >= g, g >= b, b > r)
    {1, 0, 2, kStrideG, kStrideG + kStrideR}, // g > r >= b
    {0, 1, 2, kStrideR, kStrideR + kStrideG}, // r >= g >= b
};

// The linear values of the grid's positions along an axis, sRGB codes i / 32.
const std::array<double, kRgbGridSide> &rgbGridLinear()
{
    static const std::array<double, kRgbGridSide> table = [] {
        std::array<double, kRgbGridSide> t{};
        for (int i = 0; i < kRgbGridSide; ++i)
            t[i] = srgbDecode(i / 32.0);
        return t;
    }();
    return table;
}

constexpr int32_t kFarCorner = kStrideR + kStrideG + kStrideB;

// A device value as the RGB grid holds it: in 65536ths, 1.0 held as 65535. With weights in
// 255ths that add up to 255, the weighted sum of four such values is the interpolated code
// times 65536, at most 255 * 65535, so it fits 32 bits and needs no clamp.
uint16_t rgbGridValue(double device)
{
    return uint16_t(std::min(std::lround(clamp01(device) * 65536.0), 65535L));
}

// One pixel's four codes from the four corners of its tetrahedron and their weights (whole
// 255ths, adding up to 255): the weighted sum of the node values is the code times 65536,
// rounded by adding half. Integer arithmetic, so the vector form answers exactly as the plain one.
inline void interpolateCorners(const uint16_t *n0, const uint16_t *n1, const uint16_t *n2, const uint16_t *n3,
                               int32_t w0, int32_t w1, int32_t w2, int32_t w3, uint8_t *cmyk)
{
#if TESK_ICC_SSE2
    // Node values interleaved corner by corner, less 32768 so that they fit the signed 16 bits
    // of the multiply-add; the weights' sum of 255 times 32768 is added back with the half.
    const __m128i bias = _mm_set1_epi16(int16_t(-32768));
    const __m128i pair01 = _mm_xor_si128(_mm_unpacklo_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(n0)),
                                                            _mm_loadl_epi64(reinterpret_cast<const __m128i *>(n1))),
                                         bias);
    const __m128i pair23 = _mm_xor_si128(_mm_unpacklo_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(n2)),
                                                            _mm_loadl_epi64(reinterpret_cast<const __m128i *>(n3))),
                                         bias);
    __m128i sum = _mm_add_epi32(_mm_madd_epi16(pair01, _mm_set1_epi32(w0 | w1 << 16)),
                                _mm_madd_epi16(pair23, _mm_set1_epi32(w2 | w3 << 16)));
    sum = _mm_srli_epi32(_mm_add_epi32(sum, _mm_set1_epi32(255 * 32768 + 32768)), 16);
    sum = _mm_packs_epi32(sum, sum);
    const int32_t codes = _mm_cvtsi128_si32(_mm_packus_epi16(sum, sum));
    std::memcpy(cmyk, &codes, 4);
#else
    for (int ch = 0; ch < 4; ++ch)
        cmyk[ch] = uint8_t((w0 * n0[ch] + w1 * n1[ch] + w2 * n2[ch] + w3 * n3[ch] + 32768) >> 16);
#endif
}

// Converts a row through the RGB grid by tetrahedral interpolation; nodeAt(index, scratch)
// gives the four values of a node.
template <typename NodeAt>
void rgbRowThroughGrid(const uint8_t *rgb, uint8_t *cmyk, qsizetype pixels, NodeAt &&nodeAt)
{
    const RgbGridStep &steps = rgbGridSteps();
    for (qsizetype i = 0; i < pixels; ++i, rgb += 3, cmyk += 4) {
        // Runs of one colour are common in images; the previous pixel's result is reused.
        if (i > 0 && rgb[0] == rgb[-3] && rgb[1] == rgb[-2] && rgb[2] == rgb[-1]) {
            std::memcpy(cmyk, cmyk - 4, 4);
            continue;
        }
        const int32_t f[3] = {steps.fraction[rgb[0]], steps.fraction[rgb[1]], steps.fraction[rgb[2]]};
        const Tetrahedron &t = kTetrahedra[int(f[0] >= f[1]) | int(f[0] >= f[2]) << 1 | int(f[1] >= f[2]) << 2];
        const int32_t first = steps.offset[0][rgb[0]] + steps.offset[1][rgb[1]] + steps.offset[2][rgb[2]];
        uint16_t scratch[4][4];
        interpolateCorners(nodeAt(first, scratch[0]), nodeAt(first + t.corner1, scratch[1]),
                           nodeAt(first + t.corner2, scratch[2]), nodeAt(first + kFarCorner, scratch[3]),
                           255 - f[t.first], f[t.first] - f[t.second], f[t.second] - f[t.third], f[t.third], cmyk);
    }
}

} // namespace

void PsIccProfile::rgbToCmyk(uint8_t r, uint8_t g, uint8_t b, uint8_t cmyk[4]) const
{
    rgbToCmykRow(std::array<uint8_t, 3>{r, g, b}.data(), cmyk, 1);
}

void PsIccProfile::rgbToCmykRow(const uint8_t *rgb, uint8_t *cmyk, qsizetype pixels) const
{
    if (!outputTable) {
        for (qsizetype i = 0; i < pixels; ++i, rgb += 3, cmyk += 4) {
            cmyk[0] = cmyk[1] = cmyk[2] = 0;
            cmyk[3] = uint8_t(255 - (30 * rgb[0] + 59 * rgb[1] + 11 * rgb[2]) / 100);
        }
        return;
    }
    const LazyNodeGrid<uint16_t, 4> &grid = rgbGrid();
    // A node's device values: its place on the grid, as sRGB, through the output table (as
    // srgbToDevice, with the grid positions decoded once).
    const auto fill = [this](qsizetype index, uint16_t *out) {
        const std::array<double, kRgbGridSide> &decoded = rgbGridLinear();
        const double linear[3] = {decoded[index / (kRgbGridSide * kRgbGridSide)],
                                  decoded[index / kRgbGridSide % kRgbGridSide], decoded[index % kRgbGridSide]};
        double xyz[3], device[4];
        multiply(kSrgbToXyz, linear, xyz);
        xyzToDevice(xyz, device, true);
        for (int ch = 0; ch < 4; ++ch)
            out[ch] = rgbGridValue(device[ch]);
    };
    // Enough pixels (this call's and the ones before) fill the grid once; from then on the
    // conversion reads it without a check a node.
    const uint16_t *whole = grid.filled();
    if (!whole && grid.countPixels(pixels))
        whole = grid.fillAll(fill);
    if (whole)
        rgbRowThroughGrid(rgb, cmyk, pixels, [whole](qsizetype index, uint16_t *) { return whole + index * 4; });
    else
        rgbRowThroughGrid(rgb, cmyk, pixels, [&grid, &fill](qsizetype index, uint16_t *scratch) {
            return grid.node(index, scratch, fill);
        });
}

bool PsIccProfile::isSrgbEquivalent() const
{
    if (!isMatrixTrc || channelCount != 3 || inputCurves.size() != 3)
        return false;
    for (int i = 0; i < 9; ++i)
        if (!(std::abs(matrix[i] - kSrgbColourants[i]) <= 0.003))
            return false;
    for (const IccCurve &curve : inputCurves)
        for (double x : {0.02, 0.2, 0.5, 0.8})
            if (!(std::abs(curve.evaluate(x) - srgbDecode(x)) <= 0.006))
                return false;
    return true;
}

} // namespace teskpdf
