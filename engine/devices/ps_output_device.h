// PsOutputDevice: writes the pages drawn onto it as PostScript language level 2 text with
// document structuring comments, or as EPS of one page.
//
// PostScript output requests each page's size: a %%PageMedia comment and a setpagedevice with the
// page's box (CropBox, else MediaBox) as its PageSize, whose lower left corner is moved to the
// origin; the sizes are listed by %%DocumentMedia in the trailer. EPS describes its one page by
// its bounding box alone, as EPS files may not set the page device.
//
// Everything is written as fills, strokes, clips, solid colours and images: text arrives as
// glyph outlines and is filled, shadings arrive as filled pieces, JPEG and CMYK images as their
// decoded RGB form. Transparency is not written. Each drawing operation writes the clip of its
// state, so the clip slot is not used.
//
// The text is kept compact: a glyph with an id is defined once in the document's setup as a
// procedure over its outline in glyph space and called with its origin on the pages, the glyph
// matrix set once for a run of glyphs; image samples are compressed (LZW, in ASCII85) where that
// is shorter than hexadecimal.
#pragma once

#include "engine/devices/ps_device.h"

#include <QByteArray>
#include <QHash>
#include <QIODevice>
#include <QList>
#include <QSet>

namespace teskpdf {

// v in fixed notation with four decimals, trailing zeros and then a trailing point removed
// (12.5, 3, 612.3333, -0 for a tiny negative value); a value that is not finite gives 0.
QByteArray formatPsNumber(double v);
// The same, appended to `out`.
void appendPsNumber(QByteArray &out, double v);

class PsOutputDevice : public PsDevice {
public:
    PsOutputDevice() = default;
    ~PsOutputDevice() override;

    QByteArray buffer; // output text not yet handed to `sink`
    bool eps = false;
    int pageCount = 0;         // pages begun
    QList<double> boundingBox; // x0 y0 x1 y1 of the first page, empty before it
    // PostScript output: the page sizes requested so far, each once in order of first use, as
    // the DSC media lines of the trailer ("NAME W H 0 () ()").
    QByteArrayList mediaLines;

    // Where finished text goes. With a sink, `buffer` is handed on at the end of every page
    // and whenever it grows past a few megabytes; with `discard` set and no sink the text is
    // dropped there (a run that can no longer write goes on rendering for its result).
    // Without either, everything stays in `buffer`.
    QIODevice *sink = nullptr;
    bool discard = false;
    bool sinkFailed = false; // a write to the sink came up short

    // Hands `buffer` on as described above.
    void flush();

    // Glyphs are called as procedures, which the document defines once ahead of its pages: the
    // finished text is the first `headerEnd` bytes written (the comments and the prolog), then
    // setupSection(), then the rest. The section is empty while no glyph was written this way.
    qint64 headerEnd = 0;
    QByteArray setupSection() const;

    void beginPage(int pageNumber, double width, double height, int rotate, const PageBoxes &boxes) override;
    void endPage() override;
    void fillPath(const QPainterPath &path, const DeviceGState &state, bool evenOdd) override;
    void strokePath(const QPainterPath &path, const DeviceGState &state) override;
    void drawImage(const QImage &image, const PdfMatrix &imageToPage, const DeviceGState &state, bool stencil) override;
    void showGlyphs(const GlyphRun &run, const DeviceGState &state, const QString &fontName, int fontType) override;

    void writeHeader();
    // The "%%DocumentMedia:" comment of the trailer with one "%%+" line for every further size;
    // empty for EPS and before any page.
    QByteArray documentMedia() const;
    void setColor(const DeviceColor &color);
    void writePath(const QPainterPath &path);
    // The bytes as lowercase hex digits, 76 to a line, then the line ">".
    void writeHexData(const QByteArray &data);

private:
    void writeClip(const DeviceGState &state);
    void writeNumbers(std::initializer_list<double> values, const char *keyword);
    void appendHex(const uchar *data, qsizetype size);
    void endHex();
    // The image data source and its samples, `rowBytes` of each row, after the dictionary
    // text; `op` ends the dictionary line (" >> image\n").
    void writeImageData(const QImage &samples, qsizetype rowBytes, const char *op);
    void flushIfLarge();
    // Writes a glyph as a call of its procedure, defining the procedure at the first use;
    // false (nothing written) when the glyph's matrix cannot be undone or its outline lies far
    // outside its em, for the caller to write the outline as a path.
    bool writePlacedGlyph(const GlyphShape &glyph);

    int hexColumn = 0;           // digits on the current hex line
    QSet<QByteArray> mediaNames; // the names of mediaLines
    qint64 handedOn = 0;         // bytes that left `buffer` through flush()
    // The glyph procedures of the document ("/gN"), keyed by the outline in glyph space, and
    // their definitions.
    QHash<QByteArray, int> glyphProcs;
    QByteArray glyphDefinitions;
    QByteArray glyphKey; // scratch of writePlacedGlyph
    PdfMatrix glyphUnit; // the matrix whose linear part "T" last set on this page
    bool glyphUnitSet = false;
};

} // namespace teskpdf
