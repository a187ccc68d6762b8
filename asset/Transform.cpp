/*
 * Tests and splits 4x4 transforms using Eigen, keeping no state between calls. decomposeTransform
 * separates translation, rotation and scaling, while the two scale functions share scaleOfSplit
 * and differ only in which side of the rotation the scaling factor stands.
 */
#include "asset/Transform.h"

#include <Eigen/Geometry>
#include <Eigen/SVD>

#include <algorithm>
#include <cmath>
#include <limits>

namespace qvnx {

bool isIdentityMatrix(const Eigen::Matrix4d& m, double tolerance)
{
    for (int c = 0; c < 4; ++c) {
        for (int r = 0; r < 4; ++r) {
            const double value = m(r, c);
            // Written as "within" tests so that a NaN fails them.
            const bool within = r == c ? std::abs(value - 1.0) <= tolerance * std::min(1.0, std::abs(value))
                                       : std::abs(value) <= tolerance;
            if (!within)
                return false;
        }
    }
    return true;
}

TransformParts decomposeTransform(const Eigen::Matrix4d& m)
{
    TransformParts parts;
    const Eigen::Matrix3d block = m.topLeftCorner<3, 3>();
    parts.translation = m.block<3, 1>(0, 3);
    // The decomposition leaves its factors unset for non-finite input.
    if (!block.allFinite()) {
        parts.scaling = block;
        parts.scale = block.diagonal();
        return parts;
    }
    const Eigen::JacobiSVD<Eigen::Matrix3d> svd(block, Eigen::ComputeFullU | Eigen::ComputeFullV);
    Eigen::Matrix3d u = svd.matrixU();
    const Eigen::Matrix3d& v = svd.matrixV();
    // Flipping one column of u keeps the rotation free of mirroring and moves the reflection into
    // the scaling. For diag(2, 1, -1) the rotation is diag(-1, 1, -1) and the scale (-2, 1, 1).
    const double x = (u * v.transpose()).determinant() < 0.0 ? -1.0 : 1.0;
    u.col(0) /= x;
    parts.rotation = u * v.transpose();
    parts.scaling = parts.rotation.transpose() * block;
    // Only the diagonal; shear stays in the off-diagonal terms of scaling.
    parts.scale = parts.scaling.diagonal();
    return parts;
}

namespace {

// The scaling factor's diagonal of one of Eigen's two splits of an affine block; NaN for a
// non-finite block, which the decomposition would leave unset.
template <class Split>
Eigen::Vector3d scaleOfSplit(const Eigen::Matrix3d& block, Split split)
{
    if (!block.allFinite())
        return Eigen::Vector3d::Constant(std::numeric_limits<double>::quiet_NaN());
    Eigen::Affine3d transform = Eigen::Affine3d::Identity();
    transform.linear() = block;
    Eigen::Matrix3d scaling;
    split(transform, scaling);
    return scaling.diagonal();
}

} // namespace

// Here block = rotation * scaling. A quarter turn about z times diag(2, 1, 1) gives (2, 1, 1);
// scalingRotationScale gives (1, 2, 1).
Eigen::Vector3d rotationScalingScale(const Eigen::Matrix3d& block)
{
    return scaleOfSplit(block, [](const Eigen::Affine3d& t, Eigen::Matrix3d& scaling) {
        // The cast gives Eigen's template a matrix type to deduce; a null output is skipped.
        t.computeRotationScaling(static_cast<Eigen::Matrix3d*>(nullptr), &scaling);
    });
}

Eigen::Vector3d scalingRotationScale(const Eigen::Matrix3d& block)
{
    return scaleOfSplit(block, [](const Eigen::Affine3d& t, Eigen::Matrix3d& scaling) {
        t.computeScalingRotation(&scaling, static_cast<Eigen::Matrix3d*>(nullptr));
    });
}

void postMultiplyMatrix(const Eigen::Matrix4d& m, Eigen::Matrix4d& target)
{
    // On column vectors m now acts before the old target.
    const Eigen::Matrix4d product = target * m;
    target = product;
}

} // namespace qvnx
