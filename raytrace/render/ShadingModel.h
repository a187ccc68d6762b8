#pragma once

// The shading of one ray hit for every renderer shading code: single-channel views, flat
// colour, Lambert lighting, normals, wireframe, the drop shadow and the glTF
// metallic-roughness model with its material extensions under the environment and the
// punctual lights. Everything reads only the shared state and allocates nothing.

#include "raytrace/render/ShadingState.h"

namespace qvn {

// A display colour and the coverage the blending of the renderer uses.
struct ShadeResult {
    Rgba colour{0.0, 0.0, 0.0, 1.0};
    double coverage = 1.0;
};

// Renderer shading codes.
enum ShadingCode : int {
    kShadeWireframe = 0,
    kShadeFlat = 1,
    kShadeDiffuse = 2,
    kShadePbr = 3,
    kShadeNormals = 4,
    kShadeEmissive = 5,
    kShadeOpacity = 6,
    kShadeMetallic = 7,
    kShadeRoughness = 8,
    kShadeClearcoat = 9,
    kShadeClearcoatRoughness = 10,
    kShadeSpecular = 11,
    kShadeSpecularColour = 12,
    kShadeSheenColour = 13,
    kShadeSheenRoughness = 14,
    kShadeOcclusion = 15,
    kShadeTransmission = 16,
    kShadeThickness = 17,
};

// False when the hit contributes nothing (inside a wireframe's triangles).
bool shadeByMode(const ShadingState& state, const SurfacePoint& point, int code, ShadeResult& out);
void shadePbr(const ShadingState& state, const SurfacePoint& point, ShadeResult& out);
void shadeDiffuse(const ShadingState& state, const SurfacePoint& point, ShadeResult& out);
bool shadeWireframe(const ShadingState& state, const SurfacePoint& point, ShadeResult& out);
// The ground plane's shadow: black with alpha 0.3 times the share of blocked rays.
void shadeDropShadow(const ShadingState& state, const SurfacePoint& point, ShadeResult& out);

// The specular environment at a level, for the background: display encoded, alpha 1.
Rgba environmentColour(const ShadingState& state, const Vec3& direction, double level);

// ---- Lights ----------------------------------------------------------------------------
// From the point towards the light; for a light of type 0 the given fallback.
Vec3 lightVector(const RenderLight& light, const Vec3& point, const Vec3& fallback);
// The light's colour times its distance and cone attenuation and intensity.
Vec3 lightRadiance(const RenderLight& light, const Vec3& unitToLight, double distance);

// ---- BRDF terms ----------------------------------------------------------------------
double fresnelSchlick(double f0, double f90, double cosine);
Vec3 fresnelSchlick(const Vec3& f0, const Vec3& f90, double cosine);
// GGX distribution with the height-correlated visibility; a zero roughness gives no
// highlight instead of 0 / 0.
Vec3 specularGGX(const Vec3& fresnel, double alphaRoughness, double weight, double nDotL, double nDotV, double nDotH);
Vec3 clearcoatLobe(const Vec3& normal, const Vec3& l, const Vec3& v, const Vec3& h, double f0, double f90,
                   double roughness, double vDotH);
double sheenLambda(double cosine, double alpha);
Vec3 sheenCharlie(const Vec3& sheenColour, double sheenRoughness, double nDotL, double nDotV, double nDotH);
Vec3 evalSensitivity(double opticalPathDifference, const Vec3& shift);
Vec3 evalIridescence(double outsideIor, double filmIor, double cosTheta, double filmThickness, const Vec3& baseF0);
Vec3 fresnelToF0(const Vec3& fresnel, double cosine);

// ---- Geometry ----------------------------------------------------------------------------
Vec3 reflect(const Vec3& incident, const Vec3& normal);
// The ray direction refracted at the hit's shading normal (normal map on, not turned) with
// eta = 1 / ior; the zero vector on total internal reflection.
Vec3 refractDirection(const ShadingState& state, const SurfacePoint& point, const Vec3& direction);
double pointSegmentDistance(const Vec3& p, const Vec3& a, const Vec3& b);
// Corner 0, 1 or 2 of a scene triangle in world space.
Vec3 triangleCornerWorld(const raytrace::RayCaster& caster, std::uint32_t primitive, int corner);

} // namespace qvn
