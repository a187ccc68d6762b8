#pragma once

// The "materials" array of the glTF writer.

#include "formats/gltf/GltfWriteJson.h"

#include <cstdint>
#include <memory>

namespace qvnmat {
class GLTFMaterial;
}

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

// Appends the material object of one group (its glTF material, possibly empty) to the root's
// "materials" array. False after an error line.
bool writeMaterial(picojson::object& root, const std::shared_ptr<qvnmat::GLTFMaterial>& material,
                   std::int32_t materialIndex, const TextureExportContext& context, bool forceUnlit,
                   bool pbrExtensions, MaterialExtensionFlags& flags);

} // namespace qvnx::gltf
