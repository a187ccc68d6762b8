#include "asset/Asset.h"
#include "asset/AssetIndexUnification.h"
#include "asset/MeshThreads.h"

namespace qvnx {

bool unifyAssetIndexBuffers(Asset& asset, const std::function<bool(const Mesh&)>& keepTangents)
{
    for (const std::shared_ptr<Mesh>& mesh : asset.meshes) {
        if (!mesh || mesh->positionIndices.size() <= 2)
            continue;
        const bool withUvs = mesh->getNumUvSets() > 0;
        const bool withTangents = withUvs && keepTangents(*mesh);
        if (!mesh->unifyIndexBuffers(true, withUvs, withTangents, false))
            return false;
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
