#include "formats/usd/UsdMaterialNetworks.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace usd_texture_settings_test {

using qvnmat::ExportTextureType;
using qvnx::settings::ETextureFormat;
using qvnx::settings::SettingEnum;
using qvnx::settings::SettingInt;

TEST(UsdTextureSettings, WithoutOverridesEveryTypeIsAutoAndFullSize)
{
    const qvnx::settings::SUsdExport usd;
    const qvnx::ASMTextureSettings asmSettings(usd.adobeStandardMaterial);
    const qvnx::UPSTextureSettings upsSettings(usd.usdPreviewSurface);
    for (int type = 0; type < qvnmat::ExportTextureTypeCount; ++type) {
        const auto exportType = static_cast<ExportTextureType>(type);
        EXPECT_EQ(asmSettings.getTextureFormat(exportType), ETextureFormat::kAuto) << type;
        EXPECT_EQ(asmSettings.getMaxTextureResolution(exportType), 16384) << type;
        EXPECT_EQ(upsSettings.getTextureFormat(exportType), ETextureFormat::kAuto) << type;
        EXPECT_EQ(upsSettings.getMaxTextureResolution(exportType), 16384) << type;
    }
}

// One configured key of the Adobe section and the export type it must reach; every other
// type keeps the section's defaults.
struct AsmKeyCase {
    std::string key;
    ExportTextureType type;
    std::function<void(qvnx::settings::SAdobeStandardMaterial&)> configure;
};

TEST(UsdTextureSettings, AdobeKeysReachTheirExportTypesOnly)
{
    const auto png = SettingEnum<ETextureFormat>(ETextureFormat::kPng);
    const auto limit = SettingInt(300);
    const std::vector<AsmKeyCase> cases = {
        {"specularLevel", qvnmat::ExportSpecularValue,
         [&](auto& s) { s.textureFormat.specularLevel = png, s.maxTextureResolution.specularLevel = limit; }},
        {"specularEdgeColor", qvnmat::ExportSpecularColor,
         [&](auto& s) { s.textureFormat.specularEdgeColor = png, s.maxTextureResolution.specularEdgeColor = limit; }},
        {"height", qvnmat::ExportDisplacement,
         [&](auto& s) { s.textureFormat.height = png, s.maxTextureResolution.height = limit; }},
        {"translucency", qvnmat::ExportTransmission,
         [&](auto& s) { s.textureFormat.translucency = png, s.maxTextureResolution.translucency = limit; }},
        {"coatOpacity", qvnmat::ExportClearcoat,
         [&](auto& s) { s.textureFormat.coatOpacity = png, s.maxTextureResolution.coatOpacity = limit; }},
        {"absorptionColor", qvnmat::ExportAttenuationColor,
         [&](auto& s) { s.textureFormat.absorptionColor = png, s.maxTextureResolution.absorptionColor = limit; }},
        {"volumeThickness", qvnmat::ExportThickness,
         [&](auto& s) { s.textureFormat.volumeThickness = png, s.maxTextureResolution.volumeThickness = limit; }},
        {"scatteringDistanceScale", qvnmat::ExportScatteringDistance,
         [&](auto& s) {
             s.textureFormat.scatteringDistanceScale = png, s.maxTextureResolution.scatteringDistanceScale = limit;
         }},
        {"ambientOcclusion", qvnmat::ExportOcclusion,
         [&](auto& s) { s.textureFormat.ambientOcclusion = png, s.maxTextureResolution.ambientOcclusion = limit; }},
        {"baseColor", qvnmat::ExportBaseColor,
         [&](auto& s) { s.textureFormat.baseColor = png, s.maxTextureResolution.baseColor = limit; }},
        {"coatSpecularLevel", qvnmat::ExportClearcoatSpecularLevel,
         [&](auto& s) { s.textureFormat.coatSpecularLevel = png, s.maxTextureResolution.coatSpecularLevel = limit; }},
    };
    for (const AsmKeyCase& c : cases) {
        qvnx::settings::SAdobeStandardMaterial section;
        c.configure(section);
        const qvnx::ASMTextureSettings settings(section);
        for (int type = 0; type < qvnmat::ExportTextureTypeCount; ++type) {
            const auto exportType = static_cast<ExportTextureType>(type);
            const bool own = exportType == c.type;
            EXPECT_EQ(settings.getTextureFormat(exportType), own ? ETextureFormat::kPng : ETextureFormat::kAuto)
                << c.key << " type " << type;
            EXPECT_EQ(settings.getMaxTextureResolution(exportType), own ? 300 : 16384) << c.key << " type " << type;
        }
    }
}

TEST(UsdTextureSettings, AdobeTypeLimitBeatsTheDefaultLimit)
{
    qvnx::settings::SAdobeStandardMaterial section;
    section.maxTextureResolution.default_.value = 2048;
    section.maxTextureResolution.normal = SettingInt(1024);
    const qvnx::ASMTextureSettings settings(section);
    EXPECT_EQ(settings.getMaxTextureResolution(qvnmat::ExportNormal), 1024);
    EXPECT_EQ(settings.getMaxTextureResolution(qvnmat::ExportBaseColor), 2048);
    EXPECT_EQ(settings.getMaxTextureResolution(qvnmat::ExportClearcoatNormal), 2048);
}

// The packed metallic-roughness types take the metallic limit, else the roughness limit,
// else the default; their format is always the default format.
TEST(UsdTextureSettings, PreviewSurfacePackedTypesFollowMetallicThenRoughness)
{
    struct Case {
        std::optional<int> metallic;
        std::optional<int> roughness;
        int packed;
    };
    for (const Case& c : {Case{512, std::nullopt, 512}, Case{std::nullopt, 256, 256}, Case{512, 256, 512},
                          Case{std::nullopt, std::nullopt, 4096}, Case{0, 256, 0}}) {
        qvnx::settings::SUsdPreviewSurface section;
        section.maxTextureResolution.default_.value = 4096;
        if (c.metallic)
            section.maxTextureResolution.metallic = SettingInt(*c.metallic);
        if (c.roughness)
            section.maxTextureResolution.roughness = SettingInt(*c.roughness);
        const qvnx::UPSTextureSettings settings(section);
        EXPECT_EQ(settings.getMaxTextureResolution(qvnmat::ExportMetallicRoughness), c.packed);
        EXPECT_EQ(settings.getMaxTextureResolution(qvnmat::ExportOcclusionRoughnessMetallic), c.packed);
        EXPECT_EQ(settings.getMaxTextureResolution(qvnmat::ExportMetallic), c.metallic.value_or(4096));
        EXPECT_EQ(settings.getMaxTextureResolution(qvnmat::ExportRoughness), c.roughness.value_or(4096));
        EXPECT_EQ(settings.getMaxTextureResolution(qvnmat::ExportOcclusion), 4096);
    }
}

TEST(UsdTextureSettings, PreviewSurfaceFormatKeysAndPackedDefaultFormat)
{
    qvnx::settings::SUsdPreviewSurface section;
    section.textureFormat.default_.value = ETextureFormat::kWebp;
    section.textureFormat.metallic = SettingEnum<ETextureFormat>(ETextureFormat::kPng);
    section.textureFormat.roughness = SettingEnum<ETextureFormat>(ETextureFormat::kJpg);
    section.textureFormat.diffuseColor = SettingEnum<ETextureFormat>(ETextureFormat::kKtxBasisUastc);
    section.textureFormat.emissiveColor = SettingEnum<ETextureFormat>(ETextureFormat::kPng8);
    section.textureFormat.clearcoatRoughness = SettingEnum<ETextureFormat>(ETextureFormat::kKtxBasisEtc1s);
    const qvnx::UPSTextureSettings settings(section);
    EXPECT_EQ(settings.getTextureFormat(qvnmat::ExportMetallic), ETextureFormat::kPng);
    EXPECT_EQ(settings.getTextureFormat(qvnmat::ExportRoughness), ETextureFormat::kJpg);
    EXPECT_EQ(settings.getTextureFormat(qvnmat::ExportBaseColor), ETextureFormat::kKtxBasisUastc);
    EXPECT_EQ(settings.getTextureFormat(qvnmat::ExportEmissive), ETextureFormat::kPng8);
    EXPECT_EQ(settings.getTextureFormat(qvnmat::ExportClearcoatRoughness), ETextureFormat::kKtxBasisEtc1s);
    EXPECT_EQ(settings.getTextureFormat(qvnmat::ExportClearcoat), ETextureFormat::kWebp);
    EXPECT_EQ(settings.getTextureFormat(qvnmat::ExportMetallicRoughness), ETextureFormat::kWebp);
    EXPECT_EQ(settings.getTextureFormat(qvnmat::ExportOcclusionRoughnessMetallic), ETextureFormat::kWebp);
    // Types outside the table take the default entries.
    EXPECT_EQ(settings.getTextureFormat(qvnmat::ExportEmissiveValue), ETextureFormat::kWebp);
    EXPECT_EQ(settings.getTextureFormat(qvnmat::ExportDiffuse), ETextureFormat::kWebp);
    EXPECT_EQ(settings.getTextureFormat(qvnmat::ExportClearcoatPacked), ETextureFormat::kWebp);
}

} // namespace usd_texture_settings_test
