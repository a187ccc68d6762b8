#include "raytrace/bake/BakeContext.h"

#include "asset/Asset.h"
#include "core/Log.h"
#include "material/Texture.h"
#include "material/TextureImage.h"
#include "raytrace/bake/BakeCore.h"

#include <algorithm>

namespace qvn {

using qvnmat::AttributeSlot;

namespace {

const qvnx::Mesh* meshAt(const qvnx::Asset& asset, std::uint64_t index)
{
    return index < asset.meshes.size() ? asset.meshes[index].get() : nullptr;
}

} // namespace

bool BakeContext::setSlotDimensions(const std::map<AttributeSlot, std::uint64_t>& dimensions)
{
    slotDimensions = dimensions;
    return std::all_of(slotsToBake.begin(), slotsToBake.end(),
                       [&](AttributeSlot slot) { return slotDimensions.count(slot) != 0; });
}

SlotSet BakeContext::selectBakeSlots(const SlotSet& requested) const
{
    SlotSet selected;
    for (AttributeSlot slot : requested)
        if (bakeableSlots.count(slot) != 0)
            selected.insert(slot);
    return selected;
}

SlotSet BakeContext::selectGeometrySlots(const SlotSet& requested)
{
    SlotSet selected;
    for (AttributeSlot slot : {qvnmat::TSNormal, qvnmat::OSNormal, qvnmat::Occlusion, qvnmat::Displacement})
        if (requested.count(slot) != 0)
            selected.insert(slot);
    return selected;
}

bool BakeContext::wantsTransparency() const
{
    if (parameters.holesToAlpha)
        return true;
    for (std::uint64_t m : sourceMeshes) {
        const qvnx::Mesh* mesh = meshAt(*source, m);
        if (mesh == nullptr)
            continue;
        // Every fourth value is an alpha; a NaN is not 1 either.
        for (std::size_t k = 3; k < mesh->colors.size(); k += 4)
            if (!(mesh->colors[k] == 1.0))
                return true;
    }
    return false;
}

Result BakeContext::runBakeJob(BakeParameters& jobParameters, const SlotSet& requested,
                               const std::map<AttributeSlot, std::uint64_t>& dimensions, const MeshIndexList& targets,
                               qvnx::ProgressListener* listener)
{
    jobParameters.bakePerMeshPair = jobParameters.meshPairMode == 1;
    parameters = jobParameters;

    description.clear();
    bakedTextures.clear();
    bakedNamedTextures.clear();
    bakedTargetMeshes.clear();
    valueScale.clear();
    description.displacementRange = {0.0, 0.0};
    targetMeshes = targets;

    slotsToBake = selectBakeSlots(requested);
    if (!setSlotDimensions(dimensions))
        errorStream(1) << "Incomplete texture dimensions for baking." << std::endl;
    const SlotSet geometry = selectGeometrySlots(requested);
    slotsToBake.insert(geometry.begin(), geometry.end());

    if (wantsTransparency()) {
        if (slotDimensions.count(qvnmat::Opacity) != 0) {
            slotsToBake.insert(qvnmat::Opacity);
        } else {
            for (AttributeSlot colour : {qvnmat::BaseColor, qvnmat::Diffuse})
                if (auto it = slotDimensions.find(colour); it != slotDimensions.end()) {
                    slotsToBake.insert(qvnmat::Opacity);
                    slotDimensions[qvnmat::Opacity] = it->second;
                    break;
                }
        }
    }

    prepareSlotBakes();
    const Result result = bakeSelectedMeshes(jobParameters.instanceMode, parameters, jobParameters.uvSet,
                                             jobParameters.subAtlasTag, requested, listener);
    slotDimensions.clear();
    return result;
}

Result BakeContext::bakeSelectedMeshes(std::int32_t mode, const BakeParameters& jobParameters, std::int64_t uvSet,
                                       std::int32_t subAtlas, const SlotSet& slots, qvnx::ProgressListener* listener)
{
    MeshIndexList kept;
    for (std::uint64_t m : targetMeshes)
        if (const qvnx::Mesh* mesh = meshAt(*target, m); mesh != nullptr && mesh->positionIndices.size() > 2)
            kept.push_back(m);
    if (kept.empty())
        return Result();
    for (std::uint64_t m : kept)
        if (uvSet < 0 || meshAt(*target, m)->getNumUvSets() <= std::uint64_t(uvSet))
            return Result::failure("Target mesh is missing UVs, cannot bake.");

    BakeParameters working = jobParameters;
    if (working.bakePerMeshPair) {
        sourceMeshes = kept;
        targetMeshes = kept;
    }
    bakedTargetMeshes.clear();

    std::unique_ptr<qvnx::ProgressBarUpdateFunc> progress;
    if (listener != nullptr) {
        listener->begin(0.0, 100.0, "Baking");
        progress = std::make_unique<qvnx::ProgressBarUpdateFunc>(listener);
    }

    RenderInstanceList sourceInstances;
    RenderInstanceList targetInstances;
    prepareSourceInstances(mode, sourceMeshes, slots, sourceInstances);
    prepareTargetInstances(kept, working, std::int32_t(uvSet), slots, targetInstances);

    infoStream(3) << "Baking " << kept.size() << (kept.size() == 1 ? " mesh." : " meshes.") << std::endl;

    working.materialTagFilter = subAtlas;
    working.baseColorSlotIndex = description.baseColorSlot;
    working.opacitySlotIndex = description.opacitySlot;
    if (description.opacitySlot == -1)
        working.blendAlphaLayers = false;

    std::vector<qvnmat::Image> outputs = description.outputImagesBySlot();
    std::vector<qvnmat::Image> statusImages;
    std::array<double, 2> range{0.0, 0.0};
    const Result result = bakeTextures(targetInstances, sourceInstances, description.bakeSlots, outputs, statusImages,
                                       working, range, progress.get());
    description.displacementRange = range;
    if (!result.ok())
        return result;

    bakedTargetMeshes = kept;
    if (auto it = bakedTextures.find(qvnmat::Displacement); it != bakedTextures.end()) {
        target->displacementReferenceMin = range[0];
        target->displacementReferenceMax = range[1];
        it->second->image->getImage().normalizeFloatRange(float(range[0]), float(range[1]));
    }
    if (listener != nullptr)
        listener->finish();
    return result;
}

} // namespace qvn
