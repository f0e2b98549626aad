/*
 * Translates drawing calls into a stream of reporter records, without rendering a pixel. A drawing
 * call first brings the reporter up to date on clip, colour and, for strokes, line state, and then
 * sends the object itself. What was last sent is remembered in members of the device, which
 * beginPage resets, so drawing belongs between beginPage and endPage. Glyphs take two paths: they
 * are reported at once, and if the reporter wants layout they are also collected as text runs,
 * which endPage passes to writeTextStructure.
 */
#include "engine/devices/struct_device.h"

#include "engine/context/engine_context.h"

#include <cmath>

namespace teskpdf {

namespace {

// Besides formatting output, this builds the colour and dash keys that decide whether a record is
// sent again, so differences lost in rounding to four decimals cause no new record: 0.50001 and
// 0.50002 both give "0.5000".
QByteArray fixed4(double v)
{
    return QByteArray::number(v, 'f', 4);
}

PsReporter &reporter()
{
    return currentReporter();
}

// Both formats hold one byte a pixel, so after the conversion has extracted the alpha values, the
// bytes are merely relabelled as gray. Converting the image straight to grayscale would give the
// brightness of its colours instead.
QImage grayFromAlpha(const QImage &image)
{
    QImage alpha = image.convertToFormat(QImage::Format_Alpha8);
    alpha.reinterpretAsFormat(QImage::Format_Grayscale8);
    return alpha;
}

// Expects one byte a pixel, as grayFromAlpha returns. It stops at the first value below 255; only
// a fully opaque image is scanned to its end.
bool hasTransparentPixel(const QImage &alpha)
{
    for (int y = 0; y < alpha.height(); ++y) {
        const uchar *row = alpha.constScanLine(y);
        for (int x = 0; x < alpha.width(); ++x) {
            if (row[x] != 255)
                return true;
        }
    }
    return false;
}

} // namespace

StructDevice::StructDevice() = default;
StructDevice::~StructDevice() = default;

// Decodes the text as UTF-8. showGlyphs bypasses this and hands its QString to the reporter
// directly, which spares a conversion for each glyph.
void StructDevice::writeMarker(const QByteArray &text)
{
    reporter().marker(QString::fromUtf8(text));
}

void StructDevice::beginPage(int number, double width, double height, int, const PageBoxes &boxes)
{
    PsReporter &r = reporter();
    pageWidth = width;
    pageHeight = height;
    static const char *const names[][2] = {{"MediaBox", "PageMediaBox"},
                                           {"CropBox", "PageCropBox"},
                                           {"ArtBox", "PageArtBox"},
                                           {"TrimBox", "PageTrimBox"},
                                           {"BleedBox", "PageBleedBox"}};
    for (const auto &name : names) {
        // A box that is absent or does not have four numbers gets no marker. A letter-size media
        // box gives "PageMediaBox 0.0000 0.0000 612.0000 792.0000".
        const QList<double> box = boxes.value(name[0]);
        if (box.size() != 4)
            continue;
        QByteArray text = name[1];
        for (double v : box)
            text += ' ' + fixed4(v);
        writeMarker(text);
    }
    const QList<double> media = boxes.value("MediaBox");
    pageClip = QPainterPath();
    if (media.size() == 4) {
        // Normalizing accepts corners in either order: [612 792 0 0] becomes the rectangle at 0,0
        // that is 612 wide and 792 high.
        const QRectF rect = QRectF(QPointF(media[0], media[1]), QPointF(media[2], media[3])).normalized();
        pageClip.addRect(rect);
    } else {
        pageClip.addRect(QRectF(0, 0, width, height));
    }
    r.pageSize(float(width), float(height));
    r.beginPage(number);
    if (r.wantsLayout())
        r.beginPageLayout(number, float(width), float(height));
    // Kept for the warning writeTextStructure logs when it gives up on a page.
    pageNumber = number;
    // The reset values match no real state: a dash string has at least its brackets and a colour
    // key starts with a letter, so the first use on the page sends a record. A negative lastAlpha
    // also tells writeTextStructure that no colour has been sent yet.
    lastDash.clear();
    lastColorKey.clear();
    fontSent = false;
    lastLineWidth = lastMiterLimit = lastFlatness = lastAlpha = -1;
    lastLineCap = lastLineJoin = -1;
    textRuns.clear();
    textFonts.clear();
    textColors.clear();
    textOpen = false;
    // The page area counts as the clip already in force, so drawing without a clip sends no clip
    // record at the start of a page.
    currentClip = pageClip;
}

void StructDevice::endPage()
{
    // Closes a text object left open, so that TXT_BEGIN and TXT_END stay paired within the page.
    if (textOpen) {
        writeMarker("TXT_END");
        textOpen = false;
    }
    // Must come before endPageLayout and endPage, since its records belong to the page that those
    // calls close. It sends nothing when no runs were collected.
    writeTextStructure();
    PsReporter &r = reporter();
    if (r.wantsLayout())
        r.endPageLayout();
    r.endPage();
}

// With no clip in the state the page area stands in, so going back from a clipped to an unclipped
// state sends the page rectangle as the new clip.
const QPainterPath &StructDevice::wantedClip(const DeviceGState &state) const
{
    return state.hasClip ? state.clipPath : pageClip;
}

void StructDevice::writeClipIfChanged(const DeviceGState &state)
{
    // QPainterPath equality looks at the shared data first, so an unchanged clip costs little.
    const QPainterPath &wanted = wantedClip(state);
    if (wanted == currentClip)
        return;
    currentClip = wanted;
    writePath(wanted, 3);
}

void StructDevice::writeColor(const DeviceColor &color, double alpha)
{
    PsReporter &r = reporter();
    // Alpha is tracked apart from the colour key, so either can change without the other being
    // sent again. The markers carry the fraction and the opacity record a percentage: 0.5 goes out
    // as "0.5000" and as 50.
    if (alpha != lastAlpha) {
        lastAlpha = alpha;
        writeMarker("TPY: ca " + fixed4(alpha));
        writeMarker("TPY: CA " + fixed4(alpha));
        r.opacity(float(alpha * 100));
    }
    double c = 0, m = 0, y = 0, k = 0;
    // The leading letter keeps the colour kinds apart, so an RGB and a CMYK colour with equal
    // leading numbers cannot be taken for the same one.
    QByteArray key;
    if (color.kind == DeviceColorSpot) {
        key = "S:" + color.name + ':' + fixed4(color.components[0]);
    } else if (color.kind == DeviceColorRgb) {
        key = "R:" + fixed4(color.components[0]) + fixed4(color.components[1]) + fixed4(color.components[2]);
    } else {
        color.toCmyk(c, m, y, k);
        key = "C:" + fixed4(c) + fixed4(m) + fixed4(y) + fixed4(k);
    }
    if (key == lastColorKey)
        return;
    lastColorKey = key;
    if (color.kind == DeviceColorRgb) {
        r.setColor(3, float(color.components[0]), float(color.components[1]), float(color.components[2]), 0);
        return;
    }
    if (color.kind == DeviceColorSpot) {
        const double tint = color.components[0];
        r.spotColor(QString::fromUtf8(color.name), float(tint), float(tint * color.alternateCmyk[0]),
                    float(tint * color.alternateCmyk[1]), float(tint * color.alternateCmyk[2]));
        // A spot colour yields two records: the named one above, then its CMYK equivalent through
        // the shared setColor call below. Until this line c, m, y and k are still zero for a spot
        // colour.
        color.toCmyk(c, m, y, k);
    }
    r.setColor(4, float(c), float(m), float(y), float(k));
}

void StructDevice::writeLineState(const DeviceGState &state)
{
    PsReporter &r = reporter();
    // Width, dash lengths and dash phase take the same scale, which keeps the pattern in
    // proportion to the line. The miter limit is a ratio, so it is sent unscaled.
    const double scale = state.lineWidthScale();
    const double width = state.lineWidth * scale;
    if (width != lastLineWidth) {
        lastLineWidth = width;
        r.lineWidth(float(width));
    }
    if (state.lineCap != lastLineCap) {
        lastLineCap = state.lineCap;
        r.lineCap(state.lineCap);
    }
    if (state.lineJoin != lastLineJoin) {
        lastLineJoin = state.lineJoin;
        r.lineJoin(float(state.lineJoin));
    }
    if (state.miterLimit != lastMiterLimit) {
        lastMiterLimit = state.miterLimit;
        r.miterLimit(float(state.miterLimit));
    }
    if (state.flatness != lastFlatness) {
        lastFlatness = state.flatness;
        r.flatness(float(state.flatness));
    }
    // The pattern is compared as finished text, scale included: dashes 3 and 1 with phase 0 at
    // scale 2 give "[6.0000 2.0000] 0.0000". A solid line gives "[] 0.0000".
    QByteArray dash = "[";
    for (qsizetype i = 0; i < state.dashArray.size(); ++i) {
        if (i)
            dash += ' ';
        dash += fixed4(state.dashArray[i] * scale);
    }
    dash += "] " + fixed4(state.dashPhase * scale);
    if (dash != lastDash) {
        lastDash = dash;
        r.dashPattern(QString::fromLatin1(dash));
    }
}

void StructDevice::writePath(const QPainterPath &path, int kind)
{
    PsReporter &r = reporter();
    const int count = path.elementCount();
    // The reporter is told the number of segments before they arrive. A curve occupies three
    // elements, one CurveTo and two data elements, but counts once; a rectangle has one move and
    // four lines, so it counts five.
    int segments = 0;
    for (int i = 0; i < count; ++i) {
        if (path.elementAt(i).type != QPainterPath::CurveToDataElement)
            ++segments;
    }
    r.pathOrigin(0, 0);
    r.beginPath(kind, segments);
    QPointF start, last;
    bool open = false;
    // QPainterPath has no close element; closing a subpath just adds a line back to its start. A
    // close is therefore inferred when the current point is within 1e-6 of the start. It is
    // checked before each new move and once after the loop, for the last subpath.
    auto closeIfBack = [&] {
        if (open && std::hypot(last.x() - start.x(), last.y() - start.y()) < 1e-6)
            r.closePath(0);
    };
    for (int i = 0; i < count; ++i) {
        const QPainterPath::Element e = path.elementAt(i);
        if (e.type == QPainterPath::MoveToElement) {
            closeIfBack();
            r.moveTo(float(e.x), float(e.y));
            start = last = QPointF(e.x, e.y);
            open = true;
        } else if (e.type == QPainterPath::LineToElement) {
            r.lineTo(float(e.x), float(e.y));
            last = QPointF(e.x, e.y);
        } else if (e.type == QPainterPath::CurveToElement && i + 2 < count) {
            const QPainterPath::Element c2 = path.elementAt(i + 1);
            const QPainterPath::Element end = path.elementAt(i + 2);
            r.curveTo(float(e.x), float(e.y), float(c2.x), float(c2.y), float(end.x), float(end.y));
            last = QPointF(end.x, end.y);
            // Skips the two data elements just consumed; the loop's own increment then moves on to
            // the next segment.
            i += 2;
        }
    }
    closeIfBack();
    r.endPath();
}

void StructDevice::fillPath(const QPainterPath &path, const DeviceGState &state, bool)
{
    writeClipIfChanged(state);
    writeColor(state.fillColor, state.fillAlpha);
    writePath(path, 0);
}

void StructDevice::strokePath(const QPainterPath &path, const DeviceGState &state)
{
    writeClipIfChanged(state);
    writeColor(state.strokeColor, state.strokeAlpha);
    writeLineState(state);
    writePath(path, 2);
}

// Sent without comparing it to the current clip. Recording it in currentClip keeps the next
// drawing call under the same clip from sending it again.
void StructDevice::clipPath(const QPainterPath &newClip, const DeviceGState &, bool)
{
    currentClip = newClip;
    writePath(newClip, 3);
}

void StructDevice::writeImage(const QImage &image, const PdfMatrix &m, int colorCode, int bits, int components,
                              int maskCode)
{
    PsReporter &r = reporter();
    const int width = image.width();
    const int height = image.height();
    // The lengths of the matrix's two axis vectors are the image's size on the page, so 300 pixels
    // across 144 points give 300 * 72 / 144 = 150 per inch. An axis of nearly no length falls back
    // to 72 instead of dividing by it.
    const double lengthX = std::hypot(m.a, m.b);
    const double lengthY = std::hypot(m.c, m.d);
    r.imageResolution(float(lengthX > 0.01 ? width * 72 / lengthX : 72),
                      float(lengthY > 0.01 ? height * 72 / lengthY : 72));
    const float matrix[6] = {float(m.a), float(m.b), float(m.c), float(m.d), float(m.e), float(m.f)};
    // Maps the unit square to pixels with the y axis flipped: its top edge, y = 1, lands on row 0,
    // which matches rows being sent from the top down.
    const int imageMatrix[6] = {width, 0, 0, -height, 0, height};
    r.beginImage(width, height, bits, components, matrix, imageMatrix, colorCode, maskCode, 1);
    QImage rows;
    qsizetype rowBytes = 0;
    if (components == 3) {
        rows = image.format() == QImage::Format_RGB888 ? image : image.convertToFormat(QImage::Format_RGB888);
        rowBytes = qsizetype(width) * 3;
    } else if (bits == 8) {
        rows = image.format() == QImage::Format_Grayscale8 ? image : image.convertToFormat(QImage::Format_Grayscale8);
        rowBytes = width;
    } else {
        rows = image.format() == QImage::Format_Mono ? image : image.convertToFormat(QImage::Format_Mono);
        rowBytes = (qsizetype(width) + 7) / 8;
    }
    // QImage pads scan lines to a multiple of four bytes, so the unpadded length is passed: an RGB
    // row of 10 pixels sends 30 bytes of its 32, and a 1-bit row of 10 pixels sends 2.
    for (int y = 0; y < rows.height(); ++y)
        r.imageRow(unsigned(rowBytes), 0, rows.constScanLine(y));
    r.endImage();
}

void StructDevice::drawImage(const QImage &image, const PdfMatrix &matrix, const DeviceGState &state, bool stencil)
{
    if (image.isNull())
        return;
    writeClipIfChanged(state);
    writeColor(state.fillColor, state.fillAlpha);
    if (stencil) {
        writeImage(image, matrix, 1, 1, 1, -1);
        return;
    }
    writeImage(image, matrix, 3, 8, 3, 1);
    if (!image.hasAlphaChannel())
        return;
    // The mask goes out as a second image after the colour samples, with the same matrix, and only
    // if some pixel is not opaque; an alpha channel alone is not enough.
    const QImage alpha = grayFromAlpha(image);
    if (!hasTransparentPixel(alpha))
        return;
    writeMarker("TPY: SMask img follows");
    writeImage(alpha, matrix, 1, 8, 1, -1);
}

void StructDevice::beginText()
{
    writeMarker("TXT_BEGIN");
    textOpen = true;
}

void StructDevice::endText()
{
    writeMarker("TXT_END");
    textOpen = false;
    // Makes the next text object send its font again, even if it is the same one.
    fontSent = false;
}

// Compares with the last entry only, which avoids a search: fonts A, B, A take indexes 0, 1 and 2.
// Earlier indexes stay valid because the list only grows until the next beginPage.
int StructDevice::textFontIndex(const QString &fontName)
{
    if (textFonts.isEmpty() || textFonts.constLast() != fontName)
        textFonts.append(fontName);
    return int(textFonts.size() - 1);
}

int StructDevice::textColorIndex(const DeviceColor &color)
{
    // Equal in what writeColor reads, two colours give the same records.
    const auto same = [](const DeviceColor &a, const DeviceColor &b) {
        return a.kind == b.kind && a.components == b.components && a.name == b.name
               && a.alternateCmyk == b.alternateCmyk;
    };
    if (textColors.isEmpty() || !same(textColors.constLast(), color))
        textColors.append(color);
    return int(textColors.size() - 1);
}

void StructDevice::showGlyphs(const GlyphRun &run, const DeviceGState &state, const QString &fontName, int fontType)
{
    if (run.isEmpty())
        return;
    PsReporter &r = reporter();
    if (!fontSent || fontType != lastFontType || fontName != lastFontName) {
        lastFontName = fontName;
        lastFontType = fontType;
        fontSent = true;
        r.fontName(fontName);
        r.fontKind(fontType);
    }
    // Looked up once the first glyph of the run asks for the text structure.
    int font = -1;
    int color = -1;
    static const QString replacement(QChar(0xFFFD));
    for (const GlyphShape &glyph : run) {
        const PdfMatrix &m = glyph.glyphMatrix;
        const float matrix[6] = {float(m.a), float(m.b), float(m.c), float(m.d), float(m.e), float(m.f)};
        r.glyphMatrix(matrix);
        const QString &text = glyph.text.isEmpty() ? replacement : glyph.text;
        r.moveTo(float(glyph.origin.x()), float(glyph.origin.y()));
        // Built in the device's buffers: this marker goes out for every glyph.
        QString &units = unitsBuffer;
        units.resize(0);
        units += QLatin1String("TXT_U");
        QByteArray &bytes = bytesBuffer;
        bytes.resize(0);
        for (QChar unit : text) {
            units += QLatin1Char(' ');
            const ushort u = unit.unicode();
            bool digits = false;
            // Writes the UTF-16 unit in hexadecimal without leading zeros, but with at least one
            // digit: "A" gives "TXT_U 41". A character beyond U+FFFF shows as its two surrogates,
            // such as D835 DC00.
            for (int shift = 12; shift >= 0; shift -= 4) {
                const int digit = (u >> shift) & 15;
                if (digit || digits || shift == 0) {
                    units += QLatin1Char("0123456789ABCDEF"[digit]);
                    digits = true;
                }
            }
            // One byte for each UTF-16 unit, with "?" for those above 255, so the replacement
            // character also becomes "?".
            bytes += u <= 255 ? char(u) : '?';
        }
        r.marker(units);
        r.textBytes(bytes.size(), bytes.constData());
        // Without layout no runs are collected, which leaves writeTextStructure with nothing to
        // do.
        if (!r.wantsLayout())
            continue;
        if (font < 0) {
            font = textFontIndex(fontName);
            color = textColorIndex(state.fillColor);
        }
        StructTextRun t;
        t.text = text;
        t.x = glyph.origin.x();
        t.y = glyph.origin.y();
        t.advance = glyph.advance;
        // The root of the determinant is the geometric mean scale of the glyph: a matrix of 12 by
        // 12 gives size 12, one of 10 by 14 about 11.8. A collapsed matrix falls back to the
        // state's font size.
        const double det = std::abs(m.a * m.d - m.b * m.c);
        t.size = std::sqrt(det) > 0.01 ? std::sqrt(det) : state.fontSize;
        t.font = font;
        t.color = color;
        // A space of any width (an en space, an ideographic space) parts words as U+0020 does.
        t.isSpace = text.size() == 1 && text[0].isSpace();
        // With a and b both practically zero the direction would be rounding noise, so it counts
        // as horizontal. A NaN angle is also set to 0, since it would match no angle group in
        // writeTextStructure and open a new one for each glyph.
        t.angle = std::abs(m.a) <= 1e-9 && std::abs(m.b) <= 1e-9 ? 0 : std::atan2(m.b, m.a);
        if (!std::isfinite(t.angle))
            t.angle = 0;
        textRuns.append(std::move(t));
    }
}

void StructDevice::beginShading(int shadingType)
{
    writeMarker("SHD: BEGIN " + QByteArray::number(shadingType));
}

void StructDevice::endShading()
{
    writeMarker("SHD: END");
}

void StructDevice::beginSoftMask(bool luminosity)
{
    writeMarker(luminosity ? "SOFTMASK: EXTG LUMINOSITY" : "SOFTMASK: EXTG ALPHA");
    writeMarker("SOFTMASK: BEGIN DRAWING");
}

// Nothing was rendered between the two markers, so the result is a null image.
QImage StructDevice::endSoftMask()
{
    writeMarker("SOFTMASK: END DRAWING");
    return QImage();
}

void StructDevice::beginGroup(bool, bool, const QByteArray &blendMode)
{
    writeMarker("TPY: TPGRP BEGIN");
    // The blend mode gets its own marker after the group's begin marker, and only when it is given
    // and differs from Normal.
    if (!blendMode.isEmpty() && blendMode != "Normal")
        writeMarker("TPY: TPGRP BLENDMODE " + blendMode);
}

void StructDevice::endGroup()
{
    writeMarker("TPY: TPGRP END");
}

void StructDevice::beginForm()
{
    writeMarker("FORM: BEGIN");
}

void StructDevice::endForm()
{
    writeMarker("FORM: END");
}

// showGlyphs uses only a glyph's matrix, origin, advance and text, so outlines would go unused.
bool StructDevice::wantsGlyphOutlines()
{
    return false;
}

bool StructDevice::supportsSoftMasks()
{
    return true;
}

} // namespace teskpdf
