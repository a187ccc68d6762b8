#pragma once

// The per-hit record the shading reads and the per-ray state the renderer passes down
// its recursion.

#include "core/MathHelpers.h"

#include <array>
#include <cstdint>

namespace qvn {

inline constexpr std::size_t kSurfaceUvSets = 8;

// One ray hit as the renderer hands it to the shading.
struct SurfacePoint {
    std::uint64_t pixelIndex = 0;
    std::uint32_t sampleIndex = 0;
    std::uint32_t sampleCount = 1;
    // Scene triangle of the caster and the material index of the hit.
    std::uint32_t primitive = 0;
    std::int32_t materialIndex = 0;
    // Weights (1 - u - v, u) of the scene triangle's corners 0 and 1.
    std::array<double, 2> barycentric{1.0, 0.0};
    Vec3 position{0.0, 0.0, 0.0};
    // Interpolated (u, v) per UV set; bit s of uvMask is set when set s exists at the hit.
    std::array<std::array<double, 2>, kSurfaceUvSets> uv{};
    std::uint32_t uvMask = 0;
    // What the surface lets through: the colour seen through it and its factor.
    std::array<double, 4> transmittedColour{0.0, 0.0, 0.0, 0.0};
    double transmissionFactor = 0.0;

    bool hasUvSet(std::int64_t set) const
    {
        return set >= 0 && set < std::int64_t(kSurfaceUvSets) && (uvMask >> set & 1u) != 0;
    }
};

// The state of one ray of the recursion; the primary ray starts with all zero.
struct RayState {
    std::uint8_t inTransmission = 0;
    std::uint8_t spreadDone = 0;
    std::uint8_t insideVolume = 0;
    double volumeThickness = 0.0;
    Vec3 volumeEntry{0.0, 0.0, 0.0};
    Vec3 volumeDirection{0.0, 0.0, 0.0};
};

} // namespace qvn
