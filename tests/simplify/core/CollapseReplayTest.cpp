#include "simplify/Decimator.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

constexpr auto kFaces = qvn::StopKind::kFaces;
constexpr auto kVertices = qvn::StopKind::kVertices;

// A fan of four triangles around vertex 4 at the centre of a unit square, and vertex 5
// lying exactly on vertex 3 (used with it by the fifth face, which therefore never
// survives).
qvn::CollapseHistory fanHistory()
{
    qvn::CollapseHistory history;
    history.sourcePositions.vector() = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 0.5, 0.5, 0, 0, 1, 0};
    history.sourceIndices.vector() = {0, 1, 4, 1, 2, 4, 2, 3, 4, 3, 0, 4, 5, 3, 2};
    history.sourceTriangleIds.vector() = {10, 11, 12, 13, 14};
    return history;
}

// One record: removed, kept, packed counts (faces | vertices << 16), and the kept vertex's
// new position.
void addRecord(qvn::CollapseHistory& history, std::uint32_t removed, std::uint32_t kept, std::uint32_t faces,
               std::uint32_t vertices, std::initializer_list<double> attributes)
{
    history.collapses.vector().insert(history.collapses.vector().end(), {removed, kept, faces | (vertices << 16)});
    history.collapseAttributes.vector().insert(history.collapseAttributes.vector().end(), attributes);
}

struct Replayed {
    qvn::UIntVector indices;
    qvn::DoubleVector positions;
    qvn::DoubleVector normals;
    qvn::UIntVector ids;
    qvn::UIntVector indexOffsets;
    qvn::UIntVector positionOffsets;
    qvn::UIntVector normalOffsets;
    std::uint64_t count = 0;

    qvn::Result run(const qvn::CollapseHistory& history, qvn::StopKind targetType, std::uint64_t requested)
    {
        count = requested;
        const qvn::DecimatorArrays outputs{.positions = positions,
                                           .indices = indices,
                                           .normals = &normals,
                                           .indexOffsets = &indexOffsets,
                                           .positionOffsets = &positionOffsets,
                                           .normalOffsets = &normalOffsets,
                                           .triangleIds = &ids};
        return qvn::replayCollapseHistory(history, targetType, count, outputs);
    }
};

} // namespace

TEST(CollapseReplay, ReplaysWholeStepsDownToTheRequestedCount)
{
    // The first history step (one record): vertex 4 goes into 0 at (0.1, 0.1, 0): the two
    // faces on edge 0-4 go. The second (two records): 1 moves into 2, then the step ends; one
    // face goes.
    qvn::CollapseHistory history = fanHistory();
    addRecord(history, 4, 0, 2, 1, {0.1, 0.1, 0});
    addRecord(history, 1, 1, 0, 0, {1, 0.2, 0});
    addRecord(history, 1, 2, 1, 1, {1, 1, 0});
    history.reachedFaceCount = 2;
    history.reachedVertexCount = 4;

    struct Case {
        const char* name;
        qvn::StopKind targetType;
        std::uint64_t requested;
        std::uint64_t reached;
        std::vector<std::uint32_t> indices;
        std::vector<std::uint32_t> ids;
    };
    const Case cases[] = {
        // No collapse: the source, less the face whose corners 5 and 3 coincide.
        {"at the source count", kFaces, 5, 5, {0, 1, 4, 1, 2, 4, 2, 3, 4, 3, 0, 4}, {10, 11, 12, 13}},
        {"above the source count", kFaces, 9, 5, {0, 1, 4, 1, 2, 4, 2, 3, 4, 3, 0, 4}, {10, 11, 12, 13}},
        // One step: faces 0-1-4 and 3-0-4 lose an edge; 1-2-4 becomes 1-2-0, corner order
        // kept (then renumbered 0, 1, 2, 3 over the used vertices 0, 1, 2, 3).
        {"one step", kFaces, 3, 3, {1, 2, 0, 2, 3, 0}, {11, 12}},
        // A step is applied whole, so the count may fall below the request.
        {"a step undershoots", kFaces, 4, 3, {1, 2, 0, 2, 3, 0}, {11, 12}},
        // Both records of the second step apply: 1 first moves, then goes into 2.
        {"a step of several records", kFaces, 2, 2, {1, 2, 0}, {12}},
        {"below the lowest count", kFaces, 0, 2, {1, 2, 0}, {12}},
        {"vertices counted", kVertices, 4, 4, {1, 2, 0}, {12}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Replayed out;
        ASSERT_TRUE(out.run(history, c.targetType, c.requested).ok());
        EXPECT_EQ(out.count, c.reached);
        EXPECT_EQ(out.indices.vector(), c.indices);
        EXPECT_EQ(out.ids.vector(), c.ids);
        // Every output vertex is used.
        EXPECT_EQ(out.positions.size() / 3, std::size_t(*std::max_element(c.indices.begin(), c.indices.end()) + 1));
        EXPECT_TRUE(out.normals.empty());
        EXPECT_TRUE(out.indexOffsets.empty());
    }
}

TEST(CollapseReplay, CopiesPositionsAndNormalizesNormalsButZeroStaysZero)
{
    qvn::CollapseHistory history = fanHistory();
    history.sourceNormals.vector() = {0, 0, 2, 0, 0, 0, 0, 3, 0, 0, 0, 1, 0, 0, 1, 0, 0, 1};
    // Stride 6: x, y, z, nx, ny, nz. Vertex 4 goes into 0, which takes a zero normal.
    addRecord(history, 4, 0, 2, 1, {0.1, 0.1, 0, 0, 0, 0});
    Replayed out;
    ASSERT_TRUE(out.run(history, kFaces, 3).ok());
    EXPECT_EQ(out.positions.vector(), (std::vector<double>{0.1, 0.1, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0}));
    EXPECT_EQ(out.normals.vector(), (std::vector<double>{0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1}));
}

TEST(CollapseReplay, RewritesPerMeshOffsets)
{
    // Two meshes: mesh 0 the fan (its unused vertex 5 kept out), mesh 1 one triangle.
    qvn::CollapseHistory history = fanHistory();
    history.sourcePositions.vector().insert(history.sourcePositions.vector().end(), {5, 0, 0, 6, 0, 0, 5, 1, 0});
    history.sourceIndices.vector().insert(history.sourceIndices.vector().end(), {6, 7, 8});
    history.sourceTriangleIds.vector().push_back(20);
    history.sourceIndexOffsets.vector() = {15, 18};
    history.sourcePositionOffsets.vector() = {18, 27};
    addRecord(history, 4, 0, 2, 1, {0.1, 0.1, 0});
    Replayed out;
    ASSERT_TRUE(out.run(history, kFaces, 4).ok());
    EXPECT_EQ(out.count, 4u);
    EXPECT_EQ(out.indices.vector(), (std::vector<std::uint32_t>{1, 2, 0, 2, 3, 0, 4, 5, 6}));
    EXPECT_EQ(out.indexOffsets.vector(), (std::vector<std::uint32_t>{6, 9}));
    EXPECT_EQ(out.positionOffsets.vector(), (std::vector<std::uint32_t>{12, 21}));
    EXPECT_TRUE(out.normalOffsets.empty());
}

TEST(CollapseReplay, RefusesAHistoryThatDoesNotFitItsSource)
{
    qvn::CollapseHistory history = fanHistory();
    addRecord(history, 40, 0, 1, 1, {0, 0, 0});
    Replayed out;
    EXPECT_EQ(out.run(history, kFaces, 0).code(), qvn::Result::kInvalidInput);
    history = fanHistory();
    history.collapses.vector() = {4, 0, 1};
    EXPECT_EQ(out.run(history, kFaces, 0).code(), qvn::Result::kInvalidInput);
}
