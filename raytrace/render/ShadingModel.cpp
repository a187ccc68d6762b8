// The shading model: channel views, Lambert, wireframe, drop shadow and the glTF
// metallic-roughness model with its extensions.

#include "raytrace/render/ShadingModel.h"

#include "raytrace/render/ShadingVectors.h"

#include <cmath>
#include <limits>
#include <numbers>

namespace qvn {

using namespace shading;

namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kDisplayExponent = 1.0 / 2.2;
constexpr std::size_t kMaxLights = 16;

double encode(double v) { return std::pow(clamp01(v), kDisplayExponent); }

Rgba displayEncoded(const Vec3& c, double alpha) { return {encode(c[0]), encode(c[1]), encode(c[2]), alpha}; }

Rgba grey(double v)
{
    const double g = std::pow(std::min(1.0, std::max(0.0, v)), kDisplayExponent);
    return {g, g, g, 1.0};
}

Vec3 rgb(const Rgba& c) { return {c[0], c[1], c[2]}; }

Vec3 cross(const Vec3& a, const Vec3& b)
{
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

Vec3 expVec(const Vec3& v) { return {std::exp(v[0]), std::exp(v[1]), std::exp(v[2])}; }

double smoothStep(double edge0, double edge1, double x)
{
    const double t = clamp01((x - edge0) / (edge1 - edge0));
    return t * t * (3.0 - 2.0 * t);
}

double iorToF0(double transmitted, double incident)
{
    const double r = (transmitted - incident) / (transmitted + incident);
    return r * r;
}

Vec3 normalsInCameraAxes(const ShadingState& state, const Vec3& n)
{
    const Vec3 back = -state.camera.viewDirection;
    const Vec3 right = cross(state.camera.up, back);
    return {dot(n, right) * 0.5 + 0.5, dot(n, state.camera.up) * 0.5 + 0.5, dot(n, back) * 0.5 + 0.5};
}

// The split-sum scale and bias of the lookup image.
struct SplitSum {
    double scale = 0.0;
    double bias = 0.0;
};

SplitSum splitSum(const ShadingState& state, double nDotV, double roughness)
{
    const Rgba s = state.brdfSample(nDotV, roughness);
    return {s[0], s[1]};
}

// What the base layer's lobes are lit by: the environment terms and the punctual lights.
struct PbrTerms {
    Vec3 diffuse{0.0, 0.0, 0.0};
    Vec3 specular{0.0, 0.0, 0.0};
    Vec3 clearcoat{0.0, 0.0, 0.0};
    Vec3 sheen{0.0, 0.0, 0.0};
};

// The per-hit inputs of the metallic-roughness model.
struct PbrInputs {
    Vec3 v{};
    Vec3 n{};
    Vec3 nc{};
    Rgba base{};
    double nDotV = 0.0;
    double roughness = 0.0;
    double metallic = 0.0;
    double f0d = 0.0;
    double specularWeight = 1.0;
    Vec3 f0{};
    Vec3 cDiff{};
    double clearcoat = 0.0;
    double clearcoatRoughness = 0.0;
    Vec3 sheenColour{};
    double sheenRoughness = 0.0;
    SplitSum ab{};
    // Iridescence: factor, Fresnel, and the largest component of its F0 in all three.
    double iridescence = 0.0;
    Vec3 fi{};
    Vec3 fi0max{};
};

PbrInputs gatherPbrInputs(const ShadingState& state, const SurfacePoint& point, const Rgba& base)
{
    PbrInputs in;
    in.v = unitDirection(state.camera.eye, point.position);
    const double ior = state.ior(point);
    in.f0d = iorToF0(ior, 1.0);
    in.base = base;
    const ShadingNormals normals = state.shadingNormal(point, &in.v, true);
    in.n = normals.normal;
    in.nc = normals.clearcoat;
    in.roughness = state.roughness(point);
    in.metallic = state.metallic(point);
    in.clearcoat = state.clearcoatFactor(point);
    in.clearcoatRoughness = state.clearcoatRoughness(point);
    in.nDotV = clamp01(dot(in.n, in.v));
    in.ab = splitSum(state, in.nDotV, in.roughness);
    in.specularWeight = state.specularFactor(point);
    const Vec3 f0Dielectric = in.f0d * state.specularColour(point);
    in.f0 = (1.0 - in.metallic) * f0Dielectric + in.metallic * rgb(base);
    in.cDiff = rgb(base) * (1.0 - in.metallic);
    in.sheenColour = state.sheenColour(point);
    in.sheenRoughness = state.sheenRoughness(point);
    in.iridescence = state.iridescenceFactor(point);
    if (in.iridescence > 0.0) {
        const double sample = state.iridescenceThicknessSample(point);
        const double minimum = state.iridescenceThicknessMinimum(point);
        const double maximum = state.iridescenceThicknessMaximum(point);
        const double thickness = sample >= 0.0 ? minimum + (maximum - minimum) * sample : maximum;
        in.fi = evalIridescence(1.0, state.iridescenceIor(point), in.nDotV, thickness, in.f0);
        const Vec3 fi0 = fresnelToF0(in.fi, in.nDotV);
        in.fi0max = splat(std::max({fi0[0], fi0[1], fi0[2]}));
    }
    return in;
}

void addEnvironmentLight(const ShadingState& state, const PbrInputs& in, double ao, PbrTerms& terms)
{
    const double k = state.camera.environmentIntensity;
    const double grazing = pow5(1.0 - in.nDotV);
    const Vec3 r = unit(reflect(-in.v, in.n));
    const double a = in.ab.scale, b = in.ab.bias;

    const Vec3 f0m = in.iridescence > 0.0 ? mix(in.f0, in.fi0max, in.iridescence) : in.f0;
    const auto fresnelRoughness = [&](const Vec3& f0) {
        Vec3 fr{};
        for (std::size_t c = 0; c < 3; ++c)
            fr[c] = std::max(1.0 - in.roughness, f0[c]) - f0[c];
        return f0 + fr * grazing;
    };
    const Vec3 kS = fresnelRoughness(f0m);
    const Vec3 fssEss = in.specularWeight * kS * a + splat(b);
    const double ems = 1.0 - (a + b);
    const Vec3 fAvg = in.specularWeight * (f0m + (splat(1.0) - f0m) * (1.0 / 21.0));
    Vec3 fmsEms{};
    for (std::size_t c = 0; c < 3; ++c)
        fmsEms[c] = ems * fssEss[c] * fAvg[c] / (1.0 - fAvg[c] * ems);
    const Vec3 kD = in.cDiff * (splat(1.0) - fssEss + fmsEms);
    terms.diffuse = (fmsEms + kD) * state.environmentIrradiance(in.n) * k;

    Vec3 specularScale = fssEss;
    if (in.iridescence > 0.0) {
        const Vec3 kSi = mix(fresnelRoughness(in.f0), in.fi, in.iridescence);
        specularScale = in.specularWeight * kSi * a + splat(b);
    }
    terms.specular = specularScale * rgb(state.environmentSpecular(r, in.roughness)) * k;

    if (in.clearcoat > 0.0) {
        const double ncDotV = clamp01(dot(in.nc, in.v));
        const SplitSum abc = splitSum(state, ncDotV, in.clearcoatRoughness);
        const Vec3 rc = unit(reflect(-in.v, in.nc));
        terms.clearcoat =
            (in.f0d * abc.scale + abc.bias) * rgb(state.environmentSpecular(rc, in.clearcoatRoughness)) * k;
    }
    if (in.sheenColour[0] + in.sheenColour[1] + in.sheenColour[2] > 0.0) {
        const double level = in.sheenRoughness * double(state.specularLevels.size());
        const Rgba sheenLight = sampleCubeLevels(state.sheenEnvironment, r, level, true);
        const double albedo = state.brdfSample(in.nDotV, in.sheenRoughness)[2];
        terms.sheen = k * rgb(sheenLight) * in.sheenColour * albedo;
    }
    terms.diffuse = terms.diffuse * ao;
    terms.specular = terms.specular * ao;
    terms.clearcoat = terms.clearcoat * ao;
    terms.sheen = terms.sheen * ao;
}

void addPunctualLights(const ShadingState& state, const SurfacePoint& point, const PbrInputs& in, PbrTerms& terms)
{
    if (in.nDotV <= 0.0)
        return;
    const double alpha = in.roughness * in.roughness;
    const bool withSheen = in.sheenColour[0] + in.sheenColour[1] + in.sheenColour[2] > 0.0;
    for (std::size_t i = 0; i < kMaxLights; ++i) {
        const RenderLight& light = state.camera.lights[i];
        if (light.type == 0)
            break;
        const Vec3 toLight = lightVector(light, point.position, in.v);
        const double distance = std::sqrt(dot(toLight, toLight));
        const Vec3 l = unit(toLight);
        const Vec3 h = unit(l + in.v);
        const Vec3 radiance = lightRadiance(light, l, distance);
        const double nDotL = dot(in.n, l);
        const double nDotH = dot(in.n, h);
        const double vDotH = dot(in.v, h);
        if (nDotL > 0.0) {
            const Vec3 f = fresnelSchlick(in.f0, splat(1.0), vDotH);
            Vec3 fd = f, fs = f;
            if (in.iridescence > 0.0) {
                fd = mix(f, in.fi0max, in.iridescence);
                fs = mix(f, in.fi, in.iridescence);
            }
            terms.diffuse =
                terms.diffuse + radiance * nDotL * (splat(1.0) - in.specularWeight * fd) * in.cDiff * (1.0 / kPi);
            terms.specular =
                terms.specular + radiance * nDotL * specularGGX(fs, alpha, in.specularWeight, nDotL, in.nDotV, nDotH);
            if (withSheen)
                terms.sheen =
                    terms.sheen + radiance * sheenCharlie(in.sheenColour, in.sheenRoughness, nDotL, in.nDotV, nDotH);
        }
        if (in.clearcoat > 0.0)
            terms.clearcoat = terms.clearcoat +
                              radiance * clearcoatLobe(in.nc, l, in.v, h, in.f0d, 1.0, in.clearcoatRoughness, vDotH);
    }
}

// Light let through the surface: mixed into the diffuse term; returns the coverage.
double addTransmission(const ShadingState& state, const SurfacePoint& point, const PbrInputs& in, PbrTerms& terms)
{
    const double tau = point.transmissionFactor;
    if (!(tau > 0.0))
        return 1.0;
    Vec3 t{};
    for (std::size_t c = 0; c < 3; ++c)
        t[c] = std::pow(clamp01(point.transmittedColour[c]), 2.2);
    const double ta = std::max(0.0, point.transmittedColour[3]);
    const double thickness = state.thickness(point);
    const double distance = state.attenuationDistance(point);
    if (thickness > 0.0 && distance > 0.0) {
        const Vec3 colour = state.attenuationColour(point);
        Vec3 absorption{};
        for (std::size_t c = 0; c < 3; ++c)
            absorption[c] = -thickness * (-std::log(colour[c]) / distance);
        t = t * expVec(absorption);
    }
    const double w = 1.0 - (in.ab.scale * in.f0d + in.ab.bias);
    const Vec3 transmitted = t * in.cDiff * (w * tau);
    terms.diffuse = (1.0 - tau) * terms.diffuse + tau * transmitted;
    return 1.0 - 0.5 * w * tau + 0.5 * w * tau * std::min(1.0, ta);
}

} // namespace

// ---- Lights ------------------------------------------------------------------------------

Vec3 lightVector(const RenderLight& light, const Vec3& point, const Vec3& fallback)
{
    switch (light.type) {
    case 1: return -light.direction;
    case 2:
    case 3: return light.position - point;
    default: return fallback;
    }
}

Vec3 lightRadiance(const RenderLight& light, const Vec3& unitToLight, double distance)
{
    double attenuation = 1.0;
    if (light.type == 2 || light.type == 3) {
        const double d2 = distance * distance;
        if (light.range > 0.0) {
            const double ratio = distance / light.range;
            attenuation = std::min(1.0, std::max(0.0, 1.0 - ratio * ratio * ratio * ratio)) / d2;
        } else {
            attenuation = 1.0 / d2;
        }
    }
    double spot = 1.0;
    if (light.type == 3) {
        const double cosOuter = std::cos(light.outerConeAngle);
        const double cosInner = std::cos(light.innerConeAngle);
        const double s =
            clamp01((dot(-unitToLight, light.direction) - cosOuter) / std::max(cosInner - cosOuter, 0.001));
        spot = s * s;
    }
    return light.colour * (attenuation * spot * light.intensity);
}

// ---- BRDF terms --------------------------------------------------------------------------

double fresnelSchlick(double f0, double f90, double cosine) { return f0 + (f90 - f0) * pow5(clamp01(1.0 - cosine)); }

Vec3 fresnelSchlick(const Vec3& f0, const Vec3& f90, double cosine)
{
    return {fresnelSchlick(f0[0], f90[0], cosine), fresnelSchlick(f0[1], f90[1], cosine),
            fresnelSchlick(f0[2], f90[2], cosine)};
}

Vec3 specularGGX(const Vec3& fresnel, double alphaRoughness, double weight, double nDotL, double nDotV, double nDotH)
{
    const double a2 = alphaRoughness * alphaRoughness;
    const double denominator =
        nDotV * std::sqrt(nDotL * nDotL * (1.0 - a2) + a2) + nDotL * std::sqrt(nDotV * nDotV * (1.0 - a2) + a2);
    const double visibility = denominator > 0.0 ? 0.5 / denominator : 0.0;
    // A zero roughness is a highlight of zero width: no contribution, not 0 / 0.
    double distribution = 0.0;
    if (a2 > 0.0) {
        const double f = nDotH * nDotH * (a2 - 1.0) + 1.0;
        distribution = a2 / (kPi * f * f);
    }
    return fresnel * (weight * visibility * distribution);
}

Vec3 clearcoatLobe(const Vec3& normal, const Vec3& l, const Vec3& v, const Vec3& h, double f0, double f90,
                   double roughness, double vDotH)
{
    const double nDotL = clamp01(dot(normal, l));
    const double nDotV = clamp01(dot(normal, v));
    const double nDotH = clamp01(dot(normal, h));
    const double f = fresnelSchlick(f0, f90, vDotH);
    return nDotL * specularGGX(splat(f), roughness * roughness, 1.0, nDotL, nDotV, nDotH);
}

namespace {

double sheenL(double x, double alpha)
{
    const double t = (1.0 - alpha) * (1.0 - alpha);
    const double a = 25.3245 * t + 21.5473 * (1.0 - t);
    const double b = 3.32435 * t + 3.82987 * (1.0 - t);
    const double c = 0.16801 * t + 0.19823 * (1.0 - t);
    const double d = -1.27393 * t - 1.9776 * (1.0 - t);
    const double e = -4.85967 * t - 4.32054 * (1.0 - t);
    return a / (1.0 + b * std::pow(x, c)) + d * x + e;
}

} // namespace

double sheenLambda(double cosine, double alpha)
{
    if (std::abs(cosine) < 0.5)
        return std::exp(sheenL(cosine, alpha));
    return std::exp(2.0 * sheenL(0.5, alpha) - sheenL(1.0 - cosine, alpha));
}

Vec3 sheenCharlie(const Vec3& sheenColour, double sheenRoughness, double nDotL, double nDotV, double nDotH)
{
    const double r = std::max(sheenRoughness, 0.000001);
    const double alpha = r * r;
    const double sin2 = std::max(0.0, 1.0 - nDotH * nDotH);
    const double distribution = (2.0 + 1.0 / alpha) * std::pow(sin2, 0.5 / alpha) / (2.0 * kPi);
    const double visibility =
        clamp01(1.0 / ((1.0 + sheenLambda(nDotV, alpha) + sheenLambda(nDotL, alpha)) * 4.0 * nDotV * nDotL));
    return sheenColour * (distribution * visibility * nDotL);
}

Vec3 evalSensitivity(double opticalPathDifference, const Vec3& shift)
{
    const double phase = 2.0 * kPi * opticalPathDifference * 1.0e-9;
    const Vec3 val{5.4856e-13, 4.4201e-13, 5.2481e-13};
    const Vec3 pos{1.681e6, 1.7953e6, 2.2084e6};
    const Vec3 var{4.3278e9, 9.3046e9, 6.6121e9};
    Vec3 xyz{};
    for (std::size_t c = 0; c < 3; ++c)
        xyz[c] = val[c] * std::sqrt(2.0 * kPi * var[c]) * std::cos(pos[c] * phase + shift[c]) *
                 std::exp(-phase * phase * var[c]);
    xyz[0] += 9.747e-14 * std::sqrt(2.0 * kPi * 4.5282e9) * std::cos(2.2399e6 * phase + shift[0]) *
              std::exp(-4.5282e9 * phase * phase);
    xyz = xyz * (1.0 / 1.0685e-7);
    return {3.2404542 * xyz[0] - 1.5371385 * xyz[1] - 0.4985314 * xyz[2],
            -0.969266 * xyz[0] + 1.8760108 * xyz[1] + 0.041556 * xyz[2],
            0.0556434 * xyz[0] - 0.2040259 * xyz[1] + 1.0572252 * xyz[2]};
}

Vec3 evalIridescence(double outsideIor, double filmIor, double cosTheta, double filmThickness, const Vec3& baseF0)
{
    // The film fades into the outside medium as it gets thinner than 30 nm.
    const double ior = outsideIor + (filmIor - outsideIor) * smoothStep(0.0, 0.03, filmThickness);
    const double ratio = outsideIor / ior;
    const double sinTheta2Sq = ratio * ratio * (1.0 - cosTheta * cosTheta);
    const double cosTheta2Sq = 1.0 - sinTheta2Sq;
    if (cosTheta2Sq < 0.0)
        return splat(1.0);
    const double cosTheta2 = std::sqrt(cosTheta2Sq);

    // First interface: outside to film.
    const double r12 = fresnelSchlick(iorToF0(ior, outsideIor), 1.0, cosTheta);
    const double t121 = 1.0 - r12;
    const double phi12 = ior < outsideIor ? kPi : 0.0;
    const double phi21 = kPi - phi12;

    // Second interface: film to the base, whose IOR follows from its F0.
    Vec3 r23{}, phi23{};
    for (std::size_t c = 0; c < 3; ++c) {
        const double f0 = std::min(0.9999, std::max(0.0, baseF0[c]));
        const double s = std::sqrt(f0);
        const double baseIor = std::max(0.0, (1.0 + s) / (1.0 - s));
        r23[c] = fresnelSchlick(iorToF0(baseIor, ior), 1.0, cosTheta2);
        phi23[c] = baseIor < ior ? kPi : 0.0;
    }

    const double opd = 2.0 * ior * filmThickness * cosTheta2;
    const Vec3 phi = splat(phi21) + phi23;
    Vec3 out{};
    Vec3 rs{}, cm{}, r123{};
    for (std::size_t c = 0; c < 3; ++c) {
        const double rr = std::min(0.9999, std::max(0.00001, r12 * r23[c]));
        r123[c] = std::sqrt(rr);
        rs[c] = t121 * t121 * r23[c] / (1.0 - rr);
        out[c] = r12 + rs[c];
        cm[c] = rs[c] - t121;
    }
    for (int m = 1; m <= 2; ++m) {
        cm = cm * r123;
        const Vec3 sm = 2.0 * evalSensitivity(double(m) * opd, phi * double(m));
        out = out + cm * sm;
    }
    for (double& c : out)
        c = std::max(0.0, c);
    return out;
}

Vec3 fresnelToF0(const Vec3& fresnel, double cosine)
{
    const double y = std::min(0.9999, std::max(0.0, pow5(clamp01(1.0 - cosine))));
    return (fresnel - splat(y)) * (1.0 / (1.0 - y));
}

// ---- Geometry ------------------------------------------------------------------------------

Vec3 reflect(const Vec3& incident, const Vec3& normal) { return incident - 2.0 * dot(incident, normal) * normal; }

Vec3 refractDirection(const ShadingState& state, const SurfacePoint& point, const Vec3& direction)
{
    const Vec3 n = state.shadingNormal(point, nullptr, true).normal;
    const double eta = 1.0 / state.ior(point);
    const double nDotI = dot(n, direction);
    const double k = 1.0 - eta * eta * (1.0 - nDotI * nDotI);
    if (k < 0.0)
        return {0.0, 0.0, 0.0};
    return unit(eta * direction - (eta * nDotI + std::sqrt(k)) * n);
}

double pointSegmentDistance(const Vec3& p, const Vec3& a, const Vec3& b)
{
    const Vec3 ab = b - a;
    const double length2 = std::max(dot(ab, ab), 1e-10);
    const double t = clamp01(dot(p - a, ab) / length2);
    const Vec3 d = p - (a + t * ab);
    return std::sqrt(dot(d, d));
}

Vec3 triangleCornerWorld(const raytrace::RayCaster& caster, std::uint32_t primitive, int corner)
{
    // The caster interpolates in scene-triangle order, mirrored instances included.
    const double w0 = corner == 0 ? 1.0 : 0.0;
    const double w1 = corner == 1 ? 1.0 : 0.0;
    const Eigen::Vector3d p = caster.interpolatedPosition(primitive, w0, w1);
    return {p.x(), p.y(), p.z()};
}

// ---- Shading codes ---------------------------------------------------------------------------

bool shadeWireframe(const ShadingState& state, const SurfacePoint& point, ShadeResult& out)
{
    if (!state.caster)
        return false;
    const Vec3 a = triangleCornerWorld(*state.caster, point.primitive, 0);
    const Vec3 b = triangleCornerWorld(*state.caster, point.primitive, 1);
    const Vec3 c = triangleCornerWorld(*state.caster, point.primitive, 2);
    const Vec3& p = point.position;
    const double d =
        std::min({pointSegmentDistance(p, a, b), pointSegmentDistance(p, b, c), pointSegmentDistance(p, c, a)});
    const double ratio = d / state.camera.lineWidth;
    const double w = std::min(1.0, std::pow(2.0, -2.0 * ratio * ratio));
    if (!(w > 0.001))
        return false;
    const auto& line = state.camera.lineColour;
    out.colour = {line[0], line[1], line[2], w * line[3]};
    out.coverage = 1.0;
    return true;
}

void shadeDiffuse(const ShadingState& state, const SurfacePoint& point, ShadeResult& out)
{
    const Vec3 v = state.camera.eye - point.position;
    const Vec3 n = state.shadingNormal(point, &v, true).normal;
    const RenderLight& light = state.camera.lights[0];
    const Vec3 toLight = lightVector(light, point.position, v);
    const double distance = std::sqrt(dot(toLight, toLight));
    const Vec3 l = unit(toLight);
    const Vec3 radiance = lightRadiance(light, l, distance);
    const Rgba base = state.baseColour(point);
    const Vec3 colour = rgb(base) * radiance * std::max(0.0, dot(n, l)) + rgb(state.emissive(point));
    out.colour = displayEncoded(colour, state.opacity(point));
    out.coverage = 1.0;
}

void shadeDropShadow(const ShadingState& state, const SurfacePoint& point, ShadeResult& out)
{
    out.colour = {0.0, 0.0, 0.0, 0.0};
    out.coverage = 1.0;
    if (!state.caster || state.shadowDirections.empty())
        return;
    const std::uint64_t set = (point.pixelIndex * 33 + point.sampleIndex) % state.shadowDirections.size();
    const Eigen::Vector3d origin(point.position[0], point.position[1] + state.caster->epsilon, point.position[2]);
    int occluded = 0;
    for (const Vec3& d : state.shadowDirections[set]) {
        const raytrace::RayCaster::Hit hit =
            state.caster->intersect(origin, Eigen::Vector3d(d[0], d[1], d[2]), raytrace::kAnyFace, point.primitive,
                                    std::numeric_limits<double>::max());
        occluded += hit.hit ? 1 : 0;
    }
    out.colour[3] = 0.3 * double(occluded) / double(kShadowDirectionsPerSet);
}

void shadePbr(const ShadingState& state, const SurfacePoint& point, ShadeResult& out)
{
    Rgba base = state.baseColour(point);
    out.coverage = 1.0;
    if (state.isUnlit(point)) {
        out.colour = base;
        return;
    }
    base[3] *= state.opacity(point);
    const Rgba emissive = state.emissive(point);
    const PbrInputs in = gatherPbrInputs(state, point, base);
    PbrTerms terms;
    if (state.camera.useEnvironment)
        addEnvironmentLight(state, in, state.occlusion(point), terms);
    addPunctualLights(state, point, in, terms);
    out.coverage = addTransmission(state, point, in, terms);
    const double fc = in.clearcoat > 0.0 ? fresnelSchlick(in.f0d, 1.0, clamp01(dot(in.nc, in.v))) : 0.0;
    const Vec3 colour =
        (1.0 - fc * in.clearcoat) * (rgb(emissive) * emissive[3] + terms.diffuse + terms.specular + terms.sheen) +
        terms.clearcoat * in.clearcoat;
    out.colour = displayEncoded(colour, base[3]);
}

bool shadeByMode(const ShadingState& state, const SurfacePoint& point, int code, ShadeResult& out)
{
    out.coverage = 1.0;
    switch (code) {
    case kShadeWireframe: return shadeWireframe(state, point, out);
    case kShadeFlat: out.colour = state.baseColour(point); return true;
    case kShadeDiffuse: shadeDiffuse(state, point, out); return true;
    case kShadePbr: shadePbr(state, point, out); return true;
    case kShadeNormals: {
        const Vec3 n = normalsInCameraAxes(state, state.shadingNormal(point, nullptr, true).normal);
        out.colour = {n[0], n[1], n[2], 1.0};
        return true;
    }
    case kShadeEmissive: out.colour = displayEncoded(rgb(state.emissive(point)), 1.0); return true;
    case kShadeOpacity: out.colour = grey(state.baseColour(point)[3] * state.opacity(point)); return true;
    case kShadeMetallic: out.colour = grey(state.metallic(point)); return true;
    case kShadeRoughness: out.colour = grey(state.roughness(point)); return true;
    case kShadeClearcoat: out.colour = grey(state.clearcoatFactor(point)); return true;
    case kShadeClearcoatRoughness: out.colour = grey(state.clearcoatRoughness(point)); return true;
    case kShadeSpecular: out.colour = grey(state.specularFactor(point)); return true;
    case kShadeSpecularColour: out.colour = displayEncoded(state.specularColour(point), 1.0); return true;
    case kShadeSheenColour: out.colour = displayEncoded(state.sheenColour(point), 1.0); return true;
    case kShadeSheenRoughness: out.colour = grey(state.sheenRoughness(point)); return true;
    case kShadeOcclusion: out.colour = grey(state.occlusion(point)); return true;
    case kShadeTransmission: {
        bool present = false;
        out.colour = grey(state.transmission(point, present));
        return true;
    }
    case kShadeThickness: out.colour = grey(state.thickness(point)); return true;
    default: out.colour = {0.0, 0.0, 0.0, 1.0}; return true;
    }
}

Rgba environmentColour(const ShadingState& state, const Vec3& direction, double level)
{
    const Rgba c = sampleCubeLevels(state.specularLevels, direction, level, true);
    return displayEncoded(rgb(c) * state.camera.environmentIntensity, 1.0);
}

} // namespace qvn
