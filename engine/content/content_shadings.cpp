// Smooth shadings of page content: "sh" and shading patterns. Axial and radial shadings go to
// the device whole where it takes them; otherwise every type is painted in flat pieces between
// beginShading and endShading.
#include "engine/content/content_interp_impl.h"

#include "engine/cos/pdi_document.h"
#include "engine/devices/functions/ps_function.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace teskpdf {

namespace {

constexpr int kGradientSamples = 257;

bool isRectangularClip(const QPainterPath &clip, const QRectF &r)
{
    const int count = clip.elementCount();
    if (count != 4 && count != 5)
        return false;
    const double t = std::max({r.width(), r.height(), 1.0}) * 1e-6;
    bool corners[4] = {false, false, false, false};
    QPointF previous;
    for (int i = 0; i < count; ++i) {
        const QPainterPath::Element e = clip.elementAt(i);
        if ((i == 0) != e.isMoveTo() || (i > 0 && !e.isLineTo()))
            return false;
        const bool onX = std::abs(e.x - r.left()) <= t || std::abs(e.x - r.right()) <= t;
        const bool onY = std::abs(e.y - r.top()) <= t || std::abs(e.y - r.bottom()) <= t;
        if (!onX || !onY)
            return false;
        if (i > 0 && std::abs(e.x - previous.x()) > t && std::abs(e.y - previous.y()) > t)
            return false;
        corners[(std::abs(e.x - r.left()) <= t ? 0 : 1) + (std::abs(e.y - r.top()) <= t ? 0 : 2)] = true;
        previous = QPointF(e.x, e.y);
    }
    return corners[0] && corners[1] && corners[2] && corners[3];
}

} // namespace

ShadingSource::ShadingSource(PsContentInterp::Impl &interp, const CosObj &dict)
{
    space = interp.parseColorSpace(dict.dictValue("ColorSpace"), 0);
    components = space ? space->components : 3;
    const CosObj function = interp.document->resolve(dict.dictValue("Function"));
    if (function.kind == CosObj::Array && function.arrayData) {
        for (const CosObj &f : std::as_const(*function.arrayData))
            functions.append(std::shared_ptr<PsFunction>(createFunction(interp.document, f)));
        if (!function.arrayData->isEmpty())
            single = functions.first();
    } else if (function.kind != CosObj::Null) {
        single = std::shared_ptr<PsFunction>(createFunction(interp.document, dict.dictValue("Function")));
    }
}

DeviceColor ShadingSource::colorAt(const double *inputs, int nIn) const
{
    QList<double> values(components, 0.0);
    if (functions.size() == components) {
        for (int i = 0; i < components; ++i) {
            if (functions[i])
                functions[i]->evaluate(inputs, nIn, &values[i], 1);
        }
    } else if (single) {
        single->evaluate(inputs, nIn, values.data(), components);
    }
    return toDeviceColor(space.get(), values);
}

void PsContentInterp::Impl::paintShading(const QByteArray &name, const QPainterPath &extraClip)
{
    paintShadingValue(lookupResource("Shading", name), extraClip);
}

void PsContentInterp::Impl::fillShadingPiece(QPainterPath piece, const QPainterPath &clip, const DeviceColor &color,
                                             bool alwaysIntersect)
{
    chargeOperations(1);
    piece.setFillRule(Qt::WindingFill);
    DeviceGState state = gstate;
    state.fillColor = color;
    state.clipPath = clip;
    state.hasClip = true;
    const QRectF r = clip.boundingRect();
    const QRectF p = piece.boundingRect();
    if (!alwaysIntersect) {
        if (!r.intersects(p) && !(p.width() == 0 || p.height() == 0))
            return;
        const bool rectangular = isRectangularClip(clip, r);
        const QRectF grown = p.adjusted(-1, -1, 1, 1);
        if (r.contains(grown) && (rectangular || clip.contains(grown))) {
            state.hasClip = false;
            device->fillPath(piece, state, false);
            return;
        }
        if (r.contains(p) && (rectangular || clip.contains(p))) {
            device->fillPath(piece, state, false);
            return;
        }
    } else if (!r.intersects(p)) {
        return;
    }
    chargeOperations(1);
    const QPainterPath clipped = clipIntersection(clip, piece);
    if (clipped.isEmpty())
        return;
    device->fillPath(clipped, state, false);
}

namespace {

using Impl = PsContentInterp::Impl;

// The parameter range and the extension flags of an axial or radial shading, with its coordinates.
struct GradientParams {
    double t0 = 0;
    double t1 = 1;
    bool extend0 = false;
    bool extend1 = false;
    QList<double> coords;
};

// The area a shading may paint: the clip given, else the graphics state's clip (or all of the
// page), within the shading's BBox. None when nothing is left.
std::optional<QPainterPath> shadingArea(Impl &interp, const CosObj &dict, const QPainterPath &extraClip)
{
    QPainterPath clip = extraClip;
    if (clip.isEmpty()) {
        if (interp.gstate.hasClip) {
            clip = interp.gstate.clipPath;
        } else {
            clip = QPainterPath();
            clip.addRect(-20000, -20000, 40000, 40000);
        }
    }
    if (interp.gstate.hasClip && clip.isEmpty())
        return std::nullopt;
    // Nothing of the shading shows outside its BBox (in shading space).
    const QList<double> bbox = readNumberArray(interp.document, dict.dictValue("BBox"));
    if (bbox.size() >= 4) {
        interp.chargeOperations(1);
        clip = clipIntersection(clip, boxPolygon(interp.gstate.ctm, bbox[0], bbox[1], bbox[2], bbox[3]));
        if (clip.isEmpty())
            return std::nullopt;
    }
    return clip;
}

// Hands an axial or radial shading to a device that takes shadings whole, its colours sampled
// at 257 places and reduced to the stops a straight line between neighbours cannot stand for.
// False when the device declines it.
bool paintWholeGradient(Impl &interp, int type, const GradientParams &g, const ShadingSource &source,
                        const QPainterPath &clip)
{
    auto colorAt = [&](double t) { return source.colorAt(&t, 1); };
    DeviceShading shading;
    shading.type = type;
    for (int i = 0; i < 6; ++i)
        shading.coords[i] = i < g.coords.size() ? g.coords[i] : 0;
    shading.matrix = interp.gstate.ctm;
    shading.extend0 = g.extend0;
    shading.extend1 = g.extend1;
    QList<DeviceColor> colors;
    QList<QRgb> samples;
    for (int i = 0; i < kGradientSamples; ++i) {
        colors.append(colorAt(g.t0 + (g.t1 - g.t0) * i / 256.0));
        samples.append(colors.last().toQColor().rgb());
    }
    auto addStop = [&](int i) {
        shading.screenStops.append({i / 256.0, QColor::fromRgb(samples[i])});
        shading.stops.append(ShadingStop{i / 256.0, colors[i]});
    };
    addStop(0);
    int last = 0;
    while (last < 256) {
        int end = last + 1;
        auto fits = [&](int e) {
            for (int k = last + 1; k < e; ++k) {
                const double f = double(k - last) / (e - last);
                for (int shift : {16, 8, 0}) {
                    const double a = (samples[last] >> shift) & 0xFF;
                    const double b = (samples[e] >> shift) & 0xFF;
                    if (std::abs(a + (b - a) * f - ((samples[k] >> shift) & 0xFF)) > 1)
                        return false;
                }
            }
            return true;
        };
        while (end < 256 && fits(end + 1))
            ++end;
        addStop(end);
        last = end;
    }
    DeviceGState state = interp.gstate;
    state.clipPath = clip;
    state.hasClip = true;
    interp.chargeOperations(1);
    return interp.device->fillShading(shading, clip, state);
}

// An axial shading as bands across its axis, each of one colour, and the extensions beyond.
void paintAxialBands(Impl &interp, const GradientParams &g, const ShadingSource &source, const QPainterPath &clip,
                     int bands)
{
    auto colorAt = [&](double t) { return source.colorAt(&t, 1); };
    const QList<double> &coords = g.coords;
    const QRectF bounds = clip.boundingRect();
    const double t0 = g.t0, t1 = g.t1;
    const QPointF p0 = mapToPage(interp.gstate.ctm, coords[0], coords[1]);
    const QPointF p1 = mapToPage(interp.gstate.ctm, coords[2], coords[3]);
    const double w = std::hypot(p1.x() - p0.x(), p1.y() - p0.y());
    if (!(w >= 1e-9) || !std::isfinite(w))
        return;
    const QPointF u = (p1 - p0) / w;
    const QPointF v(-u.y(), u.x());
    double lo = 1e30, hi = -1e30, h = 0;
    for (const QPointF &c : {bounds.topLeft(), bounds.topRight(), bounds.bottomLeft(), bounds.bottomRight()}) {
        const QPointF d = c - p0;
        const double along = u.x() * d.x() + u.y() * d.y();
        lo = std::min(lo, along);
        hi = std::max(hi, along);
        h = std::max(h, std::abs(v.x() * d.x() + v.y() * d.y()));
    }
    h += 1;
    auto band = [&](double a, double b, const DeviceColor &color) {
        if (!(a < b))
            return;
        QPainterPath piece;
        piece.moveTo(p0 + a * u + h * v);
        piece.lineTo(p0 + b * u + h * v);
        piece.lineTo(p0 + b * u - h * v);
        piece.lineTo(p0 + a * u - h * v);
        piece.closeSubpath();
        interp.fillShadingPiece(piece, clip, color, true);
    };
    if (g.extend0 && lo < 0)
        band(lo, 0, colorAt(t0));
    for (int k = 0; k < bands; ++k)
        band(std::max(k * w / bands, 0.0), std::min((k + 1) * w / bands, w),
             colorAt(t0 + (t1 - t0) * (k + 0.5) / bands));
    if (g.extend1 && hi > w)
        band(w, hi, colorAt(t1));
}

// A radial shading as the rings its circles sweep between neighbouring parameters, and the
// extensions beyond, each piece of one colour.
void paintRadialSweeps(Impl &interp, const GradientParams &g, const ShadingSource &source, const QPainterPath &clip,
                       int bands)
{
    auto colorAt = [&](double t) { return source.colorAt(&t, 1); };
    const QList<double> &coords = g.coords;
    const QRectF bounds = clip.boundingRect();
    const double t0 = g.t0, t1 = g.t1;
    const PdfMatrix &m = interp.gstate.ctm;
    const double s = std::max(1e-9, (std::hypot(m.a, m.b) + std::hypot(m.c, m.d)) / 2);
    struct Circle {
        QPointF c;
        double r = 0;
        bool valid = false;
    };
    auto circleAt = [&](double f) {
        Circle k;
        k.c = mapToPage(m, coords[0] + (coords[3] - coords[0]) * f, coords[1] + (coords[4] - coords[1]) * f);
        k.r = std::abs(coords[2] + (coords[5] - coords[2]) * f) * s;
        k.valid = std::isfinite(k.r) && k.r <= kMaxCoordinate && std::isfinite(k.c.x()) && std::isfinite(k.c.y());
        return k;
    };
    auto disk = [](const Circle &k) {
        QPainterPath p;
        if (k.valid && k.r > 0)
            p.addEllipse(k.c, k.r, k.r);
        return p;
    };
    // Whether disk a lies inside disk b.
    auto inside = [](const Circle &a, const Circle &b) {
        return std::hypot(a.c.x() - b.c.x(), a.c.y() - b.c.y()) + a.r <= b.r * (1 + 1e-9);
    };
    // Only points that a circle of the shading passes are painted, the circle of the
    // greatest parameter winning. The circles between two parameters a and b cover the
    // union of their disks less the part inside both (inside both, every circle between
    // them passes around the point): for nested disks a ring, drawn as one path with a
    // hole; otherwise through path operations.
    auto ring = [](QPainterPath outer, const QPainterPath &inner) {
        outer.addPath(inner.toReversed());
        return outer;
    };
    auto sweep = [&](const Circle &a, const Circle &b) {
        const QPainterPath da = disk(a), db = disk(b);
        if (da.isEmpty() || db.isEmpty())
            return da.isEmpty() ? db : da;
        if (inside(a, b))
            return ring(db, da);
        if (inside(b, a))
            return ring(da, db);
        interp.chargeOperations(1);
        return da.united(db).subtracted(da.intersected(db));
    };
    // The extensions sweep on to where the radius reaches zero or the circle has passed
    // every point of the area, in pieces of one colour (so that their union follows the
    // cone the circles make).
    const QPointF c0 = mapToPage(m, coords[0], coords[1]), c1 = mapToPage(m, coords[3], coords[4]);
    const double r0 = coords[2] * s, r1 = coords[5] * s;
    const double reach = std::hypot(bounds.width(), bounds.height())
                         + std::hypot(c1.x() - bounds.center().x(), c1.y() - bounds.center().y()) + std::abs(r0)
                         + std::abs(r1);
    const double speed = std::max(std::abs(r1 - r0), std::hypot(c1.x() - c0.x(), c1.y() - c0.y()));
    auto extension = [&](double from, double direction, const DeviceColor &color) {
        const double rFrom = r0 + (r1 - r0) * from;
        const double dr = (r1 - r0) * direction;
        double length = speed > 1e-12 ? 2 * reach / speed : 0;
        if (dr < 0)
            length = std::min(length, rFrom / -dr);
        if (!(length > 0) || !std::isfinite(length))
            return;
        const Circle a = circleAt(from), b = circleAt(from + direction * length);
        const bool nested = a.valid && b.valid && (inside(a, b) || inside(b, a));
        const int steps = nested ? 1 : 16;
        for (int i = 0; i < steps; ++i) {
            const QPainterPath piece = sweep(circleAt(from + direction * length * i / steps),
                                             circleAt(from + direction * length * (i + 1) / steps));
            if (!piece.isEmpty())
                interp.fillShadingPiece(piece, clip, color, true);
        }
    };
    // Growing circles that start from a point (or from an extended start) leave no hole:
    // the end colour may then fill the whole area first, the rings painting over it.
    const Circle first = circleAt(0), last = circleAt(1);
    // A start circle touching the end circle from inside does not qualify: past their
    // common tangent no circle passes.
    const bool fillFirst = g.extend1 && first.valid && last.valid
                           && std::hypot(first.c.x() - last.c.x(), first.c.y() - last.c.y()) + first.r
                                  < last.r * (1 - 1e-6)
                           && (g.extend0 || !(first.r > 0));
    if (fillFirst) {
        QPainterPath all;
        all.addRect(bounds);
        interp.fillShadingPiece(all, clip, colorAt(t1), true);
    }
    if (g.extend0)
        extension(0, -1, colorAt(t0));
    for (int k = 0; k < bands; ++k) {
        const QPainterPath piece = sweep(circleAt(double(k) / bands), circleAt(double(k + 1) / bands));
        if (!piece.isEmpty())
            interp.fillShadingPiece(piece, clip, colorAt(t0 + (t1 - t0) * (k + 0.5) / bands), true);
    }
    if (g.extend1 && !fillFirst)
        extension(1, 1, colorAt(t1));
}

// A function-based shading as a grid of cells over its domain, each of the colour at its centre.
void paintFunctionCells(Impl &interp, const CosObj &dict, const QList<double> &domain, const ShadingSource &source,
                        const QPainterPath &clip)
{
    const double x0 = domain.size() >= 4 ? domain[0] : 0, x1 = domain.size() >= 4 ? domain[1] : 1;
    const double y0 = domain.size() >= 4 ? domain[2] : 0, y1 = domain.size() >= 4 ? domain[3] : 1;
    const QList<double> mv = readNumberArray(interp.document, dict.dictValue("Matrix"));
    PdfMatrix matrix = interp.gstate.ctm;
    if (mv.size() >= 6)
        matrix = matrix.concat(PdfMatrix{mv[0], mv[1], mv[2], mv[3], mv[4], mv[5]});
    const int cells = std::clamp(interp.owner->quality, 8, 64);
    if (!source.single && source.functions.size() != source.components)
        return;
    for (int j = 0; j < cells; ++j) {
        const double ya = y0 + (y1 - y0) * j / cells, yb = y0 + (y1 - y0) * (j + 1) / cells;
        for (int i = 0; i < cells; ++i) {
            const double xa = x0 + (x1 - x0) * i / cells, xb = x0 + (x1 - x0) * (i + 1) / cells;
            const double centre[2] = {(xa + xb) / 2, (ya + yb) / 2};
            QPainterPath piece;
            piece.moveTo(mapToPage(matrix, xa, ya));
            piece.lineTo(mapToPage(matrix, xb, ya));
            piece.lineTo(mapToPage(matrix, xb, yb));
            piece.lineTo(mapToPage(matrix, xa, yb));
            piece.closeSubpath();
            interp.fillShadingPiece(piece, clip, source.colorAt(centre, 2), false);
        }
    }
}

} // namespace

void PsContentInterp::Impl::paintShadingValue(const CosObj &value, const QPainterPath &extraClip)
{
    const CosObj dict = document->resolve(value);
    if (dict.kind != CosObj::Dictionary || !dict.dictData)
        return;
    const CosObj typeValue = document->resolve(dict.dictValue("ShadingType"));
    const int type = typeValue.kind == CosObj::Real ? toInt32(typeValue.realValue) : int(typeValue.intValue);
    const std::optional<QPainterPath> area = shadingArea(*this, dict, extraClip);
    if (!area)
        return;
    const QPainterPath &clip = *area;
    const ShadingSource source(*this, dict);
    const QList<double> domain = readNumberArray(document, dict.dictValue("Domain"));
    GradientParams g;
    g.t0 = domain.size() >= 2 ? domain[0] : 0;
    g.t1 = domain.size() >= 2 ? domain[1] : 1;
    const QList<double> extendValues = readNumberArray(document, dict.dictValue("Extend"));
    g.extend0 = extendValues.size() >= 2 && extendValues[0] != 0;
    g.extend1 = extendValues.size() >= 2 && extendValues[1] != 0;
    g.coords = readNumberArray(document, dict.dictValue("Coords"));

    const bool axial = type == 2 && g.coords.size() >= 4;
    const bool radial = type == 3 && g.coords.size() >= 6;
    if ((axial || radial) && device->supportsShadings() && paintWholeGradient(*this, type, g, source, clip))
        return;

    device->beginShading(type);
    struct EndShading {
        PsDevice *device;
        ~EndShading() { device->endShading(); }
    } endShading{device};
    const int bands = std::max(owner->quality, 4);
    if (axial) {
        paintAxialBands(*this, g, source, clip, bands);
    } else if (radial) {
        paintRadialSweeps(*this, g, source, clip, bands);
    } else if (type == 1) {
        paintFunctionCells(*this, dict, domain, source, clip);
    } else if (type >= 4 && type <= 7) {
        paintMeshShading(value, dict, type, source, clip);
    } else {
        QPainterPath all;
        all.addRect(clip.boundingRect());
        const double middle = (g.t0 + g.t1) / 2;
        fillShadingPiece(all, clip, source.colorAt(&middle, 1), true);
    }
}

} // namespace teskpdf
