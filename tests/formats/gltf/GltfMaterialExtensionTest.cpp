// The KHR material extensions: numbers, number arrays, texture references inside extensions
// and the texture pairs that share or split one image.

#include "tests/formats/gltf/GltfImageFixtures.h"

#include "formats/gltf/GltfMaterialExtensionImport.h"
#include "formats/gltf/TinyGltf.h"
#include "material/MaterialGroup.h"

#include <algorithm>
#include <array>

namespace {

using namespace gltf_test;
using qvnmat::AttributeSlot;
using qvnmat::MaterialValue;

// Textures 0 to 3: grey (77), RGB (10, 20, 30), RGBA (10, 20, 30, 128), RGB again (width 2).
class GltfMaterialExtensionTest : public GltfTest {
protected:
    GltfMaterialExtensionTest()
    {
        builder.triangle();
        addTexture(builder, addViewImage(builder, solidPng(1, 1, {77}), "image/png"));
        addTexture(builder, addViewImage(builder, solidPng(1, 1, {10, 20, 30}), "image/png"));
        addTexture(builder, addViewImage(builder, solidPng(1, 1, {10, 20, 30, 128}), "image/png"));
        addTexture(builder, addViewImage(builder, solidPng(2, 1, {10, 20, 30}), "image/png"));
    }

    std::shared_ptr<qvnmat::GLTFMaterial> importExtension(const std::string& name, const json& extension)
    {
        builder.doc["materials"] = json::array({{{"extensions", {{name, extension}}}}});
        asset = qvnx::Asset();
        const qvn::Result result = importText(builder.text());
        EXPECT_TRUE(result.ok()) << result.messageText();
        return result.ok() ? qvnmat::getGLTFMaterial(asset.materialGroups.at(0)) : nullptr;
    }

    DocumentBuilder builder;
};

json reference(int index, int texCoord = 0, double offset = 0)
{
    json out = {{"index", index}, {"texCoord", texCoord}};
    if (offset != 0)
        out["extensions"] = {{"KHR_texture_transform", {{"offset", {offset, 0}}}}};
    return out;
}

// Pixel type and first texel of a slot's texture; type -1 without a texture.
// The first texel of a slot's picture, its bytes in a fixed array (zero past the pixel's size)
// so that a table of cases holds no heap memory.
struct SlotPicture {
    int type = -1;
    std::array<std::uint8_t, 16> texel{};
    bool operator==(const SlotPicture&) const = default;
};
std::ostream& operator<<(std::ostream& out, const SlotPicture& picture)
{
    out << "type " << picture.type << " texel";
    for (int byte : picture.texel)
        out << ' ' << byte;
    return out;
}

SlotPicture pictureOf(const qvnmat::SlotMaterial& material, AttributeSlot slot)
{
    const auto texture = material.getTexture(slot);
    if (!texture)
        return {};
    const int type = texture->image->getPixelType();
    const std::uint8_t* data = texture->image->getImage().data.get();
    SlotPicture picture{type, {}};
    std::copy_n(data, std::min<std::size_t>(qvnmat::bytesPerPixelOf(type), picture.texel.size()),
                picture.texel.begin());
    return picture;
}

TEST_F(GltfMaterialExtensionTest, TexturePairs)
{
    struct Case {
        const char* what;
        std::string extension;
        json members;
        AttributeSlot first;
        SlotPicture firstPicture;
        AttributeSlot second;
        SlotPicture secondPicture;
    };
    const SlotPicture none;
    // clang-format off
    const Case cases[] = {
        {"clearcoat pair on one RGB image", "KHR_materials_clearcoat",
         {{"clearcoatTexture", reference(1, 1, 0.25)}, {"clearcoatRoughnessTexture", reference(1, 2, 0.5)}},
         qvnmat::Clearcoat, {0, {10}}, qvnmat::ClearcoatRoughness, {0, {20}}},
        {"clearcoat roughness alone on grey", "KHR_materials_clearcoat",
         {{"clearcoatRoughnessTexture", reference(0)}}, qvnmat::Clearcoat, none, qvnmat::ClearcoatRoughness,
         {0, {77}}},
        {"clearcoat roughness alone on RGB", "KHR_materials_clearcoat",
         {{"clearcoatRoughnessTexture", reference(1)}}, qvnmat::Clearcoat, none, qvnmat::ClearcoatRoughness,
         {0, {20}}},
        {"clearcoat on two images", "KHR_materials_clearcoat",
         {{"clearcoatTexture", reference(3)}, {"clearcoatRoughnessTexture", reference(1)}}, qvnmat::Clearcoat,
         {0, {10}}, qvnmat::ClearcoatRoughness, {0, {20}}},
        {"sheen roughness alone on RGB", "KHR_materials_sheen", {{"sheenRoughnessTexture", reference(1)}},
         qvnmat::SheenColor, none, qvnmat::SheenRoughness, none},
        {"sheen roughness alone on RGBA", "KHR_materials_sheen", {{"sheenRoughnessTexture", reference(2)}},
         qvnmat::SheenColor, none, qvnmat::SheenRoughness, {0, {128}}},
        {"sheen colour alone on RGBA", "KHR_materials_sheen", {{"sheenColorTexture", reference(2)}},
         qvnmat::SheenColor, {6, {10, 20, 30}}, qvnmat::SheenRoughness, none},
        {"sheen pair on RGBA", "KHR_materials_sheen",
         {{"sheenColorTexture", reference(2)}, {"sheenRoughnessTexture", reference(2)}}, qvnmat::SheenColor,
         {6, {10, 20, 30}}, qvnmat::SheenRoughness, {0, {128}}},
        {"specular pair on RGBA", "KHR_materials_specular",
         {{"specularColorTexture", reference(2)}, {"specularTexture", reference(2)}}, qvnmat::SpecularColor,
         {6, {10, 20, 30}}, qvnmat::SpecularValue, {0, {128}}},
        {"iridescence thickness alone on RGB", "KHR_materials_iridescence",
         {{"iridescenceThicknessTexture", reference(1)}}, qvnmat::Iridescence, none, qvnmat::IridescenceThickness,
         {0, {20}}},
        {"real index inside an extension", "KHR_materials_clearcoat",
         {{"clearcoatTexture", {{"index", 1.0}}}}, qvnmat::Clearcoat, none, qvnmat::ClearcoatRoughness, none},
        {"transmission, channel 0", "KHR_materials_transmission", {{"transmissionTexture", reference(1, 1)}},
         qvnmat::Transmission, {0, {10}}, qvnmat::Thickness, none},
        {"thickness, channel 1", "KHR_materials_volume", {{"thicknessTexture", reference(1, 1)}},
         qvnmat::Transmission, none, qvnmat::Thickness, {0, {20}}},
        {"specular-glossiness", "KHR_materials_pbrSpecularGlossiness",
         {{"specularGlossinessTexture", reference(2, 1)}, {"diffuseTexture", reference(3)}}, qvnmat::Specular,
         {6, {10, 20, 30}}, qvnmat::Glossiness, {0, {128}}},
    };
    // clang-format on
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.what);
        const auto material = importExtension(entry.extension, entry.members);
        ASSERT_TRUE(material);
        EXPECT_EQ(pictureOf(*material, entry.first), entry.firstPicture);
        EXPECT_EQ(pictureOf(*material, entry.second), entry.secondPicture);
    }

    // Each slot of a shared pair keeps its own reference's UV set and transform.
    const auto material = importExtension("KHR_materials_clearcoat", cases[0].members);
    ASSERT_TRUE(material);
    const auto clearcoat = material->getTextureInstance(qvnmat::Clearcoat);
    const auto roughness = material->getTextureInstance(qvnmat::ClearcoatRoughness);
    EXPECT_EQ(clearcoat->getTexCoord(), 1);
    EXPECT_EQ(clearcoat->transform.offset[0], 0.25);
    EXPECT_EQ(roughness->getTexCoord(), 2);
    EXPECT_EQ(roughness->transform.offset[0], 0.5);

    // Transmission takes neither the reference's UV set nor its transform.
    const auto transmission =
        importExtension("KHR_materials_transmission", {{"transmissionTexture", reference(1, 1, 0.5)}});
    EXPECT_EQ(transmission->getTextureInstance(qvnmat::Transmission)->getTexCoord(), 0);
    EXPECT_FALSE(transmission->getTextureInstance(qvnmat::Transmission)->hasTransform());
    // Specular-glossiness applies its reference to both slots; the diffuse texture is plain.
    const auto glossy = importExtension("KHR_materials_pbrSpecularGlossiness", cases[std::size(cases) - 1].members);
    EXPECT_EQ(glossy->getTextureInstance(qvnmat::Specular)->getTexCoord(), 1);
    EXPECT_EQ(glossy->getTextureInstance(qvnmat::Glossiness)->getTexCoord(), 1);
    EXPECT_EQ(glossy->getTexture(qvnmat::Diffuse)->image->getWidth(), 2u);
}

TEST_F(GltfMaterialExtensionTest, NumbersAndNumberArrays)
{
    struct Case {
        std::string extension;
        json members;
        AttributeSlot slot;
        std::optional<MaterialValue> value;
    };
    // clang-format off
    const Case cases[] = {
        {"KHR_materials_emissive_strength", {{"emissiveStrength", 5}}, qvnmat::EmissiveStrength,
         MaterialValue(5, 0, 0, 0)},
        {"KHR_materials_ior", {{"ior", "1.4"}}, qvnmat::IOR, MaterialValue(0, 0, 0, 0)},
        {"KHR_materials_ior", 1.5, qvnmat::IOR, std::nullopt},
        {"KHR_materials_sheen", {{"sheenColorFactor", {1, 0.5, 0.2}}}, qvnmat::SheenColor,
         MaterialValue(1, 0.5, 0.2, 0)},
        {"KHR_materials_sheen", {{"sheenRoughnessFactor", 0.25}}, qvnmat::SheenRoughness,
         MaterialValue(0.25, 0, 0, 0)},
        {"KHR_materials_pbrSpecularGlossiness", {{"diffuseFactor", {0.1, "x", 0.3, 0.4, 0.9}}}, qvnmat::Diffuse,
         MaterialValue(0.1, 0, 0.3, 0.4)},
        {"KHR_materials_pbrSpecularGlossiness", {{"glossinessFactor", 2}}, qvnmat::Glossiness,
         MaterialValue(2, 0, 0, 0)},
        {"KHR_materials_clearcoat", {{"clearcoatFactor", 0.5}, {"clearcoatRoughnessFactor", 0.7}},
         qvnmat::ClearcoatRoughness, MaterialValue(0.7, 0, 0, 0)},
        {"KHR_materials_transmission", {{"transmissionFactor", 0.5}}, qvnmat::Transmission,
         MaterialValue(0.5, 0, 0, 0)},
        {"KHR_materials_volume", {{"attenuationColor", {0.5, 0.25}}, {"attenuationDistance", 3}},
         qvnmat::AttenuationColor, MaterialValue(0.5, 0.25, 0, 0)},
        {"KHR_materials_specular", {{"specularColorFactor", {0.2, 0.3, 0.4}}, {"specularFactor", 0.6}},
         qvnmat::SpecularValue, MaterialValue(0.6, 0, 0, 0)},
        {"KHR_materials_iridescence",
         {{"iridescenceIor", 1.8}, {"iridescenceThicknessMinimum", 50}, {"iridescenceThicknessMaximum", 300}},
         qvnmat::IridescenceThicknessMax, MaterialValue(300, 0, 0, 0)},
    };
    // clang-format on
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.extension + " " + entry.members.dump());
        const auto material = importExtension(entry.extension, entry.members);
        ASSERT_TRUE(material);
        const MaterialValue* value = material->getValue(entry.slot);
        EXPECT_EQ(value != nullptr, entry.value.has_value());
        if (value && entry.value) {
            EXPECT_EQ(*value, *entry.value);
        }
    }
}

TEST_F(GltfMaterialExtensionTest, ClearcoatNormalScale)
{
    struct Case {
        json texture;
        bool textured;
        std::optional<double> scale;
        std::string error;
    };
    // clang-format off
    const Case cases[] = {
        {{{"index", 1}, {"scale", 1}}, true, std::nullopt, ""},
        {{{"index", 1}, {"scale", 0.5}}, true, 0.5, ""},
        {{{"index", 99}, {"scale", 0.5}}, false, std::nullopt, "WARNING: Could not set clearcoat normal map scale.\n"},
    };
    // clang-format on
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.texture.dump());
        log.err.str("");
        log.warn.str("");
        const auto material = importExtension("KHR_materials_clearcoat", {{"clearcoatNormalTexture", entry.texture}});
        ASSERT_TRUE(material);
        EXPECT_EQ(material->getTexture(qvnmat::ClearcoatNormal) != nullptr, entry.textured);
        const MaterialValue* scale = material->getValue(qvnmat::ClearcoatNormalScale);
        EXPECT_EQ(scale != nullptr, entry.scale.has_value());
        if (scale && entry.scale) {
            EXPECT_EQ(*scale, MaterialValue::all(*entry.scale));
        }
        // The lost scale follows from the lost texture reference: a warning, not an error.
        EXPECT_EQ(log.err.str() + log.warn.str(), entry.error);
    }
}

TEST(GltfExtensionValues, TextureInfoAndNumberArrayReaders)
{
    tinygltf::Value::Object reference;
    reference["index"] = tinygltf::Value(2.0);
    reference["texCoord"] = tinygltf::Value(1);
    tinygltf::TextureInfo info = qvnx::gltf::readTextureInfo(tinygltf::Value(reference));
    EXPECT_EQ(info.index, -1);
    EXPECT_EQ(info.texCoord, 1);
    info = qvnx::gltf::readTextureInfo(tinygltf::Value(3));
    EXPECT_EQ(info.index, -1);
    EXPECT_EQ(info.texCoord, 0);

    tinygltf::Value::Array numbers{tinygltf::Value(1), tinygltf::Value(0.5), tinygltf::Value(std::string("x"))};
    EXPECT_EQ(qvnx::gltf::readNumberArray(tinygltf::Value(numbers)), (std::vector<double>{1, 0.5, 0}));
    EXPECT_TRUE(qvnx::gltf::readNumberArray(tinygltf::Value(2.0)).empty());
}

} // namespace
