// The strip clip that passes over runs of points wholly beside the strip must give the same
// points as the plain edge passes, point for point, on polygons whose runs lie below, above,
// across and inside the strip.
#include "engine/postscript/operators/polygon_clip.h"

#include <gtest/gtest.h>

#include <QPolygonF>

#include <random>

namespace {

using namespace teskpdf::tileclip;

// A closed random walk: long stretches of small steps (so that whole runs of points stay on
// one side of a strip) broken by jumps across it.
QPolygonF walk(std::mt19937 &random, int points)
{
    std::uniform_real_distribution<double> step(-1.0, 1.0), place(-60.0, 60.0), chance(0.0, 1.0);
    QPolygonF polygon;
    QPointF at(place(random), place(random));
    for (int k = 0; k < points; ++k) {
        if (chance(random) < 0.03)
            at = QPointF(place(random), place(random));
        else
            at += QPointF(step(random), step(random));
        polygon << at;
    }
    return polygon;
}

void expectSamePoints(const QPolygonF &plain, const QPolygonF &skipping, const char *what, int polygon)
{
    ASSERT_EQ(plain.size(), skipping.size()) << what << " of polygon " << polygon;
    for (qsizetype k = 0; k < plain.size(); ++k)
        ASSERT_EQ(plain[k], skipping[k]) << what << " of polygon " << polygon << ", point " << k;
}

TEST(TileClip, StripClipGivesThePointsOfTheEdgePasses)
{
    struct Strip {
        double low, high;
    };
    // A strip in the middle, one at the far side of the walks, an empty one and a thin one.
    const Strip strips[] = {{-5, 5}, {40, 80}, {3, 3}, {-0.25, 0.25}, {-100, -70}};
    std::mt19937 random(20261217);
    // Sizes around the run length: shorter than a run, one run, a run and a point, many runs.
    const int sizes[] = {2, 3, 31, 32, 33, 64, 65, 97, 400, 2000};
    int polygon = 0;
    for (int size : sizes) {
        for (int repeat = 0; repeat < 40; ++repeat, ++polygon) {
            const QPolygonF p = walk(random, size);
            for (const Strip &s : strips) {
                QPolygonF scratch, plain, skipping;
                clipToColumn(p, s.low, s.high, scratch, plain);
                clipToStrip<0>(p, runRanges<0>(p), s.low, s.high, scratch, skipping);
                expectSamePoints(plain, skipping, "column", polygon);
                clipToRow(p, s.low, s.high, scratch, plain);
                clipToStrip<1>(p, runRanges<1>(p), s.low, s.high, scratch, skipping);
                expectSamePoints(plain, skipping, "row", polygon);
            }
        }
    }
}

// Runs that lie wholly below or above the strip, each crossed into from the run before: the
// first and last point of a passed-over run carry every crossing.
TEST(TileClip, RunsBesideTheStripKeepTheirCrossings)
{
    QPolygonF p;
    for (int k = 0; k < 32; ++k)
        p << QPointF(-10 - k * 0.1, k); // a run below
    for (int k = 0; k < 32; ++k)
        p << QPointF(20 + k * 0.1, 32 + k); // a run above
    for (int k = 0; k < 32; ++k)
        p << QPointF(-1 + (k % 3), 64 + k);     // a run inside
    p << QPointF(30, 100) << QPointF(-30, 101); // a short run across
    QPolygonF scratch, plain, skipping;
    clipToColumn(p, -2, 2, scratch, plain);
    clipToStrip<0>(p, runRanges<0>(p), -2, 2, scratch, skipping);
    EXPECT_FALSE(plain.isEmpty());
    expectSamePoints(plain, skipping, "column", 0);
}

} // namespace
