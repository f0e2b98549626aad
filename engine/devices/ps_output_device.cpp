/*
 * Writes pages as PostScript text. Drawing calls append to one buffer, which flush hands to the
 * sink, or merely counts when output is discarded; the header goes out with the first page. Each
 * mark is wrapped in its own gs and gr with clip and colour set inside, so nothing carries over to
 * the next mark. Glyph outlines are turned into procedures shared by the whole document: pages
 * only call them, while their definitions gather in memory for setupSection, which is complete
 * only after the last page. Image samples are written inline as hexadecimal, ASCII85 or LZW data.
 */
#include "engine/devices/ps_output_device.h"

#include "engine/cos/cos_format.h"
#include "engine/cos/stream_encoders.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace teskpdf {

namespace {

// 4 MiB. The limit is checked after whole paths, runs and images, so the buffer can pass it by the
// size of one such piece.
constexpr qsizetype kFlushSize = 4 << 20;
// Must stay even: appendHex moves on by two digits a byte and breaks the line on an exact match.
constexpr int kHexLineDigits = 76;
const char kHexDigits[] = "0123456789abcdef";

// Glyph coordinates are kept in hundredths of a glyph space unit (a thousandth of the text
// space unit): far below what shows, and steady enough that every use of a glyph gives the
// same key. Larger values are not written this way.
constexpr double kGlyphSteps = 100;
// In steps this is 1e6 * 100 = 1e8, which fits a qint32.
constexpr double kGlyphLimit = 1e6;

// What the setup defines before the glyph procedures: Tm holds the glyph matrix of the run
// ("a b c d T" sets it from the text space matrix), GB places the glyph at the point on the
// stack and GE fills it and puts the page's matrix back.
const char kGlyphHelpers[] = "/Tm 6 array def /M0 matrix def\n"
                             "/T { 4 { 0.001 mul 4 1 roll } repeat 0 0 Tm astore pop } bind def\n"
                             "/GB { M0 currentmatrix pop translate Tm concat n } bind def\n"
                             "/GE { f M0 setmatrix } bind def\n";

// The text of a glyph coordinate in steps.
void appendGlyphNumber(QByteArray &out, qint32 steps)
{
    appendPsNumber(out, double(steps) / kGlyphSteps);
}

} // namespace

// Appends formatPsNumber(v): the content writer's number text, except that a negative zero
// keeps its sign as the fixed form does.
void appendPsNumber(QByteArray &out, double v)
{
    // A negative zero compares equal to 0, so only the sign bit tells the two apart.
    if (v == 0 && std::signbit(v))
        out += "-0";
    else
        appendNumber(v, out);
}

QByteArray formatPsNumber(double v)
{
    QByteArray text;
    appendPsNumber(text, v);
    return text;
}

PsOutputDevice::~PsOutputDevice() = default;

// Without a sink and without discard the buffer is left alone and grows to hold the whole output.
// handedOn counts the bytes that have left the buffer, so handedOn plus the buffer size is the
// current position in the output.
void PsOutputDevice::flush()
{
    if (sink) {
        // A short write is only recorded in sinkFailed; the buffer is still cleared and counted,
        // so positions stay consistent and drawing goes on.
        if (!buffer.isEmpty() && sink->write(buffer) != buffer.size())
            sinkFailed = true;
        handedOn += buffer.size();
        buffer.clear();
    } else if (discard) {
        handedOn += buffer.size();
        buffer.clear();
    }
}

QByteArray PsOutputDevice::setupSection() const
{
    // The helpers are needed only by glyph procedures, so a document without any gets no setup
    // section.
    if (glyphDefinitions.isEmpty())
        return QByteArray();
    return "%%BeginSetup\n" + QByteArray(kGlyphHelpers) + glyphDefinitions + "%%EndSetup\n";
}

void PsOutputDevice::flushIfLarge()
{
    if (buffer.size() >= kFlushSize)
        flush();
}

void PsOutputDevice::writeNumbers(std::initializer_list<double> values, const char *keyword)
{
    bool first = true;
    for (double v : values) {
        if (!first)
            buffer += ' ';
        appendPsNumber(buffer, v); // no allocation: a page of text outlines holds millions
        first = false;
    }
    buffer += ' ';
    buffer += keyword;
    buffer += '\n';
}

void PsOutputDevice::writeHeader()
{
    buffer += eps ? "%!PS-Adobe-3.0 EPSF-3.0\n" : "%!PS-Adobe-3.0\n";
    buffer += "%%Creator: TESK PSEngine\n";
    if (boundingBox.size() == 4) {
        // Rounds the lower left corner down and the upper right corner up, so the whole-number box
        // encloses the exact one: 0.5 to 595.28 becomes 0 to 596. The clamp keeps the cast to
        // qint64 within range, and a value that is not finite is written as 0.
        auto integral = [](double v, bool up) {
            if (!std::isfinite(v))
                return QByteArrayLiteral("0");
            return QByteArray::number(qint64(std::clamp(up ? std::ceil(v) : std::floor(v), -1e15, 1e15)));
        };
        buffer += "%%BoundingBox: " + integral(boundingBox[0], false) + ' ' + integral(boundingBox[1], false) + ' '
                  + integral(boundingBox[2], true) + ' ' + integral(boundingBox[3], true) + '\n';
        buffer += "%%HiResBoundingBox: " + formatPsNumber(boundingBox[0]) + ' ' + formatPsNumber(boundingBox[1]) + ' '
                  + formatPsNumber(boundingBox[2]) + ' ' + formatPsNumber(boundingBox[3]) + '\n';
    }
    // The media are known only once the pages have been written, so the header defers them;
    // documentMedia supplies the lines.
    if (!eps)
        buffer += "%%DocumentMedia: (atend)\n";
    buffer += "%%LanguageLevel: 2\n%%EndComments\n";
    buffer += "%%BeginProlog\n"
              "/m { moveto } bind def\n"
              "/l { lineto } bind def\n"
              "/c { curveto } bind def\n"
              "/h { closepath } bind def\n"
              "/f { fill } bind def\n"
              "/f* { eofill } bind def\n"
              "/S { stroke } bind def\n"
              "/n { newpath } bind def\n"
              "/gs { gsave } bind def\n"
              "/gr { grestore } bind def\n"
              "%%EndProlog\n";
    // The output position right behind the prolog, which stays valid after the buffer has been
    // flushed.
    headerEnd = handedOn + buffer.size();
}

// Uses the CropBox, else the MediaBox, else the given size, taking a box only if it has four
// numbers. The first page's box also becomes the bounding box of the document, and its being empty
// until then is what triggers the header. Both branches open a gs that endPage closes.
void PsOutputDevice::beginPage(int pageNumber, double width, double height, int, const PageBoxes &boxes)
{
    QList<double> box = boxes.value("CropBox");
    if (box.size() != 4)
        box = boxes.value("MediaBox");
    if (box.size() != 4)
        box = {0, 0, width, height};
    if (boundingBox.isEmpty()) {
        boundingBox = box;
        writeHeader();
    }
    ++pageCount;
    // Every page sets the glyph matrix it needs, so that pages stay independent.
    glyphUnitSet = false;
    // The first number is the caller's page number, the second the position in this output,
    // counted from 1.
    buffer += "%%Page: " + QByteArray::number(pageNumber) + ' ' + QByteArray::number(pageCount) + '\n';
    // The corners may come in either order: 612 792 0 0 gives the origin 0 0 and the size 612 by
    // 792.
    const double x0 = std::min(box[0], box[2]), y0 = std::min(box[1], box[3]);
    const double w = std::abs(box[2] - box[0]), h = std::abs(box[3] - box[1]);
    // A page device refuses a size that is empty or not a number.
    if (eps || !(w >= 1 && h >= 1 && w < 1e6 && h < 1e6)) {
        buffer += "gs\n";
        return;
    }
    const QByteArray size = formatPsNumber(w) + ' ' + formatPsNumber(h);
    const QByteArray media = formatPsNumber(w) + 'x' + formatPsNumber(h);
    // Each distinct size is listed once, in order of first use, for example as "612x792 612 792 0
    // () ()".
    if (!mediaNames.contains(media)) {
        mediaNames.insert(media);
        mediaLines.append(media + ' ' + size + " 0 () ()");
    }
    // setpagedevice resets the graphics state, so the gs that encloses the page has to come after
    // it.
    buffer += "%%PageMedia: " + media + "\n%%BeginPageSetup\n<< /PageSize [" + size
              + "] >> setpagedevice\n%%EndPageSetup\ngs\n";
    // Moves the lower left corner of the box to the origin of the medium. It follows gs, so the gr
    // in endPage takes it back.
    if (x0 != 0 || y0 != 0)
        writeNumbers({-x0, -y0}, "translate");
}

// The first medium follows the keyword and later ones use the continuation form "%%+". Empty when
// no page has set a size, as in EPS.
QByteArray PsOutputDevice::documentMedia() const
{
    QByteArray text;
    for (const QByteArray &line : mediaLines)
        text += (text.isEmpty() ? "%%DocumentMedia: " : "%%+ ") + line + '\n';
    return text;
}

void PsOutputDevice::endPage()
{
    buffer += eps ? "gr\n" : "gr\nshowpage\n";
    flush();
}

void PsOutputDevice::writePath(const QPainterPath &path)
{
    // Starts from an empty path, so that points left from earlier operators cannot join this one.
    buffer += "n\n";
    const int count = path.elementCount();
    for (int i = 0; i < count; ++i) {
        const QPainterPath::Element e = path.elementAt(i);
        if (e.type == QPainterPath::MoveToElement) {
            writeNumbers({e.x, e.y}, "m");
        } else if (e.type == QPainterPath::LineToElement) {
            // QPainterPath keeps a cubic curve as three elements, the first control point, the
            // second and the end point, so two more are read here and skipped. The bound keeps the
            // reads inside the path.
            writeNumbers({e.x, e.y}, "l");
        } else if (e.type == QPainterPath::CurveToElement && i + 2 < count) {
            const QPainterPath::Element c2 = path.elementAt(i + 1);
            const QPainterPath::Element end = path.elementAt(i + 2);
            writeNumbers({e.x, e.y, c2.x, c2.y, end.x, end.y}, "c");
            i += 2;
        }
    }
    flushIfLarge();
}

// Must be called between gs and gr: clip can only narrow the current clip, and only gr widens it
// again. The n after it is needed because clip leaves its path current.
void PsOutputDevice::writeClip(const DeviceGState &state)
{
    if (!state.hasClip)
        return;
    writePath(state.clipPath);
    buffer += state.clipPath.fillRule() == Qt::WindingFill ? "clip n\n" : "eoclip n\n";
}

// Kinds other than gray and RGB are written as CMYK through toCmyk.
void PsOutputDevice::setColor(const DeviceColor &color)
{
    if (color.kind == DeviceColorGray) {
        writeNumbers({color.components[0]}, "setgray");
    } else if (color.kind == DeviceColorRgb) {
        writeNumbers({color.components[0], color.components[1], color.components[2]}, "setrgbcolor");
    } else {
        double c = 0, m = 0, y = 0, k = 0;
        color.toCmyk(c, m, y, k);
        writeNumbers({c, m, y, k}, "setcmykcolor");
    }
}

void PsOutputDevice::fillPath(const QPainterPath &path, const DeviceGState &state, bool evenOdd)
{
    buffer += "gs\n";
    writeClip(state);
    setColor(state.fillColor);
    writePath(path);
    // The evenOdd argument decides here; the fill rule stored in the path is not consulted.
    buffer += evenOdd ? "f*\ngr\n" : "f\ngr\n";
}

void PsOutputDevice::strokePath(const QPainterPath &path, const DeviceGState &state)
{
    buffer += "gs\n";
    writeClip(state);
    setColor(state.strokeColor);
    // The path is already in page space, so the width, the dashes and the dash phase are scaled to
    // match. The miter limit is a ratio and stays as it is.
    const double scale = state.lineWidthScale();
    writeNumbers({state.lineWidth * scale}, "setlinewidth");
    buffer += QByteArray::number(state.lineCap) + " setlinecap\n";
    buffer += QByteArray::number(state.lineJoin) + " setlinejoin\n";
    writeNumbers({state.miterLimit}, "setmiterlimit");
    // Nothing is written for a solid line: dashes are set only between gs and gr, so none is left
    // over from an earlier stroke.
    if (!state.dashArray.isEmpty()) {
        buffer += '[';
        for (qsizetype i = 0; i < state.dashArray.size(); ++i) {
            if (i)
                buffer += ' ';
            buffer += formatPsNumber(state.dashArray[i] * scale);
        }
        buffer += "] " + formatPsNumber(state.dashPhase * scale) + " setdash\n";
    }
    writePath(path);
    buffer += "S\ngr\n";
}

void PsOutputDevice::showGlyphs(const GlyphRun &run, const DeviceGState &state, const QString &, int)
{
    // Mode 3 is invisible text and mode 7 only adds to the clip, so neither paints anything.
    if (state.textRenderMode == 3 || state.textRenderMode == 7)
        return;
    // Runs without outlines (Type 3 glyphs, drawn by their procedures) leave nothing to write.
    if (std::none_of(run.begin(), run.end(), [](const GlyphShape &glyph) { return !glyph.outline.isEmpty(); }))
        return;
    buffer += "gs\n";
    writeClip(state);
    setColor(state.fillColor);
    for (const GlyphShape &glyph : run) {
        if (glyph.outline.isEmpty())
            continue;
        // Glyph id 0 and glyphs that cannot be placed are written as page space outlines.
        // writePlacedGlyph adds nothing to the buffer before it is sure to succeed, so this
        // fallback never follows half a glyph.
        if (glyph.glyphId == 0 || !writePlacedGlyph(glyph)) {
            writePath(glyph.outline);
            buffer += "f\n";
        }
    }
    buffer += "gr\n";
    flushIfLarge();
}

// Writes a call such as "100 200 g1", first defining the procedure if this outline is new. False
// means the matrix cannot be inverted or a coordinate is out of range; only the scratch key has
// been changed by then.
bool PsOutputDevice::writePlacedGlyph(const GlyphShape &glyph)
{
    // The outline is taken back into glyph space through the glyph's matrix; the same glyph
    // then reads the same wherever and at whatever size it is shown.
    const PdfMatrix &m = glyph.glyphMatrix;
    const double a = m.a * 0.001, b = m.b * 0.001, c = m.c * 0.001, d = m.d * 0.001;
    const double det = a * d - b * c;
    if (!std::isfinite(det) || det == 0 || !std::isfinite(m.e) || !std::isfinite(m.f))
        return false;
    // The inverse of the 2 by 2 part. With a = d = 12, e = 100 and f = 200, the page point 106 200
    // lies 6 points right of the origin, which is 6 / 0.012 = 500 units or 50000 steps.
    const double ia = d / det, ib = -b / det, ic = -c / det, id = a / det;

    // The key is written in place: an operator byte and two coordinates per point, at most
    // one point per element besides the operators.
    QByteArray &key = glyphKey;
    const QPainterPath &path = glyph.outline;
    const int count = path.elementCount();
    // Nine bytes an element is enough: a curve takes 1 + 3 * 8 = 25 bytes for its three elements,
    // which have 27. The unused tail is cut off below.
    key.resize(qsizetype(count) * (1 + 2 * sizeof(qint32)));
    // data() detaches the scratch key if it still shares its bytes with a key stored in
    // glyphProcs, so writing here leaves the stored one unchanged.
    char *out = key.data();
    auto add = [&](const QPainterPath::Element &e) {
        const double x = e.x - m.e, y = e.y - m.f;
        const double gx = (ia * x + ic * y) * kGlyphSteps, gy = (ib * x + id * y) * kGlyphSteps;
        // The negated form also turns away NaN. It has to precede the casts, which are undefined
        // for values a qint32 cannot hold.
        if (!(std::abs(gx) < kGlyphLimit * kGlyphSteps && std::abs(gy) < kGlyphLimit * kGlyphSteps))
            return false;
        // Rounded half away from zero by truncation, without a library call.
        const qint32 q[2] = {qint32(gx < 0 ? gx - 0.5 : gx + 0.5), qint32(gy < 0 ? gy - 0.5 : gy + 0.5)};
        // The operator bytes leave the numbers unaligned in the key, hence memcpy here and when
        // they are read back.
        std::memcpy(out, q, sizeof q);
        out += sizeof q;
        return true;
    };
    for (int i = 0; i < count; ++i) {
        const QPainterPath::Element &e = path.elementAt(i);
        if (e.type == QPainterPath::CurveToElement && i + 2 < count) {
            *out++ = 'c';
            if (!add(e) || !add(path.elementAt(i + 1)) || !add(path.elementAt(i + 2)))
                return false;
            i += 2;
        } else if (e.type == QPainterPath::MoveToElement || e.type == QPainterPath::LineToElement) {
            *out++ = e.type == QPainterPath::MoveToElement ? 'm' : 'l';
            if (!add(e))
                return false;
        }
    }
    key.truncate(out - key.constData());

    auto known = glyphProcs.constFind(key);
    if (known == glyphProcs.constEnd()) {
        // Procedures are numbered from 1 in order of first use. The size gives a fresh number only
        // as long as entries are never removed from glyphProcs.
        known = glyphProcs.insert(key, int(glyphProcs.size()) + 1);
        QByteArray &out = glyphDefinitions;
        out += "/g" + QByteArray::number(*known) + " { GB\n";
        // The definition is read back from the key, not from the outline, so it holds exactly the
        // rounded coordinates that later uses are compared by.
        const char *p = key.constData();
        const char *end = p + key.size();
        while (p < end) {
            const char op = *p++;
            const int points = op == 'c' ? 3 : 1;
            for (int k = 0; k < points; ++k) {
                qint32 q[2];
                std::memcpy(q, p, sizeof q);
                p += sizeof q;
                appendGlyphNumber(out, q[0]);
                out += ' ';
                appendGlyphNumber(out, q[1]);
                out += ' ';
            }
            out += op;
            out += '\n';
        }
        out += "GE } def\n";
    }
    // Tm is an array whose contents gr does not restore, so a matrix set in one run still holds in
    // the next one on the page. T is therefore written only when a, b, c or d changes; e and f go
    // with each call.
    if (!glyphUnitSet || glyphUnit.a != m.a || glyphUnit.b != m.b || glyphUnit.c != m.c || glyphUnit.d != m.d) {
        writeNumbers({m.a, m.b, m.c, m.d}, "T");
        glyphUnit = m;
        glyphUnitSet = true;
    }
    appendPsNumber(buffer, m.e);
    buffer += ' ';
    appendPsNumber(buffer, m.f);
    buffer += " g" + QByteArray::number(*known) + '\n';
    return true;
}

// Can be called repeatedly, row by row: hexColumn carries the position in the line from one call
// to the next.
void PsOutputDevice::appendHex(const uchar *data, qsizetype size)
{
    if (size <= 0)
        return;
    // Two digits a byte plus a line feed after every 38 bytes, written in place.
    const qsizetype digits = size * 2;
    // With hexColumn at 70 and 10 bytes to add, (70 + 20) / 76 gives one line feed. The count must
    // match the loop exactly, because the buffer is grown once and then filled through a raw
    // pointer.
    const qsizetype breaks = (hexColumn + digits) / kHexLineDigits;
    const qsizetype start = buffer.size();
    buffer.resize(start + digits + breaks);
    char *out = buffer.data() + start;
    for (qsizetype i = 0; i < size; ++i) {
        const uchar byte = data[i];
        *out++ = kHexDigits[byte >> 4];
        *out++ = kHexDigits[byte & 15];
        hexColumn += 2;
        if (hexColumn == kHexLineDigits) {
            *out++ = '\n';
            hexColumn = 0;
        }
    }
}

void PsOutputDevice::endHex()
{
    // A full line has already ended with its line feed, so only a partial one needs it. The ">"
    // marks the end of the data for ASCIIHexDecode.
    if (hexColumn)
        buffer += '\n';
    hexColumn = 0;
    buffer += ">\n";
    flushIfLarge();
}

void PsOutputDevice::writeHexData(const QByteArray &data)
{
    hexColumn = 0;
    appendHex(reinterpret_cast<const uchar *>(data.constData()), data.size());
    endHex();
}

void PsOutputDevice::drawImage(const QImage &image, const PdfMatrix &m, const DeviceGState &state, bool stencil)
{
    // Returns before gs is written, so a null image leaves no trace in the output.
    if (image.isNull())
        return;
    buffer += "gs\n";
    writeClip(state);
    buffer += '[' + formatPsNumber(m.a) + ' ' + formatPsNumber(m.b) + ' ' + formatPsNumber(m.c) + ' '
              + formatPsNumber(m.d) + ' ' + formatPsNumber(m.e) + ' ' + formatPsNumber(m.f) + "] concat\n";
    const QByteArray w = QByteArray::number(image.width());
    const QByteArray h = QByteArray::number(image.height());
    // Maps the unit square to samples with the rows running downward: y = 1 gives row 0 and y = 0
    // gives row h.
    const QByteArray matrixLine = "/ImageMatrix [" + w + " 0 0 -" + h + " 0 " + h + "]\n";
    QImage samples;
    qsizetype rowBytes = 0;
    const char *op = nullptr;
    if (stencil) {
        setColor(state.fillColor);
        buffer += "<< /ImageType 1 /Width " + w + " /Height " + h + " /BitsPerComponent 1 /Decode [0 1]\n";
        samples = image.format() == QImage::Format_Mono ? image : image.convertToFormat(QImage::Format_Mono);
        // Rows of one-bit samples are padded to whole bytes: 10 pixels take 2 bytes.
        rowBytes = (qsizetype(image.width()) + 7) / 8;
        op = " >> imagemask\n";
    } else {
        samples = image.format() == QImage::Format_RGB888 ? image : image.convertToFormat(QImage::Format_RGB888);
        buffer += "/DeviceRGB setcolorspace\n";
        buffer += "<< /ImageType 1 /Width " + w + " /Height " + h + " /BitsPerComponent 8 /Decode [0 1 0 1 0 1]\n";
        rowBytes = qsizetype(image.width()) * 3;
        op = " >> image\n";
    }
    buffer += matrixLine;
    writeImageData(samples, rowBytes, op);
    buffer += "gr\n";
}

// op closes the image dictionary and runs the operator. The samples must come directly behind it,
// because the operator reads them from the program file itself.
void PsOutputDevice::writeImageData(const QImage &samples, qsizetype rowBytes, const char *op)
{
    // The samples go as the shortest of three forms: hexadecimal digits (small images, where
    // the filter names cost more than they save), ASCII85, or LZW codes in ASCII85.
    const qsizetype size = samples.isNull() ? 0 : rowBytes * samples.height();
    // Two digits a byte, the line feeds and the end mark. 62 bytes give 124 + 1 + 2 = 127 and go
    // as hexadecimal, while 63 give 129 and do not. A null image has size 0 and also ends here.
    const qsizetype hexLength = 2 * size + size / (kHexLineDigits / 2) + 2;
    if (hexLength < 128) {
        buffer += "/DataSource currentfile /ASCIIHexDecode filter";
        buffer += op;
        hexColumn = 0;
        for (int y = 0; y < samples.height(); ++y)
            appendHex(samples.constScanLine(y), rowBytes);
        endHex();
        return;
    }
    QByteArray raw;
    const uchar *data = samples.constBits();
    // QImage pads its rows to four bytes, so 5 RGB pixels take 16 bytes instead of 15. The padding
    // is removed because the decoder expects the rows without gaps. raw is declared outside this
    // block because data may point into it until the end.
    if (samples.bytesPerLine() != rowBytes) {
        raw.resize(size);
        for (int y = 0; y < samples.height(); ++y)
            std::memcpy(raw.data() + y * rowBytes, samples.constScanLine(y), size_t(rowBytes));
        data = reinterpret_cast<const uchar *>(raw.constData());
    }
    const QByteArray lzw = encodeLzw(data, size, size - 1);
    // A null result means there are no LZW codes to use, and the samples then go out as plain
    // ASCII85.
    if (!lzw.isNull()) {
        buffer += "/DataSource currentfile /ASCII85Decode filter /LZWDecode filter";
        buffer += op;
        appendAscii85(buffer, reinterpret_cast<const uchar *>(lzw.constData()), lzw.size());
    } else {
        buffer += "/DataSource currentfile /ASCII85Decode filter";
        buffer += op;
        appendAscii85(buffer, data, size);
    }
    flushIfLarge();
}

} // namespace teskpdf
