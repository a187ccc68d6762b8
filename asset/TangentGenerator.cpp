/*
 * Computes a tangent frame for each corner of each triangular face, reading the mesh and
 * delivering the frames through the caller's callbacks. Equal corners are first merged into shared
 * vertices, and each triangle gets directions from its texture coordinates. Corners around a
 * vertex are then grouped across edges, split by the angular threshold and averaged, while
 * degenerate triangles stay out and copy a finished frame afterwards. Three numberings are in use:
 * the caller's face numbers, triangles in face order, and slots with the good triangles first.
 * faceOf and order translate between them, and frames is indexed by slot.
 */
#include "asset/TangentGenerator.h"

#include "asset/Adjacency.h"
#include "core/Progress.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <numeric>
#include <vector>

namespace qvn {

namespace {

struct Vec3f {
    float x = 0.0f, y = 0.0f, z = 0.0f;
};

Vec3f operator+(const Vec3f& a, const Vec3f& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec3f operator-(const Vec3f& a, const Vec3f& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec3f operator*(const Vec3f& a, float s) { return {a.x * s, a.y * s, a.z * s}; }
float dot(const Vec3f& a, const Vec3f& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec3f cross(const Vec3f& a, const Vec3f& b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
// The comparison is exact, without a tolerance: positions that differ in the last bit count as
// different.
bool equal(const Vec3f& a, const Vec3f& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }
bool isFinite(const Vec3f& a) { return std::isfinite(a.x) && std::isfinite(a.y) && std::isfinite(a.z); }

// The unit vector, or false when a has no finite non-zero length.
bool normalise(Vec3f& a)
{
    // The negated comparison also rejects a length that is not a number, which a plain test for
    // zero would let through.
    const float length = std::sqrt(dot(a, a));
    if (!(length > 0.0f) || !std::isfinite(length))
        return false;
    a = a * (1.0f / length);
    return isFinite(a);
}

// a with its component along the unit vector n removed.
Vec3f projectOff(const Vec3f& a, const Vec3f& n) { return a - n * dot(n, a); }

// Some unit vector perpendicular to n (n need not be unit; a zero n gives (1, 0, 0)).
Vec3f anyPerpendicular(const Vec3f& n)
{
    // Crossing with the axis along which n is smallest keeps the product well away from zero
    // length. For n = (0, 0, 1) the x axis is taken, and the result is (0, 1, 0).
    const float ax = std::fabs(n.x), ay = std::fabs(n.y), az = std::fabs(n.z);
    const Vec3f axis = ax <= ay && ax <= az ? Vec3f{1, 0, 0} : (ay <= az ? Vec3f{0, 1, 0} : Vec3f{0, 0, 1});
    Vec3f p = cross(n, axis);
    if (!normalise(p))
        return {1, 0, 0};
    return p;
}

struct Corner {
    Vec3f position;
    Vec3f normal;
    float u = 0.0f, v = 0.0f;
};

// One frame as the generator keeps it for a corner.
struct Frame {
    Vec3f tangent{1, 0, 0};
    Vec3f bitangent{0, 1, 0};
    float magS = 1.0f;
    float magT = 1.0f;
    bool orientation = true;
};

// Bits of a float for hashing, with -0 folded onto +0 so that equal values hash alike.
std::uint32_t floatBits(float f) { return f == 0.0f ? 0u : std::bit_cast<std::uint32_t>(f); }

// Float equality makes -0 match +0, which is why floatBits folds the two together. A corner
// holding a value that is not a number matches nothing, itself included, and so gets a vertex of
// its own.
bool sameCorner(const Corner& a, const Corner& b)
{
    return equal(a.position, b.position) && equal(a.normal, b.normal) && a.u == b.u && a.v == b.v;
}

std::uint64_t hashCorner(const Corner& c)
{
    const float values[8] = {c.position.x, c.position.y, c.position.z, c.normal.x, c.normal.y, c.normal.z, c.u, c.v};
    std::uint64_t h = 0x9E3779B97F4A7C15ull;
    for (float f : values) {
        h ^= floatBits(f);
        h *= 0xFF51AFD7ED558CCDull;
        // shareVertices uses only the low bits of the hash as the slot, so the high bits are
        // folded down into them after each step.
        h ^= h >> 32;
    }
    return h;
}

// Shared vertex number of every corner: the first corner with the same position, normal
// and texture coordinate. Open addressing keeps this linear on large meshes.
std::vector<std::uint32_t> shareVertices(const std::vector<Corner>& corners)
{
    const std::size_t n = corners.size();
    // The capacity is a power of two, so that a mask can replace the remainder, and at least twice
    // the corner count, so that probing always reaches a free slot. For 30 corners it grows from
    // 16 over 32 to 64.
    std::size_t capacity = 16;
    while (capacity < 2 * n)
        capacity *= 2;
    std::vector<std::uint32_t> table(capacity, kNoIndex);
    std::vector<std::uint32_t> vertex(n);
    for (std::size_t c = 0; c < n; ++c) {
        std::size_t slot = static_cast<std::size_t>(hashCorner(corners[c])) & (capacity - 1);
        while (true) {
            const std::uint32_t other = table[slot];
            if (other == kNoIndex) {
                table[slot] = static_cast<std::uint32_t>(c);
                vertex[c] = static_cast<std::uint32_t>(c);
                break;
            }
            // Corners are entered in ascending order, so the one found here is the lowest of its
            // kind, and vertex[c] never exceeds c.
            if (sameCorner(corners[other], corners[c])) {
                vertex[c] = other;
                break;
            }
            slot = (slot + 1) & (capacity - 1);
        }
    }
    return vertex;
}

struct DisjointSets {
    std::vector<std::uint32_t> parent;
    explicit DisjointSets(std::size_t n) : parent(n) { std::iota(parent.begin(), parent.end(), 0u); }
    std::uint32_t find(std::uint32_t a)
    {
        while (parent[a] != a) {
            // Pointing each visited entry at its grandparent shortens the path for later searches
            // without changing the root.
            parent[a] = parent[parent[a]];
            a = parent[a];
        }
        return a;
    }
    void unite(std::uint32_t a, std::uint32_t b)
    {
        a = find(a);
        b = find(b);
        // The smaller number becomes the root, so a group is named by its lowest corner whatever
        // the order in which its members were joined.
        if (a != b)
            parent[std::max(a, b)] = std::min(a, b);
    }
};

// Per-triangle first-order frame.
struct TriangleFrame {
    Vec3f os; // unit tangent direction, or zero when the UV triangle has no area
    Vec3f ot;
    float magS = 0.0f;
    float magT = 0.0f;
    bool hasUvArea = false;
    bool orientation = true;
};

// Solves the two edges for the directions in which u and v grow. With edges (2, 0, 0) and (0, 2,
// 0) and UV edges (1, 0) and (0, 1), the signed area is 1, os is (2, 0, 0) and magS is 2. If the
// first UV edge is (-1, 0) instead, the signed area is -1 and the sign turns os into (-1, 0, 0),
// since u now grows the other way.
TriangleFrame firstOrderFrame(const Corner& c0, const Corner& c1, const Corner& c2)
{
    TriangleFrame frame;
    const Vec3f d1 = c1.position - c0.position;
    const Vec3f d2 = c2.position - c0.position;
    const float s1 = c1.u - c0.u, t1 = c1.v - c0.v;
    const float s2 = c2.u - c0.u, t2 = c2.v - c0.v;
    const float signedArea = s1 * t2 - t1 * s2;
    frame.orientation = signedArea > 0.0f;
    // Without a usable area the directions and magnitudes stay zero. The orientation is false at
    // this point and may be replaced by a neighbour's in generateTangentSpace.
    if (!(std::fabs(signedArea) > 0.0f) || !std::isfinite(signedArea))
        return frame;
    // dP/du and dP/dv times the signed area.
    Vec3f os = d1 * t2 - d2 * t1;
    Vec3f ot = d2 * s1 - d1 * s2;
    const float sign = frame.orientation ? 1.0f : -1.0f;
    const float area = std::fabs(signedArea);
    // The lengths must be taken before normalise overwrites the vectors with unit ones.
    frame.magS = std::sqrt(dot(os, os)) / area;
    frame.magT = std::sqrt(dot(ot, ot)) / area;
    if (normalise(os))
        frame.os = os * sign;
    if (normalise(ot))
        frame.ot = ot * sign;
    frame.hasUvArea = true;
    return frame;
}

// Interior angle of a triangle at corner a; 0 where it is not defined.
float cornerAngle(const Vec3f& a, const Vec3f& b, const Vec3f& c)
{
    Vec3f e1 = b - a, e2 = c - a;
    if (!normalise(e1) || !normalise(e2))
        return 0.0f;
    // Rounding can push the dot product of two unit vectors just past 1, where acos has no value.
    const float angle = std::acos(std::clamp(dot(e1, e2), -1.0f, 1.0f));
    return std::isfinite(angle) ? angle : 0.0f;
}

} // namespace

// Fails only when the callbacks, or one of those it needs, are not set. A mesh without triangles
// succeeds without a single setTSpace call.
bool generateTangentSpace(const TangentGeneratorContext& context, float angularThresholdDegrees)
{
    const TangentGeneratorCallbacks* cb = context.callbacks;
    if (cb == nullptr || !cb->getNumFaces || !cb->getNumVerticesOfFace || !cb->getPosition || !cb->getNormal ||
        !cb->getTexCoord || !cb->setTSpace)
        return false;

    // Triangular faces in face order.
    const int faceCount = std::max(0, cb->getNumFaces(&context));
    // Faces that are not triangles are skipped and get no frames. For a triangle, a quad and a
    // triangle, faceOf is {0, 2}.
    std::vector<int> faceOf;
    faceOf.reserve(static_cast<std::size_t>(faceCount));
    for (int f = 0; f < faceCount; ++f)
        if (cb->getNumVerticesOfFace(&context, f) == 3)
            faceOf.push_back(f);
    const std::size_t triangleCount = faceOf.size();
    const std::size_t cornerCount = 3 * triangleCount;
    if (triangleCount == 0)
        return true;

    std::vector<Corner> corners(cornerCount);
    for (std::size_t t = 0; t < triangleCount; ++t)
        for (int k = 0; k < 3; ++k) {
            Corner& c = corners[3 * t + std::size_t(k)];
            float p[3], n[3], uv[2];
            cb->getPosition(&context, p, faceOf[t], k);
            cb->getNormal(&context, n, faceOf[t], k);
            cb->getTexCoord(&context, uv, faceOf[t], k);
            c.position = {p[0], p[1], p[2]};
            c.normal = {n[0], n[1], n[2]};
            c.u = uv[0];
            c.v = uv[1];
        }
    qvnx::progressHeartbeat();
    const std::vector<std::uint32_t> vertex = shareVertices(corners);

    qvnx::progressHeartbeat();
    // Good triangles first, then the degenerate ones, each in face order.
    std::vector<std::uint32_t> order;
    order.reserve(triangleCount);
    std::vector<std::uint32_t> degenerate;
    for (std::size_t t = 0; t < triangleCount; ++t) {
        const std::size_t c = 3 * t;
        const bool repeats = vertex[c] == vertex[c + 1] || vertex[c + 1] == vertex[c + 2] || vertex[c] == vertex[c + 2];
        // Corners at one position can still differ in normal or texture coordinate and so have
        // different vertex numbers; comparing positions catches such collapsed triangles too.
        const bool coincides = equal(corners[c].position, corners[c + 1].position) ||
                               equal(corners[c + 1].position, corners[c + 2].position) ||
                               equal(corners[c].position, corners[c + 2].position);
        (repeats || coincides ? degenerate : order).push_back(static_cast<std::uint32_t>(t));
    }
    const std::size_t goodCount = order.size();
    order.insert(order.end(), degenerate.begin(), degenerate.end());

    qvnx::progressHeartbeat();
    // Work on good triangles in their slot g (0 .. goodCount-1); corner 3g + k.
    const std::size_t goodCorners = 3 * goodCount;
    // Translates a corner numbered by slot into its index in corners and vertex. If slot 2 holds
    // triangle 5, corner 7 becomes 3 * 5 + 1 = 16.
    auto originalCorner = [&](std::size_t goodCorner) {
        return 3 * std::size_t(order[goodCorner / 3]) + goodCorner % 3;
    };
    std::vector<TriangleFrame> triangleFrames(goodCount);
    for (std::size_t g = 0; g < goodCount; ++g) {
        const std::size_t c = 3 * std::size_t(order[g]);
        triangleFrames[g] = firstOrderFrame(corners[c], corners[c + 1], corners[c + 2]);
    }

    qvnx::progressHeartbeat();
    // Edges between good triangles: directed edge (vertex of corner, vertex of next corner);
    // two triangles meet across an edge when they run it in opposite directions.
    struct EdgeEntry {
        std::uint32_t low, high, corner;
    };
    std::vector<EdgeEntry> edges(goodCorners);
    for (std::size_t gc = 0; gc < goodCorners; ++gc) {
        const std::size_t c = originalCorner(gc);
        // The next corner wraps round inside its own triangle: after corner 5 comes corner 3, not
        // 6.
        const std::uint32_t a = vertex[c], b = vertex[3 * (c / 3) + (c + 1) % 3];
        edges[gc] = {std::min(a, b), std::max(a, b), static_cast<std::uint32_t>(gc)};
    }
    // Sorting brings the uses of an undirected edge together. The corner number breaks ties, so
    // the order of the pairs built from it does not depend on the sort's handling of equal keys.
    std::sort(edges.begin(), edges.end(), [](const EdgeEntry& x, const EdgeEntry& y) {
        return x.low != y.low ? x.low < y.low : (x.high != y.high ? x.high < y.high : x.corner < y.corner);
    });
    auto fromVertex = [&](std::uint32_t gc) { return vertex[originalCorner(gc)]; };
    qvnx::progressHeartbeat();
    // Neighbouring pairs of good corners across opposite edges.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> across;
    for (std::size_t i = 0; i < edges.size();) {
        std::size_t j = i + 1;
        while (j < edges.size() && edges[j].low == edges[i].low && edges[j].high == edges[i].high)
            ++j;
        // An edge may have more than two triangles, so every pair in the run is tried. Two
        // triangles that run the edge in the same direction are not linked, as their windings
        // disagree.
        for (std::size_t a = i; a < j; ++a)
            for (std::size_t b = a + 1; b < j; ++b)
                if (edges[a].corner / 3 != edges[b].corner / 3 &&
                    fromVertex(edges[a].corner) != fromVertex(edges[b].corner))
                    across.emplace_back(edges[a].corner, edges[b].corner);
        i = j;
    }

    qvnx::progressHeartbeat();
    // Triangles without UV area take the orientation of a neighbour that has one, spreading
    // outwards in breadth-first order.
    {
        // Neighbour lists packed into one array: those of triangle g lie from start[g] up to
        // start[g + 1]. Counting one place further on makes the running sum yield the starts. A
        // single pair between triangles 0 and 1 gives start {0, 1, 2} and neighbours {1, 0}.
        std::vector<std::uint32_t> start(goodCount + 1, 0);
        for (const auto& [a, b] : across) {
            ++start[a / 3 + 1];
            ++start[b / 3 + 1];
        }
        std::partial_sum(start.begin(), start.end(), start.begin());
        std::vector<std::uint32_t> neighbours(start.back());
        std::vector<std::uint32_t> fill(start.begin(), start.end() - 1);
        for (const auto& [a, b] : across) {
            neighbours[fill[a / 3]++] = b / 3;
            neighbours[fill[b / 3]++] = a / 3;
        }
        std::vector<char> known(goodCount);
        std::vector<std::uint32_t> queue;
        for (std::size_t g = 0; g < goodCount; ++g)
            if (triangleFrames[g].hasUvArea) {
                known[g] = 1;
                queue.push_back(static_cast<std::uint32_t>(g));
            }
        // The queue grows while it is read. A triangle is marked known when it is queued, so it
        // enters once and takes the orientation that reaches it first. One that is never reached
        // keeps the false from firstOrderFrame.
        for (std::size_t head = 0; head < queue.size(); ++head) {
            const std::uint32_t g = queue[head];
            for (std::uint32_t i = start[g]; i < start[g + 1]; ++i) {
                const std::uint32_t n = neighbours[i];
                if (!known[n]) {
                    known[n] = 1;
                    triangleFrames[n].orientation = triangleFrames[g].orientation;
                    queue.push_back(n);
                }
            }
        }
    }

    qvnx::progressHeartbeat();
    // Groups of corners around each vertex: triangles of one orientation joined across edges.
    DisjointSets groups(goodCorners);
    auto nextOf = [](std::uint32_t gc) { return gc % 3 == 2 ? gc - 2 : gc + 1; };
    for (const auto& [a, b] : across) {
        // Triangles with mirrored texture coordinates stay in separate groups, because their
        // opposed directions could cancel in a sum.
        if (triangleFrames[a / 3].orientation != triangleFrames[b / 3].orientation)
            continue;
        // If a runs from P to Q, b runs from Q to P. So a and the corner after b both sit at P,
        // while b and the corner after a both sit at Q. The members of a group therefore share one
        // vertex, normal included.
        groups.unite(a, nextOf(b));
        groups.unite(nextOf(a), b);
    }

    qvnx::progressHeartbeat();
    // Projected per-corner directions and corner angles.
    std::vector<Vec3f> cornerOs(goodCorners), cornerOt(goodCorners);
    std::vector<float> weight(goodCorners);
    for (std::size_t gc = 0; gc < goodCorners; ++gc) {
        const std::size_t c = originalCorner(gc);
        const std::size_t base = 3 * (c / 3);
        const TriangleFrame& tf = triangleFrames[gc / 3];
        Vec3f n = corners[c].normal;
        const bool hasNormal = normalise(n);
        // Without a usable normal there is no plane to project into, so the triangle's direction
        // is taken as it is.
        Vec3f os = hasNormal ? projectOff(tf.os, n) : tf.os;
        Vec3f ot = hasNormal ? projectOff(tf.ot, n) : tf.ot;
        // A direction that vanishes, as in a triangle without UV area or one parallel to the
        // normal, becomes exactly zero and adds nothing to the sums below.
        if (!normalise(os))
            os = {};
        if (!normalise(ot))
            ot = {};
        cornerOs[gc] = os;
        cornerOt[gc] = ot;
        weight[gc] = cornerAngle(corners[c].position, corners[base + (c + 1) % 3].position,
                                 corners[base + (c + 2) % 3].position);
    }

    qvnx::progressHeartbeat();
    // Corners bucketed by group, ascending corner order inside each bucket.
    std::vector<std::uint32_t> root(goodCorners), bucketStart(goodCorners + 1, 0);
    for (std::size_t gc = 0; gc < goodCorners; ++gc) {
        root[gc] = groups.find(static_cast<std::uint32_t>(gc));
        // Counting one place up makes bucketStart[r] the first member of group r after the running
        // sum. A corner that is not a root gets an empty bucket.
        ++bucketStart[root[gc] + 1];
    }
    std::partial_sum(bucketStart.begin(), bucketStart.end(), bucketStart.begin());
    std::vector<std::uint32_t> members(goodCorners);
    {
        std::vector<std::uint32_t> fill(bucketStart.begin(), bucketStart.end() - 1);
        for (std::size_t gc = 0; gc < goodCorners; ++gc)
            members[fill[root[gc]]++] = static_cast<std::uint32_t>(gc);
    }

    std::vector<Frame> frames(cornerCount); // indexed by slot corner 3 * slot + k
    // A zero direction has a dot product of 0 with any other, so at a threshold of 45 degrees,
    // where the cosine is about 0.71, such a corner ends up alone.
    const float cosThreshold = std::cos(angularThresholdDegrees * 3.14159265358979f / 180.0f);
    std::vector<char> assigned(goodCorners, 0);
    std::vector<std::uint32_t> subGroup;
    for (std::size_t r = 0; r < goodCorners; ++r) {
        const std::uint32_t begin = bucketStart[r], end = bucketStart[r + 1];
        for (std::uint32_t i = begin; i < end; ++i) {
            const std::uint32_t seed = members[i];
            if (assigned[seed])
                continue;
            subGroup.clear();
            // Members are compared with the seed and not with each other, so a chain of small
            // steps cannot widen a subgroup. If the directions lie at 0, 20 and 40 degrees and the
            // threshold is 30, the first two join and the third seeds its own subgroup. Corners
            // before i are already assigned, so the search starts at i.
            for (std::uint32_t j = i; j < end; ++j) {
                const std::uint32_t m = members[j];
                if (assigned[m])
                    continue;
                if (m == seed || (dot(cornerOs[seed], cornerOs[m]) >= cosThreshold &&
                                  dot(cornerOt[seed], cornerOt[m]) >= cosThreshold)) {
                    assigned[m] = 1;
                    subGroup.push_back(m);
                }
            }
            Vec3f sumOs, sumOt;
            float sumMagS = 0.0f, sumMagT = 0.0f, sumWeight = 0.0f;
            for (std::uint32_t m : subGroup) {
                const float w = weight[m];
                sumOs = sumOs + cornerOs[m] * w;
                sumOt = sumOt + cornerOt[m] * w;
                // The magnitudes are averaged with the corner angles as weights: 2 at weight 0.5
                // and 4 at weight 1.5 give (1 + 6) / 2 = 3.5.
                sumMagS += triangleFrames[m / 3].magS * w;
                sumMagT += triangleFrames[m / 3].magT * w;
                sumWeight += w;
            }
            for (std::uint32_t m : subGroup) {
                const bool orientation = triangleFrames[m / 3].orientation;
                Vec3f n = corners[originalCorner(m)].normal;
                const bool hasNormal = normalise(n);
                Vec3f t = hasNormal ? projectOff(sumOs, n) : sumOs;
                // The sum can vanish when directions cancel or no triangle had UV area; any
                // direction perpendicular to the normal then serves.
                if (!normalise(t))
                    t = anyPerpendicular(n);
                Vec3f b = hasNormal ? projectOff(sumOt, n) : sumOt;
                if (!normalise(b)) {
                    // The orientation picks the side of the substitute bitangent. For normal (0,
                    // 0, 1) and tangent (1, 0, 0) it is (0, 1, 0), or (0, -1, 0) for a mirrored
                    // triangle.
                    b = cross(n, t) * (orientation ? 1.0f : -1.0f);
                    if (!normalise(b))
                        b = {0, 1, 0};
                }
                Frame& frame = frames[m];
                frame.tangent = t;
                frame.bitangent = b;
                frame.magS = sumWeight > 0.0f ? sumMagS / sumWeight : 1.0f;
                frame.magT = sumWeight > 0.0f ? sumMagT / sumWeight : 1.0f;
                frame.orientation = orientation;
            }
        }
    }

    qvnx::progressHeartbeat();
    // Degenerate triangles: every corner takes the frame of the last good corner (ascending
    // corner order) with the same shared vertex, else keeps the initial frame.
    std::map<std::uint32_t, std::vector<std::uint32_t>> waiting;
    // Slots from goodCount up hold the degenerate triangles. The key goes through order to reach
    // the shared vertex, while the stored target stays a slot corner, because that is how frames
    // is indexed.
    for (std::size_t slot = goodCount; slot < triangleCount; ++slot)
        for (std::size_t k = 0; k < 3; ++k)
            waiting[vertex[3 * std::size_t(order[slot]) + k]].push_back(static_cast<std::uint32_t>(3 * slot + k));
    if (!waiting.empty())
        for (std::size_t gc = 0; gc < goodCorners; ++gc) {
            const auto found = waiting.find(vertex[originalCorner(gc)]);
            if (found == waiting.end())
                continue;
            for (std::uint32_t target : found->second)
                frames[target] = frames[gc];
        }

    // Frames are delivered in slot order, so degenerate triangles come last. If face 0 is
    // degenerate and face 1 is good, the callback hears of face 1 first and must go by the face
    // number it is given.
    for (std::size_t slot = 0; slot < triangleCount; ++slot)
        for (int k = 0; k < 3; ++k) {
            const Frame& frame = frames[3 * slot + std::size_t(k)];
            const float t[3] = {frame.tangent.x, frame.tangent.y, frame.tangent.z};
            const float b[3] = {frame.bitangent.x, frame.bitangent.y, frame.bitangent.z};
            cb->setTSpace(&context, t, b, frame.magS, frame.magT, frame.orientation, faceOf[order[slot]], k);
        }
    return true;
}

} // namespace qvn
