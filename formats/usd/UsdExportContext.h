#pragma once

// What the parts of one USD export share: the state that the material export and the scene
// walk fill, and the list of the files a package holds.

#include "formats/usd/lib/stage/Prim.h"

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

namespace qvnx {

class Asset;

// The files of a USDZ package, as names relative to the folder writeUsd wrote into: the
// layer file, then the texture files (ascending by name).
struct UsdPackageFiles {
    std::vector<std::string> layers;
    std::vector<std::string> textures;
};

// The state of one USD export that the material export and the scene walk share.
struct UsdExportContext {
    Asset* asset = nullptr;
    // One GeomSubset name per material group ("material<i>_").
    std::vector<std::string> subsetNames;
    // The Material prim of every material group, in group order.
    std::vector<qvnusd::Prim> materials;
    // Prim paths handed out so far, for unique prim paths. Paths, not texts: a node's path
    // shares its parent's, so a deep hierarchy's paths take memory linear in its depth.
    std::unordered_set<qvnusd::Path> usedPrimPaths;
    // The prim path of every node the walk visited, written or not.
    std::map<std::uint32_t, qvnusd::Path> nodePaths;
    // Nodes whose whole subtree holds no mesh and no skin.
    std::set<std::uint32_t> emptySubtreeNodeIds;
    // Nodes the walk wrote as plain Xforms.
    std::set<std::int32_t> writtenNodeIds;
    // Mesh index to the path of its Mesh prim (the first instance's).
    std::map<std::int32_t, qvnusd::Path> meshPaths;
    // Skin index to the path under which its Skeleton was written.
    std::map<std::int32_t, qvnusd::Path> skeletonParents;
    bool forceDoubleSidedMeshes = false;
};

} // namespace qvnx
