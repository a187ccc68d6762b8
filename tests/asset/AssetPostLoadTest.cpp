/*
 * Checks the asset-wide passes that adjust or inspect materials: alpha modes derived from opacity,
 * the warning about missing UVs, and the specular-glossiness conversion. The alpha cases build n
 * one-triangle meshes over one glTF material, run the pass and read back the mode of the active
 * material in group 0. Whether opacity matters depends on the mesh count and on which materials
 * the meshes use, so the builder varies both.
 */
#include "AssetOpsFixtures.h"
#include "LogCapture.h"

#include "material/MaterialGroup.h"

#include <gtest/gtest.h>

#include <optional>

using namespace assetops_test;

namespace {

// LogCapture supplies the warning stream read by the UV test. Its text accumulates over calls, so
// a test that expects silence after an earlier message has to empty it first.
class AssetPostLoad : public LogCapture {};

// An asset of n instanced one-triangle meshes on material 0 (with an opacity value when
// given, and an opacity texture when asked).
qvnx::Asset opacityAsset(int meshes, std::optional<double> opacity, bool opacityTexture)
{
    qvnx::Asset asset;
    asset.materialGroups = {groupOf(qvnmat::GLTFKind)};
    SlotMaterial& material = activeOf(asset, 0);
    // An absent value is a different case from 1.0: with nullopt the Opacity slot gets no constant
    // at all, only the texture if one is asked for.
    if (opacity)
        material.setValue(qvnmat::Opacity, qvnmat::MaterialValue(*opacity, 0, 0, 0));
    if (opacityTexture)
        material.setTexture(qvnmat::Opacity, qvnmat::makeTexture(1, 1, qvnmat::R8));
    // Each mesh gets a node of its own, so mesh count and instance count are both n. With n = 0
    // the material exists but no mesh uses it.
    for (int i = 0; i < meshes; ++i) {
        asset.meshes.push_back(meshOf({0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2}));
        asset.meshes.back()->setMaterial(0);
        qvnx::Node node;
        node.mesh = i;
        asset.rootNode.children.push_back(node);
    }
    return asset;
}

qvnmat::AlphaMode modeAfterUpdate(qvnx::Asset asset)
{
    asset.updateAlphaModesFromOpacity();
    return activeOf(asset, 0).alphaMode;
}

} // namespace

TEST_F(AssetPostLoad, AlphaModesFromOpacity)
{
    // On a single mesh with one material, a value of 0.5 gives BLEND, while an opacity texture
    // alone, with the value at 1 or unset, stays OPAQUE. On two meshes, or none, the texture is
    // enough for BLEND. A value of 0.9995 still counts as fully opaque, so the comparison with 1
    // has a tolerance.
    EXPECT_EQ(modeAfterUpdate(opacityAsset(1, 0.5, false)), qvnmat::BLEND);
    EXPECT_EQ(modeAfterUpdate(opacityAsset(1, 1.0, true)), qvnmat::OPAQUE);
    EXPECT_EQ(modeAfterUpdate(opacityAsset(1, std::nullopt, true)), qvnmat::OPAQUE);
    EXPECT_EQ(modeAfterUpdate(opacityAsset(2, 1.0, true)), qvnmat::BLEND);
    EXPECT_EQ(modeAfterUpdate(opacityAsset(2, 0.9995, false)), qvnmat::OPAQUE);
    EXPECT_EQ(modeAfterUpdate(opacityAsset(0, 1.0, true)), qvnmat::BLEND);

    // Two materials on the single mesh: every material is examined.
    qvnx::Asset twoMaterials = opacityAsset(1, 1.0, true);
    twoMaterials.materialGroups.push_back(groupOf(qvnmat::GLTFKind));
    // The second triangle gives the mesh room for two material indices, one per triangle. The UV
    // indices are copied along because they must stay as long as the position indices.
    twoMaterials.meshes[0]->positionIndices.vector() = {0, 1, 2, 0, 2, 1};
    twoMaterials.meshes[0]->uvIndexSets[0] = twoMaterials.meshes[0]->positionIndices;
    twoMaterials.meshes[0]->triangleMaterials.vector() = {0, 1};
    EXPECT_EQ(modeAfterUpdate(twoMaterials), qvnmat::BLEND);

    // An inactive variant of the single group with opacity below 1 also lets every material
    // update its alpha mode.
    qvnx::Asset variant = opacityAsset(1, std::nullopt, true);
    // The active material has only an opacity texture, which by itself leaves a single mesh
    // OPAQUE. The 0.5 on the inactive variant tips both materials to BLEND.
    auto inactive = std::make_shared<qvnmat::GLTFMaterial>();
    inactive->setValue(qvnmat::Opacity, qvnmat::MaterialValue(0.5, 0, 0, 0));
    variant.materialGroups[0]->addMaterial(inactive);
    variant.updateAlphaModesFromOpacity();
    EXPECT_EQ(activeOf(variant, 0).alphaMode, qvnmat::BLEND);
    EXPECT_EQ(inactive->alphaMode, qvnmat::BLEND);
}

TEST_F(AssetPostLoad, MaskAndBlendKeepTheirModes)
{
    for (qvnmat::AlphaMode mode : {qvnmat::MASK, qvnmat::BLEND}) {
        qvnx::Asset asset = opacityAsset(2, 0.2, true);
        // The mode is set before the pass runs, so the low opacity and the texture meet a material
        // that is no longer OPAQUE.
        activeOf(asset, 0).alphaMode = mode;
        EXPECT_EQ(modeAfterUpdate(asset), mode);
    }
    // A single mesh that uses no material changes nothing.
    qvnx::Asset unused = opacityAsset(1, 0.5, false);
    // Index -1 means no material. With material 0 assigned, the same asset would become BLEND
    // because of its 0.5.
    unused.meshes[0]->setMaterial(-1);
    EXPECT_EQ(modeAfterUpdate(unused), qvnmat::OPAQUE);
}

TEST_F(AssetPostLoad, OneWarningForMeshesWithoutUvsOnTexturedMaterials)
{
    SampleAsset sample;
    qvnx::Asset& asset = *sample.asset;
    asset.warnMissingUvs();
    EXPECT_EQ(warning.str(), "");

    // UV sets and their index sets are cleared together, since the two lists run in parallel.
    for (const auto& mesh : asset.meshes) {
        mesh->uvSets.clear();
        mesh->uvIndexSets.clear();
    }
    asset.meshes.push_back(meshOf({0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2}, false));
    asset.meshes.back()->setMaterial(1);
    asset.warnMissingUvs();
    // Three meshes now lack UVs on textured materials, yet one call writes a single line, not one
    // per mesh.
    EXPECT_EQ(warning.str(), "WARNING: Detected mesh(es) missing UVs but using materials with textures.\n");

    // Constant-only materials, an index outside the list and a group without an active
    // material write nothing.
    warning.str("");
    qvnx::Asset plain;
    plain.materialGroups = {groupOf(qvnmat::GLTFKind), std::make_shared<qvnmat::MaterialGroup>()};
    activeOf(plain, 0).setValue(qvnmat::BaseColor, qvnmat::MaterialValue(1, 0, 0, 1));
    // Index 0 is the constant-only material, 1 the group without an active material, and 5 lies
    // past the two groups.
    for (std::int32_t material : {0, 1, 5}) {
        plain.meshes.push_back(meshOf({0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2}, false));
        plain.meshes.back()->setMaterial(material);
    }
    plain.warnMissingUvs();
    EXPECT_EQ(warning.str(), "");
}

TEST_F(AssetPostLoad, SpecularGlossinessKeepsTheLastFailureAndConvertsTheRest)
{
    // Groups 1 and 2 fail (a one-channel diffuse texture, a four-channel specular texture);
    // groups 0 and 3 convert their diffuse colour.
    qvnx::Asset asset;
    asset.materialGroups = {groupOf(qvnmat::GLTFKind), groupOf(qvnmat::GLTFKind), groupOf(qvnmat::GLTFKind),
                            groupOf(qvnmat::GLTFKind)};
    // The good groups stand on both sides of the failing ones, so group 3 shows that the
    // conversion carries on after a failure.
    for (std::int32_t i : {0, 3})
        activeOf(asset, i).setValue(qvnmat::Diffuse, qvnmat::MaterialValue(0.5, 0.5, 0.5, 1));
    activeOf(asset, 1).setTexture(qvnmat::Diffuse, qvnmat::makeTexture(2, 2, qvnmat::R8));
    activeOf(asset, 2).setTexture(qvnmat::Specular, qvnmat::makeTexture(2, 2, qvnmat::RGBA8));
    // The later failure, of group 2, replaces that of group 1, and the success of group 3 does not
    // reset the result to ok.
    qvn::Result result = asset.convertSpecularGlossiness(true);
    EXPECT_EQ(result.code(), 4);
    EXPECT_EQ(result.messageText(), "specular texture is not RGB");
    for (std::int32_t i : {0, 3}) {
        const qvnmat::MaterialValue* base = activeOf(asset, i).getValue(qvnmat::BaseColor);
        ASSERT_NE(base, nullptr);
        EXPECT_DOUBLE_EQ((*base)[0], 0.5);
        EXPECT_EQ(activeOf(asset, i).getValue(qvnmat::Diffuse), nullptr);
    }

    // Without removeSourceSlots the diffuse colour stays beside the converted one.
    qvnx::Asset keep;
    keep.materialGroups = {groupOf(qvnmat::GLTFKind)};
    activeOf(keep, 0).setValue(qvnmat::Diffuse, qvnmat::MaterialValue(0.5, 0.5, 0.5, 1));
    EXPECT_TRUE(keep.convertSpecularGlossiness(false).ok());
    EXPECT_NE(activeOf(keep, 0).getValue(qvnmat::Diffuse), nullptr);
}
