#pragma once

// The decision table of a bake: for every material attribute slot, whether and how it is
// baked, into which pixel type and with which kind of bake.

#include "material/AttributeSlot.h"
#include "material/PixelType.h"

#include <array>
#include <cstdint>

namespace qvn {

// What a bake slot computes per texel.
enum BakeKind : std::int32_t {
    BakeValue = 0,                   // one channel (8-bit or float output)
    BakeColour = 2,                  // three-channel colour (8-bit or float output)
    BakeOtherLayout = 3,             // two or four channels, or 16-bit
    BakeObjectFromObjectNormals = 4, // object-space map from object-space source normals
    BakeTangentFromObjectNormals = 5,
    BakeObjectFromTangentNormals = 6,
    BakeTangentFromTangentNormals = 7,
    BakeTangentFromGeometry = 8, // tangent-space map from the source geometry alone
    BakeObjectFromGeometry = 9,
    BakeTracedOcclusion = 10,
    BakeDisplacement = 11, // distance to the source
};

// The bake kind of a value slot follows its output pixel type.
constexpr BakeKind bakeKindOfPixelType(std::int32_t type)
{
    switch (type) {
    case qvnmat::R8:
    case qvnmat::R32F: return BakeValue;
    case qvnmat::RGB8:
    case qvnmat::RGB32F: return BakeColour;
    default: return BakeOtherLayout;
    }
}

namespace detail {

// The slots whose values bake into three 8-bit channels, and those that bake into one.
inline constexpr std::array<qvnmat::AttributeSlot, 14> kRgb8BakeSlots{
    qvnmat::BaseColor,      qvnmat::Emissive,          qvnmat::TSNormal,        qvnmat::OSNormal,
    qvnmat::Diffuse,        qvnmat::Specular,          qvnmat::ClearcoatNormal, qvnmat::SheenColor,
    qvnmat::SpecularColor,  qvnmat::AttenuationColor,  qvnmat::ScatteringColor, qvnmat::ScatteringDistanceScale,
    qvnmat::ClearcoatColor, qvnmat::CoatSpecularLevel,
};
inline constexpr std::array<qvnmat::AttributeSlot, 21> kR8BakeSlots{
    qvnmat::Opacity,
    qvnmat::Metallic,
    qvnmat::Roughness,
    qvnmat::Occlusion,
    qvnmat::Glossiness,
    qvnmat::Clearcoat,
    qvnmat::ClearcoatRoughness,
    qvnmat::Transmission,
    qvnmat::SheenRoughness,
    qvnmat::SheenOpacity,
    qvnmat::SpecularValue,
    qvnmat::Thickness,
    qvnmat::AttenuationDistance,
    qvnmat::IOR,
    qvnmat::Iridescence,
    qvnmat::IridescenceIOR,
    qvnmat::IridescenceThickness,
    qvnmat::IridescenceThicknessMin,
    qvnmat::IridescenceThicknessMax,
    qvnmat::AnisotropyLevel,
    qvnmat::AnisotropyAngle,
};

constexpr std::array<qvnmat::PixelType, qvnmat::SlotEnd> makeDefaultBakePixelTypes()
{
    std::array<qvnmat::PixelType, qvnmat::SlotEnd> types{};
    types.fill(qvnmat::RGBA8);
    for (qvnmat::AttributeSlot slot : kRgb8BakeSlots)
        types[slot] = qvnmat::RGB8;
    for (qvnmat::AttributeSlot slot : kR8BakeSlots)
        types[slot] = qvnmat::R8;
    types[qvnmat::Displacement] = qvnmat::R32F;
    return types;
}

} // namespace detail

// The output pixel type of each slot baked from material values, indexed by slot.
inline constexpr std::array<qvnmat::PixelType, qvnmat::SlotEnd> kDefaultBakePixelTypes =
    detail::makeDefaultBakePixelTypes();

constexpr qvnmat::PixelType defaultBakePixelType(qvnmat::AttributeSlot slot)
{
    return slot >= 0 && slot < qvnmat::SlotEnd ? kDefaultBakePixelTypes[std::size_t(slot)] : qvnmat::RGBA8;
}

// How a slot is prepared for baking.
enum class SlotBakePath : std::int32_t {
    None,            // not baked
    Colour,          // base colour or diffuse, with vertex colours
    Opacity,         // opacity, with holes and vertex-colour alpha
    Value,           // from the source textures and values
    TargetValue,     // a value slot baked only for targets of the Adobe standard material kind
    Normal,          // tangent- or object-space normal map
    ClearcoatNormal, // clearcoat normal map
    Occlusion,       // from the source textures, or traced
    Displacement,    // distance to the source
};

// One row of the table. For the paths whose outcome depends on the sources (normals,
// occlusion) pixelType and kind give the outcome with source textures in the slot's own
// space and without float or rescaled normal maps.
struct SlotBakeRule {
    SlotBakePath path = SlotBakePath::None;
    qvnmat::PixelType pixelType = qvnmat::R8;
    BakeKind kind = BakeValue;
};

namespace detail {

constexpr SlotBakeRule valueRule(qvnmat::AttributeSlot slot)
{
    return {SlotBakePath::Value, defaultBakePixelType(slot), bakeKindOfPixelType(defaultBakePixelType(slot))};
}

constexpr std::array<SlotBakeRule, qvnmat::SlotEnd> makeSlotBakeRules()
{
    using qvnmat::AttributeSlot;
    std::array<SlotBakeRule, qvnmat::SlotEnd> rules{};
    for (AttributeSlot slot : {qvnmat::Metallic,           qvnmat::Roughness,
                               qvnmat::Emissive,           qvnmat::Specular,
                               qvnmat::Glossiness,         qvnmat::Clearcoat,
                               qvnmat::ClearcoatRoughness, qvnmat::Transmission,
                               qvnmat::SheenColor,         qvnmat::SheenRoughness,
                               qvnmat::SheenOpacity,       qvnmat::SpecularValue,
                               qvnmat::SpecularColor,      qvnmat::Thickness,
                               qvnmat::Iridescence,        qvnmat::IridescenceThickness,
                               qvnmat::ScatteringColor,    qvnmat::ScatteringDistanceScale,
                               qvnmat::ClearcoatColor,     qvnmat::CoatSpecularLevel})
        rules[slot] = valueRule(slot);
    rules[qvnmat::BaseColor] = {SlotBakePath::Colour, qvnmat::RGB8, BakeColour};
    rules[qvnmat::Diffuse] = {SlotBakePath::Colour, qvnmat::RGB8, BakeColour};
    rules[qvnmat::Opacity] = {SlotBakePath::Opacity, qvnmat::R8, BakeValue};
    rules[qvnmat::TSNormal] = {SlotBakePath::Normal, qvnmat::RGB8, BakeTangentFromTangentNormals};
    rules[qvnmat::OSNormal] = {SlotBakePath::Normal, qvnmat::RGB8, BakeObjectFromTangentNormals};
    rules[qvnmat::Occlusion] = {SlotBakePath::Occlusion, qvnmat::R8, BakeValue};
    rules[qvnmat::Displacement] = {SlotBakePath::Displacement, qvnmat::R32F, BakeDisplacement};
    rules[qvnmat::ClearcoatNormal] = {SlotBakePath::ClearcoatNormal, qvnmat::RGB8, BakeTangentFromTangentNormals};
    rules[qvnmat::AttenuationColor] = {SlotBakePath::TargetValue, qvnmat::RGB8, BakeColour};
    return rules;
}

} // namespace detail

// The table, indexed by slot.
inline constexpr std::array<SlotBakeRule, qvnmat::SlotEnd> kSlotBakeRules = detail::makeSlotBakeRules();

} // namespace qvn
