// Resource lookup and the parsing of colour-space values into shared records.
#include "engine/content/content_interp_impl.h"

#include "engine/context/engine_context.h"
#include "engine/cos/cos_read.h"
#include "engine/cos/pdi_document.h"
#include "engine/devices/functions/ps_function.h"
#include "engine/devices/icc/icc_based.h"

#include <algorithm>
#include <cmath>

namespace teskpdf {

namespace {

// Depths 0 to 6 are parsed and depth 7 comes back as plain gray. A space that reaches itself again
// through its base or alternate therefore ends instead of recursing without bound.
constexpr int kMaxColorSpaceDepth = 6;

// Resolves first, so the number may stand directly in the array or behind a reference.
qint64 resolvedInteger(PdiDocument &document, const CosObj &value)
{
    return document.resolve(value).toInteger();
}

} // namespace

// Searches from the top of the stack down, so the innermost resources win. A dictionary that lacks
// the category or the name does not end the search. The entry is returned unresolved: a reference
// stays a reference, and parseColorSpace can use its object number as a cache key. A miss gives an
// empty CosObj.
CosObj PsContentInterp::Impl::lookupResource(const QByteArray &category, const QByteArray &name) const
{
    for (qsizetype i = resourceStack.size() - 1; i >= 0; --i) {
        const CosObj &entry = resourceStack[i];
        if (entry.kind != CosObj::Dictionary)
            continue;
        const CosObj sub = document->resolve(entry.dictValue(category));
        if (sub.kind == CosObj::Dictionary && sub.dictData && sub.dictData->contains(name))
            return sub.dictData->value(name);
    }
    return CosObj();
}

// Resolves the value, picks a record by name or by the first element of an array, and calls itself
// with depth + 1 for base, alternate and underlying spaces. Whatever it does not recognise becomes
// one-component gray, so the result is never null.
ColorSpacePtr PsContentInterp::Impl::parseColorSpace(const CosObj &value, int depth)
{
    if (depth > kMaxColorSpaceDepth)
        return makeColorSpaceInfo(ColorSpaceGray, 1);
    // Only a reference has an object number to key the cache with; direct values are parsed again
    // on each call.
    const bool indirect = value.kind == CosObj::Reference;
    if (indirect) {
        const auto cached = colorSpaceCache.constFind(int(value.intValue));
        if (cached != colorSpaceCache.constEnd())
            return *cached;
    }
    const CosObj resolved = document->resolve(value);
    std::shared_ptr<ColorSpaceInfo> info;

    if (resolved.kind == CosObj::Name) {
        const QByteArray &name = resolved.byteValue;
        QByteArray defaultName;
        if (name == "DeviceGray" || name == "CalGray")
            defaultName = "DefaultGray";
        else if (name == "DeviceRGB" || name == "CalRGB")
            defaultName = "DefaultRGB";
        else if (name == "DeviceCMYK")
            defaultName = "DefaultCMYK";
        // At the last permitted depth the replacement is skipped: DeviceRGB at depth 6 still gives
        // three-component RGB, while one more level would return gray.
        if (!defaultName.isEmpty() && depth < kMaxColorSpaceDepth) {
            const CosObj replacement = lookupResource("ColorSpace", defaultName);
            // A DefaultRGB that is just the name DeviceRGB would otherwise look itself up again
            // until the depth limit. If it is CalRGB instead, the next call finds its own name
            // here and stops.
            if (replacement.kind != CosObj::Null
                && !(replacement.kind == CosObj::Name && replacement.byteValue == name)) {
                // Not cached: the Default spaces depend on the resources in force.
                return parseColorSpace(replacement, depth + 1);
            }
        }
        if (name == "DeviceRGB" || name == "CalRGB")
            info = makeColorSpaceInfo(ColorSpaceRgb, 3);
        else if (name == "DeviceCMYK")
            info = makeColorSpaceInfo(ColorSpaceCmyk, 4);
        else if (name == "Pattern")
            info = makeColorSpaceInfo(ColorSpacePattern, 1);
        else
            info = makeColorSpaceInfo(ColorSpaceGray, 1);
    } else if (resolved.kind == CosObj::Array && resolved.arrayData && !resolved.arrayData->isEmpty()) {
        const CosArray &array = *resolved.arrayData;
        const qsizetype n = array.size();
        // An array too short for its family fails the size test below and ends in the last branch:
        // an Indexed array of three elements becomes gray.
        const QByteArray family = nameOf(document, array[0]);
        if (family == "ICCBased" && n > 1) {
            // Colours go through the embedded profile; its channel count gives the components.
            IccBasedSpace icc = readIccBasedSpace(*document, array[1]);
            if (icc.unreadableProfile)
                contentWarning(QStringLiteral("PSEngine WARNING: embedded ICC profile could not be parsed -- "
                                              "falling back to the approximation"));
            // A component count other than 1 or 4 is treated as three-component RGB.
            info = icc.components == 1   ? makeColorSpaceInfo(ColorSpaceGray, 1)
                   : icc.components == 4 ? makeColorSpaceInfo(ColorSpaceCmyk, 4)
                                         : makeColorSpaceInfo(ColorSpaceRgb, 3);
            // Gray leaves the profile behind; the other spaces take over what the reader returned,
            // and toDeviceColor hands it on with the colour.
            if (icc.components != 1)
                info->profile = std::move(icc.profile);
        } else if (family == "Indexed" && n > 3) {
            info = makeColorSpaceInfo(ColorSpaceIndexed, 1);
            info->base = parseColorSpace(array[1], depth + 1);
            // Clamped while still 64 bits wide, so a huge value cannot wrap in the cast: 300
            // becomes 255 and -1 becomes 0.
            info->hival = int(std::clamp<qint64>(resolvedInteger(*document, array[2]), 0, 255));
            // The palette is a string or a stream, and a stream is fetched by object number, which
            // only a reference supplies. With anything else the lookup stays empty and
            // toDeviceColor reads its bytes as 0.
            const CosObj table = document->resolve(array[3]);
            if (table.kind == CosObj::String || table.kind == CosObj::HexString)
                info->lookup = table.byteValue;
            else if (array[3].kind == CosObj::Reference)
                info->lookup = document->streamData(int(array[3].intValue));
        } else if ((family == "Separation" || family == "DeviceN") && n > 3) {
            if (family == "Separation") {
                info = makeColorSpaceInfo(ColorSpaceSeparation, 1);
                info->colorant = document->resolve(array[1]).byteValue;
            } else {
                QList<QByteArray> names;
                const CosObj list = document->resolve(array[1]);
                if (list.kind == CosObj::Array && list.arrayData) {
                    for (const CosObj &element : std::as_const(*list.arrayData))
                        names.append(document->resolve(element).byteValue);
                }
                // A single colourant is stored as a Separation, so toDeviceColor makes it a spot
                // colour and honours the names None and All.
                if (names.size() == 1) {
                    info = makeColorSpaceInfo(ColorSpaceSeparation, 1);
                    info->colorant = names.first();
                } else {
                    // At least one component even when the name list is missing or empty, so the
                    // tint transform still gets an input.
                    info = makeColorSpaceInfo(ColorSpaceDeviceN, int(qMax<qsizetype>(1, names.size())));
                    info->colorants = names;
                }
            }
            // The alternate's component count decides how many outputs toDeviceColor asks of the
            // tint transform.
            info->alternate = parseColorSpace(array[2], depth + 1);
            info->tintTransform = createFunction(document, array[3]);
        } else if (family == "Lab") {
            info = makeColorSpaceInfo(ColorSpaceLab, 3);
            const CosObj params = n > 1 ? document->resolve(array[1]) : CosObj();
            const CosObj range = params.kind == CosObj::Dictionary ? document->resolve(params.dictValue("Range"))
                                                                   : CosObj();
            if (range.kind == CosObj::Array && range.arrayData && range.arrayData->size() >= 4) {
                std::array<double, 4> r{};
                // One bad entry rejects the whole Range and the record keeps its default of -100
                // to 100 for both axes. An entry of another kind still passes through intValue
                // here, but the kind test marks it unusable.
                bool usable = true;
                for (int i = 0; i < 4; ++i) {
                    const CosObj v = document->resolve(range.arrayData->at(i));
                    r[i] = v.kind == CosObj::Real ? v.realValue : double(v.intValue);
                    usable = usable && (v.kind == CosObj::Real || v.kind == CosObj::Integer) && std::isfinite(r[i]);
                }
                // Each pair must be in order, minimum first; equal ends are accepted.
                if (usable && r[0] <= r[1] && r[2] <= r[3])
                    info->labRange = r;
            }
        } else if (family == "CalRGB" || family == "DeviceRGB") {
            info = makeColorSpaceInfo(ColorSpaceRgb, 3);
        } else if (family == "CalGray") {
            info = makeColorSpaceInfo(ColorSpaceGray, 1);
        } else if (family == "Pattern") {
            info = makeColorSpaceInfo(ColorSpacePattern, 1);
            if (n > 1)
                info->patternBase = parseColorSpace(array[1], depth + 1);
        } else if (family == "DeviceCMYK") {
            info = makeColorSpaceInfo(ColorSpaceCmyk, 4);
        } else {
            info = makeColorSpaceInfo(ColorSpaceGray, 1);
        }
    } else {
        info = makeColorSpaceInfo(ColorSpaceGray, 1);
    }
    // Stored only when complete, because later callers share this record. While a space is still
    // being parsed it is not in the cache, so a space that contains itself is ended by the depth
    // limit.
    if (indirect)
        colorSpaceCache.insert(int(value.intValue), info);
    return info;
}

} // namespace teskpdf
