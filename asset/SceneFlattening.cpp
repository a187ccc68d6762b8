#include "asset/SceneFlattening.h"

#include "asset/Asset.h"
#include "asset/Transform.h"
#include "core/Limits.h"
#include "core/NotBuilt.h"
#include "core/Result.h"

#include <cstdint>
#include <string>
#include <vector>

namespace qvnx {

namespace {

// Flattens nothing: an asset that would need flattening stops the run loudly.
class NotBuiltSceneFlattening : public ISceneFlattening {
public:
    void flattenFully(Asset& asset) override
    {
        if (!hasNothingToFlatten(asset))
            qvn::throwNotBuilt("Scene-graph flattening");
    }
};

} // namespace

bool hasNothingToFlatten(const Asset& asset)
{
    if (asset.meshes.empty())
        return true;
    if (asset.meshes.size() != 1)
        return false;
    std::vector<Eigen::Matrix4d> worlds;
    asset.rootNode.collectMeshWorldMatrices(0, Eigen::Matrix4d::Identity(), worlds);
    return worlds.size() == 1 && isIdentityMatrix(worlds.front(), 1e-12);
}

namespace {

// How many nodes place each mesh (the instances a full flattening copies).
void countInstances(const Node& node, std::vector<std::uint64_t>& counts)
{
    if (node.mesh >= 0 && static_cast<std::size_t>(node.mesh) < counts.size())
        ++counts[static_cast<std::size_t>(node.mesh)];
    for (const Node& child : node.children)
        countInstances(child, counts);
}

// The bytes of the copy of one mesh that a full flattening makes for each of its instances:
// its vertex and corner arrays, and one material id per triangle.
std::uint64_t meshCopyBytes(const Mesh& mesh)
{
    std::uint64_t doubles =
        mesh.normals.size() + mesh.colors.size() + mesh.tangents.size() + mesh.bitangents.size() + mesh.weights.size();
    if (mesh.positions)
        doubles += mesh.positions->size();
    for (const qvn::DoubleVector& uvs : mesh.uvSets)
        doubles += uvs.size();
    for (const MorphTarget& target : mesh.morphTargets)
        doubles += target.positionDeltas.size() + target.normalDeltas.size() + target.tangentDeltas.size();
    std::uint64_t words = mesh.positionIndices.size() + mesh.normalIndices.size() + mesh.tangentIndices.size() +
                          mesh.joints.size() + mesh.positionIndices.size() / 3;
    for (const qvn::UIntVector& indices : mesh.uvIndexSets)
        words += indices.size();
    return doubles * sizeof(double) + words * sizeof(std::uint32_t);
}

// The triangles and bytes of the copies of each mesh, counts[m] times.
FlattenedSize sizeOfCopies(const Asset& asset, const std::vector<std::uint64_t>& counts)
{
    FlattenedSize size;
    for (std::size_t m = 0; m < asset.meshes.size(); ++m) {
        if (!asset.meshes[m] || counts[m] == 0)
            continue;
        const Mesh& mesh = *asset.meshes[m];
        // 10^6 instances of 10^13 bytes stay far inside 64 bits.
        size.triangles += counts[m] * (mesh.positionIndices.size() / 3);
        size.bytes += counts[m] * meshCopyBytes(mesh);
    }
    return size;
}

} // namespace

FlattenedSize fullFlatteningSize(const Asset& asset)
{
    std::vector<std::uint64_t> counts(asset.meshes.size(), 0);
    countInstances(asset.rootNode, counts);
    return sizeOfCopies(asset, counts);
}

FlattenedSize subtreeFlatteningSize(const Asset& asset, const std::vector<Node*>& nodes)
{
    std::vector<std::uint64_t> counts(asset.meshes.size(), 0);
    for (const Node* node : nodes)
        for (const Node& child : node->children)
            countInstances(child, counts);
    return sizeOfCopies(asset, counts);
}

qvn::Result checkFullFlatteningSize(const Asset& asset) { return checkFlattenedSize(fullFlatteningSize(asset)); }

qvn::Result checkFlattenedSize(const FlattenedSize& size)
{
    // Every instance becomes a copy of its mesh: one mesh placed by many nodes can grow
    // beyond any memory, so the copies are counted before the first is made.
    if (size.bytes > qvn::limits::kMaxFlattenedBytes)
        return qvn::Result::failure("Flattening the scene into one mesh of " + std::to_string(size.triangles) +
                                    " triangles would take " + std::to_string(size.bytes) +
                                    " bytes, more than the limit of " +
                                    std::to_string(qvn::limits::kMaxFlattenedBytes) + " bytes.");
    return {};
}

void Asset::flattenFully() { qvn::Service<ISceneFlattening>::get().flattenFully(*this); }

} // namespace qvnx

namespace qvn {
template <>
std::shared_ptr<qvnx::ISceneFlattening> makeNotBuiltService<qvnx::ISceneFlattening>()
{
    return std::make_shared<qvnx::NotBuiltSceneFlattening>();
}
} // namespace qvn
