#include "AssetOpsFixtures.h"
#include "TangentTestSupport.h"

#include <gtest/gtest.h>

using namespace assetops_test;

namespace {

class AssetMeshPreparation : public ::testing::Test {
protected:
    tangent_test::SettingsGuard guard{tangent_test::settings(60.0)};
    SampleAsset sample;
    qvnx::Asset& asset = *sample.asset;

    // Gives every mesh tangent frames and a morph target with tangent deltas.
    void addFramesAndMorphs()
    {
        for (const auto& mesh : asset.meshes) {
            mesh->generateTangents(0);
            qvnx::MorphTarget target;
            const std::size_t values = mesh->positions->size();
            target.positionDeltas.resize(values, 0.5);
            target.tangentDeltas.resize(values, 0.25);
            mesh->morphTargets.push_back(target);
        }
    }
};

bool singleIndexed(const qvnx::Mesh& mesh)
{
    if (mesh.normalIndices.vector() != mesh.positionIndices.vector())
        return false;
    for (const qvn::UIntVector& set : mesh.uvIndexSets)
        if (set.vector() != mesh.positionIndices.vector())
            return false;
    return true;
}

} // namespace

TEST_F(AssetMeshPreparation, UnifyWithoutTangentsDropsFramesAndMorphTangentDeltas)
{
    addFramesAndMorphs();
    // A mesh of two indices is skipped and keeps everything.
    auto tiny = meshOf({0, 0, 0, 1, 0, 0}, {0, 1});
    qvnx::MorphTarget target;
    target.tangentDeltas.resize(6, 1.0);
    tiny->morphTargets.push_back(target);
    asset.meshes.push_back(tiny);

    ASSERT_TRUE(asset.unifyIndexBuffers(true));
    for (std::size_t i = 0; i < 2; ++i) {
        const qvnx::Mesh& mesh = *asset.meshes[i];
        EXPECT_TRUE(singleIndexed(mesh));
        EXPECT_TRUE(mesh.tangents.empty() && mesh.tangentIndices.empty());
        EXPECT_TRUE(mesh.morphTargets[0].tangentDeltas.empty());
        EXPECT_FALSE(mesh.morphTargets[0].positionDeltas.empty());
    }
    EXPECT_EQ(tiny->morphTargets[0].tangentDeltas.size(), 6u);
    EXPECT_TRUE(tiny->normals.empty());
}

TEST_F(AssetMeshPreparation, UnifyKeepsUnifiedFramesForNormalMappedMaterials)
{
    activeOf(asset, 0).setTexture(qvnmat::TSNormal, sample.texture);
    ASSERT_TRUE(asset.unifyIndexBuffers(false));
    const qvnx::Mesh& mapped = *asset.meshes[0];
    EXPECT_TRUE(singleIndexed(mapped));
    EXPECT_FALSE(mapped.tangents.empty());
    EXPECT_EQ(mapped.tangentIndices.vector(), mapped.positionIndices.vector());
    // Material 1 has no normal map: no frames.
    EXPECT_TRUE(asset.meshes[1]->tangents.empty());
}

TEST_F(AssetMeshPreparation, UnifyStopsAtTheFirstFailingMesh)
{
    // Mesh 0 has a normal index past its normals, so its buffers cannot be unified.
    asset.meshes[0]->normals.vector() = {0, 0, 1};
    asset.meshes[0]->normalIndices.vector() = {0, 0, 0, 0, 0, 5};
    EXPECT_FALSE(asset.unifyIndexBuffers(true));
    EXPECT_TRUE(asset.meshes[1]->normals.empty());
    EXPECT_TRUE(asset.meshes[1]->normalIndices.empty());
}

TEST_F(AssetMeshPreparation, NormalsComputedAheadForLaterMeshesAreUndoneWhenAMeshFails)
{
    // Every mesh lacks normals, so they are computed ahead on the worker threads; mesh 0
    // then fails on a UV index past its UV points. The meshes after it end as a plain loop
    // leaves them: no normals and their old normal indices.
    auto third = meshOf({0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2});
    third->normalIndices.vector() = {2, 1, 0};
    asset.meshes.push_back(third);
    for (const auto& mesh : asset.meshes)
        mesh->clearNormalsAndTangents();
    third->normalIndices.vector() = {2, 1, 0};
    asset.meshes[0]->getOrAddUvSet(0).vector() = {0, 0};
    asset.meshes[0]->getOrAddUvIndexSet(0).vector() = {0, 0, 0, 0, 0, 9};
    EXPECT_FALSE(asset.unifyIndexBuffers(true));
    EXPECT_FALSE(asset.meshes[0]->normals.empty());
    EXPECT_TRUE(asset.meshes[1]->normals.empty());
    EXPECT_TRUE(asset.meshes[1]->normalIndices.empty());
    EXPECT_TRUE(third->normals.empty());
    EXPECT_EQ(third->normalIndices.vector(), (std::vector<std::uint32_t>{2, 1, 0}));

    // Without the failure every mesh gets its normals, single-indexed.
    asset.meshes[0]->uvIndexSets[0].vector() = {0, 0, 0, 0, 0, 0};
    ASSERT_TRUE(asset.unifyIndexBuffers(true));
    for (const auto& mesh : asset.meshes) {
        EXPECT_FALSE(mesh->normals.empty());
        EXPECT_TRUE(singleIndexed(*mesh));
    }
}

TEST_F(AssetMeshPreparation, NormalsAndVertexCacheOrderOnEveryMesh)
{
    asset.ensureNormals();
    for (const auto& mesh : asset.meshes)
        EXPECT_EQ(mesh->normalIndices.size(), mesh->positionIndices.size());

    // The vertex-cache pass drops unreferenced vertices as it goes.
    for (const auto& mesh : asset.meshes) {
        for (double value : {5.0, 5.0, 5.0})
            mesh->positions->pushBack(value);
    }
    asset.optimizeMeshesForVertexCache();
    EXPECT_EQ(asset.meshes[0]->positions->size(), 12u);
    EXPECT_EQ(asset.meshes[1]->positions->size(), 9u);
}
