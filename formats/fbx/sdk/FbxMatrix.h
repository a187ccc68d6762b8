#pragma once

// The layer's own small vector and matrix types. Matrices follow the file's row-vector
// convention: a point is a row (x, y, z, w) multiplied from the left, the translation sits in
// row 3, and in a product a · b the transform a applies first. Element (r, c) is row r,
// column c.

#include <array>

namespace qvnfbx {

struct Vector3 {
    double x = 0, y = 0, z = 0;
    double operator[](int i) const { return i == 0 ? x : i == 1 ? y : z; }
    double& operator[](int i) { return i == 0 ? x : i == 1 ? y : z; }
    bool operator==(const Vector3&) const = default;
};

struct Vector4 {
    double x = 0, y = 0, z = 0, w = 1;
    bool operator==(const Vector4&) const = default;
};

struct Quaternion {
    double x = 0, y = 0, z = 0, w = 1;
};

// The six Euler orders of "RotationOrder" (0 XYZ … 5 ZYX); the first axis rotates first.
// The spheric order 6 reads as XYZ.
enum class RotationOrder { XYZ = 0, XZY = 1, YZX = 2, YXZ = 3, ZXY = 4, ZYX = 5 };

class Matrix {
public:
    Matrix() = default; // identity

    double at(int r, int c) const { return m_[r][c]; }
    double& at(int r, int c) { return m_[r][c]; }

    // a · b: a applies first.
    Matrix operator*(const Matrix& other) const;
    bool operator==(const Matrix&) const = default;

    Matrix transposed() const;
    // The inverse; the identity when the matrix is singular.
    Matrix inverse() const;
    double determinant() const;

    // The row vector (x, y, z, w) times the matrix, divided by the resulting w when it is
    // neither 0 nor 1.
    Vector4 transform(const Vector4& point) const;
    Vector3 transformPoint(const Vector3& point) const;

    Vector3 translation() const { return {m_[3][0], m_[3][1], m_[3][2]}; }
    void setTranslation(const Vector3& t);

    // Translation, rotation and scale of the upper 3 × 3 part; with a negative determinant all
    // three scale components are negative. Shear is lost.
    void decompose(Vector3& translation, Quaternion& rotation, Vector3& scaling) const;
    // Scale, then rotation, then translation; no shear.
    static Matrix compose(const Vector3& translation, const Quaternion& rotation, const Vector3& scaling);

    static Matrix translationOf(const Vector3& t);
    static Matrix scalingOf(const Vector3& s);
    // Euler angles in degrees, applied in the given order.
    static Matrix rotationOf(const Vector3& degrees, RotationOrder order = RotationOrder::XYZ);
    static Matrix rotationOf(const Quaternion& q);

private:
    std::array<std::array<double, 4>, 4> m_{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
};

Quaternion quaternionOf(const Matrix& rotation);
// XYZ Euler angles in degrees of a rotation matrix (the inverse of rotationOf in XYZ order).
Vector3 eulerXyzOf(const Matrix& rotation);

} // namespace qvnfbx
