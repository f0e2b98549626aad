// The operator dispatcher: paths, painting, clipping, the graphics state and colour; text,
// XObjects, inline images, shadings, ExtGState and marked content are handed on.
#include "engine/content/content_interp_impl.h"

#include "engine/cos/pdi_document.h"
#include "engine/devices/functions/ps_function.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace teskpdf {

namespace {

// The order matters. execOperator picks a handler by comparing codes with OpRect, OpClipEvenOdd,
// OpExtGState and OpFillColor, and skips the range from OpStrokeGray to OpFillColor in uncoloured
// glyphs. A new code must go inside its own group.
enum Op {
    OpMoveTo,
    OpLineTo,
    OpCurveTo,
    OpCurveV,
    OpCurveY,
    OpClose,
    OpRect,
    OpStroke,
    OpCloseStroke,
    OpFill,
    OpFillEvenOdd,
    OpFillStroke,
    OpFillStrokeEvenOdd,
    OpCloseFillStroke,
    OpCloseFillStrokeEvenOdd,
    OpEndPath,
    OpClip,
    OpClipEvenOdd,
    OpSave,
    OpRestore,
    OpConcat,
    OpLineWidth,
    OpLineCap,
    OpLineJoin,
    OpMiterLimit,
    OpFlatness,
    OpDash,
    OpExtGState,
    OpStrokeGray,
    OpFillGray,
    OpStrokeRgb,
    OpFillRgb,
    OpStrokeCmyk,
    OpFillCmyk,
    OpStrokeSpace,
    OpFillSpace,
    OpStrokeColor,
    OpFillColor,
    // All text operators share this code; execTextOperator gets the operator's bytes to tell them
    // apart.
    OpText,
    OpXObject,
    OpInlineImage,
    OpShading,
    OpMarkedContent,
    OpNone,
};

// Built on the first call and shared afterwards. Several spellings may map to one code, as f and F
// do, or sc and scn.
const QHash<QByteArray, Op> &operatorTable()
{
    static const QHash<QByteArray, Op> table = {
        {"m", OpMoveTo},
        {"l", OpLineTo},
        {"c", OpCurveTo},
        {"v", OpCurveV},
        {"y", OpCurveY},
        {"h", OpClose},
        {"re", OpRect},
        {"S", OpStroke},
        {"s", OpCloseStroke},
        {"f", OpFill},
        {"F", OpFill},
        {"f*", OpFillEvenOdd},
        {"B", OpFillStroke},
        {"B*", OpFillStrokeEvenOdd},
        {"b", OpCloseFillStroke},
        {"b*", OpCloseFillStrokeEvenOdd},
        {"n", OpEndPath},
        {"W", OpClip},
        {"W*", OpClipEvenOdd},
        {"q", OpSave},
        {"Q", OpRestore},
        {"cm", OpConcat},
        {"w", OpLineWidth},
        {"J", OpLineCap},
        {"j", OpLineJoin},
        {"M", OpMiterLimit},
        {"i", OpFlatness},
        {"ri", OpNone},
        {"d", OpDash},
        {"gs", OpExtGState},
        {"G", OpStrokeGray},
        {"g", OpFillGray},
        {"RG", OpStrokeRgb},
        {"rg", OpFillRgb},
        {"K", OpStrokeCmyk},
        {"k", OpFillCmyk},
        {"CS", OpStrokeSpace},
        {"cs", OpFillSpace},
        {"SC", OpStrokeColor},
        {"SCN", OpStrokeColor},
        {"sc", OpFillColor},
        {"scn", OpFillColor},
        {"BT", OpText},
        {"ET", OpText},
        {"Td", OpText},
        {"TD", OpText},
        {"Tm", OpText},
        {"T*", OpText},
        {"TL", OpText},
        {"Tc", OpText},
        {"Tw", OpText},
        {"Tz", OpText},
        {"Ts", OpText},
        {"Tr", OpText},
        {"Tf", OpText},
        {"Tj", OpText},
        {"TJ", OpText},
        {"'", OpText},
        {"\"", OpText},
        {"Do", OpXObject},
        {"BI", OpInlineImage},
        {"sh", OpShading},
        {"d0", OpNone},
        {"d1", OpNone},
        {"BMC", OpMarkedContent},
        {"BDC", OpMarkedContent},
        {"EMC", OpMarkedContent},
        {"MP", OpNone},
        {"DP", OpNone},
        {"BX", OpNone},
        {"EX", OpNone},
    };
    return table;
}

bool isFinite(const QPointF &p)
{
    return std::isfinite(p.x()) && std::isfinite(p.y());
}

// Adds a line to p. The path object drops a line to its current position, but a zero-length
// segment is part of the drawing (stroked with round caps it is a dot), so it is kept by
// adding a line elsewhere and moving its end back.
void appendLine(QPainterPath &path, const QPointF &p)
{
    const int before = path.elementCount();
    path.lineTo(p);
    // A larger count alone proves nothing: after a closed subpath the path object may first add a
    // move, so the last element must be a line as well.
    const int after = path.elementCount();
    if (after > before && path.elementAt(after - 1).isLineTo())
        return;
    // The detour of one unit makes the end differ from the current position, so the line is
    // accepted; its end is then set back to p.
    path.lineTo(p + QPointF(1, 0));
    path.setElementPositionAt(path.elementCount() - 1, p.x(), p.y());
}

// Adds a cubic. The path object drops a curve whose points all equal its current position (its
// stroker cannot take one); such a curve is kept as a zero-length line, which strokes the same.
void appendCurve(QPainterPath &path, const QPointF &c1, const QPointF &c2, const QPointF &end)
{
    const int before = path.elementCount();
    path.cubicTo(c1, c2, end);
    // A cubic takes three elements, and the first of them carries the curve type, hence the look
    // at after - 3.
    const int after = path.elementCount();
    if (after >= before + 3 && path.elementAt(after - 3).isCurveTo())
        return;
    appendLine(path, end);
}

// The rectangle a path stands for, when it is one closed axis-aligned rectangle.
std::optional<QRectF> pathRectangle(const QPainterPath &path)
{
    // A move and three lines, or the same with a fourth line back to the start, as closeSubpath
    // leaves it. A second subpath fails the test for lines below.
    const int count = path.elementCount();
    if (count != 4 && count != 5)
        return std::nullopt;
    if (!path.elementAt(0).isMoveTo())
        return std::nullopt;
    for (int i = 1; i < count; ++i) {
        if (!path.elementAt(i).isLineTo())
            return std::nullopt;
    }
    const QPointF p0 = path.elementAt(0), p1 = path.elementAt(1), p2 = path.elementAt(2), p3 = path.elementAt(3);
    if (count == 5 && QPointF(path.elementAt(4)) != p0)
        return std::nullopt;
    // The first side may run either way: (0,0) (10,0) (10,5) (0,5) is horizontal first. The
    // comparisons are exact, so a slightly rotated rectangle does not count as one.
    const bool horizontalFirst = p0.y() == p1.y() && p1.x() == p2.x() && p2.y() == p3.y() && p3.x() == p0.x();
    const bool verticalFirst = p0.x() == p1.x() && p1.y() == p2.y() && p2.x() == p3.x() && p3.y() == p0.y();
    if (!horizontalFirst && !verticalFirst)
        return std::nullopt;
    // p0 and p2 are opposite corners in any order. From (10,5) to (0,0) the width would be -10;
    // normalizing gives (0,0) with size 10 by 5.
    return QRectF(p0, p2).normalized();
}

// Runs around the corners and closes, so pathRectangle recognises the result and a later
// rectangular clip can again take the short way in clipIntersection.
QPainterPath rectanglePath(const QRectF &rect)
{
    QPainterPath path;
    path.setFillRule(Qt::WindingFill);
    path.moveTo(rect.topLeft());
    appendLine(path, rect.topRight());
    appendLine(path, rect.bottomRight());
    appendLine(path, rect.bottomLeft());
    path.closeSubpath();
    return path;
}

// Work of converting one colour in the space, in values handled: a DeviceN space may name very
// many colourants, and each colour then evaluates its tint transform over all of them.
qint64 colorWork(const ColorSpaceInfo &space)
{
    qint64 work = space.components;
    // Only one level of inner spaces is counted: a space of 1 component with an alternate of 4
    // costs 5.
    for (const ColorSpacePtr &inner : {space.base, space.alternate, space.patternBase}) {
        if (inner)
            work += inner->components;
    }
    return work;
}

// Other kinds are left out, so the pattern name that ends a scn drops away and the numbers before
// it keep their order.
QList<double> numericOperands(const QList<CosObj> &operands)
{
    QList<double> values;
    for (const CosObj &operand : operands) {
        if (operand.kind == CosObj::Integer)
            values.append(double(operand.intValue));
        else if (operand.kind == CosObj::Real)
            values.append(operand.realValue);
    }
    return values;
}

// The last operand when it is a name (gs, Do, sh).
std::optional<QByteArray> topName(const QList<CosObj> &operands)
{
    if (!operands.isEmpty() && operands.last().kind == CosObj::Name)
        return operands.last().byteValue;
    return std::nullopt;
}

} // namespace

// Limits finite points to kMaxCoordinate in both directions. A point that is not finite comes back
// unclamped, because clamping would turn infinity into an ordinary coordinate and callers could no
// longer reject it with isFinite.
QPointF mapToPage(const PdfMatrix &ctm, double x, double y)
{
    const QPointF p = ctm.map(x, y);
    if (!isFinite(p))
        return p;
    return QPointF(std::clamp(p.x(), -kMaxCoordinate, kMaxCoordinate),
                   std::clamp(p.y(), -kMaxCoordinate, kMaxCoordinate));
}

// Counts from the end, with 1 as the last operand: for "10 20 m", n = 2 gives 10. Surplus operands
// in front are thus ignored, and a position that does not exist reads as 0.
double operandNumber(const QList<CosObj> &operands, int n)
{
    if (n < 1 || n > operands.size())
        return 0;
    const CosObj &value = operands[operands.size() - n];
    return value.kind == CosObj::Real ? value.realValue : double(value.intValue);
}

// Two axis-aligned rectangles are intersected directly, which avoids the general path operation:
// (0,0)-(10,10) with (5,5)-(20,20) gives (5,5)-(10,10).
QPainterPath clipIntersection(const QPainterPath &current, const QPainterPath &added)
{
    const std::optional<QRectF> a = pathRectangle(current);
    const std::optional<QRectF> b = pathRectangle(added);
    if (a && b) {
        const QRectF common = a->intersected(*b);
        if (!common.isEmpty())
            return rectanglePath(common);
    }
    // Two rectangles get here only when they have no area in common. The empty path is still a
    // clip: intersecting it with anything later gives an empty path again.
    if (current.isEmpty() || added.isEmpty() || (a && b)) {
        QPainterPath empty;
        empty.setFillRule(Qt::WindingFill);
        return empty;
    }
    return current.intersected(added);
}

// The values are given by position, so their order must match the fields of SavedGState. Whatever
// is added here must also be put back in restoreState. The path and pendingClip are not included,
// so q and Q leave them alone.
SavedGState PsContentInterp::Impl::saveState() const
{
    return SavedGState{gstate,        fillSpace,        strokeSpace,       fillPattern,
                       strokePattern, fillPatternColor, strokePatternColor};
}

void PsContentInterp::Impl::restoreState(const SavedGState &saved)
{
    gstate = saved.gstate;
    fillSpace = saved.fillSpace;
    strokeSpace = saved.strokeSpace;
    fillPattern = saved.fillPattern;
    strokePattern = saved.strokePattern;
    fillPatternColor = saved.fillPatternColor;
    strokePatternColor = saved.strokePatternColor;
}

// index is 0 for gray, 1 for RGB and 2 for CMYK, and is not checked. Each space is parsed at its
// first use and then kept in deviceSpaces.
ColorSpacePtr PsContentInterp::Impl::deviceSpace(int index)
{
    static const char *const names[] = {"DeviceGray", "DeviceRGB", "DeviceCMYK"};
    ColorSpacePtr &entry = deviceSpaces[index];
    if (!entry)
        entry = parseColorSpace(CosObj::fromName(names[index]), 0);
    return entry;
}

// Leaves the path in place, since the combined operators stroke it next; endPath is what discards
// it. Nothing is painted for a colour that isNoneSpot reports.
void PsContentInterp::Impl::fillCurrentPath(bool evenOdd)
{
    if (path.isEmpty() || isNoneSpot(gstate.fillColor))
        return;
    path.setFillRule(evenOdd ? Qt::OddEvenFill : Qt::WindingFill);
    if (gstate.fillColor.kind == DeviceColorPattern) {
        fillWithPattern(path, evenOdd);
        return;
    }
    chargeOperations(path.elementCount());
    device->fillPath(path, gstate, evenOdd);
}

// Like fillCurrentPath it keeps the path, so the caller must finish with endPath.
void PsContentInterp::Impl::strokeCurrentPath()
{
    if (path.isEmpty() || isNoneSpot(gstate.strokeColor))
        return;
    chargeOperations(path.elementCount());
    if (gstate.strokeColor.kind == DeviceColorPattern && strokePattern.kind != CosObj::Null) {
        // A stroke in a pattern paints the pattern inside the stroke's outline.
        paintPatternInside(strokePattern, strokePatternColor, strokeOutline(path, gstate));
        return;
    }
    device->strokePath(path, gstate);
}

// Closes every painting operator. A clip requested by W or W* takes effect only here, after the
// path has been painted, so that path is still painted under the old clip.
void PsContentInterp::Impl::endPath()
{
    if (pendingClip != 0) {
        QPainterPath clip = path;
        clip.setFillRule(pendingClip == 2 ? Qt::OddEvenFill : Qt::WindingFill);
        // Clips only ever shrink: a new one is intersected with the one in force. Both are in page
        // coordinates already, so a change of the matrix in between does not matter.
        gstate.clipPath = gstate.hasClip ? clipIntersection(gstate.clipPath, clip) : clip;
        gstate.hasClip = true;
        chargeOperations(gstate.clipPath.elementCount());
        // The device is handed the accumulated clip, not just the part added now.
        device->clipPath(gstate.clipPath, gstate, pendingClip == 2);
        pendingClip = 0;
    }
    // A new path object starts with the even-odd rule, so the winding rule is set again. Without a
    // current point, lines and curves are ignored until the next m or re.
    path = QPainterPath();
    path.setFillRule(Qt::WindingFill);
    hasCurrentPoint = false;
}

// Selects the space from the last operand and resets the colour to the space's initial value.
void PsContentInterp::Impl::setColorSpace(bool stroke, const QList<CosObj> &operands)
{
    ColorSpacePtr space;
    if (!operands.isEmpty() && operands.last().kind == CosObj::Name) {
        const QByteArray name = operands.last().byteValue;
        CosObj value = CosObj::fromName(name);
        // The device names and Pattern stand for themselves; other names are looked up in the
        // resources. If nothing is found there, the name itself goes to parseColorSpace.
        if (name != "DeviceGray" && name != "DeviceRGB" && name != "DeviceCMYK" && name != "Pattern") {
            const CosObj resource = lookupResource("ColorSpace", name);
            if (resource.kind != CosObj::Null)
                value = resource;
        }
        space = parseColorSpace(value, 0);
    }
    // With no usable space, gray with one component stands in, so the code below can rely on a
    // space being there.
    if (!space)
        space = makeColorSpaceInfo(ColorSpaceGray, 1);
    chargeOperations(colorWork(*space));
    QList<double> initial(space->components, 0.0);
    // The initial CMYK colour is 0 0 0 1, which is black; all zeros would be no ink at all.
    if (space->kind == ColorSpaceCmyk && initial.size() >= 4)
        initial[3] = 1;
    (stroke ? strokeSpace : fillSpace) = space;
    DeviceColor &color = stroke ? gstate.strokeColor : gstate.fillColor;
    // A pattern space has no initial colour to compute; the old colour stays until setColor names
    // a pattern.
    if (space->kind == ColorSpacePattern)
        return;
    color = isNoneSeparation(space.get()) ? noneSpotColor(0) : toDeviceColor(space.get(), initial);
}

// A name as the last operand selects a pattern, as in "0.2 0.5 0.1 /P1 scn"; otherwise the numbers
// are components in the current space.
void PsContentInterp::Impl::setColor(bool stroke, const QList<CosObj> &operands)
{
    const ColorSpacePtr &space = stroke ? strokeSpace : fillSpace;
    DeviceColor &color = stroke ? gstate.strokeColor : gstate.fillColor;
    const QList<double> values = numericOperands(operands);
    if (space)
        chargeOperations(colorWork(*space));
    if (!operands.isEmpty() && operands.last().kind == CosObj::Name) {
        const CosObj pattern = lookupResource("Pattern", operands.last().byteValue);
        // For a pattern painted in a given colour, the numbers before the name are converted in
        // the pattern space's base. Without such a base this stays a default colour.
        DeviceColor underlying;
        if (space && space->kind == ColorSpacePattern && space->patternBase)
            underlying = toDeviceColor(space->patternBase.get(), values);
        (stroke ? strokePattern : fillPattern) = pattern;
        (stroke ? strokePatternColor : fillPatternColor) = underlying;
        // Only the kind changes here. The pattern object and its underlying colour are kept beside
        // the graphics state, and saveState must store them as well.
        color.kind = DeviceColorPattern;
        return;
    }
    // A missing tint counts as 1.
    if (isNoneSeparation(space.get()))
        color = noneSpotColor(values.isEmpty() ? 1.0 : values.first());
    else
        color = toDeviceColor(space.get(), values);
}

// Path construction: m, l, c, v, y, h and re.
void PsContentInterp::Impl::pathOperator(int op, const QList<CosObj> &operands)
{
    auto num = [&](int n) { return operandNumber(operands, n); };
    // Points are mapped with the matrix in force when they are added, so a later cm does not move
    // the path built so far. The arguments count from the end: for c, (6, 5) is the first control
    // point and (2, 1) the end.
    auto mapped = [&](int nx, int ny) { return mapToPage(gstate.ctm, num(nx), num(ny)); };
    switch (op) {
    case OpMoveTo: {
        const QPointF p = mapped(2, 1);
        // A point that is not finite drops the whole operator; the path and the current point stay
        // as they were.
        if (!isFinite(p))
            break;
        currentPoint = p;
        path.moveTo(p);
        hasCurrentPoint = true;
        break;
    }
    case OpLineTo: {
        const QPointF p = mapped(2, 1);
        if (!hasCurrentPoint || !isFinite(p))
            break;
        appendLine(path, p);
        currentPoint = p;
        break;
    }
    case OpCurveTo: {
        const QPointF c1 = mapped(6, 5), c2 = mapped(4, 3), end = mapped(2, 1);
        if (!hasCurrentPoint || !isFinite(c1) || !isFinite(c2) || !isFinite(end))
            break;
        appendCurve(path, c1, c2, end);
        currentPoint = end;
        break;
    }
    case OpCurveV: {
        const QPointF c2 = mapped(4, 3), end = mapped(2, 1);
        if (!hasCurrentPoint || !isFinite(c2) || !isFinite(end))
            break;
        // v has no first control point of its own; the current point serves as one.
        appendCurve(path, currentPoint, c2, end);
        currentPoint = end;
        break;
    }
    case OpCurveY: {
        const QPointF c1 = mapped(4, 3), end = mapped(2, 1);
        if (!hasCurrentPoint || !isFinite(c1) || !isFinite(end))
            break;
        // For y the end point also serves as the second control point.
        appendCurve(path, c1, end, end);
        currentPoint = end;
        break;
    }
    case OpClose:
        if (!path.isEmpty())
            path.closeSubpath();
        break;
    case OpRect: {
        const double x = num(4), y = num(3), w = num(2), h = num(1);
        // Each corner is mapped on its own, so under a rotation or skew the rectangle becomes a
        // parallelogram. Adding w and h before mapping also lets negative sizes work.
        const QPointF p0 = mapToPage(gstate.ctm, x, y), p1 = mapToPage(gstate.ctm, x + w, y);
        const QPointF p2 = mapToPage(gstate.ctm, x + w, y + h), p3 = mapToPage(gstate.ctm, x, y + h);
        if (!isFinite(p0) || !isFinite(p1) || !isFinite(p2) || !isFinite(p3))
            break;
        path.moveTo(p0);
        appendLine(path, p1);
        appendLine(path, p2);
        appendLine(path, p3);
        path.closeSubpath();
        currentPoint = p0;
        hasCurrentPoint = true;
        break;
    }
    default: break;
    }
}

// Painting and clipping the path: S, s, f, F, f*, B, B*, b, b*, n, W and W*.
void PsContentInterp::Impl::paintOperator(int op)
{
    // The order is the same throughout: close if asked, fill, stroke, then endPath. The stroke
    // comes after the fill so that it lies on top.
    switch (op) {
    case OpStroke:
        strokeCurrentPath();
        endPath();
        break;
    case OpCloseStroke:
        if (!path.isEmpty())
            path.closeSubpath();
        strokeCurrentPath();
        endPath();
        break;
    case OpFill:
    case OpFillEvenOdd:
        fillCurrentPath(op == OpFillEvenOdd);
        endPath();
        break;
    case OpCloseFillStroke:
    case OpCloseFillStrokeEvenOdd:
        if (!path.isEmpty())
            path.closeSubpath();
        [[fallthrough]];
    case OpFillStroke:
    case OpFillStrokeEvenOdd:
        // Both even-odd codes are tested because the closing variants fall through to here.
        fillCurrentPath(op == OpFillStrokeEvenOdd || op == OpCloseFillStrokeEvenOdd);
        strokeCurrentPath();
        endPath();
        break;
    case OpEndPath: endPath(); break;
    // Only notes the request; the path stays open for the painting operator or n that follows, and
    // endPath applies the clip.
    case OpClip: pendingClip = 1; break;
    case OpClipEvenOdd: pendingClip = 2; break;
    default: break;
    }
}

// The graphics state: q, Q, cm, w, J, j, M, i, d and gs.
void PsContentInterp::Impl::stateOperator(int op, const QList<CosObj> &operands)
{
    auto num = [&](int n) { return operandNumber(operands, n); };
    switch (op) {
    case OpSave:
        // Saves beyond the limit are only counted. With the stack full, two more q set
        // overflowSaves to 2, the next two Q bring it back to 0, and only the third restores a
        // state, which keeps the pairs matched.
        if (gstateStack.size() < kMaxSavedStates)
            gstateStack.append(saveState());
        else
            ++overflowSaves;
        break;
    case OpRestore:
        // Uncounted saves are the innermost, so they are used up first. A Q with nothing saved
        // does nothing.
        if (overflowSaves > 0)
            --overflowSaves;
        else if (!gstateStack.isEmpty())
            restoreState(gstateStack.takeLast());
        break;
    case OpConcat: gstate.ctm = gstate.ctm.concat(PdfMatrix{num(6), num(5), num(4), num(3), num(2), num(1)}); break;
    case OpLineWidth: gstate.lineWidth = num(1); break;
    case OpLineCap: gstate.lineCap = toInt32(num(1)); break;
    case OpLineJoin: gstate.lineJoin = toInt32(num(1)); break;
    case OpMiterLimit: gstate.miterLimit = num(1); break;
    case OpFlatness: gstate.flatness = num(1); break;
    case OpDash:
        // Cleared first, so an operator without a usable array leaves no dashes rather than the
        // old ones.
        gstate.dashArray.clear();
        if (operands.size() >= 2) {
            const CosObj &array = operands[operands.size() - 2];
            if (array.kind == CosObj::Array && array.arrayData) {
                for (const CosObj &element : std::as_const(*array.arrayData))
                    gstate.dashArray.append(element.kind == CosObj::Real ? element.realValue
                                                                         : double(element.intValue));
            }
        }
        gstate.dashPhase = num(1);
        break;
    case OpExtGState:
        if (const auto name = topName(operands))
            applyExtGState(*name);
        break;
    default: break;
    }
}

// Colours and colour spaces: G, g, RG, rg, K, k, CS, cs, SC, sc, SCN and scn.
void PsContentInterp::Impl::colourOperator(int op, const QList<CosObj> &operands)
{
    auto num = [&](int n) { return operandNumber(operands, n); };
    switch (op) {
    case OpStrokeGray:
    case OpFillGray: {
        // The space is set along with the colour, so that a later sc or scn reads its numbers in
        // this space. The RGB and CMYK cases do the same.
        const bool stroke = op == OpStrokeGray;
        (stroke ? strokeSpace : fillSpace) = deviceSpace(0);
        (stroke ? gstate.strokeColor : gstate.fillColor) = toDeviceColor(deviceSpace(0).get(), {num(1)});
        break;
    }
    case OpStrokeRgb:
    case OpFillRgb: {
        const bool stroke = op == OpStrokeRgb;
        (stroke ? strokeSpace : fillSpace) = deviceSpace(1);
        (stroke ? gstate.strokeColor : gstate.fillColor) = toDeviceColor(deviceSpace(1).get(),
                                                                         {num(3), num(2), num(1)});
        break;
    }
    case OpStrokeCmyk:
    case OpFillCmyk: {
        const bool stroke = op == OpStrokeCmyk;
        (stroke ? strokeSpace : fillSpace) = deviceSpace(2);
        (stroke ? gstate.strokeColor : gstate.fillColor) = toDeviceColor(deviceSpace(2).get(),
                                                                         {num(4), num(3), num(2), num(1)});
        break;
    }
    case OpStrokeSpace:
    case OpFillSpace: setColorSpace(op == OpStrokeSpace, operands); break;
    case OpStrokeColor:
    case OpFillColor: setColor(op == OpStrokeColor, operands); break;
    default: break;
    }
}

// Looks the operator up and hands it to the handler for its group; operators not in the table are
// ignored.
void PsContentInterp::Impl::execOperator(const QByteArray &op, const QList<CosObj> &operands, ContentLexer &lexer)
{
    const auto found = operatorTable().constFind(op);
    if (found == operatorTable().constEnd())
        return;
    const int code = *found;
    // An uncoloured glyph is painted in the colour it is shown with.
    if (inUncolouredGlyph && code >= OpStrokeGray && code <= OpFillColor)
        return;
    // The comparisons work only in this ascending order, because each one relies on the lower
    // codes having returned already.
    if (code <= OpRect)
        return pathOperator(code, operands);
    if (code <= OpClipEvenOdd)
        return paintOperator(code);
    if (code <= OpExtGState)
        return stateOperator(code, operands);
    if (code <= OpFillColor)
        return colourOperator(code, operands);
    switch (code) {
    case OpText: execTextOperator(op, operands); break;
    case OpXObject:
        if (const auto name = topName(operands))
            paintXObject(*name);
        break;
    // The image's data follows in the content itself, so this handler needs the lexer and not just
    // the operands.
    case OpInlineImage: runInlineImage(lexer); break;
    case OpShading:
        if (const auto name = topName(operands)) {
            // A name that the resources do not hold paints nothing.
            if (lookupResource("Shading", *name).kind != CosObj::Null)
                paintShading(*name, QPainterPath());
        }
        break;
    case OpMarkedContent: markedContentOperator(op, operands); break;
    case OpNone: break;
    default: break;
    }
}

} // namespace teskpdf
