#pragma once

// Everything the shading of one view reads: camera and lights, the material table, the
// environment (a loaded one or the built-in chain), the lookup image and the drop-shadow
// directions; with the evaluation of every material channel at a hit and the environment
// lookups. Built once per view on the calling thread, then only read by the workers.

#include "asset/RenderInputs.h"
#include "raytrace/EnvironmentMap.h"
#include "raytrace/RayCaster.h"
#include "raytrace/render/RenderCamera.h"
#include "raytrace/render/RenderTables.h"
#include "raytrace/render/SurfacePoint.h"

#include <array>
#include <cstddef>
#include <vector>

namespace qvn {

using Rgba = std::array<double, 4>;

// The channel lists of the render material table, in its list order.
enum RenderChannel : std::size_t {
    kChannelBaseColour = 0,
    kChannelNormal,
    kChannelEmissive,
    kChannelOpacity,
    kChannelMetallic,
    kChannelRoughness,
    kChannelOcclusion,
    kChannelClearcoat,
    kChannelClearcoatRoughness,
    kChannelClearcoatNormal,
    kChannelTransmission,
    kChannelThickness,
    kChannelAttenuationDistance,
    kChannelAttenuationColour,
    kChannelSheenColour,
    kChannelSheenRoughness,
    kChannelSpecular,
    kChannelSpecularColour,
    kChannelIor,
    kChannelIridescence,
    kChannelIridescenceIor,
    kChannelIridescenceThickness,
    kChannelIridescenceThicknessMinimum,
    kChannelIridescenceThicknessMaximum,
};

// The shading normal and the clearcoat normal of a hit.
struct ShadingNormals {
    Vec3 normal{0.0, 0.0, 1.0};
    Vec3 clearcoat{0.0, 0.0, 1.0};
};

struct ShadingState {
    const raytrace::RayCaster* caster = nullptr;
    const qvnx::RenderMaterialTable* materials = nullptr;
    RenderCamera camera;
    std::vector<CubeLevel> specularLevels;
    std::vector<CubeLevel> sheenEnvironment;
    // Only without a loaded environment.
    const std::array<qvnmat::Image, 6>* defaultIrradiance = nullptr;
    const qvnmat::Image* brdfLookup = nullptr;
    std::vector<ShadowDirectionSet> shadowDirections;
    // L00, L1-1, L10, L11, L2-2, L2-1, L20, L21, L22 (RGB each).
    std::array<std::array<double, 3>, 9> irradiance{};

    // True when the camera's environment had levels to copy (then irradiance holds its
    // coefficients); false when the built-in chain and default irradiance stand in.
    bool environmentLoaded = false;

    // ---- Channels ----------------------------------------------------------------------
    // The channel value of the hit's material: the record's value times its texel (sRGB
    // decoded with srgb), then the alpha cutoff. False, with value unchanged, when the list
    // is empty or holds no record for the material.
    bool evalChannel(std::size_t channel, const SurfacePoint& point, Rgba& value, bool srgb) const;
    // The raw bilinear texel of the channel's texture at the hit, when there is one.
    bool sampleChannelTexture(std::size_t channel, const SurfacePoint& point, Rgba& texel) const;
    // The channel's record for the hit's material, or null.
    const qvnx::RenderSlotEntry* channelRecord(std::size_t channel, const SurfacePoint& point) const;

    Rgba baseColour(const SurfacePoint& point) const;
    bool isUnlit(const SurfacePoint& point) const;
    // RGB and the strength in the fourth component.
    Rgba emissive(const SurfacePoint& point) const;
    double opacity(const SurfacePoint& point) const;
    double metallic(const SurfacePoint& point) const;
    double roughness(const SurfacePoint& point) const;
    double occlusion(const SurfacePoint& point) const;
    double clearcoatFactor(const SurfacePoint& point) const;
    double clearcoatRoughness(const SurfacePoint& point) const;
    // The clamped factor (0 when not above 0); present is set when the material has one.
    double transmission(const SurfacePoint& point, bool& present) const;
    // Scaled by the hit instance's scale.
    double thickness(const SurfacePoint& point) const;
    double attenuationDistance(const SurfacePoint& point) const;
    Vec3 attenuationColour(const SurfacePoint& point) const;
    Vec3 sheenColour(const SurfacePoint& point) const;
    double sheenRoughness(const SurfacePoint& point) const;
    double specularFactor(const SurfacePoint& point) const;
    Vec3 specularColour(const SurfacePoint& point) const;
    double ior(const SurfacePoint& point) const;
    double iridescenceFactor(const SurfacePoint& point) const;
    double iridescenceIor(const SurfacePoint& point) const;
    double iridescenceThicknessSample(const SurfacePoint& point) const;
    double iridescenceThicknessMinimum(const SurfacePoint& point) const;
    double iridescenceThicknessMaximum(const SurfacePoint& point) const;

    // The interpolated world normal, with the normal maps when withNormalMap, each normal
    // flipped when it faces away from view (when given).
    ShadingNormals shadingNormal(const SurfacePoint& point, const Vec3* view, bool withNormalMap) const;

    // ---- Environment -------------------------------------------------------------------
    Vec3 environmentIrradiance(const Vec3& direction) const;
    Rgba environmentSpecular(const Vec3& direction, double roughness) const;
    // The first two (or third) channels of the lookup image at (N.V, roughness).
    Rgba brdfSample(double nDotV, double roughness) const;
};

// Fills state for one view: the caster and table are referenced, the camera copied.
void setupShadingState(ShadingState& state, const raytrace::RayCaster& caster,
                       const qvnx::RenderMaterialTable& materials, const RenderCamera& camera);

// The 9 irradiance coefficients of an environment's irradiance polynomial.
std::array<std::array<double, 3>, 9> irradianceCoefficients(const std::array<std::array<double, 3>, 9>& polynomial);

// A cube chain at a fractional level: the nearest level, or a blend of the two around it.
// (0, 0, 0, 0) for an empty chain.
Rgba sampleCubeLevels(const std::vector<CubeLevel>& levels, const Vec3& direction, double level, bool srgb);
// One level of a chain in a direction, bilinear across face edges. With srgb every tap's
// colour is decoded before the taps are weighted (8-bit faces through the gamma table,
// which main builds; exponent 2.2 otherwise).
Rgba sampleCubeFace(const std::vector<CubeLevel>& levels, const Vec3& direction, std::size_t levelIndex, bool srgb);
Rgba sampleCubeFace(const std::array<qvnmat::Image, 6>& faces, const Vec3& direction, bool srgb);

// Which face a direction falls on and its (s, t) on that face.
struct CubeFaceCoordinates {
    std::size_t face = 0;
    double s = 0.0;
    double t = 0.0;
};
CubeFaceCoordinates cubeFaceCoordinates(const Vec3& direction);

} // namespace qvn
