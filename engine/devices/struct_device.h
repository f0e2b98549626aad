// StructDevice: paints nothing; turns what is drawn onto it into records for the calling
// thread's PsReporter (currentReporter): page boxes and size, clip, fill and stroke paths,
// colours and alpha, line state, images with their samples, glyphs with their Unicode text,
// markers for text objects, shadings, soft masks, groups and forms, and, when the reporter
// asks for it, the page's text as blocks, lines and words in reading order.
//
// State records (clip, colour, alpha, line state, dash, font) are sent only when their value
// differs from the one sent before on the same page; every page starts afresh.
#pragma once

#include "engine/devices/ps_device.h"

#include <QByteArray>
#include <QList>
#include <QPainterPath>
#include <QString>

namespace teskpdf {

// One glyph kept for the text analysis. Its font name and fill colour are kept once per page
// (StructDevice::textFonts, textColors); the glyph holds their indexes.
struct StructTextRun {
    QString text;        // U+FFFD when the glyph has none
    double x = 0, y = 0; // origin, page space
    double advance = 0;
    double size = 0;      // from the glyph matrix, else the state's font size
    double angle = 0;     // radians, atan2(b, a) of the glyph matrix
    int font = 0;         // index of the font name
    int color = 0;        // index of the fill colour
    bool isSpace = false; // exactly one white-space character (U+0020, U+00A0, U+2002, U+3000...)
};

// Blocks of text found on a page, in page space, ready to be sent.
struct StructOutputWord {
    QString text;
    int font = 0;  // as StructTextRun
    int color = 0; // as StructTextRun
    double minX = 0, maxX = 0, minY = 0, maxY = 0;
    double baselineY = 0;
    double size = 0;
    bool spaceAfter = false;
};

struct StructOutputBlock {
    QList<QList<StructOutputWord>> lines;
    double minX = 0, maxX = 0, minY = 0, maxY = 0;
    double minSize = 0, maxSize = 0;
    double angle = 0; // radians
    double cornerX = 0, cornerY = 0;
    double width = 0, height = 0;
};

// Comparisons the text analysis may spend on one page before it gives up on that page.
constexpr qint64 kTextStructureBudget = 100'000'000;

// Analyses the runs of one writing direction (all of `angle`) and appends its blocks; the
// tolerance is the reporter's line tolerance. `comparisons` counts the line search and is
// not increased past `budget`; the result is false when the budget ran out.
bool analyzeTextGroup(const QList<StructTextRun> &runs, double angle, double lineTolerance,
                      QList<StructOutputBlock> &blocks, qint64 &comparisons, qint64 budget);

class StructDevice : public PsDevice {
public:
    StructDevice();
    ~StructDevice() override;

    int pageNumber = 0;
    QByteArray lastDash;
    double lastLineWidth = -1;
    int lastLineCap = -1;
    int lastLineJoin = -1;
    double lastMiterLimit = -1;
    double lastFlatness = -1;
    QByteArray lastColorKey;
    double lastAlpha = -1;
    // The font record last sent; without fontSent (a new page or text object) it goes again.
    QString lastFontName;
    int lastFontType = 0;
    bool fontSent = false;
    QPainterPath currentClip;
    QPainterPath pageClip;
    bool textOpen = false;
    QList<StructTextRun> textRuns;
    // The font names and fill colours the page's text runs point to.
    QList<QString> textFonts;
    QList<DeviceColor> textColors;
    double pageWidth = 0;
    double pageHeight = 0;
    // Comparisons allowed to the text analysis of one page.
    qint64 textStructureBudget = kTextStructureBudget;

    void beginPage(int pageNumber, double width, double height, int rotate, const PageBoxes &boxes) override;
    void endPage() override;
    void fillPath(const QPainterPath &path, const DeviceGState &state, bool evenOdd) override;
    void strokePath(const QPainterPath &path, const DeviceGState &state) override;
    void clipPath(const QPainterPath &newClip, const DeviceGState &state, bool evenOdd) override;
    void drawImage(const QImage &image, const PdfMatrix &imageToPage, const DeviceGState &state, bool stencil) override;
    void beginText() override;
    void showGlyphs(const GlyphRun &run, const DeviceGState &state, const QString &fontName, int fontType) override;
    void endText() override;
    void beginShading(int shadingType) override;
    void endShading() override;
    void beginSoftMask(bool luminosity) override;
    QImage endSoftMask() override;
    void beginGroup(bool isolated, bool knockout, const QByteArray &blendMode) override;
    void endGroup() override;
    void beginForm() override;
    void endForm() override;
    bool wantsGlyphOutlines() override;
    bool supportsSoftMasks() override;

    void writeMarker(const QByteArray &text);
    void writeClipIfChanged(const DeviceGState &state);
    void writeColor(const DeviceColor &color, double alpha);
    void writeLineState(const DeviceGState &state);
    // kind 0 fill, 2 stroke, 3 clip.
    void writePath(const QPainterPath &path, int kind);
    void writeImage(const QImage &image, const PdfMatrix &matrix, int colorCode, int bits, int components,
                    int maskCode);
    void writeTextStructure();

private:
    const QPainterPath &wantedClip(const DeviceGState &state) const;
    // Indexes into textFonts and textColors, adding the value when it differs from the last.
    int textFontIndex(const QString &fontName);
    int textColorIndex(const DeviceColor &color);

    // The per-glyph marker and text, built in buffers that keep their capacity.
    QString unitsBuffer;
    QByteArray bytesBuffer;
};

} // namespace teskpdf
