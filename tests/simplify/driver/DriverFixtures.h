#pragma once

#include "asset/Asset.h"
#include "pipeline/params/CompactSettings.h"
#include "settings/ParameterStore.h"
#include "simplify/DecimationDriver.h"

#include <Eigen/Core>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace qvntest {

// An axis-aligned box from the origin to (sx, sy, sz): 8 vertices, 12 triangles, outward.
inline std::shared_ptr<qvnx::Mesh> makeBox(double sx, double sy, double sz)
{
    auto mesh = std::make_shared<qvnx::Mesh>();
    for (int k = 0; k < 8; ++k) {
        mesh->positions->pushBack((k & 1) ? sx : 0.0);
        mesh->positions->pushBack((k & 2) ? sy : 0.0);
        mesh->positions->pushBack((k & 4) ? sz : 0.0);
    }
    const std::uint32_t faces[12][3] = {{0, 2, 1}, {1, 2, 3}, {4, 5, 6}, {5, 7, 6}, {0, 1, 4}, {1, 5, 4},
                                        {2, 6, 3}, {3, 6, 7}, {0, 4, 2}, {2, 4, 6}, {1, 3, 5}, {3, 7, 5}};
    for (const auto& face : faces)
        for (std::uint32_t index : face)
            mesh->positionIndices.pushBack(index);
    return mesh;
}

// A box whose corners all have their own UV (u, v from x, y) and normal (the corner
// direction), indexed like the positions.
inline std::shared_ptr<qvnx::Mesh> makeAttributedBox(double sx, double sy, double sz)
{
    auto mesh = makeBox(sx, sy, sz);
    mesh->addUvSet();
    for (std::size_t v = 0; v < 8; ++v) {
        mesh->uvSets[0].pushBack((*mesh->positions)[3 * v] / sx);
        mesh->uvSets[0].pushBack((*mesh->positions)[3 * v + 1] / sy);
        Eigen::Vector3d n((v & 1) ? 1.0 : -1.0, (v & 2) ? 1.0 : -1.0, (v & 4) ? 1.0 : -1.0);
        n.normalize();
        for (int k = 0; k < 3; ++k)
            mesh->normals.pushBack(n[k]);
    }
    mesh->uvIndexSets[0] = mesh->positionIndices;
    mesh->normalIndices = mesh->positionIndices;
    return mesh;
}

// A child node of the root that instances the mesh with the given matrix.
inline void addInstance(qvnx::Asset& asset, std::int32_t mesh, const Eigen::Matrix4d& matrix = Eigen::Matrix4d::Identity())
{
    qvnx::Node node;
    node.mesh = mesh;
    node.setMatrix(matrix);
    asset.rootNode.children.push_back(node);
}

// Appends the mesh and, unless told otherwise, one identity instance of it.
inline std::int32_t addMesh(qvnx::Asset& asset, std::shared_ptr<qvnx::Mesh> mesh, bool instanced = true)
{
    asset.meshes.push_back(std::move(mesh));
    const auto index = static_cast<std::int32_t>(asset.meshes.size() - 1);
    if (instanced)
        addInstance(asset, index);
    return index;
}

// What a fake decimator saw of one call.
struct DecimatorCall {
    int calls = 0;
    bool hadUvs = false;
    bool hadNormals = false;
    bool hadOffsets = false;
    std::vector<std::uint32_t> indexOffsets;
    std::vector<std::uint32_t> positionOffsets;
    std::vector<std::uint32_t> triangleIds;
    std::vector<double> vertexWeights;
    bool hadWeights = false;
    bool hadIds = false;
    bool hadProgress = false;
    qvn::SimplificationParams params;
};

// A decimator that changes nothing and reports the count of the kind asked for, or a
// chosen count.
inline qvnx::ops::DecimatorFunction identityDecimator(DecimatorCall& seen, std::int64_t reportedCount = -1)
{
    return [&seen, reportedCount](qvn::UIntVector& indices, qvn::DoubleVector& positions, qvn::DoubleVector* uvs,
                                  qvn::DoubleVector* normals, qvn::UIntVector* indexOffsets,
                                  qvn::UIntVector* positionOffsets, qvn::UIntVector*, qvn::UIntVector*,
                                  qvn::SimplificationParams& params, qvn::DoubleVector* weights,
                                  qvn::UIntVector* ids, qvn::SimplificationProgressUpdate* progress,
                                  qvn::Metrics&) {
        ++seen.calls;
        seen.hadUvs = uvs != nullptr;
        seen.hadNormals = normals != nullptr;
        seen.hadOffsets = indexOffsets != nullptr;
        if (indexOffsets != nullptr)
            seen.indexOffsets = indexOffsets->vector();
        if (positionOffsets != nullptr)
            seen.positionOffsets = positionOffsets->vector();
        seen.hadIds = ids != nullptr;
        if (ids != nullptr)
            seen.triangleIds = ids->vector();
        seen.hadWeights = weights != nullptr;
        if (weights != nullptr)
            seen.vertexWeights = weights->vector();
        seen.hadProgress = progress != nullptr;
        seen.params = params;
        if (reportedCount >= 0)
            params.resultCount = static_cast<std::uint64_t>(reportedCount);
        else
            params.resultCount = params.targetType == 0 ? positions.size() / 3 : indices.size() / 3;
        return qvn::Result();
    };
}

// Sets the two flat real parameters the gather reads for the test's lifetime.
class FlatWeights {
public:
    FlatWeights(double morphWeight, double skinningWeight)
    {
        qvnx::parameters::ParameterStore& store = qvnx::parameters::parameterStore();
        if (store.profiles.empty())
            qvnx::parameters::buildDefaultProfile();
        auto& reals = store.profiles[store.current].reals;
        saved_ = {reals[16].value, reals[17].value};
        reals[16].value = morphWeight;
        reals[17].value = skinningWeight;
    }
    ~FlatWeights()
    {
        qvnx::parameters::ParameterStore& store = qvnx::parameters::parameterStore();
        auto& reals = store.profiles[store.current].reals;
        reals[16].value = saved_[0];
        reals[17].value = saved_[1];
    }
    FlatWeights(const FlatWeights&) = delete;
    FlatWeights& operator=(const FlatWeights&) = delete;

private:
    std::array<double, 2> saved_{};
};

} // namespace qvntest
