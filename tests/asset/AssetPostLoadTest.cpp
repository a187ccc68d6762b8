#include "AssetOpsFixtures.h"
#include "LogCapture.h"

#include "asset/MaterialEdits.h"
#include "core/NotBuilt.h"

#include <gtest/gtest.h>

#include <optional>

using namespace assetops_test;

namespace {

// The material edits as the material model defines them: OPAQUE becomes BLEND for an
// opacity value below 0.999 or, failing that, an opacity texture. The conversion fails for
// groups named "fails" and marks the others by their name.
class FakeMaterialEdits : public qvnx::IMaterialEdits {
public:
    void updateAlphaModeFromOpacity(qvnmat::SlotMaterial& material) override
    {
        ++alphaCalls;
        if (material.alphaMode != qvnmat::OPAQUE)
            return;
        const qvnmat::MaterialValue* opacity = material.getValue(qvnmat::Opacity);
        if ((opacity != nullptr && (*opacity)[0] < 0.999) || material.getTextureInstance(qvnmat::Opacity))
            material.alphaMode = qvnmat::BLEND;
    }
    qvn::Result convertAllSpecularGlossiness(qvnmat::MaterialGroup& group, bool removeSourceSlots) override
    {
        removeFlags.push_back(removeSourceSlots);
        if (group.name.rfind("fails", 0) == 0)
            return qvn::Result::failure(group.name);
        group.name = "converted";
        return {};
    }
    int alphaCalls = 0;
    std::vector<bool> removeFlags;
};

class AssetPostLoad : public LogCapture {
protected:
    std::shared_ptr<FakeMaterialEdits> edits = std::make_shared<FakeMaterialEdits>();
    qvn::Service<qvnx::IMaterialEdits>::Guard guard{edits};
};

// An asset of n instanced one-triangle meshes on material 0 (with an opacity value when
// given, and an opacity texture when asked).
qvnx::Asset opacityAsset(int meshes, std::optional<double> opacity, bool opacityTexture)
{
    qvnx::Asset asset;
    asset.materialGroups = {groupOf(qvnmat::GLTFKind)};
    SlotMaterial& material = activeOf(asset, 0);
    if (opacity)
        material.setValue(qvnmat::Opacity, qvnmat::MaterialValue(*opacity, 0, 0, 0));
    if (opacityTexture)
        material.setTexture(qvnmat::Opacity, qvnmat::makeTexture(1, 1, qvnmat::R8));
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

class MaterialEditsStandIn : public LogCapture {};

} // namespace

TEST_F(AssetPostLoad, AlphaModesFromOpacity)
{
    EXPECT_EQ(modeAfterUpdate(opacityAsset(1, 0.5, false)), qvnmat::BLEND);
    EXPECT_EQ(modeAfterUpdate(opacityAsset(1, 1.0, true)), qvnmat::OPAQUE);
    EXPECT_EQ(modeAfterUpdate(opacityAsset(1, std::nullopt, true)), qvnmat::OPAQUE);
    EXPECT_EQ(modeAfterUpdate(opacityAsset(2, 1.0, true)), qvnmat::BLEND);
    EXPECT_EQ(modeAfterUpdate(opacityAsset(2, 0.9995, false)), qvnmat::OPAQUE);
    EXPECT_EQ(modeAfterUpdate(opacityAsset(0, 1.0, true)), qvnmat::BLEND);

    // Two materials on the single mesh: every material is examined.
    qvnx::Asset twoMaterials = opacityAsset(1, 1.0, true);
    twoMaterials.materialGroups.push_back(groupOf(qvnmat::GLTFKind));
    twoMaterials.meshes[0]->positionIndices.vector() = {0, 1, 2, 0, 2, 1};
    twoMaterials.meshes[0]->uvIndexSets[0] = twoMaterials.meshes[0]->positionIndices;
    twoMaterials.meshes[0]->triangleMaterials.vector() = {0, 1};
    EXPECT_EQ(modeAfterUpdate(twoMaterials), qvnmat::BLEND);

    // An inactive variant of the single group with opacity below 1 also opens step 4.
    qvnx::Asset variant = opacityAsset(1, std::nullopt, true);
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
        activeOf(asset, 0).alphaMode = mode;
        EXPECT_EQ(modeAfterUpdate(asset), mode);
    }
    // Nothing used, nothing instanced changes: no edit is asked for.
    qvnx::Asset unused = opacityAsset(1, 0.5, false);
    unused.meshes[0]->setMaterial(-1);
    const int before = edits->alphaCalls;
    unused.updateAlphaModesFromOpacity();
    EXPECT_EQ(edits->alphaCalls, before);
}

TEST_F(AssetPostLoad, OneWarningForMeshesWithoutUvsOnTexturedMaterials)
{
    SampleAsset sample;
    qvnx::Asset& asset = *sample.asset;
    asset.warnMissingUvs();
    EXPECT_EQ(warning.str(), "");

    for (const auto& mesh : asset.meshes) {
        mesh->uvSets.clear();
        mesh->uvIndexSets.clear();
    }
    asset.meshes.push_back(meshOf({0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2}, false));
    asset.meshes.back()->setMaterial(1);
    asset.warnMissingUvs();
    EXPECT_EQ(warning.str(), "WARNING: Detected mesh(es) missing UVs but using materials with textures.\n");

    // Constant-only materials, an index outside the list and a group without an active
    // material write nothing.
    warning.str("");
    qvnx::Asset plain;
    plain.materialGroups = {groupOf(qvnmat::GLTFKind), std::make_shared<qvnmat::MaterialGroup>()};
    activeOf(plain, 0).setValue(qvnmat::BaseColor, qvnmat::MaterialValue(1, 0, 0, 1));
    for (std::int32_t material : {0, 1, 5}) {
        plain.meshes.push_back(meshOf({0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2}, false));
        plain.meshes.back()->setMaterial(material);
    }
    plain.warnMissingUvs();
    EXPECT_EQ(warning.str(), "");
}

TEST_F(AssetPostLoad, SpecularGlossinessKeepsTheLastFailureAndConvertsTheRest)
{
    qvnx::Asset asset;
    asset.materialGroups = {groupOf(qvnmat::GLTFKind), groupOf(qvnmat::GLTFKind), groupOf(qvnmat::GLTFKind),
                            groupOf(qvnmat::GLTFKind)};
    asset.materialGroups[1]->name = "fails first";
    asset.materialGroups[2]->name = "fails last";
    qvn::Result result = asset.convertSpecularGlossiness(true);
    EXPECT_EQ(result.code(), 4);
    EXPECT_EQ(result.messageText(), "fails last");
    EXPECT_EQ(asset.materialGroups[0]->name, "converted");
    EXPECT_EQ(asset.materialGroups[3]->name, "converted");
    EXPECT_EQ(edits->removeFlags, (std::vector<bool>{true, true, true, true}));

    asset.materialGroups = {groupOf(qvnmat::GLTFKind)};
    EXPECT_TRUE(asset.convertSpecularGlossiness(false).ok());
    EXPECT_FALSE(edits->removeFlags.back());
}

TEST_F(MaterialEditsStandIn, FailsLoudlyUntilBuilt)
{
    qvnx::Asset asset = opacityAsset(2, 0.5, false);
    EXPECT_THROW(asset.updateAlphaModesFromOpacity(), qvn::NotBuiltError);
    qvn::Result result = asset.convertSpecularGlossiness(false);
    EXPECT_EQ(result.code(), 4);
    EXPECT_EQ(result.messageText(), "The specular-glossiness conversion is not built yet.");
    EXPECT_NE(err.str().find("ERROR: The alpha-mode edit is not built yet."), std::string::npos);
}
