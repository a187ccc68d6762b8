/*
 * Places a camera on the line through the box centre along the view axis, far enough back that the
 * box fits both vertically and horizontally.
 */
#include "asset/CameraFraming.h"

#include "asset/Measurements.h"

#include <algorithm>
#include <cmath>

namespace qvnx {

namespace {

double dot(const std::array<double, 3>& a, const std::array<double, 3>& b)
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

} // namespace

std::array<double, 3> framingDistance(const std::array<double, 3>& right, const std::array<double, 3>& up,
                                      const std::array<double, 3>& view, const std::array<double, 3>& boxMin,
                                      const std::array<double, 3>& boxMax, double aspect, double fovY)
{
    // The box corners in the camera frame.
    BoundingBox frame;
    for (int corner = 0; corner < 8; ++corner) {
        const std::array<double, 3> point = {(corner & 1) ? boxMax[0] : boxMin[0], (corner & 2) ? boxMax[1] : boxMin[1],
                                             (corner & 4) ? boxMax[2] : boxMin[2]};
        frame.expand(dot(right, point), dot(up, point), dot(view, point));
    }
    const double t = 2.0 * std::tan(fovY / 2.0);
    // t is the height visible at distance 1. Half the depth is added so that the nearest face
    // still fits: a cube of side 2 seen straight on, with aspect 1 and a fovY of 90 degrees, gives
    // 2 / 2 + 1 = 2, and the factor 1.01 below makes it 2.02.
    const double d = std::max((frame.maxY - frame.minY) / t, (frame.maxX - frame.minX) / aspect / t) +
                     (frame.maxZ - frame.minZ) / 2.0;
    std::array<double, 3> position{};
    for (int i = 0; i < 3; ++i)
        position[i] = (boxMin[i] + boxMax[i]) / 2.0 + 1.01 * d * view[i];
    return position;
}

} // namespace qvnx
