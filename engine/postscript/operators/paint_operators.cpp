// Filling, stroking and clipping the current path, the rectangle operators and the clip stack.
#include "engine/devices/ps_device.h"
#include "engine/postscript/interp.h"
#include "engine/postscript/operators/operator_table.h"

#include <QPainterPathStroker>
#include <QTransform>

#include <algorithm>
#include <cmath>
#include <vector>

namespace teskpdf {

namespace {

// Turns the path built by the path operators into painted areas, strokes or a clip. The operator
// functions pop any operands and hand over to the Interp members below them, which work on
// currentPath, whose points are already in path space. Filling and stroking use the path up and
// leave no current point, while clipping leaves it in place. The clip is a pair in the graphics
// state: with hasClip false there is no limit and clipPath is not read. A pattern takes its own
// route, with strokes first turned into outlines to fill.
bool isPatternFill(const Interp &in)
{
    return in.gstate.fillColor.kind == DeviceColorPattern && in.currentPattern.isDict();
}

void clearPath(Interp &in)
{
    in.currentPath = QPainterPath();
    in.hasCurrentPoint = false;
}

// Builds a closed four-sided path from corners already in path space. One infinite or undefined
// coordinate gives an empty path, which paints nothing and leaves the clip as it was.
QPainterPath rectanglePath(const QPointF &a, const QPointF &b, const QPointF &c, const QPointF &d)
{
    QPainterPath path;
    for (const QPointF &p : {a, b, c, d})
        if (!std::isfinite(p.x()) || !std::isfinite(p.y()))
            return path;
    path.moveTo(a);
    path.lineTo(b);
    path.lineTo(c);
    path.lineTo(d);
    path.closeSubpath();
    return path;
}

// rectfill, rectstroke, rectclip: paint or clip the rectangle, then put the path back.
template <int Mode>
void opRect(Interp &in)
{
    const double h = in.popNumber();
    const double w = in.popNumber();
    const double y = in.popNumber();
    const double x = in.popNumber();
    // Filling and stroking clear the current path, and clipping would leave the rectangle in it,
    // so both the path and its flag are kept. Without the flag, the next lineto would start a new
    // subpath.
    const QPainterPath keptPath = in.currentPath;
    const bool keptFlag = in.hasCurrentPoint;
    // Each corner is mapped by itself, because a rotated or skewed CTM turns the rectangle into a
    // parallelogram.
    in.currentPath = rectanglePath(in.mapToPath(x, y), in.mapToPath(x + w, y), in.mapToPath(x + w, y + h),
                                   in.mapToPath(x, y + h));
    if (Mode == 0)
        in.fillCurrentPath(false);
    else if (Mode == 1)
        in.strokeCurrentPath();
    else
        in.clipWithPath(false);
    in.currentPath = keptPath;
    in.hasCurrentPoint = keptFlag;
}

void opFill(Interp &in)
{
    in.fillCurrentPath(false);
}
void opEoFill(Interp &in)
{
    in.fillCurrentPath(true);
}
void opStroke(Interp &in)
{
    in.strokeCurrentPath();
}
void opClip(Interp &in)
{
    in.clipWithPath(false);
}
void opEoClip(Interp &in)
{
    in.clipWithPath(true);
}

// With no clip set, the page's rectangle stands in for it, so the program still gets a usable
// outline.
void opClipPath(Interp &in)
{
    if (in.gstate.hasClip) {
        in.currentPath = in.gstate.clipPath;
    } else {
        const QRectF r = in.pageRect();
        in.currentPath = rectanglePath(r.topLeft(), QPointF(r.x() + r.width(), r.y()),
                                       QPointF(r.x() + r.width(), r.y() + r.height()),
                                       QPointF(r.x(), r.y() + r.height()));
    }
    // A lineto that follows directly starts a new subpath instead of extending the clip outline.
    in.hasCurrentPoint = false;
}

void opInitClip(Interp &in)
{
    in.gstate.hasClip = false;
    in.gstate.clipPath = QPainterPath();
}

// The flag is saved with the path, so that restoring can also bring back the state of having no
// clip.
void opClipSave(Interp &in)
{
    in.clipSaveStack.emplace_back(in.gstate.hasClip, in.gstate.clipPath);
}

void opClipRestore(Interp &in)
{
    // A cliprestore without a matching clipsave leaves the clip alone.
    if (in.clipSaveStack.empty())
        return;
    in.gstate.hasClip = in.clipSaveStack.back().first;
    in.gstate.clipPath = std::move(in.clipSaveStack.back().second);
    in.clipSaveStack.pop_back();
}

} // namespace

// Tallies which way the user space x axis points on the page, by the larger of its two components:
// 0 right, 1 up, 2 left, 3 down. For example, a = 0, b = 1 counts under 1 and a = -1, b = 0 under
// 2; a tie such as a = b = 1 counts as horizontal, under 0.
void Interp::countPathDirection()
{
    if (!documentMode)
        return;
    const PdfMatrix m = pathMatrix();
    if (std::fabs(m.b) > std::fabs(m.a))
        ++pathDirectionCounts[m.b > 0 ? 1 : 3];
    else
        ++pathDirectionCounts[m.a >= 0 ? 0 : 2];
}

void Interp::fillCurrentPath(bool evenOdd)
{
    // Comes before the segment test, so even an empty fill reaches the page start.
    beginPageIfNeeded();
    if (pathHasSegments(currentPath)) {
        countPathDirection();
        currentPath.setFillRule(evenOdd ? Qt::OddEvenFill : Qt::WindingFill);
        if (isPatternFill(*this)) {
            // The path is copied and cleared first, so fillWithPattern starts with no current path
            // and the clearing cannot touch what it is given.
            const QPainterPath path = currentPath;
            clearPath(*this);
            fillWithPattern(path);
            return;
        }
        if (device) {
            ++pageMarks;
            device->fillPath(currentPath, gstate, evenOdd);
        }
    }
    clearPath(*this);
}

void Interp::strokeCurrentPath()
{
    beginPageIfNeeded();
    if (pathHasSegments(currentPath)) {
        countPathDirection();
        DeviceGState state = gstate;
        // The device gets a copy of the state whose CTM includes the origin offset, matching the
        // matrix that mapped the points; gstate keeps its own CTM.
        state.ctm = pathMatrix();
        if (isPatternFill(*this)) {
            bool invertible = false;
            const QTransform forward = toTransform(state.ctm);
            const QTransform inverse = forward.inverted(&invertible);
            if (invertible) {
                QPainterPathStroker stroker;
                // Zero and negative widths become 0.01 user units, so the outline still has some
                // area to fill.
                stroker.setWidth(std::max(gstate.lineWidth, 0.01));
                stroker.setCapStyle(gstate.lineCap == 1   ? Qt::RoundCap
                                    : gstate.lineCap == 2 ? Qt::SquareCap
                                                          : Qt::FlatCap);
                stroker.setJoinStyle(gstate.lineJoin == 1   ? Qt::RoundJoin
                                     : gstate.lineJoin == 2 ? Qt::BevelJoin
                                                            : Qt::MiterJoin);
                QPainterPath outline = forward.map(stroker.createStroke(inverse.map(currentPath)));
                // Stroke outlines can overlap themselves, and the even-odd rule would leave holes
                // there.
                outline.setFillRule(Qt::WindingFill);
                clearPath(*this);
                fillWithPattern(outline);
                return;
            }
        }
        if (device) {
            ++pageMarks;
            device->strokePath(currentPath, state);
        }
    }
    clearPath(*this);
}

namespace {

// Whether the points of a subpath (control points included) lie on one line: such a subpath
// encloses nothing under either fill rule.
bool isDegenerateSubpath(const QPainterPath &path, int first, int end)
{
    const QPointF origin(path.elementAt(first).x, path.elementAt(first).y);
    QPointF direction;
    double extent = 0;
    for (int i = first + 1; i < end; ++i) {
        const QPointF d = QPointF(path.elementAt(i).x, path.elementAt(i).y) - origin;
        extent = std::max({extent, std::fabs(d.x()), std::fabs(d.y())});
        // The first point that differs from the start fixes the line. If none does, as with a lone
        // moveto, the subpath is a single spot and counts as degenerate.
        if (direction.isNull() && (d.x() != 0 || d.y() != 0))
            direction = d;
    }
    if (direction.isNull())
        return true;
    const double length = std::hypot(direction.x(), direction.y());
    // The cross product divided by the direction's length is the distance from the line. A
    // rectangle 100 wide and 1 high has a corner at distance 1, far above the tolerance of 1e-7,
    // so it stays; with height 0 every distance is 0 and it goes.
    for (int i = first + 1; i < end; ++i) {
        const QPointF d = QPointF(path.elementAt(i).x, path.elementAt(i).y) - origin;
        // The distance from the line, against a tolerance relative to the subpath's size.
        if (std::fabs(direction.x() * d.y() - direction.y() * d.x()) / length > extent * 1e-9)
            return false;
    }
    return true;
}

// The path without its subpaths that enclose nothing. They add no area to a clip, but the
// intersection of paths does not always see that: thousands of flat rectangles in an even-odd
// clip, intersected with another clip, could leave nothing at all.
QPainterPath withoutDegenerateSubpaths(const QPainterPath &path)
{
    const int count = path.elementCount();
    std::vector<std::pair<int, int>> kept;
    bool dropped = false;
    for (int start = 0; start < count;) {
        // Each range starts at its moveto and ends before the next one. Starting the search one
        // element on keeps the loop moving.
        int end = start + 1;
        while (end < count && !path.elementAt(end).isMoveTo())
            ++end;
        if (isDegenerateSubpath(path, start, end))
            dropped = true;
        else
            kept.emplace_back(start, end);
        start = end;
    }
    if (!dropped)
        return path;
    QPainterPath out;
    out.setFillRule(path.fillRule());
    for (const auto &[start, end] : kept) {
        out.moveTo(path.elementAt(start).x, path.elementAt(start).y);
        for (int i = start + 1; i < end; ++i) {
            const QPainterPath::Element e = path.elementAt(i);
            // A curve takes three elements, the first control point and two data elements, so the
            // loop skips the two already used. The bound keeps the reads inside this subpath.
            if (e.isCurveTo() && i + 2 < end) {
                out.cubicTo(e.x, e.y, path.elementAt(i + 1).x, path.elementAt(i + 1).y, path.elementAt(i + 2).x,
                            path.elementAt(i + 2).y);
                i += 2;
            } else {
                out.lineTo(e.x, e.y);
            }
        }
    }
    return out;
}

} // namespace

void Interp::clipWithPath(bool evenOdd)
{
    // An empty path leaves the clip unchanged. A path with only flat subpaths passes this test and
    // ends as an empty clipPath with hasClip set, which is not the same as having no clip.
    if (currentPath.isEmpty())
        return;
    QPainterPath copy = withoutDegenerateSubpaths(currentPath);
    // The rule must be set before the intersection, which uses it to decide what lies inside the
    // new path.
    copy.setFillRule(evenOdd ? Qt::OddEvenFill : Qt::WindingFill);
    gstate.clipPath = gstate.hasClip ? gstate.clipPath.intersected(copy) : copy;
    gstate.hasClip = true;
}

void registerPaintOperators(OperatorSink &sink)
{
    sink.add({"fill", opFill});
    sink.add({"eofill", opEoFill});
    sink.add({"stroke", opStroke});
    // The template argument picks the action: 0 fills the rectangle, 1 strokes it and 2 clips to
    // it.
    sink.add({"rectfill", opRect<0>});
    sink.add({"rectstroke", opRect<1>});
    sink.add({"rectclip", opRect<2>});
    sink.add({"clip", opClip});
    sink.add({"eoclip", opEoClip});
    sink.add({"clippath", opClipPath});
    sink.add({"initclip", opInitClip});
    sink.add({"clipsave", opClipSave});
    sink.add({"cliprestore", opClipRestore});
}

} // namespace teskpdf
