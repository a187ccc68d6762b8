#include "asset/Asset.h"

namespace qvnx {

bool Asset::unifyIndexBuffers(bool noTangents)
{
    for (const std::shared_ptr<Mesh>& mesh : meshes) {
        if (!mesh || mesh->positionIndices.size() <= 2)
            continue;
        const bool withUvs = mesh->getNumUvSets() > 0;
        const bool withTangents = !noTangents && withUvs && meshUsesNormalMap(*mesh);
        if (!mesh->unifyIndexBuffers(true, withUvs, withTangents, false))
            return false;
        if (mesh->tangents.empty()) {
            for (MorphTarget& target : mesh->morphTargets)
                target.tangentDeltas.clear();
        }
    }
    return true;
}

void Asset::optimizeMeshesForVertexCache()
{
    for (const std::shared_ptr<Mesh>& mesh : meshes) {
        if (mesh)
            mesh->optimizeForVertexCache();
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
