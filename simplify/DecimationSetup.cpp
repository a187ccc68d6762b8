#include "simplify/DecimationSetup.h"

#include "simplify/HugePages.h"

#include <algorithm>
#include <cmath>

namespace qvn {

namespace {

// Low, then high vertex; a real edge before a virtual one of the same pair.
bool edgeOrder(const CollapseEdge& a, const CollapseEdge& b)
{
    if (a.lowVertex != b.lowVertex)
        return a.lowVertex < b.lowVertex;
    if (a.highVertex != b.highVertex)
        return a.highVertex < b.highVertex;
    return !a.isVirtual() && b.isVirtual();
}

bool isFreshVirtual(const CollapseEdge& edge) { return edge.isVirtual() && edge.stamp == 0; }

void orientLowFirst(std::vector<CollapseEdge>& edges)
{
    for (CollapseEdge& edge : edges) {
        if (edge.lowVertex > edge.highVertex)
            std::swap(edge.lowVertex, edge.highVertex);
    }
}

// The end of the longest prefix in strictly ascending edge order.
std::vector<CollapseEdge>::iterator endOfAscendingRun(std::vector<CollapseEdge>& edges)
{
    auto sortedEnd = edges.begin();
    if (sortedEnd != edges.end())
        ++sortedEnd;
    while (sortedEnd != edges.end() && edgeOrder(*(sortedEnd - 1), *sortedEnd))
        ++sortedEnd;
    return sortedEnd;
}

bool hasStampedVirtual(std::vector<CollapseEdge>::const_iterator first, std::vector<CollapseEdge>::const_iterator last)
{
    return std::any_of(first, last, [](const CollapseEdge& edge) { return edge.isVirtual() && edge.stamp != 0; });
}

void dropRepeatedPairs(std::vector<CollapseEdge>& edges)
{
    const auto end = std::unique(edges.begin(), edges.end(), [](const CollapseEdge& a, const CollapseEdge& b) {
        return a.lowVertex == b.lowVertex && a.highVertex == b.highVertex;
    });
    edges.erase(end, edges.end());
}

} // namespace

void sortAndUniqueEdges(std::vector<CollapseEdge>& edges)
{
    orientLowFirst(edges);
    // The usual input is the sorted edge list of the faces with fresh virtual edges appended.
    // Then only the appended part is sorted and merged in: edges that the order does not
    // tell apart are then equal in every field, so the result is the one a full sort gives.
    const auto sortedEnd = endOfAscendingRun(edges);
    const bool freshTail =
        std::all_of(sortedEnd, edges.end(), isFreshVirtual) && !hasStampedVirtual(edges.begin(), sortedEnd);
    if (freshTail) {
        std::sort(sortedEnd, edges.end(), edgeOrder);
        std::inplace_merge(edges.begin(), sortedEnd, edges.end(), edgeOrder);
    } else {
        std::sort(edges.begin(), edges.end(), edgeOrder);
    }
    dropRepeatedPairs(edges);
}

void mergeAppendedEdges(std::vector<CollapseEdge>& edges, std::vector<CollapseEdge>& appended)
{
    orientLowFirst(edges);
    orientLowFirst(appended);
    const bool mergeable = endOfAscendingRun(edges) == edges.end() &&
                           std::all_of(appended.begin(), appended.end(), isFreshVirtual) &&
                           !hasStampedVirtual(edges.begin(), edges.end());
    if (!mergeable) {
        edges.insert(edges.end(), appended.begin(), appended.end());
        sortAndUniqueEdges(edges);
        moveToHugePages(edges);
        return;
    }
    if (appended.empty())
        return;
    // As in sortAndUniqueEdges, edges that the order does not tell apart are equal in every
    // field, so one stable merge gives the list a full sort gives.
    std::sort(appended.begin(), appended.end(), edgeOrder);
    std::vector<CollapseEdge> merged;
    reserveOnHugePages(merged, edges.size() + appended.size());
    merged.resize(edges.size() + appended.size());
    std::merge(edges.begin(), edges.end(), appended.begin(), appended.end(), merged.begin(), edgeOrder);
    dropRepeatedPairs(merged);
    edges.swap(merged);
}

void scalePositions(std::vector<double>& positions, double factor)
{
    const std::int64_t count = std::int64_t(positions.size());
    double* values = positions.data();
#pragma omp parallel for schedule(dynamic, 128)
    for (std::int64_t i = 0; i < count; ++i)
        values[i] *= factor;
}

double meanEdgeLength(const std::vector<double>& positions, const std::vector<CollapseEdge>& edges)
{
    double sum = 0.0;
    std::uint64_t counted = 0;
    for (const CollapseEdge& edge : edges) {
        const double* a = positions.data() + 3 * std::size_t(edge.lowVertex);
        const double* b = positions.data() + 3 * std::size_t(edge.highVertex);
        const double length =
            std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
        // One position that is not finite must not turn the whole mesh into NaN.
        if (!std::isfinite(length))
            continue;
        sum += length;
        ++counted;
    }
    return counted == 0 ? 0.0 : sum / double(counted);
}

void recordSourceMesh(CollapseHistory& history, const PreparationArrays& arrays)
{
    auto copy = [](auto& target, const auto* source) {
        if (source != nullptr)
            target.vector() = *source;
        else
            target.clear();
    };
    copy(history.sourceIndices, arrays.indices);
    copy(history.sourcePositions, arrays.positions);
    copy(history.sourceUvs, arrays.uvs);
    copy(history.sourceNormals, arrays.normals);
    copy(history.sourceTriangleIds, arrays.triangleIds);
    copy(history.sourceIndexOffsets, arrays.meshIndexEnds);
    copy(history.sourcePositionOffsets, arrays.meshPositionEnds);
    copy(history.sourceUvOffsets, arrays.meshUvEnds);
    copy(history.sourceNormalOffsets, arrays.meshNormalEnds);
}

} // namespace qvn
