// The current path: construction, arcs, bounding box and stroke outline. Points are mapped
// into path space as they enter the path, so later CTM changes leave the path alone.
#include "engine/postscript/interp.h"
#include "engine/postscript/operators/operator_table.h"

#include <QPainterPathStroker>
#include <QTransform>

#include <algorithm>
#include <cmath>

namespace teskpdf {

namespace {

constexpr double kPi = 3.14159265358979323846;

// Bytes a path element holds; the path counts against the job's memory budget, checked
// every 4096 elements so that the check costs nothing per segment.
constexpr std::int64_t kPathElementBytes = 32;

// Called after elements were added to a path that held `before` elements.
void pathGrew(Interp &in, int before)
{
    const int count = in.currentPath.elementCount();
    if ((count >> 12) != (before >> 12))
        in.checkMemory(std::int64_t(count) * kPathElementBytes);
}

// Points with infinite or undefined coordinates never enter the path (the path object would
// refuse them with a warning each time).
bool isFinite(const QPointF &p)
{
    return std::isfinite(p.x()) && std::isfinite(p.y());
}

// Adds a line to p, or starts a subpath there when there is no current point.
void lineOrMove(Interp &in, const QPointF &p)
{
    const int before = in.currentPath.elementCount();
    if (isFinite(p)) {
        if (in.hasCurrentPoint)
            in.currentPath.lineTo(p);
        else
            in.currentPath.moveTo(p);
    }
    in.currentPoint = p;
    in.hasCurrentPoint = true;
    pathGrew(in, before);
}

void opNewPath(Interp &in)
{
    in.currentPath = QPainterPath();
    in.hasCurrentPoint = false;
}

void opMoveTo(Interp &in)
{
    const double y = in.popNumber();
    const double x = in.popNumber();
    const int before = in.currentPath.elementCount();
    in.currentPoint = in.mapToPath(x, y);
    if (isFinite(in.currentPoint))
        in.currentPath.moveTo(in.currentPoint);
    in.hasCurrentPoint = true;
    pathGrew(in, before);
}

void opRMoveTo(Interp &in)
{
    const double dy = in.popNumber();
    const double dx = in.popNumber();
    const int before = in.currentPath.elementCount();
    in.currentPoint += in.mapDistance(dx, dy);
    if (isFinite(in.currentPoint))
        in.currentPath.moveTo(in.currentPoint);
    in.hasCurrentPoint = true;
    pathGrew(in, before);
}

void opLineTo(Interp &in)
{
    const double y = in.popNumber();
    const double x = in.popNumber();
    lineOrMove(in, in.mapToPath(x, y));
}

void opRLineTo(Interp &in)
{
    const double dy = in.popNumber();
    const double dx = in.popNumber();
    lineOrMove(in, in.currentPoint + in.mapDistance(dx, dy));
}

void curveTo(Interp &in, const QPointF &c1, const QPointF &c2, const QPointF &end)
{
    const int before = in.currentPath.elementCount();
    if (in.hasCurrentPoint && isFinite(c1) && isFinite(c2) && isFinite(end))
        in.currentPath.cubicTo(c1, c2, end);
    in.currentPoint = end;
    in.hasCurrentPoint = true;
    pathGrew(in, before);
}

void opCurveTo(Interp &in)
{
    double v[6];
    for (int i = 5; i >= 0; --i)
        v[i] = in.popNumber();
    curveTo(in, in.mapToPath(v[0], v[1]), in.mapToPath(v[2], v[3]), in.mapToPath(v[4], v[5]));
}

void opRCurveTo(Interp &in)
{
    double v[6];
    for (int i = 5; i >= 0; --i)
        v[i] = in.popNumber();
    const QPointF start = in.currentPoint;
    curveTo(in, start + in.mapDistance(v[0], v[1]), start + in.mapDistance(v[2], v[3]),
            start + in.mapDistance(v[4], v[5]));
}

void opClosePath(Interp &in)
{
    QPainterPath &path = in.currentPath;
    if (path.elementCount() == 0)
        return;
    // The current point moves to the start of the closed subpath, as PostScript defines it.
    // Closing leaves the path's last element on that start (a line back to it is added when
    // needed), so it is read there: no walk back over the subpath, which made every further
    // closepath of a long subpath cost its whole length.
    path.closeSubpath();
    const QPainterPath::Element &last = path.elementAt(path.elementCount() - 1);
    if (in.hasCurrentPoint)
        in.currentPoint = QPointF(last.x, last.y);
}

void opCurrentPoint(Interp &in)
{
    const QPointF p = in.currentPointInUserSpace();
    in.pushNumber(p.x());
    in.pushNumber(p.y());
}

template <bool Clockwise>
void opArc(Interp &in)
{
    const double angle2 = in.popNumber();
    const double angle1 = in.popNumber();
    const double r = in.popNumber();
    const double y = in.popNumber();
    const double x = in.popNumber();
    in.appendArc(x, y, r, angle1, angle2, Clockwise);
}

// arct and arcto; the tangent points are returned for arcto.
void tangentArc(Interp &in, bool push)
{
    const double r = in.popNumber();
    const double y2 = in.popNumber();
    const double x2 = in.popNumber();
    const double y1 = in.popNumber();
    const double x1 = in.popNumber();
    QPointF p0 = in.hasCurrentPoint ? in.currentPointInUserSpace() : QPointF(x1, y1);
    const double x0 = p0.x(), y0 = p0.y();
    const double d0 = std::hypot(x0 - x1, y0 - y1);
    const double d2 = std::hypot(x2 - x1, y2 - y1);
    const double cross = (y2 - y1) * (x0 - x1) - (x2 - x1) * (y0 - y1);
    QPointF t1(x1, y1), t2(x1, y1);
    if (r > 0 && d0 > 1e-12 && d2 > 1e-12 && std::fabs(cross) > d0 * 1e-9 * d2) {
        const QPointF u0((x0 - x1) / d0, (y0 - y1) / d0);
        const QPointF u2((x2 - x1) / d2, (y2 - y1) / d2);
        const double cosTheta = std::clamp(u0.x() * u2.x() + u0.y() * u2.y(), -1.0, 1.0);
        const double half = std::acos(cosTheta) / 2;
        const double l = r / std::tan(half);
        const QPointF p1(x1, y1);
        t1 = p1 + l * u0;
        t2 = p1 + l * u2;
        const QPointF b = u0 + u2;
        const double bl = std::hypot(b.x(), b.y());
        const QPointF c = p1 + (b / bl) * (r / std::sin(half));
        const bool ccw = (t1.x() - c.x()) * (t2.y() - c.y()) - (t1.y() - c.y()) * (t2.x() - c.x()) > 0;
        const double a1 = std::atan2(t1.y() - c.y(), t1.x() - c.x()) * 57.29577951308232;
        const double a2 = std::atan2(t2.y() - c.y(), t2.x() - c.x()) * 57.29577951308232;
        in.appendArc(c.x(), c.y(), r, a1, a2, !ccw);
    } else {
        lineOrMove(in, in.mapToPath(x1, y1));
    }
    if (push) {
        in.pushNumber(t1.x());
        in.pushNumber(t1.y());
        in.pushNumber(t2.x());
        in.pushNumber(t2.y());
    }
}

void opArct(Interp &in)
{
    tangentArc(in, false);
}
void opArcto(Interp &in)
{
    tangentArc(in, true);
}

void opPathBBox(Interp &in)
{
    // The path object measures all its elements again after every change, so a program that
    // asks for the box after each segment does work that grows with the square of the path;
    // it counts against the job's work budget.
    in.countWork(psElementWork(in.currentPath.elementCount()));
    QRectF r = in.currentPath.elementCount() ? in.currentPath.boundingRect() : QRectF();
    if (in.currentPath.elementCount() > 0) {
        bool invertible = false;
        const QTransform inverse = toTransform(in.pathMatrix()).inverted(&invertible);
        if (invertible) {
            // A lone point has an empty rectangle; map its corners all the same.
            const QPolygonF corners = inverse.map(
                QPolygonF({r.topLeft(), r.topRight(), r.bottomRight(), r.bottomLeft()}));
            r = corners.boundingRect();
        }
    }
    in.pushNumber(std::min(r.left(), r.right()));
    in.pushNumber(std::min(r.top(), r.bottom()));
    in.pushNumber(std::max(r.left(), r.right()));
    in.pushNumber(std::max(r.top(), r.bottom()));
}

void opStrokePath(Interp &in)
{
    if (!pathHasSegments(in.currentPath))
        return;
    bool invertible = false;
    const QTransform forward = toTransform(in.pathMatrix());
    const QTransform inverse = forward.inverted(&invertible);
    if (!invertible)
        return;
    QPainterPathStroker stroker;
    stroker.setWidth(std::max(in.gstate.lineWidth, 0.01));
    stroker.setCapStyle(in.gstate.lineCap == 1 ? Qt::RoundCap : in.gstate.lineCap == 2 ? Qt::SquareCap : Qt::FlatCap);
    stroker.setJoinStyle(in.gstate.lineJoin == 1   ? Qt::RoundJoin
                         : in.gstate.lineJoin == 2 ? Qt::BevelJoin
                                                   : Qt::SvgMiterJoin);
    stroker.setMiterLimit(in.gstate.miterLimit > 0 ? in.gstate.miterLimit : 10);
    QPainterPath outline = forward.map(stroker.createStroke(inverse.map(in.currentPath)).simplified());
    outline.setFillRule(Qt::WindingFill);
    in.currentPath = outline;
}

void opNoEffect(Interp &) {}

} // namespace

bool pathHasSegments(const QPainterPath &path)
{
    const int count = path.elementCount();
    for (int i = 0; i < count; ++i)
        if (path.elementAt(i).type != QPainterPath::MoveToElement)
            return true;
    return false;
}

void Interp::appendArc(double x, double y, double r, double angle1, double angle2, bool clockwise)
{
    double a1 = angle1 * 0.017453292519943295;
    double a2 = angle2 * 0.017453292519943295;
    if (!clockwise && a1 > a2)
        a2 += 2 * kPi * std::ceil((a1 - a2) / (2 * kPi));
    else if (clockwise && a1 < a2)
        a2 -= 2 * kPi * std::ceil((a2 - a1) / (2 * kPi));
    const double sweep = a2 - a1;
    double pieces = std::ceil(std::min(std::fabs(sweep) / (kPi / 2), 5.0));
    const int n = std::isfinite(pieces) ? std::max(1, int(pieces)) : 1;

    const int before = currentPath.elementCount();
    lineOrMove(*this, mapToPath(x + r * std::cos(a1), y + r * std::sin(a1)));
    double t0 = a1;
    for (int i = 0; i < n; ++i) {
        const double t1 = t0 + sweep / n;
        const double k = 4.0 / 3.0 * std::tan((t1 - t0) / 4) * r;
        const QPointF c1 = mapToPath(x + r * std::cos(t0) - k * std::sin(t0), y + r * std::sin(t0) + k * std::cos(t0));
        const QPointF c2 = mapToPath(x + r * std::cos(t1) + k * std::sin(t1), y + r * std::sin(t1) - k * std::cos(t1));
        const QPointF end = mapToPath(x + r * std::cos(t1), y + r * std::sin(t1));
        if (isFinite(c1) && isFinite(c2) && isFinite(end))
            currentPath.cubicTo(c1, c2, end);
        t0 = t1;
    }
    pathGrew(*this, before);
    currentPoint = mapToPath(x + r * std::cos(a2), y + r * std::sin(a2));
}

void registerPathOperators(OperatorSink &sink)
{
    sink.add({"newpath", opNewPath});
    sink.add({"moveto", opMoveTo});
    sink.add({"rmoveto", opRMoveTo});
    sink.add({"lineto", opLineTo});
    sink.add({"rlineto", opRLineTo});
    sink.add({"curveto", opCurveTo});
    sink.add({"rcurveto", opRCurveTo});
    sink.add({"closepath", opClosePath});
    sink.add({"currentpoint", opCurrentPoint});
    sink.add({"arc", opArc<false>});
    sink.add({"arcn", opArc<true>});
    sink.add({"arct", opArct});
    sink.add({"arcto", opArcto});
    sink.add({"pathbbox", opPathBBox});
    sink.add({"strokepath", opStrokePath});
    sink.add({"flattenpath", opNoEffect});
    sink.add({"reversepath", opNoEffect});
}

} // namespace teskpdf
