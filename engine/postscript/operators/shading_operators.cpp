// Smooth shadings: shfill and the shading of shading patterns. Axial and radial shadings go
// whole to devices that paint them (colour stops sampled from the functions); otherwise they
// are painted as 64 bands or circles. Meshes (types 4 to 7) with a DataSource are painted in
// flat pieces by the shared mesh painter; every other shading as one flat colour.
#include "engine/cos/pdf_exception.h"
#include "engine/cos/pdi_document.h"
#include "engine/devices/functions/ps_function.h"
#include "engine/devices/mesh_shading.h"
#include "engine/devices/ps_device.h"
#include "engine/postscript/interp.h"
#include "engine/postscript/operators/operator_table.h"
#include "engine/postscript/ps_to_cos.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace teskpdf {

namespace {

// The numbers of an array's elements; an element that is no number counts 0.
std::vector<double> numbersOf(const PsObject &array)
{
    std::vector<double> out;
    if (!array.isArrayLike() || !array.elements)
        return out;
    out.reserve(size_t(array.elements->size()));
    for (const PsObject &e : *array.elements)
        out.push_back(e.isNumber() ? e.number : 0.0);
    return out;
}

bool boolAt(const PsObject &array, qsizetype i)
{
    return array.isArrayLike() && array.elements && i < array.elements->size() && array.elements->at(i).isTrue();
}

// A function converted and built on its own; one that cannot be built (also when reading it
// raises an engine exception, a bogus filter say) is null.
std::unique_ptr<PsFunction> buildFunction(const PsObject &value, PdiDocument &document, PsToCosBudget &budget)
{
    try {
        return createFunction(&document, psValueToCos(value, document, 0, &budget));
    } catch (const PdfException &) {
        return nullptr;
    }
}

// The colours of a shading: its colour space and functions, evaluated at a parameter t.
class ShadingColors {
public:
    ShadingColors(Interp &in, const PsObject &dict) : m_in(in)
    {
        m_space = dict.dictGet("ColorSpace");
        if (m_space.type == PsObjectType::Procedure)
            m_space.type = PsObjectType::Array;
        m_n = std::max(1, m_space.colorComponentCount());
        // One budget for the whole Function entry: an array of shared arrays stays bounded.
        PsToCosBudget budget;
        const PsObject function = dict.dictGet("Function");
        if (function.isDict()) {
            m_functions.push_back(buildFunction(function, m_document, budget));
        } else if (function.isArrayLike() && function.elements) {
            const PsElementList list = *function.elements;
            for (const PsObject &element : list)
                m_functions.push_back(buildFunction(element, m_document, budget));
        }
    }

    DeviceColor at(double t) { return colorOf(valuesAt(t)); }

    // The colour components at t through the functions; zeros where none can be evaluated.
    QList<double> valuesAt(double t)
    {
        QList<double> components(m_n, 0.0);
        std::vector<double> outputs(size_t(m_n), 0.0);
        if (qsizetype(m_functions.size()) != m_n) {
            if (m_functions.size() == 1 && m_functions[0]) {
                m_functions[0]->evaluate(&t, 1, outputs.data(), m_n);
                for (int k = 0; k < m_n; ++k)
                    components[k] = outputs[size_t(k)];
            }
        } else {
            for (int k = 0; k < m_n; ++k) {
                if (!m_functions[size_t(k)])
                    continue;
                double out = 0;
                m_functions[size_t(k)]->evaluate(&t, 1, &out, 1);
                components[k] = out;
            }
        }
        return components;
    }

    DeviceColor colorOf(const QList<double> &components) { return m_in.deviceColor(m_space, components, 0); }

    // The shading has a Function entry: mesh vertices then carry one parameter, not colours.
    bool hasFunction() const { return !m_functions.empty(); }
    int components() const { return m_n; }

private:
    Interp &m_in;
    PsObject m_space;
    int m_n = 1;
    // The converted function objects and their stream data live here for one shading.
    PdiDocument m_document;
    std::vector<std::unique_ptr<PsFunction>> m_functions;
};

bool sameColorant(const DeviceColor &a, const DeviceColor &b)
{
    return a.kind == b.kind && a.name == b.name;
}

// The samples the stops of 257 samples fall on, the first and last included: each run of
// samples that a straight line between its ends follows within 1/255 in every component
// becomes one step.
std::vector<int> stopSamplesOf(const std::vector<DeviceColor> &s)
{
    constexpr int last = 256;
    const auto qualifies = [&](int a, int c) {
        if (!sameColorant(s[size_t(c)], s[size_t(a)]))
            return false;
        for (int j = a + 1; j < c; ++j) {
            if (!sameColorant(s[size_t(j)], s[size_t(a)]))
                return false;
            for (int k = 0; k < 4; ++k) {
                const double from = s[size_t(a)].components[size_t(k)];
                const double to = s[size_t(c)].components[size_t(k)];
                const double line = from + (to - from) * (j - a) / (c - a);
                if (!(std::fabs(line - s[size_t(j)].components[size_t(k)]) <= 1.0 / 255))
                    return false;
            }
        }
        return true;
    };
    std::vector<int> ends{0};
    int a = 0;
    while (a < last) {
        int e = a + 1;
        for (int c = a + 2; c <= last && qualifies(a, c); ++c)
            e = c;
        ends.push_back(e);
        a = e;
    }
    return ends;
}

// Where the stops fall depends only on each sample's colorant and components.
bool sameStopInput(const std::vector<DeviceColor> &x, const std::vector<DeviceColor> &y)
{
    return std::equal(x.begin(), x.end(), y.begin(), y.end(), [](const DeviceColor &a, const DeviceColor &b) {
        return sameColorant(a, b) && a.components == b.components;
    });
}

// The stops of 257 samples (see stopSamplesOf), those of the memo's samples when the samples
// are the same.
QList<ShadingStop> stopsFromSamples(std::vector<DeviceColor> &&s, Interp::ShadingStopMemo &memo)
{
    const bool known = sameStopInput(s, memo.samples);
    if (!known) {
        memo.stopSamples = stopSamplesOf(s);
        memo.samples = std::move(s);
    }
    // The stops take this shading's own colours (a profile or Lab value is no input above).
    const std::vector<DeviceColor> &colors = known ? s : memo.samples;
    QList<ShadingStop> stops;
    stops.reserve(qsizetype(memo.stopSamples.size()));
    for (const int e : memo.stopSamples)
        stops.append({double(e) / 256, colors[size_t(e)]});
    return stops;
}

// Paints the pieces of a shading that the device does not take whole.
class PiecePainter {
public:
    PiecePainter(PsDevice &device, const DeviceGState &state) : m_device(device), m_state(state) {}

    void fill(const QPainterPath &piece, const DeviceColor &color)
    {
        if (piece.isEmpty())
            return;
        const QPainterPath part = piece.intersected(m_state.clipPath);
        if (part.isEmpty())
            return;
        DeviceGState state = m_state;
        state.fillColor = color;
        m_device.fillPath(part, state, false);
    }

    const QPainterPath &clip() const { return m_state.clipPath; }

private:
    PsDevice &m_device;
    const DeviceGState &m_state;
};

void paintAxialBands(PiecePainter &painter, ShadingColors &colors, const std::vector<double> &coords,
                     const PdfMatrix &m, double t0, double t1, bool extend0, bool extend1)
{
    const QPointF p0 = m.map(coords[0], coords[1]);
    const QPointF p1 = m.map(coords[2], coords[3]);
    const double d = std::hypot(p1.x() - p0.x(), p1.y() - p0.y());
    if (!(d > 1e-9) || !std::isfinite(d))
        return;
    const QPointF u = (p1 - p0) / d;
    const QPointF v(-u.y(), u.x());
    const QRectF box = painter.clip().boundingRect();
    double smin = 0, smax = 0, w = 0;
    bool first = true;
    for (const QPointF &q : {box.topLeft(), box.topRight(), box.bottomLeft(), box.bottomRight()}) {
        const QPointF r = q - p0;
        const double s = QPointF::dotProduct(u, r);
        smin = first ? s : std::min(smin, s);
        smax = first ? s : std::max(smax, s);
        w = std::max(w, std::fabs(QPointF::dotProduct(v, r)));
        first = false;
    }
    const QPointF half = v * (w + 1);
    const auto band = [&](double a, double b, const DeviceColor &color) {
        if (!(a < b))
            return;
        QPainterPath path;
        path.moveTo(p0 + a * u + half);
        path.lineTo(p0 + b * u + half);
        path.lineTo(p0 + b * u - half);
        path.lineTo(p0 + a * u - half);
        path.closeSubpath();
        painter.fill(path, color);
    };
    if (extend0 && smin < 0)
        band(smin, 0, colors.at(t0));
    for (int i = 0; i < 64; ++i)
        band(i * d / 64, (i + 1) * d / 64, colors.at(t0 + (t1 - t0) * (2 * i + 1) / 128));
    if (extend1 && smax > d)
        band(d, smax, colors.at(t1));
}

void paintRadialCircles(PiecePainter &painter, ShadingColors &colors, const std::vector<double> &coords,
                        const PdfMatrix &m, double t0, double t1, bool extend0, bool extend1)
{
    double x0 = coords[0], y0 = coords[1], r0 = coords[2], x1 = coords[3], y1 = coords[4], r1 = coords[5];
    // Larger circles are painted first and smaller ones over them, which needs the end
    // circle to be the smaller one: exchange the ends when the start circle is larger.
    if (r0 > r1) {
        std::swap(x0, x1);
        std::swap(y0, y1);
        std::swap(r0, r1);
        std::swap(t0, t1);
        std::swap(extend0, extend1);
    }
    const double scale = std::sqrt(std::fabs(m.a * m.d - m.b * m.c));
    const auto circle = [&](double s, const DeviceColor &color) {
        const double radius = std::fabs(r0 + (r1 - r0) * s) * scale;
        if (!(radius > 0) || !std::isfinite(radius))
            return;
        QPainterPath path;
        path.addEllipse(m.map(x0 + (x1 - x0) * s, y0 + (y1 - y0) * s), radius, radius);
        painter.fill(path, color);
    };
    if (extend1)
        painter.fill(painter.clip(), colors.at(t1));
    for (int k = 64; k >= 1; --k)
        circle(k / 64.0, colors.at(t0 + (t1 - t0) * (k - 0.5) / 64));
    if (extend0)
        circle(0, colors.at(t0));
}

int integerOf(const PsObject &value)
{
    return value.isNumber() ? psToInt32(std::trunc(value.number)) : 0;
}

// A mesh shading (types 4 to 7): its vertices come from DataSource, packed bits of a string or
// file (read to its end) or the plain numbers of an array.
void paintMeshPieces(Interp &in, PiecePainter &painter, ShadingColors &colors, const PsObject &dict, int type,
                     const PdfMatrix &matrix)
{
    const int values = colors.hasFunction() ? 1 : colors.components();
    MeshPainter mesh;
    mesh.map = [&](double x, double y) { return matrix.map(x, y); };
    mesh.colorValues = [&](const QList<double> &raw) {
        return colors.hasFunction() ? colors.valuesAt(raw.value(0)) : raw;
    };
    // Each piece counts as work: a small DataSource can make many pieces.
    mesh.fill = [&](const QPainterPath &piece, const QList<double> &components) {
        in.countWork();
        painter.fill(piece, colors.colorOf(components));
    };
    const qint64 perRow = integerOf(dict.dictGet("VerticesPerRow"));
    const PsObject source = dict.dictGet("DataSource");
    if (source.type == PsObjectType::Array) {
        MeshNumberReader reader(numbersOf(source));
        paintMesh(type, values, perRow, reader, mesh);
        return;
    }
    if (!source.isString() && source.type != PsObjectType::File)
        return;
    const int bpc = integerOf(dict.dictGet("BitsPerCoordinate"));
    const int bpComp = integerOf(dict.dictGet("BitsPerComponent"));
    const int bpFlag = integerOf(dict.dictGet("BitsPerFlag"));
    const std::vector<double> decodeNumbers = numbersOf(dict.dictGet("Decode"));
    const QList<double> decode(decodeNumbers.begin(), decodeNumbers.end());
    if (!meshBitsUsable(type, bpc, bpComp, bpFlag, decode.size(), values))
        return;
    const QByteArray data = in.readDataSource(source, -1);
    MeshBitReader reader(data, bpc, bpComp, bpFlag, decode);
    paintMesh(type, values, perRow, reader, mesh);
}

void opShfill(Interp &in)
{
    const PsObject dict = in.pop();
    QPainterPath clip;
    if (in.gstate.hasClip) {
        clip = in.gstate.clipPath;
    } else {
        clip.addRect(in.pageRect());
    }
    in.paintShading(dict, clip, in.pathMatrix());
}

} // namespace

void Interp::paintShading(const PsObject &dict, const QPainterPath &clip, const PdfMatrix &matrix)
{
    if (!dict.isDict() || clip.isEmpty())
        return;
    const PsObject typeValue = dict.dictGet("ShadingType");
    const int type = integerOf(typeValue);
    ShadingColors colors(*this, dict);
    std::vector<double> domain = numbersOf(dict.dictGet("Domain"));
    if (domain.size() < 2)
        domain = {0, 1};
    const double t0 = domain[0], t1 = domain[1];
    const PsObject extend = dict.dictGet("Extend");
    const bool extend0 = boolAt(extend, 0), extend1 = boolAt(extend, 1);
    const std::vector<double> coords = numbersOf(dict.dictGet("Coords"));

    DeviceGState state = gstate;
    state.clipPath = state.hasClip ? state.clipPath.intersected(clip) : clip;
    state.hasClip = true;
    beginPageIfNeeded();
    if (!device)
        return;
    ++pageMarks;

    if (device->supportsShadings()) {
        bool native = false;
        if (type == 2 && coords.size() >= 4) {
            const QPointF p0 = matrix.map(coords[0], coords[1]);
            const QPointF p1 = matrix.map(coords[2], coords[3]);
            if (!(std::hypot(p1.x() - p0.x(), p1.y() - p0.y()) > 1e-9)) {
                device->beginShading(2);
                device->endShading();
                return;
            }
            native = true;
        } else if (type == 3 && coords.size() >= 6) {
            native = std::max(coords[2], coords[5]) > 0;
        }
        if (native) {
            DeviceShading shading;
            shading.type = type;
            for (size_t i = 0; i < 6 && i < coords.size(); ++i)
                shading.coords[i] = coords[i];
            shading.matrix = matrix;
            shading.extend0 = extend0;
            shading.extend1 = extend1;
            std::vector<DeviceColor> samples;
            samples.reserve(257);
            for (int i = 0; i <= 256; ++i)
                samples.push_back(colors.at(t0 + (t1 - t0) * i / 256));
            shading.stops = stopsFromSamples(std::move(samples), shadingStopMemo);
            for (const ShadingStop &stop : shading.stops)
                shading.screenStops.append({stop.t, stop.color.toQColor()});
            if (device->fillShading(shading, state.clipPath, state))
                return;
        }
    }

    device->beginShading(type);
    PiecePainter painter(*device, state);
    if (type == 2 && coords.size() >= 4)
        paintAxialBands(painter, colors, coords, matrix, t0, t1, extend0, extend1);
    else if (type == 3 && coords.size() >= 6)
        paintRadialCircles(painter, colors, coords, matrix, t0, t1, extend0, extend1);
    else if (type >= 4 && type <= 7 && !dict.dictGet("DataSource").isNull())
        paintMeshPieces(*this, painter, colors, dict, type, matrix);
    else
        painter.fill(state.clipPath, colors.at((t0 + t1) / 2));
    device->endShading();
}

void registerShadingOperators(OperatorSink &sink)
{
    sink.add({"shfill", opShfill});
}

} // namespace teskpdf
