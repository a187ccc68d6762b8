/*
 * Checks the handlers that sort materials into classes by one property and later write a class
 * back to another material. Classifying a material returns a key and records the value behind it
 * in the handler; applying looks that key up and reports whether it took effect. A key therefore
 * has meaning only for the handler that issued it, and classification has to come first. Some
 * handlers also map their keys to coarser ones. The merging tests at the end run a whole list,
 * pairing each key with the handler at the same position.
 */
#include "material/PropertyHandlers.h"
#include "material/GLTFMaterial.h"
#include "material/MaterialFactory.h"
#include "material/MaterialMerging.h"
#include "material/VRMMaterial.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace qvnmat;
using qvnx::AlphaBlendHandler;

// Returns the base pointer type, which also decides which overload of apply a call picks; see the
// alpha blend tests.
std::shared_ptr<SlotMaterial> gltf() { return std::make_shared<GLTFMaterial>(); }

// Sets one slot and leaves the others unset, so a handler for another property sees a neutral
// material.
std::shared_ptr<SlotMaterial> gltfWith(AttributeSlot slot, const MaterialValue& value)
{
    auto material = gltf();
    material->setValue(slot, value);
    return material;
}

// The cutoff can be given for any mode, which lets a test show that it is ignored outside MASK.
std::shared_ptr<SlotMaterial> withAlpha(AlphaMode mode, double cutoff = 0.5)
{
    auto material = gltf();
    material->alphaMode = mode;
    material->alphaCutoff = cutoff;
    return material;
}

// A scalar sits in the first component with zeros after it. Comparisons cover the whole value, so
// this differs from MaterialValue::all, which the boolean slots use.
MaterialValue one(double v) { return MaterialValue(v, 0.0, 0.0, 0.0); }

TEST(PropertyHandlers, EqualValuesShareAKeyAndTheNeutralClassAppliesNothing)
{
    qvnx::IORHandler handler;
    const std::uint64_t a = handler.classify(gltfWith(IOR, one(1.5)));
    const std::uint64_t b = handler.classify(gltfWith(IOR, one(1.5)));
    // A material without the value gets a class of its own, recorded as -1. Together with 1.5 that
    // makes two keys for three classified materials.
    const std::uint64_t unset = handler.classify(gltf());
    EXPECT_EQ(a, b);
    EXPECT_NE(a, unset);
    EXPECT_EQ(handler.keyToValue.at(unset), -1.0);
    EXPECT_EQ(handler.keyCount(), 2u);

    auto target = gltf();
    // The neutral class leaves the slot unset instead of writing -1 into the target.
    EXPECT_FALSE(handler.apply(unset, target));
    EXPECT_EQ(target->getValue(IOR), nullptr);
    EXPECT_TRUE(handler.apply(a, target));
    EXPECT_EQ(*target->getValue(IOR), one(1.5));
}

TEST(PropertyHandlers, NaNValuesAreEachAClassOfTheirOwn)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    qvnx::IORHandler handler;
    const std::uint64_t plain = handler.classify(gltfWith(IOR, one(1.5)));
    // NaN is not equal to itself, so a lookup by value cannot find an earlier NaN and each one
    // receives a new key.
    const std::uint64_t first = handler.classify(gltfWith(IOR, one(nan)));
    const std::uint64_t second = handler.classify(gltfWith(IOR, one(nan)));
    EXPECT_NE(first, second);
    EXPECT_NE(first, plain);
    // A later ordinary value still finds its class.
    EXPECT_EQ(handler.classify(gltfWith(IOR, one(1.5))), plain);
    // NaN stays out of the map from value to key, which holds only 1.5, while the map from key to
    // value holds all three classes. Keeping it out matters because a NaN key would upset the
    // ordering or equality the lookup relies on.
    EXPECT_EQ(handler.valueToKey.size(), 1u);
    EXPECT_EQ(handler.keyToValue.size(), 3u);
    // A NaN class differs from the neutral value, so it is written.
    auto target = gltf();
    EXPECT_TRUE(handler.apply(first, target));
    EXPECT_TRUE(std::isnan((*target->getValue(IOR))[0]));

    qvnx::AttenuationColorHandler colors;
    // One NaN component is enough: even the same material classified twice gets two keys.
    const auto red = gltfWith(AttenuationColor, MaterialValue(nan, 0.0, 0.0, 1.0));
    EXPECT_NE(colors.classify(red), colors.classify(red));
}

TEST(PropertyHandlers, EveryBlendedMaterialIsItsOwnClassAndMapsToTheBlendedKey)
{
    // Blended materials are numbered 1, 2 and so on instead of being compared, so no two share a
    // class. Opaque and masked ones share the class recorded as -1.
    AlphaBlendHandler handler;
    const std::uint64_t blendA = handler.classify(withAlpha(BLEND));
    const std::uint64_t blendB = handler.classify(withAlpha(BLEND));
    const std::uint64_t opaque = handler.classify(withAlpha(OPAQUE));
    const std::uint64_t masked = handler.classify(withAlpha(MASK));
    EXPECT_NE(blendA, blendB);
    EXPECT_EQ(handler.keyToValue.at(blendA), 1);
    EXPECT_EQ(handler.keyToValue.at(blendB), 2);
    EXPECT_EQ(opaque, masked);
    EXPECT_EQ(handler.keyToValue.at(opaque), -1);

    // Mapping folds the separate blended classes into one key and the rest into another. A key
    // that was not issued, such as 99, passes through unchanged.
    EXPECT_EQ(handler.mapKey(blendA), AlphaBlendHandler::kBlendedKey);
    EXPECT_EQ(handler.mapKey(blendB), AlphaBlendHandler::kBlendedKey);
    EXPECT_EQ(handler.mapKey(opaque), AlphaBlendHandler::kNotBlendedKey);
    EXPECT_EQ(handler.mapKey(99), 99u);

    // The recorded form sets BLEND only for a blended class.
    auto target = gltf();
    // The raw pointer chooses the overload that looks up recorded classes. Passing the shared
    // pointer would compile as well but would pick the form tested next.
    EXPECT_FALSE(handler.apply(opaque, target.get()));
    EXPECT_EQ(target->alphaMode, OPAQUE);
    EXPECT_TRUE(handler.apply(blendB, target.get()));
    EXPECT_EQ(target->alphaMode, BLEND);
}

TEST(PropertyHandlers, FlatteningFormOfAlphaBlendWorksOnMappedKeys)
{
    AlphaBlendHandler handler;
    auto target = gltf();
    // The shared pointer chooses the overload that expects a mapped key. It needs no earlier
    // classification: 0 means not blended and changes nothing.
    EXPECT_FALSE(handler.apply(0, target));
    EXPECT_EQ(target->alphaMode, OPAQUE);
    // Any other key sets BLEND, recorded or not.
    EXPECT_TRUE(handler.apply(7, target));
    EXPECT_EQ(target->alphaMode, BLEND);
}

TEST(PropertyHandlers, AlphaMaskCarriesTheCutoff)
{
    qvnx::AlphaMaskHandler handler;
    const std::uint64_t masked = handler.classify(withAlpha(MASK, 0.25));
    // Both materials have cutoff 0.25, but only the masked one records it. The blended one is
    // recorded as -1, so applying its class leaves the mode alone.
    const std::uint64_t blended = handler.classify(withAlpha(BLEND, 0.25));
    EXPECT_EQ(handler.keyToValue.at(masked), 0.25);
    EXPECT_EQ(handler.keyToValue.at(blended), -1.0);

    auto target = gltf();
    EXPECT_FALSE(handler.apply(blended, target));
    EXPECT_EQ(target->alphaMode, OPAQUE);
    // One key restores two fields, the mode and the cutoff, since a cutoff has an effect only
    // together with MASK.
    EXPECT_TRUE(handler.apply(masked, target));
    EXPECT_EQ(target->alphaMode, MASK);
    EXPECT_EQ(target->alphaCutoff, 0.25);
}

TEST(PropertyHandlers, TransmissionKeepsAnExistingValue)
{
    qvnx::TransmissionHandler handler;
    const std::uint64_t transmissive = handler.classify(gltfWith(Transmission, one(0.4)));
    const std::uint64_t plain = handler.classify(gltf());

    // The target's own 0.4 survives, yet the call reports true, so the result does not prove that
    // a value was written.
    auto existing = gltfWith(Transmission, one(0.4));
    EXPECT_TRUE(handler.apply(transmissive, existing));
    EXPECT_EQ(*existing->getValue(Transmission), one(0.4));

    auto fresh = gltf();
    EXPECT_TRUE(handler.apply(transmissive, fresh));
    // A target without a value gets 1 and not the 0.4 of the classified material: the class says
    // that there is transmission, not how much.
    EXPECT_EQ(*fresh->getValue(Transmission), one(1.0));

    auto untouched = gltf();
    EXPECT_FALSE(handler.apply(plain, untouched));
    EXPECT_EQ(untouched->getValue(Transmission), nullptr);
}

TEST(PropertyHandlers, IridescenceThicknessWritesOnlyTheBoundsItHas)
{
    qvnx::IridescenceThicknessHandler handler;
    // Only the upper bound is set. The lower one must stay unset in the target, because a written
    // placeholder would look like a real bound.
    const std::uint64_t key = handler.classify(gltfWith(IridescenceThicknessMax, one(500.0)));
    const std::uint64_t none = handler.classify(gltf());
    auto target = gltf();
    EXPECT_TRUE(handler.apply(key, target));
    EXPECT_EQ(target->getValue(IridescenceThicknessMin), nullptr);
    EXPECT_EQ(*target->getValue(IridescenceThicknessMax), one(500.0));
    EXPECT_FALSE(handler.apply(none, target));
}

TEST(PropertyHandlers, BooleanSlotsWriteBothTruthValues)
{
    qvnx::DoubleSidedHandler handler;
    // An unset flag counts as false and still forms a class that is written. There is no neutral
    // class here, so both calls report true.
    const std::uint64_t single = handler.classify(gltf());
    const std::uint64_t doubled = handler.classify(gltfWith(DoubleSided, MaterialValue::all(1.0)));
    EXPECT_NE(single, doubled);

    // The target starts as double-sided, so only an explicit write of 0 can make it single-sided.
    auto target = gltfWith(DoubleSided, MaterialValue::all(1.0));
    EXPECT_TRUE(handler.apply(single, target));
    EXPECT_EQ(*target->getValue(DoubleSided), MaterialValue::all(0.0));
    EXPECT_TRUE(handler.apply(doubled, target));
    EXPECT_EQ(*target->getValue(DoubleSided), MaterialValue::all(1.0));
}

TEST(PropertyHandlers, AttenuationColorStoresThreeComponents)
{
    qvnx::AttenuationColorHandler handler;
    // The fourth component is not part of the class: 0.9 goes in and 0 comes back.
    const std::uint64_t key = handler.classify(gltfWith(AttenuationColor, MaterialValue(0.1, 0.2, 0.3, 0.9)));
    const std::uint64_t none = handler.classify(gltf());
    auto target = gltf();
    // Tried first, while the target is still empty, so the neutral class cannot hide behind a
    // colour written earlier.
    EXPECT_FALSE(handler.apply(none, target));
    EXPECT_TRUE(handler.apply(key, target));
    EXPECT_EQ(*target->getValue(AttenuationColor), MaterialValue(0.1, 0.2, 0.3, 0.0));
}

TEST(PropertyHandlers, NeverAssignedKeysChangeNothing)
{
    qvnx::PropertyHandlerList handlers = qvnx::makePropertyHandlers();
    // The base list does not contain these two handlers, so they are added to cover them as well.
    handlers.push_back(std::make_unique<qvnx::SeparateMaterialHandler>());
    handlers.push_back(std::make_unique<qvnx::VRMHandler>());
    for (auto& handler : handlers) {
        // A new target for each handler keeps one handler's write from being blamed on the next.
        // It is a VRM material with a name and an index so that those fields can be checked too.
        auto target = std::make_shared<VRMMaterial>();
        target->setName("target");
        target->vrmPropertyIndex = 3;
        // No handler has classified anything, so key 5 has no record in any of them.
        EXPECT_FALSE(handler->apply(5, target.get())) << handler->displayName();
        // The shared pointer form of alpha blend sets BLEND for keys other than 0, recorded or
        // not, so key 5 would rightly change the target.
        if (handler->displayName() != "alpha blend") {
            EXPECT_FALSE(handler->apply(5, std::static_pointer_cast<SlotMaterial>(target))) << handler->displayName();
        }
        EXPECT_TRUE(target->values.empty()) << handler->displayName();
        EXPECT_EQ(target->alphaMode, OPAQUE) << handler->displayName();
        EXPECT_EQ(target->getName(), "target");
        EXPECT_EQ(target->vrmPropertyIndex, 3);
    }
}

TEST(PropertyHandlers, SeparationHandlers)
{
    qvnx::SeparateMeshHandler meshes;
    // The id set beforehand decides the class, not the material: under id 4 two different
    // materials share a key, and under id 5 a plain one gets another.
    meshes.setId(4);
    const std::uint64_t a = meshes.classify(gltf());
    const std::uint64_t b = meshes.classify(gltfWith(IOR, one(2.0)));
    meshes.setId(5);
    const std::uint64_t c = meshes.classify(gltf());
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    // Mapping reduces the key to 0, so the separation ends there, and applying a class writes
    // nothing.
    EXPECT_EQ(meshes.mapKey(c), 0u);
    EXPECT_FALSE(meshes.apply(a, gltf()));

    qvnx::SeparateMaterialHandler materials;
    auto first = gltf();
    first->setName("first");
    // Classes follow the identity of the material object: the same pointer gives the same key
    // again, while a new material gets its own.
    const std::uint64_t firstKey = materials.classify(first);
    EXPECT_EQ(materials.classify(first), firstKey);
    EXPECT_NE(materials.classify(gltf()), firstKey);
    auto target = gltf();
    EXPECT_TRUE(materials.apply(firstKey, target));
    EXPECT_EQ(target->getName(), "first");

    qvnx::VRMHandler vrm;
    auto vrmMaterial = std::make_shared<VRMMaterial>();
    vrmMaterial->vrmPropertyIndex = 2;
    const std::uint64_t vrmKey = vrm.classify(vrmMaterial);
    const std::uint64_t plainKey = vrm.classify(gltf());
    // The recorded value is the VRM index, with -1 for a material that is not a VRM one.
    EXPECT_EQ(vrm.keyToValue.at(vrmKey), 2);
    EXPECT_EQ(vrm.keyToValue.at(plainKey), -1);
    auto vrmTarget = std::make_shared<VRMMaterial>();
    EXPECT_TRUE(vrm.apply(vrmKey, std::static_pointer_cast<SlotMaterial>(vrmTarget)));
    EXPECT_EQ(vrmTarget->vrmPropertyIndex, 2);
    // A plain glTF target has no VRM index to receive, yet the call still reports true.
    EXPECT_TRUE(vrm.apply(vrmKey, gltf()));
}

TEST(PropertyHandlers, BaseListOrderAndNames)
{
    // The order is part of the contract, since keys are matched to handlers by position. Moving an
    // entry would send existing keys to the wrong handler, and the merging test below relies on
    // positions 0 and 4.
    const std::vector<std::string> expected = {
        "double sided",
        "unlit",
        "alpha mask",
        "alpha blend",
        "IOR",
        "attenuation distance",
        "attenuation color",
        "transmission",
        "iridescence IOR",
        "iridescence thickness",
        "Emissive Strength",
        "ASM combine Normal and Height",
        "ASM Dispersion",
        "ASM Scattering",
        "ASM Scattering Distance",
        "ASM Scattering Red Shift",
        "ASM Scattering Rayleigh",
        "ASM Coat IOR",
    };
    const qvnx::PropertyHandlerList handlers = qvnx::makePropertyHandlers();
    ASSERT_EQ(handlers.size(), expected.size());
    for (std::size_t i = 0; i < handlers.size(); ++i)
        EXPECT_EQ(handlers[i]->displayName(), expected[i]) << i;
    // The names alone do not prove the types, so the first entry, one in the middle and the last,
    // position 17, are checked by cast.
    EXPECT_NE(dynamic_cast<qvnx::DoubleSidedHandler*>(handlers[0].get()), nullptr);
    EXPECT_NE(dynamic_cast<qvnx::AlphaBlendHandler*>(handlers[3].get()), nullptr);
    EXPECT_NE(dynamic_cast<qvnx::ASMCoatIORHandler*>(handlers[17].get()), nullptr);
}

TEST(MaterialMerging, AppliesEveryKeyToANewMaterialOfTheKind)
{
    qvnx::PropertyHandlerList handlers = qvnx::makePropertyHandlers();
    const std::uint64_t doubleSided = handlers[0]->classify(gltfWith(DoubleSided, MaterialValue::all(1.0)));
    const std::uint64_t ior = handlers[4]->classify(gltfWith(IOR, one(1.7)));
    // One key per handler. Those that classified nothing keep 0, which has no effect in them, so
    // the alpha mode checked below remains OPAQUE.
    std::vector<std::int64_t> keys(handlers.size(), 0);
    keys[0] = static_cast<std::int64_t>(doubleSided);
    keys[4] = static_cast<std::int64_t>(ior);

    // The classes came from glTF materials but the result is an Adobe one, so values carry over
    // between kinds.
    const auto group = qvnx::mergeMaterials(AdobeStandardKind, keys, handlers);
    ASSERT_NE(group, nullptr);
    const auto material = activeSlotMaterial(group);
    ASSERT_NE(material, nullptr);
    EXPECT_EQ(material->kind(), AdobeStandardKind);
    // The list has no handler that copies names, so the new material remains unnamed.
    EXPECT_EQ(material->getName(), "");
    EXPECT_EQ(*material->getValue(DoubleSided), MaterialValue::all(1.0));
    EXPECT_EQ(*material->getValue(IOR), one(1.7));
    EXPECT_EQ(material->alphaMode, OPAQUE);
}

TEST(MaterialMerging, NoChangeOrNoHandlersGiveNoGroup)
{
    // With no handlers nothing can be written, so the result is null and not a group around a
    // default material.
    EXPECT_EQ(qvnx::mergeMaterials(GLTFKind, {}, qvnx::PropertyHandlerList{}), nullptr);

    // Only scalar handlers whose classes are neutral: nothing is written.
    qvnx::PropertyHandlerList handlers;
    handlers.push_back(std::make_unique<qvnx::IORHandler>());
    handlers.push_back(std::make_unique<qvnx::AlphaMaskHandler>());
    // Classifying default materials gives the neutral keys, so both handlers report no change and
    // the new material is discarded.
    const std::int64_t neutralIor = static_cast<std::int64_t>(handlers[0]->classify(gltf()));
    const std::int64_t neutralMask = static_cast<std::int64_t>(handlers[1]->classify(gltf()));
    EXPECT_EQ(qvnx::mergeMaterials(GLTFKind, {neutralIor, neutralMask}, handlers), nullptr);
    // Missing keys count as 0.
    EXPECT_EQ(qvnx::mergeMaterials(GLTFKind, {}, handlers), nullptr);
}

} // namespace
