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

// Turns text operators into glyph records for the output device. Operators change the text
// matrices and the graphics state; the showing ones lead to showText, which decodes a string,
// fixes the run's paint settings once, and places its characters in order, moving textMatrix after
// each. The finished run goes straight to the device, or through showPatternedRun when pattern
// colours must be painted inside outlines. A Type 3 glyph goes back into the interpreter through
// runContent, so showText can be re-entered and the shared state is saved around it. Outlines of
// the clipping modes gather in textClipPath until ET applies them.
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
    // The first operator decides: in "750 0 0 0 700 700 d1" the seventh token gives true, while d0
    // or a painting operator gives false. The limit of 16 tokens ends the search in content that
    // holds nothing but operands.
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

// Keeps NaN, infinities and far-off positions out of outline mapping. The offsets are held to
// kMaxCoordinate; the four scale terms need only be finite.
bool finiteMatrix(const PdfMatrix &m)
{
    return std::isfinite(m.a) && std::isfinite(m.b) && std::isfinite(m.c) && std::isfinite(m.d) && std::isfinite(m.e)
           && std::isfinite(m.f) && std::abs(m.e) <= kMaxCoordinate && std::abs(m.f) <= kMaxCoordinate;
}

} // namespace

void PsContentInterp::Impl::execTextOperator(const QByteArray &op, const QList<CosObj> &operands)
{
    // Operands are counted from the end, so num(1) is the last one: for "10 20 Td", num(2) is 10
    // and num(1) is 20. Surplus operands in front are thus ignored.
    auto num = [&](int n) { return operandNumber(operands, n); };
    // Moves from the start of the current line, not from where the last glyph ended, which is why
    // the line matrix is kept apart from textMatrix.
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
        // The flag decides, not the path: text shown in a clipping mode whose glyphs gave no
        // outline still sets a clip. The strings of one text object are joined in textClipPath
        // first and then cut the current clip once; cutting string by string would leave only
        // their overlap.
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
        // The leading is the downward distance: "0 -14 TD" stores 14, and a later T* moves by -14
        // again.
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
        // NaN becomes 0, and the clamp comes before the cast because converting a double outside
        // int's range is undefined. Modes outside 0 to 7 are kept as they are; textRunState passes
        // them on unchanged.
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
        // The operands are word spacing, character spacing and string, in that order, so the
        // string is num(1) and the spacings are num(3) and num(2). They stay in force for later
        // strings.
        gstate.wordSpacing = num(3);
        gstate.charSpacing = num(2);
        moveLine(0, -gstate.leading);
        showTop();
    }
}

std::shared_ptr<PsInterpFont> PsContentInterp::Impl::lookupFont(const CosObj &value)
{
    // Indirect fonts are cached by object number. The result of loading is stored unchecked, so a
    // null font is remembered too and not loaded again on the next Tf. A hit renews lastPage,
    // marking the font as used on this page.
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
    // A direct dictionary has no object number, so the address of its storage is the key. If the
    // entry did not hold the value, that address could be freed and reused by another dictionary,
    // which would then get the wrong font.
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

// The size is set even when no font is found; showText then returns at once for the null font,
// without moving the text position.
void PsContentInterp::Impl::selectFont(const QByteArray &name, double size)
{
    gstate.fontSize = size;
    gstate.font = lookupFont(lookupResource("Font", name));
}

namespace {

// showText's buffers, taken from the interpreter for one string and given back on every way out;
// a nested call (a Type 3 glyph procedure) meets them empty.
struct TextBuffers {
    PsContentInterp::Impl &impl;
    QList<InterpChar> chars;
    GlyphRun run;
    explicit TextBuffers(PsContentInterp::Impl &impl)
        : impl(impl), chars(std::move(impl.charBuffer)), run(std::move(impl.glyphBuffer))
    {
    }
    // A nested call gives its own buffers back first; the outer call then replaces them with the
    // ones it took.
    ~TextBuffers()
    {
        impl.charBuffer = std::move(chars);
        impl.glyphBuffer = std::move(run);
    }
    // A copy would give the buffers back a second time.
    TextBuffers(const TextBuffers &) = delete;
    TextBuffers &operator=(const TextBuffers &) = delete;
};

// The render mode (0 to 3 within each half of 0 to 7) that paints the fill and the stroke as asked.
int paintingMode(bool clip, bool fill, bool stroke)
{
    return (clip ? 4 : 0) + (fill && stroke ? 2 : fill ? 0 : stroke ? 1 : 3);
}

} // namespace

// Gathers what stays the same for the whole string. Type 3 fonts get neither outlines nor clipping
// here, as their glyphs are drawn by procedures, and their widths scale by the font matrix instead
// of by 0.001.
PsContentInterp::Impl::TextRunPaint PsContentInterp::Impl::textRunPaint(const PsInterpFont &font) const
{
    TextRunPaint paint;
    paint.type3 = font.fontType == 3;
    paint.mode = gstate.textRenderMode;
    const int mode = paint.mode;
    // Pattern colours are painted inside the glyphs' outlines.
    paint.fillPatterned = (mode == 0 || mode == 2 || mode == 4 || mode == 6)
                          && gstate.fillColor.kind == DeviceColorPattern && fillPattern.kind != CosObj::Null;
    paint.strokePatterned = (mode == 1 || mode == 2 || mode == 5 || mode == 6)
                            && gstate.strokeColor.kind == DeviceColorPattern && strokePattern.kind != CosObj::Null;
    paint.wantOutlines = !paint.type3 && device->wantsGlyphOutlines();
    paint.clipping = !paint.type3 && mode >= 4 && mode <= 7;
    paint.fontSize = gstate.fontSize;
    paint.horizontalScaling = gstate.horizontalScaling;
    paint.widthScale = paint.type3 ? font.fontMatrix[0] : 0.001;
    return paint;
}

// Builds one glyph's record, then moves the text position past it. A glyph without an outline,
// such as glyph 0, still gets its record and its advance, so the text after it stays in place.
GlyphShape PsContentInterp::Impl::placeGlyph(PsInterpFont &font, const InterpChar &ch, const TextRunPaint &paint)
{
    const double fs = paint.fontSize;
    const double th = paint.horizontalScaling;
    PdfMatrix p{fs * th, 0, 0, fs, 0, gstate.textRise};
    // Vertical writing shifts the glyph by its position vector: with vx 500, vy 880, size 10, full
    // scaling and no rise, the offset is -5 across and -8.8 up.
    if (font.vertical) {
        p.e = -ch.vx / 1000 * fs * th;
        p.f = gstate.textRise - ch.vy / 1000 * fs;
    }
    // This matrix leaves out the font size, since advanceText measures advances that already
    // include it.
    const PdfMatrix m = gstate.ctm.concat(textMatrix);
    const PdfMatrix trm = m.concat(p);

    GlyphShape glyph;
    glyph.text = ch.text;
    glyph.glyphId = ch.glyphId;
    glyph.code = ch.code;
    glyph.glyphMatrix = trm;
    glyph.origin = QPointF(trm.e, trm.f);
    if (paint.type3) {
        // Invisible text (modes 3 and 7) paints nothing, whatever the glyph's procedure draws.
        if (paint.mode != 3 && paint.mode != 7)
            runType3Glyph(ch.code, trm);
    } else if ((paint.wantOutlines || paint.clipping) && ch.glyphId != 0 && finiteMatrix(trm)) {
        placeGlyphOutline(font, ch.glyphId, trm, paint, glyph);
    }
    advanceText(font, ch, m, paint, glyph);
    return glyph;
}

void PsContentInterp::Impl::placeGlyphOutline(PsInterpFont &font, int glyphId, const PdfMatrix &trm,
                                              const TextRunPaint &paint, GlyphShape &glyph)
{
    const QPainterPath outline = font.glyphOutline(glyphId);
    if (outline.isEmpty())
        return;
    // An outline is charged by its element count, on top of the one operation showText charges per
    // character, so intricate glyphs count for more.
    chargeOperations(pathElements(outline));
    // Outlines are in thousandths of the font size, so the scale terms are multiplied by 0.001 but
    // the offsets are not: with trm.a at 12, an x of 500 lands 6 units from the origin.
    const QTransform t(trm.a * 0.001, trm.b * 0.001, trm.c * 0.001, trm.d * 0.001, trm.e, trm.f);
    QPainterPath placed = t.map(outline);
    placed.setFillRule(Qt::WindingFill);
    // The clip takes its copy first, because the move below empties the path.
    if (paint.clipping)
        textClipPath.addPath(placed);
    if (paint.wantOutlines)
        glyph.outline = std::move(placed);
}

// Moves textMatrix by the glyph's width plus spacing, and records the distance in device units.
// For width 500, size 12, character spacing 0.5 and scaling 0.8, tx is (6 + 0.5) * 0.8 = 5.2.
// Vertical text moves along y and ignores the horizontal scaling.
void PsContentInterp::Impl::advanceText(const PsInterpFont &font, const InterpChar &ch, const PdfMatrix &m,
                                        const TextRunPaint &paint, GlyphShape &glyph)
{
    const double fs = paint.fontSize;
    const double th = paint.horizontalScaling;
    const double spacing = gstate.charSpacing + (ch.wordSpace ? gstate.wordSpacing : 0);
    if (font.vertical) {
        const double ty = ch.w1y / 1000 * fs + spacing;
        glyph.advance = std::abs(ty) * std::hypot(m.c, m.d);
        textMatrix = textMatrix.concat(translation(0, ty));
    } else {
        const double tx = (ch.width * paint.widthScale * fs + spacing) * th;
        glyph.advance = tx * std::hypot(m.a, m.b);
        textMatrix = textMatrix.concat(translation(tx, 0));
    }
}

// Returns a copy, so gstate keeps the mode the content set. With a "None" fill, mode 2 becomes 1
// and mode 6 becomes 5.
DeviceGState PsContentInterp::Impl::textRunState(int mode) const
{
    DeviceGState state = gstate;
    if (mode < 0 || mode > 7 || (!isNoneSpot(state.fillColor) && !isNoneSpot(state.strokeColor)))
        return state;
    // A "None" spot colour paints nothing: its part of the mode is left out.
    const int paint = mode & 3;
    const bool fill = (paint == 0 || paint == 2) && !isNoneSpot(state.fillColor);
    const bool stroke = (paint == 1 || paint == 2) && !isNoneSpot(state.strokeColor);
    state.textRenderMode = paintingMode(mode >= 4, fill, stroke);
    return state;
}

void PsContentInterp::Impl::showPatternedRun(const GlyphRun &run, DeviceGState state, const PsInterpFont &font,
                                             const TextRunPaint &paint)
{
    // The run goes to the device without its patterned painting (its text is kept); the
    // patterns are painted inside the outlines, the fill before the run, the stroke after.
    QPainterPath outlines;
    outlines.setFillRule(Qt::WindingFill);
    for (const GlyphShape &glyph : run)
        outlines.addPath(glyph.outline);
    if (paint.fillPatterned)
        paintPatternInside(fillPattern, fillPatternColor, outlines);
    const int mode = state.textRenderMode & 3;
    const bool fillLeft = (mode == 0 || mode == 2) && !paint.fillPatterned;
    const bool strokeLeft = (mode == 1 || mode == 2) && !paint.strokePatterned;
    // What the patterns paint is taken out of the mode: mode 2 with a patterned fill goes out as
    // 1, and mode 0 as 3, so the device still gets the text but does not fill it again.
    state.textRenderMode = paintingMode(state.textRenderMode >= 4, fillLeft, strokeLeft);
    device->showGlyphs(run, state, QString::fromLatin1(font.name), font.fontType);
    if (paint.strokePatterned)
        paintPatternInside(strokePattern, strokePatternColor, strokeOutline(outlines, gstate));
}

void PsContentInterp::Impl::showText(const QByteArray &bytes)
{
    // A shared pointer of its own keeps the font alive while a Type 3 procedure selects other
    // fonts into gstate.
    const std::shared_ptr<PsInterpFont> font = gstate.font;
    if (!font)
        return;
    TextBuffers buffers(*this);
    QList<InterpChar> &chars = buffers.chars;
    font->decodeString(bytes, chars);
    const TextRunPaint paint = textRunPaint(*font);
    if (paint.clipping)
        textClipPending = true;

    GlyphRun &run = buffers.run;
    // The buffer may still hold the glyphs of an earlier string.
    run.resize(0);
    run.reserve(chars.size());
    for (const InterpChar &ch : chars) {
        // Set when the glyph just placed was nested too deep. The glyphs placed so far, that one
        // included, still go to the device below.
        if (endGlyphPending)
            break;
        chargeOperations(1);
        run.append(placeGlyph(*font, ch, paint));
    }
    // A Type 3 run has drawn its glyphs through their procedures; it still goes to the device
    // without outlines, for the text and places of its glyphs.
    if (run.isEmpty())
        return;
    const DeviceGState state = textRunState(paint.mode);
    if (!paint.wantOutlines || !(paint.fillPatterned || paint.strokePatterned)) {
        device->showGlyphs(run, state, QString::fromLatin1(font->name), font->fontType);
        return;
    }
    showPatternedRun(run, state, *font, paint);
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
        // Numbers are thousandths of the font size and are subtracted: -250 at size 12 moves the
        // next glyph 3 units forward, 250 moves it 3 back. Vertical fonts move along y, without
        // the horizontal scaling.
        const double x = item.kind == CosObj::Real ? item.realValue : double(item.intValue);
        const double fs = gstate.fontSize;
        if (gstate.font && gstate.font->vertical)
            textMatrix = textMatrix.concat(translation(0, -x / 1000 * fs));
        else
            textMatrix = textMatrix.concat(translation(-x / 1000 * fs * gstate.horizontalScaling, 0));
    }
}

// Finds the procedure by way of the code's glyph name and runs it with glyph space mapped through
// the font matrix. A missing name or stream draws nothing, and placeGlyph still advances the text.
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

    // The procedure may build paths and show text of its own. The path, current point and text
    // matrices are put back along with the graphics state, or advanceText would start from
    // wherever the procedure left off.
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
    // Inherited by nested glyphs: one that begins with d0 inside an uncoloured glyph stays
    // uncoloured.
    inUncolouredGlyph = inUncolouredGlyph || uncoloured;
    // Undoes the counters and flags on every way out, exceptions included. Clearing
    // endGlyphPending confines the early end to this glyph, so the string that showed it goes on
    // with its next character.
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
