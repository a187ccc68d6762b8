/*
 * Builds small assets in memory, flattens them into the material table and the mesh view and
 * instance lists a renderer reads, and checks the results entry by entry. The material tests fill
 * groups through activeOf, call buildRenderMaterialTable, then index slotEntries first by list and
 * then by group, so the list constants must agree with the order that function uses. The instance
 * tests hang nodes under rootNode, call collectRenderInstances, and recognise each mesh by its
 * buffer address and each placement by its x translation.
 */
#include "asset/RenderInputs.h"
#include "asset/Asset.h"

#include "AssetOpsFixtures.h"
#include "SceneTestSupport.h"

#include <gtest/gtest.h>

namespace {

using assetops_test::activeOf;
using assetops_test::groupOf;
using assetops_test::meshOf;
using qvnmat::MaterialValue;
using qvnx::Asset;
using qvnx::Node;
using qvnx::RenderMaterialTable;

// List positions in the table.
constexpr std::size_t kBaseColorList = 0;
constexpr std::size_t kNormalList = 1;
constexpr std::size_t kEmissiveList = 2;
constexpr std::size_t kOpacityList = 3;
constexpr std::size_t kClearcoatList = 7;
constexpr std::size_t kTransmissionList = 10;
constexpr std::size_t kSheenColorList = 14;

// An asset of n glTF material groups.
Asset assetWithGroups(std::size_t n)
{
    Asset asset;
    // Clearing first makes the count exactly n and lets group i sit at index i, whatever a new
    // Asset starts with.
    asset.materialGroups.clear();
    for (std::size_t i = 0; i < n; ++i)
        asset.materialGroups.push_back(groupOf(qvnmat::GLTFKind));
    return asset;
}

// Each call makes a separate texture. Its width of 4 serves as a marker in the tests: an entry
// without a texture reads width 0.
std::shared_ptr<qvnmat::Texture> texture() { return qvnmat::makeTexture(4, 2, qvnmat::RGB8); }

void expectValue(const MaterialValue& actual, const MaterialValue& expected, const char* what)
{
    for (std::size_t k = 0; k < 4; ++k)
        EXPECT_DOUBLE_EQ(actual[k], expected[k]) << what << " component " << k;
}

TEST(RenderMaterialTable, NormalListFallsBackToObjectSpace)
{
    // With no normal texture in either group the normal list stays empty, yet objectSpaceNormals
    // is 1, so that flag alone does not show that normal maps exist.
    Asset plain = assetWithGroups(2);
    RenderMaterialTable table;
    plain.buildRenderMaterialTable(table);
    EXPECT_TRUE(table.slotEntries[kNormalList].empty());
    EXPECT_EQ(table.objectSpaceNormals, 1);
    EXPECT_EQ(table.slotEntries[kBaseColorList].size(), 2u);
    EXPECT_EQ(table.reservedCount, 0);

    // Only group 1 has the texture, but the list still gets two entries, which keeps the group
    // index usable as the entry index.
    Asset objectSpace = assetWithGroups(2);
    activeOf(objectSpace, 1).setTexture(qvnmat::OSNormal, texture());
    RenderMaterialTable osTable;
    objectSpace.buildRenderMaterialTable(osTable);
    ASSERT_EQ(osTable.slotEntries[kNormalList].size(), 2u);
    EXPECT_EQ(osTable.objectSpaceNormals, 1);
    EXPECT_EQ(osTable.slotEntries[kNormalList].at(1)->image.width, 4u);

    // One tangent-space map in any group switches the whole list to TSNormal. Group 1's
    // object-space map is then left out, and its entry has an image of width 0.
    Asset tangentSpace = assetWithGroups(2);
    activeOf(tangentSpace, 0).setTexture(qvnmat::TSNormal, texture());
    activeOf(tangentSpace, 1).setTexture(qvnmat::OSNormal, texture());
    RenderMaterialTable tsTable;
    tangentSpace.buildRenderMaterialTable(tsTable);
    ASSERT_EQ(tsTable.slotEntries[kNormalList].size(), 2u);
    EXPECT_EQ(tsTable.objectSpaceNormals, 0);
    EXPECT_EQ(tsTable.slotEntries[kNormalList].at(1)->image.width, 0u); // its TSNormal slot is empty
}

TEST(RenderMaterialTable, ListsHoldOneEntryPerGroupWhenSomeMaterialHasTheSlot)
{
    Asset asset = assetWithGroups(3);
    // Groups 1 and 2 each get one different property, so the checks can tell a value in its own
    // group from one that leaked into a neighbour.
    activeOf(asset, 1).setValue(qvnmat::Clearcoat, MaterialValue::all(0.7));
    activeOf(asset, 2).setDoubleSided(true);
    RenderMaterialTable table;
    asset.buildRenderMaterialTable(table);

    const auto& clearcoat = table.slotEntries[kClearcoatList];
    ASSERT_EQ(clearcoat.size(), 3u);
    // Groups that lack the slot are filled with the material's own default, read here from group 0
    // instead of being written out as a number.
    const MaterialValue byDefault = activeOf(asset, 0).defaultValue(qvnmat::Clearcoat);
    expectValue(clearcoat.at(0)->value, byDefault, "group 0");
    expectValue(clearcoat.at(1)->value, MaterialValue::all(0.7), "group 1");
    expectValue(clearcoat.at(2)->value, byDefault, "group 2");
    EXPECT_TRUE(table.slotEntries[kSheenColorList].empty());
    EXPECT_EQ(table.slotEntries[kBaseColorList].size(), 3u);

    ASSERT_EQ(table.doubleSided.size(), 3u);
    EXPECT_FALSE(table.doubleSided.at(0)->doubleSided);
    EXPECT_TRUE(table.doubleSided.at(2)->doubleSided);
    EXPECT_EQ(table.doubleSided.at(2)->reserved, 0);

    EXPECT_TRUE(asset.anyMaterialHasSlot(qvnmat::Clearcoat));
    EXPECT_FALSE(asset.anyMaterialHasSlot(qvnmat::SheenColor));
}

TEST(RenderMaterialTable, PerSlotAdjustments)
{
    // 0: OPAQUE, 1: BLEND and unlit, 2: MASK with cutoff 0.5 and an unlit value of 0.
    Asset asset = assetWithGroups(3);
    // All three groups get the same alpha and opacity of 0.5, so any difference in the output
    // comes from the alpha mode.
    for (std::size_t i = 0; i < 3; ++i) {
        activeOf(asset, i).setValue(qvnmat::BaseColor, MaterialValue(0.2, 0.3, 0.4, 0.5));
        activeOf(asset, i).setValue(qvnmat::Opacity, MaterialValue::all(0.5));
    }
    activeOf(asset, 1).alphaMode = qvnmat::BLEND;
    activeOf(asset, 1).setValue(qvnmat::Unlit, MaterialValue::all(1.0));
    activeOf(asset, 2).alphaMode = qvnmat::MASK;
    activeOf(asset, 2).alphaCutoff = 0.5;
    // A stored Unlit value of 0 must still read as lit: the value decides, not the mere presence
    // of the slot.
    activeOf(asset, 2).setValue(qvnmat::Unlit, MaterialValue::all(0.0));
    activeOf(asset, 0).setValue(qvnmat::Emissive, MaterialValue(1, 1, 1, 1));
    // Group 1 sets a strength but no emissive colour; the strength must still reach the fourth
    // component of its emissive entry.
    activeOf(asset, 1).setValue(qvnmat::EmissiveStrength, MaterialValue::all(3.0));
    activeOf(asset, 1).setValue(qvnmat::Transmission, MaterialValue::all(0.3));
    RenderMaterialTable table;
    asset.buildRenderMaterialTable(table);

    const auto& baseColor = table.slotEntries[kBaseColorList];
    // The fourth component carries alpha. OPAQUE replaces the stored 0.5 with -1, while BLEND
    // keeps it.
    EXPECT_EQ(baseColor.at(0)->value[3], -1.0);
    EXPECT_EQ(baseColor.at(1)->value[3], 0.5);
    EXPECT_FALSE(baseColor.at(0)->unlit);
    EXPECT_TRUE(baseColor.at(1)->unlit);
    EXPECT_FALSE(baseColor.at(2)->unlit);

    const auto& opacity = table.slotEntries[kOpacityList];
    ASSERT_EQ(opacity.size(), 3u);
    // alphaState is -1 for OPAQUE and 0 for both BLEND and MASK, so those two differ only in the
    // cutoff: -1 for BLEND, and the material's 0.5 for MASK.
    EXPECT_EQ(opacity.at(0)->alphaState, -1);
    EXPECT_EQ(opacity.at(0)->alphaCutoff, -1.0);
    EXPECT_EQ(opacity.at(1)->alphaState, 0);
    EXPECT_EQ(opacity.at(1)->alphaCutoff, -1.0);
    EXPECT_EQ(opacity.at(2)->alphaState, 0);
    EXPECT_EQ(opacity.at(2)->alphaCutoff, 0.5);

    const auto& emissive = table.slotEntries[kEmissiveList];
    ASSERT_EQ(emissive.size(), 3u);
    EXPECT_EQ(emissive.at(0)->value[3], 1.0);
    EXPECT_EQ(emissive.at(1)->value[3], 3.0);

    // A transmission that defaults to 0 is marked -1; a stored one stays.
    const auto& transmission = table.slotEntries[kTransmissionList];
    ASSERT_EQ(transmission.size(), 3u);
    // The -1 expected next depends on this default being 0, so the test stops here if the default
    // changes.
    ASSERT_EQ(activeOf(asset, 0).defaultValue(qvnmat::Transmission)[0], 0.0);
    EXPECT_EQ(transmission.at(0)->value[0], -1.0);
    EXPECT_EQ(transmission.at(1)->value[0], 0.3);

    // No texture was set in this asset, so every entry in every list must have null pixels. Empty
    // lists simply run no inner iterations.
    for (std::size_t list = 0; list < qvnx::kRenderSlotListCount; ++list)
        for (std::size_t i = 0; i < table.slotEntries[list].size(); ++i) {
            EXPECT_FALSE(table.slotEntries[list].at(i)->flag);
            EXPECT_EQ(table.slotEntries[list].at(i)->image.data, nullptr);
        }
}

TEST(RenderMaterialTable, TexturedEntries)
{
    Asset asset = assetWithGroups(2);
    const auto normalMap = texture();
    normalMap->sampler.wrapS = qvnmat::TextureSampler::kClampToEdge;
    normalMap->sampler.minFilter = qvnmat::TextureSampler::kNearest;
    qvnmat::TextureTransform transform;
    transform.offset = {0.25, 0.5};
    transform.scale = {2.0, 3.0};
    transform.texCoordOverride = 1;
    activeOf(asset, 0).setTexture(qvnmat::TSNormal, normalMap, 0, transform);
    activeOf(asset, 0).setNormalScale(qvnmat::TSNormal, 0.8);
    activeOf(asset, 1).setValue(qvnmat::TSNormal, MaterialValue(0.5, 0.5, 1, 1));
    // Both groups store the scale 0.8, but only group 0 has a texture. The scale is passed on for
    // the textured entry, and the untextured one reads 1.0.
    activeOf(asset, 1).setNormalScale(qvnmat::TSNormal, 0.8);
    RenderMaterialTable table;
    asset.buildRenderMaterialTable(table);

    const auto& normals = table.slotEntries[kNormalList];
    ASSERT_EQ(normals.size(), 2u);
    const qvnx::RenderSlotEntry& textured = *normals.at(0);
    EXPECT_EQ(textured.normalScale, 0.8);
    EXPECT_EQ(normals.at(1)->normalScale, 1.0);
    // The UV set comes from texCoordOverride in the transform.
    EXPECT_EQ(textured.uvSet, 1);
    expectValue(textured.value, activeOf(asset, 0).defaultFactorWhenTextured(qvnmat::TSNormal), "textured factor");

    // The instance's UV matrix and sampling codes, over the texture image's own pixels.
    qvnmat::Image expected;
    // Applying the instance's transform and sampler to a blank Image gives the expected matrix
    // without repeating the matrix arithmetic in the test.
    const auto instance = activeOf(asset, 0).getTextureInstance(qvnmat::TSNormal);
    instance->applyTransform(expected);
    instance->applySampler(expected);
    EXPECT_EQ(textured.image.uvMatrix, expected.uvMatrix);
    // Clamp-to-edge on S gives code 1 and nearest filtering gives 0. wrapT was never set and reads
    // 0, which shows the two wrap directions are handled separately.
    EXPECT_EQ(textured.image.wrapS, 1);
    EXPECT_EQ(textured.image.wrapT, 0);
    EXPECT_EQ(textured.image.minFilter, 0);
    EXPECT_EQ(textured.image.width, 4u);
    EXPECT_EQ(textured.image.height, 2u);
    EXPECT_EQ(textured.image.pixelType, qvnmat::RGB8);
    ASSERT_NE(textured.image.data, nullptr);
    // Equal addresses prove that the entry shares the texture's pixels and does not copy them.
    EXPECT_EQ(textured.image.data.get(), normalMap->image->heldImage().data.get());
    // The texture image's own record keeps its identity matrix.
    EXPECT_EQ(normalMap->image->heldImage().uvMatrix, qvnmat::Image().uvMatrix);
}

// Meshes 0..n-1 (one triangle each, UV set count 1 + index).
Asset assetWithMeshes(std::size_t n)
{
    Asset asset;
    for (std::size_t m = 0; m < n; ++m) {
        asset.meshes.push_back(meshOf({0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2}));
        for (std::size_t k = 0; k < m; ++k)
            asset.meshes.back()->addUvSet();
        // The material index equals the mesh index, so a view's materialIndex tells which mesh it
        // came from.
        asset.meshes.back()->setMaterial(std::int32_t(m));
    }
    return asset;
}

// A mesh of -1 makes a node that only moves its children. The x offset ends up in element 12 of
// the world matrix, where the tests read it to identify a placement.
Node placing(std::int32_t mesh, double x)
{
    Node node = qvnx::test::trsNode(Eigen::Vector3d(x, 0, 0), Eigen::Quaterniond::Identity(), Eigen::Vector3d::Ones());
    node.mesh = mesh;
    return node;
}

TEST(RenderInstances, ViewsAndPlacements)
{
    // Meshes 0 and 1 placed, mesh 1 twice (once below a translated parent), mesh 2 unplaced.
    Asset asset = assetWithMeshes(3);
    Node parent = placing(-1, 10);
    parent.children.push_back(placing(1, 1));
    asset.rootNode.children = {placing(1, 2), placing(0, 3), parent};

    qvnx::RecordVector352 views;
    qvnx::RecordVector136 instances;
    // The empty selection takes every mesh, placed or not, and -1 asks for no particular UV set.
    asset.collectRenderInstances(views, instances, {}, -1);
    ASSERT_EQ(views.size(), 3u);
    for (std::size_t v = 0; v < 3; ++v) {
        // The view points at the asset's own buffer, so the asset must outlive the views and its
        // meshes must not be replaced while they are in use.
        EXPECT_EQ(views.at(v)->positions, asset.meshes[v]->positions.get());
        EXPECT_EQ(views.at(v)->materialIndex, std::int32_t(v));
        EXPECT_EQ(views.at(v)->instanceCageDistance, -1.0);
        EXPECT_EQ(views.at(v)->distanceScale, 1.0);
    }
    ASSERT_EQ(instances.size(), 3u); // pre-order
    // Instances follow the order of the nodes, not of the meshes: x = 2, then 3, then 10 + 1 = 11
    // for the nested child. The parent has no mesh and adds no instance.
    EXPECT_EQ(instances.at(0)->meshIndex, 1);
    EXPECT_EQ(instances.at(0)->world[12], 2.0);
    EXPECT_EQ(instances.at(1)->meshIndex, 0);
    EXPECT_EQ(instances.at(2)->meshIndex, 1);
    EXPECT_EQ(instances.at(2)->world[12], 11.0);

    // A fresh view before filling.
    const qvnx::MeshAttributeView fresh;
    EXPECT_EQ(fresh.instanceCageDistance, -1.0);
    EXPECT_EQ(fresh.distanceScale, 1.0);
    EXPECT_EQ(fresh.materialIndex, -1);
}

TEST(RenderInstances, ChosenMeshesAreRenumbered)
{
    Asset asset = assetWithMeshes(6);
    asset.rootNode.children = {placing(5, 1), placing(0, 2), placing(2, 3), placing(5, 4)};
    qvnx::RecordVector352 views;
    qvnx::RecordVector136 instances;
    // Meshes 2 and 5 become views 0 and 1. The four nodes name meshes 5, 0, 2 and 5: the one for
    // mesh 0 is dropped, and the others get the new indices 1, 0 and 1.
    asset.collectRenderInstances(views, instances, {2, 5, 9}, -1); // 9 names no mesh
    ASSERT_EQ(views.size(), 2u);
    EXPECT_EQ(views.at(0)->positions, asset.meshes[2]->positions.get());
    EXPECT_EQ(views.at(1)->positions, asset.meshes[5]->positions.get());
    ASSERT_EQ(instances.size(), 3u);
    EXPECT_EQ(instances.at(0)->meshIndex, 1);
    EXPECT_EQ(instances.at(1)->meshIndex, 0);
    EXPECT_EQ(instances.at(2)->meshIndex, 1);
    EXPECT_EQ(instances.at(2)->world[12], 4.0);
}

TEST(RenderInstances, UvSetChoice)
{
    Asset asset = assetWithMeshes(10); // mesh 9 has ten UV sets
    qvnx::RecordVector352 all;
    qvnx::RecordVector136 instances;
    asset.collectRenderInstances(all, instances, {1, 9}, -1);
    ASSERT_EQ(all.size(), 2u);
    // Mesh 1 has two UV sets, so entries 0 and 1 are filled and entry 2 stays null.
    EXPECT_NE(all.at(0)->uvSets[1].values, nullptr);
    EXPECT_EQ(all.at(0)->uvSets[2].values, nullptr);
    for (std::size_t k = 0; k < 8; ++k)
        EXPECT_EQ(all.at(1)->uvSets[k].values, &asset.meshes[9]->uvSets[k]);

    qvnx::RecordVector352 one;
    // Asking for set 8 puts it in entry 0 of the view and leaves entry 1 null. This reaches a set
    // beyond the eight entries checked above.
    asset.collectRenderInstances(one, instances, {9}, 8);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one.at(0)->uvSets[0].values, &asset.meshes[9]->uvSets[8]);
    EXPECT_EQ(one.at(0)->uvSets[0].indices, &asset.meshes[9]->uvIndexSets[8]);
    EXPECT_EQ(one.at(0)->uvSets[1].values, nullptr);
    // This asset has no child nodes, so views are produced without a single instance.
    EXPECT_TRUE(instances.empty());
}

} // namespace
