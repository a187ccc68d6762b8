#include "pipeline/AttributeTransfer.h"

#include "asset/Asset.h"
#include "asset/Mesh.h"
#include "pipeline/CompactSteps.h"

#include <nanoflann.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <map>

namespace qvnx::ops {

namespace {

// A mesh's finite positions as the KD tree reads them: tree point i is vertex vertexOf[i]
// (an empty map: vertex i). A mesh with positions that are not finite gets a packed copy of
// the others, so that the tree's build reads its points without an indirection.
struct PositionSource {
    const double* points = nullptr;
    std::size_t count = 0;
    std::vector<double> packed;
    std::vector<std::uint32_t> vertexOf;

    std::uint32_t vertex(std::uint32_t index) const { return vertexOf.empty() ? index : vertexOf[index]; }
    std::size_t kdtree_get_point_count() const { return count; }
    double kdtree_get_pt(std::uint32_t index, std::size_t d) const { return points[3 * std::size_t(index) + d]; }
    template <class Box>
    bool kdtree_get_bbox(Box&) const
    {
        return false;
    }
};

using KdTree =
    nanoflann::KDTreeSingleIndexAdaptor<nanoflann::L2_Simple_Adaptor<double, PositionSource, double, std::uint32_t>,
                                        PositionSource, 3, std::uint32_t>;

// A one-point result set that keeps the lowest tree index among equally near points. The
// search only offers points strictly nearer than worstDist, so worstDist reports the next
// double above the best distance to let ties through.
class LowestIndexNearest {
public:
    std::size_t size() const { return found_ ? 1 : 0; }
    bool full() const { return found_; }
    bool addPoint(double distance, std::uint32_t index)
    {
        if (!found_ || distance < distance_ || (distance == distance_ && index < index_)) {
            distance_ = distance;
            index_ = index;
            found_ = true;
        }
        return true;
    }
    double worstDist() const
    {
        return found_ ? std::nextafter(distance_, std::numeric_limits<double>::infinity())
                      : std::numeric_limits<double>::max();
    }
    std::uint32_t index() const { return index_; }
    double distance() const { return distance_; }

private:
    bool found_ = false;
    double distance_ = 0.0;
    std::uint32_t index_ = 0;
};

bool isFinitePoint(const double* p) { return std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]); }

std::size_t vertexCount(const Mesh& mesh) { return mesh.positions ? mesh.positions->size() / 3 : 0; }

// The skin a mesh is drawn with: that of the first skinned node (pre-order) instancing it,
// the number of its joints, and the joint that node follows (itself or its nearest ancestor
// among the joints, else joint 0).
struct MeshSkin {
    std::int32_t skin = -1;
    std::size_t jointCount = 0;
    std::uint32_t followedJoint = 0;
};

std::vector<MeshSkin> skinsOfMeshes(const Asset& asset)
{
    std::vector<MeshSkin> out(asset.meshes.size());
    std::vector<bool> seen(asset.meshes.size(), false);
    // Explicit stack of (node, depth) and the ids on the path to the node, so that deep trees
    // cannot exhaust the call stack.
    std::vector<std::pair<const Node*, std::size_t>> stack{{&asset.rootNode, 0}};
    std::vector<std::int32_t> path;
    while (!stack.empty()) {
        const auto [node, depth] = stack.back();
        stack.pop_back();
        path.resize(depth);
        path.push_back(node->id);
        const bool skinned =
            node->skin >= 0 && std::size_t(node->skin) < asset.skins.size() && asset.skins[std::size_t(node->skin)];
        if (skinned && node->mesh >= 0 && std::size_t(node->mesh) < out.size() && !seen[std::size_t(node->mesh)]) {
            seen[std::size_t(node->mesh)] = true;
            const Skin& skin = *asset.skins[std::size_t(node->skin)];
            MeshSkin& entry = out[std::size_t(node->mesh)];
            entry.skin = node->skin;
            entry.jointCount = skin.joints.size();
            for (auto up = path.rbegin(); up != path.rend(); ++up) {
                const auto joint = std::find(skin.joints.begin(), skin.joints.end(), *up);
                if (joint != skin.joints.end()) {
                    entry.followedJoint = std::uint32_t(joint - skin.joints.begin());
                    break;
                }
            }
        }
        for (auto child = node->children.rbegin(); child != node->children.rend(); ++child)
            stack.push_back({&*child, depth + 1});
    }
    return out;
}

// Whether the influence names a joint of a skin with jointCount joints (0: of any skin) with
// a weight that counts.
bool isUsableInfluence(std::uint32_t joint, double weight, std::size_t jointCount)
{
    return weight > 0.0 && std::isfinite(weight) && (jointCount == 0 || joint < jointCount);
}

// Per vertex of a skinned source mesh: whether one of its influences is usable, so that the
// search never hands a target vertex weights that sum to nothing.
std::vector<bool> weightedVertices(const Mesh& mesh, std::size_t jointCount)
{
    const std::size_t count = std::min(vertexCount(mesh), std::min(mesh.joints.size(), mesh.weights.size()) / 4);
    std::vector<bool> usable(count, false);
    for (std::size_t v = 0; v < count; ++v)
        for (std::size_t k = 4 * v; k < 4 * v + 4 && !usable[v]; ++k)
            usable[v] = isUsableInfluence(mesh.joints[k], mesh.weights[k], jointCount);
    return usable;
}

// Four joints and weights of one target vertex from the source vertex's usable influences:
// equal joints summed, ascending by joint, weights normalised, padded with {0, 0}.
void appendInfluences(const Mesh& source, std::uint32_t vertex, std::size_t jointCount,
                      std::vector<std::uint32_t>& joints, std::vector<double>& weights)
{
    std::map<std::uint32_t, double> accumulated;
    const std::size_t first = 4 * std::size_t(vertex);
    if (first + 4 <= source.joints.size() && first + 4 <= source.weights.size()) {
        for (std::size_t k = first; k < first + 4; ++k) {
            const double weight = source.weights[k];
            if (isUsableInfluence(source.joints[k], weight, jointCount))
                accumulated[source.joints[k]] += weight;
        }
    }
    double sum = 0.0;
    for (const auto& entry : accumulated)
        sum += entry.second;
    std::size_t written = 0;
    for (const auto& [joint, weight] : accumulated) {
        joints.push_back(joint);
        weights.push_back(weight / sum);
        ++written;
    }
    for (; written < 4; ++written) {
        joints.push_back(0);
        weights.push_back(0.0);
    }
}

// The nearest source vertex of every target vertex (mesh -1 where there is none). The
// queries are independent, so they run in parallel without changing the result.
std::vector<NearestVertex> nearestVertices(const NearestVertexSearch& search, const Mesh& target)
{
    const std::size_t count = vertexCount(target);
    std::vector<NearestVertex> hits(count);
    const double* positions = count > 0 ? target.positions->vector().data() : nullptr;
#pragma omp parallel for schedule(static, 1024) if (count > 4096)
    for (std::ptrdiff_t v = 0; v < std::ptrdiff_t(count); ++v)
        if (!search.nearest(positions + 3 * v, hits[std::size_t(v)]))
            hits[std::size_t(v)].mesh = -1;
    return hits;
}

// A skinned mesh's joints and weights from the nearest weighted source vertex. A vertex that
// finds none gets its full weight on the joint the mesh follows.
void transferInfluences(const Asset& source, const NearestVertexSearch& search, const MeshSkin& skin, Mesh& target)
{
    const std::vector<NearestVertex> hits = nearestVertices(search, target);
    std::vector<std::uint32_t>& joints = target.joints.vector();
    std::vector<double>& weights = target.weights.vector();
    joints.reserve(4 * hits.size());
    weights.reserve(4 * hits.size());
    for (const NearestVertex& hit : hits) {
        if (hit.mesh < 0) {
            joints.insert(joints.end(), {skin.followedJoint, 0u, 0u, 0u});
            weights.insert(weights.end(), {1.0, 0.0, 0.0, 0.0});
            continue;
        }
        appendInfluences(*source.meshes[std::size_t(hit.mesh)], hit.vertex, skin.jointCount, joints, weights);
    }
}

// Copies three deltas of the source vertex into the target vertex when both lie inside
// their buffers.
void copyDelta(const qvn::DoubleVector& from, std::uint32_t sourceVertex, qvn::DoubleVector& to, std::size_t vertex)
{
    const std::size_t s = 3 * std::size_t(sourceVertex);
    const std::size_t d = 3 * vertex;
    if (s + 3 > from.size() || d + 3 > to.size())
        return;
    for (std::size_t k = 0; k < 3; ++k)
        to[d + k] = from[s + k];
}

void transferMeshMorphTargets(const Mesh& source, Mesh& target)
{
    const std::size_t n = source.morphTargets.size();
    const std::size_t count = vertexCount(target);
    target.morphTargets.resize(n);
    for (std::size_t k = 0; k < n; ++k) {
        const MorphTarget& from = source.morphTargets[k];
        MorphTarget& to = target.morphTargets[k];
        to.positionDeltas.vector().resize(3 * count, 0.0);
        if (!from.normalDeltas.empty())
            to.normalDeltas.vector().resize(3 * count, 0.0);
        if (!from.tangentDeltas.empty())
            to.tangentDeltas.vector().resize(3 * count, 0.0);
    }
    // A source without vertices has nothing to copy from: the zero deltas stay.
    if (vertexCount(source) == 0)
        return;
    NearestVertexSearch search;
    search.addMesh(0, source);
    const std::vector<NearestVertex> hits = nearestVertices(search, target);
    for (std::size_t d = 0; d < hits.size(); ++d) {
        if (hits[d].mesh < 0)
            continue;
        for (std::size_t k = 0; k < n; ++k) {
            const MorphTarget& from = source.morphTargets[k];
            MorphTarget& to = target.morphTargets[k];
            copyDelta(from.positionDeltas, hits[d].vertex, to.positionDeltas, d);
            if (!from.normalDeltas.empty())
                copyDelta(from.normalDeltas, hits[d].vertex, to.normalDeltas, d);
            if (!from.tangentDeltas.empty())
                copyDelta(from.tangentDeltas, hits[d].vertex, to.tangentDeltas, d);
        }
    }
}

} // namespace

struct NearestVertexSearch::Tree {
    std::int32_t mesh = -1;
    PositionSource source;
    std::unique_ptr<KdTree> index;
};

NearestVertexSearch::NearestVertexSearch() = default;
NearestVertexSearch::~NearestVertexSearch() = default;

void NearestVertexSearch::addMesh(std::int32_t meshIndex, const Mesh& mesh, const std::vector<bool>* usable)
{
    auto tree = std::make_unique<Tree>();
    tree->mesh = meshIndex;
    PositionSource& source = tree->source;
    const std::size_t count = vertexCount(mesh);
    const double* positions = count > 0 ? mesh.positions->vector().data() : nullptr;
    const auto findable = [&](std::size_t v) {
        return isFinitePoint(positions + 3 * v) && (!usable || (v < usable->size() && (*usable)[v]));
    };
    std::size_t finite = 0;
    for (std::size_t v = 0; v < count; ++v)
        finite += findable(v) ? 1 : 0;
    if (finite == 0)
        return; // nothing any query could find
    source.points = positions;
    source.count = finite;
    if (finite != count) {
        source.packed.reserve(3 * finite);
        source.vertexOf.reserve(finite);
        for (std::size_t v = 0; v < count; ++v) {
            if (!findable(v))
                continue;
            source.packed.insert(source.packed.end(), positions + 3 * v, positions + 3 * v + 3);
            source.vertexOf.push_back(std::uint32_t(v));
        }
        source.points = source.packed.data();
    }
    tree->index = std::make_unique<KdTree>(3, source, nanoflann::KDTreeSingleIndexAdaptorParams(10));
    trees_.push_back(std::move(tree));
}

bool NearestVertexSearch::nearest(const double point[3], NearestVertex& out) const
{
    if (!isFinitePoint(point))
        return false;
    bool found = false;
    for (const auto& tree : trees_) {
        LowestIndexNearest result;
        tree->index->findNeighbors(result, point, nanoflann::SearchParams());
        if (!result.full())
            continue;
        // Trees are in ascending mesh order: an equal distance keeps the earlier mesh.
        if (!found || result.distance() < out.squaredDistance) {
            out = {tree->mesh, tree->source.vertex(result.index()), result.distance()};
            found = true;
        }
    }
    return found;
}

void transferSkinWeights(const Asset& source, Asset& target)
{
    std::vector<std::int32_t> skinned;
    for (std::size_t m = 0; m < source.meshes.size(); ++m)
        if (source.meshes[m] && !source.meshes[m]->joints.empty())
            skinned.push_back(std::int32_t(m));
    if (source.skins.empty() || skinned.empty())
        return;

    // Only a mesh that a skinned node draws carries joints and weights, and only joints of
    // that node's skin: a mesh with skinning data but no skin, or with joint numbers past the
    // end of its skin, is a file that readers refuse.
    const std::vector<MeshSkin> sourceSkins = skinsOfMeshes(source);
    const std::vector<MeshSkin> targetSkins = skinsOfMeshes(target);
    const bool sameMeshes = source.meshes.size() == target.meshes.size();
    // Meshes merged or split on the way: a target mesh searches the skinned source meshes of
    // its own skin, or every skinned source mesh when none is drawn with it.
    std::map<std::int32_t, NearestVertexSearch> searches;
    const auto searchForSkin = [&](const MeshSkin& skin) -> const NearestVertexSearch& {
        auto [entry, added] = searches.try_emplace(skin.skin);
        if (!added)
            return entry->second;
        std::vector<std::int32_t> ofSkin;
        for (const std::int32_t m : skinned)
            if (sourceSkins[std::size_t(m)].skin == skin.skin)
                ofSkin.push_back(m);
        for (const std::int32_t m : ofSkin.empty() ? skinned : ofSkin) {
            const Mesh& mesh = *source.meshes[std::size_t(m)];
            const std::vector<bool> usable = weightedVertices(mesh, skin.jointCount);
            entry->second.addMesh(m, mesh, &usable);
        }
        return entry->second;
    };
    for (std::size_t m = 0; m < target.meshes.size(); ++m) {
        Mesh* mesh = target.meshes[m].get();
        if (!mesh)
            continue;
        mesh->joints.clear();
        mesh->weights.clear();
        const MeshSkin& skin = targetSkins[m];
        if (skin.skin < 0)
            continue;
        if (!sameMeshes) {
            transferInfluences(source, searchForSkin(skin), skin, *mesh);
            continue;
        }
        const Mesh* counterpart = source.meshes[m].get();
        if (!counterpart || counterpart->joints.empty())
            continue;
        NearestVertexSearch search;
        const std::vector<bool> usable = weightedVertices(*counterpart, skin.jointCount);
        search.addMesh(std::int32_t(m), *counterpart, &usable);
        transferInfluences(source, search, skin, *mesh);
    }
}

void transferMorphTargets(const Asset& source, Asset& target)
{
    if (source.meshes.size() != target.meshes.size())
        return;
    for (std::size_t m = 0; m < source.meshes.size(); ++m) {
        const Mesh* from = source.meshes[m].get();
        Mesh* to = target.meshes[m].get();
        if (from && to && !from->morphTargets.empty())
            transferMeshMorphTargets(*from, *to);
    }
}

} // namespace qvnx::ops
