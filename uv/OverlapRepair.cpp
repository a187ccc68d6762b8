/*
 * Splits a chart whose triangles overlap in UV by cutting a graph that has one vertex per
 * triangle. Edges between UV neighbours pull triangles together and edges between overlapping ones
 * push them apart; a greedy contraction gives the first cut and a local search refines it. The
 * neighbour edges are added before the overlap edges, so one index k addresses the graph edge, its
 * weight, its cut flag and, below the neighbour count, its entry in the neighbour list. The cut
 * flags then go back onto triangle corners, a flood fill turns them into pieces, and the pieces
 * become charts with their own compact UV arrays.
 */
#include "uv/OverlapRepair.h"

#include "asset/Adjacency.h"
#include "core/Log.h"
#include "core/Parallel.h"
#include "core/Progress.h"
#include "uv/CellGrid.h"
#include "uv/ChartOps.h"
#include "uv/Multicut.h"
#include "uv/UvPredicates.h"

#include <algorithm>
#include <limits>

namespace qvn {
namespace {

// Marks a triangle the flood fill in assignPieces has not reached yet.
constexpr std::uint64_t kNoPiece = std::numeric_limits<std::uint64_t>::max();

// Two triangles of the chart joined by a UV edge; a and b are triangle numbers, that is, corner
// numbers divided by 3.
struct NeighbourEdge {
    std::uint64_t a = 0;
    std::uint64_t b = 0;
    bool samePrimitive = false;
};

bool boxesOverlap(const UvBox& i, const UvBox& j)
{
    // The comparisons include equality, so boxes that merely touch pass; this is a cheap filter
    // ahead of the triangle test.
    return i.minU <= j.maxU && j.maxV >= i.minV && i.maxU >= j.minU && j.minV <= i.maxV;
}

// Corner c's neighbour corner on the same UV edge, or kNoIndex.
std::vector<std::uint32_t> uvCornerAdjacency(const Chart& chart)
{
    std::vector<std::uint32_t> indices(chart.uvIndices.begin(), chart.uvIndices.end());
    std::vector<std::uint32_t> next;
    // uvs holds two numbers per UV vertex, hence half its size as the vertex count.
    computeCornerAdjacency(indices, chart.uvs.size() / 2, next);
    return next;
}

// Lists each adjacent corner pair once by marking both corners as visited. If corners 1 and 5 face
// each other, corner 1 yields the edge {0, 1} and corner 5 is skipped later. Triangles that share
// two UV edges yield two entries.
std::vector<NeighbourEdge> collectNeighbourEdges(const std::vector<std::uint32_t>& adjacent,
                                                 const UIntVector& primitiveIds, bool haveIds,
                                                 std::uint64_t firstTriangleId)
{
    std::vector<NeighbourEdge> edges;
    std::vector<std::uint8_t> visited(adjacent.size(), 0);
    for (std::uint64_t i = 0; i < adjacent.size(); ++i) {
        const std::uint32_t d = adjacent[i];
        if (visited[i] || d == kNoIndex)
            continue;
        // haveIds is tested first because primitiveIds may be too short to index.
        const bool same = haveIds && primitiveIds[firstTriangleId + d / 3] == primitiveIds[firstTriangleId + i / 3];
        edges.push_back(NeighbourEdge{i / 3, d / 3, same});
        visited[i] = 1;
        visited[d] = 1;
    }
    return edges;
}

// Flood fill over the uncut UV edges: a piece number per triangle; returns the piece count.
std::uint64_t assignPieces(const std::vector<std::uint32_t>& adjacent, const std::vector<std::uint8_t>& cutCorner,
                           std::vector<std::uint64_t>& piece)
{
    const std::uint64_t triangles = adjacent.size() / 3;
    piece.assign(triangles, kNoPiece);
    std::uint64_t count = 0;
    std::vector<std::uint64_t> stack;
    for (std::uint64_t t = 0; t < triangles; ++t) {
        if (piece[t] != kNoPiece)
            continue;
        const std::uint64_t p = count++;
        stack.push_back(t);
        while (!stack.empty()) {
            const std::uint64_t current = stack.back();
            stack.pop_back();
            // The number is set on popping, so a triangle can be on the stack twice; both visits
            // belong to the same fill and write the same p.
            piece[current] = p;
            for (std::uint64_t k = 0; k < 3; ++k) {
                const std::uint32_t d = adjacent[3 * current + k];
                if (d != kNoIndex && !cutCorner[3 * current + k] && piece[d / 3] == kNoPiece)
                    stack.push_back(d / 3);
            }
        }
    }
    return count;
}

} // namespace

// The grid supplies candidates from shared cells, the boxes thin them out and the triangle test
// decides. Requiring j > i drops a triangle's match with itself and the mirrored pair.
void findOverlappingTrianglePairs(const Chart& chart, std::vector<std::pair<std::uint64_t, std::uint64_t>>& pairs)
{
    pairs.clear();
    const std::uint64_t triangles = chart.uvIndices.size() / 3;
    if (triangles == 0)
        return;
    const UvBox box = chartUvBounds(chart);
    CellGrid grid(32, box);
    std::vector<UvBox> boxes(triangles);
    for (std::uint64_t t = 0; t < triangles; ++t) {
        boxes[t] = chartTriangleUvBounds(chart, t);
        grid.insertBox(t, boxes[t]);
    }
    std::vector<const CellGrid::Ids*> cells;
    for (std::uint64_t i = 0; i < triangles; ++i) {
        qvnx::progressHeartbeatAt(i, qvnx::kShortHeartbeatStride);
        const UvBox clamped{std::max(boxes[i].minU, box.minU), std::max(boxes[i].minV, box.minV),
                            std::min(boxes[i].maxU, box.maxU), std::min(boxes[i].maxV, box.maxV)};
        cells.clear();
        grid.collectBox(clamped, cells);
        for (const CellGrid::Ids* ids : cells)
            for (std::uint64_t j : *ids)
                if (j > i && boxesOverlap(boxes[i], boxes[j]) && chartTrianglesFoldInUv(chart, i, j))
                    pairs.emplace_back(i, j);
    }
}

// With e = 3 neighbour edges, samePrimitive is 4 and overlap is -2 * (3 * 4 + 1) = -26, so even
// three edges of weight 4, 12 together, cannot pay for leaving one overlap uncut.
OverlapRepairWeights overlapRepairWeights(std::uint64_t neighbourEdgeCount)
{
    OverlapRepairWeights weights;
    const double e = double(neighbourEdgeCount);
    weights.samePrimitive = e + 1.0;
    weights.overlap = -2.0 * (e * weights.samePrimitive + 1.0);
    return weights;
}

void repairOverlappingChart(const Chart& chart, const UIntVector& primitiveIds, ChartList& pieces,
                            std::vector<std::vector<std::uint64_t>>& pieceTriangleIds, std::uint64_t firstTriangleId)
{
    const std::uint64_t triangles = chart.uvIndices.size() / 3;
    // The start is compared before the subtraction, which would otherwise wrap around for a
    // firstTriangleId beyond the ids.
    const bool haveIds = !primitiveIds.empty() && firstTriangleId <= primitiveIds.size() &&
                         triangles <= primitiveIds.size() - firstTriangleId;
    const std::vector<std::uint32_t> adjacent = uvCornerAdjacency(chart);
    const std::vector<NeighbourEdge> neighbours =
        collectNeighbourEdges(adjacent, primitiveIds, haveIds, firstTriangleId);
    std::vector<std::pair<std::uint64_t, std::uint64_t>> overlaps;
    qvnx::progressHeartbeat();
    findOverlappingTrianglePairs(chart, overlaps);
    qvnx::progressHeartbeat();

    const OverlapRepairWeights weights = overlapRepairWeights(neighbours.size());
    // Parallel edges are needed: without them addEdge would return an existing index for a
    // repeated pair, and edgeWeights would no longer line up with the graph's edges.
    MulticutGraph graph(true);
    graph.insertVertices(triangles);
    std::vector<double> edgeWeights;
    for (const NeighbourEdge& edge : neighbours) {
        graph.addEdge(edge.a, edge.b);
        edgeWeights.push_back(edge.samePrimitive ? weights.samePrimitive : weights.unit);
    }
    for (const auto& [i, j] : overlaps) {
        graph.addEdge(i, j);
        edgeWeights.push_back(weights.overlap);
    }
    const std::vector<std::uint64_t> labels = greedyAdditiveEdgeContraction(graph, edgeWeights);
    qvnx::progressHeartbeat();
    // The refinement takes one cut flag per edge, so the labels are turned into flags first.
    std::vector<std::uint8_t> initialCuts(graph.edgeCount());
    for (std::uint64_t k = 0; k < graph.edgeCount(); ++k)
        initialCuts[k] = labels[graph.edge(k).first] != labels[graph.edge(k).second];
    KernighanLinSettings settings;
    settings.maxInnerIterations = std::numeric_limits<std::uint64_t>::max();
    settings.maxOuterIterations = 100;
    settings.epsilon = 1e-6;
    settings.introduceNewSets = true;
    std::vector<std::uint8_t> cuts;
    kernighanLinRefine(graph, edgeWeights, initialCuts, cuts, settings);

    const std::uint64_t neighbourCount = neighbours.size();
    // The overlap edges start at neighbourCount. An uncut one is logged once and the split goes on
    // with the cuts as they are.
    for (std::uint64_t k = neighbourCount; k < graph.edgeCount(); ++k) {
        if (!cuts[k]) {
            QVN_CRITICAL
            logError(3) << "Unexpected result during segmentation of overlapping UV chart." << std::endl;
            break;
        }
    }

    std::vector<std::uint8_t> cutCorner(adjacent.size(), 0);
    for (std::uint64_t k = 0; k < neighbourCount; ++k) {
        if (!cuts[k])
            continue;
        const NeighbourEdge& edge = neighbours[k];
        for (std::uint64_t c = 3 * edge.a; c < 3 * edge.a + 3; ++c) {
            const std::uint32_t d = adjacent[c];
            if (d != kNoIndex && d / 3 == edge.b) {
                // Both sides are marked because the fill can arrive at the edge from either
                // triangle.
                cutCorner[c] = 1;
                cutCorner[d] = 1;
                break;
            }
        }
    }
    std::vector<std::uint64_t> piece;
    std::uint64_t pieceCount = assignPieces(adjacent, cutCorner, piece);

    // The triangles of one primitive (a quad) that the partition split go together into a
    // piece of their own.
    if (haveIds) {
        for (std::uint64_t t = 0; t < triangles; ++t)
            for (std::uint64_t k = 0; k < 3; ++k) {
                const std::uint32_t d = adjacent[3 * t + k];
                if (d == kNoIndex)
                    continue;
                const std::uint64_t u = d / 3;
                // Only triangles joined by a UV edge are compared. With pieceCount 2, t in piece 0
                // and u in piece 1, both move to the new piece 2 and the count becomes 3.
                if (piece[u] != piece[t] && primitiveIds[firstTriangleId + u] == primitiveIds[firstTriangleId + t]) {
                    piece[t] = pieceCount;
                    piece[u] = pieceCount;
                    ++pieceCount;
                }
            }
    }

    pieceTriangleIds.resize(pieceCount);
    for (std::uint64_t t = 0; t < triangles; ++t)
        pieceTriangleIds[piece[t]].push_back(firstTriangleId + t);
    // pieces may already hold charts, so piece p is the chart at firstPiece + p.
    const std::uint64_t firstPiece = pieces.size();
    for (std::uint64_t p = 0; p < pieceCount; ++p)
        pieces.pushBack(createChart());
    for (std::uint64_t t = 0; t < triangles; ++t) {
        Chart& target = *pieces.at(firstPiece + piece[t]);
        for (std::uint64_t k = 0; k < 3; ++k) {
            // The position indices may be missing or shorter than the UV indices; corners without
            // one are left out.
            if (3 * t + k < chart.positionIndices.size())
                target.positionIndices.pushBack(chart.positionIndices[3 * t + k]);
            target.uvIndices.pushBack(chart.uvIndices[3 * t + k]);
        }
    }
    for (std::uint64_t p = 0; p < pieceCount; ++p) {
        Chart& target = *pieces.at(firstPiece + p);
        target.packingScale = chart.packingScale;
        UIntVector renumbered;
        std::vector<std::uint64_t> used;
        // used[k] is the old UV vertex behind new vertex k, as the copy below shows. This runs
        // once a piece has all its triangles, since the numbering depends on the complete index
        // list.
        compactIndices(target.uvIndices, renumbered, used);
        target.uvIndices = renumbered;
        target.uvs.resize(2 * used.size());
        for (std::uint64_t k = 0; k < used.size(); ++k) {
            target.uvs[2 * k] = chart.uvs[2 * used[k]];
            target.uvs[2 * k + 1] = chart.uvs[2 * used[k] + 1];
        }
    }
}

} // namespace qvn
