/*
 * Answers what a slot number implies: its component count, whether it is a colour, and its default
 * value in the base, glTF and Adobe models. All of it comes from one constant table whose row
 * position is the slot number. The lookups go through factsOf, which sends numbers outside the
 * table to the end row, so they return zeros or false instead of reading out of bounds. One
 * function departs from the glTF column for slots whose default would spoil a texture.
 */
#include "material/AttributeSlot.h"

#include <cfloat>

namespace qvnmat {
namespace {

// Rows are filled by position and the last three fields share a type, so swapped defaults compile
// without a warning.
struct SlotFacts {
    // Independent of the colour flag: normals, Specular and ScatteringDistanceScale have three
    // components but are not colours.
    int components;
    bool color;
    MaterialValue base;
    MaterialValue gltf;
    MaterialValue adobe;
};

constexpr MaterialValue kOnes = MaterialValue::all(1.0);
constexpr MaterialValue kZero{};
// A normal map texel is decoded as 2c - 1, so this is the unperturbed normal (0, 0, 1).
constexpr MaterialValue kFlatNormal{0.5, 0.5, 1.0, 1.0};
// Fills component 0 only, unlike four. MaterialValue equality looks at all components, so one(1.5)
// and four(1.5), the glTF and Adobe defaults of IOR, do not compare equal.
constexpr MaterialValue one(double v) { return MaterialValue(v, 0.0, 0.0, 0.0); }
constexpr MaterialValue four(double v) { return MaterialValue::all(v); }

// One row per slot, indexed by the slot number; the last row is SlotEnd.
constexpr SlotFacts kSlots[] = {
    /*  0 BaseColor               */ {3, true, kOnes, kOnes, {0.5, 0.5, 0.5, 1.0}},
    /*  1 Opacity                 */ {1, false, kOnes, kOnes, kOnes},
    /*  2 Metallic                */ {1, false, kOnes, kOnes, kZero},
    /*  3 Roughness               */ {1, false, kOnes, kOnes, four(0.3)},
    /*  4 EmissiveStrength        */ {1, false, kOnes, kOnes, kZero},
    /*  5 Emissive                */ {3, true, kZero, kZero, kOnes},
    /*  6 TSNormal                */ {3, false, kOnes, kFlatNormal, kFlatNormal},
    /*  7 OSNormal                */ {3, false, kOnes, kOnes, kZero},
    /*  8 NormalScale             */ {1, false, kZero, kOnes, kOnes},
    /*  9 Occlusion               */ {1, false, kOnes, kOnes, kOnes},
    /* 10 Displacement            */ {1, false, kZero, kZero, four(0.5)},
    /* 11 HeightScale             */ {1, false, kZero, kZero, kOnes},
    /* 12 HeightLevel             */ {1, false, kZero, kZero, four(0.5)},
    /* 13 Diffuse                 */ {3, true, kOnes, kOnes, kZero},
    /* 14 Specular                */ {3, false, kOnes, kOnes, kZero},
    /* 15 Glossiness              */ {1, false, kOnes, kOnes, kZero},
    /* 16 Clearcoat               */ {1, false, kZero, kZero, kZero},
    /* 17 ClearcoatRoughness      */ {1, false, kZero, kZero, kZero},
    /* 18 ClearcoatNormal         */ {3, false, kOnes, kFlatNormal, kFlatNormal},
    /* 19 ClearcoatNormalScale    */ {1, false, kZero, kOnes, kOnes},
    /* 20 Transmission            */ {1, false, kZero, kZero, kZero},
    /* 21 SheenColor              */ {3, true, kZero, kZero, kOnes},
    /* 22 SheenRoughness          */ {1, false, kZero, kZero, four(0.5)},
    /* 23 SheenOpacity            */ {1, false, kZero, kZero, kZero},
    /* 24 SpecularValue           */ {1, false, kOnes, kOnes, four(0.5)},
    /* 25 SpecularColor           */ {3, true, kOnes, kOnes, kOnes},
    /* 26 Thickness               */ {1, false, kZero, kZero, kZero},
    /* 27 ThicknessScale          */ {1, false, kZero, kZero, kOnes},
    /* 28 ThinWalled              */ {1, false, kZero, kZero, kZero},
    // An infinite attenuation distance is the largest finite double, not infinity.
    /* 29 AttenuationDistance     */ {1, false, kZero, four(DBL_MAX), kZero},
    /* 30 AttenuationColor        */ {3, true, kOnes, kOnes, kOnes},
    /* 31 IOR                     */ {1, false, one(1.5), one(1.5), four(1.5)},
    /* 32 Iridescence             */ {1, false, kZero, kZero, kZero},
    /* 33 IridescenceIOR          */ {1, false, one(1.3), one(1.3), kZero},
    /* 34 IridescenceThickness    */ {1, false, kOnes, kOnes, kZero},
    /* 35 IridescenceThicknessMin */ {1, false, one(100.0), one(100.0), kZero},
    /* 36 IridescenceThicknessMax */ {1, false, one(400.0), one(400.0), kZero},
    /* 37 CombineNormalAndHeight  */ {1, false, kZero, kZero, kZero},
    /* 38 AnisotropyLevel         */ {1, false, kZero, kZero, kZero},
    /* 39 AnisotropyAngle         */ {1, false, kZero, kZero, kZero},
    /* 40 Dispersion              */ {1, false, kZero, kZero, kZero},
    /* 41 Scatter                 */ {1, false, kZero, kZero, kZero},
    /* 42 ScatteringColor         */ {3, true, kZero, kZero, kOnes},
    /* 43 ScatteringDistance      */ {1, false, kZero, kZero, kOnes},
    /* 44 ScatteringDistanceScale */ {3, false, kZero, kZero, kOnes},
    /* 45 ScatteringRedShift      */ {1, false, kZero, kZero, kZero},
    /* 46 ScatteringRayleigh      */ {1, false, kZero, kZero, kZero},
    /* 47 ClearcoatColor          */ {3, true, kZero, kZero, kOnes},
    /* 48 CoatIOR                 */ {1, false, kZero, kZero, four(1.6)},
    /* 49 CoatSpecularLevel       */ {1, false, kZero, kZero, four(0.5)},
    /* 50 Unlit                   */ {1, false, kZero, kZero, kZero},
    /* 51 DoubleSided             */ {1, false, kZero, kZero, kZero},
    /* 52 SlotEnd                 */ {0, false, kZero, kZero, kZero},
};
// Checks the number of rows, not their order: two exchanged rows would pass and give both slots
// wrong facts.
static_assert(sizeof(kSlots) / sizeof(kSlots[0]) == SlotEnd + 1, "one row per slot and the end marker");

// Numbers outside the table behave as the end marker.
const SlotFacts& factsOf(AttributeSlot slot)
{
    // The enum can hold any 32-bit number, for example -1, so both ends are tested before
    // indexing. SlotEnd itself also lands on the end row.
    const int index = static_cast<int>(slot);
    return (index >= 0 && index < SlotEnd) ? kSlots[index] : kSlots[SlotEnd];
}

} // namespace

bool isColorSlot(AttributeSlot slot) { return factsOf(slot).color; }

int baseComponentCount(AttributeSlot slot) { return factsOf(slot).components; }

MaterialValue baseDefaultValue(AttributeSlot slot) { return factsOf(slot).base; }

// Differs from the base column in five slots: TSNormal, ClearcoatNormal, their two scales and
// AttenuationDistance.
MaterialValue gltfDefaultValue(AttributeSlot slot) { return factsOf(slot).gltf; }

// Emission is off by default in both models, but by opposite means: here the strength is 0 and the
// colour white, in glTF the strength is 1 and the colour black.
MaterialValue adobeDefaultValue(AttributeSlot slot) { return factsOf(slot).adobe; }

MaterialValue gltfDefaultFactorWhenTextured(AttributeSlot slot)
{
    // A factor multiplies the texture, so the default black Emissive would turn a texel of 0.8
    // into 0, and the flat normal would halve the x and y samples of a normal map. Ones leave the
    // texture as it is. Other slots keep their default even when it is 0, so a Clearcoat texture
    // without a value contributes nothing.
    switch (slot) {
    case Emissive:
    case TSNormal:
    case OSNormal:
    case ClearcoatNormal: return kOnes;
    default: return gltfDefaultValue(slot);
    }
}

} // namespace qvnmat
