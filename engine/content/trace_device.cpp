/*
 * Turns the calls a page device receives into lines of text and hands each finished line to the
 * sink at once, so the lines stand in the order of the calls. The text helpers build on one
 * another: number formats a single value, rectText, colorText and matrixText join such values, and
 * pathText and stateText combine them into the parts the drawing lines share. Nothing is painted,
 * and the only state kept between calls is the sink and the answers to the queries, set by the
 * constructor and setAnswers.
 */
#include "engine/content/trace_device.h"

#include <cmath>

namespace teskpdf {

namespace {

// Any kind without its own case reads just "pattern", so two different patterns give the same
// text. The suffixes are added whatever the kind: RGB 1, 0.5, 0 with a profile gives "rgb 1 0.5 0
// icc", which tells that a profile is there but not which one.
QByteArray colorText(const DeviceColor &color)
{
    using N = TraceDevice;
    QByteArray text;
    const auto &c = color.components;
    switch (color.kind) {
    case DeviceColorGray: text = "gray " + N::number(c[0]); break;
    case DeviceColorRgb: text = "rgb " + N::number(c[0]) + ' ' + N::number(c[1]) + ' ' + N::number(c[2]); break;
    case DeviceColorCmyk:
        text = "cmyk " + N::number(c[0]) + ' ' + N::number(c[1]) + ' ' + N::number(c[2]) + ' ' + N::number(c[3]);
        break;
    case DeviceColorSpot: text = "spot " + color.name + ' ' + N::number(c[0]); break;
    default: text = "pattern"; break;
    }
    if (color.profile)
        text += " icc";
    if (color.hasLab)
        text += " lab " + N::number(color.lab[0]) + ' ' + N::number(color.lab[1]) + ' ' + N::number(color.lab[2]);
    return text;
}

// Writes two corners, not a corner and a size: a rectangle at 10, 20 that is 30 wide and 40 high
// gives "10 20 40 60".
QByteArray rectText(const QRectF &r)
{
    using N = TraceDevice;
    return N::number(r.left()) + ' ' + N::number(r.top()) + ' ' + N::number(r.right()) + ' ' + N::number(r.bottom());
}

} // namespace

// The sink must hold a callable, since calling an empty std::function throws at the first line
// written.
TraceDevice::TraceDevice(std::function<void(const QByteArray &)> sink, bool composites, bool outlines)
    : sink(std::move(sink)), composites(composites), outlines(outlines)
{
}

bool TraceDevice::wantsGlyphOutlines()
{
    return outlines;
}

TraceDevice::~TraceDevice() = default;

QByteArray TraceDevice::number(double value)
{
    if (!std::isfinite(value))
        return std::isnan(value) ? "nan" : (value > 0 ? "inf" : "-inf");
    // Fixed notation keeps exponents out of the lines, and the decimal point ends the cutting of
    // zeros: 100 becomes "100.000", then "100.", then "100", while 2.5 ends as "2.5".
    QByteArray text = QByteArray::number(value, 'f', 3);
    if (text.contains('.')) {
        while (text.endsWith('0'))
            text.chop(1);
        if (text.endsWith('.'))
            text.chop(1);
    }
    // A small negative value rounds to a signed zero: -0.0001 gives "-0.000", which is cut to "-0"
    // and would otherwise differ from a plain 0.
    if (text == "-0")
        text = "0";
    return text;
}

QByteArray TraceDevice::pathText(const QPainterPath &path)
{
    int segments = 0;
    // An empty path object may still hold the move the path class starts every path with.
    for (int i = 0; !path.isEmpty() && i < path.elementCount(); ++i) {
        // A cubic curve is stored as one CurveToElement and two CurveToDataElements, so skipping
        // the latter counts it once: a move, a line and a curve are five elements but three
        // segments.
        if (path.elementAt(i).type != QPainterPath::CurveToDataElement)
            ++segments;
    }
    QByteArray text = path.fillRule() == Qt::OddEvenFill ? "eo " : "nz ";
    return text + QByteArray::number(segments) + ' ' + rectText(path.boundingRect());
}

QByteArray TraceDevice::stateText(const DeviceGState &state)
{
    // The one factor is applied to the width, the dash lengths and the phase alike, so they stay
    // in proportion: width 2 with dashes 3 and 1 at scale 0.5 reads "lw 1 dash [1.5 0.5]".
    const double scale = state.lineWidthScale();
    QByteArray text = "fill " + colorText(state.fillColor) + " stroke " + colorText(state.strokeColor) + " ca "
                      + number(state.fillAlpha) + " CA " + number(state.strokeAlpha) + " bm " + state.blendMode + " lw "
                      + number(state.lineWidth * scale) + " dash [";
    for (qsizetype i = 0; i < state.dashArray.size(); ++i) {
        if (i)
            text += ' ';
        text += number(state.dashArray[i] * scale);
    }
    text += "] " + number(state.dashPhase * scale) + " clip ";
    // hasClip is asked first because an empty path has two meanings: without the flag nothing is
    // clipped, with it the clip leaves no area.
    if (!state.hasClip)
        text += "none";
    else if (state.clipPath.isEmpty())
        text += "empty";
    else
        text += rectText(state.clipPath.boundingRect());
    text += " mask ";
    if (state.softMask.isNull())
        text += "none";
    else
        text += QByteArray::number(state.softMask.width()) + ' ' + QByteArray::number(state.softMask.height());
    return text;
}

void TraceDevice::beginPage(int pageNumber, double width, double height, int rotate, const PageBoxes &boxes)
{
    QByteArray line = "beginPage " + QByteArray::number(pageNumber) + ' ' + number(width) + ' ' + number(height) + ' '
                      + QByteArray::number(rotate);
    for (auto it = boxes.cbegin(); it != boxes.cend(); ++it) {
        line += ' ' + it.key() + '=';
        for (qsizetype i = 0; i < it.value().size(); ++i) {
            if (i)
                line += ',';
            line += number(it.value()[i]);
        }
    }
    sink(line);
}

void TraceDevice::endPage()
{
    sink("endPage");
}

// The fill rule in the line is the path's own, read by pathText; the bool argument is not
// recorded.
void TraceDevice::fillPath(const QPainterPath &path, const DeviceGState &state, bool)
{
    sink("fillPath " + pathText(path) + ' ' + stateText(state));
}

void TraceDevice::strokePath(const QPainterPath &path, const DeviceGState &state)
{
    sink("strokePath " + pathText(path) + ' ' + stateText(state));
}

// Two clips can appear in this line: first the path passed in, then, within the state text, the
// clip the state holds at the time of the call.
void TraceDevice::clipPath(const QPainterPath &newClip, const DeviceGState &state, bool)
{
    sink("clipPath " + pathText(newClip) + ' ' + stateText(state));
}

namespace {

QByteArray matrixText(const PdfMatrix &m)
{
    return TraceDevice::number(m.a) + ' ' + TraceDevice::number(m.b) + ' ' + TraceDevice::number(m.c) + ' '
           + TraceDevice::number(m.d) + ' ' + TraceDevice::number(m.e) + ' ' + TraceDevice::number(m.f);
}

} // namespace

// Only the size of the image is written, so images of equal size with different pixels leave the
// same line.
void TraceDevice::drawImage(const QImage &image, const PdfMatrix &imageToPage, const DeviceGState &state, bool stencil)
{
    sink("drawImage " + QByteArray::number(image.width()) + ' ' + QByteArray::number(image.height())
         + (stencil ? " stencil " : " argb ") + matrixText(imageToPage) + " interp " + (state.interpolate ? "1 " : "0 ")
         + stateText(state));
}

void TraceDevice::drawJpegImage(const QByteArray &jpeg, const QImage &image, const PdfMatrix &imageToPage,
                                const DeviceGState &state)
{
    sink("drawJpegImage " + QByteArray::number(jpeg.size()) + ' ' + QByteArray::number(image.width()) + ' '
         + QByteArray::number(image.height()) + ' ' + matrixText(imageToPage) + ' ' + stateText(state));
}

void TraceDevice::drawCmykImage(const QByteArray &, int width, int height, const QImage &, const PdfMatrix &imageToPage,
                                const DeviceGState &state)
{
    sink("drawCmykImage " + QByteArray::number(width) + ' ' + QByteArray::number(height) + ' ' + matrixText(imageToPage)
         + ' ' + stateText(state));
}

void TraceDevice::beginShading(int shadingType)
{
    sink("beginShading " + QByteArray::number(shadingType));
}

void TraceDevice::endShading()
{
    sink("endShading");
}

void TraceDevice::setSoftMaskOptions(bool backdropIsBlack, bool transferIsIdentity)
{
    // The explicit QByteArray makes the + join text; a bare literal plus a char would move the
    // pointer instead.
    sink(QByteArray("setSoftMaskOptions ") + (backdropIsBlack ? '1' : '0') + ' ' + (transferIsIdentity ? '1' : '0'));
}

void TraceDevice::beginSoftMask(bool luminosity)
{
    sink(luminosity ? "beginSoftMask lum" : "beginSoftMask alpha");
}

QImage TraceDevice::endSoftMask()
{
    sink("endSoftMask");
    // A one-pixel mask at full value is handed back rather than a null image, which stateText
    // would write as "mask none" if a state carried it.
    QImage mask(1, 1, QImage::Format_Grayscale8);
    mask.fill(255);
    return mask;
}

void TraceDevice::setAnswers(bool shadingsAnswer, bool acceptAnswer, bool softMasksAnswer)
{
    shadings = shadingsAnswer;
    acceptShadings = acceptAnswer;
    softMasks = softMasksAnswer;
}

void TraceDevice::beginText()
{
    sink("beginText");
}

void TraceDevice::showGlyphs(const GlyphRun &run, const DeviceGState &state, const QString &fontName, int fontType)
{
    // The glyph count goes ahead of the glyph lines, so a reader knows how many "g" lines belong
    // to the run; an empty run gives this line alone.
    sink("showGlyphs " + QByteArray::number(fontType) + ' ' + QByteArray::number(state.textRenderMode) + ' '
         + QByteArray::number(run.size()) + ' ' + fontName.toUtf8());
    for (const GlyphShape &glyph : run) {
        // The dash holds the place of a missing box, and the commas keep a present one free of
        // spaces, so the text is always the same field of the line.
        QByteArray box = "-";
        if (!glyph.outline.isEmpty()) {
            const QRectF r = glyph.outline.boundingRect();
            box = number(r.left()) + ',' + number(r.top()) + ',' + number(r.right()) + ',' + number(r.bottom());
        }
        QByteArray text;
        // Going through UCS-4 joins surrogate pairs, so a character beyond U+FFFF is one entry.
        // Padding only lengthens: "A" gives "U+0041", while five digits stay whole.
        for (const uint u : glyph.text.toUcs4()) {
            if (!text.isEmpty())
                text += ',';
            text += "U+" + QByteArray::number(u, 16).toUpper().rightJustified(4, '0');
        }
        sink("g " + QByteArray::number(glyph.code) + ' ' + QByteArray::number(glyph.glyphId) + ' '
             + number(glyph.origin.x()) + ' ' + number(glyph.origin.y()) + ' ' + number(glyph.advance) + ' ' + box + ' '
             + (text.isEmpty() ? QByteArray("-") : text));
    }
}

void TraceDevice::endText()
{
    sink("endText");
}

bool TraceDevice::supportsShadings()
{
    return shadings;
}

bool TraceDevice::fillShading(const DeviceShading &shading, const QPainterPath &area, const DeviceGState &state)
{
    // A refused shading leaves no line at all; the caller learns of it only from the result.
    if (!acceptShadings)
        return false;
    QByteArray line = "fillShading " + QByteArray::number(shading.type);
    for (double c : shading.coords)
        line += ' ' + number(c);
    line += QByteArray(" ext ") + (shading.extend0 ? '1' : '0') + ' ' + (shading.extend1 ? '1' : '0') + " stops "
            + QByteArray::number(shading.stops.size()) + ' ' + pathText(area) + ' ' + stateText(state);
    sink(line);
    return true;
}

void TraceDevice::beginGroup(bool isolated, bool knockout, const QByteArray &blendMode)
{
    sink("beginGroup " + QByteArray::number(isolated ? 1 : 0) + ' ' + QByteArray::number(knockout ? 1 : 0) + ' '
         + blendMode);
}

void TraceDevice::endGroup()
{
    sink("endGroup");
}

bool TraceDevice::compositesGroups()
{
    return composites;
}

// The blend mode has no field of its own here, unlike in beginGroup; it stands after "bm" in the
// state text.
void TraceDevice::beginGroupWithState(const DeviceGState &groupState, bool isolated, bool knockout)
{
    sink("beginGroupWithState " + QByteArray::number(isolated ? 1 : 0) + ' ' + QByteArray::number(knockout ? 1 : 0)
         + ' ' + stateText(groupState));
}

void TraceDevice::beginForm()
{
    sink("beginForm");
}

void TraceDevice::endForm()
{
    sink("endForm");
}

// Only the answer depends on the flag: the soft mask calls write their lines even when it is
// false.
bool TraceDevice::supportsSoftMasks()
{
    return softMasks;
}

} // namespace teskpdf
