/*
 * Multiplies a fixed quarter turn about X onto a node's local transform from the right, in
 * whichever of the two forms the node stores it.
 */
#include "formats/ZUpRotation.h"

#include "asset/Node.h"

#include <cmath>
#include <numbers>

namespace qvnx {

void rotateZUp(Node& node)
{
    constexpr double kAngle = -std::numbers::pi / 2.0;
    if (node.transformKind != 0) {
        // q * r with r = (sin(a/2), 0, 0, cos(a/2)), written out component by component.
        const double s = std::sin(kAngle / 2.0);
        const double c = std::cos(kAngle / 2.0);
        // Copied first, as each new component needs old ones; the identity (0, 0, 0, 1) becomes
        // about (-0.7071, 0, 0, 0.7071).
        const double x = node.rotation.x(), y = node.rotation.y(), z = node.rotation.z(), w = node.rotation.w();
        node.rotation.x() = c * x + s * w;
        node.rotation.y() = c * y + s * z;
        node.rotation.z() = c * z - s * y;
        node.rotation.w() = c * w - s * x;
        return;
    }
    Eigen::Matrix4d rotation = Eigen::Matrix4d::Identity();
    rotation.topLeftCorner<3, 3>() = Eigen::AngleAxisd(kAngle, Eigen::Vector3d::UnitX()).toRotationMatrix();
    node.matrix = node.matrix * rotation;
}

} // namespace qvnx
