// TraceDevice: a page device that writes one text line per drawing call and answers the
// queries as the raster device does (compositesGroups can be turned off). It serves tests and
// fuzzing as a readable record of what the interpreter sends to a device.
//
// Lines: "beginPage N W H R" with " NAME=X0,Y0,X1,Y1" per page box in name order; "endPage";
// "fillPath PATH STATE", "strokePath PATH STATE", "clipPath PATH STATE";
// "beginGroup I K BM", "beginGroupWithState I K STATE", "endGroup", "beginForm", "endForm",
// "beginText", "endText"; "showGlyphs TYPE MODE N FONTNAME" followed by one line per glyph,
// "g CODE GID X Y ADVANCE BOX TEXT" (BOX the outline's X0,Y0,X1,Y1 or "-"; TEXT the code
// points as U+XXXX joined by ",", "-" when empty); "drawImage W H argb|stencil M interp 0|1
// STATE", "drawJpegImage N W H M STATE", "drawCmykImage W H M STATE" (M the six matrix
// numbers, N bytes); "beginShading T", "endShading", "fillShading T X0 X1 X2 X3 X4 X5 ext E0 E1
// stops K PATH STATE" (PATH the area); "setSoftMaskOptions B I", "beginSoftMask lum|alpha",
// "endSoftMask" (the mask it hands back is 1 x 1). PATH is "nz" or "eo", the segment count
// (moves, lines and curves)
// and the bounding box; STATE is "fill C stroke C ca A CA A bm NAME lw W dash [D ...] P
// clip none|empty|X0 Y0 X1 Y1 mask none|W H" with the line width and dash in page units.
// Numbers have at most three decimals, trailing zeros cut, -0 as 0.
#pragma once

#include "engine/devices/ps_device.h"

#include <QByteArray>

#include <functional>

namespace teskpdf {

class TraceDevice : public PsDevice {
public:
    // Each line goes to `sink`, without its line feed. outlines: the answer to
    // wantsGlyphOutlines.
    explicit TraceDevice(std::function<void(const QByteArray &)> sink, bool composites = true, bool outlines = true);
    ~TraceDevice() override;

    void beginPage(int pageNumber, double width, double height, int rotate, const PageBoxes &boxes) override;
    void endPage() override;
    void fillPath(const QPainterPath &path, const DeviceGState &state, bool evenOdd) override;
    void strokePath(const QPainterPath &path, const DeviceGState &state) override;
    void clipPath(const QPainterPath &newClip, const DeviceGState &state, bool evenOdd) override;
    void drawImage(const QImage &image, const PdfMatrix &imageToPage, const DeviceGState &state, bool stencil) override;
    void beginText() override;
    void showGlyphs(const GlyphRun &run, const DeviceGState &state, const QString &fontName, int fontType) override;
    void endText() override;
    bool supportsShadings() override;
    bool fillShading(const DeviceShading &shading, const QPainterPath &area, const DeviceGState &state) override;
    void beginGroup(bool isolated, bool knockout, const QByteArray &blendMode) override;
    void endGroup() override;
    bool compositesGroups() override;
    void beginGroupWithState(const DeviceGState &groupState, bool isolated, bool knockout) override;
    void beginForm() override;
    void endForm() override;
    bool supportsSoftMasks() override;
    void drawJpegImage(const QByteArray &jpeg, const QImage &image, const PdfMatrix &imageToPage,
                       const DeviceGState &state) override;
    void drawCmykImage(const QByteArray &samples, int width, int height, const QImage &image,
                       const PdfMatrix &imageToPage, const DeviceGState &state) override;
    void beginShading(int shadingType) override;
    void endShading() override;
    void setSoftMaskOptions(bool backdropIsBlack, bool transferIsIdentity) override;
    void beginSoftMask(bool luminosity) override;
    QImage endSoftMask() override;

    // The answers to supportsShadings, fillShading and supportsSoftMasks (all true by default).
    void setAnswers(bool shadings, bool acceptShadings, bool softMasks);
    bool wantsGlyphOutlines() override;

    // The number as written in the lines.
    static QByteArray number(double value);
    static QByteArray pathText(const QPainterPath &path);
    static QByteArray stateText(const DeviceGState &state);

private:
    std::function<void(const QByteArray &)> sink;
    bool composites;
    bool shadings = true;
    bool acceptShadings = true;
    bool softMasks = true;
    bool outlines;
};

} // namespace teskpdf
