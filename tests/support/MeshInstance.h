#pragma once

// The one-mesh scene of tests and benchmarks: a mesh appended to an asset with one node under
// the root that instances it with the identity transform.

#include "asset/Asset.h"
#include "asset/Node.h"

#include <cstdint>
#include <memory>
#include <utility>

namespace qvntest {

// Appends the mesh and one child of the root that instances it; returns the mesh's index.
inline std::int32_t addMeshInstance(qvnx::Asset& asset, std::shared_ptr<qvnx::Mesh> mesh)
{
    asset.meshes.push_back(std::move(mesh));
    qvnx::Node node;
    node.mesh = static_cast<std::int32_t>(asset.meshes.size() - 1);
    asset.rootNode.children.push_back(node);
    return node.mesh;
}

} // namespace qvntest
