/*
 * Runs four parameterisation methods through one common signature on charts that strain them:
 * collapsed or collinear triangles, indices past the buffers, and a direction where rounding
 * pushes a cosine above 1. The rule checked throughout is that a call either succeeds with finite
 * UVs or returns a nonzero code and leaves the UVs as they were. The last test runs 64 charts one
 * after the other and again on eight threads and compares the bytes, so the methods must not
 * depend on changing state shared between calls.
 */
#include "tests/uv/support/ParamFixtures.h"
#include "tests/uv/support/UvFixtures.h"
#include "uv/Conformal.h"
#include "uv/FastConformal.h"
#include "uv/FixedBoundary.h"
#include "uv/Isometric.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>

namespace {

using namespace param_fixtures;

std::vector<Method> allMethods()
{
    // The order matters: the expected codes below are listed in it, and another test picks entries
    // 1 and 3 by position.
    return {
        {"fixedBoundary",
         [](qvn::Chart& c, const qvn::DoubleVector& p) { return qvn::fixedBoundaryParameterize(c, p); }},
        {"fastConformal", qvn::fastConformalParameterize},
        {"isometric", qvn::isometricParameterize},
        {"conformal", qvn::conformalParameterize},
    };
}

// A fan of six triangles around vertex 0 squeezed towards the x axis: every triangle nearly
// collinear.
ChartFixture nearlyCollinearFan()
{
    ChartFixture f = regularFan();
    f.name = "nearly collinear fan";
    // Positions are stored as x, y, z, so p + 1 is the y of each point.
    for (std::size_t p = 0; p < f.positions.size(); p += 3)
        f.positions[p + 1] *= 1e-9;
    return f;
}

ChartFixture allCornersCoincide()
{
    ChartFixture f = regularFan();
    f.name = "all corners coincide";
    // Puts each point at (0.75, 0.75, 0.75) without changing their number, so the indices stay
    // valid and only the geometry is degenerate.
    f.positions.assign(f.positions.size(), 0.75);
    return f;
}

TEST(DegenerateChartTest, EveryMethodFailsCleanlyOrGivesFiniteUvs)
{
    uv_fixtures::UvLogCapture log;
    // The expected code of each method in allMethods() order; -1 where rounding decides
    // between success and a failure (either is right, as long as the UVs stay finite).
    struct Case {
        ChartFixture chart;
        std::array<int, 4> codes;
    };
    // Code 4 means that no usable layout could be computed. The first two rows fail in opposite
    // columns: with all points in one spot the boundary has no length, while the collinear
    // triangle has a boundary of 1 + 1 + 2 = 4 but no angles to build a layout from.
    const std::vector<Case> cases = {
        // Boundary length 0: the circle angles are not finite.
        {triangle("zero-area triangle", {1, 1, 1}, {1, 1, 1}, {1, 1, 1}), {4, 0, 4, 0}},
        // Angles 0, pi, 0: the layout from angles divides by sin(0).
        {triangle("collinear triangle", {0, 0, 0}, {1, 0, 0}, {2, 0, 0}), {0, 4, 0, 4}},
        {allCornersCoincide(), {4, 0, 4, 0}},
        {nearlyCollinearFan(), {0, -1, 0, -1}},
    };
    const std::vector<Method> methods = allMethods();
    for (std::size_t m = 0; m < methods.size(); ++m) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(methods[m].name) + " on " + c.chart.name);
            // A new copy for each run, so that one method's UVs never become the next one's input.
            ChartFixture f = c.chart;
            // A recognisable start value: a method that writes some UVs and then fails would not
            // leave 0.5 everywhere.
            for (std::size_t k = 0; k < f.chart.uvs.size(); ++k)
                f.chart.uvs[k] = 0.5;
            const qvn::DoubleVector before = f.chart.uvs;
            const qvn::Result result = methods[m].run(f.chart, f.positions);
            if (c.codes[m] >= 0) {
                EXPECT_EQ(result.code(), c.codes[m]);
            } else {
                EXPECT_TRUE(result.code() == 0 || result.code() == 4) << result.code();
            }
            EXPECT_TRUE(allFinite(f.chart.uvs));
            if (result.code() != 0) {
                EXPECT_EQ(f.chart.uvs.vector(), before.vector());
            }
        }
    }
}

TEST(DegenerateChartTest, IndicesOutsideTheBuffersAreRefusedBeforeAnyRead)
{
    ChartFixture positionPastEnd = regularFan();
    // The fan has its centre 0 and six rim points, so 7 is the first index past the end.
    positionPastEnd.chart.positionIndices[4] = 7;
    ChartFixture uvPastEnd = regularFan();
    uvPastEnd.chart.uvIndices[4] = 7;
    ChartFixture unevenBuffers = regularFan();
    // Six triangles have 18 corners. 15 is still a multiple of three, so the chart can be refused
    // only by comparing the two index counts.
    unevenBuffers.chart.uvIndices.resize(15);
    for (const Method& method : allMethods()) {
        for (ChartFixture f : {positionPastEnd, uvPastEnd, unevenBuffers}) {
            SCOPED_TRACE(method.name);
            const qvn::Chart before = f.chart;
            // Code 1 stands for refused input, as opposed to the 4 of a failed computation.
            EXPECT_EQ(method.run(f.chart, f.positions).code(), 1);
            EXPECT_EQ(f.chart.uvs.vector(), before.uvs.vector());
            EXPECT_EQ(f.chart.positionIndices.vector(), before.positionIndices.vector());
        }
    }
}

TEST(DegenerateChartTest, FailedReconstructionIsReportedAsAFailure)
{
    uv_fixtures::UvLogCapture log;
    // The collinear triangle's angles 0, pi, 0 give the edge ratio sin(pi) / sin(0).
    for (const Method& method : {allMethods()[1], allMethods()[3]}) {
        SCOPED_TRACE(method.name);
        // Only the methods that build their layout from angles are run here; the other two are
        // expected to succeed on this triangle.
        ChartFixture f = triangle("collinear triangle", {0, 0, 0}, {1, 0, 0}, {2, 0, 0});
        const qvn::DoubleVector before = f.chart.uvs;
        const qvn::Result result = method.run(f.chart, f.positions);
        EXPECT_EQ(result.code(), 4);
        EXPECT_STREQ(result.message(), "Unable to reconstruct angles.");
        EXPECT_EQ(f.chart.uvs.vector(), before.vector());
    }
    EXPECT_NE(log.error().find("Unable to reconstruct angles."), std::string::npos);
}

// Whether normalising d and 2 d the way the mean-value weights do gives a dot product above 1.
bool dotRoundsAboveOne(double x, double y)
{
    // The order of operations matters here, since the result depends on how each one rounds.
    // Rearranging the formulas could select a direction that no longer triggers the case.
    const double r = std::sqrt(x * x + y * y);
    const double ex = x / r, ey = y / r;
    const double lk = std::sqrt(4 * x * x + 4 * y * y);
    const double kx = 2 * x / lk, ky = 2 * y / lk;
    // Mathematically this is exactly 1, but the rounded squares can add up to slightly more.
    // std::acos returns NaN for such an argument.
    return ex * kx + ey * ky > 1.0;
}

TEST(DegenerateChartTest, MeanValueWeightNextToACosineAboveOneIsKept)
{
    // A direction whose rounding gives a cosine of 1 + 1 ulp for two points on one ray.
    double x = 0.0, y = 0.0;
    bool found = false;
    // Searches the angles from 0.3001 to 1.2999 for a direction that rounds upwards, and the
    // assertion below stops the test if there is none.
    for (int k = 1; k < 10000 && !found; ++k) {
        x = std::cos(0.3 + 1e-4 * k);
        y = std::sin(0.3 + 1e-4 * k);
        found = dotRoundsAboveOne(x, y);
    }
    ASSERT_TRUE(found);
    // Vertex 2 of the fan on the ray of vertex 1, at twice its distance; the second chart
    // moves it off the ray by a hair, where the cosine is safely below 1.
    const auto layout = [&](double offset) {
        ChartFixture f = regularFan();
        // Elements 3 and 4 are x and y of vertex 1, elements 6 and 7 those of vertex 2.
        f.positions[3] = x;
        f.positions[4] = y;
        // (-y, x) is perpendicular to the unit direction (x, y), so offset is the distance from
        // the ray.
        f.positions[6] = 2 * x - offset * y;
        f.positions[7] = 2 * y + offset * x;
        EXPECT_EQ(qvn::fixedBoundaryParameterize(f.chart, f.positions).code(), 0);
        return f.chart;
    };
    const qvn::Chart onRay = layout(0.0);
    // At distance 2 an offset of 1e-7 is an angle of about 5e-8, which lowers the cosine by about
    // 1.25e-15, several rounding steps below 1.
    const qvn::Chart offRay = layout(1e-7);
    // The two inputs are nearly identical, so UV vertex 0 must land in nearly the same place. A
    // weight dropped on one side would show up as a jump.
    EXPECT_NEAR(onRay.uvs[0], offRay.uvs[0], 1e-5);
    EXPECT_NEAR(onRay.uvs[1], offRay.uvs[1], 1e-5);
}

std::vector<ChartFixture> sixtyFourCharts()
{
    std::vector<ChartFixture> charts;
    // Gives 16 charts of each of four kinds. Everything depends on k alone, so two calls build
    // equal lists, as the thread comparison requires.
    for (int k = 0; k < 64; ++k) {
        switch (k % 4) {
        case 0: charts.push_back(sphericalCap(40.0 + k, 4, 10, 1.0 + 0.1 * k)); break;
        case 1: charts.push_back(flatGrid(4 + std::uint32_t(k % 3), 3, 0.1 + 0.002 * k)); break;
        case 2: charts.push_back(annulus(8 + std::uint32_t(k % 5))); break;
        default: charts.push_back(discWithTwoHoles()); break;
        }
    }
    return charts;
}

TEST(DegenerateChartTest, EightThreadsGiveTheBytesOfOneThread)
{
    for (const Method& method : allMethods()) {
        SCOPED_TRACE(method.name);
        std::vector<ChartFixture> sequential = sixtyFourCharts();
        std::vector<ChartFixture> parallel = sixtyFourCharts();
        std::vector<int> sequentialCodes(64), parallelCodes(64);
        for (std::size_t i = 0; i < 64; ++i)
            sequentialCodes[i] = method.run(sequential[i].chart, sequential[i].positions).code();
#pragma omp parallel for num_threads(8) schedule(dynamic, 1)
        // Charts are handed out one at a time to whichever thread is free, so the order of work
        // varies between runs. Each iteration writes only its own chart and its own element of
        // parallelCodes, so the loop itself needs no locking.
        for (int i = 0; i < 64; ++i)
            parallelCodes[std::size_t(i)] =
                method.run(parallel[std::size_t(i)].chart, parallel[std::size_t(i)].positions).code();
        EXPECT_EQ(parallelCodes, sequentialCodes);
        for (std::size_t i = 0; i < 64; ++i) {
            // The sizes have to match before memcmp reads that many bytes from both buffers.
            ASSERT_EQ(parallel[i].chart.uvs.size(), sequential[i].chart.uvs.size());
            // Comparing bytes is stricter than comparing values: 0.0 and -0.0 count as different,
            // and so does a change in the last bit, such as one from adding numbers in another
            // order.
            EXPECT_EQ(std::memcmp(parallel[i].chart.uvs.data(), sequential[i].chart.uvs.data(),
                                  sequential[i].chart.uvs.size() * sizeof(double)),
                      0)
                << "chart " << i;
        }
    }
}

} // namespace
