#include "simplify/DecimationDriver.h"

#include "asset/Asset.h"
#include "core/Log.h"
#include "core/Progress.h"
#include "material/SlotMaterial.h"
#include "pipeline/params/CompactSettings.h"
#include "simplify/Decimator.h"
#include "simplify/ParameterClamp.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace qvnx::ops {

namespace {

qvn::Result callDecimator(qvn::UIntVector& indices, qvn::DoubleVector& positions, qvn::DoubleVector* uvs,
                          qvn::DoubleVector* normals, qvn::UIntVector* indexOffsets,
                          qvn::UIntVector* positionOffsets, qvn::UIntVector* uvOffsets,
                          qvn::UIntVector* normalOffsets, qvn::SimplificationParams& params,
                          qvn::DoubleVector* vertexWeights, qvn::UIntVector* triangleIds,
                          qvn::SimplificationProgressUpdate* progress, qvn::Metrics& metrics)
{
    if (indexOffsets != nullptr)
        return qvn::decimateMeshWithOffsets(indices, positions, uvs, normals, indexOffsets, positionOffsets,
                                            uvOffsets, normalOffsets, params, vertexWeights, triangleIds, progress,
                                            metrics);
    return qvn::decimateMesh(indices, positions, uvs, normals, params, vertexWeights, triangleIds, progress,
                             metrics);
}

DecimatorFunction& decimatorSlot()
{
    static DecimatorFunction slot = &callDecimator;
    return slot;
}

DeviationSearchFunction& deviationSearchSlot()
{
    static DeviationSearchFunction slot = &searchDeviationTarget;
    return slot;
}

bool isDeviationKind(std::int32_t kind)
{
    return kind == kDecimateDeviation || kind == kDecimateDeviationPercent;
}

std::uint64_t countFaces(const Asset& asset)
{
    std::uint64_t faces = 0;
    for (const std::shared_ptr<Mesh>& mesh : asset.meshes)
        faces += mesh->positionIndices.size() / 3;
    return faces;
}

double boxDiagonal(const BoundingBox& box)
{
    const double dx = box.maxX - box.minX;
    const double dy = box.maxY - box.minY;
    const double dz = box.maxZ - box.minZ;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// Removes the textures that read a UV set above 0 (the decimation carried only set 0); an
// Emissive texture takes the emissive value with it.
void dropTexturesBeyondFirstUvSet(Asset& asset)
{
    for (const std::shared_ptr<qvnmat::MaterialGroup>& group : asset.materialGroups) {
        if (!group)
            continue;
        for (const std::shared_ptr<qvnmat::IMaterial>& material : group->getMaterials()) {
            auto* slotMaterial = dynamic_cast<qvnmat::SlotMaterial*>(material.get());
            if (slotMaterial == nullptr)
                continue;
            std::vector<qvnmat::AttributeSlot> doomed;
            for (const auto& [slot, instance] : slotMaterial->textures)
                if (instance && instance->getEffectiveTexCoord() > 0)
                    doomed.push_back(slot);
            for (qvnmat::AttributeSlot slot : doomed) {
                slotMaterial->removeTexture(slot);
                if (slot == qvnmat::AttributeSlot::Emissive)
                    slotMaterial->removeValue(slot);
            }
        }
    }
}

} // namespace

void ProgressUpdateFunc::update(std::uint64_t count)
{
    if (listener_ != nullptr)
        listener_->progress(static_cast<double>(count));
}

void convertCompactTargets(const std::vector<CompactTarget>& targets, DecimateParameters& parameters)
{
    const std::size_t count = std::min<std::size_t>(targets.size(), parameters.targets.size());
    for (std::size_t i = 0; i < count; ++i) {
        const CompactTarget& in = targets[i];
        DecimateTarget& out = parameters.targets[i];
        out.value = in.value;
        switch (in.kind) {
        case kTargetVertices:
            out.kind = in.isPercentage ? kDecimateVertexPercent : kDecimateVertices;
            break;
        case kTargetFaces:
            out.kind = in.isPercentage ? kDecimateFacePercent : kDecimateFaces;
            break;
        case kTargetDeviation:
            out.kind = in.isPercentage ? kDecimateDeviationPercent : kDecimateDeviation;
            break;
        case kTargetScreenPixels:
            out.kind = kDecimateDeviationPercent;
            out.value = 100.0 / in.value;
            break;
        default:
            out.kind = kDecimateNone;
            break;
        }
    }
}

qvn::Result decimateAsSingleMesh(const CompactSettings& settings, Asset& asset, OpDecimateData& data,
                                 const DecimateParameters& parameters, qvn::SimplificationParams params,
                                 DecimateStatus& status, qvn::Metrics& metrics, ProgressListener* listener)
{
    if (qvn::Result gathered = data.gather(settings, asset, params); !gathered.ok())
        return gathered;

    // Target selection: a deviation target in either entry, the other entry as the count.
    const DecimateTarget* deviationTarget = nullptr;
    const DecimateTarget* otherTarget = &parameters.targets[0];
    if (isDeviationKind(parameters.targets[0].kind)) {
        deviationTarget = &parameters.targets[0];
        otherTarget = &parameters.targets[1];
    } else if (isDeviationKind(parameters.targets[1].kind)) {
        deviationTarget = &parameters.targets[1];
    }
    if (deviationTarget != nullptr && deviationTarget->value == -1.0)
        deviationTarget = nullptr;

    std::uint64_t limit = 0;
    std::uint64_t total = 0;
    double deviationDistance = -1.0;
    BoundingBox box;
    if (deviationTarget == nullptr) {
        // A deviation entry that counts as none is not a count either: the other entry is.
        const DecimateTarget& target =
            isDeviationKind(parameters.targets[0].kind) ? parameters.targets[1] : parameters.targets[0];
        limit = asset.decimationLimit(target.kind, target.value, params.targetType, false, total);
    } else {
        if (otherTarget->kind != kDecimateNone) {
            limit = asset.decimationLimit(otherTarget->kind, otherTarget->value, params.targetType, true, total);
        } else {
            total = countFaces(asset);
            params.targetType = 1;
            limit = total;
            infoStream(3) << "Executing decimation with edge collapses, using an upper limit of " << 100
                          << "% of faces.\n";
        }
        asset.computeBoundingBox(box);
        deviationDistance = deviationTarget->kind == kDecimateDeviation
                                ? deviationTarget->value
                                : deviationTarget->value * 0.01 * box.maxExtent();
    }
    const bool searchDeviation = deviationDistance > 0.0;

    ProgressUpdateFunc progress(listener);
    if (listener != nullptr)
        listener->begin(static_cast<double>(total), 0.0, "Decimating mesh");

    qvn::DoubleVector* uvs = data.preserveUvs ? &data.uvs : nullptr;
    qvn::DoubleVector* normals = data.preserveNormals ? &data.normals : nullptr;
    qvn::UIntVector* triangleIds = data.triangleIds.empty() ? nullptr : &data.triangleIds;
    qvn::DoubleVector* vertexWeights = data.vertexWeights.empty() ? nullptr : &data.vertexWeights;

    qvn::CollapseHistory history;
    if (searchDeviation) {
        params.collapseHistory = &history;
        params.targetCount = std::max<std::uint64_t>(
            1, static_cast<std::uint64_t>(0.001 * static_cast<double>(countFaces(asset))));
    } else {
        params.targetCount = limit;
    }

    qvn::Result decimated;
    if (data.useMeshOffsets)
        decimated = decimatorSlot()(data.indices, data.positions, uvs, normals, &data.indexOffsets,
                                    &data.positionOffsets, &data.uvOffsets, &data.normalOffsets, params,
                                    vertexWeights, triangleIds, listener ? &progress : nullptr, metrics);
    else
        decimated = decimatorSlot()(data.indices, data.positions, uvs, normals, nullptr, nullptr, nullptr, nullptr,
                                    params, vertexWeights, triangleIds, listener ? &progress : nullptr, metrics);
    if (listener != nullptr)
        listener->finish();
    if (!decimated.ok())
        return decimated;

    const double totalCount = static_cast<double>(total);
    if (searchDeviation) {
        std::uint64_t finalFaces = 0;
        double found = -1.0;
        bool reached = true;
        if (qvn::Result searched = deviationSearchSlot()(data, history, deviationDistance, box, params.targetType,
                                                         limit, finalFaces, found, status.meshDeviations, reached);
            !searched.ok())
            return searched;
        status.resultCount = static_cast<double>(finalFaces);
        if (total > 0)
            status.fraction = status.resultCount / totalCount;
        status.deviation = found;
        status.relativeDeviation = found / boxDiagonal(box);
        status.targetReached = reached;
    } else {
        status.resultCount = static_cast<double>(params.resultCount);
        if (total > 0)
            status.fraction = status.resultCount / totalCount;
        if (status.resultCount > static_cast<double>(params.targetCount) * parameters.targetTolerance)
            status.targetReached = false;
    }

    if (status.deviation >= 0.0)
        infoStream(4) << "Estimated deviation " << status.deviation << "\n";
    if (data.hasTriangleMaterials && data.triangleIds.empty())
        status.materialsLost = true;
    if (data.preserveNormals)
        status.normalsPreserved = true;
    if (qvn::Result scattered = data.scatter(asset); !scattered.ok())
        return scattered;
    // Per-triangle materials replaced by the default one are lost unless the run bakes the
    // textures onto new materials afterwards.
    if (data.droppedTriangleMaterials && !settings.bakeTextures)
        status.materialsLost = true;
    if (data.meshScales.size() == asset.meshes.size() && status.meshDeviations.size() == asset.meshes.size())
        for (std::size_t i = 0; i < status.meshDeviations.size(); ++i)
            status.meshDeviations[i] /= data.meshScales[i];

    if (parameters.resetMaterials) {
        if ((!data.preserveUvs && !data.preserveMaterialBorders) ||
            (data.hasTriangleMaterials && data.triangleIds.empty()))
            asset.resetMaterialGroups();
    } else if (data.preserveUvs) {
        dropTexturesBeyondFirstUvSet(asset);
    }
    return {};
}

qvn::Result decimateAsset(Asset& asset, const CompactSettings& settings, const DecimateParameters& parameters,
                          DecimateStatus& status, qvn::Metrics& metrics, ProgressListener* listener)
{
    const DecimationParams& decimation = settings.decimation;
    qvn::SimplificationParams params;
    params.targetCount = 0;
    params.targetType = 1;
    params.collapseUnconnectedVertices = decimation.collapseUnconnectedVertices;
    params.collapseDistanceThreshold = qvn::clampParameter(decimation.collapseDistanceThreshold, 0.1);
    params.maxVertexVirtualEdges = decimation.maxVertexVirtualEdges;
    params.preserveTopology = decimation.preserveTopology;
    params.preserveMaterialBorders = decimation.preserveMaterialBorders;
    params.useQuadrics = decimation.method == 0;
    params.boundaryPreservationFactor = qvn::clampParameter(decimation.boundaryPreservationFactor, 1.0);
    params.vertexWeightFactor = 0.5;
    params.secondaryWeightFactor = 0.0;
    params.probQuadricStddev = decimation.probabilisticQuadricsStddev;

    OpDecimateData data;
    data.preserveMeshBorders = asset.meshes.size() >= 2 && decimation.preserveMeshBorders;
    data.preserveNormals = decimation.preserveNormals;
    data.preserveMaterialBorders = decimation.preserveMaterialBorders;

    if (qvn::Result result =
            decimateAsSingleMesh(settings, asset, data, parameters, params, status, metrics, listener);
        !result.ok())
        return result;

    if (qvn::getVerbosity() >= 4)
        for (std::size_t i = 0; i < asset.meshes.size(); ++i)
            if (asset.meshes[i]->positionIndices.empty())
                infoStream(4) << "Mesh " << i << " is empty after decimation.\n";
    return {};
}

DecimatorOverride::DecimatorOverride(DecimatorFunction decimator, DeviationSearchFunction search)
    : previousDecimator_(decimatorSlot()), previousSearch_(deviationSearchSlot())
{
    if (decimator)
        decimatorSlot() = std::move(decimator);
    if (search)
        deviationSearchSlot() = std::move(search);
}

DecimatorOverride::~DecimatorOverride()
{
    decimatorSlot() = std::move(previousDecimator_);
    deviationSearchSlot() = std::move(previousSearch_);
}

} // namespace qvnx::ops
