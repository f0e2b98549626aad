// PDF/PostScript functions: sampled (type 0), exponential (type 2), stitching (type 3) and
// calculator (type 4, calc_function.h) functions built from function dictionaries and streams.
//
// Nothing is validated when a function is built: missing or malformed entries take the
// defaults of the evaluation rules, and evaluation never fails. Where a rule below says the
// function returns at once, the outputs keep what the caller put there.
#pragma once

#include "engine/cos/cos_obj.h"

#include <QByteArray>
#include <QList>

#include <cstdint>
#include <memory>

namespace teskpdf {

class PdiDocument;

class PsFunction {
public:
    virtual ~PsFunction();

    // Writes up to nOut outputs from nIn inputs. The caller owns both arrays and decides nOut.
    virtual void evaluate(const double *inputs, int nIn, double *outputs, int nOut) const = 0;

    // Clamps output j to the pair range[2j], range[2j + 1] (in sorted order) while both exist.
    void clipToRange(double *outputs, int nOut) const;

    QList<double> domain; // as read: pairs of bounds, possibly empty or of odd length
    QList<double> range;
};

// FunctionType 2: c0 + x^n (c1 - c0) for each output.
class ExpFunction : public PsFunction {
public:
    void evaluate(const double *inputs, int nIn, double *outputs, int nOut) const override;

    QList<double> c0{0};
    QList<double> c1{1};
    double n = 1;
};

// FunctionType 3: one of several one-input functions chosen by the bounds.
class StitchFunction : public PsFunction {
public:
    void evaluate(const double *inputs, int nIn, double *outputs, int nOut) const override;

    QList<std::shared_ptr<PsFunction>> functions; // an entry may be null: it produces nothing
    QList<double> bounds;
    QList<double> encode;
};

// FunctionType 0: a table of samples, interpolated linearly between the grid points around the
// inputs (multilinearly over up to eight inputs that fall between grid lines; further ones take
// the nearest grid line).
class SampledFunction : public PsFunction {
public:
    void evaluate(const double *inputs, int nIn, double *outputs, int nOut) const override;

    // Sample of output k at grid index j, normalised to 0..1; 0 outside the data (also for
    // negative indices) and for bit depths other than 1, 2, 4, 8, 12, 16, 24 and 32.
    double sample(qint64 j, int k) const;

    QList<int32_t> size;
    int32_t bitsPerSample = 8;
    QList<double> encode;
    QList<double> decode;
    QByteArray samples;
    int32_t outputCount = 0; // half the length of range
};

// Builds a function from a dictionary or stream (given directly or by reference; sample data
// and calculator programs are read only through a reference). Null for values that are no
// dictionary, for unknown FunctionTypes and for stitching functions nested more than 16 deep.
// PdfException from resolving or decoding passes through. doc may be null: then nothing is
// resolved and there is no stream data.
std::unique_ptr<PsFunction> createFunction(PdiDocument *doc, const CosObj &object);

// The numbers of an array value (resolved, as are its elements): a real gives its value, any
// other kind its integer field. Anything but an array gives an empty list.
QList<double> readNumberArray(PdiDocument *doc, const CosObj &value);

// Number conversions that never meet undefined behaviour: truncation towards zero, NaN gives 0
// and values beyond the range give its nearest end.
int32_t toInt32(double v);
int64_t toInt64(double v);

} // namespace teskpdf
