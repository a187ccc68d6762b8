#pragma once

// Everything the decimator does before its first collapse, written once for all variants:
// clean-up and merging, connectivity, scaling by the mean edge length, virtual edges between
// close vertices and the initial edge heap.

#include "asset/Adjacency.h"
#include "asset/Welding.h"
#include "core/HugePages.h"
#include "core/Log.h"
#include "core/NotBuilt.h"
#include "core/Progress.h"
#include "core/Result.h"
#include "simplify/detail/DecimationState.h"
#include "simplify/detail/MeshPreparation.h"
#include "simplify/detail/ParameterClamp.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <vector>

namespace qvn {

// The edge list and heap of one run. The edge list is complete before the heap and the
// incident lists take pointers into it and is never resized afterwards.
struct CollapseRun {
    std::vector<CollapseEdge> edges;
    std::vector<HeapEntry> heap;
    // Scratch of the heap purges (a bit per entry).
    std::vector<std::uint8_t> staleFlags;
    RetryQueue retry;
    // The heap is purged of stale entries when it grows beyond this.
    std::uint64_t rebuildLimit = 0;
    // The counts after preparation, for the percentages of the ending.
    std::uint64_t initialVertexCount = 0;
    std::uint64_t initialFaceCount = 0;
};

// Makes lowVertex the smaller end of every edge, sorts by low, then high vertex, real edges
// before virtual ones, and keeps the first edge of each vertex pair (so a virtual edge that
// repeats a real one goes).
void sortAndUniqueEdges(std::vector<CollapseEdge>& edges);

// The list sortAndUniqueEdges gives for `edges` followed by `appended`, made in one new
// array on huge pages: sorted face edges with fresh virtual edges appended are merged
// without growing and copying the face edges first. `appended` is left reordered.
void mergeAppendedEdges(std::vector<CollapseEdge>& edges, std::vector<CollapseEdge>& appended);

// Multiplies every coordinate by the factor (one parallel loop; each coordinate is written
// by one thread, so the result does not depend on the thread count).
void scalePositions(std::vector<double>& positions, double factor);

// The mean Euclidean length of the edges, over the edges of finite length only; 0 when
// there is none.
double meanEdgeLength(const std::vector<double>& positions, const std::vector<CollapseEdge>& edges);

// Copies the prepared mesh into the history's source arrays (arrays that are null are
// left empty there).
void recordSourceMesh(CollapseHistory& history, const PreparationArrays& arrays);

// The mesh clean-up of the set-up. Vertex weights and triangle ids that do not have one
// entry per vertex or face are dropped for the run first (the caller's id array is then
// emptied: the result carries no ids).
template <class V>
void prepareDecimationMesh(DecimationState<V>& state, bool merge)
{
    if (state.vertexWeights != nullptr && state.vertexWeights->size() != state.positions->size() / 3)
        state.vertexWeights = nullptr;
    if (state.triangleIds != nullptr && state.triangleIds->size() != state.indices->size() / 3) {
        state.triangleIds->clear();
        state.triangleIds = nullptr;
        state.hasTriangleIds = false;
    }
    const AttributeArrays attributes = V::attributeArrays(state);
    PreparationArrays arrays;
    arrays.indices = state.indices;
    arrays.positions = state.positions;
    arrays.triangleIds = state.triangleIds;
    arrays.vertexWeights = state.vertexWeights;
    arrays.uvs = attributes.uvs;
    arrays.normals = attributes.normals;
    if (state.meshIndexEnds != nullptr && state.meshPositionEnds != nullptr) {
        arrays.meshIndexEnds = state.meshIndexEnds;
        arrays.meshPositionEnds = state.meshPositionEnds;
        arrays.meshUvEnds = attributes.meshUvEnds;
        arrays.meshNormalEnds = attributes.meshNormalEnds;
    }
    arrays.twinOf = &state.twinOf;
    arrays.doubleSidedFaces = &state.doubleSidedFaces;
    const bool groupByIds = state.params->preserveMaterialBorders && state.triangleIds != nullptr;
    prepareMeshArrays(arrays, merge, groupByIds);
    if (state.params->collapseHistory != nullptr)
        recordSourceMesh(*state.params->collapseHistory, arrays);
}

// Whether vertices a and b lie in one part (per-mesh position ends, in doubles): the first
// part whose end is beyond the lower vertex must also hold the higher one. Always true for
// one combined mesh.
template <class V>
bool inSamePart(const DecimationState<V>& state, std::uint32_t a, std::uint32_t b)
{
    if (state.meshPositionEnds == nullptr)
        return true;
    const std::vector<std::uint32_t>& ends = *state.meshPositionEnds;
    const std::uint64_t low = 3 * std::uint64_t(std::min(a, b));
    const std::uint64_t high = 3 * std::uint64_t(std::max(a, b));
    const auto part = std::upper_bound(ends.begin(), ends.end(), low,
                                       [](std::uint64_t value, std::uint32_t end) { return value < end; });
    return part != ends.end() && high < *part;
}

// Appends to `edges`, in candidate order, a virtual edge {0, i, j, -1} for every candidate
// pair (i, j) that is not in one twin ring, lies in one part and whose attributes the
// variant finds equal. Returns how many it appended.
template <class V>
std::size_t filterVirtualEdgeCandidates(const DecimationState<V>& state, const std::vector<EdgeRecord>& candidates,
                                        std::vector<CollapseEdge>& edges)
{
    std::size_t appended = 0;
    for (std::size_t k = 0; k < candidates.size(); ++k) {
        qvnx::progressHeartbeatAt(k, qvnx::kHeartbeatStride);
        const EdgeRecord& pair = candidates[k];
        const std::uint32_t i = pair.lowVertex;
        const std::uint32_t j = pair.highVertex;
        if (inTwinRing(state, i, j) || !inSamePart(state, i, j) || !V::attributesAgree(state, i, j))
            continue;
        edges.push_back(CollapseEdge{0, i, j, kVirtualCorner});
        ++appended;
    }
    return appended;
}

// The pairs findPointsWithinRadius gives for the points, in its order, with the search run
// only over the points that a grid of cells `radius` wide shows to have a neighbour that
// close (usually few, so the search's tree stays small).
void findCloseVertexPairs(const std::vector<double>& points, double radius, std::size_t maxNeighbours,
                          std::vector<EdgeRecord>& pairs);

// Virtual edges {0, i, j, -1} between close vertices that share no face, appended to
// `edges` unsorted. With per-mesh ends each part is searched on its own. A pair in one twin
// ring, or whose attributes the variant finds different, gets no edge.
template <class V>
void addVirtualEdges(DecimationState<V>& state, double threshold, std::int64_t maxPerVertex,
                     std::vector<CollapseEdge>& edges)
{
    const std::size_t limit = maxPerVertex > 0 ? std::size_t(maxPerVertex) : 0;
    std::vector<EdgeRecord> found;
    const std::vector<double>& positions = *state.positions;
    if (state.meshPositionEnds == nullptr) {
        findCloseVertexPairs(positions, threshold, limit, found);
        filterVirtualEdgeCandidates(state, found, edges);
        return;
    }
    std::vector<double> part;
    std::size_t start = 0;
    for (std::uint32_t end : *state.meshPositionEnds) {
        const std::size_t stop = std::max(start, std::min<std::size_t>(end, positions.size()));
        part.assign(positions.begin() + std::ptrdiff_t(start), positions.begin() + std::ptrdiff_t(stop));
        findCloseVertexPairs(part, threshold, limit, found);
        // The part's pairs are numbered from its first vertex.
        const std::uint32_t firstVertex = std::uint32_t(start / 3);
        for (EdgeRecord& pair : found) {
            pair.lowVertex += firstVertex;
            pair.highVertex += firstVertex;
        }
        filterVirtualEdgeCandidates(state, found, edges);
        found.clear();
        start = stop;
    }
}

// Fills the vertices' incident lists with the places of their edges, in edge order, each
// list sized once to its vertex's degree. The degree counts are freed on return, before the
// heap is built.
template <class V>
void buildIncidentEdgeLists(DecimationState<V>& state, const std::vector<CollapseEdge>& edges)
{
    std::vector<std::uint32_t> degree(state.vertexRecords.size(), 0);
    for (const CollapseEdge& edge : edges) {
        ++degree[edge.lowVertex];
        ++degree[edge.highVertex];
    }
    for (std::size_t v = 0; v < degree.size(); ++v)
        state.vertexRecords[v].incidentEdges.reserve(degree[v]);
    for (std::size_t e = 0; e < edges.size(); ++e) {
        qvnx::progressHeartbeatAt(e, qvnx::kHeartbeatStride);
        state.vertexRecords[edges[e].lowVertex].incidentEdges.push_back(std::uint32_t(e));
        state.vertexRecords[edges[e].highVertex].incidentEdges.push_back(std::uint32_t(e));
    }
}

// Returns to the system the free memory the allocator keeps in its arenas (the main one and
// those of the worker threads). Contents of live allocations are untouched.
void releaseFreedHeapMemory();
// The edge count from which the set-up returns freed memory to the system.
inline constexpr std::size_t kReleaseFreedMemoryEdges = std::size_t(1) << 18;

// Seconds since `start` on the steady clock.
inline double secondsSince(std::chrono::steady_clock::time_point start)
{
    const auto elapsed = std::chrono::steady_clock::now() - start;
    return double(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count()) / 1e9;
}

// The heap the collapse loop starts from: one entry per edge of the edge list. The costs
// only read the state and are computed in parallel; the entries then go in one by one in
// edge order, each raised into the heap, and one make_heap follows, which gives entries of
// equal cost the places the collapse order depends on.
template <class V>
void buildInitialHeap(const DecimationState<V>& state, CollapseRun& run)
{
    const std::int64_t count = std::int64_t(run.edges.size());
    // The heap's pages are first touched here, not earlier: the set-up's temporaries before
    // (the incident lists' degree counts) are freed by now, so they never add to its peak.
    reserveAndTouchOnHugePages(run.heap, run.edges.size());
    run.heap.resize(run.edges.size());
    HeapEntry* entries = run.heap.data();
    CollapseEdge* edges = run.edges.data();
    if constexpr (requires(CollapseEdge* const* e, double* c) { V::edgeCosts(e, 0, state, c); }) {
        // A variant with an edgeCosts hook costs blocks of edges at once (the same costs).
        constexpr std::int64_t kBlock = 16;
        const std::int64_t blocks = (count + kBlock - 1) / kBlock;
#pragma omp parallel for schedule(dynamic, 256)
        for (std::int64_t b = 0; b < blocks; ++b) {
            qvnx::progressHeartbeatAt(std::uint64_t(b), qvnx::kHeartbeatStride / std::uint64_t(kBlock));
            const std::int64_t first = b * kBlock;
            const std::int64_t size = std::min(kBlock, count - first);
            CollapseEdge* block[kBlock];
            double costs[kBlock];
            for (std::int64_t k = 0; k < size; ++k)
                block[k] = edges + first + k;
            V::edgeCosts(block, std::size_t(size), state, costs);
            for (std::int64_t k = 0; k < size; ++k)
                entries[first + k] = HeapEntry{std::uint32_t(first + k), edges[first + k].stamp, toHeapCost(costs[k])};
        }
    } else {
#pragma omp parallel for schedule(dynamic, 4096)
        for (std::int64_t k = 0; k < count; ++k) {
            qvnx::progressHeartbeatAt(std::uint64_t(k), qvnx::kHeartbeatStride);
            entries[k] = HeapEntry{std::uint32_t(k), edges[k].stamp, toHeapCost(V::edgeCost(edges[k], state))};
        }
    }
    qvnx::progressHeartbeat();
    for (std::size_t k = 2; k <= run.heap.size(); ++k) {
        qvnx::progressHeartbeatAt(k, qvnx::kHeartbeatStride);
        std::push_heap(run.heap.begin(), run.heap.begin() + std::ptrdiff_t(k), HeapOrder{});
    }
    qvnx::progressHeartbeat();
    makeHeapOfEntries(run.heap);
}

// The set-up of runEdgeCollapse, up to the heap that the collapse loop starts from.
template <class V>
Result setUpEdgeCollapse(DecimationState<V>& state, CollapseRun& run)
{
    SimplificationParams& params = *state.params;
    if (params.collapseUnconnectedVertices) {
        logInfo(4) << "Collapse unconnected vertices enabled, removing duplicate vertices.\n";
        const auto start = std::chrono::steady_clock::now();
        prepareDecimationMesh(state, true);
        logInfo(4) << "Removed duplicate vertices in " << secondsSince(start) << "s.\n";
    } else {
        prepareDecimationMesh(state, false);
    }
    qvnx::progressHeartbeat();

    const std::size_t vertexCount = state.positions->size() / 3;
    state.vertexCount = vertexCount;
    state.faceCount = state.indices->size() / 3;
    run.initialVertexCount = state.vertexCount;
    run.initialFaceCount = state.faceCount;
    if (state.vertexWeights != nullptr && state.vertexWeights->size() != vertexCount)
        state.vertexWeights = nullptr;

    // The arrays the collapse loop reads at random places go on huge pages where offered. The
    // positions and indices are there already: operator new puts every large block on huge
    // pages (core/LargeAllocations.cpp).
    reserveAndTouchOnHugePages(state.vertexRecords, vertexCount);
    state.vertexRecords.resize(vertexCount);
    state.collapsedBits.assign((vertexCount + 63) / 64, 0);

    logInfo(4) << "Building connectivity helper structures.\n";
    {
        // The edges go straight into the run's list. A face adds at most its three edges, so
        // the list never outgrows this room: the pages it does not use are never touched.
        reserveOnHugePages(run.edges, state.indices->size());
        reserveAndTouchOnHugePages(state.cornerRing, state.indices->size());
        computeCornerAdjacencyInto(state.indices->data(), state.indices->size(), vertexCount, state.cornerRing,
                                   run.edges, [](std::uint32_t low, std::uint32_t high, std::int32_t corner) {
                                       return CollapseEdge{0, low, high, corner};
                                   });
    }
    qvnx::progressHeartbeat();

    const double mean = meanEdgeLength(*state.positions, run.edges);
    logInfo(4) << "Using reference (mean) edge length of " << mean << "\n";
    if (mean > 0.0 && std::isfinite(1.0 / mean)) {
        state.positionScale = 1.0 / mean;
        scalePositions(*state.positions, state.positionScale);
    }
    qvnx::progressHeartbeat();

    if (params.collapseUnconnectedVertices && params.collapseDistanceThreshold > 0.0) {
        logInfo(4) << "Finding closeby vertices to add virtual edges.\n";
        const std::size_t before = run.edges.size();
        std::vector<CollapseEdge> added;
        addVirtualEdges(state, params.collapseDistanceThreshold, params.maxVertexVirtualEdges, added);
        qvnx::progressHeartbeat();
        mergeAppendedEdges(run.edges, added);
        logInfo(4) << "Added " << std::uint64_t(run.edges.size() - before) << " virtual edges.\n";
    }

    // The surfaces of the mesh as prepared, so that no collapse sweeps a face of one over the
    // source of another. Material regions count as surfaces only when their borders are kept.
    const bool idsSeparate = params.preserveMaterialBorders && state.hasTriangleIds;
    state.layers.build(*state.indices, *state.positions, state.meshIndexEnds,
                       idsSeparate ? state.triangleIds : nullptr);
    qvnx::progressHeartbeat();

    logInfo(4) << "Setting up collapsable edges and vertices.\n";
    const double edgeCount = double(run.edges.size());
    state.edges = &run.edges;
    reserveOnHugePages(run.heap, std::size_t(std::uint64_t(1.2 * edgeCount)));
    run.rebuildLimit = std::uint64_t(1.1 * edgeCount);
    run.staleFlags.reserve((run.heap.capacity() + 7) / 8);
    params.vertexWeightFactor = clampToUnit(params.vertexWeightFactor);
    params.secondaryWeightFactor = clampToUnit(params.secondaryWeightFactor);

    if (params.useQuadrics) {
        logInfo(4) << "Computing initial quadrics.\n";
        reserveAndTouchOnHugePages(state.quadrics, vertexCount);
        V::computeInitialQuadrics(state);
        state.doubleSidedFaces = TriangleBits();
        qvnx::progressHeartbeat();
    }

    // The incident lists come first: the cost of an edge on a material seam looks at the
    // edges around its twins.
    buildIncidentEdgeLists(state, run.edges);
    qvnx::progressHeartbeat();

    logInfo(4) << "Initializing edges.\n";
    buildInitialHeap(state, run);
    // The set-up's temporaries are freed by now; what the allocator still holds of them goes
    // back to the system before the loop, whose peak would otherwise include it. Only a large
    // run gains from it: small runs, which a search may repeat many times, skip the walk.
    if (run.edges.size() >= kReleaseFreedMemoryEdges)
        releaseFreedHeapMemory();
    return {};
}

} // namespace qvn
