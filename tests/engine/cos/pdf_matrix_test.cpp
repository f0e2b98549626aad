/*
 * Checks the matrix {a, b, c, d, e, f}, which maps (x, y) to (a*x + c*y + e, b*x + d*y + f). The
 * tests go from the identity check and the mapping of points to products and rotations, and use
 * mapped points to confirm the order in which a product applies its factors.
 */
#include "engine/cos/pdf_matrix.h"

#include "engine/cos/cos_format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace teskpdf;

namespace {

// With tolerance 0 the elements must be equal, though -0 still passes for 0, so the sign of a zero
// needs its own check.
void expectMatrix(const PdfMatrix &m, const std::array<double, 6> &want, double tolerance = 0)
{
    const double got[6] = {m.a, m.b, m.c, m.d, m.e, m.f};
    for (int i = 0; i < 6; ++i) {
        if (tolerance == 0)
            EXPECT_EQ(got[i], want[i]) << "element " << i;
        else
            EXPECT_NEAR(got[i], want[i], tolerance) << "element " << i;
    }
}

TEST(PdfMatrix, IsIdentity)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        PdfMatrix m;
        bool identity;
    };
    // The identity check is exact: an offset of 1e-12 or a NaN fails it, while -0.0 equals 0 and
    // passes.
    const Case cases[] = {
        {PdfMatrix(), true},
        {PdfMatrix{1, 0, 0, 1, 0, 0}, true},
        {PdfMatrix{1, 0, 0, 1, 0, 1e-12}, false},
        {PdfMatrix{1, 0, 0, 1, 1e-12, 0}, false},
        {PdfMatrix{-1, 0, 0, 1, 0, 0}, false},
        {PdfMatrix{1, nan, 0, 1, 0, 0}, false},
        {PdfMatrix{1, -0.0, -0.0, 1, 0, 0}, true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.m.isIdentity(), c.identity) << c.m.a << " " << c.m.b << " " << c.m.f;
}

TEST(PdfMatrix, Map)
{
    const PdfMatrix m{2, 0, 0, 3, 10, 20};
    EXPECT_EQ(m.map(1, 0), QPointF(12, 20));
    EXPECT_EQ(m.map(0, 1), QPointF(10, 23));
    // Six different elements make a mix-up of b and c show: it would give x = 8 instead of 9.
    const PdfMatrix skew{1, 2, 3, 4, 5, 6};
    EXPECT_EQ(skew.map(1, 1), QPointF(1 + 3 + 5, 2 + 4 + 6));
}

TEST(PdfMatrix, ConcatAppliesTheArgumentFirst)
{
    const PdfMatrix translate{1, 0, 0, 1, 100, 200};
    const PdfMatrix scale{2, 0, 0, 2, 0, 0};
    // Scaling comes first: (1,1) -> (2,2) -> (102,202).
    const PdfMatrix t = translate.concat(scale);
    expectMatrix(t, {2, 0, 0, 2, 100, 200});
    EXPECT_EQ(t.map(1, 1), QPointF(102, 202));
    expectMatrix(translate, {1, 0, 0, 1, 100, 200}); // receiver unchanged

    // The other order translates first: (1,1) -> (101,201) -> (202,402).
    const PdfMatrix s = scale.concat(translate);
    expectMatrix(s, {2, 0, 0, 2, 200, 400});

    // A general product equals mapping through M then through T.
    const PdfMatrix tm{1, 2, 3, 4, 5, 6};
    const PdfMatrix mm{0.5, -1, 2, 0.25, -3, 7};
    const QPointF direct = tm.concat(mm).map(1.5, -2);
    // mm takes (1.5, -2) to (-6.25, 5), and tm takes that to (13.75, 13.5).
    const QPointF viaM = mm.map(1.5, -2);
    const QPointF twoSteps = tm.map(viaM.x(), viaM.y());
    EXPECT_DOUBLE_EQ(direct.x(), twoSteps.x());
    EXPECT_DOUBLE_EQ(direct.y(), twoSteps.y());
}

TEST(PdfMatrix, Rotation)
{
    // The cosine of 90 degrees does not come out as exactly 0 in doubles, hence the tolerance.
    // (1,0) turns to (0,1), counterclockwise with y up.
    const PdfMatrix r90 = PdfMatrix::rotation(90);
    expectMatrix(r90, {0, 1, -1, 0, 0, 0}, 1e-15);
    const QPointF p = r90.map(1, 0);
    EXPECT_NEAR(p.x(), 0, 1e-15);
    EXPECT_NEAR(p.y(), 1, 1e-15);

    const PdfMatrix r0 = PdfMatrix::rotation(0);
    // The third element is minus the sine, which is -0 at angle 0; it must still be written as "0"
    // and count as identity.
    EXPECT_TRUE(std::signbit(r0.c)); // -0 in the third place
    EXPECT_EQ(formatNumber(r0.c), "0");
    EXPECT_TRUE(r0.isIdentity());

    const PdfMatrix r30 = PdfMatrix::rotation(30);
    expectMatrix(r30, {std::sqrt(3.0) / 2, 0.5, -0.5, std::sqrt(3.0) / 2, 0, 0}, 1e-15);
}

} // namespace
