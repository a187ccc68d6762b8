#include "asset/Normals.h"

#include "asset/Adjacency.h"
#include "core/HugePages.h"

#include <algorithm>
#include <cmath>

namespace qvn {

namespace {

constexpr double kPi = 3.141592653589793;
// Triangles (or normals) per parallel loop below which threads cost more than they save.
constexpr std::ptrdiff_t kParallelTriangles = 20000;

struct Vec3 {
    double x, y, z;
};

Vec3 operator-(const Vec3& a, const Vec3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec3 operator*(const Vec3& a, double s) { return {a.x * s, a.y * s, a.z * s}; }
double dot(const Vec3& a, const Vec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec3 cross(const Vec3& a, const Vec3& b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
bool isFinite(const Vec3& a) { return std::isfinite(a.x) && std::isfinite(a.y) && std::isfinite(a.z); }

// The unit vector; a vector of zero squared length stays as it is.
Vec3 unitOrSame(const Vec3& a)
{
    const double squared = dot(a, a);
    if (squared == 0.0)
        return a;
    const double length = std::sqrt(squared);
    return {a.x / length, a.y / length, a.z / length};
}

Vec3 point(const std::vector<double>& positions, std::uint32_t vertex)
{
    const double* p = positions.data() + 3 * std::size_t(vertex);
    return {p[0], p[1], p[2]};
}

void setVec(double* target, const Vec3& value)
{
    target[0] = value.x;
    target[1] = value.y;
    target[2] = value.z;
}

// Shared by every accumulation: zero the output and add each corner's weighted face normal
// to the normal it uses, in triangle order. faceOf(t, face, weights) gives triangle t's
// face normal and its three corners' weights.
template <class FaceOf>
void accumulateFaceNormals(const UIntVector& normalIndices, std::size_t normalCount, FaceOf faceOf,
                           DoubleVector& normals)
{
    normals.clear();
    resizeOnHugePages(normals.vector(), 3 * normalCount);
    double* sums = normals.data();
    const std::size_t triangleCount = normalIndices.size() / 3;
    for (std::size_t t = 0; t < triangleCount; ++t) {
        double face[3];
        double weights[3];
        faceOf(t, face, weights);
        for (std::size_t k = 0; k < 3; ++k) {
            const double w = weights[k];
            double* sum = sums + 3 * std::size_t(normalIndices[3 * t + k]);
            sum[0] += w * face[0];
            sum[1] += w * face[1];
            sum[2] += w * face[2];
        }
    }
}

// The normalisation after an area-weighted or uniform sum: a zero or non-finite sum gives
// (0, 0, 1).
void normalizeSums(DoubleVector& normals, std::size_t normalCount)
{
    const std::ptrdiff_t count = std::ptrdiff_t(normalCount);
#pragma omp parallel for schedule(static) if (count > kParallelTriangles)
    for (std::ptrdiff_t s = 0; s < count; ++s) {
        double* target = normals.data() + 3 * s;
        Vec3 n{target[0], target[1], target[2]};
        const double length = std::sqrt(dot(n, n));
        if (length > 0.0) {
            n = {n.x / length, n.y / length, n.z / length};
            if (!isFinite(n))
                n = {0.0, 0.0, 1.0};
        } else {
            n = {0.0, 0.0, 1.0};
        }
        setVec(target, n);
    }
}

// The normalisation after a corner-weighted sum: a non-finite sum gives (0, 0, 1), a zero
// sum stays.
void normalizeCornerSums(DoubleVector& normals, std::size_t normalCount)
{
    const std::ptrdiff_t count = std::ptrdiff_t(normalCount);
#pragma omp parallel for schedule(static) if (count > kParallelTriangles)
    for (std::ptrdiff_t s = 0; s < count; ++s) {
        double* target = normals.data() + 3 * s;
        Vec3 n{target[0], target[1], target[2]};
        if (!isFinite(n)) {
            n = {0.0, 0.0, 1.0};
        } else {
            const double squared = dot(n, n);
            if (squared > 0.0) {
                const double length = std::sqrt(squared);
                n = {n.x / length, n.y / length, n.z / length};
            }
        }
        setVec(target, n);
    }
}

// findCreaseNeighbour over any lookup of the next corner on a corner's edge and any source
// of the cosine between two triangles' face normals.
template <class NextOnEdge, class FaceCosine>
std::uint32_t bestCreaseNeighbour(std::uint32_t corner, std::uint32_t vertex, bool forward,
                                  const std::vector<std::uint32_t>& positionIndices, NextOnEdge nextOnEdge,
                                  const FaceCosine& cosineOf, double cosThreshold)
{
    std::uint32_t best = kNoIndex;
    double bestCosine = -1.0;
    for (std::uint32_t x = nextOnEdge(corner); x != corner && x != kNoIndex; x = nextOnEdge(x)) {
        // Forward, a consistently wound neighbour runs the edge towards the vertex;
        // backward, away from it.
        const bool candidate = forward ? positionIndices[x] != vertex : positionIndices[x] == vertex;
        if (!candidate)
            continue;
        const double cosine = cosineOf(corner / 3, x / 3);
        if (cosine > cosThreshold && cosine > bestCosine) {
            best = x;
            bestCosine = cosine;
        }
    }
    return best;
}

// The unit normal of triangle t (or (0, 0, 1) where none is finite), and when asked its
// area and corner angles: the one computation behind every face normal here, so that a
// normal computed again is the same to the bit.
void triangleFacts(const std::vector<std::uint32_t>& indices, const std::vector<double>& positions, std::size_t t,
                   double* normal, double* area, double* angles)
{
    const Vec3 p0 = point(positions, indices[3 * t]);
    const Vec3 p1 = point(positions, indices[3 * t + 1]);
    const Vec3 p2 = point(positions, indices[3 * t + 2]);
    const Vec3 e1 = p1 - p0;
    const Vec3 e2 = p2 - p0;
    const Vec3 n = cross(e1, e2);
    const double length = std::sqrt(dot(n, n));
    if (area)
        *area = length * 0.5;
    Vec3 unit = n * (1.0 / length);
    if (!isFinite(unit))
        unit = {0.0, 0.0, 1.0};
    setVec(normal, unit);
    if (angles) {
        // No clamping before acos: a degenerate triangle may give angles that are not
        // numbers, which the angle-weighted sum turns into (0, 0, 1).
        const Vec3 u1 = unitOrSame(e1);
        const Vec3 u2 = unitOrSame(e2);
        const Vec3 u3 = unitOrSame(p1 - p2);
        const double angle0 = std::acos(dot(u1, u2));
        const double angle1 = std::acos(dot(u3, u1));
        angles[0] = angle0;
        angles[1] = angle1;
        angles[2] = kPi - angle0 - angle1;
    }
}

double clampedDot(const double* a, const double* b)
{
    return std::clamp(a[0] * b[0] + a[1] * b[1] + a[2] * b[2], -1.0, 1.0);
}

// The corner adjacency of the edges around one vertex, built from that vertex's corners
// alone: every corner whose edge (to the next corner of its triangle) touches the vertex,
// linked into the same cycles as computeCornerAdjacency links them over the whole mesh
// (corners of one edge in ascending order, degenerate triangles left out, kNoIndex for an
// edge with one corner). The walks around a vertex cross only such edges, so they need no
// adjacency of the whole mesh.
class FanAdjacency {
public:
    void build(const std::vector<std::uint32_t>& P, const std::uint32_t* corners, std::size_t count)
    {
        entries_.clear();
        links_.clear();
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint32_t y = corners[i];
            const std::uint32_t next = nextCorner(y), prev = prevCorner(y);
            if (P[y] == P[next] || P[next] == P[prev] || P[y] == P[prev])
                continue;
            // y's own edge, and the edge of the previous corner, which ends at the vertex.
            entries_.push_back((std::uint64_t(P[next]) << 32) | y);
            entries_.push_back((std::uint64_t(P[prev]) << 32) | prev);
        }
        std::sort(entries_.begin(), entries_.end());
        for (std::size_t run = 0; run < entries_.size();) {
            const std::uint32_t other = std::uint32_t(entries_[run] >> 32);
            std::size_t runEnd = run + 1;
            while (runEnd < entries_.size() && std::uint32_t(entries_[runEnd] >> 32) == other)
                ++runEnd;
            if (runEnd - run >= 2) {
                for (std::size_t e = run; e < runEnd; ++e) {
                    const std::uint32_t next = std::uint32_t(entries_[e + 1 < runEnd ? e + 1 : run]);
                    links_.push_back((std::uint64_t(std::uint32_t(entries_[e])) << 32) | next);
                }
            }
            run = runEnd;
        }
        std::sort(links_.begin(), links_.end());
    }

    // The next corner on the edge of `corner`, or kNoIndex.
    std::uint32_t operator()(std::uint32_t corner) const
    {
        const std::uint64_t key = std::uint64_t(corner) << 32;
        const auto it = std::lower_bound(links_.begin(), links_.end(), key);
        if (it == links_.end() || std::uint32_t(*it >> 32) != corner)
            return kNoIndex;
        return std::uint32_t(*it);
    }

private:
    std::vector<std::uint64_t> entries_; // (other vertex << 32 | corner)
    std::vector<std::uint64_t> links_;   // (corner << 32 | next corner on its edge)
};
} // namespace

void computeTriangleNormalsAndAreas(const std::vector<std::uint32_t>& indices, const std::vector<double>& positions,
                                    std::vector<double>& faceNormals, std::vector<double>* areas,
                                    std::vector<double>* cornerAngles)
{
    const std::ptrdiff_t triangleCount = std::ptrdiff_t(indices.size() / 3);
    faceNormals.resize(indices.size());
    if (areas)
        areas->resize(std::size_t(triangleCount));
    if (cornerAngles)
        cornerAngles->resize(indices.size());

#pragma omp parallel for schedule(static) if (triangleCount > kParallelTriangles)
    for (std::ptrdiff_t t = 0; t < triangleCount; ++t)
        triangleFacts(indices, positions, std::size_t(t), faceNormals.data() + 3 * t,
                      areas ? areas->data() + t : nullptr, cornerAngles ? cornerAngles->data() + 3 * t : nullptr);
}

void computeTriangleNormalsAndAreas(const UIntVector& indices, const DoubleVector& positions, DoubleVector& faceNormals,
                                    DoubleVector* areas, DoubleVector* cornerAngles)
{
    computeTriangleNormalsAndAreas(indices.vector(), positions.vector(), faceNormals.vector(),
                                   areas ? &areas->vector() : nullptr,
                                   cornerAngles ? &cornerAngles->vector() : nullptr);
}

double faceNormalCosine(std::size_t triangleA, std::size_t triangleB, const std::vector<double>& faceNormals)
{
    auto normalOf = [&](std::size_t t) -> Vec3 {
        if (3 * t + 2 >= faceNormals.size())
            return {0.0, 0.0, 0.0};
        return {faceNormals[3 * t], faceNormals[3 * t + 1], faceNormals[3 * t + 2]};
    };
    return std::clamp(dot(normalOf(triangleA), normalOf(triangleB)), -1.0, 1.0);
}

std::uint32_t findCreaseNeighbour(std::uint32_t corner, std::uint32_t vertex, bool forward,
                                  const std::vector<std::uint32_t>& positionIndices,
                                  const std::vector<std::uint32_t>& adjacency, const std::vector<double>& faceNormals,
                                  double cosThreshold)
{
    return bestCreaseNeighbour(
        corner, vertex, forward, positionIndices, [&](std::uint32_t x) { return adjacency[x]; },
        [&](std::size_t a, std::size_t b) { return faceNormalCosine(a, b, faceNormals); }, cosThreshold);
}

namespace {

// The face-normal cosines of computeCreaseNormals from a stored list of face normals.
class StoredFaceCosines {
public:
    explicit StoredFaceCosines(const std::vector<double>& faceNormals) : faceNormals_(&faceNormals) {}
    void prepare(const std::uint32_t*, std::size_t) {}
    double operator()(std::size_t a, std::size_t b) const { return faceNormalCosine(a, b, *faceNormals_); }

private:
    const std::vector<double>* faceNormals_;
};

// The same cosines with the face normals computed from the positions, per vertex for the
// triangles around it (the walks compare only those): no list of all face normals is held.
class FanFaceCosines {
public:
    FanFaceCosines(const std::vector<std::uint32_t>& indices, const std::vector<double>& positions)
        : indices_(&indices), positions_(&positions)
    {
    }

    // corners: the vertex's corners in ascending order.
    void prepare(const std::uint32_t* corners, std::size_t count)
    {
        triangles_.resize(count);
        normals_.resize(3 * count);
        for (std::size_t k = 0; k < count; ++k) {
            triangles_[k] = corners[k] / 3;
            triangleFacts(*indices_, *positions_, triangles_[k], normals_.data() + 3 * k, nullptr, nullptr);
        }
    }

    double operator()(std::size_t a, std::size_t b) const
    {
        double own[6];
        return clampedDot(normalOf(a, own), normalOf(b, own + 3));
    }

private:
    // The fan's normal of triangle t, or one computed into `scratch` for a triangle outside it.
    const double* normalOf(std::size_t t, double* scratch) const
    {
        const auto it = std::lower_bound(triangles_.begin(), triangles_.end(), std::uint32_t(t));
        if (it != triangles_.end() && *it == t)
            return normals_.data() + 3 * std::size_t(it - triangles_.begin());
        triangleFacts(*indices_, *positions_, t, scratch, nullptr, nullptr);
        return scratch;
    }

    const std::vector<std::uint32_t>* indices_;
    const std::vector<double>* positions_;
    std::vector<std::uint32_t> triangles_;
    std::vector<double> normals_;
};

// computeCreaseNormals with the face-normal cosines of `cosines` (each thread works on a
// copy, prepared for every vertex with its corners).
template <class FaceCosines>
void groupCornersAtCreases(const UIntVector& positionIndices, std::size_t vertexCount, double creaseAngleRadians,
                           const FaceCosines& cosines, UIntVector& normalIndices, std::size_t& normalCount)
{
    const std::vector<std::uint32_t>& P = positionIndices.vector();
    normalCount = vertexCount;
    // The working arrays of a large mesh are written whole from fresh storage: on huge pages.
    if (&normalIndices.vector() != &P) {
        if (normalIndices.vector().capacity() < P.size()) {
            normalIndices.vector() = std::vector<std::uint32_t>();
            reserveOnHugePages(normalIndices.vector(), P.size());
        }
        normalIndices.vector().assign(P.begin(), P.end());
    }
    if (creaseAngleRadians == kPi)
        return;

    const double tau = std::cos(creaseAngleRadians);
    std::vector<std::uint32_t>& N = normalIndices.vector();
    const std::size_t cornerCount = P.size();
    // Per corner, in one byte (not bits: vertices on different threads mark neighbouring
    // corners; a corner is marked only by the walks of its own vertex): visited, in a later
    // group (see below), starts a later group.
    constexpr std::uint8_t kVisited = 1, kLaterGroup = 2, kStartsLaterGroup = 4;
    std::vector<std::uint8_t> flags;
    resizeOnHugePages(flags, cornerCount);
    auto visited = [&](std::uint32_t corner) { return (flags[corner] & kVisited) != 0; };
    // Each walk marks at most this many corners, so a smooth fan of more corners is cut
    // into several groups.
    constexpr int kStepBudget = 100;

    auto sameTriangle = [&](std::uint32_t a, std::uint32_t b) {
        return P[a] == P[b] && P[nextCorner(a)] == P[nextCorner(b)] &&
               P[nextCorner(nextCorner(a))] == P[nextCorner(nextCorner(b))];
    };
    // The corner of o's triangle at the vertex of `at`, or a corner that is not there.
    auto cornerAtSameVertex = [&](std::uint32_t o, std::uint32_t at) {
        std::uint32_t g = P[o] == P[at] ? o : nextCorner(o);
        if (P[g] != P[at])
            g = nextCorner(g);
        return g;
    };
    // A vertex's first group is its own normal; a further group is numbered at the end,
    // from vertexCount up in the order of its first corner: until then its corners hold that
    // first corner, flagged in laterGroup.
    auto mark = [&](std::uint32_t corner, std::uint32_t id, bool later) {
        N[corner] = id;
        flags[corner] =
            static_cast<std::uint8_t>((flags[corner] & kStartsLaterGroup) | kVisited | (later ? kLaterGroup : 0));
    };

    // The group of corners around v reached from s, all marked with id. The walks cross
    // only edges at v, so they stay among v's corners.
    auto walkGroup = [&](const FanAdjacency& A, const FaceCosines& cosineOf, std::uint32_t s, std::uint32_t id,
                         bool later) {
        const std::uint32_t v = P[s];
        // Forward: across the edge that leaves v in this corner's triangle.
        std::uint32_t c = s;
        for (int step = 0; step < kStepBudget; ++step) {
            if (visited(c))
                break;
            mark(c, id, later);
            const std::uint32_t o = A(c);
            if (o == kNoIndex)
                break;
            if (A(o) == c) {
                const std::uint32_t g = cornerAtSameVertex(o, c);
                if (sameTriangle(g, c)) {
                    mark(g, id, later);
                    break;
                }
                if (P[o] == v) // the neighbour runs the edge the same way: opposite winding
                    break;
                if (cosineOf(c / 3, o / 3) < tau)
                    break;
                c = nextCorner(o);
            } else {
                const std::uint32_t g = bestCreaseNeighbour(c, v, true, P, A, cosineOf, tau);
                if (g == kNoIndex)
                    break;
                c = nextCorner(g);
            }
        }

        // Backward: across the edge that ends at v.
        c = s;
        for (int step = 0; step < kStepBudget; ++step) {
            if (visited(c) && c != s)
                break;
            mark(c, id, later);
            const std::uint32_t e = prevCorner(c);
            const std::uint32_t o = A(e);
            if (o == kNoIndex)
                break;
            if (A(o) == e) {
                const std::uint32_t l = cornerAtSameVertex(o, e);
                if (sameTriangle(l, e)) {
                    mark(nextCorner(l), id, later);
                    break;
                }
                if (P[o] != v)
                    break;
                if (cosineOf(c / 3, o / 3) < tau)
                    break;
                c = o;
            } else {
                const std::uint32_t g = bestCreaseNeighbour(e, v, false, P, A, cosineOf, tau);
                if (g == kNoIndex)
                    break;
                c = g;
            }
        }
    };

    // The corners of each vertex in ascending order.
    std::vector<std::uint32_t> start;
    resizeOnHugePages(start, vertexCount + 1);
    for (std::uint32_t v : P)
        ++start[std::size_t(v) + 1];
    for (std::size_t v = 0; v < vertexCount; ++v)
        start[v + 1] += start[v];
    std::vector<std::uint32_t> cornersOf;
    resizeOnHugePages(cornersOf, cornerCount);
    {
        std::vector<std::uint32_t> filled;
        reserveOnHugePages(filled, vertexCount);
        filled.assign(start.begin(), start.end() - 1);
        for (std::size_t c = 0; c < cornerCount; ++c)
            cornersOf[filled[P[c]]++] = std::uint32_t(c);
    }

    // Vertex by vertex (independent, so on several threads for big meshes), each unvisited
    // corner in ascending order starts a group.
    const std::ptrdiff_t vertices = std::ptrdiff_t(vertexCount);
#pragma omp parallel if (cornerCount > 300000)
    {
        FanAdjacency fan;
        FaceCosines fanCosines = cosines;
#pragma omp for schedule(static, 1024)
        for (std::ptrdiff_t v = 0; v < vertices; ++v) {
            const std::uint32_t first = start[std::size_t(v)], end = start[std::size_t(v) + 1];
            fan.build(P, cornersOf.data() + first, end - first);
            fanCosines.prepare(cornersOf.data() + first, end - first);
            bool later = false;
            for (std::uint32_t k = first; k < end; ++k) {
                const std::uint32_t s = cornersOf[k];
                if (visited(s))
                    continue;
                if (later)
                    flags[s] |= kStartsLaterGroup;
                walkGroup(fan, fanCosines, s, later ? s : std::uint32_t(v), later);
                later = true;
            }
        }
    }

    // Further groups numbered in the order of their first corners.
    std::vector<std::uint32_t> starts;
    for (std::size_t c = 0; c < cornerCount; ++c) {
        if (flags[c] & kStartsLaterGroup)
            starts.push_back(std::uint32_t(c));
    }
    for (std::size_t c = 0; c < cornerCount; ++c) {
        if (flags[c] & kLaterGroup) {
            const auto it = std::lower_bound(starts.begin(), starts.end(), N[c]);
            N[c] = std::uint32_t(vertexCount + std::size_t(it - starts.begin()));
        }
    }
    normalCount = vertexCount + starts.size();
}

// The sums of computeVertexNormalsWeighted (area or uniform weights) or
// computeVertexNormalsCornerWeighted (corner angles), with each triangle's face normal and
// weights computed from the positions as the sum reaches it: nothing is held for the whole
// mesh.
void accumulateWeightedFaceNormals(const std::vector<std::uint32_t>& positionIndices,
                                   const std::vector<double>& positions, int mode, const UIntVector& normalIndices,
                                   std::size_t normalCount, DoubleVector& normals)
{
    const bool byArea = mode == kAreaWeighted, byAngle = mode == kAngleWeighted;
    accumulateFaceNormals(
        normalIndices, normalCount,
        [&](std::size_t t, double* face, double* weights) {
            weights[0] = weights[1] = weights[2] = 1.0;
            triangleFacts(positionIndices, positions, t, face, byArea ? weights : nullptr, byAngle ? weights : nullptr);
            if (byArea)
                weights[1] = weights[2] = weights[0];
        },
        normals);
}

} // namespace

void computeCreaseNormals(const UIntVector& positionIndices, const std::vector<double>& faceNormals,
                          std::size_t vertexCount, double creaseAngleRadians, UIntVector& normalIndices,
                          std::size_t& normalCount)
{
    groupCornersAtCreases(positionIndices, vertexCount, creaseAngleRadians, StoredFaceCosines(faceNormals),
                          normalIndices, normalCount);
}

void computeVertexNormalsWeighted(const UIntVector& normalIndices, std::size_t normalCount,
                                  const std::vector<double>& faceNormals, const std::vector<double>* faceWeights,
                                  DoubleVector& normals)
{
    accumulateFaceNormals(
        normalIndices, normalCount,
        [&](std::size_t t, double* face, double* weights) {
            std::copy_n(faceNormals.data() + 3 * t, 3, face);
            weights[0] = weights[1] = weights[2] = faceWeights ? (*faceWeights)[t] : 1.0;
        },
        normals);
    normalizeSums(normals, normalCount);
}

void computeVertexNormalsCornerWeighted(const UIntVector& normalIndices, std::size_t normalCount,
                                        const std::vector<double>& faceNormals,
                                        const std::vector<double>* cornerWeights, DoubleVector& normals)
{
    accumulateFaceNormals(
        normalIndices, normalCount,
        [&](std::size_t t, double* face, double* weights) {
            std::copy_n(faceNormals.data() + 3 * t, 3, face);
            for (std::size_t k = 0; k < 3; ++k)
                weights[k] = cornerWeights ? (*cornerWeights)[3 * t + k] : 1.0;
        },
        normals);
    normalizeCornerSums(normals, normalCount);
}

Result computeVertexNormalsByMode(const UIntVector& positionIndices, const DoubleVector& positions,
                                  double creaseAngleDegrees, UIntVector& normalIndices, DoubleVector& normals, int mode)
{
    if (mode != kAreaWeighted && mode != kAngleWeighted && mode != kUniformWeighted)
        return Result();
    // Multiplied first and divided second, so that 180 degrees gives pi exactly.
    const double creaseAngle = creaseAngleDegrees * kPi / 180.0;
    const std::size_t vertexCount = positions.size() / 3;
    std::size_t normalCount = 0;
    groupCornersAtCreases(positionIndices, vertexCount, creaseAngle,
                          FanFaceCosines(positionIndices.vector(), positions.vector()), normalIndices, normalCount);
    accumulateWeightedFaceNormals(positionIndices.vector(), positions.vector(), mode, normalIndices, normalCount,
                                  normals);
    if (mode == kAngleWeighted)
        normalizeCornerSums(normals, normalCount);
    else
        normalizeSums(normals, normalCount);
    return Result();
}

Result computeAreaWeightedNormals(const UIntVector& positionIndices, const DoubleVector& positions,
                                  double creaseAngleDegrees, UIntVector& normalIndices, DoubleVector& normals)
{
    return computeVertexNormalsByMode(positionIndices, positions, creaseAngleDegrees, normalIndices, normals,
                                      kAreaWeighted);
}

Result computeAngleWeightedNormals(const UIntVector& positionIndices, const DoubleVector& positions,
                                   double creaseAngleDegrees, UIntVector& normalIndices, DoubleVector& normals)
{
    return computeVertexNormalsByMode(positionIndices, positions, creaseAngleDegrees, normalIndices, normals,
                                      kAngleWeighted);
}

} // namespace qvn
