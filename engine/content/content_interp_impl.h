// Private state of PsContentInterp, shared by the files of the content interpreter.
#pragma once

#include "engine/content/content_colors.h"
#include "engine/content/content_lexer.h"
#include "engine/content/ps_content_interp.h"
#include "engine/cos/cos_obj.h"
#include "engine/cos/pdf_matrix.h"
#include "engine/devices/device_state.h"
#include "engine/devices/null_geraet.h"
#include "engine/devices/ps_device.h"
#include "engine/fonts/interp/interp_font.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPainterPath>
#include <QPointF>
#include <QSet>

#include <array>
#include <memory>

namespace teskpdf {

class PdiDocument;

// What "q" saves and "Q" restores, and what a nested run puts back when it ends: the device
// state with the current colour spaces and pattern selections, so that colour operands after
// "Q" or "Do" are read in the space they were written for.
struct SavedGState {
    DeviceGState gstate;
    ColorSpacePtr fillSpace;
    ColorSpacePtr strokeSpace;
    CosObj fillPattern;
    CosObj strokePattern;
    DeviceColor fillPatternColor;
    DeviceColor strokePatternColor;
};

class PsFunction;

// The colours of a shading: its space, its single function (the Function entry, or the first
// of an array) and the list of functions of an array (entries may be null).
struct ShadingSource {
    ShadingSource(PsContentInterp::Impl &interp, const CosObj &dict);
    // The colour at the inputs, through the functions (n one-output functions, or the single one).
    DeviceColor colorAt(const double *inputs, int nIn) const;

    ColorSpacePtr space;
    int components = 3;
    std::shared_ptr<PsFunction> single;
    QList<std::shared_ptr<PsFunction>> functions;
};

class PsContentInterp::Impl {
public:
    Impl(PdiDocument *document, PsDevice *device, PsContentInterp *owner);

    // The page run; false with `error` set on failure.
    bool runPage(int page, QString *error);
    // Runs one content stream with its resources (null: names fall through to the enclosing
    // resources). Re-entrant; the resource entry is popped on every way out.
    void runContent(const QByteArray &content, const CosObj &resources, const ContentTraceOrigin &origin);

    // Counts `n` operations against the page's bound; throws when the page is too complex.
    void chargeOperations(qint64 n);

    // Operators (content_operators.cpp).
    void execOperator(const QByteArray &op, const QList<CosObj> &operands, ContentLexer &lexer);
    // The operator groups execOperator hands on to, by the operator's code in its table.
    void pathOperator(int op, const QList<CosObj> &operands);
    void paintOperator(int op);
    void stateOperator(int op, const QList<CosObj> &operands);
    void colourOperator(int op, const QList<CosObj> &operands);
    ColorSpacePtr deviceSpace(int index);
    void fillCurrentPath(bool evenOdd);
    void strokeCurrentPath();
    void endPath();
    void setColorSpace(bool stroke, const QList<CosObj> &operands);
    void setColor(bool stroke, const QList<CosObj> &operands);
    // Text (content_text.cpp): the text operators, and the font of a font value, loaded once
    // per font object (and per direct dictionary storage) for "Tf" and ExtGState's Font.
    void execTextOperator(const QByteArray &op, const QList<CosObj> &operands);
    std::shared_ptr<PsInterpFont> lookupFont(const CosObj &value);
    void selectFont(const QByteArray &name, double size);
    void showText(const QByteArray &bytes);
    void showTextArray(const CosObj &array);
    // How one shown string is painted, fixed when it begins: the render mode, whether patterns
    // fill or stroke the glyphs' outlines, whether outlines are made (for the device or a text
    // clip), and the text state that places the glyphs.
    struct TextRunPaint {
        int mode = 0;
        bool type3 = false;
        bool fillPatterned = false;
        bool strokePatterned = false;
        bool wantOutlines = false;
        bool clipping = false;
        double fontSize = 0;
        double horizontalScaling = 1;
        double widthScale = 0.001; // glyph widths to text space
    };
    TextRunPaint textRunPaint(const PsInterpFont &font) const;
    // The glyph record of one character at the text position (a Type 3 glyph's procedure run,
    // an outline placed on the page and added to the text clip as the run asks), the text
    // position moved past it.
    GlyphShape placeGlyph(PsInterpFont &font, const InterpChar &ch, const TextRunPaint &paint);
    void placeGlyphOutline(PsInterpFont &font, int glyphId, const PdfMatrix &trm, const TextRunPaint &paint,
                           GlyphShape &glyph);
    // Moves the text matrix past a glyph drawn under m (the CTM times the text matrix) and sets
    // its advance in page space.
    void advanceText(const PsInterpFont &font, const InterpChar &ch, const PdfMatrix &m, const TextRunPaint &paint,
                     GlyphShape &glyph);
    // The state a run is shown with: fill or stroke in the spot colour "None" left out of its mode.
    DeviceGState textRunState(int mode) const;
    // A run whose fill or stroke is a pattern: the pattern painted inside the glyphs' outlines,
    // the rest of the run's painting done by the device.
    void showPatternedRun(const GlyphRun &run, DeviceGState state, const PsInterpFont &font, const TextRunPaint &paint);
    void runType3Glyph(qint32 code, const PdfMatrix &glyphMatrix);
    SavedGState saveState() const;
    void restoreState(const SavedGState &saved);

    // Colour spaces (content_color_spaces.cpp).
    CosObj lookupResource(const QByteArray &category, const QByteArray &name) const;
    ColorSpacePtr parseColorSpace(const CosObj &value, int depth);

    // Forms, images and annotations (content_forms.cpp).
    void paintXObject(const QByteArray &name);
    void drawXObject(const CosObj &value);
    // Decoded data of a form or glyph procedure stream, cached within a byte bound; false
    // (remembered) when it fails to decode.
    bool contentStreamData(int objNum, QByteArray *content);
    // The decoded data of a form, pattern or soft mask stream (object n) within the content
    // bound; false when it cannot be decoded. One that decodes beyond the bound is noted as an
    // error of the document (the conversion fails), as a page's content stream is.
    bool boundedContentStream(int objNum, const char *what, QByteArray *content);
    void runInlineImage(ContentLexer &lexer);
    void drawAnnotations(const CosObj &page);

    // Work of later layers; each does nothing yet, as for input it cannot use
    // (content_pending.cpp).
    void paintImage(const CosObj &rawValue, const CosObj &dictValue, const QByteArray &inlineData);
    void applyExtGState(const QByteArray &name);
    void paintShading(const QByteArray &name, const QPainterPath &extraClip);
    void fillWithPattern(const QPainterPath &path, bool evenOdd);
    // Images, ExtGState, shadings and patterns (content_images.cpp, content_extgstate.cpp,
    // content_shadings.cpp, content_patterns.cpp).
    void runSoftMaskGroup(const CosObj &mask);
    void paintShadingValue(const CosObj &value, const QPainterPath &extraClip);
    // Paints a pattern (as scn stored it, with its underlying colour) inside a page-space path.
    void paintPatternInside(const CosObj &patternValue, const DeviceColor &patternColor, const QPainterPath &area);
    // An image mask filled with the fill pattern: the pattern painted through the mask.
    void paintPatternThroughStencil(const QImage &stencil, const DeviceGState &state);
    // One flat piece of a shading, clipped by `clip` (skipped when outside it; filled without
    // clipping when wholly inside, unless alwaysIntersect).
    void fillShadingPiece(QPainterPath piece, const QPainterPath &clip, const DeviceColor &color, bool alwaysIntersect);
    void paintMeshShading(const CosObj &value, const CosObj &dict, int type, const ShadingSource &source,
                          const QPainterPath &clip);
    // An image as the device takes it: ARGB32, or Mono (0 bits painted) with *isMask set;
    // null when it cannot or must not be drawn. A decode that is not nested leaves CMYK data
    // that may pass through in jpegData or cmykData.
    QImage decodeImage(const CosObj &rawValue, const CosObj &dictValue, const QByteArray &inlineData, bool nested,
                       bool *isMask);
    // decodeImage of an image XObject drawn on the page (not nested), through imageCache.
    QImage decodeImageXObject(const CosObj &rawValue, const CosObj &dictValue, bool *isMask);

    // Optional content (content_optional.cpp).
    bool isContentVisible(const CosObj &value);
    bool isGroupVisible(int objNum) const;
    void loadLayerDefaults();
    void beginMarkedContent(bool hidden);
    void endMarkedContent();
    void resetMarkedContent();
    void markedContentOperator(const QByteArray &op, const QList<CosObj> &operands);

    PdiDocument *document;
    PsDevice *device;
    PsContentInterp *owner;
    QByteArray jpegData;
    QByteArray cmykData;
    int cmykWidth = 0;
    int cmykHeight = 0;
    // The factor (1, 2, 4 or 8) by which the image being painted may be decoded smaller than
    // its samples, and the one its decode used (images with masks come whole).
    int imageReduction = 1;
    int imageReductionUsed = 1;
    DeviceGState gstate;
    QList<SavedGState> gstateStack;
    qint64 overflowSaves = 0; // "q" beyond the stack bound, undone first by "Q"
    QPainterPath path;
    bool hasCurrentPoint = false;
    QPointF currentPoint;
    int pendingClip = 0;
    PdfMatrix textMatrix;
    PdfMatrix lineMatrix;
    QPainterPath textClipPath;
    bool textClipPending = false;
    QList<CosObj> resourceStack;
    std::array<ColorSpacePtr, 3> deviceSpaces;
    ColorSpacePtr fillSpace;
    ColorSpacePtr strokeSpace;
    CosObj fillPattern;
    CosObj strokePattern;
    DeviceColor fillPatternColor;
    DeviceColor strokePatternColor;
    // Fonts by object number, and by the storage of a direct font dictionary (whose value the
    // entry keeps alive), each with the serial of the page that last used it: once more than
    // kKeptFonts are held, those the previous page did not use go when a page begins, so that a
    // long run keeps the fonts in use, not every font it met.
    struct CachedFont {
        CosObj value;
        std::shared_ptr<PsInterpFont> font;
        int lastPage = 0;
    };
    QHash<int, CachedFont> fontCache;
    // Buffers of showText, kept between strings so that the characters and glyph records of
    // a string need no allocation of their own; a nested showText (a Type 3 glyph procedure)
    // finds them taken and uses its own.
    QList<InterpChar> charBuffer;
    GlyphRun glyphBuffer;
    QHash<const void *, CachedFont> directFontCache;
    QHash<int, ColorSpacePtr> colorSpaceCache;
    int nestingDepth = 0;
    // Type 3 glyph procedures running inside one another, and whether the innermost running
    // one is to end at once (it showed Type 3 text beyond kMaxType3Nesting).
    int type3Depth = 0;
    bool endGlyphPending = false;
    int type3DepthWarnedPage = 0; // the page serial of the last warning
    // While the procedure of an uncoloured Type 3 glyph (d1) runs: colour operators are ignored.
    bool inUncolouredGlyph = false;
    int patternDepth = 0;
    PdfMatrix patternBaseCtm; // the space the current content run began in
    NullGeraet muteDevice;
    PsDevice *savedDevice = nullptr;
    qint64 operationCount = 0;
    // Decoded form content (and glyph procedures) by object number, kept while their total
    // stays within a bound, so that a form drawn many times is decoded once; those the previous
    // page did not use go when a page begins (a form on every page stays). Forms that failed
    // to decode.
    struct CachedForm {
        QByteArray content;
        int lastPage = 0;
    };
    QHash<int, CachedForm> formContents;
    qsizetype formContentBytes = 0;
    // Pages begun by this interpreter; the current page's serial.
    int pageSerial = 0;
    // At the start of a page: drops the fonts and forms kept beyond what the rules above allow.
    void dropUnusedCaches();
    QSet<int> brokenForms;
    // Image XObjects of the page kept decoded from their second use on, while the total stays
    // within a bound, so that an image drawn many times (tiles, repeated logos) is decoded
    // twice at most. An entry holds everything the decode gave and the resources it was
    // decoded under: names of colour spaces resolve there, so a hit needs the same ones.
    struct CachedImage {
        QList<CosObj> resources;
        QImage image;
        bool isMask = false;
        QByteArray jpegData;
        QByteArray cmykData;
        int cmykWidth = 0;
        int cmykHeight = 0;
        qint64 operations = 0; // charged again on every use: the page's bound does not change
        int reduction = 1;     // serves draws that allow at least this reduction
    };
    QHash<int, CachedImage> imageCache;
    QSet<int> imagesDecoded;
    qsizetype imageCacheBytes = 0;

    bool layerDefaultsLoaded = false;
    bool baseStateOff = false;
    QSet<int> offGroups;
    QSet<int> onGroups;
    std::shared_ptr<const QHash<int, bool>> layerStates;
    QList<bool> markedContentStack;
    int hiddenDepth = 0;
};

// Saved states kept per page; "q" beyond this only counts.
inline constexpr qsizetype kMaxSavedStates = 65536;
// Forms, glyph procedures and soft-mask groups open at once: a form runs at depths 0 to 12.
inline constexpr int kMaxFormNesting = 12;
// Type 3 glyph procedures open inside one another: a glyph of a Type 3 font may show text of
// Type 3 fonts, whose glyphs may do so once more; a glyph that goes deeper ends at once.
inline constexpr int kMaxType3Nesting = 3;
// A soft-mask group runs only while at most this many forms, glyphs and groups are open.
inline constexpr int kMaxSoftMaskNesting = 10;

// Page-space coordinates are kept within this magnitude: the path class refuses larger ones.
inline constexpr double kMaxCoordinate = 1e12;

// A point mapped through the matrix, each coordinate limited to kMaxCoordinate; infinite or
// undefined results stay so, and callers drop such points.
QPointF mapToPage(const PdfMatrix &ctm, double x, double y);

// A warning of the page content (through logMessage), counted per thread: a decode that
// warned is not cached, so that every use of it warns again as without the cache.
void contentWarning(const QString &text);
quint64 contentWarningCount();

// The soft mask (SMask) or stencil mask (Mask) of an image dictionary applied to its decoded
// image; nothing for a nested decode.
void applyImageMasks(PsContentInterp::Impl *interp, const CosObj &dict, bool nested, QImage &image);

class CmykImage;
class PsIccProfile;
// CMYK samples to opaque ARGB32 through the profile (null: the plain formula); null when the
// buffer cannot be had.
QImage cmykImageToArgb(const CmykImage &cmyk, const PsIccProfile *profile);

// The outline of a page-space path stroked with the state's line width, caps, joins and dash.
QPainterPath strokeOutline(const QPainterPath &path, const DeviceGState &state);

// The closed polygon of the box x0 y0 x1 y1 mapped through ctm; empty when a corner does not
// map to a finite point.
QPainterPath boxPolygon(const PdfMatrix &ctm, double x0, double y0, double x1, double y1);

// The intersection of two clip paths; two axis-aligned rectangles are intersected directly.
QPainterPath clipIntersection(const QPainterPath &current, const QPainterPath &added);

// A number operand counted from the top (1 = the last pushed): a real's value, any other
// kind's integer field; 0 when there are fewer operands.
double operandNumber(const QList<CosObj> &operands, int n);

} // namespace teskpdf
