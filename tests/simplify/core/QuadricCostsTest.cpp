#include "tests/simplify/support/CoreStateFixtures.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <random>

using decimation_fixtures::flatGrid;
using decimation_fixtures::PlainRun;
using qvn::CollapseEdge;
using qvn::Vec3;

namespace {

double traceOfA(const qvn::Quadric& q) { return q.q[0] + q.q[2] + q.q[5]; }

// The constraint planes at vertex v: each has a unit normal and weight 2 * 0.5, so it adds
// exactly 1 to the trace of A.
double constraintPlanesAt(PlainRun& run, std::uint32_t v)
{
    run.connect();
    run.params.boundaryPreservationFactor = 0.5;
    qvn::computeInitialQuadrics(run.state);
    const qvn::Quadric withPlanes = run.state.quadrics[v];
    run.params.boundaryPreservationFactor = 0.0;
    qvn::computeInitialQuadrics(run.state);
    return traceOfA(withPlanes) - traceOfA(run.state.quadrics[v]);
}

// Two triangles on the edge (0, 1): the first in the plane z = 0 with normal +z, the second
// turned about the edge so that the dot product of the normals is `cosine`.
PlainRun* foldedPair(double cosine)
{
    const double sine = std::sqrt(1.0 - cosine * cosine);
    return new PlainRun({0, 0, 0, 1, 0, 0, 0.5, 1, 0, 0.5, -cosine, sine}, {0, 1, 2, 1, 0, 3});
}

} // namespace

TEST(QuadricCosts, ConstraintPlanesAlongBoundariesAndSharpFoldsOnly)
{
    struct Case {
        const char* name;
        PlainRun* run;
        double planesAtVertex0;
    };
    Case cases[] = {
        // Vertex 0 lies on two boundary edges; the fold adds its plane at dot -0.95.
        {"fold at -0.95", foldedPair(-0.95), 3.0},
        {"fold at -0.85", foldedPair(-0.85), 2.0},
        // Three faces on the edge (0, 1): three boundary edges at vertex 0, none on (0, 1).
        {"edge of three faces",
         new PlainRun({0, 0, 0, 1, 0, 0, 0.5, 1, 0, 0.5, -1, 0, 0.5, 0, 1}, {0, 1, 2, 1, 0, 3, 0, 1, 4}), 3.0},
    };
    for (Case& c : cases) {
        EXPECT_NEAR(constraintPlanesAt(*c.run, 0), c.planesAtVertex0, 1e-9) << c.name;
        delete c.run;
    }
}

TEST(QuadricCosts, FlatGridInteriorEdgeCollapsesToItsMidpointAtATinyCost)
{
    std::vector<double> positions;
    std::vector<std::uint32_t> indices;
    flatGrid(3, positions, indices);
    PlainRun run(positions, indices);
    run.connect();
    qvn::computeInitialQuadrics(run.state);
    // Vertices 5 and 6 are interior; their edge has length 1.
    const qvn::CollapsePlacement placement = qvn::placeEdgeCollapse(5, 6, run.state);
    EXPECT_NEAR(placement.position[0], 1.5, 1e-12);
    EXPECT_NEAR(placement.position[1], 1.0, 1e-12);
    EXPECT_DOUBLE_EQ(qvn::quadricEdgeCost(5, 6, run.state), 1e-14 * 0.25);
    // A diagonal interior edge (length sqrt 2) costs more than an axis-aligned one.
    EXPECT_DOUBLE_EQ(qvn::quadricEdgeCost(5, 10, run.state), 1e-14 * 0.5);
}

TEST(QuadricCosts, CloseEndsTakeTheTinyCostWhateverTheirQuadrics)
{
    PlainRun run({0, 0, 0, 5e-5, 0, 0}, {});
    run.state.quadrics = {qvn::planeQuadric({0, 0, 1}, {0, 0, 3}) * 100.0, qvn::planeQuadric({0, 1, 0}, {0, 7, 0})};
    const qvn::CollapsePlacement placement = qvn::placeEdgeCollapse(0, 1, run.state);
    const Vec3 p = placement.position;
    const double expected = 1e-14 * std::max(qvn::squaredDistance({5e-5, 0, 0}, p), qvn::squaredDistance({0, 0, 0}, p));
    EXPECT_GT(qvn::quadricError(placement.quadric, p), 1.0);
    EXPECT_DOUBLE_EQ(qvn::quadricEdgeCost(0, 1, run.state), expected);
}

TEST(QuadricCosts, EdgeCostMethodsAndWeights)
{
    // A bent strip, so that quadric costs are not tiny.
    PlainRun run({0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 1}, {0, 1, 2, 2, 1, 3});
    run.connect();
    qvn::computeInitialQuadrics(run.state);
    const CollapseEdge edge{0, 1, 2, 0};
    const double plain = qvn::edgeCost(edge, run.state);
    EXPECT_GT(plain, 1e-6);

    run.useWeights({0.5, 0.5, 0.5, 0.5});
    run.params.vertexWeightFactor = 0.5;
    EXPECT_DOUBLE_EQ(qvn::edgeCost(edge, run.state), plain * 0.25);
    run.useWeights({2.0, 1.0, 3.0, 1.0});
    EXPECT_DOUBLE_EQ(qvn::edgeCost(edge, run.state), plain * 4.0);
    run.state.vertexWeights = nullptr;

    // The edge-length method: the squared length and the midpoint.
    run.params.useQuadrics = false;
    run.state.quadrics.clear();
    EXPECT_DOUBLE_EQ(qvn::edgeCost(edge, run.state), 2.0);
    const qvn::CollapsePlacement midpoint = qvn::placeEdgeCollapse(1, 2, run.state);
    EXPECT_EQ(midpoint.position, (Vec3{0.5, 0.5, 0}));
    EXPECT_EQ(midpoint.quadric, qvn::Quadric{});
}

TEST(QuadricCosts, ProbabilisticQuadricsSkipFacesWithoutArea)
{
    // The third face has its corners on one line.
    PlainRun run({0, 0, 0, 1, 0, 0, 0, 1, 0, 2, 0, 0}, {0, 1, 2, 0, 3, 1});
    run.params.probQuadricStddev = 0.05;
    run.connect();
    qvn::computeInitialQuadrics(run.state);
    for (const qvn::Quadric& q : run.state.quadrics) {
        for (double value : q.q)
            EXPECT_TRUE(std::isfinite(value));
    }
}

TEST(QuadricCosts, HeapCostsAreFiniteFloats)
{
    EXPECT_EQ(qvn::toHeapCost(NAN), std::numeric_limits<float>::max());
    EXPECT_EQ(qvn::toHeapCost(INFINITY), std::numeric_limits<float>::max());
    EXPECT_EQ(qvn::toHeapCost(1e300), std::numeric_limits<float>::max());
    EXPECT_EQ(qvn::toHeapCost(0.25), 0.25f);
}

TEST(QuadricCosts, CostsOfABatchHaveTheBitsOfSingleCosts)
{
    // Random vertices with quadrics of every kind the costs branch on: regular sums of planes,
    // a single plane (singular: the segment), none (flat: the ends and the midpoint), tiny
    // ones (the tiny-cost rule), ends closer than the close-ends limit, and a quadric that is
    // not a number. An odd number of edges leaves one without a partner.
    std::mt19937 random(11);
    std::uniform_real_distribution<double> coordinate(-1.0, 1.0);
    auto point = [&] { return Vec3{coordinate(random), coordinate(random), coordinate(random)}; };
    constexpr std::size_t kVertices = 60;
    std::vector<double> positions;
    for (std::size_t v = 0; v < kVertices; ++v) {
        const Vec3 p =
            v % 10 == 9 ? Vec3{positions[3 * v - 3] + 1e-5, positions[3 * v - 2], positions[3 * v - 1]} : point();
        positions.insert(positions.end(), p.begin(), p.end());
    }
    PlainRun run(positions, {});
    for (std::size_t v = 0; v < kVertices; ++v) {
        qvn::Quadric q;
        switch (v % 6) {
        case 0: q = qvn::planeQuadric({0, 0, 1}, point()); break;
        case 1: break;
        case 2: q = qvn::trianglePlaneQuadric(point(), point(), point()) * 1e-13; break;
        default:
            for (int k = 0; k < 3; ++k)
                q += qvn::trianglePlaneQuadric(point(), point(), point());
        }
        if (v == 31)
            q.q[4] = NAN;
        run.state.quadrics.push_back(q);
    }
    std::vector<CollapseEdge> edges;
    std::uniform_int_distribution<std::uint32_t> vertex(0, kVertices - 1);
    for (std::uint32_t k = 0; k < 45; ++k) {
        const std::uint32_t a = k % 10 == 8 ? 10 * (k / 10) + 8 : vertex(random);
        const std::uint32_t b = k % 10 == 8 ? a + 1 : vertex(random);
        edges.push_back(CollapseEdge{0, std::min(a, b), std::max(a, b), std::int32_t(k)});
    }
    std::vector<CollapseEdge*> batch;
    for (CollapseEdge& e : edges)
        batch.push_back(&e);
    std::vector<double> weights(kVertices);
    for (double& w : weights)
        w = 1.0 + coordinate(random) * 0.5;

    const auto expectSingleCosts = [&](const char* setting) {
        std::vector<double> costs(edges.size());
        qvn::edgeCosts(batch.data(), batch.size(), run.state, costs.data());
        for (std::size_t k = 0; k < edges.size(); ++k)
            EXPECT_EQ(std::bit_cast<std::uint64_t>(costs[k]),
                      std::bit_cast<std::uint64_t>(qvn::edgeCost(edges[k], run.state)))
                << setting << ", edge " << k;
    };
    expectSingleCosts("quadrics");
    run.useWeights(weights);
    run.params.vertexWeightFactor = 0.7;
    expectSingleCosts("weighted quadrics");
    run.params.useQuadrics = false;
    expectSingleCosts("edge lengths");
}
