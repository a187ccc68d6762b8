#include "tests/formats/usdexport/UsdTexturedExportSupport.h"

#include <cmath>

namespace usd_export_test {
namespace {

using qvnx::settings::EUsdProfile;

// Material "Textured": base colour, opacity, metallic, roughness and normal textures, with
// factors on the base colour, metallic and roughness, blended. Material "Plain": values only,
// metallic 1 (which reads back as dielectric unless it is written as a value) and an opacity
// value.
void makeMaterialAsset(qvnx::Asset& asset)
{
    const std::shared_ptr<qvnmat::GLTFMaterial> textured = addMaterial(asset, "Textured");
    textured->setTexture(qvnmat::BaseColor, solidTexture({200, 100, 50}));
    textured->setValue(qvnmat::BaseColor, qvnmat::MaterialValue(0.5, 0.5, 0.5, 1));
    textured->setTexture(qvnmat::Opacity, solidTexture({128}));
    textured->setTexture(qvnmat::Metallic, solidTexture({40}));
    textured->setValue(qvnmat::Metallic, qvnmat::MaterialValue::all(0.5));
    textured->setTexture(qvnmat::Roughness, solidTexture({120}));
    textured->setValue(qvnmat::Roughness, qvnmat::MaterialValue::all(0.25));
    textured->setTexture(qvnmat::TSNormal, solidTexture({128, 128, 255}));
    textured->alphaMode = qvnmat::BLEND;

    const std::shared_ptr<qvnmat::GLTFMaterial> plain = addMaterial(asset, "Plain");
    plain->setValue(qvnmat::BaseColor, qvnmat::MaterialValue(0.2, 0.4, 0.6, 1));
    plain->setValue(qvnmat::Metallic, qvnmat::MaterialValue::all(1));
    plain->setValue(qvnmat::Roughness, qvnmat::MaterialValue::all(0.3));
    plain->setValue(qvnmat::Opacity, qvnmat::MaterialValue::all(0.5));
    plain->alphaMode = qvnmat::BLEND;
    addTrianglePerMaterial(asset);
}

double slotValue(const qvnmat::SlotMaterial& material, qvnmat::AttributeSlot slot, std::size_t component = 0)
{
    const qvnmat::MaterialValue* value = material.getValue(slot);
    return value ? value->components[component] : std::nan("");
}

// The first texel of a slot's texture as the importer decodes it.
std::vector<int> firstTexel(const qvnmat::SlotMaterial& material, qvnmat::AttributeSlot slot)
{
    const std::shared_ptr<qvnmat::Texture> texture = material.getTexture(slot);
    if (!texture || !texture->image)
        return {};
    qvnmat::Image& image = texture->image->getImage();
    if (!image.data)
        return {};
    const int channels = texture->image->getChannelCount();
    return std::vector<int>(image.data.get(), image.data.get() + channels);
}

class UsdMaterialRoundTrip : public UsdTexturedExportFixture {};

// Textures and values come back through the importer for both profiles, as text layer and as
// package; the arkit export packs metallic and roughness into one image, generic does not.
TEST_F(UsdMaterialRoundTrip, TexturesAndValuesComeBack)
{
    struct Case {
        const char* name;
        EUsdProfile profile;
        const char* file;
        qvnmat::TexturePacking packing;
    };
    const Case cases[] = {
        {"arkit usda", EUsdProfile::kArkit, "arkit.usda", qvnmat::MetallicRoughness},
        {"arkit usdz", EUsdProfile::kArkit, "arkit.usdz", qvnmat::MetallicRoughness},
        {"generic usda", EUsdProfile::kGeneric, "generic.usda", qvnmat::NoPacking},
        {"generic usdz", EUsdProfile::kGeneric, "generic.usdz", qvnmat::NoPacking},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::unique_ptr<qvnx::Asset> owned = assetWithoutMaterials();
        qvnx::Asset& asset = *owned;
        makeMaterialAsset(asset);
        const std::string format = std::filesystem::path(c.file).extension().string().substr(1);
        ASSERT_TRUE(exportWithNetworks(asset, c.file, usdEntry(format, c.profile))) << log.errors.str();
        const std::unique_ptr<qvnx::Asset> back = importBack(c.file);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->materialGroups.size(), 2u);

        const std::shared_ptr<qvnmat::SlotMaterial> textured = materialNamed(*back, "Textured");
        ASSERT_TRUE(textured);
        for (const qvnmat::AttributeSlot slot :
             {qvnmat::BaseColor, qvnmat::Opacity, qvnmat::Metallic, qvnmat::Roughness, qvnmat::TSNormal})
            EXPECT_TRUE(textured->getTexture(slot)) << "slot " << slot;
        EXPECT_EQ(textured->packingMode, c.packing);
        EXPECT_EQ(textured->alphaMode, qvnmat::BLEND);
        EXPECT_NEAR(slotValue(*textured, qvnmat::BaseColor, 0), 0.5, 1e-6);
        EXPECT_NEAR(slotValue(*textured, qvnmat::Metallic), 0.5, 1e-6);
        EXPECT_NEAR(slotValue(*textured, qvnmat::Roughness), 0.25, 1e-6);
        const std::vector<int> color = firstTexel(*textured, qvnmat::BaseColor);
        ASSERT_GE(color.size(), 3u);
        EXPECT_NEAR(color[0], 200, 3);
        EXPECT_NEAR(color[1], 100, 3);
        EXPECT_NEAR(color[2], 50, 3);

        const std::shared_ptr<qvnmat::SlotMaterial> plain = materialNamed(*back, "Plain");
        ASSERT_TRUE(plain);
        EXPECT_FALSE(plain->getTexture(qvnmat::BaseColor));
        EXPECT_NEAR(slotValue(*plain, qvnmat::BaseColor, 0), 0.2, 1e-6);
        EXPECT_NEAR(slotValue(*plain, qvnmat::BaseColor, 2), 0.6, 1e-6);
        EXPECT_NEAR(slotValue(*plain, qvnmat::Metallic), 1.0, 1e-6);
        EXPECT_NEAR(slotValue(*plain, qvnmat::Roughness), 0.3, 1e-6);
        EXPECT_NEAR(slotValue(*plain, qvnmat::Opacity), 0.5, 1e-6);
        EXPECT_EQ(plain->alphaMode, qvnmat::BLEND);
    }
}

} // namespace
} // namespace usd_export_test
