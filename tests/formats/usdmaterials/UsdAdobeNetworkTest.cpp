#include "tests/formats/usdmaterials/UsdNetworkTestSupport.h"

#include "formats/usd/UsdMaterialNetworks.h"
#include "material/USDPreviewSurfaceMaterial.h"

#include <optional>
#include <set>
#include <variant>

namespace usd_network_test {
namespace {

using qvnusdtex::solidTexture;
using qvnx::settings::EUsdProfile;

// The export gives every group holding an Adobe Standard material a UsdPreviewSurface variant,
// so the Adobe network lies in its node graph.
const std::string kMaterial = "/root/material/Mat";
const std::string kGraph = kMaterial + "/AdobeStandardMaterial_4_0";
const std::string kShader = kGraph + "/AdobeStandardMaterial_4_0Shader";

class UsdAdobeNetwork : public UsdNetworkFixture {
protected:
    std::shared_ptr<qvnusd::Stage> exportAdobe(const std::shared_ptr<qvnmat::AdobeStandardMaterial>& material,
                                               EUsdProfile profile = EUsdProfile::kGeneric)
    {
        return exportGroup(groupOf({material}), profile);
    }
};

TEST_F(UsdAdobeNetwork, ADefaultMaterialHasOnlyItsShaderAndTheAdobeSurface)
{
    const auto stage = exportAdobe(std::make_shared<qvnmat::AdobeStandardMaterial>());
    ASSERT_TRUE(stage);
    const qvnusd::Prim shader = primAt(*stage, kShader);
    EXPECT_EQ(qvnusd::shaderId(shader).str(), "AdobeStandardMaterial_4_0");
    EXPECT_TRUE(inputNames(shader).empty());
    EXPECT_EQ(primAt(*stage, kGraph).children().size(), 1u);
    EXPECT_EQ(surfaceSourceOf(primAt(*stage, kMaterial), "adobe"), kShader + ".surface");
    EXPECT_TRUE(textureFiles().empty());
}

// Both networks of a group sit in node graphs named after their model, each connected on its
// own surface output.
TEST_F(UsdAdobeNetwork, AGroupOfBothKindsGetsOneNodeGraphPerNetwork)
{
    auto preview = std::make_shared<qvnmat::USDPreviewSurfaceMaterial>();
    preview->setValue(qvnmat::BaseColor, {0.1, 0.2, 0.3, 1.0});
    auto adobe = std::make_shared<qvnmat::AdobeStandardMaterial>();
    adobe->setValue(qvnmat::BaseColor, {0.7, 0.6, 0.5, 1.0});
    const auto stage = exportGroup(groupOf({preview, adobe}));
    ASSERT_TRUE(stage);

    const qvnusd::Prim material = primAt(*stage, kMaterial);
    std::vector<std::string> children;
    for (const qvnusd::Prim& child : material.children())
        children.push_back(child.name() + ":" + child.typeName().str());
    EXPECT_EQ(children,
              (std::vector<std::string>{"UsdPreviewSurface:NodeGraph", "AdobeStandardMaterial_4_0:NodeGraph"}));
    const std::string pbr = kMaterial + "/UsdPreviewSurface/PBRShader";
    EXPECT_EQ(surfaceSourceOf(material), pbr + ".surface");
    EXPECT_EQ(surfaceSourceOf(material, "adobe"), kShader + ".surface");
    EXPECT_EQ(inputValue<qvnusd::Float3>(primAt(*stage, pbr), "diffuseColor"), (qvnusd::Float3{{0.1f, 0.2f, 0.3f}}));
    EXPECT_EQ(inputValue<qvnusd::Float3>(primAt(*stage, kShader), "baseColor"), (qvnusd::Float3{{0.7f, 0.6f, 0.5f}}));
}

// Values other than the model's default become inputs of their value type, connection rows
// first, then the value-only slots.
TEST_F(UsdAdobeNetwork, ValuesOtherThanTheDefaultBecomeInputs)
{
    using Expected = std::variant<float, qvnusd::Float3, bool>;
    struct Case {
        const char* name;
        std::vector<std::pair<qvnmat::AttributeSlot, qvnmat::MaterialValue>> values;
        std::vector<std::pair<std::string, Expected>> inputs;
    };
    const auto all = qvnmat::MaterialValue::all;
    const Case cases[] = {
        {"grey base colour with alpha", {{qvnmat::BaseColor, {0.5, 0.5, 0.5, 0.4}}}, {{"opacity", 0.4f}}},
        {"base colour and opacity",
         {{qvnmat::BaseColor, {0.8, 0.2, 0.2, 1.0}}, {qvnmat::Opacity, all(0.5)}},
         {{"baseColor", qvnusd::Float3{{0.8f, 0.2f, 0.2f}}}, {"opacity", 0.5f}}},
        {"IOR 1.45", {{qvnmat::IOR, all(1.45)}}, {{"IOR", 1.45f}}},
        {"default values", {{qvnmat::IOR, all(1.5)}, {qvnmat::Roughness, all(0.3)}, {qvnmat::NormalScale, all(1)}}, {}},
        {"thin walled", {{qvnmat::ThinWalled, all(1)}}, {{"thinWalled", true}}},
        {"not thin walled", {{qvnmat::ThinWalled, all(0)}}, {}},
        {"emissive without strength", {{qvnmat::Emissive, {1.0, 0.5, 0.0, 1.0}}}, {}},
        {"emissive of strength 0", {{qvnmat::Emissive, {1.0, 0.5, 0.0, 1.0}}, {qvnmat::EmissiveStrength, all(0)}}, {}},
        {"emissive of strength 2",
         {{qvnmat::Emissive, {1.0, 0.5, 0.0, 1.0}}, {qvnmat::EmissiveStrength, all(2)}},
         {{"emissive", qvnusd::Float3{{1.0f, 0.5f, 0.0f}}}, {"emissiveIntensity", 2.0f}}},
        {"rows then value-only slots",
         {{qvnmat::CoatIOR, all(1.4)}, {qvnmat::NormalScale, all(0.5)}, {qvnmat::Roughness, all(0.6)}},
         {{"roughness", 0.6f}, {"normalScale", 0.5f}, {"coatIOR", 1.4f}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto material = std::make_shared<qvnmat::AdobeStandardMaterial>();
        for (const auto& [slot, value] : c.values)
            material->setValue(slot, value);
        const auto stage = exportAdobe(material);
        ASSERT_TRUE(stage);
        const qvnusd::Prim shader = primAt(*stage, kShader);
        std::vector<std::string> names;
        for (const auto& [name, expected] : c.inputs) {
            names.push_back(name);
            if (const float* number = std::get_if<float>(&expected))
                EXPECT_EQ(inputValue<float>(shader, name), *number) << name;
            else if (const qvnusd::Float3* color = std::get_if<qvnusd::Float3>(&expected))
                EXPECT_EQ(inputValue<qvnusd::Float3>(shader, name), *color) << name;
            else
                EXPECT_EQ(inputValue<bool>(shader, name), std::get<bool>(expected)) << name;
        }
        EXPECT_EQ(inputNames(shader), names);
    }
}

// The emissive connection exists only with a positive emissive strength.
TEST_F(UsdAdobeNetwork, AnEmissiveTextureIsConnectedOnlyWithAStrength)
{
    for (const double strength : {0.0, 2.0}) {
        SCOPED_TRACE(strength);
        auto material = std::make_shared<qvnmat::AdobeStandardMaterial>();
        material->setTexture(qvnmat::Emissive, solidTexture(4, 4, qvnmat::RGB8));
        material->setValue(qvnmat::EmissiveStrength, qvnmat::MaterialValue::all(strength));
        const auto stage = exportAdobe(material);
        ASSERT_TRUE(stage);
        const qvnusd::Prim shader = primAt(*stage, kShader);
        EXPECT_EQ(inputSourceOf(shader, "emissive"), strength > 0 ? kGraph + "/emissive_map.rgb" : "");
        EXPECT_EQ(primAt(*stage, kGraph + "/emissive_map").isValid(), strength > 0);
        EXPECT_EQ(primAt(*stage, kGraph + "/st").isValid(), true);
    }
}

TEST_F(UsdAdobeNetwork, TexturedSlotsReadTheChannelsOfTheirComponentCount)
{
    auto material = std::make_shared<qvnmat::AdobeStandardMaterial>();
    material->setTexture(qvnmat::TSNormal, solidTexture(4, 4, qvnmat::RGB8, {128, 128, 255, 255}));
    material->setTexture(qvnmat::Roughness, solidTexture(4, 4, qvnmat::R8, {90, 0, 0, 0}), 2);
    material->setValue(qvnmat::NormalScale, qvnmat::MaterialValue::all(0.5));
    const auto stage = exportAdobe(material);
    ASSERT_TRUE(stage);

    const qvnusd::Prim shader = primAt(*stage, kShader);
    EXPECT_EQ(inputSourceOf(shader, "normal"), kGraph + "/normal_map.rgb");
    EXPECT_EQ(qvnusd::shadeInput(shader, "normal").typeName().str(), "color3f");
    EXPECT_EQ(inputSourceOf(shader, "roughness"), kGraph + "/roughness_map.r");
    EXPECT_EQ(inputSourceOf(primAt(*stage, kGraph + "/roughness_map"), "st"), kGraph + "/st_2.result");
    // The Adobe network states no colour space.
    EXPECT_FALSE(qvnusd::shadeInput(primAt(*stage, kGraph + "/normal_map"), "sourceColorSpace").isValid());
    EXPECT_EQ(inputValue<float>(shader, "normalScale"), 0.5f);
}

// The base colour's alpha feeds "opacity" when the image has transparency, whether or not an
// earlier step decoded it; the file is then written as PNG.
TEST_F(UsdAdobeNetwork, ABaseColorWithTransparencyFeedsOpacityDecodedOrNot)
{
    qvntest::ScratchFolder sources{"qvn-usdnetwork-src"};
    const std::shared_ptr<qvnmat::Texture> pixels = solidTexture(4, 4, qvnmat::RGBA8, {200, 100, 50, 128});
    for (const bool decoded : {true, false}) {
        SCOPED_TRACE(decoded ? "decoded" : "undecoded");
        const std::shared_ptr<qvnmat::Texture> texture =
            decoded ? pixels : qvnusdtex::pngFileTexture(sources.path(), "rgba", *pixels);
        ASSERT_EQ(texture->image->getState() == qvnmat::TextureImage::Decoded, decoded);
        auto material = std::make_shared<qvnmat::AdobeStandardMaterial>();
        material->alphaMode = qvnmat::BLEND;
        material->setTexture(qvnmat::BaseColor, texture);
        const auto stage = exportAdobe(material);
        ASSERT_TRUE(stage);
        EXPECT_EQ(inputSourceOf(primAt(*stage, kShader), "opacity"), kGraph + "/baseColor_map.a");
        EXPECT_EQ(textureFiles(), std::vector<std::string>{"material0_basecolor.png"});
    }
}

// A base colour image whose file an earlier material wrote is not touched by the file writer;
// the network still looks at its pixels.
TEST_F(UsdAdobeNetwork, AReusedUndecodedBaseColorStillFeedsOpacity)
{
    const std::shared_ptr<qvnmat::Texture> texture =
        qvnusdtex::pngFileTexture(scratch.path(), "rgba", *solidTexture(4, 4, qvnmat::RGBA8, {9, 9, 9, 100}));
    auto material = std::make_shared<qvnmat::AdobeStandardMaterial>();
    material->alphaMode = qvnmat::MASK;
    material->setTexture(qvnmat::BaseColor, texture);
    const std::shared_ptr<qvnusd::Stage> stage = qvnusd::Stage::createNew("root");
    const qvnx::settings::SUsdExport usdSettings;
    qvnx::UsdTextureExportContext textures;
    textures.writtenImages[texture->image] = "rgba.png";
    const qvnx::UsdNetworkRequest request{
        material,     0,         qvnusd::defineMaterial(*stage, qvnusd::Path(kMaterial)),
        stage.get(),  kMaterial, scratch.path().string(),
        &usdSettings, &textures};
    ASSERT_TRUE(qvnx::writeAdobeStandardMaterialNetwork(request));

    const qvnusd::Prim shader = primAt(*stage, kMaterial + "/AdobeStandardMaterial_4_0Shader");
    EXPECT_EQ(inputSourceOf(shader, "opacity"), kMaterial + "/baseColor_map.a");
    EXPECT_EQ(textures.writtenTextureFiles, std::set<std::string>{"rgba.png"});
    EXPECT_EQ(surfaceSourceOf(primAt(*stage, kMaterial), "adobe"),
              kMaterial + "/AdobeStandardMaterial_4_0Shader.surface");
}

// Without an alpha mode, or without transparency, the base colour file does not feed opacity.
TEST_F(UsdAdobeNetwork, AnOpaqueBaseColorLeavesOpacityToTheValue)
{
    struct Case {
        const char* name;
        qvnmat::AlphaMode mode;
        std::uint8_t alpha;
    };
    for (const Case& c : {Case{"opaque mode", qvnmat::OPAQUE, 128}, Case{"opaque pixels", qvnmat::BLEND, 255}}) {
        SCOPED_TRACE(c.name);
        auto material = std::make_shared<qvnmat::AdobeStandardMaterial>();
        material->alphaMode = c.mode;
        material->setTexture(qvnmat::BaseColor, solidTexture(4, 4, qvnmat::RGBA8, {200, 100, 50, c.alpha}));
        material->setValue(qvnmat::BaseColor, {1.0, 1.0, 1.0, 0.6});
        const auto stage = exportAdobe(material);
        ASSERT_TRUE(stage);
        const qvnusd::Prim shader = primAt(*stage, kShader);
        EXPECT_EQ(inputSourceOf(shader, "baseColor"), kGraph + "/baseColor_map.rgb");
        EXPECT_EQ(inputSourceOf(shader, "opacity"), "");
        EXPECT_EQ(inputValue<float>(shader, "opacity"), 0.6f);
    }
}

// Under arkit packing the opacity texture goes into the alpha of the base colour file, so
// "opacity" reads that alpha even when the base colour image itself has none; an Opacity
// value stays beside the connection.
TEST_F(UsdAdobeNetwork, PackedBaseColorAndOpacityFeedOpacityFromTheAlpha)
{
    auto material = std::make_shared<qvnmat::AdobeStandardMaterial>();
    material->alphaMode = qvnmat::BLEND;
    material->setTexture(qvnmat::BaseColor, solidTexture(4, 4, qvnmat::RGB8));
    material->setTexture(qvnmat::Opacity, solidTexture(4, 4, qvnmat::R8, {128, 0, 0, 0}));
    material->setValue(qvnmat::Opacity, qvnmat::MaterialValue::all(0.5));
    const auto stage = exportAdobe(material, EUsdProfile::kArkit);
    ASSERT_TRUE(stage);

    const qvnusd::Prim shader = primAt(*stage, kShader);
    EXPECT_EQ(inputSourceOf(shader, "opacity"), kGraph + "/baseColor_map.a");
    EXPECT_EQ(inputValue<float>(shader, "opacity"), 0.5f);
    EXPECT_FALSE(primAt(*stage, kGraph + "/opacity_map").isValid());
    const auto file = inputValue<qvnusd::AssetPath>(primAt(*stage, kGraph + "/baseColor_map"), "file");
    ASSERT_TRUE(file);
    EXPECT_EQ(file->authored, "material0_basecolor.png");
    for (const std::string& name : textureFiles())
        EXPECT_EQ(name.find("opacity"), std::string::npos) << name;
}

} // namespace
} // namespace usd_network_test
