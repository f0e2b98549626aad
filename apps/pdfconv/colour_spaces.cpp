// Colour spaces of imported content: classification, replacement by the output's device
// spaces, single colour values through the output profile, Separation, DeviceN and Indexed
// spaces rebuilt around a converted alternate or base, and resampled functions.
#include "apps/pdfconv/colour_convert_internal.h"

#include "engine/cos/pdf_output.h"
#include "engine/cos/pdi_document.h"
#include "engine/devices/functions/calc_function.h"
#include "engine/devices/functions/ps_function.h"
#include "engine/devices/icc/icc_based.h"
#include "engine/devices/icc/icc_profile.h"
#include "engine/pdf/pdi_farbziel.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace teskpdf {

namespace {

// Sorts an input colour space into a Raum, and from that replaces the space, converts values given
// in it, or rebuilds the space around a converted part. analyseColorSpace writes nothing to the
// output; convertColorSpace acts on its result and calls itself, directly or through its helpers,
// for nested spaces, with depth limiting the recursion. Tint transforms go through
// loadFunctionList, convertingTransform and writeSampledFunction in that order. The PdiFarbziel is
// shared by all of this: it holds the caches for profiles and converted spaces, the counters and
// the resampling cost spent so far. Where a conversion is not possible, the input is copied
// instead.
constexpr int kMaxSpaceDepth = 8;
// Evaluation units one output may spend on resampling tint transforms and shading functions.
constexpr qint64 kResampleBudget = qint64(1) << 31;

double finiteOr0(double v)
{
    return std::isfinite(v) ? v : 0.0;
}

// Unlike the devices' clamp01, any infinity gives 0 here, as NaN does: a converted value that
// overflowed is taken as no colour at all.
double clampFinite01(double v)
{
    return std::isfinite(v) ? std::clamp(v, 0.0, 1.0) : 0.0;
}

// The family name of a resolved colour-space value: the name itself, or the (resolved) first
// element of a non-empty array when it is a name.
QByteArray familyName(PdiDocument &document, const CosObj &resolved)
{
    if (resolved.kind == CosObj::Name)
        return resolved.bytes();
    if (resolved.kind == CosObj::Array && resolved.arrayData && !resolved.arrayData->isEmpty()) {
        const CosObj first = document.resolve(resolved.arrayData->first());
        if (first.kind == CosObj::Name)
            return first.bytes();
    }
    return QByteArray();
}

// The embedded profile of an ICCBased space, read once per output.
std::shared_ptr<PsIccProfile> embeddedProfile(PdiDocument &document, PdiFarbziel &target, const CosObj &stream)
{
    // The cache is keyed by object number, so a profile that is not given by reference has no key
    // and is not read.
    if (stream.kind != CosObj::Reference)
        return nullptr;
    const int objNum = int(stream.intValue);
    const auto cached = target.profileCache.constFind(objNum);
    if (cached != target.profileCache.constEnd())
        return cached.value();
    std::shared_ptr<PsIccProfile> profile = readIccBasedProfile(document, stream);
    // Whatever the read returned is stored, even null, so that a failed read is not repeated for
    // the next use of the object.
    target.profileCache.insert(objNum, profile);
    return profile;
}

bool isDefaultSpaceKey(const QByteArray &key)
{
    return key == "DefaultGray" || key == "DefaultRGB" || key == "DefaultCMYK";
}

// An estimate of the work for one evaluation: a calculator function counts its program length, a
// stitching function 1 plus all its parts, anything else 1. Stitching two programs of 30 and 50
// steps costs 81.
qint64 functionCost(const PsFunction *function, int depth = 0)
{
    if (!function)
        return 0;
    if (const auto *calc = dynamic_cast<const CalcFunction *>(function))
        return std::max<qint64>(1, calc->program.size());
    if (const auto *stitch = dynamic_cast<const StitchFunction *>(function)) {
        qint64 cost = 1;
        // Capped at the budget in each step, so that long or nested lists cannot overflow the sum.
        for (const auto &part : stitch->functions)
            cost = std::min(kResampleBudget, cost + functionCost(part.get(), depth + 1));
        return cost;
    }
    return 1;
}

} // namespace

// ---- Raum ------------------------------------------------------------------------------------

void Raum::toTarget(const PsIccProfile &target, const double *values, double out[4]) const
{
    // All four values are read whatever the number of components, so callers pass zero-filled
    // arrays of at least four.
    double v[4];
    for (int i = 0; i < 4; ++i)
        v[i] = finiteOr0(values[i]);
    switch (kind) {
    case Rgb: target.srgbToDevice(v, out); break;
    // An embedded RGB profile is taken through Lab, which links it to the output profile.
    case IccRgb: {
        double lab[3];
        profile->toLab(v, lab);
        target.labToDevice(lab, out);
        break;
    }
    // Written with min and max rather than std::clamp, which is undefined when the lower bound
    // exceeds the upper. A reversed Range of 50 -50 simply yields 50 here. A lightness of 120
    // becomes 100.
    case Lab: {
        const double lab[3] = {std::max(0.0, std::min(v[0], 100.0)), std::max(labRange[0], std::min(v[1], labRange[1])),
                               std::max(labRange[2], std::min(v[2], labRange[3]))};
        target.labToDevice(lab, out);
        break;
    }
    // Values that are already CMYK are only limited to 0..1; neither profile is applied.
    case IccCmyk:
        for (int i = 0; i < 4; ++i)
            out[i] = clampFinite01(v[i]);
        break;
    // Gray is carried by black alone: a gray of 0.25 becomes 0 0 0 0.75.
    default:
        out[0] = out[1] = out[2] = 0;
        out[3] = 1.0 - clampFinite01(v[0]);
        break;
    }
    // Results are finite from here on but not limited to 0..1, so code that stores them as
    // integers clamps first.
    for (int i = 0; i < 4; ++i)
        out[i] = finiteOr0(out[i]);
}

// An unknown family, or nesting beyond the depth limit, yields a Raum with its default values, and
// the same default kind stays in place for DeviceCMYK and DeviceGray.
Raum analyseColorSpace(PdiDocument &document, PdiFarbziel &target, const CosObj &space, int depth)
{
    Raum raum;
    if (depth > kMaxSpaceDepth)
        return raum;
    const CosObj value = document.resolve(space);
    const QByteArray family = familyName(document, value);
    CosObj parameter;
    if (value.kind == CosObj::Array && value.arrayData->size() >= 2)
        parameter = value.arrayData->at(1);

    // CalRGB is handled as plain RGB; its white point, gamma and matrix are not read.
    if (family == "DeviceRGB" || family == "RGB" || family == "CalRGB") {
        raum.kind = Raum::Rgb;
        raum.components = 3;
    } else if (family == "DeviceCMYK" || family == "CMYK") {
        raum.components = 4;
    } else if (family == "DeviceGray" || family == "G") {
        raum.components = 1;
    } else if (family == "CalGray") {
        raum.kind = Raum::CalibratedGray;
    } else if (family == "Lab") {
        raum.kind = Raum::Lab;
        raum.components = 3;
        const CosObj dict = document.resolve(parameter);
        if (dict.kind == CosObj::Dictionary) {
            const QList<double> range = readNumberArray(&document, dict.dictValue("Range"));
            // A Range with fewer than four numbers is ignored as a whole, whereas in a longer one
            // just the non-finite numbers keep their default.
            if (range.size() >= 4) {
                for (int i = 0; i < 4; ++i)
                    raum.labRange[i] = std::isfinite(range[i]) ? range[i] : raum.labRange[i];
            }
        }
    } else if (family == "ICCBased") {
        // As rendering reads it: N follows the embedded profile, and RGB colours go through it.
        std::shared_ptr<PsIccProfile> profile = embeddedProfile(document, target, parameter);
        const CosObj dict = document.resolve(parameter);
        const qint64 n = dict.kind == CosObj::Dictionary ? document.resolve(dict.dictValue("N")).toInteger() : 3;
        raum.components = iccBasedComponents(profile.get(), n);
        // The component count decides first. Four and one components need no profile afterwards,
        // so only the remaining case asks whether colours go through it.
        if (raum.components == 4) {
            raum.kind = Raum::IccCmyk;
        } else if (raum.components == 1) {
            raum.kind = Raum::CalibratedGray;
        } else if (convertsThroughProfile(profile.get())) {
            raum.kind = Raum::IccRgb;
            raum.profile = std::move(profile);
        } else {
            raum.kind = Raum::Rgb;
        }
    } else if (family == "Pattern") {
        raum.isPattern = true;
        raum.components = 0;
        // The underlying space of an uncoloured pattern is analysed one level deeper, so a pattern
        // space that refers to itself ends at the depth limit.
        if (value.kind == CosObj::Array && value.arrayData->size() >= 2)
            raum.base = std::make_shared<Raum>(analyseColorSpace(document, target, parameter, depth + 1));
    } else if (family == "DeviceN") {
        const CosObj names = document.resolve(parameter);
        // The limit of 32 equals the number of outputs that convertingTransform has room for.
        raum.components = names.kind == CosObj::Array ? int(std::min<qsizetype>(names.arrayData->size(), 32)) : 1;
    }
    return raum;
}

// Calibrated gray keeps its single component, so colours set in it remain valid under the new
// name. convertColorSpace asks for this name only when the kind is not Keep.
QByteArray targetColorSpaceName(const Raum &raum)
{
    return raum.kind == Raum::CalibratedGray ? QByteArray("DeviceGray") : QByteArray("DeviceCMYK");
}

QByteArray formatColorNumber(double value)
{
    // Values this small would round to zero anyway; catching them here also prevents a negative
    // zero such as -0.
    if (!std::isfinite(value) || std::abs(value) < 0.00005)
        return QByteArray("0");
    // Fixed notation, because PDF numbers have no exponent form. 0.25 is printed as 0.2500 and
    // trimmed to 0.25; 1 is printed as 1.0000 and loses its point as well.
    QByteArray text = QByteArray::number(value, 'f', 4);
    if (text.contains('.')) {
        while (text.endsWith('0'))
            text.chop(1);
        if (text.endsWith('.'))
            text.chop(1);
    }
    return text;
}

// Limits each value before printing, so 1.2, 0.5, NaN and 0 give the text 1 0.5 0 0.
QByteArray formatCmykValues(const double values[4])
{
    QByteArray text;
    for (int i = 0; i < 4; ++i) {
        if (i > 0)
            text += ' ';
        text += formatColorNumber(clampFinite01(values[i]));
    }
    return text;
}

// Returns the space to use in the output in place of the given one. A referenced space is
// converted once and then answered from the cache, which also keeps it from being counted twice.
CosObj convertColorSpace(Kontext &k, const CosObj &space, int depth)
{
    if (depth > kMaxSpaceDepth)
        return copyConverted(k, space, CosObj());
    PdiFarbziel &target = *k.target;
    // Key 0 stands for a space given directly; object number 0 is reserved in PDF and cannot name
    // one.
    const int cacheKey = space.kind == CosObj::Reference ? int(space.intValue) : 0;
    if (cacheKey != 0) {
        const auto cached = target.colourSpaceCache.constFind(cacheKey);
        if (cached != target.colourSpaceCache.constEnd())
            return cached.value();
    }
    PdiDocument &document = *k.document;
    const CosObj value = document.resolve(space);
    const QByteArray family = familyName(document, value);
    const Raum raum = analyseColorSpace(document, target, space, depth);

    CosObj answer;
    // Spaces of these kinds collapse to a plain device name, so nothing of their array or profile
    // is carried over.
    if (raum.kind != Raum::Keep) {
        answer = CosObj::fromName(targetColorSpaceName(raum));
        ++target.colourSpaces;
    } else if (value.kind == CosObj::Array) {
        // The length tests protect the element access in the helpers, which do not check again. An
        // array that is too short leaves the answer null.
        const qsizetype size = value.arrayData->size();
        if ((family == "Indexed" || family == "I") && size >= 4)
            answer = convertIndexed(k, value, depth);
        else if ((family == "Separation" || family == "DeviceN") && size >= 4)
            answer = farbauszugKopieren(k, value, family, depth);
        else if (family == "Pattern" && size >= 2)
            answer = CosObj(
                CosArray{CosObj::fromName("Pattern"), convertColorSpace(k, value.arrayData->at(1), depth + 1)});
    }
    // Null means that nothing had to be replaced or that the array was unusable, and the space is
    // copied as it stands. Such a result is not entered in the cache here.
    if (answer.kind == CosObj::Null)
        return copyConverted(k, space, CosObj());
    if (cacheKey != 0)
        target.colourSpaceCache.insert(cacheKey, answer);
    return answer;
}

// Copies a dictionary entry by entry, giving special treatment to structure keys, transparency
// groups and ColorSpace. With keepColorSpace set, ColorSpace is copied like any other entry, for
// data whose values stay in their original space.
CosDict convertDictionaryEntries(Kontext &k, const CosDict &dict, const CosObj &resources, bool keepColorSpace)
{
    PdiDocument &document = *k.document;
    PdiFarbziel &target = *k.target;
    CosDict result;
    for (auto it = dict.cbegin(); it != dict.cend(); ++it) {
        const QByteArray &key = it.key();
        // Structure keys point into a structure tree the output does not share with the input,
        // as in the plain page import.
        if (isStructParentKey(key))
            continue;
        if (key == "Group" && target.dropTransparencyGroups && isTransparencyGroup(document, key, it.value())) {
            ++target.droppedGroups;
            continue;
        }
        if (key == "ColorSpace" && !keepColorSpace) {
            const CosObj resolved = document.resolve(it.value());
            // In a resource dictionary ColorSpace maps names to spaces, so each is converted under
            // its own name. Otherwise the entry is itself one space, as in an image.
            if (resolved.kind == CosObj::Dictionary) {
                CosDict spaces;
                for (auto space = resolved.dictData->cbegin(); space != resolved.dictData->cend(); ++space) {
                    // A default space stands for the device space of data that stays in the
                    // page (declined images, device colours): it must keep its component count.
                    if (isDefaultSpaceKey(space.key())
                        && analyseColorSpace(document, target, space.value(), 0).convertsValues())
                        spaces.insert(space.key(), copyConverted(k, space.value(), CosObj()));
                    else
                        spaces.insert(space.key(), convertColorSpace(k, space.value(), 0));
                }
                result.insert(key, CosObj(spaces));
            } else {
                result.insert(key, convertColorSpace(k, it.value(), 0));
            }
            continue;
        }
        result.insert(key, copyConverted(k, it.value(), resources));
    }
    return result;
}

// Appends the low n bits of value, most significant first. Writing 5 in 3 bits to an empty writer
// gives the byte 0xA0.
void BitWriter::putBits(uint64_t value, int n)
{
    for (int bit = n - 1; bit >= 0; --bit) {
        const qsizetype index = qsizetype(count / 8);
        // New bytes start as zero, so only the set bits need writing and any padding left by an
        // alignment is zero.
        if (index >= data.size())
            data.append('\0');
        if ((value >> bit) & 1u)
            data[index] = char(uchar(data[index]) | uchar(0x80u >> (count % 8)));
        ++count;
    }
}

// ---- functions -------------------------------------------------------------------------------

FunctionList loadFunctionList(PdiDocument &document, const CosObj &function, int outputCount)
{
    FunctionList list;
    // Kept within 1 to 32 because convertingTransform evaluates into an array of 32 values.
    list.outputs = std::clamp(outputCount, 1, 32);
    const CosObj resolved = document.resolve(function);
    if (resolved.kind == CosObj::Array) {
        // An array holds one function per output component. If one of them cannot be created the
        // whole list is emptied, since a gap would shift the later components; callers take an
        // empty list as failure.
        for (const CosObj &element : std::as_const(*resolved.arrayData)) {
            std::unique_ptr<PsFunction> made = createFunction(&document, element);
            if (!made) {
                list.functions.clear();
                break;
            }
            list.functions.push_back(std::move(made));
        }
    } else if (std::unique_ptr<PsFunction> made = createFunction(&document, function)) {
        list.functions.push_back(std::move(made));
    }
    // The cost of one sample point is the sum over all functions, since each of them is evaluated
    // for every point.
    for (const auto &f : list.functions)
        list.cost = std::min(kResampleBudget, list.cost + functionCost(f.get()));
    return list;
}

// Chains the loaded functions with the conversion to CMYK. The result holds references to list,
// raum and profile, so all three must outlive it; the callers use it up within a single
// writeSampledFunction call.
ConvertingTransform convertingTransform(const FunctionList &list, int inputs, const Raum &raum,
                                        const PsIccProfile &profile)
{
    return [&list, inputs, &raum, &profile](const double *in, double out[4]) {
        // Zero-filled, so that components for which no function exists count as 0.
        double work[32] = {};
        // A single function delivers all outputs at once, whereas several deliver one each, stored
        // at the position of their component.
        if (list.functions.size() == 1) {
            list.functions.front()->evaluate(in, inputs, work, list.outputs);
        } else {
            const int count = std::min<int>(list.outputs, int(list.functions.size()));
            for (int i = 0; i < count; ++i)
                list.functions[size_t(i)]->evaluate(in, inputs, work + i, 1);
        }
        raum.toTarget(profile, work, out);
    };
}

// Evaluates the transform on a regular grid and writes the results as a sampled function with four
// outputs. If the remaining budget is too small it returns null, with nothing written and nothing
// charged.
CosObj writeSampledFunction(Kontext &k, int inputs, const QList<double> &domain, qint64 pointCost,
                            const ConvertingTransform &transform)
{
    // Samples per input shrink as inputs increase, because the grid grows as a power. One input
    // gives 256 points, two give 33 * 33 = 1089, and eight give 4 to the power of 8 = 65536.
    static constexpr int kSamples[8] = {256, 33, 17, 9, 6, 4, 4, 4};
    const int m = std::clamp(inputs, 1, 8);
    const int samples = kSamples[m - 1];
    qint64 points = 1;
    for (int j = 0; j < m; ++j)
        points *= samples;
    const qint64 cost = points * std::max<qint64>(1, pointCost);
    // Compared by subtraction from the budget before charging, so the running total cannot exceed
    // it.
    if (k.target->resampleCost > kResampleBudget - cost)
        return CosObj();
    k.target->resampleCost += cost;

    double lo[8];
    double hi[8];
    CosArray domainArray;
    CosArray sizeArray;
    for (int j = 0; j < m; ++j) {
        // A missing or non-finite bound falls back to 0 or 1. The repaired values also go into the
        // written Domain, so grid and dictionary agree.
        lo[j] = 2 * j < domain.size() && std::isfinite(domain[2 * j]) ? domain[2 * j] : 0.0;
        hi[j] = 2 * j + 1 < domain.size() && std::isfinite(domain[2 * j + 1]) ? domain[2 * j + 1] : 1.0;
        domainArray << CosObj(lo[j]) << CosObj(hi[j]);
        sizeArray << CosObj(samples);
    }
    QByteArray data;
    data.reserve(points * 8);
    int index[8] = {};
    double in[8];
    double out[4];
    for (qint64 p = 0; p < points; ++p) {
        // The first and last samples lie on the domain's ends. With 33 samples over 0..2, index 16
        // gives 16 * 2 / 32 = 1. Dividing is possible because samples is at least 4.
        for (int j = 0; j < m; ++j)
            in[j] = index[j] * (hi[j] - lo[j]) / (samples - 1) + lo[j];
        transform(in, out);
        for (int c = 0; c < 4; ++c) {
            const auto v = quint16(std::lround(clampFinite01(out[c]) * 65535.0));
            // Sampled data is stored with the high byte first; 0.5 becomes 32768, the bytes 0x80
            // and 0x00.
            data.append(char(v >> 8));
            data.append(char(v & 0xFF));
        }
        // Counts like an odometer with the first input running fastest, the order a sampled
        // function requires. With two inputs, index 32, 0 is followed by 0, 1.
        for (int j = 0; j < m && ++index[j] == samples; ++j)
            index[j] = 0;
    }
    // Encode and Decode are left out because their defaults fit: inputs spread over the whole
    // grid, and full-scale samples map to the Range of 0..1.
    CosDict dict;
    dict.insert("FunctionType", CosObj(0));
    dict.insert("Domain", CosObj(domainArray));
    dict.insert("Range", CosObj(CosArray{CosObj(0), CosObj(1), CosObj(0), CosObj(1), CosObj(0), CosObj(1), CosObj(0),
                                         CosObj(1)}));
    dict.insert("Size", CosObj(sizeArray));
    dict.insert("BitsPerSample", CosObj(16));
    return CosObj::makeRef(k.output->writeStreamObj(std::move(dict), std::move(data), true));
}

// ---- Separation, DeviceN, Indexed -------------------------------------------------------------

CosObj farbauszugKopieren(Kontext &k, const CosObj &space, const QByteArray &family, int depth)
{
    // Expects at least four elements, which convertColorSpace has checked: family, names,
    // alternate space and tint transform.
    PdiDocument &document = *k.document;
    const CosArray &elements = *space.arrayData;
    const Raum alternate = analyseColorSpace(document, *k.target, elements.at(2), depth + 1);
    const bool deviceN = family == "DeviceN";

    CosArray result{CosObj::fromName(family), copyConverted(k, elements.at(1), CosObj())};
    bool rebuilt = false;
    if (alternate.convertsValues()) {
        int inputs = 1;
        if (deviceN) {
            const CosObj names = document.resolve(elements.at(1));
            const qsizetype count = names.kind == CosObj::Array ? names.arrayData->size() : 1;
            // More colorants than a resampled table can carry: the space stays as it is.
            if (count > 8)
                return copyConverted(k, space, CosObj());
            // An empty list of names still counts as one input, because a function needs at least
            // one.
            inputs = int(std::max<qsizetype>(1, count));
        }
        const FunctionList list = loadFunctionList(document, elements.at(3), alternate.components);
        if (!list.empty()) {
            QList<double> domain;
            // Tints run from 0 to 1 for each colorant, whatever domain the original transform
            // states.
            for (int j = 0; j < inputs; ++j)
                domain << 0.0 << 1.0;
            const CosObj function = writeSampledFunction(k, inputs, domain, list.cost,
                                                         convertingTransform(list, inputs, alternate, *k.profile));
            if (function.kind != CosObj::Null) {
                result << CosObj::fromName("DeviceCMYK") << function;
                // Counted here because convertColorSpace counts only the spaces it replaces by a
                // device name.
                ++k.target->colourSpaces;
                rebuilt = true;
            }
        }
        // Alternate and transform must stay together, as the transform's outputs are components of
        // that alternate. If resampling failed, both are therefore copied unchanged.
        if (!rebuilt)
            result << copyConverted(k, elements.at(2), CosObj()) << copyConverted(k, elements.at(3), CosObj());
    } else {
        // The transform's outputs stay valid here, so it is copied while the alternate may still
        // be replaced.
        result << convertColorSpace(k, elements.at(2), depth + 1) << copyConverted(k, elements.at(3), CosObj());
    }

    if (deviceN && elements.size() > 4) {
        const CosObj attributes = document.resolve(elements.at(4));
        if (attributes.kind == CosObj::Dictionary) {
            CosDict copy;
            for (auto it = attributes.dictData->cbegin(); it != attributes.dictData->cend(); ++it) {
                const CosObj value = document.resolve(it.value());
                // Process describes the process colours in a space of its own. If values in that
                // space would need converting, the entry is left out rather than carried over
                // unconverted.
                if (it.key() == "Process" && value.kind == CosObj::Dictionary
                    && analyseColorSpace(document, *k.target, value.dictValue("ColorSpace"), 0).convertsValues())
                    continue;
                // Each colorant has a complete colour space as its value, so these are converted
                // like the outer one, with the depth increased to end cycles.
                if (it.key() == "Colorants" && value.kind == CosObj::Dictionary) {
                    CosDict colorants;
                    for (auto c = value.dictData->cbegin(); c != value.dictData->cend(); ++c)
                        colorants.insert(c.key(), convertColorSpace(k, c.value(), depth + 1));
                    copy.insert(it.key(), CosObj(colorants));
                    continue;
                }
                copy.insert(it.key(), copyConverted(k, it.value(), CosObj()));
            }
            result << CosObj(copy);
        }
    }
    return CosObj(result);
}

CosObj convertIndexed(Kontext &k, const CosObj &space, int depth)
{
    PdiDocument &document = *k.document;
    const CosArray &elements = *space.arrayData;
    // An index has at most 8 bits, so the highest one is limited to 255; this also bounds the
    // table built below.
    const int hival = int(std::clamp<qint64>(document.resolve(elements.at(2)).toInteger(), 0, 255));
    const Raum base = analyseColorSpace(document, *k.target, elements.at(1), depth + 1);
    // The table's bytes keep their meaning if the base needs no value conversion, so only the base
    // space is replaced.
    if (!base.convertsValues()) {
        return CosObj(CosArray{CosObj::fromName("Indexed"), convertColorSpace(k, elements.at(1), depth + 1),
                               CosObj(hival), copyConverted(k, elements.at(3), CosObj())});
    }

    QByteArray lookup;
    const CosObj lookupValue = elements.at(3);
    bool fromStream = false;
    // The table may be a string or a stream. Only a reference can lead to a stream, whose bytes
    // are fetched separately from the resolved value.
    if (lookupValue.kind == CosObj::Reference) {
        const int objNum = int(lookupValue.intValue);
        // Called for its effect on the document, since the result is unused; it stays ahead of the
        // look into rawStreams.
        document.object(objNum);
        if (document.rawStreams.contains(objNum)) {
            lookup = document.streamData(objNum);
            fromStream = true;
        }
    }
    if (!fromStream)
        lookup = document.resolve(lookupValue).bytes();

    const int components = base.components;
    QByteArray table;
    table.reserve(4 * (hival + 1));
    for (int i = 0; i <= hival; ++i) {
        double values[4] = {};
        for (int j = 0; j < std::min(components, 3); ++j) {
            // Entries lie one after another, one byte per component: with three components, entry
            // 2 has its second component at byte 7. A table that is too short reads as 0 from
            // there on.
            const qint64 at = qint64(i) * components + j;
            values[j] = at < lookup.size() ? uchar(lookup[at]) / 255.0 : 0.0;
        }
        // Bytes span the component's full range, which for Lab is 0..100 and the two Range pairs.
        // With a range of -100..100, byte 128 means about 0.39.
        if (base.kind == Raum::Lab) {
            values[0] *= 100.0;
            values[1] = base.labRange[0] + values[1] * (base.labRange[1] - base.labRange[0]);
            values[2] = base.labRange[2] + values[2] * (base.labRange[3] - base.labRange[2]);
        }
        double cmyk[4];
        base.toTarget(*k.profile, values, cmyk);
        // Four bytes per entry, rounded to the nearest step: 0.5 gives 128. A hival of 255 thus
        // makes a table of 1024 bytes.
        for (double c : cmyk)
            table.append(char(int(std::floor(clampFinite01(c) * 255.0 + 0.5))));
    }
    ++k.target->colourSpaces;
    // The new table is placed in the array as a hexadecimal string, even if it came from a stream,
    // so no further object is needed.
    return CosObj(CosArray{CosObj::fromName("Indexed"), CosObj::fromName("DeviceCMYK"), CosObj(hival),
                           CosObj::fromHexString(table)});
}

} // namespace teskpdf
