#pragma once

// Clipping of closed polygons to axis-parallel rectangles and strips, as tiling fills clip a
// path's subpaths to the pattern cells they meet.

#include <QPointF>
#include <QPolygonF>
#include <QRectF>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

namespace teskpdf::tileclip {

// One pass of the rectangle clip (clipToRect): the polygon against one edge of the rectangle (0 left, 1 right,
// 2 top, 3 bottom), point by point, written to `next`; a point gives at most two.
template <int Edge>
struct EdgePass {
    double bound;
    QPointF previous;
    bool previousInside;
    QPointF *next;

    EdgePass(double edge, const QPointF &last, QPointF *out)
        : bound(edge), previous(last), previousInside(inside(last)), next(out)
    {
    }

    bool inside(const QPointF &p) const
    {
        if constexpr (Edge == 0)
            return p.x() >= bound;
        else if constexpr (Edge == 1)
            return p.x() <= bound;
        else if constexpr (Edge == 2)
            return p.y() >= bound;
        else
            return p.y() <= bound;
    }

    QPointF cross(const QPointF &a, const QPointF &b) const
    {
        if constexpr (Edge < 2) {
            const double t = (bound - a.x()) / (b.x() - a.x());
            return QPointF(bound, a.y() + t * (b.y() - a.y()));
        } else {
            const double t = (bound - a.y()) / (b.y() - a.y());
            return QPointF(a.x() + t * (b.x() - a.x()), bound);
        }
    }

    void take(const QPointF &current)
    {
        const bool currentInside = inside(current);
        if (currentInside != previousInside)
            *next++ = cross(previous, current);
        if (currentInside)
            *next++ = current;
        previous = current;
        previousInside = currentInside;
    }
};

// The polygon against one edge, written into out. Room for every point the pass may give is
// made once and the points are written in place, without a check of the list's room per point.
template <int Edge>
void clipToEdge(const QPolygonF &in, double bound, QPolygonF &out)
{
    out.resize(2 * in.size());
    QPointF *const begin = out.data();
    EdgePass<Edge> pass(bound, in.last(), begin);
    for (const QPointF &current : in)
        pass.take(current);
    out.resize(pass.next - begin);
}

// The first two passes of clipToRect: the polygon clipped to the vertical strip between
// left and right, into out (scratch is overwritten).
inline void clipToColumn(const QPolygonF &polygon, double left, double right, QPolygonF &scratch, QPolygonF &out)
{
    clipToEdge<0>(polygon, left, scratch);
    if (scratch.isEmpty()) {
        out.clear();
        return;
    }
    clipToEdge<1>(scratch, right, out);
}

// Points of a polygon per run whose range of one coordinate is kept for clipToStrip.
constexpr qsizetype kRunPoints = 32;

// The lowest and highest coordinate of each run of points.
using RunRanges = std::vector<std::pair<double, double>>;

// The range of x (Axis 0) or y (Axis 1) of each run of kRunPoints points of the polygon, the
// last run possibly shorter; a run with an undefined coordinate gets the whole line, so that
// it is never passed over.
template <int Axis>
RunRanges runRanges(const QPolygonF &polygon)
{
    RunRanges ranges;
    ranges.reserve(size_t((polygon.size() + kRunPoints - 1) / kRunPoints));
    for (qsizetype from = 0; from < polygon.size(); from += kRunPoints) {
        const qsizetype to = std::min(polygon.size(), from + kRunPoints);
        double lo = std::numeric_limits<double>::infinity(), hi = -lo;
        for (qsizetype k = from; k < to; ++k) {
            const double v = Axis == 0 ? polygon[k].x() : polygon[k].y();
            if (std::isnan(v)) {
                lo = -std::numeric_limits<double>::infinity();
                hi = std::numeric_limits<double>::infinity();
                break;
            }
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
        ranges.emplace_back(lo, hi);
    }
    return ranges;
}

// The polygon clipped to the strip between low and high in x (Axis 0, the first two passes
// of clipToRect) or y (Axis 1, the last two), given its runRanges, into out (scratch is
// overwritten). The same result as the two passes point by point: the first pass goes over a
// run below the strip without looking at its points after the first (they give nothing), and
// of a run above the strip writes only the first and the last point (the second pass gives
// nothing for the points between them, all outside its edge as they are).
template <int Axis>
void clipToStrip(const QPolygonF &polygon, const RunRanges &ranges, double low, double high, QPolygonF &scratch,
                 QPolygonF &out)
{
    const qsizetype n = polygon.size();
    out.clear();
    if (n == 0)
        return;
    scratch.resize(2 * n);
    const QPointF *const in = polygon.constData();
    QPointF *const begin = scratch.data();
    EdgePass<Axis == 0 ? 0 : 2> pass(low, in[n - 1], begin);
    for (qsizetype from = 0, run = 0; from < n; from += kRunPoints, ++run) {
        const qsizetype to = std::min(n, from + kRunPoints);
        const auto [lo, hi] = ranges[size_t(run)];
        if (hi < low) {
            // The first point may cross the edge; the others neither cross it nor are kept.
            pass.take(in[from]);
            pass.previous = in[to - 1];
            continue;
        }
        if (lo > high && lo >= low && to - from > 2) {
            pass.take(in[from]);
            pass.take(in[to - 1]);
            continue;
        }
        for (qsizetype k = from; k < to; ++k)
            pass.take(in[k]);
    }
    scratch.resize(pass.next - begin);
    if (!scratch.isEmpty())
        clipToEdge<Axis == 0 ? 1 : 3>(scratch, high, out);
}

// The last two passes: a polygon clipped to a column, clipped to the horizontal band between
// top and bottom, into out (scratch is overwritten).
inline void clipToRow(const QPolygonF &column, double top, double bottom, QPolygonF &scratch, QPolygonF &out)
{
    out.clear();
    if (column.isEmpty())
        return;
    clipToEdge<2>(column, top, scratch);
    if (!scratch.isEmpty())
        clipToEdge<3>(scratch, bottom, out);
}

// A closed polygon clipped to an axis-parallel rectangle (Sutherland-Hodgman). Every point
// inside the rectangle keeps its winding number, so the pieces of a path's polygons fill the
// part of the path inside the rectangle under either fill rule.
inline QPolygonF clipToRect(const QPolygonF &polygon, const QRectF &r)
{
    if (polygon.isEmpty())
        return polygon;
    QPolygonF scratch, column, out;
    clipToColumn(polygon, r.left(), r.right(), scratch, column);
    clipToRow(column, r.top(), r.bottom(), scratch, out);
    return out;
}

} // namespace teskpdf::tileclip
