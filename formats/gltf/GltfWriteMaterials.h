#pragma once

// The "materials" array of the glTF writer, with the pieces the material extension writers
// share: the texture-index lookup, the texture reference and the insertion of an extension
// object into a material.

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

// The glTF texture index that the collection recorded for the material and texture type, or
// -1 when it recorded none.
std::int32_t findTextureIndex(const TextureExportContext& context, std::int32_t materialIndex,
                              qvnmat::ExportTextureType type);

// Fills reference with the texture reference of the type: "index", "texCoord" when the UV set
// of the chosen slot's instance (else the fallback's) is not 0, and its KHR_texture_transform
// when that instance has a transform. False, with reference untouched, when the collection
// recorded no texture of the type for the material. Pass SlotEnd for no fallback.
bool makeTextureReference(picojson::object& reference, const TextureExportContext& context, std::int32_t materialIndex,
                          qvnmat::ExportTextureType type, const qvnmat::SlotMaterial& material,
                          qvnmat::AttributeSlot chosen, qvnmat::AttributeSlot fallback = qvnmat::SlotEnd);

// Sets the reference's "extensions" to {"KHR_texture_transform": transform object}, replacing
// what was there. Parts that are neutral or not finite are left out.
void writeTextureTransform(picojson::object& reference, const qvnmat::TextureTransform& transform);

// Stores a copy of the extension object under the name in the material's "extensions", made
// when absent; an entry of the same name is replaced.
void addMaterialExtension(picojson::object& materialObject, const std::string& name, const picojson::object& extension);

} // namespace qvnx::gltf
