/*
 * Exercises the operations that assign, reset, list and convert an asset's material groups, and
 * those that strip or generate mesh attributes. Meshes refer to groups by index, either one for
 * the whole mesh or one per triangle, so the tests check the group list and the mesh indices
 * together. Group pointers saved before a call show whether a group was kept or replaced.
 */
#include "AssetOpsFixtures.h"
#include "TangentTestSupport.h"

#include <gtest/gtest.h>

using namespace assetops_test;

TEST(AssetMaterials, AssignDefaultMaterialCreatesTheDefaultGroupOnceAndOnlyWhenNeeded)
{
    SampleAsset sample;
    qvnx::Asset& asset = *sample.asset;
    // Both sample meshes already have a material, so no group is added and the default index stays
    // -1.
    asset.assignDefaultMaterial();
    EXPECT_EQ(asset.materialGroups.size(), 2u);
    EXPECT_EQ(asset.defaultMaterialGroupIndex, -1);

    for (int i = 0; i < 2; ++i)
        asset.meshes.push_back(meshOf({0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2}));
    asset.meshes.back()->triangleMaterials.vector() = {1}; // per-triangle materials: left alone
    asset.assignDefaultMaterial();
    // The new group is appended after the existing two, so its index is 2, and mesh 2 receives it.
    ASSERT_EQ(asset.materialGroups.size(), 3u);
    EXPECT_EQ(asset.defaultMaterialGroupIndex, 2);
    EXPECT_EQ(asset.meshes[2]->materialIndex, 2);
    EXPECT_EQ(asset.meshes[3]->materialIndex, -1);
    EXPECT_EQ(asset.meshes[0]->materialIndex, 0);
}

TEST(AssetMaterials, ResetMaterialGroupsLeavesOneGroupAndMaterialZero)
{
    SampleAsset sample;
    qvnx::Asset& asset = *sample.asset;
    asset.meshes[1]->triangleMaterials.vector() = {1};
    asset.defaultMaterialGroupIndex = 1;
    // Holding the old groups also keeps their memory in use, so a new group cannot get the same
    // address and spoil the comparison below.
    const auto old = asset.materialGroups;
    asset.resetMaterialGroups();
    ASSERT_EQ(asset.materialGroups.size(), 1u);
    EXPECT_NE(asset.materialGroups[0], old[0]);
    for (const auto& mesh : asset.meshes) {
        EXPECT_EQ(mesh->materialIndex, 0);
        // With one group left, the per-triangle entry 1 would name no group, so the list has to go
        // as well.
        EXPECT_TRUE(mesh->triangleMaterials.empty());
    }
    EXPECT_EQ(asset.defaultMaterialGroupIndex, 1);
}

TEST(AssetMaterials, UsedMaterialIndicesAreDistinctValidAndAscending)
{
    qvnx::Asset asset;
    // Starting from an empty list makes the group indices exactly 0 to 3.
    asset.materialGroups.clear();
    for (int i = 0; i < 4; ++i)
        asset.materialGroups.push_back(groupOf(qvnmat::GLTFKind));
    for (int i = 0; i < 4; ++i)
        asset.meshes.push_back(meshOf({0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2, 0, 2, 1, 1, 2, 0}));
    asset.meshes[0]->setMaterial(3);
    // Each mesh has three triangles, so the list holds one entry for each.
    asset.meshes[1]->triangleMaterials.vector() = {1, 7, 0}; // 7 names no group
    asset.meshes[2]->setMaterial(-1);
    asset.meshes[3]->setMaterial(1);
    // The old entries must be discarded, not added to: a leftover -2 would show in the result.
    std::vector<std::int32_t> used{3, -2};
    asset.getUsedMaterialIndices(used);
    // Mesh 0 gives 3, mesh 1 gives 1 and 0, mesh 2 gives nothing and mesh 3 repeats 1. Sorted and
    // without duplicates that is 0, 1, 3.
    EXPECT_EQ(used, (std::vector<std::int32_t>{0, 1, 3}));

    // Only groups whose active material has textures; an inactive textured variant does
    // not count.
    activeOf(asset, 3).setTexture(qvnmat::BaseColor, qvnmat::makeTexture(1, 1, qvnmat::RGB8));
    auto textured = std::make_shared<qvnmat::GLTFMaterial>();
    textured->setTexture(qvnmat::BaseColor, qvnmat::makeTexture(1, 1, qvnmat::RGB8));
    asset.materialGroups[1]->addMaterial(textured);
    std::vector<std::int32_t> texturedIndices;
    asset.getTexturedMaterialIndices(texturedIndices);
    // Groups 0 and 1 are in use too, but their active materials have no texture.
    EXPECT_EQ(texturedIndices, (std::vector<std::int32_t>{3}));
}

TEST(AssetMaterials, ClearMeshAttributesByFlags)
{
    tangent_test::SettingsGuard guard(tangent_test::settings(60.0));
    SampleAsset sample;
    qvnx::Asset& asset = *sample.asset;
    for (const auto& mesh : asset.meshes) {
        mesh->ensureNormals();
        mesh->tangents.vector() = {1, 0, 0};
        mesh->bitangents.vector() = {0, 1, 0};
        // One index per corner, all naming the single tangent, keeps the tangent data consistent
        // with the triangles.
        mesh->tangentIndices.vector().assign(mesh->positionIndices.size(), 0);
        mesh->addUvSet();
        // Two UV sets on every mesh let the calls below remove none, one or both.
        mesh->uvSets[1] = mesh->uvSets[0];
        mesh->uvIndexSets[1] = mesh->uvIndexSets[0];
    }
    asset.displacementReferenceMin = -1.0;
    asset.displacementReferenceMax = 1.0;
    const auto groups = asset.materialGroups;

    // The middle argument chooses the UV sets to remove: 0 keeps both, 2 keeps the first and 1
    // removes all. Normals, tangents and the displacement references go even with both flags
    // false, while positions and materials stay.
    asset.clearMeshAttributes(false, 0, false);
    for (const auto& mesh : asset.meshes) {
        EXPECT_TRUE(mesh->normals.empty() && mesh->normalIndices.empty());
        EXPECT_TRUE(mesh->tangents.empty() && mesh->bitangents.empty() && mesh->tangentIndices.empty());
        EXPECT_EQ(mesh->getNumUvSets(), 2u);
        EXPECT_FALSE(mesh->positionIndices.empty());
        EXPECT_GE(mesh->materialIndex, 0);
    }
    EXPECT_EQ(asset.materialGroups, groups);
    EXPECT_EQ(asset.displacementReferenceMin, 0.0);
    EXPECT_EQ(asset.displacementReferenceMax, 0.0);

    asset.clearMeshAttributes(false, 2, false); // keeps the first set
    for (const auto& mesh : asset.meshes)
        EXPECT_EQ(mesh->getNumUvSets(), 1u);

    // With both flags set, positions and materials go too. One new group remains, but the meshes
    // end at -1, whereas resetMaterialGroups sets them to 0.
    asset.clearMeshAttributes(true, 1, true);
    for (const auto& mesh : asset.meshes) {
        EXPECT_TRUE(mesh->positions->empty() && mesh->positionIndices.empty());
        EXPECT_EQ(mesh->getNumUvSets(), 0u);
        EXPECT_EQ(mesh->materialIndex, -1);
    }
    ASSERT_EQ(asset.materialGroups.size(), 1u);
    EXPECT_NE(asset.materialGroups[0], groups[0]);
    EXPECT_NE(asset.materialGroups[0], groups[1]);
}

TEST(AssetMaterials, TangentsForEveryMeshAndClearedFromEveryMesh)
{
    SampleAsset sample;
    qvnx::Asset& asset = *sample.asset;
    tangent_test::SettingsGuard guard(tangent_test::settings(60.0));
    asset.generateAllTangents();
    for (const auto& mesh : asset.meshes) {
        EXPECT_FALSE(mesh->tangents.empty());
        // Tangents are indexed per corner, so there must be as many tangent indices as position
        // indices.
        EXPECT_EQ(mesh->tangentIndices.size(), mesh->positionIndices.size());
    }
    asset.clearAllTangents();
    for (const auto& mesh : asset.meshes)
        EXPECT_TRUE(mesh->tangents.empty() && mesh->bitangents.empty() && mesh->tangentIndices.empty());
}

TEST(AssetMaterials, ConversionToGltfStopsAtTheFirstUnconvertibleGroup)
{
    qvnx::Asset asset;
    auto shared = qvnmat::makeTexture(2, 2, qvnmat::RGB8);
    // The middle group holds no material and cannot be converted. The convertible groups on either
    // side show how far the conversion got.
    asset.materialGroups = {groupOf(qvnmat::AdobeStandardKind), std::make_shared<qvnmat::MaterialGroup>(),
                            groupOf(qvnmat::AdobeStandardKind)};
    activeOf(asset, 0).setTexture(qvnmat::BaseColor, shared);
    activeOf(asset, 2).setTexture(qvnmat::BaseColor, shared);
    const auto before = asset.materialGroups;

    // Groups are replaced one by one in list order and nothing is rolled back. After a false
    // result group 0 is already glTF while groups 1 and 2 are the original objects, so a caller
    // must expect a mixed list.
    EXPECT_FALSE(asset.convertMaterialGroupsToGltf());
    EXPECT_NE(asset.materialGroups[0], before[0]);
    EXPECT_EQ(asset.materialGroups[0]->getActiveMaterial()->kind(), qvnmat::GLTFKind);
    EXPECT_EQ(asset.materialGroups[1], before[1]);
    EXPECT_EQ(asset.materialGroups[2], before[2]);
    EXPECT_EQ(asset.materialGroups[2]->getActiveMaterial()->kind(), qvnmat::AdobeStandardKind);
}

TEST(AssetMaterials, ConversionToGltfKeepsASharedTextureShared)
{
    qvnx::Asset asset;
    auto shared = qvnmat::makeTexture(2, 2, qvnmat::RGB8);
    // The glTF group in the middle shows that texture sharing survives a group that needs no
    // conversion.
    asset.materialGroups = {groupOf(qvnmat::AdobeStandardKind), groupOf(qvnmat::GLTFKind),
                            groupOf(qvnmat::AdobeStandardKind)};
    activeOf(asset, 0).setTexture(qvnmat::BaseColor, shared);
    activeOf(asset, 2).setTexture(qvnmat::BaseColor, shared);
    const auto gltfGroup = asset.materialGroups[1];

    ASSERT_TRUE(asset.convertMaterialGroupsToGltf());
    EXPECT_EQ(asset.materialGroups[1], gltfGroup); // already glTF: the same group
    const auto t0 = activeOf(asset, 0).getTexture(qvnmat::BaseColor);
    const auto t2 = activeOf(asset, 2).getTexture(qvnmat::BaseColor);
    ASSERT_TRUE(t0);
    // Both converted groups used one texture, so the second must reuse the texture made for the
    // first. That texture in turn keeps the original image.
    EXPECT_EQ(t0, t2);
    EXPECT_EQ(t0->image, shared->image);
}
