/*
 * Exercises the edits that move transparency between a material's color, opacity, transmission and
 * alpha mode. Each test builds a GLTFMaterial from tiny images with known texels, runs an edit on
 * it in place, and checks values, textures, alpha mode and in some cases the exact log text. The
 * log streams come from the fixture and keep growing during a test, so loops that compare messages
 * empty them first. convertTransmissionToAlpha also reports through OpacityReplacement: first is
 * the opacity texture instance that was displaced, second the texture that was made, and both stay
 * null when no texture is involved.
 */
#include "TextureEditFixture.h"

#include "core/Log.h"
#include "image/texturefiles/TextureImportContext.h"
#include "material/AlphaEdits.h"
#include "material/GLTFMaterial.h"

namespace qvnmat::testing {
namespace {

class AlphaEdits : public TextureEditTest {
protected:
    // Runs before each test and takes the place of the base class's SetUp without calling it. The
    // exact log comparisons below are made at this verbosity.
    void SetUp() override { qvn::setVerbosity(4); }
};

void expectValue(const SlotMaterial& material, AttributeSlot slot, const MaterialValue& expected)
{
    const MaterialValue* value = material.getValue(slot);
    ASSERT_TRUE(value) << "slot " << slot;
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_NEAR((*value)[i], expected[i], 1e-12) << "slot " << slot << " component " << i;
}

// ---- opacity split ----

TEST_F(AlphaEdits, BlendDiffuseTextureAlphaMovesToOpacity)
{
    GLTFMaterial material;
    material.alphaMode = BLEND;
    // Texel k gets alpha 60 + k and 200 in its color channels, so the two opacity bytes expected
    // below, 60 and 61, can only have come from alpha and in texel order.
    const auto diffuse =
        textureOf(pixelImage(2, 1, RGBA8, [](std::size_t k, int c) { return std::uint8_t(c == 3 ? 60 + k : 200); }));
    TextureTransform transform;
    transform.offset = {0.25, 0.5};
    material.setTexture(Diffuse, diffuse, 1, transform);
    qvnx::image::TextureImportContext registry("");

    material.splitOpacityFromBaseColor(&registry, false);

    const auto color = material.getTextureInstance(Diffuse);
    EXPECT_EQ(color->texture->image->getPixelType(), RGB8);
    const auto opacity = material.getTextureInstance(Opacity);
    ASSERT_TRUE(opacity);
    EXPECT_EQ(bytesOf(*opacity->texture->image), (std::vector<std::uint8_t>{60, 61}));
    // The new opacity texture must read the same place as the color texture it was cut from, so UV
    // set and transform are copied along with it.
    EXPECT_EQ(opacity->texCoord, 1);
    EXPECT_EQ(opacity->transform.offset, transform.offset);
    // The split works on the slot that holds the texture. A Diffuse texture stays in Diffuse and
    // is not moved to BaseColor.
    EXPECT_FALSE(material.getTextureInstance(BaseColor));
}

TEST_F(AlphaEdits, OpaqueMaterialWithoutForceKeepsItsAlphaValue)
{
    GLTFMaterial material;
    material.setValue(BaseColor, MaterialValue(1.0, 0.5, 0.5, 0.4));
    material.setTexture(BaseColor, textureOf(uniformImage(1, 1, RGBA8, {9, 9, 9, 30})));

    // An opaque material ignores alpha, so nothing moves to Opacity and the 0.4 stays in the
    // value. The texture still loses its alpha channel and ends as RGB8. The null registry shows
    // that the context argument is optional.
    material.splitOpacityFromBaseColor(nullptr, false);
    EXPECT_EQ((*material.getValue(BaseColor))[3], 0.4);
    EXPECT_FALSE(material.getTextureInstance(Opacity));
    EXPECT_FALSE(material.getValue(Opacity));
    EXPECT_EQ(material.getTexture(BaseColor)->image->getPixelType(), RGB8);

    // With force (the OBJ importer) both move.
    GLTFMaterial forced;
    forced.setValue(BaseColor, MaterialValue(1.0, 0.5, 0.5, 0.4));
    forced.setTexture(BaseColor, textureOf(uniformImage(1, 1, RGBA8, {9, 9, 9, 30})));
    forced.splitOpacityFromBaseColor(nullptr, true);
    // Alpha in the color goes back to 1 once it has moved to Opacity; otherwise 0.4 would count
    // twice.
    expectValue(forced, BaseColor, MaterialValue(1.0, 0.5, 0.5, 1.0));
    expectValue(forced, Opacity, MaterialValue::all(0.4));
    ASSERT_TRUE(forced.getTexture(Opacity));
    EXPECT_EQ(bytesOf(*forced.getTexture(Opacity)->image), std::vector<std::uint8_t>{30});
}

// ---- threshold edits ----

TEST_F(AlphaEdits, AlphaToOpaqueNeedsAThresholdBelowOneAndAnOpacityTexture)
{
    const auto opacityMean95 = [] {
        // 19 of 20 texels at 255, one at 0: mean 0.95.
        return textureOf(pixelImage(20, 1, R8, [](std::size_t k, int) { return std::uint8_t(k == 0 ? 0 : 255); }));
    };
    GLTFMaterial material;
    material.setName("glass");
    material.alphaMode = MASK;
    material.setValue(Opacity, MaterialValue::all(0.5));
    material.setTexture(Opacity, opacityMean95());

    // The same material goes through three calls, so the first two must leave it unchanged.
    // Threshold 1.0 does nothing, 0.96 is above the texture's mean of 0.95, and 0.9 is below it
    // and converts. The Opacity value of 0.5 plays no part: multiplied in, it would give 0.475 and
    // miss 0.9 too.
    convertAlphaToOpaque(material, 1.0);
    EXPECT_EQ(material.alphaMode, MASK);
    convertAlphaToOpaque(material, 0.96);
    EXPECT_EQ(material.alphaMode, MASK);

    convertAlphaToOpaque(material, 0.9);
    EXPECT_EQ(material.alphaMode, OPAQUE);
    EXPECT_EQ(material.alphaCutoff, 0.5);
    EXPECT_FALSE(material.getValue(Opacity));
    EXPECT_FALSE(material.getTextureInstance(Opacity));
    // A single line in the log also shows that the two calls without effect wrote no info message.
    EXPECT_EQ(log.info.str(), "Converting alpha mode to opaque for material 'glass'.\n");

    // Without an opacity texture neither edit acts, even at threshold 0 and with an opacity value
    // of 0.1.
    GLTFMaterial valueOnly;
    valueOnly.alphaMode = BLEND;
    valueOnly.setValue(Opacity, MaterialValue::all(0.1));
    convertAlphaToOpaque(valueOnly, 0.0);
    convertBlendToMask(valueOnly, 0.0);
    EXPECT_EQ(valueOnly.alphaMode, BLEND);
}

TEST_F(AlphaEdits, BlackOrWhiteOpacityTurnsBlendIntoMask)
{
    struct Case {
        const char* label;
        std::shared_ptr<TextureImage> image;
        double threshold;
        bool converts;
    };
    const auto binary = [](PixelType type) {
        return pixelImage(4, 1, type, [](std::size_t k, int) { return std::uint8_t(k % 2 ? 255 : 0); });
    };
    // The threshold is the share of texels that must be pure black or white. With one texel at 7
    // and three at 255 the share is 3 / 4 = 0.75: too little for 1.0, but enough for 0.75, so
    // reaching the threshold exactly counts.
    const Case cases[] = {
        {"one-channel", binary(R8), 1.0, true},
        {"four-channel", binary(RGBA8), 1.0, true},
        {"threshold above 1", binary(R8), 1.5, false},
        {"one grey texel of four", pixelImage(4, 1, R8, [](std::size_t k, int) { return std::uint8_t(k ? 255 : 7); }),
         1.0, false},
        {"one grey texel, three quarters asked",
         pixelImage(4, 1, R8, [](std::size_t k, int) { return std::uint8_t(k ? 255 : 7); }), 0.75, true},
        {"three channels never convert", binary(RGB8), 0.5, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The stream outlives one pass, so without this a row would also see the message of the
        // row before it.
        log.info.str("");
        GLTFMaterial material;
        material.setName("leaf");
        material.alphaMode = BLEND;
        // Differs from 0.5 on purpose, so that a conversion that sets the cutoff can be told from
        // one that leaves it.
        material.alphaCutoff = 0.2;
        material.setValue(Opacity, MaterialValue::all(0.7));
        material.setTexture(Opacity, textureOf(c.image));
        convertBlendToMask(material, c.threshold);
        EXPECT_EQ(material.alphaMode, c.converts ? MASK : BLEND);
        EXPECT_EQ(material.alphaCutoff, c.converts ? 0.5 : 0.2);
        // A mask still needs its opacity to compare with the cutoff, so value and texture stay,
        // unlike in the conversion to opaque.
        EXPECT_TRUE(material.getTextureInstance(Opacity));
        EXPECT_TRUE(material.getValue(Opacity));
        if (c.converts && c.threshold == 1.0) {
            EXPECT_EQ(log.info.str(),
                      "Converting alpha mode from blend to mask for material 'leaf' with threshold 1.\n");
        }
    }
}

TEST_F(AlphaEdits, AlphaModeFromOpacity)
{
    struct Case {
        AlphaMode mode;
        std::optional<double> value;
        bool texture;
        AlphaMode expected;
    };
    // A value just under 1, such as 0.9995, still counts as opaque, while 0.5 means blending. A
    // texture leads to BLEND even when the value is 1.0. MASK is kept whatever the opacity says.
    const Case cases[] = {
        {OPAQUE, 0.9995, false, OPAQUE},       {OPAQUE, 0.5, false, BLEND}, {OPAQUE, 1.0, true, BLEND},
        {OPAQUE, std::nullopt, false, OPAQUE}, {MASK, 0.1, true, MASK},
    };
    for (const Case& c : cases) {
        GLTFMaterial material;
        material.alphaMode = c.mode;
        if (c.value)
            material.setValue(Opacity, MaterialValue::all(*c.value));
        if (c.texture)
            material.setTexture(Opacity, textureOf(uniformImage(1, 1, R8, {128})));
        material.updateAlphaModeFromOpacity();
        // The -1 in the message stands for a row without an opacity value.
        EXPECT_EQ(material.alphaMode, c.expected) << c.value.value_or(-1) << " " << c.texture;
    }
}

// ---- transmission to alpha ----

TEST_F(AlphaEdits, ValueOnlyTransmission)
{
    struct Case {
        double transmission;
        MaterialValue base;
        MaterialValue expectedBase;
        double expectedOpacity;
    };
    // Full transmission does not make the surface vanish: opacity ends at 0.2. In the second row
    // the base color is also darkened, 0.2 x 0.7 = 0.14, with its alpha left at 1.
    const Case cases[] = {
        {1.0, {1, 1, 1, 1}, {1, 1, 1, 1}, 0.2},
        {0.5, {0.2, 0.2, 0.2, 1}, {0.14, 0.14, 0.14, 1}, 0.8},
    };
    for (const Case& c : cases) {
        GLTFMaterial material;
        material.setValue(Transmission, MaterialValue(c.transmission, 0, 0, 0));
        material.setValue(BaseColor, c.base);
        OpacityReplacement replaced;
        EXPECT_TRUE(convertTransmissionToAlpha(material, replaced));
        EXPECT_EQ(material.alphaMode, BLEND);
        expectValue(material, BaseColor, c.expectedBase);
        expectValue(material, Opacity, MaterialValue(c.expectedOpacity, 1, 1, 1));
        // Transmission is removed once it has become opacity, so the effect is not applied twice.
        EXPECT_FALSE(material.getValue(Transmission));
        EXPECT_FALSE(replaced.first);
        EXPECT_FALSE(replaced.second);
    }
}

TEST_F(AlphaEdits, TransmissionTextureBecomesOpacityTexture)
{
    // Factor 1.0 gives 51, which is 0.2 x 255, the same lower bound as for plain values. Factor
    // 0.5 gives 127.5, cut to 127, and 255 - 127 = 128.
    for (const double factor : {1.0, 0.5}) {
        GLTFMaterial material;
        material.setValue(Transmission, MaterialValue(factor, 0, 0, 0));
        material.setTexture(Transmission, textureOf(uniformImage(2, 2, R8, {255})));
        OpacityReplacement replaced;
        EXPECT_TRUE(convertTransmissionToAlpha(material, replaced));
        ASSERT_TRUE(replaced.second);
        EXPECT_FALSE(replaced.first);
        EXPECT_EQ(material.getTexture(Opacity), replaced.second);
        EXPECT_TRUE(allBytesAre(*replaced.second->image, factor == 1.0 ? 51 : 128));
        EXPECT_FALSE(material.getTextureInstance(Transmission));
        EXPECT_FALSE(material.getValue(Transmission));
    }
}

TEST_F(AlphaEdits, TransmissionMultipliesAnExistingOpacityTexture)
{
    GLTFMaterial material;
    // Only red is set, so the expected 128 shows that transmission is read from the first channel;
    // a zero from green or blue would leave opacity at 255. The image is also smaller than the
    // opacity image, which forces resampling.
    const auto transmissionImage = uniformImage(2, 2, RGB8, {255, 0, 0});
    TextureTransform transform;
    transform.scale = {2.0, 2.0};
    material.setValue(Transmission, MaterialValue(0.5, 0, 0, 0));
    material.setTexture(Transmission, textureOf(transmissionImage), 1, transform);
    const auto opacityImage = uniformImage(4, 4, R8, {255});
    material.setTexture(Opacity, textureOf(opacityImage), 1, transform);
    // Fetched before the call, because the edit puts a new instance into the slot and this one is
    // needed to check replaced.first.
    const auto oldOpacity = material.getTextureInstance(Opacity);

    OpacityReplacement replaced;
    EXPECT_TRUE(convertTransmissionToAlpha(material, replaced));
    EXPECT_EQ(replaced.first, oldOpacity);
    ASSERT_TRUE(replaced.second);
    // 255 x (1 - 127 / 255), truncated, resampled to the opacity size; the source stays.
    EXPECT_EQ(replaced.second->image->getWidth(), 4u);
    EXPECT_TRUE(allBytesAre(*replaced.second->image, 128));
    EXPECT_TRUE(allBytesAre(*opacityImage, 255));
    // Read where both textures were read.
    const auto opacity = material.getTextureInstance(Opacity);
    EXPECT_EQ(opacity->texCoord, 1);
    EXPECT_EQ(opacity->transform.scale, transform.scale);
}

TEST_F(AlphaEdits, MismatchedTransmissionAndOpacityFail)
{
    struct Case {
        std::int32_t opacityUvSet;
        double opacityRotation;
        const char* warning;
    };
    // The transmission texture keeps the default UV set and transform, so the first row differs
    // from it only in UV set and the second only in rotation. Either one is enough to refuse,
    // since the two images could not be multiplied texel by texel.
    const Case cases[] = {
        {1, 0.0,
         "WARNING: Color and transmission textures use different UV sets, cannot convert transmission to alpha\n"},
        {0, 0.3,
         "WARNING: Color and transmission textures have different transformations, cannot convert transmission to "
         "alpha\n"},
    };
    for (const Case& c : cases) {
        log.warn.str("");
        GLTFMaterial material;
        material.setTexture(Transmission, textureOf(uniformImage(1, 1, R8, {255})));
        TextureTransform transform;
        transform.rotation = c.opacityRotation;
        material.setTexture(Opacity, textureOf(uniformImage(1, 1, R8, {255})), c.opacityUvSet, transform);
        const auto opacity = material.getTextureInstance(Opacity);
        OpacityReplacement replaced;
        EXPECT_FALSE(convertTransmissionToAlpha(material, replaced));
        EXPECT_EQ(log.warn.str(), c.warning);
        // A refused conversion is not without effect: both textures stay in place, but the alpha
        // mode has already changed to BLEND.
        EXPECT_EQ(material.alphaMode, BLEND);
        EXPECT_TRUE(material.getTextureInstance(Transmission));
        EXPECT_EQ(material.getTextureInstance(Opacity), opacity);
    }
}

TEST_F(AlphaEdits, NoTransmissionIsLeftAlone)
{
    GLTFMaterial material;
    material.setValue(Transmission, MaterialValue(0, 0, 0, 0));
    OpacityReplacement replaced;
    // True means that nothing failed, not that something was converted. With transmission 0 the
    // material stays opaque, and the zero value is kept rather than removed.
    EXPECT_TRUE(convertTransmissionToAlpha(material, replaced));
    EXPECT_EQ(material.alphaMode, OPAQUE);
    EXPECT_TRUE(material.getValue(Transmission));
    EXPECT_FALSE(material.getValue(Opacity));
}

} // namespace
} // namespace qvnmat::testing
