#include "tests/simplify/support/CoreStateFixtures.h"

#include <gtest/gtest.h>

using decimation_fixtures::PlainRun;
using qvn::CollapseContext;
using qvn::CollapseEdge;
using qvn::Vec3;

namespace {

// An edge (0, 1) and its copy (2, 3) across a seam: 2 lies on 0 and 3 on 1, and 4 is a
// further twin of 0. The copy is stored reversed (low end 2 is the twin of 0 only after
// orientation by ring membership, so it is written as {3, 2}).
struct SeamFixture {
    PlainRun run{{0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0}, {}};
    CollapseEdge edge{0, 0, 1, 0};
    CollapseEdge twin{0, 3, 2, 3};
    CollapseContext context;

    SeamFixture()
    {
        run.state.twinOf = {2, 3, 4, 1, 0};
        // Copy 0 (0 + 1): planes z = 0 and x = 0; copy 1 (2 + 3): three times z = 1 and y = 0.
        // The joint minimum is x = (0, 0, 0.75): errors 0.5625 and 0.1875.
        run.state.quadrics = {qvn::planeQuadric({0, 0, 1}, {0, 0, 0}), qvn::planeQuadric({1, 0, 0}, {0, 0, 0}),
                              qvn::planeQuadric({0, 0, 1}, {0, 0, 1}) * 3.0, qvn::planeQuadric({0, 1, 0}, {0, 0, 0}),
                              qvn::Quadric{}};
        context.twinEdges.push_back(&twin);
    }
};

void expectNear(const Vec3& actual, const Vec3& expected)
{
    for (std::size_t k = 0; k < 3; ++k)
        EXPECT_NEAR(actual[k], expected[k], 1e-12);
}

} // namespace

TEST(SeamPlacement, CopiesMeetAtTheJointMinimumAndCostTheLargestError)
{
    SeamFixture f;
    std::vector<qvn::CollapsePlacement> copies;
    const qvn::CollapsePlacement own = qvn::placeSeamCollapse(f.edge, f.context, f.run.state, copies);
    ASSERT_EQ(copies.size(), 1u);
    expectNear(own.position, {0, 0, 0.75});
    expectNear(copies[0].position, {0, 0, 0.75});
    EXPECT_EQ(copies[0].quadric, f.run.state.quadrics[2] + f.run.state.quadrics[3]);
    // The largest error over the copies, not their sum (0.75).
    EXPECT_NEAR(qvn::seamEdgeCost(f.edge, f.context, f.run.state), 0.5625, 1e-12);
}

TEST(SeamPlacement, UnpairedTwinsAndTemporaryEdgesMultiplyTheCostByTen)
{
    {
        SeamFixture f;
        f.context.unpairedLowTwins = {4};
        f.context.unpairedHighTwins = {4};
        EXPECT_NEAR(qvn::seamEdgeCost(f.edge, f.context, f.run.state), 5.625, 1e-11);
    }
    {
        SeamFixture f;
        f.context.temporaryEdges.push_back(CollapseEdge{0, 2, 3, -1});
        EXPECT_NEAR(qvn::seamEdgeCost(f.edge, f.context, f.run.state), 5.625, 1e-11);
    }
}

TEST(SeamPlacement, UnpairedTwinsAtOneEndKeepEveryCopyOnItsOwnEndThere)
{
    SeamFixture f;
    // Move the copy's ends apart from the edge's so that "own end" is visible.
    f.run.positions = {0, 0, 0, 1, 0, 0, 0, 0, 2, 1, 0, 2, 0, 0, 0};
    f.context.unpairedLowTwins = {4};
    std::vector<qvn::CollapsePlacement> copies;
    qvn::CollapsePlacement own = qvn::placeSeamCollapse(f.edge, f.context, f.run.state, copies);
    expectNear(own.position, {0, 0, 0});
    expectNear(copies[0].position, {0, 0, 2});

    f.context.unpairedLowTwins.clear();
    f.context.unpairedHighTwins = {4};
    own = qvn::placeSeamCollapse(f.edge, f.context, f.run.state, copies);
    expectNear(own.position, {1, 0, 0});
    expectNear(copies[0].position, {1, 0, 2});

    // Without quadrics every copy goes to its own midpoint.
    f.context.unpairedHighTwins.clear();
    f.run.state.quadrics.clear();
    own = qvn::placeSeamCollapse(f.edge, f.context, f.run.state, copies);
    expectNear(own.position, {0.5, 0, 0});
    expectNear(copies[0].position, {0.5, 0, 2});
}

TEST(SeamPlacement, SingularJointSystemFallsBackToTheSegmentOfEachCopy)
{
    SeamFixture f;
    f.run.positions = {0, 0, 0, 1, 0, 0, 0, 0, 2, 1, 0, 2, 0, 0, 0};
    // Only planes across the edge direction: x = 0.25 on both copies, singular as a whole.
    const qvn::Quadric across = qvn::planeQuadric({1, 0, 0}, {0.25, 0, 0});
    f.run.state.quadrics = {across, qvn::Quadric{}, across, qvn::Quadric{}, qvn::Quadric{}};
    std::vector<qvn::CollapsePlacement> copies;
    const qvn::CollapsePlacement own = qvn::placeSeamCollapse(f.edge, f.context, f.run.state, copies);
    expectNear(own.position, {0.25, 0, 0});
    expectNear(copies[0].position, {0.25, 0, 2});
}
