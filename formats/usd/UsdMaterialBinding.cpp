// Mesh material bindings: recorded per mesh while the stage is converted (the prim's own
// material, or per triangle from the materials of its geometry subsets) and resolved into
// material group indices once every material prim has become a group.
#include "asset/Asset.h"
#include "asset/Mesh.h"
#include "core/Log.h"
#include "formats/usd/UsdImportState.h"
#include "formats/usd/UsdMaterialImport.h"
#include "formats/usd/UsdMeshImport.h"
#include "formats/usd/lib/schema/Geom.h"
#include "formats/usd/lib/schema/MaterialBinding.h"

#include <ostream>

namespace qvnx {

namespace {

// A subset binding for the mesh's triangles, each on the first subset's material; false
// when no subset has a bound material.
bool recordSubsetBinding(const qvnusd::Prim& meshPrim, const UsdFaceInfo& faceInfo, std::size_t triangleCount,
                         UsdMeshBinding& binding)
{
    binding.triangleMaterial.assign(triangleCount, 0);
    const std::vector<std::size_t>& firstTriangle = faceInfo.faceFirstTriangle;
    for (const qvnusd::Prim& subset : qvnusd::geomSubsets(meshPrim)) {
        const qvnusd::Prim material = computeUsdBoundMaterial(subset);
        if (!material.isValid())
            continue;
        const auto k = static_cast<std::int32_t>(binding.subsetMaterials.size());
        binding.subsetMaterials.push_back(material.path().text());
        for (const std::int32_t face : qvnusd::subsetIndices(subset)) {
            if (face < 0 || static_cast<std::size_t>(face) >= firstTriangle.size())
                continue;
            const auto f = static_cast<std::size_t>(face);
            const std::size_t end = f + 1 < firstTriangle.size() ? firstTriangle[f + 1] : triangleCount;
            for (std::size_t t = firstTriangle[f]; t < end && t < triangleCount; ++t)
                binding.triangleMaterial[t] = k;
        }
    }
    return !binding.subsetMaterials.empty();
}

void resolveWholeMeshBinding(UsdImportState& state, Asset& asset, const UsdMeshBinding& binding, Mesh& mesh)
{
    const auto record = state.materialRecords.find(binding.materialPath);
    if (record != state.materialRecords.end())
        mesh.materialIndex = resolveUsdMaterialGroup(state, asset, binding, record->second);
}

// Per-triangle groups from the subsets' materials, each material resolved once for the
// mesh. An index that names no subset material marks the binding bad.
void resolveSubsetBinding(UsdImportState& state, Asset& asset, const UsdMeshBinding& binding, Mesh& mesh)
{
    const std::size_t triangleCount = mesh.positionIndices.size() / 3;
    std::vector<std::uint32_t>& materials = mesh.triangleMaterials.vector();
    materials.assign(triangleCount, 0);
    std::vector<std::int64_t> resolved(binding.subsetMaterials.size(), -1);
    bool bad = false;
    for (std::size_t i = 0; i < triangleCount && i < binding.triangleMaterial.size(); ++i) {
        const std::int32_t k = binding.triangleMaterial[i];
        if (k < 0 || static_cast<std::size_t>(k) >= binding.subsetMaterials.size()) {
            bad = bad || k != 0 || !binding.subsetMaterials.empty();
            continue;
        }
        std::int64_t& group = resolved[static_cast<std::size_t>(k)];
        if (group < 0) {
            const auto record = state.materialRecords.find(binding.subsetMaterials[static_cast<std::size_t>(k)]);
            group = record == state.materialRecords.end()
                        ? 0
                        : resolveUsdMaterialGroup(state, asset, binding, record->second);
        }
        materials[i] = static_cast<std::uint32_t>(group);
    }
    if (bad)
        qvn::logWarning(1) << "Ignoring bad material indices." << std::endl;
    // The per-triangle indices carry the assignment: the mesh names no group of its own,
    // so that a group no face uses is not kept for it.
    mesh.materialIndex = -1;
}

} // namespace

qvnusd::Prim computeUsdBoundMaterial(const qvnusd::Prim& prim)
{
    for (const char* purpose : {"", "preview", "full"}) {
        qvnusd::Prim material = qvnusd::computeBoundMaterial(prim, purpose);
        if (material.isValid() && material.typeName().str() == "Material")
            return material;
    }
    return {};
}

void recordUsdMeshBinding(UsdImportState& state, const qvnusd::Prim& meshPrim, const Asset& asset, const Mesh& mesh,
                          const std::map<std::string, std::int32_t>& uvSets, const UsdFaceInfo& faceInfo,
                          bool doubleSided)
{
    const std::size_t meshIndex = asset.meshes.size();
    UsdMeshBinding binding;
    binding.uvSets = uvSets;
    binding.doubleSided = doubleSided;
    if (!faceInfo.faceFirstTriangle.empty() && !qvnusd::geomSubsets(meshPrim).empty()) {
        UsdMeshBinding subsets = binding;
        const bool bound = recordSubsetBinding(meshPrim, faceInfo, mesh.positionIndices.size() / 3, subsets);
        state.meshBindings[meshIndex] = std::move(subsets);
        if (bound)
            return;
    }
    const qvnusd::Prim material = computeUsdBoundMaterial(meshPrim);
    if (!material.isValid())
        return;
    binding.materialPath = material.path().text();
    state.meshBindings[meshIndex] = std::move(binding);
}

void resolveUsdMeshBindings(UsdImportState& state, Asset& asset)
{
    for (const auto& [index, binding] : state.meshBindings) {
        if (index >= asset.meshes.size() || !asset.meshes[index])
            continue;
        Mesh& mesh = *asset.meshes[index];
        if (binding.triangleMaterial.empty())
            resolveWholeMeshBinding(state, asset, binding, mesh);
        else
            resolveSubsetBinding(state, asset, binding, mesh);
    }
}

} // namespace qvnx
