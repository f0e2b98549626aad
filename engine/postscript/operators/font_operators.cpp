// Font and text operators: font dictionaries (findfont to selectfont), the Type 3 width
// operators, the show family, stringwidth and charpath, and the painting of glyph runs.
#include "engine/postscript/interp.h"
#include "engine/postscript/operators/operator_table.h"

#include "engine/devices/ps_device.h"
#include "engine/postscript/fonts/ps_fonts.h"

#include <QTransform>

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

namespace teskpdf {

namespace {

const PdfMatrix kDefaultFontMatrix{0.001, 0, 0, 0.001, 0, 0};

// Keys of the font operators are taken by their name text; any other value counts as empty.
QByteArray fontKey(const PsObject &key)
{
    return key.isName() ? key.text : QByteArray();
}

PdfMatrix matrixOrDefault(const PsObject &font)
{
    const PsObject m = font.dictGet("FontMatrix");
    return m.isArrayLike() && m.elementCount() >= 6 ? fontMatrixOf(font) : kDefaultFontMatrix;
}

bool isSixNumbers(const PsObject &value)
{
    if (!value.isArrayLike() || value.elementCount() != 6)
        return false;
    for (const PsObject &e : *value.elements)
        if (!e.isNumber())
            return false;
    return true;
}

void opFindFont(Interp &in)
{
    const QByteArray key = fontKey(in.pop());
    const PsObject font = key.isEmpty() ? PsObject() : in.fontDirectory.dictGet(key);
    if (font.isDict()) {
        in.push(copyFontDict(font));
        return;
    }
    if (const PsObject composed = key.isEmpty() ? PsObject() : in.composedFont(key); composed.isDict()) {
        in.push(copyFontDict(composed));
        return;
    }
    in.push(in.hostFontDict(key));
}

void opDefineFont(Interp &in)
{
    const PsObject font = in.pop();
    const QByteArray key = fontKey(in.pop());
    if (font.isDict() && !key.isEmpty()) {
        in.rememberForRestore(font);
        if (!font.dictHas("FontName"))
            font.dictPut("FontName", PsObject::makeName(key));
        if (!font.dictHas("__name"))
            font.dictPut("__name", PsObject::makeName(key));
        if (font.isCompositeFont() && !font.dictHas("FontMatrix"))
            font.dictPut("FontMatrix", PsObject::makeArray(makeMatrixArray()));
        in.fontDirectory.dictPut(key, font);
        in.registerType42Font(fontNameOf(font, key), font);
    }
    in.push(font);
}

void opUndefineFont(Interp &in)
{
    in.fontDirectory.dictRemove(fontKey(in.pop()));
}

void opScaleFont(Interp &in)
{
    const double s = in.popNumber();
    const PsObject font = in.pop();
    if (!font.isDict()) {
        in.push(font);
        return;
    }
    const PdfMatrix m = matrixOrDefault(font);
    PsObject copy = copyFontDict(font);
    copy.dictPut("FontMatrix",
                 PsObject::makeArray(makeMatrixArray({m.a * s, m.b * s, m.c * s, m.d * s, m.e * s, m.f * s})));
    in.checkMemory();
    in.push(copy);
}

void opMakeFont(Interp &in)
{
    const PsObject matrix = in.pop();
    const PsObject font = in.pop();
    if (!font.isDict() || !matrix.isArrayLike() || matrix.elementCount() < 6) {
        in.push(font);
        return;
    }
    const auto n = [&matrix](int i) {
        const PsObject &e = (*matrix.elements)[i];
        return e.isNumber() ? e.number : 0.0;
    };
    const PdfMatrix m{n(0), n(1), n(2), n(3), n(4), n(5)};
    PsObject copy = copyFontDict(font);
    copy.dictPut("FontMatrix", PsObject::makeArray(makeMatrixArray(matrixProduct(matrixOrDefault(font), m))));
    in.checkMemory();
    in.push(copy);
}

void opSetFont(Interp &in)
{
    in.currentFont = in.pop();
    if (in.showDepth >= 1)
        in.rootFont = in.currentFont;
}

void opRootFont(Interp &in)
{
    in.push(in.showDepth >= 1 ? in.rootFont : in.currentFont);
}

void opSelectFont(Interp &in)
{
    const PsObject scale = in.pop();
    const PsObject key = in.pop();
    in.push(key);
    in.executeName(QByteArrayLiteral("findfont"));
    // A matrix operand scales through makefont: read as a number it would be 0 and every
    // glyph would collapse.
    const bool matrix = isSixNumbers(scale);
    in.push(matrix ? scale : PsObject::makeNumber(scale.isNumber() ? scale.number : 0));
    in.executeName(matrix ? QByteArrayLiteral("makefont") : QByteArrayLiteral("scalefont"));
    in.executeName(QByteArrayLiteral("setfont"));
}

// Pops up to count numbers (stopping at an empty stack) and sets the Type 3 width from the
// first two in operand order.
void setGlyphWidth(Interp &in, int count)
{
    std::vector<double> numbers;
    for (int i = 0; i < count && !in.operandStack.empty(); ++i)
        numbers.insert(numbers.begin(), in.popNumber());
    if (numbers.size() >= 2) {
        in.type3GlyphWidth[0] = numbers[0];
        in.type3GlyphWidth[1] = numbers[1];
    }
}

QByteArray popText(Interp &in)
{
    return in.pop().stringBytes();
}

void opShow(Interp &in)
{
    in.showText(popText(in), true, false, nullptr);
}

void opAshow(Interp &in)
{
    const QByteArray text = popText(in);
    ShowOptions o;
    o.ay = in.popNumber();
    o.ax = in.popNumber();
    in.showText(text, true, false, &o);
}

void opWidthShow(Interp &in)
{
    const QByteArray text = popText(in);
    ShowOptions o;
    o.charCode = psToInt32(in.popNumber());
    o.cy = in.popNumber();
    o.cx = in.popNumber();
    in.showText(text, true, false, &o);
}

void opAwidthShow(Interp &in)
{
    const QByteArray text = popText(in);
    ShowOptions o;
    o.ay = in.popNumber();
    o.ax = in.popNumber();
    o.charCode = psToInt32(in.popNumber());
    o.cy = in.popNumber();
    o.cx = in.popNumber();
    in.showText(text, true, false, &o);
}

void opKshow(Interp &in)
{
    const QByteArray text = popText(in);
    const PsObject proc = in.pop();
    ShowOptions o;
    if (proc.type == PsObjectType::Procedure)
        o.proc = proc;
    in.showText(text, true, false, &o);
}

void widthsShow(Interp &in, int mode)
{
    const PsObject numbers = in.pop();
    const QByteArray text = popText(in);
    if (!numbers.isArrayLike() || !numbers.elements) {
        in.showText(text, true, false, nullptr);
        return;
    }
    ShowOptions o;
    o.widths = *numbers.elements;
    o.widthsMode = mode;
    in.showText(text, true, false, &o);
}

void opGlyphShow(Interp &in)
{
    const PsObject operand = in.pop();
    if (operand.isNumber() && in.currentFont.isCidFont()) {
        const double clamped = std::isnan(operand.number) ? 0.0 : std::clamp(operand.number, 0.0, 65535.0);
        const std::int32_t cid = std::int32_t(clamped);
        const std::int32_t saved = in.codeHighBits;
        in.codeHighBits = cid;
        try {
            in.showText(QByteArray(1, char(cid & 0xFF)), true, false, nullptr);
        } catch (...) {
            in.codeHighBits = saved;
            throw;
        }
        in.codeHighBits = saved;
        return;
    }
    ShowOptions o;
    o.glyphName = operand.isString() ? operand.stringBytes() : operand.isName() ? operand.text : QByteArray();
    if (!o.glyphName.isEmpty())
        in.showText(QByteArray(1, '\0'), true, false, &o);
}

void opStringWidth(Interp &in)
{
    const auto [x, y] = in.showText(popText(in), false, false, nullptr);
    in.pushNumber(x);
    in.pushNumber(y);
}

void opCharPath(Interp &in)
{
    in.pop();
    in.showText(popText(in), false, true, nullptr);
}

// Maps the run's outlines from glyph space to the page by each glyph's matrix. With
// placedByFont, a glyph the device places through the font (a glyph id and a text other
// than U+FFFD) drops its outline instead: only the others are drawn as outlines. With
// keyedInGlyphSpace, the outlines of glyphs with an outline key stay in glyph space for the
// device to place.
void placeOutlines(GlyphRun &run, bool placedByFont, bool keyedInGlyphSpace)
{
    for (GlyphShape &shape : run) {
        if (placedByFont && Interp::placedAsFontGlyph(shape)) {
            // Glyphs shown as font glyphs mostly come without an outline already.
            if (!shape.outline.isEmpty())
                shape.outline = QPainterPath();
            continue;
        }
        if (keyedInGlyphSpace && shape.outlineKey != 0)
            continue;
        shape.outlineKey = 0;
        const PdfMatrix &m = shape.glyphMatrix;
        shape.outline = toTransform(m).map(shape.outline);
        shape.outline.setFillRule(Qt::WindingFill);
    }
}

} // namespace

bool Interp::placedAsFontGlyph(const GlyphShape &shape)
{
    return quint16(shape.glyphId & 0xffff) != 0 && !shape.text.isEmpty()
           && !(shape.text.size() == 1 && shape.text[0] == QChar(0xFFFD));
}

bool Interp::writesTextAsFonts() const
{
    return textAsFonts && device && device->takesFonts();
}

bool Interp::paintsFontGlyphs(int fontHandle) const
{
    return fontHandle >= 0 && device && device->takesFonts()
           && !(gstate.fillColor.kind == DeviceColorPattern && currentPattern.isDict());
}

void Interp::paintGlyphs(GlyphRun &run, const QByteArray &fontName, int fontHandle)
{
    if (run.isEmpty())
        return;
    beginPageIfNeeded();
    const bool patternFill = gstate.fillColor.kind == DeviceColorPattern && currentPattern.isDict();
    // Glyphs filled as outlines by the page device may go to it in glyph space, keyed, so that
    // it writes each outline once; a pattern fill unites them in page space first.
    const bool keyed = fontHandle < 0 && !patternFill && device && device->placesGlyphOutlines();
    placeOutlines(run, paintsFontGlyphs(fontHandle), keyed);
    if (patternFill) {
        QPainterPath united;
        united.setFillRule(Qt::WindingFill);
        for (const GlyphShape &shape : run)
            united.addPath(shape.outline);
        if (!united.isEmpty())
            fillWithPattern(united);
        return;
    }
    ++pageMarks;
    if (!device)
        return;
    // The glyphs go with render mode 0; the state is copied only when it holds another mode.
    std::optional<DeviceGState> filled;
    if (gstate.textRenderMode != 0) {
        filled.emplace(gstate);
        filled->textRenderMode = 0;
    }
    const DeviceGState &state = filled ? *filled : gstate;
    if (fontHandle < 0)
        device->showGlyphs(run, state, QString::fromLatin1(fontName), 1);
    else
        device->placeGlyphs(run, state, fontHandle);
}

void registerFontOperators(OperatorSink &sink)
{
    sink.add({"findfont", opFindFont});
    sink.add({"definefont", opDefineFont});
    sink.add({"undefinefont", opUndefineFont});
    sink.add({"scalefont", opScaleFont});
    sink.add({"makefont", opMakeFont});
    sink.add({"setfont", opSetFont});
    sink.add({"currentfont", [](Interp &in) { in.push(in.currentFont); }});
    sink.add({"rootfont", opRootFont});
    sink.add({"StartData", [](Interp &in) { in.startCidData(); }});
    sink.add({"selectfont", opSelectFont});
    sink.add({"setcharwidth", [](Interp &in) { setGlyphWidth(in, 2); }});
    sink.add({"setcachedevice", [](Interp &in) { setGlyphWidth(in, 6); }});
    sink.add({"setcachedevice2", [](Interp &in) { setGlyphWidth(in, 10); }});
    sink.add({"show", opShow});
    sink.add({"ashow", opAshow});
    sink.add({"widthshow", opWidthShow});
    sink.add({"awidthshow", opAwidthShow});
    sink.add({"kshow", opKshow});
    sink.add({"xshow", [](Interp &in) { widthsShow(in, 1); }});
    sink.add({"yshow", [](Interp &in) { widthsShow(in, 2); }});
    sink.add({"xyshow", [](Interp &in) { widthsShow(in, 3); }});
    sink.add({"glyphshow", opGlyphShow});
    sink.add({"stringwidth", opStringWidth});
    sink.add({"charpath", opCharPath});
}

} // namespace teskpdf
