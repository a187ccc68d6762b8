/*
 * Supplies the geometric and topological tests for grouping triangles into charts. Normal cones
 * are merged in closed form, without going back to the normals they cover. The edge tests walk the
 * adjacency cycle of a corner, where corner / 3 is the triangle, and look up each triangle's
 * current chart in chartIds.
 */
#include "uv/ChartSurface.h"

#include "asset/Adjacency.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace qvn {

bool TriangleSurface::samePrimitive(std::uint64_t a, std::uint64_t b) const
{
    // An id missing on either side gives false, so an empty primitiveIds ties no triangles
    // together.
    return a < primitiveIds.size() && b < primitiveIds.size() && primitiveIds[a] == primitiveIds[b];
}

double TriangleSurface::centroidDistance(std::uint64_t a, std::uint64_t b) const
{
    if (centroids.empty())
        return 1.0;
    const double* p = centroids.data() + 3 * a;
    const double* q = centroids.data() + 3 * b;
    const double d[3] = {p[0] - q[0], p[1] - q[1], p[2] - q[2]};
    return std::sqrt(dot3(d, d));
}

double dot3(const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

void NormalCone::merge(const NormalCone& other)
{
    const double d = dot3(axis.data(), other.axis.data());
    // Both axes must be unit vectors. Handling the near-parallel cases here also keeps sin(theta)
    // below away from zero.
    if (std::fabs(d) >= 0.9999) {
        halfAngle = d > 0.0 ? std::max(halfAngle, other.halfAngle) : 2.0 * std::numbers::pi;
        return;
    }
    // Angles are measured from this axis towards the other one on the great circle through
    // both; the new cone spans the union of the two intervals.
    const double theta = std::acos(d);
    const double lo = std::min(theta - other.halfAngle, -halfAngle);
    const double hi = std::max(theta + other.halfAngle, halfAngle);
    const double middle = 0.5 * (hi + lo);
    // These weights keep the axis at unit length. Two cones of half-angle 0 with axes 90 degrees
    // apart give lo = 0, hi = pi/2, both weights 0.707 and a half-angle of pi/4.
    const double wa = std::sin(theta - middle) / std::sin(theta);
    const double wb = std::sin(middle) / std::sin(theta);
    for (int k = 0; k < 3; ++k)
        axis[k] = wa * axis[k] + wb * other.axis[k];
    halfAngle = 0.5 * (hi - lo);
}

bool edgesAreOpposite(std::span<const std::uint32_t> indices, std::uint32_t a, std::uint32_t b)
{
    return indices[a] == indices[nextCorner(b)] && indices[nextCorner(a)] == indices[b];
}

std::uint64_t countChartCornersOnEdge(std::span<const std::uint32_t> adjacency,
                                      const std::vector<std::uint64_t>& chartIds, std::uint64_t chart,
                                      std::uint32_t corner)
{
    std::uint64_t count = 0;
    for (std::uint32_t other = adjacency[corner]; other != kNoIndex && other != corner; other = adjacency[other])
        count += chartIds[other / 3] == chart ? 1 : 0;
    return count;
}

bool edgeAgreesWithChart(std::span<const std::uint32_t> adjacency, const std::vector<std::uint64_t>& chartIds,
                         std::span<const std::uint32_t> indices, std::uint64_t chart, std::uint32_t x)
{
    // An edge with no other corner in the chart passes.
    for (std::uint32_t other = adjacency[x]; other != kNoIndex && other != x; other = adjacency[other])
        if (chartIds[other / 3] == chart && !edgesAreOpposite(indices, x, other))
            return false;
    return true;
}

} // namespace qvn
