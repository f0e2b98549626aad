// ps-draw [--no-shadings] [--document] FILE: runs a PostScript program as ps-run does, but on a recording device, and
// prints one line per device call in call order, the log lines where they were written
// ("log TEXT"), then what ps-run prints after its log lines (abort, stack and the stack).
//
//   page N W H | endpage
//   fill COLOR nonzero|evenodd BBOX clip BBOX|none
//   stroke COLOR WIDTH BBOX
//   image W H MATRIX stencil|color PIXELS
//   jpeg BYTES W H MATRIX PIXELS
//   cmyk W H MATRIX SAMPLES PIXELS
//   shading TYPE C0 C1 C2 C3 C4 C5 MATRIX extend E0 E1 stops K   (then K lines "stop T COLOR")
//   beginshading TYPE | endshading
//   glyphs N BBOX FONT    (a run of N glyph records, BBOX of their united outlines)
//
// The device takes shadings whole (fillShading answers true) unless --no-shadings is given;
// then they arrive as pieces between beginshading and endshading. --document runs the program
// in document mode with text as fonts, as ps-run --document does.
//
// Numbers have six significant digits; COLOR is "gray G", "rgb R G B", "cmyk C M Y K",
// "spot NAME T" or "pattern"; BBOX is "x0 y0 x1 y1" or "empty". PIXELS and SAMPLES are given
// only for images of at most 64 pixels: rows from the top separated by "/", each pixel RRGGBB
// in hex (a stencil pixel its bit), each sample CCMMYYKK.
#include "probe.h"
#include "ps_run_support.h"

#include "engine/devices/ps_device.h"

namespace {

using namespace teskpdf;

QString num(double value)
{
    return QString::fromLatin1(formatNumberG6(value + 0.0));
}

QString colorText(const DeviceColor &color)
{
    const auto &c = color.components;
    switch (color.kind) {
    case DeviceColorGray: return QStringLiteral("gray ") + num(c[0]);
    case DeviceColorRgb: return QStringLiteral("rgb %1 %2 %3").arg(num(c[0]), num(c[1]), num(c[2]));
    case DeviceColorCmyk: return QStringLiteral("cmyk %1 %2 %3 %4").arg(num(c[0]), num(c[1]), num(c[2]), num(c[3]));
    case DeviceColorSpot: return QStringLiteral("spot %1 %2").arg(escapeLatin1LogText(color.name), num(c[0]));
    default: return QStringLiteral("pattern");
    }
}

QString boxText(const QPainterPath &path)
{
    if (path.isEmpty())
        return QStringLiteral("empty");
    const QRectF r = path.boundingRect();
    return QStringLiteral("%1 %2 %3 %4").arg(num(r.left()), num(r.top()), num(r.right()), num(r.bottom()));
}

QString matrixText(const PdfMatrix &m)
{
    return QStringLiteral("%1 %2 %3 %4 %5 %6").arg(num(m.a), num(m.b), num(m.c), num(m.d), num(m.e), num(m.f));
}

constexpr qint64 kListedPixels = 64;

QString pixelText(const QImage &image, bool stencil)
{
    QStringList rows;
    for (int y = 0; y < image.height(); ++y) {
        QString row;
        const uchar *line = image.constScanLine(y);
        for (int x = 0; x < image.width(); ++x) {
            if (stencil)
                row += QLatin1Char((line[x >> 3] >> (7 - (x & 7))) & 1 ? '1' : '0');
            else
                row += QStringLiteral("%1").arg(image.pixel(x, y) & 0xFFFFFF, 6, 16, QLatin1Char('0'));
        }
        rows << row;
    }
    return rows.join(QLatin1Char('/'));
}

QString sampleText(const QByteArray &samples, int width, int height)
{
    QStringList rows;
    for (int y = 0; y < height; ++y)
        rows << QString::fromLatin1(samples.mid(qsizetype(y) * width * 4, qsizetype(width) * 4).toHex());
    return rows.join(QLatin1Char('/'));
}

class DrawRecorder : public PsDevice {
public:
    DrawRecorder(const QByteArray &log, bool shadings) : m_log(log), m_shadings(shadings) {}

    void beginPage(int number, double width, double height, int, const PageBoxes &) override
    {
        add(QStringLiteral("page %1 %2 %3").arg(number).arg(num(width), num(height)));
    }
    void endPage() override { add(QStringLiteral("endpage")); }
    void fillPath(const QPainterPath &path, const DeviceGState &state, bool evenOdd) override
    {
        add(QStringLiteral("fill %1 %2 %3 clip %4")
                .arg(colorText(state.fillColor), evenOdd ? QStringLiteral("evenodd") : QStringLiteral("nonzero"),
                     boxText(path), state.hasClip ? boxText(state.clipPath) : QStringLiteral("none")));
    }
    void strokePath(const QPainterPath &path, const DeviceGState &state) override
    {
        add(QStringLiteral("stroke %1 %2 %3")
                .arg(colorText(state.strokeColor), num(state.lineWidth * state.lineWidthScale()), boxText(path)));
    }
    void drawImage(const QImage &image, const PdfMatrix &m, const DeviceGState &, bool stencil) override
    {
        add(QStringLiteral("image %1 %2 %3 %4%5")
                .arg(image.width())
                .arg(image.height())
                .arg(matrixText(m), stencil ? QStringLiteral("stencil") : QStringLiteral("color"),
                     pixels(image, stencil)));
    }
    void drawJpegImage(const QByteArray &jpeg, const QImage &image, const PdfMatrix &m, const DeviceGState &) override
    {
        add(QStringLiteral("jpeg %1 %2 %3 %4%5")
                .arg(jpeg.size())
                .arg(image.width())
                .arg(image.height())
                .arg(matrixText(m), pixels(image, false)));
    }
    void drawCmykImage(const QByteArray &samples, int width, int height, const QImage &image, const PdfMatrix &m,
                       const DeviceGState &) override
    {
        QString listed;
        if (qint64(width) * height <= kListedPixels)
            listed = QLatin1Char(' ') + sampleText(samples, width, height);
        add(QStringLiteral("cmyk %1 %2 %3%4%5")
                .arg(width)
                .arg(height)
                .arg(matrixText(m), listed, pixels(image, false)));
    }
    void showGlyphs(const GlyphRun &run, const DeviceGState &, const QString &fontName, int) override
    {
        QPainterPath united;
        for (const GlyphShape &shape : run)
            united.addPath(shape.outline);
        add(QStringLiteral("glyphs %1 %2 %3")
                .arg(run.size())
                .arg(boxText(united), escapeLatin1LogText(fontName.toLatin1())));
    }
    void beginShading(int type) override { add(QStringLiteral("beginshading %1").arg(type)); }
    void endShading() override { add(QStringLiteral("endshading")); }
    bool supportsShadings() override { return m_shadings; }
    bool fillShading(const DeviceShading &shading, const QPainterPath &, const DeviceGState &) override
    {
        QStringList coords;
        for (const double c : shading.coords)
            coords << num(c);
        const auto flag = [](bool b) { return b ? QStringLiteral("true") : QStringLiteral("false"); };
        add(QStringLiteral("shading %1 %2 %3 extend %4 %5 stops %6")
                .arg(shading.type)
                .arg(coords.join(QLatin1Char(' ')), matrixText(shading.matrix), flag(shading.extend0),
                     flag(shading.extend1))
                .arg(shading.stops.size()));
        for (const ShadingStop &stop : shading.stops)
            add(QStringLiteral("stop %1 %2").arg(num(stop.t), colorText(stop.color)));
        return true;
    }

    // The log lines written since the last call, as "log" lines.
    void flushLog()
    {
        for (qsizetype end = m_log.indexOf('\n', m_logRead); end >= 0; end = m_log.indexOf('\n', m_logRead)) {
            const QByteArray line = m_log.mid(m_logRead, end - m_logRead);
            m_logRead = end + 1;
            if (!line.isEmpty())
                lines << QStringLiteral("log ") + QString::fromUtf8(line);
        }
    }

    QStringList lines;

private:
    static QString pixels(const QImage &image, bool stencil)
    {
        if (qint64(image.width()) * image.height() > kListedPixels)
            return QString();
        return QLatin1Char(' ') + pixelText(image, stencil);
    }
    void add(const QString &line)
    {
        flushLog();
        lines << line;
    }

    const QByteArray &m_log;
    bool m_shadings = true;
    qsizetype m_logRead = 0;
};

int psDraw(const QStringList &args)
{
    QStringList rest = args;
    const bool shadings = !rest.removeOne(QStringLiteral("--no-shadings"));
    const bool document = rest.removeOne(QStringLiteral("--document"));
    if (rest.size() != 1) {
        teskprobe::err(QStringLiteral("usage: teskprobe ps-draw [--no-shadings] [--document] FILE\n"));
        return 64;
    }
    QByteArray program;
    if (!teskprobe::readProgramArgument(rest[0], &program)) {
        teskprobe::err(QStringLiteral("cannot open '%1'\n").arg(rest[0]));
        return 1;
    }
    QByteArray log;
    DrawRecorder recorder(log, shadings);
    teskprobe::PsRunOutcome outcome = teskprobe::runPsProgram(program, nullptr, &recorder, &log, document);
    recorder.flushLog();
    for (const QString &line : recorder.lines)
        teskprobe::out(line + QLatin1Char('\n'));
    outcome.logLines.clear();
    teskprobe::writePsRunReport(outcome, [](const QString &text) { teskprobe::out(text); });
    return outcome.aborted ? 2 : 0;
}

} // namespace

TESKPROBE_COMMAND(
    "ps-draw",
    "[--no-shadings] [--document] FILE  run a PostScript program on a recording device, print its device calls",
    psDraw);
