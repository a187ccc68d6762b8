/*
 * Checks the glTF material and its VRM subclass side by side: class identity, slot support,
 * defaults and cloning. The last test covers the VRM property record, whose equality decides
 * whether addSharedVRMProperty reuses a list entry or appends one. Each test builds its own
 * objects, and the table-driven ones list a case per line with the expected answer.
 */
#include "MaterialFixtures.h"

#include "material/GLTFMaterial.h"
#include "material/TextureCloneCache.h"
#include "material/VRMMaterial.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

using namespace qvnmat;
using namespace qvnmat::testing;

TEST(GLTFMaterialTest, KindsAndTheGltfView)
{
    const auto gltf = std::make_shared<GLTFMaterial>();
    const auto vrm = std::make_shared<VRMMaterial>();
    EXPECT_EQ(gltf->kind(), GLTFKind);
    EXPECT_EQ(vrm->kind(), VRMKind);
    EXPECT_EQ(vrm->vrmPropertyIndex, -1);
    // The result is the same object seen as a glTF material, not a converted copy, so changes made
    // through it reach the VRM material.
    EXPECT_EQ(asGLTFMaterial(vrm), vrm);
    EXPECT_EQ(asGLTFMaterial(gltf), gltf);
    EXPECT_EQ(asGLTFMaterial(nullptr), nullptr);

    TextureCloneCache cache;
    // Each number gives null on both classes, so callers of convertTo have to cope with a null
    // result.
    for (int kind = -1; kind <= 5; ++kind) {
        SCOPED_TRACE(kind);
        EXPECT_EQ(gltf->convertTo(kind, cache), nullptr);
        EXPECT_EQ(vrm->convertTo(kind, cache), nullptr);
    }
}

TEST(GLTFMaterialTest, SlotSupportAndDefaults)
{
    const GLTFMaterial gltf;
    const VRMMaterial vrm;
    struct Case {
        AttributeSlot slot;
        bool value;
        bool texture;
    };
    // clang-format off
    const Case cases[] = {
        {BaseColor, true, true},         {EmissiveStrength, true, false},    {OSNormal, true, true},
        {NormalScale, false, false},     {HeightScale, false, false},        {HeightLevel, false, false},
        {Occlusion, true, true},         {Displacement, true, true},         {ClearcoatNormal, true, true},
        {ClearcoatNormalScale, false, false}, {SheenOpacity, false, false},  {ThicknessScale, false, false},
        {ThinWalled, false, false},      {AttenuationDistance, true, false}, {AttenuationColor, true, false},
        {IOR, true, false},              {Iridescence, true, true},          {IridescenceIOR, true, false},
        {IridescenceThickness, true, true}, {IridescenceThicknessMax, true, false},
        {CombineNormalAndHeight, false, false}, {DoubleSided, false, false}, {SlotEnd, false, false},
        {static_cast<AttributeSlot>(-3), false, false},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.slot));
        EXPECT_EQ(gltf.supportsValue(c.slot), c.value);
        EXPECT_EQ(gltf.supportsTexture(c.slot), c.texture);
        // VRM is held to the same expectations as glTF, so a slot enabled for just one of them
        // fails here.
        EXPECT_EQ(vrm.supportsValue(c.slot), c.value);
        EXPECT_EQ(vrm.supportsTexture(c.slot), c.texture);
        EXPECT_EQ(gltf.modelPropertyName(c.slot), "");
    }
    // Counts the value slots beyond the rows above too, so enabling another one changes this
    // number.
    EXPECT_EQ(gltf.supportedValueSlots().size(), 30u);

    // The normal scale is read although the glTF model carries no value for it.
    GLTFMaterial scaled;
    scaled.setNormalScale(TSNormal, 0.5);
    EXPECT_EQ(scaled.getNormalScale(TSNormal), 0.5);

    EXPECT_EQ(vrm.defaultValue(IOR), gltfDefaultValue(IOR));
    EXPECT_EQ(vrm.defaultFactorWhenTextured(ClearcoatNormal), MaterialValue::all(1.0));
    EXPECT_EQ(gltf.defaultFactorWhenTextured(Roughness), gltfDefaultValue(Roughness));
}

TEST(GLTFMaterialTest, CloneKeepsTheClass)
{
    VRMMaterial vrm;
    vrm.vrmPropertyIndex = 3;
    vrm.setName("skin");
    // The cast tells which class clone created. A plain glTF copy would lose vrmPropertyIndex and
    // give null here.
    const auto vrmClone = std::dynamic_pointer_cast<VRMMaterial>(vrm.clone());
    ASSERT_TRUE(vrmClone);
    EXPECT_EQ(vrmClone->vrmPropertyIndex, 3);
    EXPECT_EQ(vrmClone->getName(), "skin");

    // The source is a temporary that is gone after this statement, so the clone must not depend on
    // it.
    const auto gltfClone = GLTFMaterial().clone();
    EXPECT_EQ(gltfClone->kind(), GLTFKind);
    EXPECT_EQ(std::dynamic_pointer_cast<VRMMaterial>(gltfClone), nullptr);
}

TEST(GLTFMaterialTest, VRMPropertyEquality)
{
    using Property = VRMMaterial::VRMMaterialProperty;
    // Each map that takes part in equality gets one entry, so that a case can alter a single
    // value, name or count.
    Property base;
    base.shader = "VRM/MToon";
    base.renderQueue = 2000;
    base.floatProperties = {{"_Cutoff", 0.5}};
    base.vectorProperties = {{"_Color", {1, 1, 1, 1}}};
    base.keywordMap = {{"_ALPHATEST_ON", true}};
    base.tagMap = {{"RenderType", "Opaque"}};

    const double nan = std::nan("");
    struct Case {
        const char* what;
        std::function<void(Property&)> change;
        bool equal;
    };
    // clang-format off
    const Case cases[] = {
        {"names and texture data", [](Property& p) {
             // None of these four members takes part in equality, so records that differ only in
             // them end up sharing one entry.
             p.present = true;
             p.name = "other";
             p.textureNames[BaseColor] = {"_MainTex"};
             p.textureProperties["_MainTex"] = 4;
         }, true},
        {"shader", [](Property& p) { p.shader = "VRM/UnlitTexture"; }, false},
        {"render queue", [](Property& p) { p.renderQueue = 3000; }, false},
        {"float value", [](Property& p) { p.floatProperties["_Cutoff"] = 0.25; }, false},
        {"float name", [](Property& p) { p.floatProperties = {{"_Other", 0.5}}; }, false},
        {"float NaN", [nan](Property& p) { p.floatProperties["_Cutoff"] = nan; }, false},
        {"vector length", [](Property& p) { p.vectorProperties["_Color"] = {1, 1, 1}; }, false},
        {"keyword flag", [](Property& p) { p.keywordMap["_ALPHATEST_ON"] = false; }, false},
        {"tag count", [](Property& p) { p.tagMap["Queue"] = "Geometry"; }, false},
    };
    // clang-format on
    for (const Case& c : cases) {
        Property changed = base;
        c.change(changed);
        // Both directions are checked because a comparison that walks one side's map misses
        // additions on the other: with the tag Queue added, each tag of base is still found in the
        // changed record.
        EXPECT_EQ(changed.equals(base), c.equal) << c.what;
        EXPECT_EQ(base.equals(changed), c.equal) << c.what;
    }

    // Equal records share one entry; a NaN render queue never equals, not even itself.
    std::vector<Property> list;
    // The result is the index of an equal record, or of the newly appended one. Here base is
    // stored at 0 and the renamed copy finds it there, while the NaN record does not even match
    // its own stored copy and is appended at 1 and again at 2.
    EXPECT_EQ(addSharedVRMProperty(list, base), 0);
    Property renamed = base;
    renamed.name = "renamed";
    EXPECT_EQ(addSharedVRMProperty(list, renamed), 0);
    Property unsorted = base;
    unsorted.renderQueue = nan;
    EXPECT_FALSE(unsorted.equals(unsorted));
    EXPECT_EQ(addSharedVRMProperty(list, unsorted), 1);
    EXPECT_EQ(addSharedVRMProperty(list, unsorted), 2);
    EXPECT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].name, ""); // the first record is kept as it was

    Property& self = list[0];
    // Assigning a record to itself must leave its strings and maps intact.
    self = self;
    EXPECT_EQ(self.shader, "VRM/MToon");
    EXPECT_EQ(self.vectorProperties.at("_Color").size(), 4u);
}
