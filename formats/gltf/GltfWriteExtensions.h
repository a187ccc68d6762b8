#pragma once

// "extensionsUsed", "extensionsRequired" and the root extensions of the glTF writer, with the
// VRM 0.x extension of VRM output.

#include "formats/gltf/GltfExportTypes.h"
#include "formats/gltf/GltfWriteJson.h"
#include "formats/gltf/GltfWriteMaterials.h"

namespace qvnx {
struct VRMData;
}

namespace qvnx::gltf {

struct TextureExportContext;

// What the sections of one export used.
struct ExtensionUse {
    bool unlit = false;
    bool draco = false;
    bool ktx2 = false;
    bool webp = false;
    bool textureTransform = false;
    MaterialExtensionFlags materials;
    bool lights = false;
    // VRM output only.
    const VRMData* vrm = nullptr;
};

// Declares the extensions in use; writes nothing when none is. False after an error line.
bool writeGltfExtensions(picojson::object& root, const ExtensionUse& use, const NodeIndexMap& nodeIndices,
                         const TextureExportContext& context);

} // namespace qvnx::gltf
