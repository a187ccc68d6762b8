#pragma once

// Small 3-vector arithmetic for the shading code.

#include "core/MathHelpers.h"

#include <algorithm>
#include <cmath>

namespace qvn::shading {

inline Vec3 operator+(const Vec3& a, const Vec3& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
inline Vec3 operator-(const Vec3& a, const Vec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
inline Vec3 operator*(const Vec3& a, const Vec3& b) { return {a[0] * b[0], a[1] * b[1], a[2] * b[2]}; }
inline Vec3 operator*(const Vec3& a, double s) { return {a[0] * s, a[1] * s, a[2] * s}; }
inline Vec3 operator*(double s, const Vec3& a) { return a * s; }
inline Vec3 operator-(const Vec3& a) { return {-a[0], -a[1], -a[2]}; }
inline double dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
// The unit vector along v, as normalizeVec3 (a vector without length is returned as it is),
// inline for the per-hit paths.
inline Vec3 unit(const Vec3& v)
{
    const double length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (!(length > 0.0))
        return v;
    const double inverse = 1.0 / length;
    return {v[0] * inverse, v[1] * inverse, v[2] * inverse};
}
inline Vec3 splat(double v) { return {v, v, v}; }
inline Vec3 mix(const Vec3& a, const Vec3& b, double t) { return a * (1.0 - t) + b * t; }
inline double clamp01(double v) { return std::min(1.0, std::max(0.0, v)); }
// x^5 by multiplication (the Fresnel power; std::pow is far slower).
inline double pow5(double x)
{
    const double x2 = x * x;
    return x2 * x2 * x;
}

} // namespace qvn::shading
