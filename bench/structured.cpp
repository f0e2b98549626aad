// structured FILE [RUNS] [records|layout]: the structured output of every page of FILE with a
// reporter that only counts its calls, without and with the text structure (or only the one
// named), best of RUNS (default 3); prints the times and the record counts.
// bench/structured.sh times "structured FILE 1 layout" beside "pdftotext -bbox-layout".
#include "bench/bench_input.h"
#include "engine/content/structured_output.h"
#include "engine/context/engine_context.h"

#include <QElapsedTimer>
#include <QGuiApplication>

#include <cstdio>

using namespace teskpdf;

namespace {

class CountingReporter : public PsReporter {
public:
    bool layout = false;
    qint64 records = 0;
    qint64 words = 0;
    void moveTo(float, float) override { ++records; }
    void lineTo(float, float) override { ++records; }
    void curveTo(float, float, float, float, float, float) override { ++records; }
    void imageRow(unsigned, int, const unsigned char *) override { ++records; }
    void textBytes(qint64, const char *) override { ++records; }
    void marker(const QString &) override { ++records; }
    bool wantsLayout() override { return layout; }
    void glyph(float, float, float, float, float, const QString &, float, bool, const QByteArray &) override
    {
        ++words;
    }
};

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QByteArray mode = argc > 3 ? QByteArray(argv[3]) : QByteArray("both");
    if (argc < 2 || (mode != "both" && mode != "records" && mode != "layout")) {
        std::fprintf(stderr, "usage: structured FILE [RUNS] [records|layout]\n");
        return 2;
    }
    const int runs = argc > 2 ? std::max(1, atoi(argv[2])) : 3;
    const std::unique_ptr<PdiDocument> document = openBenchInput(QString::fromLocal8Bit(argv[1]));
    if (!document)
        return 1;
    for (const bool layout : {false, true}) {
        if (mode != "both" && layout != (mode == "layout"))
            continue;
        qint64 best = -1;
        CountingReporter reporter;
        for (int r = 0; r < runs; ++r) {
            reporter = CountingReporter();
            reporter.layout = layout;
            ReporterScope scope(&reporter);
            QElapsedTimer timer;
            timer.start();
            writeStructuredOutput(PsEngineOptions(), document.get());
            const qint64 ms = timer.elapsed();
            if (best < 0 || ms < best)
                best = ms;
        }
        std::printf("%s: %.3f s, %lld records, %lld words\n", layout ? "with text structure" : "records only",
                    best / 1000.0, static_cast<long long>(reporter.records), static_cast<long long>(reporter.words));
    }
    return 0;
}
