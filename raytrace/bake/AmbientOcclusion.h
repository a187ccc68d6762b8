#pragma once

// Ambient occlusion for baking: how much of the hemisphere above a source point is blocked
// by source geometry within a fixed distance, from a rotated Fibonacci direction set cast
// in packets of eight.

#include "raytrace/RayCaster.h"
#include "raytrace/SamplePatterns.h"

#include <Eigen/Core>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace qvn {

// Set up once per pass and only read afterwards.
struct AoSetup {
    std::shared_ptr<raytrace::RayCaster> caster;
    // Ray length.
    double distance = 0.0;
    // 8 to 128, a multiple of 8.
    std::uint64_t rayCount = 8;
    // Distance-weighted value instead of the occluded fraction.
    bool useDistance = false;
    double strength = 1.0;
    // rayCount unit directions around +z.
    std::vector<FloatDirection> directions;
};

// The frame (a, b, n) that maps a local direction (x, y, z) to x a + y b + z n: two
// tangents of the unit normal n turned by 2 pi twist around it.
struct AoFrame {
    FloatDirection a{};
    FloatDirection b{};
    FloatDirection n{};
};
AoFrame aoFrame(const Eigen::Vector3d& normal, double twist);

// 0 when nothing within the set-up's distance blocks the hemisphere above the point, up to
// `strength`. Each call turns the direction set by a fresh twist of the thread's generator.
double ambientOcclusionAt(const AoSetup& setup, const Eigen::Vector3d& position, const Eigen::Vector3d& normal);

// The same for a given twist in [0, 1].
double ambientOcclusionWithTwist(const AoSetup& setup, const Eigen::Vector3d& position, const Eigen::Vector3d& normal,
                                 double twist);

} // namespace qvn
