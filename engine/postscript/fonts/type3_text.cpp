// Type 3 fonts: every character runs the font's BuildGlyph or BuildChar procedure in its own
// graphics state with the glyph space current.
#include "engine/postscript/fonts/ps_fonts.h"

#include "engine/devices/null_geraet.h"

namespace teskpdf {

namespace {

// Nesting of Type 3 glyph procedures beyond which no procedure runs.
constexpr std::int32_t kMaxType3Depth = 4;

// Puts the device, the page flag and the nesting counter back however the glyph procedures
// end. While they only measure, the page counts as open, so that their painting on the
// device that draws nothing starts no page.
struct Type3Scope {
    Interp &interp;
    PsDevice *device;
    bool pageOpen;
    bool measuring;
    Type3Scope(Interp &in, bool measure) : interp(in), device(in.device), pageOpen(in.pageOpen), measuring(measure)
    {
        ++interp.type3Depth;
        if (measuring)
            interp.pageOpen = true;
    }
    ~Type3Scope()
    {
        interp.device = device;
        if (measuring)
            interp.pageOpen = pageOpen;
        --interp.type3Depth;
    }
    Type3Scope(const Type3Scope &) = delete;
    Type3Scope &operator=(const Type3Scope &) = delete;
};

} // namespace

std::pair<double, double> Interp::showType3Text(const QByteArray &bytes, bool paint, bool advance,
                                                const ShowOptions *options)
{
    const PsObject font = currentFont;
    const PdfMatrix fontMatrix = currentFontMatrix();
    const PsObject buildGlyph = font.dictGet("BuildGlyph");
    const PsObject buildChar = font.dictGet("BuildChar");
    const PsObject encoding = font.dictGet("Encoding");

    NullGeraet measuring;
    if (paint)
        beginPageIfNeeded();
    Type3Scope scope(*this, !paint);
    double total = 0;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const int code = uchar(bytes[i]);
        const QPointF at = currentPointInUserSpace();
        type3GlyphWidth[0] = type3GlyphWidth[1] = 0;
        runOperator(QByteArrayLiteral("gsave"));
        gstate.ctm = gstate.ctm.concat(PdfMatrix{1, 0, 0, 1, at.x(), at.y()}).concat(fontMatrix);
        currentPath = QPainterPath();
        hasCurrentPoint = false;
        if (!paint)
            device = &measuring;
        const size_t depth = operandStack.size();
        if (type3Depth <= kMaxType3Depth) {
            try {
                if (buildGlyph.type == PsObjectType::Procedure && options && !options->glyphName.isEmpty()) {
                    push(font);
                    push(PsObject::makeName(options->glyphName));
                    executeObject(buildGlyph);
                } else if (buildGlyph.type == PsObjectType::Procedure && encoding.elementCount() > code) {
                    const PsObject &element = (*encoding.elements)[code];
                    push(font);
                    push(PsObject::makeName(element.isName() ? element.text : QByteArrayLiteral(".notdef")));
                    executeObject(buildGlyph);
                } else if (buildChar.type == PsObjectType::Procedure) {
                    push(font);
                    pushNumber(code);
                    executeObject(buildChar);
                }
            } catch (const PsStop &) {
            } catch (const PsExit &) {
            }
        }
        device = scope.device;
        if (operandStack.size() > depth)
            operandStack.resize(depth);
        runOperator(QByteArrayLiteral("grestore"));

        const double wx = type3GlyphWidth[0], wy = type3GlyphWidth[1];
        double dx = wx * fontMatrix.a + wy * fontMatrix.c;
        double dy = wx * fontMatrix.b + wy * fontMatrix.d;
        const QPointF step = showAdvance(options, i, code, dx, dy);
        dx = step.x();
        dy = step.y();
        total += dx;
        if (advance) {
            const PdfMatrix m = pathMatrix();
            currentPoint += QPointF(m.a * dx + m.c * dy, m.b * dx + m.d * dy);
            hasCurrentPoint = true;
        }
    }
    return {total, 0};
}

} // namespace teskpdf
