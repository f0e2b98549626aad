// Fills with pattern colours: shading patterns paint their shading inside the path, tiling
// patterns run their content once per tile the path's area needs.
#include "engine/content/content_interp_impl.h"

#include "engine/cos/depth_scope.h"
#include "engine/cos/pdf_exception.h"
#include "engine/cos/pdi_document.h"
#include "engine/devices/functions/ps_function.h"

#include <QPainterPathStroker>

#include <algorithm>
#include <cmath>

namespace teskpdf {

namespace {

// Builds stroke outlines and paints pattern fills. A fill resolves its pattern and places it
// relative to patternBaseCtm. A shading pattern is handed to paintShadingValue under a temporary
// matrix, while a tiling pattern has its content run once per lattice cell, each run starting from
// the same saved state. Lattices that are degenerate or need more than kMaxTiles cells get a flat
// grey fill instead. The interpreter's state is put back afterwards, since tile content runs on
// the same interpreter as the page.
constexpr double kMaxTiles = 4096;
constexpr int kMaxPatternDepth = 4;

} // namespace

QPainterPath strokeOutline(const QPainterPath &path, const DeviceGState &state)
{
    const double scale = state.lineWidthScale();
    QPainterPathStroker stroker;
    // The floor gives a zero-width line an outline and keeps the dash divisions below from
    // dividing by zero.
    const double width = std::max(state.lineWidth * scale, 0.01);
    stroker.setWidth(width);
    stroker.setCapStyle(state.lineCap == 1 ? Qt::RoundCap : state.lineCap == 2 ? Qt::SquareCap : Qt::FlatCap);
    stroker.setJoinStyle(state.lineJoin == 1 ? Qt::RoundJoin : state.lineJoin == 2 ? Qt::BevelJoin : Qt::MiterJoin);
    stroker.setMiterLimit(state.miterLimit);
    if (!state.dashArray.isEmpty()) {
        QList<qreal> dashes;
        bool positive = false;
        for (double d : state.dashArray) {
            // Qt measures dashes in pen widths. A dash of 6 at scale 2 with line width 3 becomes
            // 12 / 6 = 2.
            dashes << std::max(d * scale / width, 0.0);
            positive = positive || d > 0;
        }
        // Dashes and gaps must pair up, so an odd list is repeated: 1 2 3 becomes 1 2 3 1 2 3.
        if (dashes.size() % 2)
            dashes += dashes;
        // A pattern with no positive entry would draw nothing, so the line stays solid.
        if (positive) {
            stroker.setDashPattern(dashes);
            stroker.setDashOffset(state.dashPhase * scale / width);
        }
    }
    QPainterPath outline = stroker.createStroke(path);
    // Stroke outlines overlap themselves at joins and crossings; the odd-even rule would leave
    // holes there.
    outline.setFillRule(Qt::WindingFill);
    return outline;
}

void PsContentInterp::Impl::fillWithPattern(const QPainterPath &fillPath, bool)
{
    paintPatternInside(fillPattern, fillPatternColor, fillPath);
}

void PsContentInterp::Impl::paintPatternInside(const CosObj &patternValue, const DeviceColor &patternColor,
                                               const QPainterPath &fillPath)
{
    const CosObj pattern = document->resolve(patternValue);
    if (pattern.kind != CosObj::Dictionary || !pattern.dictData)
        return;
    const CosObj typeValue = document->resolve(pattern.dictValue("PatternType"));
    const qint64 type = typeValue.kind == CosObj::Integer ? typeValue.intValue : 0;
    const QList<double> mv = readNumberArray(document, pattern.dictValue("Matrix"));
    // Starting from patternBaseCtm rather than gstate.ctm keeps the pattern in place when the
    // content changes its matrix.
    PdfMatrix matrix = patternBaseCtm;
    if (mv.size() >= 6)
        matrix = matrix.concat(PdfMatrix{mv[0], mv[1], mv[2], mv[3], mv[4], mv[5]});

    if (type == 2) {
        // An empty clip must stop here, because paintShadingValue takes an empty path to mean that
        // no clip was given and would paint the whole current clip.
        QPainterPath clip = gstate.hasClip ? clipIntersection(gstate.clipPath, fillPath) : fillPath;
        if (clip.isEmpty())
            return;
        const DeviceGState saved = gstate;
        gstate.ctm = matrix;
        // The destructor puts the state back even if painting throws. The saved copy is declared
        // first so that it outlives this object.
        struct Restore {
            DeviceGState &target;
            const DeviceGState &saved;
            ~Restore() { target = saved; }
        } restore{gstate, saved};
        paintShadingValue(pattern.dictValue("Shading"), clip);
        return;
    }
    // The content stream is fetched by object number, so a tiling pattern given directly cannot be
    // run.
    if (type != 1 || patternValue.kind != CosObj::Reference)
        return;
    QByteArray content;
    if (!boundedContentStream(int(patternValue.intValue), "pattern", &content))
        return;
    if (content.isEmpty())
        return;
    QRectF area = fillPath.boundingRect();
    if (gstate.hasClip)
        area = area.intersected(gstate.clipPath.boundingRect());
    auto number = [&](const char *key) {
        const CosObj v = document->resolve(pattern.dictValue(key));
        const double n = v.kind == CosObj::Real ? v.realValue : double(v.intValue);
        // A non-finite entry becomes 0, which the step test below then rejects.
        return std::isfinite(n) ? n : 0.0;
    };
    const double xStep = number("XStep");
    const double yStep = number("YStep");
    if (area.isEmpty() || !(xStep > 0) || !(yStep > 0))
        return;
    // Tiles lie on the lattice o + i·u + j·v of the pattern's own step vectors in page space
    // (a rotated or skewed pattern steps along its turned axes). The area's corners in lattice
    // coordinates give the tiles it needs, with one more all round for cells whose BBox
    // reaches past their step.
    const QPointF o = mapToPage(matrix, 0, 0);
    const QPointF u = mapToPage(matrix, xStep, 0) - o;
    const QPointF v = mapToPage(matrix, 0, yStep) - o;
    // The determinant solves corner - o = a·u + b·v. With u = (10, 0) and v = (0, 20) it is 200,
    // and a corner at (35, 50) from o gives a = 700 / 200 = 3.5 and b = 500 / 200 = 2.5.
    const double det = u.x() * v.y() - u.y() * v.x();
    double iMin = HUGE_VAL, iMax = -HUGE_VAL, jMin = HUGE_VAL, jMax = -HUGE_VAL;
    for (const QPointF &corner : {area.topLeft(), area.topRight(), area.bottomLeft(), area.bottomRight()}) {
        const QPointF d = corner - o;
        const double a = (d.x() * v.y() - d.y() * v.x()) / det;
        const double b = (u.x() * d.y() - u.y() * d.x()) / det;
        iMin = std::min(iMin, a);
        iMax = std::max(iMax, a);
        jMin = std::min(jMin, b);
        jMax = std::max(jMax, b);
    }
    const double i0 = std::floor(iMin) - 1, i1 = std::floor(iMax) + 1;
    const double j0 = std::floor(jMin) - 1, j1 = std::floor(jMax) + 1;
    // If a spans 0 to 3.5 and b spans 0 to 2.5, columns run from -1 to 4 and rows from -1 to 3,
    // making 6 · 5 = 30 tiles.
    const double tiles = (i1 - i0 + 1) * (j1 - j0 + 1);
    const bool indexable = std::fabs(i0) < 1e9 && std::fabs(i1) < 1e9 && std::fabs(j0) < 1e9 && std::fabs(j1) < 1e9;
    // The divisions above are made without testing det, so a collapsed lattice is caught here. The
    // negated comparisons also reject NaN, and the index limit keeps the int conversions of the
    // loop in range.
    if (!(std::fabs(det) > 1e-9) || !(tiles <= kMaxTiles) || !indexable) {
        DeviceGState gray = gstate;
        gray.fillColor = DeviceColor();
        gray.fillColor.components[0] = 0.5;
        device->fillPath(fillPath, gray, fillPath.fillRule() == Qt::OddEvenFill);
        return;
    }
    // Tile content can itself fill with patterns, even this one, so nesting past the limit paints
    // nothing.
    if (patternDepth >= kMaxPatternDepth)
        return;
    const CosObj paintType = document->resolve(pattern.dictValue("PaintType"));
    // Paint type 2 takes the colour given with the fill; other tiles start from the default colour
    // and set their own.
    const DeviceColor tileColor = paintType.kind == CosObj::Integer && paintType.intValue == 2 ? patternColor
                                                                                               : DeviceColor();
    const QList<double> box = readNumberArray(document, pattern.dictValue("BBox"));
    QRectF bbox;
    if (box.size() >= 4)
        bbox = QRectF(QPointF(std::min(box[0], box[2]), std::min(box[1], box[3])),
                      QPointF(std::max(box[0], box[2]), std::max(box[1], box[3])));
    const CosObj resources = document->resolve(pattern.dictValue("Resources"));
    const int objNum = int(patternValue.intValue);

    const SavedGState saved = saveState();
    const QPainterPath savedPath = path;
    const bool savedHasCurrentPoint = hasCurrentPoint;
    const qsizetype savedStackSize = gstateStack.size();
    const qint64 savedOverflow = overflowSaves;
    const QPainterPath baseClip = gstate.hasClip ? clipIntersection(gstate.clipPath, fillPath) : fillPath;
    const DepthScope guard(patternDepth);
    const QRectF baseBounds = baseClip.boundingRect();
    for (int r = int(j0); r <= int(j1); ++r) {
        for (int c = int(i0); c <= int(i1); ++c) {
            // Charged before the tests below, so tiles that turn out to lie outside the clip count
            // as well.
            chargeOperations(1);
            // Each tile starts afresh; otherwise colours or unbalanced saves left by one tile
            // would carry into the next.
            restoreState(saved);
            gstateStack.resize(savedStackSize);
            overflowSaves = savedOverflow;
            PdfMatrix tile = matrix;
            // The steps are already in page space, so they are added straight to the translation.
            // With the vectors above, column 2 of row 1 moves by (20, 20).
            tile.e += c * u.x() + r * v.x();
            tile.f += c * u.y() + r * v.y();
            gstate.ctm = tile;
            gstate.fillColor = tileColor;
            gstate.strokeColor = tileColor;
            gstate.hasClip = true;
            gstate.clipPath = baseClip;
            // A missing or flat BBox leaves the tile bounded by the fill alone. Otherwise the
            // cheap bounds test drops distant tiles before the costlier path intersection.
            if (!bbox.isEmpty()) {
                const QPainterPath quad = boxPolygon(tile, bbox.left(), bbox.top(), bbox.right(), bbox.bottom());
                if (quad.isEmpty() || !quad.boundingRect().intersects(baseBounds))
                    continue;
                chargeOperations(1);
                gstate.clipPath = clipIntersection(baseClip, quad);
                if (gstate.clipPath.isEmpty())
                    continue;
            }
            // The tile must not extend the page's path or draw from its current point.
            path = QPainterPath();
            hasCurrentPoint = false;
            runContent(content, resources, ContentTraceOrigin{ContentTracePattern, objNum, 0});
        }
    }
    // The last tile may have left saves or a path behind, so the stack, state and path are all put
    // back for the page content that follows.
    gstateStack.resize(savedStackSize);
    overflowSaves = savedOverflow;
    restoreState(saved);
    path = savedPath;
    hasCurrentPoint = savedHasCurrentPoint;
}

} // namespace teskpdf
