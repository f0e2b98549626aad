/*
 * Supplies bilevel test pages and compares them. PostScript is unpacked by gzip and rendered by
 * Ghostscript into files, which are then loaded either as PBM pixels or as the raw, still
 * compressed strips of a TIFF. A Page holds packed rows, each padded to whole bytes, and the
 * comparison ignores that padding. Failures come back as empty results or false, so callers must
 * check before using them.
 */
#include "bilevel_pages.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <tiffio.h>

#include <cctype>

namespace bilevel {

std::optional<Page> readPbm(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray d = file.readAll();
    qsizetype i = 0;
    QList<QByteArray> tokens;
    // Collects the magic, width and height. A comment is skipped up to its newline, which the next
    // round then skips as white space.
    while (tokens.size() < 3 && i < d.size()) {
        if (std::isspace(uchar(d[i]))) {
            ++i;
        } else if (d[i] == '#') {
            while (i < d.size() && d[i] != '\n')
                ++i;
        } else {
            const qsizetype start = i;
            while (i < d.size() && !std::isspace(uchar(d[i])))
                ++i;
            tokens.append(d.mid(start, i - start));
        }
    }
    if (tokens.size() < 3 || tokens[0] != "P4")
        return std::nullopt;
    Page page;
    page.width = tokens[1].toInt();
    page.height = tokens[2].toInt();
    // The index stands on the one white-space byte that ends the height. Exactly one is skipped,
    // because a pixel byte may itself look like white space.
    page.rows = d.mid(i + 1);
    // toInt() gives 0 for text that is no number, so a bad width is refused here. Widening to
    // qsizetype keeps the product from overflowing an int.
    if (page.width <= 0 || page.height < 0 || page.rows.size() < qsizetype(page.stride()) * page.height)
        return std::nullopt;
    // Drops trailing bytes, since samePixels() compares exact sizes.
    page.rows.truncate(qsizetype(page.stride()) * page.height);
    return page;
}

QByteArray pbmBytes(const Page &page)
{
    return QByteArray("P4\n") + QByteArray::number(page.width) + ' ' + QByteArray::number(page.height) + '\n'
           + page.rows;
}

// Unpacks an example into dir and returns the new file's path, or an empty string if gzip reports
// an error or the file cannot be opened.
QString groffExample(const QString &name, const QString &dir)
{
    QProcess gz;
    gz.start(QStringLiteral("gzip"),
             {QStringLiteral("-dc"), QStringLiteral("/usr/share/doc/groff-base/examples/%1.ps.gz").arg(name)});
    gz.waitForFinished(60000);
    const QString out = dir + QStringLiteral("/%1.ps").arg(name);
    QFile file(out);
    if (gz.exitCode() != 0 || !file.open(QIODevice::WriteOnly))
        return {};
    file.write(gz.readAllStandardOutput());
    return out;
}

namespace {

bool runGs(const QString &psFile, int dpi, const QString &device, const QString &output, const QStringList &extraArgs)
{
    QStringList args{
        QStringLiteral("-q"),      QStringLiteral("-dNOPAUSE"),     QStringLiteral("-dBATCH"),
        QStringLiteral("-dSAFER"), QStringLiteral("-r%1").arg(dpi), QStringLiteral("-sDEVICE=%1").arg(device)};
    // Placed before the input file because Ghostscript handles its arguments in order, and a later
    // option would miss that file.
    args += extraArgs;
    args << QStringLiteral("-sOutputFile=") + output << psFile;
    QProcess gs;
    gs.start(QStringLiteral("gs"), args);
    return gs.waitForFinished(300000) && gs.exitStatus() == QProcess::NormalExit && gs.exitCode() == 0;
}

} // namespace

bool renderToFile(const QString &psFile, int dpi, const QString &device, const QString &outFile,
                  const QStringList &extraArgs)
{
    return runGs(psFile, dpi, device, outFile, extraArgs);
}

QStringList renderPages(const QString &psFile, int dpi, const QString &device, const QString &dir,
                        const QString &prefix, const QStringList &extraArgs)
{
    // Ghostscript replaces %03d with the page number, giving names such as prefix-001; the device
    // name doubles as the extension.
    if (!runGs(psFile, dpi, device, dir + QLatin1Char('/') + prefix + QStringLiteral("-%03d.") + device, extraArgs))
        return {};
    QStringList files;
    // Zero padding makes name order equal page order up to 999 pages. Matching files left from an
    // earlier run are listed too, so each run needs its own prefix or directory.
    for (const QString &name : QDir(dir).entryList({prefix + QStringLiteral("-*.") + device}, QDir::Files, QDir::Name))
        files << dir + QLatin1Char('/') + name;
    return files;
}

// Returns one entry per TIFF directory, in file order, or none if the file does not open.
std::vector<TiffStrip> readTiffStrips(const QString &path)
{
    std::vector<TiffStrip> strips;
    // This setting is global to libtiff and stays off after the return.
    TIFFSetWarningHandler(nullptr);
    TIFF *tif = TIFFOpen(path.toLocal8Bit().constData(), "rc"); // "c": strips as stored, not chopped
    if (!tif)
        return strips;
    do {
        TiffStrip strip;
        uint32_t w = 0, h = 0, rps = 0, t4 = 0;
        uint16_t compression = 0, photometric = 0;
        TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
        TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
        TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rps);
        TIFFGetField(tif, TIFFTAG_COMPRESSION, &compression);
        TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
        if (compression == COMPRESSION_CCITTFAX3)
            TIFFGetField(tif, TIFFTAG_GROUP3OPTIONS, &t4);
        strip.width = int(w);
        strip.height = int(h);
        strip.rowsPerStrip = int(rps);
        strip.compression = compression;
        strip.t4Options = t4;
        strip.minIsWhite = photometric == PHOTOMETRIC_MINISWHITE;
        // Only a page stored as a single strip gets data; one with several still gets an entry,
        // with its data empty.
        if (TIFFNumberOfStrips(tif) == 1) {
            const uint64_t size = TIFFRawStripSize64(tif, 0);
            // libtiff reports a failed size query as all ones, which must not reach resize().
            strip.data.resize(size == uint64_t(-1) ? 0 : qsizetype(size));
            if (TIFFReadRawStrip(tif, 0, strip.data.data(), tmsize_t(strip.data.size())) < 0)
                strip.data.clear();
        }
        strips.push_back(std::move(strip));
    } while (TIFFReadDirectory(tif));
    TIFFClose(tif);
    return strips;
}

bool samePixels(const Page &page, const QByteArray &rows, bool inverted)
{
    const int stride = page.stride();
    if (rows.size() != qsizetype(stride) * page.height)
        return false;
    // Keeps the used high bits of the last byte. Width 10 leaves 2 bits there, so the shift is 6
    // and the mask 0xC0; width 16 gives shift 0 and the full 0xFF.
    const uint8_t lastMask = uint8_t(0xFF << ((8 - page.width % 8) % 8));
    const uint8_t flip = inverted ? 0xFF : 0;
    for (int y = 0; y < page.height; ++y) {
        const char *a = page.rows.constData() + qsizetype(y) * stride;
        const char *b = rows.constData() + qsizetype(y) * stride;
        for (int i = 0; i < stride; ++i) {
            const uint8_t mask = i == stride - 1 ? lastMask : 0xFF;
            // Only the page's side is flipped, and the mask comes afterwards, so flipped padding
            // bits cannot cause a mismatch.
            if (((uint8_t(a[i]) ^ flip) & mask) != (uint8_t(b[i]) & mask))
                return false;
        }
    }
    return true;
}

} // namespace bilevel
