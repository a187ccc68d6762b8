#include "simplify/detail/DecimationSetup.h"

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

// Cells of the grid below are numbered from 1 on each axis, so that the neighbouring cells of
// every point have numbers too; an axis has at most this many cells.
constexpr double kMostCellsPerAxis = double(1 << 20);
// The width of a cell in radii, and how close (in cells) to a side of its cell a point must
// lie for the neighbouring row on that side to be searched.
constexpr double kCellRadii = 4.0;
constexpr double kRowReach = 0.3;
// From this many points the search's passes over the points run on all threads.
constexpr std::size_t kParallelPoints = 16384;
// Bits per pass of the radix sort of the cell keys.
constexpr int kRadixBits = 11;

// The bits an axis of `cells` cells (numbered 1..cells, with room for the cell after the
// last) takes in a cell key.
int axisBits(std::uint64_t cells)
{
    int bits = 1;
    while ((std::uint64_t(1) << bits) <= cells + 1)
        ++bits;
    return bits;
}

// Sorts the keys, with the points alongside, in ascending key order and, among equal keys,
// in the order they come in (a stable radix sort, a pass per kRadixBits bits of the
// `keyBits` the keys use; a pass whose digit is the same for every key is left out). Many
// keys are cut into blocks that the threads count and move side by side: each block's keys
// of one digit go after those of the blocks before it, so the order is that of one pass.
void sortCellKeys(std::vector<std::uint64_t>& keys, std::vector<std::uint32_t>& points, int keyBits)
{
    const std::size_t count = keys.size();
    const int passes = (keyBits + kRadixBits - 1) / kRadixBits;
    constexpr std::size_t kBuckets = std::size_t(1) << kRadixBits;
    const std::size_t blocks = count >= kParallelPoints ? 32 : 1;
    const auto blockStart = [&](std::size_t block) { return count * block / blocks; };
    const auto digitOf = [](std::uint64_t key, int shift) { return std::size_t((key >> shift) & (kBuckets - 1)); };
    // counts[block * kBuckets + digit] of the pass at hand.
    std::vector<std::uint32_t> counts(blocks * kBuckets);
    const auto countDigits = [&](int shift) {
        std::fill(counts.begin(), counts.end(), 0u);
#pragma omp parallel for schedule(static, 1) if (blocks > 1)
        for (std::int64_t block = 0; block < std::int64_t(blocks); ++block) {
            std::uint32_t* blockCounts = counts.data() + std::size_t(block) * kBuckets;
            for (std::size_t i = blockStart(std::size_t(block)); i < blockStart(std::size_t(block) + 1); ++i)
                ++blockCounts[digitOf(keys[i], shift)];
        }
    };
    std::vector<std::uint64_t> keyBuffer;
    std::vector<std::uint32_t> pointBuffer;
    for (int p = 0; p < passes; ++p) {
        const int shift = p * kRadixBits;
        countDigits(shift);
        // The place of each block's first key of each digit, digit by digit, then block by
        // block; a digit that every key has leaves the order as it is.
        std::uint32_t sum = 0;
        bool oneDigit = false;
        for (std::size_t b = 0; b < kBuckets; ++b) {
            const std::uint32_t before = sum;
            for (std::size_t block = 0; block < blocks; ++block) {
                const std::uint32_t n = counts[block * kBuckets + b];
                counts[block * kBuckets + b] = sum;
                sum += n;
            }
            oneDigit = oneDigit || sum - before == std::uint32_t(count);
        }
        if (oneDigit)
            continue;
        keyBuffer.resize(count);
        pointBuffer.resize(count);
#pragma omp parallel for schedule(static, 1) if (blocks > 1)
        for (std::int64_t block = 0; block < std::int64_t(blocks); ++block) {
            std::uint32_t* places = counts.data() + std::size_t(block) * kBuckets;
            for (std::size_t i = blockStart(std::size_t(block)); i < blockStart(std::size_t(block) + 1); ++i) {
                const std::uint32_t place = places[digitOf(keys[i], shift)]++;
                keyBuffer[place] = keys[i];
                pointBuffer[place] = points[i];
            }
        }
        keys.swap(keyBuffer);
        points.swap(pointBuffer);
    }
}

// Whether the point i of points (x, y, z per point) has three finite coordinates.
bool isFinitePoint(const std::vector<double>& points, std::size_t i)
{
    return std::isfinite(points[3 * i]) && std::isfinite(points[3 * i + 1]) && std::isfinite(points[3 * i + 2]);
}

// The box of the finite points and their count.
struct PointBox {
    double low[3];
    double high[3];
    std::size_t finiteCount = 0;
};

// The box and the finite count by blocks of points on all threads (minima, maxima and counts
// do not depend on the order they are combined in).
PointBox finitePointBox(const std::vector<double>& points, bool parallel)
{
    constexpr double kLargest = std::numeric_limits<double>::max();
    PointBox box{{kLargest, kLargest, kLargest}, {-kLargest, -kLargest, -kLargest}, 0};
    const std::int64_t pointCount = std::int64_t(points.size() / 3);
#pragma omp parallel if (parallel)
    {
        double threadLow[3] = {kLargest, kLargest, kLargest};
        double threadHigh[3] = {-kLargest, -kLargest, -kLargest};
        std::size_t threadFinite = 0;
#pragma omp for schedule(static) nowait
        for (std::int64_t i = 0; i < pointCount; ++i) {
            if (!isFinitePoint(points, std::size_t(i)))
                continue;
            ++threadFinite;
            for (std::size_t d = 0; d < 3; ++d) {
                threadLow[d] = std::min(threadLow[d], points[3 * std::size_t(i) + d]);
                threadHigh[d] = std::max(threadHigh[d], points[3 * std::size_t(i) + d]);
            }
        }
#pragma omp critical(qvn_close_points_box)
        {
            box.finiteCount += threadFinite;
            for (std::size_t d = 0; d < 3; ++d) {
                box.low[d] = std::min(box.low[d], threadLow[d]);
                box.high[d] = std::max(box.high[d], threadHigh[d]);
            }
        }
    }
    return box;
}

// The cubic cells over a box: their width, and where each axis's cell number sits in a key.
struct CellGrid {
    double cell = 0.0;
    int shifts[3] = {0, 0, 0};
    int keyBits = 0;
};

// Cells four radii wide: a point whose place in its cell along an axis lies more than
// kRowReach cells from a side (0.3 cells, 1.2 radii) has no neighbour beyond that side, so
// most points look at fewer than nine rows. The margins dwarf any rounding of the places.
// A key holds the cell numbers of the three axes, the last axis in the highest bits, each in
// as many bits as its cells need: ascending keys go along the first axis within rows, and
// the three cells of a row around a cell are three consecutive keys. False when the box
// spans too many cells for the grid.
bool makeCellGrid(const PointBox& box, double radius, CellGrid& grid)
{
    grid.cell = kCellRadii * radius * (1.0 + 1e-6);
    for (std::size_t d = 0; d < 3; ++d) {
        if (box.low[d] <= box.high[d] && !((box.high[d] - box.low[d]) / grid.cell < kMostCellsPerAxis))
            return false;
        const std::uint64_t cells =
            box.low[d] <= box.high[d] ? std::uint64_t((box.high[d] - box.low[d]) / grid.cell) + 1 : 1;
        grid.shifts[d] = grid.keyBits;
        grid.keyBits += axisBits(cells);
    }
    return true;
}

// The cell key of every finite point with the point's number, sorted by key, and one key
// beyond every key at the end, so that the scans stop without a bound check.
void sortPointsIntoCells(const std::vector<double>& points, const PointBox& box, const CellGrid& grid, bool parallel,
                         std::vector<std::uint64_t>& keys, std::vector<std::uint32_t>& sortedPoints)
{
    const std::size_t count = points.size() / 3;
    const std::int64_t pointCount = std::int64_t(count);
    keys.reserve(box.finiteCount + 1);
    sortedPoints.reserve(box.finiteCount);
    if (box.finiteCount == count) {
        // Every point has a key, at its own place: the keys are made on all threads.
        keys.resize(count);
        sortedPoints.resize(count);
#pragma omp parallel for schedule(static) if (parallel)
        for (std::int64_t i = 0; i < pointCount; ++i) {
            std::uint64_t key = 0;
            for (std::size_t d = 0; d < 3; ++d)
                key |= (std::uint64_t((points[3 * std::size_t(i) + d] - box.low[d]) / grid.cell) + 1) << grid.shifts[d];
            keys[std::size_t(i)] = key;
            sortedPoints[std::size_t(i)] = std::uint32_t(i);
        }
    } else {
        for (std::size_t i = 0; i < count; ++i) {
            if (!isFinitePoint(points, i))
                continue;
            std::uint64_t key = 0;
            for (std::size_t d = 0; d < 3; ++d)
                key |= (std::uint64_t((points[3 * i + d] - box.low[d]) / grid.cell) + 1) << grid.shifts[d];
            keys.push_back(key);
            sortedPoints.push_back(std::uint32_t(i));
        }
    }
    sortCellKeys(keys, sortedPoints, grid.keyBits);
    keys.push_back(~std::uint64_t(0));
}

// Marks in `near` each point of the sorted cells that has another point within the limit
// among the cells around its own that reach within the radius of its place.
void markFromSortedCells(const std::vector<double>& points, const PointBox& box, const CellGrid& grid, double radius,
                         bool parallel, const std::vector<std::uint64_t>& keys,
                         const std::vector<std::uint32_t>& sortedPoints, std::vector<std::uint8_t>& near)
{
    const std::size_t count = points.size() / 3;
    const std::size_t finiteCount = box.finiteCount;
    const double* low = box.low;
    const double cell = grid.cell;
    const int* shifts = grid.shifts;
    // For each of the nine rows of cells along the first axis around a point's cell, the
    // three cells of the row are one run of the sorted list; the runs move forward with the
    // points, so each row keeps a cursor (moved on only when its row is searched).
    std::array<std::uint64_t, 9> rowOffsets{};
    std::size_t row = 0;
    for (const std::uint64_t dz : {0, 1, 2}) {
        for (const std::uint64_t dy : {0, 1, 2})
            rowOffsets[row++] = (dz << shifts[2]) + (dy << shifts[1]) - (std::uint64_t(1) << shifts[2]) -
                                (std::uint64_t(1) << shifts[1]) - 1;
    }
    const std::int64_t sortedCount = std::int64_t(finiteCount);
    const double limitSquared = radius * radius * (1.0 + 1e-5);
    near.assign(count, 0);
    const std::uint64_t* key = keys.data();
    // The rows on each side of a point's cell along an axis that can hold its neighbours:
    // first and last of -1, 0, 1.
    const auto reach = [&](const double* p, std::size_t d, int& first, int& last) {
        const double place = (p[d] - low[d]) / cell;
        const double within = place - double(std::uint64_t(place));
        first = within < kRowReach ? -1 : 0;
        last = within > 1.0 - kRowReach ? 1 : 0;
    };
    // The sorted points go in blocks to the threads. A block's cursors start at the first key
    // of each row of its first point: a cursor only ever moves to the first key of its row,
    // which grows with the point, so every point reads the same keys as in one pass.
    constexpr std::int64_t kBlockPoints = 8192;
    const std::int64_t blocks = (sortedCount + kBlockPoints - 1) / kBlockPoints;
#pragma omp parallel for schedule(dynamic, 1) if (parallel)
    for (std::int64_t block = 0; block < blocks; ++block) {
        qvnx::progressHeartbeatAt(std::uint64_t(block), qvnx::kHeartbeatStride / std::uint64_t(kBlockPoints));
        const std::size_t begin = std::size_t(block * kBlockPoints);
        const std::size_t end = std::size_t(std::min(sortedCount, (block + 1) * kBlockPoints));
        std::array<std::size_t, 9> cursors{};
        for (std::size_t r = 0; r < 9; ++r)
            cursors[r] = std::size_t(std::lower_bound(key, key + finiteCount, key[begin] + rowOffsets[r]) - key);
        for (std::size_t k = begin; k < end; ++k) {
            const double* p = points.data() + 3 * std::size_t(sortedPoints[k]);
            int firstY = 0, lastY = 0, firstZ = 0, lastZ = 0;
            reach(p, 1, firstY, lastY);
            reach(p, 2, firstZ, lastZ);
            bool found = false;
            for (int dz = firstZ; dz <= lastZ && !found; ++dz) {
                for (int dy = firstY; dy <= lastY && !found; ++dy) {
                    const std::size_t r = std::size_t(3 * (dz + 1) + dy + 1);
                    const std::uint64_t first = key[k] + rowOffsets[r];
                    const std::uint64_t last = first + 2;
                    std::size_t m = cursors[r];
                    while (key[m] < first)
                        ++m;
                    cursors[r] = m;
                    for (; key[m] <= last; ++m) {
                        if (m == k)
                            continue;
                        const double* q = points.data() + 3 * std::size_t(sortedPoints[m]);
                        const double dx = p[0] - q[0];
                        const double ddy = p[1] - q[1];
                        const double ddz = p[2] - q[2];
                        if (dx * dx + ddy * ddy + ddz * ddz <= limitSquared) {
                            found = true;
                            break;
                        }
                    }
                }
            }
            near[sortedPoints[k]] = found ? 1 : 0;
        }
    }
}

// Marks in `near` the points that have another point within about `radius` (a little more,
// so that no rounding of the distance can hide a pair): every point whose neighbourhood the
// exact search can return is marked. The points are sorted into cubic cells wider than
// `radius`, so each pair lies in one cell or two that touch, and each point compares itself
// only with the points of those of the 27 cells around it that reach within the radius of
// its place. Returns false (and leaves `near` unset) when the radius is too small or not
// finite, or the points span too many cells for the grid.
bool markPointsWithNeighbours(const std::vector<double>& points, double radius, std::vector<std::uint8_t>& near)
{
    if (!(radius > 1e-150) || !std::isfinite(radius))
        return false;
    const bool parallel = points.size() / 3 >= kParallelPoints;
    const PointBox box = finitePointBox(points, parallel);
    CellGrid grid;
    if (!makeCellGrid(box, radius, grid))
        return false;
    std::vector<std::uint64_t> keys;
    std::vector<std::uint32_t> sortedPoints;
    sortPointsIntoCells(points, box, grid, parallel, keys, sortedPoints);
    qvnx::progressHeartbeat();
    markFromSortedCells(points, box, grid, radius, parallel, keys, sortedPoints, near);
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
    qvnx::progressHeartbeat();
    std::vector<EdgeRecord> found;
    findPointsWithinRadius(markedPoints, radius, maxNeighbours, found);
    qvnx::progressHeartbeat();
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
