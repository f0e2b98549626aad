// The transparency layers of RasterDevice: the object layer, the shading layer, soft masks
// and transparency groups. Every layer has the page image's size and pixel coordinates; only
// the rectangles objects were drawn into are cleared, masked and composited.
#include "engine/devices/raster_device.h"

#include "engine/cos/pdf_exception.h"
#include "engine/devices/clamp.h"

#include <algorithm>

namespace teskpdf {
namespace {

bool usableMask(const QImage &mask, const QImage &page)
{
    return !mask.isNull() && mask.size() == page.size();
}

// The knockout composite of an object or a group onto the backdrop (see compositeObjectLayer).
void knockout(const QImage &src, QImage &dst, const QRect &rect, double alpha, double scale)
{
    const double A = clamp01(alpha);
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
        const QRgb *s = reinterpret_cast<const QRgb *>(src.constScanLine(y));
        QRgb *d = reinterpret_cast<QRgb *>(dst.scanLine(y));
        for (int x = rect.left(); x <= rect.right(); ++x) {
            const QRgb sp = s[x];
            const double sa = qAlpha(sp) * scale;
            const double a = sa / 255;
            if (!(a > 0))
                continue;
            const double c = (A > 0 && a / A <= 1) ? a / A : 1;
            const QRgb dp = d[x];
            auto channel = [c](int dv, double sv) {
                const double v = std::floor(dv * (1 - c) + sv + 0.5);
                return v < 255 ? int(v) : 255;
            };
            d[x] = qRgba(channel(qRed(dp), qRed(sp) * scale), channel(qGreen(dp), qGreen(sp) * scale),
                         channel(qBlue(dp), qBlue(sp) * scale), channel(qAlpha(dp), sa));
        }
    }
}

} // namespace

QImage RasterDevice::allocateLayer(QImage::Format format)
{
    const double pixels = double(pageImage.width()) * pageImage.height();
    while (layerPixels + pixels > maxImagePixels && !spareLayers.empty()) {
        releaseLayer(spareLayers.back().image);
        spareLayers.pop_back();
    }
    if (pageImage.isNull() || layerPixels + pixels > maxImagePixels)
        throwPdfException(PdfErrFacility, QStringLiteral("not enough memory for the page layers"));
    QImage image(pageImage.size(), format);
    if (image.isNull())
        throwPdfException(PdfErrFacility, QStringLiteral("not enough memory for the page layers"));
    layerPixels += pixels;
    return image;
}

void RasterDevice::releaseLayer(const QImage &image)
{
    if (!image.isNull())
        layerPixels -= double(image.width()) * image.height();
}

QImage RasterDevice::takeLayer(bool black)
{
    if (spareLayers.empty()) {
        QImage image = allocateLayer(QImage::Format_ARGB32_Premultiplied);
        image.fill(black ? Qt::black : Qt::transparent);
        return image;
    }
    SpareLayer spare = std::move(spareLayers.back());
    spareLayers.pop_back();
    if (black) {
        spare.image.fill(Qt::black);
    } else if (!spare.dirty.isEmpty()) {
        QPainter clear(&spare.image);
        clear.setCompositionMode(QPainter::CompositionMode_Source);
        clear.fillRect(spare.dirty, Qt::transparent);
    }
    return std::move(spare.image);
}

void RasterDevice::recycleLayer(QImage &&image, const QRect &dirty)
{
    // A few layers are kept for the next group or mask, which then clears only what was used.
    if (spareLayers.size() < 4 && image.size() == pageImage.size())
        spareLayers.push_back({std::move(image), dirty});
    else
        releaseLayer(image);
    image = QImage();
}

void RasterDevice::pushTarget(QImage &image, QRect &dirty)
{
    targets.push_back(&image);
    targetDirty.push_back(&dirty);
    setTarget(image);
}

void RasterDevice::removeTarget(const QImage *image)
{
    const auto at = std::find(targets.begin(), targets.end(), image);
    if (at != targets.end()) {
        targetDirty.erase(targetDirty.begin() + (at - targets.begin()));
        targets.erase(at);
    }
}

void RasterDevice::discardLayers()
{
    if (painter.isActive())
        painter.end();
    for (const auto &mask : softMasks)
        releaseLayer(mask->image);
    for (const auto &group : groups)
        releaseLayer(group->image);
    releaseLayer(scratch);
    for (const SpareLayer &spare : spareLayers)
        releaseLayer(spare.image);
    spareLayers.clear();
    softMasks.clear();
    groups.clear();
    targets.clear();
    targetDirty.clear();
    scratch = QImage();
    scratchRect = QRect();
}

bool RasterDevice::beginObjectLayer(const DeviceGState &state, const QRectF &bounds)
{
    if (!usableMask(state.softMask, pageImage) && !knockoutGroupOpen())
        return false;
    if (scratch.size() != pageImage.size()) {
        releaseLayer(scratch);
        scratch = QImage();
        scratch = allocateLayer(QImage::Format_ARGB32_Premultiplied);
    }
    scratchRect = pixelBounds(bounds, state, 2);
    if (!scratchRect.isEmpty()) {
        QPainter clear(&scratch);
        clear.setCompositionMode(QPainter::CompositionMode_Source);
        clear.fillRect(scratchRect, Qt::transparent);
    }
    setTarget(scratch);
    return true;
}

void RasterDevice::compositeObjectLayer(const DeviceGState &state, double alpha)
{
    if (painter.isActive())
        painter.end();
    if (!scratchRect.isEmpty()) {
        chargePixelWork(double(scratchRect.width()) * scratchRect.height());
        if (usableMask(state.softMask, scratch)) {
            QPainter mask(&scratch);
            mask.setCompositionMode(QPainter::CompositionMode_DestinationIn);
            mask.drawImage(scratchRect, state.softMask, scratchRect);
        }
        QImage &target = currentTarget();
        if (!knockoutGroupOpen()) {
            QPainter p(&target);
            p.setCompositionMode(blendCompositionMode(state.blendMode));
            p.drawImage(scratchRect, scratch, scratchRect);
        } else {
            knockout(scratch, target, scratchRect, alpha < 0 ? state.fillAlpha : alpha, 1);
        }
        markDirty(scratchRect);
    }
    setTarget(currentTarget());
}

void RasterDevice::endShading()
{
    if (shadingDepth > 0)
        --shadingDepth;
    if (shadingDepth == 0 && shadingLayerOpen) {
        shadingLayerOpen = false;
        compositeObjectLayer(shadingState, shadingState.fillAlpha);
    }
}

void RasterDevice::beginSoftMask(bool luminosity)
{
    if (pageImage.isNull())
        return;
    auto layer = std::make_unique<RasterSoftMaskLayer>();
    layer->image = takeLayer(luminosity);
    layer->luminosity = luminosity;
    softMasks.push_back(std::move(layer));
    pushTarget(softMasks.back()->image, softMasks.back()->dirty);
}

QImage RasterDevice::endSoftMask()
{
    if (softMasks.empty())
        return QImage();
    std::unique_ptr<RasterSoftMaskLayer> layer = std::move(softMasks.back());
    softMasks.pop_back();
    removeTarget(&layer->image);
    setTarget(currentTarget());

    // Outside what the mask group painted, the backdrop (black, or transparent) gives 0.
    QImage result(layer->image.size(), QImage::Format_ARGB32_Premultiplied);
    if (result.isNull()) {
        recycleLayer(std::move(layer->image), layer->image.rect());
        throwPdfException(PdfErrFacility, QStringLiteral("not enough memory for the page layers"));
    }
    result.fill(0);
    const QRect rect = layer->dirty.intersected(result.rect());
    chargePixelWork(double(rect.width()) * rect.height());
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
        const QRgb *in = reinterpret_cast<const QRgb *>(layer->image.constScanLine(y));
        QRgb *out = reinterpret_cast<QRgb *>(result.scanLine(y));
        for (int x = rect.left(); x <= rect.right(); ++x) {
            const QRgb p = in[x];
            const int v = layer->luminosity ? (77 * qRed(p) + 151 * qGreen(p) + 28 * qBlue(p)) >> 8 : qAlpha(p);
            out[x] = qRgba(v, v, v, v);
        }
    }
    // A luminosity layer is black all over.
    recycleLayer(std::move(layer->image), layer->luminosity ? result.rect() : rect);
    return result;
}

void RasterDevice::beginGroupWithState(const DeviceGState &groupState, bool, bool knockoutFlag)
{
    if (pageImage.isNull())
        return;
    auto layer = std::make_unique<RasterGroupLayer>();
    layer->image = takeLayer(false);
    layer->state = groupState;
    layer->knockout = knockoutFlag;
    groups.push_back(std::move(layer));
    pushTarget(groups.back()->image, groups.back()->dirty);
}

void RasterDevice::endGroup()
{
    if (groups.empty())
        return;
    std::unique_ptr<RasterGroupLayer> group = std::move(groups.back());
    groups.pop_back();
    removeTarget(&group->image);
    if (painter.isActive())
        painter.end();

    const QRect rect = group->dirty.intersected(group->image.rect());
    if (!rect.isEmpty()) {
        chargePixelWork(double(rect.width()) * rect.height());
        if (usableMask(group->state.softMask, group->image)) {
            QPainter mask(&group->image);
            mask.setCompositionMode(QPainter::CompositionMode_DestinationIn);
            mask.drawImage(rect, group->state.softMask, rect);
        }
        QImage &target = currentTarget();
        const double alpha = clamp01(group->state.fillAlpha);
        if (knockoutGroupOpen()) {
            // Inside a knockout group the group replaces the backdrop where it covers.
            knockout(group->image, target, rect, alpha, alpha);
        } else {
            QPainter p(&target);
            p.setOpacity(alpha);
            p.setCompositionMode(blendCompositionMode(group->state.blendMode));
            p.drawImage(rect, group->image, rect);
        }
        markDirty(rect);
    }
    recycleLayer(std::move(group->image), rect);
    setTarget(currentTarget());
}

} // namespace teskpdf
