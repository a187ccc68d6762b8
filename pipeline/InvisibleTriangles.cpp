#include "pipeline/InvisibleTriangles.h"

#include "asset/Asset.h"
#include "core/Log.h"
#include "core/Metrics.h"
#include "pipeline/CompactSteps.h"
#include "pipeline/MeshBuilders.h"
#include "raytrace/EmbreeScenes.h"

#include <string>
#include <vector>

namespace qvnx::ops {

namespace {

// One scene to test: the meshes it is built from and the scene-table handle once built.
struct VisibilityScene {
    std::vector<std::int32_t> meshes;
    std::vector<TriangleOwner> owners;
    std::uint32_t handle = qvn::raytrace::kInvalidIndex;
};

// Releases the scenes it holds on every way out, so that no scene and its hierarchy stays
// in the process-wide table after the step.
class SceneReleaser {
public:
    SceneReleaser() = default;
    SceneReleaser(const SceneReleaser&) = delete;
    SceneReleaser& operator=(const SceneReleaser&) = delete;
    ~SceneReleaser()
    {
        for (const std::uint32_t handle : handles_)
            if (handle != qvn::raytrace::kInvalidIndex)
                qvn::raytrace::releaseEmbreeScene(handle);
    }
    void hold(std::uint32_t handle) { handles_.push_back(handle); }

private:
    std::vector<std::uint32_t> handles_;
};

// Whether a mesh placed once takes part in the combined scene, as occluder and candidate.
// A mesh on the default group whose merged group (from the flattening) holds a transparent
// variant counts as transparent although its own material is opaque.
bool joinsCombinedScene(const Asset& asset, std::size_t meshIndex, bool ignoreTransparency)
{
    const Mesh& mesh = *asset.meshes[meshIndex];
    if (asset.countInstancesOfMesh(std::int32_t(meshIndex)) != 1)
        return false;
    if (!asset.isMeshOpaque(mesh))
        return ignoreTransparency;
    if (ignoreTransparency || !mesh.triangleMaterials.empty() || asset.defaultMaterialGroupIndex < 0 ||
        mesh.materialIndex != asset.defaultMaterialGroupIndex)
        return true;
    const auto merged = asset.flatteningRecord.groupByMesh.find(meshIndex);
    return merged == asset.flatteningRecord.groupByMesh.end() || !merged->second ||
           !merged->second->checkTransparency(1);
}

bool hasTriangles(const Asset& asset, std::size_t meshIndex)
{
    const auto& mesh = asset.meshes[meshIndex];
    return mesh && mesh->positions && mesh->positionIndices.size() >= 3;
}

std::vector<VisibilityScene> plannedScenes(const Asset& asset, const OcclusionParams& occlusion)
{
    std::vector<VisibilityScene> scenes;
    if (occlusion.perMesh) {
        // One scene per mesh; a mesh without triangles or without a node placing it has
        // nothing to test.
        for (std::size_t m = 0; m < asset.meshes.size(); ++m)
            if (hasTriangles(asset, m) && asset.countInstancesOfMesh(std::int32_t(m)) > 0)
                scenes.push_back({{std::int32_t(m)}, {}, qvn::raytrace::kInvalidIndex});
        return scenes;
    }
    VisibilityScene combined;
    for (std::size_t m = 0; m < asset.meshes.size(); ++m)
        if (hasTriangles(asset, m) && joinsCombinedScene(asset, m, occlusion.ignoreTransparency))
            combined.meshes.push_back(std::int32_t(m));
    if (!combined.meshes.empty())
        scenes.push_back(std::move(combined));
    return scenes;
}

// Removes from every mesh of the scene the triangles none of whose copies is visible. The
// owners list every copy's (mesh, triangle); a triangle without a copy stays.
std::uint64_t removeUnseenTriangles(Asset& asset, const VisibilityScene& scene, const qvn::UIntVector& visibility)
{
    std::vector<std::vector<std::uint8_t>> seen(asset.meshes.size());
    for (const std::int32_t m : scene.meshes)
        seen[std::size_t(m)].assign(asset.meshes[std::size_t(m)]->positionIndices.size() / 3, 0);
    std::vector<std::vector<std::uint8_t>> copied = seen;
    const std::size_t count = std::min(scene.owners.size(), visibility.size());
    for (std::size_t t = 0; t < count; ++t) {
        const auto [mesh, triangle] = scene.owners[t];
        if (mesh < 0 || std::size_t(mesh) >= seen.size() || triangle < 0 ||
            std::size_t(triangle) >= seen[std::size_t(mesh)].size())
            continue;
        copied[std::size_t(mesh)][std::size_t(triangle)] = 1;
        if (visibility[t] != 0)
            seen[std::size_t(mesh)][std::size_t(triangle)] = 1;
    }
    std::uint64_t removed = 0;
    for (const std::int32_t m : scene.meshes) {
        qvn::UIntVector keep;
        const auto& meshSeen = seen[std::size_t(m)];
        const auto& meshCopied = copied[std::size_t(m)];
        for (std::size_t t = 0; t < meshSeen.size(); ++t)
            keep.pushBack(meshSeen[t] != 0 || meshCopied[t] == 0 ? 1u : 0u);
        removed += asset.meshes[std::size_t(m)]->removeTriangles(keep);
    }
    return removed;
}

} // namespace

qvn::VisibilityParams visibilityParamsFor(const OcclusionParams& occlusion)
{
    qvn::VisibilityParams params;
    switch (occlusion.quality) {
    case 0:
        params.azimuthSteps = 16;
        params.elevationSteps = 8;
        break;
    case 2:
        params.azimuthSteps = 96;
        params.elevationSteps = 48;
        break;
    case 3:
        params.azimuthSteps = 360;
        params.elevationSteps = 180;
        break;
    default:
        params.azimuthSteps = 32;
        params.elevationSteps = 16;
        break;
    }
    params.imageWidth = 1024;
    params.imageHeight = 1024;
    params.diffusion = occlusion.conservativeDiffusion;
    params.useViews = true;
    return params;
}

qvn::Result removeInvisibleTrianglesWith(Asset& asset, const CompactSettings& settings, qvn::Metrics& metrics,
                                         ProgressListener* listener, const VisibilityFunction& visibility)
{
    const OcclusionParams& occlusion = settings.occlusionCulling;
    if (!occlusion.enabled)
        return {};
    if (!asset.animations.empty()) {
        warningStream(2) << "Skipping removal of invisible geometry since the asset contains animations." << std::endl;
        return {};
    }
    const qvn::VisibilityParams params = visibilityParamsFor(occlusion);
    std::vector<VisibilityScene> scenes = plannedScenes(asset, occlusion);

    SceneReleaser releaser;
    std::uint64_t total = 0;
    for (std::size_t n = 0; n < scenes.size(); ++n) {
        VisibilityScene& scene = scenes[n];
        scene.handle = collectWorldTriangles(asset, scene.meshes, &scene.owners, nullptr, true);
        releaser.hold(scene.handle);

        const std::string label = "Computing triangle visibility for mesh " + std::to_string(n + 1) + "/" +
                                  std::to_string(scenes.size()) + ".";
        infoStream(3) << label << std::endl;
        if (listener)
            listener->begin(0.0, 100.0, label);
        ProgressBarUpdateFunc progress(listener);
        qvn::UIntVector result;
        const qvn::Result computed = visibility(scene.handle, params, result, listener ? &progress : nullptr);
        if (listener)
            listener->finish();
        // A failed computation is not reported and removes nothing.
        const std::uint64_t removed = computed.ok() ? removeUnseenTriangles(asset, scene, result) : 0;
        total += removed;
        if (!occlusion.perMesh)
            infoStream(3) << "Removed " << removed << " invisible triangles from all opaque meshes combined."
                          << std::endl;
    }
    infoStream(3) << "Removed " << total << " triangles from all meshes combined." << std::endl;
    metrics.setInteger("removedTriangles", total);
    return {};
}

qvn::Result removeInvisibleTriangles(Asset& asset, const CompactSettings& settings, qvn::Metrics& metrics,
                                     ProgressListener* listener)
{
    return removeInvisibleTrianglesWith(asset, settings, metrics, listener,
                                        [](std::uint32_t handle, const qvn::VisibilityParams& params,
                                           qvn::UIntVector& result, qvn::CommonProgressUpdate* progress) {
                                            return qvn::computeTriangleVisibility(handle, params, result, progress);
                                        });
}

} // namespace qvnx::ops
