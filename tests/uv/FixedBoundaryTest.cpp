/*
 * Exercises the fixed-boundary layout, which puts the outer boundary of a chart on a circle and
 * solves for the other vertices, along with the linear system behind it and the UV-to-position
 * map. The circle has centre (0.5, 0.5) and radius 0.5. Tests that need the boundary ask the call
 * for its halfedge mesh and walk the loops themselves, starting from the halfedges listed in
 * boundaryLoops. Those charts number their UV vertices like their positions, so one index serves
 * both arrays.
 */
#include "uv/FixedBoundary.h"
#include "tests/uv/support/ParamFixtures.h"
#include "tests/uv/support/UvFixtures.h"
#include "uv/AngleTools.h"
#include "uv/ChartMesh.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <set>

namespace {

using namespace param_fixtures;

// Distance of a UV vertex from the circle centre; the result is 0.5 on the circle, as for (0,
// 0.5).
double radiusAt(const qvn::Chart& chart, std::size_t uv)
{
    return std::hypot(chart.uvs[2 * uv] - 0.5, chart.uvs[2 * uv + 1] - 0.5);
}

// The UV vertices of one boundary loop and its 3D length.
struct BoundaryLoop {
    std::set<std::uint32_t> vertices;
    double length = 0.0;
};

// The boundary loops of the chart mesh of a chart numbered like its positions.
std::vector<BoundaryLoop> boundaryLoops(const qvn::ChartMesh& mesh, const qvn::DoubleVector& positions)
{
    std::vector<BoundaryLoop> loops;
    for (const std::int32_t start : mesh.boundaryLoops) {
        BoundaryLoop loop;
        // Follows next until the start halfedge comes round again. The test sits at the end of the
        // loop because h equals start on entry.
        std::int32_t h = start;
        do {
            // A halfedge stores its head vertex, and h ^ 1 is its partner in the opposite
            // direction, so the partner's vertex is the tail of h.
            const auto head = std::uint32_t(mesh.halfedges[std::size_t(h)].vertex);
            loop.vertices.insert(head);
            loop.length +=
                qvn::pointDistance(head, std::uint32_t(mesh.halfedges[std::size_t(h ^ 1)].vertex), positions);
            h = mesh.halfedges[std::size_t(h)].next;
        } while (h != start);
        loops.push_back(loop);
    }
    return loops;
}

TEST(FixedBoundaryTest, DiscChartsLieInTheUnitDiscWithoutFlippedTriangles)
{
    const std::vector<ChartFixture> fixtures = {
        rightTriangle(), equilateralTriangle(), regularFan(), flatGrid(6, 5, 0.2), cap60(),
        annulus(),       discWithTwoHoles()};
    for (ChartFixture f : fixtures) {
        SCOPED_TRACE(f.name);
        const qvn::UIntVector positionIndices = f.chart.positionIndices;
        const qvn::UIntVector uvIndices = f.chart.uvIndices;
        const std::size_t uvSize = f.chart.uvs.size();
        const qvn::Result result = qvn::fixedBoundaryParameterize(f.chart, f.positions);
        ASSERT_EQ(result.code(), 0);
        EXPECT_STREQ(result.message(), "");
        EXPECT_EQ(f.chart.positionIndices.vector(), positionIndices.vector());
        EXPECT_EQ(f.chart.uvIndices.vector(), uvIndices.vector());
        ASSERT_EQ(f.chart.uvs.size(), uvSize);
        ASSERT_TRUE(allFinite(f.chart.uvs));
        for (std::size_t uv = 0; uv < f.uvCount(); ++uv)
            EXPECT_LE(radiusAt(f.chart, uv), 0.5 + 1e-12);
        for (std::size_t t = 0; t < f.triangleCount(); ++t)
            EXPECT_GT(signedUvArea(f.chart, t), 0.0) << "triangle " << t;
    }
}

TEST(FixedBoundaryTest, SingleTriangleSitsOnTheCircleAtItsCumulativeEdgeLengths)
{
    ChartFixture f = rightTriangle();
    qvn::ChartMesh mesh;
    ASSERT_EQ(qvn::fixedBoundaryParameterize(f.chart, f.positions, &mesh).code(), 0);
    ASSERT_EQ(mesh.boundaryLoops.size(), 1u);
    // Edge lengths 2, sqrt(5) and 1; the walk from h0 sums them in its own order.
    std::vector<std::pair<std::int32_t, double>> walk;
    double total = 0.0;
    const std::int32_t h0 = mesh.boundaryLoops[0];
    std::int32_t h = h0;
    do {
        const double length = qvn::pointDistance(std::uint64_t(mesh.halfedges[std::size_t(h ^ 1)].vertex),
                                                 std::uint64_t(mesh.halfedges[std::size_t(h)].vertex), f.positions);
        walk.emplace_back(mesh.halfedges[std::size_t(h)].vertex, length);
        total += length;
        h = mesh.halfedges[std::size_t(h)].next;
    } while (h != h0);
    EXPECT_NEAR(total, 3.0 + std::sqrt(5.0), 1e-12);
    double walked = 0.0;
    for (const auto& [vertex, length] : walk) {
        walked += length;
        // The angle grows with the length walked up to each edge's head. If the edge of length 2
        // came first, theta would be 2 * 2 pi / 5.236 = 2.40 and its head would sit at about
        // (0.869, 0.838).
        const double theta = walked * 2.0 * std::numbers::pi / total;
        EXPECT_NEAR(f.chart.uvs[2 * std::size_t(vertex)], 0.5 - 0.5 * std::cos(theta), 1e-12);
        EXPECT_NEAR(f.chart.uvs[2 * std::size_t(vertex) + 1], 0.5 + 0.5 * std::sin(theta), 1e-12);
    }
    // The walk ends at the tail of h0: walked equals total there, theta is 2 pi, and the point is
    // (0, 0.5).
    const std::size_t origin = std::size_t(mesh.halfedges[std::size_t(h0 ^ 1)].vertex);
    EXPECT_NEAR(f.chart.uvs[2 * origin], 0.0, 1e-12);
    EXPECT_NEAR(f.chart.uvs[2 * origin + 1], 0.5, 1e-12);
}

TEST(FixedBoundaryTest, ChartsThatAreNotOneOrientedDiscFailWithCode1AndUntouchedUvs)
{
    uv_fixtures::UvLogCapture log;
    ChartFixture sameDirection;
    sameDirection.name = "shared edge run in the same direction";
    // k & 1 and k >> 1 give the corners (0, 0), (1, 0), (0, 1) and (1, 1) of a unit square.
    for (int k = 0; k < 4; ++k)
        sameDirection.addPoint(k & 1, k >> 1, 0);
    sameDirection.addTriangle(0, 1, 2);
    // Both triangles run from 0 to 1 along their shared edge; neighbours with one orientation
    // would run it in opposite directions.
    sameDirection.addTriangle(0, 1, 3);
    sameDirection.numbered();
    for (ChartFixture f : {closedTetrahedron(), sameDirection}) {
        SCOPED_TRACE(f.name);
        for (std::size_t k = 0; k < f.chart.uvs.size(); ++k)
            f.chart.uvs[k] = 0.25 * double(k);
        const qvn::DoubleVector before = f.chart.uvs;
        const qvn::Result result = qvn::fixedBoundaryParameterize(f.chart, f.positions);
        EXPECT_EQ(result.code(), 1);
        EXPECT_STREQ(result.message(), "");
        EXPECT_EQ(f.chart.uvs.vector(), before.vector());
    }
    // The code is the signal of this failure, so nothing may reach the log at these three levels.
    EXPECT_EQ(log.error() + log.warning() + log.info(), "");
}

TEST(FixedBoundaryTest, HolesAreClosedForTheSolveAndOnlyTheOuterLoopLiesOnTheCircle)
{
    for (ChartFixture f : {annulus(), discWithTwoHoles()}) {
        SCOPED_TRACE(f.name);
        qvn::ChartMesh mesh;
        ASSERT_EQ(qvn::fixedBoundaryParameterize(f.chart, f.positions, &mesh).code(), 0);
        // The caller's structure keeps the holes open; the longest loop is the outer one.
        const std::vector<BoundaryLoop> loops = boundaryLoops(mesh, f.positions);
        ASSERT_GE(loops.size(), 2u);
        std::size_t outer = 0;
        for (std::size_t l = 1; l < loops.size(); ++l)
            if (loops[l].length > loops[outer].length)
                outer = l;
        for (std::size_t l = 0; l < loops.size(); ++l)
            for (const std::uint32_t v : loops[l].vertices) {
                if (l == outer) {
                    EXPECT_NEAR(radiusAt(f.chart, v), 0.5, 1e-12);
                } else {
                    // The margin of 1e-3 keeps a hole vertex that sits on the circle up to
                    // rounding from passing.
                    EXPECT_LT(radiusAt(f.chart, v), 0.5 - 1e-3) << "hole vertex " << v;
                }
            }
    }
}

TEST(FixedBoundaryTest, EmptyUvIndicesGetTheChartNumberingAndKeepIt)
{
    ChartFixture f = regularFan();
    // Position indices that skip values: the numbering is dense from 0.
    for (std::uint32_t& p : f.chart.positionIndices)
        p = 2 * p;
    // Matches the doubled indices: an unused zero point follows each source point, so point k
    // moves to index 2k. Point 3 now begins at value 18 instead of 9.
    qvn::DoubleVector spread;
    for (std::size_t k = 0; k < f.positions.size() / 3; ++k)
        for (int c = 0; c < 6; ++c)
            spread.pushBack(c < 3 ? f.positions[3 * k + std::size_t(c)] : 0.0);
    // An empty uvIndices is what makes the call build its own numbering.
    f.chart.uvIndices.clear();
    f.chart.uvs.clear();
    qvn::Chart expected;
    expected.positionIndices = f.chart.positionIndices;
    qvn::initChartUvIndices(expected);
    ASSERT_EQ(qvn::fixedBoundaryParameterize(f.chart, spread).code(), 0);
    EXPECT_EQ(f.chart.uvIndices.vector(), expected.uvIndices.vector());
    // Seven fan vertices with two values each; the unused zero points get no UV.
    EXPECT_EQ(f.chart.uvs.size(), 14u);
}

TEST(FixedBoundaryTest, UvToPositionMapTakesTheLastCornerAndMarksUnusedVertices)
{
    qvn::Chart chart;
    // Corner k ties uvIndices[k] to positionIndices[k]. UV 1 occurs at corners 1 and 5, so
    // position 12 replaces 8; UV 2 occurs at corners 2 and 4, so 11 replaces 9.
    chart.positionIndices.vector() = {7, 8, 9, 10, 11, 12};
    chart.uvIndices.vector() = {0, 1, 2, 3, 2, 1};
    // Ten values are five UV vertices, and no corner uses vertex 4. Its mark is 0xFFFFFFFF
    // although the map holds 64-bit entries.
    chart.uvs.resize(10);
    std::vector<std::uint64_t> map;
    qvn::mapUvToPositionIndices(chart, map);
    EXPECT_EQ(map, (std::vector<std::uint64_t>{7, 12, 11, 10, 0xFFFFFFFFu}));
}

} // namespace

namespace {

TEST(FixedBoundaryTest, SystemWithoutSolveHasTheRowsOfTheClosedChartAndLeavesTheChartAlone)
{
    ChartFixture f = annulus();
    const qvn::Chart before = f.chart;
    qvn::MeanValueSystem system;
    ASSERT_EQ(qvn::buildMeanValueSystem(f.chart, f.positions, system).code(), 0);
    EXPECT_EQ(f.chart.positionIndices.vector(), before.positionIndices.vector());
    EXPECT_EQ(f.chart.uvIndices.vector(), before.uvIndices.vector());
    EXPECT_EQ(f.chart.uvs.vector(), before.uvs.vector());
    // One row per UV vertex and one for the centre of the closed hole.
    ASSERT_EQ(system.size, f.uvCount() + 1);
    ASSERT_EQ(system.rhsU.size(), system.size);
    // An identity row sums to 1, while a mean-value row sums to 0 because its diagonal cancels its
    // neighbour weights. Together with the off-diagonal check this tells the two kinds apart
    // without fixing the weights.
    std::vector<double> rowSums(system.size, 0.0);
    std::vector<int> diagonalOnly(system.size, 1);
    for (const qvn::SparseEntry& e : system.entries) {
        rowSums[std::size_t(e.row)] += e.value;
        if (e.row != e.column)
            diagonalOnly[std::size_t(e.row)] = 0;
    }
    // Outer vertices (radius 2): identity rows on the circle; all others mean-value rows.
    for (std::size_t i = 0; i < system.size; ++i) {
        // The bound on i is tested first, because the row of the hole centre has no point in
        // positions to read.
        const bool outer = i < f.uvCount() && std::hypot(f.positions[3 * i], f.positions[3 * i + 1]) > 1.5;
        EXPECT_EQ(diagonalOnly[i], outer ? 1 : 0) << "row " << i;
        EXPECT_NEAR(rowSums[i], outer ? 1.0 : 0.0, 1e-12) << "row " << i;
        if (outer) {
            EXPECT_NEAR(std::hypot(system.rhsU[i] - 0.5, system.rhsV[i] - 0.5), 0.5, 1e-12);
        }
    }
    ChartFixture closed = closedTetrahedron();
    EXPECT_EQ(qvn::buildMeanValueSystem(closed.chart, closed.positions, system).code(), 1);
}

} // namespace
