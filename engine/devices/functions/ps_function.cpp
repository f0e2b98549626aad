#include "engine/devices/functions/ps_function.h"

#include "engine/cos/cos_read.h"
#include "engine/cos/depth_scope.h"
#include "engine/cos/pdi_document.h"
#include "engine/devices/functions/calc_function.h"

#include <QHash>
#include <QPair>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace teskpdf {
namespace {

constexpr int kMaxStitchingDepth = 16;

// Nesting of stitching functions under construction on this thread.
thread_local int stitchingDepth = 0;

// Sub-functions built by reference during one outermost construction, keyed by object number
// and nesting depth. A shared sub-function is then built once per depth instead of once per
// path to it, so a graph that refers to itself many times cannot make the work exponential.
// At the same depth the same object always gives the same function, so sharing it changes
// nothing in the result.
using FunctionMemo = QHash<QPair<int, int>, std::shared_ptr<PsFunction>>;
thread_local FunctionMemo *activeMemo = nullptr;

// x clamped to the interval between a and b in sorted order; NaN gives the lower end.
double clampSorted(double x, double a, double b)
{
    const double lo = std::min(a, b), hi = std::max(a, b);
    if (!(x >= lo))
        return lo;
    return x > hi ? hi : x;
}

double at(const QList<double> &list, qsizetype i, double fallback)
{
    return i >= 0 && i < list.size() ? list[i] : fallback;
}

std::shared_ptr<PsFunction> subFunction(PdiDocument *doc, const CosObj &element)
{
    if (element.kind != CosObj::Reference || !activeMemo)
        return std::shared_ptr<PsFunction>(createFunction(doc, element));
    const QPair<int, int> key(int(element.intValue), stitchingDepth);
    const auto found = activeMemo->constFind(key);
    if (found != activeMemo->constEnd())
        return found.value();
    std::shared_ptr<PsFunction> function(createFunction(doc, element));
    activeMemo->insert(key, function);
    return function;
}

std::unique_ptr<PsFunction> buildFunction(PdiDocument *doc, const CosObj &object)
{
    const CosObj dict = resolveOrCopy(doc, object);
    if (dict.kind != CosObj::Dictionary)
        return nullptr;
    const auto entry = [&](const char *key) { return entryOf(doc, dict, key); };
    const int objNum = object.kind == CosObj::Reference ? int(object.intValue) : 0;
    const qint64 type = entry("FunctionType").toInteger();

    std::unique_ptr<PsFunction> function;
    if (type == 2) {
        auto exp = std::make_unique<ExpFunction>();
        const QList<double> c0 = readNumberArray(doc, dict.dictValue("C0"));
        const QList<double> c1 = readNumberArray(doc, dict.dictValue("C1"));
        if (!c0.isEmpty())
            exp->c0 = c0;
        if (!c1.isEmpty())
            exp->c1 = c1;
        const double n = entry("N").toDouble();
        exp->n = n == 0 ? 1 : n;
        function = std::move(exp);
    } else if (type == 3) {
        if (stitchingDepth >= kMaxStitchingDepth)
            return nullptr;
        const DepthScope guard(stitchingDepth);
        auto stitch = std::make_unique<StitchFunction>();
        const CosObj functions = entry("Functions");
        if (functions.kind == CosObj::Array && functions.arrayData) {
            // Elements are taken one by one from a copy, so the list cannot change under us.
            const CosArray elements = *functions.arrayData;
            for (const CosObj &element : elements)
                stitch->functions.append(subFunction(doc, element));
        }
        stitch->bounds = readNumberArray(doc, dict.dictValue("Bounds"));
        stitch->encode = readNumberArray(doc, dict.dictValue("Encode"));
        function = std::move(stitch);
    } else if (type == 4) {
        auto calc = std::make_unique<CalcFunction>();
        if (objNum > 0 && doc)
            calc->program = parseCalculatorProgram(doc->streamData(objNum));
        function = std::move(calc);
    } else if (type == 0) {
        auto sampled = std::make_unique<SampledFunction>();
        for (double s : readNumberArray(doc, dict.dictValue("Size")))
            sampled->size.append(toInt32(s));
        const int32_t bits = toInt32(entry("BitsPerSample").toDouble());
        sampled->bitsPerSample = bits < 1 ? 8 : bits;
        sampled->encode = readNumberArray(doc, dict.dictValue("Encode"));
        sampled->decode = readNumberArray(doc, dict.dictValue("Decode"));
        if (objNum > 0 && doc)
            sampled->samples = doc->streamData(objNum);
        function = std::move(sampled);
    } else {
        return nullptr;
    }

    function->domain = readNumberArray(doc, dict.dictValue("Domain"));
    function->range = readNumberArray(doc, dict.dictValue("Range"));
    if (auto *sampled = dynamic_cast<SampledFunction *>(function.get())) {
        sampled->outputCount = int32_t(
            std::min<qsizetype>(sampled->range.size() / 2, std::numeric_limits<int32_t>::max()));
        if (sampled->encode.isEmpty())
            for (int32_t s : sampled->size)
                sampled->encode << 0.0 << double(s) - 1;
    }
    return function;
}

} // namespace

int32_t toInt32(double v)
{
    if (!(v == v))
        return 0;
    if (v >= 2147483647.0)
        return std::numeric_limits<int32_t>::max();
    if (v <= -2147483648.0)
        return std::numeric_limits<int32_t>::min();
    return int32_t(v);
}

int64_t toInt64(double v)
{
    if (!(v == v))
        return 0;
    if (v >= 9223372036854775807.0)
        return std::numeric_limits<int64_t>::max();
    if (v <= -9223372036854775808.0)
        return std::numeric_limits<int64_t>::min();
    return int64_t(v);
}

PsFunction::~PsFunction() = default;

void PsFunction::clipToRange(double *outputs, int nOut) const
{
    for (int j = 0; j < nOut && 2 * qsizetype(j) + 1 < range.size(); ++j)
        outputs[j] = clampSorted(outputs[j], range[2 * j], range[2 * j + 1]);
}

QList<double> readNumberArray(PdiDocument *doc, const CosObj &value)
{
    const CosObj array = resolveOrCopy(doc, value);
    QList<double> numbers;
    if (array.kind != CosObj::Array || !array.arrayData)
        return numbers;
    const CosArray elements = *array.arrayData;
    numbers.reserve(elements.size());
    for (const CosObj &element : elements)
        numbers.append(resolveOrCopy(doc, element).toDouble());
    return numbers;
}

std::unique_ptr<PsFunction> createFunction(PdiDocument *doc, const CosObj &object)
{
    if (activeMemo)
        return buildFunction(doc, object);
    FunctionMemo memo;
    activeMemo = &memo;
    struct Reset {
        ~Reset() { activeMemo = nullptr; }
    } reset;
    return buildFunction(doc, object);
}

void ExpFunction::evaluate(const double *inputs, int nIn, double *outputs, int nOut) const
{
    // Without inputs there is no inputs[0] to read: the input counts as 0.
    double x = nIn > 0 ? inputs[0] : 0;
    if (domain.size() >= 2)
        x = clampSorted(x, domain[0], domain[1]);
    const double p = std::pow(x, n);
    for (int i = 0; i < nOut; ++i) {
        const double a = at(c0, i, 0), b = at(c1, i, 1);
        outputs[i] = a + p * (b - a);
    }
    clipToRange(outputs, nOut);
}

void StitchFunction::evaluate(const double *inputs, int nIn, double *outputs, int nOut) const
{
    const qsizetype k = functions.size();
    if (k == 0)
        return;
    const double lo = at(domain, 0, 0), hi = domain.size() >= 2 ? domain[1] : 1;
    const double x = clampSorted(nIn > 0 ? inputs[0] : 0, lo, hi);
    qsizetype i = 0;
    while (i < bounds.size() && bounds[i] <= x)
        ++i;
    i = std::min(i, k - 1);
    const double start = i > 0 ? bounds[i - 1] : lo;
    // A Bounds array shorter than the functions leaves the last subdomains without an end:
    // they end at the domain's upper end.
    const double end = i < k - 1 ? at(bounds, i, hi) : hi;
    const double e0 = at(encode, 2 * i, 0), e1 = at(encode, 2 * i + 1, 1);
    const double t = start < end ? (x - start) / (end - start) : 0;
    const double y = e0 + t * (e1 - e0);
    if (const std::shared_ptr<PsFunction> &sub = functions[i])
        sub->evaluate(&y, 1, outputs, nOut);
    clipToRange(outputs, nOut);
}

double SampledFunction::sample(qint64 j, int k) const
{
    const int bits = bitsPerSample;
    switch (bits) {
    case 1:
    case 2:
    case 4:
    case 8:
    case 12:
    case 16:
    case 24:
    case 32: break;
    default: return 0;
    }
    if (j < 0 || k < 0)
        return 0;
    // Positions are computed in 128 bits: indices and counts come from the file.
    const __int128 position = (__int128(j) * outputCount + k) * bits;
    const __int128 byteIndex = position / 8;
    if (byteIndex >= samples.size())
        return 0;
    const qsizetype byte = qsizetype(byteIndex);
    const int bitOffset = int(position % 8);
    const auto byteAt = [&](qsizetype i) -> uint32_t { return i < samples.size() ? uint8_t(samples[i]) : 0; };
    uint64_t value = 0;
    switch (bits) {
    case 1:
    case 2:
    case 4: value = (byteAt(byte) >> (8 - bitOffset - bits)) & ((1u << bits) - 1); break;
    case 8: value = byteAt(byte); break;
    case 12:
        // 12-bit samples start on a byte or half a byte and take the next byte's bits too.
        value = (((byteAt(byte) << 8) | byteAt(byte + 1)) >> (4 - bitOffset)) & 0xfff;
        break;
    case 16: value = byteAt(byte) * 256 + byteAt(byte + 1); break;
    default: // 24 and 32: big-endian, as many bytes as the data still holds
        for (int i = 0; i < bits / 8 && byte + i < samples.size(); ++i)
            value = value * 256 + byteAt(byte + i);
        break;
    }
    return double(value) / double((uint64_t(1) << bits) - 1);
}

void SampledFunction::evaluate(const double *inputs, int nIn, double *outputs, int nOut) const
{
    const qsizetype m = std::min<qsizetype>(std::max(nIn, 0), size.size());
    if (m == 0 || outputCount == 0 || nOut <= 0)
        return;
    QList<double> e(m);
    for (qsizetype i = 0; i < m; ++i) {
        const double d0 = at(domain, 2 * i, 0), d1 = at(domain, 2 * i + 1, 1);
        const double x = clampSorted(inputs[i], d0, d1);
        const double last = double(size[i]) - 1;
        const double e0 = at(encode, 2 * i, 0), e1 = at(encode, 2 * i + 1, last);
        const double t = d0 < d1 ? (x - d0) / (d1 - d0) : 0;
        e[i] = clampSorted(e0 + t * (e1 - e0), 0, last);
    }

    QList<double> s(nOut, 0.0);
    const int used = std::min(nOut, outputCount);
    if (m == 1) {
        const qint64 i0 = qint64(std::floor(e[0]));
        const qint64 i1 = std::min<qint64>(i0 + 1, qint64(size[0]) - 1);
        for (int k = 0; k < used; ++k) {
            const double a = sample(i0, k);
            s[k] = a + (e[0] - double(i0)) * (sample(i1, k) - a);
        }
    } else {
        // Several inputs interpolate multilinearly between the 2^n grid points around the
        // position, as the other renderers do (the Part takes the nearest sample, which paints
        // a type 1 shading of Size [2 2] as four flat quadrants). Inputs on a grid line need no
        // neighbour; past the eighth input that falls between grid lines, the nearest line is
        // taken, which bounds the work at 256 samples per output.
        // Saturating: an index past any real sample data reads 0 either way.
        constexpr qint64 kCap = qint64(1) << 62;
        constexpr int kMaxInterpolated = 8;
        std::array<qint64, kMaxInterpolated> offsets{};
        std::array<double, kMaxInterpolated> fractions{};
        int between = 0;
        qint64 index = 0, stride = 1;
        for (qsizetype i = 0; i < m; ++i) {
            const double lower = std::floor(e[i]);
            const double fraction = e[i] - lower;
            const bool interpolate = fraction > 0 && between < kMaxInterpolated && size[i] >= 2;
            const qint64 r = interpolate ? qint64(lower) : qint64(std::round(e[i]));
            if (stride != 0) {
                if (stride >= kCap || std::abs(r) >= kCap / stride || std::abs(index) >= kCap) {
                    index = kCap;
                    between = 0;
                    break;
                }
                index += r * stride;
                if (interpolate) {
                    offsets[size_t(between)] = stride;
                    fractions[size_t(between)] = fraction;
                    ++between;
                }
            }
            const qint64 next = std::max<qint64>(size[i], 0);
            stride = next != 0 && stride >= kCap / next ? kCap : stride * next;
        }
        for (int corner = 0; corner < (1 << between); ++corner) {
            double weight = 1;
            __int128 at = index;
            for (int b = 0; b < between; ++b) {
                const bool upper = (corner >> b) & 1;
                weight *= upper ? fractions[size_t(b)] : 1 - fractions[size_t(b)];
                if (upper)
                    at += offsets[size_t(b)];
            }
            const qint64 j = at >= kCap ? kCap : qint64(at);
            for (int k = 0; k < used; ++k)
                s[k] += weight * sample(j, k);
        }
    }

    for (int k = 0; k < nOut; ++k) {
        const double lo = at(decode, 2 * k, at(range, 2 * k, 0));
        const double hi = at(decode, 2 * k + 1, at(range, 2 * k + 1, 1));
        outputs[k] = lo + s[k] * (hi - lo);
    }
    clipToRange(outputs, nOut);
}

} // namespace teskpdf
