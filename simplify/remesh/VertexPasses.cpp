// The vertex passes over the extracted square surface: cotangent smoothing for voxelization;
// for shrinkwrap, closest-point targets on the input and constrained moves toward them that
// cannot fold the triangles around a vertex. The vertices of one colour class lie at least
// three edges apart, so their steps run in parallel without touching each other's data.

#include "simplify/remesh/detail/RemeshOctree.h"
#include "simplify/remesh/detail/RemeshThreads.h"
#include "simplify/remesh/detail/RemeshVectors.h"

#include "core/Progress.h"
#include "raytrace/PointQueries.h"

#include <algorithm>
#include <cmath>
#include <span>

namespace qvn {

namespace {

using namespace remeshvec;

// Moves the vertices of an extracted surface along one of two paths chosen in optimizeSurface.
// Voxelization builds rings and colour classes and hands them to smoothSurface, which uses
// smoothVertexCotangent as its step for one vertex. Shrinkwrap fills a SurfaceWork, queries a
// target per vertex and repeats vertexStep, which moves a vertex, refreshes the normals around it,
// queries a new target and flags the surrounding vertices for another try. Positions, normals,
// targets and flags describe the same state, so a move has to be followed by those updates in that
// order. Colour classes run one after another, because a step also writes normals and flags of
// adjacent vertices.
constexpr int kSmoothingPasses = 20;
constexpr double kSmoothingStepFactor = 0.125;
// In leaf diagonals. closestInputPoint doubles the radius twice at most, so a target is sought
// within 2, then 4, then 8 leaf diagonals.
constexpr double kFirstSearchRadiusFactor = 2.0;
// A cosine: an input face counts as turned away when its normal is more than 120 degrees from the
// vertex normal.
constexpr double kFacingThreshold = -0.5;
constexpr int kVertexPassLimit = 30;
constexpr int kFirstPassRulePasses = 3;
constexpr double kFirstPassAngleLimit = 150.0;
constexpr double kMoveToleranceFactor = 0.01;
// Length of the difference between two unit normals, which for small changes is about the angle in
// radians, so roughly 0.06 degrees.
constexpr double kNormalChangeThreshold = 0.001;
// A corner whose edge directions span less than this is treated as having no normal.
constexpr double kParallelEdges = 1e-12;

// |cot| of the angle between u and w; 0 for parallel edges, whose cotangent has no value.
double absoluteCotangent(const Vec3d& u, const Vec3d& w)
{
    // The sine and cosine of the angle carry the same factor |u||w|, which cancels in the
    // quotient, so the edges need not be normalised.
    const double s = length(cross(u, w));
    return s > 0.0 ? std::abs(dot(u, w)) / s : 0.0;
}

// Projection of x onto the segment from s to e, its parameter clamped to [0, 1].
Vec3f projectOntoSegment(const Vec3f& x, const Vec3f& s, const Vec3f& e)
{
    const Vec3f d = subf(e, s);
    const float dd = dotf(d, d);
    // Written as a negation so that a NaN length also returns s instead of reaching the division.
    if (!(dd > 0.0f))
        return s;
    // With s = (0,0,0), e = (4,0,0) and x = (6,1,0) the quotient is 24 / 16 = 1.5, clamped to 1,
    // so the result is the end point e.
    const float t = std::clamp(dotf(subf(x, s), d) / dd, 0.0f, 1.0f);
    return {s[0] + t * d[0], s[1] + t * d[1], s[2] + t * d[2]};
}

float squaredDistance(const Vec3f& a, const Vec3f& b)
{
    const Vec3f d = subf(a, b);
    return dotf(d, d);
}

// One plane through an edge opposite the moving vertex: the vertex keeps c . (x - q) <= 0.
struct EdgePlane {
    Vec3d normal{};
    double slack = 0.0;
    bool marked = false;
};

// Each triangle of v gives three planes through its edge q-r, one parallel to the normal at each
// of its corners. The planes are built once from p0 and stay valid during the move only because q
// and r do not move meanwhile, which the colour classes ensure.
std::vector<EdgePlane> edgePlanes(const DoubleVector& positions, const UIntVector& indices,
                                  const std::vector<Vec3d>& vertexNormals, const VertexFaces& vertexFaces,
                                  std::int32_t v, const Vec3d& p0)
{
    std::vector<EdgePlane> planes;
    planes.reserve(3 * vertexFaces[std::size_t(v)].size());
    for (const std::int32_t f : vertexFaces[std::size_t(v)]) {
        const int k = cornerIndex(indices, f, v);
        const std::int32_t q = cornerOf(indices, f, (k + 1) % 3);
        const std::int32_t r = cornerOf(indices, f, (k + 2) % 3);
        const Vec3d pq = position(positions, q);
        const Vec3d edge = sub(position(positions, r), pq);
        for (const std::int32_t w : {v, q, r}) {
            EdgePlane plane;
            // Edge cross normal points away from v when the corners run counter-clockwise seen
            // from the normal's tip. For v = (0,0,0), q = (1,0,0), r = (0,1,0) and normal (0,0,1)
            // it is (1,1,0) before scaling, and the slack below becomes about 0.707, the distance
            // from v to the edge.
            plane.normal = unit(cross(edge, vertexNormals[std::size_t(w)]));
            plane.slack = dot(plane.normal, sub(pq, p0));
            planes.push_back(plane);
        }
    }
    return planes;
}

} // namespace

Vec3d faceNormal(const DoubleVector& positions, const UIntVector& indices, std::int32_t triangle)
{
    const Vec3d a = position(positions, cornerOf(indices, triangle, 0));
    const Vec3d b = position(positions, cornerOf(indices, triangle, 1));
    const Vec3d c = position(positions, cornerOf(indices, triangle, 2));
    return unit(cross(sub(b, a), sub(c, a)));
}

// The length of the result is the corner angle in radians, so summing these vectors over a vertex
// weights each triangle by its angle there and not by its area.
Vec3d cornerNormal(const Vec3d& a, const Vec3d& next, const Vec3d& previous)
{
    const Vec3d u = unit(sub(next, a));
    const Vec3d w = unit(sub(previous, a));
    const Vec3d x = cross(u, w);
    const double g = length(x);
    // Parallel or zero-length edges have no normal; a length above 1 is rounding.
    if (g <= kParallelEdges)
        return {0.0, 0.0, 0.0};
    double angle = std::asin(std::min(g, 1.0));
    // The arcsine yields at most 90 degrees, so an obtuse corner is recognised by its negative
    // cosine and mirrored at 180 degrees. At 120 degrees g is 0.866, the arcsine gives 60, and 180
    // - 60 restores 120.
    if (dot(u, w) < 0.0)
        angle = 2.0 * std::asin(1.0) - angle;
    // x has length g, so the factor angle / g leaves a vector of length angle.
    return scale(x, angle / g);
}

Vec3d cornerNormalOfFace(const DoubleVector& positions, const UIntVector& indices, std::int32_t triangle,
                         std::int32_t v)
{
    const int k = cornerIndex(indices, triangle, v);
    return cornerNormal(position(positions, cornerOf(indices, triangle, k)),
                        position(positions, cornerOf(indices, triangle, (k + 1) % 3)),
                        position(positions, cornerOf(indices, triangle, (k + 2) % 3)));
}

// With refresh set, the face normals around v are recomputed first, as needed after v itself has
// moved. Without it they are taken as current, so vertexStep must call this for the moved vertex
// before it does so for the adjacent ones.
void updateVertexNormal(const DoubleVector& positions, const UIntVector& indices, std::vector<Vec3d>& vertexNormals,
                        std::vector<Vec3d>& faceNormals, const VertexFaces& vertexFaces, std::int32_t v, bool refresh)
{
    const std::vector<std::int32_t>& faces = vertexFaces[std::size_t(v)];
    if (refresh)
        for (const std::int32_t f : faces)
            faceNormals[std::size_t(f)] = faceNormal(positions, indices, f);
    Vec3d sum{0.0, 0.0, 0.0};
    for (const std::int32_t f : faces)
        sum = add(sum, cornerNormalOfFace(positions, indices, f, v));
    const double sumLength = length(sum);
    // Corner normals that cancel out give no direction, so the previous normal is kept.
    if (sumLength == 0.0)
        return;
    const Vec3d goal = scale(sum, 1.0 / sumLength);
    Vec3d& normal = vertexNormals[std::size_t(v)];
    const Vec3d change = sub(normal, goal);
    double l = length(change);
    if (l < kNormalChangeThreshold)
        return;
    const Vec3d direction = scale(change, 1.0 / l);
    // The normal moves toward the goal, but never past the plane of an incident face.
    for (const std::int32_t f : faces) {
        const Vec3d& face = faceNormals[std::size_t(f)];
        const double w = dot(face, direction);
        // The normal travels against direction, so only a face with a positive w comes closer to
        // being seen edge-on; the others set no limit and would divide by a tiny or negative
        // number.
        if (w < 1e-7)
            continue;
        // The distance at which the normal becomes perpendicular to this face. With dot(face,
        // normal) = 0.2 and w = 0.5 it is 0.4, so an intended change of 0.6 is cut to 0.4. If the
        // limit is below the threshold, the normal stays as it was.
        const double k = dot(face, normal) / w;
        if (k < l) {
            if (k < kNormalChangeThreshold)
                return;
            l = k;
        }
    }
    normal = unit(sub(normal, scale(direction, l)));
}

namespace {

// Per vertex the vertices that share a triangle with it, itself included, each once.
struct VertexStars {
    // Holds one entry more than there are vertices: the members of v run from offsets[v] up to,
    // but not including, offsets[v + 1].
    std::vector<std::uint32_t> offsets;
    std::vector<std::int32_t> members;

    std::span<const std::int32_t> of(std::size_t v) const
    {
        return {members.data() + offsets[v], offsets[v + 1] - offsets[v]};
    }
};

VertexStars buildVertexStars(const UIntVector& indices, const VertexFaces& vertexFaces)
{
    const std::int64_t n = std::int64_t(vertexFaces.size());
    VertexStars stars;
    stars.offsets.assign(std::size_t(n) + 1, 0);
    std::vector<std::vector<std::int32_t>> lists(static_cast<std::size_t>(n));
#pragma omp parallel for schedule(static) num_threads(remeshTeamSize(n))
    for (std::int64_t v = 0; v < n; ++v) {
        std::vector<std::int32_t>& list = lists[std::size_t(v)];
        // Adding v itself keeps the star of a vertex without triangles non-empty, and makes the
        // star of a star contain the direct neighbours too.
        list.push_back(std::int32_t(v));
        for (const std::int32_t f : vertexFaces[std::size_t(v)])
            for (int k = 0; k < 3; ++k)
                list.push_back(cornerOf(indices, f, k));
        std::sort(list.begin(), list.end());
        list.erase(std::unique(list.begin(), list.end()), list.end());
    }
    // Each offset builds on the one before, so this sum stays serial; afterwards the vertices have
    // disjoint ranges and can be copied in parallel.
    for (std::int64_t v = 0; v < n; ++v)
        stars.offsets[std::size_t(v) + 1] = stars.offsets[std::size_t(v)] + std::uint32_t(lists[std::size_t(v)].size());
    stars.members.resize(stars.offsets.back());
#pragma omp parallel for schedule(static) num_threads(remeshTeamSize(n))
    for (std::int64_t v = 0; v < n; ++v) {
        std::vector<std::int32_t>& list = lists[std::size_t(v)];
        std::copy(list.begin(), list.end(), stars.members.begin() + stars.offsets[std::size_t(v)]);
        // Swapping with an empty vector releases the list's memory at once, whereas clear would
        // keep its capacity.
        std::vector<std::int32_t>().swap(list);
    }
    return stars;
}

} // namespace

// Builds the classes greedily: each round scans the vertices in ascending order, takes every one
// that is still free and blocks those within two edges of it. In a strip of triangles (0,1,2),
// (1,2,3) up to vertex 6, vertex 0 blocks 1 to 4, so the classes are {0,5}, {1,6}, {2}, {3} and
// {4}. The fixed scan order makes the result repeatable.
ColourClasses colorVertices(const UIntVector& indices, const VertexFaces& vertexFaces)
{
    enum : std::uint8_t { kUnassigned, kAssigned, kBlocked };
    const std::size_t n = vertexFaces.size();
    // The vertices within two edges of i are the stars of the members of i's star: the
    // corners of the triangles of the vertices that share a triangle with i.
    const VertexStars stars = buildVertexStars(indices, vertexFaces);
    std::vector<std::uint8_t> state(n, kUnassigned);
    ColourClasses classes;
    std::vector<std::int32_t> blocked;
    while (true) {
        // Blocking lasts for one class only. Resetting just the listed vertices avoids a sweep
        // over the whole state array, and assigned vertices are never in that list.
        for (const std::int32_t v : blocked)
            state[std::size_t(v)] = kUnassigned;
        blocked.clear();
        std::vector<std::int32_t> colour;
        for (std::size_t i = 0; i < n; ++i) {
            if (state[i] != kUnassigned)
                continue;
            colour.push_back(std::int32_t(i));
            state[i] = kAssigned;
            for (const std::int32_t u : stars.of(i))
                for (const std::int32_t w : stars.of(std::size_t(u)))
                    if (state[std::size_t(w)] == kUnassigned) {
                        state[std::size_t(w)] = kBlocked;
                        blocked.push_back(w);
                    }
        }
        classes.push_back(std::move(colour));
        // Nothing blocked means that every vertex has its class. With no vertices at all the
        // result is a single empty class.
        if (blocked.empty())
            break;
    }
    return classes;
}

VertexRings buildVertexRings(const UIntVector& indices, const VertexFaces& vertexFaces)
{
    VertexRings rings;
    rings.offsets.resize(vertexFaces.size() + 1, 0);
    // Vertices with 2, 0 and 3 triangles get the offsets 0, 2, 2, 5, so a vertex without triangles
    // has an empty run.
    for (std::size_t v = 0; v < vertexFaces.size(); ++v)
        rings.offsets[v + 1] = rings.offsets[v] + std::uint32_t(vertexFaces[v].size());
    rings.corners.resize(rings.offsets.back());
    const std::int64_t vertexCount = std::int64_t(vertexFaces.size());
#pragma omp parallel for schedule(static) num_threads(remeshTeamSize(vertexCount))
    for (std::int64_t v = 0; v < vertexCount; ++v) {
        std::uint32_t slot = rings.offsets[std::size_t(v)];
        for (const std::int32_t f : vertexFaces[std::size_t(v)]) {
            const int k = cornerIndex(indices, f, std::int32_t(v));
            // The pair keeps the triangle's orientation: for triangle (7,4,9) and v = 4 the corner
            // index is 1 and the pair is (9,7).
            rings.corners[slot++] = {cornerOf(indices, f, (k + 1) % 3), cornerOf(indices, f, (k + 2) % 3)};
        }
    }
    return rings;
}

void smoothVertexCotangent(double stepLimit, DoubleVector& positions, const VertexRings& rings, std::int32_t a)
{
    const Vec3d p = position(positions, a);
    Vec3d sum{0.0, 0.0, 0.0};
    double weightSum = 0.0;
    // Per triangle of a: e the corner after a, d the corner after e.
    for (std::uint32_t slot = rings.offsets[std::size_t(a)]; slot < rings.offsets[std::size_t(a) + 1]; ++slot) {
        const Vec3d e = position(positions, rings.corners[slot][0]);
        const Vec3d d = position(positions, rings.corners[slot][1]);
        // The edge from a to e is weighted by the angle opposite it, at d, and the edge to d by
        // the angle at e. An edge shared by two triangles thus collects a cotangent from both
        // sides. Absolute values keep obtuse angles from giving negative weights, so the mean
        // stays within the span of the edges.
        const double weightE = absoluteCotangent(sub(p, d), sub(e, d));
        const double weightD = absoluteCotangent(sub(p, e), sub(d, e));
        sum = add(sum, add(scale(sub(e, p), weightE), scale(sub(d, p), weightD)));
        weightSum += weightE + weightD;
    }
    if (weightSum <= 1e-7)
        return;
    Vec3d step = scale(sum, 1.0 / weightSum);
    const double n = length(step);
    if (stepLimit * 0.01 > n)
        return;
    // An overlong step keeps its direction and is shortened to the limit. The new position is
    // written in place, so later classes of the same pass already read it.
    if (n > stepLimit)
        step = scale(step, stepLimit / n);
    setPosition(positions, a, add(p, step));
}

Vec3f closestPointOnTriangle(const Vec3f& x, const Vec3f& a, const Vec3f& b, const Vec3f& c)
{
    const Vec3f m = crossf(subf(b, a), subf(a, c));
    const float mm = dotf(m, m);
    // The negated test also sends a NaN area here, away from the division by mm below.
    if (!(mm > 0.0f)) {
        // A degenerate triangle stands for its longest edge.
        const float ab = squaredDistance(a, b);
        const float bc = squaredDistance(b, c);
        const float ca = squaredDistance(c, a);
        if (bc >= ab && bc >= ca)
            return projectOntoSegment(x, b, c);
        // For a = (0,0,0), b = (1,0,0), c = (3,0,0) the squared lengths are 1, 4 and 9, so c-a is
        // chosen, which covers the other two edges.
        if (ca >= ab && ca >= bc)
            return projectOntoSegment(x, c, a);
        return projectOntoSegment(x, a, b);
    }
    const Vec3f* edges[3][2] = {{&a, &b}, {&b, &c}, {&c, &a}};
    for (const auto& edge : edges) {
        const Vec3f& s = *edge[0];
        const Vec3f& e = *edge[1];
        // m x (e - s) points away from the triangle, since m is the reversed normal.
        const Vec3f outward = crossf(m, subf(e, s));
        if (dotf(subf(x, s), outward) > 0.0f)
            return projectOntoSegment(x, s, e);
    }
    // Drops x perpendicularly onto the plane; dividing by mm replaces normalising m. For a =
    // (0,0,0), b = (2,0,0), c = (0,2,0) and x = (0.5,0.5,3), m is (0,0,-4), t is -12 / 16 = -0.75
    // and the new z is 3 - 3 = 0.
    const float t = dotf(subf(x, a), m) / mm;
    return {x[0] - t * m[0], x[1] - t * m[1], x[2] - t * m[2]};
}

std::int64_t RemeshOctree::queryNearest(float radius, const Vec3f& q, const Vec3f& direction, double offset,
                                        Vec3f& found) const
{
    if (scene == nullptr)
        return -1;
    // The scene query only selects the triangle; the point on it is computed from its corners
    // below. On the failure returns found keeps its earlier value, so callers must test the result
    // before using it.
    const raytrace::NearestTriangle nearest = raytrace::nearestSceneTriangle(*scene, q.data(), radius);
    Vec3f corners[3];
    if (!nearest.found || !sceneTriangleCorners(*scene, nearest.primitive, corners))
        return -1;
    Vec3f p = closestPointOnTriangle(q, corners[0], corners[1], corners[2]);
    if (!std::isfinite(p[0]) || !std::isfinite(p[1]))
        return -1;
    if (offset > 0.0) {
        // An input face turned against the vertex normal: keep the point off it, toward q.
        const Vec3f m = unitf(crossf(subf(corners[1], corners[0]), subf(corners[2], corners[0])));
        if (double(dotf(m, direction)) < kFacingThreshold) {
            const Vec3f back = unitf(subf(q, p));
            // The offset is a fraction of the search radius, not an absolute length.
            const float distance = float(double(radius) * offset);
            for (std::size_t k = 0; k < 3; ++k)
                p[k] += back[k] * distance;
        }
    }
    found = p;
    return std::int64_t(nearest.primitive);
}

std::int64_t RemeshOctree::closestInputPoint(float radius, const Vec3f& q, Vec3f& found, int& tries,
                                             const Vec3f& direction, double offset) const
{
    tries = 0;
    if (scene == nullptr)
        return -1;
    while (true) {
        const std::int64_t triangle = queryNearest(radius, q, direction, offset, found);
        if (triangle >= 0)
            return triangle;
        // tries counts the failed queries: 0 to 2 with a hit, 3 when all have failed. A triangle
        // at 3 times the first radius is missed at 1 and 2 times and found at 4 times, leaving
        // tries at 2.
        if (++tries > 2)
            return -1;
        radius *= 2.0f;
    }
}

Vec3d RemeshOctree::projectedTarget(const Vec3d& p, const Vec3d& n) const
{
    Vec3f found{};
    int tries = 0;
    const float radius = float(kFirstSearchRadiusFactor * double(leafDiagonal));
    const std::int64_t triangle = closestInputPoint(radius, toFloat(p), found, tries, toFloat(n), meshOffset);
    // Falling back to p gives a vertex with no input nearby its own position as target, so it is
    // not pulled anywhere.
    return triangle >= 0 ? toDouble(found) : p;
}

SurfaceWork prepareSurfaceWork(const DoubleVector& positions, const UIntVector& indices)
{
    const std::size_t vertexCount = positions.size() / 3;
    const std::int64_t triangleCount = std::int64_t(indices.size() / 3);
    SurfaceWork work;
    work.vertexNormals.assign(vertexCount, Vec3d{0.0, 0.0, 0.0});
    work.faceNormals.assign(std::size_t(triangleCount), Vec3d{0.0, 0.0, 0.0});
#pragma omp parallel for schedule(static) num_threads(remeshTeamSize(triangleCount))
    for (std::int64_t t = 0; t < triangleCount; ++t)
        work.faceNormals[std::size_t(t)] = faceNormal(positions, indices, std::int32_t(t));
    // The parallel loop below runs over vertices instead of triangles, so each thread writes only
    // its own vertex's sum and needs no locking.
    work.vertexFaces = buildVertexFaces(positions, indices);
    // Each vertex sums its corner normals in triangle order, as one sweep over the triangles
    // would add them.
    const std::int64_t vertices = std::int64_t(vertexCount);
#pragma omp parallel for schedule(static) num_threads(remeshTeamSize(vertices))
    for (std::int64_t v = 0; v < vertices; ++v) {
        Vec3d& normal = work.vertexNormals[std::size_t(v)];
        for (const std::int32_t t : work.vertexFaces[std::size_t(v)])
            normal = add(normal, cornerNormalOfFace(positions, indices, t, std::int32_t(v)));
    }
    work.colourClasses = colorVertices(indices, work.vertexFaces);
    return work;
}

void RemeshOctree::optimizeSurface(DoubleVector& positions, UIntVector& indices, FreeVertexList& freeVertices,
                                   CommonProgressUpdate* progress)
{
    if (isVoxelization) {
        // The smoothing reads only the rings and the classes: the face and vertex normals
        // that the shrinkwrap passes start from are not made, and the vertex faces are let go
        // once the rings hold the same corners.
        ColourClasses classes;
        VertexRings rings;
        {
            // The inner scope ends the life of the vertex faces before smoothing starts, which
            // lowers the peak memory.
            const VertexFaces vertexFaces = buildVertexFaces(positions, indices);
            classes = colorVertices(indices, vertexFaces);
            rings = buildVertexRings(indices, vertexFaces);
        }
        const double stepLimit = double(leafDiagonal) * kSmoothingStepFactor;
        smoothSurface(stepLimit, positions, rings, classes, kSmoothingPasses, progress);
        return;
    }

    SurfaceWork work = prepareSurfaceWork(positions, indices);
    projectOntoInput(positions, indices, work);
    refineSurface(positions, indices, work, freeVertices);
}

void RemeshOctree::projectOntoInput(DoubleVector& positions, const UIntVector& indices, SurfaceWork& work)
{
    const std::int64_t vertexCount = std::int64_t(positions.size() / 3);
    work.targets.assign(std::size_t(vertexCount), Vec3d{0.0, 0.0, 0.0});
#pragma omp parallel for schedule(static) num_threads(remeshTeamSize(vertexCount))
    for (std::int64_t v = 0; v < vertexCount; ++v) {
        Vec3d& normal = work.vertexNormals[std::size_t(v)];
        // The prepared normal is still an angle-weighted sum; it has to be of unit length before
        // the query, which compares its dot product with a cosine.
        normal = unit(normal);
        work.targets[std::size_t(v)] = projectedTarget(position(positions, std::int32_t(v)), normal);
    }
    // A snapshot: the working normals change as vertices move, while the first-pass rule in
    // moveVertex keeps measuring against these.
    storedNormals = work.vertexNormals;
    work.active.assign(std::size_t(vertexCount), 1);
    runVertexPasses(positions, indices, work, true, kVertexPassLimit);
}

void RemeshOctree::runVertexPasses(DoubleVector& positions, const UIntVector& indices, SurfaceWork& work,
                                   bool firstPassRule, int passLimit)
{
    for (int pass = 0; pass < passLimit; ++pass) {
        // While the rule holds, vertexStep reports a flagged vertex as moved even if it stayed put
        // and keeps its flag. With all flags set at the start, those passes therefore cannot end
        // the loop early, and the first pass without the rule again tries every vertex.
        const bool rule = firstPassRule && pass < kFirstPassRulePasses;
        std::uint64_t moved = 0;
        for (const std::vector<std::int32_t>& colour : work.colourClasses) {
            const std::int64_t count = std::int64_t(colour.size());
#pragma omp parallel for schedule(static) reduction(+ : moved) num_threads(remeshTeamSize(count))
            // Flags are whole bytes, so threads can write those of different vertices at the same
            // time. Adjacent vertices never share a class, hence no step reads a position that
            // another thread is writing.
            for (std::int64_t j = 0; j < count; ++j)
                if (vertexStep(positions, indices, work, colour[std::size_t(j)], rule))
                    ++moved;
        }
        if (moved == 0)
            break;
    }
}

bool RemeshOctree::vertexStep(DoubleVector& positions, const UIntVector& indices, SurfaceWork& work, std::int32_t v,
                              bool firstPassRule)
{
    std::uint8_t& flag = work.active[std::size_t(v)];
    if (flag == 0)
        return false;
    // Cleared before the attempt, so a vertex that cannot move rests until a moving neighbour
    // flags it again.
    flag = 0;
    const bool moved = moveVertex(double(leafDiagonal), positions, indices, work.vertexNormals, work.vertexFaces, v,
                                  work.targets[std::size_t(v)], firstPassRule);
    if (!moved) {
        if (firstPassRule)
            flag = 1;
        return firstPassRule;
    }
    flag = 1;
    // The refresh recomputes the faces around v, the only ones the move changed. The target query
    // needs the new normal, and the updates of the adjacent vertices below reuse these face
    // normals.
    updateVertexNormal(positions, indices, work.vertexNormals, work.faceNormals, work.vertexFaces, v, true);
    work.targets[std::size_t(v)] = projectedTarget(position(positions, v), work.vertexNormals[std::size_t(v)]);
    // The one-ring is flagged again and its normals follow the moved vertex.
    std::vector<std::int32_t> updated;
    for (const std::int32_t f : work.vertexFaces[std::size_t(v)])
        for (int k = 0; k < 3; ++k) {
            const std::int32_t h = cornerOf(indices, f, k);
            work.active[std::size_t(h)] = 1;
            // An adjacent vertex usually occurs in two triangles of v; the list keeps its normal
            // from being updated twice.
            if (h == v || std::find(updated.begin(), updated.end(), h) != updated.end())
                continue;
            updated.push_back(h);
            updateVertexNormal(positions, indices, work.vertexNormals, work.faceNormals, work.vertexFaces, h, false);
        }
    return true;
}

// Walks toward the target in straight pieces: go until a plane is met, add it to the active set,
// then slide along the active planes. Three independent planes form a corner and end the walk. The
// result says whether the caller should treat the vertex as moved, not whether the target was
// reached.
bool RemeshOctree::moveVertex(double leafLength, DoubleVector& positions, const UIntVector& indices,
                              const std::vector<Vec3d>& vertexNormals, const VertexFaces& vertexFaces, std::int32_t v,
                              Vec3d target, bool firstPassRule) const
{
    const double b = leafLength * kMoveToleranceFactor;
    const Vec3d p0 = position(positions, v);
    bool result = false;

    if (firstPassRule) {
        // A target straight behind the surface is not chased at first; the others are
        // approached from outside, half a leaf along the stored normal.
        const Vec3d toTarget = sub(target, p0);
        const Vec3d u = unit(toTarget);
        const Vec3d g = std::size_t(v) < storedNormals.size() ? storedNormals[std::size_t(v)] : Vec3d{0.0, 0.0, 0.0};
        const double lengths = length(u) * length(g);
        if (lengths == 0.0)
            return false;
        const double cosine = std::clamp(dot(u, g) / lengths, -1.0, 1.0);
        if (std::acos(cosine) * 180.0 / 3.141592653589793 >= kFirstPassAngleLimit)
            return false;
        // The shift is at most half the distance to the target: with a leaf length of 2, a target
        // 10 away is shifted by 1 and one 1 away by 0.5. target is a copy, so the stored target
        // keeps its value. Setting result here counts the step as moved even if the planes then
        // stop it.
        target = sub(target, scale(g, 0.5 * std::min(leafLength, length(toTarget))));
        result = true;
    }

    std::vector<EdgePlane> planes = edgePlanes(positions, indices, vertexNormals, vertexFaces, v, p0);
    std::vector<std::size_t> active;
    Vec3d p = p0;
    // An iteration activates one plane at most, so the number of planes bounds the walk.
    for (std::size_t iteration = 0; iteration < planes.size(); ++iteration) {
        const Vec3d f = sub(target, p);
        double h = length(f);
        if (h < b)
            break;
        Vec3d delta = scale(f, 1.0 / h);

        if (!active.empty()) {
            const Vec3d wanted = delta;
            const Vec3d& last = planes[active.back()].normal;
            // Removes the part of the direction that points through the plane met last, which
            // leaves a slide along it. The remaining length t is the share of the way that can
            // still be gained.
            delta = sub(delta, scale(last, dot(delta, last)));
            double t = length(delta);
            if (t < b)
                break;
            delta = scale(delta, 1.0 / t);

            // Sliding along the last plane can still push into planes activated earlier. With two
            // of those the only way left is their common line, taken in the sense that leads
            // toward the target.
            std::vector<std::size_t> blocking;
            for (const std::size_t a : active)
                if (dot(planes[a].normal, delta) > b)
                    blocking.push_back(a);
            if (blocking.size() == 3)
                break;
            if (blocking.size() == 2) {
                const Vec3d edge = cross(planes[blocking[0]].normal, planes[blocking[1]].normal);
                const double edgeLength = length(edge);
                if (edgeLength < b)
                    break;
                delta = scale(edge, 1.0 / edgeLength);
                if (dot(delta, wanted) < 0.0)
                    delta = scale(delta, -1.0);
                if (active.size() == 3 && std::all_of(active.begin(), active.end(),
                                                      [&](std::size_t a) { return dot(planes[a].normal, delta) > -b; }))
                    break;
            }

            // Planes that the new direction clearly leaves are dropped from the active set, so
            // they stop steering the slide.
            std::erase_if(active, [&](std::size_t a) { return !(dot(planes[a].normal, delta) > -b); });
            if (active.size() == 3)
                break;
            if (active.size() == 2) {
                const Vec3d along = unit(cross(planes[active[0]].normal, planes[active[1]].normal));
                delta = scale(along, dot(wanted, along));
                t = length(delta);
                if (t < b)
                    break;
                delta = scale(delta, 1.0 / t);
            }
            // Converts the distance to the target into the length of its projection on the slide
            // direction: with h = 2 and t = 0.5 the piece ends after 1.
            h *= t;
        }

        double lambda = h;
        for (const EdgePlane& plane : planes) {
            const double approach = dot(plane.normal, delta);
            // slack / approach is the distance along delta to the plane: a slack of 0.3 approached
            // at 0.6 is reached after 0.5. Planes that are receding or nearly parallel to the path
            // set no limit.
            if (!plane.marked && approach >= b)
                lambda = std::min(lambda, plane.slack / approach);
        }
        // A negligible piece is not taken, but the loop goes on, so the plane in the way can
        // become active and turn the next direction.
        if (lambda < b) {
            lambda = 0.0;
        } else {
            p = add(p, scale(delta, lambda));
            setPosition(positions, v, p);
            if (!result && length(sub(p, p0)) > b)
                result = true;
        }
        // lambda starts as h and is only lowered by a plane, so equality means that the piece was
        // walked in full and nothing is left to slide around.
        if (lambda == h)
            break;

        bool added = false;
        for (std::size_t j = 0; j < planes.size(); ++j) {
            EdgePlane& plane = planes[j];
            if (plane.marked)
                continue;
            const double approach = dot(plane.normal, delta);
            // Keeps the slack equal to the distance from the current p; for a receding plane
            // approach is negative and the slack grows.
            plane.slack -= approach * lambda;
            if (!(plane.slack < b && approach >= b))
                continue;
            // A plane that adds no new direction to the active ones is set aside.
            const bool redundant =
                (active.size() == 1 && length(cross(planes[active[0]].normal, plane.normal)) < b) ||
                (active.size() == 2 &&
                 std::abs(dot(plane.normal, unit(cross(planes[active[0]].normal, planes[active[1]].normal)))) < b);
            // With active normals (1,0,0) and (0,1,0), a plane with normal (0.7,0.7,0) has no
            // component along their common line (0,0,1), so sliding on that line cannot come
            // nearer to it.
            if (redundant) {
                plane.marked = true;
                continue;
            }
            // Other planes met at the same moment stay unmarked with almost no slack; if the next
            // direction still approaches one, the step there shrinks to zero and it gets its turn.
            if (!added) {
                active.push_back(j);
                plane.marked = true;
                added = true;
            }
        }
    }
    return result;
}

} // namespace qvn
