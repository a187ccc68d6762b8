#pragma once

// The walk behind computeCornerAdjacency (included by asset/Adjacency.h; include that).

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
// (counts, prefix sums, fill in corner order); a vertex's list is then gathered as (other
// vertex << 32 | corner), so that sorting it orders it by other vertex and keeps ascending
// corner order among the entries of one edge. Offset is the type of the list offsets, wide
// enough for the corner count.
template <class Offset, bool kVisit, class Visit>
void walkCornerEdges(const std::uint32_t* indices, std::size_t indexCount, std::size_t vertexCount,
                     std::vector<std::uint32_t>& cornerNext, Visit& visit)
{
    cornerNext.assign(indexCount, 0xFFFFFFFFu);
    const std::size_t triangleCount = indexCount / 3;

    // The list of vertex v is [offsets[v], offsets[v + 1]) once filled: the counts go two
    // places up, the prefix sums make offsets[v + 1] the start of v's list, and the fill
    // moves it on to the start of the next list.
    std::vector<Offset> offsets(vertexCount + 2, 0);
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
    const std::unique_ptr<std::uint32_t[]> entries =
        std::make_unique_for_overwrite<std::uint32_t[]>(std::size_t(offsets[vertexCount + 1]));
    for (std::size_t t = 0; t < triangleCount; ++t) {
        if (isDegenerateTriangle(indices, t))
            continue;
        const std::uint32_t a = indices[3 * t], b = indices[3 * t + 1], c = indices[3 * t + 2];
        entries[offsets[std::size_t(std::min(a, b)) + 1]++] = std::uint32_t(3 * t);
        entries[offsets[std::size_t(std::min(b, c)) + 1]++] = std::uint32_t(3 * t + 1);
        entries[offsets[std::size_t(std::min(c, a)) + 1]++] = std::uint32_t(3 * t + 2);
    }

    // One vertex's list: gathered, sorted, then each run of entries of one edge linked into
    // a cycle. `scratch` holds lists too long for the buffer on the stack.
    auto linkEdgesOf = [&](std::size_t v, std::vector<std::uint64_t>& scratch) {
        const std::size_t first = std::size_t(offsets[v]);
        const std::size_t size = std::size_t(offsets[v + 1]) - first;
        std::uint64_t local[32];
        std::uint64_t* list = local;
        if (size > 32) {
            scratch.resize(size);
            list = scratch.data();
        }
        for (std::size_t i = 0; i < size; ++i) {
            const std::uint32_t corner = entries[first + i];
            const std::uint32_t next = corner % 3 == 2 ? corner - 2 : corner + 1;
            const std::uint32_t other = std::max(indices[corner], indices[next]);
            list[i] = (std::uint64_t(other) << 32) | corner;
        }
        std::uint64_t* last = list + size;
        sortEntries(list, last);
        for (std::uint64_t* run = list; run < last;) {
            const std::uint32_t other = std::uint32_t(*run >> 32);
            std::uint64_t* runEnd = run + 1;
            while (runEnd < last && std::uint32_t(*runEnd >> 32) == other)
                ++runEnd;
            const auto cornerOf = [](std::uint64_t entry) { return std::uint32_t(entry); };
            if constexpr (kVisit)
                visit(std::uint32_t(v), other, std::int32_t(cornerOf(*(runEnd - 1))));
            if (runEnd - run >= 2) {
                for (std::uint64_t* e = run; e + 1 < runEnd; ++e)
                    cornerNext[cornerOf(*e)] = cornerOf(*(e + 1));
                cornerNext[cornerOf(*(runEnd - 1))] = cornerOf(*run);
            }
            run = runEnd;
        }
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

} // namespace adjacency_detail

template <class Visit>
void computeCornerAdjacencyVisiting(const std::uint32_t* indices, std::size_t indexCount, std::size_t vertexCount,
                                    std::vector<std::uint32_t>& cornerNext, Visit&& visit)
{
    adjacency_detail::cornerAdjacency<true>(indices, indexCount, vertexCount, cornerNext, visit);
}

} // namespace qvn
