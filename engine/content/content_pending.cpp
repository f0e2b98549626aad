// Shadings and pattern fills of page content. Until their painters exist each behaves as for
// input it cannot use: "sh" makes no device call and a pattern fill paints nothing.
#include "engine/content/content_interp_impl.h"

namespace teskpdf {

void PsContentInterp::Impl::paintShading(const QByteArray &, const QPainterPath &) {}

void PsContentInterp::Impl::fillWithPattern(const QPainterPath &, bool) {}

} // namespace teskpdf
