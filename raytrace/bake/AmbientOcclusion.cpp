#include "raytrace/bake/AmbientOcclusion.h"

#include "raytrace/ThreadRandom.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace qvn {

AoFrame aoFrame(const Eigen::Vector3d& normal, double twist)
{
    const Eigen::Vector3d n = normal;
    // The pivot is the unit axis of n's smallest absolute component.
    Eigen::Vector3d pivot;
    if (std::fabs(n.y()) > std::fabs(n.x()))
        pivot = std::fabs(n.x()) < std::fabs(n.z()) ? Eigen::Vector3d(1, 0, 0) : Eigen::Vector3d(0, 0, 1);
    else
        pivot = std::fabs(n.y()) < std::fabs(n.z()) ? Eigen::Vector3d(0, 1, 0) : Eigen::Vector3d(0, 0, 1);
    // Both tangents have length sqrt(1 - n_k^2) and are used as they are.
    const Eigen::Vector3d t1 = pivot.cross(n);
    const Eigen::Vector3d t2 = n.cross(t1);
    const double theta = 2.0 * std::numbers::pi * twist;
    const Eigen::Vector3d a = t1 * std::cos(theta) + t2 * std::sin(theta);
    const Eigen::Vector3d b = t2 * std::cos(theta) - t1 * std::sin(theta);
    AoFrame frame;
    for (int c = 0; c < 3; ++c) {
        frame.a[std::size_t(c)] = float(a[c]);
        frame.b[std::size_t(c)] = float(b[c]);
        frame.n[std::size_t(c)] = float(n[c]);
    }
    return frame;
}

double ambientOcclusionWithTwist(const AoSetup& setup, const Eigen::Vector3d& position, const Eigen::Vector3d& normal,
                                 double twist)
{
    if (!setup.caster || setup.directions.empty())
        return 0.0;
    const AoFrame frame = aoFrame(normal, twist);
    // Every ray starts a little above the surface, since the packets cast without filter.
    const Eigen::Vector3d origin = position + 0.005 * setup.distance * normal;
    raytrace::RayPacket8 packet;
    packet.originX.fill(float(origin.x()));
    packet.originY.fill(float(origin.y()));
    packet.originZ.fill(float(origin.z()));
    packet.tnear.fill(0.0f);
    packet.tfar.fill(float(setup.distance));

    const std::size_t count = setup.directions.size();
    std::uint64_t occludedCount = 0;
    double weighted = 0.0;
    for (std::size_t first = 0; first < count; first += 8) {
        for (std::size_t lane = 0; lane < 8; ++lane) {
            // A short last packet repeats its final direction; only real lanes are counted.
            const FloatDirection& d = setup.directions[std::min(first + lane, count - 1)];
            for (int c = 0; c < 3; ++c) {
                const float v =
                    d[0] * frame.a[std::size_t(c)] + d[1] * frame.b[std::size_t(c)] + d[2] * frame.n[std::size_t(c)];
                (c == 0 ? packet.directionX : c == 1 ? packet.directionY : packet.directionZ)[lane] = v;
            }
        }
        const std::size_t lanes = std::min<std::size_t>(8, count - first);
        if (setup.useDistance) {
            std::array<float, 8> distances;
            setup.caster->intersect8(packet, distances);
            for (std::size_t lane = 0; lane < lanes; ++lane)
                if (distances[lane] > 0.0f)
                    weighted += std::sqrt(1.0 - std::min(double(distances[lane]) / setup.distance, 1.0));
        } else {
            std::array<std::int32_t, 8> occluded;
            setup.caster->occluded8(packet, occluded);
            for (std::size_t lane = 0; lane < lanes; ++lane)
                occludedCount += std::uint64_t(occluded[lane]);
        }
    }
    const double rays = double(setup.rayCount > 0 ? setup.rayCount : count);
    const double value = setup.useDistance ? weighted / rays : std::pow(double(occludedCount) / rays, 1.3);
    return value * setup.strength;
}

double ambientOcclusionAt(const AoSetup& setup, const Eigen::Vector3d& position, const Eigen::Vector3d& normal)
{
    return ambientOcclusionWithTwist(setup, position, normal, threadRandomUnit());
}

} // namespace qvn
