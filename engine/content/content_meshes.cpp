// Mesh shadings (free-form and lattice triangles, Coons and tensor-product patches), painted
// as flat pieces: triangles subdivided until their colour is flat, patches cut into a grid.
#include "engine/content/content_interp_impl.h"

#include "engine/cos/pdf_exception.h"
#include "engine/cos/pdi_document.h"
#include "engine/devices/functions/ps_function.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace teskpdf {

namespace {

// Bits of the mesh data, most significant first; bits past the end read as 0.
class MeshBitReader {
public:
    explicit MeshBitReader(const QByteArray &data) : data(data), bits(qint64(data.size()) * 8) {}

    quint32 readBits(int n)
    {
        quint64 value = 0;
        for (int i = 0; i < n; ++i) {
            const qint64 at = position + i;
            const int bit = at < bits ? (uchar(data[at / 8]) >> (7 - at % 8)) & 1 : 0;
            value = value << 1 | quint64(bit);
        }
        position += n;
        return quint32(value);
    }
    double readDecoded(int n, double dmin, double dmax)
    {
        const double divisor = n >= 32 ? 4294967295.0 : double((quint64(1) << n) - 1);
        return dmin + readBits(n) / divisor * (dmax - dmin);
    }
    bool inside() const { return position < bits; }
    // Moves to the next byte boundary; false when it lies beyond the data.
    bool align()
    {
        position = (position + 7) / 8 * 8;
        return position <= bits;
    }
    bool overrun() const { return position > bits; }

private:
    const QByteArray &data;
    qint64 bits;
    qint64 position = 0;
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

} // namespace

void PsContentInterp::Impl::paintMeshShading(const CosObj &value, const CosObj &dict, int type,
                                             const ShadingSource &source, const QPainterPath &clip)
{
    if (value.kind != CosObj::Reference)
        return;
    QByteArray data;
    try {
        data = document->streamData(int(value.intValue));
    } catch (const PdfException &) {
        return;
    }
    if (data.isEmpty())
        return;
    chargeOperations(data.size() / 1024);
    auto integer = [&](const char *key) {
        const CosObj v = document->resolve(dict.dictValue(key));
        return v.kind == CosObj::Integer ? v.intValue : v.kind == CosObj::Real ? toInt64(v.realValue) : 0;
    };
    const qint64 bpc = integer("BitsPerCoordinate");
    const qint64 bpComp = integer("BitsPerComponent");
    const qint64 bpFlag = integer("BitsPerFlag");
    if (bpc < 1 || bpc > 32 || bpComp < 1 || bpComp > 32)
        return;
    const bool hasFunction = source.single || !source.functions.isEmpty();
    const int m = hasFunction ? 1 : source.components;
    const QList<double> decode = readNumberArray(document, dict.dictValue("Decode"));
    if (decode.size() < 2 * m + 4)
        return;
    if (type != 5 && (bpFlag < 1 || bpFlag > 32))
        return;

    MeshBitReader reader(data);
    auto readColor = [&]() {
        QList<double> values(m);
        for (int i = 0; i < m; ++i)
            values[i] = reader.readDecoded(int(bpComp), decode[4 + 2 * i], decode[5 + 2 * i]);
        return values;
    };
    auto colorValues = [&](const QList<double> &raw) {
        if (!hasFunction)
            return raw;
        QList<double> values(source.components, 0.0);
        const double t = raw.value(0);
        if (source.functions.size() == source.components) {
            for (int i = 0; i < source.components; ++i) {
                if (source.functions[i])
                    source.functions[i]->evaluate(&t, 1, &values[i], 1);
            }
        } else if (source.single) {
            source.single->evaluate(&t, 1, values.data(), source.components);
        }
        return values;
    };
    auto readPoint = [&]() {
        const double x = reader.readDecoded(int(bpc), decode[0], decode[1]);
        const double y = reader.readDecoded(int(bpc), decode[2], decode[3]);
        return mapToPage(gstate.ctm, x, y);
    };
    auto readVertex = [&]() {
        MeshVertexRef v;
        v.point = readPoint();
        v.values = colorValues(readColor());
        return v;
    };
    const int depth = std::clamp(owner->quality / 8, 1, 4);

    if (type == 4) {
        std::array<MeshVertexRef, 3> corners;
        int filled = 0;
        bool haveTriangle = false;
        while (reader.inside()) {
            const quint32 flag = reader.readBits(int(bpFlag));
            MeshVertexRef v = readVertex();
            if (!reader.align())
                break;
            if (!haveTriangle || flag == 0) {
                corners[filled++] = std::move(v);
                if (filled < 3)
                    continue;
                filled = 0;
                haveTriangle = true;
            } else if (flag == 1) {
                corners = {corners[1], corners[2], std::move(v)};
            } else {
                corners = {corners[0], corners[2], std::move(v)};
            }
            if (filled == 0)
                paintMeshTriangle(corners[0], corners[1], corners[2], source, clip, depth);
        }
    } else if (type == 5) {
        const qint64 perRow = integer("VerticesPerRow");
        if (perRow < 2)
            return;
        // Bits of one vertex: a row must fit in the data before it is allocated.
        const qint64 vertexBits = 2 * bpc + m * bpComp;
        QList<MeshVertexRef> previous;
        for (;;) {
            const qint64 remainingBits = qint64(data.size()) * 8;
            if (perRow > remainingBits / vertexBits + 1)
                return;
            QList<MeshVertexRef> row;
            row.reserve(perRow);
            for (qint64 j = 0; j < perRow; ++j)
                row.append(readVertex());
            if (reader.overrun())
                return;
            if (!previous.isEmpty()) {
                for (qint64 j = 1; j < perRow; ++j) {
                    paintMeshTriangle(previous[j - 1], previous[j], row[j - 1], source, clip, depth);
                    paintMeshTriangle(previous[j], row[j], row[j - 1], source, clip, depth);
                }
            }
            previous = std::move(row);
            if (!reader.inside())
                return;
        }
    } else {
        const int pointCount = type == 6 ? 12 : 16;
        QList<QPointF> last;
        QList<QList<double>> lastColors;
        while (reader.inside()) {
            const quint32 flag = reader.readBits(int(bpFlag)) % 4;
            QList<QPointF> points;
            QList<QList<double>> colors;
            if (flag != 0 && !last.isEmpty()) {
                static const int pointsFrom[4][4] = {{9, 10, 11, 0}, {3, 4, 5, 6}, {6, 7, 8, 9}, {9, 10, 11, 0}};
                static const int colorsFrom[4][2] = {{3, 0}, {1, 2}, {2, 3}, {3, 0}};
                for (int i : pointsFrom[flag])
                    points << last[i];
                for (int i : colorsFrom[flag])
                    colors << lastColors[i];
            }
            while (points.size() < pointCount)
                points << readPoint();
            while (colors.size() < 4)
                colors << colorValues(readColor());
            if (!reader.align())
                break;
            paintMeshPatch(points, colors, source, clip);
            last = points;
            lastColors = colors;
        }
    }
}

void PsContentInterp::Impl::paintMeshTriangle(const MeshVertexRef &a, const MeshVertexRef &b, const MeshVertexRef &c,
                                              const ShadingSource &source, const QPainterPath &clip, int depth)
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
        auto mid = [&](const MeshVertexRef &p, const MeshVertexRef &q) {
            MeshVertexRef r;
            r.point = (p.point + q.point) / 2;
            const qsizetype n = std::min(p.values.size(), q.values.size());
            r.values.resize(n);
            for (qsizetype i = 0; i < n; ++i)
                r.values[i] = (p.values[i] + q.values[i]) / 2;
            return r;
        };
        const MeshVertexRef ab = mid(a, b), bc = mid(b, c), ca = mid(c, a);
        paintMeshTriangle(a, ab, ca, source, clip, depth - 1);
        paintMeshTriangle(ab, b, bc, source, clip, depth - 1);
        paintMeshTriangle(ca, bc, c, source, clip, depth - 1);
        paintMeshTriangle(ab, bc, ca, source, clip, depth - 1);
        return;
    }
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
    fillShadingPiece(piece, clip, toDeviceColor(source.space.get(), mean), false);
}

void PsContentInterp::Impl::paintMeshPatch(const QList<QPointF> &p, const QList<QList<double>> &colors,
                                           const ShadingSource &source, const QPainterPath &clip)
{
    for (const QPointF &point : p) {
        if (!std::isfinite(point.x()) || !std::isfinite(point.y()))
            return;
    }
    auto curve = [](double t, const QPointF &a, const QPointF &b, const QPointF &c, const QPointF &d) {
        return bernstein(0, t) * a + bernstein(1, t) * b + bernstein(2, t) * c + bernstein(3, t) * d;
    };
    auto surface = [&](double u, double v) {
        if (p.size() == 12) {
            return (1 - v) * curve(u, p[0], p[1], p[2], p[3]) + v * curve(u, p[9], p[8], p[7], p[6])
                + (1 - u) * curve(v, p[0], p[11], p[10], p[9]) + u * curve(v, p[3], p[4], p[5], p[6])
                - ((1 - u) * (1 - v) * p[0] + u * (1 - v) * p[3] + (1 - u) * v * p[9] + u * v * p[6]);
        }
        static const int grid[4][4] = {{0, 1, 2, 3}, {11, 12, 13, 4}, {10, 15, 14, 5}, {9, 8, 7, 6}};
        QPointF s;
        for (int i = 0; i < 4; ++i) {
            for (int j = 0; j < 4; ++j)
                s += bernstein(i, v) * bernstein(j, u) * p[grid[i][j]];
        }
        return s;
    };
    const int cells = std::clamp(owner->quality / 2, 4, 24);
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
            const double w[4] = {(1 - uc) * (1 - vc), uc * (1 - vc), uc * vc, (1 - uc) * vc};
            for (qsizetype i = 0; i < count; ++i) {
                values[i] = 0;
                for (int k = 0; k < 4; ++k)
                    values[i] += w[k] * colors[k].value(i);
            }
            fillShadingPiece(piece, clip, toDeviceColor(source.space.get(), values), false);
        }
    }
}

} // namespace teskpdf
