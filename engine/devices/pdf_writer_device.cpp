#include "engine/devices/pdf_writer_device.h"

#include "engine/context/engine_context.h"
#include "engine/cos/cos_format.h"
#include "engine/cos/flate_stream.h"
#include "engine/cos/pdf_exception.h"
#include "engine/pdf/pdf_content.h"
#include "engine/pdf/pdf_engine.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QImage>
#include <QLocale>
#include <QTransform>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace teskpdf {

namespace {

// Alphas this close to 1 are written opaque: no graphics state for a difference nobody sees.
constexpr double kOpaqueAlpha = 0.998;

bool clipsEverything(const DeviceGState &state)
{
    return state.hasClip && state.clipPath.isEmpty();
}

// What the option fillrule=evenodd or =winding does, without an option list per painted
// shape; outside a content the rule in force stays.
void setFillRule(PdfEngine &engine, bool evenOdd)
{
    try {
        engine.setFillRule(evenOdd);
    } catch (const PdfException &) {
    }
}

} // namespace

QString optionNumber(double value)
{
    return QString::number(value, 'g', QLocale::FloatingPointShortest);
}

PdfWriterDevice::~PdfWriterDevice() = default;

std::int64_t PdfWriterDevice::heldPageBytes() const
{
    return engine ? engine->openContentBytes() : 0;
}

void PdfWriterDevice::beginPage(int, double width, double height, int rotate, const PageBoxes &boxes)
{
    closeGlyphShow();
    static const std::pair<const char *, const char *> kBoxes[] = {{"CropBox", "cropbox"},
                                                                   {"TrimBox", "trimbox"},
                                                                   {"BleedBox", "bleedbox"},
                                                                   {"ArtBox", "artbox"},
                                                                   {"MediaBox", "mediabox"}};
    QString options;
    for (const auto &[name, option] : kBoxes) {
        const auto it = boxes.constFind(QByteArray(name));
        if (it == boxes.cend() || it->size() != 4)
            continue;
        options += QStringLiteral("%1={%2 %3 %4 %5} ")
                       .arg(QLatin1String(option), optionNumber(it->at(0)), optionNumber(it->at(1)),
                            optionNumber(it->at(2)), optionNumber(it->at(3)));
    }
    if (rotate != 0)
        options += QStringLiteral("rotate=%1 ").arg(rotate);
    engine->begin_page_ext(width, height, options);
}

void PdfWriterDevice::setPageRotation(int degrees)
{
    endPageOptions = QStringLiteral("rotate=%1").arg(degrees);
}

void PdfWriterDevice::endPage()
{
    closeGlyphShow();
    const QString options = endPageOptions;
    endPageOptions.clear();
    engine->end_page_ext(options);
}

void PdfWriterDevice::addPath(const QPainterPath &path)
{
    engine->appendPath(path);
}

void PdfWriterDevice::applyGraphicsState(const DeviceGState &state, bool stroke)
{
    engine->save();
    if (state.hasClip) {
        setFillRule(*engine, state.clipPath.fillRule() != Qt::WindingFill);
        addPath(state.clipPath);
        engine->clip();
    }

    const DeviceColor &color = stroke ? state.strokeColor : state.fillColor;
    const bool fill = !stroke;
    bool done = false;
    switch (color.kind) {
    case DeviceColorGray:
        engine->setDeviceColor(fill, PdfColor::Gray, color.components[0], 0, 0, 0);
        done = true;
        break;
    case DeviceColorRgb:
        engine->setDeviceColor(fill, PdfColor::Rgb, color.components[0], color.components[1], color.components[2], 0);
        done = true;
        break;
    case DeviceColorSpot:
        if (color.name.isEmpty())
            break;
        try {
            auto it = spotHandles.constFind(color.name);
            int handle;
            if (it == spotHandles.cend()) {
                // A new spot colour takes the current fill colour as its alternate.
                const auto &alt = color.alternateCmyk;
                engine->setDeviceColor(true, PdfColor::Cmyk, alt[0], alt[1], alt[2], alt[3]);
                handle = engine->spotColorIndex(QString::fromLatin1(color.name));
                spotHandles.insert(color.name, handle);
            } else {
                handle = *it;
            }
            engine->setcolor(stroke ? QStringLiteral("stroke") : QStringLiteral("fill"), QStringLiteral("spot"), handle,
                             color.components[0], 0, 0);
            done = true;
        } catch (const PdfException &) {
        }
        break;
    default: break;
    }
    if (!done) {
        double c = 0, m = 0, y = 0, k = 0;
        color.toCmyk(c, m, y, k);
        engine->setDeviceColor(fill, PdfColor::Cmyk, c, m, y, k);
    }

    const double alpha = stroke ? state.strokeAlpha : state.fillAlpha;
    if (alpha < kOpaqueAlpha) {
        try {
            const QString a = optionNumber(alpha);
            engine->set_gstate(engine->create_gstate(QStringLiteral("opacityfill=%1 opacitystroke=%2").arg(a, a)));
        } catch (const PdfException &) {
        }
    }

    if (!stroke)
        return;
    const double s = state.lineWidthScale();
    engine->setlinewidth(std::max(state.lineWidth * s, 0.01));
    try {
        engine->setLineStyle(state.lineCap, state.lineJoin, std::max(state.miterLimit, 1.0));
        if (!state.dashArray.isEmpty()) {
            QList<double> dashes;
            dashes.reserve(state.dashArray.size());
            for (const double entry : state.dashArray)
                dashes.append(std::max(entry * s, 0.01));
            engine->setDash(dashes, state.dashPhase * s);
        }
    } catch (const PdfException &) {
    }
}

void PdfWriterDevice::fillPath(const QPainterPath &path, const DeviceGState &state, bool evenOdd)
{
    closeGlyphShow();
    if (clipsEverything(state) || path.isEmpty())
        return;
    applyGraphicsState(state, false);
    setFillRule(*engine, evenOdd);
    addPath(path);
    engine->fill();
    engine->restore();
}

void PdfWriterDevice::strokePath(const QPainterPath &path, const DeviceGState &state)
{
    closeGlyphShow();
    if (clipsEverything(state) || path.isEmpty())
        return;
    applyGraphicsState(state, true);
    addPath(path);
    engine->stroke();
    engine->restore();
}

int PdfWriterDevice::glyphForm(quint64 key, const QPainterPath &outline)
{
    // The slot from the key's bits mixed (keys may differ in their high bits alone).
    RecentGlyphForm &recent = recentGlyphForms[((key * 0x9E3779B97F4A7C15ull) >> 54) % kRecentGlyphForms];
    if (recent.key == key)
        return recent.form;
    const auto found = glyphForms.constFind(key);
    if (found != glyphForms.cend()) {
        recent = {key, *found};
        return *found;
    }
    // The box holds the outline with a wide margin: a renderer clips the form to its box, and
    // the clip's edge then lies in no pixel the glyph touches, at any size it is drawn.
    const QRectF r = outline.controlPointRect();
    const double margin = std::max(std::max(r.width(), r.height()), 1000.0) / 2;
    int form = -1;
    bool open = false;
    try {
        engine->beginFormXObject(r.left() - margin, r.top() - margin, r.right() + margin, r.bottom() + margin);
        open = true;
        // No colour in the form: it paints in the fill colour in force where it is drawn.
        setFillRule(*engine, false);
        addPath(outline);
        engine->fill();
        open = false;
        form = engine->endFormXObject();
    } catch (const PdfException &) {
        if (open) {
            try {
                engine->endFormXObject();
            } catch (const PdfException &) {
            }
        }
        form = -1;
    }
    glyphForms.insert(key, form);
    recent = {key, form};
    return form;
}

namespace {

// A number of a glyph's size with ten decimals, trailing zeros and a bare point left out;
// `out` has room for 24 characters. Sizes of whole ten-thousandths (0.01 for a 10-point glyph
// of a 1000-unit font) are written from their integer, which gives the same text.
char *writeGlyphSize(double v, char *out)
{
    const double scaled = v * 10000;
    if (std::fabs(v) < 1e5 && scaled == std::nearbyint(scaled)) {
        // |v - n / 10000| is below 3e-11 here, so ten decimals round to n's own digits.
        auto n = static_cast<std::int64_t>(scaled);
        // A minus zero keeps its sign, as the decimals' text has it.
        if (std::signbit(v)) {
            *out++ = '-';
            n = -n;
        }
        char digits[24];
        char *const end = std::to_chars(digits, digits + sizeof digits, n).ptr;
        const std::ptrdiff_t count = end - digits;
        const std::ptrdiff_t whole = count - 4;
        if (whole > 0) {
            std::memcpy(out, digits, std::size_t(whole));
            out += whole;
        } else {
            *out++ = '0';
        }
        // The four decimals, zeros in front where the integer is shorter; trailing zeros go.
        char decimals[4];
        for (int i = 0; i < 4; ++i) {
            const std::ptrdiff_t at = whole + i;
            decimals[i] = at >= 0 ? digits[at] : '0';
        }
        int kept = 4;
        while (kept > 0 && decimals[kept - 1] == '0')
            --kept;
        if (kept > 0) {
            *out++ = '.';
            std::memcpy(out, decimals, std::size_t(kept));
            out += kept;
        }
        return out;
    }
    char *const start = out;
    out = std::to_chars(out, start + 24, v, std::chars_format::fixed, 10).ptr;
    while (out[-1] == '0')
        --out;
    if (out[-1] == '.')
        --out;
    return out;
}

// The matrix as a "cm" line; its first four numbers, the glyph's size, with more decimals than
// page positions need (a 10-point glyph is 0.01 of its glyph space).
void writeGlyphMatrix(PdfContent &content, const PdfMatrix &m)
{
    const double size[] = {m.a, m.b, m.c, m.d};
    for (const double v : size) {
        if (!(std::fabs(v) < 1e9)) {
            content.writeOp({m.a, m.b, m.c, m.d, m.e, m.f}, "cm");
            return;
        }
    }
    char line[4 * 24 + 2 * (kMaxNumberChars + 1) + 3];
    char *out = line;
    for (const double v : size) {
        out = writeGlyphSize(v, out);
        *out++ = ' ';
    }
    for (const double v : {m.e, m.f}) {
        out = writeNumber(v, out);
        *out++ = ' ';
    }
    std::memcpy(out, "cm", 2);
    out += 2;
    content.writeOp(QByteArrayView(line, out - line));
}

} // namespace

bool PdfWriterDevice::OpenGlyphShow::fillsAs(const DeviceGState &state) const
{
    if (state.hasClip != hasClip || state.fillAlpha != fillAlpha)
        return false;
    if (hasClip) {
        // Compared exactly (QPainterPath's == allows a little), which costs less than writing
        // the clip again.
        const QPainterPath &other = state.clipPath;
        const int count = clip.elementCount();
        if (other.elementCount() != count || other.fillRule() != clip.fillRule())
            return false;
        for (int i = 0; i < count; ++i) {
            const QPainterPath::Element a = clip.elementAt(i);
            const QPainterPath::Element b = other.elementAt(i);
            if (a.type != b.type || a.x != b.x || a.y != b.y)
                return false;
        }
    }
    const DeviceColor &c = state.fillColor;
    return c.kind == colorKind && (c.kind == DeviceColorGray || c.kind == DeviceColorRgb || c.kind == DeviceColorCmyk)
           && c.components == color;
}

void PdfWriterDevice::closeGlyphShow()
{
    if (!glyphShow.open)
        return;
    glyphShow.open = false;
    glyphShow.clip = QPainterPath();
    if (glyphShow.chained)
        engine->restore();
    engine->restore();
}

void PdfWriterDevice::showGlyphs(const GlyphRun &run, const DeviceGState &state, const QString &, int)
{
    if (state.textRenderMode == 3 || state.textRenderMode == 7 || clipsEverything(state))
        return;
    // Keyed glyphs are forms drawn one after the other under one saved state: the first under
    // its whole matrix, each next one moved from the one before by a translation in glyph
    // space (mostly the advance, a short whole number), while the glyphs keep their size and
    // direction. The lines of a chain are gathered and go into the content together.
    //
    // The state and the chain stay open after the show (closeGlyphShow ends them before
    // anything else is drawn): a next show with the same fill state goes on from there, and
    // on the same baseline it goes on with the chain.
    const bool goesOn = glyphShow.open && glyphShow.content == &engine->currentContent() && glyphShow.fillsAs(state);
    bool chained = false;
    PdfMatrix chain; // the glyph matrix as the chain's translations have made it
    if (goesOn) {
        chained = glyphShow.chained;
        chain = glyphShow.chain;
        glyphShow.open = false;
    } else {
        closeGlyphShow();
        applyGraphicsState(state, false);
    }
    // The first step of a chain from an earlier show: taken only along the baseline.
    bool fromEarlierShow = chained;
    std::string &lines = glyphLines;
    lines.clear();
    const auto writeLines = [&] {
        if (lines.empty())
            return;
        lines.pop_back(); // the content puts the last line feed
        engine->writeFormLines(QByteArrayView(lines.data(), qsizetype(lines.size())));
        lines.clear();
    };
    const auto addDo = [&](int form) {
        const QByteArray &name = engine->formResourceName(form);
        lines += '/';
        lines.append(name.constData(), std::size_t(name.size()));
        lines.append(" Do\n", 4);
    };
    try {
        // Outlines filled here are nonzero paths, whatever rule the clip was set with.
        setFillRule(*engine, false);
        for (const GlyphShape &glyph : run) {
            if (glyph.outline.isEmpty())
                continue;
            const PdfMatrix &m = glyph.glyphMatrix;
            const int form = glyph.outlineKey != 0 ? glyphForm(glyph.outlineKey, glyph.outline) : -1;
            if (form >= 0) {
                const double det = m.a * m.d - m.b * m.c;
                const bool sameShape = chained && m.a == chain.a && m.b == chain.b && m.c == chain.c && m.d == chain.d;
                if (sameShape && std::isfinite(det) && det != 0) {
                    // The translation (dx, dy) with a b c d times it = the step between the origins.
                    const double ex = m.e - chain.e;
                    const double ey = m.f - chain.f;
                    double dx = (m.d * ex - m.c * ey) / det;
                    double dy = (m.a * ey - m.b * ex) / det;
                    // The step as it is read back moves the chain, so rounding never adds up.
                    char line[2 * kMaxNumberChars + 16];
                    std::memcpy(line, "1 0 0 1 ", 8);
                    char *out = writeNumber(dx, line + 8, &dx);
                    *out++ = ' ';
                    out = writeNumber(dy, out, &dy);
                    // A new line starts a chain of its own, so that a chain's steps stay on one line.
                    if (!fromEarlierShow || dy == 0) {
                        fromEarlierShow = false;
                        std::memcpy(out, " cm\n", 4);
                        out += 4;
                        chain.e += m.a * dx + m.c * dy;
                        chain.f += m.b * dx + m.d * dy;
                        lines.append(line, std::size_t(out - line));
                        addDo(form);
                        continue;
                    }
                }
                fromEarlierShow = false;
                writeLines();
                if (chained)
                    engine->restore();
                engine->save();
                writeGlyphMatrix(engine->currentContent(), m);
                chain = m;
                chained = true;
                addDo(form);
                continue;
            }
            fromEarlierShow = false;
            writeLines();
            if (chained) {
                engine->restore();
                chained = false;
            }
            addPath(glyph.outlineKey != 0 ? QTransform(m.a, m.b, m.c, m.d, m.e, m.f).map(glyph.outline)
                                          : glyph.outline);
            engine->fill();
        }
        writeLines();
    } catch (const PdfException &) {
        // What was gathered before the failure goes out, as it would have line by line.
        try {
            writeLines();
        } catch (const PdfException &) {
        }
        throw;
    }
    glyphShow.open = true;
    glyphShow.content = &engine->currentContent();
    glyphShow.hasClip = state.hasClip;
    glyphShow.clip = state.hasClip ? state.clipPath : QPainterPath();
    glyphShow.fillAlpha = state.fillAlpha;
    glyphShow.colorKind = state.fillColor.kind;
    glyphShow.color = state.fillColor.components;
    glyphShow.chained = chained;
    glyphShow.chain = chain;
}

bool PdfWriterDevice::beginPatternCell(double x1, double y1, double x2, double y2)
{
    closeGlyphShow();
    try {
        engine->beginFormXObject(x1, y1, x2, y2);
    } catch (const PdfException &) {
        return false;
    }
    return true;
}

int PdfWriterDevice::endPatternCell()
{
    closeGlyphShow();
    return engine->endFormXObject();
}

void PdfWriterDevice::placePatternCells(int cell, const PdfMatrix &cellToPage, const QList<QPointF> &offsets,
                                        const QPainterPath &area, const DeviceGState &state)
{
    closeGlyphShow();
    if (cell < 0 || offsets.isEmpty() || area.isEmpty() || clipsEverything(state))
        return;
    engine->save();
    if (state.hasClip) {
        setFillRule(*engine, state.clipPath.fillRule() != Qt::WindingFill);
        addPath(state.clipPath);
        engine->clip();
    }
    setFillRule(*engine, area.fillRule() != Qt::WindingFill);
    addPath(area);
    engine->clip();
    engine->concat(cellToPage.a, cellToPage.b, cellToPage.c, cellToPage.d, cellToPage.e, cellToPage.f);
    for (const QPointF &offset : offsets)
        engine->placeFormXObject(cell, PdfMatrix{1, 0, 0, 1, offset.x(), offset.y()});
    engine->restore();
}

void PdfWriterDevice::placeImage(const QByteArray &data, const QString &imageType, const QString &options,
                                 const PdfMatrix &matrix, const DeviceGState &state)
{
    ++imageCounter;
    const QString name = QStringLiteral("/psinterp/img%1").arg(imageCounter);
    placeLoadedImage(
        [&] {
            engine->create_pvf(name, data, QString());
            return engine->load_image(imageType, name, QStringLiteral("errorpolicy=exception ") + options);
        },
        matrix, state);
    // No virtual file is left behind, whether the image went out or not.
    engine->delete_pvf(name);
}

void PdfWriterDevice::placeLoadedImage(const std::function<int()> &load, const PdfMatrix &matrix,
                                       const DeviceGState &state)
{
    closeGlyphShow();
    bool saved = false;
    try {
        const int handle = load();
        engine->save();
        saved = true;
        if (state.hasClip) {
            setFillRule(*engine, state.clipPath.fillRule() != Qt::WindingFill);
            addPath(state.clipPath);
            engine->clip();
        }
        engine->concat(matrix.a, matrix.b, matrix.c, matrix.d, matrix.e, matrix.f);
        engine->fit_image(handle, 0, 0, QStringLiteral("boxsize={1 1} fitmethod=entire"));
        engine->restore();
        saved = false;
        engine->close_image(handle);
    } catch (const PdfException &error) {
        logMessage(QStringLiteral("PSEngine WARNING: image write failed: ") + error.message);
        // Leave no clip or matrix of the failed image behind.
        if (saved) {
            try {
                engine->restore();
            } catch (const PdfException &) {
            }
        }
    }
}

void PdfWriterDevice::drawImage(const QImage &source, const PdfMatrix &matrix, const DeviceGState &state, bool stencil)
{
    closeGlyphShow();
    if (source.isNull() || clipsEverything(state))
        return;
    QImage image = source;
    if (stencil) {
        const QRgb fill = state.fillColor.toQColor().rgb() | 0xff000000u;
        QImage mask(source.size(), QImage::Format_ARGB32);
        const QImage bits = source.format() == QImage::Format_Mono ? source
                                                                   : source.convertToFormat(QImage::Format_Mono);
        for (int y = 0; y < bits.height(); ++y) {
            const uchar *row = bits.constScanLine(y);
            QRgb *out = reinterpret_cast<QRgb *>(mask.scanLine(y));
            for (int x = 0; x < bits.width(); ++x)
                out[x] = (row[x >> 3] >> (7 - (x & 7))) & 1 ? 0u : fill;
        }
        image = mask;
    }
    if (image.hasAlphaChannel()) {
        const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
        bool translucent = false;
        for (int y = 0; y < argb.height() && !translucent; ++y) {
            const QRgb *row = reinterpret_cast<const QRgb *>(argb.constScanLine(y));
            for (int x = 0; x < argb.width(); ++x)
                if (qAlpha(row[x]) != 255) {
                    translucent = true;
                    break;
                }
        }
        if (translucent) {
            QByteArray png;
            QBuffer buffer(&png);
            buffer.open(QIODevice::WriteOnly);
            argb.save(&buffer, "PNG");
            placeImage(png, QStringLiteral("png"), QString(), matrix, state);
            return;
        }
    }
    const bool gray = image.format() == QImage::Format_Grayscale8 || image.isGrayscale();
    const QImage samples = image.convertToFormat(gray ? QImage::Format_Grayscale8 : QImage::Format_RGB888);
    const int components = gray ? 1 : 3;
    const qsizetype rowBytes = qsizetype(samples.width()) * components;
    QByteArray data;
    data.reserve(rowBytes * samples.height());
    for (int y = 0; y < samples.height(); ++y)
        data.append(reinterpret_cast<const char *>(samples.constScanLine(y)), rowBytes);
    placeImage(data, QStringLiteral("raw"),
               QStringLiteral("width=%1 height=%2 components=%3 bpc=8")
                   .arg(samples.width())
                   .arg(samples.height())
                   .arg(components),
               matrix, state);
}

namespace {

bool isJpeg(const QByteArray &data)
{
    return data.size() > 4 && static_cast<unsigned char>(data[0]) == 0xFF
           && static_cast<unsigned char>(data[1]) == 0xD8;
}

// An image whose rows are deflated as they come and written as drawImage (colours) or
// drawCmykImage (CMYK samples) would write the whole image: gray samples while every pixel so
// far is gray, RGB from the first one that is not (the gray rows before it are replayed as
// RGB), CMYK bytes as they are.
class WriterImageSink final : public ImageRowSink {
public:
    WriterImageSink(PdfWriterDevice &device, const SampledImageInfo &info)
        : m_device(device), m_width(info.width), m_height(info.height), m_cmyk(info.cmyk && info.jpeg.isEmpty()),
          m_jpeg(isJpeg(info.jpeg) ? info.jpeg : QByteArray()),
          m_stream(device.engine->compressionLevel(), device.engine->fastDeflate())
    {
    }

    bool wantsRows() const override { return m_jpeg.isEmpty(); }

    // Each row is converted straight into the stream's room for it.
    void addRow(const QRgb *colors, const unsigned char *cmyk) override
    {
        if (m_rows >= m_height)
            return;
        ++m_rows;
        const std::size_t width = std::size_t(m_width);
        if (m_cmyk) {
            std::memcpy(m_stream.room(width * 4), cmyk, width * 4);
            m_stream.commit(width * 4);
            return;
        }
        if (m_gray && m_rows == 1 && !isGray(colors)) {
            // A colour image from its first row on: no gray stream is begun.
            m_gray = false;
        } else if (m_gray) {
            unsigned char *gray = m_stream.room(width);
            std::size_t x = 0;
            for (; x < width; ++x) {
                if (!isGray(colors[x]))
                    break;
                gray[x] = static_cast<unsigned char>(qRed(colors[x]));
            }
            if (x == width) {
                m_stream.commit(width);
                return;
            }
            becomeRgb();
        }
        unsigned char *rgb = m_stream.room(width * 3);
        for (std::size_t x = 0; x < width; ++x) {
            rgb[x * 3] = static_cast<unsigned char>(qRed(colors[x]));
            rgb[x * 3 + 1] = static_cast<unsigned char>(qGreen(colors[x]));
            rgb[x * 3 + 2] = static_cast<unsigned char>(qBlue(colors[x]));
        }
        m_stream.commit(width * 3);
    }

    void finish(const PdfMatrix &imageToPage, const DeviceGState &state) override
    {
        if (state.hasClip && state.clipPath.isEmpty())
            return;
        if (!m_jpeg.isEmpty()) {
            m_device.placeImage(m_jpeg, QStringLiteral("jpeg"), QString(), imageToPage, state);
            return;
        }
        // Rows that never came are zeros, as in an image drawn whole.
        const int components = m_cmyk ? 4 : m_gray ? 1 : 3;
        const std::size_t rowBytes = std::size_t(m_width) * std::size_t(components);
        for (; m_rows < m_height; ++m_rows) {
            std::memset(m_stream.room(rowBytes), 0, rowBytes);
            m_stream.commit(rowBytes);
        }
        bool deflated = false;
        QByteArray samples = m_stream.take(&deflated);
        ++m_device.imageCounter;
        PdfEngine *engine = m_device.engine;
        m_device.placeLoadedImage(
            [&] { return engine->loadSampledImage(m_width, m_height, components, std::move(samples), deflated); },
            imageToPage, state);
    }

private:
    static bool isGray(QRgb pixel) { return qRed(pixel) == qGreen(pixel) && qRed(pixel) == qBlue(pixel); }
    bool isGray(const QRgb *colors) const
    {
        return std::all_of(colors, colors + m_width, [](QRgb p) { return isGray(p); });
    }

    // The first pixel that is not gray came: the gray rows so far go to a new stream as RGB,
    // row by row as they came.
    void becomeRgb()
    {
        m_gray = false;
        FlateStream rgb(m_device.engine->compressionLevel(), m_device.engine->fastDeflate());
        const std::size_t width = std::size_t(m_width);
        std::size_t inRow = 0;
        unsigned char *triples = nullptr;
        m_stream.replay([&](const unsigned char *bytes, std::size_t n) {
            while (n > 0) {
                if (inRow == 0)
                    triples = rgb.room(width * 3);
                const std::size_t take = std::min(n, width - inRow);
                for (std::size_t i = 0; i < take; ++i)
                    triples[(inRow + i) * 3] = triples[(inRow + i) * 3 + 1] = triples[(inRow + i) * 3 + 2] = bytes[i];
                inRow += take;
                bytes += take;
                n -= take;
                if (inRow == width) {
                    rgb.commit(width * 3);
                    inRow = 0;
                }
            }
        });
        m_stream = std::move(rgb);
    }

    PdfWriterDevice &m_device;
    const int m_width;
    const int m_height;
    const bool m_cmyk;
    const QByteArray m_jpeg;
    FlateStream m_stream;
    int m_rows = 0;
    bool m_gray = true;
};

} // namespace

std::unique_ptr<ImageRowSink> PdfWriterDevice::beginImageRows(const SampledImageInfo &info)
{
    return std::make_unique<WriterImageSink>(*this, info);
}

void PdfWriterDevice::drawJpegImage(const QByteArray &jpeg, const QImage &image, const PdfMatrix &matrix,
                                    const DeviceGState &state)
{
    if (clipsEverything(state))
        return;
    if (jpeg.size() > 4 && static_cast<unsigned char>(jpeg[0]) == 0xFF && static_cast<unsigned char>(jpeg[1]) == 0xD8)
        placeImage(jpeg, QStringLiteral("jpeg"), QString(), matrix, state);
    else
        drawImage(image, matrix, state, false);
}

void PdfWriterDevice::drawCmykImage(const QByteArray &samples, int width, int height, const QImage &image,
                                    const PdfMatrix &matrix, const DeviceGState &state)
{
    if (clipsEverything(state))
        return;
    if (width < 1 || height < 1 || samples.size() < qint64(width) * height * 4) {
        drawImage(image, matrix, state, false);
        return;
    }
    placeImage(samples, QStringLiteral("raw"),
               QStringLiteral("width=%1 height=%2 components=4 bpc=8").arg(width).arg(height), matrix, state);
}

bool PdfWriterDevice::fillShading(const DeviceShading &shading, const QPainterPath &area, const DeviceGState &state)
{
    closeGlyphShow();
    if (shading.stops.size() < 2 || shading.stops.first().color.kind > DeviceColorCmyk)
        return false;
    const int kind = shading.stops.first().color.kind;
    QString stops;
    for (const ShadingStop &stop : shading.stops) {
        if (stop.color.kind != kind)
            return false;
        stops += optionNumber(stop.t) + QStringLiteral(" {");
        const auto &v = stop.color.components;
        if (kind == DeviceColorGray) {
            stops += QStringLiteral("gray %1").arg(optionNumber(v[0]));
        } else if (kind == DeviceColorRgb) {
            stops += QStringLiteral("rgb %1 %2 %3").arg(optionNumber(v[0]), optionNumber(v[1]), optionNumber(v[2]));
        } else {
            double c = 0, m = 0, y = 0, k = 0;
            stop.color.toCmyk(c, m, y, k);
            stops += QStringLiteral("cmyk %1 %2 %3 %4")
                         .arg(optionNumber(c), optionNumber(m), optionNumber(y), optionNumber(k));
        }
        stops += QStringLiteral("} ");
    }
    if (clipsEverything(state) || area.isEmpty())
        return true;
    stops.chop(1);
    QString options = QStringLiteral("stopcolors={%1} extend0=%2 extend1=%3")
                          .arg(stops, shading.extend0 ? QStringLiteral("true") : QStringLiteral("false"),
                               shading.extend1 ? QStringLiteral("true") : QStringLiteral("false"));
    const auto &co = shading.coords;
    int handle;
    try {
        if (shading.type == 2) {
            handle = engine->shading(QStringLiteral("axial"), co[0], co[1], co[2], co[3], 0, 0, 0, 0, options);
        } else {
            options += QStringLiteral(" r0=%1 r1=%2").arg(optionNumber(co[2]), optionNumber(co[5]));
            handle = engine->shading(QStringLiteral("radial"), co[0], co[1], co[3], co[4], 0, 0, 0, 0, options);
        }
    } catch (const PdfException &) {
        return false;
    }
    engine->save();
    setFillRule(*engine, area.fillRule() != Qt::WindingFill);
    addPath(area);
    engine->clip();
    if (state.fillAlpha < kOpaqueAlpha) {
        try {
            engine->set_gstate(
                engine->create_gstate(QStringLiteral("opacityfill=%1").arg(optionNumber(state.fillAlpha))));
        } catch (const PdfException &) {
        }
    }
    const PdfMatrix &m = shading.matrix;
    engine->concat(m.a, m.b, m.c, m.d, m.e, m.f);
    engine->shfill(handle);
    engine->restore();
    return true;
}

void PdfWriterDevice::placeGlyphs(const GlyphRun &run, const DeviceGState &state, int fontHandle)
{
    closeGlyphShow();
    if (clipsEverything(state))
        return;
    applyGraphicsState(state, false);
    std::vector<PlacedGlyph> &pending = placedGlyphs;
    pending.clear();
    pending.reserve(size_t(run.size()));
    // Render mode 3: glyphs with text go out as invisible text, the others not at all.
    const bool invisible = state.textRenderMode == 3;
    const auto flush = [&] {
        engine->show_placed_glyphs(fontHandle, pending.data(), qsizetype(pending.size()), invisible);
        pending.clear();
    };
    QString fontText;
    for (const GlyphShape &glyph : run) {
        const auto id = quint16(glyph.glyphId & 0xffff);
        const bool fromFont = glyph.text.isEmpty() && id != 0;
        if (fromFont)
            fontText = engine->glyphText(fontHandle, id);
        const QString &text = fromFont ? fontText : glyph.text;
        if (id != 0 && !text.isEmpty() && !(text.size() == 1 && text.at(0) == QChar(0xFFFD))) {
            engine->setGlyphText(fontHandle, id, text);
            const PdfMatrix &m = glyph.glyphMatrix;
            PlacedGlyph placed;
            placed.code = id;
            placed.glyphMatrix[0] = 1000 * m.a;
            placed.glyphMatrix[1] = 1000 * m.b;
            placed.glyphMatrix[2] = 1000 * m.c;
            placed.glyphMatrix[3] = 1000 * m.d;
            placed.x = m.e;
            placed.y = m.f;
            pending.push_back(placed);
        } else if (!glyph.outline.isEmpty() && !invisible) {
            flush();
            addPath(glyph.outline);
            engine->fill();
        }
    }
    flush();
    engine->restore();
}

int PdfWriterDevice::loadPsFont(const QByteArray &fontData, int faceIndex, const QByteArray &postScriptName,
                                const QList<quint16> &usedGlyphs, QString *reason, const QByteArray &key)
{
    const QByteArray k = key.isEmpty() ? QCryptographicHash::hash(fontData, QCryptographicHash::Sha1) : key;
    const QByteArray cacheKey = k.toHex() + '/' + QByteArray::number(faceIndex);
    const auto cached = fontCache.constFind(cacheKey);
    if (cached != fontCache.cend()) {
        if (reason)
            *reason = cached->reason;
        return cached->handle;
    }
    FontCacheEntry entry;
    const QString name = QStringLiteral("/psinterp/font-") + QString::fromLatin1(cacheKey);
    try {
        engine->create_pvf(name, fontData, QString());
        const QString loadName = faceIndex <= 0 ? name : name + QStringLiteral(":%1").arg(faceIndex);
        int handle = -1;
        try {
            handle = engine->load_font(loadName, QStringLiteral("glyphid"),
                                       QStringLiteral("errorpolicy=exception embedding=true subsetting=true"));
        } catch (const PdfException &) {
            engine->delete_pvf(name);
            throw;
        }
        engine->delete_pvf(name);
        if (engine->fontCanEmbed(handle, usedGlyphs, &entry.reason)) {
            entry.handle = handle;
            engine->setFontName(handle, postScriptName);
        }
    } catch (const PdfException &error) {
        entry.reason = error.message;
    }
    fontCache.insert(cacheKey, entry);
    if (reason)
        *reason = entry.reason;
    return entry.handle;
}

bool PdfWriterDevice::replaceFontProgram(int fontHandle, const QByteArray &program)
{
    try {
        return engine->replaceFontProgram(fontHandle, program);
    } catch (const PdfException &) {
        return false;
    }
}

} // namespace teskpdf
