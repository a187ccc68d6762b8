/*
 * Runs the edits that rewrite a material's textures or replace them by values, and checks both the
 * texels and the values left on the material. Baking a normal scale moves the strength from the
 * material value into the pixels, so texture and scale have to change together. Flat textures move
 * the other way, from pixels into a value multiplied by the existing one. The fixture records each
 * normal conversion, so tests can count the calls or switch to the real conversion when the bytes
 * matter. The last tests cover the share of a slot below a threshold and the resolution setting
 * belonging to each slot.
 */
#include "TextureEditFixture.h"

#include "material/GLTFMaterial.h"
#include "material/TextureEdits.h"

#include <cmath>

namespace qvnmat::testing {
namespace {

// A fresh fixture is made for every test, so the recorded conversions start empty and
// realNormalConversion starts off.
class TextureEdits : public TextureEditTest {};

// UV set 1 and the offset differ from the defaults, so a bake that rebuilt the instance instead of
// changing its texture would show.
std::shared_ptr<GLTFMaterial> normalMapped(const std::shared_ptr<TextureImage>& image, double scale)
{
    auto material = std::make_shared<GLTFMaterial>();
    TextureTransform transform;
    transform.offset = {0.5, 0.5};
    material->setTexture(TSNormal, textureOf(image), 1, transform);
    material->setNormalScale(TSNormal, scale);
    return material;
}

TEST_F(TextureEdits, NormalScaleIsBakedIntoANewTexture)
{
    const auto image = uniformImage(2, 2, RGB8, {128, 128, 255});
    const auto material = normalMapped(image, 0.5);
    const auto before = material->getTexture(TSNormal);

    // ClearcoatNormal is requested too but has no texture, so it must be passed over and a single
    // conversion remains.
    bakeNormalScales({material}, {TSNormal, ClearcoatNormal}, 1.0, false);
    ASSERT_EQ(ops->normalConversions.size(), 1u);
    EXPECT_EQ(ops->normalConversions[0].currentScale, 0.5);
    EXPECT_EQ(ops->normalConversions[0].targetScale, 1.0);
    const auto instance = material->getTextureInstance(TSNormal);
    EXPECT_NE(instance->texture, before);
    EXPECT_EQ(instance->texCoord, 1);
    EXPECT_EQ(instance->transform.offset[0], 0.5);
    // The strength now sits in the texels; leaving 0.5 here would apply it twice.
    EXPECT_EQ(*material->getValue(NormalScale), MaterialValue::all(1.0));
}

// The real conversion scales x and y by current / target scale and normalises the vector again, so
// z changes as well although it is not scaled itself.
TEST_F(TextureEdits, RealConversionBakesTheScaleIntoTheTexels)
{
    ops->realNormalConversion = true;
    const auto eightBit = normalMapped(uniformImage(2, 2, RGB8, {191, 128, 255}), 0.5);
    const auto before = eightBit->getTexture(TSNormal);
    bakeNormalScales({eightBit}, {TSNormal}, 1.0, false);
    const auto after = eightBit->getTexture(TSNormal);
    ASSERT_NE(after, before);
    EXPECT_EQ(after->image->getPixelType(), RGB8);
    // Byte 191 decodes to 191 / 255 * 2 - 1 = 0.498 and 255 to 1. Half of x is 0.249, the length
    // is then about 1.031, and normalising gives x 0.242 and z 0.970, which encode as 158 and 251.
    EXPECT_EQ(channelOf(*after->image, 0), std::vector<std::uint8_t>(4, 158));
    EXPECT_EQ(channelOf(*after->image, 2), std::vector<std::uint8_t>(4, 251));
    EXPECT_EQ(*eightBit->getValue(NormalScale), MaterialValue::all(1.0));

    // A 16-bit map of strength 2 converted to strength 1 keeps its strength: the same bytes
    // as the 8-bit map of the same plain values.
    auto deep = std::make_shared<TextureImage>(2, 2, RGB16, TextureImage::kTypeMask);
    // The buffer is addressed in bytes, while an RGB16 texel has three samples of two bytes; the
    // cast lets the loop write 3 * 4 whole samples.
    auto* samples = reinterpret_cast<std::uint16_t*>(deep->getImage().data.get());
    for (int k = 0; k < 4; ++k) {
        // Since 65535 = 255 * 257, multiplying by 257 gives the same fraction in 16 bits: 191 *
        // 257 / 65535 equals 191 / 255.
        samples[3 * k] = 191 * 257;
        samples[3 * k + 1] = 128 * 257;
        samples[3 * k + 2] = 255 * 257;
    }
    const auto sixteenBit = normalMapped(deep, 2.0);
    bakeNormalScales({sixteenBit}, {TSNormal}, 1.0, false);
    const auto converted = sixteenBit->getTexture(TSNormal);
    ASSERT_EQ(converted->image->getPixelType(), RGB8);
    // With strength 2 the decoded x of 0.498 becomes 0.996 and z stays 1. Dividing by the length
    // of about 1.411 gives 0.706 and 0.708, which encode as 217 and 218; y stays close to zero and
    // gives 128.
    EXPECT_EQ(bytesOf(*converted->image),
              (std::vector<std::uint8_t>{217, 128, 218, 217, 128, 218, 217, 128, 218, 217, 128, 218}));
    EXPECT_EQ(*sixteenBit->getValue(NormalScale), MaterialValue::all(1.0));
}

TEST_F(TextureEdits, KeepScaleConvertsOnlySixteenBitNormalMaps)
{
    const auto eightBit = normalMapped(uniformImage(2, 2, RGB8, {128, 128, 255}), 0.5);
    const auto texture = eightBit->getTexture(TSNormal);
    // The last argument asks to keep the scale, so the 8-bit map and its 0.5 both stay as they are
    // even though the target is 1.0.
    bakeNormalScales({eightBit}, {TSNormal}, 1.0, true);
    EXPECT_TRUE(ops->normalConversions.empty());
    EXPECT_EQ(eightBit->getTexture(TSNormal), texture);
    EXPECT_EQ(eightBit->getNormalScale(TSNormal), 0.5);

    // A 16-bit map is converted regardless, and its scale is then baked in as usual. The pixel
    // contents do not matter, because the recording fake answers with a new RGB8 texture.
    const auto sixteenBit = normalMapped(std::make_shared<TextureImage>(2, 2, RGB16, TextureImage::kTypeMask), 0.5);
    bakeNormalScales({sixteenBit}, {TSNormal}, 1.0, true);
    ASSERT_EQ(ops->normalConversions.size(), 1u);
    EXPECT_EQ(ops->normalConversions[0].currentScale, 0.5);
    EXPECT_EQ(sixteenBit->getTexture(TSNormal)->image->getPixelType(), RGB8);
    EXPECT_EQ(sixteenBit->getNormalScale(TSNormal), 1.0);
}

// Conversions are shared by image and current scale: the first two materials have the same pair
// and need one, the third has scale 2.0 and needs another, which makes two for three materials.
TEST_F(TextureEdits, OneConversionPerImageAndScale)
{
    const auto image = uniformImage(2, 2, RGB8, {128, 128, 255});
    const auto a = normalMapped(image, 0.5);
    const auto b = normalMapped(image, 0.5);
    const auto c = normalMapped(image, 2.0);
    // A different sampler keeps the second material from simply taking over the first one's
    // Texture; only the converted image can be shared.
    b->getTexture(TSNormal)->sampler.wrapS = TextureSampler::kClampToEdge;
    const auto instanceOfB = b->getTextureInstance(TSNormal);

    bakeNormalScales({a, b, c}, {TSNormal}, 1.0, false);
    EXPECT_EQ(ops->normalConversions.size(), 2u);
    EXPECT_EQ(a->getTexture(TSNormal)->image, b->getTexture(TSNormal)->image);
    EXPECT_NE(a->getTexture(TSNormal)->image, c->getTexture(TSNormal)->image);
    // The second user keeps its instance and its sampler, pointed at the shared image.
    EXPECT_EQ(b->getTextureInstance(TSNormal), instanceOfB);
    EXPECT_EQ(b->getTexture(TSNormal)->sampler.wrapS, TextureSampler::kClampToEdge);
    for (const auto& material : {a, b, c})
        EXPECT_EQ(material->getNormalScale(TSNormal), 1.0);
}

TEST_F(TextureEdits, ScaledNormalTextureOnlyForNormalSlots)
{
    GLTFMaterial material;
    material.setTexture(Roughness, textureOf(uniformImage(1, 1, R8, {1})));
    // Two different reasons for null: Roughness has a texture but is not a normal slot, and
    // TSNormal is a normal slot without a texture.
    EXPECT_FALSE(material.getNormalTextureScaled(Roughness, 1.0, false));
    EXPECT_FALSE(material.getNormalTextureScaled(TSNormal, 1.0, false));
    const auto normal = textureOf(uniformImage(1, 1, RGB8, {128, 128, 255}));
    material.setTexture(ClearcoatNormal, normal);
    // No scale was set and the target is 1.0, so there is nothing to bake and the same texture
    // comes back without a conversion.
    EXPECT_EQ(material.getNormalTextureScaled(ClearcoatNormal, 1.0, false), normal);
    EXPECT_TRUE(ops->normalConversions.empty());
}

// A uniform texture is removed and its colour, multiplied by the value already on the slot,
// becomes the new value. Colour slots are converted to linear first, while metallic and alpha are
// taken as they are.
TEST_F(TextureEdits, FlatTexturesBecomeValues)
{
    struct Case {
        const char* label;
        AttributeSlot slot;
        PixelType type;
        std::vector<std::uint8_t> texel;
        MaterialValue existing;
        MaterialValue expected;
    };
    // Base colour uses a plain power of 2.2: 128 / 255 is about 0.502 and gives about 0.2195. The
    // first case then halves green through its existing factor of 0.5, and in the last case alpha
    // 51 / 255 = 0.2 skips the power.
    const double grey = std::pow(128.0 / 255.0, 2.2);
    const Case cases[] = {
        {"grey base colour", BaseColor, RGB8, {128, 128, 128}, {1, 0.5, 1, 1}, {grey, grey * 0.5, grey, 1}},
        {"metallic is linear",
         Metallic,
         RGB8,
         {128, 128, 128},
         MaterialValue::all(1.0),
         {128.0 / 255.0, 128.0 / 255.0, 128.0 / 255.0, 1}},
        {"one-channel metallic", Metallic, R8, {128}, MaterialValue::all(1.0), {128.0 / 255.0, 0, 0, 1}},
        {"one-channel base colour stays grey", BaseColor, R8, {128}, MaterialValue::all(1.0), {grey, grey, grey, 1}},
        {"alpha stays linear", BaseColor, RGBA8, {255, 255, 255, 51}, MaterialValue::all(1.0), {1, 1, 1, 0.2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        GLTFMaterial material;
        material.setValue(c.slot, c.existing);
        material.setTexture(c.slot, textureOf(uniformImage(3, 3, c.type, c.texel)));
        MaterialValue replacement;
        // A tolerance of 0 demands identical texels, which uniformImage provides.
        ASSERT_TRUE(material.replaceFlatTextureByValue(c.slot, 0.0, &replacement));
        EXPECT_FALSE(material.getTextureInstance(c.slot));
        const MaterialValue value = *material.getValue(c.slot);
        for (std::size_t i = 0; i < 4; ++i)
            EXPECT_NEAR(value[i], c.expected[i], 1e-9) << i;
    }
    EXPECT_NEAR(grey, 0.2195, 1e-4);

    GLTFMaterial material;
    material.setTexture(BaseColor, textureOf(uniformImage(2, 2, RG8, {5, 5})));
    // The texels are identical and the tolerance is as wide as 1.0, so the refusal comes from the
    // two-channel type.
    EXPECT_FALSE(material.replaceFlatTextureByValue(BaseColor, 1.0));
    material.setTexture(
        BaseColor, textureOf(pixelImage(2, 1, RGB8, [](std::size_t k, int) { return std::uint8_t(k ? 20 : 10); })));
    // The texels 10 and 20 differ by 10 steps. Tolerance 0 refuses them, and 10 / 255, exactly
    // that difference, still accepts them, so the limit is inclusive.
    EXPECT_FALSE(material.replaceFlatTextureByValue(BaseColor, 0.0));
    EXPECT_TRUE(material.replaceFlatTextureByValue(BaseColor, 10.0 / 255.0));
}

TEST_F(TextureEdits, FractionBelowThreshold)
{
    GLTFMaterial material;
    // With neither a value nor a texture the result is 0, not a guess from a default.
    EXPECT_EQ(material.fractionBelowThreshold(Roughness, 0.5), 0.0);
    material.setValue(Roughness, MaterialValue::all(0.3));
    EXPECT_EQ(material.fractionBelowThreshold(Roughness, 0.5), 1.0);
    // The comparison is against a threshold of 0, and 0.3 does not lie below it. A slot with just
    // a value gives either 0 or 1.
    EXPECT_EQ(material.fractionBelowThreshold(Roughness, 0.0), 0.0);
    material.setValue(Roughness, MaterialValue::all(0.7));
    EXPECT_EQ(material.fractionBelowThreshold(Roughness, 0.5), 0.0);

    // Texels of 51 and 204 under a factor of 1: half lie below 0.5.
    material.removeValue(Roughness);
    material.setTexture(Roughness,
                        textureOf(pixelImage(2, 1, R8, [](std::size_t k, int) { return std::uint8_t(k ? 204 : 51); })));
    EXPECT_DOUBLE_EQ(material.fractionBelowThreshold(Roughness, 0.5), 0.5);

    // Roughness read from glossiness: value 1 - g, or the glossiness texture.
    GLTFMaterial glossy;
    glossy.setValue(Glossiness, MaterialValue::all(0.9));
    // Glossiness 0.9 means roughness 0.1, which is below 0.5.
    EXPECT_EQ(glossy.fractionBelowThreshold(Roughness, 0.5), 1.0);
    GLTFMaterial glossTextured;
    glossTextured.setTexture(
        Glossiness, textureOf(pixelImage(4, 1, R8, [](std::size_t k, int) { return std::uint8_t(k ? 255 : 0); })));
    // Three of the four texels have glossiness 1, so roughness 0, and count as below; the first
    // has roughness 1. Without the inversion the result would be 0.25.
    EXPECT_DOUBLE_EQ(glossTextured.fractionBelowThreshold(Roughness, 0.5), 0.75);
}

TEST_F(TextureEdits, ResolutionParameterOfEachSlot)
{
    using namespace qvnx::parameters;
    // Every setting gets a different value, so reading the wrong one cannot pass by chance. The
    // loop relies on the resolution ids lying between these two constants.
    for (int id = kIntNormalMapResolution; id <= kIntIridescenceThicknessMapResolution; ++id)
        settings->intParameters[id] = 1000 + id;
    const std::vector<std::pair<AttributeSlot, int>> table = {
        {Metallic, kIntMetallicMapResolution},
        {Roughness, kIntRoughnessMapResolution},
        {Specular, kIntRoughnessMapResolution},
        {Glossiness, kIntRoughnessMapResolution},
        {Emissive, kIntEmissiveMapResolution},
        {TSNormal, kIntNormalMapResolution},
        {OSNormal, kIntNormalMapResolution},
        {Occlusion, kIntOcclusionMapResolution},
        {Displacement, kIntDisplacementMapResolution},
        {Clearcoat, kIntClearcoatMapResolution},
        {ClearcoatRoughness, kIntClearcoatRoughnessMapResolution},
        {ClearcoatNormal, kIntClearcoatNormalMapResolution},
        {Transmission, kIntTransmissionMapResolution},
        {SheenColor, kIntSheenColorMapResolution},
        {SheenRoughness, kIntSheenRoughnessMapResolution},
        {SpecularValue, kIntSpecularValueMapResolution},
        {SpecularColor, kIntSpecularColorMapResolution},
        {Thickness, kIntThicknessMapResolution},
        {ThinWalled, kIntThicknessMapResolution},
        {Iridescence, kIntIridescenceMapResolution},
        {IridescenceThickness, kIntIridescenceThicknessMapResolution},
    };
    for (int slot = 0; slot < SlotEnd; ++slot) {
        // Slots that are not in the table fall back to the base colour resolution, so a newly
        // added slot is checked against that until it gets an entry.
        int expected = kIntBaseColorMapResolution;
        for (const auto& [tableSlot, id] : table)
            if (tableSlot == slot)
                expected = id;
        EXPECT_EQ(getMaxResolutionForType(static_cast<AttributeSlot>(slot)), 1000 + expected) << "slot " << slot;
    }
}

} // namespace
} // namespace qvnmat::testing
