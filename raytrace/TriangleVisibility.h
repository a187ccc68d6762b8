#pragma once

// Which triangles of a committed ray-casting scene can be seen from outside the object.
// Views: the scene is rendered from a ring of cameras into primitive-id images, and every
// triangle covering a pixel is visible. Rays: every triangle not seen yet shoots occlusion
// rays from its border and inside; one ray escaping to infinity makes it visible. An
// optional diffusion also declares the edge neighbours of visible triangles visible.

#include "core/HandleVectors.h"
#include "core/MathHelpers.h"
#include "core/Progress.h"
#include "core/Result.h"
#include "raytrace/EmbreeScenes.h"
#include "raytrace/render/RenderCamera.h"

#include <cstdint>
#include <vector>

namespace qvn {

struct VisibilityParams {
    std::uint32_t azimuthSteps = 8;
    std::uint32_t elevationSteps = 3;
    std::uint32_t imageWidth = 1024;
    std::uint32_t imageHeight = 1024;
    // Also declare the edge neighbours of visible triangles visible (conservative removal).
    bool diffusion = false;
    bool useViews = true;
};

// One view's image, row by row with row 0 at the bottom of the view.
struct VisibilityBuffer {
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    bool withDepth = false;
    // 255 covered, 0 empty.
    std::vector<std::uint8_t> hit;
    // The scene triangle seen (left as it was on an empty pixel).
    std::vector<std::uint32_t> primitive;
    // The hit distance, -1 for an empty pixel; only with withDepth.
    std::vector<float> depth;
};

// The camera frame of one view.
struct ViewFrame {
    Vec3 up{};
    Vec3 forward{};
    Vec3 eye{};
    Vec3 right{};
    Matrix4 cameraToWorld{};
    // The scene box in camera space.
    Box3 cameraBox;
    // Distance to the image plane, the nearest depth of the scene box.
    double near = 0.0;
    double halfHeight = 0.0;
    double halfWidth = 0.0;
    std::uint64_t width = 0;
    std::uint64_t height = 0;
};

// Where one visibility view looks from.
struct ViewPose {
    Vec3 eye{};
    Vec3 viewDirection{};
    Vec3 up{};
};

inline constexpr double kVisibilityFieldOfView = 0.8;

// Visibility of every triangle of the scene: visibility is replaced by one value per scene
// triangle (the triangle capacity), 0 not visible; a view adds 255 per covered pixel
// (saturating at 2^32 - 1), the rays and the diffusion write 1. Code 1 without message,
// and visibility untouched, when the handle is not a committed scene, an image side is 0,
// or views are asked for with more than 2^28 pixels per image. Results do not depend on
// the thread count. progress, when given, receives
// percentages inside the process-wide critical section.
Result computeTriangleVisibility(std::uint32_t handle, const VisibilityParams& params, UIntVector& visibility,
                                 CommonProgressUpdate* progress = nullptr);

// What one visibility computation spent, for measurements.
struct VisibilityStats {
    std::uint64_t viewCount = 0;
    std::uint64_t viewRays = 0;
    double viewSeconds = 0.0;
    std::uint64_t testedTriangles = 0;
    std::uint64_t occlusionRays = 0;
    double raySeconds = 0.0;
};

// computeTriangleVisibility, also filling stats.
Result measureTriangleVisibility(std::uint32_t handle, const VisibilityParams& params, UIntVector& visibility,
                                 CommonProgressUpdate* progress, VisibilityStats& stats);

// The camera of every view: elevations from (1 - 1/F) pi/2 down in F steps (one step gives
// the horizon alone), azimuths 0, 2 pi/A, ..., on a sphere around the box's centre at a
// distance that fits the box into the view. Empty when a step count is 0 or the box is
// empty.
std::vector<ViewPose> visibilityViewPoses(const VisibilityParams& params, const Box3& sceneBox);

// Renders one view of the scene into the buffer (sized to its width and height): one
// 16-ray packet per 4 x 4 pixels, without half-pixel offsets. Nothing is rendered (the
// buffer keeps its contents) when part of the scene box lies behind the camera, where the
// image plane would have a negative distance. Always succeeds.
Result renderVisibilityView(const raytrace::EmbreeData& scene, const RenderCamera& camera, VisibilityBuffer& buffer,
                            CommonProgressUpdate* progress = nullptr);

// The frame of a view: right = up x (-forward), the scene box in camera space, the near
// distance and the half extents of the image plane there.
void setupViewFrame(ViewFrame& frame, const RenderCamera& camera, std::uint64_t width, std::uint64_t height,
                    const Box3& sceneBox);

// n unit directions spread over the sphere, y rising from -1 + 1/n in equal steps.
void fibonacciSphereDirections(std::uint32_t n, std::vector<Vec3>& directions);

// Rays a triangle not seen in the views shoots: its share of 75 rays per scene triangle by
// area, clamped to 100 .. 249 (100 when the total area is 0 or the share is not a number).
std::uint32_t visibilityRayCount(double area, double totalArea, std::uint64_t triangleCount);

// Adds 255 per covered pixel of the buffer to visibility[primitive], saturating at
// 2^32 - 1; primitives outside visibility are ignored.
void accumulateViewHits(const VisibilityBuffer& buffer, UIntVector& visibility);

} // namespace qvn
