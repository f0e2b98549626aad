// PdfMatrix: an affine transformation of PDF coordinates.
#pragma once

#include <QPointF>

namespace teskpdf {

// Six doubles in PDF operand order, standing for the rows (a b 0) (c d 0) (e f 1) applied to
// row vectors (x y 1). A default matrix is the identity.
struct PdfMatrix {
    double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;

    // Exactly 1 0 0 1 0 0, no tolerance (a NaN anywhere gives false).
    bool isIdentity() const;

    // The point (a·x + c·y + e, b·x + d·y + f).
    QPointF map(double x, double y) const;

    // m × this: m is applied first, this second. For a current transformation T and a "cm"
    // operand M the new transformation is T.concat(M). This matrix is not changed.
    // Inline: text placement concatenates twice for every glyph.
    PdfMatrix concat(const PdfMatrix &m) const
    {
        PdfMatrix r;
        r.a = m.a * a + m.b * c;
        r.b = m.a * b + m.b * d;
        r.c = m.c * a + m.d * c;
        r.d = m.c * b + m.d * d;
        r.e = m.e * a + m.f * c + e;
        r.f = m.e * b + m.f * d + f;
        return r;
    }

    // cos θ, sin θ, −sin θ, cos θ, 0, 0 for θ = degrees · π / 180.
    static PdfMatrix rotation(double degrees);
};

} // namespace teskpdf
