/*
 * Paints one page's paths, strokes, images, glyph runs and gradient shadings into a QImage through
 * a single QPainter. beginPage sizes the image, builds the page-to-pixel transform and resets the
 * layer and work counters. A drawing call then works out the pixels it can touch, charges them
 * against the page's budget, and draws between beginFrame and endFrame. Those two choose the
 * target, clip and composition mode, and afterwards composite the object layer or record the dirty
 * pixels. The methods share the painter's state, so one that changes the world transform puts the
 * page transform back.
 */
#include "engine/devices/raster_device.h"

#include "engine/context/engine_context.h"
#include "engine/cos/pdf_exception.h"
#include "engine/devices/clamp.h"
#include "engine/devices/page_image.h"

#include <QLinearGradient>
#include <QRadialGradient>

#include <algorithm>
#include <cmath>
#include <optional>

namespace teskpdf {
namespace {

bool finiteRect(const QRectF &r)
{
    return std::isfinite(r.x()) && std::isfinite(r.y()) && std::isfinite(r.width()) && std::isfinite(r.height());
}

// A page size in pixels: rounded half away from zero, at least 1, saturated (NaN gives 1).
qint64 pixelSize(double v)
{
    const double r = std::round(v);
    // The negated comparison also catches NaN, which fails every ordered comparison. A width of
    // 612 points at 150 dpi arrives as 1275 and stays 1275; 0.3 rounds to 0 and becomes 1.
    if (!(r >= 1))
        return 1;
    // Converting a double beyond the range of qint64 is undefined, so huge and infinite sizes stop
    // just below 2^63; beginPage then refuses them by its side limit.
    return r < 9.2e18 ? qint64(r) : qint64(9200000000000000000LL);
}

// The rectangle a path of four lines stands for, when it is one axis-aligned rectangle.
bool axisRectangle(const QPainterPath &path, QRectF &rect)
{
    // Four elements are a rectangle left open, which a fill or clip closes implicitly; five are
    // one whose last point must repeat the first. The comparisons are exact, so a slightly rotated
    // rectangle is treated as a general path.
    const int n = path.elementCount();
    if (n != 4 && n != 5)
        return false;
    if (!path.elementAt(0).isMoveTo())
        return false;
    QPointF p[5];
    for (int i = 0; i < n; ++i) {
        const QPainterPath::Element e = path.elementAt(i);
        if (i > 0 && !e.isLineTo())
            return false;
        p[i] = QPointF(e.x, e.y);
    }
    if (n == 5 && p[4] != p[0])
        return false;
    const bool horizontalFirst = p[0].y() == p[1].y() && p[1].x() == p[2].x() && p[2].y() == p[3].y()
                                 && p[3].x() == p[0].x();
    // The outline may set off along either axis: (0,0) (10,0) (10,5) (0,5) matches the first test,
    // (0,0) (0,5) (10,5) (10,0) the second.
    const bool verticalFirst = p[0].x() == p[1].x() && p[1].y() == p[2].y() && p[2].x() == p[3].x()
                               && p[3].y() == p[0].y();
    if (!horizontalFirst && !verticalFirst)
        return false;
    // p[0] and p[2] are opposite corners but may come in any orientation; normalizing keeps the
    // width and height from being negative.
    rect = QRectF(p[0], p[2]).normalized();
    return finiteRect(rect);
}

QColor withAlpha(QColor color, double alpha)
{
    color.setAlphaF(float(clamp01(alpha)));
    return color;
}

} // namespace

RasterDevice::RasterDevice() = default;

RasterDevice::~RasterDevice()
{
    // The layer images are declared after the painter and so are destroyed before it. The painter
    // has to let go of its target while that image still exists.
    if (painter.isActive())
        painter.end();
}

QPainter::CompositionMode RasterDevice::blendCompositionMode(const QByteArray &blendMode)
{
    static const struct {
        const char *name;
        QPainter::CompositionMode mode;
    } modes[] = {
        {"Multiply", QPainter::CompositionMode_Multiply},   {"Screen", QPainter::CompositionMode_Screen},
        {"Overlay", QPainter::CompositionMode_Overlay},     {"Darken", QPainter::CompositionMode_Darken},
        {"Lighten", QPainter::CompositionMode_Lighten},     {"ColorDodge", QPainter::CompositionMode_ColorDodge},
        {"ColorBurn", QPainter::CompositionMode_ColorBurn}, {"HardLight", QPainter::CompositionMode_HardLight},
        {"SoftLight", QPainter::CompositionMode_SoftLight}, {"Difference", QPainter::CompositionMode_Difference},
        {"Exclusion", QPainter::CompositionMode_Exclusion},
    };
    // The comparison is case-sensitive and takes the bare name, so "multiply" or "/Multiply" falls
    // through to SourceOver.
    for (const auto &m : modes)
        if (blendMode == m.name)
            return m.mode;
    return QPainter::CompositionMode_SourceOver;
}

void RasterDevice::chargePixelWork(double pixels)
{
    // Negative and NaN amounts are skipped: one NaN added to workDone would make the comparison
    // below false for the rest of the page.
    if (pixels > 0)
        workDone += pixels;
    // The drawing methods here charge before they paint, so the object that exceeds the budget
    // throws without being drawn.
    if (workDone > workBudget)
        throwPdfException(PdfErrFacility, QStringLiteral("page too complex to render"));
}

void RasterDevice::beginPage(int, double width, double height, int rotate, const PageBoxes &boxes)
{
    if (painter.isActive())
        painter.end();
    double x0 = 0, y0 = 0, x1 = width, y1 = height;
    const auto media = boxes.constFind(QByteArrayLiteral("MediaBox"));
    if (media != boxes.constEnd() && media->size() >= 4) {
        const QList<double> &b = *media;
        // A box may name any two opposite corners, so they are sorted: [612 792 0 0] gives the
        // same page as [0 0 612 792].
        x0 = std::min(b[0], b[2]);
        x1 = std::max(b[0], b[2]);
        y0 = std::min(b[1], b[3]);
        y1 = std::max(b[1], b[3]);
    }
    const double s = dpi / 72;
    const double W = x1 - x0, H = y1 - y0;
    // A quarter turn swaps the sides of the image. Angles other than 90, 180 and 270 are drawn
    // unrotated, here and in the switch below.
    const bool quarter = rotate == 90 || rotate == 270;
    const qint64 w = pixelSize((quarter ? H : W) * s);
    const qint64 h = pixelSize((quarter ? W : H) * s);

    // Old layers and the old page image are dropped before the size checks, so their memory is
    // free for the new page and a refused page leaves a null image.
    discardLayers();
    shadingDepth = 0;
    shadingLayerOpen = false;
    pageImage = QImage();
    layerPixels = 0;
    const QString tooLarge = QStringLiteral("page image of %1 x %2 pixels is too large").arg(w).arg(h);
    if (w > kMaxImageSide || h > kMaxImageSide || double(w) * double(h) > maxImagePixels)
        throwPdfException(PdfErrFacility, tooLarge);
    fullPage = QSize(int(w), int(h));
    // This has to run before the band is read, because the callback may choose bandTop and
    // bandRows from the size it receives.
    if (pageSized)
        pageSized(fullPage);
    // The rows drawn: the band within the page, or the whole page.
    const int top = bandRows > 0 ? std::clamp(bandTop, 0, int(h) - 1) : 0;
    // The band is cut at the page's last row: with h = 1000, bandTop = 900 and bandRows = 300, top
    // is 900 and 100 rows are drawn.
    const int rows = bandRows > 0 ? std::min(bandRows, int(h) - top) : int(h);
    pageImage = newPageImage(int(w), rows, QImage::Format_ARGB32_Premultiplied);
    if (pageImage.isNull())
        throwPdfException(PdfErrFacility, tooLarge);
    pageImage.fill(transparentBackground ? Qt::transparent : Qt::white);
    // The image states the resolution it is drawn at (a PNG page carries it), not the screen's.
    const int dotsPerMeter = int(std::lround(dpi / 0.0254));
    pageImage.setDotsPerMeterX(dotsPerMeter);
    pageImage.setDotsPerMeterY(dotsPerMeter);
    // The count starts with the rows actually allocated, while the size check above used the whole
    // page.
    layerPixels = double(w) * double(rows);
    // 2^36 is about 6.9e10, so the term of 1000 page images takes over above roughly 68.7 million
    // pixels. A4 at 600 dpi, 4961 x 7016 or about 34.8 million pixels, still gets 2^36.
    workDone = 0;
    // The whole page's budget: a band does no more work than the page.
    workBudget = std::max(std::ldexp(1.0, 36), 1000 * double(w) * double(h));

    // Page space has y upwards and the image y downwards, so each matrix combines the rotation
    // with that flip and moves the box to the origin. The lower-left corner (x0, y0) lands at the
    // bottom left for 0, top left for 90, top right for 180 and bottom right for 270.
    switch (rotate) {
    case 90: pageTransform = QTransform(0, s, s, 0, -s * y0, -s * x0); break;
    case 180: pageTransform = QTransform(-s, 0, 0, s, s * x1, -s * y0); break;
    case 270: pageTransform = QTransform(0, -s, -s, 0, s * y1, s * x1); break;
    default: pageTransform = QTransform(s, 0, 0, -s, -s * x0, s * y1); break;
    }
    // The shift is applied after the page transform, in pixels. Being a whole number of rows, it
    // leaves the antialiasing of each row as in the whole page.
    if (top > 0)
        pageTransform *= QTransform::fromTranslate(0, -top);
    setTarget(pageImage);
}

void RasterDevice::endPage()
{
    if (painter.isActive())
        painter.end();
}

QImage RasterDevice::takeImage()
{
    if (painter.isActive())
        painter.end();
    // The image now belongs to the caller and no longer counts against the pixel limit.
    layerPixels = 0;
    return std::move(pageImage);
}

void RasterDevice::setTarget(QImage &image)
{
    if (painter.isActive())
        painter.end();
    painter.begin(&image);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    painter.setWorldTransform(pageTransform);
    // QPainter::begin starts with no clip, so the remembered one must be forgotten; otherwise
    // applyClip would take the clip as already set and draw unclipped.
    clipValid = false;
}

QImage &RasterDevice::currentTarget()
{
    return targets.empty() ? pageImage : *targets.back();
}

bool RasterDevice::knockoutGroupOpen() const
{
    return !groups.empty() && groups.back()->knockout;
}

// Works in page space up to the transform, then in pixels. The result decides whether an object is
// drawn at all, what it is charged and which pixels are marked dirty, so it may be too large but
// must not be too small.
QRect RasterDevice::pixelBounds(const QRectF &bounds, const DeviceGState &state, double grow) const
{
    QRectF r = bounds;
    if (state.hasClip) {
        // Many objects share one clip: its bounds are worked out once.
        if (!(boundsClip == state.clipPath)) {
            // controlPointRect encloses the curve and is cheaper than the exact bounds. The cache
            // members are mutable because this method is const.
            boundsClip = state.clipPath;
            boundsClipRect = state.clipPath.controlPointRect();
        }
        r = r.intersected(boundsClipRect);
    }
    // Nothing of an object without area, or outside the clip, can show.
    if (!finiteRect(r) || !(r.width() > 0 && r.height() > 0))
        return QRect();
    QRectF d = pageTransform.mapRect(r).adjusted(-grow, -grow, grow, grow);
    // The cut to the image is made in floating point first, so that far-off coordinates do not
    // overflow when they become integers.
    d = d.intersected(QRectF(pageImage.rect()));
    if (!(d.width() > 0 && d.height() > 0))
        return QRect();
    // toAlignedRect rounds outwards: a span from 10.2 to 20.7 covers pixels 10 to 20.
    return d.toAlignedRect().intersected(pageImage.rect());
}

void RasterDevice::markDirty(const QRect &pixels)
{
    // The page image itself has no dirty rectangle, so with no layer open this does nothing.
    if (!targetDirty.empty() && !pixels.isEmpty())
        *targetDirty.back() |= pixels;
}

void RasterDevice::applyClip(const DeviceGState &state)
{
    // Setting a clip path is costly, and runs of objects often share one. The cached values hold
    // only for the current target, which is why setTarget invalidates them.
    if (clipValid && clipOn == state.hasClip && (!clipOn || clipSet == state.clipPath))
        return;
    clipValid = true;
    clipOn = state.hasClip;
    clipSet = state.clipPath;
    if (!state.hasClip) {
        painter.setClipping(false);
        return;
    }
    QRectF rect;
    // The rectangle is mapped to pixels and set under the identity transform. Cutting it two
    // pixels outside the image keeps the coordinates small without moving an edge that could show.
    if (axisRectangle(state.clipPath, rect)) {
        // Whole-pixel rectangle clips in device space take the painter's fast path.
        painter.setWorldTransform(QTransform());
        painter.setClipRect(
            pageTransform.mapRect(rect).intersected(QRectF(-2, -2, pageImage.width() + 4, pageImage.height() + 4)),
            Qt::ReplaceClip);
        painter.setWorldTransform(pageTransform);
        return;
    }
    // The path is in page space, so the painter's world transform must be the page transform
    // whenever this method is called.
    painter.setClipPath(state.clipPath, Qt::ReplaceClip);
}

bool RasterDevice::beginFrame(const DeviceGState &state, const QRectF &bounds, const QRect &pixels,
                              bool forceSourceOver)
{
    Q_UNUSED(pixels);
    // The layer comes before the clip, because a change of target through setTarget forgets the
    // clip.
    const bool layer = beginObjectLayer(state, bounds);
    applyClip(state);
    painter.setOpacity(1);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(Qt::NoPen);
    // In an object layer the object is drawn plainly and its blend mode is left to the
    // compositing. Directly in a knockout group, Source replaces what earlier objects put there
    // instead of mixing with it.
    if (layer || forceSourceOver)
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    else if (knockoutGroupOpen())
        painter.setCompositionMode(QPainter::CompositionMode_Source);
    else
        painter.setCompositionMode(blendCompositionMode(state.blendMode));
    return layer;
}

void RasterDevice::endFrame(bool layer, const DeviceGState &state, double alpha, const QRect &pixels)
{
    painter.setOpacity(1);
    if (layer)
        compositeObjectLayer(state, alpha);
    else if (!shadingLayerOpen)
        markDirty(pixels);
}

void RasterDevice::fillPath(const QPainterPath &path, const DeviceGState &state, bool evenOdd)
{
    if (!painter.isActive())
        return;
    const QRectF bounds = path.controlPointRect();
    if (!finiteRect(bounds))
        return;
    // The two extra pixels cover antialiased edges and the half pixel by which the rim of a
    // shading piece sticks out.
    const QRect pixels = pixelBounds(bounds, state, 2);
    chargePixelWork(double(pixels.width()) * pixels.height());
    if (pixels.isEmpty())
        return;

    QPainterPath filled = path;
    filled.setFillRule(evenOdd ? Qt::OddEvenFill : Qt::WindingFill);
    const QColor color = withAlpha(state.fillColor.toQColor(), state.fillAlpha);
    bool layer = false;
    if (shadingDepth <= 0) {
        layer = beginFrame(state, bounds, pixels, false);
        painter.setBrush(color);
    } else {
        // The pieces of a soft-masked shading, of one under a blend mode the painter has no
        // mode for, or of one in a group that keeps its own alpha, are drawn into one object
        // layer, masked, blended or counted as a whole.
        if (!shadingLayerOpen
            && (!state.softMask.isNull() || nonSeparableBlend(state.blendMode) || shapeGroupTarget())) {
            // Only the piece that opens the layer stores its state; later pieces find
            // shadingLayerOpen set and draw into the same layer.
            shadingState = state;
            // The extent of the pieces still to come is unknown, so the layer takes in the whole
            // clip, or without one the whole image mapped back to page space.
            const QRectF area = state.hasClip ? state.clipPath.controlPointRect()
                                              : pageTransform.inverted().mapRect(QRectF(pageImage.rect()));
            shadingLayerOpen = beginObjectLayer(state, area);
        }
        applyClip(state);
        painter.setOpacity(1);
        if (shadingLayerOpen)
            painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        else if (knockoutGroupOpen())
            painter.setCompositionMode(QPainter::CompositionMode_Source);
        else
            painter.setCompositionMode(blendCompositionMode(state.blendMode));
        painter.setBrush(color);
        // A one-pixel rim of the same colour, so that adjacent pieces leave no seams.
        QPen rim(color);
        // 72 / dpi is one pixel in page units: at 144 dpi it is 0.5 points, and the transform
        // doubles that to 1 pixel.
        rim.setWidthF(72 / dpi);
        painter.setPen(rim);
    }
    painter.drawPath(filled);
    endFrame(layer, state, state.fillAlpha, pixels);
}

void RasterDevice::strokeDegenerateSubpaths(const QPainterPath &path, const QColor &color, double width)
{
    // Qt caps no zero-length segment; viewers draw a round-capped one as a dot.
    const int n = path.elementCount();
    int i = 0;
    while (i < n) {
        const QPainterPath::Element start = path.elementAt(i);
        int j = i + 1;
        bool degenerate = true;
        while (j < n && !path.elementAt(j).isMoveTo()) {
            const QPainterPath::Element e = path.elementAt(j);
            if (e.x != start.x || e.y != start.y)
                degenerate = false;
            ++j;
        }
        // At least one segment must follow the move: "5 5 moveto 5 5 lineto" gives a dot, a lone
        // moveto gives nothing. Curve control points are elements too, so a curve that leaves its
        // start and returns is not degenerate.
        if (degenerate && j - i >= 2) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(color);
            // The ellipse is drawn in the painter's current space, so under a skewed CTM the dot
            // is distorted just as the pen is.
            painter.drawEllipse(QPointF(start.x, start.y), width / 2, width / 2);
        }
        i = j;
    }
}

// The pen of a stroke: the state's width, caps, joins and dashes in user space carried through
// the CTM.
struct RasterDevice::StrokePen {
    QPen pen;
    QColor color;
    double width = 0;         // the pen's width in the space it is drawn in
    double reachW = 0;        // its widest extent in page space
    double reach = 0;         // how far the stroke reaches past the path in page space
    bool transformed = false; // drawn in user space under `ctm`
    bool roundCaps = false;
    QTransform ctm;
    QTransform toUser;
};

RasterDevice::StrokePen RasterDevice::strokePen(const DeviceGState &state, const QRectF &shape) const
{
    StrokePen p;
    const double scale = state.lineWidthScale();
    // The pen is that of user space carried through the CTM: under a non-uniform scale or a
    // skew it is an ellipse, and dashes are measured along the path in user space. The
    // extremes of the CTM's scale (its singular values) give the pen's thinnest and widest
    // extent in page space.
    const PdfMatrix &m = state.ctm;
    // sum is the sum of the squared singular values and det their product up to sign. For a = 3, d
    // = 1, b = c = 0: sum is 10, det 3, root 8, hence largest 3 and smallest 1.
    const double sum = m.a * m.a + m.b * m.b + m.c * m.c + m.d * m.d;
    const double det = m.a * m.d - m.b * m.c;
    // For a uniform scale the difference is zero, and rounding can push it slightly below; the max
    // keeps the square root from giving NaN.
    const double root = std::sqrt(std::max(0.0, sum * sum - 4 * det * det));
    const double largest = std::sqrt((sum + root) / 2);
    const double smallest = std::sqrt(std::max(0.0, (sum - root) / 2));
    p.ctm = QTransform(m.a, m.b, m.c, m.d, m.e, m.f);
    bool invertible = false;
    p.toUser = p.ctm.inverted(&invertible);
    // Drawing in user space pays only when the two scales differ by more than 1 %. A singular or
    // near-singular CTM also takes the plain route, since the path could not be mapped back to
    // user space reliably.
    p.transformed = invertible && std::isfinite(largest) && smallest > 1e-9 && largest - smallest > 0.01 * largest;
    // The widest stroke that can matter: wider than the page's diagonal covers it anyway.
    const double s = dpi / 72;
    // The whole page's size is used, not the band's, so that every band strokes with the same pen.
    // A 612 x 792 page has a diagonal of about 1001 points, giving a limit near 4004 plus the
    // shape's longer side.
    const double pageDiagonal = std::hypot(fullPage.width(), fullPage.height()) / s;
    const double widthLimit = 4 * pageDiagonal + std::max(shape.width(), shape.height());
    double w = 0;
    if (p.transformed) {
        // At least half a pixel across at its thinnest, as a pen of the page's own space.
        w = std::max(36 / dpi / smallest, state.lineWidth);
        // The limit is in page units and w in user units, so it is divided by the larger scale. A
        // zero line width at 72 dpi with scales 3 and 1 gives w = 0.5 and reachW = 1.5.
        w = std::min(w, widthLimit / largest);
        p.reachW = w * largest;
    } else {
        w = std::max(36 / dpi, state.lineWidth * scale);
        w = std::min(w, widthLimit);
        p.reachW = w;
    }
    // For a width of 2 and a miter limit of 10 the reach is 1 * 10 + 1 = 11. The factor of at
    // least the square root of 2 covers the corners of square caps, and the added 1 is a margin.
    p.width = w;
    // Miter joins reach past half the width; the bounds keep their tips.
    p.reach = p.reachW / 2
                  * std::max(M_SQRT2, state.lineJoin == 0 || state.lineJoin > 2
                                          ? std::min(std::max(state.miterLimit, 1.0), 100.0)
                                          : 1.0)
              + 1;

    p.color = withAlpha(state.strokeColor.toQColor(), state.strokeAlpha);
    // Dash lengths in the pen's space.
    const double dashScale = p.transformed ? 1 : scale;
    p.pen = QPen(p.color);
    p.pen.setWidthF(w);
    p.pen.setCapStyle(state.lineCap == 1 ? Qt::RoundCap : state.lineCap == 2 ? Qt::SquareCap : Qt::FlatCap);
    // SvgMiterJoin rather than MiterJoin: it measures the limit as miter length over line width
    // and falls back to a bevel beyond it, as PDF does.
    p.pen.setJoinStyle(state.lineJoin == 1 ? Qt::RoundJoin : state.lineJoin == 2 ? Qt::BevelJoin : Qt::SvgMiterJoin);
    p.pen.setMiterLimit(std::isfinite(state.miterLimit) ? state.miterLimit : 10);
    if (!state.dashArray.isEmpty()) {
        // Qt counts dashes in pen widths, so each length is divided by the pen's final width: with
        // scale 1 and width 2, a dash of 3 becomes 1.5. Zero lengths are raised to 0.01, which
        // still lets caps show as dots.
        QList<qreal> pattern;
        pattern.reserve(state.dashArray.size() * 2);
        for (double e : state.dashArray)
            pattern << std::min(std::max(0.01, e * dashScale / w), 1e9);
        // Qt needs an even number of entries. Repeating an odd list keeps the PDF meaning: [1 2 3]
        // runs 1 on, 2 off, 3 on, 1 off, 2 on, 3 off.
        if (pattern.size() % 2)
            pattern += QList<qreal>(pattern);
        p.pen.setDashPattern(pattern);
        const double offset = state.dashPhase * dashScale / w;
        p.pen.setDashOffset(std::isfinite(offset) ? offset : 0);
    }
    p.roundCaps = state.lineCap == 1;
    return p;
}

void RasterDevice::drawStroke(const QPainterPath &path, const StrokePen &pen)
{
    painter.setPen(pen.pen);
    painter.setBrush(Qt::NoBrush);
    if (pen.transformed) {
        // The path arrives in page space. It is taken back to user space and drawn through the
        // CTM, so the outline lands where it was while the pen gets the CTM's shape.
        const QPainterPath userPath = pen.toUser.map(path);
        painter.setWorldTransform(pen.ctm * pageTransform);
        painter.drawPath(userPath);
        if (pen.roundCaps)
            strokeDegenerateSubpaths(userPath, pen.color, pen.width);
        // The page transform has to be back before the next applyClip or drawing call, which rely
        // on it.
        painter.setWorldTransform(pageTransform);
    } else {
        painter.drawPath(path);
        if (pen.roundCaps)
            strokeDegenerateSubpaths(path, pen.color, pen.width);
    }
}

void RasterDevice::strokePath(const QPainterPath &path, const DeviceGState &state)
{
    if (!painter.isActive())
        return;
    const QRectF shape = path.controlPointRect();
    if (!finiteRect(shape))
        return;
    const StrokePen pen = strokePen(state, shape);
    // Growing the bounds first gives a horizontal or vertical line an area; pixelBounds would
    // otherwise drop it.
    const QRectF bounds = shape.adjusted(-pen.reach, -pen.reach, pen.reach, pen.reach);
    const QRect pixels = pixelBounds(bounds, state, 2);
    if (pixels.isEmpty())
        return;
    const double s = dpi / 72;
    chargePixelWork(std::min(path.length() * s, 1e18) * std::max(pen.reachW * s, 1.0));

    const bool layer = beginFrame(state, bounds, pixels, false);
    drawStroke(path, pen);
    endFrame(layer, state, state.strokeAlpha, pixels);
}

double RasterDevice::imagePixelScale()
{
    // Pixels per page unit, 2 at 144 dpi. The row lengths are used because m11 and m22 are zero on
    // pages turned by 90 or 270 degrees.
    return std::max(std::hypot(pageTransform.m11(), pageTransform.m12()),
                    std::hypot(pageTransform.m21(), pageTransform.m22()));
}

void RasterDevice::drawImage(const QImage &image, const PdfMatrix &m, const DeviceGState &state, bool stencil)
{
    if (!painter.isActive() || image.isNull())
        return;
    const QTransform matrix(m.a, m.b, m.c, m.d, m.e, m.f);
    // An image fills the unit square of its own space, so mapping that square gives its bounds on
    // the page.
    const QRectF bounds = matrix.mapRect(QRectF(0, 0, 1, 1));
    if (!finiteRect(bounds))
        return;
    const QRect pixels = pixelBounds(bounds, state, 2);
    if (pixels.isEmpty())
        return;
    chargePixelWork(double(pixels.width()) * pixels.height());

    const bool layer = beginFrame(state, bounds, pixels, false);
    // This must follow beginFrame, which sets the opacity back to 1.
    painter.setOpacity(clamp01(state.fillAlpha));
    QImage drawn = image;
    if (stencil) {
        drawn = QImage(image.size(), QImage::Format_ARGB32_Premultiplied);
        if (drawn.isNull()) {
            logMessage(QStringLiteral("PSEngine WARNING: stencil mask %1 x %2 too large, left out")
                           .arg(image.width())
                           .arg(image.height()));
            // The frame is already open, so even this early exit has to close it, or an object
            // layer would stay open.
            endFrame(layer, state, state.fillAlpha, pixels);
            return;
        }
        drawn.fill(Qt::transparent);
        // Bilevel input becomes Format_Mono, whose leftmost pixel is the highest bit; anything
        // else becomes one gray byte per pixel.
        const QImage bits = image.format() == QImage::Format_Mono || image.format() == QImage::Format_MonoLSB
                                ? image.convertToFormat(QImage::Format_Mono)
                                : image.convertToFormat(QImage::Format_Grayscale8);
        // The colour is stored opaque because the painter's opacity already carries the fill
        // alpha; for opaque pixels the premultiplied form equals the plain one.
        const QRgb paint = state.fillColor.toQColor().rgba() | 0xff000000u;
        const bool mono = bits.format() == QImage::Format_Mono;
        for (int y = 0; y < bits.height(); ++y) {
            const uchar *row = bits.constScanLine(y);
            QRgb *out = reinterpret_cast<QRgb *>(drawn.scanLine(y));
            for (int x = 0; x < bits.width(); ++x) {
                // A zero bit, or a gray below 128, takes the paint; the rest stays transparent.
                // For x = 10 the bit is in byte 1 under mask 0x20.
                const bool zero = mono ? !(row[x >> 3] & (0x80 >> (x & 7))) : row[x] < 128;
                if (zero)
                    out[x] = paint;
            }
        }
    }
    // Maps image pixels, rows downwards, onto the unit square with y upwards: pixel (0, 0) goes to
    // (0, 1) and (width, height) to (1, 0). The product below applies from left to right: pixels,
    // unit square, page, device.
    const QTransform unit(1.0 / drawn.width(), 0, 0, -1.0 / drawn.height(), 0, 1);
    const QTransform combined = unit * matrix * pageTransform;
    // Image pixels enlarged four times or more keep hard edges unless interpolation is requested:
    // 100 columns across 400 device pixels give exactly 4 and are not smoothed.
    const bool smooth = state.interpolate
                        || (std::hypot(combined.m11(), combined.m12()) < 4
                            && std::hypot(combined.m21(), combined.m22()) < 4);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, smooth);
    painter.setWorldTransform(combined);
    painter.drawImage(QPointF(0, 0), drawn);
    painter.setWorldTransform(pageTransform);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    endFrame(layer, state, state.fillAlpha, pixels);
}

void RasterDevice::showGlyphs(const GlyphRun &run, const DeviceGState &state, const QString &, int)
{
    if (!painter.isActive())
        return;
    const int mode = state.textRenderMode;
    // Mode 3 is invisible text and mode 7 only adds to the clip, so neither paints. Modes 4 to 6
    // paint like 0 to 2.
    if (mode == 3 || mode == 7)
        return;
    const bool fill = mode == 0 || mode == 2 || mode == 4 || mode == 6;
    const bool stroke = mode == 1 || mode == 2 || mode == 5 || mode == 6;
    QRectF bounds;
    // The whole run shares one bounding box and one frame, so a soft mask or a knockout group
    // treats it as a single object.
    for (const GlyphShape &glyph : run)
        if (!glyph.outline.isEmpty())
            bounds |= glyph.outline.controlPointRect();
    if (bounds.isNull() || !finiteRect(bounds))
        return;
    // Glyph outlines are stroked as paths are: the pen of user space carried through the CTM.
    std::optional<StrokePen> pen;
    if (stroke) {
        pen = strokePen(state, bounds);
        if (!std::isfinite(pen->reach))
            return;
        bounds.adjust(-pen->reach, -pen->reach, pen->reach, pen->reach);
    }
    const QRect pixels = pixelBounds(bounds, state, 2);
    if (pixels.isEmpty())
        return;
    chargePixelWork(double(pixels.width()) * pixels.height());
    if (pen) {
        // Strokes are counted as those of paths: their length times their width.
        const double s = dpi / 72;
        double length = 0;
        for (const GlyphShape &glyph : run)
            length += glyph.outline.length();
        chargePixelWork(std::min(length * s, 1e18) * std::max(pen->reachW * s, 1.0));
    }

    const bool layer = beginFrame(state, bounds, pixels, false);
    const QColor fillColor = withAlpha(state.fillColor.toQColor(), state.fillAlpha);
    for (const GlyphShape &glyph : run) {
        if (glyph.outline.isEmpty())
            continue;
        if (fill) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(fillColor);
            painter.drawPath(glyph.outline);
        }
        // Within a glyph the stroke goes over the fill; the pen and brush are set again for every
        // glyph because each step changes them.
        if (pen)
            drawStroke(glyph.outline, *pen);
    }
    endFrame(layer, state, state.fillAlpha, pixels);
}

void RasterDevice::beginShading(int)
{
    // While the depth is above zero, fillPath treats its paths as pieces of a shading.
    ++shadingDepth;
}

// Paints axial (2) and radial (3) shadings with one Qt gradient. False means the gradient cannot
// stand for the shading, and is returned before anything is painted, so the caller can still draw
// it in pieces; true means it was handled, even if nothing shows.
bool RasterDevice::fillShading(const DeviceShading &shading, const QPainterPath &area, const DeviceGState &state)
{
    QList<QPair<double, QColor>> stops = shading.screenStops;
    if (stops.isEmpty())
        for (const ShadingStop &stop : shading.stops)
            stops.append({stop.t, stop.color.toQColor()});
    if (stops.size() < 2 || (shading.type != 2 && shading.type != 3))
        return false;
    const QTransform M(shading.matrix.a, shading.matrix.b, shading.matrix.c, shading.matrix.d, shading.matrix.e,
                       shading.matrix.f);
    bool invertible = false;
    const QTransform inverse = M.inverted(&invertible);
    if (!invertible || !M.isInvertible())
        return false;
    const auto &k = shading.coords;

    QGradient gradient;
    QPainterPath painted;
    if (shading.type == 2) {
        const QPointF p0(k[0], k[1]), p1(k[2], k[3]);
        const double L = std::hypot(k[2] - k[0], k[3] - k[1]);
        // An axis of no length, in shading space or on the page, gives no direction for the
        // gradient. The negated tests refuse NaN as well.
        if (!(L >= 1e-12) || !(QLineF(M.map(p0), M.map(p1)).length() >= 1e-9))
            return false;
        gradient = QLinearGradient(p0, p1);
        if (shading.extend0 && shading.extend1) {
            painted = area;
        } else {
            const QPointF u((k[2] - k[0]) / L, (k[3] - k[1]) / L);
            // The area's corners are taken into shading space and split into t, the distance along
            // the axis from p0, and the distance to either side; dmax is the largest of the
            // latter.
            const QRectF R = inverse.mapRect(area.controlPointRect());
            double tmin = 0, tmax = L, dmax = 0;
            for (const QPointF &corner : {R.topLeft(), R.topRight(), R.bottomLeft(), R.bottomRight()}) {
                const QPointF d = corner - p0;
                const double t = u.x() * d.x() + u.y() * d.y();
                tmin = std::min(tmin, t);
                tmax = std::max(tmax, t);
                dmax = std::max(dmax, std::abs(u.x() * d.y() - u.y() * d.x()));
            }
            // An end without extension stops at the axis, an extended one passes the farthest
            // corner. For an axis from (0,0) to (100,0) extended only at its start, and corners
            // spanning x -50 to 200 and y -10 to 30, the band covers x -51 to 100 and y -31 to 31.
            const double s0 = shading.extend0 ? tmin - 1 : 0;
            const double s1 = shading.extend1 ? tmax + 1 : L;
            const QPointF n(-u.y() * (dmax + 1), u.x() * (dmax + 1));
            QPolygonF band;
            band << p0 + s0 * u + n << p0 + s1 * u + n << p0 + s1 * u - n << p0 + s0 * u - n;
            painted.addPolygon(M.map(band));
            painted.closeSubpath();
        }
    } else {
        const double dx = k[3] - k[0], dy = k[4] - k[1];
        // Qt's gradient stands for the shading only when the start circle lies strictly inside
        // the end circle: a start circle touching it (a focal point on the rim) leaves the
        // far side of the tangent unpainted, which the caller's pieces draw.
        if (!(shading.extend0 && shading.extend1 && k[2] >= 0 && k[5] > 0
              && std::hypot(dx, dy) + k[2] < k[5] * (1 - 1e-6)))
            return false;
        // Qt's focal circle is the shading's start circle and its centre circle the end one.
        // Circles (0,0) radius 2 and (3,0) radius 10 pass the test above, as 3 + 2 is less than
        // 10; with the end centre at (8,0) they touch and are refused.
        gradient = QRadialGradient(QPointF(k[3], k[4]), k[5], QPointF(k[0], k[1]), k[2]);
        painted = area;
    }
    for (const auto &stop : stops)
        gradient.setColorAt(std::clamp(stop.first, 0.0, 1.0), stop.second);
    // Padding continues the end colours past the stops, which is what paints the extended parts.
    gradient.setSpread(QGradient::PadSpread);
    QBrush brush(gradient);
    // The gradient's points are in shading space while the path is in page space; the brush
    // transform brings them together.
    brush.setTransform(M);

    // These checks come after every refusal, so an empty area does not send a supported shading to
    // the caller's pieces.
    if (!painter.isActive() || area.isEmpty() || painted.isEmpty())
        return true;
    const QRectF bounds = painted.controlPointRect();
    if (!finiteRect(bounds))
        return true;
    const QRect pixels = pixelBounds(bounds, state, 2);
    if (pixels.isEmpty())
        return true;
    chargePixelWork(double(pixels.width()) * pixels.height());
    const bool layer = beginFrame(state, bounds, pixels, false);
    painter.setOpacity(clamp01(state.fillAlpha));
    QPen rim(brush, 72 / dpi, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
    painter.setPen(rim);
    painter.setBrush(brush);
    painter.drawPath(painted);
    endFrame(layer, state, state.fillAlpha, pixels);
    return true;
}

} // namespace teskpdf
