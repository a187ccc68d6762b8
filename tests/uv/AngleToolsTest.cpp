#include "uv/AngleTools.h"
#include "tests/uv/support/ParamFixtures.h"
#include "tests/uv/support/UvFixtures.h"
#include "uv/ChartMesh.h"
#include "uv/FixedBoundary.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace {

using namespace param_fixtures;

qvn::DoubleVector points(const std::vector<double>& values)
{
    qvn::DoubleVector result;
    result.vector() = values;
    return result;
}

TEST(CornerAnglesTest, DegenerateEdgesFollowTheFixedRule)
{
    constexpr double kHalf = 1.5707963267943965;
    constexpr double kThird = 1.0471975511965976;
    const double s = std::sqrt(3.0) / 2.0;
    struct Case {
        const char* name;
        std::vector<double> points;
        std::array<double, 3> expected;
    };
    const std::vector<Case> cases = {
        {"regular", {0, 0, 0, 1, 0, 0, 0.5, s, 0}, {kThird, kThird, kThird}},
        {"right angle at a",
         {0, 0, 0, 3, 0, 0, 0, 4, 0},
         {std::numbers::pi / 2, std::atan2(4.0, 3.0), std::atan2(3.0, 4.0)}},
        {"short ab", {0, 0, 0, 1e-13, 0, 0, 0, 1, 0}, {kHalf, kHalf, 1e-12}},
        {"short bc", {0, 1, 0, 0, 0, 0, 1e-13, 0, 0}, {1e-12, kHalf, kHalf}},
        {"short ca", {0, 0, 0, 0, 1, 0, 1e-13, 0, 0}, {kHalf, 1e-12, kHalf}},
        {"short ab and bc", {0, 0, 0, 1e-13, 0, 0, 2e-13, 0, 0}, {kThird, kThird, kThird}},
        {"all corners coincide", {1, 1, 1, 1, 1, 1, 1, 1, 1}, {kThird, kThird, kThird}},
        {"collinear", {0, 0, 0, 1, 0, 0, 2, 0, 0}, {0.0, std::numbers::pi, 0.0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::array<double, 3> angles = qvn::cornerAngles(points(c.points), 0, 1, 2);
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(angles[std::size_t(k)], c.expected[std::size_t(k)], 1e-15);
    }
    // Exact values, since every later solve starts from them.
    EXPECT_EQ(qvn::cornerAngles(points(cases[2].points), 0, 1, 2)[0], kHalf);
    EXPECT_EQ(qvn::cornerAngles(points(cases[5].points), 0, 1, 2)[2], kThird);
}

TEST(CornerAnglesTest, ComputeCornerAnglesStoresEveryTriangleAtItsCorners)
{
    const ChartFixture f = regularFan();
    std::vector<double> angles = {42.0};
    qvn::computeCornerAngles(f.chart.positionIndices, f.positions, angles);
    ASSERT_EQ(angles.size(), f.chart.positionIndices.size());
    for (const double a : angles)
        EXPECT_NEAR(a, std::numbers::pi / 3.0, 1e-12);
}

// A chart prepared as closeChartHoles expects: positionIndices in UV numbering and per-UV
// positions, with the chart mesh of its uvIndices.
struct HoleSetup {
    qvn::Chart chart;
    qvn::DoubleVector perUv;
    qvn::ChartMesh mesh;

    explicit HoleSetup(const ChartFixture& f) : chart(f.chart), perUv(f.positions)
    {
        EXPECT_TRUE(qvn::buildChartMesh(chart.uvIndices, chart.uvs.size() / 2, mesh).ok());
    }
};

TEST(CloseChartHolesTest, ChartsWithFewerThanTwoLoopsAreLeftAlone)
{
    for (const ChartFixture& f : {regularFan(), closedTetrahedron()}) {
        SCOPED_TRACE(f.name);
        HoleSetup s(f);
        qvn::closeChartHoles(s.chart, s.perUv, s.mesh);
        EXPECT_EQ(s.chart.uvIndices.vector(), f.chart.uvIndices.vector());
        EXPECT_EQ(s.chart.uvs.size(), f.chart.uvs.size());
        EXPECT_EQ(s.perUv.size(), f.positions.size());
    }
}

TEST(CloseChartHolesTest, FanTrianglesCloseTheShorterLoopsWithTheChartsOrientation)
{
    struct Case {
        ChartFixture fixture;
        std::size_t centres;
    };
    for (const Case& c : {Case{annulus(), 1}, Case{discWithTwoHoles(), 2}}) {
        SCOPED_TRACE(c.fixture.name);
        HoleSetup s(c.fixture);
        const std::size_t uvs = s.chart.uvs.size() / 2;
        qvn::closeChartHoles(s.chart, s.perUv, s.mesh);
        ASSERT_EQ(s.chart.uvs.size() / 2, uvs + c.centres);
        ASSERT_EQ(s.perUv.size() / 3, uvs + c.centres);
        EXPECT_EQ(s.chart.positionIndices.vector(), s.chart.uvIndices.vector());
        // The closed chart is a consistently oriented disc: one loop, the outer one.
        qvn::ChartMesh closed;
        ASSERT_TRUE(qvn::buildChartMesh(s.chart.uvIndices, s.chart.uvs.size() / 2, closed).ok());
        EXPECT_EQ(closed.boundaryLoops.size(), 1u);
        // Each centre is the mean of its loop, in the chart's plane z = 0.
        for (std::size_t k = uvs; k < uvs + c.centres; ++k)
            EXPECT_NEAR(s.perUv[3 * k + 2], 0.0, 1e-15);
        if (c.centres == 1) {
            EXPECT_NEAR(s.perUv[3 * uvs], 0.0, 1e-12);
            EXPECT_NEAR(s.perUv[3 * uvs + 1], 0.0, 1e-12);
        }
    }
}

TEST(CloseChartHolesTest, EqualLoopsKeepTheFirstOpenAndZeroLengthLoopsAllClose)
{
    // Two separate triangles: two loops of equal length, the first one kept open.
    ChartFixture twins;
    twins.addPoint(0, 0, 0);
    twins.addPoint(1, 0, 0);
    twins.addPoint(0, 1, 0);
    twins.addPoint(5, 0, 0);
    twins.addPoint(6, 0, 0);
    twins.addPoint(5, 1, 0);
    twins.addTriangle(0, 1, 2);
    twins.addTriangle(3, 4, 5);
    twins.numbered();
    {
        HoleSetup s(twins);
        ASSERT_EQ(s.mesh.boundaryLoops.size(), 2u);
        const std::int32_t firstLoopVertex = s.mesh.halfedges[std::size_t(s.mesh.boundaryLoops[0])].vertex;
        qvn::closeChartHoles(s.chart, s.perUv, s.mesh);
        ASSERT_EQ(s.chart.uvs.size(), 14u);
        // The fan closes the loop that does not hold the first loop's vertices.
        for (std::size_t c = 6; c < s.chart.uvIndices.size(); c += 3) {
            EXPECT_EQ(s.chart.uvIndices[c + 2], 6u);
            for (std::size_t k = c; k < c + 2; ++k)
                EXPECT_NE((s.chart.uvIndices[k] < 3), (firstLoopVertex < 3)) << "corner " << k;
        }
    }
    // The same two triangles with every corner at one point: both loops have length 0.
    ChartFixture collapsed = twins;
    collapsed.positions.assign(18, 0.5);
    HoleSetup s(collapsed);
    qvn::closeChartHoles(s.chart, s.perUv, s.mesh);
    EXPECT_EQ(s.chart.uvs.size() / 2, 8u);
    EXPECT_EQ(s.chart.uvIndices.size(), 6u + 18u);
}

TEST(ReconstructUvFromAnglesTest, EmptyIndicesChangeNothingAndBadAnglesFailWithoutWriting)
{
    uv_fixtures::UvLogCapture log;
    qvn::UIntVector none;
    qvn::DoubleVector uvs = points({0.5, 0.25});
    EXPECT_TRUE(qvn::reconstructUvFromAngles(none, {}, uvs));
    EXPECT_EQ(uvs.vector(), (std::vector<double>{0.5, 0.25}));

    qvn::UIntVector triangle;
    triangle.vector() = {0, 1, 2};
    qvn::DoubleVector three = points({9, 9, 9, 9, 9, 9});
    // sin(a2) = 0 makes the edge ratio infinite.
    EXPECT_FALSE(qvn::reconstructUvFromAngles(triangle, {std::numbers::pi / 2, std::numbers::pi / 2, 0.0}, three));
    EXPECT_EQ(three.vector(), std::vector<double>(6, 9.0));
    EXPECT_NE(log.error().find("Unable to reconstruct angles."), std::string::npos);
}

} // namespace
