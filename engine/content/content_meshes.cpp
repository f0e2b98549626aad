// Mesh shadings of page content: the shading dictionary and stream are read here, the vertex
// data is decoded and painted by the shared mesh painter.
#include "engine/content/content_interp_impl.h"

#include "engine/cos/pdf_exception.h"
#include "engine/cos/pdi_document.h"
#include "engine/devices/functions/ps_function.h"
#include "engine/devices/mesh_shading.h"

namespace teskpdf {

// Fetches the vertex data, reads the bit widths and Decode from the dictionary, and runs the mesh
// painter with callbacks that map points, turn vertex values into colour components and fill each
// piece inside clip.
void PsContentInterp::Impl::paintMeshShading(const CosObj &value, const CosObj &dict, int type,
                                             const ShadingSource &source, const QPainterPath &clip)
{
    // The data is fetched by object number, so a direct value cannot be used.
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
    // Gives 0 for a missing key or one that is not a number.
    auto integer = [&](const char *key) {
        const CosObj v = document->resolve(dict.dictValue(key));
        return v.kind == CosObj::Integer ? v.intValue : v.kind == CosObj::Real ? toInt64(v.realValue) : 0;
    };
    const qint64 bpc = integer("BitsPerCoordinate");
    const qint64 bpComp = integer("BitsPerComponent");
    const qint64 bpFlag = integer("BitsPerFlag");
    const bool hasFunction = source.single || !source.functions.isEmpty();
    // With a function each vertex carries one parameter instead of a full set of colour
    // components.
    const int m = hasFunction ? 1 : source.components;
    const QList<double> decode = readNumberArray(document, dict.dictValue("Decode"));
    if (!meshBitsUsable(type, bpc, bpComp, bpFlag, decode.size(), m))
        return;

    // The callbacks capture locals by reference, so the painter must not outlive this call.
    MeshPainter painter;
    painter.map = [&](double x, double y) { return mapToPage(gstate.ctm, x, y); };
    painter.colorValues = [&](const QList<double> &raw) {
        if (!hasFunction)
            return raw;
        QList<double> values(source.components, 0.0);
        const double t = raw.value(0);
        // Either there is one function per component, each writing its own value, or a single
        // function writes them all. A component whose function is null keeps 0.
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
    painter.fill = [&](const QPainterPath &piece, const QList<double> &components) {
        fillShadingPiece(piece, clip, toDeviceColor(source.space.get(), components), false);
    };
    painter.quality = owner->quality;
    MeshBitReader reader(data, int(bpc), int(bpComp), int(bpFlag), decode);
    paintMesh(type, m, integer("VerticesPerRow"), reader, painter);
}

} // namespace teskpdf
