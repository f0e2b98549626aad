// pdi_copy FILE [PASSES]: copies a PDF page by page into a memory document through the engine
// (each page placed as a form XObject on a page of its size), PASSES times (default 10), and
// prints the time of each pass and their median with the output size.
#include "engine/cos/pdf_exception.h"
#include "engine/cos/pdi_document.h"
#include "engine/pdf/pdf_engine.h"

#include <QElapsedTimer>
#include <QFile>
#include <QList>

#include <algorithm>
#include <cstdio>

using namespace teskpdf;

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: pdi_copy FILE [PASSES]\n");
        return 2;
    }
    QFile file(QString::fromLocal8Bit(argv[1]));
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    const QByteArray bytes = file.readAll();
    const int passes = argc > 2 ? std::max(1, std::atoi(argv[2])) : 10;

    QList<double> times;
    for (int pass = 0; pass < passes; ++pass) {
        QElapsedTimer timer;
        timer.start();
        qint64 outputSize = 0;
        int pages = 0;
        try {
            PdfEngine engine;
            engine.create_pvf(QStringLiteral("in.pdf"), bytes, QString());
            engine.begin_document(QString(), QString());
            const int doc = engine.open_pdi_document(QStringLiteral("in.pdf"), QStringLiteral("errorpolicy=exception"));
            pages = engine.checkPdiDocument(doc).pageCount();
            for (int n = 1; n <= pages; ++n) {
                const int page = engine.open_pdi_page(doc, n, QStringLiteral("pdiusebox=media errorpolicy=exception"));
                engine.begin_page_ext(engine.info_pdi_page(page, QStringLiteral("width"), QString()),
                                      engine.info_pdi_page(page, QStringLiteral("height"), QString()), QString());
                engine.fit_pdi_page(page, 0, 0, QString());
                engine.end_page_ext(QString());
            }
            engine.end_document(QString());
            outputSize = engine.resultBuffer.size();
        } catch (const PdfException &e) {
            std::fprintf(stderr, "error %d %s\n", e.code, qPrintable(e.message));
            return 1;
        }
        const double ms = double(timer.nsecsElapsed()) / 1e6;
        times.append(ms);
        std::printf("pass %d: %.2f ms, %d pages, %lld bytes\n", pass + 1, ms, pages, outputSize);
    }
    std::sort(times.begin(), times.end());
    std::printf("median: %.2f ms\n", times.at(times.size() / 2));
    return 0;
}
