#pragma once

// The "nodes" array and the one scene of the glTF writer. Nodes are numbered depth-first in
// pre-order; every written node's index is entered under its id in the node index map.

#include "formats/gltf/GltfExportTypes.h"
#include "formats/gltf/GltfWriteJson.h"

#include <cstdint>

namespace qvnx {
class Node;
}

namespace qvnx::gltf {

// Writes the tree under the root into nodes and appends {"nodes": [...]} to scenes. With
// keepRoot and a root whose transform is not the identity, the root itself is node 0 and the
// scene's only node; otherwise the root is entered in the map under its own id with -1 and
// its children are the scene's nodes. nodes must be empty.
void writeScene(const Node& root, picojson::array& scenes, picojson::array& nodes, NodeIndexMap& nodeIndices,
                bool keepRoot);

// Whether the scene writeScene makes of the tree is within the depth every reader keeps to
// (qvn::limits::kMaxNodeDepth), our own glTF reader among them; when it is not, the error
// says so and nothing is to be written.
bool checkWritableDepth(const Node& root, bool keepRoot);

// Writes the node and its subtree and returns the node's index (the counter's value, which is
// then advanced).
std::uint64_t writeNode(const Node& node, std::uint64_t& nextIndex, picojson::array& nodes, NodeIndexMap& nodeIndices);

} // namespace qvnx::gltf
