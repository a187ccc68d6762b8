/*
 * Removes the connected pieces of an asset's meshes whose largest box side, scaled by the mesh's
 * instance scale, lies below a threshold. The step first cleans the meshes and turns a percentage
 * into a fraction, then removal runs mesh by mesh: triangles are grouped into components, each
 * component gets a box, and a keep flag per triangle is handed to the mesh. Component ids tie
 * these stages together, as they index both the boxes and the list of small components. The
 * cleaning has to come first, because components are found through shared vertex indices.
 */
#include "pipeline/SmallFeatures.h"

#include "asset/Adjacency.h"
#include "asset/Asset.h"
#include "asset/Measurements.h"
#include "core/Log.h"
#include "pipeline/CompactSteps.h"

#include <algorithm>
#include <deque>
#include <limits>
#include <vector>

namespace qvnx::ops {

namespace {

// Per component, the box of its triangles' corners, as min x, y, z then max x, y, z.
using ComponentBox = std::array<double, 6>;

// Expects ids below componentCount and position indices already checked by
// findConnectedComponents, since it reads both without a test of its own.
std::vector<ComponentBox> componentBoxes(const Mesh& mesh, const qvn::UIntVector& componentIds,
                                         std::uint32_t componentCount)
{
    constexpr double kMax = std::numeric_limits<double>::max();
    // Inverted boxes let the first corner set both ends. Each component has at least one triangle,
    // so none stays inverted.
    std::vector<ComponentBox> boxes(componentCount, ComponentBox{kMax, kMax, kMax, -kMax, -kMax, -kMax});
    const std::vector<double>& positions = mesh.positions->vector();
    const std::vector<std::uint32_t>& indices = mesh.positionIndices.vector();
    // Corners past the last whole triangle belong to no component.
    for (std::size_t corner = 0; corner < 3 * componentIds.size(); ++corner) {
        ComponentBox& box = boxes[componentIds[corner / 3]];
        const double* p = positions.data() + 3 * std::size_t(indices[corner]);
        for (std::size_t d = 0; d < 3; ++d) {
            box[d] = std::min(box[d], p[d]);
            box[d + 3] = std::max(box[d + 3], p[d]);
        }
    }
    return boxes;
}

double largestSide(const ComponentBox& box) { return std::max({box[3] - box[0], box[4] - box[1], box[5] - box[2]}); }

} // namespace

// Numbers the components from 0 in the order of their first triangle and writes one id per whole
// triangle; one or two leftover indices are ignored. On failure the outputs are left untouched.
qvn::Result findConnectedComponents(const qvn::UIntVector& positionIndices, const qvn::DoubleVector& positions,
                                    qvn::UIntVector& componentIds, std::uint32_t& componentCount)
{
    const std::size_t vertexCount = positions.size() / 3;
    const std::size_t triangleCount = positionIndices.size() / 3;
    const std::vector<std::uint32_t>& indices = positionIndices.vector();
    // Checked before the adjacency is built, which works on these indices and the vertex count.
    if (std::any_of(indices.begin(), indices.begin() + std::ptrdiff_t(3 * triangleCount),
                    [vertexCount](std::uint32_t index) { return index >= vertexCount; }))
        return qvn::Result::failure("A position index names no position.");

    std::vector<std::uint32_t> triangleIndices(indices.begin(), indices.begin() + std::ptrdiff_t(3 * triangleCount));
    std::vector<std::uint32_t> cornerNext;
    qvn::computeCornerAdjacency(triangleIndices, vertexCount, cornerNext);

    std::vector<std::uint32_t>& ids = componentIds.vector();
    ids.assign(triangleCount, 0);
    std::vector<bool> visited(triangleCount, false);
    componentCount = 0;
    std::deque<std::uint32_t> queue;
    for (std::size_t start = 0; start < triangleCount; ++start) {
        if (visited[start])
            continue;
        // A breadth-first walk with its own queue, so a large component does not deepen the call
        // stack.
        queue.push_back(std::uint32_t(start));
        while (!queue.empty()) {
            const std::uint32_t triangle = queue.front();
            queue.pop_front();
            // A triangle can be queued by several neighbours before its turn comes, so it is
            // tested again here.
            if (visited[triangle])
                continue;
            visited[triangle] = true;
            ids[triangle] = componentCount;
            for (std::uint32_t corner = 3 * triangle; corner < 3 * triangle + 3; ++corner) {
                // The entry is a corner of an adjacent triangle; dividing by 3 gives the triangle,
                // so corner 7 belongs to triangle 2.
                const std::uint32_t next = cornerNext[corner];
                if (next != qvn::kNoIndex && !visited[next / 3])
                    queue.push_back(next / 3);
            }
        }
        ++componentCount;
    }
    return {};
}

// For a percentage the threshold must already be a fraction: 0.01 with an asset extent of 200
// makes pieces below 2 small. The removed count is added to the caller's value, not reset.
qvn::Result removeSmallFeatures(Asset& asset, double threshold, bool isPercentage, std::uint64_t& removedTriangles)
{
    BoundingBox worldBox;
    asset.computeBoundingBox(worldBox);
    const double assetExtent = worldBox.maxExtent();
    std::vector<double> instanceScales;
    asset.getMeshInstanceScales(instanceScales);

    std::uint64_t features = 0;
    std::uint64_t smallFeatures = 0;
    for (std::size_t m = 0; m < asset.meshes.size(); ++m) {
        Mesh* mesh = asset.meshes[m].get();
        if (!mesh || !mesh->positions)
            continue;
        qvn::UIntVector componentIds;
        std::uint32_t componentCount = 0;
        // A mesh whose indices fail the check is left as it is and the others are still handled.
        if (!findConnectedComponents(mesh->positionIndices, *mesh->positions, componentIds, componentCount).ok())
            continue;
        const std::vector<ComponentBox> boxes = componentBoxes(*mesh, componentIds, componentCount);
        // A mesh beyond the list of scales gets scale 0, so its pieces have size 0.
        const double scale = m < instanceScales.size() ? instanceScales[m] : 0.0;
        std::vector<bool> small(componentCount, false);
        for (std::uint32_t c = 0; c < componentCount; ++c) {
            const double size = largestSide(boxes[c]) * scale;
            // A ratio that is not a number (an asset without extent) makes nothing small.
            small[c] = isPercentage ? threshold > size / assetExtent : threshold > size;
            smallFeatures += small[c] ? 1 : 0;
        }
        features += componentCount;

        qvn::UIntVector keep;
        keep.vector().reserve(componentIds.size());
        for (const std::uint32_t id : componentIds.vector())
            keep.pushBack(small[id] ? 0u : 1u);
        // The flags follow triangle order, with 1 for keep.
        removedTriangles += mesh->removeTriangles(keep);
    }
    infoStream(3) << "Found " << features << " features, " << smallFeatures << " of which are considered small."
                  << std::endl;
    infoStream(3) << "Removed " << removedTriangles << " triangles." << std::endl;
    return {};
}

bool removeSmallFeaturesStep(const CompactSettings& settings, Asset& asset, bool& meshesCleaned, qvn::Metrics&,
                             ProgressListener*)
{
    const SmallFeatureParams& culling = settings.smallFeatureCulling;
    if (!culling.enabled || !culling.sizeThreshold.enabled)
        return false;
    const bool isPercentage = !culling.sizeThreshold.isAbsolute;
    double threshold = isPercentage ? culling.sizeThreshold.percentage : culling.sizeThreshold.absoluteValue;
    // Written as a negation so that a threshold that is not a number is refused along with zero
    // and negative ones.
    if (!(threshold > 0.0))
        return false;
    infoStream(3) << "Removing small features with threshold of " << threshold << (isPercentage ? "%" : "") << "."
                  << std::endl;

    // Split vertices along a seam are merged first so that such pieces count as one.
    for (const auto& mesh : asset.meshes) {
        if (!mesh)
            continue;
        mesh->mergeDuplicateVertices();
        mesh->removeDegenerateTriangles();
        mesh->removeUnusedVertices();
    }
    // Set even if no feature is removed later, because the meshes have already been changed.
    meshesCleaned = true;

    // Done after the log line, which shows the percentage as configured.
    if (isPercentage)
        threshold *= 0.01;
    std::uint64_t removed = 0;
    (void)removeSmallFeatures(asset, threshold, isPercentage, removed);
    return true;
}

} // namespace qvnx::ops
