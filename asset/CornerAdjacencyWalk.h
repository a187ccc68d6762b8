#pragma once

// The walk behind computeCornerAdjacency (included by asset/Adjacency.h; include that).

#include "core/HugePages.h"

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace qvn {

namespace adjacency_detail {

// Sorts one vertex's short entry list; most vertices have a handful of edges.
inline void sortEntries(std::uint64_t* first, std::uint64_t* last)
{
    if (last - first <= 16) {
        for (std::uint64_t* i = first + 1; i < last; ++i) {
            const std::uint64_t value = *i;
            std::uint64_t* j = i;
            for (; j > first && *(j - 1) > value; --j)
                *j = *(j - 1);
            *j = value;
        }
        return;
    }
    std::sort(first, last);
}

inline bool isDegenerateTriangle(const std::uint32_t* indices, std::size_t t)
{
    const std::uint32_t a = indices[3 * t], b = indices[3 * t + 1], c = indices[3 * t + 2];
    return a == b || b == c || a == c;
}

// Each edge is filed under its smaller vertex by its corner. The lists lie one after another
// (counts, prefix sums, fill in corner order): the list of vertex v is
// entries[offsets[v], offsets[v + 1]). Offset is the type of the list offsets, wide enough
// for the corner count.
template <class Offset>
struct EdgesByLowVertex {
    std::vector<Offset> offsets;
    std::unique_ptr<std::uint32_t[]> entries;
};

template <class Offset>
EdgesByLowVertex<Offset> fileEdgesByLowVertex(const std::uint32_t* indices, std::size_t indexCount,
                                              std::size_t vertexCount)
{
    const std::size_t triangleCount = indexCount / 3;
    EdgesByLowVertex<Offset> filed;
    // The counts go two places up, the prefix sums make offsets[v + 1] the start of v's list,
    // and the fill moves it on to the start of the next list.
    std::vector<Offset>& offsets = filed.offsets;
    offsets.assign(vertexCount + 2, 0);
    for (std::size_t t = 0; t < triangleCount; ++t) {
        if (isDegenerateTriangle(indices, t))
            continue;
        const std::uint32_t a = indices[3 * t], b = indices[3 * t + 1], c = indices[3 * t + 2];
        assert(a < vertexCount && b < vertexCount && c < vertexCount);
        ++offsets[std::size_t(std::min(a, b)) + 2];
        ++offsets[std::size_t(std::min(b, c)) + 2];
        ++offsets[std::size_t(std::min(c, a)) + 2];
    }
    for (std::size_t v = 2; v < offsets.size(); ++v)
        offsets[v] += offsets[v - 1];

    // Every place is written by the fill: the list is not cleared first.
    filed.entries = std::make_unique_for_overwrite<std::uint32_t[]>(std::size_t(offsets[vertexCount + 1]));
    std::uint32_t* const entries = filed.entries.get();
    for (std::size_t t = 0; t < triangleCount; ++t) {
        if (isDegenerateTriangle(indices, t))
            continue;
        const std::uint32_t a = indices[3 * t], b = indices[3 * t + 1], c = indices[3 * t + 2];
        entries[offsets[std::size_t(std::min(a, b)) + 1]++] = std::uint32_t(3 * t);
        entries[offsets[std::size_t(std::min(b, c)) + 1]++] = std::uint32_t(3 * t + 1);
        entries[offsets[std::size_t(std::min(c, a)) + 1]++] = std::uint32_t(3 * t + 2);
    }
    filed.offsets.pop_back();
    return filed;
}

// The larger vertex of the edge of a corner.
inline std::uint32_t otherEndOf(const std::uint32_t* indices, std::uint32_t corner)
{
    const std::uint32_t next = corner % 3 == 2 ? corner - 2 : corner + 1;
    return std::max(indices[corner], indices[next]);
}

// Sorts one vertex's list of corners by (other vertex, corner), gathered as (other vertex << 32
// | corner) so that the entries of one edge keep ascending corner order, into `list` (room
// for the list's size).
inline void sortedEdgeEntries(const std::uint32_t* indices, const std::uint32_t* corners, std::size_t size,
                              std::uint64_t* list)
{
    for (std::size_t i = 0; i < size; ++i)
        list[i] = (std::uint64_t(otherEndOf(indices, corners[i])) << 32) | corners[i];
    sortEntries(list, list + size);
}

// Links the corners of each run of one edge in a sorted list into a cycle of cornerNext and
// calls edge(other vertex, last corner of the run) for each run in order.
template <class Edge>
void linkSortedEntries(const std::uint64_t* list, std::size_t size, std::uint32_t* cornerNext, Edge&& edge)
{
    const std::uint64_t* const last = list + size;
    const auto cornerOf = [](std::uint64_t entry) { return std::uint32_t(entry); };
    for (const std::uint64_t* run = list; run < last;) {
        const std::uint32_t other = std::uint32_t(*run >> 32);
        const std::uint64_t* runEnd = run + 1;
        while (runEnd < last && std::uint32_t(*runEnd >> 32) == other)
            ++runEnd;
        edge(other, cornerOf(*(runEnd - 1)));
        if (runEnd - run >= 2) {
            for (const std::uint64_t* e = run; e + 1 < runEnd; ++e)
                cornerNext[cornerOf(*e)] = cornerOf(*(e + 1));
            cornerNext[cornerOf(*(runEnd - 1))] = cornerOf(*run);
        }
        run = runEnd;
    }
}

// One vertex's list sorted into a buffer on the stack, or into `scratch` when it is longer.
template <class Body>
void withSortedEntries(const std::uint32_t* indices, const std::uint32_t* corners, std::size_t size,
                       std::vector<std::uint64_t>& scratch, Body&& body)
{
    std::uint64_t local[32];
    std::uint64_t* list = local;
    if (size > 32) {
        scratch.resize(size);
        list = scratch.data();
    }
    sortedEdgeEntries(indices, corners, size, list);
    body(static_cast<const std::uint64_t*>(list), size);
}

// A vertex's list gathered and sorted, then each run of entries of one edge linked into a
// cycle (and, with kVisit, the edges visited in order of low vertex, then high vertex).
template <class Offset, bool kVisit, class Visit>
void walkCornerEdges(const std::uint32_t* indices, std::size_t indexCount, std::size_t vertexCount,
                     std::vector<std::uint32_t>& cornerNext, Visit& visit)
{
    cornerNext.assign(indexCount, 0xFFFFFFFFu);
    const EdgesByLowVertex<Offset> filed = fileEdgesByLowVertex<Offset>(indices, indexCount, vertexCount);
    const std::vector<Offset>& offsets = filed.offsets;
    const std::uint32_t* const entries = filed.entries.get();
    std::uint32_t* const next = cornerNext.data();
    auto linkEdgesOf = [&](std::size_t v, std::vector<std::uint64_t>& scratch) {
        const std::size_t first = std::size_t(offsets[v]);
        withSortedEntries(indices, entries + first, std::size_t(offsets[v + 1]) - first, scratch,
                          [&](const std::uint64_t* list, std::size_t size) {
                              linkSortedEntries(list, size, next, [&](std::uint32_t other, std::uint32_t corner) {
                                  if constexpr (kVisit)
                                      visit(std::uint32_t(v), other, std::int32_t(corner));
                              });
                          });
    };
    // Without the edge list the vertices are independent: each writes only its own corners.
    if constexpr (kVisit) {
        std::vector<std::uint64_t> scratch;
        for (std::size_t v = 0; v < vertexCount; ++v)
            linkEdgesOf(v, scratch);
    } else {
        const std::ptrdiff_t count = std::ptrdiff_t(vertexCount);
#pragma omp parallel if (indexCount > 300000)
        {
            std::vector<std::uint64_t> scratch;
#pragma omp for schedule(static, 4096)
            for (std::ptrdiff_t v = 0; v < count; ++v)
                linkEdgesOf(std::size_t(v), scratch);
        }
    }
}

// The walk with list offsets of 32 bits where the corners fit them (always, for corners
// that cornerNext can hold).
template <bool kVisit, class Visit>
void cornerAdjacency(const std::uint32_t* indices, std::size_t indexCount, std::size_t vertexCount,
                     std::vector<std::uint32_t>& cornerNext, Visit& visit)
{
    if (indexCount < std::size_t(0xFFFFFFFFu))
        walkCornerEdges<std::uint32_t, kVisit>(indices, indexCount, vertexCount, cornerNext, visit);
    else
        walkCornerEdges<std::size_t, kVisit>(indices, indexCount, vertexCount, cornerNext, visit);
}

// The edges, as make(low vertex, high vertex, last corner) gives them, put into `edges` in
// order of low vertex, then high vertex, and cornerNext linked, the vertices shared out over
// the threads in blocks: a first pass sorts each vertex's list in place, links its corners and
// counts the block's edges; the counts give each block its first place in the edge list, and
// a second pass writes the block's edges from there. The result does not depend on the
// thread count.
template <class Offset, class Edge, class MakeEdge>
void walkCornerEdgesInto(const std::uint32_t* indices, std::size_t indexCount, std::size_t vertexCount,
                         std::vector<std::uint32_t>& cornerNext, std::vector<Edge>& edges, MakeEdge& make)
{
    cornerNext.assign(indexCount, 0xFFFFFFFFu);
    EdgesByLowVertex<Offset> filed = fileEdgesByLowVertex<Offset>(indices, indexCount, vertexCount);
    const std::vector<Offset>& offsets = filed.offsets;
    std::uint32_t* const entries = filed.entries.get();
    std::uint32_t* const next = cornerNext.data();
    const bool parallel = indexCount > 300000;
    // The vertices go in blocks: blockStarts[b + 1] counts the edges of block b, then the
    // prefix sums make blockStarts[b] the place of the block's first edge.
    constexpr std::size_t kBlockVertices = 4096;
    const std::size_t blocks = (vertexCount + kBlockVertices - 1) / kBlockVertices;
    const auto blockEnd = [&](std::size_t b) { return std::min(vertexCount, (b + 1) * kBlockVertices); };
    std::vector<std::size_t> blockStarts(blocks + 1, 0);
#pragma omp parallel if (parallel)
    {
        std::vector<std::uint64_t> scratch;
#pragma omp for schedule(static)
        for (std::ptrdiff_t b = 0; b < std::ptrdiff_t(blocks); ++b) {
            std::size_t runs = 0;
            for (std::size_t v = std::size_t(b) * kBlockVertices; v < blockEnd(std::size_t(b)); ++v) {
                const std::size_t first = std::size_t(offsets[v]);
                const std::size_t size = std::size_t(offsets[v + 1]) - first;
                withSortedEntries(
                    indices, entries + first, size, scratch, [&](const std::uint64_t* list, std::size_t n) {
                        linkSortedEntries(list, n, next, [&runs](std::uint32_t, std::uint32_t) { ++runs; });
                        for (std::size_t i = 0; i < n; ++i)
                            entries[first + i] = std::uint32_t(list[i]);
                    });
            }
            blockStarts[std::size_t(b) + 1] = runs;
        }
    }
    for (std::size_t b = 1; b < blockStarts.size(); ++b)
        blockStarts[b] += blockStarts[b - 1];
    const std::size_t edgeCount = blockStarts[blocks];
    // The room is cleared by the kernel on all threads, not by the resize on this one.
    reserveAndTouchOnHugePages(edges, edgeCount);
    edges.resize(edgeCount);
    Edge* const out = edges.data();
#pragma omp parallel for schedule(static) if (parallel)
    for (std::ptrdiff_t b = 0; b < std::ptrdiff_t(blocks); ++b) {
        std::size_t place = blockStarts[std::size_t(b)];
        for (std::size_t v = std::size_t(b) * kBlockVertices; v < blockEnd(std::size_t(b)); ++v) {
            const std::size_t last = std::size_t(offsets[v + 1]);
            for (std::size_t i = std::size_t(offsets[v]); i < last;) {
                const std::uint32_t other = otherEndOf(indices, entries[i]);
                std::size_t runEnd = i + 1;
                while (runEnd < last && otherEndOf(indices, entries[runEnd]) == other)
                    ++runEnd;
                out[place++] = make(std::uint32_t(v), other, std::int32_t(entries[runEnd - 1]));
                i = runEnd;
            }
        }
    }
}

} // namespace adjacency_detail

// computeCornerAdjacencyVisiting with the edges put into `edges` (emptied first) as
// make(lowVertex, highVertex, corner) gives them, in the same order, computed on all
// threads; `edges` should have room for them on entry (a face adds at most three).
template <class Edge, class MakeEdge>
void computeCornerAdjacencyInto(const std::uint32_t* indices, std::size_t indexCount, std::size_t vertexCount,
                                std::vector<std::uint32_t>& cornerNext, std::vector<Edge>& edges, MakeEdge&& make)
{
    edges.clear();
    if (indexCount < std::size_t(0xFFFFFFFFu))
        adjacency_detail::walkCornerEdgesInto<std::uint32_t>(indices, indexCount, vertexCount, cornerNext, edges, make);
    else
        adjacency_detail::walkCornerEdgesInto<std::size_t>(indices, indexCount, vertexCount, cornerNext, edges, make);
}

template <class Visit>
void computeCornerAdjacencyVisiting(const std::uint32_t* indices, std::size_t indexCount, std::size_t vertexCount,
                                    std::vector<std::uint32_t>& cornerNext, Visit&& visit)
{
    adjacency_detail::cornerAdjacency<true>(indices, indexCount, vertexCount, cornerNext, visit);
}

} // namespace qvn
