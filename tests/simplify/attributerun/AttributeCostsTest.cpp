// Costs and placements of the decimators with attributes: plain edges and edges whose copies
// across a seam collapse together.

#include "tests/simplify/support/CoreStateFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace {

using decimation_fixtures::AttributeMesh;
using decimation_fixtures::Connected;
using qvn::UvAttributes;
using Point5 = qvn::AttributePoint<5>;
using Quadric5 = qvn::AttributeQuadric<5>;

// E(x) = |x - centre|^2 + offset.
Quadric5 around(const Point5& centre, double offset = 0.0)
{
    Quadric5 q;
    double cc = 0.0;
    for (std::size_t i = 0; i < 5; ++i) {
        q.element(i, i) = 1.0;
        q.element(5, i) = -centre[i];
        cc += centre[i] * centre[i];
    }
    q.element(5, 5) = cc + offset;
    return q;
}

Quadric5 constant(double c)
{
    Quadric5 q;
    q.element(5, 5) = c;
    return q;
}

// Two triangles sharing edge (0, 1); vertices 0 and 1 lie `length` apart on x.
AttributeMesh pair(double length = 1.0)
{
    AttributeMesh m;
    m.add(0, 0, 0, 0.1, 0.2, 0, 0, 1);
    m.add(length, 0, 0, 0.3, 0.2, 0, 0, 1);
    m.add(0.5, 1, 0, 0.2, 0.5, 0, 0, 1);
    m.add(0.5, -1, 0, 0.2, 0.0, 0, 0, 1);
    m.indices = {0, 1, 2, 1, 0, 3};
    return m;
}

void expectNear(const Point5& got, const Point5& expected)
{
    for (std::size_t i = 0; i < 5; ++i)
        EXPECT_NEAR(got[i], expected[i], 1e-12) << "component " << i;
}

} // namespace

TEST(AttributeCosts, EdgeLengthMethodWeightsAndSeamEnds)
{
    Connected<UvAttributes> c(pair(2.0));
    const qvn::CollapseEdge& e = c.edge(0, 1);
    EXPECT_DOUBLE_EQ(qvn::computeEdgeCost(e, c.state), 4.0);
    const auto mid = qvn::computeEdgePlacement(0u, 1u, c.state);
    expectNear(mid.placement, Point5{1.0, 0, 0, 0.2, 0.2});

    // Mean weight 2 with exponent 0.5 multiplies by 2^2, whatever the two weights are.
    std::vector<double> weights = {2, 2, 1, 1};
    c.state.vertexWeights = &weights;
    c.params.vertexWeightFactor = 0.5;
    EXPECT_DOUBLE_EQ(qvn::computeEdgeCost(e, c.state), 16.0);
    weights = {1, 3, 1, 1};
    EXPECT_DOUBLE_EQ(qvn::computeEdgeCost(e, c.state), 16.0);
    c.state.vertexWeights = nullptr;

    // Exactly one end in a seam ring: the edge goes onto that end, attributes included.
    c.state.twinOf = {qvn::kNoTwin, 2, 1, qvn::kNoTwin};
    EXPECT_EQ(qvn::computeEdgePlacement(0u, 1u, c.state).placement, qvn::attributePointOf(c.state, 1));
    c.state.twinOf = {2, qvn::kNoTwin, 0, qvn::kNoTwin};
    EXPECT_EQ(qvn::computeEdgePlacement(0u, 1u, c.state).placement, qvn::attributePointOf(c.state, 0));
}

TEST(AttributeCosts, TinyCostRule)
{
    // Ends 1e-5 apart: whatever the error (10 here), the cost is 1e-14 times the larger
    // squared distance of the placement (the midpoint) from the ends.
    Connected<UvAttributes> close(pair(1e-5));
    close.state.quadrics = {constant(5), constant(5), constant(0), constant(0)};
    EXPECT_NEAR(qvn::computePlainEdgeCost(0, 1, close.state), 1e-14 * 0.25e-10, 1e-30);

    // An error whose thousandfold is below 1e-14 is replaced the same way.
    Connected<UvAttributes> flat(pair(1.0));
    flat.state.quadrics = {constant(1e-18), constant(0), constant(0), constant(0)};
    EXPECT_NEAR(qvn::computePlainEdgeCost(0, 1, flat.state), 1e-14 * 0.25, 1e-28);
    // An ordinary error stays.
    flat.state.quadrics = {constant(3), constant(4), constant(0), constant(0)};
    EXPECT_DOUBLE_EQ(qvn::computePlainEdgeCost(0, 1, flat.state), 7.0);
}

// A point of the plane through (0.37, 0.37, 0.37) spanned by two skew directions, with UVs
// affine in the plane's parameters and one normal everywhere: the quadric block of a fan of
// such triangles is singular, its in-plane part zero but for rounding.
template <std::size_t N>
qvn::AttributePoint<N> pointOnTiltedPlane(double s, double t)
{
    qvn::AttributePoint<N> p{};
    const double a[3] = {1.0, 0.3, -0.2};
    const double b[3] = {-0.1, 1.0, 0.7};
    for (std::size_t k = 0; k < 3; ++k)
        p[k] = 0.37 + s * a[k] + t * b[k];
    std::size_t next = 3;
    if constexpr (N == 5 || N == 8) {
        p[3] = 0.1 + 0.5 * s;
        p[4] = 0.2 + 0.5 * t;
        next = 5;
    }
    if constexpr (N == 6 || N == 8) {
        const double normal[3] = {0.3, -0.9, 0.3};
        for (std::size_t k = 0; k < 3; ++k)
            p[next + k] = normal[k] / std::sqrt(0.99);
    }
    return p;
}

template <std::size_t N>
void expectFlatFansPlacedOnTheSegment()
{
    std::mt19937 random(5);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    const double pi = std::acos(-1.0);
    for (int trial = 0; trial < 2000; ++trial) {
        const qvn::AttributePoint<N> centre = pointOnTiltedPlane<N>(0.0, 0.0);
        qvn::AttributeQuadric<N> fan;
        for (int k = 0; k < 6; ++k) {
            const double a0 = 2.0 * pi * k / 6 + 0.3 * unit(random);
            const double a1 = 2.0 * pi * (k + 1) / 6 + 0.3 * unit(random);
            fan += qvn::triangleQuadric(centre, pointOnTiltedPlane<N>(std::cos(a0), std::sin(a0)),
                                        pointOnTiltedPlane<N>(std::cos(a1), std::sin(a1)));
        }
        const double angle = pi * unit(random);
        const qvn::AttributePoint<N> end = pointOnTiltedPlane<N>(0.5 * std::cos(angle), 0.5 * std::sin(angle));
        const qvn::AttributePoint<N> x = qvn::optimalPlacement(fan, centre, end);
        // The distance of x from the segment, relative to the segment's length.
        double length2 = 0.0, along = 0.0;
        for (std::size_t k = 0; k < N; ++k) {
            length2 += (end[k] - centre[k]) * (end[k] - centre[k]);
            along += (x[k] - centre[k]) * (end[k] - centre[k]);
        }
        const double t = std::clamp(along / length2, 0.0, 1.0);
        double off2 = 0.0;
        for (std::size_t k = 0; k < N; ++k) {
            const double e = x[k] - (centre[k] + t * (end[k] - centre[k]));
            off2 += e * e;
        }
        ASSERT_LT(std::sqrt(off2 / length2), 1e-9) << "n = " << N << ", trial " << trial;
    }
}

// Every placement minimises the flat fan's error; the one the unconstrained solve would give
// for a block that is zero but for rounding is rounding noise, up to sqrt(10) edge lengths
// away, so such a block goes to the segment search.
TEST(AttributeCosts, FlatRegionsWithSingularBlocksArePlacedOnTheEdge)
{
    expectFlatFansPlacedOnTheSegment<5>();
    expectFlatFansPlacedOnTheSegment<6>();
    expectFlatFansPlacedOnTheSegment<8>();
}

TEST(AttributeCosts, OptimalPlacementFallBacks)
{
    const Point5 p{0, 0, 0, 0.2, 0.3};
    const Point5 q{1, 0, 0, 0.2, 0.3};
    const Point5 m{0.5, 0, 0, 0.2, 0.3};

    // Full rank, minimum within reach: taken as it is, attributes included.
    const Point5 near{0.5, 2.0, 0.0, 0.4, 0.1};
    expectNear(qvn::optimalPlacement(around(near), p, q), near);

    // A minimum sqrt(10) edge lengths from the midpoint (exactly 10 |p - q|^2) is rejected;
    // the segment search takes the point of the segment nearest to it.
    const Point5 limit{1.5, 3.0, 0.0, 0.2, 0.3}; // |limit - m|^2 = 1 + 9
    expectNear(qvn::optimalPlacement(around(limit), p, q), q);
    Point5 inside = limit;
    inside[1] = 2.999;
    expectNear(qvn::optimalPlacement(around(inside), p, q), inside);

    // A singular block (one position plane x = 0.3) is placed by the segment search.
    Quadric5 plane = qvn::planeQuadric<5>({1, 0, 0}, -0.3);
    const Point5 onPlane = qvn::optimalPlacement(plane, p, q);
    EXPECT_NEAR(onPlane[0], 0.3, 1e-12);
    double t = -1.0;
    ASSERT_TRUE(qvn::bestPointOnSegment(plane, p, q, t));
    EXPECT_NEAR(t, 0.7, 1e-12);

    // A flat region with constant attributes: no segment minimum, all errors zero, midpoint.
    const Quadric5 flat = qvn::triangleQuadric<5>(p, q, Point5{0, 1, 0, 0.2, 0.3});
    EXPECT_FALSE(qvn::bestPointOnSegment(flat, p, q, t));
    EXPECT_EQ(qvn::optimalPlacement(flat, p, q), m);

    // Equal end errors below the midpoint's choose the midpoint; a cheaper end wins.
    Quadric5 ridge; // E = -(x - 0.5)^2 + 1
    ridge.element(0, 0) = -1.0;
    ridge.element(5, 0) = 0.5;
    ridge.element(5, 5) = 0.75;
    EXPECT_EQ(qvn::bestOfEndsAndMidpoint(ridge, p, q, m), 2);
    EXPECT_EQ(qvn::bestOfEndsAndMidpoint(around(q, 1.0), p, q, m), 1);
    EXPECT_EQ(qvn::bestOfEndsAndMidpoint(around(p, 1.0), p, q, m), 0);
}

namespace {

// Edge (0, 1) with copies (2, 3) and (4, 5) across a seam: three stacked edges, each its
// own triangle, and copy 6 of vertex 0 on a triangle of its own.
struct Wedged {
    Connected<UvAttributes> c;
    qvn::CollapseContext wedges;

    static AttributeMesh mesh()
    {
        AttributeMesh m;
        for (int copy = 0; copy < 3; ++copy) {
            m.add(0, 0, 0, 0.1 * copy, 0, 0, 0, 1);
            m.add(1, 0, 0, 0.1 * copy + 0.05, 0, 0, 0, 1);
        }
        m.add(0, 0, 0, 0.9, 0.9, 0, 0, 1);
        m.add(0.5, 1, 0, 0.5, 0.5, 0, 0, 1);
        m.add(0.5, -1, 0, 0.5, 0.6, 0, 0, 1);
        m.indices = {0, 1, 7, 2, 3, 7, 4, 5, 7, 6, 8, 7};
        return m;
    }
    Wedged() : c(mesh(), {}, {{0, 2, 4, 6}, {1, 3, 5}}) { wedges.twinEdges = {&c.edge(2, 3), &c.edge(4, 5)}; }
};

} // namespace

TEST(AttributeWedges, CostIsTheLargestErrorTimesTenWithUnpairedOrAddedEdges)
{
    Wedged w;
    // No quadric can be minimised: every copy goes to its own midpoint, with errors 1, 2, 3.
    w.c.state.quadrics = {constant(0.5), constant(0.5), constant(1), constant(1), constant(1.5),
                          constant(1.5), constant(0),   constant(0), constant(0)};
    const qvn::CollapseEdge& e = w.c.edge(0, 1);
    EXPECT_DOUBLE_EQ(qvn::computeWedgeEdgeCost(e, w.wedges, w.c.state), 3.0);
    w.wedges.unpairedLowTwins = {6};
    EXPECT_DOUBLE_EQ(qvn::computeWedgeEdgeCost(e, w.wedges, w.c.state), 30.0);
    w.wedges.unpairedLowTwins.clear();
    w.wedges.temporaryEdges.push_back(qvn::CollapseEdge{0, 6, 1, qvn::kVirtualCorner});
    EXPECT_DOUBLE_EQ(qvn::computeWedgeEdgeCost(e, w.wedges, w.c.state), 30.0);
}

TEST(AttributeWedges, PlacementRules)
{
    Wedged w;
    const qvn::CollapseEdge& e = w.c.edge(0, 1);
    std::vector<qvn::EdgePlacement<5>> copies;

    // Without quadrics every copy goes to its own midpoint.
    auto main = qvn::computeWedgePlacement(e, w.wedges, w.c.state, copies);
    ASSERT_EQ(copies.size(), 2u);
    expectNear(main.placement, Point5{0.5, 0, 0, 0.025, 0});
    expectNear(copies[1].placement, Point5{0.5, 0, 0, 0.225, 0});

    // Unpaired copies at one end: everything stays on that end's vertices.
    w.c.state.quadrics.assign(9, around(Point5{0.5, 0.5, 0, 0, 0}));
    w.wedges.unpairedLowTwins = {6};
    main = qvn::computeWedgePlacement(e, w.wedges, w.c.state, copies);
    EXPECT_EQ(main.placement, qvn::attributePointOf(w.c.state, 0));
    EXPECT_EQ(copies[0].placement, qvn::attributePointOf(w.c.state, 2));
    EXPECT_EQ(copies[1].placement, qvn::attributePointOf(w.c.state, 4));
    EXPECT_EQ(main.quadric, w.c.state.quadrics[0] + w.c.state.quadrics[1]);

    // The joint solve: one common position, each copy its own attributes.
    w.wedges.unpairedLowTwins.clear();
    w.c.state.quadrics = {around(Point5{0.2, 0.1, 0, 0.3, 0.4}),
                          around(Point5{0.2, 0.1, 0, 0.3, 0.4}),
                          around(Point5{0.2, 0.1, 0, 0.6, 0.7}),
                          around(Point5{0.2, 0.1, 0, 0.6, 0.7}),
                          around(Point5{0.2, 0.1, 0, 0.8, 0.9}),
                          around(Point5{0.2, 0.1, 0, 0.8, 0.9}),
                          constant(0),
                          constant(0),
                          constant(0)};
    main = qvn::computeWedgePlacement(e, w.wedges, w.c.state, copies);
    expectNear(main.placement, Point5{0.2, 0.1, 0, 0.3, 0.4});
    expectNear(copies[0].placement, Point5{0.2, 0.1, 0, 0.6, 0.7});
    expectNear(copies[1].placement, Point5{0.2, 0.1, 0, 0.8, 0.9});
}

TEST(AttributeWedges, JointSolveWithoutWedgeEdgesHasNoDistanceTest)
{
    Wedged w;
    qvn::CollapseContext none;
    const Point5 far{0.5, 10.0, 0, 0.3, 0.4};
    w.c.state.quadrics.assign(9, around(far));
    const qvn::CollapseEdge& e = w.c.edge(0, 1);
    qvn::EdgePlacement<5> main;
    std::vector<qvn::EdgePlacement<5>> copies;
    ASSERT_TRUE(qvn::solveWedgePlacement(e, none, w.c.state, main, copies));
    EXPECT_NEAR(main.placement[1], 10.0, 1e-12);
    // The plain placement rejects the same minimum as too far away.
    EXPECT_NEAR(qvn::optimalPlacement(main.quadric, qvn::attributePointOf(w.c.state, 0),
                                      qvn::attributePointOf(w.c.state, 1))[1],
                0.0, 1e-12);
    // A singular joint system is refused and leaves the records alone.
    w.c.state.quadrics.assign(9, constant(1));
    main = {};
    EXPECT_FALSE(qvn::solveWedgePlacement(e, w.wedges, w.c.state, main, copies));
    EXPECT_EQ(main.placement, Point5{});
}

// The costs of a batch must be those of the edges one at a time, bit for bit: the collapse loop
// re-costs in batches, and the heap order follows the costs. The creased sphere after the whole
// set-up has plain edges, edges with one end in a seam ring and edges across its seams; its
// vertices' edges are costed in batches of every length from 1 to 16, with and without vertex
// weights and with the edge-length method.
template <class V>
void expectBatchedCostsMatchSingleCosts()
{
    const AttributeMesh mesh = decimation_fixtures::creasedSphere(24, 12);
    decimation_fixtures::AttributeRun<V> run(mesh.positions, mesh.indices, mesh.uvs, mesh.normals);
    qvn::CollapseRun collapse;
    ASSERT_TRUE(qvn::setUpEdgeCollapse(run.state, collapse).ok());
    ASSERT_FALSE(run.state.twinOf.empty());
    std::vector<double> weights(run.state.vertexRecords.size());
    for (std::size_t v = 0; v < weights.size(); ++v)
        weights[v] = 1.0 + 0.25 * double(v % 5);
    std::vector<qvn::CollapseEdge*> edges;
    for (qvn::CollapseEdge& edge : collapse.edges) {
        if (!edge.isDead())
            edges.push_back(&edge);
    }
    for (const int mode : {0, 1, 2}) {
        run.state.vertexWeights = mode == 1 ? &weights : nullptr;
        if (mode == 2)
            run.state.quadrics.clear();
        std::size_t batch = 1;
        for (std::size_t first = 0; first < edges.size(); first += batch, batch = batch % 16 + 1) {
            const std::size_t count = std::min(batch, edges.size() - first);
            std::vector<double> costs(count);
            V::edgeCosts(edges.data() + first, count, run.state, costs.data());
            for (std::size_t k = 0; k < count; ++k) {
                const qvn::CollapseEdge& edge = *edges[first + k];
                ASSERT_EQ(std::bit_cast<std::uint64_t>(costs[k]),
                          std::bit_cast<std::uint64_t>(V::edgeCost(edge, run.state)))
                    << "mode " << mode << ", edge " << edge.lowVertex << "-" << edge.highVertex;
            }
        }
    }
}

TEST(AttributeCosts, BatchedCostsAreTheCostsOfSingleEdges)
{
    expectBatchedCostsMatchSingleCosts<UvAttributes>();
    expectBatchedCostsMatchSingleCosts<qvn::NormalAttributes>();
    expectBatchedCostsMatchSingleCosts<qvn::UvNormalAttributes>();
}
