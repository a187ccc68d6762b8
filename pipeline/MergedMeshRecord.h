#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace qvnx {
class Mesh;
} // namespace qvnx

namespace qvnx::ops {

// One merged mesh while a node's subtree is rebuilt by flattening.
struct MergedMeshRecord {
    std::shared_ptr<Mesh> mesh;
    bool isOpaque = true;
    // Position among the merged meshes of the same opacity class of the subtree, from 0.
    std::int32_t groupIndex = 0;
    // The default name of the node that receives the mesh.
    std::string name;
};

} // namespace qvnx::ops
