#pragma once

// The face geometry the initial quadrics of every decimator instance read: each face's unit
// normal and area, computed where they are needed rather than kept in per-face arrays (two
// arrays of 32 bytes a face at the set-up's peak), and the walk over the corners whose
// edges get a constraint plane (boundary edges and sharp folds); and the split of the
// per-vertex sums over the threads.

#include "asset/Adjacency.h"
#include "core/Progress.h"
#include "simplify/detail/Quadric.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include <omp.h>

namespace qvn {

struct FaceNormalAndArea {
    Vec3 normal{};
    double area = 0.0;
};

// The unit normal and the area of the face, with the arithmetic of
// computeTriangleNormalsAndAreas (asset/Normals.h): the same values to the bit. A face whose
// normal is not finite (no area) gets (0, 0, 1).
inline FaceNormalAndArea faceNormalAndArea(const std::vector<double>& positions,
                                           const std::vector<std::uint32_t>& indices, std::size_t face)
{
    auto corner = [&](std::size_t k) {
        const double* p = positions.data() + 3 * std::size_t(indices[3 * face + k]);
        return Vec3{p[0], p[1], p[2]};
    };
    const Vec3 p0 = corner(0);
    const Vec3 n = cross(subtract(corner(1), p0), subtract(corner(2), p0));
    const double length = std::sqrt(dot(n, n));
    FaceNormalAndArea result;
    result.area = length * 0.5;
    result.normal = scale(n, 1.0 / length);
    if (!std::isfinite(result.normal[0]) || !std::isfinite(result.normal[1]) || !std::isfinite(result.normal[2]))
        result.normal = {0.0, 0.0, 1.0};
    return result;
}

// The area of faceNormalAndArea, from the face's corners.
inline double triangleArea(const Vec3& p0, const Vec3& p1, const Vec3& p2)
{
    const Vec3 n = cross(subtract(p1, p0), subtract(p2, p0));
    return std::sqrt(dot(n, n)) * 0.5;
}

// Calls f(corner, unit normal of the corner's face), in corner order, for every corner whose
// edge (from the corner to the next corner of its face) gets a constraint plane: a corner
// without partner in the corner ring (a boundary edge), and the lower corner of a proper pair
// of faces (each the other's partner) whose unit normals have a dot product below
// foldCosine. Edges of three or more faces get none. Corners for which wanted(corner) is
// false are passed over before any test.
template <class Wanted, class F>
void forEachConstrainedCorner(const std::vector<std::uint32_t>& indices, const std::vector<double>& positions,
                              const std::vector<std::uint32_t>& ring, double foldCosine, Wanted&& wanted, F&& f)
{
    const std::size_t cornerCount = std::min(ring.size(), indices.size());
    // Consecutive corners share their face: its normal is computed once.
    std::size_t normalFace = cornerCount;
    Vec3 normal{};
    auto ownNormal = [&](std::size_t face) {
        if (face != normalFace) {
            normal = faceNormalAndArea(positions, indices, face).normal;
            normalFace = face;
        }
        return normal;
    };
    for (std::size_t i = 0; i < cornerCount; ++i) {
        qvnx::progressHeartbeatAt(i, qvnx::kHeartbeatStride);
        if (!wanted(i))
            continue;
        const std::uint32_t j = ring[i];
        bool constrained = j == kNoIndex;
        // i < j first: the partner's entry (elsewhere in the ring) is read for one corner of
        // each pair only; j < cornerCount implies j < ring.size().
        if (!constrained && i < j && std::size_t(j) < cornerCount && ring[j] == i)
            constrained = dot(ownNormal(i / 3), faceNormalAndArea(positions, indices, j / 3).normal) < foldCosine;
        if (constrained)
            f(i, ownNormal(i / 3));
    }
}

template <class F>
void forEachConstrainedCorner(const std::vector<std::uint32_t>& indices, const std::vector<double>& positions,
                              const std::vector<std::uint32_t>& ring, double foldCosine, F&& f)
{
    forEachConstrainedCorner(
        indices, positions, ring, foldCosine, [](std::size_t) { return true; }, std::forward<F>(f));
}

// The vertices a thread sums for: each thread of the team owns one contiguous range and
// walks every face (and corner) in order, adding only to the vertices it owns. Each vertex
// thus receives its faces' terms in face order and then its planes in corner order, as a
// single thread adds them, so the sums are the same to the bit for any thread count; a face
// whose vertices lie in several ranges is evaluated by each of their threads, alike.
struct OwnedVertices {
    std::uint32_t first = 0;
    std::uint32_t last = 0;
    bool contains(std::uint32_t v) const { return v >= first && v < last; }
    bool any(std::uint32_t a, std::uint32_t b, std::uint32_t c) const
    {
        return contains(a) || contains(b) || contains(c);
    }
    // Whether the range holds an end of the edge from the corner to the next of its face.
    bool holdsEdgeEnd(const std::vector<std::uint32_t>& indices, std::size_t corner) const
    {
        return contains(indices[corner]) || contains(indices[nextCorner(std::uint32_t(corner))]);
    }
};

// Calls body(OwnedVertices) once per thread of the team qvn::setThreadCount gives, with
// ranges that cover [0, vertexCount) without overlap. Small meshes stay on the calling
// thread. The body must not throw.
template <class Body>
void forEachOwnedVertexRange(std::size_t vertexCount, Body&& body)
{
    constexpr std::size_t kVerticesPerThread = 512;
#pragma omp parallel if (vertexCount >= 2 * kVerticesPerThread)
    {
        const std::size_t threads = std::size_t(omp_get_num_threads());
        const std::size_t t = std::size_t(omp_get_thread_num());
        body(OwnedVertices{std::uint32_t(vertexCount * t / threads), std::uint32_t(vertexCount * (t + 1) / threads)});
    }
}

} // namespace qvn
