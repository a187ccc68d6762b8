/*
 * Runs the mesh cleanup operations on meshes small enough to trace by hand: removing degenerate
 * triangles, removing unused vertices, welding equal positions, and the combined cleanup. A test
 * fills the flat index and value buffers, makes one cleanup call and compares the buffers exactly,
 * so the order of the result is fixed as well as its content. Logged text is read from the streams
 * of the fixture, which is why some tests first set the info level through a guard.
 */
#include "CleanupTestSupport.h"
#include "GeometryFixtures.h"
#include "LogCapture.h"

#include "asset/Mesh.h"
#include "asset/MeshCleanup.h"

#include <gtest/gtest.h>

#include <memory>

using cleanup_test::plainMeshOf;
using cleanup_test::values;
using geometry_fixtures::doubles;
using geometry_fixtures::uints;

namespace {

class MeshCleanupTest : public LogCapture {};

// The points (i, i * i, 0) are distinct and no three lie on a line, so a triangle here is
// degenerate only through a repeated index.
std::vector<double> eightPoints()
{
    std::vector<double> p;
    for (int i = 0; i < 8; ++i)
        p.insert(p.end(), {double(i), double(i * i), 0.0});
    return p;
}

// Triangle 0 is (0, 1, 1). The last triangle moves into its slot, so the order changes: materials
// 10, 11, 12 become 12, 11. The per-triangle and per-corner buffers must make the same move, or a
// triangle would take on another's material or polygon.
TEST_F(MeshCleanupTest, DegenerateTriangleIsReplacedByLastWithPerTriangleData)
{
    tangent_test::SettingsGuard guard(cleanup_test::infoLevel(4));
    qvnx::Mesh mesh;
    mesh.positions->vector() = eightPoints();
    mesh.positionIndices = uints({0, 1, 1, 2, 3, 4, 5, 6, 7});
    mesh.normals = doubles({0, 0, 1});
    mesh.normalIndices = uints({0, 0, 0, 0, 0, 0, 0, 0, 0});
    mesh.triangleMaterials = uints({10, 11, 12});
    mesh.polygonIds = uints({20, 21, 22});
    mesh.removeDegenerateTriangles();
    EXPECT_EQ(values(mesh.positionIndices), (std::vector<std::uint32_t>{5, 6, 7, 2, 3, 4}));
    EXPECT_EQ(values(mesh.triangleMaterials), (std::vector<std::uint32_t>{12, 11}));
    EXPECT_EQ(values(mesh.polygonIds), (std::vector<std::uint32_t>{22, 21}));
    EXPECT_EQ(mesh.normalIndices.size(), 6u);
    EXPECT_EQ(info.str(), "Removed 1 degenerate triangles.\n");
}

// Repeats are at corners 0 and 1 in (3, 3, 1) and at corners 0 and 2 in (2, 0, 2). Both bad
// triangles come last, so a forward scan that did not look again at a triangle moved into a freed
// slot would leave one behind.
TEST_F(MeshCleanupTest, DegenerateRemovalKeepsGoodFirstAndIsQuietBelowLevelFour)
{
    tangent_test::SettingsGuard guard(cleanup_test::infoLevel(3));
    qvnx::Mesh mesh = plainMeshOf({0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0}, {0, 1, 2, 3, 3, 1, 2, 0, 2});
    mesh.removeDegenerateTriangles();
    // Distinct indices on coincident positions are not degenerate.
    EXPECT_EQ(values(mesh.positionIndices), (std::vector<std::uint32_t>{0, 1, 2}));
    EXPECT_EQ(info.str(), "");
}

// Vertex 0 is in no triangle, so 1, 2, 3 become 0, 1, 2 and the per-vertex buffers lose their
// first group: four values for joints and weights, three for a delta.
TEST_F(MeshCleanupTest, RemoveUnusedVerticesCompactsSkinAndEveryMorphDelta)
{
    qvnx::Mesh mesh = plainMeshOf({0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0}, {1, 2, 3});
    mesh.joints = uints({0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3});
    mesh.weights = doubles({.1, 0, 0, 0, .2, 0, 0, 0, .3, 0, 0, 0, .4, 0, 0, 0});
    qvnx::MorphTarget target;
    target.positionDeltas = doubles({0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3});
    target.normalDeltas = doubles({0, 0, 0, 4, 4, 4, 5, 5, 5, 6, 6, 6});
    target.tangentDeltas = doubles({0, 0, 0, 7, 7, 7, 8, 8, 8, 9, 9, 9});
    mesh.morphTargets.push_back(target);
    // Normals indexed differently with the same count: must not drive the deltas.
    mesh.normals = doubles({0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1});
    // Compacting the deltas by these indices would keep entry 0, the very one that has to go.
    mesh.normalIndices = uints({0, 0, 0});
    mesh.removeUnusedVertices();
    EXPECT_EQ(values(mesh.positionIndices), (std::vector<std::uint32_t>{0, 1, 2}));
    EXPECT_EQ(values(*mesh.positions), (std::vector<double>{1, 0, 0, 0, 1, 0, 1, 1, 0}));
    EXPECT_EQ(values(mesh.joints), (std::vector<std::uint32_t>{1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3}));
    EXPECT_EQ(values(mesh.weights), (std::vector<double>{.2, 0, 0, 0, .3, 0, 0, 0, .4, 0, 0, 0}));
    EXPECT_EQ(values(mesh.morphTargets[0].positionDeltas), (std::vector<double>{1, 1, 1, 2, 2, 2, 3, 3, 3}));
    EXPECT_EQ(values(mesh.morphTargets[0].normalDeltas), (std::vector<double>{4, 4, 4, 5, 5, 5, 6, 6, 6}));
    EXPECT_EQ(values(mesh.morphTargets[0].tangentDeltas), (std::vector<double>{7, 7, 7, 8, 8, 8, 9, 9, 9}));
    EXPECT_EQ(values(mesh.normals), (std::vector<double>{0, 0, 1}));
}

// Index 10 is out of range for four vertices and occurs in two triangles, yet the warning appears
// once. The normal indices stay at nine, so after such input the index buffers no longer have
// equal corner counts.
TEST_F(MeshCleanupTest, InvalidIndexWarnsOnceAndDropsTriangleFromThatBufferOnly)
{
    qvnx::Mesh mesh = plainMeshOf({0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0}, {0, 1, 10, 1, 2, 3, 10, 0, 1});
    mesh.normals = doubles({0, 0, 1});
    mesh.normalIndices = uints({0, 0, 0, 0, 0, 0, 0, 0, 0});
    mesh.removeUnusedVertices();
    EXPECT_EQ(warning.str(), "WARNING: Input data seems to be corrupted, as it contains invalid vertex indices. The "
                             "result may look unexpected.\n");
    EXPECT_EQ(values(mesh.positionIndices), (std::vector<std::uint32_t>{1, 2, 3}));
    EXPECT_EQ(mesh.normalIndices.size(), 9u);
}

TEST_F(MeshCleanupTest, ShortCompanionBufferContributesOnlyWhatItHas)
{
    qvn::DoubleVector points = doubles({0, 0, 0, 1, 1, 1, 2, 2, 2});
    qvn::DoubleVector shortColours = doubles({9, 9, 9, 9});
    qvn::UIntVector indices = uints({0, 2, 2});
    // The strides are three values per point and four per colour. Vertex 2 becomes 1; the colours
    // cover vertex 0 alone, so they have nothing to move for it and are not padded.
    qvnx::compactAttributes({&points, &shortColours}, {3, 4}, indices);
    EXPECT_EQ(values(points), (std::vector<double>{0, 0, 0, 2, 2, 2}));
    EXPECT_EQ(values(shortColours), (std::vector<double>{9, 9, 9, 9}));
    EXPECT_EQ(values(indices), (std::vector<std::uint32_t>{0, 1, 1}));
}

// Points 0 and 1 coincide and would be welded in a plain mesh. One morph target, even without
// deltas, is enough to prevent that.
TEST_F(MeshCleanupTest, SkinnedOrMorphedMeshKeepsVerticesAndQuality)
{
    for (int variant = 0; variant < 2; ++variant) {
        qvnx::Mesh mesh = plainMeshOf({0, 0, 0, 0, 0, 0, 1, 0, 0}, {0, 1, 2});
        mesh.quality = doubles({1, 2, 3});
        if (variant == 0) {
            mesh.joints = uints({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
            mesh.weights = doubles({1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0});
        } else {
            mesh.morphTargets.resize(1);
        }
        mesh.mergeDuplicateVertices();
        EXPECT_EQ(mesh.positions->size(), 9u) << variant;
        EXPECT_EQ(mesh.quality.size(), 3u) << variant;
    }
}

// Points 1 and 3 coincide, so index 3 becomes 1. Quality has a value for each of the four old
// points and is emptied, not remapped. Three normal indices cannot match six corners, so the
// normals go too. The UV set fits and is welded by itself.
TEST_F(MeshCleanupTest, MergeWeldsPositionsAndClearsMisfitBuffers)
{
    qvnx::Mesh mesh = plainMeshOf({0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 0, 0}, {0, 1, 2, 2, 3, 0});
    mesh.quality = doubles({1, 2, 3, 4});
    mesh.normals = doubles({0, 0, 1});
    mesh.normalIndices = uints({0, 0, 0});
    mesh.addUvSet();
    mesh.uvSets[0] = doubles({0, 0, 0, 0});
    mesh.uvIndexSets[0] = uints({0, 1, 0, 1, 0, 1});
    mesh.mergeDuplicateVertices();
    EXPECT_EQ(mesh.positions->size(), 9u);
    EXPECT_EQ(values(mesh.positionIndices), (std::vector<std::uint32_t>{0, 1, 2, 2, 1, 0}));
    EXPECT_TRUE(mesh.quality.empty());
    EXPECT_TRUE(mesh.normals.empty());
    EXPECT_TRUE(mesh.normalIndices.empty());
    EXPECT_EQ(values(mesh.uvSets[0]), (std::vector<double>{0, 0}));
    EXPECT_EQ(values(mesh.uvIndexSets[0]), (std::vector<std::uint32_t>{0, 0, 0, 0, 0, 0}));
}

TEST_F(MeshCleanupTest, CountWeldedVerticesOfSplitCubeLeavesMeshAlone)
{
    const auto cube = geometry_fixtures::cube();
    qvnx::Mesh mesh;
    for (std::size_t t = 0; t < cube.indices.size(); t += 6) { // one face = two triangles
        std::vector<std::uint32_t> local;
        const std::uint32_t base = static_cast<std::uint32_t>(mesh.positions->size() / 3);
        // A vertex is stored once per face, and its place in this list plus the face's base is its
        // index. Six faces with four distinct corners give 24 points, or 72 values, which weld
        // back to 8.
        std::vector<std::uint32_t> seen;
        for (std::size_t c = t; c < t + 6; ++c) {
            std::uint32_t v = cube.indices[c];
            auto it = std::find(seen.begin(), seen.end(), v);
            if (it == seen.end()) {
                seen.push_back(v);
                for (int k = 0; k < 3; ++k)
                    mesh.positions->pushBack(cube.positions[3 * v + k]);
                mesh.positionIndices.pushBack(base + static_cast<std::uint32_t>(seen.size() - 1));
            } else {
                mesh.positionIndices.pushBack(base + static_cast<std::uint32_t>(it - seen.begin()));
            }
        }
    }
    ASSERT_EQ(mesh.positions->size(), 72u);
    EXPECT_EQ(mesh.countWeldedVertices(), 8u);
    EXPECT_EQ(mesh.positions->size(), 72u);
}

// Point 0 is unused and points 3 and 4 coincide, so welding gives the triangle (1, 3, 4) a
// repeated corner and three points remain. Both meshes start on one buffer, so the cleaned one
// must get its own before any value changes.
TEST_F(MeshCleanupTest, CleaningOneMeshLeavesSharedPositionsOfTheOther)
{
    tangent_test::SettingsGuard guard(cleanup_test::infoLevel(3));
    qvnx::Mesh a = plainMeshOf({5, 5, 5, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 1, 0}, {1, 2, 3, 1, 3, 4});
    qvnx::Mesh b;
    b.positions = a.positions;
    b.positionIndices = a.positionIndices;
    const std::vector<double> before = values(*b.positions);
    a.cleanUp();
    EXPECT_EQ(values(*a.positions), (std::vector<double>{0, 0, 0, 1, 0, 0, 0, 1, 0}));
    EXPECT_EQ(values(*b.positions), before);
    EXPECT_NE(a.positions.get(), b.positions.get());
}

} // namespace
