#include "pipeline/AttributeTransfer.h"

#include "asset/Asset.h"
#include "asset/Mesh.h"
#include "pipeline/CompactSteps.h"

#include <nanoflann.hpp>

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

// Four joints and weights of one target vertex from the source vertex's influences: equal
// joints summed, ascending by joint, weights normalised, padded with {0, 0}.
void appendInfluences(const Mesh& source, std::uint32_t vertex, std::vector<std::uint32_t>& joints,
                      std::vector<double>& weights)
{
    std::map<std::uint32_t, double> accumulated;
    const std::size_t first = 4 * std::size_t(vertex);
    if (first + 4 <= source.joints.size() && first + 4 <= source.weights.size()) {
        for (std::size_t k = first; k < first + 4; ++k) {
            const double weight = source.weights[k];
            if (weight > 0.0 && std::isfinite(weight))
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

void transferInfluences(const Asset& source, const NearestVertexSearch& search, Mesh& target)
{
    const std::vector<NearestVertex> hits = nearestVertices(search, target);
    std::vector<std::uint32_t>& joints = target.joints.vector();
    std::vector<double>& weights = target.weights.vector();
    joints.reserve(4 * hits.size());
    weights.reserve(4 * hits.size());
    for (const NearestVertex& hit : hits) {
        if (hit.mesh < 0) {
            joints.insert(joints.end(), 4, 0u);
            weights.insert(weights.end(), 4, 0.0);
            continue;
        }
        appendInfluences(*source.meshes[std::size_t(hit.mesh)], hit.vertex, joints, weights);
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

void NearestVertexSearch::addMesh(std::int32_t meshIndex, const Mesh& mesh)
{
    auto tree = std::make_unique<Tree>();
    tree->mesh = meshIndex;
    PositionSource& source = tree->source;
    const std::size_t count = vertexCount(mesh);
    const double* positions = count > 0 ? mesh.positions->vector().data() : nullptr;
    std::size_t finite = 0;
    for (std::size_t v = 0; v < count; ++v)
        finite += isFinitePoint(positions + 3 * v) ? 1 : 0;
    if (finite == 0)
        return; // nothing any query could find
    source.points = positions;
    source.count = finite;
    if (finite != count) {
        source.packed.reserve(3 * finite);
        source.vertexOf.reserve(finite);
        for (std::size_t v = 0; v < count; ++v) {
            if (!isFinitePoint(positions + 3 * v))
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

    // Meshes merged or split on the way: every target mesh searches all skinned meshes.
    if (source.meshes.size() != target.meshes.size()) {
        NearestVertexSearch search;
        for (const std::int32_t m : skinned)
            search.addMesh(m, *source.meshes[std::size_t(m)]);
        for (const auto& mesh : target.meshes) {
            if (!mesh)
                continue;
            mesh->joints.clear();
            mesh->weights.clear();
            transferInfluences(source, search, *mesh);
        }
        return;
    }
    for (std::size_t m = 0; m < target.meshes.size(); ++m) {
        Mesh* mesh = target.meshes[m].get();
        if (!mesh)
            continue;
        mesh->joints.clear();
        mesh->weights.clear();
        const Mesh* counterpart = source.meshes[m].get();
        if (!counterpart || counterpart->joints.empty())
            continue;
        NearestVertexSearch search;
        search.addMesh(std::int32_t(m), *counterpart);
        transferInfluences(source, search, *mesh);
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
