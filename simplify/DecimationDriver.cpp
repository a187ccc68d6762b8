#include "simplify/DecimationDriver.h"

#include "asset/Asset.h"
#include "compact_params/CompactSettings.h"
#include "core/Log.h"
#include "core/Progress.h"
#include "material/SlotMaterial.h"
#include "simplify/Decimator.h"
#include "simplify/detail/ParallelLoop.h"

#include <cmath>

namespace qvnx::ops {

namespace {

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

// Frees, on the threads, the mesh arrays that the scatter writes anew (positions, position
// indices, UV sets and normals with their indices): the combined arrays hold their values
// while the decimator runs, so that the asset does not hold a second copy of the geometry
// at the decimation's peak. The meshes keep their UV set count, which the scatter reads.
void releaseScatteredGeometry(Asset& asset)
{
    qvn::forEachInParallel(asset.meshes.size(), [&](std::size_t i) {
        Mesh& mesh = *asset.meshes[i];
        mesh.positions = std::make_shared<qvn::DoubleVector>();
        std::vector<std::uint32_t>().swap(mesh.positionIndices.vector());
        for (qvn::DoubleVector& uvSet : mesh.uvSets)
            std::vector<double>().swap(uvSet.vector());
        for (qvn::UIntVector& uvIndices : mesh.uvIndexSets)
            std::vector<std::uint32_t>().swap(uvIndices.vector());
        std::vector<double>().swap(mesh.normals.vector());
        std::vector<std::uint32_t>().swap(mesh.normalIndices.vector());
    });
}

} // namespace

void ProgressUpdateFunc::update(std::uint64_t count)
{
    if (listener_ != nullptr)
        listener_->progress(static_cast<double>(count));
}

OpDecimateData decimationDataFor(const Asset& asset, const DecimationParams& decimation)
{
    OpDecimateData data;
    data.preserveMeshBorders = asset.meshes.size() >= 2 && decimation.preserveMeshBorders;
    data.preserveNormals = decimation.preserveNormals;
    data.preserveMaterialBorders = decimation.preserveMaterialBorders;
    return data;
}

qvn::Result decimateAsSingleMesh(const CompactSettings& settings, Asset& asset, OpDecimateData& data,
                                 const DecimationStop& stop, const DecimateParameters& parameters,
                                 qvn::SimplificationParams params, DecimateStatus& status, qvn::Metrics& metrics,
                                 ProgressListener* listener)
{
    params.targetType = stop.kind;
    const std::uint64_t total = stop.total;
    const bool searchDeviation = stop.deviation > 0.0;

    ProgressUpdateFunc progress(listener);
    if (listener != nullptr)
        listener->begin(static_cast<double>(total), 0.0, "Decimating mesh");

    qvn::CollapseHistory history;
    if (searchDeviation)
        params.collapseHistory = &history;
    params.targetCount = stop.loopStop;

    qvn::SimplificationProgressUpdate* update = listener != nullptr ? &progress : nullptr;
    // Input the decimator refuses leaves the meshes as the gather left them; once it is
    // accepted the meshes give up the geometry that the scatter replaces.
    const qvn::DecimatorArrays arrays = data.decimatorArrays();
    qvn::Result decimated = qvn::checkDecimatorInput(arrays, params);
    if (decimated.ok()) {
        releaseScatteredGeometry(asset);
        decimated = qvn::runDecimator(arrays, params, update, metrics);
    }
    if (listener != nullptr)
        listener->finish();
    if (!decimated.ok())
        return decimated;

    const double totalCount = static_cast<double>(total);
    if (searchDeviation) {
        std::uint64_t finalFaces = 0;
        double found = -1.0;
        bool reached = true;
        if (qvn::Result searched = searchDeviationTarget(data, history, stop.deviation, stop.box, stop.kind, stop.limit,
                                                         finalFaces, found, status.meshDeviations, reached);
            !searched.ok())
            return searched;
        status.resultCount = static_cast<double>(finalFaces);
        if (total > 0)
            status.fraction = status.resultCount / totalCount;
        status.deviation = found;
        status.relativeDeviation = found / boxDiagonal(stop.box);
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

} // namespace qvnx::ops
