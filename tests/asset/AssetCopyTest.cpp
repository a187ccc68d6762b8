/*
 * Checks which parts of an asset a copy owns and which it shares with its source, for deep copies,
 * plain assignment and copies that share only their positions. The cases write through one side
 * and read the other, or compare pointers: unequal pointers prove a new object, equal ones prove
 * sharing. Further cases cover what happens to the destination's earlier contents, copying onto
 * itself, and clean-up after copying. Each test builds its own assets, so no state passes from one
 * to the next.
 */
#include "AssetOpsFixtures.h"
#include "asset/PositionSharing.h"

#include <gtest/gtest.h>

using namespace assetops_test;

TEST(AssetCopy, DeepCopyOwnsMeshesAndShallowAssignmentShares)
{
    SampleAsset sample;
    qvnx::Asset deep;
    deep.copyFrom(*sample.asset);
    (*deep.meshes[0]->positions)[0] = 42.0;
    // The 42 went into the deep copy's own buffer, so the source still reads 0; a shared buffer
    // would show 42 here.
    EXPECT_EQ((*sample.asset->meshes[0]->positions)[0], 0.0);
    EXPECT_NE(deep.meshes[0], sample.asset->meshes[0]);
    EXPECT_NE(deep.materialGroups[0], sample.asset->materialGroups[0]);

    qvnx::Asset shallow;
    // Assignment copies the pointers held by the asset, so the 7 written through the new asset
    // appears in the source too.
    shallow = *sample.asset;
    (*shallow.meshes[0]->positions)[0] = 7.0;
    EXPECT_EQ((*sample.asset->meshes[0]->positions)[0], 7.0);
    EXPECT_EQ(shallow.materialGroups[1], sample.asset->materialGroups[1]);
    EXPECT_EQ(shallow.rootNode.children.size(), 2u);
}

TEST(AssetCopy, DeepCopyKeepsTextureSharingWithNewTexturesOverSharedImages)
{
    SampleAsset sample;
    // An inactive variant in group 0 with a texture of its own.
    auto inactive = std::make_shared<qvnmat::GLTFMaterial>();
    inactive->setTexture(qvnmat::Emissive, qvnmat::makeTexture(1, 1, qvnmat::RGB8));
    // The variant lands at index 1, behind the group's existing material, and is read back from
    // there below.
    sample.asset->materialGroups[0]->addMaterial(inactive);

    qvnx::Asset copy;
    copy.copyFrom(*sample.asset);
    const auto t0 = activeOf(copy, 0).getTexture(qvnmat::BaseColor);
    const auto t1 = activeOf(copy, 1).getTexture(qvnmat::BaseColor);
    ASSERT_TRUE(t0 && t1);
    // One source texture used by two groups must become one new texture, not one for each group,
    // or every deep copy would multiply shared textures.
    EXPECT_EQ(t0, t1);
    EXPECT_NE(t0, sample.texture);
    // Only the texture object is new. Its image is still the source's, so no pixels are
    // duplicated.
    EXPECT_EQ(t0->image, sample.texture->image);
    EXPECT_NE(activeOf(copy, 0).getTextureInstance(qvnmat::BaseColor),
              activeOf(*sample.asset, 0).getTextureInstance(qvnmat::BaseColor));

    // The cast gives null if the material has another type, so the result is asserted before it is
    // dereferenced.
    auto copiedInactive = std::dynamic_pointer_cast<SlotMaterial>(copy.materialGroups[0]->getMaterial(1));
    ASSERT_TRUE(copiedInactive);
    EXPECT_NE(copiedInactive.get(), inactive.get());
    // Unlike the active material, the copied variant still points at the source's texture
    // instance. A change to that instance, such as its transform, would show in both assets.
    EXPECT_EQ(copiedInactive->getTextureInstance(qvnmat::Emissive), inactive->getTextureInstance(qvnmat::Emissive));

    // Skins and sampler buffers stay shared; animations and the tree are copies.
    EXPECT_EQ(copy.skins[0], sample.asset->skins[0]);
    EXPECT_EQ(copy.animations[0].samplers[0].input, sample.asset->animations[0].samplers[0].input);
    EXPECT_EQ(copy.animationNames, sample.asset->animationNames);
    EXPECT_EQ(copy.rootNode.children[1].children[0].id, sample.idC);
}

TEST(AssetCopy, DeepCopyKeepsTheDestinationsOwnBookkeeping)
{
    SampleAsset sample;
    qvnx::Asset& source = *sample.asset;
    // The seven fields from here to nextMeshGroupId must not reach the copy. Each gets a value
    // different from the one expected there, so a field copied by mistake would show.
    source.extensionsUsed = {"KHR_materials_variants"};
    source.extensionsUnsupported = {"EXT_unknown"};
    source.flatteningMode = 2;
    source.flatteningDepth = 3;
    source.materialWorkflow = 1;
    source.compactedToMegabytes = true;
    source.nextMeshGroupId = 9;
    // The values from here on describe the content itself and must arrive in the copy.
    source.copyright = "(c) test";
    source.unitScale = 0.01;
    source.materialKind = qvnmat::AdobeStandardKind;
    source.defaultMaterialGroupIndex = 1;
    source.displacementReferenceMin = -2.0;
    source.displacementReferenceMax = 3.0;
    source.sourceNodeIds = {{0, 5}};
    source.hasSkinnedAnimations = true;
    source.lights.resize(2);
    source.cameras.resize(1);

    qvnx::Asset copy;
    // Set before the copy, 4 tells a counter that was kept from one taken over from the source,
    // which holds 9.
    copy.nextMeshGroupId = 4;
    copy.copyFrom(source);
    EXPECT_TRUE(copy.extensionsUsed.empty());
    EXPECT_TRUE(copy.extensionsUnsupported.empty());
    EXPECT_EQ(copy.flatteningMode, 0);
    EXPECT_EQ(copy.flatteningDepth, -1);
    EXPECT_EQ(copy.materialWorkflow, 0);
    EXPECT_FALSE(copy.compactedToMegabytes);
    EXPECT_EQ(copy.nextMeshGroupId, 4);
    EXPECT_EQ(copy.rootNode.id, source.rootNode.id);
    EXPECT_EQ(copy.copyright, "(c) test");
    EXPECT_EQ(copy.unitScale, 0.01);
    EXPECT_EQ(copy.materialKind, qvnmat::AdobeStandardKind);
    EXPECT_EQ(copy.defaultMaterialGroupIndex, 1);
    EXPECT_EQ(copy.displacementReferenceMin, -2.0);
    EXPECT_EQ(copy.displacementReferenceMax, 3.0);
    EXPECT_EQ(copy.sourceNodeIds, source.sourceNodeIds);
    EXPECT_TRUE(copy.hasSkinnedAnimations);
    EXPECT_EQ(copy.lights.size(), 2u);
    EXPECT_EQ(copy.cameras.size(), 1u);
}

TEST(AssetCopy, CopyingIntoAnAssetEmptiesTheMeshesItHeld)
{
    SampleAsset sample;
    // The destination shares a mesh with a third holder.
    auto held = meshOf({0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2});
    held->setMaterial(0);
    held->normals.vector() = {0, 0, 1};
    held->normalIndices.vector() = {0, 0, 0};
    // A second owner keeps the mesh alive after the destination drops it, so its state can still
    // be read.
    std::shared_ptr<qvnx::Mesh> thirdHolder = held;
    qvnx::Asset destination;
    destination.meshes.push_back(held);
    destination.displacementReferenceMax = 5.0;

    // The old meshes are emptied in place, not just released: anyone else holding one finds its
    // geometry, UV sets and material gone.
    copyAsset(*sample.asset, destination);
    EXPECT_TRUE(thirdHolder->positions->empty());
    EXPECT_TRUE(thirdHolder->positionIndices.empty());
    EXPECT_TRUE(thirdHolder->normals.empty());
    EXPECT_EQ(thirdHolder->getNumUvSets(), 0u);
    EXPECT_EQ(thirdHolder->materialIndex, -1);
    ASSERT_EQ(destination.meshes.size(), 2u);
    // Twelve values are four vertices of x, y and z.
    EXPECT_EQ(destination.meshes[0]->positions->size(), 12u);
}

TEST(AssetCopy, CopyingAnAssetIntoItselfChangesNothing)
{
    SampleAsset sample;
    qvnx::Asset& asset = *sample.asset;
    const auto mesh = asset.meshes[0];
    // Source and destination hold the same meshes here, so emptying the destination's meshes first
    // would destroy the data about to be copied.
    asset.copyFrom(asset);
    EXPECT_EQ(asset.meshes[0], mesh);
    EXPECT_EQ(mesh->positions->size(), 12u);
    EXPECT_EQ(asset.materialGroups.size(), 2u);
}

// Clean-up on a copy that shares its positions with the source: the copy ends as a deep
// copy would, the source keeps its values, and a mesh the clean-up leaves as it was keeps
// sharing its buffer. The meshes run on the threads together, two of them over one buffer.
TEST(AssetCopy, CleanUpOfAPositionSharingCopyLeavesTheSourceAlone)
{
    struct Case {
        const char* name;
        std::vector<double> positions;
        std::vector<std::uint32_t> indices;
        bool staysShared;
    };
    // In the first row vertex 3 repeats vertex 1 at (1, 0, 0); in the second no triangle uses
    // vertex 3. Both need new positions and so a buffer of their own, while the third gives no
    // reason to leave the shared one.
    const std::vector<Case> cases = {
        {"duplicate vertices", {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 0, 0, 1, 1, 0}, {0, 1, 2, 3, 4, 2}, false},
        {"unused vertex", {0, 0, 0, 1, 0, 0, 0, 1, 0, 5, 5, 5}, {0, 1, 2}, false},
        {"clean", {0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2}, true},
    };
    qvnx::Asset source;
    for (const Case& c : cases) {
        auto mesh = std::make_shared<qvnx::Mesh>();
        mesh->positions->vector() = c.positions;
        mesh->positionIndices.vector() = c.indices;
        source.meshes.push_back(mesh);
    }
    // One more mesh over the first one's buffer, as the cache reader shares them.
    source.meshes.push_back(std::make_shared<qvnx::Mesh>(*source.meshes[0]));
    // With two meshes on one buffer, changing it in place for one would corrupt the other while
    // both are being cleaned.
    source.meshes.back()->positions = source.meshes[0]->positions;

    qvnx::Asset deep;
    // The deep copy owns its buffers, so its cleaned meshes serve as the expected result for the
    // sharing copy.
    deep.copyFrom(source);
    deep.cleanUpMeshes();
    qvnx::Asset sharing;
    qvnx::copyAssetSharingPositions(source, sharing);
    // Confirms the sharing before clean-up; without this the later checks could pass on a copy
    // that never shared anything.
    for (std::size_t m = 0; m < source.meshes.size(); ++m)
        EXPECT_EQ(sharing.meshes[m]->positions, source.meshes[m]->positions);
    sharing.cleanUpMeshes();

    for (std::size_t m = 0; m < source.meshes.size(); ++m) {
        // There are four meshes for three cases: mesh 3 wraps round to case 0, whose buffer it
        // uses.
        const Case& c = cases[m % cases.size()];
        SCOPED_TRACE(m < cases.size() ? c.name : "second holder of the first buffer");
        EXPECT_EQ(source.meshes[m]->positions->vector(), c.positions);
        EXPECT_EQ(source.meshes[m]->positionIndices.vector(), c.indices);
        EXPECT_EQ(sharing.meshes[m]->positions->vector(), deep.meshes[m]->positions->vector());
        EXPECT_EQ(sharing.meshes[m]->positionIndices.vector(), deep.meshes[m]->positionIndices.vector());
        EXPECT_EQ(sharing.meshes[m]->positions == source.meshes[m]->positions, c.staysShared);
    }
}
