#include "asset/CameraFraming.h"

#include <algorithm>
#include <cmath>
#include <limits>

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
    constexpr double kInf = std::numeric_limits<double>::infinity();
    double lowX = kInf, lowY = kInf, lowZ = kInf;
    double highX = -kInf, highY = -kInf, highZ = -kInf;
    for (int corner = 0; corner < 8; ++corner) {
        const std::array<double, 3> point = {(corner & 1) ? boxMax[0] : boxMin[0], (corner & 2) ? boxMax[1] : boxMin[1],
                                             (corner & 4) ? boxMax[2] : boxMin[2]};
        const double x = dot(right, point), y = dot(up, point), z = dot(view, point);
        lowX = std::min(lowX, x);
        highX = std::max(highX, x);
        lowY = std::min(lowY, y);
        highY = std::max(highY, y);
        lowZ = std::min(lowZ, z);
        highZ = std::max(highZ, z);
    }
    const double t = 2.0 * std::tan(fovY / 2.0);
    const double d = std::max((highY - lowY) / t, (highX - lowX) / aspect / t) + (highZ - lowZ) / 2.0;
    std::array<double, 3> position{};
    for (int i = 0; i < 3; ++i)
        position[i] = (boxMin[i] + boxMax[i]) / 2.0 + 1.01 * d * view[i];
    return position;
}

} // namespace qvnx
