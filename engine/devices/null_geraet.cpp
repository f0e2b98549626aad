/*
 * Implements the page device with empty bodies: arguments are ignored and no state is kept, so
 * these calls can come in any order and need no matching begin or end.
 */
#include "engine/devices/null_geraet.h"

namespace teskpdf {

NullGeraet::~NullGeraet() = default;

void NullGeraet::beginPage(int, double, double, int, const PageBoxes &) {}

void NullGeraet::fillPath(const QPainterPath &, const DeviceGState &, bool) {}

void NullGeraet::strokePath(const QPainterPath &, const DeviceGState &) {}

void NullGeraet::drawImage(const QImage &, const PdfMatrix &, const DeviceGState &, bool) {}

void NullGeraet::showGlyphs(const GlyphRun &, const DeviceGState &, const QString &, int) {}

bool NullGeraet::wantsImages()
{
    return false;
}

} // namespace teskpdf
