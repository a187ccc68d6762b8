#include "asset/Adjacency.h"

#include <algorithm>
#include <cassert>

namespace qvn {

namespace {

// Sorts one vertex's short entry list; most vertices have a handful of edges.
void sortEntries(std::uint64_t* first, std::uint64_t* last)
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

} // namespace

void computeCornerAdjacency(const std::uint32_t* indices, std::size_t indexCount, std::size_t vertexCount,
                            std::vector<std::uint32_t>& cornerNext, std::vector<EdgeRecord>* edges)
{
    if (edges == nullptr) {
        computeCornerAdjacency(indices, indexCount, vertexCount, cornerNext, nullptr, nullptr);
        return;
    }
    computeCornerAdjacency(
        indices, indexCount, vertexCount, cornerNext,
        [](void* list, const EdgeRecord& edge) { static_cast<std::vector<EdgeRecord>*>(list)->push_back(edge); },
        edges);
}

void computeCornerAdjacency(const std::uint32_t* indices, std::size_t indexCount, std::size_t vertexCount,
                            std::vector<std::uint32_t>& cornerNext, EdgeVisitor visitEdge, void* context)
{
    cornerNext.assign(indexCount, kNoIndex);
    const std::size_t triangleCount = indexCount / 3;

    // Each edge is filed under its smaller vertex as (other vertex << 32 | corner). The lists
    // are laid out one after another (counts, prefix sums, fill in corner order), so sorting
    // a list by the packed value orders it by other vertex and keeps ascending corner order
    // among entries of one edge.
    std::vector<std::size_t> offsets(vertexCount + 1, 0);
    auto isDegenerate = [&](std::size_t t) {
        const std::uint32_t a = indices[3 * t], b = indices[3 * t + 1], c = indices[3 * t + 2];
        return a == b || b == c || a == c;
    };
    for (std::size_t t = 0; t < triangleCount; ++t) {
        if (isDegenerate(t))
            continue;
        for (std::size_t k = 0; k < 3; ++k) {
            const std::uint32_t a = indices[3 * t + k];
            const std::uint32_t b = indices[3 * t + (k + 1) % 3];
            assert(a < vertexCount && b < vertexCount);
            ++offsets[std::min(a, b) + 1];
        }
    }
    for (std::size_t v = 0; v < vertexCount; ++v)
        offsets[v + 1] += offsets[v];

    std::vector<std::uint64_t> entries(offsets[vertexCount]);
    std::vector<std::size_t> cursor(offsets.begin(), offsets.end() - 1);
    for (std::size_t t = 0; t < triangleCount; ++t) {
        if (isDegenerate(t))
            continue;
        for (std::size_t k = 0; k < 3; ++k) {
            const std::size_t corner = 3 * t + k;
            const std::uint32_t a = indices[corner];
            const std::uint32_t b = indices[3 * t + (k + 1) % 3];
            entries[cursor[std::min(a, b)]++] = (std::uint64_t(std::max(a, b)) << 32) | std::uint64_t(corner);
        }
    }

    // One vertex's list: sorted, then each run of entries of one edge linked into a cycle.
    auto linkEdgesOf = [&](std::size_t v) {
        std::uint64_t* first = entries.data() + offsets[v];
        std::uint64_t* last = entries.data() + offsets[v + 1];
        sortEntries(first, last);
        for (std::uint64_t* run = first; run < last;) {
            const std::uint32_t other = std::uint32_t(*run >> 32);
            std::uint64_t* runEnd = run + 1;
            while (runEnd < last && std::uint32_t(*runEnd >> 32) == other)
                ++runEnd;
            const auto cornerOf = [](std::uint64_t entry) { return std::uint32_t(entry); };
            if (visitEdge != nullptr)
                visitEdge(context, EdgeRecord{0, std::uint32_t(v), other, std::int32_t(cornerOf(*(runEnd - 1)))});
            if (runEnd - run >= 2) {
                for (std::uint64_t* e = run; e + 1 < runEnd; ++e)
                    cornerNext[cornerOf(*e)] = cornerOf(*(e + 1));
                cornerNext[cornerOf(*(runEnd - 1))] = cornerOf(*run);
            }
            run = runEnd;
        }
    };
    // Without the edge list the vertices are independent: each writes only its own corners.
    if (visitEdge != nullptr) {
        for (std::size_t v = 0; v < vertexCount; ++v)
            linkEdgesOf(v);
    } else {
        const std::ptrdiff_t count = std::ptrdiff_t(vertexCount);
#pragma omp parallel for schedule(static, 4096) if (indexCount > 300000)
        for (std::ptrdiff_t v = 0; v < count; ++v)
            linkEdgesOf(std::size_t(v));
    }
}

void computeCornerAdjacency(const std::vector<std::uint32_t>& indices, std::size_t vertexCount,
                            std::vector<std::uint32_t>& cornerNext, std::vector<EdgeRecord>* edges)
{
    computeCornerAdjacency(indices.data(), indices.size(), vertexCount, cornerNext, edges);
}

void computeCornerAdjacency(const UIntVector& indices, std::size_t vertexCount, UIntVector& cornerNext,
                            std::vector<EdgeRecord>* edges)
{
    computeCornerAdjacency(indices.data(), indices.size(), vertexCount, cornerNext.vector(), edges);
}

void buildVertexGraph(const UIntVector& positionIndices, std::size_t vertexCount, VertexGraph& graph)
{
    std::vector<std::uint32_t> cornerNext;
    std::vector<EdgeRecord> edges;
    computeCornerAdjacency(positionIndices.vector(), vertexCount, cornerNext, &edges);

    graph.neighbourCount.assign(vertexCount, 0);
    graph.firstNeighbour.assign(vertexCount, 0xFFFFFFFFu);
    graph.neighbours.clear();
    for (const EdgeRecord& edge : edges) {
        ++graph.neighbourCount[edge.lowVertex];
        ++graph.neighbourCount[edge.highVertex];
    }
    std::uint64_t position = 0;
    std::vector<std::uint64_t> cursor(vertexCount, 0);
    for (std::size_t v = 0; v < vertexCount; ++v) {
        if (graph.neighbourCount[v] != 0)
            graph.firstNeighbour[v] = position;
        cursor[v] = position;
        position += graph.neighbourCount[v];
    }
    // The edges come ordered by low and then high vertex, so a vertex first receives its
    // lower neighbours in ascending order and then its higher ones: each run comes out
    // sorted without a further sort.
    graph.neighbours.resize(position);
    for (const EdgeRecord& edge : edges) {
        graph.neighbours[cursor[edge.lowVertex]++] = edge.highVertex;
        graph.neighbours[cursor[edge.highVertex]++] = edge.lowVertex;
    }
}

Result pairTrianglesIntoQuads(const UIntVector& positionIndices, const DoubleVector& positions,
                              const UIntVector& polygonIds, UIntVector& singles, UIntVector& pairs)
{
    std::vector<std::uint32_t> cornerNext;
    computeCornerAdjacency(positionIndices.data(), positionIndices.size(), positions.size() / 3, cornerNext);

    const std::size_t triangleCount = positionIndices.size() / 3;
    // A triangle without a polygon id entry (a short id buffer) pairs with nothing.
    const std::size_t withId = std::min(triangleCount, polygonIds.size());
    std::vector<bool> used(triangleCount, false);
    for (std::size_t t = 0; t < triangleCount; ++t) {
        if (used[t])
            continue;
        for (std::size_t corner = 3 * t; corner < 3 * t + 3 && t < withId; ++corner) {
            const std::uint32_t n = cornerNext[corner];
            if (n == kNoIndex)
                continue;
            const std::size_t u = n / 3;
            if (u < withId && !used[u] && polygonIds[u] == polygonIds[t]) {
                pairs.pushBack(std::uint32_t(t));
                pairs.pushBack(std::uint32_t(u));
                used[t] = used[u] = true;
                break;
            }
        }
        if (!used[t]) {
            used[t] = true;
            singles.pushBack(std::uint32_t(t));
        }
    }
    return Result();
}

} // namespace qvn
