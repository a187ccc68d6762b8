#pragma once

#include "material/AttributeSlot.h"

#include <cstdint>
#include <string>

namespace qvnmat {

// The textures that exporters write, numbered 0 to 39. The numbers are shared with the
// texture writer (encoding qualities per type) and the naming of texture files, so a number
// never changes its meaning.
enum ExportTextureType : std::int32_t {
    ExportBaseColor = 0,
    ExportOpacity = 1,
    ExportMetallic = 2,
    ExportRoughness = 3,
    ExportEmissiveValue = 4,
    ExportEmissive = 5,
    ExportNormal = 6,
    ExportOcclusion = 7,
    ExportDisplacement = 8,
    ExportNormalHeight = 9,
    ExportMetallicRoughness = 10,
    ExportOcclusionRoughnessMetallic = 11,
    ExportDiffuse = 12,
    ExportSpecular = 13,
    ExportGlossiness = 14,
    ExportSpecularGlossiness = 15,
    ExportUnnamed = 16,
    ExportClearcoat = 17,
    ExportClearcoatRoughness = 18,
    ExportClearcoatPacked = 19,
    ExportClearcoatNormal = 20,
    ExportTransmission = 21,
    ExportSheenColor = 22,
    ExportSheenRoughness = 23,
    ExportSheenOpacity = 24,
    ExportSheenColorRoughness = 25,
    ExportSpecularColor = 26,
    ExportSpecularValue = 27,
    ExportSpecularColorValue = 28,
    ExportThickness = 29,
    ExportAttenuationColor = 30,
    ExportIridescence = 31,
    ExportIridescenceThickness = 32,
    ExportIridescencePacked = 33,
    ExportAnisotropy = 34,
    ExportAnisotropyAngle = 35,
    ExportScatteringColor = 36,
    ExportScatteringDistance = 37,
    ExportClearcoatColor = 38,
    ExportClearcoatSpecularLevel = 39,
    ExportTextureTypeCount = 40, // counts the types; never stored
};

// Where SlotMaterial::getExportTexture takes a type's texture from.
enum class ExportSource : std::int32_t {
    None,                           // no source: the writers pack such a texture themselves, or never write it
    Slot,                           // the slot's own texture instance
    NormalLookup,                   // TSNormal, else OSNormal
    NormalWithHeight,               // the normal map with the displacement in alpha
    PackMetallicRoughness,          // packMetallicRoughness mode 0, no source reuse
    PackOcclusionRoughnessMetallic, // packMetallicRoughness mode 1, no source reuse
    PackSpecularGlossiness,         // packSpecularGlossiness, no source reuse
};

struct ExportTextureInfo {
    const char* name; // the type's name in texture file names
    ExportSource source;
    AttributeSlot slot; // for ExportSource::Slot; SlotEnd otherwise
};

// One row per type, indexed by the type number.
inline constexpr ExportTextureInfo kExportTextureTypes[ExportTextureTypeCount] = {
    /*  0 */ {"basecolor", ExportSource::Slot, BaseColor},
    /*  1 */ {"opacity", ExportSource::Slot, Opacity},
    /*  2 */ {"metallic", ExportSource::Slot, Metallic},
    /*  3 */ {"roughness", ExportSource::Slot, Roughness},
    /*  4 */ {"emissive_value", ExportSource::Slot, EmissiveStrength},
    /*  5 */ {"emissive", ExportSource::Slot, Emissive},
    /*  6 */ {"normal", ExportSource::NormalLookup, SlotEnd},
    /*  7 */ {"occlusion", ExportSource::Slot, Occlusion},
    /*  8 */ {"displacement", ExportSource::Slot, Displacement},
    /*  9 */ {"normal", ExportSource::NormalWithHeight, SlotEnd},
    /* 10 */ {"metallic_roughness", ExportSource::PackMetallicRoughness, SlotEnd},
    /* 11 */ {"occlusion_roughness_metallic", ExportSource::PackOcclusionRoughnessMetallic, SlotEnd},
    /* 12 */ {"diffuse", ExportSource::Slot, Diffuse},
    /* 13 */ {"specular", ExportSource::Slot, Specular},
    /* 14 */ {"glossiness", ExportSource::Slot, Glossiness},
    /* 15 */ {"specular_glossiness", ExportSource::PackSpecularGlossiness, SlotEnd},
    /* 16 */ {"", ExportSource::None, SlotEnd},
    /* 17 */ {"clearcoat", ExportSource::Slot, Clearcoat},
    /* 18 */ {"clearcoat_roughness", ExportSource::Slot, ClearcoatRoughness},
    /* 19 */ {"clearcoat_roughness", ExportSource::None, SlotEnd},
    /* 20 */ {"clearcoat_normal", ExportSource::Slot, ClearcoatNormal},
    /* 21 */ {"transmission", ExportSource::Slot, Transmission},
    /* 22 */ {"sheen_color", ExportSource::Slot, SheenColor},
    /* 23 */ {"sheen_roughness", ExportSource::Slot, SheenRoughness},
    /* 24 */ {"sheen_opacity", ExportSource::Slot, SheenOpacity},
    /* 25 */ {"sheen_color_roughness", ExportSource::None, SlotEnd},
    /* 26 */ {"specular_color", ExportSource::Slot, SpecularColor},
    /* 27 */ {"specular_value", ExportSource::Slot, SpecularValue},
    /* 28 */ {"specular_color_value", ExportSource::None, SlotEnd},
    /* 29 */ {"thickness", ExportSource::Slot, Thickness},
    /* 30 */ {"attenuation_color", ExportSource::Slot, AttenuationColor},
    /* 31 */ {"iridescence", ExportSource::Slot, Iridescence},
    /* 32 */ {"iridescence_thickness", ExportSource::Slot, IridescenceThickness},
    /* 33 */ {"iridescence", ExportSource::None, SlotEnd},
    /* 34 */ {"anisotropy", ExportSource::Slot, AnisotropyLevel},
    /* 35 */ {"anisotropy_angle", ExportSource::Slot, AnisotropyAngle},
    /* 36 */ {"scattering_color", ExportSource::Slot, ScatteringColor},
    /* 37 */ {"scattering_dist", ExportSource::Slot, ScatteringDistanceScale},
    /* 38 */ {"clearcoat_color", ExportSource::Slot, ClearcoatColor},
    /* 39 */ {"clearcoat_specular_level", ExportSource::Slot, CoatSpecularLevel},
};

// The row of a type; types outside 0 to 39 have no name and no source.
constexpr ExportTextureInfo exportTextureInfo(int type)
{
    if (type < 0 || type >= ExportTextureTypeCount)
        return {"", ExportSource::None, SlotEnd};
    return kExportTextureTypes[type];
}

// The type's name in texture file names: "" for 16 and for every number outside 0 to 39.
inline std::string textureTypeName(int type) { return exportTextureInfo(type).name; }

} // namespace qvnmat
