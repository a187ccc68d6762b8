#pragma once

// The KHR_materials_* objects of the glTF material writer. Each writer decides from the slots
// of one material whether the material uses its extension; when it does, it stores the
// extension object in the material object's "extensions" and returns true, otherwise it
// writes nothing and returns false. writeMaterial ORs the results into MaterialExtensionFlags,
// so a result is true exactly when an object was stored.

#include "formats/gltf/GltfWriteJson.h"

#include <cstdint>

namespace qvnmat {
class SlotMaterial;
}

namespace qvnx::gltf {

struct TextureExportContext;

// KHR_materials_pbrSpecularGlossiness: diffuse (with the opacity in alpha), specular and
// glossiness.
bool writeSpecularGlossinessExtension(picojson::object& materialObject, const qvnmat::SlotMaterial& material,
                                      std::int32_t materialIndex, const TextureExportContext& context);
bool writeClearcoatExtension(picojson::object& materialObject, const qvnmat::SlotMaterial& material,
                             std::int32_t materialIndex, const TextureExportContext& context);
bool writeTransmissionExtension(picojson::object& materialObject, const qvnmat::SlotMaterial& material,
                                std::int32_t materialIndex, const TextureExportContext& context);
// Only meaningful after writeTransmissionExtension returned true for the material.
bool writeVolumeExtension(picojson::object& materialObject, const qvnmat::SlotMaterial& material,
                          std::int32_t materialIndex, const TextureExportContext& context);
bool writeSheenExtension(picojson::object& materialObject, const qvnmat::SlotMaterial& material,
                         std::int32_t materialIndex, const TextureExportContext& context);
bool writeSpecularExtension(picojson::object& materialObject, const qvnmat::SlotMaterial& material,
                            std::int32_t materialIndex, const TextureExportContext& context);
// The ior and emissive-strength writers use no texture and ignore the index and the context.
bool writeIorExtension(picojson::object& materialObject, const qvnmat::SlotMaterial& material,
                       std::int32_t materialIndex, const TextureExportContext& context);
bool writeIridescenceExtension(picojson::object& materialObject, const qvnmat::SlotMaterial& material,
                               std::int32_t materialIndex, const TextureExportContext& context);
bool writeEmissiveStrengthExtension(picojson::object& materialObject, const qvnmat::SlotMaterial& material,
                                    std::int32_t materialIndex, const TextureExportContext& context);

} // namespace qvnx::gltf
