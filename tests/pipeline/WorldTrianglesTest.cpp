/*
 * Checks how collectWorldTriangles turns an asset's node tree into one Embree scene of world-space
 * triangles. Each test adds meshes and instances, collects them and reads the result back through
 * the returned handle or the output arguments. Those outputs give the owner of each triangle and
 * one matrix per mesh. The last argument decides whether the scene is committed at once or left to
 * the caller.
 */
#include "MeshBuildersSupport.h"

#include "pipeline/MeshBuilders.h"
#include "raytrace/EmbreeScenes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <span>

namespace {

using meshbuild_test::addInstance;
using meshbuild_test::addInstancedMesh;
using meshbuild_test::bareTriangle;
using meshbuild_test::diagonal;
using meshbuild_test::PipelineScope;
using meshbuild_test::translation;

std::vector<float> sceneVertices(const qvn::raytrace::EmbreeData& record)
{
    std::vector<float> out;
    for (std::uint32_t v = 0; v < record.vertexCount; ++v)
        for (const float c : qvn::raytrace::sceneVertex(record, v))
            out.push_back(c);
    return out;
}

std::vector<std::uint32_t> sceneTriangles(const qvn::raytrace::EmbreeData& record)
{
    return std::vector<std::uint32_t>(record.triangles, record.triangles + 3 * record.triangleCount);
}

std::shared_ptr<qvn::raytrace::EmbreeData> recordOf(std::uint32_t handle)
{
    auto record = qvn::raytrace::embreeSceneRecord(handle);
    // EXPECT rather than ASSERT, since ASSERT needs a function that returns void. A null record is
    // therefore still returned to the test.
    EXPECT_TRUE(record);
    return record;
}

class WorldTriangles : public ::testing::Test {
protected:
    PipelineScope scope;
    qvnx::Asset asset;
};

TEST_F(WorldTriangles, MeshWithoutTrianglesAddsNothing)
{
    addInstancedMesh(asset, bareTriangle(), translation(1, 0, 0));
    auto empty = bareTriangle();
    // Only the indices go. The positions stay, yet none of them may reach the scene, which ends up
    // with 6 vertices.
    empty->positionIndices.clear();
    addInstancedMesh(asset, empty);
    addInstancedMesh(asset, bareTriangle(), translation(0, 0, 2));

    const std::uint32_t handle = asset.collectWorldTriangles({}, nullptr, nullptr, true);
    const auto record = recordOf(handle);
    ASSERT_TRUE(record);
    EXPECT_TRUE(record->committed);
    EXPECT_EQ(sceneVertices(*record), (std::vector<float>{1, 0, 0, 2, 0, 0, 1, 1, 0, 0, 0, 2, 1, 0, 2, 0, 1, 2}));
    EXPECT_EQ(sceneTriangles(*record), (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5}))
        << "the third mesh's index base skips the empty one";
}

TEST_F(WorldTriangles, OwnersAndMatricesFollowTheWalk)
{
    asset.meshes.push_back(meshbuild_test::twoMaterialMesh(1, 1));
    asset.meshes.push_back(bareTriangle());
    qvnx::Node& group = addInstance(asset.rootNode, 0, translation(1, 0, 0));
    addInstance(group, 1, translation(0, 3, 0));
    addInstance(asset.rootNode, 0, translation(2, 0, 0));

    std::vector<qvnx::TriangleOwner> owners;
    std::map<std::int32_t, Eigen::Matrix4d> matrices;
    asset.collectWorldTriangles({}, &owners, &matrices, true);
    // Pairs of mesh index and triangle index in walk order: the child with mesh 1 comes before the
    // second root instance, and the triangle index starts at 0 again for each instance.
    EXPECT_EQ(owners, (std::vector<qvnx::TriangleOwner>{{0, 0}, {0, 1}, {1, 0}, {0, 0}, {0, 1}}));
    ASSERT_EQ(matrices.size(), 2u);
    EXPECT_EQ(matrices.at(0), translation(2, 0, 0)) << "the last instance of mesh 0";
    // Parent and child translations combine: (1, 0, 0) and (0, 3, 0) give (1, 3, 0).
    EXPECT_EQ(matrices.at(1), translation(1, 3, 0));

    owners.clear();
    matrices.clear();
    const auto handle = asset.collectWorldTriangles({1, 9}, &owners, &matrices, true); // 9 names no mesh
    EXPECT_EQ(owners, (std::vector<qvnx::TriangleOwner>{{1, 0}}));
    EXPECT_EQ(matrices.size(), 1u);
    EXPECT_EQ(recordOf(handle)->triangleCount, 1u);
}

TEST_F(WorldTriangles, BatchedStreamEqualsOneBatch)
{
    // 1,234 vertices and 1,232 triangles: two full batches of each and a remainder.
    auto strip = std::make_shared<qvnx::Mesh>();
    for (int v = 0; v < 1234; ++v)
        for (const double c : {0.1 * v, std::sin(0.37 * v), std::cos(0.11 * v) / 3.0})
            strip->positions->pushBack(c);
    for (std::uint32_t t = 0; t < 1232; ++t)
        for (const std::uint32_t corner : {t, t + 1, t + 2})
            strip->positionIndices.pushBack(corner);
    addInstancedMesh(asset, bareTriangle());
    // The scale applies first, then the shift: x of vertex 1 becomes 2 * 0.1 + 1 = 1.2.
    const Eigen::Matrix4d place = translation(1, -2, 3) * diagonal(2, 2, 2);
    addInstancedMesh(asset, strip, place);

    // The filter leaves out mesh 0, so the strip's indices start at 0 as they do in the reference
    // scene.
    const auto record = recordOf(asset.collectWorldTriangles({1}, nullptr, nullptr, true));
    ASSERT_TRUE(record);

    std::vector<double> world;
    for (std::size_t v = 0; v < 1234; ++v) {
        const Eigen::Vector4d p = place * Eigen::Vector4d((*strip->positions)[3 * v], (*strip->positions)[3 * v + 1],
                                                          (*strip->positions)[3 * v + 2], 1.0);
        world.insert(world.end(), {p[0], p[1], p[2]});
    }
    const std::uint32_t reference = qvn::raytrace::createEmbreeScene();
    qvn::raytrace::buildEmbreeSceneFromArrays(std::span<const std::uint32_t>(strip->positionIndices.vector()), world,
                                              reference);
    const auto expected = recordOf(reference);
    ASSERT_TRUE(expected);
    // Exact equality on purpose: the streamed batches must round to the same floats as the array
    // transformed in double.
    EXPECT_EQ(sceneVertices(*record), sceneVertices(*expected));
    EXPECT_EQ(sceneTriangles(*record), sceneTriangles(*expected));
    qvn::raytrace::releaseEmbreeScene(reference);
}

TEST_F(WorldTriangles, CommittedBoundsAreTheWorldBox)
{
    addInstancedMesh(asset, meshbuild_test::fullQuad(), translation(-4, 0.5, 1) * diagonal(3, 1, 1));
    // Mesh index -1 gives a node without a mesh that only passes its transform on.
    qvnx::Node& arm = addInstance(asset.rootNode, -1, translation(0, 7, 0));
    // The negative scale turns the box over: local y = 1 lands at 7 - 2 = 5, below local y = 0 at
    // 7, so minimum and maximum must be taken after the transform.
    addInstance(arm, 0, diagonal(0.25, -2, 1));

    std::array<double, 6> bounds{};
    qvn::raytrace::getEmbreeSceneBounds(asset.collectWorldTriangles({}, nullptr, nullptr, true), bounds);
    qvnx::BoundingBox box;
    asset.computeBoundingBox(box);
    const std::array<double, 6> expected{box.minX, box.minY, box.minZ, box.maxX, box.maxY, box.maxZ};
    // The tolerance grows with the value to allow for float rounding in the scene; at 7 it is
    // 8e-6.
    for (std::size_t k = 0; k < 6; ++k)
        EXPECT_NEAR(bounds[k], expected[k], 1e-6 * (1 + std::abs(expected[k]))) << "bound " << k;
}

TEST_F(WorldTriangles, UncommittedWhenTheCallerFinishes)
{
    addInstancedMesh(asset, bareTriangle());
    const std::uint32_t handle = asset.collectWorldTriangles({}, nullptr, nullptr, false);
    EXPECT_FALSE(recordOf(handle)->committed);
    // The same handle serves before and after the commit, so the caller can finish the scene
    // without collecting again.
    qvn::raytrace::commitEmbreeScene(handle);
    EXPECT_TRUE(recordOf(handle)->committed);
}

} // namespace
