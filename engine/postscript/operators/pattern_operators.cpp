// Patterns: makepattern, setpattern and pattern fills. A shading pattern paints its shading
// clipped to the filled path; a tiling pattern runs its PaintProc once for every cell that
// meets the path, with the clip narrowed to the part of the path inside the cell, so what it
// paints reaches the device as ordinary drawing. execform runs a form's PaintProc in the same way.
#include "engine/devices/ps_device.h"
#include "engine/postscript/interp.h"
#include "engine/postscript/operators/operator_table.h"
#include "engine/postscript/operators/polygon_clip.h"

#include <QTransform>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

namespace teskpdf {

namespace {

// A tiling fill with more cells than this is painted flat.
constexpr double kMaxCells = 20000;
// Cells of one outermost tiling fill, nested fills included; a nested fill that would pass
// it is painted flat, so nesting cannot multiply the work of one fill.
constexpr double kMaxNestedCells = 100000;
constexpr int kMaxPatternDepth = 4;

int integerEntry(const PsObject &dict, const char *key)
{
    const PsObject value = dict.dictGet(key);
    return value.isNumber() ? psToInt32(std::trunc(value.number)) : 0;
}

double numberEntry(const PsObject &dict, const char *key)
{
    const PsObject value = dict.dictGet(key);
    return value.isNumber() ? value.number : 0.0;
}

double numberAt(const PsObject &array, qsizetype i)
{
    const PsObject &e = array.elements->at(i);
    return e.isNumber() ? e.number : 0.0;
}

// The pattern matrix (__Matrix): pattern space to the device space of the makepattern call.
PdfMatrix patternMatrix(const PsObject &dict)
{
    const PsObject m = dict.dictGet("__Matrix");
    if (!m.isArrayLike() || m.elementCount() < 6)
        return PdfMatrix();
    return PdfMatrix{numberAt(m, 0), numberAt(m, 1), numberAt(m, 2), numberAt(m, 3), numberAt(m, 4), numberAt(m, 5)};
}

void opMakePattern(Interp &in)
{
    const PsObject matrix = in.pop();
    const PsObject dict = in.pop();
    if (!dict.isDict()) {
        in.push(dict);
        return;
    }
    PdfMatrix m;
    if (matrix.isArrayLike() && matrix.elementCount() >= 6)
        m = PdfMatrix{numberAt(matrix, 0), numberAt(matrix, 1), numberAt(matrix, 2),
                      numberAt(matrix, 3), numberAt(matrix, 4), numberAt(matrix, 5)};
    const PdfMatrix p = in.gstate.ctm.concat(m);
    PsObject copy = PsObject::makeDict();
    const PsDictTable entries = *dict.dictionary;
    psChargeWork(psElementWork(entries.size()));
    for (auto it = entries.cbegin(); it != entries.cend(); ++it)
        copy.dictPut(it.key(), it.value());
    copy.dictPut("__Matrix", PsObject::makeArray(makeMatrixArray(p)));
    copy.dictPut("Implementation", PsObject::makeArray(makeMatrixArray(p)));
    in.checkMemory();
    in.push(copy);
}

void opSetPattern(Interp &in)
{
    const PsObject dict = in.pop();
    if (!dict.isDict())
        return;
    if (colorSpaceFamily(in.currentColorSpace) != "Pattern") {
        PsElementList space{PsObject::makeName("Pattern")};
        if (integerEntry(dict, "PaintType") == 2)
            space.append(in.currentColorSpace.isNull() ? PsObject::makeName("DeviceGray") : in.currentColorSpace);
        if (!in.colorLocked)
            in.currentColorSpace = PsObject::makeArray(space);
    }
    in.setPattern(dict);
}

// The cells of a tiling fill in pattern space: columns x rows from a first index, each cell
// the BBox moved by whole steps.
struct CellGrid {
    double xlo, xhi, ylo, yhi, xs, ys;
    double iFirst, jFirst;
    int columns, rows;

    QRectF cell(int i, int j) const
    {
        const double ci = iFirst + i, cj = jFirst + j;
        return QRectF(QPointF(xlo + ci * xs, ylo + cj * ys), QPointF(xhi + ci * xs, yhi + cj * ys));
    }
};

using namespace tileclip;

// The subpaths of a path as polygons in pattern space, with the cells their bounds meet,
// visited row by row and cell by cell so that each cell sees only the subpaths that may reach
// into it: the cost of a fill follows the cells times the elements that meet them, not the
// cells times the whole path. A subpath is clipped to each column of cells once, while the
// subpath is in the rows being visited, and each cell clips only that column's part to its
// row (within a bound on the points kept; past it a cell clips the whole subpath).
class SubpathSweep {
public:
    SubpathSweep(const QPainterPath &path, const QTransform &toPattern, const CellGrid &grid)
        : m_fillRule(path.fillRule())
    {
        // Curves are flattened in path space, where the flatness is that of the page.
        for (const QPolygonF &polygon : path.toSubpathPolygons()) {
            if (polygon.size() < 2)
                continue;
            Subpath s;
            s.polygon = toPattern.map(polygon);
            s.ranges = runRanges<0>(s.polygon);
            s.elements = polygon.size();
            m_subpaths.push_back(std::move(s));
        }
        const auto range = [](double low, double high, double lo, double hi, double step, double first, int n,
                              double *from, double *to) {
            *from = std::clamp(std::floor((low - hi) / step) - first, 0.0, double(n));
            *to = std::clamp(std::ceil((high - lo) / step) - first, -1.0, double(n - 1));
        };
        for (Subpath &s : m_subpaths) {
            const QRectF b = s.polygon.boundingRect();
            range(b.left(), b.right(), grid.xlo, grid.xhi, grid.xs, grid.iFirst, grid.columns, &s.iFirst, &s.iLast);
            range(b.top(), b.bottom(), grid.ylo, grid.yhi, grid.ys, grid.jFirst, grid.rows, &s.jFirst, &s.jLast);
        }
        std::sort(m_subpaths.begin(), m_subpaths.end(),
                  [](const Subpath &x, const Subpath &y) { return x.jFirst < y.jFirst; });
    }

    // Rows are begun in ascending order, and within a row the cells in ascending order.
    void beginRow(int j)
    {
        for (Subpath *s : m_rowActive)
            if (s->jLast < j)
                dropColumns(*s);
        m_rowActive.erase(
            std::remove_if(m_rowActive.begin(), m_rowActive.end(), [j](const Subpath *s) { return s->jLast < j; }),
            m_rowActive.end());
        while (m_next < m_subpaths.size() && m_subpaths[m_next].jFirst <= j)
            m_rowActive.push_back(&m_subpaths[m_next++]);
        m_rowPending.clear();
        for (Subpath *s : m_rowActive)
            if (s->jFirst <= j)
                m_rowPending.push_back(s);
        std::sort(m_rowPending.begin(), m_rowPending.end(),
                  [](const Subpath *x, const Subpath *y) { return x->iFirst < y->iFirst; });
        m_nextInRow = 0;
        m_cellActive.clear();
    }

    // The part of the path inside cell i of the current row, in path space (empty when the
    // path does not reach into the cell); adds the elements of the subpaths looked at.
    QPainterPath clipToCell(int i, const QRectF &cell, const QTransform &toPath, std::int64_t *elements)
    {
        QPainterPath out;
        out.setFillRule(m_fillRule);
        forEachPiece(i, cell, elements, [&](const QPolygonF &piece) {
            out.addPolygon(toPath.map(piece));
            out.closeSubpath();
            return true;
        });
        return out;
    }

    // Whether the path reaches into cell i of the current row, as clipToCell's result is not
    // empty; looks at the subpaths only until one does, adding their elements.
    bool meetsCell(int i, const QRectF &cell, std::int64_t *elements)
    {
        bool met = false;
        forEachPiece(i, cell, elements, [&](const QPolygonF &) {
            met = true;
            return false;
        });
        return met;
    }

    // Makes cell i of the current row the next one without clipping anything.
    void skipTo(int i)
    {
        m_cellActive.erase(
            std::remove_if(m_cellActive.begin(), m_cellActive.end(), [i](const Subpath *s) { return s->iLast < i; }),
            m_cellActive.end());
        while (m_nextInRow < m_rowPending.size() && m_rowPending[m_nextInRow]->iFirst <= i)
            m_cellActive.push_back(m_rowPending[m_nextInRow++]);
    }

private:
    // Calls take(piece) for the piece of every subpath inside cell i that has an area, in cell
    // order, until take returns false; adds the elements of the subpaths looked at.
    template <typename Take>
    void forEachPiece(int i, const QRectF &cell, std::int64_t *elements, Take take)
    {
        skipTo(i);
        for (Subpath *s : m_cellActive) {
            if (s->iLast < i)
                continue;
            *elements += s->elements;
            const RunRanges *rowRanges = nullptr;
            const QPolygonF &part = column(*s, i, cell, &rowRanges);
            if (rowRanges)
                clipToStrip<1>(part, *rowRanges, cell.top(), cell.bottom(), m_rowScratch, m_piece);
            else
                clipToRow(part, cell.top(), cell.bottom(), m_rowScratch, m_piece);
            const QPolygonF &piece = m_piece;
            const QRectF bounds = piece.boundingRect();
            // A piece without area (the path touching the cell's edge) is no piece.
            if (piece.size() < 3 || !(bounds.width() > 0) || !(bounds.height() > 0))
                continue;
            if (!take(piece))
                return;
        }
    }

    // Points of column parts kept at one time; each column slot of a subpath counts as two.
    static constexpr qsizetype kMaxColumnPoints = 1 << 20;

    struct Subpath {
        QPolygonF polygon;
        RunRanges ranges;
        std::int64_t elements = 0;
        double iFirst = 0, iLast = 0, jFirst = 0, jLast = 0;
        // The polygon clipped to the columns from iFirst on, made when a cell first needs one,
        // with the y ranges of their runs.
        std::vector<QPolygonF> columns;
        std::vector<RunRanges> columnRanges;
        std::vector<bool> columnMade;
    };

    // The subpath clipped to the column of cell i (whose bounds the cell gives); *rowRanges
    // is set to its y ranges when the column is kept.
    const QPolygonF &column(Subpath &s, int i, const QRectF &cell, const RunRanges **rowRanges)
    {
        const auto k = size_t(i - qsizetype(s.iFirst));
        if (s.columnMade.empty()) {
            const auto span = qsizetype(s.iLast - s.iFirst + 1);
            if (m_columnPoints + 2 * span <= kMaxColumnPoints) {
                s.columns.resize(size_t(span));
                s.columnRanges.resize(size_t(span));
                s.columnMade.assign(size_t(span), false);
                m_columnPoints += 2 * span;
            }
        }
        if (!s.columnMade.empty() && s.columnMade[k]) {
            *rowRanges = &s.columnRanges[k];
            return s.columns[k];
        }
        if (s.columnMade.empty() || m_columnPoints >= kMaxColumnPoints) {
            clipToStrip<0>(s.polygon, s.ranges, cell.left(), cell.right(), m_scratch, m_unkept);
            return m_unkept;
        }
        clipToStrip<0>(s.polygon, s.ranges, cell.left(), cell.right(), m_scratch, s.columns[k]);
        s.columnRanges[k] = runRanges<1>(s.columns[k]);
        s.columnMade[k] = true;
        m_columnPoints += s.columns[k].size() + qsizetype(s.columnRanges[k].size());
        *rowRanges = &s.columnRanges[k];
        return s.columns[k];
    }

    void dropColumns(Subpath &s)
    {
        for (const QPolygonF &part : s.columns)
            m_columnPoints -= part.size();
        for (const RunRanges &ranges : s.columnRanges)
            m_columnPoints -= qsizetype(ranges.size());
        m_columnPoints -= 2 * qsizetype(s.columns.size());
        s.columns = {};
        s.columnRanges = {};
        s.columnMade = {};
    }

    Qt::FillRule m_fillRule;
    std::vector<Subpath> m_subpaths;
    size_t m_next = 0;
    size_t m_nextInRow = 0;
    std::vector<Subpath *> m_rowActive;
    std::vector<Subpath *> m_rowPending;
    std::vector<Subpath *> m_cellActive;
    qsizetype m_columnPoints = 0;
    QPolygonF m_scratch, m_unkept, m_rowScratch, m_piece;
};

// True when the path is one axis-parallel rectangle; its rectangle then goes to rect.
bool isAxisRectangle(const QPainterPath &path, QRectF *rect)
{
    const int n = path.elementCount();
    if (n < 4 || n > 5)
        return false;
    QPointF p[5];
    for (int k = 0; k < n; ++k) {
        const QPainterPath::Element e = path.elementAt(k);
        if (k == 0 ? e.type != QPainterPath::MoveToElement : e.type != QPainterPath::LineToElement)
            return false;
        p[k] = QPointF(e.x, e.y);
    }
    if (n == 5 && p[4] != p[0])
        return false;
    const auto parallel = [](const QPointF &a, const QPointF &b) { return a.x() == b.x() || a.y() == b.y(); };
    for (int k = 0; k < 4; ++k)
        if (!parallel(p[k], p[(k + 1) % 4]))
            return false;
    const bool horizontalFirst = p[0].y() == p[1].y();
    if (horizontalFirst ? (p[1].x() != p[2].x() || p[2].y() != p[3].y())
                        : (p[1].y() != p[2].y() || p[2].x() != p[3].x()))
        return false;
    *rect = QRectF(p[0], p[2]).normalized();
    return true;
}

// Restores the pattern depth and the colour lock when a tiling fill ends, also by an exception.
class TilingScope {
public:
    explicit TilingScope(Interp &in) : m_in(in), m_locked(in.colorLocked) { ++m_in.patternDepth; }
    ~TilingScope()
    {
        --m_in.patternDepth;
        m_in.colorLocked = m_locked;
    }
    TilingScope(const TilingScope &) = delete;
    TilingScope &operator=(const TilingScope &) = delete;
    bool lockedBefore() const { return m_locked; }

private:
    Interp &m_in;
    bool m_locked;
};

// Runs a pattern's or form's PaintProc with its dictionary pushed; stop and exit end it there,
// and what it leaves on the operand stack is dropped.
void runPaintProc(Interp &in, const PsObject &dict, const PsObject &paintProc)
{
    const size_t depth = in.operandStack.size();
    in.push(dict);
    try {
        in.executeObject(paintProc);
    } catch (const PsStop &) {
    } catch (const PsExit &) {
    }
    while (in.operandStack.size() > depth)
        in.operandStack.pop_back();
}

// One run of a tiling pattern's PaintProc for a cell: inside gsave and grestore, under ctm and
// the clip (none when clip is null), with an empty path, the colours of a cell and no current
// pattern. stop and exit end the PaintProc; what it leaves on the operand stack is dropped.
void runCellPaintProc(Interp &in, const TilingScope &scope, const PsObject &dict, const PsObject &paintProc,
                      int paintType, const PdfMatrix &ctm, const QPainterPath *clip)
{
    in.runOperator("gsave");
    in.gstate.ctm = ctm;
    in.gstate.clipPath = clip ? *clip : QPainterPath();
    in.gstate.hasClip = clip != nullptr;
    in.currentPath = QPainterPath();
    in.hasCurrentPoint = false;
    if (paintType == 2) {
        in.gstate.fillColor = in.patternBaseColor;
        in.gstate.strokeColor = in.patternBaseColor;
        in.colorLocked = true;
    } else {
        in.gstate.fillColor = DeviceColor();
        in.gstate.strokeColor = DeviceColor();
    }
    in.currentPattern = PsObject();
    // stop and exit end this cell's PaintProc; the next cell goes on.
    runPaintProc(in, dict, paintProc);
    in.colorLocked = scope.lockedBefore();
    in.runOperator("grestore");
}

} // namespace

void Interp::setPattern(const PsObject &pattern)
{
    if (colorLocked || !pattern.isDict())
        return;
    if (integerEntry(pattern, "PaintType") == 2) {
        PsObject base = PsObject::makeName("DeviceGray");
        if (currentColorSpace.isArrayLike() && currentColorSpace.elementCount() >= 2
            && !currentColorSpace.elements->at(1).isNull())
            base = currentColorSpace.elements->at(1);
        const int n = base.colorComponentCount();
        QList<double> components;
        while (components.size() < n && !operandStack.empty() && operandStack.back().isNumber())
            components.prepend(pop().number);
        patternBaseColor = deviceColor(base, components, 0);
    }
    currentPattern = pattern;
    gstate.fillColor.kind = DeviceColorPattern;
    gstate.strokeColor.kind = DeviceColorPattern;
}

void Interp::fillWithPattern(const QPainterPath &path)
{
    const PsObject dict = currentPattern;
    const PdfMatrix m = patternMatrix(dict);
    const PdfMatrix toPath = PdfMatrix{1, 0, 0, 1, originOffset[0], originOffset[1]}.concat(m);
    if (integerEntry(dict, "PatternType") == 2) {
        paintShading(dict.dictGet("Shading"), path, toPath);
        return;
    }

    const PsObject paintProc = dict.dictGet("PaintProc");
    const PsObject bbox = dict.dictGet("BBox");
    const double xs = std::fabs(numberEntry(dict, "XStep"));
    const double ys = std::fabs(numberEntry(dict, "YStep"));
    if (!paintProc.isArrayLike() || !paintProc.elements || bbox.elementCount() < 4 || patternDepth >= kMaxPatternDepth
        || !(xs > 1e-9) || !(ys > 1e-9) || !std::isfinite(xs) || !std::isfinite(ys))
        return;
    const double x0 = numberAt(bbox, 0), y0 = numberAt(bbox, 1), x1 = numberAt(bbox, 2), y1 = numberAt(bbox, 3);
    const double xlo = std::min(x0, x1), xhi = std::max(x0, x1), ylo = std::min(y0, y1), yhi = std::max(y0, y1);
    const int paintType = integerEntry(dict, "PaintType");
    bool invertible = false;
    const QTransform t = toTransform(toPath);
    const QTransform inverse = t.inverted(&invertible);
    if (!invertible)
        return;
    const QRectF r = inverse.map(path).boundingRect();
    const double iLow = std::floor((r.left() - xhi) / xs), iHigh = std::ceil((r.right() - xlo) / xs);
    const double jLow = std::floor((r.top() - yhi) / ys), jHigh = std::ceil((r.bottom() - ylo) / ys);
    if (!std::isfinite(iLow) || !std::isfinite(iHigh) || !std::isfinite(jLow) || !std::isfinite(jHigh))
        return;
    const double count = (jHigh - jLow + 1) * (iHigh - iLow + 1);
    if (patternDepth == 0)
        patternCells = 0;
    const bool nestedTooMany = patternDepth > 0 && patternCells + count > kMaxNestedCells;
    if (count > kMaxCells || count < 1 || nestedTooMany) {
        if (!device)
            return;
        DeviceGState state = gstate;
        if (paintType == 2) {
            state.fillColor = patternBaseColor;
        } else {
            state.fillColor = DeviceColor();
            state.fillColor.components[0] = 0.5;
        }
        ++pageMarks;
        device->fillPath(path, state, path.fillRule() == Qt::OddEvenFill);
        return;
    }
    patternCells += std::int64_t(count);

    const CellGrid grid{xlo, xhi, ylo, yhi, xs, ys, iLow, jLow, int(iHigh - iLow + 1), int(jHigh - jLow + 1)};

    // A rectangle meets each cell as a rectangle; any other path, and a clip that is no
    // rectangle, meet it through the subpaths that reach into it.
    QRectF pathRect, clipRect;
    const bool axisAligned = t.type() <= QTransform::TxScale;
    const bool rectangular = axisAligned && isAxisRectangle(path, &pathRect);
    std::optional<SubpathSweep> pathSweep;
    if (!rectangular)
        pathSweep.emplace(path, inverse, grid);

    // A device that records a cell gets the PaintProc's drawing once, in pattern space, placed
    // at every cell that meets the path: the cells the loop below would paint, clipped to the
    // path as a whole instead of to their pieces of it. The PaintProc is then run once per fill
    // rather than once per cell, as a pattern's PaintProc may expect.
    if (patternDepth == 0 && device) {
        QList<QPointF> offsets;
        for (int j = 0; j < grid.rows; ++j) {
            if (pathSweep)
                pathSweep->beginRow(j);
            for (int i = 0; i < grid.columns; ++i) {
                const QRectF cell = grid.cell(i, j);
                std::int64_t elements = 0;
                const bool meets = rectangular ? !t.mapRect(cell).intersected(pathRect).isEmpty()
                                               : pathSweep->meetsCell(i, cell, &elements);
                countWork(std::max<std::int64_t>(1, elements));
                if (meets)
                    offsets.append(QPointF((grid.iFirst + i) * xs, (grid.jFirst + j) * ys));
            }
        }
        if (offsets.isEmpty())
            return;
        if (device->beginPatternCell(xlo, ylo, xhi, yhi)) {
            const int cellHandle = recordPatternCell(dict, paintProc, paintType);
            device->placePatternCells(cellHandle, toPath, offsets, path, gstate);
            return;
        }
        if (pathSweep)
            pathSweep.emplace(path, inverse, grid);
    }

    const bool clipRectangular = !gstate.hasClip || isAxisRectangle(gstate.clipPath, &clipRect);
    std::optional<SubpathSweep> clipSweep;
    if (!clipRectangular)
        clipSweep.emplace(gstate.clipPath, inverse, grid);

    TilingScope scope(*this);
    for (int j = 0; j < grid.rows; ++j) {
        if (pathSweep)
            pathSweep->beginRow(j);
        if (clipSweep)
            clipSweep->beginRow(j);
        for (int i = 0; i < grid.columns; ++i) {
            const QRectF cell = grid.cell(i, j);
            std::int64_t elements = 0;
            QPainterPath piece;
            if (rectangular) {
                const QRectF meet = t.mapRect(cell).intersected(pathRect);
                if (!meet.isEmpty())
                    piece.addRect(meet);
            } else {
                piece = pathSweep->clipToCell(i, cell, t, &elements);
            }
            // The cell's clip: the current clip near the piece, intersected with it.
            QPainterPath cellClip;
            if (!piece.isEmpty()) {
                if (!gstate.hasClip) {
                    cellClip = piece;
                } else if (clipRectangular && rectangular) {
                    const QRectF meet = piece.boundingRect().intersected(clipRect);
                    if (!meet.isEmpty())
                        cellClip.addRect(meet);
                } else if (clipRectangular) {
                    cellClip.setFillRule(piece.fillRule());
                    for (const QPolygonF &polygon : piece.toSubpathPolygons()) {
                        const QPolygonF part = clipToRect(polygon, clipRect);
                        if (part.size() >= 3) {
                            cellClip.addPolygon(part);
                            cellClip.closeSubpath();
                        }
                    }
                } else {
                    cellClip = clipSweep->clipToCell(i, cell, t, &elements).intersected(piece);
                }
            } else if (clipSweep) {
                clipSweep->skipTo(i);
            }
            countWork(std::max<std::int64_t>(1, elements));
            if (piece.isEmpty())
                continue;

            runCellPaintProc(*this, scope, dict, paintProc, paintType,
                             m.concat(PdfMatrix{1, 0, 0, 1, (grid.iFirst + i) * xs, (grid.jFirst + j) * ys}),
                             &cellClip);
        }
    }
}

int Interp::recordPatternCell(const PsObject &dict, const PsObject &paintProc, int paintType)
{
    // The cell's drawing reaches the device in pattern space: no matrix, no origin offset and
    // no clip but the cell's box, which the device applies.
    const double savedOffset[2] = {originOffset[0], originOffset[1]};
    const auto restoreOffset = [&] {
        originOffset[0] = savedOffset[0];
        originOffset[1] = savedOffset[1];
    };
    TilingScope scope(*this);
    try {
        originOffset[0] = originOffset[1] = 0;
        runCellPaintProc(*this, scope, dict, paintProc, paintType, PdfMatrix(), nullptr);
        restoreOffset();
    } catch (...) {
        restoreOffset();
        // The device leaves the cell before the error goes on, so later drawing reaches the page.
        try {
            device->endPatternCell();
        } catch (...) {
        }
        throw;
    }
    return device->endPatternCell();
}

namespace {

// execform: the form's PaintProc runs with the form dictionary pushed, inside gsave and
// grestore, under the form's Matrix and clipped to its BBox. It runs at each execform: a page
// device takes every mark with its full graphics state, so no painted result is kept to be
// replayed. A form without a PaintProc or a BBox of four numbers paints nothing; a PaintProc
// that stops or exits ends there, and what it leaves on the operand stack is dropped.
void opExecform(Interp &in)
{
    const PsObject form = in.pop();
    if (!form.isDict())
        return;
    const PsObject paintProc = form.dictGet("PaintProc");
    const PsObject bbox = form.dictGet("BBox");
    if (!paintProc.isArrayLike() || !paintProc.elements || bbox.elementCount() < 4)
        return;
    const double x0 = numberAt(bbox, 0), y0 = numberAt(bbox, 1), x1 = numberAt(bbox, 2), y1 = numberAt(bbox, 3);
    in.runOperator("gsave");
    const PsObject matrix = form.dictGet("Matrix");
    if (matrix.elementCount() == 6) {
        in.push(matrix);
        in.runOperator("concat");
    }
    in.currentPath = QPainterPath();
    in.hasCurrentPoint = false;
    for (const double v : {std::min(x0, x1), std::min(y0, y1), std::fabs(x1 - x0), std::fabs(y1 - y0)})
        in.push(PsObject::makeNumber(v));
    in.runOperator("rectclip");
    runPaintProc(in, form, paintProc);
    in.runOperator("grestore");
}

} // namespace

void registerPatternOperators(OperatorSink &sink)
{
    sink.add({"makepattern", opMakePattern});
    sink.add({"setpattern", opSetPattern});
    sink.add({"execform", opExecform});
}

} // namespace teskpdf
