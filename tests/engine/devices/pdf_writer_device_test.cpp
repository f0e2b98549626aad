// The PDF writer device driven directly: the content it writes for states and paths, the
// page options it hands on, and images and shadings, each document checked by qpdf.
#include "engine/context/engine_context.h"
#include "engine/devices/pdf_writer_device.h"
#include "engine/pdf/pdf_content.h"
#include "engine/pdf/pdf_engine.h"

#include <gtest/gtest.h>

#include "tests/support/tool_run.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <functional>
#include <utility>

using namespace teskpdf;

namespace {

QString runTool(const QString &program, const QStringList &args, int *exitCode = nullptr)
{
    const testsupport::ToolResult run = testsupport::runTool(program, args);
    if (exitCode)
        *exitCode = run.exitCode;
    return QString::fromUtf8(run.out + run.err);
}

// An opaque ARGB32 image of the pixels given.
QImage argb(int width, int height, const std::function<QRgb(int, int)> &pixel)
{
    QImage image(width, height, QImage::Format_ARGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, pixel(x, y));
    return image;
}

// Writes a document the whole-image way and the row-by-row way (write(path, rows)) into the
// folder: the two paths.
std::pair<QString, QString> writtenBothWays(const QTemporaryDir &dir,
                                            const std::function<void(const QString &, bool)> &write)
{
    const QString whole = dir.filePath(QStringLiteral("whole.pdf"));
    const QString rows = dir.filePath(QStringLiteral("rows.pdf"));
    write(whole, false);
    write(rows, true);
    return {whole, rows};
}

// PDF text without what differs between two writes of one document: the identifiers and the
// dates (the writes can fall in different seconds).
QString withoutIdsAndDates(const QString &text)
{
    return QString(text)
        .remove(QRegularExpression(QStringLiteral("/ID \\[<[0-9A-Fa-f]+> ?<[0-9A-Fa-f]+>\\]")))
        .remove(QRegularExpression(QStringLiteral("\\(D:[0-9+\\-Z']+\\)")));
}

QPainterPath closedSquare()
{
    QPainterPath path;
    path.moveTo(10, 10);
    path.lineTo(20, 10);
    path.lineTo(20, 20);
    path.closeSubpath();
    return path;
}

DeviceColor cmykSpot(const char *name, double tint)
{
    DeviceColor color;
    color.kind = DeviceColorSpot;
    color.name = name;
    color.components[0] = tint;
    color.alternateCmyk = {0, 0.2, 1, 0};
    return color;
}

class PdfWriterDeviceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        path = dir.filePath(QStringLiteral("out.pdf"));
        engine.begin_document(path, QStringLiteral("errorpolicy=exception"));
    }

    void beginPage(const PageBoxes &boxes = {{"MediaBox", {0, 0, 200, 200}}}, int rotate = 0)
    {
        device.beginPage(1, 200, 200, rotate, boxes);
        seen = 0;
    }

    // The content written since the last call.
    QByteArray take()
    {
        const QByteArray &data = engine.currentContent().data;
        const QByteArray added = data.mid(seen);
        seen = data.size();
        return added;
    }

    // Ends the page and the document; qpdf must accept the file.
    void finish()
    {
        device.endPage();
        engine.end_document(QString());
        int code = -1;
        const QString out = runTool(QStringLiteral("qpdf"), {QStringLiteral("--check"), path}, &code);
        EXPECT_EQ(code, 0) << out.toStdString();
    }

    QString qdf()
    {
        return runTool(QStringLiteral("qpdf"), {QStringLiteral("--qdf"), QStringLiteral("--object-streams=disable"),
                                                path, QStringLiteral("-")});
    }

    QTemporaryDir dir{
        QDir(QString::fromLocal8Bit(qgetenv("TESK_TEST_TMP"))).filePath(QStringLiteral("pdfwriter-XXXXXX"))};
    QString path;
    PdfEngine engine;
    PdfWriterDevice device{&engine};
    qsizetype seen = 0;
};

TEST_F(PdfWriterDeviceTest, StatesBecomeContentOperators)
{
    beginPage();
    struct Case {
        const char *name;
        std::function<void(DeviceGState &)> arrange;
        bool stroke;
        QList<QByteArray> present;
        QList<QByteArray> absent;
    };
    const std::vector<Case> cases = {
        {"alpha just below one writes no state",
         [](DeviceGState &s) { s.fillAlpha = 0.9985; },
         false,
         {"f\n"},
         {" gs"}},
        {"half alpha writes a state", [](DeviceGState &s) { s.fillAlpha = 0.5; }, false, {" gs\n"}, {}},
        {"widths and dashes scale with the matrix",
         [](DeviceGState &s) {
             s.ctm = PdfMatrix{2, 0, 0, 2, 0, 0};
             s.lineWidth = 0.75;
             s.dashArray = {3, 1};
         },
         true,
         {"1.5 w\n", "[6 2] 0 d\n", "S\n"},
         {}},
        {"hairline, small miter limit and zero dash entries",
         [](DeviceGState &s) {
             s.lineWidth = 0;
             s.miterLimit = 0.5;
             s.lineJoin = 0;
             s.dashArray = {0, 2};
         },
         true,
         {"0.01 w\n", "1 M\n", "[0.01 2] 0 d\n"},
         {}},
        {"closed subpaths end with their line back, never h",
         [](DeviceGState &) {},
         false,
         {"10 10 m\n20 10 l\n20 20 l\n10 10 l\n"},
         {"h\n"}},
        {"rgb fill",
         [](DeviceGState &s) {
             s.fillColor.kind = DeviceColorRgb;
             s.fillColor.components = {1, 0, 0, 0};
         },
         false,
         {"1 0 0 rg\n"},
         {}},
        {"clip with its rule",
         [](DeviceGState &s) {
             s.hasClip = true;
             s.clipPath.addRect(0, 0, 50, 50);
             s.clipPath.setFillRule(Qt::OddEvenFill);
         },
         false,
         {"W* n\n"},
         {}},
    };
    for (const Case &c : cases) {
        DeviceGState state;
        c.arrange(state);
        if (c.stroke)
            device.strokePath(closedSquare(), state);
        else
            device.fillPath(closedSquare(), state, false);
        const QByteArray content = take();
        EXPECT_TRUE(content.startsWith("q\n")) << c.name << "\n" << content.constData();
        EXPECT_TRUE(content.endsWith("Q\n")) << c.name;
        for (const QByteArray &p : c.present)
            EXPECT_TRUE(content.contains(p)) << c.name << ": missing " << p.constData() << "\n" << content.constData();
        for (const QByteArray &a : c.absent)
            EXPECT_FALSE(content.contains(a)) << c.name << ": has " << a.constData() << "\n" << content.constData();
    }

    // A state that clips everything away writes nothing, not even q and Q.
    DeviceGState hidden;
    hidden.hasClip = true;
    device.fillPath(closedSquare(), hidden, false);
    device.strokePath(closedSquare(), hidden);
    EXPECT_TRUE(take().isEmpty());
    finish();
    const QString written = qdf();
    EXPECT_EQ(written.count(QStringLiteral("/ca 0.5")), 1);
    EXPECT_TRUE(written.contains(QStringLiteral("/CA 0.5")));
}

// Keyed glyph outlines become one form each, made at their first use and drawn under the
// glyph's matrix: glyphs of the same size follow each other by a glyph-space translation, a
// glyph of another size or direction starts over, and an outline without a key is filled in
// place, in page space.
TEST_F(PdfWriterDeviceTest, KeyedGlyphOutlinesAreFormsDrawnAtEachUse)
{
    beginPage();
    QPainterPath triangle;
    triangle.moveTo(0, 0);
    triangle.lineTo(500, 0);
    triangle.lineTo(0, 700);
    triangle.closeSubpath();
    QPainterPath bar;
    bar.addRect(0, 0, 100, 600);
    const auto glyph = [](const QPainterPath &outline, quint64 key, const PdfMatrix &m) {
        GlyphShape shape;
        shape.outline = outline;
        shape.outlineKey = key;
        shape.glyphMatrix = m;
        return shape;
    };
    const double s = 0.00996264; // a 9.96-point glyph: more decimals than page positions
    QPainterPath pagePath;
    pagePath.addRect(50, 50, 2, 2);
    const GlyphRun run = {
        glyph(triangle, 1, PdfMatrix{s, 0, 0, s, 10, 20}),
        glyph(bar, 2, PdfMatrix{s, 0, 0, s, 10 + 600 * s, 20}),
        glyph(QPainterPath(), 3, PdfMatrix{s, 0, 0, s, 10 + 1200 * s, 20}),
        glyph(triangle, 1, PdfMatrix{s, 0, 0, s, 10 + 1500 * s, 20 + 100 * s}),
        glyph(pagePath, 0, PdfMatrix()),
        glyph(triangle, 1, PdfMatrix{0, 0.02, -0.02, 0, 100, 100}),
    };
    DeviceGState state;
    state.fillColor.kind = DeviceColorRgb;
    state.fillColor.components = {1, 0, 0, 0};
    device.showGlyphs(run, state, QString(), 1);
    EXPECT_EQ(take().toStdString(), "q\n1 0 0 rg\n"
                                    "q\n0.00996264 0 0 0.00996264 10 20 cm\n/Fm0 Do\n"
                                    "1 0 0 1 600 0 cm\n/Fm1 Do\n"
                                    "1 0 0 1 900 100 cm\n/Fm0 Do\nQ\n"
                                    "50 50 m\n52 50 l\n52 52 l\n50 52 l\n50 50 l\nf\n"
                                    "q\n0 0.02 -0.02 0 100 100 cm\n/Fm0 Do\n");
    // The show's states stay open for a next show; any other drawing closes them first.
    device.fillPath(closedSquare(), DeviceGState(), false);
    EXPECT_TRUE(take().startsWith("Q\nQ\nq\n"));
    EXPECT_EQ(device.glyphForms.size(), 2) << "the empty outline makes no form";
    finish();
    const QString written = qdf();
    EXPECT_EQ(written.count(QStringLiteral("/Subtype /Form")), 2);
    EXPECT_EQ(written.count(QStringLiteral(" rg\n")), 1) << "the forms set no colour";
}

// A show goes on in the state and chain the show before left open when it fills with the same
// clip, colour and opacity: on the same baseline with a step from the glyph before, on another
// line with a chain of its own. Whatever closes them, every glyph lands where its matrix says
// and the page's q and Q stay paired.
TEST_F(PdfWriterDeviceTest, ShowsOfOneStateGoOnFromTheShowBefore)
{
    beginPage();
    QPainterPath bar;
    bar.addRect(0, 0, 100, 600);
    // One glyph of size `size` with its origin at (x, y).
    const auto show = [&](double x, double y, const DeviceGState &state, double size = 0.01) {
        GlyphShape shape;
        shape.outline = bar;
        shape.outlineKey = 1;
        shape.glyphMatrix = PdfMatrix{size, 0, 0, size, x, y};
        device.showGlyphs(GlyphRun{shape}, state, QString(), 1);
    };
    DeviceGState black;
    DeviceGState red = black;
    red.fillColor.kind = DeviceColorRgb;
    red.fillColor.components = {1, 0, 0, 0};
    DeviceGState clipped = black;
    clipped.hasClip = true;
    clipped.clipPath.addRect(0, 0, 150, 150);
    DeviceGState sameClip = black; // built apart, equal element by element
    sameClip.hasClip = true;
    sameClip.clipPath.addRect(0, 0, 150, 150);
    DeviceGState otherClip = clipped;
    otherClip.clipPath = QPainterPath();
    otherClip.clipPath.addRect(0, 0, 150, 151);
    DeviceGState hidden = black;
    hidden.textRenderMode = 3;

    struct Step {
        const char *what;
        std::function<void()> draw;
        std::string content; // what it adds to the page
    };
    const Step steps[] = {
        {"a first show", [&] { show(10, 100, black); }, "q\nq\n0.01 0 0 0.01 10 100 cm\n/Fm0 Do\n"},
        {"the next show on the baseline", [&] { show(17.5, 100, black); }, "1 0 0 1 750 0 cm\n/Fm0 Do\n"},
        {"an invisible show draws nothing", [&] { show(30, 100, hidden); }, ""},
        {"and the chain goes on after it", [&] { show(20, 100, black); }, "1 0 0 1 250 0 cm\n/Fm0 Do\n"},
        {"a show on the next line", [&] { show(10, 88, black); }, "Q\nq\n0.01 0 0 0.01 10 88 cm\n/Fm0 Do\n"},
        {"a show of another size", [&] { show(20, 88, black, 0.02); }, "Q\nq\n0.02 0 0 0.02 20 88 cm\n/Fm0 Do\n"},
        {"a show in another colour", [&] { show(40, 88, red); },
         "Q\nQ\nq\n1 0 0 rg\nq\n0.01 0 0 0.01 40 88 cm\n/Fm0 Do\n"},
        {"a clip", [&] { show(50, 88, clipped); },
         "Q\nQ\nq\n0 0 m\n150 0 l\n150 150 l\n0 150 l\n0 0 l\nW* n\nq\n0.01 0 0 0.01 50 88 cm\n/Fm0 Do\n"},
        {"the same clip again", [&] { show(60, 88, sameClip); }, "1 0 0 1 1000 0 cm\n/Fm0 Do\n"},
        {"a clip one unit taller", [&] { show(70, 88, otherClip); },
         "Q\nQ\nq\n0 0 m\n150 0 l\n150 151 l\n0 151 l\n0 0 l\nW* n\nq\n0.01 0 0 0.01 70 88 cm\n/Fm0 Do\n"},
        {"a path closes the show", [&] { device.fillPath(closedSquare(), black, false); },
         "Q\nQ\nq\n10 10 m\n20 10 l\n20 20 l\n10 10 l\nf\nQ\n"},
        {"a show after the path starts anew", [&] { show(80, 88, black); }, "q\nq\n0.01 0 0 0.01 80 88 cm\n/Fm0 Do\n"},
    };
    for (const Step &step : steps) {
        step.draw();
        EXPECT_EQ(take().toStdString(), step.content) << step.what;
    }

    // Replayed, every Do lands at its glyph's origin.
    const QList<QPointF> expected = {{10, 100}, {17.5, 100}, {20, 100}, {10, 88}, {20, 88},
                                     {40, 88},  {50, 88},    {60, 88},  {70, 88}, {80, 88}};
    QList<QPointF> origins;
    QList<PdfMatrix> saved;
    PdfMatrix ctm;
    for (const QByteArray &line : engine.currentContent().data.split('\n')) {
        const QList<QByteArray> parts = line.split(' ');
        if (line == "q") {
            saved.append(ctm);
        } else if (line == "Q") {
            ASSERT_FALSE(saved.isEmpty());
            ctm = saved.takeLast();
        } else if (line.endsWith(" cm") && parts.size() == 7) {
            const PdfMatrix m{parts[0].toDouble(), parts[1].toDouble(), parts[2].toDouble(),
                              parts[3].toDouble(), parts[4].toDouble(), parts[5].toDouble()};
            ctm = ctm.concat(m);
        } else if (line.endsWith(" Do")) {
            origins.append(QPointF(ctm.e, ctm.f));
        }
    }
    ASSERT_EQ(origins.size(), expected.size());
    for (qsizetype i = 0; i < origins.size(); ++i) {
        EXPECT_NEAR(origins[i].x(), expected[i].x(), 1e-9) << i;
        EXPECT_NEAR(origins[i].y(), expected[i].y(), 1e-9) << i;
    }
    // The page's end closes the show: its q and Q are paired.
    finish();
    const QString written = qdf();
    EXPECT_EQ(written.count(QStringLiteral("\nq\n")), 13);
    EXPECT_EQ(written.count(QStringLiteral("\nQ\n")), 13);
}

// A pattern cell is recorded as a form with the cell's box and placed inside the clip and the
// area, under the cell matrix, once per offset; an area clipped away places nothing.
TEST_F(PdfWriterDeviceTest, PatternCellsArePlacedAsOneForm)
{
    beginPage();
    ASSERT_TRUE(device.beginPatternCell(0, 0, 10, 10));
    DeviceGState inCell;
    device.fillPath(closedSquare(), inCell, false);
    const int cell = device.endPatternCell();
    EXPECT_EQ(cell, 0);
    EXPECT_EQ(take(), "") << "the cell's drawing is in the form";

    DeviceGState state;
    state.hasClip = true;
    state.clipPath.addRect(0, 0, 100, 100);
    state.clipPath.setFillRule(Qt::WindingFill);
    QPainterPath area = closedSquare();
    area.setFillRule(Qt::OddEvenFill);
    device.placePatternCells(cell, PdfMatrix{2, 0, 0, 2, 5, 0}, {QPointF(0, 0), QPointF(10, 0)}, area, state);
    EXPECT_EQ(take().toStdString(),
              "q\n0 0 m\n100 0 l\n100 100 l\n0 100 l\n0 0 l\nW n\n10 10 m\n20 10 l\n20 20 l\n10 10 l\nW* n\n"
              "2 0 0 2 5 0 cm\nq\n/Fm0 Do\nQ\nq\n1 0 0 1 10 0 cm\n/Fm0 Do\nQ\nQ\n");

    DeviceGState hidden;
    hidden.hasClip = true;
    device.placePatternCells(cell, PdfMatrix(), {QPointF(0, 0)}, area, hidden);
    device.placePatternCells(-1, PdfMatrix(), {QPointF(0, 0)}, area, state);
    EXPECT_TRUE(take().isEmpty());
    finish();
    const QString written = qdf();
    EXPECT_TRUE(written.contains(QStringLiteral("/BBox [\n    0\n    0\n    10\n    10\n  ]")))
        << written.toStdString();
    EXPECT_EQ(written.count(QStringLiteral("/Subtype /Form")), 1);
}

TEST_F(PdfWriterDeviceTest, SpotColoursAreDefinedOncePerDocument)
{
    beginPage();
    DeviceGState state;
    state.fillColor = cmykSpot("Gold", 0.5);
    device.fillPath(closedSquare(), state, false);
    const QByteArray first = take();
    EXPECT_TRUE(first.contains("0 0.2 1 0 k\n")) << first.constData();
    state.strokeColor = cmykSpot("Gold", 0.25);
    device.strokePath(closedSquare(), state);
    const QByteArray second = take();
    EXPECT_FALSE(second.contains(" k\n")) << second.constData();
    EXPECT_TRUE(second.contains("0.25 SCN\n")) << second.constData();
    EXPECT_EQ(device.spotHandles.size(), 1);

    // A stroke in a new spot colour defines it through the fill colour inside its own q/Q.
    DeviceGState strokeOnly;
    strokeOnly.strokeColor = cmykSpot("Silver", 1);
    device.strokePath(closedSquare(), strokeOnly);
    const QByteArray third = take();
    EXPECT_TRUE(third.contains("0 0.2 1 0 k\n")) << third.constData();
    EXPECT_TRUE(third.startsWith("q\n") && third.endsWith("Q\n"));
    finish();
    const QString written = qdf();
    EXPECT_EQ(written.count(QStringLiteral("/Gold")), 1);
    EXPECT_EQ(written.count(QStringLiteral("/Silver")), 1);
}

TEST_F(PdfWriterDeviceTest, PageBoxesAndOneTimeRotation)
{
    beginPage({{"MediaBox", {0, 0, 200, 200}}, {"CropBox", {10, 10, 190, 190}}, {"TrimBox", {1, 2, 3}}});
    device.endPageOptions = QStringLiteral("rotate=90");
    device.endPage();
    EXPECT_TRUE(device.endPageOptions.isEmpty());
    device.beginPage(2, 300, 100, 180, {{"MediaBox", {0, 0, 300, 100}}});
    device.endPage();
    // The interpreter's way to the same option.
    device.beginPage(3, 100, 100, 0, {{"MediaBox", {0, 0, 100, 100}}});
    device.setPageRotation(270);
    finish();
    const QString pages = runTool(QStringLiteral("mutool"), {QStringLiteral("pages"), path});
    EXPECT_TRUE(pages.contains(QStringLiteral("<CropBox l=\"10\" b=\"10\" r=\"190\" t=\"190\" />")))
        << pages.toStdString();
    EXPECT_FALSE(pages.contains(QStringLiteral("TrimBox"))) << pages.toStdString();
    EXPECT_EQ(pages.count(QStringLiteral("<Rotate v=\"90\" />")), 1) << pages.toStdString();
    EXPECT_EQ(pages.count(QStringLiteral("<Rotate v=\"180\" />")), 1) << pages.toStdString();
    EXPECT_EQ(pages.count(QStringLiteral("<Rotate v=\"270\" />")), 1) << pages.toStdString();
}

TEST_F(PdfWriterDeviceTest, ImagesAndShadings)
{
    QByteArray log;
    LogBufferScope scope(&log);
    beginPage();
    const PdfMatrix unit{50, 0, 0, 50, 10, 10};
    DeviceGState state;

    // A stencil row 0x0F paints the left four pixels and arrives as a PNG with transparency.
    QImage stencil(8, 1, QImage::Format_Mono);
    stencil.scanLine(0)[0] = 0x0F;
    device.drawImage(stencil, unit, state, true);
    // A failing JPEG still uses up its number; the page goes on.
    device.drawJpegImage(QByteArray("\xFF\xD8\xFF\x00garbage", 12), QImage(), unit, state);
    EXPECT_TRUE(log.contains("PSEngine WARNING: image write failed: ")) << log.constData();
    // Opaque ARGB goes raw as RGB; gray as gray.
    QImage opaque(4, 4, QImage::Format_ARGB32);
    opaque.fill(qRgb(10, 200, 30));
    device.drawImage(opaque, unit, state, false);
    QImage gray(4, 4, QImage::Format_Grayscale8);
    gray.fill(100);
    device.drawImage(gray, unit, state, false);
    // CMYK samples: complete ones go raw; one byte short falls back to the decoded image.
    device.drawCmykImage(QByteArray(2 * 2 * 4, '\x40'), 2, 2, opaque, unit, state);
    device.drawCmykImage(QByteArray(2 * 2 * 4 - 1, '\x40'), 2, 2, opaque, unit, state);
    // JPEG data that does not start with FF D8 is drawn from the decoded image.
    device.drawJpegImage(QByteArray("\x00\x01\x02\x03\x04\x05", 6), gray, unit, state);
    EXPECT_EQ(device.imageCounter, 7);
    take();

    DeviceShading shading;
    shading.type = 2;
    shading.coords = {0, 0, 100, 0, 0, 0};
    ShadingStop black, white;
    white.t = 1;
    white.color.components[0] = 1;
    shading.stops = {black, white};
    QPainterPath area;
    area.addRect(0, 0, 100, 100);
    EXPECT_TRUE(device.fillShading(shading, area, state));
    EXPECT_TRUE(take().contains(" sh\n"));

    DeviceShading oneStop = shading;
    oneStop.stops = {black};
    DeviceShading spotFirst = shading;
    spotFirst.stops[0].color = cmykSpot("Gold", 1);
    DeviceShading mixed = shading;
    mixed.stops[1].color.kind = DeviceColorRgb;
    for (const DeviceShading &refused : {oneStop, spotFirst, mixed})
        EXPECT_FALSE(device.fillShading(refused, area, state));
    EXPECT_TRUE(device.fillShading(shading, QPainterPath(), state));
    EXPECT_TRUE(take().isEmpty());

    DeviceShading radial = shading;
    radial.type = 3;
    radial.coords = {0, 0, 0, 100, 100, 50};
    EXPECT_TRUE(device.fillShading(radial, area, state));
    finish();

    const QString list = runTool(QStringLiteral("pdfimages"), {QStringLiteral("-list"), path});
    const QStringList rows = list.split(QLatin1Char('\n')).mid(2).filter(QRegularExpression(QStringLiteral("\\S")));
    QStringList kinds;
    for (const QString &row : rows) {
        const QStringList f = row.simplified().split(QLatin1Char(' '));
        kinds << f.value(2) + QLatin1Char(' ') + f.value(5) + QLatin1Char(' ') + f.value(8);
    }
    EXPECT_EQ(kinds, (QStringList{QStringLiteral("image rgb image"), QStringLiteral("smask gray image"),
                                  QStringLiteral("image rgb image"), QStringLiteral("image gray image"),
                                  QStringLiteral("image cmyk image"), QStringLiteral("image rgb image"),
                                  QStringLiteral("image gray image")}))
        << list.toStdString();
    const QString written = qdf();
    EXPECT_TRUE(
        written.contains(QRegularExpression(QStringLiteral("/Coords \\[\\s*0\\s+0\\s+0\\s+100\\s+100\\s+50\\s*\\]"))))
        << "radial coordinates";
}

// An image handed over row by row (beginImageRows) is written as the whole image is through
// drawImage, drawCmykImage and drawJpegImage: the two documents are the same bytes but for
// their identifier. Gray rows stay gray until a pixel that is not gray comes, when the rows
// before it are written again as RGB.
TEST(PdfWriterDeviceRows, RowsWriteWhatTheWholeImageWrites)
{
    QTemporaryDir dir(QDir(QString::fromLocal8Bit(qgetenv("TESK_TEST_TMP"))).filePath(QStringLiteral("rows-XXXXXX")));
    ASSERT_TRUE(dir.isValid());
    struct Image {
        const char *name;
        QImage colors;        // ARGB32, opaque
        QByteArray cmyk = {}; // four bytes a pixel, or empty
        QByteArray jpeg = {};
    };
    QRandomGenerator random(11);
    const QImage noise = argb(200, 150, [&](int, int) { return 0xFF000000u | random.bounded(0x1000000u); });
    QByteArray cmyk(9 * 5 * 4, Qt::Uninitialized);
    for (qsizetype i = 0; i < cmyk.size(); ++i)
        cmyk[i] = char(i * 37);
    QFile jpegFile(QStringLiteral(TESK_TEST_DATA "/postscript/rgb.jpg"));
    ASSERT_TRUE(jpegFile.open(QIODevice::ReadOnly));
    const QByteArray jpeg = jpegFile.readAll();
    const Image images[] = {
        {"every gray value", argb(16, 16, [](int x, int y) { return qRgb(y * 16 + x, y * 16 + x, y * 16 + x); })},
        {"colour from the first pixel", argb(30, 20, [](int x, int y) { return qRgb(x * 8, y * 12, 90); })},
        {"gray rows, then colour in the last",
         argb(40, 300, [](int x, int y) { return y < 299 ? qRgb(y % 256, y % 256, y % 256) : qRgb(x, 0, 0); })},
        {"noise, not shorter deflated", noise},
        {"cmyk", argb(9, 5, [](int x, int) { return qRgb(x, x, x); }), cmyk},
        {"jpeg", argb(4, 4, [](int, int) { return qRgb(1, 2, 3); }), {}, jpeg},
        {"not jpeg data",
         argb(3, 2, [](int x, int) { return qRgb(x * 50, 7, 7); }),
         {},
         QByteArray("\x00\x01\x02\x03\x04\x05", 6)},
    };
    DeviceGState state;
    DeviceGState clippedAway;
    clippedAway.hasClip = true;
    const PdfMatrix unit{50, 0, 0, 50, 10, 10};
    const auto write = [&](const QString &path, bool rows) {
        PdfEngine engine;
        engine.begin_document(path, QStringLiteral("errorpolicy=exception"));
        PdfWriterDevice device(&engine);
        device.beginPage(1, 200, 200, 0, {});
        for (const DeviceGState &s : {state, clippedAway}) {
            for (const Image &image : images) {
                if (!rows) {
                    if (!image.jpeg.isEmpty())
                        device.drawJpegImage(image.jpeg, image.colors, unit, s);
                    else if (!image.cmyk.isEmpty())
                        device.drawCmykImage(image.cmyk, image.colors.width(), image.colors.height(), QImage(), unit,
                                             s);
                    else
                        device.drawImage(image.colors, unit, s, false);
                    continue;
                }
                SampledImageInfo info;
                info.width = image.colors.width();
                info.height = image.colors.height();
                info.cmyk = !image.cmyk.isEmpty();
                info.preview = image.cmyk.isEmpty();
                info.jpeg = image.jpeg;
                const std::unique_ptr<ImageRowSink> sink = device.beginImageRows(info);
                EXPECT_EQ(sink->wantsRows(), image.jpeg.isEmpty() || !image.jpeg.startsWith("\xFF\xD8")) << image.name;
                for (int y = 0; y < info.height && sink->wantsRows(); ++y) {
                    const auto *line = reinterpret_cast<const QRgb *>(image.colors.constScanLine(y));
                    const auto *samples = reinterpret_cast<const unsigned char *>(image.cmyk.constData())
                                          + y * info.width * 4;
                    sink->addRow(info.preview ? line : nullptr, info.cmyk ? samples : nullptr);
                }
                sink->finish(unit, s);
            }
        }
        // A sink given up before its end draws nothing.
        SampledImageInfo dropped;
        dropped.width = dropped.height = 2;
        if (rows)
            device.beginImageRows(dropped)->addRow(std::vector<QRgb>(2, qRgb(1, 2, 3)).data(), nullptr);
        device.endPage();
        engine.end_document(QString());
    };
    const auto [whole, streamed] = writtenBothWays(dir, write);
    // Everything but the identifiers and dates is the same.
    const auto textOf = [](const QString &path) {
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        return withoutIdsAndDates(QString::fromLatin1(file.readAll()));
    };
    const QString ta = textOf(whole), tb = textOf(streamed);
    EXPECT_EQ(ta.size(), tb.size());
    EXPECT_TRUE(ta == tb);
    const QString list = runTool(QStringLiteral("pdfimages"), {QStringLiteral("-list"), streamed});
    QStringList kinds;
    for (const QString &row : list.split(QLatin1Char('\n')).mid(2).filter(QRegularExpression(QStringLiteral("\\S")))) {
        const QStringList f = row.simplified().split(QLatin1Char(' '));
        kinds << f.value(5) + QLatin1Char(' ') + f.value(8);
    }
    EXPECT_EQ(kinds,
              (QStringList{QStringLiteral("gray image"), QStringLiteral("rgb image"), QStringLiteral("rgb image"),
                           QStringLiteral("rgb image"), QStringLiteral("cmyk image"), QStringLiteral("rgb jpeg"),
                           QStringLiteral("rgb image")}))
        << list.toStdString();
}

// Rows deflated by libdeflate in pieces that end between rows decode to the samples of the
// whole image written through zlib: images of several pieces, with bands of repeated rows
// (pieces grow past their size while rows repeat), gray rows replayed as RGB across the
// replay's chunks, and CMYK rows. Both documents are compared as qpdf writes them with their
// streams decoded.
TEST(PdfWriterDeviceRows, FastRowPiecesDecodeAsTheWholeImage)
{
    QTemporaryDir dir(QDir(QString::fromLocal8Bit(qgetenv("TESK_TEST_TMP"))).filePath(QStringLiteral("pieces-XXXXXX")));
    ASSERT_TRUE(dir.isValid());
    // 1100 x 700 RGB (2.3 MB) in bands of 13 equal rows; 1000 x 700 gray for 600 rows (rows
    // that do not divide the replay's chunks), then colour; 700 x 300 CMYK (0.84 MB).
    const QImage banded = argb(1100, 700, [](int x, int y) {
        const int band = y / 13;
        return qRgb((x + band) & 0xFF, (band * 4 + x / 37 % 8 * 16) & 0xFF, (x / 101 + band) % 3 ? 255 - x % 256 : 40);
    });
    const QImage grayThenColour = argb(1000, 700, [](int x, int y) {
        const int v = (x * 3 + y) & 0xFF;
        return y < 600 ? qRgb(v, v, v) : qRgb(v, x & 0xFF, y & 0xFF);
    });
    QByteArray cmyk(700 * 300 * 4, Qt::Uninitialized);
    for (qsizetype i = 0; i < cmyk.size(); ++i)
        cmyk[i] = char((i / 4 % 700) * (i % 4 + 1) + i / 2800 / 20);
    const PdfMatrix unit{50, 0, 0, 50, 10, 10};
    const auto write = [&](const QString &path, bool rows) {
        PdfEngine engine;
        engine.setFastDeflate(rows);
        engine.begin_document(path, QStringLiteral("errorpolicy=exception"));
        PdfWriterDevice device(&engine);
        device.beginPage(1, 200, 200, 0, {});
        const DeviceGState state;
        if (!rows) {
            device.drawImage(banded, unit, state, false);
            device.drawImage(grayThenColour, unit, state, false);
            device.drawCmykImage(cmyk, 700, 300, QImage(), unit, state);
        } else {
            for (const QImage *image : {&banded, &grayThenColour}) {
                SampledImageInfo info;
                info.width = image->width();
                info.height = image->height();
                info.preview = true;
                const std::unique_ptr<ImageRowSink> sink = device.beginImageRows(info);
                for (int y = 0; y < info.height; ++y)
                    sink->addRow(reinterpret_cast<const QRgb *>(image->constScanLine(y)), nullptr);
                sink->finish(unit, state);
            }
            SampledImageInfo info;
            info.width = 700;
            info.height = 300;
            info.cmyk = true;
            const std::unique_ptr<ImageRowSink> sink = device.beginImageRows(info);
            for (int y = 0; y < info.height; ++y)
                sink->addRow(nullptr, reinterpret_cast<const unsigned char *>(cmyk.constData()) + y * 700 * 4);
            sink->finish(unit, state);
        }
        device.endPage();
        engine.end_document(QString());
    };
    const auto [whole, streamed] = writtenBothWays(dir, write);
    int code = -1;
    const QString check = runTool(QStringLiteral("qpdf"), {QStringLiteral("--check"), streamed}, &code);
    EXPECT_EQ(code, 0) << check.toStdString();
    // Latin-1 keeps every byte of the decoded samples; the identifiers and the dates (the two
    // writes can fall in different seconds) are taken out.
    const auto decoded = [](const QString &path) {
        const testsupport::ToolResult run = testsupport::runTool(
            QStringLiteral("qpdf"), {QStringLiteral("--qdf"), QStringLiteral("--object-streams=disable"),
                                     QStringLiteral("--stream-data=uncompress"), path, QStringLiteral("-")});
        EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
        return withoutIdsAndDates(QString::fromLatin1(run.out));
    };
    const QString a = decoded(whole), b = decoded(streamed);
    ASSERT_GT(a.size(), 2300000);
    EXPECT_EQ(a.size(), b.size());
    EXPECT_TRUE(a == b);
    // The pieces were deflated: the rows' file is far below the samples' size.
    EXPECT_LT(QFileInfo(streamed).size(), 2 * 1024 * 1024);
}

TEST_F(PdfWriterDeviceTest, PlacedGlyphsAndTheFontCache)
{
    QFile fontFile(QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"));
    ASSERT_TRUE(fontFile.open(QIODevice::ReadOnly));
    const QByteArray font = fontFile.readAll();
    beginPage();

    QString reason;
    const int handle = device.loadPsFont(font, 0, "DejaVuSans", {36, 37}, &reason, QByteArray());
    ASSERT_GE(handle, 0) << reason.toStdString();
    EXPECT_EQ(device.loadPsFont(font, 0, "DejaVuSans", {36}, &reason, QByteArray()), handle);
    EXPECT_EQ(device.fontCache.size(), 1);
    // Face 1 of a single font is another entry, and its failure is kept with its reason.
    EXPECT_EQ(device.loadPsFont(font, 1, "DejaVuSans", {36}, &reason, QByteArray()), -1);
    EXPECT_FALSE(reason.isEmpty());
    const QString firstReason = reason;
    EXPECT_EQ(device.loadPsFont(font, 1, "DejaVuSans", {36}, &reason, QByteArray()), -1);
    EXPECT_EQ(reason, firstReason);
    EXPECT_EQ(device.loadPsFont("not a font", 0, "X", {1}, &reason, "key"), -1);
    EXPECT_EQ(device.fontCache.size(), 3);
    EXPECT_TRUE(device.fontCache.contains(QByteArray("key").toHex() + "/0"));

    // A glyph without an id interrupts the placed run as a filled outline; so does U+FFFD.
    QPainterPath outline;
    outline.addRect(50, 50, 5, 5);
    GlyphShape a, gap, b, replacement;
    a.glyphId = 36;
    a.text = QStringLiteral("A");
    a.glyphMatrix = PdfMatrix{0.012, 0, 0, 0.012, 20, 100};
    gap.outline = outline;
    b = a;
    b.glyphId = 37;
    b.text = QString();
    b.glyphMatrix.e = 40;
    replacement = a;
    replacement.text = QString(QChar(0xFFFD));
    replacement.outline = outline;
    take();
    device.placeGlyphs({a, gap, b, replacement}, DeviceGState(), handle);
    const QByteArray content = take();
    EXPECT_EQ(content.count("BT"), 2) << content.constData();
    EXPECT_EQ(content.count("\nf\n"), 2) << content.constData();
    EXPECT_LT(content.indexOf("BT"), content.indexOf("\nf\n"));
    EXPECT_GT(content.lastIndexOf("BT"), content.indexOf("\nf\n"));
    finish();
    const QString fonts = runTool(QStringLiteral("pdffonts"), {path});
    EXPECT_TRUE(fonts.contains(QStringLiteral("+DejaVuSans"))) << fonts.toStdString();
    const QString text = runTool(QStringLiteral("pdftotext"), {path, QStringLiteral("-")});
    // The second glyph took its text from the font.
    EXPECT_TRUE(text.contains(QRegularExpression(QStringLiteral("A\\s*B")))) << text.toStdString();
}

} // namespace
