#pragma once

// Small vector and matrix helpers of the geometry library. Matrices are 4 x 4 doubles
// stored column by column (element (row r, column c) at index 4 c + r), as the scene
// descriptions carry them.

#include <array>

namespace qvn {

using Matrix4 = std::array<double, 16>;
using Vec3 = std::array<double, 3>;

// The full 4 x 4 determinant.
double determinantMatrix4(const Matrix4& m);

// The inverse by cofactors: the adjugate divided by the determinant. Callers pass
// invertible matrices; a singular one gives non-finite elements.
void invertMatrix4(const Matrix4& m, Matrix4& inverse);

// The unit vector in the direction of v; the zero vector (or one whose length is not
// positive) is returned unchanged.
Vec3 normalizeVec3(const Vec3& v);

// (p - q) divided by its length; returned unchanged when the length is 0.
Vec3 unitDirection(const Vec3& p, const Vec3& q);

} // namespace qvn
