#include "uv/ChartMerging.h"

#include "tests/uv/support/UvFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <utility>
#include <vector>

namespace {

using ChartIds = std::vector<std::uint64_t>;

struct MergeInput {
    uv_fixtures::SurfaceData data;
    ChartIds ids;
    std::vector<double> areas;   // empty: each triangle counts 1
    std::vector<double> normals; // empty: no normals

    MergeInput(const uv_fixtures::TestMesh& mesh, ChartIds chartIds) : data(mesh), ids(std::move(chartIds)) {}

    // Runs one merge round; returns the new chart count.
    std::uint64_t mergeOnce(double cutAngleDeg, double chartAngleDeg, std::uint64_t minChartCount = 1)
    {
        qvn::TriangleSurface surface = data.surface(false);
        surface.areas = areas;
        surface.normals = normals;
        std::uint64_t count = *std::max_element(ids.begin(), ids.end()) + 1;
        const std::uint64_t result =
            qvn::mergeCharts(ids, surface, count, qvn::MergeLimits{cutAngleDeg, chartAngleDeg, minChartCount});
        EXPECT_EQ(result, count);
        return result;
    }
};

// A 4 by 4 grid whose listed triangles are charts 0, 1, … of their own and whose other
// triangles form one large chart after them.
MergeInput gridWithSmallCharts(const std::vector<std::uint32_t>& smallTriangles)
{
    ChartIds ids(32, smallTriangles.size());
    for (std::size_t i = 0; i < smallTriangles.size(); ++i)
        ids[smallTriangles[i]] = i;
    return MergeInput(uv_fixtures::flatGrid(4, 4), ids);
}

} // namespace

TEST(MergeChartsTest, SmallChartJoinsItsLargestAllowedNeighbour)
{
    // In a strip of three quads the triangles run 1 - 0 - 3 - 2 - 5 - 4 across shared edges:
    // triangle 3 alone is chart 1, between chart 0 (triangles 0, 1) and chart 2 (2, 4, 5).
    const ChartIds strip{0, 0, 2, 1, 2, 2};
    struct Case {
        const char* name;
        std::vector<double> areas;
        ChartIds merged;
    };
    const Case cases[] = {
        {"larger neighbour", {2.5, 2.5, 7.0 / 3, 0.01, 7.0 / 3, 7.0 / 3}, {0, 0, 1, 1, 1, 1}},
        {"equal areas take the lower id", {2.5, 2.5, 5.0 / 3, 0.01, 5.0 / 3, 5.0 / 3}, {0, 0, 1, 0, 1, 1}},
        {"no areas: triangle counts", {}, {0, 0, 1, 1, 1, 1}},
        {"areas of 0 are never targets", {0, 0, 0, 0, 0, 0}, strip},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MergeInput input(uv_fixtures::flatGrid(3, 1), strip);
        input.areas = c.areas;
        input.mergeOnce(88, 130);
        EXPECT_EQ(input.ids, c.merged);
    }
}

TEST(MergeChartsTest, WithoutNormalsTheConeAllowsAFewMergesPerRound)
{
    // Two single triangles: the merged zero cones open by 90 degrees.
    for (const auto& [chartAngle, count] : {std::pair{89.9, 2u}, std::pair{90.0, 1u}, std::pair{360.0, 1u}}) {
        SCOPED_TRACE(chartAngle);
        MergeInput pair(uv_fixtures::flatGrid(1, 1), {0, 1});
        EXPECT_EQ(pair.mergeOnce(88, chartAngle), count);
    }

    // Four single triangles inside one large chart: each merge into it widens the cone (90,
    // 135, 157.5, then 168.75 degrees), so at 160 the fourth stays for the next round.
    struct Case {
        double chartAngle;
        std::uint64_t minChartCount;
        std::uint64_t count;
    };
    const Case cases[] = {{160, 1, 2}, {170, 1, 1}, {170, 3, 3}, {170, 5, 5}, {170, 6, 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.chartAngle << " degrees, at least " << c.minChartCount);
        MergeInput input = gridWithSmallCharts({0, 4, 16, 20});
        const ChartIds before = input.ids;
        EXPECT_EQ(input.mergeOnce(88, c.chartAngle, c.minChartCount), c.count);
        if (c.count == 5) {
            EXPECT_EQ(input.ids, before);
        }
        if (c.chartAngle == 160) {
            EXPECT_EQ(input.ids[20], 0u);
            EXPECT_EQ(input.ids[0], 1u);
        }
    }
}

TEST(MergeChartsTest, BadEdgesKeepChartsApart)
{
    // Triangles 0 and 1 (the first quad) are two small charts beside each other and beside
    // the large chart: both join it in one round.
    MergeInput both = gridWithSmallCharts({0, 1});
    EXPECT_EQ(both.mergeOnce(88, 160), 1u);

    // A third triangle on their diagonal makes that edge non-manifold: the first still joins
    // the large chart, and the second, now forbidden with a member of it, stays apart.
    uv_fixtures::TestMesh fin = uv_fixtures::flatGrid(4, 4);
    fin.addVertex(0.5, 0.5, 1.0);
    fin.addTriangle(6, 0, 25);
    ChartIds ids(33, 2);
    ids[0] = 0;
    ids[1] = 1;
    ids[32] = 3;
    MergeInput nonManifold(fin, ids);
    EXPECT_EQ(nonManifold.mergeOnce(88, 160), 3u);
    EXPECT_EQ(nonManifold.ids[0], nonManifold.ids[2]);
    EXPECT_NE(nonManifold.ids[1], nonManifold.ids[2]);

    // Two triangles sharing an edge in the same direction.
    uv_fixtures::TestMesh sameWay;
    for (const auto& p : {std::array{0, 0}, std::array{1, 0}, std::array{0, 1}, std::array{0, -1}})
        sameWay.addVertex(p[0], p[1], 0);
    sameWay.addTriangle(0, 1, 2);
    sameWay.addTriangle(0, 1, 3);
    MergeInput inconsistent(sameWay, {0, 1});
    EXPECT_EQ(inconsistent.mergeOnce(88, 360), 2u);

    // A sharp edge: the two triangles of one quad with normals 89 degrees apart.
    const double bend = 89.0 * std::numbers::pi / 180.0;
    for (const auto& [cutAngle, count] : {std::pair{88.0, 2u}, std::pair{90.0, 1u}}) {
        SCOPED_TRACE(cutAngle);
        MergeInput sharp(uv_fixtures::flatGrid(1, 1), {0, 1});
        sharp.normals = {0, 0, 1, 0, std::sin(bend), std::cos(bend)};
        EXPECT_EQ(sharp.mergeOnce(cutAngle, 130), count);
    }
}
