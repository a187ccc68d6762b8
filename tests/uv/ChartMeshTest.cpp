/*
 * Checks the halfedge mesh that buildChartMesh makes from a triangle index list, and
 * splitNonManifoldVertices, which gives separate fans around a vertex their own copies of it. The
 * two halfedges of an edge are neighbours in the array, so h ^ 1 is the twin of h, and each
 * halfedge stores the vertex it points to. expectConsistent checks these links on whole meshes,
 * while the tests compare counts, border loops and error codes. Split meshes are also built again
 * to show that they have become manifold.
 */
#include "uv/ChartMesh.h"

#include "tests/uv/support/UvFixtures.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace {

// The counts of a case depend on each other: vertices - edges + faces + loops is 2 without a
// handle and 0 with one. The cube gives 8 - 18 + 12 + 0 = 2 and the torus with a hole 48 - 143 +
// 94 + 1 = 0.
struct MeshCounts {
    std::uint64_t vertices;
    std::uint64_t edges;
    std::uint64_t faces;
    std::uint64_t loops;
};

// The conventions every walker of the structure relies on.
void expectConsistent(const qvn::ChartMesh& mesh, const qvn::UIntVector& indices)
{
    const auto& he = mesh.halfedges;
    std::uint64_t boundaryCount = 0;
    for (std::size_t h = 0; h < he.size(); ++h) {
        SCOPED_TRACE(h);
        EXPECT_EQ(he[he[h].next].prev, static_cast<std::int32_t>(h));
        EXPECT_EQ(he[he[h].prev].next, static_cast<std::int32_t>(h));
        // A halfedge only stores its head, so its start is read as the head of its twin.
        EXPECT_EQ(he[he[h].next ^ 1].vertex, he[h].vertex) << "next starts at the head";
        // The even halfedge of a pair belongs to a triangle, so a border can only be on the odd
        // side. Code may thus start from any even halfedge and find a face.
        if (h % 2 == 0) {
            EXPECT_FALSE(qvn::isBoundary(he[h]));
        }
        if (qvn::isBoundary(he[h])) {
            ++boundaryCount;
        } else {
            // The corner is the place in the index list that holds the head vertex. Border
            // halfedges have no triangle and therefore no corner to compare.
            EXPECT_EQ(static_cast<std::int32_t>(indices[he[h].corner]), he[h].vertex);
        }
    }
    // The halfedge kept for a vertex leaves it, so the vertex is the head of the twin.
    for (std::size_t v = 0; v < mesh.vertexHalfedge.size(); ++v)
        EXPECT_EQ(he[mesh.vertexHalfedge[v] ^ 1].vertex, static_cast<std::int32_t>(v));
    // The loops are simple cycles that together hold every boundary halfedge once.
    std::set<std::int32_t> seen;
    for (const std::int32_t start : mesh.boundaryLoops) {
        std::set<std::int32_t> loopVertices;
        std::int32_t h = start;
        do {
            ASSERT_TRUE(qvn::isBoundary(he[h]));
            // This set spans all loops, so it also catches two loops that share a halfedge; the
            // set of vertices starts afresh for each loop, because different loops may meet at a
            // vertex.
            EXPECT_TRUE(seen.insert(h).second);
            EXPECT_TRUE(loopVertices.insert(he[h].vertex).second) << "a loop passes a vertex twice";
            h = he[h].next;
        } while (h != start && seen.size() <= boundaryCount);
    }
    // No halfedge was seen twice, so equal counts mean that none was left out of the loops.
    EXPECT_EQ(seen.size(), boundaryCount);
}

} // namespace

TEST(ChartMeshTest, CountsAndConventionsOfSmallMeshes)
{
    struct Case {
        const char* name;
        uv_fixtures::TestMesh mesh;
        MeshCounts counts;
    };
    const Case cases[] = {
        {"one triangle", uv_fixtures::oneTriangle(), {3, 3, 1, 1}},
        {"flat grid", uv_fixtures::flatGrid(2, 2), {9, 16, 8, 1}},
        {"open cylinder", uv_fixtures::tube(8, 2, false), {24, 56, 32, 2}},
        {"tetrahedron", uv_fixtures::tetrahedron(), {4, 6, 4, 0}},
        {"cube", uv_fixtures::cube(), {8, 18, 12, 0}},
        {"torus", uv_fixtures::tube(8, 6, true), {48, 144, 96, 0}},
        {"torus with a hole", uv_fixtures::torusWithHole(8, 6), {48, 143, 94, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const qvn::UIntVector indices = uv_fixtures::uintVector(c.mesh.indices);
        qvn::ChartMesh mesh;
        ASSERT_TRUE(qvn::buildChartMesh(indices, c.mesh.vertexCount(), mesh).ok());
        EXPECT_TRUE(mesh.isManifold);
        EXPECT_EQ(mesh.vertexHalfedge.size(), c.counts.vertices);
        EXPECT_EQ(mesh.edgeCount(), c.counts.edges);
        EXPECT_EQ(indices.size() / 3, c.counts.faces);
        EXPECT_EQ(mesh.boundaryLoops.size(), c.counts.loops);
        expectConsistent(mesh, indices);
    }

    // One triangle: halfedges 0, 2 and 4 are interior, their twins the boundary loop of three.
    qvn::ChartMesh single;
    ASSERT_TRUE(qvn::buildChartMesh(uv_fixtures::uintVector({0, 1, 2}), 3, single).ok());
    ASSERT_EQ(single.halfedges.size(), 6u);
    for (int h = 0; h < 6; ++h)
        EXPECT_EQ(qvn::isBoundary(single.halfedges[h]), h % 2 == 1);
    // Halfedge 0 runs from vertex 0 to vertex 1, and vertex 1 stands at place 1 of the index list.
    EXPECT_EQ(single.halfedges[0].vertex, 1);
    EXPECT_EQ(single.halfedges[0].corner, 1);
}

TEST(ChartMeshTest, BowTieVertexIsNotManifoldAndItsLoopsAreSplit)
{
    const uv_fixtures::TestMesh bowTie = uv_fixtures::bowTie();
    const qvn::UIntVector indices = uv_fixtures::uintVector(bowTie.indices);
    qvn::ChartMesh mesh;
    // A vertex with several fans is not an error: the build succeeds and only the flags report it.
    ASSERT_TRUE(qvn::buildChartMesh(indices, bowTie.vertexCount(), mesh).ok());
    EXPECT_FALSE(mesh.isManifold);
    EXPECT_EQ(mesh.vertexIsManifold, (std::vector<bool>{false, true, true, true, true}));
    // Vertex 0 is shared by both triangles. The border is split there into two loops of three, as
    // one loop of six would pass the vertex twice.
    EXPECT_EQ(mesh.boundaryLoops.size(), 2u);
    expectConsistent(mesh, indices);
}

TEST(ChartMeshTest, RefusesWhatCannotBeAnOrientedManifold)
{
    struct Case {
        const char* name;
        std::vector<std::uint32_t> indices;
        std::uint64_t vertexCount;
    };
    // An edge can hold two triangles that run it in opposite directions. In the first case 0 -> 1
    // is met once and 1 -> 0 twice; in the second both triangles run 0 -> 1. The third counts 4
    // vertices but never uses vertex 3.
    const Case cases[] = {
        {"edge of three triangles", {0, 1, 2, 1, 0, 3, 1, 0, 4}, 5},
        {"shared edge run the same way", {0, 1, 2, 0, 1, 3}, 4},
        {"vertex without triangle", {0, 1, 2}, 4},
        {"index past the vertices", {0, 1, 5}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qvn::ChartMesh mesh;
        const qvn::Result result = qvn::buildChartMesh(uv_fixtures::uintVector(c.indices), c.vertexCount, mesh);
        EXPECT_EQ(result.code(), qvn::Result::kInvalidInput);
        EXPECT_STREQ(result.message(), "");

        qvn::UIntVector indices = uv_fixtures::uintVector(c.indices);
        qvn::DoubleVector values;
        values.resize(2 * c.vertexCount, 0.5);
        std::uint64_t copies = 7;
        EXPECT_EQ(qvn::splitNonManifoldVertices(indices, values, 2, copies).code(), qvn::Result::kInvalidInput);
        // A refused call must leave its input as it was: the indices are unchanged and no values
        // were appended.
        EXPECT_EQ(indices.vector(), c.indices);
        EXPECT_EQ(values.size(), 2 * c.vertexCount);
    }
}

TEST(SplitNonManifoldVerticesTest, EveryFanButTheLastGetsACopy)
{
    // The bow tie: the fan of the first triangle is met first and gets the copy.
    const uv_fixtures::TestMesh bowTie = uv_fixtures::bowTie();
    qvn::UIntVector indices = uv_fixtures::uintVector(bowTie.indices);
    qvn::DoubleVector values;
    values.vector() = {0.5, 0.25, 1, 0, 1, 1, 0, 1, 0, 0};
    std::uint64_t copies = 0;
    ASSERT_TRUE(qvn::splitNonManifoldVertices(indices, values, 2, copies).ok());
    EXPECT_EQ(copies, 1u);
    // The copy gets the first free index, 5, and the last fan keeps vertex 0, so a vertex with n
    // fans needs n - 1 copies.
    EXPECT_EQ(indices.vector(), (std::vector<std::uint32_t>{5, 1, 2, 0, 3, 4}));
    // The values of vertex 0, two per vertex here, are appended for the copy, so the existing ones
    // keep their places.
    EXPECT_EQ(values.vector(), (std::vector<double>{0.5, 0.25, 1, 0, 1, 1, 0, 1, 0, 0, 0.5, 0.25}));
    qvn::ChartMesh split;
    ASSERT_TRUE(qvn::buildChartMesh(indices, 6, split).ok());
    EXPECT_TRUE(split.isManifold);

    // Three fans around one vertex: two copies; a manifold mesh is left alone.
    qvn::UIntVector fans = uv_fixtures::uintVector({0, 1, 2, 0, 3, 4, 0, 5, 6});
    qvn::DoubleVector points;
    points.resize(7 * 3, 1.0);
    ASSERT_TRUE(qvn::splitNonManifoldVertices(fans, points, 3, copies).ok());
    // The count is set by each call, not added to: it was 1 before this call and is 2 now.
    EXPECT_EQ(copies, 2u);
    EXPECT_EQ(points.size(), 9u * 3);
    // With 7 vertices to begin with, the first two fans get 7 and 8, in the order their triangles
    // are met.
    EXPECT_EQ(fans.vector(), (std::vector<std::uint32_t>{7, 1, 2, 8, 3, 4, 0, 5, 6}));

    const uv_fixtures::TestMesh grid = uv_fixtures::flatGrid(3, 3);
    qvn::UIntVector gridIndices = uv_fixtures::uintVector(grid.indices);
    qvn::DoubleVector gridValues;
    gridValues.resize(2 * grid.vertexCount(), 0.0);
    ASSERT_TRUE(qvn::splitNonManifoldVertices(gridIndices, gridValues, 2, copies).ok());
    // The 2 left from the call before must be overwritten even when there is nothing to split.
    EXPECT_EQ(copies, 0u);
    EXPECT_EQ(gridIndices.vector(), grid.indices);
}
