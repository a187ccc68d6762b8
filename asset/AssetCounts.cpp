/*
 * Sums vertices and triangles over the meshes of an asset and marks the meshes that have UVs,
 * skipping missing meshes.
 */
#include "asset/Asset.h"

namespace qvnx {

std::uint64_t countAssetVertices(const Asset& asset)
{
    std::uint64_t count = 0;
    for (const auto& mesh : asset.meshes) {
        // Three values make one vertex, so 12 values count as 4.
        if (mesh && mesh->positions)
            count += mesh->positions->size() / 3;
    }
    return count;
}

std::uint64_t countAssetTriangles(const Asset& asset)
{
    std::uint64_t count = 0;
    for (const auto& mesh : asset.meshes) {
        if (mesh)
            count += mesh->positionIndices.size() / 3;
    }
    return count;
}

bool Asset::markMeshesWithUvs(std::vector<bool>& mask) const
{
    mask.assign(meshes.size(), false);
    bool any = false;
    for (std::size_t i = 0; i < meshes.size(); ++i) {
        const auto& mesh = meshes[i];
        // Only the first set decides: a mesh with an empty set 0 stays unmarked even if a later
        // set has values.
        if (mesh && !mesh->uvSets.empty() && mesh->uvSets[0].size() > 0) {
            mask[i] = true;
            any = true;
        }
    }
    return any;
}

} // namespace qvnx
