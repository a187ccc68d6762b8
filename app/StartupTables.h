#pragma once

#include <array>
#include <map>
#include <string>

// Constant tables that exist before main runs. The lists are constant-initialised, so any
// code may read them at any time; the maps are built during static initialisation and are
// only read at run time.

namespace qvnx {

// The default file name of the effective configuration (write_config without a value).
inline constexpr const char* defaultConfigFileName = "qvn_config.json";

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

// Joined in order, the base document of the glTF writer; the writer replaces
// "$QVN_GENERATOR_LABEL$" with its generator label before parsing it. The blanks are part of
// the text.
inline constexpr std::array<const char*, 20> gltfSkeletonParts = {
    "{\n",
    "    \"accessors\" : [],\n",
    "    \"asset\": {\n",
    "        \"generator\": \"$QVN_GENERATOR_LABEL$\",        \n",
    "        \"version\": \"2.0\"\n",
    "    },\n",
    "    \"bufferViews\": [],\n",
    "    \"buffers\"    : [],\n",
    "    \"extensionsUsed\": [],\n",
    "    \"images\": [],\n",
    "    \"samplers\": [],\n",
    "    \"textures\": [],\n",
    "    \"materials\"  : [       \n",
    "    ],\n",
    "    \"meshes\" : [],\n",
    "    \"nodes\": [],\n",
    "    \"scene\": 0,\n",
    "    \"scenes\": []\n",
    "}\n",
    "",
};

// 3ds Max Physical material properties by material attribute slot, for the FBX exporter:
// value properties, colour properties and map properties.
extern const std::map<int, std::string> physicalMaterialValueProperties;
extern const std::map<int, std::string> physicalMaterialColorProperties;
extern const std::map<int, std::string> physicalMaterialMapProperties;
// For the slot of each map property, the slot whose map the exporter uses.
extern const std::map<int, int> physicalMaterialMapSlots;

} // namespace qvnx
