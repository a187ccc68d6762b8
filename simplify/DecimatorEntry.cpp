#include "simplify/Decimator.h"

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

Result checkDecimatorInput(const DecimatorArrays& arrays, const SimplificationParams& params)
{
    if (arrays.uvs != nullptr && arrays.uvs->empty())
        return invalidInput("Invalid UV data.");
    if (arrays.normals != nullptr && arrays.normals->empty())
        return invalidInput("Invalid normal data.");
    if (const UIntVector* indexOffsets = arrays.indexOffsets; indexOffsets != nullptr) {
        const UIntVector* positionOffsets = arrays.positionOffsets;
        if (indexOffsets->empty() || positionOffsets == nullptr || positionOffsets->empty() ||
            positionOffsets->size() != indexOffsets->size())
            return invalidInput("Invalid mesh offset data.");
        if (arrays.uvs != nullptr && (arrays.uvOffsets == nullptr || arrays.uvOffsets->size() != indexOffsets->size()))
            return invalidInput("Invalid mesh UV offset data.");
        if (arrays.normals != nullptr &&
            (arrays.normalOffsets == nullptr || arrays.normalOffsets->size() != indexOffsets->size()))
            return invalidInput("Invalid mesh normal offset data.");
    }
    return checkIntermediateTargets(params);
}

Result runDecimator(const DecimatorArrays& arrays, SimplificationParams& params, SimplificationProgressUpdate* progress,
                    Metrics& metrics)
{
    static const DecimatorInstances instances;
    return runDecimator(arrays, params, progress, metrics, instances);
}

Result runDecimator(const DecimatorArrays& arrays, SimplificationParams& params, SimplificationProgressUpdate* progress,
                    Metrics& metrics, const DecimatorInstances& instances)
{
    if (Result checked = checkDecimatorInput(arrays, params); !checked.ok())
        return checked;

    // What the instance gets: without index offsets the other offset arrays mean nothing, an
    // attribute's offsets go with the attribute, weights count only with a weight factor and
    // an empty id array is none.
    DecimatorArrays passed = arrays;
    if (passed.indexOffsets == nullptr) {
        passed.positionOffsets = nullptr;
        passed.uvOffsets = nullptr;
        passed.normalOffsets = nullptr;
    }
    if (passed.uvs == nullptr)
        passed.uvOffsets = nullptr;
    if (passed.normals == nullptr)
        passed.normalOffsets = nullptr;
    if (!(params.vertexWeightFactor > 0.0))
        passed.vertexWeights = nullptr;
    if (passed.triangleIds != nullptr && passed.triangleIds->empty())
        passed.triangleIds = nullptr;

    DecimationTargetList targets;
    targets.reserve(params.intermediateTargetCount + 1);
    for (std::uint64_t i = 0; i < params.intermediateTargetCount; ++i)
        targets.push_back(params.intermediateTargets[i]);
    targets.push_back(IntermediateTarget{params.targetCount, {}});

    if (passed.uvs != nullptr && passed.normals != nullptr)
        return instances.withUvsAndNormals(passed, params, targets, progress, metrics);
    if (passed.uvs != nullptr)
        return instances.withUvs(passed, params, targets, progress, metrics);
    if (passed.normals != nullptr)
        return instances.withNormals(passed, params, targets, progress, metrics);
    return instances.noAttributes(passed, params, targets, progress, metrics);
}

Result runDecimator(DoubleVector& positions, UIntVector& indices, DoubleVector* uvs, DoubleVector* normals,
                    UIntVector* indexOffsets, UIntVector* positionOffsets, UIntVector* uvOffsets,
                    UIntVector* normalOffsets, SimplificationParams& params, DoubleVector* vertexWeights,
                    UIntVector* triangleIds, SimplificationProgressUpdate* progress, Metrics& metrics)
{
    return runDecimator(DecimatorArrays{positions, indices, uvs, normals, indexOffsets, positionOffsets, uvOffsets,
                                        normalOffsets, vertexWeights, triangleIds},
                        params, progress, metrics);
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
    return runDecimator(DecimatorArrays{.positions = positions,
                                        .indices = indices,
                                        .uvs = uvs,
                                        .normals = normals,
                                        .vertexWeights = vertexWeights,
                                        .triangleIds = triangleIds},
                        params, progress, metrics);
}

} // namespace qvn
