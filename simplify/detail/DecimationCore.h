#pragma once

// The main routine of the decimator, shared by its four instances: set-up, then the
// collapse loop down to each target of the list, then the result mesh.

#include "core/Log.h"
#include "core/Metrics.h"
#include "core/Result.h"
#include "simplify/Decimator.h"
#include "simplify/SimplificationParams.h"
#include "simplify/detail/CollapseReplay.h"
#include "simplify/detail/DecimationSetup.h"
#include "simplify/detail/DecimationState.h"
#include "simplify/detail/EdgeCollapse.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace qvn {

// The faces of the current mesh: every input face with its corners resolved to their live
// vertices, without the faces that became degenerate. Returns the number of used vertices.
template <class V>
std::uint64_t collectResultFaces(const DecimationState<V>& state, std::vector<std::uint32_t>& outIndices,
                                 std::vector<std::uint32_t>* outTriangleIds, std::vector<std::uint32_t>* outIndexEnds,
                                 std::uint64_t faceCount, std::vector<bool>& usedVertices)
{
    // Each vertex's representative only reads the survivor links: all threads share them out.
    std::vector<std::uint32_t> live(state.vertexRecords.size());
    const std::int64_t vertexCount = std::int64_t(live.size());
#pragma omp parallel for schedule(static, 4096) if (vertexCount >= 65536)
    for (std::int64_t v = 0; v < vertexCount; ++v)
        live[std::size_t(v)] = liveVertexOf(state, std::uint32_t(v));
    return rebuildTrianglesFromHistory(*state.indices, *state.positions, state.triangleIds, state.meshIndexEnds, live,
                                       outIndices, outTriangleIds, outIndexEnds, faceCount, usedVertices);
}

// With a file name writes the current mesh (in input units) as an intermediate result and
// leaves the working mesh as it is; without one replaces the caller's arrays by the
// compacted result mesh.
template <class V>
Result buildDecimationResult(DecimationState<V>& state, std::uint64_t faceCount, const std::string& fileName)
{
    UIntVector indices(0);
    UIntVector triangleIds(0);
    UIntVector indexEnds(0);
    UIntVector positionEnds(0);
    DoubleVector positions(0);
    DoubleVector uvs(0);
    DoubleVector normals(0);
    UIntVector uvEnds(0);
    UIntVector normalEnds(0);
    const bool withIds = state.triangleIds != nullptr;
    const bool withParts = state.meshIndexEnds != nullptr && state.meshPositionEnds != nullptr;
    std::vector<bool> used;
    const std::uint64_t usedCount =
        collectResultFaces(state, indices.vector(), withIds ? &triangleIds.vector() : nullptr,
                           withParts ? &indexEnds.vector() : nullptr, faceCount, used);
    const AttributeArrays attributes = V::attributeArrays(state);
    if (withParts) {
        positionEnds.vector() = *state.meshPositionEnds;
        if (attributes.meshUvEnds != nullptr)
            uvEnds.vector() = *attributes.meshUvEnds;
        if (attributes.meshNormalEnds != nullptr)
            normalEnds.vector() = *attributes.meshNormalEnds;
    }
    const bool withUvEnds = withParts && attributes.uvs != nullptr && attributes.meshUvEnds != nullptr;
    const bool withNormalEnds = withParts && attributes.normals != nullptr && attributes.meshNormalEnds != nullptr;
    compactDecimatedVertices(*state.positions, positions.vector(), attributes.uvs,
                             attributes.uvs != nullptr ? &uvs.vector() : nullptr, attributes.normals,
                             attributes.normals != nullptr ? &normals.vector() : nullptr, indices.vector(), used,
                             usedCount, withParts ? &positionEnds.vector() : nullptr,
                             withUvEnds ? &uvEnds.vector() : nullptr, withNormalEnds ? &normalEnds.vector() : nullptr);
    if (!fileName.empty()) {
        scalePositions(positions.vector(), 1.0 / state.positionScale);
        return saveIntermediateResult(fileName, indices, positions, attributes.uvs != nullptr ? &uvs : nullptr,
                                      attributes.normals != nullptr ? &normals : nullptr,
                                      withIds ? &triangleIds : nullptr, withParts ? &indexEnds : nullptr,
                                      withParts ? &positionEnds : nullptr, withUvEnds ? &uvEnds : nullptr,
                                      withNormalEnds ? &normalEnds : nullptr);
    }
    state.indices->swap(indices.vector());
    state.positions->swap(positions.vector());
    if (withIds)
        state.triangleIds->swap(triangleIds.vector());
    if (withParts) {
        state.meshIndexEnds->swap(indexEnds.vector());
        state.meshPositionEnds->swap(positionEnds.vector());
    }
    if (attributes.uvs != nullptr)
        attributes.uvs->swap(uvs.vector());
    if (attributes.normals != nullptr)
        attributes.normals->swap(normals.vector());
    if (withUvEnds)
        attributes.meshUvEnds->swap(uvEnds.vector());
    if (withNormalEnds)
        attributes.meshNormalEnds->swap(normalEnds.vector());
    return {};
}

// The stale flags of entries 64 * word ... 64 * word + 63 (bit k for entry 64 * word + k),
// from the bytes of purgeStaleEntries; bytes past the end read as zero.
inline std::uint64_t staleFlagWord(const std::uint8_t* flags, std::size_t bytes, std::size_t word)
{
    std::uint64_t bits = 0;
    const std::size_t first = 8 * word;
    if (first + 8 <= bytes) {
        std::memcpy(&bits, flags + first, 8);
        return bits;
    }
    for (std::size_t b = first; b < bytes; ++b)
        bits |= std::uint64_t(flags[b]) << (8 * (b - first));
    return bits;
}

// Drops stale entries (each replaced by the last entry of the array) and restores the heap;
// with onlyWhenRemoved the heap is rebuilt only when some entry went (it is intact
// otherwise). Every entry's staleness is read first, in parallel (each test reads only its
// entry and edge); the entries then move exactly as the removal one by one moves them.
// `staleFlags` is scratch, kept by the caller between purges: one bit per entry, eight to a
// byte, so that each thread writes whole bytes and the scratch is an eighth of the heap's
// entry count.
inline void purgeStaleEntries(std::vector<HeapEntry>& heap, const std::vector<CollapseEdge>& edgeList,
                              std::vector<std::uint8_t>& staleFlags, bool onlyWhenRemoved = false)
{
    const std::size_t before = heap.size();
    staleFlags.resize((before + 7) / 8);
    HeapEntry* entries = heap.data();
    const CollapseEdge* edges = edgeList.data();
    std::uint8_t* stale = staleFlags.data();
    const std::int64_t count = std::int64_t(before);
    const std::int64_t bytes = std::int64_t(staleFlags.size());
    // The edges are fetched a little ahead of their tests: the entries are in heap order, so
    // their edges are scattered over the edge list. Bytes far enough from the end test their
    // eight entries without bounds tests.
    constexpr std::int64_t kAhead = 64;
    const std::int64_t plainBytes = std::max<std::int64_t>(0, (count - kAhead) / 8);
#pragma omp parallel for schedule(static)
    for (std::int64_t b = 0; b < bytes; ++b) {
        const std::int64_t first = 8 * b;
        unsigned flags = 0;
        if (b < plainBytes) {
            for (int j = 0; j < 8; ++j) {
                __builtin_prefetch(edges + entries[first + j + kAhead].edge);
                flags |= unsigned(entries[first + j].isStale(edges)) << j;
            }
        } else {
            const std::int64_t last = std::min(first + 8, count);
            for (std::int64_t k = first; k < last; ++k) {
                if (k + kAhead < count)
                    __builtin_prefetch(edges + entries[k + kAhead].edge);
                flags |= unsigned(entries[k].isStale(edges)) << (k - first);
            }
        }
        stale[b] = std::uint8_t(flags);
    }
    // The removal one by one: at each flagged place, the last entry moves in (with its flag)
    // until the place holds an unflagged entry or the array ends there. The flagged entries
    // that move in are overwritten in turn, so that comes to dropping the flagged entries at
    // the end and moving the last unflagged one in; the flags then never change. The next
    // flagged place is found a 64-bit word of flags at a time.
    const std::size_t flagBytes = staleFlags.size();
    const auto isFlagged = [stale](std::size_t at) { return ((stale[at >> 3] >> (at & 7)) & 1u) != 0; };
    std::size_t size = before;
    std::size_t k = 0;
    while (k < size) {
        std::size_t word = k >> 6;
        std::uint64_t bits = staleFlagWord(stale, flagBytes, word) & (~std::uint64_t(0) << (k & 63));
        while (bits == 0 && 64 * (word + 1) < size)
            bits = staleFlagWord(stale, flagBytes, ++word);
        if (bits == 0)
            break;
        k = 64 * word + std::size_t(__builtin_ctzll(bits));
        while (k < size && isFlagged(size - 1))
            --size;
        if (k >= size)
            break;
        entries[k] = entries[--size];
        ++k;
    }
    heap.resize(size);
    if (!onlyWhenRemoved || heap.size() != before)
        makeHeapOfEntries(heap);
}

inline std::uint64_t rebuildPeriod(std::uint64_t vertexCount)
{
    return std::max<std::uint64_t>(std::uint64_t(0.1 * double(vertexCount)), 1000);
}

// The loop's collapse step: the edge collapse itself. The loop takes the step as a parameter
// so that its schedule (heap order, retry slot, rebuilds) can be driven with scripted
// outcomes.
struct EdgeCollapseStep {
    template <class V>
    bool operator()(CollapseEdge& edge, DecimationState<V>& state, std::vector<HeapEntry>& heap,
                    std::uint64_t& removedVertices, std::uint64_t& removedFaces, CollapseScratch<V>& scratch) const
    {
        return collapseEdge(edge, state, heap, removedVertices, removedFaces, scratch);
    }
};

// The collapse loop over the target list and the ending: log, scale back, result mesh.
template <class V, class CollapseStep = EdgeCollapseStep>
Result runCollapseLoop(DecimationState<V>& state, CollapseRun& run, SimplificationProgressUpdate* progress, Metrics&,
                       std::chrono::steady_clock::time_point start, CollapseStep collapseStep = {})
{
    SimplificationParams& params = *state.params;
    const bool countVertices = params.targetType == StopKind::kVertices;
    auto reached = [&](std::uint64_t count) {
        return countVertices ? state.vertexCount <= count : state.faceCount <= count;
    };
    auto release = [&] {
        run.heap.clear();
        run.heap.shrink_to_fit();
        run.staleFlags.clear();
        run.staleFlags.shrink_to_fit();
        run.retry.clear();
        run.edges.clear();
        run.edges.shrink_to_fit();
    };

    CollapseScratch<V> scratch;
    // The heap entries name edges by their place in this list, which keeps its storage
    // through the loop.
    CollapseEdge* const edges = run.edges.data();
    std::uint64_t sinceRetry = 0;
    std::uint64_t sinceRebuild = 0;
    std::uint64_t period = rebuildPeriod(state.vertexCount);
    bool targetReached = false;
    const DecimationTargetList& targets = *state.targets;
    for (const IntermediateTarget& target : targets) {
        targetReached = false;
        while (true) {
            if (reached(target.count)) {
                targetReached = true;
                break;
            }
            if (run.heap.empty() && run.retry.empty())
                break;
            HeapEntry entry;
            bool isRetry = false;
            if (!run.retry.empty() && (run.heap.empty() || sinceRetry > 50)) {
                entry = run.retry.take();
                sinceRetry = 0;
                isRetry = true;
            } else {
                // The top's edge was fetched when the previous entry came off, and a live top's
                // ends while the previous collapse was worked on; the edges around those ends
                // are fetched now, while the heap is restored.
                if (!run.heap.front().isStale(edges)) {
                    prefetchEndData(edges[run.heap.front().edge], state);
                    prefetchEndEdges(edges[run.heap.front().edge], state);
                }
                entry = popHeapEntry(run.heap);
                // The next entry's edge is read by the next staleness test; most entries
                // are stale, so that read is most of what an iteration waits for.
                if (!run.heap.empty())
                    __builtin_prefetch(edges + run.heap.front().edge);
            }
            if (entry.isStale(edges))
                continue;
            std::uint64_t removedVertices = 0;
            std::uint64_t removedFaces = 0;
            if (collapseStep(edges[entry.edge], state, run.heap, removedVertices, removedFaces, scratch)) {
                if (!isRetry)
                    ++sinceRetry;
                state.vertexCount -= std::min(removedVertices, state.vertexCount);
                state.faceCount -= std::min(removedFaces, state.faceCount);
                ++sinceRebuild;
                if (sinceRebuild >= period || run.heap.size() > run.rebuildLimit)
                    purgeStaleEntries(run.heap, run.edges, run.staleFlags, carriesAttributes<V>);
                if (sinceRebuild >= period) {
                    period = rebuildPeriod(state.vertexCount);
                    sinceRebuild = 0;
                }
                if (progress != nullptr)
                    progress->update(countVertices ? state.vertexCount : state.faceCount);
            } else if (isRetry && run.heap.empty()) {
                // Nothing left that could change it: dropped for good.
            } else if (run.retry.empty()) {
                run.retry.put(entry);
            }
        }
        if (!target.fileName.empty()) {
            Result saved = buildDecimationResult(state, state.faceCount, target.fileName);
            if (!saved.ok()) {
                release();
                return saved;
            }
        }
    }

    const std::uint64_t count = countVertices ? state.vertexCount : state.faceCount;
    if (targetReached) {
        logInfo(4) << "Target number of max. " << params.targetCount << (countVertices ? " vertices" : " faces")
                   << " reached (" << count << ")\n";
    } else {
        const std::uint64_t initial = countVertices ? run.initialVertexCount : run.initialFaceCount;
        logInfo(4) << "No edges left to collapse.\n\n";
        logInfo(4) << "Could not reach the decimation target. Final " << (countVertices ? "vertex" : "face")
                   << " count " << count << " (" << (initial > 0 ? count * 100 / initial : 0) << "%).\n";
        logInfo(4) << "Caused by geometry, topology or material preservation constraints.\n";
    }
    logInfo(4) << "Reported numbers: " << state.vertexCount << " vertices(" << state.vertexCount << "), "
               << state.faceCount << " triangles.\n";
    logInfo(4) << "Finished collapsing. Setting up result.\n";
    if (params.collapseHistory != nullptr) {
        params.collapseHistory->reachedFaceCount = state.faceCount;
        params.collapseHistory->reachedVertexCount = state.vertexCount;
    }
    run.heap.clear();
    run.heap.shrink_to_fit();
    run.staleFlags.clear();
    run.staleFlags.shrink_to_fit();
    run.retry.clear();
    scalePositions(*state.positions, 1.0 / state.positionScale);
    run.edges.clear();
    run.edges.shrink_to_fit();
    params.resultCount = count;

    const auto resultStart = std::chrono::steady_clock::now();
    (void)buildDecimationResult(state, state.faceCount, std::string());
    logInfo(4) << "Computed result, " << secondsSince(resultStart) << "s\n";
    logInfo(4) << "Finished, took " << secondsSince(start) << "s\n";
    logInfo(4) << state.positions->size() / 3 << " vertices, " << state.indices->size() / 3 << " triangles.\n";
    return {};
}

// Points the state at the caller's arrays, the fields every instance has; an instance with
// attributes adds its attribute arrays.
template <class V>
void bindDecimationArrays(DecimationState<V>& state, const DecimatorArrays& arrays, SimplificationParams& params,
                          const DecimationTargetList& targets)
{
    state.params = &params;
    state.targets = &targets;
    state.indices = &arrays.indices.vector();
    state.positions = &arrays.positions.vector();
    state.vertexWeights = arrays.vertexWeights != nullptr ? &arrays.vertexWeights->vector() : nullptr;
    // Per-mesh ends come in pairs; one without the other describes no parts.
    if (arrays.indexOffsets != nullptr && arrays.positionOffsets != nullptr) {
        state.meshIndexEnds = &arrays.indexOffsets->vector();
        state.meshPositionEnds = &arrays.positionOffsets->vector();
    }
    state.triangleIds = arrays.triangleIds != nullptr ? &arrays.triangleIds->vector() : nullptr;
    state.hasTriangleIds = arrays.triangleIds != nullptr;
}

template <class V>
Result runEdgeCollapse(DecimationState<V>& state, SimplificationProgressUpdate* progress, Metrics& metrics)
{
    const auto start = std::chrono::steady_clock::now();
    CollapseRun run;
    Result result = setUpEdgeCollapse(state, run);
    if (!result.ok())
        return result;
    logInfo(4) << "Start collapsing.\n";
    return runCollapseLoop(state, run, progress, metrics, start);
}

} // namespace qvn
