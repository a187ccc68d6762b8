/*
 * Checks the fast conformal flattening of triangle charts built by small fixtures. Each test hands
 * a chart and its positions to the solver, which writes the layout into the chart's uvs, and then
 * compares result codes, buffers or angles. Flat input must come back with its 3D angles, and a
 * failing call must leave the uvs as they were, so the failure tests keep a copy from before the
 * call.
 */
#include "uv/FastConformal.h"
#include "tests/uv/support/ParamFixtures.h"
#include "tests/uv/support/UvFixtures.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace param_fixtures;

TEST(FastConformalTest, SingleTriangleIsLaidOutClockwiseFromThePinnedPair)
{
    // Copied by value, because the list elements are const and the call writes into the chart.
    for (ChartFixture f : {rightTriangle(), equilateralTriangle()}) {
        SCOPED_TRACE(f.name);
        qvn::AngleFlatteningReport report;
        const qvn::Result result = qvn::fastConformalParameterizeReported(f.chart, f.positions, report);
        ASSERT_EQ(result.code(), 0);
        EXPECT_STREQ(result.message(), "");
        EXPECT_LT(report.largestCorrection, 1e-12);
        // UV vertex 2 is pinned at (0, 0) and vertex 1 at (0, 1), so both are compared exactly;
        // the free vertex 0 is tested by side, angle and tolerance.
        EXPECT_EQ(f.chart.uvs[4], 0.0);
        EXPECT_EQ(f.chart.uvs[5], 0.0);
        EXPECT_EQ(f.chart.uvs[2], 0.0);
        EXPECT_EQ(f.chart.uvs[3], 1.0);
        EXPECT_LT(f.chart.uvs[0], 0.0);
        EXPECT_LT(signedUvArea(f.chart, 0), 0.0);
        EXPECT_LT(largestAngleDifference(f), 1e-12);
    }
    ChartFixture equilateral = equilateralTriangle();
    ASSERT_TRUE(qvn::fastConformalParameterize(equilateral.chart, equilateral.positions).ok());
    // With the unit side 1-2 on the v axis, the apex lies sqrt(3) / 2 = 0.866 to the negative side
    // at half height, which makes 0, 1, 2 clockwise.
    EXPECT_NEAR(equilateral.chart.uvs[0], -std::sqrt(3.0) / 2.0, 1e-12);
    EXPECT_NEAR(equilateral.chart.uvs[1], 0.5, 1e-12);
}

TEST(FastConformalTest, FlatChartsNeedNoCorrectionAndKeepTheirShape)
{
    for (ChartFixture f : {regularFan(), flatGrid(5, 4, 0.2)}) {
        SCOPED_TRACE(f.name);
        qvn::AngleFlatteningReport report;
        ASSERT_EQ(qvn::fastConformalParameterizeReported(f.chart, f.positions, report).code(), 0);
        EXPECT_LT(report.largestCorrection, 1e-12);
        EXPECT_LT(largestAngleDifference(f), 1e-9);
        for (std::size_t t = 0; t < f.triangleCount(); ++t)
            EXPECT_LT(signedUvArea(f.chart, t), 0.0) << "triangle " << t;
    }
}

TEST(FastConformalTest, ClosedAndUnbuildableChartsGiveCode1AndChangeNothing)
{
    ChartFixture tetrahedron = closedTetrahedron();
    ChartFixture unusedVertex = regularFan();
    // Two more values add one UV vertex that no triangle uses, while the index buffers stay valid.
    unusedVertex.chart.uvs.resize(unusedVertex.chart.uvs.size() + 2, 0.0);
    for (ChartFixture f : {tetrahedron, unusedVertex}) {
        SCOPED_TRACE(f.name);
        const qvn::Chart before = f.chart;
        const qvn::Result result = qvn::fastConformalParameterize(f.chart, f.positions);
        EXPECT_EQ(result.code(), 1);
        EXPECT_STREQ(result.message(), "");
        EXPECT_EQ(f.chart.uvs.vector(), before.uvs.vector());
        EXPECT_EQ(f.chart.uvIndices.vector(), before.uvIndices.vector());
        EXPECT_EQ(f.chart.positionIndices.vector(), before.positionIndices.vector());
    }
}

TEST(FastConformalTest, ChartsWithHolesComeBackWithTheirBuffers)
{
    for (ChartFixture f : {annulus(), discWithTwoHoles()}) {
        SCOPED_TRACE(f.name);
        const qvn::Chart before = f.chart;
        ASSERT_EQ(qvn::fastConformalParameterize(f.chart, f.positions).code(), 0);
        EXPECT_EQ(f.chart.positionIndices.vector(), before.positionIndices.vector());
        EXPECT_EQ(f.chart.uvIndices.vector(), before.uvIndices.vector());
        ASSERT_EQ(f.chart.uvs.size(), before.uvs.size());
        EXPECT_TRUE(allFinite(f.chart.uvs));
        // Flat input: the angles are met, so the layout is the chart up to similarity.
        EXPECT_LT(largestAngleDifference(f), 1e-8);
    }
}

TEST(FastConformalTest, AnInfiniteConstraintEntryFailsAsAFactorisationFailure)
{
    uv_fixtures::UvLogCapture log;
    // Corner 2 of the first triangle measures exactly 0, so its wheel entry 1 / tan is
    // infinite.
    ChartFixture f = regularFan();
    // Points 1 and 2 move to x = 0.5 and x = 1 on the line y = 0, so from point 2 the other two
    // corners lie in one direction.
    f.positions[3] = 0.5;
    f.positions[4] = 0.0;
    f.positions[6] = 1.0;
    f.positions[7] = 0.0;
    // Distinct values 0, 0.125, 0.25 and so on make an overwritten uvs buffer show up in the
    // comparison.
    for (std::size_t k = 0; k < f.chart.uvs.size(); ++k)
        f.chart.uvs[k] = 0.125 * double(k);
    const qvn::DoubleVector before = f.chart.uvs;
    const qvn::Result result = qvn::fastConformalParameterize(f.chart, f.positions);
    EXPECT_EQ(result.code(), 4);
    EXPECT_STREQ(result.message(), "Failed to factorize matrix. Input data must have issues.");
    EXPECT_EQ(f.chart.uvs.vector(), before.vector());
}

} // namespace
