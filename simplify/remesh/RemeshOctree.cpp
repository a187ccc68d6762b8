// The octree build: a cubic root twice the size of the mesh, split down to maxDepth wherever
// input triangles pass, face links between leaves, and the flood fill of the exterior.

#include "simplify/remesh/detail/RemeshOctree.h"

#include "core/Progress.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>

namespace qvn {

namespace {

// Children of a split cell listed in matching order on their lower side (table L) and on
// their upper side (table U) of each axis.
constexpr int kLowerSideChildren[3][4] = {{1, 3, 7, 5}, {2, 6, 7, 3}, {4, 5, 7, 6}};
constexpr int kUpperSideChildren[3][4] = {{0, 2, 6, 4}, {0, 4, 5, 1}, {0, 1, 3, 2}};

// A split runs its eight children in parallel only when the parent holds this many triangles,
// so that the many small splits near the leaves open no parallel region.
constexpr std::size_t kParallelSplitTriangles = 4096;

bool finite(const Vec3f& p) { return std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]); }

bool sceneCornersFinite(const raytrace::EmbreeData& scene)
{
    for (std::uint32_t t = 0; t < scene.triangleCapacity; ++t) {
        Vec3f corners[3];
        if (sceneTriangleCorners(scene, t, corners) &&
            !(finite(corners[0]) && finite(corners[1]) && finite(corners[2])))
            return false;
    }
    return true;
}

// Child k of a parent box: per axis the half below the centre when the axis bit is set.
OctreeCell makeChild(const OctreeCell& parent, int k, const Vec3f& centre)
{
    OctreeCell child;
    child.depth = parent.depth + 1;
    child.box = parent.box;
    for (int axis = 0; axis < 3; ++axis) {
        if ((k >> axis) & 1)
            child.box[std::size_t(2 * axis + 1)] = centre[std::size_t(axis)];
        else
            child.box[std::size_t(2 * axis)] = centre[std::size_t(axis)];
    }
    return child;
}

// The parent's triangles that overlap the child's box, widened by 1.0001 so that a triangle
// on a cell face counts for the cells on both sides.
void collectChildTriangles(const raytrace::EmbreeData& scene, const std::vector<std::uint32_t>& parentTriangles,
                           OctreeCell& child, std::vector<std::uint32_t>& childTriangles)
{
    Vec3f centre{};
    Vec3f half{};
    for (std::size_t axis = 0; axis < 3; ++axis) {
        const float low = child.box[2 * axis];
        const float high = child.box[2 * axis + 1];
        centre[axis] = low + (high - low) * 0.5f;
        half[axis] = (high - low) * 0.5f * 1.0001f;
    }
    for (const std::uint32_t t : parentTriangles) {
        Vec3f corners[3];
        if (sceneTriangleCorners(scene, t, corners) &&
            triangleBoxOverlap(centre, half, corners[0], corners[1], corners[2]))
            childTriangles.push_back(t);
    }
    child.hasTriangles = !childTriangles.empty();
}

// The eight children of a split cell and the triangles of each.
struct CellSplit {
    std::array<OctreeCell, 8> children;
    std::array<std::vector<std::uint32_t>, 8> triangles;
};

// The eight children of a cell, with their triangle lists and the indices first + k.
CellSplit splitCell(const OctreeCell& parent, const std::vector<std::uint32_t>& parentTriangles,
                    const raytrace::EmbreeData& scene, std::int64_t first, bool parallel)
{
    CellSplit split;
    const Vec3f centre{(parent.box[0] + parent.box[1]) * 0.5f, (parent.box[2] + parent.box[3]) * 0.5f,
                       (parent.box[4] + parent.box[5]) * 0.5f};
#pragma omp parallel for schedule(static) if (parallel)
    for (int k = 0; k < 8; ++k) {
        OctreeCell& child = split.children[std::size_t(k)];
        child = makeChild(parent, k, centre);
        collectChildTriangles(scene, parentTriangles, child, split.triangles[std::size_t(k)]);
        child.index = first + k;
    }
    return split;
}

} // namespace

// The depth-first split of one cell of a subtree on the calling thread: the children are
// appended after the subtree's cells, then each child with triangles is split in turn. The
// cell's triangle list is given up once its children have theirs.
void RemeshOctree::splitSerial(Subtree& tree, std::int64_t cellIndex, bool seedCandidate, std::int32_t depthLimit,
                               const raytrace::EmbreeData& sceneRecord, std::vector<std::uint32_t> triangles)
{
    if (tree.cells[std::size_t(cellIndex)].depth >= depthLimit)
        return;
    const std::int64_t first = std::int64_t(tree.cells.size());
    CellSplit split = splitCell(tree.cells[std::size_t(cellIndex)], triangles, sceneRecord, first, false);
    std::vector<std::uint32_t>().swap(triangles);
    if (seedCandidate && !split.children[0].hasTriangles)
        tree.seed = first;
    tree.cells[std::size_t(cellIndex)].firstChild = first;
    for (OctreeCell& child : split.children) {
        if (child.hasTriangles && child.depth == depthLimit)
            tree.surfaceLeaves.push_back(child.index);
        tree.cells.push_back(child);
    }
    for (int k = 0; k < 8; ++k)
        if (split.children[std::size_t(k)].hasTriangles)
            splitSerial(tree, first + k, seedCandidate && k == 0, depthLimit, sceneRecord,
                        std::move(split.triangles[std::size_t(k)]));
}

// Splits the cells with many triangles (children built in parallel) and lists the cells
// below them whose subtrees are still to be built.
void RemeshOctree::expandUpper(UpperNode& node, std::int32_t depthLimit, const raytrace::EmbreeData& sceneRecord,
                               std::vector<UpperNode*>& pending)
{
    if (node.cell.depth >= depthLimit)
        return;
    if (node.triangles.size() < kParallelSplitTriangles) {
        node.hasSubtree = true;
        pending.push_back(&node);
        return;
    }
    CellSplit split = splitCell(node.cell, node.triangles, sceneRecord, 0, true);
    std::vector<std::uint32_t>().swap(node.triangles);
    node.children.resize(8);
    for (int k = 0; k < 8; ++k) {
        UpperNode& child = node.children[std::size_t(k)];
        child.cell = split.children[std::size_t(k)];
        child.triangles = std::move(split.triangles[std::size_t(k)]);
        child.seedCandidate = node.seedCandidate && k == 0;
        if (child.cell.hasTriangles)
            expandUpper(child, depthLimit, sceneRecord, pending);
    }
}

bool sceneTriangleCorners(const raytrace::EmbreeData& scene, std::uint32_t t, Vec3f (&corners)[3])
{
    const std::uint32_t* ids = scene.triangles + 3 * std::size_t(t);
    for (int k = 0; k < 3; ++k) {
        if (ids[k] >= scene.vertexCapacity)
            return false;
        corners[k] = raytrace::sceneVertex(scene, ids[k]);
    }
    return true;
}

bool RemeshOctree::build(double assetExtent, const raytrace::EmbreeData* sceneRecord)
{
    cells.clear();
    neighbourLinks.clear();
    surfaceLeaves.clear();
    cornerVertices.clear();
    seedCell = -1;
    scene = sceneRecord;
    // A record whose buffers were never made has nothing to read.
    if (scene == nullptr || scene->triangleCapacity == 0 || scene->triangles == nullptr || scene->vertices == nullptr)
        return false;

    double extent = 0.0;
    for (std::size_t axis = 0; axis < 3; ++axis)
        extent = std::max(extent, scene->boundsMax[axis] - scene->boundsMin[axis]);
    // Non-finite bounds or corners would give non-finite cells that every split keeps.
    if (!std::isfinite(extent) || extent <= 0.0 || !sceneCornersFinite(*scene))
        return false;

    const double ratio = assetExtent / extent;
    if (std::isfinite(ratio) && ratio > 1.0) {
        const double reduction = std::trunc(std::log2(ratio));
        if (reduction > 0.0)
            maxDepth = reduction >= double(maxDepth) ? 0 : maxDepth - std::int32_t(reduction);
    }
    maxDepth = std::max(maxDepth, 4);

    OctreeCell root;
    for (std::size_t axis = 0; axis < 3; ++axis) {
        const double centre = (scene->boundsMin[axis] + scene->boundsMax[axis]) * 0.5;
        root.box[2 * axis] = float(centre - extent);
        root.box[2 * axis + 1] = float(centre + extent);
    }
    std::vector<std::uint32_t> rootTriangles(scene->triangleCapacity);
    for (std::uint32_t t = 0; t < scene->triangleCapacity; ++t)
        rootTriangles[t] = t;
    root.hasTriangles = true;
    cells.push_back(root);
    subdivide(0, true, std::move(rootTriangles));
    qvnx::progressHeartbeat();
    if (seedCell < 0)
        return false;

    if (!surfaceLeaves.empty()) {
        const std::array<float, 6>& box = cells[std::size_t(surfaceLeaves.front())].box;
        const float sx = box[1] - box[0];
        const float sy = box[3] - box[2];
        const float sz = box[5] - box[4];
        leafDiagonal = std::sqrt(sx * sx + sy * sy + sz * sz);
        leafSide = std::min({sx, sy, sz});
    }
    if (!linkLeaves())
        return false;
    markExterior();
    return true;
}

void RemeshOctree::subdivide(std::int64_t cellIndex, bool seedCandidate, std::vector<std::uint32_t> triangles)
{
    // The cells with many triangles are split here, each with its eight children built in
    // parallel; below them the smaller subtrees are built in parallel with each other, each on
    // one thread into its own vector, and then spliced in depth-first order.
    UpperNode top;
    top.cell = cells[std::size_t(cellIndex)];
    top.triangles = std::move(triangles);
    top.seedCandidate = seedCandidate;
    std::vector<UpperNode*> pending;
    expandUpper(top, maxDepth, *scene, pending);
    const std::int64_t pendingCount = std::int64_t(pending.size());
#pragma omp parallel for schedule(dynamic, 1) if (pendingCount > 1)
    for (std::int64_t j = 0; j < pendingCount; ++j) {
        // Each subtree of a large mesh takes a while: they test the progress run's keepalive.
        qvnx::progressHeartbeat();
        UpperNode& node = *pending[std::size_t(j)];
        node.subtree.cells.push_back(node.cell);
        splitSerial(node.subtree, 0, node.seedCandidate, maxDepth, *scene, std::move(node.triangles));
    }
    // The cells vector gets its final size at once: grown by doubling, it would hold the old
    // and the new copy of every cell for a moment, the largest block of the whole remeshing.
    cells.reserve(cells.size() + std::size_t(cellsBelow(top)));
    cells[std::size_t(cellIndex)] = top.placedCell();
    assemble(top, cellIndex);
}

std::int64_t RemeshOctree::cellsBelow(const UpperNode& node)
{
    if (node.hasSubtree)
        return std::int64_t(node.subtree.cells.size()) - 1;
    if (node.children.empty())
        return 0;
    std::int64_t count = 8;
    for (const UpperNode& child : node.children)
        count += cellsBelow(child);
    return count;
}

void RemeshOctree::assemble(UpperNode& node, std::int64_t globalIndex)
{
    if (node.hasSubtree) {
        spliceSubtree(node.subtree, globalIndex);
        return;
    }
    if (node.children.empty())
        return;
    const std::int64_t first = std::int64_t(cells.size());
    cells[std::size_t(globalIndex)].firstChild = first;
    if (node.seedCandidate && !node.children[0].cell.hasTriangles && !node.children[0].hasSubtree)
        seedCell = first;
    for (int k = 0; k < 8; ++k) {
        OctreeCell child = node.children[std::size_t(k)].placedCell();
        child.index = first + k;
        if (child.hasTriangles && child.depth == maxDepth)
            surfaceLeaves.push_back(child.index);
        cells.push_back(std::move(child));
    }
    for (int k = 0; k < 8; ++k)
        if (cells[std::size_t(first + k)].hasTriangles)
            assemble(node.children[std::size_t(k)], first + k);
}

void RemeshOctree::spliceSubtree(Subtree& subtree, std::int64_t rootIndex)
{
    // Local cell j > 0 becomes cell base + j - 1; the local root is the cell at rootIndex.
    const std::int64_t base = std::int64_t(cells.size());
    auto global = [&](std::int64_t local) { return local == 0 ? rootIndex : base + local - 1; };
    OctreeCell& root = cells[std::size_t(rootIndex)];
    if (!root.isLeaf())
        root.firstChild = global(root.firstChild);
    for (std::size_t j = 1; j < subtree.cells.size(); ++j) {
        OctreeCell& cell = subtree.cells[j];
        cell.index = global(std::int64_t(j));
        if (!cell.isLeaf())
            cell.firstChild = global(cell.firstChild);
        cells.push_back(std::move(cell));
    }
    for (const std::int64_t leaf : subtree.surfaceLeaves)
        surfaceLeaves.push_back(global(leaf));
    if (subtree.seed >= 0)
        seedCell = global(subtree.seed);
    subtree = Subtree();
}

void RemeshOctree::linkChildren(std::int64_t cellIndex)
{
    const OctreeCell& cell = cells[std::size_t(cellIndex)];
    if (cell.isLeaf() || !cell.hasTriangles)
        return;
    const std::int64_t first = cell.firstChild;
    for (int k = 0; k < 8; ++k)
        linkChildren(first + k);
    constexpr int kYPairs[4] = {0, 1, 4, 5};
    for (int i = 0; i < 4; ++i) {
        linkFacePair(first + 2 * i, first + 2 * i + 1, 0);
        linkFacePair(first + kYPairs[i], first + kYPairs[i] + 2, 1);
        linkFacePair(first + i, first + i + 4, 2);
    }
}

bool RemeshOctree::linkLeaves()
{
    countingLinks_ = true;
    linkChildren(0);
    std::uint64_t total = 0;
    for (OctreeCell& cell : cells) {
        if (total > std::numeric_limits<std::uint32_t>::max())
            return false;
        cell.firstNeighbour = std::uint32_t(total);
        total += cell.neighbourCount;
        cell.neighbourCount = 0;
    }
    if (total > std::numeric_limits<std::uint32_t>::max())
        return false;
    neighbourLinks.assign(total, CellNeighbour{0, 0});
    countingLinks_ = false;
    linkChildren(0);
    return true;
}

void RemeshOctree::addLink(std::int64_t cell, CellNeighbour link)
{
    OctreeCell& owner = cells[std::size_t(cell)];
    if (!countingLinks_)
        neighbourLinks[std::size_t(owner.firstNeighbour) + owner.neighbourCount] = link;
    ++owner.neighbourCount;
}

void RemeshOctree::linkFacePair(std::int64_t upper, std::int64_t lower, int axis)
{
    const bool upperLeaf = cells[std::size_t(upper)].isLeaf();
    const bool lowerLeaf = cells[std::size_t(lower)].isLeaf();
    if (upperLeaf && lowerLeaf) {
        addLink(upper, {lower, axis});
        addLink(lower, {upper, axis + 3});
        return;
    }
    for (int j = 0; j < 4; ++j) {
        const std::int64_t p = upperLeaf ? upper : cells[std::size_t(upper)].child(kLowerSideChildren[axis][j]);
        const std::int64_t q = lowerLeaf ? lower : cells[std::size_t(lower)].child(kUpperSideChildren[axis][j]);
        linkFacePair(p, q, axis);
    }
}

void RemeshOctree::markExterior()
{
    std::deque<std::int64_t> queue{seedCell};
    while (!queue.empty()) {
        OctreeCell& cell = cells[std::size_t(queue.front())];
        queue.pop_front();
        if (cell.exterior)
            continue;
        cell.exterior = true;
        for (const CellNeighbour& n : neighbours(cell))
            if (!cells[std::size_t(n.cell)].hasTriangles)
                queue.push_back(n.cell);
    }
}

} // namespace qvn
