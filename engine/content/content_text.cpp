// Text operators: text matrices and state, font selection through the font cache, and the
// glyph records of shown strings; Type 3 glyphs run their procedures as content.
#include "engine/content/content_interp_impl.h"

#include "engine/cos/pdf_exception.h"
#include "engine/cos/pdi_document.h"
#include "engine/fonts/interp/interp_font.h"

#include <QTransform>

#include <cmath>

namespace teskpdf {

namespace {

PdfMatrix translation(double tx, double ty)
{
    return PdfMatrix{1, 0, 0, 1, tx, ty};
}

// Elements of a path: its moves, lines and curves.
qint64 pathElements(const QPainterPath &path)
{
    return path.elementCount();
}

// Whether a glyph procedure begins with d1 (after its six operands): its glyph is a shape
// without colours of its own, painted in the colour of the text.
bool uncolouredGlyph(const QByteArray &content)
{
    ContentLexer lexer(content);
    for (int tokens = 0; tokens < 16 && !lexer.atEnd(); ++tokens) {
        lexer.skipWhitespace();
        const QByteArray token = lexer.nextToken();
        if (token.isEmpty())
            return false;
        if (!isOperandToken(token))
            return token == "d1";
        parseOperand(token, lexer);
    }
    return false;
}

bool finiteMatrix(const PdfMatrix &m)
{
    return std::isfinite(m.a) && std::isfinite(m.b) && std::isfinite(m.c) && std::isfinite(m.d) && std::isfinite(m.e)
           && std::isfinite(m.f) && std::abs(m.e) <= kMaxCoordinate && std::abs(m.f) <= kMaxCoordinate;
}

} // namespace

void PsContentInterp::Impl::execTextOperator(const QByteArray &op, const QList<CosObj> &operands)
{
    auto num = [&](int n) { return operandNumber(operands, n); };
    auto moveLine = [&](double tx, double ty) {
        lineMatrix = lineMatrix.concat(translation(tx, ty));
        textMatrix = lineMatrix;
    };
    auto showTop = [&]() {
        if (!operands.isEmpty())
            showText(operands.last().bytes());
    };
    if (op == "BT") {
        textMatrix = lineMatrix = PdfMatrix();
        textClipPath = QPainterPath();
        textClipPending = false;
        device->beginText();
    } else if (op == "ET") {
        device->endText();
        if (textClipPending) {
            QPainterPath clip = textClipPath;
            clip.setFillRule(Qt::WindingFill);
            gstate.clipPath = gstate.hasClip ? clipIntersection(gstate.clipPath, clip) : clip;
            gstate.hasClip = true;
            device->clipPath(gstate.clipPath, gstate, false);
        }
        textClipPath = QPainterPath();
        textClipPending = false;
    } else if (op == "Td") {
        moveLine(num(2), num(1));
    } else if (op == "TD") {
        gstate.leading = -num(1);
        moveLine(num(2), num(1));
    } else if (op == "Tm") {
        textMatrix = lineMatrix = PdfMatrix{num(6), num(5), num(4), num(3), num(2), num(1)};
    } else if (op == "T*") {
        moveLine(0, -gstate.leading);
    } else if (op == "TL") {
        gstate.leading = num(1);
    } else if (op == "Tc") {
        gstate.charSpacing = num(1);
    } else if (op == "Tw") {
        gstate.wordSpacing = num(1);
    } else if (op == "Tz") {
        gstate.horizontalScaling = num(1) / 100;
    } else if (op == "Ts") {
        gstate.textRise = num(1);
    } else if (op == "Tr") {
        const double mode = num(1);
        gstate.textRenderMode = std::isnan(mode) ? 0 : int(std::clamp(mode, -1e9, 1e9));
    } else if (op == "Tf") {
        if (operands.size() >= 2 && operands[operands.size() - 2].kind == CosObj::Name)
            selectFont(operands[operands.size() - 2].byteValue, num(1));
    } else if (op == "Tj") {
        showTop();
    } else if (op == "TJ") {
        if (!operands.isEmpty() && operands.last().kind == CosObj::Array)
            showTextArray(operands.last());
    } else if (op == "'") {
        moveLine(0, -gstate.leading);
        showTop();
    } else if (op == "\"") {
        gstate.wordSpacing = num(3);
        gstate.charSpacing = num(2);
        moveLine(0, -gstate.leading);
        showTop();
    }
}

std::shared_ptr<PsInterpFont> PsContentInterp::Impl::lookupFont(const CosObj &value)
{
    if (value.kind == CosObj::Reference && value.intValue != 0) {
        const int objNum = int(value.intValue);
        const auto cached = fontCache.find(objNum);
        if (cached != fontCache.end()) {
            cached->lastPage = pageSerial;
            return cached->font;
        }
        auto font = loadInterpFont(document, value);
        fontCache.insert(objNum, {CosObj(), font, pageSerial});
        return font;
    }
    if (value.kind == CosObj::Dictionary && value.dictData) {
        const void *storage = value.dictData.get();
        const auto cached = directFontCache.find(storage);
        if (cached != directFontCache.end()) {
            cached->lastPage = pageSerial;
            return cached->font;
        }
        auto font = loadInterpFont(document, value);
        directFontCache.insert(storage, {value, font, pageSerial}); // the value keeps the storage alive
        return font;
    }
    return loadInterpFont(document, value);
}

void PsContentInterp::Impl::selectFont(const QByteArray &name, double size)
{
    gstate.fontSize = size;
    gstate.font = lookupFont(lookupResource("Font", name));
}

void PsContentInterp::Impl::showText(const QByteArray &bytes)
{
    const std::shared_ptr<PsInterpFont> font = gstate.font;
    if (!font)
        return;
    // The buffers go back for the next string on every way out; a nested call meets them empty.
    struct Buffers {
        Impl &impl;
        QList<InterpChar> chars;
        GlyphRun run;
        explicit Buffers(Impl &impl) : impl(impl), chars(std::move(impl.charBuffer)), run(std::move(impl.glyphBuffer))
        {
        }
        ~Buffers()
        {
            impl.charBuffer = std::move(chars);
            impl.glyphBuffer = std::move(run);
        }
        Buffers(const Buffers &) = delete;
        Buffers &operator=(const Buffers &) = delete;
    } buffers(*this);
    QList<InterpChar> &chars = buffers.chars;
    font->decodeString(bytes, chars);
    const bool type3 = font->fontType == 3;
    const int mode = gstate.textRenderMode;
    // Pattern colours are painted inside the glyphs' outlines.
    const bool fillPatterned = (mode == 0 || mode == 2 || mode == 4 || mode == 6)
                               && gstate.fillColor.kind == DeviceColorPattern && fillPattern.kind != CosObj::Null;
    const bool strokePatterned = (mode == 1 || mode == 2 || mode == 5 || mode == 6)
                                 && gstate.strokeColor.kind == DeviceColorPattern && strokePattern.kind != CosObj::Null;
    const bool wantOutlines = !type3 && device->wantsGlyphOutlines();
    const bool clipping = !type3 && mode >= 4 && mode <= 7;
    if (clipping)
        textClipPending = true;
    const double fs = gstate.fontSize;
    const double th = gstate.horizontalScaling;
    const double widthScale = type3 ? font->fontMatrix[0] : 0.001;

    GlyphRun &run = buffers.run;
    run.resize(0);
    run.reserve(chars.size());
    for (const InterpChar &ch : chars) {
        if (endGlyphPending)
            break;
        chargeOperations(1);
        PdfMatrix p{fs * th, 0, 0, fs, 0, gstate.textRise};
        if (font->vertical) {
            p.e = -ch.vx / 1000 * fs * th;
            p.f = gstate.textRise - ch.vy / 1000 * fs;
        }
        const PdfMatrix m = gstate.ctm.concat(textMatrix);
        const PdfMatrix trm = m.concat(p);

        GlyphShape glyph;
        glyph.text = ch.text;
        glyph.glyphId = ch.glyphId;
        glyph.code = ch.code;
        glyph.glyphMatrix = trm;
        glyph.origin = QPointF(trm.e, trm.f);
        if (type3) {
            // Invisible text (modes 3 and 7) paints nothing, whatever the glyph's procedure draws.
            if (mode != 3 && mode != 7)
                runType3Glyph(ch.code, trm);
        } else if ((wantOutlines || clipping) && ch.glyphId != 0 && finiteMatrix(trm)) {
            const QPainterPath outline = font->glyphOutline(ch.glyphId);
            if (!outline.isEmpty()) {
                chargeOperations(pathElements(outline));
                const QTransform t(trm.a * 0.001, trm.b * 0.001, trm.c * 0.001, trm.d * 0.001, trm.e, trm.f);
                QPainterPath placed = t.map(outline);
                placed.setFillRule(Qt::WindingFill);
                if (clipping)
                    textClipPath.addPath(placed);
                if (wantOutlines)
                    glyph.outline = std::move(placed);
            }
        }

        const double spacing = gstate.charSpacing + (ch.wordSpace ? gstate.wordSpacing : 0);
        if (font->vertical) {
            const double ty = ch.w1y / 1000 * fs + spacing;
            glyph.advance = std::abs(ty) * std::hypot(m.c, m.d);
            textMatrix = textMatrix.concat(translation(0, ty));
        } else {
            const double tx = (ch.width * widthScale * fs + spacing) * th;
            glyph.advance = tx * std::hypot(m.a, m.b);
            textMatrix = textMatrix.concat(translation(tx, 0));
        }
        run.append(std::move(glyph));
    }
    // A Type 3 run has drawn its glyphs through their procedures; it still goes to the device
    // without outlines, for the text and places of its glyphs.
    if (run.isEmpty())
        return;

    DeviceGState state = gstate;
    if (mode >= 0 && mode <= 7) {
        const int paint = mode & 3;
        bool fill = paint == 0 || paint == 2;
        bool stroke = paint == 1 || paint == 2;
        if (isNoneSpot(state.fillColor) || isNoneSpot(state.strokeColor)) {
            fill = fill && !isNoneSpot(state.fillColor);
            stroke = stroke && !isNoneSpot(state.strokeColor);
            const int painted = fill && stroke ? 2 : fill ? 0 : stroke ? 1 : 3;
            state.textRenderMode = (mode >= 4 ? 4 : 0) + painted;
        }
    }
    if (!wantOutlines || !(fillPatterned || strokePatterned)) {
        device->showGlyphs(run, state, QString::fromLatin1(font->name), font->fontType);
        return;
    }
    // The run goes to the device without its patterned painting (its text is kept); the
    // patterns are painted inside the outlines, the fill before the run, the stroke after.
    QPainterPath outlines;
    outlines.setFillRule(Qt::WindingFill);
    for (const GlyphShape &glyph : std::as_const(run))
        outlines.addPath(glyph.outline);
    if (fillPatterned)
        paintPatternInside(fillPattern, fillPatternColor, outlines);
    const int paint = state.textRenderMode & 3;
    const bool fillLeft = (paint == 0 || paint == 2) && !fillPatterned;
    const bool strokeLeft = (paint == 1 || paint == 2) && !strokePatterned;
    state.textRenderMode = (state.textRenderMode >= 4 ? 4 : 0)
                           + (fillLeft && strokeLeft ? 2
                              : fillLeft             ? 0
                              : strokeLeft           ? 1
                                                     : 3);
    device->showGlyphs(run, state, QString::fromLatin1(font->name), font->fontType);
    if (strokePatterned)
        paintPatternInside(strokePattern, strokePatternColor, strokeOutline(outlines, gstate));
}

void PsContentInterp::Impl::showTextArray(const CosObj &array)
{
    if (!array.arrayData)
        return;
    const CosArray items = *array.arrayData;
    for (const CosObj &item : items) {
        if (endGlyphPending)
            return;
        if (item.kind == CosObj::String || item.kind == CosObj::HexString) {
            showText(item.byteValue);
            continue;
        }
        const double x = item.kind == CosObj::Real ? item.realValue : double(item.intValue);
        const double fs = gstate.fontSize;
        if (gstate.font && gstate.font->vertical)
            textMatrix = textMatrix.concat(translation(0, -x / 1000 * fs));
        else
            textMatrix = textMatrix.concat(translation(-x / 1000 * fs * gstate.horizontalScaling, 0));
    }
}

void PsContentInterp::Impl::runType3Glyph(qint32 code, const PdfMatrix &glyphMatrix)
{
    const std::shared_ptr<PsInterpFont> font = gstate.font;
    if (!font || font->charProcs.kind != CosObj::Dictionary)
        return;
    const QByteArray glyphName = font->type3GlyphNames.value(quint32(code));
    if (glyphName.isEmpty())
        return;
    const CosObj proc = font->charProcs.dictValue(glyphName);
    if (proc.kind != CosObj::Reference || nestingDepth > 8)
        return;
    if (type3Depth >= kMaxType3Nesting) {
        // A glyph showing its own font again would multiply the work by its glyph count at
        // every level: the glyph that goes too deep ends here, warned once a page.
        endGlyphPending = true;
        if (type3DepthWarnedPage != pageSerial) {
            type3DepthWarnedPage = pageSerial;
            contentWarning(QStringLiteral("PSEngine WARNING: Type 3 glyphs nested more than %1 deep, glyph ended")
                               .arg(kMaxType3Nesting));
        }
        return;
    }
    QByteArray content;
    if (!contentStreamData(int(proc.intValue), &content))
        return;

    const SavedGState saved = saveState();
    const QPainterPath savedPath = path;
    const bool savedHasCurrentPoint = hasCurrentPoint;
    const PdfMatrix savedText = textMatrix;
    const PdfMatrix savedLine = lineMatrix;
    const auto &fm = font->fontMatrix;
    gstate.ctm = glyphMatrix.concat(PdfMatrix{fm[0], fm[1], fm[2], fm[3], fm[4], fm[5]});
    const bool uncoloured = uncolouredGlyph(content);
    if (uncoloured) {
        // Everything such a glyph paints, strokes too, takes the text's fill colour; the
        // procedure's own colour operators are ignored (see execOperator).
        gstate.strokeColor = gstate.fillColor;
        gstate.strokeAlpha = gstate.fillAlpha;
        strokeSpace = fillSpace;
        strokePattern = fillPattern;
        strokePatternColor = fillPatternColor;
    }
    ++nestingDepth;
    ++type3Depth;
    const bool wasUncoloured = inUncolouredGlyph;
    inUncolouredGlyph = inUncolouredGlyph || uncoloured;
    struct Restore {
        Impl &impl;
        bool uncoloured;
        ~Restore()
        {
            --impl.nestingDepth;
            --impl.type3Depth;
            impl.endGlyphPending = false;
            impl.inUncolouredGlyph = uncoloured;
        }
    } restoreDepth{*this, wasUncoloured};
    runContent(content, font->resources, ContentTraceOrigin{ContentTraceType3Glyph, int(proc.intValue), 0});
    restoreState(saved);
    path = savedPath;
    hasCurrentPoint = savedHasCurrentPoint;
    textMatrix = savedText;
    lineMatrix = savedLine;
}

} // namespace teskpdf
