#pragma once

// "extensionsUsed", "extensionsRequired" and the root extensions of the glTF writer, with the
// VRM 0.x extension of VRM output.

#include "formats/gltf/GltfExportTypes.h"
#include "formats/gltf/GltfWriteJson.h"
#include "formats/gltf/GltfWriteMaterials.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace qvnx {
class Asset;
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
    // VRM output: the asset's VRM data is written (when its present flag is set) after its
    // node references were renumbered for this export.
    bool vrm = false;
};

// The names the flags declare, in the order of "extensionsUsed"; required receives the
// three a reader cannot do without (Draco geometry, KTX2 and WebP images). "VRM" is not
// among them: writeGltfExtensions adds it only when it writes the VRM object.
void declaredExtensions(const ExtensionUse& use, std::vector<std::string>& used, std::vector<std::string>& required);

// Sets "extensionsUsed" and "extensionsRequired" (each only when not empty) and, for VRM
// output, adds "VRM" to the root "extensions" beside the members already there. Renumbers
// the node references of the asset's VRM data in place, so call it once per asset copy.
// Always true; a number that is not finite throws std::overflow_error from the JSON library.
bool writeGltfExtensions(Asset& asset, picojson::object& root, const ExtensionUse& use, const NodeIndexMap& nodeIndices,
                         const TextureExportContext& context);

// The VRM 0.x extension object of the asset's VRM data, whose node references must already
// be those of this export. Stored JSON texts that do not parse (or bone group, collider group
// and first-person texts that are not objects) leave their part out without a message.
picojson::object makeVrmExtension(const Asset& asset, const TextureExportContext& context);

// Renumbers the node references of the asset's VRM data (human bones, first-person bone,
// bone group bones, collider group nodes) from the imported file's node indices to this
// export's, through the asset's source node ids and the node writer's map.
void remapVrmNodeIndices(Asset& asset, const NodeIndexMap& nodeIndices);

// One stored node index; one that cannot be renumbered keeps its value and, the first time
// in the process, writes a warning.
void remapVrmNodeIndex(const Asset& asset, const NodeIndexMap& nodeIndices, std::int32_t& index);

// Set once the remap warning has been written; the writer never clears it, so the warning
// appears at most once per run.
std::atomic<bool>& vrmRemapWarned();

} // namespace qvnx::gltf
