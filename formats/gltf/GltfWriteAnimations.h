#pragma once

// The "animations" and "skins" arrays of the glTF writer. Their data blocks follow the mesh
// blocks in the buffer, each padded to a multiple of 4 bytes.

#include "formats/gltf/GltfExportTypes.h"
#include "formats/gltf/GltfWriteJson.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace qvnx {
class Asset;
class BufferData;
} // namespace qvnx

namespace qvnx::gltf {

// The arrays and offsets the skin and animation writers append to.
struct AnimationWriteTarget {
    picojson::array& bufferViews;
    picojson::array& accessors;
    std::uint64_t& accessorCounter;
    std::uint64_t& runningOffset;
    // The animation and skin blocks in buffer order.
    std::vector<std::shared_ptr<BufferData>>& blocks;
};

// Writes every animation that has channels into root "animations", then every skin into
// root "skins"; nothing for an asset without them. False after an error line.
bool writeAnimationsAndSkins(const Asset& asset, picojson::object& root, const NodeIndexMap& nodeIndices,
                             AnimationWriteTarget target);

} // namespace qvnx::gltf
