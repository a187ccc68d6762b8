#include "uv/UvPredicates.h"
#include "support/PackingFixtures.h"
#include "uv/ChartOrientation.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using qvn::UvPoint;

TEST(UvPredicates, PointInTriangleIsStrictAtZeroTolerance)
{
    const UvPoint a{0, 0}, b{1, 0}, c{0, 1};
    struct Case {
        const char* name;
        UvPoint p;
        double tolerance;
        bool inside;
    } cases[] = {
        {"inside", {0.25, 0.25}, 0.0, true},
        {"on the bottom edge", {0.5, 0.0}, 0.0, false},
        {"on the left edge", {0.0, 0.5}, 0.0, false},
        {"on a corner", {0.0, 0.0}, 0.0, false},
        {"outside", {1.0, 1.0}, 0.0, false},
        {"edge with slack", {0.5, 0.0}, 0.01, true},
        {"near edge with negative slack", {0.25, 0.0005}, -0.001, false},
    };
    for (const Case& test : cases)
        EXPECT_EQ(qvn::pointInUvTriangle(test.p, a, b, c, test.tolerance), test.inside) << test.name;
}

TEST(UvPredicates, SegmentsCrossOnlyAwayFromTheirEnds)
{
    struct Case {
        const char* name;
        UvPoint p0, p1, q0, q1;
        bool cross;
    } cases[] = {
        {"proper crossing", {0, 0}, {1, 1}, {0, 1}, {1, 0}, true},
        {"touch at an end", {0, 0}, {1, 0}, {1, 0}, {1, 1}, false},
        {"meeting at both starts (the ranges are half open)", {0, 0}, {1, 0}, {0, 0}, {0, 1}, true},
        {"collinear overlapping", {0, 0}, {2, 0}, {1, 0}, {3, 0}, true},
        {"collinear contained", {0, 0}, {3, 0}, {1, 0}, {2, 0}, true},
        {"collinear disjoint", {0, 0}, {1, 0}, {2, 0}, {3, 0}, false},
        {"parallel", {0, 0}, {1, 0}, {0, 1}, {1, 1}, false},
        {"lines meet beyond the segment", {0, 0}, {1, 0}, {2, -1}, {2, 1}, false},
    };
    for (const Case& test : cases)
        EXPECT_EQ(qvn::uvSegmentsCross(test.p0, test.p1, test.q0, test.q1, 0.0), test.cross) << test.name;
}

TEST(UvPredicates, TrianglesFoldInUv)
{
    struct Case {
        const char* name;
        std::initializer_list<double> uvs;
        std::initializer_list<std::uint32_t> uvIndices;
        bool folds;
    } cases[] = {
        {"own reverse", {0, 0, 1, 0, 0, 1}, {0, 1, 2, 0, 2, 1}, true},
        {"opposite sides of a shared edge", {0, 0, 1, 0, 0, 1, 1, 1}, {0, 1, 2, 1, 3, 2}, false},
        {"folded to one side of a shared edge", {0, 0, 1, 0, 0, 1, 0.2, 0.2}, {0, 1, 2, 1, 3, 2}, true},
        {"shared corner only", {0, 0, 1, 0, 0, 1, -1, 0, 0, -1}, {0, 1, 2, 0, 3, 4}, false},
        {"corner deep inside the other", {0, 0, 1, 0, 0, 1, 0.2, 0.2, 2, 2, 2, 3}, {0, 1, 2, 3, 4, 5}, true},
        {"corner within 0.001 of the edge",
         {0, 0, 1, 0, 0, 1, 0.5, 0.0005, 0.5, -1, 0.6, -1},
         {0, 1, 2, 3, 4, 5},
         false},
        {"edges crossing", {0, 0, 2, 0, 1, 2, 0, 1, 2, 1, 1, -1}, {0, 1, 2, 3, 5, 4}, true},
        {"apart", {0, 0, 1, 0, 0, 1, 5, 5, 6, 5, 5, 6}, {0, 1, 2, 3, 4, 5}, false},
    };
    for (const Case& test : cases)
        EXPECT_EQ(qvn::trianglesFoldInUv(qvntest::uints(test.uvIndices), qvntest::doubles(test.uvs), 0, 1), test.folds)
            << test.name;
}

TEST(UvPredicates, ChartMeasures)
{
    qvntest::ChartPtr chart = qvntest::rectangleChart(2.0, 1.0, 0.0, 1.0, -1.0);
    chart->uvs.pushBack(9.0); // an unreferenced vertex
    chart->uvs.pushBack(9.0);
    EXPECT_DOUBLE_EQ(qvn::chartUvArea(*chart), 2.0);
    const qvn::UvBox box = qvn::chartUvBounds(*chart);
    EXPECT_EQ(box.minU, 1.0);
    EXPECT_EQ(box.minV, -1.0);
    EXPECT_EQ(box.maxU, 3.0);
    EXPECT_EQ(box.maxV, 0.0);
    double minU = 0, minV = 0, maxU = 0, maxV = 0;
    ASSERT_TRUE(qvn::chartUvExtent(*chart, minU, minV, maxU, maxV));
    EXPECT_EQ(maxU, 9.0);
    EXPECT_EQ(maxV, 9.0);
    qvn::Chart empty;
    empty.uvs = qvntest::doubles({1.0});
    EXPECT_FALSE(qvn::chartUvExtent(empty, minU, minV, maxU, maxV));
}

TEST(ChartOrientation, RotatedRectangleComesBackAxisAligned)
{
    const double pi = std::acos(-1.0);
    for (double angle : {pi / 6, -pi / 6, pi / 2 + 0.3, 0.0}) {
        qvntest::ChartPtr chart = qvntest::gridChart(8, 2, 0.5);
        qvn::rotateUvs(chart->uvs, angle);
        qvn::translateUvs(chart->uvs, 3.0, -2.0);
        qvn::orientChartToMinimalRectangle(*chart);
        const qvn::UvBox box = qvn::chartUvBounds(*chart);
        EXPECT_NEAR(box.maxU - box.minU, 4.0, 1e-9) << angle;
        EXPECT_NEAR(box.maxV - box.minV, 1.0, 1e-9) << angle;
        EXPECT_NEAR((box.maxU - box.minU) * (box.maxV - box.minV), 4.0, 1e-9) << angle;
    }
}

TEST(ChartOrientation, OutlineRunsCounterClockwiseFromTheLeftmostVertex)
{
    qvntest::ChartPtr chart = qvntest::gridChart(2, 2, 1.0);
    qvn::ChartOutline outline;
    qvn::buildChartOutline(*chart, outline);
    EXPECT_EQ(outline.boundaryVertices.size(), 8u);
    ASSERT_EQ(outline.loop.size(), 8u);
    EXPECT_EQ(outline.loop[0], 0); // (0, 0)
    EXPECT_EQ(outline.loop[1], 1); // along the bottom first: counter-clockwise
    const std::vector<std::int32_t> hull = qvn::convexHullOfLoop(*chart, outline.loop);
    EXPECT_GE(hull.size(), 4u);
}

TEST(ChartOrientation, PinchedOrClosedChartsStayUnturned)
{
    // Two squares that share one corner: the pinched vertex has four boundary edges.
    qvntest::ChartPtr pinched = qvntest::gridChart(2, 2, 1.0, {true, false, false, true});
    qvn::rotateUvs(pinched->uvs, 0.4);
    // Two triangles over the same corners in both orders: no boundary edge at all.
    qvntest::ChartPtr closed = qvntest::fanChart({{0, 0}, {2, 0.5}, {0.3, 1}});
    closed->uvIndices.append(qvntest::uints({0, 2, 1}));
    qvn::rotateUvs(closed->uvs, 0.7);
    for (qvn::Chart* chart : {pinched.get(), closed.get()}) {
        const qvn::DoubleVector before = chart->uvs;
        qvn::orientChartToMinimalRectangle(*chart);
        EXPECT_EQ(qvntest::values(chart->uvs), qvntest::values(before));
    }
}

} // namespace
