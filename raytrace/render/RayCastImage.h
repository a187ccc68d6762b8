#pragma once

// Multisampled ray-cast rendering of one view into float images: primary rays per pixel,
// back-face skipping, transmission and transparency layers, the background and the
// neutral tone mapper.

#include "core/Result.h"
#include "material/Image.h"
#include "raytrace/render/RenderCamera.h"
#include "raytrace/render/ShadingState.h"

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

namespace qvn {

// One image to render: a 4-channel float image, its renderer shading code and the face
// mode (0 default, 2 show back faces; only the first target's mode is used).
struct RenderTarget {
    qvnmat::Image* image = nullptr;
    std::int32_t shadingCode = 3;
    std::int32_t faceMode = 0;
};

// Receives the share of finished pixels in percent.
using RenderProgress = std::function<void(double)>;

// Transmission rays follow at most this many levels; transparency layers stop deeper.
inline constexpr int kTransmissionDepth = 6;
inline constexpr int kLayerDepth = 50;
// Restarts through transmissive surfaces before a hit is shaded as an ordinary surface.
inline constexpr int kPassThroughLimit = 50;

// The sub-pixel sample positions for n samples: the shared standard multisample pattern of
// raytrace/SamplePatterns.h (1, 2, 4, 8 or 16; any other count gives the nearest smaller one).
std::vector<std::array<double, 2>> pixelSamplePositions(int samples);
// The samples per pixel for a requested count: 16, 8, 4, 2 or 1.
int samplesPerPixel(int requested);

// Renders the target with the caster held at handle. Code 1 "Handle is invalid.", "Missing
// normals." or "Missing tangents." (the image untouched) when the caster or its meshes
// cannot serve the shading code.
Result renderWithRayCaster(std::uint32_t handle, const qvnx::RenderMaterialTable& materials, const RenderTarget& target,
                           const RenderCamera& camera, const RenderProgress& progress);

// Fills the targets, which must all have the first one's size (otherwise an error line and
// nothing rendered).
void rayCastImage(const std::vector<RenderTarget>& targets, const raytrace::RayCaster& caster,
                  const qvnx::RenderMaterialTable& materials, const RenderCamera& camera,
                  const RenderProgress& progress);

// The neutral tone mapper on one display-encoded colour (alpha untouched).
std::array<double, 4> toneMapNeutralPixel(const std::array<double, 4>& colour);

} // namespace qvn
