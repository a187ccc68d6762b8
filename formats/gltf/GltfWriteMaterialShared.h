#pragma once

// The pieces the glTF material writer and its extension writers share: the texture-index
// lookup, the texture reference and the insertion of an extension object into a material.

#include "formats/gltf/GltfWriteJson.h"
#include "material/AttributeSlot.h"
#include "material/ExportTextureType.h"

#include <cstdint>
#include <string>

namespace qvnmat {
class SlotMaterial;
struct TextureTransform;
} // namespace qvnmat

namespace qvnx::gltf {

struct TextureExportContext;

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
