// tagging [PAGES] [ITEMS] [RUNS]: tagged output and structure import at scale. Writes PAGES
// pages (default 2000) of ITEMS (default 50) tagged one-line texts through the engine and the
// same through python3-cairo, imports the engine's file with usetags, and times pdfinfo -struct
// on the imported file. Each step runs as its own process under /usr/bin/time; the import and
// pdfinfo -struct run RUNS times (default 5), alternated, and the best of each counts. Prints
// the times, the peak memory and the ratios.
#include "engine/cos/pdf_exception.h"
#include "engine/cos/pdi_document.h"
#include "engine/pdf/pdf_engine.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

using namespace teskpdf;

namespace {

// Only writeEngine loads this file; the cairo script asks for "DejaVu Sans" by name, so both
// writers draw with the same face only where this font is installed.
constexpr char kFont[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// Each line of text becomes one tagged item: begin_item returns an id, the glyphs are shown, and
// closeItem gets the same id before the next line starts, so the P items are siblings and not
// nested. The return value is 0 because engine errors leave as PdfException, which main catches.
int writeEngine(const QString &out, int pages, int items)
{
    PdfEngine engine;
    engine.begin_document(out, QStringLiteral("tagged"));
    const int font = engine.load_font(QString::fromLatin1(kFont), QStringLiteral("winansi"), QString());
    const QByteArray line("Tagged line of text");
    for (int p = 0; p < pages; ++p) {
        engine.begin_page_ext(0, 0, QString());
        for (int i = 0; i < items; ++i) {
            const int id = engine.begin_item(QStringLiteral("P"), QString(), true);
            QList<PlacedGlyph> glyphs;
            for (qsizetype c = 0; c < line.size(); ++c) {
                PlacedGlyph g;
                // The cast through uchar keeps a byte above 127 from being sign-extended into a
                // large code. The code is a position in the winansi encoding the font was loaded
                // with.
                g.code = quint16(uchar(line[c]));
                g.glyphMatrix[0] = g.glyphMatrix[3] = 10;
                // A fixed step of 6 units instead of the font's own widths: the 19 characters
                // start at x = 40, 46 and so on up to 148.
                g.x = 40 + 6 * double(c);
                // Baselines go down by 15 from 800, so the last of 50 items lies at 65. The cairo
                // script counts from the top of an 842-unit page, where 42 + 15 * i is the same
                // baseline.
                g.y = 800 - 15 * i;
                glyphs.append(g);
            }
            engine.show_placed_glyphs(font, glyphs);
            engine.closeItem(id);
        }
        engine.end_page_ext(QString());
    }
    engine.end_document(QString());
    return 0;
}

int importTagged(const QString &in, const QString &out)
{
    PdfEngine engine;
    engine.begin_document(out, QStringLiteral("tagged"));
    // With this error policy a failed open throws instead of returning an error value, so neither
    // doc nor the page handles below are tested.
    const int doc = engine.open_pdi_document(in, QStringLiteral("errorpolicy=exception"));
    const int pages = engine.checkPdiDocument(doc).pageCount();
    // Page numbers start at 1. A page handle is closed only after the output page that uses it has
    // ended, and before the next one opens, so one imported page is open at a time.
    for (int n = 1; n <= pages; ++n) {
        const int page = engine.open_pdi_page(doc, n, QStringLiteral("usetags errorpolicy=exception"));
        engine.begin_page_ext(0, 0, QString());
        engine.fit_pdi_page(page, 0, 0, QString());
        engine.end_page_ext(QString());
        engine.close_pdi_page(page);
    }
    engine.end_document(QString());
    return 0;
}

// Takes the output path, the pages and the items in the same order as --write. Its P tags sit
// inside one Document tag that stays open across all pages.
const char kCairo[] = R"(import cairo, sys
pages, items = int(sys.argv[2]), int(sys.argv[3])
s = cairo.PDFSurface(sys.argv[1], 595, 842)
c = cairo.Context(s)
c.select_font_face("DejaVu Sans")
c.set_font_size(10)
c.tag_begin("Document", "")
for p in range(pages):
    for i in range(items):
        c.tag_begin("P", "")
        c.move_to(40, 42 + 15 * i)
        c.show_text("Tagged line of text")
        c.tag_end("P")
    c.show_page()
c.tag_end("Document")
s.finish()
)";

// A negative value means "not measured"; keepBest and the ratio checks in main rely on that.
struct Measured {
    double seconds = -1;
    long peakKb = -1;
};

// Runs the command under /usr/bin/time, which writes "%e %M" to figuresFile. The command's
// output goes to files, not to pipes: pdfinfo -struct warns once per element, and a pipe read
// by this program would slow it down.
Measured timed(const QString &program, const QStringList &args, const QString &figuresFile)
{
    QProcess process;
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(figuresFile + QStringLiteral(".err"));
    // With -o the figures go to their own file and stay apart from what the command writes to
    // stderr. time passes on the command's exit code, so the check below covers the command as
    // well.
    process.start(QStringLiteral("/usr/bin/time"), QStringList{"-o", figuresFile, "-f", "%e %M", program} + args);
    // No time limit: the default of 30 seconds could end the wait during a large run.
    process.waitForFinished(-1);
    Measured m;
    QFile figures(figuresFile);
    if (process.exitCode() != 0 || !figures.open(QIODevice::ReadOnly)) {
        QFile errors(figuresFile + QStringLiteral(".err"));
        const QByteArray text = errors.open(QIODevice::ReadOnly) ? errors.readAll().right(2000) : QByteArray();
        std::fprintf(stderr, "%s failed:\n%s\n", qPrintable(program), text.constData());
        return m;
    }
    // Only the last line counts: "1.23 45678" gives 1.23 s and 45678 KiB. A line without exactly
    // two fields leaves both figures at -1.
    const QList<QByteArray> fields = figures.readAll().trimmed().split('\n').last().split(' ');
    if (fields.size() == 2) {
        m.seconds = fields[0].toDouble();
        m.peakKb = fields[1].toLong();
    }
    return m;
}

// The best time and the lowest peak of several runs.
void keepBest(Measured &best, const Measured &m)
{
    if (m.seconds < 0)
        return;
    // Time and peak are chosen separately and may come from different runs: 2.0 s with 900 KiB and
    // then 1.5 s with 950 KiB give 1.5 s and 900 KiB.
    if (best.seconds < 0 || m.seconds < best.seconds)
        best.seconds = m.seconds;
    if (best.peakKb < 0 || m.peakKb < best.peakKb)
        best.peakKb = m.peakKb;
}

void report(const char *name, const Measured &m)
{
    std::printf("%-28s %8.2f s  %8ld KiB peak\n", name, m.seconds, m.peakKb);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    try {
        // The program starts itself in these two modes through timed, so they are tested before
        // the arguments are read as PAGES, ITEMS and RUNS. An exception ends the child with code
        // 1, and the parent then prints the child's stderr.
        if (args.size() == 5 && args[1] == QLatin1String("--write"))
            return writeEngine(args[2], args[3].toInt(), args[4].toInt());
        if (args.size() == 4 && args[1] == QLatin1String("--import"))
            return importTagged(args[2], args[3]);
    } catch (const PdfException &e) {
        std::fprintf(stderr, "error %d %s\n", e.code, qPrintable(e.message));
        return 1;
    }
    const QString pages = args.size() > 1 ? args[1] : QStringLiteral("2000");
    const QString items = args.size() > 2 ? args[2] : QStringLiteral("50");
    const int runs = args.size() > 3 ? std::max(1, args[3].toInt()) : 5;
    QTemporaryDir dir;
    const QString engineFile = dir.filePath("engine.pdf");
    const QString cairoFile = dir.filePath("cairo.pdf");
    const QString importFile = dir.filePath("imported.pdf");
    const QString script = dir.filePath("tagged_lines.py");
    const QString figures = dir.filePath("figures.txt");
    QFile scriptFile(script);
    if (!scriptFile.open(QIODevice::WriteOnly) || scriptFile.write(kCairo) < 0)
        return 1;
    // Closing writes the buffered script to disk before python3 reads it.
    scriptFile.close();

    std::printf("%s pages of %s tagged lines\n", qPrintable(pages), qPrintable(items));
    const Measured engine = timed(app.applicationFilePath(), {"--write", engineFile, pages, items}, figures);
    const Measured cairo = timed(QStringLiteral("/usr/bin/python3"), {script, cairoFile, pages, items}, figures);
    Measured imported;
    Measured poppler;
    for (int run = 0; run < runs; ++run) {
        // The import has to come first in each round, because pdfinfo reads the file it writes.
        keepBest(imported, timed(app.applicationFilePath(), {"--import", engineFile, importFile}, figures));
        keepBest(poppler, timed(QStringLiteral("pdfinfo"), {"-struct", importFile}, figures));
    }
    report("engine write", engine);
    report("cairo write", cairo);
    std::printf("import and pdfinfo -struct: best of %d alternated runs\n", runs);
    report("engine import (usetags)", imported);
    report("pdfinfo -struct (imported)", poppler);
    if (cairo.seconds > 0)
        std::printf("write time engine/cairo: %.2f, peak memory engine/cairo: %.2f\n", engine.seconds / cairo.seconds,
                    double(engine.peakKb) / double(cairo.peakKb));
    if (imported.seconds > 0 && poppler.seconds > 0)
        std::printf("import / pdfinfo -struct: time %.2f, peak memory %.2f\n", imported.seconds / poppler.seconds,
                    double(imported.peakKb) / double(poppler.peakKb));
    return 0;
}
