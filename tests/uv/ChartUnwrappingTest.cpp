/*
 * Drives unwrapCharts with substitute parameterisation callbacks, then tests mirroring and the
 * overlap checks directly on hand-made layouts. A callback decides which chart fails or comes out
 * folded, so the driver's reaction can be checked by return code, captured log text, chart list
 * and triangle order. Charts come either from a run of mesh triangles, for tests that follow the
 * order back to the mesh, or from explicit UV points, for tests that depend on exact geometry.
 */
#include "uv/ChartUnwrapping.h"
#include "core/Chart.h"
#include "tests/uv/support/DriverFixtures.h"
#include "tests/uv/support/UvFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <numeric>
#include <stdexcept>
#include <string>
#include <vector>

namespace chart_unwrapping_tests {

qvn::DoubleVector positionsOf(const uv_fixtures::TestMesh& mesh)
{
    qvn::DoubleVector positions;
    positions.vector() = mesh.positions;
    return positions;
}

// A chart of the mesh triangles first .. first + count - 1, not parameterised yet.
qvn::Chart* chartOfTriangles(const uv_fixtures::TestMesh& mesh, std::size_t first, std::size_t count)
{
    qvn::Chart* chart = qvn::createChart();
    // Each triangle owns three consecutive corners: first 4 with count 16 copies mesh indices 12
    // to 59. The UV buffers stay empty.
    for (std::size_t c = 3 * first; c < 3 * (first + count); ++c)
        chart->positionIndices.pushBack(mesh.indices[c]);
    return chart;
}

// A chart with the given UV points and UV triangles (position indices equal to the UV ones).
qvn::Chart* uvChart(const std::vector<double>& uvs, const std::vector<std::uint32_t>& indices)
{
    qvn::Chart* chart = qvn::createChart();
    chart->uvs.vector() = uvs;
    chart->uvIndices.vector() = indices;
    chart->positionIndices.vector() = indices;
    return chart;
}

std::vector<std::uint32_t> iotaOf(std::uint32_t first, std::uint32_t count)
{
    std::vector<std::uint32_t> values(count);
    std::iota(values.begin(), values.end(), first);
    return values;
}

class ChartUnwrappingTest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture object for each test, so each test starts with its own
    // capture.
    uv_fixtures::UvLogCapture log;
};

TEST_F(ChartUnwrappingTest, FailingChartsAreCountedAndOnlyATotalFailureFails)
{
    struct Case {
        const char* name;
        std::vector<int> charts; // 0 succeeds, 1 fails, 2 has no triangles
        int code;
        const char* warning;
    };
    // Code 4 is expected only when no chart succeeds. In the last row the chart without triangles
    // is the one success that keeps the result at 0.
    const Case cases[] = {{"every chart fails", {1, 1}, 4, ""},
                          {"one of three fails", {0, 1, 0}, 0, "1 of 3 charts could not be unwrapped."},
                          {"an empty chart counts as unwrapped", {2, 1}, 0, "1 of 2 charts could not be unwrapped."}};
    // Failing charts arrive with a clockwise layout: mirrored only when the run succeeds.
    const std::vector<double> clockwise = {0, 0, 0, 1, 1, 0};
    // packingScale serves as the switch between success and failure, set in the loop below. A
    // failing chart returns before its UVs are touched; a succeeding one gets a counter-clockwise
    // triangle, which mirroring leaves alone.
    const auto method = [](qvn::Chart& chart, const qvn::DoubleVector&, const qvn::ChartUnwrapParams&) {
        if (chart.packingScale < 0.0)
            return qvn::Result(qvn::Result::kFailure);
        chart.uvs.vector() = {0, 0, 1, 0, 0, 1};
        return qvn::Result();
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A capture for each row keeps the warning of one row from satisfying the check of the
        // next.
        uv_fixtures::UvLogCapture capture;
        qvn::ChartList charts;
        for (int kind : c.charts) {
            qvn::Chart* chart = kind == 2 ? qvn::createChart() : uvChart(clockwise, {0, 1, 2});
            chart->packingScale = kind == 1 ? -1.0 : 0.0;
            charts.pushBack(chart);
        }
        const qvn::Result result =
            qvn::unwrapCharts(charts, qvn::DoubleVector(), qvn::UIntVector(), {}, nullptr, nullptr, method);
        EXPECT_EQ(result.code(), c.code);
        EXPECT_STREQ(result.message(), "");
        EXPECT_NE(capture.warning().find(c.warning), std::string::npos) << capture.warning();
        for (std::uint64_t k = 0; k < charts.size(); ++k) {
            if (c.charts[k] != 1)
                continue;
            // Element 4 is the u of the third point, 1 in the clockwise layout. Mirroring negates
            // u, so -1 shows that the failed chart was mirrored along with a successful run, and 1
            // that a total failure left it untouched.
            const double u = charts.at(k)->uvs[4];
            EXPECT_EQ(u, c.code == 0 ? -1.0 : 1.0) << "chart " << k;
        }
    }
}

TEST_F(ChartUnwrappingTest, FixedBoundaryMethodRunsNoOverlapCheck)
{
    const uv_fixtures::TestMesh grid = uv_fixtures::flatGrid(4, 4);
    qvn::ChartList charts;
    charts.pushBack(chartOfTriangles(grid, 0, grid.triangleCount()));
    qvn::ChartUnwrapParams params;
    params.method = qvn::kMethodFixedBoundary;
    // Cutting is requested on purpose: the fixed-boundary method must take precedence, so the
    // chart stays whole even though the callback is the folding one.
    params.cutOverlappingPieces = true;
    qvn::UIntVector order;
    ASSERT_TRUE(qvn::unwrapCharts(charts, positionsOf(grid), qvn::UIntVector(), params, &order, nullptr,
                                  driver_fixtures::foldedMethod)
                    .ok());
    // The log still announces the overlap check as part of the timing line, so only the absence of
    // the later "done" text shows that no check ran.
    EXPECT_NE(log.info().find("Unwrapping done, within "), std::string::npos);
    EXPECT_NE(log.info().find("s. Checking for UV overlaps.\n"), std::string::npos) << log.info();
    EXPECT_EQ(log.info().find("Overlap checking done"), std::string::npos);
    EXPECT_EQ(charts.size(), 1u);
    // One chart holding the whole 4 by 4 grid, 32 triangles, keeps the mesh order, so the order is
    // the identity.
    EXPECT_EQ(order.vector(), iotaOf(0, 32));
}

TEST_F(ChartUnwrappingTest, FoldedChartIsReplacedInPlaceByItsPieces)
{
    // A strip of 12 quads in three charts: 2, 8 and 2 quads; only the long one is folded.
    const uv_fixtures::TestMesh strip = uv_fixtures::flatGrid(12, 1);
    qvn::ChartList charts;
    charts.pushBack(chartOfTriangles(strip, 0, 4));
    charts.pushBack(chartOfTriangles(strip, 4, 16));
    charts.pushBack(chartOfTriangles(strip, 20, 4));
    // The addresses are kept for comparison only: the outer charts must remain the very same
    // objects while the list grows between them.
    const qvn::Chart* first = charts.at(0);
    const qvn::Chart* last = charts.at(2);
    // The limit counts corners, not triangles. A chart of 2 quads has 4 triangles and 12 corners,
    // so it takes the regular method; the chart of 8 quads has 48 corners and gets folded.
    const auto foldLongCharts = [](qvn::Chart& chart, const qvn::DoubleVector& positions,
                                   const qvn::ChartUnwrapParams& params) {
        return chart.positionIndices.size() > 12 ? driver_fixtures::foldedMethod(chart, positions, params)
                                                 : qvn::parameterizeChart(chart, positions, params);
    };
    qvn::UIntVector order;
    ASSERT_TRUE(
        qvn::unwrapCharts(charts, positionsOf(strip), qvn::UIntVector(), {}, &order, nullptr, foldLongCharts).ok());

    // More than three charts means that the folded one was cut into at least two pieces.
    ASSERT_GT(charts.size(), 3u);
    EXPECT_EQ(charts.at(0), first);
    EXPECT_EQ(charts.at(charts.size() - 1), last);
    EXPECT_NE(log.info().find("Fixing UV overlaps."), std::string::npos);
    EXPECT_NE(log.info().find("Overlaps fixed in "), std::string::npos);
    // The loop skips the first and last chart, which leaves exactly the pieces.
    for (std::uint64_t k = 1; k + 1 < charts.size(); ++k)
        EXPECT_FALSE(qvn::chartHasOverlap(*charts.at(k))) << "piece " << k;

    // The order lists the mesh triangles chart by chart: the pieces' triangles in the middle.
    ASSERT_EQ(order.size(), 24u);
    // A copy, because it is sorted further down while the corner loop still needs the order as it
    // was returned.
    std::vector<std::uint32_t> values = order.vector();
    EXPECT_EQ(std::vector<std::uint32_t>(values.begin(), values.begin() + 4), iotaOf(0, 4));
    EXPECT_EQ(std::vector<std::uint32_t>(values.end() - 4, values.end()), iotaOf(20, 4));
    // Runs on across all charts, so corner / 3 is the place in the order and corner % 3 the corner
    // within the triangle. Corner 13, for example, must match corner 1 of mesh triangle order[4].
    // This also checks that cutting does not rotate a triangle's corners.
    std::uint64_t corner = 0;
    for (std::uint64_t k = 0; k < charts.size(); ++k)
        for (std::size_t c = 0; c < charts.at(k)->positionIndices.size(); ++c, ++corner)
            EXPECT_EQ(charts.at(k)->positionIndices[c], strip.indices[3 * order[corner / 3] + corner % 3]);
    // Sorted, the order must be 0 to 23 without gaps or repeats: cutting may move triangles but
    // not lose or duplicate them.
    std::sort(values.begin(), values.end());
    EXPECT_EQ(values, iotaOf(0, 24));
}

TEST_F(ChartUnwrappingTest, MirroringNegatesOnlyChartsThatAreAllClockwise)
{
    struct Case {
        const char* name;
        std::vector<double> uvs;
        std::vector<std::uint32_t> indices;
        bool mirrored;
    };
    // Points: 0 (0, 0), 1 (1, 0), 2 (0, 1), 3 (1, 1), 4 (2, 0).
    const std::vector<double> points = {0, 0, 1, 0, 0, 1, 1, 1, 2, 0};
    // A triangle of zero area, such as points 0, 1 and 4 on one line, has no say. One
    // counter-clockwise triangle is enough to prevent mirroring, and at least one clockwise
    // triangle is needed to cause it.
    const Case cases[] = {
        {"all clockwise", points, {0, 2, 1, 1, 2, 3}, true},
        {"mixed", points, {0, 2, 1, 1, 3, 2}, false},
        {"degenerate first, then counter-clockwise", points, {0, 1, 4, 0, 1, 2, 1, 3, 2}, false},
        {"degenerate first, then clockwise", points, {0, 1, 4, 0, 2, 1}, true},
        {"all degenerate", points, {0, 1, 4}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qvn::Chart* chart = uvChart(c.uvs, c.indices);
        qvn::mirrorClockwiseChart(*chart);
        for (std::size_t k = 0; k < c.uvs.size(); k += 2) {
            // Mirroring negates u and keeps v. Points with u = 0 may turn into -0.0, which still
            // compares equal to 0.0.
            EXPECT_EQ(chart->uvs[k], c.mirrored ? -c.uvs[k] : c.uvs[k]);
            EXPECT_EQ(chart->uvs[k + 1], c.uvs[k + 1]);
        }
        // The chart was never put into a ChartList, so the test has to destroy it itself.
        qvn::destroyChart(chart);
    }
}

TEST_F(ChartUnwrappingTest, OverlapTestsOfOneChart)
{
    struct Case {
        const char* name;
        std::vector<double> uvs;
        std::vector<std::uint32_t> indices;
        bool flipped;
        bool crossing;
    };
    // The two tests complement each other. The crossing triangles are both counter-clockwise, so
    // only their boundaries give them away. In the folded pair, point 3 lies inside the first
    // triangle and no boundary edges cross, but triangle 2, 1, 3 is clockwise while the first is
    // not.
    const Case cases[] = {
        // Two triangles that touch only at UV point 0: their boundary edges meet there.
        {"bow tie", {0, 0, 1, -0.5, 1, 0.5, -1, 0.5, -1, -0.5}, {0, 1, 2, 0, 3, 4}, false, false},
        {"two crossing triangles", {0, 0, 2, 0, 1, 2, 0, 1.5, 1, -0.5, 2, 1.5}, {0, 1, 2, 3, 4, 5}, false, true},
        {"apart", {0, 0, 1, 0, 0, 1, 5, 5, 6, 5, 5, 6}, {0, 1, 2, 3, 4, 5}, false, false},
        // Two triangles folded over their shared edge 1-2.
        {"folded", {0, 0, 1, 0, 0, 1, 0.2, 0.2}, {0, 1, 2, 2, 1, 3}, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qvn::Chart* chart = uvChart(c.uvs, c.indices);
        EXPECT_EQ(qvn::chartHasFlippedTriangle(*chart), c.flipped);
        EXPECT_EQ(qvn::chartHasBoundaryCrossing(*chart), c.crossing);
        EXPECT_EQ(qvn::chartHasOverlap(*chart), c.flipped || c.crossing);
        qvn::destroyChart(chart);
    }
}

// A grid of n x n unit squares in UV, two triangles each, sharing their points.
void uvGrid(std::uint32_t n, qvn::UIntVector& indices, qvn::DoubleVector& uvs)
{
    // Points are stored row by row, n + 1 in each, so the point in column i of row j has index j *
    // (n + 1) + i.
    for (std::uint32_t j = 0; j <= n; ++j)
        for (std::uint32_t i = 0; i <= n; ++i) {
            uvs.pushBack(i);
            uvs.pushBack(j);
        }
    for (std::uint32_t j = 0; j < n; ++j)
        for (std::uint32_t i = 0; i < n; ++i) {
            // The lower left point of the square. For n = 2, i = 1 and j = 1 it is 4, and the
            // square is 4, 5, 8, 7. Both triangles share the diagonal from 4 to 8 and run
            // counter-clockwise.
            const std::uint32_t a = j * (n + 1) + i;
            for (std::uint32_t v : {a, a + 1, a + n + 2, a, a + n + 2, a + n + 1})
                indices.pushBack(v);
        }
}

TEST_F(ChartUnwrappingTest, UvLayoutOverlaps)
{
    struct Case {
        const char* name;
        std::vector<double> uvs;
        std::vector<std::uint32_t> indices;
        bool overlaps;
    };
    // The shared edge lies on the line u + v = 1. Point 3 at (1, 1) is beyond it, so the triangles
    // only touch; at (0.2, 0.2) it is on the side of point 0 and the triangles cover common
    // ground.
    const Case cases[] = {
        {"shared edge, opposite sides", {0, 0, 1, 0, 0, 1, 1, 1}, {0, 1, 2, 2, 1, 3}, false},
        {"shared edge, folded to one side", {0, 0, 1, 0, 0, 1, 0.2, 0.2}, {0, 1, 2, 2, 1, 3}, true},
        {"one triangle", {0, 0, 1, 0, 0, 1}, {0, 1, 2}, false},
        {"no triangles", {}, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qvn::UIntVector indices;
        indices.vector() = c.indices;
        qvn::DoubleVector uvs;
        uvs.vector() = c.uvs;
        EXPECT_EQ(qvn::uvLayoutHasOverlaps(indices, uvs), c.overlaps);
    }

    // A large layout: clean, then with one far triangle laid over another one.
    qvn::UIntVector indices;
    qvn::DoubleVector uvs;
    uvGrid(40, indices, uvs);
    EXPECT_FALSE(qvn::uvLayoutHasOverlaps(indices, uvs));
    // Must be read before the new points are pushed: 41 * 41 = 1681 is then the index of the first
    // added point. The added triangle shares no point with the grid, so the overlap has to be
    // found from the coordinates.
    const std::uint32_t points = static_cast<std::uint32_t>(uvs.size() / 2);
    for (double value : {30.2, 30.2, 30.8, 30.2, 30.2, 30.8})
        uvs.pushBack(value);
    for (std::uint32_t k = 0; k < 3; ++k)
        indices.pushBack(points + k);
    EXPECT_TRUE(qvn::uvLayoutHasOverlaps(indices, uvs));
}

TEST_F(ChartUnwrappingTest, UvLayoutOverlapsOfCollapsedAndBrokenTriangles)
{
    // 100,000 triangles collapsed onto the origin and 100,000 with NaN coordinates.
    qvn::UIntVector indices;
    qvn::DoubleVector uvs;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // This makes two points: index 0 at the origin and index 1 with a NaN u.
    for (double value : {0.0, 0.0, nan, 0.0})
        uvs.pushBack(value);
    // Comparing each pair among 200,000 triangles would take about 20 billion tests, and sorting
    // by location does not separate the collapsed ones, as they all lie on one spot.
    for (std::uint32_t t = 0; t < 200000; ++t)
        for (int c = 0; c < 3; ++c)
            indices.pushBack(t < 100000 ? 0 : 1);
    EXPECT_FALSE(qvn::uvLayoutHasOverlaps(indices, uvs));
    // A real triangle around the origin overlaps them.
    for (double value : {-1.0, -1.0, 1.0, -1.0, 0.0, 1.0})
        uvs.pushBack(value);
    // Points 0 and 1 are taken, so the new triangle uses 2, 3 and 4.
    for (std::uint32_t k = 2; k < 5; ++k)
        indices.pushBack(k);
    EXPECT_TRUE(qvn::uvLayoutHasOverlaps(indices, uvs));
}

TEST_F(ChartUnwrappingTest, UvLayoutOverlapCheckRefusesBrokenBuffers)
{
    qvn::DoubleVector uvs;
    uvs.vector() = {0, 0, 1, 0, 0, 1};
    qvn::UIntVector outside;
    // Six doubles make points 0 to 2, so index 3 is the first one past the end.
    outside.vector() = {0, 1, 3};
    EXPECT_THROW(qvn::uvLayoutHasOverlaps(outside, uvs), std::invalid_argument);
    qvn::UIntVector partial;
    // Two indices do not form a whole triangle. Both faults are reported by an exception, not by a
    // false result that would read as "no overlaps".
    partial.vector() = {0, 1};
    EXPECT_THROW(qvn::uvLayoutHasOverlaps(partial, uvs), std::invalid_argument);
}

} // namespace chart_unwrapping_tests
