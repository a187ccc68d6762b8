#include "asset/Asset.h"
#include "asset/AssetIndexUnification.h"
#include "asset/MeshThreads.h"
#include "core/SettingsAccess.h"

#include <unordered_set>
#include <vector>

namespace qvnx {

namespace {

// Whether the unification would compute normals for the mesh (it has none).
bool lacksNormals(const std::shared_ptr<Mesh>& mesh)
{
    return mesh && mesh->positionIndices.size() > 2 && mesh->normals.empty();
}

// Computes the missing normals of the meshes (on the worker threads when several lack them),
// each mesh's old normal indices kept aside in `earlier` (meshes without computed normals
// get an empty entry); false, with nothing done, when no mesh lacks normals or a mesh is
// listed twice.
bool computeMissingNormalsOnThreads(Asset& asset, std::vector<qvn::UIntVector>& earlier)
{
    std::unordered_set<const Mesh*> seen;
    std::size_t lacking = 0;
    for (const std::shared_ptr<Mesh>& mesh : asset.meshes) {
        if (mesh && !seen.insert(mesh.get()).second)
            return false; // a repeated mesh: worked through in turn
        lacking += lacksNormals(mesh) ? 1 : 0;
    }
    if (lacking == 0)
        return false;
    ISettingsAccess& settings = settingsAccess();
    const double hardAngle = settings.normalsHardAngleDeg();
    const bool angleWeighted = settings.normalsAngleWeighted();
    earlier.assign(asset.meshes.size(), qvn::UIntVector());
    std::vector<std::shared_ptr<Mesh>> computing;
    for (std::size_t m = 0; m < asset.meshes.size(); ++m) {
        if (lacksNormals(asset.meshes[m])) {
            std::swap(earlier[m], asset.meshes[m]->normalIndices);
            computing.push_back(asset.meshes[m]);
        }
    }
    forEachMeshOnThreads(computing, [&](Mesh& mesh) { mesh.computeMissingNormals(hardAngle, angleWeighted); });
    return true;
}

} // namespace

bool unifyAssetIndexBuffers(Asset& asset, const std::function<bool(const Mesh&)>& keepTangents,
                            const std::function<void()>& normalsComputed)
{
    // Missing normals come first, on the worker threads; their checks, which may log, and the
    // rest stay in mesh order.
    std::vector<qvn::UIntVector> earlierNormalIndices;
    std::vector<bool> computed(asset.meshes.size(), false);
    for (std::size_t m = 0; m < asset.meshes.size(); ++m)
        computed[m] = lacksNormals(asset.meshes[m]);
    if (!computeMissingNormalsOnThreads(asset, earlierNormalIndices))
        computed.assign(asset.meshes.size(), false);
    if (normalsComputed)
        normalsComputed();

    for (std::size_t m = 0; m < asset.meshes.size(); ++m) {
        const std::shared_ptr<Mesh>& mesh = asset.meshes[m];
        if (!mesh || mesh->positionIndices.size() <= 2)
            continue;
        if (computed[m])
            mesh->checkComputedNormals();
        const bool withUvs = mesh->getNumUvSets() > 0;
        const bool withTangents = withUvs && keepTangents(*mesh);
        if (!mesh->unifyIndexBuffers(true, withUvs, withTangents, false)) {
            // The meshes after the failing one are left as a plain loop leaves them: without
            // the normals computed ahead.
            for (std::size_t later = m + 1; later < asset.meshes.size(); ++later) {
                if (computed[later]) {
                    asset.meshes[later]->normals.clear();
                    std::swap(asset.meshes[later]->normalIndices, earlierNormalIndices[later]);
                }
            }
            return false;
        }
        if (mesh->tangents.empty()) {
            for (MorphTarget& target : mesh->morphTargets)
                target.tangentDeltas.clear();
        }
    }
    return true;
}

bool Asset::unifyIndexBuffers(bool noTangents)
{
    return unifyAssetIndexBuffers(*this, [&](const Mesh& mesh) { return !noTangents && meshUsesNormalMap(mesh); });
}

void Asset::optimizeMeshesForVertexCache()
{
    // The reordering, independent per mesh, runs on the worker threads; the steps that may
    // log stay in mesh order.
    for (const std::shared_ptr<Mesh>& mesh : meshes) {
        if (mesh && mesh->primitiveKind != 1)
            mesh->removeDegenerateTriangles();
    }
    forEachMeshOnThreads(meshes, [](Mesh& mesh) { mesh.reorderForVertexCache(); });
    for (const std::shared_ptr<Mesh>& mesh : meshes) {
        if (mesh && mesh->primitiveKind != 1)
            mesh->removeUnusedVertices();
    }
}

void Asset::ensureNormals()
{
    for (const std::shared_ptr<Mesh>& mesh : meshes) {
        if (mesh)
            mesh->ensureNormals();
    }
}

} // namespace qvnx
