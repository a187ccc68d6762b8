#pragma once

#include "formats/FormatServices.h"
#include "formats/usd/lib/stage/Prim.h"

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

namespace qvnx {

class Asset;
class IUsdMaterialNetworks;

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

// Writes the export copy of an asset as a USD layer: crate when binary, else text. Texture
// files go into outputFolder; with packageFiles the layer goes there too (path is then a name
// relative to it) and every file written is listed. The material networks are written
// through networks. False, after an error line, when the entry holds no USD record, the
// plug-ins cannot be registered, a network cannot be written or the layer cannot be saved.
bool writeUsd(Asset& asset, const std::string& path, const std::string& outputFolder, bool binary,
              const settings::SExport& exportEntry, UsdPackageFiles* packageFiles, IUsdMaterialNetworks& networks);
// The same with the library's own material networks.
bool writeUsd(Asset& asset, const std::string& path, const std::string& outputFolder, bool binary,
              const settings::SExport& exportEntry, UsdPackageFiles* packageFiles);

// Writes a USDZ package: the crate layer "root.usd" first, then its texture files, every
// entry stored and 64-byte aligned. Works in a private temporary folder that is removed
// afterwards, so the package is the only file the export folder receives.
bool writeUsdz(Asset& asset, const std::string& path, const settings::SExport& exportEntry,
               IUsdMaterialNetworks& networks);
bool writeUsdz(Asset& asset, const std::string& path, const settings::SExport& exportEntry);

} // namespace qvnx
