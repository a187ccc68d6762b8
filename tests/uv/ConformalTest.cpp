/*
 * Checks the iterative, angle-based conformal parameterisation: how many Newton steps it takes,
 * when a step is accepted, and what happens to curved, holed, closed and unsuitable charts. A
 * fixture carries a chart with its positions, and a call writes the UVs into that chart and
 * returns a code, 0 for success. The step rule is tested separately on plain vectors, where its
 * effect on angles, multipliers and weights can be read off directly.
 */
#include "uv/Conformal.h"
#include "tests/uv/support/ParamFixtures.h"
#include "tests/uv/support/UvFixtures.h"
#include "uv/FastConformal.h"

#include <gtest/gtest.h>

#include <numbers>

namespace {

using namespace param_fixtures;

TEST(ConformalTest, ChartsThatAreAlreadyFlatRunNoNewtonStep)
{
    for (ChartFixture f : {rightTriangle(), equilateralTriangle(), regularFan()}) {
        SCOPED_TRACE(f.name);
        qvn::AngleFlatteningReport report;
        const qvn::Result result = qvn::conformalParameterizeReported(f.chart, f.positions, report);
        ASSERT_EQ(result.code(), 0);
        EXPECT_STREQ(result.message(), "");
        // The measured angles of a flat chart already add up to pi in each triangle and to 2 pi
        // around an inner vertex, so there is nothing to correct.
        EXPECT_EQ(report.newtonSteps, 0u);
        EXPECT_LT(largestAngleDifference(f), 1e-9);
    }
}

TEST(ConformalTest, CurvedCapStaysWithinTheStepLimitAndBeatsTheLinearMethod)
{
    // Two separate copies, because each method overwrites the UVs of the chart it is given.
    ChartFixture newton = cap60();
    ChartFixture linear = cap60();
    qvn::AngleFlatteningReport report;
    ASSERT_EQ(qvn::conformalParameterizeReported(newton.chart, newton.positions, report).code(), 0);
    ASSERT_EQ(qvn::fastConformalParameterize(linear.chart, linear.positions).code(), 0);
    EXPECT_GE(report.newtonSteps, 1u);
    EXPECT_LE(report.newtonSteps, 20u);
    // There is one angle for each triangle corner, hence the same count as the UV indices.
    ASSERT_EQ(report.angles.size(), newton.chart.uvIndices.size());
    for (const double a : report.angles) {
        EXPECT_GE(a, 0.0);
        EXPECT_LE(a, std::numbers::pi);
    }
    const Distortion newtonDistortion = angleDistortion(newton);
    const Distortion linearDistortion = angleDistortion(linear);
    // Both distortions must have been measured before their means can be compared.
    ASSERT_TRUE(newtonDistortion.measured && linearDistortion.measured);
    EXPECT_LE(newtonDistortion.mean, linearDistortion.mean);
    // The layout comes out clockwise, so each signed area must be strictly negative. That also
    // rules out flipped and collapsed triangles.
    for (std::size_t t = 0; t < newton.triangleCount(); ++t)
        EXPECT_LT(signedUvArea(newton.chart, t), 0.0) << "triangle " << t;
}

TEST(ConformalTest, StepLeavingTheAngleRangeOnlyRaisesTheOffendingWeights)
{
    struct Case {
        const char* name;
        std::vector<double> dAlpha;
        bool accepted;
        std::vector<double> weights;
    };
    // The allowed range is 0 to pi with both ends included. In the third row 0.5 - 0.6 falls below
    // 0 and 1.0 + 2.5 exceeds pi, so the first and third weights grow tenfold, from 1 to 10 and
    // from 3 to 30, while the second stays 2.
    const std::vector<Case> cases = {
        {"inside", {0.1, -0.1, 0.0}, true, {1, 2, 3}},
        {"one negative", {-0.6, 0.1, 0.0}, false, {10, 2, 3}},
        {"negative and above pi", {-0.6, 0.1, 2.5}, false, {10, 2, 30}},
        {"exactly 0 and pi", {-0.5, std::numbers::pi - 1.0, 0.0}, true, {1, 2, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<double> alpha = {0.5, 1.0, 1.0};
        std::vector<double> lambda = {0.25, -0.25};
        std::vector<double> weights = {1, 2, 3};
        const std::vector<double> dLambda = {1.0, 2.0};
        EXPECT_EQ(qvn::applyConformalStep(alpha, lambda, weights, c.dAlpha, dLambda), c.accepted);
        EXPECT_EQ(weights, c.weights);
        if (c.accepted) {
            for (std::size_t k = 0; k < 3; ++k)
                EXPECT_DOUBLE_EQ(alpha[k], (k == 0 ? 0.5 : 1.0) + c.dAlpha[k]);
            EXPECT_EQ(lambda, (std::vector<double>{1.25, 1.75}));
        } else {
            // A refused step may change nothing but the weights, so that the next attempt starts
            // from the same angles and multipliers.
            EXPECT_EQ(alpha, (std::vector<double>{0.5, 1.0, 1.0}));
            EXPECT_EQ(lambda, (std::vector<double>{0.25, -0.25}));
        }
    }
}

TEST(ConformalTest, ChartsWithHolesComeBackWithTheirBuffers)
{
    for (ChartFixture f : {annulus(), discWithTwoHoles()}) {
        SCOPED_TRACE(f.name);
        const qvn::Chart before = f.chart;
        ASSERT_EQ(qvn::conformalParameterize(f.chart, f.positions).code(), 0);
        EXPECT_EQ(f.chart.positionIndices.vector(), before.positionIndices.vector());
        EXPECT_EQ(f.chart.uvIndices.vector(), before.uvIndices.vector());
        // The UV values may change, but not their number: corners keep referring to the same UV
        // vertices.
        ASSERT_EQ(f.chart.uvs.size(), before.uvs.size());
        EXPECT_TRUE(allFinite(f.chart.uvs));
    }
}

TEST(ConformalTest, ClosedChartIsAcceptedAndAnUnbuildableOneIsNot)
{
    uv_fixtures::UvLogCapture log;
    ChartFixture tetrahedron = closedTetrahedron();
    EXPECT_EQ(qvn::conformalParameterize(tetrahedron.chart, tetrahedron.positions).code(), 0);
    EXPECT_TRUE(allFinite(tetrahedron.chart.uvs));
    // Every vertex is interior: the angle-sum conditions are dependent, so the reduced
    // system is singular and the measured angles are laid out.
    EXPECT_NE(log.error().find("Factorization unsuccessful"), std::string::npos);
    ChartFixture unusedVertex = regularFan();
    // Two more doubles add a UV vertex that no triangle uses. The copy below is taken after the
    // resize, so the refused call must preserve the extra entries too.
    unusedVertex.chart.uvs.resize(unusedVertex.chart.uvs.size() + 2, 0.0);
    const qvn::DoubleVector before = unusedVertex.chart.uvs;
    EXPECT_EQ(qvn::conformalParameterize(unusedVertex.chart, unusedVertex.positions).code(), 1);
    EXPECT_EQ(unusedVertex.chart.uvs.vector(), before.vector());
}

} // namespace
