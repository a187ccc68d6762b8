#pragma once

// The "animations" and "skins" arrays of the glTF writer. Their data blocks follow the mesh
// blocks in the buffer, each padded to a multiple of 4 bytes.

#include "asset/Node.h"
#include "formats/gltf/GltfExportTypes.h"
#include "formats/gltf/GltfWriteJson.h"

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace qvnx {
class Asset;
class BufferData;
struct Animation;
struct Skin;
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

// Payload (by identity) to the number of the accessor that describes it, shared by all
// animations and skins of one export, so that a payload used twice is written once.
using PayloadAccessorMap = std::map<const BufferData*, std::uint64_t>;

// Writes every animation that has channels into root "animations", then every skin into
// root "skins" (glTF skin i is asset skin i); nothing for an asset without them. Invalid
// references are reported on the error stream and left out; the result is always true.
bool writeAnimationsAndSkins(const Asset& asset, picojson::object& root, const NodeIndexMap& nodeIndices,
                             AnimationWriteTarget target);

// One animation: its new payloads go into one buffer view at the running offset, each padded
// to 4 bytes. Only samplers with both payloads are written; channels name them by their
// written position, and a channel whose sampler was not written is dropped ("Invalid
// sampler in animation channel"). An animation left without channels writes nothing.
void writeAnimation(picojson::object& root, const Animation& animation, AnimationWriteTarget& target,
                    PayloadAccessorMap& payloads, const NodeIndexMap& nodeIndices);

// Parents and depths of the nodes of the written tree, by node id.
struct NodeTreeIndex {
    NodeParentIndex parents;
    NodeDepthIndex depths;
};

// One skin, appended to root "skins"; its inverse bind matrices get their own view unless an
// earlier animation or skin wrote them. Its "skeleton" is a common root of its joints in the
// tree: the skin's own skeleton node when it is one, else the lowest written node above every
// joint, else none.
void writeSkin(picojson::object& root, const Skin& skin, AnimationWriteTarget& target, PayloadAccessorMap& payloads,
               const NodeIndexMap& nodeIndices, const NodeTreeIndex& tree);

} // namespace qvnx::gltf
