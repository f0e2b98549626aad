// PsDevice: the abstract page device through which every drawn mark passes. Both interpreters
// drive it; the raster, structured-content, PostScript and PDF writer devices implement it.
//
// Every drawing call carries the complete graphics state; a device keeps no current colour,
// clip or line width of its own. Geometry arrives in page space (points, y up), paths and
// glyph outlines already transformed. An image comes with the matrix that maps the unit square
// onto the page: its first sample row lies along y = 1, its last along y = 0.
//
// Calling order a device may rely on: beginPage and endPage bracket each page and drawing
// happens only between them; a shading goes to fillShading only after supportsShadings
// answered true, and otherwise (or when fillShading answers false) as beginShading, fillPath
// pieces, endShading; a transparency group opens with beginGroupWithState when
// compositesGroups answered true, else with beginGroup, and ends with endGroup; content
// tracing calls follow only a true wantsContentTrace.
//
// Five operations must be implemented; the others have the base behaviour given with them.
// A device serves one run on one thread; nothing here locks.
#pragma once

#include "engine/cos/pdf_matrix.h"
#include "engine/devices/device_state.h"

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QMap>
#include <QPainterPath>
#include <QString>

#include <cstdint>
#include <memory>

namespace teskpdf {

// Page boxes by name ("MediaBox", "CropBox", ...), four numbers each.
using PageBoxes = QMap<QByteArray, QList<double>>;

// Where a traced content stream comes from.
// What a traced content stream belongs to; the numbers are what trace readers see.
enum ContentTraceKind : int {
    ContentTracePage = 0,
    ContentTraceForm = 1,
    ContentTracePattern = 2,
    ContentTraceType3Glyph = 3,
    ContentTraceSoftMask = 4,
};

struct ContentTraceOrigin {
    int kind = ContentTracePage; // a ContentTraceKind
    int objectNumber = 0;        // the page, XObject, pattern, glyph procedure or mask group; 0 when direct
    int pageNumber = 0;          // the page number for kind 0, else 0
};

// A sampled image as its producer decodes it (see PsDevice::beginImageRows).
struct SampledImageInfo {
    int width = 0;
    int height = 0;
    // The rows carry 8-bit C M Y K samples besides (or, without preview, instead of) colours.
    bool cmyk = false;
    // The rows carry opaque ARGB32 colours; false only for CMYK images of a device whose
    // wantsCmykImagePreview answered false.
    bool preview = true;
    // DCT data that stands for the samples (drawJpegImage), or empty.
    QByteArray jpeg;
};

// Takes an image's rows, top row first, and draws the image when all have come. Destroyed
// without finish (the producer failed while reading its data), it draws nothing.
class ImageRowSink {
public:
    virtual ~ImageRowSink();
    // False when the rows are not needed (the device draws from the DCT data); addRow is then
    // not called.
    virtual bool wantsRows() const { return true; }
    // The next row: `colors` the opaque pixels (null without preview), `cmyk` four bytes a
    // pixel (null unless the image is CMYK). Both are read during the call only.
    virtual void addRow(const QRgb *colors, const unsigned char *cmyk) = 0;
    // Draws the image with the matrix and state in force once its data is read; called at most
    // once, between beginPage and endPage, after every row.
    virtual void finish(const PdfMatrix &imageToPage, const DeviceGState &state) = 0;
};

class PsDevice {
public:
    virtual ~PsDevice();

    // Starts a page of the given size in points; rotate is 0..359.
    virtual void beginPage(int pageNumber, double width, double height, int rotate, const PageBoxes &boxes) = 0;
    virtual void endPage();
    // The page under way is to be shown turned clockwise by degrees (90, 180 or 270) when it
    // ends, its drawing kept as it is. Base: nothing.
    virtual void setPageRotation(int degrees);
    virtual void fillPath(const QPainterPath &path, const DeviceGState &state, bool evenOdd) = 0;
    virtual void strokePath(const QPainterPath &path, const DeviceGState &state) = 0;
    // Informational: the state already carries the new clip.
    virtual void clipPath(const QPainterPath &newClip, const DeviceGState &state, bool evenOdd);
    // With stencil, a one-bit image whose 0 bits are painted in the fill colour.
    virtual void drawImage(const QImage &image, const PdfMatrix &imageToPage, const DeviceGState &state,
                           bool stencil) = 0;
    virtual void beginText();
    virtual void showGlyphs(const GlyphRun &run, const DeviceGState &state, const QString &fontName, int fontType) = 0;
    // True when showGlyphs takes the outlines of shapes with an outlineKey in glyph space, to
    // place each by its glyphMatrix (a glyph shown many times is then written once). Base:
    // false, every outline comes in page space.
    virtual bool placesGlyphOutlines() const;
    // Text written as fonts. A device that answers true takes font programs (loadPsFont) and
    // places glyphs of them by id (placeGlyphs), so that the text stays text; the other calls
    // below come only after a true answer. Base: false, every glyph comes through showGlyphs.
    virtual bool takesFonts() const;
    // Loads a font program (the face faceIndex of fontData; usedGlyphs the glyph ids to be
    // placed first; key names the program, its bytes do when empty) once per document under
    // postScriptName: the device's handle for placeGlyphs, or -1 with the reason. Base: -1.
    virtual int loadPsFont(const QByteArray &fontData, int faceIndex, const QByteArray &postScriptName,
                           const QList<quint16> &usedGlyphs, QString *reason, const QByteArray &key);
    // Puts the program in place of the one loaded under fontHandle; false, the font unchanged,
    // when the bytes are refused or the handle names no font. Base: false.
    virtual bool replaceFontProgram(int fontHandle, const QByteArray &program);
    // Glyphs of the font loaded under fontHandle, each placed by its glyphMatrix: those with a
    // glyph id and text as glyphs of the font, the others filled as their outlines (page space).
    // In text render mode 3 only the glyphs with text are placed, invisibly. Base: nothing.
    virtual void placeGlyphs(const GlyphRun &run, const DeviceGState &state, int fontHandle);
    virtual void endText();
    virtual void beginShading(int shadingType);
    virtual void endShading();
    // Base: false.
    virtual bool supportsShadings();
    // Base: false, the caller then paints the shading in pieces.
    virtual bool fillShading(const DeviceShading &shading, const QPainterPath &area, const DeviceGState &state);
    virtual void setSoftMaskOptions(bool backdropIsBlack, bool transferIsIdentity);
    virtual void beginSoftMask(bool luminosity);
    // Base: a null image, which stands for "no soft mask".
    virtual QImage endSoftMask();
    virtual void beginGroup(bool isolated, bool knockout, const QByteArray &blendMode);
    virtual void endGroup();
    // Base: false.
    virtual bool compositesGroups();
    // Base: beginGroup(isolated, knockout, groupState.blendMode).
    virtual void beginGroupWithState(const DeviceGState &groupState, bool isolated, bool knockout);
    virtual void beginForm();
    virtual void endForm();
    // Tiling pattern cells drawn once. A device that answers true records the drawing that
    // follows, up to endPatternCell, as one cell clipped to the box x1 y1 x2 y2; the geometry
    // of that drawing arrives in the cell's space instead of page space. Base: false (the
    // interpreter then paints every cell as ordinary drawing).
    virtual bool beginPatternCell(double x1, double y1, double x2, double y2);
    // Ends the recording: the cell's handle, or -1 when it holds nothing to paint. Base: -1.
    virtual int endPatternCell();
    // Paints the recorded cell once for every offset (in cell space), mapped by cellToPage
    // onto the page, inside area (page space, with its fill rule) and the state's clip.
    // Base: nothing.
    virtual void placePatternCells(int cell, const PdfMatrix &cellToPage, const QList<QPointF> &offsets,
                                   const QPainterPath &area, const DeviceGState &state);
    // Base: true; false spares the producers the glyph outlines.
    virtual bool wantsGlyphOutlines();
    // Base: false.
    virtual bool supportsSoftMasks();
    // Device pixels per unit of page space, for images decoded no larger than they are drawn;
    // 0 when images are wanted whole (written out or reported). Base: 0.
    virtual double imagePixelScale();
    // Base: true; false spares the interpreter decoding images the device would not draw.
    virtual bool wantsImages();
    // A DCT-encoded image with its decoded form. Base: drawImage(image, matrix, state, false).
    virtual void drawJpegImage(const QByteArray &jpeg, const QImage &image, const PdfMatrix &imageToPage,
                               const DeviceGState &state);
    // 8-bit C M Y K samples (four bytes a pixel, rows without gaps) with the decoded form.
    // Base: drawImage(image, matrix, state, false).
    virtual void drawCmykImage(const QByteArray &samples, int width, int height, const QImage &image,
                               const PdfMatrix &imageToPage, const DeviceGState &state);
    // Base: true; false spares the producers the decoded form of the samples given to
    // drawCmykImage (a null image is passed instead).
    virtual bool wantsCmykImagePreview();
    // Starts an image delivered row by row; may be called before the page begins (the sink
    // draws at its finish). Base: a sink that gathers the rows into an image (and the CMYK
    // samples) and draws them as drawJpegImage (with jpeg), drawCmykImage (cmyk) or drawImage
    // do; it draws nothing when the image cannot be held. A device that writes the samples
    // out as they come overrides this to hold no whole image.
    virtual std::unique_ptr<ImageRowSink> beginImageRows(const SampledImageInfo &info);
    // Bytes the device holds for the page under way (its content so far), which the
    // interpreter counts toward the job's memory budget. Base: 0.
    virtual std::int64_t heldPageBytes() const;
    // Base: false.
    virtual bool wantsContentTrace();
    virtual void beginContentTrace(const ContentTraceOrigin &origin, const QByteArray &content);
    virtual void endContentTrace();
    // offset: byte offset of the operator in the content; endOperator gets the offset behind it.
    virtual void beginOperator(int offset, const QByteArray &op);
    virtual void endOperator(int offset);
};

} // namespace teskpdf
