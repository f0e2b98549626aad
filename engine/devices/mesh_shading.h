// Mesh shadings (free-form and lattice triangles, Coons and tensor-product patches) painted as
// flat pieces: triangles subdivided until their colour is flat, patches cut into a grid. Both
// interpreters read their shading dictionaries themselves and hand the vertex data here through
// a MeshDataReader: packed bits of a stream or string, or the plain numbers of an array.
#pragma once

#include <QByteArray>
#include <QList>
#include <QPainterPath>
#include <QPointF>

#include <functional>
#include <vector>

namespace teskpdf {

// The values of a mesh's vertices in the order the data holds them. Reads past the end give 0.
class MeshDataReader {
public:
    virtual ~MeshDataReader() = default;
    virtual quint32 flag() = 0;
    // Axis 0 is x, 1 is y.
    virtual double coordinate(int axis) = 0;
    virtual double component(int index) = 0;
    // Ends a vertex or patch record; false when the record ran past the end of the data.
    virtual bool align() = 0;
    // Data remains to be read.
    virtual bool inside() const = 0;
    // A read went past the end of the data.
    virtual bool overrun() const = 0;
    // An upper bound of the vertices the data can hold, each of two coordinates and `values`
    // components; a lattice row longer than that is not allocated.
    virtual qint64 maxVertices(int values) const = 0;
};

// Packed data: each value an unsigned integer of its bit count, most significant bit first,
// mapped into its Decode range; records end on a byte boundary.
class MeshBitReader final : public MeshDataReader {
public:
    // The bit counts must have been checked with meshBitsUsable; decode holds 2 numbers for x,
    // 2 for y and 2 for each component.
    MeshBitReader(const QByteArray &data, int bitsPerCoordinate, int bitsPerComponent, int bitsPerFlag,
                  const QList<double> &decode);

    quint32 flag() override { return readBits(m_bitsPerFlag); }
    double coordinate(int axis) override;
    double component(int index) override;
    bool align() override;
    bool inside() const override { return m_position < m_bits; }
    bool overrun() const override { return m_position > m_bits; }
    qint64 maxVertices(int values) const override;

private:
    quint32 readBits(int n);
    double readDecoded(int n, double dmin, double dmax);

    const QByteArray &m_data;
    qint64 m_bits;
    qint64 m_position = 0;
    int m_bitsPerCoordinate;
    int m_bitsPerComponent;
    int m_bitsPerFlag;
    const QList<double> &m_decode;
};

// True when bit counts and Decode array allow reading a mesh of this type with `values`
// colour values a vertex (BitsPerFlag is not used by type 5).
bool meshBitsUsable(int type, qint64 bitsPerCoordinate, qint64 bitsPerComponent, qint64 bitsPerFlag,
                    qsizetype decodeCount, int values);

// Unpacked data: a list of numbers taken as they stand (flags truncated); records need no
// alignment.
class MeshNumberReader final : public MeshDataReader {
public:
    explicit MeshNumberReader(std::vector<double> numbers) : m_numbers(std::move(numbers)) {}

    quint32 flag() override;
    double coordinate(int) override { return next(); }
    double component(int) override { return next(); }
    bool align() override { return m_position <= m_numbers.size(); }
    bool inside() const override { return m_position < m_numbers.size(); }
    bool overrun() const override { return m_position > m_numbers.size(); }
    qint64 maxVertices(int values) const override;

private:
    double next();

    std::vector<double> m_numbers;
    size_t m_position = 0;
};

// What the caller supplies to paint a mesh.
struct MeshPainter {
    // Shading space to page space.
    std::function<QPointF(double x, double y)> map;
    // Values as the vertices carry them (one parameter when the shading has a function),
    // interpolated over a piece, to colour components: called once per piece.
    std::function<QList<double>(const QList<double> &raw)> colorValues;
    // Fills one page-space piece in the colour of the components.
    std::function<void(const QPainterPath &piece, const QList<double> &components)> fill;
    // Subdivision quality: deeper triangle splits and finer patch grids as it rises.
    int quality = 96;
};

// Decodes a mesh of ShadingType 4 to 7 and paints it piece by piece. `values` is the number of
// colour values each vertex carries in the data; verticesPerRow is used by type 5 only (below 2
// paints nothing). Damaged or short data paints what was read whole.
void paintMesh(int type, int values, qint64 verticesPerRow, MeshDataReader &reader, const MeshPainter &painter);

} // namespace teskpdf
