// The "gs" operator: graphics-state parameter dictionaries and the soft masks they name.
#include "engine/content/content_interp_impl.h"

#include "engine/cos/depth_scope.h"
#include "engine/cos/pdf_exception.h"
#include "engine/cos/pdi_document.h"
#include "engine/devices/functions/ps_function.h"

#include <algorithm>

#include <cmath>

namespace teskpdf {

namespace {

// A resolved number, or nothing for any other kind (and for values that are not finite).
bool readNumber(PdiDocument &document, const CosObj &value, double *out)
{
    // `*out` is written only on success, so a caller's preset value survives a failure.
    const CosObj resolved = document.resolve(value);
    double number = 0;
    if (resolved.kind == CosObj::Real)
        number = resolved.realValue;
    else if (resolved.kind == CosObj::Integer)
        number = double(resolved.intValue);
    else
        return false;
    if (!std::isfinite(number))
        return false;
    *out = number;
    return true;
}

// A key that is absent or holds no finite number leaves the current setting alone.
double extGStateNumber(PdiDocument &document, const CosObj &dict, const char *key, double current)
{
    double value = current;
    return readNumber(document, dict.dictValue(key), &value) ? value : current;
}

// The numbers of a resolved array (its elements resolved; other kinds skipped).
QList<double> arrayNumbers(PdiDocument &document, const CosObj &value)
{
    // Skipped elements close up, so positions shift: [0 null 10 10] gives three numbers. Callers
    // that need a fixed count must check the size.
    QList<double> numbers;
    const CosObj resolved = document.resolve(value);
    if (resolved.kind != CosObj::Array || !resolved.arrayData)
        return numbers;
    for (const CosObj &element : std::as_const(*resolved.arrayData)) {
        double number = 0;
        if (readNumber(document, element, &number))
            numbers.append(number);
    }
    return numbers;
}

// Whether a soft mask's backdrop colour is black: no array counts as black; four numbers are
// CMYK; any other count is black when every number is at most 0.001.
bool isBlackBackdrop(PdiDocument &document, const CosObj &value)
{
    if (document.resolve(value).kind != CosObj::Array)
        return true;
    const QList<double> numbers = arrayNumbers(document, value);
    // Black is full K, or full C, M and Y together; [0 0 0 1] counts, [0 0 0 0] does not.
    if (numbers.size() == 4)
        return numbers[3] >= 0.999 || (numbers[0] >= 0.999 && numbers[1] >= 0.999 && numbers[2] >= 0.999);
    // An array without usable numbers also ends as black.
    for (double n : numbers) {
        if (n > 0.001)
            return false;
    }
    return true;
}

// Maps a finished soft mask's values (gray and alpha alike) through its transfer function,
// one table of 256 entries; a function that cannot be built leaves the mask as it is.
void applyMaskTransfer(PdiDocument &document, const CosObj &transfer, const CosObj &value, QImage &mask)
{
    // The resolved transfer serves only for this kind test; the function is built from the value
    // as it stood in the mask dictionary.
    if (transfer.kind != CosObj::Dictionary)
        return;
    const std::unique_ptr<PsFunction> function = createFunction(&document, value);
    if (!function)
        return;
    uchar table[256];
    for (int i = 0; i < 256; ++i) {
        const double in = i / 255.0;
        // Preset to the input, so an output the function does not write maps to itself.
        double out = in;
        function->evaluate(&in, 1, &out, 1);
        // Clamped and rounded to the nearest byte. For a function that inverts, entry 64 gives
        // 0.749 and is stored as 191.
        table[i] = uchar(std::clamp(std::isfinite(out) ? out : 0.0, 0.0, 1.0) * 255 + 0.5);
    }
    // The loop below reads each line as 32-bit pixels with alpha, so any other layout is converted
    // first.
    if (mask.format() != QImage::Format_ARGB32_Premultiplied)
        mask = mask.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < mask.height(); ++y) {
        QRgb *line = reinterpret_cast<QRgb *>(mask.scanLine(y));
        for (int x = 0; x < mask.width(); ++x) {
            // The mask value is taken from alpha alone. Writing it to all four channels keeps the
            // pixel valid as premultiplied, where no colour may exceed alpha.
            const int v = table[qAlpha(line[x])];
            line[x] = qRgba(v, v, v, v);
        }
    }
}

} // namespace

// Each key changes the graphics state only when it is present with a usable kind; otherwise the
// setting stays. An unknown name changes nothing. The soft mask comes last, so its group starts
// from the state the other keys have set.
void PsContentInterp::Impl::applyExtGState(const QByteArray &name)
{
    const CosObj dict = document->resolve(lookupResource("ExtGState", name));
    if (dict.kind != CosObj::Dictionary || !dict.dictData)
        return;
    gstate.lineWidth = extGStateNumber(*document, dict, "LW", gstate.lineWidth);
    gstate.miterLimit = extGStateNumber(*document, dict, "ML", gstate.miterLimit);
    gstate.flatness = extGStateNumber(*document, dict, "FL", gstate.flatness);
    gstate.strokeAlpha = extGStateNumber(*document, dict, "CA", gstate.strokeAlpha);
    gstate.fillAlpha = extGStateNumber(*document, dict, "ca", gstate.fillAlpha);

    const CosObj lineCap = document->resolve(dict.dictValue("LC"));
    if (lineCap.kind == CosObj::Integer)
        gstate.lineCap = int(lineCap.intValue);
    const CosObj lineJoin = document->resolve(dict.dictValue("LJ"));
    if (lineJoin.kind == CosObj::Integer)
        gstate.lineJoin = int(lineJoin.intValue);

    const CosObj blend = document->resolve(dict.dictValue("BM"));
    if (blend.kind == CosObj::Name) {
        // The name is stored without checking that it is a known mode. Of an array only the first
        // entry is considered.
        gstate.blendMode = blend.byteValue;
    } else if (blend.kind == CosObj::Array && blend.arrayData && !blend.arrayData->isEmpty()) {
        const CosObj first = document->resolve(blend.arrayData->first());
        if (first.kind == CosObj::Name)
            gstate.blendMode = first.byteValue;
    }

    const CosObj dash = document->resolve(dict.dictValue("D"));
    // Needs both the array and the phase. An empty dash array replaces the old pattern too, and a
    // phase that is not a number becomes 0.
    if (dash.kind == CosObj::Array && dash.arrayData && dash.arrayData->size() >= 2) {
        gstate.dashArray = arrayNumbers(*document, dash.arrayData->at(0));
        double phase = 0;
        gstate.dashPhase = readNumber(*document, dash.arrayData->at(1), &phase) ? phase : 0;
    }

    const CosObj font = document->resolve(dict.dictValue("Font"));
    if (font.kind == CosObj::Array && font.arrayData && font.arrayData->size() >= 2) {
        // A font that does not load leaves the font as it was; the size is set in any case.
        if (auto loaded = lookupFont(font.arrayData->at(0)))
            gstate.font = std::move(loaded);
        double size = 0;
        if (readNumber(*document, font.arrayData->at(1), &size))
            gstate.fontSize = size;
    }

    // None clears the mask with a null image. A mask dictionary on a device without soft masks
    // leaves the current mask in place.
    const CosObj softMask = document->resolve(dict.dictValue("SMask"));
    if (softMask.kind == CosObj::Name && softMask.byteValue == "None")
        gstate.softMask = QImage();
    else if (softMask.kind == CosObj::Dictionary && device->supportsSoftMasks())
        runSoftMaskGroup(softMask);
}

// Runs the mask's group between beginSoftMask and endSoftMask and leaves the image in
// gstate.softMask. The rest of the graphics state, the path and the save stack are put back
// afterwards. The early return comes before beginSoftMask, so the device calls stay paired.
void PsContentInterp::Impl::runSoftMaskGroup(const CosObj &mask)
{
    const CosObj subtype = document->resolve(mask.dictValue("S"));
    // Anything but the name Alpha, a missing S included, counts as luminosity.
    const bool luminosity = !(subtype.kind == CosObj::Name && subtype.byteValue == "Alpha");
    const CosObj groupRef = mask.dictValue("G");
    const CosObj group = document->resolve(groupRef);
    // The depth test ends masks whose groups set further masks through gs. On either failure the
    // mask in force is kept.
    if (group.kind != CosObj::Dictionary || nestingDepth > kMaxSoftMaskNesting)
        return;
    const bool blackBackdrop = isBlackBackdrop(*document, mask.dictValue("BC"));
    const CosObj transfer = document->resolve(mask.dictValue("TR"));
    // A missing TR means identity, as does the name Identity; the transfer step at the end is then
    // skipped.
    const bool identityTransfer = !mask.dictData->contains("TR")
                                  || (transfer.kind == CosObj::Name && transfer.byteValue == "Identity");
    device->setSoftMaskOptions(blackBackdrop, identityTransfer);
    device->beginSoftMask(luminosity);
    chargeOperations(1);

    // The path and the save counters are kept separately, because the group's content builds paths
    // and may leave saves open.
    const SavedGState saved = saveState();
    const QPainterPath savedPath = path;
    const bool savedHasCurrentPoint = hasCurrentPoint;
    const qsizetype savedStackSize = gstateStack.size();
    const qint64 savedOverflow = overflowSaves;

    const CosObj matrixValue = document->resolve(group.dictValue("Matrix"));
    if (matrixValue.kind == CosObj::Array && matrixValue.arrayData && matrixValue.arrayData->size() >= 6) {
        double m[6] = {1, 0, 0, 1, 0, 0};
        for (int i = 0; i < 6; ++i) {
            // An entry that is not a number reads as 0; a matrix of fewer than six entries is
            // ignored altogether.
            if (!readNumber(*document, matrixValue.arrayData->at(i), &m[i]))
                m[i] = 0;
        }
        // Uses the matrix in force when gs runs, so later changes to it do not move the mask.
        gstate.ctm = gstate.ctm.concat(PdfMatrix{m[0], m[1], m[2], m[3], m[4], m[5]});
    }
    // The group must not be drawn through the mask it is about to replace.
    gstate.softMask = QImage();
    const QList<double> bbox = arrayNumbers(*document, group.dictValue("BBox"));
    if (bbox.size() >= 4) {
        // BBox is in the group's own coordinates, so this has to follow the Matrix step.
        const QPainterPath box = boxPolygon(gstate.ctm, bbox[0], bbox[1], bbox[2], bbox[3]);
        gstate.clipPath = gstate.hasClip ? clipIntersection(gstate.clipPath, box) : box;
        gstate.hasClip = true;
    }

    // A luminosity mask's backdrop colour (BC, in the group's colour space) lies under the
    // group everywhere, also outside its BBox; black is the layer's own backdrop.
    if (luminosity && !blackBackdrop) {
        const QList<double> values = arrayNumbers(*document, mask.dictValue("BC"));
        const CosObj groupAttributes = document->resolve(group.dictValue("Group"));
        ColorSpacePtr space;
        if (groupAttributes.kind == CosObj::Dictionary && groupAttributes.dictData)
            space = parseColorSpace(groupAttributes.dictValue("CS"), 0);
        // The group's space is used only if it fits the number of BC values; otherwise the count
        // decides. Without a CS the parse gives one-component gray, so BC [1 1 1] does not fit and
        // is read as RGB.
        if (!space || space->components != values.size())
            space = makeColorSpaceInfo(values.size() == 4   ? ColorSpaceCmyk
                                       : values.size() == 3 ? ColorSpaceRgb
                                                            : ColorSpaceGray,
                                       values.size() == 4   ? 4
                                       : values.size() == 3 ? 3
                                                            : 1);
        // Painted with a copy, so the group's content still starts with its own fill colour, alpha
        // and clip. The clip is dropped here because the backdrop also covers the area outside
        // BBox.
        DeviceGState backdrop = gstate;
        backdrop.fillColor = toDeviceColor(space.get(), values);
        backdrop.fillAlpha = 1;
        backdrop.blendMode = "Normal";
        backdrop.hasClip = false;
        backdrop.clipPath = QPainterPath();
        QPainterPath everywhere;
        everywhere.addRect(-1e6, -1e6, 2e6, 2e6);
        device->fillPath(everywhere, backdrop, false);
    }

    QByteArray content;
    const int objNum = groupRef.kind == CosObj::Reference ? int(groupRef.intValue) : 0;
    // Content is fetched by object number, so a group that is not a reference runs nothing, and
    // the mask is still finished below.
    if (groupRef.kind == CosObj::Reference) {
        boundedContentStream(objNum, "soft mask", &content);
    }
    // Counts this level while the content runs, which is what the depth test above sees for a mask
    // inside the group.
    const DepthScope guard(nestingDepth);
    if (!content.isEmpty())
        runContent(content, document->resolve(group.dictValue("Resources")),
                   ContentTraceOrigin{ContentTraceSoftMask, objNum, 0});

    // Drops the saves the group left open before the caller's state is restored.
    gstateStack.resize(savedStackSize);
    overflowSaves = savedOverflow;
    restoreState(saved);
    path = savedPath;
    hasCurrentPoint = savedHasCurrentPoint;
    QImage result = device->endSoftMask();
    if (!identityTransfer && !result.isNull())
        applyMaskTransfer(*document, transfer, mask.dictValue("TR"), result);
    // Set after restoreState, which would otherwise bring the previous mask back over the new one.
    gstate.softMask = result;
}

} // namespace teskpdf
