/*
 * Ties each exported material slot to its settings through one constant table, and looks up the
 * format and the maximum side of a texture from it. Both lookups scan the table by export type,
 * apply the pointer to member of the matching row to the settings object the caller passes, and
 * fall back to that object's default. Nothing here holds mutable state, so the lookups can run in
 * any order, and a row added to the table extends both.
 */
#pragma once

// The material slots whose textures an FBX export writes: per slot the 3ds Max Physical map
// that takes it and the export texture type that names its file and selects its settings.

#include "material/AttributeSlot.h"
#include "material/ExportTextureType.h"
#include "settings/TextureExportSettings.h"

#include <array>
#include <optional>

namespace qvnx {

// The table fills its rows by position, so the order of these fields must match the order of the
// values in every row.
struct FbxTextureSlot {
    qvnmat::AttributeSlot slot;
    const char* textureName;
    // The key both lookups compare; each row of the table names a different one.
    qvnmat::ExportTextureType type;
    // A pointer to member, not a value: the table stays a compile-time constant and works with
    // whichever settings object is passed in. The optional is empty when the type has no format of
    // its own.
    std::optional<settings::SettingEnum<settings::ETextureFormat>> settings::SFbxPhyMatTextureFormats::*format;
    // Independent of the format: a type can have its own resolution and still take the default
    // format.
    std::optional<settings::SettingInt> settings::SFbxPhyMatTextureResolutions::*resolution;
};

// In ascending slot order.
inline constexpr std::array<FbxTextureSlot, 13> kFbxTextureSlots{{
    {qvnmat::BaseColor, "base_color_map", qvnmat::ExportBaseColor, &settings::SFbxPhyMatTextureFormats::baseColor,
     &settings::SFbxPhyMatTextureResolutions::baseColor},
    {qvnmat::Opacity, "cutout_map", qvnmat::ExportOpacity, &settings::SFbxPhyMatTextureFormats::cutout,
     &settings::SFbxPhyMatTextureResolutions::cutout},
    {qvnmat::Metallic, "metalness_map", qvnmat::ExportMetallic, &settings::SFbxPhyMatTextureFormats::metalness,
     &settings::SFbxPhyMatTextureResolutions::metalness},
    {qvnmat::Roughness, "roughness_map", qvnmat::ExportRoughness, &settings::SFbxPhyMatTextureFormats::roughness,
     &settings::SFbxPhyMatTextureResolutions::roughness},
    {qvnmat::Emissive, "emit_color_map", qvnmat::ExportEmissive, &settings::SFbxPhyMatTextureFormats::emitColor,
     &settings::SFbxPhyMatTextureResolutions::emitColor},
    {qvnmat::TSNormal, "bump_map", qvnmat::ExportNormal, &settings::SFbxPhyMatTextureFormats::bump,
     &settings::SFbxPhyMatTextureResolutions::bump},
    {qvnmat::Occlusion, "diff_rough_map", qvnmat::ExportOcclusion, &settings::SFbxPhyMatTextureFormats::diffRough,
     &settings::SFbxPhyMatTextureResolutions::diffRough},
    {qvnmat::Clearcoat, "coat_map", qvnmat::ExportClearcoat, &settings::SFbxPhyMatTextureFormats::coat,
     &settings::SFbxPhyMatTextureResolutions::coat},
    {qvnmat::ClearcoatRoughness, "coat_rough_map", qvnmat::ExportClearcoatRoughness,
     &settings::SFbxPhyMatTextureFormats::coatRough, &settings::SFbxPhyMatTextureResolutions::coatRough},
    {qvnmat::Transmission, "transparency_map", qvnmat::ExportTransmission,
     &settings::SFbxPhyMatTextureFormats::transparency, &settings::SFbxPhyMatTextureResolutions::transparency},
    {qvnmat::SheenColor, "sheen_color_map", qvnmat::ExportSheenColor, &settings::SFbxPhyMatTextureFormats::sheenColor,
     &settings::SFbxPhyMatTextureResolutions::sheenColor},
    {qvnmat::SheenRoughness, "sheen_rough_map", qvnmat::ExportSheenRoughness,
     &settings::SFbxPhyMatTextureFormats::sheenRough, &settings::SFbxPhyMatTextureResolutions::sheenRough},
    {qvnmat::SpecularColor, "refl_color_map", qvnmat::ExportSpecularColor,
     &settings::SFbxPhyMatTextureFormats::reflColor, &settings::SFbxPhyMatTextureResolutions::reflColor},
}};

// The configured format and maximum side of an export texture type: its own member when set,
// else the default.
inline settings::ETextureFormat textureFormatFor(qvnmat::ExportTextureType type,
                                                 const settings::SFbxPhyMatTextureFormats& formats)
{
    // ExportOpacity, for example, matches the second row and reads formats.cutout; if that is
    // empty, no later row matches and the loop runs out.
    for (const FbxTextureSlot& row : kFbxTextureSlots)
        if (row.type == type && (formats.*row.format))
            return (formats.*row.format)->value;
    // Reached by a type without a row as well as by one whose member is empty.
    return formats.default_.value;
}

// With metalness set to 1024 and a default of 4096, ExportMetallic gives 1024; with metalness
// empty it gives 4096.
inline int textureResolutionFor(qvnmat::ExportTextureType type,
                                const settings::SFbxPhyMatTextureResolutions& resolutions)
{
    // The condition tests whether the optional is set, not its number, so a stored 0 is returned
    // as 0. The parentheses are needed because -> binds tighter than .* does.
    for (const FbxTextureSlot& row : kFbxTextureSlots)
        if (row.type == type && (resolutions.*row.resolution))
            return (resolutions.*row.resolution)->value;
    return resolutions.default_.value;
}

} // namespace qvnx
