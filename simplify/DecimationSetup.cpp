#include "simplify/DecimationSetup.h"

#include "core/HugePages.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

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

namespace {

// Cells of the grid below are numbered in 21 bits per axis, from 1 so that the neighbouring
// cells of every point have numbers too.
constexpr int kCellBits = 21;
constexpr double kMostCellsPerAxis = double(1 << 20);

// Marks in `near` the points that have another point within about `radius` (a little more,
// so that no rounding of the distance can hide a pair): every point whose neighbourhood the
// exact search can return is marked. The points are sorted into cubic cells `radius` wide, so
// each pair lies in one cell or two that touch, and each point compares itself only with the
// points of the 27 cells around it. Returns false (and leaves `near` unset) when the radius is
// too small or not finite, or the points span too many cells for the grid.
bool markPointsWithNeighbours(const std::vector<double>& points, double radius, std::vector<std::uint8_t>& near)
{
    if (!(radius > 1e-150) || !std::isfinite(radius))
        return false;
    const std::size_t count = points.size() / 3;
    const auto finitePoint = [&](std::size_t i) {
        return std::isfinite(points[3 * i]) && std::isfinite(points[3 * i + 1]) && std::isfinite(points[3 * i + 2]);
    };
    double low[3] = {std::numeric_limits<double>::max(), std::numeric_limits<double>::max(),
                     std::numeric_limits<double>::max()};
    double high[3] = {-low[0], -low[1], -low[2]};
    for (std::size_t i = 0; i < count; ++i) {
        if (!finitePoint(i))
            continue;
        for (std::size_t d = 0; d < 3; ++d) {
            low[d] = std::min(low[d], points[3 * i + d]);
            high[d] = std::max(high[d], points[3 * i + d]);
        }
    }
    const double cell = radius * (1.0 + 1e-6);
    for (std::size_t d = 0; d < 3; ++d) {
        if (low[d] <= high[d] && !((high[d] - low[d]) / cell < kMostCellsPerAxis))
            return false;
    }
    struct CellPoint {
        std::uint64_t cell;
        std::uint32_t point;
    };
    std::vector<CellPoint> sorted;
    sorted.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        if (!finitePoint(i))
            continue;
        std::uint64_t key = 0;
        for (std::size_t d = 3; d-- > 0;)
            key = (key << kCellBits) | (std::uint64_t((points[3 * i + d] - low[d]) / cell) + 1);
        sorted.push_back(CellPoint{key, std::uint32_t(i)});
    }
    std::sort(sorted.begin(), sorted.end(), [](const CellPoint& a, const CellPoint& b) {
        return a.cell != b.cell ? a.cell < b.cell : a.point < b.point;
    });

    // For each of the nine rows of cells along the first axis around a point's cell, the
    // three cells of the row are one run of the sorted list; the runs move forward with the
    // points, so each row keeps a cursor.
    std::array<std::int64_t, 9> rowOffsets{};
    std::size_t row = 0;
    for (const std::int64_t dz : {-1, 0, 1}) {
        for (const std::int64_t dy : {-1, 0, 1})
            rowOffsets[row++] = dz * (std::int64_t(1) << (2 * kCellBits)) + dy * (std::int64_t(1) << kCellBits);
    }
    std::array<std::size_t, 9> cursors{};
    const double limitSquared = radius * radius * (1.0 + 1e-5);
    near.assign(count, 0);
    for (std::size_t k = 0; k < sorted.size(); ++k) {
        const double* p = points.data() + 3 * std::size_t(sorted[k].point);
        bool found = false;
        for (std::size_t r = 0; r < rowOffsets.size(); ++r) {
            const auto first = std::uint64_t(std::int64_t(sorted[k].cell) + rowOffsets[r] - 1);
            const std::uint64_t last = first + 2;
            std::size_t& cursor = cursors[r];
            while (cursor < sorted.size() && sorted[cursor].cell < first)
                ++cursor;
            for (std::size_t m = cursor; !found && m < sorted.size() && sorted[m].cell <= last; ++m) {
                if (m == k)
                    continue;
                const double* q = points.data() + 3 * std::size_t(sorted[m].point);
                const double dx = p[0] - q[0];
                const double dy = p[1] - q[1];
                const double dz = p[2] - q[2];
                found = dx * dx + dy * dy + dz * dz <= limitSquared;
            }
        }
        near[sorted[k].point] = found ? 1 : 0;
    }
    return true;
}

} // namespace

void findCloseVertexPairs(const std::vector<double>& points, double radius, std::size_t maxNeighbours,
                          std::vector<EdgeRecord>& pairs)
{
    if (maxNeighbours == 0)
        return;
    std::vector<std::uint8_t> near;
    if (!markPointsWithNeighbours(points, radius, near)) {
        findPointsWithinRadius(points, radius, maxNeighbours, pairs);
        return;
    }
    // A point's neighbours within the radius are marked as it is, so the search over the
    // marked points alone finds every pair, in the same order.
    std::vector<std::uint32_t> marked;
    std::vector<double> markedPoints;
    for (std::size_t i = 0; i < near.size(); ++i) {
        if (near[i] == 0)
            continue;
        marked.push_back(std::uint32_t(i));
        markedPoints.insert(markedPoints.end(), points.begin() + std::ptrdiff_t(3 * i),
                            points.begin() + std::ptrdiff_t(3 * i + 3));
    }
    if (marked.empty())
        return;
    std::vector<EdgeRecord> found;
    findPointsWithinRadius(markedPoints, radius, maxNeighbours, found);
    for (const EdgeRecord& pair : found)
        pairs.push_back(EdgeRecord{pair.tag, marked[pair.lowVertex], marked[pair.highVertex], pair.corner});
}

void releaseFreedHeapMemory()
{
#if defined(__GLIBC__)
    (void)malloc_trim(0);
#endif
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
