/*
 * Exercises slot-based materials by storing a few values or textures and reading back what the
 * material derives from them, such as transparency, workflow, normal scale or the UV sets in use.
 * The test cases share no state, but inside a case the order matters, because later expectations
 * build on what earlier lines stored. Factors and texture instances are kept apart, and a clone
 * has its own entries while pointing at the same instances. The flat normal map case also installs
 * fake image operations, whose counters reveal whether a file was touched.
 */
#include "FakeImageOps.h"
#include "TestMaterials.h"

#include "material/AdobeStandardMaterial.h"
#include "material/GLTFMaterial.h"
#include "material/SlotMaterial.h"
#include "material/USDPreviewSurfaceMaterial.h"
#include "material/VRMMaterial.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>

using namespace qvnmat;
using namespace qvnmat::testing;

namespace {

// Each call makes a separate texture, so a pointer comparison can tell two of them apart.
std::shared_ptr<Texture> smallTexture() { return makeTexture(1, 1, RGB8); }

// The fields other than the offset keep their defaults, so a non-zero offset is what makes the
// transform count as one.
TextureTransform offsetTransform(double u, double v)
{
    TextureTransform transform;
    transform.offset = {u, v};
    return transform;
}

} // namespace

TEST(SlotMaterialTest, FreshMaterialsOfEachKind)
{
    const std::shared_ptr<SlotMaterial> materials[] = {
        std::make_shared<GLTFMaterial>(), std::make_shared<USDPreviewSurfaceMaterial>(),
        std::make_shared<AdobeStandardMaterial>(), std::make_shared<VRMMaterial>()};
    for (const auto& material : materials) {
        // The four kinds run through the same lines, so the trace names the kind that failed.
        SCOPED_TRACE(material->kind());
        EXPECT_TRUE(material->values.empty());
        EXPECT_TRUE(material->textures.empty());
        EXPECT_TRUE(material->namedTextures.empty());
        EXPECT_EQ(material->packingMode, NoPacking);
        EXPECT_EQ(material->alphaMode, OPAQUE);
        EXPECT_EQ(material->alphaCutoff, 0.5);
        EXPECT_EQ(material->getName(), "");
        EXPECT_FALSE(material->hasTextures());
        EXPECT_EQ(material->transparencyKind(), Opaque);
        // With neither value nor texture the result is an empty optional, not a slot filled with
        // the default.
        EXPECT_FALSE(material->getSlot(BaseColor).has_value());
    }
}

TEST(SlotMaterialTest, TransparencyKinds)
{
    GLTFMaterial material;
    material.setValue(Transmission, {0.3, 0, 0, 0});
    EXPECT_EQ(material.transparencyKind(), Transmissive);
    EXPECT_FALSE(material.isOpaque());
    EXPECT_TRUE(material.hasTransmission());
    // The alpha mode outranks transmission: the factor is still 0.3 here, yet MASK gives Masked
    // and BLEND gives Blended. Transmissive shows up only while the mode is OPAQUE.
    material.alphaMode = MASK;
    EXPECT_EQ(material.transparencyKind(), Masked);
    material.alphaMode = BLEND;
    EXPECT_EQ(material.transparencyKind(), Blended);
    EXPECT_TRUE(material.hasAlphaMode());

    GLTFMaterial textured;
    // A texture is enough for thickness, with no factor stored. Thickness by itself does not end
    // opacity, as the last check of this test shows.
    textured.setTexture(Thickness, smallTexture());
    EXPECT_TRUE(textured.hasThickness());
    textured.setValue(Transmission, {0.0, 1, 1, 1}); // only component 0 counts
    EXPECT_FALSE(textured.hasTransmission());
    EXPECT_TRUE(textured.isOpaque());
}

TEST(SlotMaterialTest, DefaultsAndComparisons)
{
    GLTFMaterial gltf;
    AdobeStandardMaterial adobe;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* what;
        const SlotMaterial* material;
        AttributeSlot slot;
        MaterialValue value;
        bool equal;
    };
    // The slot decides how many leading components are compared. Base colour uses three, so {1, 1,
    // 1, 0} still matches; Metallic uses one, so NaN in component 1 goes unseen while NaN in
    // component 0 fails, being unequal to everything. SlotEnd compares none, so even four NaNs
    // match.
    const Case cases[] = {
        {"glTF base colour ignores alpha", &gltf, BaseColor, {1, 1, 1, 0}, true},
        {"glTF base colour differs", &gltf, BaseColor, {1, 0.5, 1, 1}, false},
        {"Adobe roughness scalar form", &adobe, Roughness, {0.3, 0, 0, 0}, true},
        {"Adobe roughness repeated form", &adobe, Roughness, {0.3, 0.3, 0.3, 0.3}, true},
        {"NaN in a compared component", &gltf, Metallic, {nan, 0, 0, 0}, false},
        {"NaN beyond the compared components", &gltf, Metallic, {1, nan, 0, 0}, true},
        {"attenuation is the largest double", &gltf, AttenuationDistance, {DBL_MAX, 0, 0, 0}, true},
        {"attenuation is not infinity", &gltf, AttenuationDistance, {INFINITY, 0, 0, 0}, false},
        {"end marker has no components", &gltf, SlotEnd, {nan, nan, nan, nan}, true},
    };
    // All rows fail on the same line, so the row's text is streamed to identify it.
    for (const Case& c : cases)
        EXPECT_EQ(c.material->equalsDefault(c.slot, c.value.data()), c.equal) << c.what;

    EXPECT_TRUE(gltf.isDefault(Metallic)); // no value
    gltf.setValue(Metallic, {nan, 0, 0, 0});
    EXPECT_FALSE(gltf.isDefault(Metallic));

    // A factor multiplies its texture, so the plain default can be wrong once a texture is
    // present: Adobe roughness would scale its map by 0.3. Such slots switch to ones, while glTF
    // Metallic already defaults to 1 and keeps its value.
    EXPECT_EQ(gltf.defaultFactorWhenTextured(Emissive), MaterialValue::all(1.0));
    EXPECT_EQ(gltf.defaultFactorWhenTextured(Metallic), gltfDefaultValue(Metallic));
    EXPECT_EQ(adobe.defaultFactorWhenTextured(Roughness), MaterialValue::all(1.0));
    EXPECT_EQ(adobe.componentCount(Specular), 3);

    // The base rules, seen through a kind that overrides none of them.
    const TestBaseMaterial base;
    EXPECT_EQ(base.defaultValue(NormalScale), MaterialValue{});
    EXPECT_EQ(base.defaultFactorWhenTextured(Emissive), MaterialValue::all(1.0));

    // Built from the enum, so a slot added before SlotEnd is expected here without an edit. Vector
    // equality also pins the order, which must follow the enum values.
    std::vector<AttributeSlot> expected;
    for (int s = 0; s < SlotEnd; ++s) {
        if (s != Displacement)
            expected.push_back(static_cast<AttributeSlot>(s));
    }
    EXPECT_EQ(base.supportedValueSlots(), expected);
    // The order is part of the check. Displacement is listed here although the base rules leave it
    // out.
    const std::vector<AttributeSlot> usd{BaseColor, Opacity,      Metallic,  Roughness,          Emissive, TSNormal,
                                         Occlusion, Displacement, Clearcoat, ClearcoatRoughness, IOR};
    EXPECT_EQ(USDPreviewSurfaceMaterial().supportedValueSlots(), usd);
}

TEST(SlotMaterialTest, SlotsValuesAndTextures)
{
    GLTFMaterial material;
    auto texture = smallTexture();

    // Null passed to any of the three setters must not make the material count as textured.
    material.setTexture(BaseColor, nullptr);
    material.setNamedTexture("map_Ka", nullptr);
    material.setTextureInstance(BaseColor, nullptr);
    EXPECT_FALSE(material.hasTextures());

    material.setValue(Roughness, {0.5, 0, 0, 0});
    // Either half is enough to fill a slot: a value alone comes with a null texture, a texture
    // alone with an empty value.
    const auto valueOnly = material.getSlot(Roughness);
    ASSERT_TRUE(valueOnly.has_value());
    EXPECT_EQ(valueOnly->texture, nullptr);
    EXPECT_EQ(valueOnly->value, (MaterialValue{0.5, 0, 0, 0}));

    // The UV set and transform belong to the instance wrapped around the texture, so getTexture()
    // still returns the very pointer passed in.
    material.setTexture(BaseColor, texture, 1, offsetTransform(0.5, 0));
    const auto textureOnly = material.getSlot(BaseColor);
    ASSERT_TRUE(textureOnly.has_value());
    EXPECT_EQ(textureOnly->texture, material.getTextureInstance(BaseColor));
    EXPECT_FALSE(textureOnly->value.has_value());
    EXPECT_EQ(material.getTexture(BaseColor), texture);
    EXPECT_EQ(material.getTextureInstance(BaseColor)->getTexCoord(), 1);
    EXPECT_TRUE(material.anyTextureHasTransform());

    material.setNamedTexture("map_Ka", texture, 4);
    EXPECT_EQ(material.getNamedTexture("map_Ka")->getTexCoord(), 4);
    EXPECT_FALSE(material.getNamedTexture("map_Ka")->hasTransform());
    EXPECT_EQ(material.getNamedTexture("disp"), nullptr);
    // Both stores contribute: set 1 comes from the base colour slot, set 4 from the named texture.
    EXPECT_EQ(material.getUsedTexCoords(), (std::set<std::int64_t>{1, 4}));

    material.removeTexture(Occlusion); // absent: no effect
    material.removeValue(Roughness);
    EXPECT_EQ(material.getValue(Roughness), nullptr);
    material.clearAll();
    EXPECT_FALSE(material.hasTextures());

    material.setDoubleSided(true);
    material.setUnlit(false);
    EXPECT_TRUE(material.isDoubleSided());
    EXPECT_FALSE(material.isUnlit());
    // The flag is stored as an ordinary value, with true written as ones in all components.
    EXPECT_EQ(*material.getValue(DoubleSided), MaterialValue::all(1.0));
    // NaN has to read as switched on. It is unequal to zero, so a != 0 test accepts it where a > 0
    // test would not.
    material.setValue(Unlit, {std::nan(""), 0, 0, 0});
    EXPECT_TRUE(material.isUnlit());
}

TEST(SlotMaterialTest, CloneSharesInstances)
{
    GLTFMaterial source;
    source.setName("wood");
    source.setTexture(BaseColor, smallTexture());
    source.setValue(Metallic, {0.2, 0, 0, 0});
    source.alphaMode = MASK;

    // The cast yields null for an unrelated type, so the assertion must come before the first
    // dereference.
    auto clone = std::dynamic_pointer_cast<SlotMaterial>(source.clone());
    ASSERT_TRUE(clone);
    EXPECT_EQ(clone->kind(), GLTFKind);
    EXPECT_EQ(clone->getName(), "wood");
    EXPECT_EQ(clone->alphaMode, MASK);
    EXPECT_EQ(clone->getTextureInstance(BaseColor), source.getTextureInstance(BaseColor));

    // Remapping edits the instance in place, and the instance is shared, so the source moves to UV
    // set 1 as well.
    clone->remapTexCoord(0, 1);
    EXPECT_EQ(source.getTextureInstance(BaseColor)->getTexCoord(), 1);

    // Setting a texture or value replaces the clone's own entry instead of writing through the
    // shared one, so the source keeps its texture and its metallic 0.2.
    clone->setTexture(BaseColor, smallTexture());
    EXPECT_NE(clone->getTexture(BaseColor), source.getTexture(BaseColor));
    clone->setValue(Metallic, {0.9, 0, 0, 0});
    EXPECT_EQ((*source.getValue(Metallic))[0], 0.2);
}

TEST(SlotMaterialTest, RemapTexCoord)
{
    GLTFMaterial material;
    material.setTexture(BaseColor, smallTexture(), 0, offsetTransform(0.5, 0));
    material.setTexture(Roughness, smallTexture(), 0);
    material.setTexture(Occlusion, smallTexture(), 1);
    // Stored set 5 with override 0: the override wins, so this texture effectively samples set 0
    // and must be caught by the remap below.
    TextureTransform overridden;
    overridden.texCoordOverride = 0;
    material.setTexture(Emissive, smallTexture(), 5, overridden);
    material.setNamedTexture("map_Ka", smallTexture(), 0);

    material.remapTexCoord(0, 2);
    // With a real transform the override is rewritten together with the stored set, since an
    // override takes precedence. An identity transform keeps its -1.
    const auto offset = material.getTextureInstance(BaseColor);
    EXPECT_EQ(offset->getTexCoord(), 2);
    EXPECT_EQ(offset->transform.texCoordOverride, 2);
    const auto identity = material.getTextureInstance(Roughness);
    EXPECT_EQ(identity->getTexCoord(), 2);
    EXPECT_EQ(identity->transform.texCoordOverride, -1);
    EXPECT_EQ(material.getTextureInstance(Occlusion)->getTexCoord(), 1);
    // Effective UV set 0 through the override.
    EXPECT_EQ(material.getTextureInstance(Emissive)->getEffectiveTexCoord(), 2);
    // Named textures take no part in remapping, although getUsedTexCoords() does report their
    // sets.
    EXPECT_EQ(material.getNamedTexture("map_Ka")->getTexCoord(), 0);
}

TEST(SlotMaterialTest, UsesMetallicRoughnessAndSpecularGlossiness)
{
    GLTFMaterial material;
    // 1.0 is the glTF default for Metallic, so storing it is no sign of the workflow; a texture in
    // the slot is, whatever the factor.
    material.setValue(Metallic, {1.0, 0, 0, 0});
    EXPECT_FALSE(material.usesMetallicRoughness());
    material.setTexture(Metallic, smallTexture());
    EXPECT_TRUE(material.usesMetallicRoughness());

    GLTFMaterial nonDefault;
    nonDefault.setValue(Roughness, {0.4, 0, 0, 0});
    EXPECT_TRUE(nonDefault.usesMetallicRoughness());

    GLTFMaterial specular;
    EXPECT_FALSE(specular.usesSpecularGlossiness());
    specular.setValue(Glossiness, gltfDefaultValue(Glossiness)); // a default value counts too
    EXPECT_TRUE(specular.usesSpecularGlossiness());
}

TEST(SlotMaterialTest, NormalScalesAndNormalTextures)
{
    GLTFMaterial material;
    EXPECT_EQ(material.getNormalScale(TSNormal), 1.0);
    // Roughness is no normal slot, so the write is dropped without storing anything, and reading
    // its scale gives 1.0.
    material.setNormalScale(Roughness, 2.0);
    EXPECT_TRUE(material.values.empty());
    material.setNormalScale(ClearcoatNormal, 2.0);
    EXPECT_EQ(*material.getValue(ClearcoatNormalScale), MaterialValue::all(2.0));
    EXPECT_EQ(material.getNormalScale(ClearcoatNormal), 2.0);
    // Object-space and tangent-space normals share one scale, so a write through either slot is
    // read back through the other.
    material.setNormalScale(OSNormal, 0.5);
    EXPECT_EQ(material.getNormalScale(TSNormal), 0.5);
    EXPECT_EQ(material.getNormalScale(Roughness), 1.0);

    // The slot is an output that is written only on a hit; with no normal texture it keeps the
    // caller's value.
    AttributeSlot slot = BaseColor;
    EXPECT_EQ(material.findNormalTexture(slot), nullptr);
    EXPECT_EQ(slot, BaseColor);
    auto objectSpace = smallTexture();
    material.setTexture(OSNormal, objectSpace);
    EXPECT_EQ(material.getNormalSlotTexture(slot), objectSpace);
    EXPECT_EQ(slot, OSNormal);
    auto tangentSpace = smallTexture();
    // With both present, tangent space wins over object space, and the output slot follows the
    // choice.
    material.setTexture(TSNormal, tangentSpace);
    EXPECT_EQ(material.findNormalTexture(slot), material.getTextureInstance(TSNormal));
    EXPECT_EQ(slot, TSNormal);
    EXPECT_EQ(material.getNormalTexture(), material.getTextureInstance(TSNormal));
}

TEST(SlotMaterialTest, RemoveFlatNormalMaps)
{
    WithFakeImageOps fake;
    GLTFMaterial material;
    auto flat = makeTexture(1, 1, RGB8);
    // One RGB8 pixel is three bytes; 128 in each of them is what the removal treats as flat.
    std::fill_n(flat->image->getImage().data.get(), 3, std::uint8_t{128});
    material.setTexture(TSNormal, flat);
    auto bumpy = makeTexture(1, 1, RGB8);
    bumpy->image->getImage().data.get()[2] = 255;
    material.setTexture(OSNormal, bumpy);
    // True means something was removed. The slots are judged one by one, so the bumpy map survives
    // next to the flat one.
    EXPECT_TRUE(material.removeFlatNormalMaps());
    EXPECT_EQ(material.getTextureInstance(TSNormal), nullptr);
    EXPECT_NE(material.getTextureInstance(OSNormal), nullptr);

    // An image that is not decoded yet is kept and not decoded.
    fake.ops->addFile("flat.png", 1, 1, RGB8, {128, 128, 128});
    material.setTexture(TSNormal, makeTextureFromImage(std::make_shared<TextureImage>("flat.png", false)));
    // Takes the decoded map away, leaving the undecoded one as the sole candidate for the next
    // call.
    material.removeTexture(OSNormal);
    EXPECT_FALSE(material.removeFlatNormalMaps());
    EXPECT_NE(material.getTextureInstance(TSNormal), nullptr);
    // The file's pixels are flat, so removal would be right if they were read. Zero counts prove
    // that neither pixels nor header were requested.
    EXPECT_EQ(fake.ops->decodeCalls, 0);
    EXPECT_EQ(fake.ops->headerCalls, 0);
}
