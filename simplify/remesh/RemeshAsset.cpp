/*
 * Rebuilds the surface of each mesh in an asset by casting it into an octree and taking new
 * triangles from the cells. The asset-level step scales a mesh to its instance size, loads it into
 * a ray-casting scene of its own and passes that scene's handle to the octree step, then divides
 * the scale out again. Results collect in a separate list and replace the asset's meshes only once
 * all have succeeded. Small guard objects close the scene, the progress range and the timing on
 * early returns too.
 */
#include "simplify/remesh/RemeshAsset.h"

#include "asset/Asset.h"
#include "compact_params/CompactSettings.h"
#include "core/Log.h"
#include "core/Metrics.h"
#include "core/Progress.h"
#include "raytrace/EmbreeScenes.h"
#include "simplify/remesh/detail/RemeshOctree.h"

#include <chrono>
#include <cmath>
#include <memory>
#include <span>

namespace qvn {

namespace {

constexpr double kMaxFlipAngle = 160.0;

} // namespace

Result remeshScene(const OctreeRemeshParams& params, double assetExtent, std::uint32_t sceneHandle,
                   DoubleVector& positions, UIntVector& indices, CommonProgressUpdate* progress)
{
    // The octree keeps only a raw pointer to this record, so the shared pointer must outlive it.
    const std::shared_ptr<raytrace::EmbreeData> scene = raytrace::committedEmbreeScene(sceneHandle);
    if (!scene)
        return Result(Result::kInvalidInput);
    RemeshOctree octree;
    octree.maxDepth = std::int32_t(params.depth);
    octree.isVoxelization = params.isVoxelization;
    octree.meshOffset = params.meshOffset;
    octree.maxFlipAngle = kMaxFlipAngle;
    // Fails for a scene without triangles, with a zero or non-finite extent, or with no empty cell
    // to start the exterior fill from. The output vectors are still untouched at that point.
    if (!octree.build(assetExtent, scene.get()))
        return Result::failure("Failed to create octree.");
    qvnx::progressHeartbeat();
    octree.remesh(positions, indices, progress);
    return {};
}

} // namespace qvn

namespace qvnx::ops {

namespace {

constexpr std::int64_t kVoxelizationDepth = 10;
constexpr std::int64_t kShrinkwrapDepth = 7;
constexpr double kVoxelizationCellFactor = 2.25;
constexpr std::int32_t kVoxelizationMethod = 0;

using Clock = std::chrono::steady_clock;

// Releases a ray-casting scene when the remeshing of its mesh ends, however it ends.
class SceneRelease {
public:
    explicit SceneRelease(std::uint32_t handle) : handle_(handle) {}
    ~SceneRelease() { qvn::raytrace::releaseEmbreeScene(handle_); }
    SceneRelease(const SceneRelease&) = delete;
    SceneRelease& operator=(const SceneRelease&) = delete;

private:
    std::uint32_t handle_;
};

// Writes the "remesh" node with the time since start under the caller's node, however the
// step ends.
class RemeshMetrics {
public:
    explicit RemeshMetrics(qvn::Metrics& parent) : parent_(parent), start_(Clock::now()) {}
    ~RemeshMetrics()
    {
        qvn::Metrics node = qvn::Metrics::create();
        node.setType("remesh");
        const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start_);
        node.setReal("t", double(elapsed.count()) / 1e9);
        parent_.addChild(node);
    }
    RemeshMetrics(const RemeshMetrics&) = delete;
    RemeshMetrics& operator=(const RemeshMetrics&) = delete;

private:
    qvn::Metrics& parent_;
    Clock::time_point start_;
};

// Starts the listener's range and finishes it on every return.
class ListenerRange {
public:
    explicit ListenerRange(ProgressListener* listener) : listener_(listener)
    {
        if (listener_ != nullptr)
            listener_->begin(0.0, 100.0, "Remeshing");
    }
    ~ListenerRange()
    {
        if (listener_ != nullptr)
            listener_->finish();
    }
    ListenerRange(const ListenerRange&) = delete;
    ListenerRange& operator=(const ListenerRange&) = delete;

private:
    ProgressListener* listener_;
};

// A positive resolution replaces the method's default depth. It counts halvings, not cells: going
// from 8 to 9 halves the cell side.
qvn::OctreeRemeshParams octreeParams(const RemeshParams& remeshing)
{
    qvn::OctreeRemeshParams params;
    params.isVoxelization = remeshing.method == kVoxelizationMethod;
    params.depth = params.isVoxelization ? kVoxelizationDepth : kShrinkwrapDepth;
    if (remeshing.resolution > 0)
        params.depth = remeshing.resolution;
    params.meshOffset = remeshing.meshOffset;
    return params;
}

// The world-space side of the octree's cells for a mesh of the asset.
double cellSize(const qvn::OctreeRemeshParams& params, double assetExtent)
{
    // Uses the depth before the octree's own reduction, which keeps leaves equal across mesh
    // sizes: at depth 10 a mesh of extent 100 in an asset of 100 has leaves of 200/1024, and one
    // of extent 25 drops to depth 8 with leaves of 50/256, the same 0.195. For voxelization this
    // returns 100/1024 * 2.25, about 0.22.
    const double cells = std::pow(2.0, double(params.depth));
    return assetExtent / cells * (params.isVoxelization ? kVoxelizationCellFactor : 1.0);
}

// The mesh's positions scaled to its instance size; the mesh itself is not changed.
qvn::DoubleVector scaledPositions(const Mesh& mesh, double scale)
{
    qvn::DoubleVector positions;
    if (mesh.positions)
        positions = *mesh.positions;
    if (scale != 1.0)
        for (double& x : positions)
            x *= scale;
    return positions;
}

} // namespace

bool remeshAsset(Asset& asset, const CompactSettings& settings, std::vector<double>& cellSizes, qvn::Metrics& metrics,
                 ProgressListener* listener)
{
    // Declared first and so destroyed last: the time also covers the material step at the end.
    const RemeshMetrics metricsNode(metrics);
    qvn::logInfo(3) << "Remeshing asset." << std::endl;
    std::vector<std::shared_ptr<Mesh>> remeshed;
    {
        const ListenerRange range(listener);
        ProgressBarUpdateFunc forward(listener);
        qvn::CommonProgressUpdate* progress = listener != nullptr ? &forward : nullptr;

        BoundingBox box;
        asset.computeBoundingBox(box);
        const double extent = box.maxExtent();
        std::vector<double> scales;
        asset.getMeshInstanceScales(scales);
        const qvn::OctreeRemeshParams params = octreeParams(settings.remeshing);

        const std::size_t count = asset.meshes.size();
        for (std::size_t i = 0; i < count; ++i) {
            if (listener != nullptr)
                listener->beginStage(std::uint32_t(i), std::uint32_t(count), "Remeshing");
            const Mesh& mesh = *asset.meshes[i];
            // A mesh without a listed scale gets 0, which collapses it to a point. The octree
            // rejects a zero extent, so the division by scale below is not reached.
            const double scale = i < scales.size() ? scales[i] : 0.0;
            const std::uint32_t handle = qvn::raytrace::createEmbreeScene();
            const SceneRelease release(handle);
            const qvn::DoubleVector positions = scaledPositions(mesh, scale);
            qvnx::progressHeartbeat();
            qvn::raytrace::buildEmbreeSceneFromArrays(
                std::span<const std::uint32_t>(mesh.positionIndices.data(), mesh.positionIndices.size()),
                std::span<const double>(positions.data(), positions.size()), handle);
            qvnx::progressHeartbeat();

            // Appended before the attempt, so a failure on the third mesh leaves three new
            // entries.
            cellSizes.push_back(cellSize(params, extent));
            auto result = std::make_shared<Mesh>();
            result->positions = std::make_shared<qvn::DoubleVector>();
            const qvn::Result status =
                qvn::remeshScene(params, extent, handle, *result->positions, result->positionIndices, progress);
            if (!status.ok()) {
                qvn::logWarning(1) << "Remeshing failed: " << status.messageText() << std::endl;
                return false;
            }
            // Back to the mesh's own units, since its instances still apply their scale.
            if (scale != 1.0)
                for (double& x : *result->positions)
                    x /= scale;
            remeshed.push_back(std::move(result));
        }
    }

    // Read before the meshes are replaced. New triangles have no counterpart among the old ones,
    // so a mesh with per-triangle materials is marked -1.
    std::vector<std::int32_t> materials;
    for (const std::shared_ptr<Mesh>& mesh : asset.meshes)
        materials.push_back(mesh->triangleMaterials.empty() ? mesh->materialIndex : -1);
    asset.meshes = std::move(remeshed);
    const std::int32_t defaultGroup = asset.getDefaultMaterialGroupIndex();
    // Relies on both lists keeping the asset's mesh order. An index of 3 stays 3; a negative one
    // becomes the default group.
    for (std::size_t i = 0; i < asset.meshes.size(); ++i)
        asset.meshes[i]->setMaterial(materials[i] >= 0 ? materials[i] : defaultGroup);
    return true;
}

} // namespace qvnx::ops
