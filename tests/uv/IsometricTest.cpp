/*
 * Runs the isometric parameterisation on small fixture charts and checks the UVs and result codes
 * it leaves behind. Each test builds a ChartFixture, hands its chart and positions to the solver,
 * which writes the new UVs into the chart, and then measures that same chart. The counted entry
 * point also reports its iterations, so the tests can tell a converged run from one that reached
 * the limit of 1024.
 */
#include "uv/Isometric.h"
#include "tests/uv/support/ParamFixtures.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

using namespace param_fixtures;

struct UvBox {
    // An empty box is inverted, with minima at +infinity and maxima at -infinity, so the first
    // vertex replaces both ends without a special case.
    double minU = std::numeric_limits<double>::infinity(), minV = minU, maxU = -minU, maxV = -minU;
};

UvBox uvBox(const qvn::Chart& chart)
{
    UvBox box;
    // UVs are stored as u, v pairs; testing i + 1 keeps the read of v inside the array.
    for (std::size_t i = 0; i + 1 < chart.uvs.size(); i += 2) {
        box.minU = std::min(box.minU, chart.uvs[i]);
        box.maxU = std::max(box.maxU, chart.uvs[i]);
        box.minV = std::min(box.minV, chart.uvs[i + 1]);
        box.maxV = std::max(box.maxV, chart.uvs[i + 1]);
    }
    return box;
}

TEST(IsometricTest, ResultFillsTheUnitSquareFromTheOriginWithinTheIterationBounds)
{
    for (ChartFixture f :
         {rightTriangle(), regularFan(), flatGrid(6, 5, 0.2), cap60(), annulus(), discWithTwoHoles()}) {
        SCOPED_TRACE(f.name);
        std::uint32_t iterations = 0;
        const qvn::Result result = qvn::isometricParameterizeCounted(f.chart, f.positions, iterations);
        ASSERT_EQ(result.code(), 0);
        EXPECT_STREQ(result.message(), "");
        EXPECT_GE(iterations, 2u);
        EXPECT_LE(iterations, 1024u);
        const UvBox box = uvBox(f.chart);
        EXPECT_EQ(box.minU, 0.0);
        EXPECT_EQ(box.minV, 0.0);
        // The longer side is scaled to 1 and the shorter may stay below it, so the aspect ratio is
        // kept. Only this side gets a rounding tolerance; the minima must be exactly 0.
        EXPECT_NEAR(std::max(box.maxU, box.maxV), 1.0, 1e-15);
        EXPECT_LE(std::min(box.maxU, box.maxV), 1.0);
    }
}

TEST(IsometricTest, FlatGridKeepsItsShapeUpToScale)
{
    // The stop test on the energy change is absolute: cells of 1000 units make 1e-4 a small
    // change against the energy, so the iteration runs until the layout is the grid itself.
    ChartFixture f = flatGrid(6, 5, 0.2, 1000.0);
    std::uint32_t iterations = 0;
    ASSERT_TRUE(qvn::isometricParameterizeCounted(f.chart, f.positions, iterations).ok());
    EXPECT_LT(iterations, 1024u);
    const Distortion d = angleDistortion(f);
    ASSERT_TRUE(d.measured);
    EXPECT_LT(d.mean, 1e-6);
    // Same-sign areas: the layout is not folded.
    for (std::size_t t = 0; t < f.triangleCount(); ++t)
        EXPECT_GT(signedUvArea(f.chart, t) * signedUvArea(f.chart, 0), 0.0) << "triangle " << t;
}

TEST(IsometricTest, FixedBoundaryFailureCarriesTheManifoldMessage)
{
    ChartFixture f = closedTetrahedron();
    // Copied before the call because the solver works on the chart in place; a failed run must
    // leave the old UVs.
    const qvn::DoubleVector before = f.chart.uvs;
    const qvn::Result result = qvn::isometricParameterize(f.chart, f.positions);
    EXPECT_EQ(result.code(), 1);
    EXPECT_STREQ(result.message(), "Unwrapping unsuccessful. Is the input manifold?");
    EXPECT_EQ(f.chart.uvs.vector(), before.vector());
}

TEST(IsometricTest, CollinearTriangleWithAPositivePerimeterGivesFiniteUvs)
{
    // The edges measure 1, 2 and 3, so the perimeter is 6 while the area is 0.
    ChartFixture f = triangle("collinear", {0, 0, 0}, {1, 0, 0}, {3, 0, 0});
    ASSERT_EQ(qvn::isometricParameterize(f.chart, f.positions).code(), 0);
    EXPECT_TRUE(allFinite(f.chart.uvs));
}

} // namespace
