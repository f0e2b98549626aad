#include "apps/pdfconv/transparency.h"

#include "apps/pdfconv/conversion_steps.h"
#include "engine/cos/pdf_exception.h"
#include "engine/cos/pdi_document.h"

#include <algorithm>

namespace teskpdf {

namespace {

constexpr int kMaxResourceDepth = 8;

bool isNumber(const CosObj &value)
{
    return value.kind == CosObj::Integer || value.kind == CosObj::Real;
}

// The entries of a resource category (ExtGState, XObject, Pattern) in key order; none when
// the category is missing or no dictionary.
CosDict category(PdiDocument &document, const CosObj &resources, const QByteArray &key)
{
    const CosObj value = document.resolve(resources.dictValue(key));
    return value.kind == CosObj::Dictionary && value.dictData ? *value.dictData : CosDict();
}

} // namespace

bool extGStateUsesTransparency(PdiDocument &document, const CosObj &extGState)
{
    const CosObj gs = document.resolve(extGState);
    if (gs.kind != CosObj::Dictionary)
        return false;
    for (const char *alphaKey : {"ca", "CA"}) {
        const CosObj alpha = document.resolve(gs.dictValue(alphaKey));
        if (isNumber(alpha) && alpha.toDouble() < 1.0)
            return true;
    }
    if (document.resolve(gs.dictValue("SMask")).kind == CosObj::Dictionary)
        return true;
    const CosObj blend = document.resolve(gs.dictValue("BM"));
    return blend.kind == CosObj::Name && blend.bytes() != "Normal" && blend.bytes() != "Compatible";
}

bool resourcesUseTransparency(PdiDocument &document, const CosObj &resourcesValue, TransparencyScan &seen, int depth)
{
    if (depth > kMaxResourceDepth)
        return false;
    const CosObj resources = document.resolve(resourcesValue);
    if (resources.kind != CosObj::Dictionary)
        return false;

    const CosDict gstates = category(document, resources, "ExtGState");
    for (auto it = gstates.cbegin(); it != gstates.cend(); ++it) {
        if (extGStateUsesTransparency(document, it.value()))
            return true;
    }

    const CosDict xobjects = category(document, resources, "XObject");
    for (auto it = xobjects.cbegin(); it != xobjects.cend(); ++it) {
        if (it.value().kind == CosObj::Reference) {
            const int objNum = int(it.value().intValue);
            if (seen.xobjects.contains(objNum))
                continue;
            seen.xobjects.insert(objNum);
        }
        const CosObj xobject = document.resolve(it.value());
        if (xobject.kind != CosObj::Dictionary)
            continue;
        const CosObj subtype = document.resolve(xobject.dictValue("Subtype"));
        if (subtype.kind != CosObj::Name)
            continue;
        if (subtype.bytes() == "Image") {
            if (xobject.dictData->contains("SMask"))
                return true;
            const CosObj inData = document.resolve(xobject.dictValue("SMaskInData"));
            if (isNumber(inData) && inData.toDouble() > 0)
                return true;
        } else if (subtype.bytes() == "Form") {
            if (resourcesUseTransparency(document, xobject.dictValue("Resources"), seen, depth + 1))
                return true;
        }
    }

    const CosDict patterns = category(document, resources, "Pattern");
    for (auto it = patterns.cbegin(); it != patterns.cend(); ++it) {
        if (it.value().kind == CosObj::Reference) {
            const int objNum = int(it.value().intValue);
            const auto earlier = seen.patternDepths.constFind(objNum);
            if (earlier != seen.patternDepths.constEnd() && earlier.value() <= depth)
                continue;
            seen.patternDepths.insert(objNum, depth);
        }
        const CosObj pattern = document.resolve(it.value());
        if (pattern.kind == CosObj::Dictionary
            && resourcesUseTransparency(document, pattern.dictValue("Resources"), seen, depth + 1))
            return true;
    }
    return false;
}

bool pageUsesTransparency(PdiDocument &document, int pageNumber)
{
    try {
        const CosObj page = document.page(pageNumber);
        TransparencyScan seen;
        return resourcesUseTransparency(document, document.inheritedAttr(page, "Resources"), seen, 0);
    } catch (...) {
        // A page that cannot be read is treated as free of transparency; its import reports
        // what is wrong with it.
        return false;
    }
}

void flattenPage(PdfEngine &, PdiDocument &document, int pageNumber, int dpi)
{
    QString error;
    const QImage image = renderPdfPage(document, pageNumber, std::max(dpi, 36), false, &error);
    if (image.isNull())
        throwPdfException(PdfErrFacility, QStringLiteral("flattening page %1 failed: %2").arg(pageNumber).arg(error));
    // Placing the rendered image needs the engine's image loading, which this build lacks.
    throwPdfException(PdfErrUnsupported, QStringLiteral("flattening page %1 failed: placing page images is not "
                                                        "supported by this build")
                                             .arg(pageNumber));
}

} // namespace teskpdf
