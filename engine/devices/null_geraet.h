// The mute page device: every drawing operation does nothing and every
// query gives the base answer. The interpreters draw into it where nothing may reach the
// page, such as a glyph procedure run only to learn its width or hidden optional content.
#pragma once

#include "engine/devices/ps_device.h"

namespace teskpdf {

class NullGeraet : public PsDevice {
public:
    ~NullGeraet() override;

    void beginPage(int pageNumber, double width, double height, int rotate, const PageBoxes &boxes) override;
    void fillPath(const QPainterPath &path, const DeviceGState &state, bool evenOdd) override;
    void strokePath(const QPainterPath &path, const DeviceGState &state) override;
    void drawImage(const QImage &image, const PdfMatrix &imageToPage, const DeviceGState &state, bool stencil) override;
    void showGlyphs(const GlyphRun &run, const DeviceGState &state, const QString &fontName, int fontType) override;
    // Images draw nothing here, so none is decoded.
    bool wantsImages() override;
};

} // namespace teskpdf
