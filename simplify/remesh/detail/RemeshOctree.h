#pragma once

// The octree remesher's core: an octree over one mesh's committed ray-casting scene, the
// closed square surface between the cells that hold the input and the exterior, the repairs
// that make that surface manifold, and the vertex passes that smooth it (voxelization) or
// pull it onto the input (shrinkwrap).

#include "core/HandleVectors.h"
#include "raytrace/EmbreeScenes.h"
#include "raytrace/TriangleDistance.h"

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <set>
#include <span>
#include <vector>

namespace qvn {

class CommonProgressUpdate;

using Vec3d = std::array<double, 3>;
using raytrace::Vec3f;

// A face-adjacent leaf. direction: across which face of the owning cell it lies (0 x
// minimum, 1 y minimum, 2 z minimum, 3 x maximum, 4 y maximum, 5 z maximum). Packed into
// eight bytes: a deep octree holds several of them per leaf.
struct CellNeighbour {
    std::int64_t cell : 60;
    std::int64_t direction : 4;
};

// One octree cell. Child k takes the lower half of an axis when its bit of k is set (bit 0
// x, bit 1 y, bit 2 z); the eight children are stored one after the other, so child k is
// firstChild + k. Corner c lies at the maximum of an axis when its bit of c is set.
struct OctreeCell {
    std::int64_t index = 0;
    std::int32_t depth = 0;
    // x minimum, x maximum, y minimum, y maximum, z minimum, z maximum.
    std::array<float, 6> box{};
    // The cell's entry in the octree's corner records (surface leaves only), else -1.
    std::int32_t cornerSlot = -1;
    std::int64_t firstChild = -1;
    // Whether scene triangles overlap the cell. The lists of those triangles live only while
    // the build splits the cell: nothing after the build reads them.
    bool hasTriangles = false;
    bool exterior = false;
    // The cell's face links: neighbourCount entries of the octree's neighbour list from
    // firstNeighbour (RemeshOctree::neighbours).
    std::uint32_t firstNeighbour = 0;
    std::uint32_t neighbourCount = 0;

    bool isLeaf() const { return firstChild < 0; }
    std::int64_t child(int k) const { return firstChild + k; }
};

// Output vertex id per corner of a surface leaf, -1 when none yet.
using CornerVertices = std::array<std::int32_t, 8>;

// Per vertex the triangles that use it.
using VertexFaces = std::vector<std::vector<std::int32_t>>;
// Vertex lists of which no two vertices lie within two edges of each other.
using ColourClasses = std::vector<std::vector<std::int32_t>>;
// Vertex slots freed by welding, reused first by later vertex insertions.
using FreeVertexList = std::deque<std::int64_t>;

// The working data of the vertex passes, indexed by vertex or triangle of the buffers.
struct SurfaceWork {
    VertexFaces vertexFaces;
    std::vector<Vec3d> vertexNormals;
    std::vector<Vec3d> faceNormals;
    std::vector<Vec3d> targets;
    // One byte per vertex: a vertex is moved only while its flag is set.
    std::vector<std::uint8_t> active;
    ColourClasses colourClasses;
};

// Vertex faces, unit face normals, angle-weighted vertex normals (not yet normalised) and
// colour classes of a surface; no targets or flags yet.
SurfaceWork prepareSurfaceWork(const DoubleVector& positions, const UIntVector& indices);

class RemeshOctree {
public:
    std::vector<OctreeCell> cells;
    // The face links of all leaves, each leaf's in one run (OctreeCell::firstNeighbour).
    std::vector<CellNeighbour> neighbourLinks;
    // Cells at maxDepth that hold triangles, in creation order.
    std::vector<std::int64_t> surfaceLeaves;
    // Per surface leaf (OctreeCell::cornerSlot) its output vertex per corner; made by the
    // extraction.
    std::vector<CornerVertices> cornerVertices;
    std::int64_t seedCell = -1;
    // Unit vertex normals captured before the first shrinkwrap pass.
    std::vector<Vec3d> storedNormals;
    std::int32_t maxDepth = 10;
    bool isVoxelization = true;
    double meshOffset = 0.0;
    double maxFlipAngle = 160.0;
    const raytrace::EmbreeData* scene = nullptr;
    float leafDiagonal = 0.0f;
    float leafSide = 0.0f;

    // Builds cells, neighbour links and exterior flags over the scene, with maxDepth lowered
    // for a mesh small against the asset extent. False when the scene has no triangles, a
    // zero or non-finite extent, a triangle with a non-finite corner, or more links than a
    // 32-bit run offset holds.
    bool build(double assetExtent, const raytrace::EmbreeData* sceneRecord);
    // Splits the cell, which the given scene triangles overlap, down to maxDepth wherever
    // triangles pass, appending its descendants depth-first after the current cells.
    void subdivide(std::int64_t cell, bool seedCandidate, std::vector<std::uint32_t> triangles);
    // The face links of all leaves, in two sweeps of linkChildren in the same order: the first
    // counts each leaf's links, the second writes them into the leaf's run, so that every list
    // keeps the order of the sweep. False when the links overflow the runs' 32-bit offsets.
    bool linkLeaves();
    void linkChildren(std::int64_t cell);
    void linkFacePair(std::int64_t upper, std::int64_t lower, int axis);
    void markExterior();

    std::span<const CellNeighbour> neighbours(const OctreeCell& cell) const
    {
        return {neighbourLinks.data() + cell.firstNeighbour, cell.neighbourCount};
    }
    std::span<const CellNeighbour> neighbours(std::int64_t cell) const { return neighbours(cells[std::size_t(cell)]); }
    // The corner record of a surface leaf; null for any other cell.
    CornerVertices* cornersOf(const OctreeCell& cell)
    {
        return cell.cornerSlot >= 0 ? &cornerVertices[std::size_t(cell.cornerSlot)] : nullptr;
    }
    const CornerVertices* cornersOf(const OctreeCell& cell) const
    {
        return cell.cornerSlot >= 0 ? &cornerVertices[std::size_t(cell.cornerSlot)] : nullptr;
    }

    // Extraction followed by the vertex passes of the octree's method.
    void remesh(DoubleVector& positions, UIntVector& indices, CommonProgressUpdate* progress);
    // The square surface between surface leaves and exterior cells, welded and made manifold.
    void extractSurface(DoubleVector& positions, UIntVector& indices, FreeVertexList& freeVertices);
    void propagateCorners(std::int64_t cell);

    // Smooths the surface (voxelization), or projects it onto the input and refines it
    // (shrinkwrap).
    void optimizeSurface(DoubleVector& positions, UIntVector& indices, FreeVertexList& freeVertices,
                         CommonProgressUpdate* progress);
    // The shrinkwrap set-up and first vertex passes: normals normalised, targets queried,
    // stored normals captured, every vertex flagged, passes with the first-pass rule.
    void projectOntoInput(DoubleVector& positions, const UIntVector& indices, SurfaceWork& work);

    // The input point nearest to q within radius, 2 radius or 4 radius; the triangle id or -1.
    std::int64_t closestInputPoint(float radius, const Vec3f& q, Vec3f& found, int& tries, const Vec3f& direction,
                                   double offset) const;
    // One query within radius; the triangle id or -1.
    std::int64_t queryNearest(float radius, const Vec3f& q, const Vec3f& direction, double offset, Vec3f& found) const;
    // The target of a vertex at p with normal n: the input point nearest to it, else p.
    Vec3d projectedTarget(const Vec3d& p, const Vec3d& n) const;

    // Constrained passes over the flagged vertices, class by class, until a pass moves none
    // or passLimit passes are done. The first-pass rule holds for the first three passes.
    void runVertexPasses(DoubleVector& positions, const UIntVector& indices, SurfaceWork& work, bool firstPassRule,
                         int passLimit);
    // One vertex step of a pass; true when it counts as moved.
    bool vertexStep(DoubleVector& positions, const UIntVector& indices, SurfaceWork& work, std::int32_t v,
                    bool firstPassRule);
    // Moves v toward target without crossing the planes through its opposite edges.
    bool moveVertex(double leafLength, DoubleVector& positions, const UIntVector& indices,
                    const std::vector<Vec3d>& vertexNormals, const VertexFaces& vertexFaces, std::int32_t v,
                    Vec3d target, bool firstPassRule) const;

    // Splits edges still far from the input at their midpoints, flips edges opposite obtuse
    // corners and runs the vertex passes again. Surfaces of more face corners than
    // cornerCap get their split vertices but no splits, flips or passes.
    static constexpr std::uint64_t kRefinementCornerCap = 10'000'000;
    void refineSurface(DoubleVector& positions, UIntVector& indices, SurfaceWork& work, FreeVertexList& freeVertices,
                       std::uint64_t cornerCap = kRefinementCornerCap);
    // Inserts a vertex at the midpoint of every edge whose nearest input point lies a tenth of
    // the leaf diagonal or more from the midpoint and from both ends, aimed at that point.
    // Returns per triangle corner k the vertex inserted on the edge from corner k to corner
    // k + 1, or -1.
    std::vector<std::int32_t> markEdgeSplits(DoubleVector& positions, const UIntVector& indices,
                                             const std::vector<Vec3d>& vertexNormals, FreeVertexList& freeVertices,
                                             std::vector<Vec3d>& targets) const;
    // Flips edges opposite corners of maxFlipAngle or more until none is left or ten flips
    // per triangle are made; the vertices whose normals changed go to touched.
    void flipObtuseEdges(const DoubleVector& positions, UIntVector& indices, VertexFaces& vertexFaces,
                         std::vector<Vec3d>& faceNormals, std::vector<Vec3d>& vertexNormals,
                         std::set<std::int32_t>& touched) const;
    // Flips the edge opposite the first corner of the triangle of maxFlipAngle or more;
    // returns the other triangle of the flip, or -1 when nothing is flipped.
    std::int32_t flipObtuseEdge(const DoubleVector& positions, UIntVector& indices, VertexFaces& vertexFaces,
                                std::vector<Vec3d>& faceNormals, std::vector<Vec3d>& vertexNormals,
                                std::int32_t triangle, std::set<std::int32_t>& touched) const;

private:
    // The cells below one root, numbered locally (the root 0, its descendants depth-first).
    struct Subtree {
        std::vector<OctreeCell> cells;
        std::vector<std::int64_t> surfaceLeaves;
        std::int64_t seed = -1;
    };
    // A cell of the upper tree: split here (children), or the root of a subtree built apart.
    struct UpperNode {
        OctreeCell cell;
        std::vector<std::uint32_t> triangles;
        bool seedCandidate = false;
        bool hasSubtree = false;
        std::vector<UpperNode> children;
        Subtree subtree;
        // The cell as it goes into cells: the subtree's root once that is built.
        OctreeCell placedCell() { return hasSubtree ? std::move(subtree.cells[0]) : std::move(cell); }
    };
    static void splitSerial(Subtree& tree, std::int64_t cell, bool seedCandidate, std::int32_t depthLimit,
                            const raytrace::EmbreeData& sceneRecord, std::vector<std::uint32_t> triangles);
    static void expandUpper(UpperNode& node, std::int32_t depthLimit, const raytrace::EmbreeData& sceneRecord,
                            std::vector<UpperNode*>& pending);
    void assemble(UpperNode& node, std::int64_t globalIndex);
    // The cells that assemble appends for the node: its descendants.
    static std::int64_t cellsBelow(const UpperNode& node);
    void spliceSubtree(Subtree& subtree, std::int64_t rootIndex);
    // Counts a link of the cell (first sweep) or writes it after the cell's earlier ones.
    void addLink(std::int64_t cell, CellNeighbour link);
    bool countingLinks_ = false;
};

// The corners of scene triangle t; false when an index lies outside the vertex buffer (a slot
// that was never written).
bool sceneTriangleCorners(const raytrace::EmbreeData& scene, std::uint32_t t, Vec3f (&corners)[3]);

// The separating-axis test of a triangle against an axis-aligned box; touching overlaps.
bool triangleBoxOverlap(const Vec3f& boxCentre, const Vec3f& boxHalfSize, const Vec3f& a, const Vec3f& b,
                        const Vec3f& c);

// One entry of the edge map: the key (first, second) and its (triangle, corner) pairs.
struct EdgeFacePair {
    std::int32_t triangle = 0;
    std::int32_t corner = 0;
};
struct EdgeFaceEntry {
    std::int32_t first = 0;
    std::int32_t second = 0;
    std::uint32_t pairBegin = 0;
    std::uint32_t pairCount = 0;
};
// The map from directed edge keys to the corners that use the edge, in key order. A corner
// (u, v) joins an entry (v, u) already present, else it replaces the entry (u, v).
struct EdgeFaceMap {
    std::vector<EdgeFaceEntry> entries;
    std::vector<EdgeFacePair> pairs;

    const EdgeFacePair* pairsOf(const EdgeFaceEntry& entry) const { return pairs.data() + entry.pairBegin; }
};
EdgeFaceMap buildEdgeFaceMap(const UIntVector& indices);
VertexFaces buildVertexFaces(const DoubleVector& positions, const UIntVector& indices);

// The entries of buildEdgeFaceMap that hold one corner, in the same order, without building
// the whole map.
EdgeFaceMap buildSingleCornerEdges(const UIntVector& indices);
void weldBoundaryVertices(const RemeshOctree& octree, const DoubleVector& positions, UIntVector& indices,
                          const std::vector<std::int64_t>& quadCells, float weldDistanceSquared,
                          FreeVertexList& freeVertices);
// ring: cell indices in ascending order, each once (collectCellRing).
std::int32_t findWeldVertex(const RemeshOctree& octree, const std::vector<std::int64_t>& ring,
                            float weldDistanceSquared, const DoubleVector& positions, std::int32_t a);
// The cells reached from the cell in `steps` steps of face links, without the cell itself,
// ascending.
std::vector<std::int64_t> collectCellRing(const RemeshOctree& octree, std::int64_t cell, int steps);
void splitNonManifoldEdges(DoubleVector& positions, UIntVector& indices, float tolerance);
void splitPinchedVertices(DoubleVector& positions, UIntVector& indices);
bool hasNonManifoldFan(const DoubleVector& positions, const UIntVector& indices, const std::vector<std::int32_t>& fan,
                       float tolerance, std::int32_t a, std::set<std::int32_t>& gridNeighbours);
// The two parts of a's fan when the traversal may not pass through b.
void splitFanAtEdge(const UIntVector& indices, const std::vector<std::int32_t>& fan, std::int32_t a, std::int32_t b,
                    std::vector<std::int32_t>& firstPart, std::vector<std::int32_t>& secondPart);
// The triangles reached from the first one through shared corners not yet visited, and the
// rest; both parts ascending.
void partitionFan(const UIntVector& indices, const std::vector<std::int32_t>& fan, std::vector<std::int32_t> visited,
                  std::deque<std::int32_t> queue, std::vector<std::int32_t>& firstPart,
                  std::vector<std::int32_t>& secondPart);

// Replaces each triangle with split edges (marks as markEdgeSplits returns them) by its
// parts, the first in its place and the others appended, all oriented as the original.
void splitMarkedTriangles(UIntVector& indices, const std::vector<std::int32_t>& marks);
// A vertex at point x: the front of the free list when there is one, else a new vertex with a
// zero target appended. Returns its id.
std::int32_t addVertex(DoubleVector& positions, FreeVertexList& freeVertices, const Vec3d& x,
                       std::vector<Vec3d>& targets);
// The triangle across the edge opposite corner of triangle, and its corner off that edge.
struct OppositeFace {
    std::int32_t triangle = -1;
    std::int32_t farVertex = -1;
};
std::optional<OppositeFace> findOppositeFace(const UIntVector& indices, const VertexFaces& vertexFaces,
                                             std::int32_t triangle, int corner);
// The angle between u and w in degrees; 90 when either has length 0.
double cornerAngleDegrees(const Vec3d& u, const Vec3d& w);

ColourClasses colorVertices(const UIntVector& indices, const VertexFaces& vertexFaces);
// Per vertex, in the order of its triangles, the two other corners: the one after it and
// the one after that. Rows of one vertex lie together, for the smoothing's sweeps.
struct VertexRings {
    std::vector<std::uint32_t> offsets;
    std::vector<std::array<std::int32_t, 2>> corners;
};
VertexRings buildVertexRings(const UIntVector& indices, const VertexFaces& vertexFaces);
// Moves a by the cotangent-weighted mean of its ring's edges, at most stepLimit; not at all
// when the weights sum to 1e-7 or less or the step is under 1 % of the limit.
void smoothVertexCotangent(double stepLimit, DoubleVector& positions, const VertexRings& rings, std::int32_t a);
// The smoothing passes: in each pass every class in order, every vertex of a class with
// smoothVertexCotangent. The progress functor (may be null) gets the percent of each pass
// as it starts, on the calling thread. The result does not depend on the thread count.
void smoothSurface(double stepLimit, DoubleVector& positions, const VertexRings& rings, const ColourClasses& classes,
                   int passes, CommonProgressUpdate* progress);
// The nearest point of triangle (a, b, c) to x, edges tested in the order a-b, b-c, c-a.
Vec3f closestPointOnTriangle(const Vec3f& x, const Vec3f& a, const Vec3f& b, const Vec3f& c);
void updateVertexNormal(const DoubleVector& positions, const UIntVector& indices, std::vector<Vec3d>& vertexNormals,
                        std::vector<Vec3d>& faceNormals, const VertexFaces& vertexFaces, std::int32_t v, bool refresh);
Vec3d faceNormal(const DoubleVector& positions, const UIntVector& indices, std::int32_t triangle);
// The unit normal of the corner at a scaled by its angle; the zero vector for a corner whose
// edges are parallel or of zero length.
Vec3d cornerNormal(const Vec3d& a, const Vec3d& next, const Vec3d& previous);
Vec3d cornerNormalOfFace(const DoubleVector& positions, const UIntVector& indices, std::int32_t triangle,
                         std::int32_t v);

} // namespace qvn
