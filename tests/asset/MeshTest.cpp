/*
 * Pins down who owns the positions of a mesh. They sit behind a shared pointer, so several meshes
 * can hold one buffer, while the other buffers belong to their mesh. An ordinary copy gets its own
 * positions, a sharing copy does not, and an operation that writes positions must first detach the
 * mesh unless it is the sole holder. The tests therefore compare buffer addresses as well as
 * values, and look at the other holder after a change.
 */
#include "asset/Mesh.h"
#include "GeometryFixtures.h"
#include "asset/PositionSharing.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>

using geometry_fixtures::doubles;
using geometry_fixtures::uints;
using qvnx::Mesh;

namespace {

// A quad-dominant mesh with every kind of member filled, working data included.
Mesh filledMesh()
{
    Mesh mesh;
    mesh.primitiveKind = 1;
    mesh.materialIndex = 2;
    mesh.name = "quad";
    mesh.flattenGroup = 7;
    *mesh.positions = doubles({0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0});
    mesh.positionIndices = uints({0, 1, 2, 0, 2, 3});
    // Both triangles have the same id because together they form one quad.
    mesh.polygonIds = uints({5, 5});
    mesh.uvSets = {doubles({0, 0, 1, 1}), doubles({0.5, 0.5})};
    mesh.uvIndexSets = {uints({0, 1, 1, 0, 1, 0}), uints({0, 0, 0, 0, 0, 0})};
    // Skin data for one vertex out of four is enough, since the tests only copy this mesh and run
    // no geometry operation on it.
    mesh.joints = uints({0, 1, 0, 0});
    mesh.weights = doubles({1, 0, 0, 0});
    qvnx::MorphTarget target;
    target.positionDeltas = doubles({0.1, 0.2, 0.3});
    mesh.morphTargets.push_back(target);
    mesh.morphWeights = {0.25};
    // From here on the members are working data, filled so that a copy which took them along would
    // be noticed.
    mesh.removedIndices = uints({0, 1, 2});
    mesh.removedPositions = doubles({9, 9, 9});
    mesh.stagedJoints = doubles({1, 2, 3, 4});
    mesh.edgeSamplePoints = doubles({1, 1, 1});
    mesh.edgeSampleNormals = doubles({0, 0, 1});
    return mesh;
}

// Fits only copies of the mesh built above, as the kind and the number of UV sets are written in.
// A failed ASSERT leaves this helper but not the test that called it.
void expectCopied(const Mesh& copy, const Mesh& source)
{
    EXPECT_EQ(copy.primitiveKind, 1);
    EXPECT_EQ(copy.materialIndex, source.materialIndex);
    EXPECT_EQ(copy.name, source.name);
    EXPECT_EQ(copy.flattenGroup, source.flattenGroup);
    ASSERT_TRUE(copy.positions);
    // Different pointers with equal contents: the copy is deep, not shared.
    EXPECT_NE(copy.positions, source.positions);
    EXPECT_EQ(copy.positions->vector(), source.positions->vector());
    EXPECT_EQ(copy.positionIndices.vector(), source.positionIndices.vector());
    EXPECT_EQ(copy.polygonIds.vector(), source.polygonIds.vector());
    ASSERT_EQ(copy.uvSets.size(), 2u);
    ASSERT_EQ(copy.uvIndexSets.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(copy.uvSets[i].vector(), source.uvSets[i].vector());
        EXPECT_EQ(copy.uvIndexSets[i].vector(), source.uvIndexSets[i].vector());
    }
    EXPECT_EQ(copy.joints.vector(), source.joints.vector());
    ASSERT_EQ(copy.morphTargets.size(), 1u);
    EXPECT_EQ(copy.morphTargets[0].positionDeltas.vector(), source.morphTargets[0].positionDeltas.vector());
    EXPECT_EQ(copy.morphWeights, source.morphWeights);
    // Working data of running operations is not copied.
    EXPECT_TRUE(copy.removedIndices.empty());
    EXPECT_TRUE(copy.removedPositions.empty());
    EXPECT_TRUE(copy.stagedJoints.empty());
    EXPECT_TRUE(copy.edgeSamplePoints.empty());
    EXPECT_TRUE(copy.edgeSampleNormals.empty());
}

} // namespace

TEST(MeshTest, DefaultMesh)
{
    const Mesh mesh;
    EXPECT_EQ(mesh.primitiveKind, 0);
    EXPECT_EQ(mesh.materialIndex, -1);
    EXPECT_EQ(mesh.flattenGroup, -1);
    EXPECT_TRUE(mesh.name.empty());
    EXPECT_TRUE(mesh.uvSets.empty());
    EXPECT_TRUE(mesh.uvIndexSets.empty());
    ASSERT_TRUE(mesh.positions);
    EXPECT_TRUE(mesh.positions->empty());
    // The empty buffer belongs to this mesh alone; one common empty buffer for all new meshes
    // would show a higher count.
    EXPECT_EQ(mesh.positions.use_count(), 1);
}

TEST(MeshTest, CopyIsDeepAndLeavesWorkingDataBehind)
{
    const Mesh source = filledMesh();
    Mesh copy(source);
    expectCopied(copy, source);

    (*copy.positions)[0] = 42.0;
    copy.uvSets[0][0] = 7.0;
    copy.morphTargets[0].positionDeltas[0] = 3.0;
    EXPECT_EQ((*source.positions)[0], 0.0);
    EXPECT_EQ(source.uvSets[0][0], 0.0);
    EXPECT_EQ(source.morphTargets[0].positionDeltas[0], 0.1);

    Mesh assigned;
    // Assignment has to clear working data already in the target; just not copying it would leave
    // this entry behind.
    assigned.removedIndices = uints({1});
    assigned = source;
    expectCopied(assigned, source);
}

TEST(MeshTest, SharedPositionsAndOwnPositions)
{
    Mesh first;
    *first.positions = doubles({1, 2, 3});
    Mesh second;
    second.positions = first.positions; // as the cache reader shares one buffer
    Mesh third;
    third.positions = first.positions;

    // A copy of a mesh with a shared buffer still gets a buffer of its own.
    const Mesh copy(second);
    EXPECT_NE(copy.positions, first.positions);

    // Holding the old buffer here lets the checks below show that the second mesh moved away from
    // it while the other two stayed.
    const auto shared = first.positions;
    qvn::DoubleVector& own = second.ownPositions();
    EXPECT_EQ(&own, second.positions.get());
    EXPECT_NE(second.positions, shared);
    EXPECT_EQ(first.positions, shared);
    EXPECT_EQ(third.positions, shared);
    own[0] = 10.0;
    EXPECT_EQ((*first.positions)[0], 1.0);

    // A buffer held by one mesh alone stays where it is.
    const qvn::DoubleVector* before = second.positions.get();
    second.ownPositions();
    EXPECT_EQ(second.positions.get(), before);
}

// The positions are one buffer held by both meshes, so writing to them through the copy would
// change the source. The remaining buffers are separate, and working data is left behind as in an
// ordinary copy.
TEST(MeshTest, CopySharingPositionsSharesOnlyThePositions)
{
    const Mesh source = filledMesh();
    const std::shared_ptr<Mesh> copy = qvnx::copyMeshSharingPositions(source);
    EXPECT_EQ(copy->positions, source.positions);
    EXPECT_EQ(copy->name, source.name);
    EXPECT_EQ(copy->flattenGroup, source.flattenGroup);
    EXPECT_EQ(copy->positionIndices.vector(), source.positionIndices.vector());
    EXPECT_EQ(copy->morphTargets[0].positionDeltas.vector(), source.morphTargets[0].positionDeltas.vector());
    EXPECT_TRUE(copy->removedIndices.empty());
    EXPECT_TRUE(copy->stagedJoints.empty());
    // Every other buffer is the copy's own.
    copy->positionIndices[0] = 3;
    EXPECT_EQ(source.positionIndices[0], 0u);

    // A mesh without a positions buffer gives a copy with an empty buffer of its own.
    Mesh bare;
    bare.positions.reset();
    const std::shared_ptr<Mesh> bareCopy = qvnx::copyMeshSharingPositions(bare);
    ASSERT_TRUE(bareCopy->positions);
    EXPECT_TRUE(bareCopy->positions->empty());
}

// The rewrite is handed in as a function. When the buffer is shared and the result differs in
// length or in a single byte, the mesh moves to a new buffer and the other holder keeps the old
// values; when nothing differs, the sharing survives. A sole holder is changed in place.
TEST(MeshTest, RewritePositionsKeepsASharedBufferOnlyWhenNothingChanged)
{
    struct Case {
        const char* name;
        bool shared;
        std::vector<double> start;
        std::function<void(qvn::DoubleVector&)> rewrite;
        std::vector<double> expected;
        bool keepsBuffer;
    };
    const std::vector<double> six = {1, 2, 3, 4, 5, 6};
    const std::vector<Case> cases = {
        {"shared, unchanged", true, six, [](qvn::DoubleVector&) {}, six, true},
        {"shared, value changed", true, six, [](qvn::DoubleVector& p) { p[4] = 9; }, {1, 2, 3, 4, 9, 6}, false},
        {"shared, shortened", true, six, [](qvn::DoubleVector& p) { p.resize(3); }, {1, 2, 3}, false},
        // Equal as numbers, different as bytes: the sign of a zero reaches the files.
        {"shared, zero sign", true, {-0.0, 2, 3}, [](qvn::DoubleVector& p) { p[0] = 0.0; }, {0.0, 2, 3}, false},
        {"own, changed in place", false, six, [](qvn::DoubleVector& p) { p[4] = 9; }, {1, 2, 3, 4, 9, 6}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Mesh mesh;
        mesh.positions->vector() = c.start;
        // Raw, so that it does not count as a holder and turn the case with its own buffer into a
        // shared one.
        const qvn::DoubleVector* before = mesh.positions.get();
        // The second holder, null in the unshared case. It also keeps the old buffer alive, so a
        // new one cannot appear at the same address and look unchanged.
        const std::shared_ptr<qvn::DoubleVector> other = c.shared ? mesh.positions : nullptr;
        qvnx::rewritePositions(mesh, c.rewrite);
        EXPECT_EQ(mesh.positions.get() == before, c.keepsBuffer);
        const std::vector<double>& after = mesh.positions->vector();
        ASSERT_EQ(after.size(), c.expected.size());
        // Bytes are compared because -0.0 == 0.0 holds for doubles and would hide the zero sign
        // case. The 8 is the size of a double.
        EXPECT_EQ(std::memcmp(after.data(), c.expected.data(), 8 * after.size()), 0);
        // The other holder sees the values it had, to the byte.
        if (other) {
            EXPECT_EQ(std::memcmp(other->data(), c.start.data(), 8 * c.start.size()), 0);
        }
    }
}

// The unification of a copy that shares its positions: a unification that leaves the
// positions as they are keeps the buffer shared; one that splits vertices gives the copy a
// buffer of its own; the source keeps its values either way.
TEST(MeshTest, UnifyingASharingCopyKeepsThePositionsSharedOnlyWhenTheyStayAlike)
{
    // Four corners of a unit square, which both cases index as (0, 1, 2) and (0, 2, 3).
    const std::vector<double> square = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
    // In the second case point 0 has UV 0 in the first triangle and UV 4 in the second, so it
    // splits: 5 vertices and 15 position values, which no longer equal the source's 12.
    struct Case {
        const char* name;
        std::vector<double> uvs;
        std::vector<std::uint32_t> uvIndices;
        bool shares;
        std::size_t vertices;
    } cases[] = {
        {"UVs indexed like the positions", {0, 0, 1, 0, 1, 1, 0, 1}, {0, 1, 2, 0, 2, 3}, true, 4},
        {"a UV seam splits a vertex", {0, 0, 1, 0, 1, 1, 0, 1, 0.5, 0.5}, {0, 1, 2, 4, 2, 3}, false, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Mesh source;
        source.positions->vector() = square;
        source.positionIndices = uints({0, 1, 2, 0, 2, 3});
        source.uvSets.resize(1);
        source.uvSets[0].vector() = c.uvs;
        source.uvIndexSets.resize(1);
        source.uvIndexSets[0].vector() = c.uvIndices;
        const std::shared_ptr<Mesh> copy = qvnx::copyMeshSharingPositions(source);
        // The second argument brings the UV set into the unification, so afterwards positions and
        // UVs have one entry per vertex.
        ASSERT_TRUE(copy->unifyIndexBuffers(false, true, false, false));
        EXPECT_EQ(copy->positions == source.positions, c.shares);
        EXPECT_EQ(copy->positions->size(), 3 * c.vertices);
        // Holds in both cases: while the buffer is shared the values are equal anyway, and once
        // the copy splits a vertex it must have left this buffer first.
        EXPECT_EQ(source.positions->vector(), square);
        EXPECT_EQ(copy->uvSets[0].size(), 2 * c.vertices);
        // Every corner keeps its position.
        for (std::size_t k = 0; k < 6; ++k)
            for (std::size_t d = 0; d < 3; ++d)
                EXPECT_EQ((*copy->positions)[3 * copy->positionIndices[k] + d],
                          square[3 * source.positionIndices[k] + d]);
    }
}
