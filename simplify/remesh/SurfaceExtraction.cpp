// The first remeshed surface: the square faces between surface leaves and exterior cells,
// two triangles per square, then the repairs that make it manifold (welding of corners
// created twice, splits of fans cut by a grid edge of four squares, splits of pinched
// vertices where two cones of squares meet).

#include "simplify/remesh/detail/RemeshOctree.h"
#include "simplify/remesh/detail/RemeshThreads.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <utility>

namespace qvn {

namespace {

// Corners w0..w3 of the face across which a neighbour of the given direction lies.
constexpr int kFaceCorners[6][4] = {{0, 2, 6, 4}, {0, 4, 5, 1}, {0, 1, 3, 2}, {1, 5, 7, 3}, {2, 3, 7, 6}, {4, 6, 7, 5}};
// Per axis the corners of a cell's minimum face and, in matching order, those of the maximum
// face of the cell below it.
constexpr int kMinimumFaceCorners[3][4] = {{0, 2, 6, 4}, {0, 4, 5, 1}, {0, 1, 3, 2}};
constexpr int kMaximumFaceCorners[3][4] = {{1, 3, 7, 5}, {2, 6, 7, 3}, {4, 5, 7, 6}};

// Squares with more triangles around one vertex than a manifold fan of a square surface has.
constexpr std::size_t kPinchedSquareCount = 5;

std::int32_t vertexCount(const DoubleVector& positions) { return std::int32_t(positions.size() / 3); }

std::int32_t cornerOf(const UIntVector& indices, std::int32_t triangle, int corner)
{
    return std::int32_t(*indices.at(3 * std::size_t(triangle) + std::size_t(corner)));
}

bool contains(const std::vector<std::int32_t>& values, std::int32_t v)
{
    return std::find(values.begin(), values.end(), v) != values.end();
}

// Appends the output vertex of corner c of the cell's box unless the corner has one.
std::int32_t cornerVertexId(const OctreeCell& cell, CornerVertices& corners, int c, DoubleVector& positions)
{
    if (corners[std::size_t(c)] < 0) {
        corners[std::size_t(c)] = vertexCount(positions);
        for (int axis = 0; axis < 3; ++axis) {
            const float low = cell.box[std::size_t(2 * axis)];
            const float high = cell.box[std::size_t(2 * axis + 1)];
            const float bit = float((c >> axis) & 1);
            positions.pushBack(double(low + bit * (high - low)));
        }
    }
    return corners[std::size_t(c)];
}

// The square of the cell's face in the direction, as (w3, w1, w0) and (w2, w1, w3): both
// triangles face away from the cell.
void emitSquare(const OctreeCell& cell, CornerVertices& corners, int direction, DoubleVector& positions,
                UIntVector& indices)
{
    std::uint32_t w[4];
    for (int k = 0; k < 4; ++k)
        w[k] = std::uint32_t(cornerVertexId(cell, corners, kFaceCorners[direction][k], positions));
    for (const std::uint32_t v : {w[3], w[1], w[0], w[2], w[1], w[3]})
        indices.pushBack(v);
}

// Gives vertex i a copy v for the triangles of the second part: i keeps the first part.
void splitVertex(DoubleVector& positions, UIntVector& indices, VertexFaces& faces, std::int32_t i,
                 std::vector<std::int32_t>& firstPart, std::vector<std::int32_t>& secondPart)
{
    const std::int32_t v = vertexCount(positions);
    const Vec3d p{*positions.at(3 * std::size_t(i)), *positions.at(3 * std::size_t(i) + 1),
                  *positions.at(3 * std::size_t(i) + 2)};
    for (const double x : p)
        positions.pushBack(x);
    for (const std::int32_t t : secondPart)
        for (int k = 0; k < 3; ++k)
            if (cornerOf(indices, t, k) == i)
                *indices.at(3 * std::size_t(t) + std::size_t(k)) = std::uint32_t(v);
    faces[std::size_t(i)] = std::move(firstPart);
    faces.push_back(std::move(secondPart));
}

} // namespace

void RemeshOctree::remesh(DoubleVector& positions, UIntVector& indices, CommonProgressUpdate* progress)
{
    FreeVertexList freeVertices;
    extractSurface(positions, indices, freeVertices);
    // The vertex passes read only the leaf size and the scene: the cells' memory goes before
    // the passes take theirs.
    std::vector<OctreeCell>().swap(cells);
    std::vector<CellNeighbour>().swap(neighbourLinks);
    std::vector<CornerVertices>().swap(cornerVertices);
    optimizeSurface(positions, indices, freeVertices, progress);
}

void RemeshOctree::extractSurface(DoubleVector& positions, UIntVector& indices, FreeVertexList& freeVertices)
{
    cornerVertices.assign(surfaceLeaves.size(), CornerVertices{-1, -1, -1, -1, -1, -1, -1, -1});
    for (std::size_t slot = 0; slot < surfaceLeaves.size(); ++slot)
        cells[std::size_t(surfaceLeaves[slot])].cornerSlot = std::int32_t(slot);
    std::vector<std::int64_t> quadCells;
    for (const std::int64_t leaf : surfaceLeaves) {
        const OctreeCell& cell = cells[std::size_t(leaf)];
        for (const CellNeighbour& n : neighbours(cell)) {
            if (!cells[std::size_t(n.cell)].exterior)
                continue;
            emitSquare(cell, *cornersOf(cell), int(n.direction), positions, indices);
            quadCells.push_back(leaf);
        }
        propagateCorners(leaf);
    }
    weldBoundaryVertices(*this, positions, indices, quadCells, leafSide * leafSide / 100.0f, freeVertices);
    splitNonManifoldEdges(positions, indices, leafSide / 10.0f);
    splitPinchedVertices(positions, indices);
}

void RemeshOctree::propagateCorners(std::int64_t start)
{
    // Depth first, as a recursion on every cell that received an id would run, but on an
    // explicit stack: a chain of surface leaves can be as long as the surface.
    struct Frame {
        std::int64_t cell;
        std::size_t next;
    };
    std::vector<Frame> stack{{start, 0}};
    while (!stack.empty()) {
        Frame& frame = stack.back();
        const OctreeCell& from = cells[std::size_t(frame.cell)];
        if (frame.next >= from.neighbourCount) {
            stack.pop_back();
            continue;
        }
        const CellNeighbour n = neighbours(from)[frame.next++];
        const OctreeCell& to = cells[std::size_t(n.cell)];
        if (!to.isLeaf() || !to.hasTriangles)
            continue;
        const CornerVertices* fromIds = cornersOf(from);
        CornerVertices* toIds = cornersOf(to);
        if (fromIds == nullptr || toIds == nullptr)
            continue;
        const int direction = int(n.direction);
        const bool minimumSide = direction < 3;
        const int axis = minimumSide ? direction : direction - 3;
        const int* fromCorners = minimumSide ? kMinimumFaceCorners[axis] : kMaximumFaceCorners[axis];
        const int* toCorners = minimumSide ? kMaximumFaceCorners[axis] : kMinimumFaceCorners[axis];
        bool copied = false;
        for (int k = 0; k < 4; ++k) {
            const std::int32_t id = (*fromIds)[std::size_t(fromCorners[k])];
            std::int32_t& target = (*toIds)[std::size_t(toCorners[k])];
            if (id >= 0 && target < 0) {
                target = id;
                copied = true;
            }
        }
        if (copied)
            stack.push_back({n.cell, 0});
    }
}

namespace {

// The number of bits that value needs.
int bitWidth(std::uint64_t value)
{
    int bits = 0;
    while (bits < 64 && (value >> bits) != 0)
        ++bits;
    return bits;
}

// Sorts records by key(record), keeping records of equal keys in their order: least
// significant digit first, eleven bits a pass, over the bits that keys up to keyLimit use.
template <class Record, class Key>
void stableRadixSort(std::vector<Record>& records, std::uint64_t keyLimit, Key&& key)
{
    constexpr int kDigitBits = 11;
    constexpr std::size_t kBuckets = std::size_t(1) << kDigitBits;
    const int bits = bitWidth(keyLimit);
    std::vector<Record> scratch(records.size());
    std::vector<std::size_t> starts(kBuckets);
    for (int shift = 0; shift < bits; shift += kDigitBits) {
        std::fill(starts.begin(), starts.end(), 0);
        for (const Record& r : records)
            ++starts[(key(r) >> shift) & (kBuckets - 1)];
        std::size_t sum = 0;
        for (std::size_t& start : starts)
            sum += std::exchange(start, sum);
        for (const Record& r : records)
            scratch[starts[(key(r) >> shift) & (kBuckets - 1)]++] = r;
        records.swap(scratch);
    }
}

} // namespace

EdgeFaceMap buildEdgeFaceMap(const UIntVector& indices)
{
    // Every corner, grouped by its undirected edge and kept in corner order within a group,
    // then replayed group by group with the map's rule: only the keys (u, v) and (v, u) of a
    // group can interact.
    struct Corner {
        std::uint64_t edge;
        std::uint32_t corner;
    };
    const std::size_t cornerCount = indices.size() / 3 * 3;
    std::vector<Corner> corners(cornerCount);
#pragma omp parallel for schedule(static)
    for (std::int64_t k = 0; k < std::int64_t(cornerCount); ++k) {
        const std::size_t triangle = std::size_t(k) / 3;
        const std::uint32_t u = *indices.at(std::size_t(k));
        const std::uint32_t v = *indices.at(3 * triangle + (std::size_t(k) + 1) % 3);
        const std::uint64_t low = std::min(u, v);
        const std::uint64_t high = std::max(u, v);
        corners[std::size_t(k)] = {low << 32 | high, std::uint32_t(k)};
    }
    // Sorted by edge, and within an edge by corner: the corners are made in ascending order
    // and the sort keeps that order among equal edges. The two ids of an edge are packed
    // side by side into as many bits as the largest id needs.
    std::uint32_t largest = 0;
    for (const std::uint32_t v : indices)
        largest = std::max(largest, v);
    const int idBits = std::max(1, bitWidth(largest));
    auto packed = [idBits](std::uint64_t edge) { return (edge >> 32) << idBits | (edge & 0xFFFFFFFFu); };
    const std::uint64_t keyLimit = std::uint64_t(largest) << idBits | largest;
    stableRadixSort(corners, keyLimit, [&](const Corner& c) { return packed(c.edge); });

    EdgeFaceMap map;
    map.entries.reserve(cornerCount / 2 + 1);
    map.pairs.reserve(cornerCount);
    // The pairs of the keys (low, high) and (high, low) of one group.
    std::vector<EdgeFacePair> forward;
    std::vector<EdgeFacePair> backward;
    bool hasForward = false;
    bool hasBackward = false;
    auto flush = [&](std::uint64_t edge) {
        const std::int32_t low = std::int32_t(edge >> 32);
        const std::int32_t high = std::int32_t(edge & 0xFFFFFFFFu);
        auto emit = [&](std::int32_t first, std::int32_t second, const std::vector<EdgeFacePair>& pairs) {
            map.entries.push_back({first, second, std::uint32_t(map.pairs.size()), std::uint32_t(pairs.size())});
            map.pairs.insert(map.pairs.end(), pairs.begin(), pairs.end());
        };
        if (hasForward)
            emit(low, high, forward);
        if (hasBackward)
            emit(high, low, backward);
    };
    for (std::size_t k = 0; k < corners.size(); ++k) {
        const Corner& c = corners[k];
        if (k == 0 || corners[k - 1].edge != c.edge) {
            if (k > 0)
                flush(corners[k - 1].edge);
            forward.clear();
            backward.clear();
            hasForward = hasBackward = false;
        }
        const std::int32_t u = std::int32_t(*indices.at(c.corner));
        const std::int32_t low = std::int32_t(c.edge >> 32);
        const std::int32_t high = std::int32_t(c.edge & 0xFFFFFFFFu);
        const EdgeFacePair pair{std::int32_t(c.corner / 3), std::int32_t(c.corner % 3)};
        // A degenerate edge (u, u) is its own reverse.
        const bool isForward = u == low;
        std::vector<EdgeFacePair>& own = isForward ? forward : backward;
        bool& hasOwn = isForward ? hasForward : hasBackward;
        std::vector<EdgeFacePair>& reverse = low == high ? own : (isForward ? backward : forward);
        bool& hasReverse = low == high ? hasOwn : (isForward ? hasBackward : hasForward);
        if (hasReverse) {
            reverse.push_back(pair);
        } else {
            own.assign(1, pair);
            hasOwn = true;
        }
    }
    if (!corners.empty())
        flush(corners.back().edge);
    std::vector<Corner>().swap(corners);
    // A group's reversed key (high, low) sorts among the groups of its first vertex. Keys are
    // unique, so any sort gives this order.
    stableRadixSort(map.entries, keyLimit, [idBits](const EdgeFaceEntry& e) {
        return std::uint64_t(std::uint32_t(e.first)) << idBits | std::uint32_t(e.second);
    });
    return map;
}

VertexFaces buildVertexFaces(const DoubleVector& positions, const UIntVector& indices)
{
    VertexFaces faces(positions.size() / 3);
    const std::size_t triangleCount = indices.size() / 3;
    // Each list is allocated once, at its final size.
    std::vector<std::uint32_t> counts(faces.size(), 0);
    for (std::size_t k = 0; k < 3 * triangleCount; ++k)
        ++counts[*indices.at(k)];
    const std::int64_t vertexCount = std::int64_t(faces.size());
#pragma omp parallel for schedule(static) num_threads(remeshTeamSize(vertexCount))
    for (std::int64_t v = 0; v < vertexCount; ++v)
        faces[std::size_t(v)].reserve(counts[std::size_t(v)]);
    for (std::size_t t = 0; t < triangleCount; ++t)
        for (int k = 0; k < 3; ++k)
            faces[*indices.at(3 * t + std::size_t(k))].push_back(std::int32_t(t));
    return faces;
}

std::vector<std::int64_t> collectCellRing(const RemeshOctree& octree, std::int64_t cell, int steps)
{
    std::vector<std::int64_t> current{cell};
    std::vector<std::int64_t> next;
    for (int step = 0; step < steps; ++step) {
        next.clear();
        for (const std::int64_t c : current)
            for (const CellNeighbour& n : octree.neighbours(c))
                next.push_back(n.cell);
        std::sort(next.begin(), next.end());
        next.erase(std::unique(next.begin(), next.end()), next.end());
        std::swap(current, next);
    }
    std::erase(current, cell);
    return current;
}

std::int32_t findWeldVertex(const RemeshOctree& octree, const std::vector<std::int64_t>& ring,
                            float weldDistanceSquared, const DoubleVector& positions, std::int32_t a)
{
    const double* pa = positions.at(3 * std::size_t(a));
    std::vector<std::int32_t> seen;
    for (const std::int64_t c : ring) {
        const OctreeCell& cell = octree.cells[std::size_t(c)];
        const CornerVertices* corners = octree.cornersOf(cell);
        if (!cell.isLeaf() || !cell.hasTriangles || corners == nullptr)
            continue;
        for (const std::int32_t d : *corners) {
            if (d < 0)
                continue;
            if (d == a)
                break;
            if (contains(seen, d))
                continue;
            seen.push_back(d);
            const double* pd = positions.at(3 * std::size_t(d));
            const double dx = pd[0] - pa[0];
            const double dy = pd[1] - pa[1];
            const double dz = pd[2] - pa[2];
            if (double(weldDistanceSquared) > dx * dx + dy * dy + dz * dz)
                return d;
        }
    }
    return a;
}

EdgeFaceMap buildSingleCornerEdges(const UIntVector& indices)
{
    const std::size_t cornerCount = indices.size() / 3 * 3;
    // Corner numbers are packed in 32 bits below.
    if (cornerCount > std::size_t(UINT32_MAX)) {
        EdgeFaceMap full = buildEdgeFaceMap(indices);
        EdgeFaceMap single;
        for (const EdgeFaceEntry& entry : full.entries)
            if (entry.pairCount == 1) {
                single.entries.push_back({entry.first, entry.second, std::uint32_t(single.pairs.size()), 1});
                single.pairs.push_back(full.pairsOf(entry)[0]);
            }
        return single;
    }
    const std::uint32_t* corners = indices.at(0);
    auto endOf = [corners](std::size_t k) { return corners[k - k % 3 + (k + 1) % 3]; };
    std::uint32_t largest = 0;
    for (std::size_t k = 0; k < cornerCount; ++k)
        largest = std::max(largest, corners[k]);
    const std::size_t vertexSlots = cornerCount == 0 ? 0 : std::size_t(largest) + 1;

    // Every corner filed under the lower vertex of its edge as (higher vertex, corner): sorted,
    // a vertex's list holds its edges' groups in order of the other vertex, and each group's
    // corners in corner order.
    std::vector<std::size_t> starts(vertexSlots + 1, 0);
    for (std::size_t k = 0; k < cornerCount; ++k)
        ++starts[std::size_t(std::min(corners[k], endOf(k))) + 1];
    for (std::size_t v = 0; v < vertexSlots; ++v)
        starts[v + 1] += starts[v];
    std::vector<std::uint64_t> filed(cornerCount);
    {
        std::vector<std::size_t> fill(starts.begin(), starts.end() - 1);
        for (std::size_t k = 0; k < cornerCount; ++k) {
            const std::uint32_t u = corners[k];
            const std::uint32_t v = endOf(k);
            filed[fill[std::min(u, v)]++] = std::uint64_t(std::max(u, v)) << 32 | k;
        }
    }

    // Each group replayed with the map's rule, keeping the entries that end with one corner.
    struct Single {
        std::int32_t first;
        std::int32_t second;
        EdgeFacePair pair;
    };
    std::vector<Single> singles;
    const std::int64_t lowCount = std::int64_t(vertexSlots);
#pragma omp parallel num_threads(remeshTeamSize(lowCount))
    {
        std::vector<Single> found;
#pragma omp for schedule(static)
        for (std::int64_t low = 0; low < lowCount; ++low) {
            const auto first = filed.begin() + std::ptrdiff_t(starts[std::size_t(low)]);
            const auto last = filed.begin() + std::ptrdiff_t(starts[std::size_t(low) + 1]);
            std::sort(first, last);
            for (auto group = first; group != last;) {
                const std::uint32_t high = std::uint32_t(*group >> 32);
                // Per direction: whether the entry exists, its corner count and first corner.
                std::uint32_t count[2] = {0, 0};
                EdgeFacePair pair[2] = {};
                auto at = group;
                for (; at != last && std::uint32_t(*at >> 32) == high; ++at) {
                    const std::uint32_t corner = std::uint32_t(*at);
                    const int own = corners[corner] == std::uint32_t(low) ? 0 : 1;
                    const int reverse = std::int64_t(high) == low ? own : 1 - own;
                    if (count[reverse] != 0) {
                        ++count[reverse];
                    } else {
                        count[own] = 1;
                        pair[own] = {std::int32_t(corner / 3), std::int32_t(corner % 3)};
                    }
                }
                if (count[0] == 1)
                    found.push_back({std::int32_t(low), std::int32_t(high), pair[0]});
                if (count[1] == 1)
                    found.push_back({std::int32_t(high), std::int32_t(low), pair[1]});
                group = at;
            }
        }
#pragma omp critical
        singles.insert(singles.end(), found.begin(), found.end());
    }
    // Keys are unique: the map's key order.
    std::sort(singles.begin(), singles.end(), [](const Single& x, const Single& y) {
        return std::pair(x.first, x.second) < std::pair(y.first, y.second);
    });
    EdgeFaceMap map;
    map.entries.reserve(singles.size());
    map.pairs.reserve(singles.size());
    for (const Single& single : singles) {
        map.entries.push_back({single.first, single.second, std::uint32_t(map.pairs.size()), 1});
        map.pairs.push_back(single.pair);
    }
    return map;
}

void weldBoundaryVertices(const RemeshOctree& octree, const DoubleVector& positions, UIntVector& indices,
                          const std::vector<std::int64_t>& quadCells, float weldDistanceSquared,
                          FreeVertexList& freeVertices)
{
    // Only the edges of one corner are welded.
    const EdgeFaceMap edges = buildSingleCornerEdges(indices);
    std::vector<std::uint8_t> processed(positions.size() / 3, 0);
    std::map<std::int32_t, std::int32_t> merge;
    for (const EdgeFaceEntry& entry : edges.entries) {
        if (entry.pairCount != 1)
            continue;
        if (processed[std::size_t(entry.first)] != 0 && processed[std::size_t(entry.second)] != 0)
            continue;
        const std::int64_t cell = quadCells[std::size_t(edges.pairsOf(entry)[0].triangle / 2)];
        const std::vector<std::int64_t> ring = collectCellRing(octree, cell, 2);
        for (const std::int32_t a : {entry.first, entry.second}) {
            if (processed[std::size_t(a)] != 0)
                continue;
            const std::int32_t c = findWeldVertex(octree, ring, weldDistanceSquared, positions, a);
            processed[std::size_t(c)] = 1;
            if (c != a) {
                processed[std::size_t(a)] = 1;
                merge[std::max(a, c)] = std::min(a, c);
            }
        }
    }
    for (const auto& [from, to] : merge)
        freeVertices.push_back(from);
    if (merge.empty())
        return;
    for (std::size_t k = 0; k < indices.size(); ++k) {
        const auto found = merge.find(std::int32_t(*indices.at(k)));
        if (found != merge.end())
            *indices.at(k) = std::uint32_t(found->second);
    }
}

namespace {

void sortUnique(std::vector<std::int32_t>& values)
{
    std::sort(values.begin(), values.end());
    values.erase(std::unique(values.begin(), values.end()), values.end());
}

// hasNonManifoldFan with the grid neighbours as an ascending list; the lists are scratch
// space that the caller keeps between vertices.
bool fanIsNonManifold(const DoubleVector& positions, const UIntVector& indices, const std::vector<std::int32_t>& fan,
                      float tolerance, std::int32_t a, std::vector<std::int32_t>& gridNeighbours,
                      std::vector<std::int32_t>& squares)
{
    gridNeighbours.clear();
    squares.clear();
    const double* pa = positions.at(3 * std::size_t(a));
    for (const std::int32_t f : fan) {
        squares.push_back(f / 2);
        for (int k = 0; k < 3; ++k) {
            const std::int32_t q = cornerOf(indices, f, k);
            if (q == a)
                continue;
            const double* pq = positions.at(3 * std::size_t(q));
            int alignedAxes = 0;
            for (int axis = 0; axis < 3; ++axis)
                alignedAxes += std::abs(pa[axis] - pq[axis]) < double(tolerance) ? 1 : 0;
            if (alignedAxes == 2)
                gridNeighbours.push_back(q);
        }
    }
    sortUnique(gridNeighbours);
    sortUnique(squares);
    return gridNeighbours.size() != squares.size();
}

} // namespace

bool hasNonManifoldFan(const DoubleVector& positions, const UIntVector& indices, const std::vector<std::int32_t>& fan,
                       float tolerance, std::int32_t a, std::set<std::int32_t>& gridNeighbours)
{
    std::vector<std::int32_t> neighbours;
    std::vector<std::int32_t> squares;
    const bool nonManifold = fanIsNonManifold(positions, indices, fan, tolerance, a, neighbours, squares);
    gridNeighbours.insert(neighbours.begin(), neighbours.end());
    return nonManifold;
}

void partitionFan(const UIntVector& indices, const std::vector<std::int32_t>& fan, std::vector<std::int32_t> visited,
                  std::deque<std::int32_t> queue, std::vector<std::int32_t>& firstPart,
                  std::vector<std::int32_t>& secondPart)
{
    firstPart.clear();
    secondPart.clear();
    if (fan.empty())
        return;
    std::vector<std::uint8_t> inFirst(fan.size(), 0);
    for (int k = 0; k < 3; ++k)
        if (!contains(visited, cornerOf(indices, fan[0], k)))
            visited.push_back(cornerOf(indices, fan[0], k));
    inFirst[0] = 1;
    while (!queue.empty()) {
        const std::int32_t e = queue.front();
        queue.pop_front();
        for (std::size_t j = 0; j < fan.size(); ++j) {
            const std::int32_t f = fan[j];
            if (cornerOf(indices, f, 0) != e && cornerOf(indices, f, 1) != e && cornerOf(indices, f, 2) != e)
                continue;
            for (int k = 0; k < 3; ++k) {
                const std::int32_t corner = cornerOf(indices, f, k);
                if (!contains(visited, corner)) {
                    visited.push_back(corner);
                    queue.push_back(corner);
                }
            }
            inFirst[j] = 1;
        }
    }
    for (std::size_t j = 0; j < fan.size(); ++j)
        (inFirst[j] ? firstPart : secondPart).push_back(fan[j]);
    std::sort(firstPart.begin(), firstPart.end());
    firstPart.erase(std::unique(firstPart.begin(), firstPart.end()), firstPart.end());
    std::sort(secondPart.begin(), secondPart.end());
    secondPart.erase(std::unique(secondPart.begin(), secondPart.end()), secondPart.end());
}

void splitFanAtEdge(const UIntVector& indices, const std::vector<std::int32_t>& fan, std::int32_t a, std::int32_t b,
                    std::vector<std::int32_t>& firstPart, std::vector<std::int32_t>& secondPart)
{
    std::deque<std::int32_t> queue;
    if (!fan.empty())
        for (int k = 0; k < 3; ++k) {
            const std::int32_t corner = cornerOf(indices, fan[0], k);
            if (corner != a && corner != b)
                queue.push_back(corner);
        }
    partitionFan(indices, fan, {a, b}, std::move(queue), firstPart, secondPart);
}

void splitNonManifoldEdges(DoubleVector& positions, UIntVector& indices, float tolerance)
{
    VertexFaces faces = buildVertexFaces(positions, indices);
    std::vector<std::int32_t> gridNeighbours;
    std::vector<std::int32_t> otherNeighbours;
    std::vector<std::int32_t> squares;
    for (std::size_t i = 0; i < faces.size(); ++i) {
        const std::int32_t a = std::int32_t(i);
        if (!fanIsNonManifold(positions, indices, faces[i], tolerance, a, gridNeighbours, squares))
            continue;
        for (const std::int32_t c : gridNeighbours) {
            if (!fanIsNonManifold(positions, indices, faces[std::size_t(c)], tolerance, c, otherNeighbours, squares))
                continue;
            std::vector<std::int32_t> firstPart;
            std::vector<std::int32_t> secondPart;
            splitFanAtEdge(indices, faces[i], a, c, firstPart, secondPart);
            if (!firstPart.empty() && !secondPart.empty()) {
                splitVertex(positions, indices, faces, a, firstPart, secondPart);
                break;
            }
        }
    }
}

void splitPinchedVertices(DoubleVector& positions, UIntVector& indices)
{
    VertexFaces faces = buildVertexFaces(positions, indices);
    std::vector<std::int32_t> squares;
    for (std::size_t i = 0; i < faces.size(); ++i) {
        const std::int32_t a = std::int32_t(i);
        if (faces[i].size() <= kPinchedSquareCount)
            continue;
        squares.clear();
        for (const std::int32_t f : faces[i])
            squares.push_back(f / 2);
        sortUnique(squares);
        if (squares.size() <= kPinchedSquareCount)
            continue;
        std::deque<std::int32_t> queue;
        for (int k = 0; k < 3; ++k)
            if (cornerOf(indices, faces[i][0], k) != a)
                queue.push_back(cornerOf(indices, faces[i][0], k));
        std::vector<std::int32_t> firstPart;
        std::vector<std::int32_t> secondPart;
        partitionFan(indices, faces[i], {}, std::move(queue), firstPart, secondPart);
        if (!secondPart.empty())
            splitVertex(positions, indices, faces, a, firstPart, secondPart);
    }
}

} // namespace qvn
