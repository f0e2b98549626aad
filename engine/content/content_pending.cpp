// Images, ExtGState, shadings and pattern fills of page content. Until their decoders and
// painters exist each behaves as for input it cannot use: an image draws nothing, "gs" changes
// nothing, "sh" makes no device call and a pattern fill paints nothing.
#include "engine/content/content_interp_impl.h"

namespace teskpdf {

void PsContentInterp::Impl::paintImage(const CosObj &, const CosObj &, const QByteArray &) {}

void PsContentInterp::Impl::applyExtGState(const QByteArray &) {}

void PsContentInterp::Impl::paintShading(const QByteArray &, const QPainterPath &) {}

void PsContentInterp::Impl::fillWithPattern(const QPainterPath &, bool) {}

} // namespace teskpdf
