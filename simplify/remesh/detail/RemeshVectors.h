/*
 * Provides 3-vector arithmetic in double and single precision, and access to flat position and
 * index buffers. Vertex v occupies the three doubles from 3v, and triangle t the three indices
 * from 3t, so callers pass element numbers. Vertices are read out as copies, so a moved point
 * reaches the buffer only through setPosition().
 */
#pragma once

// Small vector and buffer helpers shared by the remesher's vertex passes and refinement.

#include "simplify/remesh/detail/RemeshOctree.h"

#include <cmath>
#include <cstddef>
#include <cstdint>

namespace qvn::remeshvec {

inline Vec3d add(const Vec3d& a, const Vec3d& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
inline Vec3d sub(const Vec3d& a, const Vec3d& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
inline Vec3d scale(const Vec3d& a, double s) { return {a[0] * s, a[1] * s, a[2] * s}; }
inline double dot(const Vec3d& a, const Vec3d& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
inline Vec3d cross(const Vec3d& a, const Vec3d& b)
{
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
inline double length(const Vec3d& a) { return std::sqrt(dot(a, a)); }
// a / |a|, or a unchanged when its length is 0.
inline Vec3d unit(const Vec3d& a)
{
    const double l = length(a);
    // A non-zero vector so short that its squares underflow also has length 0 and comes back
    // unnormalised.
    return l > 0.0 ? scale(a, 1.0 / l) : a;
}

inline Vec3f subf(const Vec3f& a, const Vec3f& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
inline float dotf(const Vec3f& a, const Vec3f& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
inline Vec3f crossf(const Vec3f& a, const Vec3f& b)
{
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
inline Vec3f unitf(const Vec3f& a)
{
    const float l = std::sqrt(dotf(a, a));
    // The squares are summed in float, so components of about 1e-23 already underflow and leave
    // the vector as it was.
    return l > 0.0f ? Vec3f{a[0] / l, a[1] / l, a[2] / l} : a;
}
inline Vec3f toFloat(const Vec3d& a) { return {float(a[0]), float(a[1]), float(a[2])}; }
inline Vec3d toDouble(const Vec3f& a) { return {double(a[0]), double(a[1]), double(a[2])}; }

inline Vec3d position(const DoubleVector& positions, std::int32_t v)
{
    // Widening before the multiplication keeps 3 * v from overflowing 32 bits, which it would
    // above vertex 715827882.
    const double* p = positions.at(3 * std::size_t(v));
    return {p[0], p[1], p[2]};
}

inline void setPosition(DoubleVector& positions, std::int32_t v, const Vec3d& p)
{
    double* q = positions.at(3 * std::size_t(v));
    q[0] = p[0];
    q[1] = p[1];
    q[2] = p[2];
}

inline std::int32_t cornerOf(const UIntVector& indices, std::int32_t triangle, int corner)
{
    return std::int32_t(*indices.at(3 * std::size_t(triangle) + std::size_t(corner)));
}

// The corner of the triangle that is v (0 when v is not a corner of it).
inline int cornerIndex(const UIntVector& indices, std::int32_t triangle, std::int32_t v)
{
    for (int k = 0; k < 3; ++k)
        if (cornerOf(indices, triangle, k) == v)
            return k;
    // Callers must know that v belongs to the triangle: for corners (7, 4, 9), both 7 and the
    // foreign 5 give 0.
    return 0;
}

} // namespace qvn::remeshvec
