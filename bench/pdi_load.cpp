// pdi_load FILE [PASSES] [PASSWORD]: opens a PDF file, resolves every object and decodes every
// stream, PASSES times (default 10), and prints the time of each pass and their median.
// Streams with image compressions, which the reader refuses, are counted apart.
#include "engine/cos/pdf_exception.h"
#include "engine/cos/pdi_document.h"

#include <QElapsedTimer>
#include <QFile>
#include <QList>

#include <algorithm>
#include <cstdio>

using namespace teskpdf;

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: pdi_load FILE [PASSES] [PASSWORD]\n");
        return 2;
    }
    QFile file(QString::fromLocal8Bit(argv[1]));
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    const QByteArray bytes = file.readAll();
    // Text that is no number gives 0 from atoi, which is raised to 1, so at least one time exists
    // for the median.
    const int passes = argc > 2 ? std::max(1, std::atoi(argv[2])) : 10;
    const QString password = argc > 3 ? QString::fromLocal8Bit(argv[3]) : QString();

    QList<double> times;
    for (int pass = 0; pass < passes; ++pass) {
        QElapsedTimer timer;
        // The clock starts before the open, so parsing counts; reading the file from disk does
        // not, as the bytes were loaded once above.
        timer.start();
        qint64 objects = 0, streams = 0, decodedBytes = 0, refused = 0;
        try {
            const auto doc = PdiDocument::open(bytes, file.fileName(), password, false);
            // Object numbers come from two tables, and one number may stand in both. Since unique
            // drops only adjacent repeats, the sort must come first: 5, 2 and 2, 9 become 2, 2, 5,
            // 9 and then 2, 5, 9.
            QList<int> numbers = doc->xrefOffsets.keys() + doc->objStmEntries.keys();
            std::sort(numbers.begin(), numbers.end());
            numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
            for (const int n : numbers) {
                const CosObj value = doc->object(n);
                ++objects;
                if (value.kind != CosObj::Dictionary || !doc->rawStreams.contains(n))
                    continue;
                ++streams;
                // A stream that throws here is counted as refused and the pass goes on; it stays
                // in the stream count too. A PdfException from opening or from object() reaches
                // the outer handler and ends the program.
                try {
                    decodedBytes += doc->streamData(n).size();
                } catch (const PdfException &) {
                    ++refused;
                }
            }
        } catch (const PdfException &e) {
            std::fprintf(stderr, "error %d %s\n", e.code, qPrintable(e.message));
            return 1;
        }
        const double ms = timer.nsecsElapsed() / 1e6;
        times.append(ms);
        std::printf("pass %d: %.2f ms (%lld objects, %lld streams, %lld decoded bytes, %lld refused)\n", pass + 1, ms,
                    static_cast<long long>(objects), static_cast<long long>(streams),
                    static_cast<long long>(decodedBytes), static_cast<long long>(refused));
    }
    // Index size / 2 is the middle of an odd count and the upper middle of an even one: with 10
    // passes, the sixth smallest.
    std::sort(times.begin(), times.end());
    std::printf("median %.2f ms per pass\n", times.at(times.size() / 2));
    return 0;
}
