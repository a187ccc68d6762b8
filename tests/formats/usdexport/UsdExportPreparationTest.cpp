#include "material/Texture.h"
#include "material/TextureImage.h"
#include "tests/formats/usdexport/UsdExportTestSupport.h"

namespace usd_export_test {
namespace {

std::shared_ptr<qvnmat::Texture> smallTexture()
{
    return qvnmat::makeTextureFromImage(
        std::make_shared<qvnmat::TextureImage>(2, 2, qvnmat::PixelType::RGBA8, qvnmat::TextureImage::kTypeMask));
}

// A mesh with n UV sets (each one value per point, indexed like the positions).
std::shared_ptr<qvnx::Mesh> meshWithUvSets(std::size_t n)
{
    std::shared_ptr<qvnx::Mesh> mesh = triangleMesh();
    for (std::size_t set = 0; set < n; ++set) {
        for (int k = 0; k < 6; ++k)
            mesh->getOrAddUvSet(set).pushBack(0.1 * k);
        for (const std::uint32_t index : mesh->positionIndices)
            mesh->getOrAddUvIndexSet(set).pushBack(index);
    }
    return mesh;
}

class UsdArkitRestriction : public UsdExportFixture {
protected:
    std::shared_ptr<qvnmat::SlotMaterial> material() { return qvnmat::activeSlotMaterial(asset.materialGroups[0]); }
    qvnx::Asset asset;
};

TEST_F(UsdArkitRestriction, TexturesBeyondTheSecondSetAreRemovedWithTheirSet)
{
    asset.meshes = {meshWithUvSets(3)};
    asset.materialGroups = {namedGroup("Mat")};
    material()->setTexture(qvnmat::Emissive, smallTexture(), 2);
    material()->setTexture(qvnmat::Occlusion, smallTexture(), 3);
    material()->setTexture(qvnmat::BaseColor, smallTexture(), 1);
    material()->setTexture(qvnmat::Metallic, smallTexture(), 0);
    asset.restrictUvSetsForArkit();
    EXPECT_EQ(log.warnings.str(), "WARNING: The asset you are exporting contains more than 2 UV set. Only the first "
                                  "UV set will be exported\n");
    EXPECT_FALSE(material()->getTexture(qvnmat::Emissive));
    EXPECT_FALSE(material()->getTexture(qvnmat::Occlusion));
    EXPECT_TRUE(material()->getTexture(qvnmat::BaseColor));
    EXPECT_EQ(asset.meshes[0]->getNumUvSets(), 2u);
}

TEST_F(UsdArkitRestriction, MetallicRoughnessAndOcclusionShareOneSet)
{
    asset.meshes = {meshWithUvSets(2)};
    asset.materialGroups = {namedGroup("Mat")};
    material()->setTexture(qvnmat::Metallic, smallTexture(), 1);
    material()->setTexture(qvnmat::Roughness, smallTexture(), 0);
    material()->setTexture(qvnmat::Occlusion, smallTexture(), 1);
    asset.restrictUvSetsForArkit();
    EXPECT_TRUE(log.warnings.str().empty());
    EXPECT_FALSE(material()->getTexture(qvnmat::Metallic));
    EXPECT_TRUE(material()->getTexture(qvnmat::Roughness));
    EXPECT_FALSE(material()->getTexture(qvnmat::Occlusion));
}

// Only the arkit profile restricts the UV sets of an export.
TEST_F(UsdArkitRestriction, OtherProfilesKeepEveryUvSet)
{
    for (const auto profile : {qvnx::settings::EUsdProfile::kGeneric, qvnx::settings::EUsdProfile::kArkit}) {
        qvnx::Asset exported;
        exported.meshes = {meshWithUvSets(3)};
        exported.materialGroups = {namedGroup("Mat")};
        const auto material = qvnmat::activeSlotMaterial(exported.materialGroups[0]);
        for (std::int32_t set = 0; set < 3; ++set)
            material->setTexture(set == 0   ? qvnmat::BaseColor
                                 : set == 1 ? qvnmat::Occlusion
                                            : qvnmat::Emissive,
                                 smallTexture(), set);
        addTopLevelNode(exported, "Tri", 0);
        const std::shared_ptr<qvnusd::Stage> stage = exportAndOpen(exported, usdEntry("usda", profile));
        ASSERT_TRUE(stage);
        const bool arkit = profile == qvnx::settings::EUsdProfile::kArkit;
        EXPECT_EQ(stage->primAtPath(qvnusd::Path("/root/Tri/mesh_0")).attribute("primvars:st_2").isValid(), !arkit);
    }
}

TEST(UsdMaterialDistances, FollowTheStageUnits)
{
    qvnx::Asset asset;
    asset.materialGroups = {namedGroup("Glass")};
    const auto material = qvnmat::activeSlotMaterial(asset.materialGroups[0]);
    material->setValue(qvnmat::AttenuationDistance, qvnmat::MaterialValue(0.5, 0, 0, 0));
    asset.scaleMaterialDistances(1.0);
    EXPECT_EQ(material->getValue(qvnmat::AttenuationDistance)->components[0], 0.5);
    asset.scaleMaterialDistances(0.01);
    EXPECT_DOUBLE_EQ(material->getValue(qvnmat::AttenuationDistance)->components[0], 50.0);
}

} // namespace
} // namespace usd_export_test
