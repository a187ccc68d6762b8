#pragma once

#include <array>

// The glTF extensions the importer knows, constant-initialised so that any code may read
// them at any time.

namespace qvnx::gltf {

// The glTF extensions the importer handles, in this order.
inline constexpr std::array<const char*, 17> supportedGltfExtensions = {
    "KHR_mesh_quantization",
    "KHR_draco_mesh_compression",
    "KHR_materials_clearcoat",
    "KHR_materials_pbrSpecularGlossiness",
    "KHR_materials_sheen",
    "KHR_materials_specular",
    "KHR_materials_transmission",
    "KHR_materials_ior",
    "KHR_materials_volume",
    "KHR_materials_unlit",
    "KHR_materials_iridescence",
    "KHR_materials_emissive_strength",
    "KHR_texture_transform",
    "KHR_texture_basisu",
    "KHR_lights_punctual",
    "EXT_texture_webp",
    "VRM",
};

// An extension that may be listed as required without failing the import, although it is
// not handled.
inline constexpr std::array<const char*, 1> toleratedRequiredGltfExtensions = {"KHR_materials_variants"};

} // namespace qvnx::gltf
