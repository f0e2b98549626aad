/*
 * Turns mesh vertex data into many small page-space polygons, each filled in one colour. paintMesh
 * pulls flags, coordinates and components from the reader in record order, maps points at once and
 * hands triangles to paintTriangle and patches to paintPatch; both interpolate raw values and ask
 * for a colour just before the fill. Reads past the end give zeros, so a record is painted only
 * after align or overrun has been consulted.
 */
#include "engine/devices/mesh_shading.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace teskpdf {

namespace {

// A mesh vertex in page space with its values as the data gives them: colour components, or
// the parameter of the shading's function. Pieces interpolate these and only then become
// colours, so that a function's colours between the vertices' ones are painted too.
struct MeshVertex {
    QPointF point;
    QList<double> values;
};

double bernstein(int i, double t)
{
    const double s = 1 - t;
    switch (i) {
    case 0: return s * s * s;
    case 1: return 3 * t * s * s;
    case 2: return 3 * t * t * s;
    default: return t * t * t;
    }
}

// Splits into four at the edge midpoints until the raw values lie within 0.02, no side is longer
// than 3, or depth runs out; depth 4 allows at most 256 fills.
void paintTriangle(const MeshVertex &a, const MeshVertex &b, const MeshVertex &c, const MeshPainter &painter, int depth)
{
    const qsizetype count = std::min({a.values.size(), b.values.size(), c.values.size()});
    bool flat = true;
    for (qsizetype i = 0; i < count && flat; ++i) {
        const double lo = std::min({a.values[i], b.values[i], c.values[i]});
        const double hi = std::max({a.values[i], b.values[i], c.values[i]});
        flat = hi - lo <= 0.02;
    }
    auto length = [](const QPointF &p, const QPointF &q) { return std::hypot(p.x() - q.x(), p.y() - q.y()); };
    const double longest = std::max({length(a.point, b.point), length(b.point, c.point), length(c.point, a.point)});
    if (depth > 0 && !flat && longest > 3) {
        auto mid = [&](const MeshVertex &p, const MeshVertex &q) {
            MeshVertex r;
            r.point = (p.point + q.point) / 2;
            const qsizetype n = std::min(p.values.size(), q.values.size());
            r.values.resize(n);
            for (qsizetype i = 0; i < n; ++i)
                r.values[i] = (p.values[i] + q.values[i]) / 2;
            return r;
        };
        const MeshVertex ab = mid(a, b), bc = mid(b, c), ca = mid(c, a);
        paintTriangle(a, ab, ca, painter, depth - 1);
        paintTriangle(ab, b, bc, painter, depth - 1);
        paintTriangle(ca, bc, c, painter, depth - 1);
        paintTriangle(ab, bc, ca, painter, depth - 1);
        return;
    }
    // Midpoints inherit an infinite or NaN coordinate, so one such corner makes every piece of the
    // triangle end here instead of reaching fill.
    for (const QPointF &p : {a.point, b.point, c.point}) {
        if (!std::isfinite(p.x()) || !std::isfinite(p.y()))
            return;
    }
    QList<double> mean(count);
    for (qsizetype i = 0; i < count; ++i)
        mean[i] = (a.values[i] + b.values[i] + c.values[i]) / 3;
    QPainterPath piece;
    piece.moveTo(a.point);
    piece.lineTo(b.point);
    piece.lineTo(c.point);
    piece.closeSubpath();
    painter.fill(piece, painter.colorValues(mean));
}

// p runs round the patch's edge from corner 0 over 3, 6 and 9, followed by four inner points when
// there are 16; colors needs four entries, for those corners in that order. One non-finite point
// drops the whole patch.
void paintPatch(const QList<QPointF> &p, const QList<QList<double>> &colors, const MeshPainter &painter)
{
    for (const QPointF &point : p) {
        if (!std::isfinite(point.x()) || !std::isfinite(point.y()))
            return;
    }
    auto curve = [](double t, const QPointF &a, const QPointF &b, const QPointF &c, const QPointF &d) {
        return bernstein(0, t) * a + bernstein(1, t) * b + bernstein(2, t) * c + bernstein(3, t) * d;
    };
    auto surface = [&](double u, double v) {
        // Twelve points: two surfaces blended between opposite edges, less the bilinear one of the
        // corners, which both contain. At u = v = 0 this is p0 + p0 - p0.
        if (p.size() == 12) {
            return (1 - v) * curve(u, p[0], p[1], p[2], p[3]) + v * curve(u, p[9], p[8], p[7], p[6])
                   + (1 - u) * curve(v, p[0], p[11], p[10], p[9]) + u * curve(v, p[3], p[4], p[5], p[6])
                   - ((1 - u) * (1 - v) * p[0] + u * (1 - v) * p[3] + (1 - u) * v * p[9] + u * v * p[6]);
        }
        // Rows follow v and columns u, turning the round-the-edge order into a 4 by 4 net: index 6
        // sits at u = v = 1, as in the branch above.
        static const int grid[4][4] = {{0, 1, 2, 3}, {11, 12, 13, 4}, {10, 15, 14, 5}, {9, 8, 7, 6}};
        QPointF s;
        for (int i = 0; i < 4; ++i) {
            for (int j = 0; j < 4; ++j)
                s += bernstein(i, v) * bernstein(j, u) * p[grid[i][j]];
        }
        return s;
    };
    // The default quality of 96 gives 48, held to 24, so 576 pieces; quality 20 gives 10 and 100
    // pieces.
    const int cells = std::clamp(painter.quality / 2, 4, 24);
    qsizetype count = 0;
    for (const QList<double> &c : colors)
        count = std::max(count, c.size());
    QList<double> values(count);
    for (int row = 0; row < cells; ++row) {
        const double v0 = double(row) / cells, v1 = double(row + 1) / cells, vc = (v0 + v1) / 2;
        for (int col = 0; col < cells; ++col) {
            const double u0 = double(col) / cells, u1 = double(col + 1) / cells, uc = (u0 + u1) / 2;
            QPainterPath piece;
            piece.moveTo(surface(u0, v0));
            piece.lineTo(surface(u1, v0));
            piece.lineTo(surface(u1, v1));
            piece.lineTo(surface(u0, v1));
            piece.closeSubpath();
            // Corner weights at the cell's middle, in the order of colors; with 4 cells a side the
            // first has uc = vc = 0.125 and weights of about 0.766, 0.109, 0.016 and 0.109.
            const double w[4] = {(1 - uc) * (1 - vc), uc * (1 - vc), uc * vc, (1 - uc) * vc};
            for (qsizetype i = 0; i < count; ++i) {
                values[i] = 0;
                for (int k = 0; k < 4; ++k)
                    values[i] += w[k] * colors[k].value(i);
            }
            painter.fill(piece, painter.colorValues(values));
        }
    }
}

} // namespace

// Data and decode are held by reference, so both must outlive the reader.
MeshBitReader::MeshBitReader(const QByteArray &data, int bitsPerCoordinate, int bitsPerComponent, int bitsPerFlag,
                             const QList<double> &decode)
    : m_data(data), m_bits(qint64(data.size()) * 8), m_bitsPerCoordinate(bitsPerCoordinate),
      m_bitsPerComponent(bitsPerComponent), m_bitsPerFlag(bitsPerFlag), m_decode(decode)
{
}

// The position moves on by n even past the end, which is how overrun and align notice a short
// record. From the byte 10110100, n = 3 gives 5 and a following n = 5 gives 20.
quint32 MeshBitReader::readBits(int n)
{
    quint64 value = 0;
    for (int i = 0; i < n; ++i) {
        const qint64 at = m_position + i;
        const int bit = at < m_bits ? (uchar(m_data[at / 8]) >> (7 - at % 8)) & 1 : 0;
        value = value << 1 | quint64(bit);
    }
    m_position += n;
    return quint32(value);
}

// The divisor is the largest n-bit integer, so all ones give dmax: 8 bits holding 51 in a range of
// 0 to 10 give 2. n must be at least 1.
double MeshBitReader::readDecoded(int n, double dmin, double dmax)
{
    const double divisor = n >= 32 ? 4294967295.0 : double((quint64(1) << n) - 1);
    return dmin + readBits(n) / divisor * (dmax - dmin);
}

double MeshBitReader::coordinate(int axis)
{
    return readDecoded(m_bitsPerCoordinate, m_decode.value(2 * axis), m_decode.value(2 * axis + 1));
}

double MeshBitReader::component(int index)
{
    return readDecoded(m_bitsPerComponent, m_decode.value(4 + 2 * index), m_decode.value(5 + 2 * index));
}

bool MeshBitReader::align()
{
    m_position = (m_position + 7) / 8 * 8;
    return m_position <= m_bits;
}

// Flags and padding are left out, so the bound errs high: 800 bits at 56 a vertex give 15.
qint64 MeshBitReader::maxVertices(int values) const
{
    return m_bits / (2 * qint64(m_bitsPerCoordinate) + qint64(values) * m_bitsPerComponent) + 1;
}

bool meshBitsUsable(int type, qint64 bitsPerCoordinate, qint64 bitsPerComponent, qint64 bitsPerFlag,
                    qsizetype decodeCount, int values)
{
    if (bitsPerCoordinate < 1 || bitsPerCoordinate > 32 || bitsPerComponent < 1 || bitsPerComponent > 32)
        return false;
    if (decodeCount < 2 * qsizetype(values) + 4)
        return false;
    return type == 5 || (bitsPerFlag >= 1 && bitsPerFlag <= 32);
}

quint32 MeshNumberReader::flag()
{
    const double value = next();
    // The range test comes before the cast because converting a double outside quint32 is
    // undefined; NaN fails it too and gives 0.
    return value >= 0 && value < 4294967296.0 ? quint32(value) : 0;
}

double MeshNumberReader::next()
{
    const size_t at = m_position++;
    return at < m_numbers.size() ? m_numbers[at] : 0.0;
}

qint64 MeshNumberReader::maxVertices(int values) const
{
    return qint64(m_numbers.size()) / (2 + std::max(values, 0)) + 1;
}

void paintMesh(int type, int values, qint64 verticesPerRow, MeshDataReader &reader, const MeshPainter &painter)
{
    auto readColor = [&]() {
        QList<double> raw(values);
        for (int i = 0; i < values; ++i)
            raw[i] = reader.component(i);
        return raw;
    };
    auto readPoint = [&]() {
        // Separate statements fix the order of the reads; as arguments of one call, y could be
        // read before x.
        const double x = reader.coordinate(0);
        const double y = reader.coordinate(1);
        return painter.map(x, y);
    };
    auto readVertex = [&]() {
        MeshVertex v;
        v.point = readPoint();
        v.values = readColor();
        return v;
    };
    const int depth = std::clamp(painter.quality / 8, 1, 4);

    if (type == 4) {
        std::array<MeshVertex, 3> corners;
        int filled = 0;
        bool haveTriangle = false;
        while (reader.inside()) {
            const quint32 flag = reader.flag();
            MeshVertex v = readVertex();
            if (!reader.align())
                break;
            if (!haveTriangle || flag == 0) {
                corners[filled++] = std::move(v);
                if (filled < 3)
                    continue;
                filled = 0;
                haveTriangle = true;
            } else if (flag == 1) {
                // After triangle A B C, vertex D with flag 1 makes B C D; every higher flag makes
                // A C D.
                corners = {corners[1], corners[2], std::move(v)};
            } else {
                corners = {corners[0], corners[2], std::move(v)};
            }
            if (filled == 0)
                paintTriangle(corners[0], corners[1], corners[2], painter, depth);
        }
    } else if (type == 5) {
        if (verticesPerRow < 2)
            return;
        // A row must fit in the data before it is allocated.
        if (verticesPerRow > reader.maxVertices(values))
            return;
        QList<MeshVertex> previous;
        for (;;) {
            QList<MeshVertex> row;
            row.reserve(verticesPerRow);
            for (qint64 j = 0; j < verticesPerRow; ++j)
                row.append(readVertex());
            // A row cut short is dropped whole; one ending exactly at the end of the data is still
            // painted.
            if (reader.overrun())
                return;
            if (!previous.isEmpty()) {
                for (qint64 j = 1; j < verticesPerRow; ++j) {
                    // Each cell between two rows is cut along the same diagonal, so rows of 5
                    // vertices give 8 triangles.
                    paintTriangle(previous[j - 1], previous[j], row[j - 1], painter, depth);
                    paintTriangle(previous[j], row[j], row[j - 1], painter, depth);
                }
            }
            previous = std::move(row);
            if (!reader.inside())
                return;
        }
    } else if (type == 6 || type == 7) {
        const int pointCount = type == 6 ? 12 : 16;
        QList<QPointF> last;
        QList<QList<double>> lastColors;
        while (reader.inside()) {
            const quint32 flag = reader.flag() % 4;
            QList<QPointF> points;
            QList<QList<double>> colors;
            if (flag != 0 && !last.isEmpty()) {
                // Row k names the earlier patch's points along the shared edge, and colorsFrom the
                // corners at its ends. Flag 1 makes old points 3 to 6 the new 0 to 3 and old
                // colours 1 and 2 the new 0 and 1.
                static const int pointsFrom[4][4] = {{9, 10, 11, 0}, {3, 4, 5, 6}, {6, 7, 8, 9}, {9, 10, 11, 0}};
                static const int colorsFrom[4][2] = {{3, 0}, {1, 2}, {2, 3}, {3, 0}};
                for (int i : pointsFrom[flag])
                    points << last[i];
                for (int i : colorsFrom[flag])
                    colors << lastColors[i];
            }
            // A shared edge leaves 8 points of 12, or 12 of 16, and two colours to read; points
            // come before colours.
            while (points.size() < pointCount)
                points << readPoint();
            while (colors.size() < 4)
                colors << readColor();
            if (!reader.align())
                break;
            paintPatch(points, colors, painter);
            last = points;
            lastColors = colors;
        }
    }
}

} // namespace teskpdf
