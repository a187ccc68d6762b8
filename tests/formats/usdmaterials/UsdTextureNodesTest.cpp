#include "formats/usd/UsdMaterialNetworks.h"
#include "material/GLTFMaterial.h"
#include "material/USDPreviewSurfaceMaterial.h"
#include "tests/formats/usdmaterials/UsdTextureTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

namespace usd_texture_nodes_test {

using qvnusdtex::float2;
using qvnusdtex::float4;
using qvnusdtex::inputValue;
using qvnusdtex::sourceOf;

constexpr int kArkit = static_cast<int>(qvnx::settings::EUsdProfile::kArkit);
constexpr int kGeneric = static_cast<int>(qvnx::settings::EUsdProfile::kGeneric);
constexpr int kOmniverse = static_cast<int>(qvnx::settings::EUsdProfile::kOmniverse);

qvnmat::TextureTransform transformOf(double ox, double oy, double rotation, double sx, double sy)
{
    qvnmat::TextureTransform transform;
    transform.offset = {ox, oy};
    transform.rotation = rotation;
    transform.scale = {sx, sy};
    return transform;
}

TEST(UsdTextureTransform, TranslationDependsOnTheProfile)
{
    struct Case {
        const char* name;
        qvnmat::TextureTransform transform;
        int profile;
        double tx, ty;
    };
    const double quarter = std::numbers::pi / 2;
    const std::vector<Case> cases = {
        {"generic scale 2", transformOf(0, 0, 0, 2, 2), kGeneric, 0, -1},
        {"omniverse scale 2", transformOf(0, 0, 0, 2, 2), kOmniverse, 0, -1},
        {"arkit scale 2", transformOf(0, 0, 0, 2, 2), kArkit, 0, -0.5},
        {"arkit offset", transformOf(0.5, 0.25, 0, 1, 1), kArkit, 0.5, -0.25},
        {"generic offset", transformOf(0.25, 0.5, 0, 1, 1), kGeneric, 0.25, -0.5},
        {"generic quarter turn", transformOf(0, 0, quarter, 1, 1), kGeneric, 1, 1},
        {"arkit quarter turn", transformOf(0, 0, quarter, 1, 1), kArkit, 1, -1},
        {"arkit turn, offset and scale", transformOf(0.5, 0.25, quarter, 2, 4), kArkit, 0.375, -1.125},
    };
    for (const Case& c : cases) {
        const qvnx::UsdTexture2dTransform converted = qvnx::convertUsdTextureTransform(c.transform, c.profile);
        EXPECT_NEAR(converted.translation[0], c.tx, 1e-12) << c.name;
        EXPECT_NEAR(converted.translation[1], c.ty, 1e-12) << c.name;
        EXPECT_EQ(converted.rotation, c.transform.rotation) << c.name;
        EXPECT_EQ(converted.scale, c.transform.scale) << c.name;
    }
}

TEST(UsdTextureScale, FactorPerSlotAndReadChannel)
{
    struct Case {
        const char* name;
        qvnmat::AttributeSlot slot;
        std::optional<qvnmat::MaterialValue> value;
        std::string output;
        std::array<double, 4> scale;
    };
    const std::vector<Case> cases = {
        {"metallic via b", qvnmat::Metallic, qvnmat::MaterialValue(0.5, 0, 0, 0), "b", {1, 1, 0.5, 1}},
        {"roughness via g", qvnmat::Roughness, qvnmat::MaterialValue(0.25, 0, 0, 0), "g", {1, 0.25, 1, 1}},
        {"clearcoat via a", qvnmat::Clearcoat, qvnmat::MaterialValue(0.75, 0, 0, 0), "a", {1, 1, 1, 0.75}},
        {"clearcoat roughness via r",
         qvnmat::ClearcoatRoughness,
         qvnmat::MaterialValue(0.3, 0, 0, 0),
         "r",
         {0.3, 1, 1, 1}},
        {"scalar read as rgb takes red", qvnmat::Metallic, qvnmat::MaterialValue(0.5, 0, 0, 0), "rgb", {0.5, 1, 1, 1}},
        {"base colour all four",
         qvnmat::BaseColor,
         qvnmat::MaterialValue(0.8, 0.6, 0.4, 0.5),
         "rgb",
         {0.8, 0.6, 0.4, 0.5}},
        {"emissive keeps alpha 1", qvnmat::Emissive, qvnmat::MaterialValue(2, 3, 4, 5), "rgb", {2, 3, 4, 1}},
        {"occlusion takes no factor", qvnmat::Occlusion, qvnmat::MaterialValue(0.5, 0.5, 0.5, 0.5), "r", {1, 1, 1, 1}},
        {"normal takes no factor", qvnmat::TSNormal, qvnmat::MaterialValue(0.2, 0.2, 0.2, 0.2), "rgb", {1, 1, 1, 1}},
        {"no value", qvnmat::Metallic, std::nullopt, "b", {1, 1, 1, 1}},
    };
    for (const Case& c : cases) {
        qvnmat::USDPreviewSurfaceMaterial material;
        if (c.value)
            material.setValue(c.slot, *c.value);
        EXPECT_EQ(qvnx::usdTextureScale(material, c.slot, c.output), c.scale) << c.name;
    }
}

// A material on a stage with a UV reader, the shader that receives the input, and a scratch
// folder to read the stage back from USDA text.
class UsdTextureNodeTest : public ::testing::Test {
protected:
    UsdTextureNodeTest()
    {
        reader = qvnusd::defineShader(*stage, qvnusd::Path("/Root/Mat/st"));
        qvnusd::setShaderId(reader, "UsdPrimvarReader_float2");
        shader = qvnusd::defineShader(*stage, qvnusd::Path("/Root/Mat/PBRShader"));
    }

    void setTexture(qvnmat::AttributeSlot slot, const qvnmat::TextureTransform& transform = {})
    {
        material.setTexture(slot, qvnusdtex::solidTexture(2, 2, qvnmat::RGB8), 0, transform);
    }

    qvnusd::Prim create(qvnmat::AttributeSlot slot, qvnmat::ExportTextureType type, std::string_view valueType,
                        const std::string& inputName, std::string_view output, int colorSpace, int profile = kGeneric)
    {
        return qvnx::createUsdTextureInput(material, slot, type, *stage, shader, reader, valueType, "/Root/Mat",
                                           inputName, inputName + ".png", output, colorSpace, profile);
    }

    // The stage as it is now, written and read again; the prims read from it live as long
    // as it does.
    std::shared_ptr<qvnusd::Stage> readBack() { return qvnusdtex::reopened(*stage, folder.path()); }

    qvntest::ScratchFolder folder{"qvn-usd-nodes"};
    std::shared_ptr<qvnusd::Stage> stage = qvnusd::Stage::createNew();
    qvnmat::USDPreviewSurfaceMaterial material;
    qvnusd::Prim reader, shader;
};

TEST_F(UsdTextureNodeTest, PlainTextureNodeReadsTheReaderDirectly)
{
    setTexture(qvnmat::BaseColor);
    material.getTexture(qvnmat::BaseColor)->sampler.wrapS = qvnmat::TextureSampler::kRepeat;
    material.getTexture(qvnmat::BaseColor)->sampler.wrapT = qvnmat::TextureSampler::kUnset;
    const qvnusd::Prim node = create(qvnmat::BaseColor, qvnmat::ExportBaseColor, "color3f", "diffuseColor", "rgb",
                                     qvnx::UsdColorSpaceUnstated);
    EXPECT_EQ(node.path().text(), "/Root/Mat/diffuseColor_map");

    const std::shared_ptr<qvnusd::Stage> read = readBack();
    const qvnusd::Prim written = read->primAtPath(qvnusd::Path("/Root/Mat/diffuseColor_map"));
    ASSERT_TRUE(written.isValid());
    EXPECT_EQ(qvnusd::shaderId(written).str(), "UsdUVTexture");
    EXPECT_FALSE(read->primAtPath(qvnusd::Path("/Root/Mat/diffuseColor_map_trafo")).isValid());
    EXPECT_EQ(sourceOf(qvnusd::shadeInput(written, "st")), "/Root/Mat/st.result");
    EXPECT_EQ(inputValue<qvnusd::Token>(written, "wrapS")->str(), "repeat");
    EXPECT_EQ(inputValue<qvnusd::Token>(written, "wrapT")->str(), "repeat");
    EXPECT_EQ(inputValue<qvnusd::AssetPath>(written, "file")->authored, "diffuseColor.png");
    EXPECT_FALSE(qvnusd::shadeInput(written, "file").colorSpace());
    // No value in the slot: no factor, no raw reading, no normal remapping.
    for (const char* absent : {"scale", "bias", "sourceColorSpace"})
        EXPECT_FALSE(qvnusd::shadeInput(written, absent).hasAuthoredValue()) << absent;

    const qvnusd::Attribute input =
        qvnusd::shadeInput(read->primAtPath(qvnusd::Path("/Root/Mat/PBRShader")), "diffuseColor");
    EXPECT_EQ(input.typeName().str(), "color3f");
    EXPECT_EQ(sourceOf(input), "/Root/Mat/diffuseColor_map.rgb");
}

TEST_F(UsdTextureNodeTest, TransformNodeSitsBetweenReaderAndTexture)
{
    setTexture(qvnmat::Roughness, transformOf(0.5, 0.25, std::numbers::pi / 2, 2, 4));
    material.getTexture(qvnmat::Roughness)->sampler.wrapS = qvnmat::TextureSampler::kClampToEdge;
    material.getTexture(qvnmat::Roughness)->sampler.wrapT = qvnmat::TextureSampler::kMirroredRepeat;
    create(qvnmat::Roughness, qvnmat::ExportRoughness, "float", "roughness", "g", qvnx::UsdColorSpaceRaw, kArkit);

    const std::shared_ptr<qvnusd::Stage> read = readBack();
    const qvnusd::Prim transform = read->primAtPath(qvnusd::Path("/Root/Mat/roughness_map_trafo"));
    ASSERT_TRUE(transform.isValid());
    EXPECT_EQ(qvnusd::shaderId(transform).str(), "UsdTransform2d");
    EXPECT_EQ(sourceOf(qvnusd::shadeInput(transform, "in")), "/Root/Mat/st.result");
    EXPECT_FLOAT_EQ(*inputValue<float>(transform, "rotation"), 90.0f);
    EXPECT_EQ(*inputValue<qvnusd::Float2>(transform, "scale"), float2(2, 4));
    EXPECT_EQ(*inputValue<qvnusd::Float2>(transform, "translation"), float2(0.375f, -1.125f));

    const qvnusd::Prim node = read->primAtPath(qvnusd::Path("/Root/Mat/roughness_map"));
    EXPECT_EQ(sourceOf(qvnusd::shadeInput(node, "st")), "/Root/Mat/roughness_map_trafo.result");
    EXPECT_EQ(inputValue<qvnusd::Token>(node, "wrapS")->str(), "clamp");
    EXPECT_EQ(inputValue<qvnusd::Token>(node, "wrapT")->str(), "mirror");
    EXPECT_EQ(inputValue<qvnusd::Token>(node, "sourceColorSpace")->str(), "raw");
    EXPECT_EQ(qvnusd::shadeInput(node, "file").colorSpace().value_or(qvnusd::Token()).str(), "Raw");
    EXPECT_EQ(sourceOf(qvnusd::shadeInput(read->primAtPath(qvnusd::Path("/Root/Mat/PBRShader")), "roughness")),
              "/Root/Mat/roughness_map.g");
}

TEST_F(UsdTextureNodeTest, UvOverrideAloneGetsAnIdentityTransformNode)
{
    qvnmat::TextureTransform overrideOnly;
    overrideOnly.texCoordOverride = 1;
    setTexture(qvnmat::Occlusion, overrideOnly);
    create(qvnmat::Occlusion, qvnmat::ExportOcclusion, "float", "occlusion", "r", qvnx::UsdColorSpaceUnstated);

    const std::shared_ptr<qvnusd::Stage> read = readBack();
    const qvnusd::Prim transform = read->primAtPath(qvnusd::Path("/Root/Mat/occlusion_map_trafo"));
    ASSERT_TRUE(transform.isValid());
    EXPECT_EQ(*inputValue<float>(transform, "rotation"), 0.0f);
    EXPECT_EQ(*inputValue<qvnusd::Float2>(transform, "scale"), float2(1, 1));
    EXPECT_EQ(*inputValue<qvnusd::Float2>(transform, "translation"), float2(0, 0));
}

TEST_F(UsdTextureNodeTest, NormalMapIsRemappedAndReadRaw)
{
    setTexture(qvnmat::TSNormal);
    create(qvnmat::TSNormal, qvnmat::ExportNormal, "float3", "normal", "rgb", qvnx::UsdColorSpaceRaw);

    const std::shared_ptr<qvnusd::Stage> read = readBack();
    const qvnusd::Prim node = read->primAtPath(qvnusd::Path("/Root/Mat/normal_map"));
    EXPECT_EQ(*inputValue<qvnusd::Float4>(node, "bias"), float4(-1, -1, -1, 0));
    EXPECT_EQ(*inputValue<qvnusd::Float4>(node, "scale"), float4(2, 2, 2, 1));
    EXPECT_EQ(inputValue<qvnusd::Token>(node, "sourceColorSpace")->str(), "raw");
    EXPECT_EQ(qvnusd::shadeInput(node, "file").colorSpace().value_or(qvnusd::Token()).str(), "Raw");
    const qvnusd::Attribute input = qvnusd::shadeInput(read->primAtPath(qvnusd::Path("/Root/Mat/PBRShader")), "normal");
    EXPECT_EQ(input.typeName().str(), "float3");
    EXPECT_EQ(sourceOf(input), "/Root/Mat/normal_map.rgb");
}

TEST_F(UsdTextureNodeTest, ScalarValueScalesOnlyItsChannel)
{
    struct Case {
        double metallic;
        const char* input;
        std::optional<qvnusd::Float4> scale;
    };
    setTexture(qvnmat::Metallic);
    for (const Case& c : {Case{0.5, "metallicHalf", float4(1, 1, 0.5f, 1)}, Case{1.0, "metallicOne", std::nullopt}}) {
        material.setValue(qvnmat::Metallic, qvnmat::MaterialValue(c.metallic, 0, 0, 0));
        create(qvnmat::Metallic, qvnmat::ExportMetallic, "float", c.input, "b", qvnx::UsdColorSpaceRaw);
        EXPECT_EQ(inputValue<qvnusd::Float4>(
                      readBack()->primAtPath(qvnusd::Path(std::string("/Root/Mat/") + c.input + "_map")), "scale"),
                  c.scale)
            << c.metallic;
    }
}

TEST_F(UsdTextureNodeTest, SlotWithoutTextureDefinesNothing)
{
    const qvnusd::Prim node = create(qvnmat::BaseColor, qvnmat::ExportBaseColor, "color3f", "diffuseColor", "rgb", 0);
    EXPECT_FALSE(node.isValid());
    EXPECT_FALSE(stage->primAtPath(qvnusd::Path("/Root/Mat/diffuseColor_map")).isValid());
    EXPECT_FALSE(qvnusd::shadeInput(shader, "diffuseColor").isValid());
}

} // namespace usd_texture_nodes_test
