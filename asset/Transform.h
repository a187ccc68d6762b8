#pragma once

#include <Eigen/Core>

namespace qvnx {

// Whether a 4x4 matrix is the identity within a tolerance: every diagonal element d has
// |d - 1| <= tolerance * min(1, |d|) and every other element e has |e| <= tolerance.
// A NaN element makes it false.
bool isIdentityMatrix(const Eigen::Matrix4d& m, double tolerance);

// The parts of an affine 4x4 transform. From the singular value decomposition
// M = U S V^T of the upper-left block (singular values decreasing) and x = det(U V^T),
// rotation = U' V^T with U' being U whose first column is divided by x, so rotation is
// always proper, and scaling = rotation^T M, so rotation * scaling = M. For a block Q * S
// with Q a rotation and S a positive diagonal scale, rotation is Q and scaling is S.
struct TransformParts {
    Eigen::Matrix3d rotation = Eigen::Matrix3d::Identity();
    Eigen::Matrix3d scaling = Eigen::Matrix3d::Identity();
    Eigen::Vector3d scale = Eigen::Vector3d::Ones(); // the diagonal of scaling
    Eigen::Vector3d translation = Eigen::Vector3d::Zero();
};

// Splits an affine transform as above; the input is not changed and nothing fails. A block
// with a non-finite element gives the identity rotation and the block itself as scaling.
TransformParts decomposeTransform(const Eigen::Matrix4d& m);

// The scale (diagonal of the scaling factor) of Eigen's rotation-scaling split of a 3x3
// block (rotation * scaling, the mirroring carried by the last singular direction).
// Non-finite blocks give NaN components.
Eigen::Vector3d rotationScalingScale(const Eigen::Matrix3d& block);
// The same for Eigen's scaling-rotation split (scaling * rotation).
Eigen::Vector3d scalingRotationScale(const Eigen::Matrix3d& block);

// target := target * m, for column-major 4x4 matrices; m and target may be the same.
void postMultiplyMatrix(const Eigen::Matrix4d& m, Eigen::Matrix4d& target);

} // namespace qvnx
