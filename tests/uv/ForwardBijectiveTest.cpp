/*
 * Tests the bijective layout, which starts from the fixed-boundary one and lowers a distortion
 * energy without flipping triangles or letting the boundary cross itself. The early tests run the
 * whole call, some through a wrapper that records energies and codes of the minimiser runs, and
 * check the resulting geometry. The later ones take the pieces apart: step bounds, gradient, line
 * search, minimiser and normalisation, on the cap fixture or on energies small enough to work out
 * by hand. A negative energy value marks an invalid point, and a failed first run leads to
 * gradient descent and a second run.
 */
#include "uv/ForwardBijective.h"

#include "tests/uv/support/ParamFixtures.h"
#include "tests/uv/support/UvFixtures.h"
#include "uv/FixedBoundary.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <utility>
#include <vector>

namespace forward_bijective_test {

using param_fixtures::ChartFixture;
using qvn::BijectiveEnergy;
using qvn::BijectiveTriangle;

// The 70 degree cap with every point pushed in or out along its radius by up to 3%.
ChartFixture noisyCap(std::uint32_t rings = 8, std::uint32_t segments = 24)
{
    ChartFixture f = param_fixtures::sphericalCap(70.0, rings, segments);
    f.name = "noisy cap";
    for (std::size_t p = 0; p < f.positions.size() / 3; ++p) {
        // A sine of the point number serves as repeatable noise, so each run sees the same shape.
        // Point 0 is scaled by 1 + 0.03 * sin(4.1) = 0.975.
        const double scale = 1.0 + 0.03 * std::sin(12.9898 * double(p) + 4.1);
        for (int k = 0; k < 3; ++k)
            f.positions[3 * p + std::size_t(k)] *= scale;
    }
    return f;
}

// The annulus stretched to an ellipse twice as wide as high and bent out of its plane: the
// start layout on the circle is far from isometric.
ChartFixture ellipticAnnulus()
{
    ChartFixture f = param_fixtures::annulus();
    f.name = "elliptic annulus";
    for (std::size_t p = 0; p < f.positions.size() / 3; ++p) {
        // Both are read before the writes, so the bend uses the old x: a point at (1.414, 1.414)
        // moves to (2.83, 1.41, 0.4).
        const double x = f.positions[3 * p], y = f.positions[3 * p + 1];
        f.positions[3 * p] = 2.0 * x;
        f.positions[3 * p + 2] = 0.2 * x * y;
    }
    return f;
}

// The UV boundary edges of a chart, found independently: edges used by one triangle only.
std::vector<std::pair<std::uint64_t, std::uint64_t>> uvBoundaryEdges(const qvn::Chart& chart)
{
    std::map<std::pair<std::uint64_t, std::uint64_t>, int> uses;
    for (std::size_t t = 0; t < chart.uvIndices.size() / 3; ++t)
        for (std::size_t k = 0; k < 3; ++k) {
            const std::uint64_t a = chart.uvIndices[3 * t + k], b = chart.uvIndices[3 * t + (k + 1) % 3];
            // The smaller index goes first, so two triangles that run an edge in opposite
            // directions count on one key, and the edge reaches 2.
            ++uses[{std::min(a, b), std::max(a, b)}];
        }
    std::vector<std::pair<std::uint64_t, std::uint64_t>> edges;
    for (const auto& [edge, count] : uses)
        if (count == 1)
            edges.push_back(edge);
    return edges;
}

// Twice the signed area of o, p, q: positive when q is left of the line from o to p, zero when the
// three are collinear.
double crossOf(const double* o, const double* p, const double* q)
{
    return (p[0] - o[0]) * (q[1] - o[1]) - (p[1] - o[1]) * (q[0] - o[0]);
}

// Whether two segments without a shared end cross or touch.
bool segmentsMeet(const double* a, const double* b, const double* c, const double* d)
{
    // d1 and d2 place c and d against the line ab; d3 and d4 place a and b against the line cd.
    // For a (0, 0), b (2, 0), c (1, -1) and d (1, 1) they are -2, 2, 2 and -2: the signs differ in
    // both pairs, so the segments cross.
    const double d1 = crossOf(a, b, c), d2 = crossOf(a, b, d), d3 = crossOf(c, d, a), d4 = crossOf(c, d, b);
    return ((d1 > 0) != (d2 > 0) || d1 == 0 || d2 == 0) && ((d3 > 0) != (d4 > 0) || d3 == 0 || d4 == 0);
}

// Asks for one orientation in all triangles and for a boundary that does not meet itself. A
// failing ASSERT leaves this helper but not the calling test, which goes on to its next check.
void expectBijective(const ChartFixture& f)
{
    const qvn::Chart& chart = f.chart;
    // Triangle 0 sets the orientation. The product with its area is positive just for areas of the
    // same sign, so a triangle of zero area fails too.
    const double first = param_fixtures::signedUvArea(chart, 0);
    for (std::size_t t = 0; t < f.triangleCount(); ++t)
        ASSERT_GT(param_fixtures::signedUvArea(chart, t) * first, 0.0) << "triangle " << t << " is flipped";
    const auto edges = uvBoundaryEdges(chart);
    const auto at = [&](std::uint64_t v) { return chart.uvs.at(2 * std::size_t(v)); };
    for (std::size_t i = 0; i < edges.size(); ++i)
        for (std::size_t j = i + 1; j < edges.size(); ++j) {
            const auto [a, b] = edges[i];
            const auto [c, d] = edges[j];
            // Edges with a shared vertex touch there by construction, and segmentsMeet would
            // report them.
            if (a == c || a == d || b == c || b == d)
                continue;
            ASSERT_FALSE(segmentsMeet(at(a), at(b), at(c), at(d))) << "boundary edges " << i << " and " << j;
        }
}

void expectUnitBox(const qvn::Chart& chart)
{
    double minU = 1e300, minV = 1e300, maxU = -1e300, maxV = -1e300;
    for (std::size_t i = 0; i + 1 < chart.uvs.size(); i += 2) {
        minU = std::min(minU, chart.uvs[i]);
        maxU = std::max(maxU, chart.uvs[i]);
        minV = std::min(minV, chart.uvs[i + 1]);
        maxV = std::max(maxV, chart.uvs[i + 1]);
    }
    EXPECT_EQ(minU, 0.0);
    EXPECT_EQ(minV, 0.0);
    // The longer side must reach 1 while the shorter may stay below it, because both axes share
    // one scale.
    EXPECT_NEAR(std::max(maxU, maxV), 1.0, 1e-15);
}

// The minimiser behind the method, recording the energy at its start and its result.
struct RecordingMinimizer {
    // Each minimiser run appends one entry to each of the three lists, so equal indices belong to
    // the same run.
    std::vector<double> startEnergies;
    std::vector<double> finalEnergies;
    std::vector<std::int32_t> codes;
    // When set, the first run returns this code without changing x.
    std::int32_t firstCode = 0;

    qvn::BijectiveMinimizer minimizer()
    {
        // The callable keeps a pointer to this recorder, which must outlive the calls made through
        // it.
        return [this](std::int32_t n, double* x, double* fx, qvn::LbfgsEvaluate evaluate, qvn::LbfgsProgress progress,
                      void* instance, const qvn::LbfgsParameters* parameters, qvn::LbfgsLineSearch search) {
            std::vector<double> g(static_cast<std::size_t>(n));
            // An extra evaluation at the untouched x, with step 0, yields the start energy before
            // the real run changes x. Its gradient goes to a local buffer and is dropped.
            startEnergies.push_back(evaluate(instance, x, g.data(), n, 0.0));
            std::int32_t code = firstCode;
            // codes is still empty during the first run, so a nonzero firstCode skips the
            // minimiser just then, and later runs go through.
            if (firstCode == 0 || codes.size() > 0)
                code = qvn::lbfgsMinimize(n, x, fx, evaluate, progress, instance, parameters, search);
            codes.push_back(code);
            // After a skipped run fx holds whatever the caller left in it, so this entry has a
            // meaning just for real runs.
            finalEnergies.push_back(*fx);
            return code;
        };
    }
};

TEST(ForwardBijectiveTest, DiscAndAnnulusComeOutUnflippedWithoutBoundaryCrossingsAndLowerEnergy)
{
    for (ChartFixture f : {noisyCap(), ellipticAnnulus()}) {
        SCOPED_TRACE(f.name);
        RecordingMinimizer recording;
        const qvn::Result result = qvn::forwardBijectiveParameterize(f.chart, f.positions, recording.minimizer());
        ASSERT_EQ(result.code(), 0);
        EXPECT_STREQ(result.message(), "");
        ASSERT_EQ(recording.codes.size(), 1u);
        EXPECT_GE(recording.codes[0], 0);
        EXPECT_LT(recording.finalEnergies[0], recording.startEnergies[0]);
        EXPECT_TRUE(param_fixtures::allFinite(f.chart.uvs));
        expectBijective(f);
        expectUnitBox(f.chart);
    }
}

TEST(ForwardBijectiveTest, IsometricStartReturnsAfterTheFirstMinimisation)
{
    // The regular fan and the flat ring are laid out without distortion by the fixed-boundary
    // start (up to the polygon against the circle), so the first run already passes the test.
    for (ChartFixture f : {param_fixtures::regularFan(), param_fixtures::annulus()}) {
        SCOPED_TRACE(f.name);
        uv_fixtures::UvLogCapture log;
        RecordingMinimizer recording;
        ASSERT_TRUE(qvn::forwardBijectiveParameterize(f.chart, f.positions, recording.minimizer()).ok());
        ASSERT_EQ(recording.codes, (std::vector<std::int32_t>{2}));
        EXPECT_EQ(log.info(), "Distortion was already minimized.\n");
        EXPECT_TRUE(log.warning().empty()) << log.warning();
        EXPECT_TRUE(log.error().empty()) << log.error();
        expectUnitBox(f.chart);
    }
}

TEST(ForwardBijectiveTest, HoleBoundaryIsFree)
{
    ChartFixture f = ellipticAnnulus();
    // Copied before f is laid out, so that the start layout can be computed apart. It gets
    // normalised as well, which keeps a mere change of scale from counting as movement.
    ChartFixture start = f;
    ASSERT_TRUE(qvn::fixedBoundaryParameterize(start.chart, start.positions).ok());
    qvn::normalizeChartUvs(start.chart);
    ASSERT_TRUE(qvn::forwardBijectiveParameterize(f.chart, f.positions).ok());
    // The inner ring (UV vertices 0 .. 15, numbered from the positions) moves against the
    // start layout, and so does the outer ring.
    double innerMove = 0.0, outerMove = 0.0;
    for (std::size_t v = 0; v < 16; ++v) {
        innerMove = std::max(innerMove, std::hypot(f.chart.uvs[2 * v] - start.chart.uvs[2 * v],
                                                   f.chart.uvs[2 * v + 1] - start.chart.uvs[2 * v + 1]));
        const std::size_t o = v + 32;
        outerMove = std::max(outerMove, std::hypot(f.chart.uvs[2 * o] - start.chart.uvs[2 * o],
                                                   f.chart.uvs[2 * o + 1] - start.chart.uvs[2 * o + 1]));
    }
    EXPECT_GT(innerMove, 0.01);
    EXPECT_GT(outerMove, 0.01);
}

TEST(ForwardBijectiveTest, FailedStartIsReportedWithItsCode)
{
    ChartFixture f = param_fixtures::closedTetrahedron();
    const qvn::Result result = qvn::forwardBijectiveParameterize(f.chart, f.positions);
    // The code is the one the fixed-boundary call gives for a closed chart, where its message is
    // empty; the text comes from the bijective call.
    EXPECT_EQ(result.code(), 1);
    EXPECT_STREQ(result.message(), "Unwrapping unsuccessful: initial parameterization failed.");
}

TEST(ForwardBijectiveTest, FailedFirstMinimisationPreconditionsAndStillSucceeds)
{
    ChartFixture f = param_fixtures::cap60();
    uv_fixtures::UvLogCapture log;
    RecordingMinimizer recording;
    // The forced failure leaves x as it was, so a lower energy at the start of the second run must
    // come from the gradient descent in between.
    recording.firstCode = -998;
    const qvn::Result result = qvn::forwardBijectiveParameterize(f.chart, f.positions, recording.minimizer());
    EXPECT_EQ(result.code(), 0);
    ASSERT_EQ(recording.codes.size(), 2u);
    EXPECT_NE(log.warning().find("Optimizer did not converge.\n"), std::string::npos) << log.warning();
    EXPECT_NE(log.info().find("Initialization seems badly scaled. Trying gradient descent for pre-conditioning.\n"),
              std::string::npos)
        << log.info();
    // The pre-conditioning lowered the energy before the second run.
    EXPECT_LT(recording.startEnergies[1], recording.startEnergies[0]);
    EXPECT_TRUE(log.error().empty()) << log.error();
    expectBijective(f);
    expectUnitBox(f.chart);
}

TEST(ForwardBijectiveTest, DegenerateTriangleEndsWithFiniteUvs)
{
    // A flat grid whose vertex 6 sits on the segment between vertices 0 and 1: triangle
    // (0, 1, 6) has zero 3D area, and its cotangents are infinite.
    for (const double x : {0.5, 1.0}) {
        ChartFixture f = param_fixtures::flatGrid(4, 4, 0.0);
        f.positions[3 * 6] = x;
        f.positions[3 * 6 + 1] = 0.0;
        SCOPED_TRACE(x);
        uv_fixtures::UvLogCapture log;
        const qvn::Result result = qvn::forwardBijectiveParameterize(f.chart, f.positions);
        // Success is reported although both stages log a failure. The checks below therefore ask
        // for finite uvs in the unit box and not for a lower energy.
        ASSERT_EQ(result.code(), 0);
        // The start energy is invalid, so the first search fails and the gradient descent stops
        // at once.
        EXPECT_NE(log.warning().find("Optimizer did not converge."), std::string::npos);
        EXPECT_NE(log.error().find("Implausible energy encountered during gradient descent. Not applying result. \n"),
                  std::string::npos)
            << log.error();
        EXPECT_TRUE(param_fixtures::allFinite(f.chart.uvs));
        expectUnitBox(f.chart);
    }
}

// An energy state made by hand: the given triangles and boundary over `vertices` UV vertices.
BijectiveEnergy handMadeEnergy(std::int32_t vertices, std::vector<std::array<std::uint64_t, 3>> triangles,
                               std::vector<std::pair<std::uint64_t, std::uint64_t>> edges,
                               std::vector<std::uint64_t> boundary, double meanEdgeLength = 1.0)
{
    BijectiveEnergy energy;
    energy.vertexCount = vertices;
    for (const auto& t : triangles) {
        BijectiveTriangle tri;
        tri.vertexI = t[0];
        tri.vertexJ = t[1];
        tri.vertexK = t[2];
        // The rest shape is a right triangle whose legs of length 1 meet at I: area 0.5, and 45
        // degrees at J and K, where the cotangent is 1. It does not depend on the UV coordinates a
        // test uses.
        tri.area = 0.5;
        tri.lengthSqIJ = 1.0;
        tri.lengthSqIK = 1.0;
        tri.cotJ = 1.0;
        tri.cotK = 1.0;
        energy.triangles.push_back(tri);
    }
    energy.boundaryEdges = std::move(edges);
    energy.boundaryVertices = std::move(boundary);
    energy.meanEdgeLength = meanEdgeLength;
    return energy;
}

TEST(ForwardBijectiveTest, StepBounds)
{
    // Triangle (0, 1, 2) counter-clockwise; vertex 3 lies above the edge (0, 1).
    const std::vector<double> x = {0.0, 0.0, 2.0, 0.0, 0.0, 2.0, 1.0, 1.0};
    // Vertex 2 is not among the boundary vertices and (0, 1) is the sole boundary edge, so the
    // boundary bound reacts to vertex 3 against that edge.
    BijectiveEnergy energy = handMadeEnergy(4, {{0, 1, 2}}, {{0, 1}}, {0, 1, 3});
    // The bounds are distance over closing speed. Corner 2 falls from height 2 by 0.5 per step,
    // giving 4; vertex 3 falls from height 1 by 0.25, giving 4; an edge rising by 0.5 meets it at
    // 2. Moving by (2, -1), vertex 3 reaches height 0 at (3, 0), past the edge's end at (2, 0).
    // Falling by 1e-5 it would need 100000 steps, more than the start bound of 10000, which stays.
    struct Case {
        const char* name;
        std::vector<double> d;
        double triangleBound, boundaryBound;
    } cases[] = {
        {"everything moves alike", {1.0, 0.5, 1.0, 0.5, 1.0, 0.5, 1.0, 0.5}, 10000.0, 10000.0},
        {"corner 2 moves onto the edge (0, 1)", {0, 0, 0, 0, 0.0, -0.5, 0, 0}, 4.0, 4.0},
        {"vertex 3 moves straight at the edge", {0, 0, 0, 0, 0, 0, 0.0, -0.25}, 10000.0, 4.0},
        {"vertex 3 passes beside the edge", {0, 0, 0, 0, 0, 0, 2.0, -1.0}, 10000.0, 10000.0},
        {"the edge rises to vertex 3", {0.0, 0.5, 0.0, 0.5, 0.0, 0.5, 0, 0}, 10000.0, 2.0},
        {"vertex 3 meets the edge beyond the start bound", {0, 0, 0, 0, 0, 0, 0.0, -1e-5}, 10000.0, 10000.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const double triangleBound = energy.maxTriangleStep(x.data(), c.d.data());
        EXPECT_DOUBLE_EQ(triangleBound, c.triangleBound);
        // The triangle bound goes in as the upper limit, so the case where corner 2 moves, which
        // has no boundary contact, gives back 4 and not 10000.
        EXPECT_DOUBLE_EQ(energy.maxBoundaryStep(x.data(), c.d.data(), triangleBound), c.boundaryBound);
    }
    // A lower bound passed in is kept when the contact comes later.
    const std::vector<double> down = {0, 0, 0, 0, 0, 0, 0.0, -0.25};
    // Contact would come at step 4, so the limit of 1.5 comes back unchanged and can be compared
    // exactly.
    EXPECT_EQ(energy.maxBoundaryStep(x.data(), down.data(), 1.5), 1.5);
}

TEST(ForwardBijectiveTest, EnergyGradientMatchesFiniteDifferences)
{
    // The cap's start layout for the triangle term; a vertex near an edge, on each side of the
    // edge's ends and beside it, for the barrier.
    ChartFixture f = param_fixtures::cap60();
    qvn::ChartMesh mesh;
    ASSERT_TRUE(qvn::fixedBoundaryParameterize(f.chart, f.positions, &mesh).ok());
    BijectiveEnergy cap;
    // The layout call has to come first, since it fills the mesh that setup takes along with the
    // chart.
    cap.setup(f.chart, f.positions, mesh);
    EXPECT_EQ(cap.vertexCount, std::int32_t(f.uvCount()));
    EXPECT_EQ(cap.boundaryEdges.size(), 18u);
    EXPECT_EQ(cap.boundaryVertices.size(), 18u);
    std::vector<double> capX(f.chart.uvs.begin(), f.chart.uvs.end());

    // There are no triangles here, so the value comes from the barrier alone, and the check for a
    // positive value below also shows that the barrier is active at the tested points.
    BijectiveEnergy barrier = handMadeEnergy(3, {}, {{0, 1}}, {0, 1, 2}, 4.0);
    // The barrier layouts cover the three ways a point can lie to a segment. Projected on the edge
    // from (0, 0) to (2, 0.1), vertex 2 falls at fractions 0.41, -0.19 and 1.14 of its length:
    // inside, before the first end and past the second.
    struct Case {
        const char* name;
        BijectiveEnergy* energy;
        std::vector<double> x;
    } cases[] = {
        {"cap", &cap, capX},
        {"vertex beside the edge", &barrier, {0.0, 0.0, 2.0, 0.1, 0.8, 0.5}},
        {"vertex before the edge", &barrier, {0.0, 0.0, 2.0, 0.1, -0.4, 0.3}},
        {"vertex beyond the edge", &barrier, {0.0, 0.0, 2.0, 0.1, 2.3, -0.4}},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::int32_t n = std::int32_t(c.x.size());
        // The evaluator writes a gradient on each call, so the shifted evaluations use scratch and
        // leave g intact.
        std::vector<double> g(c.x.size()), scratch(c.x.size());
        const double value = qvn::evaluateBijectiveEnergy(c.energy, c.x.data(), g.data(), n, 0.0);
        ASSERT_GT(value, 0.0);
        for (std::int32_t i = 0; i < n; ++i) {
            const double h = 1e-6;
            std::vector<double> plus = c.x, minus = c.x;
            plus[std::size_t(i)] += h;
            minus[std::size_t(i)] -= h;
            // A central difference: shifting both ways cancels the second-order term, which leaves
            // an error that shrinks with h squared.
            const double numeric = (qvn::evaluateBijectiveEnergy(c.energy, plus.data(), scratch.data(), n, 0.0) -
                                    qvn::evaluateBijectiveEnergy(c.energy, minus.data(), scratch.data(), n, 0.0)) /
                                   (2 * h);
            // The tolerance is relative for slopes above 1 and a flat 1e-4 below, so a gradient
            // near zero does not fail over rounding.
            EXPECT_NEAR(g[std::size_t(i)], numeric, 1e-4 * std::max(1.0, std::fabs(numeric))) << "variable " << i;
        }
    }
}

// What the flip-bounded search asked the objective for.
struct SearchProbe {
    std::vector<double> steps;
    double value = 0.0;
};
// The callback is a plain function whose instance argument already carries the energy, so it
// reaches the probe through this pointer. It must be set before a search runs.
SearchProbe* activeProbe = nullptr;

// Returns the probe's value with a zero gradient, recording each step.
double probeEvaluate(void*, const double*, double* g, std::int32_t n, double step)
{
    activeProbe->steps.push_back(step);
    std::fill(g, g + n, 0.0);
    return activeProbe->value;
}

TEST(ForwardBijectiveTest, FlipBoundedSearchClipsAtTheBoundAndReportsItsCodes)
{
    // Corner 2 of the triangle reaches the edge (0, 1) at step 4 along s.
    BijectiveEnergy energy = handMadeEnergy(3, {{0, 1, 2}}, {}, {});
    const std::vector<double> start = {0.0, 0.0, 2.0, 0.0, 0.0, 2.0};
    const std::vector<double> s = {0, 0, 0, 0, 0.0, -0.5};
    // The first trial is clipped to 0.9999 of the bound: with bound 4, a step of 10 becomes
    // 3.9996, just short of a flat triangle. This holds even when minStep is 5, above the bound,
    // while a step of 2 passes unchanged. An evaluatedStep of -1 marks the cases refused before
    // the objective is asked.
    struct Case {
        const char* name;
        double firstStep, minStep, value;
        // Corner 2 moves by (0, -0.5), so a gradient of 1 in its v gives a slope of -0.5, while -1
        // gives +0.5, an uphill start.
        std::vector<double> gradient;
        std::int32_t code;
        double evaluatedStep;
    } cases[] = {
        {"trial beyond the bound", 10.0, 1e-100, 1.0, {0, 0, 0, 0, 0, 1}, 1, 0.9999 * 4.0},
        {"bound below minStep", 10.0, 5.0, 1.0, {0, 0, 0, 0, 0, 1}, 1, 0.9999 * 4.0},
        {"trial inside the bound", 2.0, 1e-100, 1.0, {0, 0, 0, 0, 0, 1}, 1, 2.0},
        {"negative value", 1.0, 1e-100, -1.0, {0, 0, 0, 0, 0, 1}, -1023, 1.0},
        {"step not positive", 0.0, 1e-100, 1.0, {0, 0, 0, 0, 0, 1}, -995, -1.0},
        {"uphill direction", 1.0, 1e-100, 1.0, {0, 0, 0, 0, 0, -1}, -994, -1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SearchProbe probe;
        probe.value = c.value;
        activeProbe = &probe;
        qvn::LbfgsParameters parameters = qvn::forwardBijectiveParameters();
        parameters.minStep = c.minStep;
        // The energy travels as the instance because the search takes its step bound from it,
        // while the values come from probeEvaluate.
        qvn::LbfgsCallbackData cd{6, &energy, probeEvaluate, nullptr};
        std::vector<double> x = start, g = c.gradient, sv = s, w(6), xp = start, gp = c.gradient;
        // The start value 2 lies above the probe's usual 1, so the first trial is an improvement
        // and one evaluation is enough.
        double f = 2.0, step = c.firstStep;
        EXPECT_EQ(qvn::flipBoundedLineSearch(6, x.data(), &f, g.data(), sv.data(), &step, xp.data(), gp.data(),
                                             w.data(), &cd, &parameters),
                  c.code);
        if (c.evaluatedStep < 0.0) {
            EXPECT_TRUE(probe.steps.empty());
        } else {
            ASSERT_EQ(probe.steps.size(), 1u);
            EXPECT_DOUBLE_EQ(probe.steps[0], c.evaluatedStep);
        }
        activeProbe = nullptr;
    }
}

// Valid at the start point only; every trial of a line search is invalid.
double validOnlyAtStart(void* instance, const double* x, double* g, std::int32_t n, double step)
{
    // The opening evaluation of the minimiser passes step 0 and its trials a positive step, which
    // tells the two apart.
    if (step != 0.0) {
        std::fill(g, g + n, 0.0);
        return -1.0;
    }
    return qvn::evaluateBijectiveEnergy(instance, x, g, n, step);
}

TEST(ForwardBijectiveTest, MinimiserKeepsTheLastAcceptedPointAfterAnInvalidValue)
{
    ChartFixture f = param_fixtures::cap60();
    qvn::ChartMesh mesh;
    ASSERT_TRUE(qvn::fixedBoundaryParameterize(f.chart, f.positions, &mesh).ok());
    BijectiveEnergy energy;
    energy.setup(f.chart, f.positions, mesh);
    std::vector<double> x(f.chart.uvs.begin(), f.chart.uvs.end());
    const std::vector<double> start = x;
    const qvn::LbfgsParameters parameters = qvn::forwardBijectiveParameters();
    double fx = 0.0;
    EXPECT_EQ(qvn::lbfgsMinimize(std::int32_t(x.size()), x.data(), &fx, validOnlyAtStart, nullptr, &energy, &parameters,
                                 qvn::flipBoundedLineSearch),
              -1023);
    EXPECT_EQ(x, start);
    // x is back at the accepted point, but fx keeps the value of the refused trial, so a caller
    // must not take it as the energy at x.
    EXPECT_EQ(fx, -1.0);
}

TEST(ForwardBijectiveTest, NormalisationAndPositionBounds)
{
    qvn::Chart chart;
    // The points are (2, 1), (4, 2) and (3, 1.5). The minimum (2, 1) is subtracted and both axes
    // are divided by the larger extent, 2, so (3, 1.5) becomes (0.5, 0.25).
    for (const double value : {2.0, 1.0, 4.0, 2.0, 3.0, 1.5})
        chart.uvs.pushBack(value);
    qvn::normalizeChartUvs(chart);
    EXPECT_EQ(std::vector<double>(chart.uvs.begin(), chart.uvs.end()),
              (std::vector<double>{0.0, 0.0, 1.0, 0.5, 0.5, 0.25}));
    qvn::Chart single;
    // A lone value is not a complete UV pair and has to stay as it is.
    single.uvs.pushBack(7.0);
    qvn::normalizeChartUvs(single);
    EXPECT_EQ(single.uvs[0], 7.0);

    qvn::DoubleVector positions;
    // No index names point 0 at (9, 9, 9); if it counted, the maximum would be 9 on each axis.
    for (const double value : {9.0, 9.0, 9.0, -1.0, 2.0, 3.0, 4.0, -5.0, 6.0})
        positions.pushBack(value);
    qvn::UIntVector indices;
    indices.pushBack(1);
    indices.pushBack(2);
    const qvn::PositionBounds bounds = qvn::chartPositionBounds(indices, positions);
    EXPECT_EQ(std::vector<double>(bounds.min, bounds.min + 3), (std::vector<double>{-1.0, -5.0, 3.0}));
    EXPECT_EQ(std::vector<double>(bounds.max, bounds.max + 3), (std::vector<double>{4.0, 2.0, 6.0}));
}

} // namespace forward_bijective_test
