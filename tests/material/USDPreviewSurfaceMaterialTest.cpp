/*
 * Checks the USD preview surface material's slot table and its conversion to glTF and Adobe
 * standard materials. Converting has to write out USD defaults that the target would otherwise
 * read differently, drop slots the target does not take, and clone textures while sharing their
 * images. A TextureCloneCache goes through each conversion and decides which clones are shared, so
 * passing one cache to several conversions keeps shared textures shared.
 */
#include "MaterialFixtures.h"

#include "material/AdobeStandardMaterial.h"
#include "material/GLTFMaterial.h"
#include "material/TextureCloneCache.h"
#include "material/USDPreviewSurfaceMaterial.h"

#include <gtest/gtest.h>

using namespace qvnmat;
using namespace qvnmat::testing;

namespace {

// Use this overload when several materials should share clones: the caller's cache remembers them
// between calls.
std::shared_ptr<GLTFMaterial> toGltf(const USDPreviewSurfaceMaterial& source, TextureCloneCache& cache)
{
    return asGLTFMaterial(source.convertTo(GLTFKind, cache));
}

// The cache ends with the call, so a texture used by two materials converted this way is cloned
// once for each.
std::shared_ptr<GLTFMaterial> toGltf(const USDPreviewSurfaceMaterial& source)
{
    TextureCloneCache cache;
    return toGltf(source, cache);
}

} // namespace

TEST(USDPreviewSurfaceMaterialTest, ModelTable)
{
    const USDPreviewSurfaceMaterial usd;
    struct Case {
        AttributeSlot slot;
        const char* name;
        bool texture;
        MaterialValue defaultValue;
        int components;
    };
    // An empty name marks a slot that USD has no property for, yet such a slot may still have a
    // default: NormalScale answers 1 with no components, and Diffuse answers the base colour's
    // grey with three. SlotEnd is past the last real slot and must give the empty answers too.
    const Case cases[] = {
        {BaseColor, "diffuseColor", true, {0.18, 0.18, 0.18, 1.0}, 3},
        {Roughness, "roughness", true, MaterialValue::all(0.5), 1},
        {Emissive, "emissiveColor", true, MaterialValue{}, 3},
        {TSNormal, "normal", true, {0, 0, 1, 0}, 3},
        {NormalScale, "", false, MaterialValue::all(1.0), 0},
        {Diffuse, "", false, {0.18, 0.18, 0.18, 1.0}, 3},
        {ClearcoatRoughness, "clearcoatRoughness", true, MaterialValue::all(0.01), 1},
        {IOR, "ior", false, MaterialValue::all(1.5), 1},
        {OSNormal, "", false, MaterialValue{}, 0},
        {Unlit, "", false, MaterialValue{}, 0},
        {SlotEnd, "", false, MaterialValue{}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.slot));
        EXPECT_EQ(usd.modelPropertyName(c.slot), c.name);
        // A slot takes a value exactly when it has a property name, so the name column also serves
        // as the expected flag.
        EXPECT_EQ(usd.supportsValue(c.slot), *c.name != '\0');
        EXPECT_EQ(usd.supportsTexture(c.slot), c.texture);
        EXPECT_EQ(usd.defaultValue(c.slot), c.defaultValue);
        EXPECT_EQ(usd.componentCount(c.slot), c.components);
    }
    EXPECT_EQ(usd.clone()->kind(), USDPreviewSurfaceKind);

    TextureCloneCache cache;
    // A VRM request is answered with a plain glTF material, so callers must check the kind of the
    // result and not assume the one they asked for.
    EXPECT_EQ(usd.convertTo(VRMKind, cache)->kind(), GLTFKind);
    EXPECT_EQ(usd.convertTo(AdobeStandardKind, cache)->kind(), AdobeStandardKind);
    // The material's own kind is not a conversion target and gives null like the unknown kinds;
    // clone() is the way to get a copy of the same kind.
    for (const int kind : {int{USDPreviewSurfaceKind}, 0, 5})
        EXPECT_EQ(usd.convertTo(kind, cache), nullptr) << kind;
}

TEST(USDPreviewSurfaceMaterialTest, ValuesToGltf)
{
    USDPreviewSurfaceMaterial source;
    setNameAndAlpha(source);
    const auto gltf = toGltf(source);
    ASSERT_TRUE(gltf);
    expectNameAndAlphaCarried(source, *gltf);

    // Unset USD slots become explicit wherever the USD default differs from glTF's: grey
    // base colour, clearcoat roughness 0.01, and roughness 0.5 / metallic 0 always. The IOR
    // is 1.5 in both models. The clearcoat normal scale has no component in the USD model,
    // so its default (0) counts as differing from glTF's 1.
    const std::map<AttributeSlot, MaterialValue> expected{
        {BaseColor, {0.18, 0.18, 0.18, 1.0}},    {Metallic, MaterialValue{}},
        {Roughness, MaterialValue::all(0.5)},    {ClearcoatRoughness, MaterialValue::all(0.01)},
        {ClearcoatNormalScale, MaterialValue{}},
    };
    // The whole map is compared, so an extra explicit value, for instance a needless IOR, fails as
    // well as a missing one.
    EXPECT_EQ(gltf->values, expected);

    // Values that are set take the place of the written-out defaults: metallic arrives as 0.7, not
    // as the 0 expected above.
    USDPreviewSurfaceMaterial set;
    set.setValue(Metallic, {0.7, 0, 0, 0});
    set.setValue(Emissive, {0, 1, 0, 0});
    // Unlit has no property name in the slot table, but the flag is carried over all the same.
    set.setUnlit(true);
    set.setValue(Displacement, {0.2, 0, 0, 0}); // not carried
    const auto fromSet = toGltf(set);
    // getValue returns a pointer that is null for an unset slot, which is also how the dropped
    // displacement is recognised below.
    EXPECT_EQ(*fromSet->getValue(Metallic), MaterialValue(0.7, 0, 0, 0));
    EXPECT_EQ(*fromSet->getValue(Emissive), MaterialValue(0, 1, 0, 0));
    EXPECT_TRUE(fromSet->isUnlit());
    EXPECT_EQ(fromSet->getValue(Displacement), nullptr);
}

TEST(USDPreviewSurfaceMaterialTest, TexturesToGltfAndAdobe)
{
    USDPreviewSurfaceMaterial source;
    // UV set 2 is given only here, to see that the clone keeps it.
    source.setTexture(Roughness, imageTexture("rough"), 2);
    source.setTexture(Opacity, imageTexture("alpha"));
    source.setTexture(BaseColor, imageTexture("color"));
    source.setTexture(Displacement, imageTexture("height"));

    const auto gltf = toGltf(source);
    // glTF multiplies the roughness texture by its factor. Writing USD's default of 0.5 would
    // halve the texture's values, while 1 leaves them as they are.
    EXPECT_EQ(*gltf->getValue(Roughness), MaterialValue::all(1.0));
    EXPECT_EQ(gltf->getValue(BaseColor), nullptr); // texture only: the glTF factor applies
    const auto rough = gltf->getTextureInstance(Roughness);
    ASSERT_TRUE(rough);
    // Instance and texture are both new objects, so editing the result leaves the source alone;
    // only the image is the same object.
    EXPECT_NE(rough, source.getTextureInstance(Roughness));
    EXPECT_NE(rough->texture, source.getTexture(Roughness));
    EXPECT_EQ(rough->texture->image, source.getTexture(Roughness)->image);
    EXPECT_EQ(rough->getTexCoord(), 2);
    EXPECT_TRUE(gltf->getTextureInstance(Opacity));
    EXPECT_EQ(gltf->getTextureInstance(Displacement), nullptr);

    setNameAndAlpha(source);
    TextureCloneCache cache;
    const auto adobe = asSlot(source.convertTo(AdobeStandardKind, cache));
    ASSERT_TRUE(adobe);
    expectNameAndAlphaCarried(source, *adobe);
    // The opacity texture has a place in the glTF result but none in the Adobe one. Displacement
    // is dropped by both conversions.
    EXPECT_EQ(adobe->getTextureInstance(Opacity), nullptr);
    EXPECT_TRUE(adobe->getTextureInstance(Roughness));
    EXPECT_TRUE(adobe->getTextureInstance(BaseColor));
    EXPECT_EQ(adobe->getTextureInstance(Displacement), nullptr);
    EXPECT_EQ(adobe->getValue(Roughness), nullptr); // texture only: nothing copied

    // Unset USD slots whose default differs from Adobe's become explicit (Adobe's emissive
    // default is white, its clearcoat normal scale 1).
    const auto fromEmpty = asSlot(USDPreviewSurfaceMaterial().convertTo(AdobeStandardKind, cache));
    // Metallic, explicit for glTF, is absent here, and emissive is added: left unset, USD's black
    // would be read as Adobe's white.
    const std::map<AttributeSlot, MaterialValue> expected{
        {BaseColor, {0.18, 0.18, 0.18, 1.0}},
        {Roughness, MaterialValue::all(0.5)},
        {Emissive, MaterialValue{}},
        {ClearcoatRoughness, MaterialValue::all(0.01)},
        {ClearcoatNormalScale, MaterialValue{}},
    };
    EXPECT_EQ(fromEmpty->values, expected);
}

// Sharing is kept at two levels. Two instances of one texture become two new instances of one new
// texture, and one instance used by two materials becomes one new instance.
TEST(USDPreviewSurfaceMaterialTest, CloneCacheSharesWithinOneRun)
{
    const auto texture = imageTexture("shared");
    USDPreviewSurfaceMaterial first;
    USDPreviewSurfaceMaterial second;
    first.setTexture(BaseColor, texture);
    // UV set 1 makes this a separate instance of the same texture, so only the texture clone can
    // be shared with the first material.
    second.setTexture(BaseColor, texture, 1);
    // Puts the first material's instance itself into another slot, which sets up the case of a
    // shared instance.
    second.setTextureInstance(Occlusion, first.getTextureInstance(BaseColor));

    TextureCloneCache run;
    const auto a = toGltf(first, run);
    const auto b = toGltf(second, run);
    EXPECT_EQ(a->getTexture(BaseColor), b->getTexture(BaseColor)); // one cloned texture
    EXPECT_NE(a->getTexture(BaseColor), texture);
    EXPECT_EQ(b->getTextureInstance(Occlusion), a->getTextureInstance(BaseColor)); // one cloned instance
    EXPECT_NE(a->getTextureInstance(BaseColor), b->getTextureInstance(BaseColor));

    // A new cache knows nothing of the earlier clones, so the texture is cloned again, though
    // still around the original image.
    TextureCloneCache otherRun;
    const auto c = toGltf(first, otherRun);
    EXPECT_NE(c->getTexture(BaseColor), a->getTexture(BaseColor));
    EXPECT_EQ(c->getTexture(BaseColor)->image, a->getTexture(BaseColor)->image);
    EXPECT_EQ(c->getTexture(BaseColor)->image, texture->image);
}

TEST(USDPreviewSurfaceMaterialTest, CloneCacheWithoutImage)
{
    // A texture without an image is copied afresh for every use and never cached.
    auto imageless = std::make_shared<Texture>();
    imageless->name = "missing";
    const auto instance = makeTextureInstance(imageless);
    TextureCloneCache cache;
    // Both calls pass the same instance to the same cache. With an image they would return one
    // clone, as in the test above; here each call must build a new instance and a new texture.
    const auto first = cache.cloneTextureInstance(instance);
    const auto second = cache.cloneTextureInstance(instance);
    // Stops the test before the clones are dereferenced below.
    ASSERT_TRUE(first && second);
    EXPECT_NE(first, second);
    EXPECT_NE(first->texture, second->texture);
    EXPECT_EQ(first->texture->name, "missing");
    // A null instance gives null, so a slot without a texture can be passed through unchecked.
    EXPECT_EQ(cache.cloneTextureInstance(nullptr), nullptr);

    // The group copy shares even those.
    EXPECT_EQ(cache.copyInstance(instance), cache.copyInstance(instance));
}
