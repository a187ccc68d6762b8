/*
 * Does the arithmetic on 4 × 4 row-vector matrices and converts between matrices, Euler angles and
 * quaternions. Euler rotations are built as products of single-axis matrices, while decompose
 * strips the scale from the upper rows and passes the pure rotation to quaternionOf, and compose
 * goes the other way. The rotation conversions expect unit quaternions and scale-free matrices and
 * do not normalize their input.
 */
#include "formats/fbx/sdk/FbxMatrix.h"

#include <cmath>
#include <numbers>

namespace qvnfbx {

Matrix Matrix::operator*(const Matrix& other) const
{
    Matrix result;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            double sum = 0;
            for (int k = 0; k < 4; ++k)
                sum += m_[r][k] * other.m_[k][c];
            result.m_[r][c] = sum;
        }
    return result;
}

Matrix Matrix::transposed() const
{
    Matrix result;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            result.m_[r][c] = m_[c][r];
    return result;
}

double Matrix::determinant() const
{
    // Laplace expansion along row 0 over 3 × 3 minors.
    auto minor3 = [this](int skipCol) {
        // The three columns that remain once skipCol is left out, in ascending order: skipCol 1
        // gives {0, 2, 3}.
        int cols[3];
        for (int c = 0, k = 0; c < 4; ++c)
            if (c != skipCol)
                cols[k++] = c;
        auto e = [&](int r, int k) { return m_[r][cols[k]]; };
        return e(1, 0) * (e(2, 1) * e(3, 2) - e(2, 2) * e(3, 1)) - e(1, 1) * (e(2, 0) * e(3, 2) - e(2, 2) * e(3, 0)) +
               e(1, 2) * (e(2, 0) * e(3, 1) - e(2, 1) * e(3, 0));
    };
    double det = 0;
    for (int c = 0; c < 4; ++c)
        det += (c % 2 == 0 ? 1 : -1) * m_[0][c] * minor3(c);
    return det;
}

Matrix Matrix::inverse() const
{
    // Gauss-Jordan elimination with partial pivoting.
    std::array<std::array<double, 8>, 4> a{};
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            a[r][c] = m_[r][c];
            a[r][c + 4] = r == c ? 1 : 0;
        }
    for (int col = 0; col < 4; ++col) {
        int pivot = col;
        // Taking the largest remaining entry as pivot avoids dividing by a tiny one and finds a
        // usable row when the diagonal entry is zero.
        for (int r = col + 1; r < 4; ++r)
            if (std::fabs(a[r][col]) > std::fabs(a[pivot][col]))
                pivot = r;
        // No usable pivot is left in this column, so the matrix counts as singular. The limit is
        // absolute: a uniform scale of 1e-200 still inverts.
        if (std::fabs(a[pivot][col]) < 1e-300)
            return Matrix();
        // Whole eight-wide rows are swapped, so the right half, which started as the identity and
        // ends as the inverse, goes through the same steps as the left.
        std::swap(a[pivot], a[col]);
        const double scale = 1.0 / a[col][col];
        for (double& v : a[col])
            v *= scale;
        for (int r = 0; r < 4; ++r)
            if (r != col) {
                // Copied first because the loop below overwrites a[r][col] with zero at c == col,
                // and the later columns still need the old factor.
                const double f = a[r][col];
                for (int c = 0; c < 8; ++c)
                    a[r][c] -= f * a[col][c];
            }
    }
    Matrix result;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            result.m_[r][c] = a[r][c + 4];
    return result;
}

Vector4 Matrix::transform(const Vector4& p) const
{
    const double in[4] = {p.x, p.y, p.z, p.w};
    double out[4];
    for (int c = 0; c < 4; ++c)
        out[c] = in[0] * m_[0][c] + in[1] * m_[1][c] + in[2] * m_[2][c] + in[3] * m_[3][c];
    // For example (2, 4, 6, 2) becomes (1, 2, 3, 1). A w of 0 marks a direction or a point at
    // infinity and is returned undivided.
    if (out[3] != 0 && out[3] != 1)
        return {out[0] / out[3], out[1] / out[3], out[2] / out[3], 1};
    return {out[0], out[1], out[2], out[3]};
}

Vector3 Matrix::transformPoint(const Vector3& p) const
{
    // With w set to 1 the translation row takes part in the result.
    const Vector4 result = transform({p.x, p.y, p.z, 1});
    return {result.x, result.y, result.z};
}

void Matrix::setTranslation(const Vector3& t)
{
    m_[3][0] = t.x;
    m_[3][1] = t.y;
    m_[3][2] = t.z;
}

Matrix Matrix::translationOf(const Vector3& t)
{
    Matrix result;
    result.setTranslation(t);
    return result;
}

Matrix Matrix::scalingOf(const Vector3& s)
{
    Matrix result;
    result.m_[0][0] = s.x;
    result.m_[1][1] = s.y;
    result.m_[2][2] = s.z;
    return result;
}

namespace {

// A rotation about one axis (0 X, 1 Y, 2 Z) by degrees, for row vectors.
Matrix axisRotation(int axis, double degrees)
{
    const double radians = degrees * std::numbers::pi / 180.0;
    const double c = std::cos(radians);
    const double s = std::sin(radians);
    Matrix result;
    // The other two axes follow cyclically, which gives all three rotations the same sign pattern.
    // For Z, a is 0 and b is 1, so 90 degrees turns (1, 0, 0) into (0, 1, 0).
    const int a = (axis + 1) % 3;
    const int b = (axis + 2) % 3;
    result.at(a, a) = c;
    result.at(a, b) = s;
    result.at(b, a) = -s;
    result.at(b, b) = c;
    return result;
}

} // namespace

Matrix Matrix::rotationOf(const Vector3& degrees, RotationOrder order)
{
    // Rows are indexed by the value of RotationOrder, so the two must stay in step. A value
    // outside 0 to 5 falls back to XYZ.
    static constexpr int kAxes[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 2, 0}, {1, 0, 2}, {2, 0, 1}, {2, 1, 0}};
    int index = static_cast<int>(order);
    if (index < 0 || index > 5)
        index = 0;
    Matrix result;
    // Multiplying on the right makes the first listed axis apply first: ZXY gives Rz · Rx · Ry.
    // The angle is picked by axis, not by position in the order, so degrees.x is always the X
    // angle.
    for (int axis : kAxes[index])
        result = result * axisRotation(axis, degrees[axis]);
    return result;
}

// The quaternion must have unit length; another length would bring scale and distortion into the
// result.
Matrix Matrix::rotationOf(const Quaternion& q)
{
    Matrix r;
    const double xx = q.x * q.x, yy = q.y * q.y, zz = q.z * q.z;
    const double xy = q.x * q.y, xz = q.x * q.z, yz = q.y * q.z;
    const double wx = q.w * q.x, wy = q.w * q.y, wz = q.w * q.z;
    // Rows are the images of the unit axes (row-vector convention).
    r.m_[0] = {1 - 2 * (yy + zz), 2 * (xy + wz), 2 * (xz - wy), 0};
    r.m_[1] = {2 * (xy - wz), 1 - 2 * (xx + zz), 2 * (yz + wx), 0};
    r.m_[2] = {2 * (xz + wy), 2 * (yz - wx), 1 - 2 * (xx + yy), 0};
    return r;
}

Quaternion quaternionOf(const Matrix& m)
{
    // Column-vector elements are the transposed ones.
    auto e = [&](int r, int c) { return m.at(c, r); };
    Quaternion q;
    const double trace = e(0, 0) + e(1, 1) + e(2, 2);
    // Each branch takes the root for a component that is large enough, so the division by s (four
    // times that component) stays stable. A half turn about X has diagonal (1, -1, -1) and trace
    // -1; the next branch then gets s = 4, x = 1 and w = 0.
    if (trace > 0) {
        const double s = std::sqrt(trace + 1.0) * 2;
        q.w = 0.25 * s;
        q.x = (e(2, 1) - e(1, 2)) / s;
        q.y = (e(0, 2) - e(2, 0)) / s;
        q.z = (e(1, 0) - e(0, 1)) / s;
    } else if (e(0, 0) > e(1, 1) && e(0, 0) > e(2, 2)) {
        const double s = std::sqrt(1.0 + e(0, 0) - e(1, 1) - e(2, 2)) * 2;
        q.w = (e(2, 1) - e(1, 2)) / s;
        q.x = 0.25 * s;
        q.y = (e(0, 1) + e(1, 0)) / s;
        q.z = (e(0, 2) + e(2, 0)) / s;
    } else if (e(1, 1) > e(2, 2)) {
        const double s = std::sqrt(1.0 + e(1, 1) - e(0, 0) - e(2, 2)) * 2;
        q.w = (e(0, 2) - e(2, 0)) / s;
        q.x = (e(0, 1) + e(1, 0)) / s;
        q.y = 0.25 * s;
        q.z = (e(1, 2) + e(2, 1)) / s;
    } else {
        const double s = std::sqrt(1.0 + e(2, 2) - e(0, 0) - e(1, 1)) * 2;
        q.w = (e(1, 0) - e(0, 1)) / s;
        q.x = (e(0, 2) + e(2, 0)) / s;
        q.y = (e(1, 2) + e(2, 1)) / s;
        q.z = 0.25 * s;
    }
    return q;
}

Vector3 eulerXyzOf(const Matrix& m)
{
    // Row form of XYZ is Rx · Ry · Rz; element (0, 2) is -sin(y).
    constexpr double kDegrees = 180.0 / std::numbers::pi;
    const double sy = -m.at(0, 2);
    Vector3 result;
    // The limit is reached about 0.026 degrees short of ±90. Beyond it the X and Z axes nearly
    // coincide and the elements used here approach zero, so their angles can't be told apart.
    if (std::fabs(sy) < 0.9999999) {
        result.y = std::asin(sy);
        result.x = std::atan2(m.at(1, 2), m.at(2, 2));
        result.z = std::atan2(m.at(0, 1), m.at(0, 0));
    } else {
        result.y = sy > 0 ? std::numbers::pi / 2 : -std::numbers::pi / 2;
        // With Z fixed at 0, X carries the whole combined turn; y has been snapped to exactly ±90.
        result.x = std::atan2(-m.at(2, 1), m.at(1, 1));
        result.z = 0;
    }
    return {result.x * kDegrees, result.y * kDegrees, result.z * kDegrees};
}

void Matrix::decompose(Vector3& translation, Quaternion& rotation, Vector3& scaling) const
{
    translation = this->translation();
    // A mirrored matrix is no rotation, so the flip has to go into the scale. For a scale of (-1,
    // 1, 1) this gives scale (-1, -1, -1) and a half turn about X, which compose back to the same
    // matrix.
    const double sign = determinant() < 0 ? -1.0 : 1.0;
    Matrix pure;
    for (int r = 0; r < 3; ++r) {
        const double length = std::sqrt(m_[r][0] * m_[r][0] + m_[r][1] * m_[r][1] + m_[r][2] * m_[r][2]);
        scaling[r] = sign * length;
        // A row of zero length has no direction; it takes the identity row, which avoids a
        // division by zero.
        for (int c = 0; c < 3; ++c)
            pure.m_[r][c] = length > 0 ? m_[r][c] / scaling[r] : (r == c ? 1 : 0);
    }
    rotation = quaternionOf(pure);
}

Matrix Matrix::compose(const Vector3& translation, const Quaternion& rotation, const Vector3& scaling)
{
    Matrix result = scalingOf(scaling) * rotationOf(rotation);
    // Set after the product, so the translation is neither scaled nor rotated.
    result.setTranslation(translation);
    return result;
}

} // namespace qvnfbx
