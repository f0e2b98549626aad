// ICC profiles: reading a profile into an evaluable pipeline, and the colour conversions
// that run through it (device values to Lab and sRGB, CMYK to screen colours, sRGB and Lab
// back to the device values of a CMYK output profile).
//
// Reading accepts gray, RGB and CMYK profiles with a Lab or XYZ connection space whose forward
// table is a lut8, lut16 or lutAtoB tag, and gray and RGB matrix/TRC profiles. CMYK printer
// profiles also get an output table (lut8, lut16 or lutBtoA); with an XYZ connection space it
// takes XYZ, which Lab is turned into first.
// Conversions never report errors: inputs are clamped and missing stages are skipped.
#pragma once

#include "engine/devices/icc/lazy_grid.h"

#include <QByteArray>
#include <QList>
#include <QRgb>

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>

namespace teskpdf {

// One tone curve: a sampled table (type -1) or a parametric function (types 0 to 4).
struct IccCurve {
    QList<double> samples;          // table entries normalised to 0..1
    int32_t type = -1;              // -1 sampled, 0..4 parametric
    std::array<double, 7> params{}; // g a b c d e f; unused ones stay 0

    // x is clamped to 0..1 first. An empty table is the identity; the result of a
    // parametric curve is not clamped.
    double evaluate(double x) const;
};

class PsIccProfile {
public:
    PsIccProfile() = default;
    PsIccProfile(const PsIccProfile &) = delete;
    PsIccProfile &operator=(const PsIccProfile &) = delete;

    // A new profile read from the bytes, or null when they cannot be used. Nothing is logged.
    // Callers put the result into a std::shared_ptr at once.
    static std::unique_ptr<PsIccProfile> fromData(const QByteArray &bytes);

    // Reads the bytes into this (default-constructed) object; false when they cannot be used.
    bool parse(const QByteArray &bytes);

    // Device values (channelCount of them, 0..1) to Lab. Always true.
    bool toLab(const double *device, double lab[3]) const;
    // Device values to sRGB codes 0..1, with black-point compensation when it is on. Always true.
    bool toSrgb(const double *device, double rgb[3]) const;
    // 8-bit CMYK (low 8 bits of each argument) to an opaque screen colour through the Lab grid.
    // Meant for CMYK profiles.
    QRgb cmykToRgb(int c, int m, int y, int k) const;
    // The same for a row of pixels: 4 bytes each in, one colour each out. Rows of images: once
    // their pixels are many, the grid is filled whole and read without checks.
    void cmykToRgbRow(const uint8_t *cmyk, QRgb *rgb, qsizetype pixels) const;
    // 8-bit RGB to 8-bit CMYK through the RGB grid; without an output table by the gray formula.
    void rgbToCmyk(uint8_t r, uint8_t g, uint8_t b, uint8_t cmyk[4]) const;
    // The same for a row of pixels: 3 bytes each in, 4 bytes each out (the areas do not overlap).
    // Once the pixels converted are many, the grid is filled whole and read without checks.
    void rgbToCmykRow(const uint8_t *rgb, uint8_t *cmyk, qsizetype pixels) const;
    // sRGB codes 0..1 to the four device values of the output table; zeros without one.
    void srgbToDevice(const double rgb[3], double device[4]) const;
    // Lab to the four device values of the output table; zeros without one.
    void labToDevice(const double lab[3], double device[4]) const;
    // True for an RGB matrix/TRC profile whose colourants and curves match sRGB.
    bool isSrgbEquivalent() const;

    // Interpolation of the CLUT: tetrahedral for three inputs unless multilinearClut is set,
    // else multilinear over all corners; outputs get outputCount values.
    void interpolateClut(const double *inputs, double *outputs) const;
    // The output pipeline of a table read from a lutBtoA, lut8 or lut16 tag: three PCS inputs,
    // outputCount outputs.
    void evalOutputPipeline(const double pcs[3], double *outputs) const;
    // XYZ (D50) to the four device values of the output table; with compensate, the black-point
    // compensation of the profile is undone first.
    void xyzToDevice(const double xyz[3], double device[4], bool compensate) const;

    // Read after parsing. Only the two grids are made later, each once under its flag; their
    // nodes are worked out as conversions first need them.
    mutable std::once_flag labGridOnce;
    mutable std::unique_ptr<LazyNodeGrid<float, 3>> cmykLabGrid; // 17^4 nodes x (L*, a*, b*)
    std::shared_ptr<PsIccProfile> outputTable;                   // PCS to device; CMYK printer profiles only
    bool outputLabFullScale = false;                             // output table takes full-range Lab codes
    mutable std::once_flag rgbGridOnce;
    // 33^3 nodes x (C, M, Y, K), each in 65536ths (1.0 held as 65535).
    mutable std::unique_ptr<LazyNodeGrid<uint16_t, 4>> rgbCmykGrid;
    int32_t channelCount = 4;
    int32_t outputCount = 3;
    bool pcsIsLab = true;
    bool isLutAtoB = false;
    bool isLut8 = false;
    QList<IccCurve> inputCurves;
    QList<IccCurve> middleCurves;
    QList<IccCurve> outputCurves;
    bool hasMatrix = false;
    std::array<double, 9> matrix{1, 0, 0, 0, 1, 0, 0, 0, 1}; // row-major
    std::array<double, 3> matrixOffset{};
    QList<int32_t> gridPoints;
    QList<double> clut; // normalised entries, last input fastest
    bool blackPointCompensation = false;
    std::array<double, 3> blackPointLab{};
    std::array<double, 3> blackPointXyz{};
    bool isMatrixTrc = false;
    bool isLutBtoA = false;
    // Multilinear interpolation also for three inputs: set for output tables that take Lab,
    // which colour engines (LittleCMS among them) interpolate so.
    bool multilinearClut = false;
    // A gray tone-curve profile whose header names a Lab connection space: its curve gives
    // L* / 100 (a* = b* = 0) rather than luminance, as the ICC format defines for that case.
    bool grayCurveIsLightness = false;

    // Table readers on the bytes of one tag; false when the tag cannot be used.
    bool readLut(const QByteArray &tag, int expectedOutputs);
    bool readLutAtoB(const QByteArray &tag);
    bool readLutBtoA(const QByteArray &tag, int expectedOutputs);
    // Tone curves and colourants of a matrix/TRC profile, from the whole profile.
    bool readMatrixTrc(const QByteArray &bytes);
    // Finds and reads the output table of a CMYK printer profile (its pcsIsLab tells the
    // connection space it takes).
    void loadOutputTable(const QByteArray &bytes);
    // Sets the black point and whether it is compensated, from the perceptual output table of
    // a printer profile or else from the device's darkest colour.
    void detectBlackPoint(const QByteArray &bytes);

private:
    // Offset and size of the tag the output table was read from.
    std::pair<qint64, qint64> outputTableTag{0, 0};

    const LazyNodeGrid<float, 3> &labGrid() const;
    void fillLabNode(qsizetype index, float *out) const;
    template <typename NodeAt>
    QRgb cmykThroughLabGrid(int c, int m, int y, int k, NodeAt &&nodeAt) const;
    const LazyNodeGrid<uint16_t, 4> &rgbGrid() const;
    void compensateBlackPoint(double xyz[3]) const;
};

// Colour maths on the D50 connection space.
void xyzToLab(const double xyz[3], double lab[3]);
void labToXyz(const double lab[3], double xyz[3]);
// XYZ to sRGB codes, each clamped to 0..1.
void xyzToSrgb(const double xyz[3], double rgb[3]);
// sRGB decoding of a code (clamped to 0..1) to a linear value, and encoding back.
double srgbDecode(double code);
double srgbEncode(double linear);

// Tag-table readers on whole profile bytes (big-endian; 0 past the end of the data).
int readBe16(const QByteArray &bytes, qint64 offset);
int32_t readBe32(const QByteArray &bytes, qint64 offset);
// Offset of the data of the first tag with this signature, or 0 when it is missing or does
// not lie inside the data.
qint64 findIccTag(const QByteArray &bytes, const char *signature);
// The three numbers of an "XYZ " tag; false when the tag is missing or too short.
bool readXyzTag(const QByteArray &bytes, const char *signature, double xyz[3]);
// One "curv" or "para" curve at the offset; consumed is the number of bytes it took.
bool readIccCurve(const QByteArray &bytes, qint64 offset, IccCurve &curve, qint64 &consumed);
// count curves one after the other from the offset; an offset of 0 or below gives none.
bool readIccCurves(const QByteArray &bytes, qint64 offset, int count, QList<IccCurve> &curves);

} // namespace teskpdf
