// render FILE PAGE DPI OUT.png [--transparent] [--annotations] [--layer OBJ=on|off]...
//        [--band-bytes N]:
// one page through the page renderer, saved as PNG; prints "size W H", or "error TEXT" with
// exit code 1. With --band-bytes the page is drawn in bands of at most N bytes (no layers) and
// "bands K" is printed too.
#include "probe.h"

#include "engine/content/page_render.h"
#include "engine/cos/pdf_exception.h"
#include "engine/cos/pdi_document.h"

#include <QFile>
#include <QImage>

#include <cstring>

using namespace teskpdf;

namespace {

// Usage mistakes go to stderr with exit code 2 before the input file is opened. Failures after
// that are printed to stdout as "error" lines with exit code 1.
int render(const QStringList &args)
{
    if (args.size() < 4) {
        teskprobe::err(QStringLiteral("usage: render FILE PAGE DPI OUT.png [--transparent] [--annotations] "
                                      "[--layer OBJ=on|off]...\n"));
        return 2;
    }
    bool transparent = false, annotations = false;
    qint64 bandBytes = 0;
    // Maps an object number to its visibility. A repeated --layer for the same object replaces the
    // earlier setting.
    auto layers = std::make_shared<QHash<int, bool>>();
    // An option that takes a value matches only when another argument follows, so a trailing
    // "--layer" ends in the unknown option branch.
    for (int i = 4; i < args.size(); ++i) {
        const QString &a = args.at(i);
        if (a == QLatin1String("--transparent")) {
            transparent = true;
        } else if (a == QLatin1String("--annotations")) {
            annotations = true;
        } else if (a == QLatin1String("--band-bytes") && i + 1 < args.size()) {
            // Text that is no number converts to 0, which selects the whole-page path below just
            // as leaving the option out does.
            bandBytes = args.at(++i).toLongLong();
        } else if (a == QLatin1String("--layer") && i + 1 < args.size()) {
            // "12=on" splits into "12" and "on" and stores 12 as true. "12" alone or "12=on=off"
            // fails the count of two parts.
            const QStringList parts = args.at(++i).split(QLatin1Char('='));
            bool ok = false;
            const int object = parts.value(0).toInt(&ok);
            if (parts.size() != 2 || !ok || (parts[1] != QLatin1String("on") && parts[1] != QLatin1String("off"))) {
                teskprobe::err(QStringLiteral("bad layer setting '%1'\n").arg(args.at(i)));
                return 2;
            }
            layers->insert(object, parts[1] == QLatin1String("on"));
        } else {
            teskprobe::err(QStringLiteral("unknown option '%1'\n").arg(a));
            return 2;
        }
    }
    QFile file(args.at(0));
    if (!file.open(QIODevice::ReadOnly)) {
        teskprobe::out(QStringLiteral("error Couldn't open PDF file '%1'\n").arg(args.at(0)));
        return 1;
    }
    try {
        const auto doc = PdiDocument::open(file.readAll(), args.at(0), QString(), false);
        QString error;
        QImage image;
        int bands = 0, row = 0;
        if (bandBytes > 0) {
            // The first callback allocates the full image from the page size, so it has to run
            // before any rows arrive. The second appends each band at row, the next unfilled line
            // of that image.
            const bool drawn = renderPageBands(
                doc.get(), args.at(1).toInt(), args.at(2).toDouble(), transparent, annotations, bandBytes,
                [&](QSize size, qint64) { image = QImage(size, QImage::Format_ARGB32); },
                [&](QImage &rows) {
                    // Copying line by line lets the two images differ in where their lines start.
                    // Each band line must fit a line of the ARGB32 image and use the same pixel
                    // layout.
                    for (int y = 0; y < rows.height(); ++y)
                        memcpy(image.scanLine(row + y), rows.constScanLine(y), size_t(rows.bytesPerLine()));
                    row += rows.height();
                    ++bands;
                    return true;
                },
                &error);
            // A run that stopped midway leaves a partly filled image. Clearing it sends both paths
            // through the same null check, so no incomplete PNG is saved.
            if (!drawn)
                image = QImage();
        } else {
            image = renderPageImageWithLayers(doc.get(), args.at(1).toInt(), args.at(2).toDouble(), transparent, &error,
                                              annotations, layers);
        }
        if (image.isNull()) {
            teskprobe::out(QStringLiteral("error %1\n").arg(error));
            return 1;
        }
        // The format is fixed here, so the output is PNG whatever extension the path has.
        if (!image.save(args.at(3), "png")) {
            teskprobe::out(QStringLiteral("error couldn't write '%1'\n").arg(args.at(3)));
            return 1;
        }
        teskprobe::out(QStringLiteral("size %1 %2\n").arg(image.width()).arg(image.height()));
        if (bandBytes > 0)
            teskprobe::out(QStringLiteral("bands %1\n").arg(bands));
        return 0;
    } catch (const PdfException &e) {
        teskprobe::out(QStringLiteral("error %1\n").arg(e.message));
        return 1;
    }
}

} // namespace

TESKPROBE_COMMAND("render",
                  "FILE PAGE DPI OUT.png [--transparent] [--annotations] [--layer OBJ=on|off]... [--band-bytes N]",
                  render);
