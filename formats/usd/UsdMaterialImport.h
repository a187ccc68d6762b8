#pragma once

#include "formats/usd/lib/Prim.h"
#include "material/AttributeSlot.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace qvnx {

class Asset;
class Mesh;
struct UsdFaceInfo;
struct UsdImportState;

// The material binding of one imported mesh: one material for the whole mesh, or one per
// geometry subset with the subset of every triangle.
struct UsdMeshBinding {
    // The material bound to the whole mesh; empty for a subset binding.
    std::string materialPath;
    // The materials of the subsets that have one, in subset order.
    std::vector<std::string> subsetMaterials;
    // Per triangle, an index into subsetMaterials; empty for a whole-mesh binding.
    std::vector<std::int32_t> triangleMaterial;
    // The mesh's texture-coordinate primvar names with their UV set index.
    std::map<std::string, std::int32_t> uvSets;
    bool doubleSided = false;
};

// One material prim that became a material group.
struct UsdMaterialRecord {
    std::int64_t groupIndex = -1;
    std::string materialPath;
    // For every textured slot whose texture read a texture-coordinate primvar, its name.
    std::map<qvnmat::AttributeSlot, std::string> texturePrimvars;
};

// Reads a material prim into a new material group of the asset and records it in the
// state's materialRecords; false when the prim holds no recognised surface shader (no group
// is added then).
bool convertUsdMaterial(UsdImportState& state, const qvnusd::Prim& material, Asset& asset);

// Records the binding of a mesh that is about to be appended to the asset (its index is the
// asset's current mesh count) in the state's meshBindings.
void recordUsdMeshBinding(UsdImportState& state, const qvnusd::Prim& meshPrim, const Asset& asset, const Mesh& mesh,
                          const std::map<std::string, std::int32_t>& uvSets, const UsdFaceInfo& faceInfo,
                          bool doubleSided);

// Gives every mesh with a recorded binding its material index, or its per-triangle material
// indices, in ascending mesh index.
void resolveUsdMeshBindings(UsdImportState& state, Asset& asset);

} // namespace qvnx
