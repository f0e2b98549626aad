// Real bilevel pages for the decoder tests and the benchmark: groff's example PostScript rendered
// by Ghostscript, PBM files, and the raw strips of fax-coded TIFF files (read through libtiff).
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <vector>

namespace bilevel {

// A bilevel image: rows of (width + 7) / 8 bytes, most significant bit first, 1 = black.
struct Page {
    int width = 0;
    int height = 0;
    QByteArray rows;

    int stride() const { return (width + 7) / 8; }
    int pixel(int x, int y) const { return (uint8_t(rows[qsizetype(y) * stride() + x / 8]) >> (7 - x % 8)) & 1; }
};

// Reads a binary PBM (P4, comments allowed); nothing when the file is not one.
std::optional<Page> readPbm(const QString &path);
QByteArray pbmBytes(const Page &page);

// The uncompressed PostScript of /usr/share/doc/groff-base/examples/NAME.ps.gz, written into dir.
QString groffExample(const QString &name, const QString &dir);

// Renders every page of a PostScript file with Ghostscript's DEVICE at DPI into dir, one file a
// page named PREFIX-NNN.EXT; returns the files in page order (empty when Ghostscript fails).
QStringList renderPages(const QString &psFile, int dpi, const QString &device, const QString &dir,
                        const QString &prefix, const QStringList &extraArgs = {});

// Renders all pages into one file (multi-page devices such as tiffg4); false when Ghostscript fails.
bool renderToFile(const QString &psFile, int dpi, const QString &device, const QString &outFile,
                  const QStringList &extraArgs = {});

// One-strip pages of a TIFF file as stored: the strip's bytes undecoded.
struct TiffStrip {
    int width = 0;
    int height = 0;
    int compression = 0;    // TIFF compression tag (1 none, 3 T.4, 4 T.6)
    uint32_t t4Options = 0; // bit 0 two-dimensional, bit 2 fill bits
    bool minIsWhite = true;
    int rowsPerStrip = 0;
    QByteArray data;
};
std::vector<TiffStrip> readTiffStrips(const QString &path);

// True when `rows` (rows of `page`'s stride) hold the page's pixels; padding bits of each row's
// last byte are ignored. `inverted` compares against the page with every bit flipped.
bool samePixels(const Page &page, const QByteArray &rows, bool inverted = false);

} // namespace bilevel
