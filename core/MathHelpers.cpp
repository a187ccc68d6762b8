/*
 * Computes determinants and inverses of 4 x 4 matrices, and unit vectors of three components. Both
 * matrix functions start from the 2 x 2 minors that rowPairMinors takes from rows 0-1 and rows
 * 2-3, so the determinant and the adjugate are built from the same products. The two vector
 * functions stand alone and hand back a zero-length vector instead of dividing by its length.
 */
#include "core/MathHelpers.h"

#include <cmath>

namespace qvn {

namespace {

// The 2 x 2 minors of the top two rows and of the bottom two rows; every cofactor of a
// 4 x 4 matrix is a sum of products of one from each set (Laplace expansion by row pairs).
struct RowPairMinors {
    double top[6];
    double bottom[6];
};

// Row 1, column 2 is read from index 4 * 2 + 1 = 9.
inline double at(const Matrix4& m, int row, int column) { return m[std::size_t(4 * column + row)]; }

RowPairMinors rowPairMinors(const Matrix4& m)
{
    RowPairMinors s;
    // Column pairs (0,1) (0,2) (0,3) (1,2) (1,3) (2,3).
    static constexpr int pairs[6][2] = {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}};
    for (int k = 0; k < 6; ++k) {
        const int a = pairs[k][0];
        const int b = pairs[k][1];
        s.top[k] = at(m, 0, a) * at(m, 1, b) - at(m, 0, b) * at(m, 1, a);
        s.bottom[k] = at(m, 2, a) * at(m, 3, b) - at(m, 2, b) * at(m, 3, a);
    }
    return s;
}

// Minors k and 5 - k cover complementary columns: top[1] has columns (0,2) and bottom[4] has
// (1,3). A term is subtracted when its four columns in that order form an odd permutation, as
// 0,2,1,3 does. The order of the pairs table therefore fixes both the indices and the signs here.
double determinantOf(const RowPairMinors& s)
{
    return s.top[0] * s.bottom[5] - s.top[1] * s.bottom[4] + s.top[2] * s.bottom[3] + s.top[3] * s.bottom[2] -
           s.top[4] * s.bottom[1] + s.top[5] * s.bottom[0];
}

} // namespace

double determinantMatrix4(const Matrix4& m) { return determinantOf(rowPairMinors(m)); }

void invertMatrix4(const Matrix4& m, Matrix4& inverse)
{
    const RowPairMinors s = rowPairMinors(m);
    const double* t = s.top;
    const double* u = s.bottom;
    const double inv = 1.0 / determinantOf(s);

    // Adjugate entries (row r, column c of the inverse) from the row-pair minors.
    double r[16];
    // The entries are collected in a local array because later ones still read m; the same matrix
    // can thus be passed as m and inverse.
    auto set = [&r](int row, int column, double value) { r[4 * column + row] = value; };
    set(0, 0, at(m, 1, 1) * u[5] - at(m, 1, 2) * u[4] + at(m, 1, 3) * u[3]);
    set(0, 1, -at(m, 0, 1) * u[5] + at(m, 0, 2) * u[4] - at(m, 0, 3) * u[3]);
    set(0, 2, at(m, 3, 1) * t[5] - at(m, 3, 2) * t[4] + at(m, 3, 3) * t[3]);
    set(0, 3, -at(m, 2, 1) * t[5] + at(m, 2, 2) * t[4] - at(m, 2, 3) * t[3]);
    set(1, 0, -at(m, 1, 0) * u[5] + at(m, 1, 2) * u[2] - at(m, 1, 3) * u[1]);
    set(1, 1, at(m, 0, 0) * u[5] - at(m, 0, 2) * u[2] + at(m, 0, 3) * u[1]);
    set(1, 2, -at(m, 3, 0) * t[5] + at(m, 3, 2) * t[2] - at(m, 3, 3) * t[1]);
    set(1, 3, at(m, 2, 0) * t[5] - at(m, 2, 2) * t[2] + at(m, 2, 3) * t[1]);
    set(2, 0, at(m, 1, 0) * u[4] - at(m, 1, 1) * u[2] + at(m, 1, 3) * u[0]);
    set(2, 1, -at(m, 0, 0) * u[4] + at(m, 0, 1) * u[2] - at(m, 0, 3) * u[0]);
    set(2, 2, at(m, 3, 0) * t[4] - at(m, 3, 1) * t[2] + at(m, 3, 3) * t[0]);
    set(2, 3, -at(m, 2, 0) * t[4] + at(m, 2, 1) * t[2] - at(m, 2, 3) * t[0]);
    set(3, 0, -at(m, 1, 0) * u[3] + at(m, 1, 1) * u[1] - at(m, 1, 2) * u[0]);
    set(3, 1, at(m, 0, 0) * u[3] - at(m, 0, 1) * u[1] + at(m, 0, 2) * u[0]);
    set(3, 2, -at(m, 3, 0) * t[3] + at(m, 3, 1) * t[1] - at(m, 3, 2) * t[0]);
    set(3, 3, at(m, 2, 0) * t[3] - at(m, 2, 1) * t[1] + at(m, 2, 2) * t[0]);
    for (int i = 0; i < 16; ++i)
        inverse[std::size_t(i)] = r[i] * inv;
}

Vec3 normalizeVec3(const Vec3& v)
{
    const double length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    // The negated test also catches a NaN length, which would pass length <= 0.0. {3, 0, 4} has
    // length 5 and gives {0.6, 0, 0.8}.
    if (!(length > 0.0))
        return v;
    return {v[0] / length, v[1] / length, v[2] / length};
}

Vec3 unitDirection(const Vec3& p, const Vec3& q)
{
    const Vec3 d{p[0] - q[0], p[1] - q[1], p[2] - q[2]};
    const double length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    // Only an exact 0 is caught; a NaN length goes on into the division and makes the result NaN.
    if (length == 0.0)
        return d;
    return {d[0] / length, d[1] / length, d[2] / length};
}

} // namespace qvn
