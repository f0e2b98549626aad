// RasterDevice: the page device that paints one page into a pixel image with QPainter.
//
// The owner sets `dpi` and `transparentBackground`, drives one page through the device
// (beginPage .. endPage) and takes the finished image with image(). Geometry arrives in page
// space; the device only adds the fixed page transform (scale, and the page's rotation, the
// MediaBox's lower-left corner at the image's top-left for rotation 0).
//
// Transparency that needs offscreen images goes through layers of the page image's size:
// the object layer (`scratch`, for an object with a soft mask or inside a knockout group, and
// for the pieces of a soft-masked shading), soft masks and transparency groups.
//
// Bands: with `bandRows` set, the device draws only the rows bandTop .. bandTop + bandRows - 1
// of the page image (within the page); image() is then that band, and every layer has its
// size. Running the page once per band gives the rows of drawing it whole: the page transform
// only moves by whole rows, and the limits and budgets below stay those of the whole page.
//
// Bounds: a page image over 2^17 pixels a side, page and layer images together over
// `maxImagePixels`, or an image that cannot be allocated ends the page with a PdfException
// ("page image of %1 x %2 pixels is too large", "not enough memory for the page layers").
// Painting work is counted in device pixels (a fill, image or layer composite its clipped
// rectangle, a stroke its length times its width); past 2^36, or past 1000 page images when
// that is more, the page ends with "page too complex to render". After such an exception the
// device may be left mid-page; the next beginPage starts afresh.
#pragma once

#include "engine/devices/ps_device.h"

#include <QImage>
#include <QPainter>
#include <QRect>
#include <QTransform>

#include <functional>
#include <memory>
#include <vector>

namespace teskpdf {

struct RasterSoftMaskLayer {
    QImage image;
    bool luminosity = false;
    QRect dirty; // the pixels drawn into so far
};

struct RasterGroupLayer {
    QImage image;
    DeviceGState state; // alpha, blend mode and soft mask applied when the group is composited
    bool knockout = false;
    QRect dirty;
    // Non-isolated groups are drawn over a copy of their backdrop (the pixels backdropArea);
    // a non-isolated knockout group keeps that initial backdrop in `initial`.
    bool overBackdrop = false;
    QRect backdropArea;
    QImage initial;
    // The group's own alpha (the union of its objects' alphas, without the backdrop), kept for a
    // non-isolated group of a blend mode other than Normal and for the non-isolated groups
    // inside one: that blend acts on the group's colour with the backdrop taken out.
    QImage shape;
};

class RasterDevice : public PsDevice {
public:
    RasterDevice();
    ~RasterDevice() override;
    RasterDevice(const RasterDevice &) = delete;
    RasterDevice &operator=(const RasterDevice &) = delete;

    // Set by the owner before the first beginPage.
    double dpi = 72;
    bool transparentBackground = false;
    // Page and layer images together, in pixels (five A4 pages at 2400 dpi by default).
    double maxImagePixels = 3e9;
    static constexpr int kMaxImageSide = 1 << 17;
    // The band of the page drawn (see above); 0 rows draw the whole page.
    int bandTop = 0;
    int bandRows = 0;
    // Called by beginPage with the whole page's size in pixels, once it passed the bounds and
    // before its image is made; it may set bandTop and bandRows for this page, and may throw to
    // end the page.
    std::function<void(QSize)> pageSized;

    // The whole page's size in pixels (of the last beginPage).
    QSize pageSize() const { return fullPage; }

    // The page: ARGB32 premultiplied; complete after endPage, null before the first page.
    const QImage &image() const { return pageImage; }
    // Hands the page image over (the painter must be inactive: after endPage); the device
    // keeps a null image.
    QImage takeImage();
    const QTransform &transform() const { return pageTransform; }

    // Adds painting work in device pixels to the page's count; throws PdfException "page too
    // complex to render" once the count passes the page's budget.
    void chargePixelWork(double pixels);

    // The composition mode of a PDF blend-mode name: the separable modes map to Qt's, every
    // other name (Normal, the non-separable modes, unknown names) to SourceOver.
    static QPainter::CompositionMode blendCompositionMode(const QByteArray &blendMode);
    // Hue, Saturation, Color and Luminosity: composited by the device's own pixel code.
    static bool nonSeparableBlend(const QByteArray &blendMode);

    void beginPage(int pageNumber, double width, double height, int rotate, const PageBoxes &boxes) override;
    void endPage() override;
    void fillPath(const QPainterPath &path, const DeviceGState &state, bool evenOdd) override;
    void strokePath(const QPainterPath &path, const DeviceGState &state) override;
    void drawImage(const QImage &image, const PdfMatrix &imageToPage, const DeviceGState &state, bool stencil) override;
    void showGlyphs(const GlyphRun &run, const DeviceGState &state, const QString &fontName, int fontType) override;
    void beginShading(int shadingType) override;
    void endShading() override;
    bool supportsShadings() override { return true; }
    bool fillShading(const DeviceShading &shading, const QPainterPath &area, const DeviceGState &state) override;
    void beginSoftMask(bool luminosity) override;
    QImage endSoftMask() override;
    void endGroup() override;
    bool compositesGroups() override { return true; }
    void beginGroupWithState(const DeviceGState &groupState, bool isolated, bool knockout) override;
    bool wantsGlyphOutlines() override { return true; }
    bool supportsSoftMasks() override { return true; }
    double imagePixelScale() override;

private:
    // The painter onto `image`: render hints on, world transform the page transform, no clip.
    void setTarget(QImage &image);
    QImage &currentTarget();
    bool knockoutGroupOpen() const;
    // The innermost group keeps its own alpha and is the target.
    bool shapeGroupTarget() const;
    // The object's pixel rectangle: `bounds` (page space) grown by `grow` pixels, within the
    // state's clip and the page image. Null when nothing of it can show.
    QRect pixelBounds(const QRectF &bounds, const DeviceGState &state, double grow) const;
    // Opens the frame of one drawing operation: the object layer when needed, the clip and the
    // composition mode. Returns whether an object layer is open.
    bool beginFrame(const DeviceGState &state, const QRectF &bounds, const QRect &pixels, bool forceSourceOver);
    // Closes it: composites the object layer, or records the pixels drawn into the target.
    void endFrame(bool layer, const DeviceGState &state, double alpha, const QRect &pixels);
    void applyClip(const DeviceGState &state);
    void strokeDegenerateSubpaths(const QPainterPath &path, const QColor &color, double width);
    // The pen a state strokes with (`shape` the bounds of what is stroked), and a stroke of a
    // page-space path with it in the open frame. Paths and the outlines of stroked text share
    // them.
    struct StrokePen;
    StrokePen strokePen(const DeviceGState &state, const QRectF &shape) const;
    void drawStroke(const QPainterPath &path, const StrokePen &pen);
    // A fresh image of the page image's size, counted against `maxImagePixels`.
    QImage allocateLayer(QImage::Format format);
    void releaseLayer(const QImage &image);
    // A layer image filled black or transparent: a spare one when there is, else a new one.
    QImage takeLayer(bool black);
    // Keeps a layer image as a spare (`dirty` is where it is not transparent) or frees it.
    void recycleLayer(QImage &&image, const QRect &dirty);
    void markDirty(const QRect &pixels);
    // Makes a layer image the current target, or takes it off the stack of targets.
    void pushTarget(QImage &image, QRect &dirty);
    void removeTarget(const QImage *image);

    bool beginObjectLayer(const DeviceGState &state, const QRectF &bounds);
    // A negative alpha stands for the state's fill alpha.
    void compositeObjectLayer(const DeviceGState &state, double alpha);
    void discardLayers();

    QImage pageImage;
    QSize fullPage;
    QPainter painter;
    QTransform pageTransform;
    std::vector<std::unique_ptr<RasterSoftMaskLayer>> softMasks;
    std::vector<std::unique_ptr<RasterGroupLayer>> groups;
    std::vector<QImage *> targets;    // innermost last; not owning
    std::vector<QRect *> targetDirty; // the dirty rectangle of each entry of targets
    QImage scratch;
    QRect scratchRect;
    struct SpareLayer {
        QImage image;
        QRect dirty;
    };
    std::vector<SpareLayer> spareLayers;
    int shadingDepth = 0;
    bool shadingLayerOpen = false;
    DeviceGState shadingState;

    // The clip last set on the painter, so that a clip shared by many objects is set once.
    bool clipValid = false;
    bool clipOn = false;
    QPainterPath clipSet;
    mutable QPainterPath boundsClip; // the clip whose bounding rectangle boundsClipRect is
    mutable QRectF boundsClipRect;

    double layerPixels = 0; // pixels of the page image and the layers alive
    double workDone = 0;
    double workBudget = 0;
};

} // namespace teskpdf
