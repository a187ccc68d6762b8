#pragma once

#include "asset/Asset.h"

#include <cstdint>
#include <memory>
#include <utility>

namespace qvnbench {

// Adds the mesh to the asset and one node under the root that instances it with an identity
// transform (transform kind 1).
inline void addInstancedMesh(qvnx::Asset& asset, std::shared_ptr<qvnx::Mesh> mesh)
{
    asset.meshes.push_back(std::move(mesh));
    qvnx::Node node;
    node.mesh = static_cast<std::int32_t>(asset.meshes.size() - 1);
    node.transformKind = 1;
    asset.rootNode.children.push_back(node);
}

} // namespace qvnbench
