#include "asset/Adjacency.h"

#include <algorithm>
#include <cassert>

namespace qvn {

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
    if (visitEdge == nullptr) {
        int none = 0;
        adjacency_detail::cornerAdjacency<false>(indices, indexCount, vertexCount, cornerNext, none);
        return;
    }
    computeCornerAdjacencyVisiting(indices, indexCount, vertexCount, cornerNext,
                                   [&](std::uint32_t low, std::uint32_t high, std::int32_t corner) {
                                       visitEdge(context, EdgeRecord{0, low, high, corner});
                                   });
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
