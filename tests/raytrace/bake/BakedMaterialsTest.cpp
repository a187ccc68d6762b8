/*
 * Checks how a bake context turns finished textures into materials on the target asset. The
 * fixture builds two source materials and two target quads and records one baked texture; a test
 * then adds origins, constants or further baked slots before it asks for the reassignment. The
 * result comes back in a table that maps a mesh and its old material index to a target material
 * group, and the tests follow that group number to inspect the material. Since the target starts
 * with two groups, the first material a bake appends is group 2. Two tests skip the meshes and
 * examine the baked material and its packing mode directly.
 */
#include "material/MaterialGroup.h"
#include "raytrace/bake/BakeContext.h"
#include "tests/raytrace/bake/BakeTestSupport.h"

#include <gtest/gtest.h>

namespace bakedmaterialtest {

using qvnmat::AttributeSlot;
using qvnmat::MaterialValue;

// A source with origin materials and a target of quads, with the context in the state a
// successful job leaves: baked textures and the baked target meshes.
class BakedMaterials : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Groups 0 and 1 exist on both sides afterwards. Both meshes use material index 0, so a
        // test that needs another index must set it itself.
        for (int k = 0; k < 2; ++k) {
            origins.push_back(baketest::addMaterial(*source));
            auto mesh = baketest::quadMesh();
            mesh->materialIndex = 0;
            target->meshes.push_back(mesh);
            target->addMaterialGroup(qvnmat::createNamedMaterial(qvnmat::GLTFKind));
        }
        // The three lists are equal here, which is the state the sharing tests rely on; the last
        // test reorders one of them to get separate materials.
        context.sourceMeshes = context.targetMeshes = context.bakedTargetMeshes = {0, 1};
        bake(qvnmat::BaseColor);
    }

    // Records a texture for the slot, replacing an earlier one, so a test can call this again for
    // a slot that is already baked.
    std::shared_ptr<qvnmat::Texture> bake(AttributeSlot slot)
    {
        auto texture = baketest::textureOf(4, 4, qvnmat::R8);
        context.bakedTextures[slot] = texture;
        return texture;
    }

    // The material of source group g as the flattening recorded it for the whole mesh.
    void originOfMesh(std::uint64_t mesh, std::size_t group)
    {
        source->flatteningRecord.groupByMesh[mesh] = source->materialGroups[group];
    }

    std::shared_ptr<qvnmat::SlotMaterial> targetMaterial(std::int32_t group) const
    {
        // The index is not range-checked, so a caller must pass a group that exists. The helpers
        // get theirs from the reassignment table.
        return qvnmat::activeSlotMaterial(target->materialGroups[std::size_t(group)]);
    }

    // Reassigns one mesh on its own and follows the table to the new material. The index is the
    // material index the mesh used before the call; an index the call did not map makes at() throw
    // and fails the test.
    std::shared_ptr<qvnmat::SlotMaterial> reassignedOf(std::uint64_t mesh, std::int32_t index = 0)
    {
        qvn::BakeContext::ReassignmentTable table;
        context.reassignBakedMaterials({mesh}, "atlas", -1, false, table);
        return targetMaterial(table.at(mesh).at(index));
    }

    baketest::LogCapture log;
    std::unique_ptr<qvnx::Asset> source = baketest::emptyAsset();
    std::unique_ptr<qvnx::Asset> target = baketest::emptyAsset();
    std::vector<std::shared_ptr<qvnmat::SlotMaterial>> origins;
    // The context takes raw pointers to both assets, so it has to stay declared after them:
    // members are initialised in declaration order and destroyed in reverse.
    qvn::BakeContext context{source.get(), target.get()};
};

TEST_F(BakedMaterials, MeshesOfOneOriginShareOneCloneCarryingTheBakedTextures)
{
    // Mesh 1 uses two indices and mesh 0 one, yet all three entries have to lead to the same clone
    // because both meshes were recorded with origin 1.
    target->meshes[1]->triangleMaterials = baketest::indexValues({0, 1});
    originOfMesh(0, 1);
    originOfMesh(1, 1);
    origins[1]->setValue(qvnmat::Roughness, MaterialValue::all(0.3));
    qvn::BakeContext::ReassignmentTable table;
    context.reassignBakedMaterials({0, 1}, "atlas", -1, false, table);

    // Two groups from SetUp plus one shared clone. The second mesh must not append a fourth.
    ASSERT_EQ(target->materialGroups.size(), 3u);
    EXPECT_EQ(table.at(0), (std::map<std::int32_t, std::int32_t>{{0, 2}}));
    EXPECT_EQ(table.at(1), (std::map<std::int32_t, std::int32_t>{{0, 2}, {1, 2}}));
    const auto clone = targetMaterial(2);
    // The clone has to be a separate object, or writing the baked textures would change the source
    // material. Its roughness of 0.3 shows that unbaked values are carried over from the origin.
    EXPECT_NE(clone, origins[1]);
    EXPECT_EQ(clone->getTexture(qvnmat::BaseColor), context.bakedTextures.at(qvnmat::BaseColor));
    EXPECT_EQ(*clone->getValue(qvnmat::Roughness), MaterialValue::all(0.3));
    EXPECT_EQ(clone->name, "atlas");
    EXPECT_EQ(log.warning.str(), "");
}

TEST_F(BakedMaterials, LostOriginsWarnAndShareTheUnnamedBakedMaterial)
{
    target->meshes[0]->triangleMaterials = baketest::indexValues({0, 0});
    target->meshes[1]->triangleMaterials = baketest::indexValues({0, 0});
    // Sub-mesh origins that name other material indices than the mesh uses.
    for (std::uint64_t mesh : {0u, 1u})
        source->flatteningRecord.groupBySubMesh[mesh][7] = source->materialGroups[0];
    qvn::BakeContext::ReassignmentTable table;
    context.reassignBakedMaterials({0, 1}, "atlas", -1, false, table);
    const std::string warning =
        "WARNING: Materials were lost during decimation. The resulting material will be incomplete.\n";
    // The warning is issued once per mesh, although both meshes end up on one material.
    EXPECT_EQ(log.warning.str(), warning + warning);
    EXPECT_EQ(table.at(0).at(0), 2);
    EXPECT_EQ(table.at(1).at(0), 2);
    EXPECT_EQ(target->materialGroups.size(), 3u);
    // With no origin to clone, the name "atlas" is not applied, but the baked textures are still
    // attached.
    EXPECT_EQ(targetMaterial(2)->name, "");
    EXPECT_TRUE(targetMaterial(2)->getTexture(qvnmat::BaseColor));
}

TEST_F(BakedMaterials, AlphaModesDecideWhetherOpacityStays)
{
    struct Case {
        qvnmat::AlphaMode origin;
        bool holesToAlpha;
        qvnmat::AlphaMode expected;
        bool opacity;
    };
    // A blended origin keeps its mode and its opacity with or without holes. An opaque origin
    // becomes masked when holes are written to alpha, and otherwise stays opaque and loses both
    // the opacity texture and the opacity value of 0.5.
    for (const Case& c :
         {Case{qvnmat::BLEND, false, qvnmat::BLEND, true}, Case{qvnmat::BLEND, true, qvnmat::BLEND, true},
          Case{qvnmat::OPAQUE, true, qvnmat::MASK, true}, Case{qvnmat::OPAQUE, false, qvnmat::OPAQUE, false}}) {
        SCOPED_TRACE(std::to_string(c.origin) + (c.holesToAlpha ? " with holes" : ""));
        // This second SetUp appends to the assets instead of resetting them. Index 0 still means
        // the first origin, whose alpha mode is set anew for the case, and the group to inspect is
        // taken from the table, so the growing group count does not matter.
        SetUp();
        originOfMesh(0, 0);
        origins[0]->alphaMode = c.origin;
        origins[0]->setValue(qvnmat::Opacity, MaterialValue::all(0.5));
        bake(qvnmat::Opacity);
        context.parameters.holesToAlpha = c.holesToAlpha;
        const auto replacing = reassignedOf(0);
        EXPECT_EQ(replacing->alphaMode, c.expected);
        EXPECT_EQ(bool(replacing->getTexture(qvnmat::Opacity)), c.opacity);
        EXPECT_EQ(replacing->getValue(qvnmat::Opacity) != nullptr, c.opacity);
    }
}

TEST_F(BakedMaterials, TransmissionSlotsGoWhenTheOriginDidNotTransmit)
{
    const AttributeSlot slots[] = {qvnmat::Transmission, qvnmat::Thickness, qvnmat::AttenuationDistance,
                                   qvnmat::AttenuationColor};
    for (AttributeSlot slot : slots)
        bake(slot);
    originOfMesh(0, 0);
    originOfMesh(1, 1);
    // A transmission of 0.5 on origin 1 is the only difference between the two origins. It alone
    // decides whether the four baked transmission slots survive on the clone.
    origins[1]->setValue(qvnmat::Transmission, MaterialValue::all(0.5));
    const auto plain = reassignedOf(0);
    const auto transmitting = reassignedOf(1);
    for (AttributeSlot slot : slots) {
        SCOPED_TRACE(slot);
        EXPECT_FALSE(plain->getTexture(slot));
        EXPECT_EQ(plain->getValue(slot), nullptr);
        EXPECT_TRUE(transmitting->getTexture(slot));
    }
}

TEST_F(BakedMaterials, ConstantValuesAreWrittenUnlessDefaultSaveMetallicAndRoughness)
{
    originOfMesh(0, 0);
    const MaterialValue metallic = MaterialValue::all(1.0); // the glTF default
    const MaterialValue sheen = MaterialValue::all(0.0);    // the glTF default
    const MaterialValue clearcoat = MaterialValue::all(0.4);
    // The table is keyed by the origin material and stores pointers, so the constants must outlive
    // the reassignment; here they are locals of the test.
    context.perMaterialSlotValues[qvnmat::Metallic][origins[0]] = &metallic;
    context.perMaterialSlotValues[qvnmat::SheenRoughness][origins[0]] = &sheen;
    context.perMaterialSlotValues[qvnmat::Clearcoat][origins[0]] = &clearcoat;
    // A baked slot keeps its texture rather than the constant.
    context.perMaterialSlotValues[qvnmat::BaseColor][origins[0]] = &clearcoat;
    const auto replacing = reassignedOf(0);
    // Metallic is written although 1.0 is its default, while sheen roughness at its default of 0.0
    // is left out. Clearcoat is written because 0.4 differs from its default.
    ASSERT_NE(replacing->getValue(qvnmat::Metallic), nullptr);
    EXPECT_EQ(*replacing->getValue(qvnmat::Metallic), metallic);
    EXPECT_EQ(replacing->getValue(qvnmat::SheenRoughness), nullptr);
    EXPECT_EQ(*replacing->getValue(qvnmat::Clearcoat), clearcoat);
    EXPECT_EQ(replacing->getValue(qvnmat::BaseColor), nullptr);
}

TEST_F(BakedMaterials, ATagSelectsTheIndicesOfItsSubAtlas)
{
    // The tag sits above the low 24 bits, so tagged + 1 is index 1 within the same sub-atlas.
    // Index 0 carries no tag and must be left out of the first call.
    const std::int32_t tagged = 1 << 24;
    target->meshes[0]->triangleMaterials = baketest::indexValues({0, std::uint32_t(tagged), std::uint32_t(tagged + 1)});
    originOfMesh(0, 0);
    qvn::BakeContext::ReassignmentTable table;
    context.reassignBakedMaterials({0}, "", tagged, false, table);
    std::vector<std::int32_t> keys;
    for (const auto& [k, group] : table.at(0))
        keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::int32_t>{tagged, tagged + 1}));
    // Cleared so that the count reflects the second call alone. A tag of -1 selects all three
    // indices, tagged or not.
    table.clear();
    context.reassignBakedMaterials({0}, "", -1, false, table);
    EXPECT_EQ(table.at(0).size(), 3u);
}

TEST_F(BakedMaterials, TheBakedMaterialUndoesValueScalesAndPicksItsPacking)
{
    bake(qvnmat::Emissive);
    // Texels were stored scaled by 0.25, so the material value has to be 1 / 0.25 = 4 to restore
    // the range.
    context.valueScale[qvnmat::Emissive] = 0.25;
    context.valueScale[qvnmat::Clearcoat] = 0.5; // not baked: no value
    EXPECT_EQ(*context.createBakedMaterial()->getValue(qvnmat::Emissive), MaterialValue::all(4.0));
    EXPECT_EQ(context.createBakedMaterial()->getValue(qvnmat::Clearcoat), nullptr);

    struct Case {
        std::vector<AttributeSlot> baked;
        qvnmat::TexturePacking packing;
    };
    for (const Case& c :
         {Case{{qvnmat::Occlusion, qvnmat::Metallic}, qvnmat::OcclusionRoughnessMetallic},
          Case{{qvnmat::Roughness}, qvnmat::MetallicRoughness}, Case{{qvnmat::Occlusion}, qvnmat::NoPacking}}) {
        // Clearing also removes the base colour from SetUp and the emissive texture, leaving just
        // the slots of the case. Occlusion needs a metallic or roughness partner to be packed;
        // alone it gives no packing.
        context.bakedTextures.clear();
        for (AttributeSlot slot : c.baked)
            bake(slot);
        EXPECT_EQ(context.createBakedMaterial()->packingMode, c.packing);
    }
}

TEST_F(BakedMaterials, OcclusionUpgradesThePackingOnlyOnTheSameUvSet)
{
    // Occlusion stays on UV set 1. With metallic on set 1 the packing is upgraded; with metallic
    // on set 0 one combined texture could not serve both, so the mode stays as it was.
    for (std::int32_t metallicSet : {1, 0}) {
        auto material = baketest::addMaterial(*target);
        material->packingMode = qvnmat::MetallicRoughness;
        material->setTexture(qvnmat::Occlusion, baketest::textureOf(2, 2, qvnmat::R8), 1);
        material->setTexture(qvnmat::Metallic, baketest::textureOf(2, 2, qvnmat::R8), metallicSet);
        qvn::BakeContext::upgradeToOrmPacking(*material);
        EXPECT_EQ(material->packingMode,
                  metallicSet == 1 ? qvnmat::OcclusionRoughnessMetallic : qvnmat::MetallicRoughness);
    }
}

TEST_F(BakedMaterials, DifferentListsGiveEveryMeshItsOwnMaterialWithoutOpacity)
{
    bake(qvnmat::Opacity);
    // The same meshes in another order already count as different lists, which turns off the
    // sharing of origins.
    context.targetMeshes = {1, 0};
    target->meshes[1]->triangleMaterials = baketest::indexValues({0, 1});
    target->meshes[1]->materialIndex = -1;
    qvn::BakeContext::ReassignmentTable table;
    context.applyBakedMaterials("atlas", -1, true, table);
    // Two groups from SetUp plus one per mesh. Mesh 0 gets group 2 and mesh 1 group 3, even though
    // targetMeshes now names mesh 1 first.
    ASSERT_EQ(target->materialGroups.size(), 4u);
    EXPECT_EQ(table.at(0), (std::map<std::int32_t, std::int32_t>{{0, 2}}));
    // The whole mesh is mapped under its own index of -1; its triangle indices 0 and 1 get no
    // entries. Afterwards the mesh points at group 3 and its per-triangle indices are emptied,
    // since they would otherwise still refer to the old groups.
    EXPECT_EQ(table.at(1), (std::map<std::int32_t, std::int32_t>{{-1, 3}}));
    EXPECT_EQ(target->meshes[1]->materialIndex, 3);
    EXPECT_TRUE(target->meshes[1]->triangleMaterials.empty());
    for (std::int32_t group : {2, 3}) {
        const auto material = targetMaterial(group);
        EXPECT_FALSE(material->getTexture(qvnmat::Opacity));
        EXPECT_TRUE(material->getTexture(qvnmat::BaseColor));
        EXPECT_EQ(material->name, "atlas");
        EXPECT_FALSE(material->isDoubleSided());
    }
}

} // namespace bakedmaterialtest
