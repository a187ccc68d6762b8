// The last shrinkwrap stage: edges whose midpoints are still far from the input are split
// there (the new vertices aim at the input point nearest to the midpoint), the split
// triangles are re-triangulated with their orientation, the vertices are projected and moved
// again, edges opposite very obtuse corners are flipped, and the vertex passes run once more.

#include "simplify/remesh/detail/RemeshOctree.h"
#include "simplify/remesh/detail/RemeshThreads.h"
#include "simplify/remesh/detail/RemeshVectors.h"

#include <algorithm>
#include <cmath>

namespace qvn {

namespace {

using namespace remeshvec;

// An edge is split when the input point nearest to its midpoint lies this share of the leaf
// diagonal or more from the midpoint and from both ends.
constexpr double kSplitDistanceFactor = 0.1;
// The input is searched within two leaf diagonals of a midpoint; with a leaf diagonal of 0.5 the
// radius is 1.0. An edge with no input point in that range is left whole.
constexpr double kSearchRadiusFactor = 2.0;
// The pass limit given to both runs of the vertex passes in refineSurface, the one after the split
// and the one after the flips.
constexpr int kRefinementPassLimit = 30;
// Edges and far vertices closer than this share of the leaf diagonal refuse a flip.
constexpr double kFlipMinimumLengthFactor = 0.01;
// The flip loop stops after this many flips per triangle, keeping the flips made: two
// triangles of a thin quadrilateral can otherwise flip back and forth forever.
constexpr std::uint64_t kFlipsPerTriangle = 10;
constexpr double kDegreesPerRadian = 180.0 / 3.141592653589793;

// The nearest input point found for the midpoint of one edge of the edge map.
struct EdgeProbe {
    // Negative means that the search found nothing; insertSplitVertices then skips the edge
    // without reading the point.
    std::int64_t triangle = -1;
    Vec3d point{};
};

// Returns one probe per entry of the edge map, in the same order, because insertSplitVertices
// pairs entry e with probe e. Positions are only read here, and each iteration writes its own
// slot, so the loop needs no locking.
std::vector<EdgeProbe> probeEdgeMidpoints(const RemeshOctree& octree, const DoubleVector& positions,
                                          const std::vector<Vec3d>& vertexNormals, const EdgeFaceMap& edges)
{
    const std::int64_t count = std::int64_t(edges.entries.size());
    std::vector<EdgeProbe> probes(static_cast<std::size_t>(count));
    const float radius = float(kSearchRadiusFactor * double(octree.leafDiagonal));
#pragma omp parallel for schedule(static) num_threads(remeshTeamSize(count))
    for (std::int64_t e = 0; e < count; ++e) {
        const EdgeFaceEntry& entry = edges.entries[std::size_t(e)];
        const Vec3d midpoint = scale(add(position(positions, entry.first), position(positions, entry.second)), 0.5);
        // The search direction is the normalised sum of the two end normals, which stands in for a
        // surface normal at the midpoint, where no vertex exists yet.
        const Vec3d direction =
            unit(add(vertexNormals[std::size_t(entry.first)], vertexNormals[std::size_t(entry.second)]));
        Vec3f found{};
        int tries = 0;
        EdgeProbe& probe = probes[std::size_t(e)];
        probe.triangle =
            octree.closestInputPoint(radius, toFloat(midpoint), found, tries, toFloat(direction), octree.meshOffset);
        probe.point = probe.triangle >= 0 ? toDouble(found) : midpoint;
    }
    return probes;
}

// Adds a vertex for each edge that qualifies and returns one mark per triangle corner: the new
// vertex on the edge from that corner to the next one, or -1. The loop is serial because addVertex
// takes from the shared free list and grows the shared arrays.
std::vector<std::int32_t> insertSplitVertices(const RemeshOctree& octree, DoubleVector& positions,
                                              const UIntVector& indices, const EdgeFaceMap& edges,
                                              const std::vector<EdgeProbe>& probes, FreeVertexList& freeVertices,
                                              std::vector<Vec3d>& targets)
{
    const double p = kSplitDistanceFactor * double(octree.leafDiagonal);
    // The size is rounded down to whole triangles, so that mark 3 * t + k belongs to corner k of
    // triangle t.
    std::vector<std::int32_t> marks(indices.size() / 3 * 3, -1);
    for (std::size_t e = 0; e < edges.entries.size(); ++e) {
        const EdgeProbe& probe = probes[e];
        if (probe.triangle < 0)
            continue;
        const EdgeFaceEntry& entry = edges.entries[e];
        const Vec3d a = position(positions, entry.first);
        const Vec3d b = position(positions, entry.second);
        const Vec3d midpoint = scale(add(a, b), 0.5);
        // With a leaf diagonal of 2, p is 0.2: a probe 0.15 from the midpoint means the edge
        // already follows the input there, and one 0.15 from an end would aim the new vertex
        // almost at an existing one. Both leave the edge unsplit.
        if (length(sub(probe.point, midpoint)) < p || length(sub(probe.point, a)) < p ||
            length(sub(probe.point, b)) < p)
            continue;
        // The vertex starts on the midpoint itself, so splitting alone does not change the shape
        // of the surface; the probed point is stored only as its target.
        const std::int32_t v = addVertex(positions, freeVertices, midpoint, targets);
        targets[std::size_t(v)] = probe.point;
        const EdgeFacePair* pairs = edges.pairsOf(entry);
        // The triangles on both sides of an edge receive the same vertex, which keeps them joined
        // after the split. A border edge has one pair and marks one corner; beyond two pairs the
        // rest are not marked.
        for (std::uint32_t j = 0; j < std::min<std::uint32_t>(entry.pairCount, 2); ++j)
            marks[3 * std::size_t(pairs[j].triangle) + std::size_t(pairs[j].corner)] = v;
    }
    return marks;
}

void setTriangle(UIntVector& indices, std::size_t triangle, std::int32_t a, std::int32_t b, std::int32_t c)
{
    *indices.at(3 * triangle) = std::uint32_t(a);
    *indices.at(3 * triangle + 1) = std::uint32_t(b);
    *indices.at(3 * triangle + 2) = std::uint32_t(c);
}

void appendTriangle(UIntVector& indices, std::int32_t a, std::int32_t b, std::int32_t c)
{
    indices.pushBack(std::uint32_t(a));
    indices.pushBack(std::uint32_t(b));
    indices.pushBack(std::uint32_t(c));
}

} // namespace

// Replaces each triangle that has k marked edges by k + 1 triangles: the first takes the old slot
// and the others go to the end. Corner order is kept in every piece, so the orientation survives.
// Marks must hold three entries for each triangle present on entry.
void splitMarkedTriangles(UIntVector& indices, const std::vector<std::int32_t>& marks)
{
    // The count is taken before anything is appended, since the appended triangles have no marks
    // and must not be visited.
    const std::size_t triangleCount = indices.size() / 3;
    for (std::size_t t = 0; t < triangleCount; ++t) {
        std::int32_t c[3];
        std::int32_t m[3];
        int splits = 0;
        for (std::size_t k = 0; k < 3; ++k) {
            // Corners are copied out first because setTriangle overwrites this triangle's slot
            // while the later pieces still need the old corners.
            c[k] = std::int32_t(*indices.at(3 * t + k));
            m[k] = marks[3 * t + k];
            splits += m[k] >= 0 ? 1 : 0;
        }
        if (splits == 1) {
            const int k = m[0] >= 0 ? 0 : (m[1] >= 0 ? 1 : 2);
            const std::int32_t ck = c[k];
            const std::int32_t c1 = c[(k + 1) % 3];
            const std::int32_t c2 = c[(k + 2) % 3];
            // Corners (10, 11, 12) with vertex 20 on edge 10-11 give (10, 20, 12) and (20, 11,
            // 12).
            setTriangle(indices, t, ck, m[k], c2);
            appendTriangle(indices, m[k], c1, c2);
        } else if (splits == 2) {
            // w: the corner both of whose edges are split.
            int w = 0;
            // Two marked edges of a triangle always meet at a corner, so the search ends by w = 2.
            // With marks (20, 21, -1), w = 0 fails because mark 2 is unset, and w = 1 succeeds
            // with marks 1 and 0.
            while (!(m[w] >= 0 && m[(w + 2) % 3] >= 0))
                ++w;
            const int w1 = (w + 1) % 3;
            const int w2 = (w + 2) % 3;
            // For corners (10, 11, 12) and marks (20, 21, -1), w is 1: the tip becomes (11, 21,
            // 20), and the remaining quadrilateral is cut from corner 12 into (12, 20, 21) and
            // (12, 10, 20).
            setTriangle(indices, t, c[w], m[w], m[w2]);
            appendTriangle(indices, c[w1], m[w2], m[w]);
            appendTriangle(indices, c[w1], c[w2], m[w2]);
        } else if (splits == 3) {
            // Three pieces keep one old corner each, and the middle one joins the three new
            // vertices.
            setTriangle(indices, t, c[0], m[0], m[2]);
            appendTriangle(indices, m[0], m[1], m[2]);
            appendTriangle(indices, c[1], m[1], m[0]);
            appendTriangle(indices, c[2], m[2], m[1]);
        }
    }
}

namespace {

// The working data for the refined surface: vertex faces and face normals afresh, every
// vertex flagged, its normal from its corners and its target on the input.
void refreshSurfaceWork(const RemeshOctree& octree, const DoubleVector& positions, const UIntVector& indices,
                        SurfaceWork& work)
{
    const std::int64_t vertexCount = std::int64_t(positions.size() / 3);
    const std::int64_t triangleCount = std::int64_t(indices.size() / 3);
    // Rebuilt first, because the split changed the indices and the vertex loop below walks these
    // lists.
    work.vertexFaces = buildVertexFaces(positions, indices);
    // Resizing fills only the added slots, so earlier normals stay in place as the fallback for a
    // vertex whose corner normals sum to zero.
    work.vertexNormals.resize(std::size_t(vertexCount), Vec3d{0.0, 0.0, 0.0});
    work.faceNormals.resize(std::size_t(triangleCount), Vec3d{0.0, 0.0, 0.0});
    work.targets.resize(std::size_t(vertexCount), Vec3d{0.0, 0.0, 0.0});
    work.active.resize(std::size_t(vertexCount), 1);
#pragma omp parallel for schedule(static) num_threads(remeshTeamSize(triangleCount))
    for (std::int64_t t = 0; t < triangleCount; ++t)
        work.faceNormals[std::size_t(t)] = faceNormal(positions, indices, std::int32_t(t));
#pragma omp parallel for schedule(static) num_threads(remeshTeamSize(vertexCount))
    for (std::int64_t v = 0; v < vertexCount; ++v) {
        // Needed besides the resize above, which leaves the flags of existing vertices as the
        // earlier passes set them.
        work.active[std::size_t(v)] = 1;
        Vec3d sum{0.0, 0.0, 0.0};
        for (const std::int32_t f : work.vertexFaces[std::size_t(v)])
            sum = add(sum, cornerNormalOfFace(positions, indices, f, std::int32_t(v)));
        Vec3d& normal = work.vertexNormals[std::size_t(v)];
        // A vertex without faces, or whose corner normals cancel out, has no direction to
        // normalise and keeps the value already in its slot.
        if (length(sum) > 0.0)
            normal = unit(sum);
        // Must follow the normal's update, since the projection takes that normal as an argument.
        work.targets[std::size_t(v)] = octree.projectedTarget(position(positions, std::int32_t(v)), normal);
    }
}

// Removes triangle from a vertex's list by moving the list's last entry into its place.
void removeFace(std::vector<std::int32_t>& faces, std::int32_t triangle)
{
    // The order of the list is not kept, and a triangle that is not in it leaves the list
    // unchanged.
    const auto it = std::find(faces.begin(), faces.end(), triangle);
    if (it == faces.end())
        return;
    *it = faces.back();
    faces.pop_back();
}

// True when a triangle of a also has b as a corner.
bool sharesEdge(const UIntVector& indices, const VertexFaces& vertexFaces, std::int32_t a, std::int32_t b)
{
    // Searching the faces of a alone is enough, because a triangle with both corners is listed
    // under each of them. This holds only while vertexFaces is in step with the indices.
    for (const std::int32_t f : vertexFaces[std::size_t(a)])
        for (int k = 0; k < 3; ++k)
            if (cornerOf(indices, f, k) == b)
                return true;
    return false;
}

} // namespace

// Places a vertex at x and returns its index, reusing a freed index before growing the arrays. The
// caller must set the target: a reused slot still holds its former one and a new slot holds zero.
std::int32_t addVertex(DoubleVector& positions, FreeVertexList& freeVertices, const Vec3d& x,
                       std::vector<Vec3d>& targets)
{
    if (!freeVertices.empty()) {
        const std::int32_t v = std::int32_t(freeVertices.front());
        freeVertices.pop_front();
        setPosition(positions, v, x);
        return v;
    }
    // The index is the vertex count before the append. Targets grow together with the positions so
    // that one index serves both; vertex normals and flags catch up in refreshSurfaceWork.
    const std::int32_t v = std::int32_t(positions.size() / 3);
    targets.push_back(Vec3d{0.0, 0.0, 0.0});
    positions.pushBack(x[0]);
    positions.pushBack(x[1]);
    positions.pushBack(x[2]);
    return v;
}

// Finds another triangle on the edge opposite the given corner, together with its vertex off that
// edge. Returns nothing for a border edge; if several triangles share the edge, the first in the
// searched list is taken.
std::optional<OppositeFace> findOppositeFace(const UIntVector& indices, const VertexFaces& vertexFaces,
                                             std::int32_t triangle, int corner)
{
    const std::int32_t u = cornerOf(indices, triangle, (corner + 1) % 3);
    const std::int32_t w = cornerOf(indices, triangle, (corner + 2) % 3);
    // Either end's list contains every triangle on the edge, so the shorter one is searched.
    const bool fromU = vertexFaces[std::size_t(u)].size() <= vertexFaces[std::size_t(w)].size();
    const std::int32_t end = fromU ? u : w;
    const std::int32_t other = fromU ? w : u;
    for (const std::int32_t f : vertexFaces[std::size_t(end)]) {
        if (f == triangle)
            continue;
        std::int32_t far = -1;
        bool hasOther = false;
        for (int k = 0; k < 3; ++k) {
            const std::int32_t c = cornerOf(indices, f, k);
            if (c == other)
                hasOther = true;
            else if (c != end)
                far = c;
        }
        // A triangle that repeats the edge's ends has no third vertex; far stays -1 and it is
        // passed over.
        if (hasOther && far >= 0)
            return OppositeFace{f, far};
    }
    return std::nullopt;
}

double cornerAngleDegrees(const Vec3d& u, const Vec3d& w)
{
    const double lengths = length(u) * length(w);
    // Rounding can push the quotient just past 1, where acos gives no number, hence the clamp. A
    // zero-length side counts as 90 degrees.
    const double cosine = lengths > 0.0 ? std::clamp(dot(u, w) / lengths, -1.0, 1.0) : 0.0;
    return std::acos(cosine) * kDegreesPerRadian;
}

// Tries to replace the edge opposite an obtuse corner A by the other diagonal of the quadrilateral
// A, U, D, W. On success it rewrites both triangles in place, keeps vertex faces and normals in
// step, and returns the other triangle's index; otherwise it changes nothing and returns -1.
std::int32_t RemeshOctree::flipObtuseEdge(const DoubleVector& positions, UIntVector& indices, VertexFaces& vertexFaces,
                                          std::vector<Vec3d>& faceNormals, std::vector<Vec3d>& vertexNormals,
                                          std::int32_t triangle, std::set<std::int32_t>& touched) const
{
    const double m = double(leafDiagonal) * kFlipMinimumLengthFactor;
    std::int32_t corners[3];
    Vec3d p[3];
    for (int k = 0; k < 3; ++k) {
        corners[k] = cornerOf(indices, triangle, k);
        p[k] = position(positions, corners[k]);
    }
    for (int k = 0; k < 3; ++k)
        if (length(sub(p[(k + 1) % 3], p[k])) < m)
            return -1;

    // The first corner at or above maxFlipAngle decides: when its flip is refused, the function
    // returns without trying the remaining corners.
    for (int k = 0; k < 3; ++k) {
        const Vec3d& a = p[k];
        const Vec3d& u = p[(k + 1) % 3];
        const Vec3d& w = p[(k + 2) % 3];
        const double e = cornerAngleDegrees(sub(u, a), sub(w, a));
        if (e < maxFlipAngle)
            continue;

        const std::optional<OppositeFace> opposite = findOppositeFace(indices, vertexFaces, triangle, k);
        if (!opposite)
            return -1;
        const Vec3d d = position(positions, opposite->farVertex);
        if (length(sub(d, u)) < m || length(sub(d, w)) < m)
            return -1;
        // A new edge A-D that already exists would be used by four triangles.
        if (sharesEdge(indices, vertexFaces, corners[k], opposite->farVertex))
            return -1;

        // The quadrilateral A, U, D, W must keep its angles at U and W below e.
        const double alpha = cornerAngleDegrees(sub(w, u), sub(a, u));
        const double beta = cornerAngleDegrees(sub(w, u), sub(d, u));
        const double gamma = cornerAngleDegrees(sub(u, w), sub(d, w));
        // The angle at W within this triangle follows from the sum of 180. With e = 140, alpha =
        // 20, beta = 30 and gamma = 40, U has 50 and W has 20 + 40 = 60, so the flip passes; with
        // e = 100, alpha = 60 and beta = 50, U has 110 and it is refused.
        if (alpha + beta >= e || (180.0 - alpha - e) + gamma >= e)
            return -1;

        // Neither new triangle may face away from the mean of the old normals.
        const Vec3d oldNormal = unit(add(unit(cross(sub(u, a), sub(w, a))), unit(cross(sub(w, d), sub(u, d)))));
        // Both normals use the corner order written to the indices below, A-U-D and A-D-W, so they
        // can be stored as the face normals unchanged.
        const Vec3d first = unit(cross(sub(u, a), sub(d, a)));
        const Vec3d second = unit(cross(sub(d, a), sub(w, a)));
        if (dot(first, oldNormal) <= 0.0 || dot(second, oldNormal) <= 0.0)
            return -1;

        const std::int32_t va = corners[k];
        const std::int32_t vu = corners[(k + 1) % 3];
        const std::int32_t vw = corners[(k + 2) % 3];
        const std::int32_t vd = opposite->farVertex;
        const std::int32_t other = opposite->triangle;
        setTriangle(indices, std::size_t(triangle), va, vu, vd);
        setTriangle(indices, std::size_t(other), va, vd, vw);
        faceNormals[std::size_t(triangle)] = first;
        faceNormals[std::size_t(other)] = second;
        // U and W each leave one of the two triangles, while A and D, which had one each, now
        // belong to both.
        vertexFaces[std::size_t(va)].push_back(other);
        vertexFaces[std::size_t(vd)].push_back(triangle);
        removeFace(vertexFaces[std::size_t(vu)], other);
        removeFace(vertexFaces[std::size_t(vw)], triangle);
        // Runs after the indices, face normals and face lists are all updated, because the vertex
        // normals are recomputed from them.
        for (const std::int32_t v : {va, vu, vw, vd}) {
            updateVertexNormal(positions, indices, vertexNormals, faceNormals, vertexFaces, v, false);
            touched.insert(v);
        }
        return other;
    }
    return -1;
}

// Works through a set of triangles, lowest index first, until no queued triangle can flip or the
// limit is reached. A flip rewrites two triangles and adds none, so the count taken at the start
// stays valid.
void RemeshOctree::flipObtuseEdges(const DoubleVector& positions, UIntVector& indices, VertexFaces& vertexFaces,
                                   std::vector<Vec3d>& faceNormals, std::vector<Vec3d>& vertexNormals,
                                   std::set<std::int32_t>& touched) const
{
    const std::uint32_t triangleCount = std::uint32_t(indices.size() / 3);
    std::set<std::uint32_t> work;
    // Indices arrive in ascending order, so the end hint makes each insertion constant time.
    for (std::uint32_t t = 0; t < triangleCount; ++t)
        work.insert(work.end(), t);
    const std::uint64_t flipLimit = kFlipsPerTriangle * std::uint64_t(triangleCount);
    std::uint64_t flips = 0;
    while (!work.empty() && flips < flipLimit) {
        const std::uint32_t t = *work.begin();
        const std::int32_t other =
            flipObtuseEdge(positions, indices, vertexFaces, faceNormals, vertexNormals, std::int32_t(t), touched);
        if (other < 0) {
            // A refused triangle leaves the set, but returns if a later flip rewrites it as the
            // partner.
            work.erase(work.begin());
            continue;
        }
        ++flips;
        // The current triangle was not erased, so both rewritten triangles are queued for another
        // look.
        work.insert(std::uint32_t(other));
    }
}

std::vector<std::int32_t> RemeshOctree::markEdgeSplits(DoubleVector& positions, const UIntVector& indices,
                                                       const std::vector<Vec3d>& vertexNormals,
                                                       FreeVertexList& freeVertices, std::vector<Vec3d>& targets) const
{
    const EdgeFaceMap edges = buildEdgeFaceMap(indices);
    // All probes finish before any vertex is added, so the parallel search reads positions that do
    // not change.
    const std::vector<EdgeProbe> probes = probeEdgeMidpoints(*this, positions, vertexNormals, edges);
    return insertSplitVertices(*this, positions, indices, edges, probes, freeVertices, targets);
}

void RemeshOctree::refineSurface(DoubleVector& positions, UIntVector& indices, SurfaceWork& work,
                                 FreeVertexList& freeVertices, std::uint64_t cornerCap)
{
    const std::vector<std::int32_t> marks =
        markEdgeSplits(positions, indices, work.vertexNormals, freeVertices, work.targets);
    if (3 * std::uint64_t(indices.size() / 3) > cornerCap)
        return;

    splitMarkedTriangles(indices, marks);
    // The split leaves the old vertex faces, normals and flags out of date, so they are rebuilt
    // before the colouring and the passes that use them.
    refreshSurfaceWork(*this, positions, indices, work);
    work.colourClasses = colorVertices(indices, work.vertexFaces);
    runVertexPasses(positions, indices, work, false, kRefinementPassLimit);

    std::set<std::int32_t> touched;
    flipObtuseEdges(positions, indices, work.vertexFaces, work.faceNormals, work.vertexNormals, touched);
    // Only the corners of flipped triangles are flagged again; other vertices keep the flag the
    // passes left them.
    for (const std::int32_t v : touched)
        work.active[std::size_t(v)] = 1;
    // Flips change which vertices are neighbours, so the earlier colouring no longer fits. The
    // vertex faces need no rebuild, as each flip kept them current.
    work.colourClasses = colorVertices(indices, work.vertexFaces);
    runVertexPasses(positions, indices, work, false, kRefinementPassLimit);
}

} // namespace qvn
