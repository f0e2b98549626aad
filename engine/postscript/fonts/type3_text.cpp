// Type 3 fonts: every character runs the font's BuildGlyph or BuildChar procedure in its own
// graphics state with the glyph space current.
#include "engine/postscript/fonts/ps_fonts.h"

#include "engine/devices/null_geraet.h"
#include "engine/devices/ps_device.h"
#include "engine/fonts/glyph_names.h"
#include "engine/postscript/interp.h"

#include FT_ADVANCES_H

#include <cmath>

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

// The glyph of a face for the first character of a text, with its advance in ems; glyph 0
// when the face lacks it.
std::pair<FT_UInt, double> faceGlyphOf(FT_Face face, const QString &text)
{
    if (!face || text.isEmpty())
        return {0, 0};
    const char32_t u = text.toUcs4().value(0);
    const FT_UInt glyph = FT_Get_Char_Index(face, FT_ULong(u));
    FT_Fixed advance = 0;
    if (glyph == 0 || FT_Get_Advance(face, glyph, FT_LOAD_NO_SCALE, &advance) != 0 || advance <= 0)
        return {0, 0};
    return {glyph, double(advance) / (face->units_per_EM ? face->units_per_EM : 1000)};
}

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
    // Where text is written as fonts, the procedures' marks carry no text: each character whose
    // glyph name tells its text is also written as invisible text of a face that has it, spread
    // over the glyph's advance, so that the words are found and copied as in other fonts.
    const bool invisibleText = paint && writesTextAsFonts();
    FontFacePtr textFace;
    GlyphRun textRun;
    // The em of the glyph space in user space, for glyph spaces of 1000 units per em.
    const double emHeight = std::hypot(fontMatrix.c, fontMatrix.d) * 1000;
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
        if (invisibleText && std::isfinite(dx) && dx > 0 && std::isfinite(emHeight) && emHeight > 0) {
            QByteArray glyphName = options ? options->glyphName : QByteArray();
            if (glyphName.isEmpty() && encoding.elementCount() > code && (*encoding.elements)[code].isName())
                glyphName = (*encoding.elements)[code].text;
            const QString text = glyphName.isEmpty() ? QString() : glyphNameText(glyphName);
            if (!text.isEmpty() && !textFace)
                textFace = resolveFontFace(QByteArrayLiteral("Helvetica"));
            const auto [glyph, advanceEm] = faceGlyphOf(textFace ? textFace->face : nullptr, text);
            if (glyph != 0) {
                const PdfMatrix placement = pathMatrix()
                                                .concat(PdfMatrix{1, 0, 0, 1, at.x(), at.y()})
                                                .concat(
                                                    PdfMatrix{dx / advanceEm * 0.001, 0, 0, emHeight * 0.001, 0, 0});
                GlyphShape shape = placedGlyphShape(QPainterPath(), placement, code);
                shape.glyphId = int(glyph);
                shape.text = text;
                textRun.append(std::move(shape));
            }
        }
        dx = step.x();
        dy = step.y();
        total += dx;
        if (advance) {
            const PdfMatrix m = pathMatrix();
            currentPoint += QPointF(m.a * dx + m.c * dy, m.b * dx + m.d * dy);
            hasCurrentPoint = true;
        }
    }
    if (!textRun.isEmpty()) {
        const int handle = embedFontFace(textFace, textRun);
        if (handle >= 0) {
            DeviceGState state = gstate;
            state.textRenderMode = 3;
            device->placeGlyphs(textRun, state, handle);
        }
    }
    return {total, 0};
}

} // namespace teskpdf
