#include "tests/formats/usdmaterials/UsdNetworkTestSupport.h"

#include "formats/usd/UsdMaterialNetworks.h"
#include "material/USDPreviewSurfaceMaterial.h"

#include <optional>

namespace usd_network_test {
namespace {

using qvnusdtex::solidTexture;
using qvnx::settings::EUsdProfile;

const std::string kMat = "/root/material/Mat";
const std::string kPbr = kMat + "/PBRShader";

std::shared_ptr<qvnmat::MaterialGroup> gltfGroup(const std::shared_ptr<qvnmat::GLTFMaterial>& material)
{
    return groupOf({material});
}

class UsdPreviewSurfaceNetwork : public UsdNetworkFixture {};

TEST_F(UsdPreviewSurfaceNetwork, DefinesTheShaderReadersOfUsedUvSetsAndTheSurfaceOutput)
{
    auto material = std::make_shared<qvnmat::GLTFMaterial>();
    material->setTexture(qvnmat::BaseColor, solidTexture(4, 4, qvnmat::RGB8), 0);
    material->setTexture(qvnmat::Emissive, solidTexture(4, 4, qvnmat::RGB8, {10, 20, 30, 255}), 2);
    const auto stage = exportGroup(gltfGroup(material));
    ASSERT_TRUE(stage);

    const qvnusd::Prim shader = primAt(*stage, kPbr);
    EXPECT_EQ(qvnusd::shaderId(shader).str(), "UsdPreviewSurface");
    EXPECT_EQ(surfaceSourceOf(primAt(*stage, kMat)), kPbr + ".surface");
    for (const std::string reader : {"st", "st_2"}) {
        SCOPED_TRACE(reader);
        const qvnusd::Prim prim = primAt(*stage, kMat + "/" + reader);
        EXPECT_EQ(qvnusd::shaderId(prim).str(), "UsdPrimvarReader_float2");
        EXPECT_EQ(inputValue<qvnusd::Token>(prim, "varname"), qvnusd::Token(reader));
    }
    EXPECT_FALSE(primAt(*stage, kMat + "/st_1").isValid());
    EXPECT_EQ(inputSourceOf(shader, "diffuseColor"), kMat + "/diffuseColor_map.rgb");
    EXPECT_EQ(inputSourceOf(shader, "emissiveColor"), kMat + "/emissiveColor_map.rgb");
    EXPECT_EQ(inputSourceOf(primAt(*stage, kMat + "/diffuseColor_map"), "st"), kMat + "/st.result");
    EXPECT_EQ(inputSourceOf(primAt(*stage, kMat + "/emissiveColor_map"), "st"), kMat + "/st_2.result");
    EXPECT_EQ(textureFiles(), (std::vector<std::string>{"material0_basecolor.jpg", "material0_emissive.jpg"}));
}

TEST_F(UsdPreviewSurfaceNetwork, ReadsANormalMapAsRawData)
{
    auto material = std::make_shared<qvnmat::GLTFMaterial>();
    material->setTexture(qvnmat::TSNormal, solidTexture(4, 4, qvnmat::RGB8, {128, 128, 255, 255}));
    const auto stage = exportGroup(gltfGroup(material));
    ASSERT_TRUE(stage);

    const qvnusd::Prim shader = primAt(*stage, kPbr);
    const qvnusd::Prim node = primAt(*stage, kMat + "/normal_map");
    EXPECT_EQ(inputSourceOf(shader, "normal"), kMat + "/normal_map.rgb");
    EXPECT_EQ(qvnusd::shadeInput(shader, "normal").typeName().str(), "float3");
    EXPECT_EQ(inputValue<qvnusd::Float4>(node, "bias"), qvnusdtex::float4(-1, -1, -1, 0));
    EXPECT_EQ(inputValue<qvnusd::Float4>(node, "scale"), qvnusdtex::float4(2, 2, 2, 1));
    EXPECT_EQ(inputValue<qvnusd::Token>(node, "sourceColorSpace"), qvnusd::Token("raw"));
    EXPECT_EQ(qvnusd::shadeInput(node, "file").colorSpace(), qvnusd::Token("Raw"));
}

TEST_F(UsdPreviewSurfaceNetwork, PackedMetallicAndRoughnessReadTheirChannelsOfOneFile)
{
    auto material = std::make_shared<qvnmat::GLTFMaterial>();
    material->setTexture(qvnmat::Metallic, solidTexture(4, 4, qvnmat::R8, {200, 0, 0, 0}));
    material->setTexture(qvnmat::Roughness, solidTexture(4, 4, qvnmat::R8, {60, 0, 0, 0}));
    material->setValue(qvnmat::Metallic, qvnmat::MaterialValue::all(0.5));
    material->setValue(qvnmat::Roughness, qvnmat::MaterialValue::all(1.0));
    const auto stage = exportGroup(gltfGroup(material), EUsdProfile::kArkit);
    ASSERT_TRUE(stage);

    const qvnusd::Prim shader = primAt(*stage, kPbr);
    EXPECT_EQ(inputSourceOf(shader, "metallic"), kMat + "/metallic_map.b");
    EXPECT_EQ(inputSourceOf(shader, "roughness"), kMat + "/roughness_map.g");
    // The value scales only the channel its input reads; a factor of 1 writes no scale.
    EXPECT_EQ(inputValue<qvnusd::Float4>(primAt(*stage, kMat + "/metallic_map"), "scale"),
              qvnusdtex::float4(1, 1, 0.5f, 1));
    EXPECT_FALSE(inputValue<qvnusd::Float4>(primAt(*stage, kMat + "/roughness_map"), "scale"));
    EXPECT_FALSE(qvnusd::shadeInput(shader, "metallic").hasAuthoredValue());
    EXPECT_EQ(textureFiles(), std::vector<std::string>{"material0_metallic_roughness.jpg"});
}

// Each single-channel input reads the channel of the file its slot went into: one packed file
// under arkit when the textures share UV set and transform, one file each otherwise.
TEST_F(UsdPreviewSurfaceNetwork, SingleChannelInputsReadTheirChannelOfTheirFile)
{
    struct Read {
        std::string input;
        std::string channel;
        std::string file;
    };
    struct Case {
        const char* name;
        EUsdProfile profile;
        bool occlusionMoved;
        std::vector<Read> reads;
    };
    const std::string orm = "material0_occlusion_roughness_metallic.jpg";
    const std::string mr = "material0_metallic_roughness.jpg";
    const std::string clearcoat = "material0_clearcoat_roughness.jpg";
    const Case cases[] = {
        {"arkit",
         EUsdProfile::kArkit,
         false,
         {{"occlusion", "r", orm},
          {"roughness", "g", orm},
          {"metallic", "b", orm},
          {"clearcoat", "r", clearcoat},
          {"clearcoatRoughness", "g", clearcoat}}},
        {"arkit, occlusion moved",
         EUsdProfile::kArkit,
         true,
         {{"occlusion", "r", "material0_occlusion.jpg"}, {"roughness", "g", mr}, {"metallic", "b", mr}}},
        {"generic",
         EUsdProfile::kGeneric,
         false,
         {{"occlusion", "r", "material0_occlusion.jpg"},
          {"roughness", "r", "material0_roughness.jpg"},
          {"metallic", "r", "material0_metallic.jpg"},
          {"clearcoat", "r", "material0_clearcoat.jpg"},
          {"clearcoatRoughness", "r", "material0_clearcoat_roughness.jpg"}}},
        {"omniverse", EUsdProfile::kOmniverse, false, {{"metallic", "r", "material0_metallic.jpg"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto material = std::make_shared<qvnmat::GLTFMaterial>();
        qvnmat::TextureTransform moved;
        moved.offset = {0.5, 0.0};
        material->setTexture(qvnmat::Occlusion, solidTexture(4, 4, qvnmat::R8, {10, 0, 0, 0}), 0,
                             c.occlusionMoved ? moved : qvnmat::TextureTransform{});
        material->setTexture(qvnmat::Roughness, solidTexture(4, 4, qvnmat::R8, {20, 0, 0, 0}));
        material->setTexture(qvnmat::Metallic, solidTexture(4, 4, qvnmat::R8, {30, 0, 0, 0}));
        if (!c.occlusionMoved) {
            material->setTexture(qvnmat::Clearcoat, solidTexture(4, 4, qvnmat::R8, {40, 0, 0, 0}));
            material->setTexture(qvnmat::ClearcoatRoughness, solidTexture(4, 4, qvnmat::R8, {50, 0, 0, 0}));
        }
        const auto stage = exportGroup(gltfGroup(material), c.profile);
        ASSERT_TRUE(stage);
        const qvnusd::Prim shader = primAt(*stage, kPbr);
        for (const Read& read : c.reads) {
            SCOPED_TRACE(read.input);
            const std::string node = kMat + "/" + read.input + "_map";
            EXPECT_EQ(inputSourceOf(shader, read.input), node + "." + read.channel);
            const auto file = inputValue<qvnusd::AssetPath>(primAt(*stage, node), "file");
            EXPECT_EQ(file ? file->authored : std::string(), read.file);
        }
    }
}

// Untextured inputs, in the order the network authors them. Metallic and roughness always
// carry a constant (the kind's default without a value); occlusion and ior never do.
TEST_F(UsdPreviewSurfaceNetwork, UntexturedInputsCarryTheirValues)
{
    auto plain = std::make_shared<qvnmat::GLTFMaterial>();
    auto valued = std::make_shared<qvnmat::GLTFMaterial>();
    valued->setValue(qvnmat::BaseColor, {0.8, 0.2, 0.1, 1.0});
    valued->setValue(qvnmat::Metallic, qvnmat::MaterialValue::all(1.0));
    valued->setValue(qvnmat::Roughness, qvnmat::MaterialValue::all(0.25));
    valued->setValue(qvnmat::Occlusion, qvnmat::MaterialValue::all(0.5));
    valued->setValue(qvnmat::IOR, qvnmat::MaterialValue::all(1.45));
    valued->setValue(qvnmat::Emissive, {1.0, 0.5, 0.0, 1.0});
    valued->setValue(qvnmat::Clearcoat, qvnmat::MaterialValue::all(0.3));
    valued->setValue(qvnmat::ClearcoatRoughness, qvnmat::MaterialValue::all(0.1));
    auto preview = std::make_shared<qvnmat::USDPreviewSurfaceMaterial>();

    struct Case {
        const char* name;
        std::shared_ptr<qvnmat::SlotMaterial> material;
        std::vector<std::string> inputs;
        qvnusd::Float3 diffuse;
        float metallic;
        float roughness;
    };
    const Case cases[] = {
        {"glTF defaults", plain, {"diffuseColor", "metallic", "roughness"}, {{1, 1, 1}}, 1, 1},
        {"values",
         valued,
         {"diffuseColor", "metallic", "roughness", "emissiveColor", "clearcoat", "clearcoatRoughness"},
         {{0.8f, 0.2f, 0.1f}},
         1,
         0.25f},
        {"preview surface defaults",
         preview,
         {"diffuseColor", "metallic", "roughness"},
         {{0.18f, 0.18f, 0.18f}},
         0,
         0.5f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto stage = exportGroup(groupOf({c.material}));
        ASSERT_TRUE(stage);
        const qvnusd::Prim shader = primAt(*stage, kPbr);
        EXPECT_EQ(inputNames(shader), c.inputs);
        EXPECT_EQ(inputValue<qvnusd::Float3>(shader, "diffuseColor"), c.diffuse);
        EXPECT_EQ(inputValue<float>(shader, "metallic"), c.metallic);
        EXPECT_EQ(inputValue<float>(shader, "roughness"), c.roughness);
        EXPECT_FALSE(primAt(*stage, kMat + "/st").isValid());
    }
    const auto stage = exportGroup(groupOf({valued}));
    ASSERT_TRUE(stage);
    const qvnusd::Prim shader = primAt(*stage, kPbr);
    EXPECT_EQ(inputValue<qvnusd::Float3>(shader, "emissiveColor"), (qvnusd::Float3{{1, 0.5f, 0}}));
    EXPECT_EQ(inputValue<float>(shader, "clearcoat"), 0.3f);
    EXPECT_EQ(inputValue<float>(shader, "clearcoatRoughness"), 0.1f);
}

// A texture whose type may not be written (resolution 0) leaves its input untextured.
TEST_F(UsdPreviewSurfaceNetwork, ATextureThatIsNotWrittenLeavesTheValue)
{
    auto material = std::make_shared<qvnmat::GLTFMaterial>();
    material->setTexture(qvnmat::Metallic, solidTexture(4, 4, qvnmat::R8, {200, 0, 0, 0}));
    material->setValue(qvnmat::Metallic, qvnmat::MaterialValue::all(0.3));
    qvnx::settings::SExport entry = usd_export_test::usdEntry("usda", EUsdProfile::kGeneric);
    entry.format.getIf<qvnx::settings::SUsda>()->usda.usdPreviewSurface.maxTextureResolution.metallic =
        qvnx::settings::SettingInt(0);
    const auto stage = exportGroup(gltfGroup(material), entry);
    ASSERT_TRUE(stage);

    const qvnusd::Prim shader = primAt(*stage, kPbr);
    EXPECT_EQ(inputSourceOf(shader, "metallic"), "");
    EXPECT_EQ(inputValue<float>(shader, "metallic"), 0.3f);
    EXPECT_FALSE(primAt(*stage, kMat + "/metallic_map").isValid());
    EXPECT_TRUE(textureFiles().empty());
}

TEST_F(UsdPreviewSurfaceNetwork, OpacityFollowsTheAlphaModeAndTheFiles)
{
    enum Textures { None, BaseColorOnly, OpacityOnly, Both };
    struct Case {
        const char* name;
        qvnmat::AlphaMode mode;
        Textures textures;
        std::optional<double> opacityValue;
        EUsdProfile profile;
        std::string opacitySource; // "" for none
        std::optional<float> opacity;
        std::optional<float> threshold;
    };
    const std::string diffuseAlpha = kMat + "/diffuseColor_map.a";
    const std::string opacityRed = kMat + "/opacity_map.r";
    const Case cases[] = {
        {"opaque", qvnmat::OPAQUE, Both, 0.5, EUsdProfile::kGeneric, "", {}, {}},
        {"mask alone", qvnmat::MASK, None, {}, EUsdProfile::kGeneric, "", {}, {}},
        {"mask with a value", qvnmat::MASK, None, 0.7, EUsdProfile::kGeneric, "", 0.7f, 0.25f},
        {"mask with a base colour file", qvnmat::MASK, BaseColorOnly, {}, EUsdProfile::kGeneric, "", {}, 0.25f},
        {"mask with an opacity file", qvnmat::MASK, OpacityOnly, {}, EUsdProfile::kGeneric, opacityRed, {}, 0.25f},
        {"blend with an opacity value 1", qvnmat::BLEND, None, 1.0, EUsdProfile::kGeneric, "", 1.0f, {}},
        {"blend, separate files", qvnmat::BLEND, Both, 0.5, EUsdProfile::kGeneric, opacityRed, {}, {}},
        {"blend, packed file", qvnmat::BLEND, Both, 0.5, EUsdProfile::kArkit, diffuseAlpha, 0.5f, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto material = std::make_shared<qvnmat::GLTFMaterial>();
        material->alphaMode = c.mode;
        material->alphaCutoff = 0.25;
        if (c.textures == BaseColorOnly || c.textures == Both)
            material->setTexture(qvnmat::BaseColor, solidTexture(4, 4, qvnmat::RGB8));
        if (c.textures == OpacityOnly || c.textures == Both)
            material->setTexture(qvnmat::Opacity, solidTexture(4, 4, qvnmat::R8, {128, 0, 0, 0}));
        if (c.opacityValue)
            material->setValue(qvnmat::Opacity, qvnmat::MaterialValue::all(*c.opacityValue));
        const auto stage = exportGroup(gltfGroup(material), c.profile);
        ASSERT_TRUE(stage);

        const qvnusd::Prim shader = primAt(*stage, kPbr);
        EXPECT_EQ(inputSourceOf(shader, "opacity"), c.opacitySource);
        EXPECT_EQ(inputValue<float>(shader, "opacity"), c.opacity);
        EXPECT_EQ(inputValue<float>(shader, "opacityThreshold"), c.threshold);
        if (c.profile == EUsdProfile::kArkit) {
            EXPECT_FALSE(primAt(*stage, kMat + "/opacity_map").isValid());
            EXPECT_EQ(textureFiles(), std::vector<std::string>{"material0_basecolor.png"});
        }
    }
}

TEST(UsdMaterialNetworks, AnIncompleteRequestFailsWithAnError)
{
    qvnusdtest::UsdLogCapture log;
    qvnx::IUsdMaterialNetworks& networks = qvnx::usdMaterialNetworks();
    const qvnx::UsdNetworkRequest request;
    EXPECT_FALSE(networks.writePreviewSurfaceNetwork(request));
    EXPECT_FALSE(networks.writeAdobeStandardNetwork(request));
    EXPECT_NE(log.errors.str().find("UsdPreviewSurface network"), std::string::npos) << log.errors.str();
    EXPECT_NE(log.errors.str().find("AdobeStandardMaterial network"), std::string::npos) << log.errors.str();
}

} // namespace
} // namespace usd_network_test
