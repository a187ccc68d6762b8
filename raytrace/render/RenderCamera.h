#pragma once

// How one view is seen and lit: camera, light slots, display flags, sample count and the
// environment. The render driver keeps one per request and updates its camera per view;
// the visibility views use a default one with their own camera position.

#include "core/MathHelpers.h"
#include "raytrace/EnvironmentMap.h"

#include <array>
#include <cstdint>
#include <numbers>

namespace qvn {

struct RenderLight {
    // 0 none (ends the list of active lights), 1 directional, 2 point, 3 spot.
    std::int32_t type = 0;
    Vec3 position{0.0, 0.0, 0.0};
    Vec3 direction{0.0, 0.0, 1.0};
    Vec3 colour{1.0, 1.0, 1.0};
    double intensity = 1.0;
    // Negative: no limit.
    double range = -1.0;
    double innerConeAngle = 0.0;
    double outerConeAngle = std::numbers::pi / 4.0;
};

inline constexpr std::size_t kRenderLightSlots = 16;

struct RenderCamera {
    // Vertical field of view in radians.
    double fieldOfView = 0.52;
    Vec3 eye{0.0, 0.0, -10.0};
    Vec3 viewDirection{0.0, 0.0, -1.0};
    Vec3 up{0.0, 1.0, 0.0};
    // 0 perspective, 1 orthographic.
    std::int32_t projection = 0;
    // Image-plane half extents of the orthographic projection.
    double orthoHalfWidth = 1.0;
    double orthoHalfHeight = 1.0;
    std::array<RenderLight, kRenderLightSlots> lights{};
    std::uint8_t useEnvironment = 1;
    // Apply the neutral tone mapper.
    std::uint8_t toneMapNeutral = 0;
    // Wireframe line width in pixels and its RGBA colour.
    double lineWidth = 1.0;
    std::array<double, 4> lineColour{0.0, 0.0, 0.0, 1.0};
    // Requested samples per pixel.
    std::int32_t sampleCount = 1;
    EnvironmentMap environment;
    // Multiplier of all environment light.
    double environmentIntensity = 1.0;
    // Environment level shown as background; negative: the cleared image shows.
    double backgroundLevel = -1.0;
};

// An axis-aligned box.
struct Box3 {
    Vec3 min{0.0, 0.0, 0.0};
    Vec3 max{0.0, 0.0, 0.0};
};

// The axis-aligned box of the eight corners of box, each transformed as (x, y, z, 1) by
// the column-major matrix and divided by its fourth component.
Box3 transformBox(const Matrix4& matrix, const Box3& box);

} // namespace qvn
