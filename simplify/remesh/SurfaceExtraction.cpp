// The first remeshed surface: the square faces between surface leaves and exterior cells,
// two triangles per square, then the repairs that make it manifold (welding of corners
// created twice, splits of fans cut by a grid edge of four squares, splits of pinched
// vertices where two cones of squares meet).

#include "simplify/remesh/RemeshOctree.h"

#include <algorithm>
#include <cmath>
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
std::int32_t cornerVertexId(OctreeCell& cell, int c, DoubleVector& positions)
{
    if (cell.cornerVertex[std::size_t(c)] < 0) {
        cell.cornerVertex[std::size_t(c)] = vertexCount(positions);
        for (int axis = 0; axis < 3; ++axis) {
            const float low = cell.box[std::size_t(2 * axis)];
            const float high = cell.box[std::size_t(2 * axis + 1)];
            const float bit = float((c >> axis) & 1);
            positions.pushBack(double(low + bit * (high - low)));
        }
    }
    return cell.cornerVertex[std::size_t(c)];
}

// The square of the cell's face in the direction, as (w3, w1, w0) and (w2, w1, w3): both
// triangles face away from the cell.
void emitSquare(OctreeCell& cell, int direction, DoubleVector& positions, UIntVector& indices)
{
    std::uint32_t w[4];
    for (int k = 0; k < 4; ++k)
        w[k] = std::uint32_t(cornerVertexId(cell, kFaceCorners[direction][k], positions));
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
    optimizeSurface(positions, indices, freeVertices, progress);
}

void RemeshOctree::extractSurface(DoubleVector& positions, UIntVector& indices, FreeVertexList& freeVertices)
{
    std::vector<std::int64_t> quadCells;
    for (const std::int64_t leaf : surfaceLeaves) {
        for (std::size_t e = 0; e < cells[std::size_t(leaf)].neighbours.size(); ++e) {
            const CellNeighbour n = cells[std::size_t(leaf)].neighbours[e];
            if (!cells[std::size_t(n.cell)].exterior)
                continue;
            emitSquare(cells[std::size_t(leaf)], n.direction, positions, indices);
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
        if (frame.next >= from.neighbours.size()) {
            stack.pop_back();
            continue;
        }
        const CellNeighbour n = from.neighbours[frame.next++];
        OctreeCell& to = cells[std::size_t(n.cell)];
        if (!to.isLeaf() || !to.hasTriangles)
            continue;
        const bool minimumSide = n.direction < 3;
        const int axis = minimumSide ? n.direction : n.direction - 3;
        const int* fromCorners = minimumSide ? kMinimumFaceCorners[axis] : kMaximumFaceCorners[axis];
        const int* toCorners = minimumSide ? kMaximumFaceCorners[axis] : kMinimumFaceCorners[axis];
        bool copied = false;
        for (int k = 0; k < 4; ++k) {
            const std::int32_t id = from.cornerVertex[std::size_t(fromCorners[k])];
            std::int32_t& target = to.cornerVertex[std::size_t(toCorners[k])];
            if (id >= 0 && target < 0) {
                target = id;
                copied = true;
            }
        }
        if (copied)
            stack.push_back({n.cell, 0});
    }
}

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
    std::sort(corners.begin(), corners.end(), [](const Corner& a, const Corner& b) {
        return a.edge != b.edge ? a.edge < b.edge : a.corner < b.corner;
    });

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
    // A group's reversed key (high, low) sorts among the groups of its first vertex.
    std::sort(map.entries.begin(), map.entries.end(), [](const EdgeFaceEntry& a, const EdgeFaceEntry& b) {
        return a.first != b.first ? a.first < b.first : a.second < b.second;
    });
    return map;
}

VertexFaces buildVertexFaces(const DoubleVector& positions, const UIntVector& indices)
{
    VertexFaces faces(positions.size() / 3);
    const std::size_t triangleCount = indices.size() / 3;
    for (std::size_t t = 0; t < triangleCount; ++t)
        for (int k = 0; k < 3; ++k)
            faces[*indices.at(3 * t + std::size_t(k))].push_back(std::int32_t(t));
    return faces;
}

std::set<std::int64_t> collectCellRing(const RemeshOctree& octree, std::int64_t cell, int steps)
{
    std::set<std::int64_t> current{cell};
    for (int step = 0; step < steps; ++step) {
        std::set<std::int64_t> next;
        for (const std::int64_t c : current)
            for (const CellNeighbour& n : octree.cells[std::size_t(c)].neighbours)
                next.insert(n.cell);
        current = std::move(next);
    }
    current.erase(cell);
    return current;
}

std::int32_t findWeldVertex(const RemeshOctree& octree, const std::set<std::int64_t>& ring, float weldDistanceSquared,
                            const DoubleVector& positions, std::int32_t a)
{
    const double* pa = positions.at(3 * std::size_t(a));
    std::vector<std::int32_t> seen;
    for (const std::int64_t c : ring) {
        const OctreeCell& cell = octree.cells[std::size_t(c)];
        if (!cell.isLeaf() || !cell.hasTriangles)
            continue;
        for (const std::int32_t d : cell.cornerVertex) {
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

void weldBoundaryVertices(const RemeshOctree& octree, const DoubleVector& positions, UIntVector& indices,
                          const std::vector<std::int64_t>& quadCells, float weldDistanceSquared,
                          FreeVertexList& freeVertices)
{
    const EdgeFaceMap edges = buildEdgeFaceMap(indices);
    std::set<std::int32_t> processed;
    std::map<std::int32_t, std::int32_t> merge;
    for (const EdgeFaceEntry& entry : edges.entries) {
        if (entry.pairCount != 1)
            continue;
        const std::int64_t cell = quadCells[std::size_t(edges.pairsOf(entry)[0].triangle / 2)];
        const std::set<std::int64_t> ring = collectCellRing(octree, cell, 2);
        for (const std::int32_t a : {entry.first, entry.second}) {
            if (processed.count(a) != 0)
                continue;
            const std::int32_t c = findWeldVertex(octree, ring, weldDistanceSquared, positions, a);
            processed.insert(c);
            if (c != a) {
                processed.insert(a);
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

bool hasNonManifoldFan(const DoubleVector& positions, const UIntVector& indices, const std::vector<std::int32_t>& fan,
                       float tolerance, std::int32_t a, std::set<std::int32_t>& gridNeighbours)
{
    std::set<std::int32_t> squares;
    const double* pa = positions.at(3 * std::size_t(a));
    for (const std::int32_t f : fan) {
        squares.insert(f / 2);
        for (int k = 0; k < 3; ++k) {
            const std::int32_t q = cornerOf(indices, f, k);
            if (q == a)
                continue;
            const double* pq = positions.at(3 * std::size_t(q));
            int alignedAxes = 0;
            for (int axis = 0; axis < 3; ++axis)
                alignedAxes += std::abs(pa[axis] - pq[axis]) < double(tolerance) ? 1 : 0;
            if (alignedAxes == 2)
                gridNeighbours.insert(q);
        }
    }
    return gridNeighbours.size() != squares.size();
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
    for (std::size_t i = 0; i < faces.size(); ++i) {
        const std::int32_t a = std::int32_t(i);
        std::set<std::int32_t> gridNeighbours;
        if (!hasNonManifoldFan(positions, indices, faces[i], tolerance, a, gridNeighbours))
            continue;
        for (const std::int32_t c : gridNeighbours) {
            std::set<std::int32_t> unused;
            if (!hasNonManifoldFan(positions, indices, faces[std::size_t(c)], tolerance, c, unused))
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
    for (std::size_t i = 0; i < faces.size(); ++i) {
        const std::int32_t a = std::int32_t(i);
        std::set<std::int32_t> squares;
        for (const std::int32_t f : faces[i])
            squares.insert(f / 2);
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
