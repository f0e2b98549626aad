/*
 * Maps points and builds rotations in plain double arithmetic, without rounding results.
 */
#include "engine/cos/pdf_matrix.h"

#include <cmath>
#include <numbers>

namespace teskpdf {

bool PdfMatrix::isIdentity() const
{
    return a == 1 && b == 0 && c == 0 && d == 1 && e == 0 && f == 0;
}

QPointF PdfMatrix::map(double x, double y) const
{
    return QPointF(a * x + c * y + e, b * x + d * y + f);
}

PdfMatrix PdfMatrix::rotation(double degrees)
{
    // A positive angle turns x towards y: 90 degrees sends (1, 0) to about (0, 1).
    const double rad = degrees * std::numbers::pi / 180.0;
    const double cs = std::cos(rad);
    const double sn = std::sin(rad);
    return PdfMatrix{cs, sn, -sn, cs, 0, 0};
}

} // namespace teskpdf
