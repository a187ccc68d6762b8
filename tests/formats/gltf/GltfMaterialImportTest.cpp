// Textures, samplers, core material members and the packed textures of the material import.

#include "tests/formats/gltf/GltfImageFixtures.h"

#include "formats/gltf/GltfMaterialImport.h"
#include "formats/gltf/TinyGltf.h"
#include "image/texturefiles/TextureImportContext.h"
#include "material/MaterialGroup.h"

#include <cmath>
#include <functional>
#include <limits>

namespace {

using namespace gltf_test;
using qvnmat::MaterialValue;

// Documents with one triangle, pictures in buffer views and one or more materials.
class GltfMaterialTest : public GltfTest {
protected:
    GltfMaterialTest() { builder.triangle(); }

    // Pictures of width w (so that tests tell them apart) and one colour.
    int rgbImage(unsigned width = 1) { return addViewImage(builder, solidPng(width, 1, {10, 20, 30}), "image/png"); }
    int rgbaImage(unsigned width = 1)
    {
        return addViewImage(builder, solidPng(width, 1, {10, 20, 30, 128}), "image/png");
    }
    int greyImage(unsigned width = 1) { return addViewImage(builder, solidPng(width, 1, {77}), "image/png"); }
    int texture(int image) { return addTexture(builder, image); }

    // Imports the document with these materials and returns material k.
    std::shared_ptr<qvnmat::GLTFMaterial> importMaterials(const json& materials, std::size_t k = 0)
    {
        builder.doc["materials"] = materials;
        asset = qvnx::Asset();
        const qvn::Result result = importText(builder.text());
        EXPECT_TRUE(result.ok()) << result.messageText() << log.err.str();
        if (!result.ok() || asset.materialGroups.size() <= k)
            return nullptr;
        return qvnmat::getGLTFMaterial(asset.materialGroups[k]);
    }
    std::shared_ptr<qvnmat::GLTFMaterial> importMaterial(const json& material)
    {
        return importMaterials(json::array({material}));
    }

    DocumentBuilder builder;
};

std::optional<MaterialValue> valueOf(const qvnmat::SlotMaterial& material, qvnmat::AttributeSlot slot)
{
    const MaterialValue* value = material.getValue(slot);
    return value ? std::optional<MaterialValue>(*value) : std::nullopt;
}

std::uint8_t firstByte(const std::shared_ptr<qvnmat::Texture>& texture)
{
    return texture->image->getImage().data.get()[0];
}

TEST_F(GltfMaterialTest, AnEmptyMaterialHasTheGltfDefaults)
{
    const auto material = importMaterial(json::object());
    ASSERT_TRUE(material);
    EXPECT_EQ(material->kind(), qvnmat::GLTFKind);
    EXPECT_EQ(material->values.at(qvnmat::Metallic)[0], 1.0);
    EXPECT_EQ(material->values.at(qvnmat::Roughness)[0], 1.0);
    EXPECT_EQ(material->alphaMode, qvnmat::OPAQUE);
    EXPECT_EQ(material->alphaCutoff, 0.5);
    EXPECT_EQ(material->getName(), "");
    EXPECT_TRUE(material->textures.empty());
    EXPECT_EQ(material->packingMode, qvnmat::NoPacking);
}

TEST_F(GltfMaterialTest, CoreMembers)
{
    struct Case {
        const char* what;
        json material;
        std::function<void(const qvnmat::GLTFMaterial&)> check;
    };
    const Case cases[] = {
        {"metallic below 0",
         {{"pbrMetallicRoughness", {{"metallicFactor", -0.2}, {"roughnessFactor", 0.3}}}},
         [](const auto& m) {
             EXPECT_EQ(m.values.at(qvnmat::Metallic)[0], 0.0);
             EXPECT_EQ(m.values.at(qvnmat::Roughness)[0], 0.3);
         }},
        {"cutoff above 1",
         {{"alphaCutoff", 1.5}, {"alphaMode", "MASK"}},
         [](const auto& m) {
             EXPECT_EQ(m.alphaCutoff, 1.0);
             EXPECT_EQ(m.alphaMode, qvnmat::MASK);
         }},
        {"lower-case mode", {{"alphaMode", "mask"}}, [](const auto& m) { EXPECT_EQ(m.alphaMode, qvnmat::OPAQUE); }},
        {"blend", {{"alphaMode", "BLEND"}}, [](const auto& m) { EXPECT_EQ(m.alphaMode, qvnmat::BLEND); }},
        {"double sided and name",
         {{"doubleSided", true}, {"name", "Paint"}},
         [](const auto& m) {
             EXPECT_TRUE(m.isDoubleSided());
             EXPECT_EQ(m.getName(), "Paint");
         }},
        {"emissive clamped",
         {{"emissiveFactor", {2, 0.5, -1}}},
         [](const auto& m) { EXPECT_EQ(m.values.at(qvnmat::Emissive), MaterialValue(1, 0.5, 0, 0)); }},
        {"three base colour numbers",
         {{"pbrMetallicRoughness", {{"baseColorFactor", {0.5, 0.25, 0.125}}}}},
         [](const auto& m) {
             EXPECT_EQ(m.values.at(qvnmat::BaseColor), MaterialValue(0.5, 0.25, 0.125, 1));
             const auto opacity = valueOf(m, qvnmat::Opacity);
             EXPECT_TRUE(!opacity || (*opacity)[0] == 1.0);
         }},
        {"base colour alpha moves to Opacity",
         {{"alphaMode", "BLEND"}, {"pbrMetallicRoughness", {{"baseColorFactor", {1, 1, 1, 0.5}}}}},
         [](const auto& m) {
             EXPECT_EQ(m.values.at(qvnmat::BaseColor)[3], 1.0);
             EXPECT_EQ(m.values.at(qvnmat::Opacity)[0], 0.5);
         }},
        {"an opaque material keeps its colour alpha",
         {{"pbrMetallicRoughness", {{"baseColorFactor", {1, 1, 1, 0.5}}}}},
         [](const auto& m) {
             EXPECT_EQ(m.values.at(qvnmat::BaseColor)[3], 0.5);
             EXPECT_FALSE(valueOf(m, qvnmat::Opacity));
         }},
        {"scalars given as no number read 0",
         {{"pbrMetallicRoughness", {{"metallicFactor", "x"}, {"roughnessFactor", true}}}, {"alphaCutoff", "high"}},
         [](const auto& m) {
             EXPECT_EQ(m.values.at(qvnmat::Metallic)[0], 0.0);
             EXPECT_EQ(m.values.at(qvnmat::Roughness)[0], 0.0);
             EXPECT_EQ(m.alphaCutoff, 0.0);
         }},
        {"unlit",
         {{"extensions", {{"KHR_materials_unlit", json::object()}}}},
         [](const auto& m) { EXPECT_TRUE(m.isUnlit()); }},
    };
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.what);
        const auto material = importMaterial(entry.material);
        ASSERT_TRUE(material);
        entry.check(*material);
    }
}

TEST_F(GltfMaterialTest, FactorsThatJsonCannotHoldOnAHandBuiltModel)
{
    tinygltf::Model model;
    model.materials.emplace_back();
    tinygltf::Parameter color;
    color.number_array = {2, -1, std::numeric_limits<double>::quiet_NaN(), 0.5, 0.7};
    model.materials[0].values["baseColorFactor"] = color;
    tinygltf::Parameter metallic;
    metallic.has_number_value = true;
    metallic.number_value = std::numeric_limits<double>::quiet_NaN();
    model.materials[0].values["metallicFactor"] = metallic;
    qvnx::image::TextureImportContext textures("");
    ASSERT_TRUE(qvnx::gltf::importMaterials(model, asset, textures, {}));
    ASSERT_EQ(asset.materialGroups.size(), 1u);
    const auto material = qvnmat::getGLTFMaterial(asset.materialGroups[0]);
    EXPECT_EQ(material->values.at(qvnmat::BaseColor), MaterialValue(1, 0, 1, 0.5));
    EXPECT_EQ(material->values.at(qvnmat::Metallic)[0], 1.0);
}

TEST_F(GltfMaterialTest, NormalScale)
{
    texture(rgbImage());
    struct Case {
        json reference;
        std::optional<double> scale;
        bool textured;
        std::string error;
    };
    // A reference to a texture the file does not hold loses it: an error (which fails the
    // import in the driver); the scale it leaves without a texture is only a warning.
    const std::string dangling =
        "ERROR: Material '' references texture 99 as normalTexture, but the file holds 1 texture.\n";
    const Case cases[] = {
        {{{"index", 0}, {"scale", 1}}, std::nullopt, true, ""},
        {{{"index", 0}, {"scale", 0.5}}, 0.5, true, ""},
        {{{"index", 99}, {"scale", 0.5}}, std::nullopt, false, dangling + "WARNING: Could not set normal map scale.\n"},
        {{{"index", 99}}, std::nullopt, false, dangling},
    };
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.reference.dump());
        log.err.str("");
        log.warn.str("");
        const auto material = importMaterial({{"normalTexture", entry.reference}});
        ASSERT_TRUE(material);
        EXPECT_EQ(material->getTexture(qvnmat::TSNormal) != nullptr, entry.textured);
        const auto scale = valueOf(*material, qvnmat::NormalScale);
        EXPECT_EQ(scale.has_value(), entry.scale.has_value());
        if (scale && entry.scale) {
            EXPECT_EQ(*scale, MaterialValue::all(*entry.scale));
        }
        EXPECT_EQ(log.err.str() + log.warn.str(), entry.error);
    }
}

TEST_F(GltfMaterialTest, OcclusionAndMetallicRoughnessPacking)
{
    const auto png = solidPng(1, 1, {10, 20, 30});
    writeBytes(folder.path() / "orm.png", png);
    builder.doc["images"].push_back({{"uri", "orm.png"}});
    texture(0);
    texture(rgbImage(2));

    // One texture for both: packing mode 1, each slot with its own reference's UV set.
    auto material = importMaterial({{"pbrMetallicRoughness", {{"metallicRoughnessTexture", {{"index", 0}}}}},
                                    {"occlusionTexture", {{"index", 0}, {"texCoord", 1}, {"strength", 0.2}}}});
    ASSERT_TRUE(material);
    EXPECT_EQ(material->packingMode, qvnmat::OcclusionRoughnessMetallic);
    ASSERT_TRUE(material->getTexture(qvnmat::Occlusion) && material->getTexture(qvnmat::Roughness) &&
                material->getTexture(qvnmat::Metallic));
    EXPECT_EQ(firstByte(material->getTexture(qvnmat::Occlusion)), 10);
    EXPECT_EQ(firstByte(material->getTexture(qvnmat::Roughness)), 20);
    EXPECT_EQ(firstByte(material->getTexture(qvnmat::Metallic)), 30);
    EXPECT_EQ(material->getTextureInstance(qvnmat::Occlusion)->getTexCoord(), 1);
    EXPECT_EQ(material->getTextureInstance(qvnmat::Roughness)->getTexCoord(), 0);
    // "strength" is not read.
    EXPECT_FALSE(valueOf(*material, qvnmat::Occlusion));

    // Two textures: mode 0 and a one-channel occlusion image named after its source.
    material = importMaterial({{"pbrMetallicRoughness", {{"metallicRoughnessTexture", {{"index", 1}}}}},
                               {"occlusionTexture", {{"index", 0}}}});
    ASSERT_TRUE(material);
    EXPECT_EQ(material->packingMode, qvnmat::MetallicRoughness);
    const auto occlusion = material->getTexture(qvnmat::Occlusion);
    ASSERT_TRUE(occlusion);
    EXPECT_EQ(occlusion->image->getPixelType(), qvnmat::R8);
    EXPECT_EQ(occlusion->image->getName(), "orm");
    EXPECT_EQ(material->getTexture(qvnmat::Roughness)->image->getWidth(), 2u);
}

TEST_F(GltfMaterialTest, TextureSources)
{
    for (unsigned width = 1; width <= 5; ++width)
        rgbImage(width);
    struct Case {
        json texture;
        std::uint64_t width; // 0: no texture
        const char* warning;
    };
    const Case cases[] = {
        {{{"extensions", {{"KHR_texture_basisu", {{"source", 3}}}}}}, 4, ""},
        {{{"extensions", {{"EXT_texture_webp", {{"source", 2}}}}}}, 3, ""},
        {{{"extensions", {{"KHR_texture_basisu", {{"source", 1}}}, {"EXT_texture_webp", {{"source", 2}}}}}}, 2, ""},
        {{{"source", 0}, {"extensions", {{"KHR_texture_basisu", {{"source", 1}}}}}}, 1, ""},
        {{{"source", 7}},
         0,
         "WARNING: Texture 0 names image 7, but the file holds 5 images; the texture is left out.\n"},
    };
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.texture.dump());
        builder.doc["textures"] = json::array({entry.texture});
        log.warn.str("");
        const auto material = importMaterial({{"pbrMetallicRoughness", {{"baseColorTexture", {{"index", 0}}}}}});
        ASSERT_TRUE(material);
        const auto base = material->getTexture(qvnmat::BaseColor);
        EXPECT_EQ(base ? base->image->getWidth() : 0, entry.width);
        EXPECT_EQ(log.warn.str(), entry.warning);
    }

    // Neither a source nor an extension that gives one fails the import.
    for (const json& unresolved : {json::object(), json{{"extensions", {{"KHR_texture_basisu", {{"source", 1.0}}}}}}}) {
        builder.doc["textures"] = json::array({unresolved});
        builder.doc["materials"] = json::array({json::object()});
        log.err.str("");
        const qvn::Result result = importText(builder.text());
        EXPECT_EQ(result.messageText(), "Cannot load glTF: Error while parsing materials.");
        EXPECT_EQ(log.err.str(), "ERROR: Unable to load texture data: invalid source image ID.\n");
    }
}

TEST_F(GltfMaterialTest, Samplers)
{
    rgbImage();
    builder.doc["samplers"] =
        json::array({{{"magFilter", 9728}, {"minFilter", 9986}, {"wrapS", 33071}, {"wrapT", 33648}, {"name", "s"}}});
    struct Case {
        json texture;
        qvnmat::TextureSampler sampler;
    };
    const Case cases[] = {
        {{{"source", 0}}, {-1, -1, 10497, 10497, ""}},
        {{{"source", 0}, {"sampler", 5}}, {-1, -1, 10497, 10497, ""}},
        {{{"source", 0}, {"sampler", 0}}, {9728, 9986, 33071, 33648, "s"}},
    };
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.texture.dump());
        builder.doc["textures"] = json::array({entry.texture});
        const auto material = importMaterial({{"emissiveTexture", {{"index", 0}}}});
        ASSERT_TRUE(material && material->getTexture(qvnmat::Emissive));
        EXPECT_EQ(material->getTexture(qvnmat::Emissive)->sampler, entry.sampler);
        EXPECT_EQ(material->getTexture(qvnmat::Emissive)->name, "");
    }
}

TEST_F(GltfMaterialTest, TextureTransformsAndCoreReferenceNumbers)
{
    texture(rgbImage());
    texture(rgbImage(2));
    texture(rgbImage(3));
    struct Case {
        json reference;
        int texCoord;
        qvnmat::TextureTransform transform;
        std::uint64_t width;
    };
    auto transformOf = [](json transform) {
        return json{{"index", 0}, {"texCoord", 0}, {"extensions", {{"KHR_texture_transform", transform}}}};
    };
    const Case cases[] = {
        {transformOf({{"texCoord", 1}}), 0, {{0, 0}, 0, {1, 1}, 1}, 1},
        {transformOf({{"scale", {2}}, {"offset", "x"}}), 0, {{0, 0}, 0, {2, 0}, -1}, 1},
        {transformOf({{"offset", {0.25, 0.5}}, {"rotation", 0.5}, {"scale", {3, 4}}, {"texCoord", 2.7}}),
         0,
         {{0.25, 0.5}, 0.5, {3, 4}, 2},
         1},
        {transformOf(7), 0, {}, 1},
        {{{"index", 2.0}, {"texCoord", 1.0}}, 1, {}, 3},
        // A real index (truncated) keeps the reference's transform.
        {{{"index", 1.9}, {"texCoord", 1.5}, {"extensions", {{"KHR_texture_transform", {{"scale", {2, 3}}}}}}},
         1,
         {{0, 0}, 0, {2, 3}, -1},
         2},
    };
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.reference.dump());
        const auto material = importMaterial({{"emissiveTexture", entry.reference}});
        ASSERT_TRUE(material);
        const auto instance = material->getTextureInstance(qvnmat::Emissive);
        ASSERT_TRUE(instance);
        EXPECT_EQ(instance->getTexCoord(), entry.texCoord);
        EXPECT_EQ(instance->transform.offset, entry.transform.offset);
        EXPECT_EQ(instance->transform.rotation, entry.transform.rotation);
        EXPECT_EQ(instance->transform.scale, entry.transform.scale);
        EXPECT_EQ(instance->transform.texCoordOverride, entry.transform.texCoordOverride);
        EXPECT_EQ(instance->texture->image->getWidth(), entry.width);
    }
    // The override is the UV set sampled.
    const auto material = importMaterial({{"emissiveTexture", transformOf({{"texCoord", 1}})}});
    EXPECT_EQ(material->getTextureInstance(qvnmat::Emissive)->getEffectiveTexCoord(), 1);

    // The same on a reference inside "pbrMetallicRoughness".
    const auto base =
        importMaterial({{"pbrMetallicRoughness",
                         {{"baseColorTexture",
                           {{"index", 2.0}, {"extensions", {{"KHR_texture_transform", {{"rotation", 0.25}}}}}}}}}});
    ASSERT_TRUE(base);
    const auto baseInstance = base->getTextureInstance(qvnmat::BaseColor);
    ASSERT_TRUE(baseInstance);
    EXPECT_EQ(baseInstance->transform.rotation, 0.25);
    EXPECT_EQ(baseInstance->texture->image->getWidth(), 3u);
}

TEST_F(GltfMaterialTest, MaterialsAndLightsAreBuiltBeforeTheScene)
{
    DocumentBuilder bare;
    bare.doc["materials"] = json::array({{{"name", "first"}}, {{"name", "second"}}});
    bare.doc["cameras"] = json::array({{{"type", "perspective"}, {"perspective", {{"yfov", 0.5}, {"znear", 0.1}}}}});
    bare.doc["extensions"] = {{"KHR_lights_punctual", {{"lights", json::array({{{"type", "point"}}})}}}};
    const qvn::Result result = importText(bare.text());
    EXPECT_EQ(result.messageText(), "The GLTF file contains no scenes, no data will be loaded.");
    ASSERT_EQ(asset.materialGroups.size(), 2u);
    EXPECT_EQ(qvnmat::getGLTFMaterial(asset.materialGroups[1])->getName(), "second");
    EXPECT_EQ(asset.lights.size(), 1u);
    EXPECT_EQ(asset.cameras.size(), 1u);
}

} // namespace
