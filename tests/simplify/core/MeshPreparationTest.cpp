#include "tests/simplify/support/CoreStateFixtures.h"

#include <gtest/gtest.h>

using decimation_fixtures::PlainRun;

namespace {

// P0 ... P5 with P3 = P1 and P4 = P2: the triangles (0, 1, 2) and (3, 5, 4) share an edge
// only through coincident vertices.
const std::vector<double> kSplitQuad = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0};
const std::vector<std::uint32_t> kSplitQuadFaces = {0, 1, 2, 3, 5, 4};

std::vector<bool> bitsOf(const qvn::TriangleBits& bits)
{
    std::vector<bool> out;
    for (std::size_t i = 0; i < bits.size(); ++i)
        out.push_back(bits.test(i));
    return out;
}

struct PreparationCase {
    const char* name;
    std::vector<double> positions{};
    std::vector<std::uint32_t> indices{};
    std::vector<std::uint32_t> ids{};
    std::vector<double> weights{};
    std::vector<std::uint32_t> indexEnds{};
    std::vector<std::uint32_t> positionEnds{};
    bool merge = true;
    bool preserveBorders = false;

    std::vector<double> expectedPositions{};
    std::vector<std::uint32_t> expectedIndices{};
    std::vector<std::uint32_t> expectedIds{};
    std::vector<double> expectedWeights{};
    std::vector<std::int32_t> expectedTwins{};
    std::vector<bool> expectedBits{};
    std::vector<std::uint32_t> expectedIndexEnds{};
    std::vector<std::uint32_t> expectedPositionEnds{};
};

} // namespace

TEST(MeshPreparation, CleansMergesAndKeepsPartsApart)
{
    const std::vector<PreparationCase> cases = {
        {.name = "identical positions merge into the lower index, keeping its weight",
         .positions = kSplitQuad,
         .indices = kSplitQuadFaces,
         .weights = {1, 2, 3, 4, 5, 6},
         .expectedPositions = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0},
         .expectedIndices = {0, 1, 2, 1, 3, 2},
         .expectedWeights = {1, 2, 3, 6},
         .expectedBits = {false, false}},
        {.name = "material borders keep coincident vertices of other ids apart in rings",
         .positions = kSplitQuad,
         .indices = kSplitQuadFaces,
         .ids = {7, 9},
         .preserveBorders = true,
         .expectedPositions = kSplitQuad,
         .expectedIndices = kSplitQuadFaces,
         .expectedIds = {7, 9},
         .expectedTwins = {-1, 3, 4, 1, 2, -1},
         .expectedBits = {false, false}},
        {.name = "equal ids merge also with material borders",
         .positions = kSplitQuad,
         .indices = kSplitQuadFaces,
         .ids = {7, 7},
         .preserveBorders = true,
         .expectedPositions = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0},
         .expectedIndices = {0, 1, 2, 1, 3, 2},
         .expectedIds = {7, 7},
         .expectedBits = {false, false}},
        {.name = "a repeated face goes, a reversed one is marked double-sided",
         .positions = {0, 0, 0, 1, 0, 0, 0, 1, 0},
         .indices = {0, 1, 2, 1, 2, 0, 0, 2, 1},
         .ids = {1, 2, 3},
         .expectedPositions = {0, 0, 0, 1, 0, 0, 0, 1, 0},
         .expectedIndices = {0, 1, 2, 0, 2, 1},
         .expectedIds = {1, 3},
         .expectedBits = {false, true}},
        {.name = "faces with out-of-range indices and unreferenced vertices go",
         .positions = {5, 5, 5, 0, 0, 0, 1, 0, 0, 0, 1, 0},
         .indices = {1, 2, 3, 1, 2, 9},
         .ids = {4, 5},
         .weights = {9, 1, 2, 3},
         .expectedPositions = {0, 0, 0, 1, 0, 0, 0, 1, 0},
         .expectedIndices = {0, 1, 2},
         .expectedIds = {4},
         .expectedWeights = {1, 2, 3},
         .expectedBits = {false}},
        {.name = "without merging only degenerate faces and unreferenced vertices go",
         .positions = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 0, 0, 7, 7, 7},
         .indices = {0, 1, 2, 0, 1, 3},
         .merge = false,
         .expectedPositions = {0, 0, 0, 1, 0, 0, 0, 1, 0},
         .expectedIndices = {0, 1, 2}},
        {.name = "parts never merge with each other and their ends are rewritten",
         // The first part: a triangle and an unused vertex; the second: a triangle whose first
         // vertex lies on the first part's second vertex, and a repeated face.
         .positions = {0, 0, 0, 1, 0, 0, 0, 1, 0, 9, 9, 9, 1, 0, 0, 2, 0, 0, 1, 1, 0},
         .indices = {0, 1, 2, 4, 5, 6, 4, 5, 6},
         .indexEnds = {3, 9},
         .positionEnds = {12, 21},
         .expectedPositions = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 0, 0, 2, 0, 0, 1, 1, 0},
         .expectedIndices = {0, 1, 2, 3, 4, 5},
         .expectedBits = {false, false},
         .expectedIndexEnds = {3, 6},
         .expectedPositionEnds = {9, 18}},
        {.name = "parts are cleaned also without merging",
         .positions = {0, 0, 0, 1, 0, 0, 0, 1, 0, 9, 9, 9, 1, 0, 0, 2, 0, 0, 1, 1, 0},
         .indices = {0, 1, 2, 4, 4, 6, 4, 5, 6, 4, 5, 0},
         .indexEnds = {3, 12},
         .positionEnds = {12, 21},
         .merge = false,
         .expectedPositions = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 0, 0, 2, 0, 0, 1, 1, 0},
         .expectedIndices = {0, 1, 2, 3, 4, 5},
         .expectedIndexEnds = {3, 6},
         .expectedPositionEnds = {9, 18}},
    };
    for (const PreparationCase& c : cases) {
        SCOPED_TRACE(c.name);
        PlainRun run(c.positions, c.indices);
        run.params.preserveMaterialBorders = c.preserveBorders;
        if (!c.ids.empty())
            run.useTriangleIds(c.ids);
        if (!c.weights.empty())
            run.useWeights(c.weights);
        if (!c.indexEnds.empty())
            run.useParts(c.indexEnds, c.positionEnds);
        qvn::prepareDecimationMesh(run.state, c.merge);
        EXPECT_EQ(run.positions, c.expectedPositions);
        EXPECT_EQ(run.indices, c.expectedIndices);
        EXPECT_EQ(run.triangleIds, c.expectedIds);
        if (!c.weights.empty()) {
            EXPECT_EQ(run.weights, c.expectedWeights);
        }
        EXPECT_EQ(run.state.twinOf, c.expectedTwins);
        // A ring array without twins would hold its storage through the whole run.
        if (c.expectedTwins.empty()) {
            EXPECT_EQ(run.state.twinOf.capacity(), 0u);
        }
        EXPECT_EQ(bitsOf(run.state.doubleSidedFaces), c.expectedBits);
        EXPECT_EQ(run.indexEnds, c.expectedIndexEnds);
        EXPECT_EQ(run.positionEnds, c.expectedPositionEnds);
    }
}

TEST(MeshPreparation, ArraysOfTheWrongLengthAreDroppedForTheRun)
{
    PlainRun run(kSplitQuad, kSplitQuadFaces);
    run.useWeights({1, 2, 3});
    run.useTriangleIds({5});
    qvn::prepareDecimationMesh(run.state, true);
    EXPECT_EQ(run.state.vertexWeights, nullptr);
    EXPECT_EQ(run.state.triangleIds, nullptr);
    EXPECT_FALSE(run.state.hasTriangleIds);
    EXPECT_TRUE(run.triangleIds.empty());
    EXPECT_EQ(run.indices, (std::vector<std::uint32_t>{0, 1, 2, 1, 3, 2}));
}

TEST(MeshPreparation, UnreferencedVertexBeforeAWeightedOneKeepsWeightsAligned)
{
    std::vector<double> positions = {9, 9, 9, 0, 0, 0, 1, 0, 0, 0, 1, 0};
    std::vector<std::uint32_t> indices = {1, 2, 3};
    std::vector<double> weights = {100, 1, 2, 3};
    std::vector<std::int32_t> twins = {-1, 3, -1, 1};
    qvn::compactUnreferencedVertices(positions, indices, nullptr, {{&weights, 1}}, &twins, nullptr);
    EXPECT_EQ(weights, (std::vector<double>{1, 2, 3}));
    EXPECT_EQ(twins, (std::vector<std::int32_t>{2, -1, 0}));
    EXPECT_EQ(indices, (std::vector<std::uint32_t>{0, 1, 2}));
}

TEST(MeshPreparation, HistoryReceivesThePreparedMeshInInputUnits)
{
    std::vector<double> positions;
    std::vector<std::uint32_t> indices;
    decimation_fixtures::flatGrid(2, positions, indices);
    for (double& value : positions)
        value *= 3.0;
    // A duplicate of vertex 0 used by an extra face that repeats face 0.
    positions.insert(positions.end(), {0, 0, 0});
    indices.insert(indices.end(), {9, 1, 4});
    PlainRun run(positions, indices);
    run.useTriangleIds(std::vector<std::uint32_t>(indices.size() / 3, 3));
    qvn::CollapseHistory history;
    run.params.collapseHistory = &history;
    qvn::CollapseRun collapse;
    ASSERT_TRUE(qvn::setUpEdgeCollapse(run.state, collapse).ok());
    EXPECT_EQ(history.sourceIndices.vector(), std::vector<std::uint32_t>(indices.begin(), indices.end() - 3));
    EXPECT_EQ(history.sourcePositions.vector(), std::vector<double>(positions.begin(), positions.end() - 3));
    EXPECT_EQ(history.sourceTriangleIds.vector(), std::vector<std::uint32_t>(8, 3));
    EXPECT_TRUE(history.sourceIndexOffsets.empty());
    // The working positions are scaled by then; the history is not.
    EXPECT_NE(run.positions[3], history.sourcePositions[3]);
}
