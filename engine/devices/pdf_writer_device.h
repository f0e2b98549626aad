// PdfWriterDevice: the page device that turns drawing into PDF engine calls.
//
// Every drawing call is written as one self-contained unit: save, the complete graphics
// state (clip, colour, opacity, line state), the path or object, painting, restore. Only
// spot colour handles and loaded fonts are kept between calls, for the whole document.
// Paths arrive in page space (in cell space while a pattern cell is recorded) and are written
// as they are; a closed subpath is written with its explicit line back to the start.
//
// Engine failures propagate, except those the device can survive: fill-rule options, a spot
// colour that cannot be defined (written as CMYK), an opacity state (drawn opaque), the line
// cap/join/dash options, and image placements (logged, the image is left out).
#pragma once

#include "engine/devices/ps_device.h"
#include "engine/pdf/pdf_engine.h"

#include <QHash>
#include <QPainterPath>
#include <QString>

#include <array>
#include <functional>
#include <string>
#include <vector>

namespace teskpdf {

class PdfEngine;

struct FontCacheEntry {
    int handle = -1; // the engine's font handle; -1 when the font cannot be used
    QString reason;  // why not; empty on success
};

class PdfWriterDevice : public PsDevice {
public:
    explicit PdfWriterDevice(PdfEngine *engine) : engine(engine) {}
    ~PdfWriterDevice() override;

    void beginPage(int pageNumber, double width, double height, int rotate, const PageBoxes &boxes) override;
    void endPage() override;
    // Written as the page's rotation by the end_page_ext of this page only (endPageOptions).
    void setPageRotation(int degrees) override;
    void fillPath(const QPainterPath &path, const DeviceGState &state, bool evenOdd) override;
    void strokePath(const QPainterPath &path, const DeviceGState &state) override;
    void drawImage(const QImage &image, const PdfMatrix &imageToPage, const DeviceGState &state, bool stencil) override;
    void showGlyphs(const GlyphRun &run, const DeviceGState &state, const QString &fontName, int fontType) override;
    // Keyed glyphs are written once per document as form XObjects of their outline (filled in
    // the colour in force where they are drawn) and drawn by their matrix at every use.
    bool placesGlyphOutlines() const override { return true; }
    bool supportsShadings() override { return true; }
    // CMYK samples are written as they are.
    bool wantsCmykImagePreview() override { return false; }
    bool fillShading(const DeviceShading &shading, const QPainterPath &area, const DeviceGState &state) override;
    void drawJpegImage(const QByteArray &jpeg, const QImage &image, const PdfMatrix &imageToPage,
                       const DeviceGState &state) override;
    void drawCmykImage(const QByteArray &samples, int width, int height, const QImage &image,
                       const PdfMatrix &imageToPage, const DeviceGState &state) override;
    // The rows are converted and deflated as they come: only the deflated samples are held.
    std::unique_ptr<ImageRowSink> beginImageRows(const SampledImageInfo &info) override;
    // The engine's open contents: the page's text so far (and of a pattern cell being recorded).
    std::int64_t heldPageBytes() const override;
    // A pattern cell is a form XObject with the cell's box, placed under the clip of the area
    // once per cell; false when the engine cannot open one.
    bool beginPatternCell(double x1, double y1, double x2, double y2) override;
    int endPatternCell() override;
    void placePatternCells(int cell, const PdfMatrix &cellToPage, const QList<QPointF> &offsets,
                           const QPainterPath &area, const DeviceGState &state) override;

    // Saves the engine state and sets clip, colour, opacity and, for strokes, the line state.
    // The caller restores.
    void applyGraphicsState(const DeviceGState &state, bool stroke);
    // Sends the path as moveto, lineto and curveto calls.
    void addPath(const QPainterPath &path);
    // Places image data of that type through a virtual file, mapped by the matrix onto the page.
    void placeImage(const QByteArray &data, const QString &imageType, const QString &options, const PdfMatrix &matrix,
                    const DeviceGState &state);
    // Places the image that `load` loads (returning its handle) as placeImage does; an engine
    // failure is logged and leaves the image out.
    void placeLoadedImage(const std::function<int()> &load, const PdfMatrix &matrix, const DeviceGState &state);

    // Text as fonts, through the engine's fonts.
    bool takesFonts() const override { return true; }
    // Glyphs of a font loaded into the engine: runs of glyphs with a glyph id and usable text
    // go out as positioned glyphs; the others are filled as outlines, keeping the order. In
    // text render mode 3 the glyphs with text are invisible text and the others are left out.
    void placeGlyphs(const GlyphRun &run, const DeviceGState &state, int fontHandle) override;
    // Loads a font program once per document (cached by key, or by the data's SHA-1 when the
    // key is empty, and face); the engine's handle, or -1 with the reason.
    int loadPsFont(const QByteArray &fontData, int faceIndex, const QByteArray &postScriptName,
                   const QList<quint16> &usedGlyphs, QString *reason, const QByteArray &key) override;
    // Replaces the program of a font loaded through loadPsFont: the engine reopens its face on
    // the bytes and drops what it derived from the old face; the document's end subsets and
    // writes the new program. False, with the font unchanged, when FreeType refuses the bytes
    // or the handle names no font.
    bool replaceFontProgram(int fontHandle, const QByteArray &program) override;

    PdfEngine *engine = nullptr;
    int imageCounter = 0;
    QHash<QByteArray, int> spotHandles;
    // Options of the next end_page_ext (a page rotation); used for one page only.
    QString endPageOptions;
    QHash<QByteArray, FontCacheEntry> fontCache;
    // The form of the outline with that key (-1 when the engine could not make it, the outline
    // is then filled where it is drawn), made at the first request.
    int glyphForm(quint64 key, const QPainterPath &outline);
    // Forms of keyed glyph outlines by key, for the whole document.
    QHash<quint64, int> glyphForms;
    // The forms found last, in slots chosen by key (key 0: an empty slot; no glyph has it): a
    // page's few hundred glyphs are looked up there before the table.
    struct RecentGlyphForm {
        quint64 key = 0;
        int form = -1;
    };
    static constexpr std::size_t kRecentGlyphForms = 1024;
    std::vector<RecentGlyphForm> recentGlyphForms = std::vector<RecentGlyphForm>(kRecentGlyphForms);
    // A show's saved state (and the chain's, when chained) left open for the next show, which
    // goes on in it when it fills with the same state in the same content.
    struct OpenGlyphShow {
        bool open = false;
        const PdfContent *content = nullptr;
        // What applyGraphicsState wrote for it.
        bool hasClip = false;
        QPainterPath clip;
        double fillAlpha = 1;
        int colorKind = DeviceColorGray;
        std::array<double, 4> color{};
        bool chained = false;
        PdfMatrix chain;
        // Whether a show with this state fills as this one did: the same clip, opacity and gray,
        // RGB or CMYK colour.
        bool fillsAs(const DeviceGState &state) const;
    };
    OpenGlyphShow glyphShow;
    // Ends the open show's states; every drawing call but showGlyphs starts with it.
    void closeGlyphShow();
    // showGlyphs' content lines of a run, kept with its room from one run to the next.
    std::string glyphLines;
    // placeGlyphs' glyphs for the engine, kept with its room from one run to the next.
    std::vector<PlacedGlyph> placedGlyphs;
};

// Numbers in option lists: the shortest text that reads back as the same double.
QString optionNumber(double value);

} // namespace teskpdf
