// Placement options: the matrices, fitted size and clip of parseFitOptions, and the lines that
// applyPlacement writes in front of an object.
#include "engine/pdf/pdf_placement.h"

#include "engine/cos/pdf_exception.h"
#include "engine/pdf/option_list.h"
#include "engine/pdf/pdf_content.h"

#include <gtest/gtest.h>

#include <array>

using namespace teskpdf;

namespace {

using Six = std::array<double, 6>;

// Compares with a tolerance of 1e-9, because fitted values such as 100 * 2 / 3 need not come out
// bit for bit equal. The checks are non-fatal, so one call reports each wrong element with its
// index and the matrix's label.
void expectMatrix(const PdfMatrix &m, const Six &expected, const char *what)
{
    // The order a to f must match that of the expected arrays, which is also the operand order of
    // the PDF cm operator: four linear elements, then the offset.
    const Six actual{m.a, m.b, m.c, m.d, m.e, m.f};
    for (int i = 0; i < 6; ++i)
        EXPECT_NEAR(actual[i], expected[i], 1e-9) << what << " element " << i;
}

} // namespace

// Each row is parsed at the reference point (10, 20), and the result is checked in parts: fitted
// size, the two matrices, their product, the origin and the clip flag.
TEST(Placement, FitOptionsGiveMatricesSizeAndClip)
{
    const Six identity{1, 0, 0, 1, 0, 0};
    struct Row {
        // Case matters by option: fitmethod=MEET acts like meet, while orientate=West leaves the
        // object unturned. Angles go to the nearest quarter turn, so 45 equals west and 44 does
        // nothing.
        const char *options;
        double width, height; // natural size
        // Size after scaling, measured before any turn, so orientate=west keeps 100 x 50. Meet
        // takes the smaller ratio and slice the larger: 50 x 25 in a 100 x 100 box has ratios 2
        // and 4, and slice gives 200 x 100. Auto only shrinks.
        double fittedWidth, fittedHeight;
        // The offset is the free space times the position percentage: with a 200 x 100 box, a 100
        // x 50 object and position=75 it is 100 * 0.75 = 75 and 50 * 0.75 = 37.5. For
        // orientate=west a point (x, y) goes to (50 - y, x), so the 50 is the object's height.
        Six boxMatrix;
        // Set only when fitmethod=clip comes with a box; without boxsize there is no area to clip
        // to and the flag stays false.
        bool clip;
    } rows[] = {
        {"", 100, 50, 100, 50, identity, false},
        // A box with one value fits nothing but still positions horizontally.
        {"boxsize={100} position=center", 40, 30, 40, 30, {1, 0, 0, 1, 30, 0}, false},
        {"boxsize={100 0} position=100", 40, 30, 40, 30, {1, 0, 0, 1, 60, 0}, false},
        {"fitmethod=auto boxsize={200 200}", 100, 50, 100, 50, identity, false},
        {"fitmethod=auto boxsize={50 50}", 100, 50, 50, 25, identity, false},
        {"fitmethod=MEET boxsize={50 50}", 100, 50, 50, 25, identity, false},
        {"fitmethod=slice boxsize={100 100}", 50, 25, 200, 100, {1, 0, 0, 1, 0, 0}, false},
        {"fitmethod=entire boxsize={100 100}", 50, 25, 100, 100, identity, false},
        {"fitmethod=nofit boxsize={10 10}", 50, 25, 50, 25, identity, false},
        {"fitmethod=clip boxsize={30 20}", 100, 50, 100, 50, identity, true},
        {"fitmethod=clip", 100, 50, 100, 50, identity, false},
        // The scale enters the fitting and is overridden by the fit ratio.
        {"scale={2 3} fitmethod=meet boxsize={100 100}", 10, 10, 100.0 * 2 / 3, 100, identity, false},
        {"scale=2", 10, 5, 20, 10, identity, false},
        {"scale={}", 10, 5, 10, 5, identity, false},
        // Orientation turns the object about its origin and moves it back into the quadrant.
        {"orientate=west", 100, 50, 100, 50, {0, 1, -1, 0, 50, 0}, false},
        {"orientate=West", 100, 50, 100, 50, identity, false},
        {"orientate=south", 100, 50, 100, 50, {-1, 0, 0, -1, 100, 50}, false},
        {"orientate=east", 100, 50, 100, 50, {0, -1, 1, 0, 0, 100}, false},
        {"orientate=45", 100, 50, 100, 50, {0, 1, -1, 0, 50, 0}, false},
        {"orientate=-90", 100, 50, 100, 50, {0, -1, 1, 0, 0, 100}, false},
        {"orientate=44", 100, 50, 100, 50, identity, false},
        {"orientate=1e300", 100, 50, 100, 50, identity, false},
        // Turned and fitted: the visible footprint 50 x 100 meets the box 100 x 200.
        {"orientate=west fitmethod=meet boxsize={100 200}", 100, 50, 200, 100, {0, 1, -1, 0, 100, 0}, false},
        // Position words inside a 200 x 100 box for a 100 x 50 object.
        {"boxsize={200 100} position=center", 100, 50, 100, 50, {1, 0, 0, 1, 50, 25}, false},
        {"boxsize={200 100} position={50 50}", 100, 50, 100, 50, {1, 0, 0, 1, 50, 25}, false},
        {"boxsize={200 100} position={left top}", 100, 50, 100, 50, {1, 0, 0, 1, 0, 50}, false},
        {"boxsize={200 100} position=75", 100, 50, 100, 50, {1, 0, 0, 1, 75, 37.5}, false},
        {"boxsize={200 100} position={right nonsense}", 100, 50, 100, 50, {1, 0, 0, 1, 100, 0}, false},
        // A box smaller than the object gives a negative offset.
        {"boxsize={50 20} position=100", 100, 50, 100, 50, {1, 0, 0, 1, -50, -30}, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.options);
        const OptionList options(QString::fromLatin1(row.options));
        // The coordinates differ and are not zero, so a swapped or dropped offset shows up.
        const FitResult fit = parseFitOptions(options, 10, 20, row.width, row.height);
        EXPECT_NEAR(fit.fittedWidth, row.fittedWidth, 1e-9);
        EXPECT_NEAR(fit.fittedHeight, row.fittedHeight, 1e-9);
        // No row uses rotate, so the reference matrix must stay a plain shift; orientate and
        // position may show only in the box matrix.
        expectMatrix(fit.referenceMatrix, {1, 0, 0, 1, 10, 20}, "reference");
        expectMatrix(fit.boxMatrix, row.boxMatrix, "box");
        // Checks that the overall matrix agrees with its two parts. For the centred 100 x 50
        // object the box offset (50, 25) and the reference point (10, 20) add up to (60, 45).
        const PdfMatrix overall = fit.referenceMatrix.concat(fit.boxMatrix);
        expectMatrix(fit.matrix, {overall.a, overall.b, overall.c, overall.d, overall.e, overall.f}, "overall");
        // The origin is where the object's point (0, 0) lands, which is the offset part of the
        // overall matrix.
        EXPECT_NEAR(fit.origin.x(), overall.e, 1e-9);
        EXPECT_NEAR(fit.origin.y(), overall.f, 1e-9);
        EXPECT_EQ(fit.clip, row.clip);
    }
}

// Unlike orientate, rotate goes into the reference matrix and adds no shift back into the
// quadrant, so the reference point stays fixed.
TEST(Placement, RotationTurnsAboutTheReferencePoint)
{
    const FitResult fit = parseFitOptions(OptionList(QStringLiteral("rotate=90")), 10, 20, 100, 50);
    expectMatrix(fit.referenceMatrix, {0, 1, -1, 0, 10, 20}, "reference");
    EXPECT_NEAR(fit.origin.x(), 10, 1e-9);
    EXPECT_NEAR(fit.origin.y(), 20, 1e-9);
    // The object's far corner (100, 0) lands straight above the reference point.
    const QPointF corner = fit.matrix.map(100, 0);
    // With this matrix x becomes 10 - y and y becomes 20 + x, so (100, 0) maps to (10, 120).
    EXPECT_NEAR(corner.x(), 10, 1e-9);
    EXPECT_NEAR(corner.y(), 120, 1e-9);
}

TEST(Placement, BadOptionValuesRaise)
{
    struct Row {
        const char *options;
        int code;
        // Null means that only the code is checked, not the wording.
        const char *message;
    } rows[] = {
        {"fitmethod=stretch", PdfErrOptionValue, "Illegal keyword 'stretch' for option 'fitmethod'"},
        {"scale=big", PdfErrOptionValue, nullptr},
        {"rotate=x", PdfErrOptionValue, nullptr},
        {"boxsize={1 x}", PdfErrOptionValue, nullptr},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.options);
        try {
            parseFitOptions(OptionList(QString::fromLatin1(row.options)), 0, 0, 10, 10);
            // Reached only if parsing accepted the bad value. It records a failure without leaving
            // the loop, so the remaining rows still run.
            ADD_FAILURE() << "no exception";
        } catch (const PdfException &e) {
            EXPECT_EQ(e.code, row.code);
            // The guard is required, since comparing a std::string with a null char pointer is
            // undefined.
            if (row.message) {
                EXPECT_EQ(e.message.toStdString(), row.message);
            }
        }
    }
}

TEST(Placement, AppliedPlacementLines)
{
    struct Row {
        const char *options;
        double x, y;
        // An identity matrix writes no line: at (0, 0) with no options the text is empty, and a
        // centred box at (0, 0) gives only the box line.
        const char *lines;
    } rows[] = {
        {"", 0, 0, ""},
        {"", 10, 20, "1 0 0 1 10 20 cm\n"},
        {"fitmethod=clip boxsize={30 20.5}", 10, 20, "1 0 0 1 10 20 cm\n0 0 30 20.5 re W n\n"},
        {"boxsize={200 100} position=center", 0, 0, "1 0 0 1 50 25 cm\n"},
        {"orientate=west rotate=0", 5, 0, "1 0 0 1 5 0 cm\n0 1 -1 0 50 0 cm\n"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.options);
        PdfContent content;
        // The reference line comes first, then the clip or box line, so the clip rectangle is
        // measured from the reference point. Its size is that of the box, 30 x 20.5, not the
        // object's 100 x 50.
        content.applyPlacement(parseFitOptions(OptionList(QString::fromLatin1(row.options)), row.x, row.y, 100, 50));
        EXPECT_EQ(content.data.toStdString(), row.lines);
    }
}
