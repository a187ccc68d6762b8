/*
 * Checks groups of material variants, the factory functions that build materials and groups, and
 * the cloning of whole lists of groups. A group holds its variants in order plus a public active
 * index; lookups go either by position, by kind, or through that index, and an index outside the
 * list means that no variant is active. Two kinds of copying are compared: cloning one group keeps
 * the texture instances of the source, while cloning a list replaces the instances used by active
 * variants and repeats the source's sharing among the copies. Results are mostly compared by
 * pointer, because identity is what separates a shared object from a copied one.
 */
#include "MaterialFixtures.h"

#include "material/AdobeStandardMaterial.h"
#include "material/GLTFMaterial.h"
#include "material/MaterialFactory.h"
#include "material/MaterialGroup.h"
#include "material/TextureCloneCache.h"
#include "material/USDPreviewSurfaceMaterial.h"
#include "material/VRMMaterial.h"

#include <gtest/gtest.h>

using namespace qvnmat;
using namespace qvnmat::testing;

namespace {

// Gives the blended entries of the transparency cases; the alpha mode is the only property changed
// from a default glTF material.
std::shared_ptr<GLTFMaterial> blended()
{
    auto material = std::make_shared<GLTFMaterial>();
    material->alphaMode = BLEND;
    return material;
}

} // namespace

TEST(MaterialGroupTest, ConstructionAndAddMaterial)
{
    // A group built from nothing has active index -1, which no position in a list can match.
    const MaterialGroup none;
    EXPECT_EQ(none.activeIndex, -1);
    EXPECT_EQ(none.size(), 0u);
    EXPECT_EQ(none.name, "");

    // Building from a single material makes that material active at once, so no index has to be
    // set.
    const auto gltf = std::make_shared<GLTFMaterial>();
    const MaterialGroup single(gltf);
    EXPECT_EQ(single.activeIndex, 0);
    EXPECT_EQ(single.getActiveMaterial(), gltf);

    // An empty list gives -1 just as the default constructor does. The first addMaterial returns
    // position 0 and moves the active index from -1 to 0; the second returns 1 and leaves the
    // active index at 0, so adding a variant does not switch to it.
    MaterialGroup empty(std::vector<std::shared_ptr<IMaterial>>{});
    EXPECT_EQ(empty.activeIndex, -1);
    EXPECT_EQ(empty.addMaterial(std::make_shared<AdobeStandardMaterial>()), 0);
    EXPECT_EQ(empty.activeIndex, 0);
    EXPECT_EQ(empty.addMaterial(gltf), 1);
    EXPECT_EQ(empty.activeIndex, 0);
    EXPECT_EQ(empty.getMaterials().size(), 2u);
}

TEST(MaterialGroupTest, Lookups)
{
    const auto usd = std::make_shared<USDPreviewSurfaceMaterial>();
    const auto gltf = std::make_shared<GLTFMaterial>();
    const auto adobe = std::make_shared<AdobeStandardMaterial>();
    const auto secondGltf = std::make_shared<GLTFMaterial>();
    // The glTF materials sit at positions 1 and 3 with the Adobe one active at 2, so position,
    // rank within a kind and active index all give different answers.
    auto group = groupOf({usd, gltf, adobe, secondGltf}, 2);

    EXPECT_EQ(group->getMaterial(1), gltf);
    EXPECT_EQ(group->getMaterial(-1), nullptr);
    EXPECT_EQ(group->getMaterial(4), nullptr);
    EXPECT_EQ(group->getActiveMaterial(), adobe);
    EXPECT_EQ(group->getMaterialsOfKind(GLTFKind), (std::vector<std::shared_ptr<IMaterial>>{gltf, secondGltf}));
    // The second argument counts matches of the kind, not positions: match 1 is the material at
    // position 3. Match 2 and match -1 do not exist and give null.
    EXPECT_EQ(group->getMaterialOfKind(GLTFKind, 1), secondGltf);
    EXPECT_EQ(group->getMaterialOfKind(GLTFKind, 2), nullptr);
    EXPECT_EQ(group->getMaterialOfKind(GLTFKind, -1), nullptr);
    // The plain lookup finds the first glTF variant although it is inactive; the active form gives
    // null because the Adobe variant is active.
    EXPECT_EQ(group->getGLTFMaterial(), gltf);
    EXPECT_EQ(group->getActiveGLTFMaterial(), nullptr);

    // Selecting a kind moves the active index from 2 to the position of the matching variant, here
    // 0.
    group->selectKind(USDPreviewSurfaceKind);
    EXPECT_EQ(group->activeIndex, 0);
    group->selectKind(VRMKind); // none there: unchanged
    EXPECT_EQ(group->activeIndex, 0);

    // The index is a plain field that accepts any number, so the readers have to check its range.
    // With four materials, 4 is the first position past the end, 7 lies further out and -1 is the
    // value of an empty group.
    for (const int active : {-1, 4, 7}) {
        group->activeIndex = active;
        EXPECT_EQ(group->getActiveMaterial(), nullptr) << active;
        EXPECT_EQ(activeSlotMaterial(group), nullptr) << active;
    }
}

TEST(MaterialGroupTest, GltfMaterialOfAGroup)
{
    const auto vrm = std::make_shared<VRMMaterial>();
    const auto adobe = std::make_shared<AdobeStandardMaterial>();
    // A VRM material that is not active is neither kind 1 nor active.
    EXPECT_EQ(groupOf({adobe, vrm}, 0)->getGLTFMaterial(), nullptr);
    // With the VRM material active, both lookups return it, so getGLTFMaterial falls back on the
    // active variant when no variant matches by kind.
    EXPECT_EQ(groupOf({adobe, vrm}, 1)->getGLTFMaterial(), vrm);
    EXPECT_EQ(groupOf({adobe, vrm}, 1)->getActiveGLTFMaterial(), vrm);

    const auto group = groupOf({adobe, vrm}, 1);
    // The free function gives the member's answer and also accepts a null group.
    EXPECT_EQ(getGLTFMaterial(group), vrm);
    EXPECT_EQ(getGLTFMaterial(nullptr), nullptr);
}

TEST(MaterialGroupTest, CheckTransparency)
{
    const auto opaque = std::make_shared<GLTFMaterial>();
    struct Case {
        std::shared_ptr<MaterialGroup> group;
        int mode;
        bool expected;
    };
    // Mode 0 asks whether all variants are blended, which holds for an empty group since nothing
    // contradicts it. Mode 1 asks for at least one blended variant and mode 2 looks at the active
    // one, so both are false for an empty group. For {opaque, blended} with active index 0 that
    // gives false, true, false; moving the index to 1 turns mode 2 true. Modes 3 and -1 give false
    // even when the only variant is blended.
    const Case cases[] = {
        {groupOf({}), 0, true},
        {groupOf({}), 1, false},
        {groupOf({}), 2, false},
        {groupOf({opaque, blended()}, 0), 0, false},
        {groupOf({opaque, blended()}, 0), 1, true},
        {groupOf({opaque, blended()}, 0), 2, false},
        {groupOf({opaque, blended()}, 1), 2, true},
        {groupOf({blended(), blended()}, 0), 0, true},
        {groupOf({blended()}, 0), 3, false},
        {groupOf({blended()}, 0), -1, false},
    };
    // The cases have no labels, so a failure prints the mode, group size and active index to
    // identify the row.
    for (const Case& c : cases) {
        EXPECT_EQ(c.group->checkTransparency(c.mode), c.expected)
            << "mode " << c.mode << ", " << c.group->size() << " materials, active " << c.group->activeIndex;
    }
}

TEST(MaterialGroupTest, CloneSharesInstances)
{
    // One variant carries a texture instance and the other a VRM index, so the copy can be checked
    // for both sharing and derived data.
    auto material = named<GLTFMaterial>("source");
    material->setTexture(BaseColor, imageTexture());
    auto vrm = std::make_shared<VRMMaterial>();
    vrm->vrmPropertyIndex = 2;
    auto group = groupOf({material, vrm}, 1);
    group->name = "group";

    const auto copy = group->clone();
    EXPECT_EQ(copy->name, "group");
    EXPECT_EQ(copy->activeIndex, 1);
    ASSERT_EQ(copy->size(), 2u);
    // The materials are new objects, but their slots point to the very instances of the source, so
    // a change made inside an instance shows in both groups.
    EXPECT_NE(copy->getMaterial(0), group->getMaterial(0));
    EXPECT_EQ(asSlot(copy->getMaterial(0))->getTextureInstance(BaseColor), material->getTextureInstance(BaseColor));
    // The cast succeeds only if the copy is still a VRM material, so this checks the derived type
    // along with its index.
    EXPECT_EQ(std::dynamic_pointer_cast<VRMMaterial>(copy->getMaterial(1))->vrmPropertyIndex, 2);
}

TEST(MaterialGroupTest, ActiveSlotMaterial)
{
    // A null group and an empty one both give null, so callers need only one check on the result.
    EXPECT_EQ(activeSlotMaterial(nullptr), nullptr);
    EXPECT_EQ(activeSlotMaterial(groupOf({})), nullptr);
    const auto adobe = std::make_shared<AdobeStandardMaterial>();
    EXPECT_EQ(activeSlotMaterial(groupOf({std::make_shared<GLTFMaterial>(), adobe}, 1)), adobe);
}

TEST(MaterialFactoryTest, CreateMaterial)
{
    // Requests 1 to 3 give the kind beside them; 4, 0, -2 and 9 all fall back to glTF instead of
    // failing.
    const std::pair<int, int> kinds[] = {
        {1, GLTFKind}, {2, USDPreviewSurfaceKind}, {3, AdobeStandardKind}, {4, GLTFKind}, {0, GLTFKind}, {-2, GLTFKind},
        {9, GLTFKind}};
    for (const auto& [requested, produced] : kinds) {
        const auto material = createMaterial(requested);
        ASSERT_TRUE(material) << requested;
        EXPECT_EQ(material->kind(), produced) << requested;
        // Asked separately from the kind: whatever number is requested, the factory does not
        // produce a VRM material here.
        EXPECT_EQ(std::dynamic_pointer_cast<VRMMaterial>(material), nullptr);
    }

    // The new material is wrapped in a group and already active. An omitted name leaves both the
    // group and the material unnamed; a given name goes to the material.
    const auto unnamed = createNamedMaterial(AdobeStandardKind);
    EXPECT_EQ(unnamed->activeIndex, 0);
    EXPECT_EQ(unnamed->name, "");
    EXPECT_EQ(unnamed->getActiveMaterial()->kind(), AdobeStandardKind);
    EXPECT_EQ(unnamed->getActiveMaterial()->getName(), "");
    EXPECT_EQ(createNamedMaterial(GLTFKind, "default")->getActiveMaterial()->getName(), "default");

    // The colour is stored with all four components, while metallic and roughness are checked in
    // their first component, 0.1 and 0.9. The name lands on the material.
    const auto replacement = createDefaultGLTFMaterial({0.8, 0.8, 0.8, 1}, {0.1, 0, 0, 0}, {0.9, 0, 0, 0}, "flat");
    const auto gltf = replacement->getGLTFMaterial();
    ASSERT_TRUE(gltf);
    EXPECT_EQ(replacement->size(), 1u);
    EXPECT_EQ(gltf->getName(), "flat");
    EXPECT_EQ(*gltf->getValue(BaseColor), MaterialValue(0.8, 0.8, 0.8, 1));
    EXPECT_EQ((*gltf->getValue(Metallic))[0], 0.1);
    EXPECT_EQ((*gltf->getValue(Roughness))[0], 0.9);
}

TEST(MaterialFactoryTest, MakeGltfMaterialGroup)
{
    TextureCloneCache cache;
    const auto usd = named<USDPreviewSurfaceMaterial>("usd");
    const auto adobe = named<AdobeStandardMaterial>("adobe");

    // Groups already in the glTF model stay as they are (the same pointer).
    const auto withGltf = groupOf({usd, std::make_shared<GLTFMaterial>()}, 0);
    // A glTF variant anywhere in the group is enough, even though the USD one is active. The next
    // case shows that an inactive VRM variant counts too, which is wider than getGLTFMaterial,
    // where the same arrangement gives null.
    EXPECT_EQ(makeGLTFMaterialGroup(withGltf, cache), withGltf);
    const auto withVrm = groupOf({adobe, std::make_shared<VRMMaterial>()}, 0);
    EXPECT_EQ(makeGLTFMaterialGroup(withVrm, cache), withVrm);

    // Otherwise the active variant is converted and the others are dropped.
    auto variants = groupOf({usd, adobe}, 1);
    variants->name = "variants";
    const auto converted = makeGLTFMaterialGroup(variants, cache);
    ASSERT_TRUE(converted);
    EXPECT_NE(converted, variants);
    // The group's own name is dropped, while the name of the converted material survives.
    EXPECT_EQ(converted->name, "");
    EXPECT_EQ(converted->activeIndex, 0);
    ASSERT_EQ(converted->size(), 1u);
    EXPECT_EQ(converted->getActiveMaterial()->kind(), GLTFKind);
    EXPECT_EQ(converted->getActiveMaterial()->getName(), "adobe");

    // Conversion needs an active variant. Index -1, index 1 in a group of one, an empty group and
    // a null group all lack one, so each gives null.
    EXPECT_EQ(makeGLTFMaterialGroup(groupOf({usd}, -1), cache), nullptr);
    EXPECT_EQ(makeGLTFMaterialGroup(groupOf({usd}, 1), cache), nullptr);
    EXPECT_EQ(makeGLTFMaterialGroup(groupOf({}), cache), nullptr);
    EXPECT_EQ(makeGLTFMaterialGroup(nullptr, cache), nullptr);
}

TEST(CloneMaterialGroupsTest, SharingMirrorsTheSource)
{
    const auto texture = imageTexture("shared");
    const auto sharedInstance = makeTextureInstance(texture);

    // Group 0: one instance on two slots and a second instance of the same texture.
    auto first = std::make_shared<GLTFMaterial>();
    first->setTextureInstance(BaseColor, sharedInstance);
    first->setTextureInstance(Occlusion, sharedInstance);
    // This makes a separate instance around the same texture, with texture coordinate set 1, so
    // instance sharing and texture sharing can be told apart later.
    first->setTexture(Roughness, texture, 1);
    first->setNamedTexture("map_Ka", texture);
    // Group 1: the same instance in another group; its inactive variant has its own instance.
    auto second = std::make_shared<GLTFMaterial>();
    second->setTextureInstance(Emissive, sharedInstance);
    auto inactive = std::make_shared<AdobeStandardMaterial>();
    inactive->setTexture(BaseColor, imageTexture("inactive"));
    const auto groupA = groupOf({first});
    const auto groupB = groupOf({inactive, second}, 1);
    // The material here uses the shared instance too, but with index -1 it is not active and must
    // not be given the copy.
    const auto noActive = groupOf({named<GLTFMaterial>("x")}, -1);
    asSlot(noActive->getMaterial(0))->setTextureInstance(BaseColor, sharedInstance);

    // All groups go through one call, since sharing between copies can only be repeated within it.
    // Listing groupA twice tests that groups are not merged.
    const auto copies = cloneMaterialGroups({groupA, groupB, groupA, noActive});
    ASSERT_EQ(copies.size(), 4u);
    const auto a = activeSlotMaterial(copies[0]);
    const auto b = activeSlotMaterial(copies[1]);
    const auto again = activeSlotMaterial(copies[2]);

    // One source instance becomes one new instance, reused for the second slot and for the other
    // group.
    const auto newInstance = a->getTextureInstance(BaseColor);
    EXPECT_NE(newInstance, sharedInstance);
    EXPECT_EQ(a->getTextureInstance(Occlusion), newInstance);
    EXPECT_EQ(b->getTextureInstance(Emissive), newInstance);
    // The second instance gets its own copy, yet both copies point to one new texture. That
    // texture keeps the source's image, sampler and name, so pixels are shared and not duplicated.
    const auto secondUse = a->getTextureInstance(Roughness);
    EXPECT_NE(secondUse, newInstance);
    EXPECT_EQ(secondUse->getTexCoord(), 1);
    EXPECT_EQ(secondUse->texture, newInstance->texture);
    EXPECT_NE(newInstance->texture, texture);
    EXPECT_EQ(newInstance->texture->image, texture->image);
    EXPECT_EQ(newInstance->texture->sampler, texture->sampler);
    EXPECT_EQ(newInstance->texture->name, "shared");

    // A group listed twice gives two independent copies that share the instance copies.
    EXPECT_NE(copies[0], copies[2]);
    EXPECT_NE(a, again);
    EXPECT_EQ(again->getTextureInstance(BaseColor), newInstance);

    // Named textures, inactive variants and groups without an active variant keep the
    // source's instances; the source is unchanged.
    EXPECT_EQ(a->getNamedTexture("map_Ka"), first->getNamedTexture("map_Ka"));
    EXPECT_EQ(asSlot(copies[1]->getMaterial(0))->getTextureInstance(BaseColor),
              inactive->getTextureInstance(BaseColor));
    EXPECT_EQ(copies[3]->activeIndex, -1);
    EXPECT_EQ(asSlot(copies[3]->getMaterial(0))->getTextureInstance(BaseColor), sharedInstance);
    EXPECT_EQ(first->getTextureInstance(BaseColor), sharedInstance);

    EXPECT_TRUE(cloneMaterialGroups({}).empty());
    // A null entry stays null at its place, so positions in the result still match the input.
    const auto withGap = cloneMaterialGroups({nullptr, groupA});
    ASSERT_EQ(withGap.size(), 2u);
    EXPECT_EQ(withGap[0], nullptr);
}
