/*
 * Checks the conversion of diffuse, specular and glossiness slots into base colour, metallic and
 * roughness. Each conversion case fills the source slots, converts, and reads the target slots
 * back; plain factors are solved once, while textures are solved per texel into new images. The
 * boolean argument decides whether the source slots are cleared after success. Failure matters
 * too: a material may be left partly changed, and a group stops at that point. The last case
 * covers only the detection of which workflow a material uses.
 */
#include "TextureEditFixture.h"

#include "material/GLTFMaterial.h"
#include "material/MaterialGroup.h"
#include "material/SpecularGlossiness.h"

#include <cmath>

namespace qvnmat::testing {
namespace {

// Adds nothing to the fixture; it gives these tests a suite name of their own.
class SpecularGlossiness : public TextureEditTest {};

// Takes a pointer because getValue() returns null for an absent slot. The assertion leaves only
// this helper, not the calling test, which is also why the return type must be void.
void expectNear(const MaterialValue* value, const MaterialValue& expected, double tolerance)
{
    ASSERT_TRUE(value);
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_NEAR((*value)[i], expected[i], tolerance) << "component " << i;
}

TEST_F(SpecularGlossiness, DiffuseAloneBecomesTheBaseColour)
{
    GLTFMaterial material;
    material.setValue(Diffuse, MaterialValue(0.5, 0.5, 0.5, 1.0));
    material.setValue(Glossiness, MaterialValue(0.8, 0.1, 0.2, 0.3));
    const auto diffuse = textureOf(uniformImage(1, 1, RGB8, {1, 2, 3}));
    material.setTexture(Diffuse, diffuse);
    const auto diffuseInstance = material.getTextureInstance(Diffuse);

    ASSERT_TRUE(convertSpecularGlossinessToMetalRoughness(material, true).ok());
    EXPECT_EQ(*material.getValue(BaseColor), MaterialValue(0.5, 0.5, 0.5, 1.0));
    // Without specular data there is nothing to solve, so the very same instance moves over and no
    // image is created. Metallic stays unset for the same reason.
    EXPECT_EQ(material.getTextureInstance(BaseColor), diffuseInstance);
    EXPECT_FALSE(material.getValue(Metallic));
    // Only component 0 is inverted, 1 - 0.8 = 0.2; the other three are carried over. The tolerance
    // is needed because 1 - 0.8 is not exactly 0.2 in doubles.
    expectNear(material.getValue(Roughness), MaterialValue(0.2, 0.1, 0.2, 0.3), 1e-12);
    for (const AttributeSlot slot : {Diffuse, Specular, Glossiness}) {
        EXPECT_FALSE(material.getValue(slot));
        EXPECT_FALSE(material.getTextureInstance(slot));
    }
}

TEST_F(SpecularGlossiness, ValuePathSolvesOnce)
{
    struct Case {
        MaterialValue diffuse;
        MaterialValue specular;
        MaterialValue base;
        double metallic;
    };
    // Two ends of the solve. Specular 0.04 gives metallic 0 and leaves diffuse as the base colour;
    // black diffuse under full specular gives metallic 1 and takes its colour from specular. Alpha
    // comes from diffuse in both, as 0.6 shows.
    const Case cases[] = {
        {{0.5, 0.5, 0.5, 1.0}, {0.04, 0.04, 0.04, 0.0}, {0.5, 0.5, 0.5, 1.0}, 0.0},
        {{0.0, 0.0, 0.0, 0.6}, {1.0, 1.0, 1.0, 0.0}, {1.0, 1.0, 1.0, 0.6}, 1.0},
    };
    for (const Case& c : cases) {
        GLTFMaterial material;
        material.setValue(Diffuse, c.diffuse);
        material.setValue(Specular, c.specular);
        ASSERT_TRUE(convertSpecularGlossinessToMetalRoughness(material, false).ok());
        expectNear(material.getValue(BaseColor), c.base, 1e-5);
        expectNear(material.getValue(Metallic), MaterialValue(c.metallic, 0, 0, 0), 1e-5);
        // Without remove the source slots stay.
        EXPECT_TRUE(material.getValue(Specular));
    }
}

TEST_F(SpecularGlossiness, GlossinessTextureBecomesInvertedRoughness)
{
    GLTFMaterial material;
    // A leftover factor that has to go: it would scale the converted texture by 0.7.
    material.setValue(Roughness, MaterialValue::all(0.7));
    material.setValue(Glossiness, MaterialValue::all(1.0));
    const auto glossinessImage = pixelImage(2, 1, R8, [](std::size_t k, int) { return std::uint8_t(k ? 200 : 0); });
    TextureTransform transform;
    transform.offset = {0.5, 0.0};
    material.setTexture(Glossiness, textureOf(glossinessImage), 2, transform);

    ASSERT_TRUE(convertSpecularGlossinessToMetalRoughness(material, false).ok());
    EXPECT_FALSE(material.getValue(Roughness));
    ASSERT_TRUE(material.getTexture(Roughness));
    EXPECT_EQ(material.getTextureInstance(Roughness)->texCoord, 2);
    EXPECT_EQ(material.getTextureInstance(Roughness)->transform.offset, transform.offset);
    // Each texel becomes 255 minus its value: 0 turns into 255 and 200 into 55. The input image
    // must stay as it was, so the result needs its own pixels.
    EXPECT_EQ(bytesOf(*material.getTexture(Roughness)->image), (std::vector<std::uint8_t>{255, 55}));
    EXPECT_EQ(bytesOf(*glossinessImage), (std::vector<std::uint8_t>{0, 200}));
}

TEST_F(SpecularGlossiness, NonRgbTexturesFailAfterTheValuesAreGone)
{
    struct Case {
        AttributeSlot slot;
        PixelType type;
        const char* message;
    };
    // Alpha is acceptable in a diffuse texture but not in a specular one, so RGBA8 is already a
    // failure for the latter.
    for (const Case c :
         {Case{Diffuse, R8, "diffuse texture is not RGB(A)"}, Case{Specular, RGBA8, "specular texture is not RGB"}}) {
        GLTFMaterial material;
        // These target values are set beforehand to show that clearing them precedes the format
        // check. After a failure they are lost, while the source texture remains even though
        // removal was requested.
        material.setValue(BaseColor, MaterialValue(0.3, 0.3, 0.3, 1.0));
        material.setValue(Metallic, MaterialValue::all(0.5));
        material.setTexture(c.slot, textureOf(std::make_shared<TextureImage>(1, 1, c.type, TextureImage::kTypeMask)));
        const qvn::Result result = convertSpecularGlossinessToMetalRoughness(material, true);
        EXPECT_EQ(result.code(), qvn::Result::kFailure);
        EXPECT_EQ(result.messageText(), c.message);
        EXPECT_FALSE(material.getValue(BaseColor));
        EXPECT_FALSE(material.getValue(Metallic));
        EXPECT_TRUE(material.getTextureInstance(c.slot));
    }
}

TEST_F(SpecularGlossiness, SpecularTextureWithoutDiffuseTextureUsesTheBakingResolution)
{
    // With no diffuse texture to give a size, this setting decides: the results are 1024 wide, not
    // the 256 of the specular image.
    settings->intParameters[qvnx::parameters::kIntBaseColorMapResolution] = 1024;
    GLTFMaterial material;
    material.setValue(Diffuse, MaterialValue(0.5, 0.5, 0.5, 0.5));
    material.setTexture(Specular, textureOf(uniformImage(256, 256, RGB8, {10, 10, 10})));

    ASSERT_TRUE(convertSpecularGlossinessToMetalRoughness(material, true).ok());
    const auto base = material.getTexture(BaseColor);
    const auto metal = material.getTexture(Metallic);
    ASSERT_TRUE(base && metal);
    EXPECT_EQ(base->image->getWidth(), 1024u);
    EXPECT_EQ(base->image->getHeight(), 1024u);
    EXPECT_EQ(base->image->getPixelType(), RGBA8);
    EXPECT_EQ(metal->image->getWidth(), 1024u);
    EXPECT_EQ(metal->image->getPixelType(), R8);
    // Alpha from the diffuse factor alone: trunc(0.5 x 255).
    EXPECT_EQ(channelOf(*base->image, 3).front(), 127);
    // Metalness now lives in the texels, so no factor may remain to scale it again.
    EXPECT_FALSE(material.getValue(Metallic));
}

// The texel path against a plain sequential loop that calls the power function per texel,
// over every byte value of a diffuse and a specular image, with factors and diffuse alpha.
TEST_F(SpecularGlossiness, TexelPathMatchesThePlainLoop)
{
    const std::uint64_t width = 64;
    const std::uint64_t height = 48;
    // 7 shares no factor with 256, so any 256 consecutive texels pass through every byte value in
    // each channel; 64 x 48 = 3072 texels repeat that twelve times. The step of 13 below works
    // likewise, and the channel offsets keep the channels different.
    const auto diffuseImage = pixelImage(width, height, RGBA8, [](std::size_t k, int c) {
        return std::uint8_t((k * 7 + static_cast<std::size_t>(c) * 85) % 256);
    });
    const auto specularImage = pixelImage(width, height, RGB8, [](std::size_t k, int c) {
        return std::uint8_t((k * 13 + static_cast<std::size_t>(c) * 31) % 256);
    });
    // The factors differ between channels, so a swapped channel would show up as mismatches.
    const MaterialValue diffuseFactor(0.9, 0.8, 0.7, 0.6);
    const MaterialValue specularFactor(0.5, 1.0, 0.75, 1.0);

    GLTFMaterial material;
    material.setValue(Diffuse, diffuseFactor);
    material.setValue(Specular, specularFactor);
    // Only the diffuse texture gets a transform and UV set 1. Both results must inherit them from
    // it, not from the specular texture.
    TextureTransform transform;
    transform.scale = {3.0, 3.0};
    material.setTexture(Diffuse, textureOf(diffuseImage), 1, transform);
    material.setTexture(Specular, textureOf(specularImage));
    ASSERT_TRUE(convertSpecularGlossinessToMetalRoughness(material, true).ok());

    const auto baseInstance = material.getTextureInstance(BaseColor);
    const auto metalInstance = material.getTextureInstance(Metallic);
    ASSERT_TRUE(baseInstance && metalInstance);
    EXPECT_EQ(baseInstance->transform.scale, transform.scale);
    EXPECT_EQ(metalInstance->transform.scale, transform.scale);
    EXPECT_EQ(baseInstance->texCoord, 1);
    EXPECT_EQ(metalInstance->texCoord, 1);
    const std::vector<std::uint8_t> base = bytesOf(*baseInstance->texture->image);
    const std::vector<std::uint8_t> metal = bytesOf(*metalInstance->texture->image);
    // Guards the indexing in the loop below, which reads four base colour bytes per texel.
    ASSERT_EQ(base.size(), width * height * 4);

    const std::vector<std::uint8_t> d = bytesOf(*diffuseImage);
    const std::vector<std::uint8_t> s = bytesOf(*specularImage);
    // Undoes the 2.2 decoding, as 0.45454544 is about 1 / 2.2. The cap at 255 comes before the
    // narrowing, which would be undefined for larger floats, and the fraction is cut off, not
    // rounded. Zero and negative inputs give 0.
    const auto encode = [](float x) {
        const float e = std::pow(x, 0.45454544f) * 255.0f;
        return x > 0.0f ? std::uint8_t(std::min(e, 255.0f)) : std::uint8_t(0);
    };
    // Differences are counted and asserted once, so a broken conversion does not print thousands
    // of failures.
    std::size_t mismatches = 0;
    for (std::size_t k = 0; k < width * height; ++k) {
        std::array<float, 3> diffuse{};
        std::array<float, 3> specular{};
        for (int i = 0; i < 3; ++i) {
            // Bytes are decoded to linear first and scaled by the factor afterwards; the other
            // order would give different results. Float arithmetic is deliberate here, since the
            // comparison is byte for byte.
            diffuse[i] = std::pow(d[4 * k + i] / 255.0f, 2.2f) * static_cast<float>(diffuseFactor[i]);
            specular[i] = std::pow(s[3 * k + i] / 255.0f, 2.2f) * static_cast<float>(specularFactor[i]);
        }
        std::array<float, 3> color{};
        float metallic = 0.0f;
        solveMetallicBaseColor(diffuse, specular, 1e-6f, color, metallic);
        mismatches += metal[k] != encode(metallic);
        for (int i = 0; i < 3; ++i)
            mismatches += base[4 * k + i] != encode(color[i]);
        // Alpha skips the power curve and is only scaled and truncated: a byte of 101 gives 101 x
        // 0.6 = 60.6, stored as 60.
        mismatches += base[4 * k + 3] != std::uint8_t(std::trunc(d[4 * k + 3] / 255.0 * 0.6 * 255.0));
    }
    EXPECT_EQ(mismatches, 0u);
}

TEST_F(SpecularGlossiness, GroupStopsAtTheFirstFailure)
{
    auto first = std::make_shared<GLTFMaterial>();
    first->setValue(Diffuse, MaterialValue(0.5, 0.5, 0.5, 1.0));
    auto second = std::make_shared<GLTFMaterial>();
    // A single-channel diffuse texture makes the middle material fail, with a convertible one on
    // either side.
    second->setTexture(Diffuse, textureOf(uniformImage(1, 1, R8, {1})));
    auto third = std::make_shared<GLTFMaterial>();
    third->setValue(Diffuse, MaterialValue(0.5, 0.5, 0.5, 1.0));
    const MaterialGroup group(std::vector<std::shared_ptr<IMaterial>>{first, second, third});

    const qvn::Result result = convertAllSpecularGlossiness(group, true);
    EXPECT_EQ(result.messageText(), "diffuse texture is not RGB(A)");
    // There is no rollback: the first material stays converted with its diffuse value removed, and
    // the third is never reached.
    EXPECT_TRUE(first->getValue(BaseColor));
    EXPECT_FALSE(first->getValue(Diffuse));
    EXPECT_TRUE(third->getValue(Diffuse));
    EXPECT_FALSE(third->getValue(BaseColor));
}

TEST_F(SpecularGlossiness, DetectWorkflows)
{
    GLTFMaterial material;
    // Both flags start as true, so the first call passes only if it really writes false to them.
    bool metallicRoughness = true;
    bool specularGlossiness = true;
    // A base colour equal to its default is no evidence of a workflow.
    material.setValue(BaseColor, gltfDefaultValue(BaseColor));
    material.detectWorkflows(metallicRoughness, specularGlossiness);
    EXPECT_FALSE(metallicRoughness);
    EXPECT_FALSE(specularGlossiness);

    material.setValue(Roughness, MaterialValue::all(0.4));
    // The two answers are independent: roughness 0.4 sets one, a glossiness texture without any
    // factor sets the other, and both can be true together.
    material.setTexture(Glossiness, textureOf(uniformImage(1, 1, R8, {1})));
    material.detectWorkflows(metallicRoughness, specularGlossiness);
    EXPECT_TRUE(metallicRoughness);
    EXPECT_TRUE(specularGlossiness);
}

} // namespace
} // namespace qvnmat::testing
