// The transparency layers of RasterDevice: the object layer, the shading layer, soft masks
// and transparency groups. Every layer has the page image's size and pixel coordinates; only
// the rectangles objects were drawn into are cleared, masked and composited.
#include "engine/devices/raster_device.h"

#include "engine/cos/pdf_exception.h"
#include "engine/devices/clamp.h"
#include "engine/devices/page_image.h"

#include <algorithm>
#include <cmath>

namespace teskpdf {
namespace {

bool usableMask(const QImage &mask, const QImage &page)
{
    return !mask.isNull() && mask.size() == page.size();
}

enum class Blend {
    Normal,
    Multiply,
    Screen,
    Overlay,
    Darken,
    Lighten,
    ColorDodge,
    ColorBurn,
    HardLight,
    SoftLight,
    Difference,
    Exclusion,
    Hue,
    Saturation,
    Color,
    Luminosity
};

Blend blendOf(const QByteArray &name)
{
    static const struct {
        const char *name;
        Blend mode;
    } modes[] = {
        {"Multiply", Blend::Multiply},     {"Screen", Blend::Screen},       {"Overlay", Blend::Overlay},
        {"Darken", Blend::Darken},         {"Lighten", Blend::Lighten},     {"ColorDodge", Blend::ColorDodge},
        {"ColorBurn", Blend::ColorBurn},   {"HardLight", Blend::HardLight}, {"SoftLight", Blend::SoftLight},
        {"Difference", Blend::Difference}, {"Exclusion", Blend::Exclusion}, {"Hue", Blend::Hue},
        {"Saturation", Blend::Saturation}, {"Color", Blend::Color},         {"Luminosity", Blend::Luminosity},
    };
    for (const auto &m : modes)
        if (name == m.name)
            return m.mode;
    return Blend::Normal;
}

double hardLight(double b, double s)
{
    return s <= 0.5 ? b * 2 * s : 1 - (1 - b) * (1 - (2 * s - 1));
}

// The separable blend functions of one channel (backdrop b, source s, both 0..1).
double blendChannel(Blend mode, double b, double s)
{
    switch (mode) {
    case Blend::Multiply: return b * s;
    case Blend::Screen: return b + s - b * s;
    case Blend::Overlay: return hardLight(s, b);
    case Blend::Darken: return std::min(b, s);
    case Blend::Lighten: return std::max(b, s);
    case Blend::ColorDodge: return b <= 0 ? 0 : s >= 1 ? 1 : std::min(1.0, b / (1 - s));
    case Blend::ColorBurn: return b >= 1 ? 1 : s <= 0 ? 0 : 1 - std::min(1.0, (1 - b) / s);
    case Blend::HardLight: return hardLight(b, s);
    case Blend::SoftLight: {
        if (s <= 0.5)
            return b - (1 - 2 * s) * b * (1 - b);
        const double d = b <= 0.25 ? ((16 * b - 12) * b + 4) * b : std::sqrt(b);
        return b + (2 * s - 1) * (d - b);
    }
    case Blend::Difference: return std::abs(b - s);
    case Blend::Exclusion: return b + s - 2 * b * s;
    default: return s;
    }
}

struct Rgb {
    double r, g, b;
};

double lum(const Rgb &c)
{
    return 0.3 * c.r + 0.59 * c.g + 0.11 * c.b;
}

Rgb clipColor(Rgb c)
{
    const double l = lum(c);
    const double n = std::min({c.r, c.g, c.b});
    const double x = std::max({c.r, c.g, c.b});
    auto low = [&](double v) { return l + (v - l) * l / (l - n); };
    auto high = [&](double v) { return l + (v - l) * (1 - l) / (x - l); };
    if (n < 0 && l - n > 1e-12)
        c = {low(c.r), low(c.g), low(c.b)};
    if (x > 1 && x - l > 1e-12)
        c = {high(c.r), high(c.g), high(c.b)};
    return c;
}

Rgb setLum(const Rgb &c, double l)
{
    const double d = l - lum(c);
    return clipColor({c.r + d, c.g + d, c.b + d});
}

double sat(const Rgb &c)
{
    return std::max({c.r, c.g, c.b}) - std::min({c.r, c.g, c.b});
}

Rgb setSat(Rgb c, double s)
{
    double *v[3] = {&c.r, &c.g, &c.b};
    std::sort(v, v + 3, [](const double *a, const double *b) { return *a < *b; });
    double &mn = *v[0], &mid = *v[1], &mx = *v[2];
    if (mx > mn) {
        mid = (mid - mn) * s / (mx - mn);
        mx = s;
    } else {
        mid = mx = 0;
    }
    mn = 0;
    return c;
}

// The blend function B(backdrop, source) of the transparency model, colours 0..1.
Rgb blendColor(Blend mode, const Rgb &b, const Rgb &s)
{
    switch (mode) {
    case Blend::Normal: return s;
    case Blend::Hue: return setLum(setSat(s, sat(b)), lum(b));
    case Blend::Saturation: return setLum(setSat(b, sat(s)), lum(b));
    case Blend::Color: return setLum(s, lum(b));
    case Blend::Luminosity: return setLum(b, lum(s));
    default: return {blendChannel(mode, b.r, s.r), blendChannel(mode, b.g, s.g), blendChannel(mode, b.b, s.b)};
    }
}

// A premultiplied source pixel (channels and alpha 0..1) composited onto a premultiplied
// backdrop pixel with a blend mode: co = cs (1 - ab) + cb (1 - as) + as ab B(Cb, Cs).
QRgb blendOver(Blend mode, QRgb backdrop, double sr, double sg, double sb, double sa)
{
    const double ab = qAlpha(backdrop) / 255.0;
    const double br = qRed(backdrop) / 255.0, bg = qGreen(backdrop) / 255.0, bb = qBlue(backdrop) / 255.0;
    double r = sr * (1 - ab) + br * (1 - sa), g = sg * (1 - ab) + bg * (1 - sa), b = sb * (1 - ab) + bb * (1 - sa);
    if (sa > 0 && ab > 0) {
        const Rgb mixed = blendColor(mode, {br / ab, bg / ab, bb / ab}, {sr / sa, sg / sa, sb / sa});
        r += sa * ab * std::clamp(mixed.r, 0.0, 1.0);
        g += sa * ab * std::clamp(mixed.g, 0.0, 1.0);
        b += sa * ab * std::clamp(mixed.b, 0.0, 1.0);
    }
    const double a = sa + ab - sa * ab;
    auto byte = [a](double v) { return int(std::floor(std::clamp(v, 0.0, a) * 255 + 0.5)); };
    return qRgba(byte(r), byte(g), byte(b), byte(a));
}

// A premultiplied layer composited onto the target with a blend mode, its alpha scaled.
void blendComposite(const QImage &src, QImage &dst, const QRect &rect, double scale, Blend mode)
{
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
        const QRgb *s = reinterpret_cast<const QRgb *>(src.constScanLine(y));
        QRgb *d = reinterpret_cast<QRgb *>(dst.scanLine(y));
        for (int x = rect.left(); x <= rect.right(); ++x) {
            const QRgb sp = s[x];
            if (qAlpha(sp) == 0)
                continue;
            const double k = scale / 255;
            d[x] = blendOver(mode, d[x], qRed(sp) * k, qGreen(sp) * k, qBlue(sp) * k, qAlpha(sp) * k);
        }
    }
}

// The knockout composite of an object or a group onto the group's content (see
// compositeObjectLayer): where the object covers (its shape, its alpha over the constant
// alpha), it replaces what earlier objects of the group painted by its composite onto the
// group's initial backdrop: `initial` for a non-isolated group, transparent (null) for an
// isolated one.
void knockout(const QImage &src, QImage &dst, const QImage *initial, const QRect &rect, double alpha, double scale,
              Blend mode)
{
    const double A = clamp01(alpha);
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
        const QRgb *s = reinterpret_cast<const QRgb *>(src.constScanLine(y));
        const QRgb *b0 = initial ? reinterpret_cast<const QRgb *>(initial->constScanLine(y)) : nullptr;
        QRgb *d = reinterpret_cast<QRgb *>(dst.scanLine(y));
        for (int x = rect.left(); x <= rect.right(); ++x) {
            const QRgb sp = s[x];
            const double sa = qAlpha(sp) * scale;
            const double a = sa / 255;
            if (!(a > 0))
                continue;
            const double c = (A > 0 && a / A <= 1) ? a / A : 1;
            // The object as painted at full shape, premultiplied 0..1.
            const double k = scale / 255 / c;
            QRgb t;
            if (b0 && qAlpha(b0[x]) > 0)
                t = blendOver(mode, b0[x], qRed(sp) * k, qGreen(sp) * k, qBlue(sp) * k, a / c);
            else
                t = qRgba(std::min(255, int(qRed(sp) * scale / c + 0.5)),
                          std::min(255, int(qGreen(sp) * scale / c + 0.5)),
                          std::min(255, int(qBlue(sp) * scale / c + 0.5)), std::min(255, int(sa / c + 0.5)));
            const QRgb dp = d[x];
            auto channel = [c](int dv, int tv) {
                const double v = std::floor(dv * (1 - c) + tv * c + 0.5);
                return v < 255 ? int(v) : 255;
            };
            d[x] = qRgba(channel(qRed(dp), qRed(t)), channel(qGreen(dp), qGreen(t)), channel(qBlue(dp), qBlue(t)),
                         channel(qAlpha(dp), qAlpha(t)));
        }
    }
}

// The target becomes target (1 - m) + layer m where the layer (a non-isolated group drawn
// over a copy of its backdrop) was drawn, m the group's alpha times its soft mask.
void mixOntoBackdrop(const QImage &layer, QImage &dst, const QImage *mask, const QRect &rect, double alpha)
{
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
        const QRgb *s = reinterpret_cast<const QRgb *>(layer.constScanLine(y));
        const QRgb *m = mask ? reinterpret_cast<const QRgb *>(mask->constScanLine(y)) : nullptr;
        QRgb *d = reinterpret_cast<QRgb *>(dst.scanLine(y));
        for (int x = rect.left(); x <= rect.right(); ++x) {
            const double f = alpha * (m ? qAlpha(m[x]) / 255.0 : 1);
            if (!(f > 0))
                continue;
            const QRgb sp = s[x], dp = d[x];
            auto mix = [f](int dv, int sv) { return int(std::floor(dv + (sv - dv) * f + 0.5)); };
            d[x] = qRgba(mix(qRed(dp), qRed(sp)), mix(qGreen(dp), qGreen(sp)), mix(qBlue(dp), qBlue(sp)),
                         mix(qAlpha(dp), qAlpha(sp)));
        }
    }
}

// A non-isolated group's result composited onto its backdrop with the group's blend mode. The
// layer holds the group drawn over a copy of the backdrop (colour Cn), `shape` the group's own
// alpha (ag); the group's colour is the layer's with the backdrop (C0, a0) taken out,
// C = Cn + (Cn - C0) (a0 / ag - a0), and is blended onto the backdrop at alpha ag times the
// group's alpha and soft mask.
void blendNonIsolated(const QImage &layer, const QImage &shape, QImage &dst, const QImage *mask, const QRect &rect,
                      double alpha, Blend mode)
{
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
        const QRgb *s = reinterpret_cast<const QRgb *>(layer.constScanLine(y));
        const QRgb *g = reinterpret_cast<const QRgb *>(shape.constScanLine(y));
        const QRgb *m = mask ? reinterpret_cast<const QRgb *>(mask->constScanLine(y)) : nullptr;
        QRgb *d = reinterpret_cast<QRgb *>(dst.scanLine(y));
        for (int x = rect.left(); x <= rect.right(); ++x) {
            const double ag = qAlpha(g[x]) / 255.0;
            const double f = alpha * (m ? qAlpha(m[x]) / 255.0 : 1);
            const QRgb sp = s[x], bp = d[x];
            const double an = qAlpha(sp) / 255.0;
            if (!(ag > 0 && f > 0 && an > 0))
                continue;
            const double a0 = qAlpha(bp) / 255.0;
            auto colour = [&](int nv, int bv) {
                const double cn = nv / 255.0 / an;
                const double c0 = a0 > 0 ? bv / 255.0 / a0 : 0;
                return std::clamp(cn + (cn - c0) * (a0 / ag - a0), 0.0, 1.0);
            };
            const double sa = ag * f;
            d[x] = blendOver(mode, bp, colour(qRed(sp), qRed(bp)) * sa, colour(qGreen(sp), qGreen(bp)) * sa,
                             colour(qBlue(sp), qBlue(bp)) * sa, sa);
        }
    }
}

// The alpha of what was composited into a group added to the group's own alpha: a' = a + s - a s,
// s the source's alpha times `alpha` and its soft mask.
void addShape(const QImage &src, QImage &shape, const QImage *mask, const QRect &rect, double alpha)
{
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
        const QRgb *s = reinterpret_cast<const QRgb *>(src.constScanLine(y));
        const QRgb *m = mask ? reinterpret_cast<const QRgb *>(mask->constScanLine(y)) : nullptr;
        QRgb *d = reinterpret_cast<QRgb *>(shape.scanLine(y));
        for (int x = rect.left(); x <= rect.right(); ++x) {
            const double sa = qAlpha(s[x]) / 255.0 * alpha * (m ? qAlpha(m[x]) / 255.0 : 1);
            if (!(sa > 0))
                continue;
            const double a = qAlpha(d[x]) / 255.0;
            d[x] = qRgba(0, 0, 0, int(std::floor(std::clamp(a + sa - a * sa, 0.0, 1.0) * 255 + 0.5)));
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
    QImage image = newPageImage(pageImage.width(), pageImage.height(), format);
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
    for (const auto &group : groups) {
        releaseLayer(group->image);
        releaseLayer(group->initial);
        releaseLayer(group->shape);
    }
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

bool RasterDevice::shapeGroupTarget() const
{
    return !groups.empty() && !groups.back()->shape.isNull() && !targets.empty()
           && targets.back() == &groups.back()->image;
}

bool RasterDevice::nonSeparableBlend(const QByteArray &blendMode)
{
    const Blend mode = blendOf(blendMode);
    return mode == Blend::Hue || mode == Blend::Saturation || mode == Blend::Color || mode == Blend::Luminosity;
}

bool RasterDevice::beginObjectLayer(const DeviceGState &state, const QRectF &bounds)
{
    if (!usableMask(state.softMask, pageImage) && !knockoutGroupOpen() && !nonSeparableBlend(state.blendMode)
        && !shapeGroupTarget())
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
        if (knockoutGroupOpen()) {
            const QImage &initial = groups.back()->initial;
            knockout(scratch, target, initial.isNull() ? nullptr : &initial, scratchRect,
                     alpha < 0 ? state.fillAlpha : alpha, 1, blendOf(state.blendMode));
        } else if (nonSeparableBlend(state.blendMode)) {
            blendComposite(scratch, target, scratchRect, 1, blendOf(state.blendMode));
        } else {
            QPainter p(&target);
            p.setCompositionMode(blendCompositionMode(state.blendMode));
            p.drawImage(scratchRect, scratch, scratchRect);
        }
        if (shapeGroupTarget())
            addShape(scratch, groups.back()->shape, nullptr, scratchRect, 1);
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

void RasterDevice::beginGroupWithState(const DeviceGState &groupState, bool isolated, bool knockoutFlag)
{
    if (pageImage.isNull())
        return;
    auto layer = std::make_unique<RasterGroupLayer>();
    layer->image = takeLayer(false);
    layer->state = groupState;
    layer->knockout = knockoutFlag;
    // A non-isolated group is drawn over a copy of its backdrop, so that the blend modes of its
    // objects act on what lies under the group; in a knockout group each object is composited
    // onto that initial backdrop. The group can paint only within its clip (its bounding box),
    // so only that part is copied. A group of another blend mode than Normal, and a group
    // inside one, also keeps its own alpha, to take the backdrop out of its colour again; in a
    // knockout group such a group is composited as an isolated one, knocking out what lies
    // under it.
    const bool normal = blendOf(groupState.blendMode) == Blend::Normal;
    if (!isolated && (normal || !knockoutGroupOpen())) {
        if (!normal || shapeGroupTarget())
            layer->shape = takeLayer(false);
        if (painter.isActive())
            painter.end();
        const QRectF page = pageTransform.inverted().mapRect(QRectF(pageImage.rect()));
        const QRect area = pixelBounds(groupState.hasClip ? groupState.clipPath.controlPointRect() : page, groupState,
                                       2);
        const QImage &backdrop = currentTarget();
        if (!area.isEmpty()) {
            chargePixelWork(double(area.width()) * area.height() * (knockoutFlag ? 2 : 1));
            QPainter copy(&layer->image);
            copy.setCompositionMode(QPainter::CompositionMode_Source);
            copy.drawImage(area, backdrop, area);
            copy.end();
            if (knockoutFlag) {
                layer->initial = takeLayer(false);
                QPainter keep(&layer->initial);
                keep.setCompositionMode(QPainter::CompositionMode_Source);
                keep.drawImage(area, backdrop, area);
            }
        }
        layer->overBackdrop = true;
        layer->backdropArea = area;
    }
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
    const QImage *mask = usableMask(group->state.softMask, group->image) ? &group->state.softMask : nullptr;
    if (!rect.isEmpty()) {
        chargePixelWork(double(rect.width()) * rect.height());
        // A group drawn over its backdrop takes its soft mask when it is mixed onto it.
        if (mask && !group->overBackdrop) {
            QPainter mask(&group->image);
            mask.setCompositionMode(QPainter::CompositionMode_DestinationIn);
            mask.drawImage(rect, group->state.softMask, rect);
        }
        QImage &target = currentTarget();
        const double alpha = clamp01(group->state.fillAlpha);
        // The group's own alpha adds to the alpha of the group it is drawn into.
        if (shapeGroupTarget()) {
            chargePixelWork(double(rect.width()) * rect.height());
            if (!group->shape.isNull())
                addShape(group->shape, groups.back()->shape, mask, rect, alpha);
            else
                addShape(group->image, groups.back()->shape, nullptr, rect, alpha);
        }
        if (group->overBackdrop && blendOf(group->state.blendMode) != Blend::Normal) {
            blendNonIsolated(group->image, group->shape, target, mask, rect.intersected(group->backdropArea), alpha,
                             blendOf(group->state.blendMode));
        } else if (group->overBackdrop) {
            // Drawn over its backdrop: outside what the group painted the layer is the
            // backdrop, within it the group's alpha and soft mask mix the two.
            mixOntoBackdrop(group->image, target, mask, rect.intersected(group->backdropArea), alpha);
        } else if (knockoutGroupOpen()) {
            // Inside a knockout group the group replaces the backdrop where it covers.
            const QImage &initial = groups.back()->initial;
            knockout(group->image, target, initial.isNull() ? nullptr : &initial, rect, alpha, alpha,
                     blendOf(group->state.blendMode));
        } else if (nonSeparableBlend(group->state.blendMode)) {
            blendComposite(group->image, target, rect, alpha, blendOf(group->state.blendMode));
        } else {
            QPainter p(&target);
            p.setOpacity(alpha);
            p.setCompositionMode(blendCompositionMode(group->state.blendMode));
            p.drawImage(rect, group->image, rect);
        }
        markDirty(rect);
    }
    recycleLayer(std::move(group->image), group->overBackdrop ? group->image.rect() : rect);
    if (!group->initial.isNull())
        recycleLayer(std::move(group->initial), group->initial.rect());
    if (!group->shape.isNull())
        recycleLayer(std::move(group->shape), group->dirty);
    setTarget(currentTarget());
}

} // namespace teskpdf
