/*
 * Builds quadrics, ten numbers that encode a squared-distance error as x . A x + 2 b . x + c, from
 * a plane or a triangle. Two of the builders form a full 3 x 3 matrix and let makeQuadric pack it,
 * while trianglePlaneQuadric writes the packed form directly, so both must keep the same entry
 * order. The functions share no state, and each result depends on its arguments alone.
 */
#include "simplify/detail/Quadric.h"

#include <algorithm>
#include <cmath>

namespace qvn {

namespace {

// |e|^2 I - e e^T, row by row.
std::array<double, 9> edgeMatrix(const Vec3& e)
{
    const double l = squaredLength(e);
    return {l - e[0] * e[0], -e[0] * e[1], -e[0] * e[2], -e[1] * e[0],   l - e[1] * e[1],
            -e[1] * e[2],    -e[2] * e[0], -e[2] * e[1], l - e[2] * e[2]};
}

} // namespace

// Only the upper triangle of the row-major matrix is read, column by column (a00, a01, a11, a02,
// a12, a22), so `a` must be symmetric: entries 3, 6 and 7 are dropped.
Quadric makeQuadric(const std::array<double, 9>& a, const Vec3& b, double c)
{
    Quadric result;
    result.q = {a[0], a[1], a[4], a[2], a[5], a[8], b[0], b[1], b[2], c};
    return result;
}

// The error is (n . x + d)^2, a true squared distance only for a unit normal; otherwise it is
// scaled by |n|^2. With n = (0, 0, 1) and a point at z = 2, d = -2 and the error is z^2 - 4z + 4.
Quadric planeQuadric(const Vec3& n, const Vec3& point)
{
    const double d = -dot(n, point);
    return makeQuadric({n[0] * n[0], n[0] * n[1], n[0] * n[2], n[1] * n[0], n[1] * n[1], n[1] * n[2], n[2] * n[0],
                        n[2] * n[1], n[2] * n[2]},
                       scale(n, d), d * d);
}

Quadric trianglePlaneQuadric(const Vec3& p0, const Vec3& p1, const Vec3& p2)
{
    const Vec3 u = unitDirection(p1, p0);
    const Vec3 e2 = subtract(p2, p0);
    Vec3 w = subtract(e2, scale(u, dot(e2, u)));
    // If p2 lies exactly on the line, w stays zero and A = I - u u^T measures distance to that
    // line instead of a plane.
    const double wLength = std::sqrt(squaredLength(w));
    if (wLength > 0.0)
        w = scale(w, 1.0 / wLength);
    // A = I - u u^T - w w^T, entry (r, c) = [r == c] - u_r u_c - w_r w_c. It is symmetric to
    // the bit (an entry below the diagonal takes the products of the one above in swapped
    // order), so the six distinct entries are formed once.
    const double a00 = 1.0 - u[0] * u[0] - w[0] * w[0];
    const double a01 = 0.0 - u[0] * u[1] - w[0] * w[1];
    const double a02 = 0.0 - u[0] * u[2] - w[0] * w[2];
    const double a11 = 1.0 - u[1] * u[1] - w[1] * w[1];
    const double a12 = 0.0 - u[1] * u[2] - w[1] * w[2];
    const double a22 = 1.0 - u[2] * u[2] - w[2] * w[2];
    // A p0; b = -A p0 and c = p0 . A p0.
    const double ap0 = a00 * p0[0] + a01 * p0[1] + a02 * p0[2];
    const double ap1 = a01 * p0[0] + a11 * p0[1] + a12 * p0[2];
    const double ap2 = a02 * p0[0] + a12 * p0[1] + a22 * p0[2];
    Quadric result;
    result.q = {a00, a01,        a11,        a02,        a12,
                a22, ap0 * -1.0, ap1 * -1.0, ap2 * -1.0, p0[0] * ap0 + p0[1] * ap1 + p0[2] * ap2};
    return result;
}

Quadric probabilisticTriangleQuadric(const Vec3& p0, const Vec3& p1, const Vec3& p2, double sigma)
{
    const double s = sigma * sigma;
    const Vec3 x01 = cross(p0, p1);
    const Vec3 x12 = cross(p1, p2);
    const Vec3 x20 = cross(p2, p0);
    const Vec3 n = add(add(x01, x12), x20);
    // Equals n . p for each corner, because the other two cross products vanish against p2.
    const double t = dot(x01, p2);
    const Vec3 e01 = subtract(p0, p1);
    const Vec3 e12 = subtract(p1, p2);
    const Vec3 e20 = subtract(p2, p0);

    const std::array<double, 9> m01 = edgeMatrix(e01);
    const std::array<double, 9> m12 = edgeMatrix(e12);
    const std::array<double, 9> m20 = edgeMatrix(e20);
    std::array<double, 9> a{};
    for (std::size_t r = 0; r < 3; ++r) {
        for (std::size_t c = 0; c < 3; ++c) {
            const std::size_t i = 3 * r + c;
            // With sigma zero this leaves n n^T, weighted by the squared double area; a nonzero
            // sigma adds a positive diagonal, which keeps A invertible even for flat
            // neighbourhoods.
            a[i] = n[r] * n[c] + s * (m01[i] + m12[i] + m20[i]) + (r == c ? 6.0 * s * s : 0.0);
        }
    }
    const Vec3 edgeTerms = add(add(cross(e01, x01), cross(e12, x12)), cross(e20, x20));
    const Vec3 cornerSum = add(add(p0, p1), p2);
    const Vec3 b = scale(subtract(add(scale(n, t), scale(cornerSum, 2.0 * s * s)), scale(edgeTerms, s)), -1.0);
    const double c = t * t + s * (squaredLength(x01) + squaredLength(x12) + squaredLength(x20)) +
                     2.0 * s * s * (squaredLength(p0) + squaredLength(p1) + squaredLength(p2)) + 6.0 * s * s * s;
    return makeQuadric(a, b, c);
}

} // namespace qvn
