/*
 * Checks how an Adobe Standard material describes its slots and how convertTo turns it into glTF
 * and USD Preview Surface materials. A test fills a source through setValue, setTexture or a
 * direct assignment to its values map, converts it with toGltf or toUsd, then reads single slots
 * of the result or compares its whole values map. Because the formats have different defaults, a
 * source value may be rewritten, left out because the target's default already matches, or written
 * out although the source never set it. Emission, clearcoat and sheen also depend on a second slot
 * that switches them on.
 */
#include "MaterialFixtures.h"

#include "material/AdobeStandardMaterial.h"
#include "material/GLTFMaterial.h"
#include "material/TextureCloneCache.h"
#include "material/USDPreviewSurfaceMaterial.h"
#include "material/VRMMaterial.h"

#include <gtest/gtest.h>

using namespace qvnmat;
using namespace qvnmat::testing;

namespace {

// The cache lives for one call. Within that conversion a texture used by two slots becomes one
// copy, and the next call starts again with an empty cache.
std::shared_ptr<GLTFMaterial> toGltf(const AdobeStandardMaterial& source)
{
    TextureCloneCache cache;
    return asGLTFMaterial(source.convertTo(GLTFKind, cache));
}

std::shared_ptr<SlotMaterial> toUsd(const AdobeStandardMaterial& source)
{
    TextureCloneCache cache;
    return asSlot(source.convertTo(USDPreviewSurfaceKind, cache));
}

// Fills the first component and zeroes the other three, whereas MaterialValue::all repeats the
// number. Results are compared as whole values, so an expectation must use the same form as the
// conversion writes: the absorption distance 2.0 comes back as scalar(2.0), but the replacement
// for 0 comes back as all(0.01).
MaterialValue scalar(double v) { return MaterialValue(v, 0.0, 0.0, 0.0); }

} // namespace

TEST(AdobeStandardMaterialTest, PropertyNamesAndSupport)
{
    const AdobeStandardMaterial adobe;
    struct Case {
        AttributeSlot slot;
        const char* name;
        bool texture;
    };
    // An empty name marks a slot the Adobe model does not have. The loop derives the supportsValue
    // expectation from it, so a new row needs no separate flag for values, only the one for
    // textures.
    const Case cases[] = {
        {BaseColor, "baseColor", true},
        {EmissiveStrength, "emissiveIntensity", false},
        {OSNormal, "", false},
        {NormalScale, "normalScale", false},
        {Occlusion, "ambientOcclusion", true},
        {Displacement, "height", true},
        {Diffuse, "", false},
        {Specular, "", false},
        {Glossiness, "", false},
        {SheenOpacity, "sheenOpacity", true},
        {SpecularValue, "specularLevel", true},
        {SpecularColor, "specularEdgeColor", true},
        {AttenuationDistance, "absorptionDistance", false},
        {AttenuationColor, "absorptionColor", true},
        {IOR, "IOR", false},
        {Iridescence, "", false},
        {IridescenceThicknessMax, "", false},
        {AnisotropyAngle, "anisotropyAngle", true},
        {ScatteringDistanceScale, "scatteringDistanceScale", true},
        {ScatteringRayleigh, "scatteringRayleigh", false},
        {CoatIOR, "coatIOR", false},
        {CoatSpecularLevel, "coatSpecularLevel", true},
        {Unlit, "", false},
        {DoubleSided, "", false},
        {SlotEnd, "", false},
    };
    for (const Case& c : cases) {
        // The slot number goes into any failure message of this pass, since the rows share the
        // same three checks.
        SCOPED_TRACE(static_cast<int>(c.slot));
        EXPECT_EQ(adobe.modelPropertyName(c.slot), c.name);
        EXPECT_EQ(adobe.supportsValue(c.slot), *c.name != '\0');
        EXPECT_EQ(adobe.supportsTexture(c.slot), c.texture);
    }
    EXPECT_EQ(adobe.defaultValue(Roughness), adobeDefaultValue(Roughness));
    // With a texture present the starting factor is 1, which leaves the texture's own colors
    // unscaled.
    EXPECT_EQ(adobe.defaultFactorWhenTextured(Emissive), MaterialValue::all(1.0));

    const auto clone = adobe.clone();
    EXPECT_EQ(clone->kind(), AdobeStandardKind);
    // The clone is held through a more general pointer type, so the cast proves that the dynamic
    // type survived and not just the kind number.
    EXPECT_TRUE(std::dynamic_pointer_cast<AdobeStandardMaterial>(clone));
}

TEST(AdobeStandardMaterialTest, ConvertToKinds)
{
    const AdobeStandardMaterial adobe;
    TextureCloneCache cache;
    // A request for VRM is answered with a plain glTF material. Both the reported kind and the
    // dynamic type are checked, so code that asks for VRM must not expect a VRMMaterial back.
    for (const int kind : {int{GLTFKind}, int{VRMKind}}) {
        const auto converted = adobe.convertTo(kind, cache);
        ASSERT_TRUE(converted);
        EXPECT_EQ(converted->kind(), GLTFKind);
        EXPECT_EQ(std::dynamic_pointer_cast<VRMMaterial>(converted), nullptr);
    }
    const auto usd = adobe.convertTo(USDPreviewSurfaceKind, cache);
    ASSERT_TRUE(usd);
    EXPECT_EQ(usd->kind(), USDPreviewSurfaceKind);
    // Null is the answer for a kind without a conversion, and the material's own kind is one of
    // them. Callers have to test the result, and must use clone() to get another Adobe material.
    for (const int kind : {int{AdobeStandardKind}, 0, 5})
        EXPECT_EQ(adobe.convertTo(kind, cache), nullptr) << kind;
}

TEST(AdobeStandardMaterialTest, EmptyMaterialToGltf)
{
    AdobeStandardMaterial source;
    // Has to run before the conversion, because expectNameAndAlphaCarried later compares the
    // result with what was set here.
    setNameAndAlpha(source);
    const auto gltf = toGltf(source);
    ASSERT_TRUE(gltf);
    expectNameAndAlphaCarried(source, *gltf);

    // Exactly the values that differ from glTF's look, and the attenuation stand-in.
    const std::map<AttributeSlot, MaterialValue> expected{
        {BaseColor, {0.5, 0.5, 0.5, 1.0}},
        {Metallic, MaterialValue{}},
        {Roughness, MaterialValue::all(0.3)},
        {AttenuationDistance, MaterialValue::all(0.01)},
    };
    // Comparing the whole map also catches extra entries: a slot whose Adobe default equals glTF's
    // must not appear at all.
    EXPECT_EQ(gltf->values, expected);
    EXPECT_TRUE(gltf->textures.empty());
    EXPECT_TRUE(source.values.empty()); // the source is untouched
}

TEST(AdobeStandardMaterialTest, ValueRulesToGltf)
{
    // An empty expected means that the slot must hold no value in the result, which is different
    // from holding the default.
    struct Case {
        const char* what;
        std::map<AttributeSlot, MaterialValue> source;
        AttributeSlot slot;
        std::optional<MaterialValue> expected;
    };
    // Specular level is doubled: 0.25 becomes 0.5, while 0.5 becomes 1.0, which glTF assumes
    // anyway and is therefore not written. Details of a feature pass only with its switch:
    // EmissiveStrength for the emissive color, Clearcoat for its roughness, SheenOpacity for
    // sheen. Once sheen is on, a roughness the source never set is written as 0.5.
    const Case cases[] = {
        {"specular level 0.25 doubles", {{SpecularValue, scalar(0.25)}}, SpecularValue, scalar(0.5)},
        {"specular level 0.5 is glTF's default", {{SpecularValue, scalar(0.5)}}, SpecularValue, std::nullopt},
        {"absorption distance 0 becomes 0.01",
         {{AttenuationDistance, scalar(0.0)}},
         AttenuationDistance,
         MaterialValue::all(0.01)},
        {"absorption distance kept", {{AttenuationDistance, scalar(2.0)}}, AttenuationDistance, scalar(2.0)},
        {"emissive without strength", {{Emissive, {1, 0, 0, 1}}}, Emissive, std::nullopt},
        {"emissive with strength",
         {{Emissive, {1, 0, 0, 1}}, {EmissiveStrength, scalar(2.0)}},
         Emissive,
         MaterialValue(1, 0, 0, 1)},
        {"emission strength copied",
         {{Emissive, {1, 0, 0, 1}}, {EmissiveStrength, scalar(2.0)}},
         EmissiveStrength,
         scalar(2.0)},
        {"clearcoat off", {{ClearcoatRoughness, scalar(0.4)}}, ClearcoatRoughness, std::nullopt},
        {"clearcoat on",
         {{Clearcoat, scalar(1.0)}, {ClearcoatRoughness, scalar(0.4)}},
         ClearcoatRoughness,
         scalar(0.4)},
        {"sheen off", {{SheenColor, {1, 0, 0, 1}}}, SheenColor, std::nullopt},
        {"sheen on takes the Adobe default roughness",
         {{SheenOpacity, scalar(1.0)}},
         SheenRoughness,
         MaterialValue::all(0.5)},
        {"IOR in the repeated form equals glTF's", {{IOR, MaterialValue::all(1.5)}}, IOR, std::nullopt},
        {"unlit", {{Unlit, MaterialValue::all(1.0)}}, Unlit, MaterialValue::all(1.0)},
    };
    for (const Case& c : cases) {
        AdobeStandardMaterial source;
        source.values = c.source;
        const auto gltf = toGltf(source);
        const MaterialValue* value = gltf->getValue(c.slot);
        if (c.expected) {
            // A failed ASSERT leaves the whole test, so the null pointer is not read below, but
            // the remaining rows do not run either.
            ASSERT_NE(value, nullptr) << c.what;
            EXPECT_EQ(*value, *c.expected) << c.what;
        } else {
            EXPECT_EQ(value, nullptr) << c.what;
        }
    }
}

TEST(AdobeStandardMaterialTest, TexturesToGltf)
{
    AdobeStandardMaterial source;
    const auto shared = imageTexture("shared");
    // One texture goes into two slots, with UV set 1 given just for this one. The checks at the
    // end rely on this to tell what belongs to the slot and what belongs to the texture.
    source.setTexture(BaseColor, shared, 1);
    source.setTexture(Roughness, shared);
    source.setTexture(Thickness, imageTexture("thickness"));
    source.setTexture(Emissive, imageTexture("glow")); // no strength: dropped
    source.setTexture(SheenColor, imageTexture("sheen"));
    // No SheenOpacity value is set, yet the sheen color texture and its factor are expected in the
    // result. The opacity texture itself is not carried over.
    source.setTexture(SheenOpacity, imageTexture("sheenOpacity"));
    source.setTexture(Displacement, imageTexture("height")); // not carried into glTF
    source.setTexture(SpecularValue, imageTexture("level"));

    const auto gltf = toGltf(source);
    // Textured slots get the neutral factor where the rules ask for a value.
    EXPECT_EQ(*gltf->getValue(Roughness), MaterialValue::all(1.0));
    EXPECT_EQ(*gltf->getValue(Thickness), MaterialValue::all(1.0));
    EXPECT_EQ(*gltf->getValue(SheenColor), MaterialValue::all(1.0));
    // The level texture is copied, but unlike the three slots above it gets no explicit factor.
    EXPECT_EQ(gltf->getValue(SpecularValue), nullptr);

    // Conversion makes a new texture instance and a new texture object per source texture, while
    // the image behind them stays the same object. Changing the name or sampler on a copy leaves
    // the source alone; changing pixels in place would show in both materials.
    for (const AttributeSlot slot : {BaseColor, Roughness, Thickness, SheenColor, SpecularValue}) {
        SCOPED_TRACE(static_cast<int>(slot));
        const auto copy = gltf->getTextureInstance(slot);
        ASSERT_TRUE(copy);
        EXPECT_NE(copy, source.getTextureInstance(slot));
        EXPECT_NE(copy->texture, source.getTexture(slot));
        EXPECT_EQ(copy->texture->image, source.getTexture(slot)->image);
        EXPECT_EQ(copy->texture->sampler, source.getTexture(slot)->sampler);
        EXPECT_EQ(copy->texture->name, source.getTexture(slot)->name);
    }
    // The UV set is kept per slot, so BaseColor can read through set 1 while sharing its texture
    // copy with Roughness.
    EXPECT_EQ(gltf->getTextureInstance(BaseColor)->getTexCoord(), 1);
    EXPECT_EQ(gltf->getTexture(BaseColor), gltf->getTexture(Roughness)); // one texture, one copy
    EXPECT_EQ(gltf->getTextureInstance(Emissive), nullptr);
    EXPECT_EQ(gltf->getTextureInstance(Displacement), nullptr);
    EXPECT_EQ(gltf->getTextureInstance(SheenOpacity), nullptr);
}

TEST(AdobeStandardMaterialTest, ToUsd)
{
    AdobeStandardMaterial empty;
    setNameAndAlpha(empty);
    const auto fromEmpty = toUsd(empty);
    ASSERT_TRUE(fromEmpty);
    expectNameAndAlphaCarried(empty, *fromEmpty);
    // Adobe defaults that differ from the USD ones become explicit; slots the USD model
    // does not hold never receive a value.
    const std::map<AttributeSlot, MaterialValue> expected{
        {BaseColor, {0.5, 0.5, 0.5, 1.0}},
        {Roughness, MaterialValue::all(0.3)},
        {ClearcoatRoughness, MaterialValue{}},
    };
    EXPECT_EQ(fromEmpty->values, expected);

    struct Case {
        double strength;
        std::optional<MaterialValue> emissive;
        std::optional<MaterialValue> expected;
    };
    // USD has no strength slot, so strength is multiplied into all four components, the last
    // included: 2.0 x (1, 0, 0, 1) gives (2, 0, 0, 2). With strength 0 there is no emission, and
    // the slot stays without a value.
    const Case cases[] = {
        {2.0, MaterialValue(1, 0, 0, 1), MaterialValue(2, 0, 0, 2)},
        {1.0, MaterialValue(1, 0, 0, 1), MaterialValue(1, 0, 0, 1)},
        {0.5, std::nullopt, MaterialValue::all(0.5)}, // the Adobe default emissive (1, 1, 1, 1)
        {0.0, MaterialValue(1, 0, 0, 1), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.strength);
        AdobeStandardMaterial source;
        source.setValue(EmissiveStrength, scalar(c.strength));
        if (c.emissive)
            source.setValue(Emissive, *c.emissive);
        // Every row has a texture as well, to show that the multiplied color and the texture
        // arrive together or are dropped together.
        source.setTexture(Emissive, imageTexture());
        const auto usd = toUsd(source);
        const MaterialValue* value = usd->getValue(Emissive);
        if (c.expected) {
            ASSERT_NE(value, nullptr);
            EXPECT_EQ(*value, *c.expected);
        } else {
            EXPECT_EQ(value, nullptr);
        }
        EXPECT_EQ(usd->getTextureInstance(Emissive) != nullptr, c.strength > 0.0);
        // Strength is already part of the color. Leaving it in the result too would let a reader
        // apply it twice.
        EXPECT_EQ(usd->getValue(EmissiveStrength), nullptr);
    }

    AdobeStandardMaterial textured;
    // Displacement does reach USD, although the glTF conversion drops it.
    textured.setTexture(Displacement, imageTexture("height"));
    textured.setTexture(SheenColor, imageTexture("sheen"));
    const auto usd = toUsd(textured);
    EXPECT_TRUE(usd->getTextureInstance(Displacement));
    EXPECT_EQ(usd->getTextureInstance(SheenColor), nullptr);
}
