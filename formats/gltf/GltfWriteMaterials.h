#pragma once

// The "materials" array of the glTF writer. The pieces it shares with the material extension
// writers are in GltfWriteMaterialShared.h.

#include "formats/gltf/GltfWriteJson.h"
#include "material/AttributeSlot.h"
#include "material/ExportTextureType.h"

#include <cstdint>
#include <memory>
#include <string>

namespace qvnmat {
class GLTFMaterial;
class SlotMaterial;
struct TextureTransform;
} // namespace qvnmat

namespace qvnx::gltf {

struct TextureExportContext;

// The material extensions emitted by the materials of one export; cleared before the first
// material, ORed by every material written.
struct MaterialExtensionFlags {
    bool pbrSpecularGlossiness = false;
    bool clearcoat = false;
    bool transmission = false;
    bool sheen = false;
    bool specular = false;
    bool volume = false;
    bool ior = false;
    bool iridescence = false;
    bool emissiveStrength = false;

    bool any() const
    {
        return pbrSpecularGlossiness || clearcoat || transmission || sheen || specular || volume || ior ||
               iridescence || emissiveStrength;
    }
};

// Appends the material object of one group to the root's "materials" array; an empty material
// (a group without a glTF material) is written as a material without values or textures, so
// that array positions keep matching group indices. pbrExtensions is false when the export
// excludes the KHR_materials_* extensions; the extensions written are ORed into flags.
// A factor that is not finite makes the JSON library throw std::overflow_error, and a root
// "materials" member that is not an array its type-mismatch error.
void writeMaterial(picojson::object& root, const std::shared_ptr<qvnmat::GLTFMaterial>& material,
                   std::int32_t materialIndex, const TextureExportContext& context, bool forceUnlit, bool pbrExtensions,
                   MaterialExtensionFlags& flags);

} // namespace qvnx::gltf
