#pragma once

// The face geometry the initial quadrics of every decimator instance read: each face's unit
// normal and area, computed where they are needed rather than kept in per-face arrays (two
// arrays of 32 bytes a face at the set-up's peak), and the walk over the corners whose
// edges get a constraint plane (boundary edges and sharp folds).

#include "asset/Adjacency.h"
#include "simplify/Quadric.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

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

// Calls f(corner, unit normal of the corner's face), in corner order, for every corner whose
// edge (from the corner to the next corner of its face) gets a constraint plane: a corner
// without partner in the corner ring (a boundary edge), and the lower corner of a proper pair
// of faces (each the other's partner) whose unit normals have a dot product below
// foldCosine. Edges of three or more faces get none.
template <class F>
void forEachConstrainedCorner(const std::vector<std::uint32_t>& indices, const std::vector<double>& positions,
                              const std::vector<std::uint32_t>& ring, double foldCosine, F&& f)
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
        const std::uint32_t j = ring[i];
        bool constrained = j == kNoIndex;
        if (!constrained && j < ring.size() && ring[j] == i && i < j && std::size_t(j) < cornerCount)
            constrained = dot(ownNormal(i / 3), faceNormalAndArea(positions, indices, j / 3).normal) < foldCosine;
        if (constrained)
            f(i, ownNormal(i / 3));
    }
}

} // namespace qvn
