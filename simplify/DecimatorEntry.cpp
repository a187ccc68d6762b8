#include "simplify/Decimator.h"

#include "simplify/DecimatorInstances.h"

namespace qvn {

namespace {

Result invalidInput(const char* message) { return Result(Result::kInvalidInput, message); }

// The intermediate targets must each name a file, decrease strictly and stay above the
// final count.
Result checkIntermediateTargets(const SimplificationParams& params)
{
    const std::uint64_t count = params.intermediateTargetCount;
    if (count == 0)
        return {};
    if (params.intermediateTargets == nullptr)
        return invalidInput("Invalid intermediate target.");
    for (std::uint64_t i = 0; i < count; ++i) {
        if (params.intermediateTargets[i].fileName.empty())
            return invalidInput("Invalid intermediate target filename.");
    }
    std::uint64_t next = params.targetCount;
    for (std::uint64_t i = count; i-- > 0;) {
        if (params.intermediateTargets[i].count <= next)
            return invalidInput("Invalid intermediate target.");
        next = params.intermediateTargets[i].count;
    }
    return {};
}

} // namespace

DecimatorInstances& decimatorInstances()
{
    static DecimatorInstances instances;
    return instances;
}

Result checkDecimatorInput(const DoubleVector* uvs, const DoubleVector* normals, const UIntVector* indexOffsets,
                           const UIntVector* positionOffsets, const UIntVector* uvOffsets,
                           const UIntVector* normalOffsets, const SimplificationParams& params)
{
    if (uvs != nullptr && uvs->empty())
        return invalidInput("Invalid UV data.");
    if (normals != nullptr && normals->empty())
        return invalidInput("Invalid normal data.");
    if (indexOffsets != nullptr) {
        if (indexOffsets->empty() || positionOffsets == nullptr || positionOffsets->empty() ||
            positionOffsets->size() != indexOffsets->size())
            return invalidInput("Invalid mesh offset data.");
        if (uvs != nullptr && (uvOffsets == nullptr || uvOffsets->size() != indexOffsets->size()))
            return invalidInput("Invalid mesh UV offset data.");
        if (normals != nullptr && (normalOffsets == nullptr || normalOffsets->size() != indexOffsets->size()))
            return invalidInput("Invalid mesh normal offset data.");
    }
    return checkIntermediateTargets(params);
}

Result runDecimator(DoubleVector& positions, UIntVector& indices, DoubleVector* uvs, DoubleVector* normals,
                    UIntVector* indexOffsets, UIntVector* positionOffsets, UIntVector* uvOffsets,
                    UIntVector* normalOffsets, SimplificationParams& params, DoubleVector* vertexWeights,
                    UIntVector* triangleIds, SimplificationProgressUpdate* progress, Metrics& metrics)
{
    if (Result checked =
            checkDecimatorInput(uvs, normals, indexOffsets, positionOffsets, uvOffsets, normalOffsets, params);
        !checked.ok())
        return checked;
    if (indexOffsets == nullptr) {
        // Without index offsets the other offset arrays mean nothing.
        positionOffsets = nullptr;
        uvOffsets = nullptr;
        normalOffsets = nullptr;
    }
    if (uvs == nullptr)
        uvOffsets = nullptr;
    if (normals == nullptr)
        normalOffsets = nullptr;

    DecimationTargetList targets;
    targets.reserve(params.intermediateTargetCount + 1);
    for (std::uint64_t i = 0; i < params.intermediateTargetCount; ++i)
        targets.push_back(params.intermediateTargets[i]);
    targets.push_back(IntermediateTarget{params.targetCount, {}});

    DoubleVector* weights = params.vertexWeightFactor > 0.0 ? vertexWeights : nullptr;
    UIntVector* ids = (triangleIds != nullptr && !triangleIds->empty()) ? triangleIds : nullptr;

    DecimatorInstances& instances = decimatorInstances();
    if (uvs != nullptr && normals != nullptr)
        return instances.withUvsAndNormals(positions, indices, *uvs, *normals, indexOffsets, positionOffsets, uvOffsets,
                                           normalOffsets, params, weights, ids, targets, progress, metrics);
    if (uvs != nullptr)
        return instances.withUvs(positions, indices, *uvs, indexOffsets, positionOffsets, uvOffsets, params, weights,
                                 ids, targets, progress, metrics);
    if (normals != nullptr)
        return instances.withNormals(positions, indices, *normals, indexOffsets, positionOffsets, normalOffsets, params,
                                     weights, ids, targets, progress, metrics);
    return instances.noAttributes(positions, indices, indexOffsets, positionOffsets, params, weights, ids, targets,
                                  progress, metrics);
}

Result decimateMeshWithOffsets(UIntVector& indices, DoubleVector& positions, DoubleVector* uvs, DoubleVector* normals,
                               UIntVector* indexOffsets, UIntVector* positionOffsets, UIntVector* uvOffsets,
                               UIntVector* normalOffsets, SimplificationParams& params, DoubleVector* vertexWeights,
                               UIntVector* triangleIds, SimplificationProgressUpdate* progress, Metrics& metrics)
{
    return runDecimator(positions, indices, uvs, normals, indexOffsets, positionOffsets, uvOffsets, normalOffsets,
                        params, vertexWeights, triangleIds, progress, metrics);
}

Result decimateMesh(UIntVector& indices, DoubleVector& positions, DoubleVector* uvs, DoubleVector* normals,
                    SimplificationParams& params, DoubleVector* vertexWeights, UIntVector* triangleIds,
                    SimplificationProgressUpdate* progress, Metrics& metrics)
{
    return runDecimator(positions, indices, uvs, normals, nullptr, nullptr, nullptr, nullptr, params, vertexWeights,
                        triangleIds, progress, metrics);
}

} // namespace qvn
