#include "tests/visual/support/VisualAssets.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <numbers>
#include <string>

namespace qvnvisual {

namespace {

using Vec = std::array<float, 3>;
constexpr double kPi = std::numbers::pi;

Vec normalised(Vec v)
{
    const float length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (length <= 0.0f)
        return {0.0f, 1.0f, 0.0f};
    return {v[0] / length, v[1] / length, v[2] / length};
}

Vec cross(const Vec& a, const Vec& b)
{
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

std::uint8_t byte(double value) { return std::uint8_t(std::clamp(value, 0.0, 1.0) * 255.0 + 0.5); }

void setPixel(RgbaImage& image, int x, int y, double r, double g, double b)
{
    std::uint8_t* p = image.at(x, y);
    p[0] = byte(r);
    p[1] = byte(g);
    p[2] = byte(b);
    p[3] = 255;
}

// A repeatable hash noise in [0, 1).
double hashNoise(std::uint32_t x, std::uint32_t y, std::uint32_t seed)
{
    std::uint32_t h = x * 374761393u + y * 668265263u + seed * 2246822519u;
    h = (h ^ (h >> 13)) * 1274126177u;
    h ^= h >> 16;
    return double(h & 0xffffffu) / double(0x1000000u);
}

// A surface over (u, v) in [0, 1]^2, u around, v across: rings x segments quads with a UV seam
// at u = 0. A pole row (v = 0 for the bottom pole, v = 1 for the top one) keeps one triangle
// per quad and its normals point away from `centre`; elsewhere normals come from the
// surface's partial derivatives. Without a pole, the row v = 0 or v = 1 is an open border.
// `material` picks the primitive of each quad from its centre's (u, v).
enum class Poles { kNone, kBoth, kTop };
using SurfaceFunction = std::function<Vec(double u, double v)>;
void addClosedSurface(SceneMesh& mesh, int rings, int segments, const SurfaceFunction& surface, Poles poles,
                      const Vec& centre, const std::function<int(double u, double v)>& material)
{
    const bool bottomPole = poles == Poles::kBoth, topPole = poles != Poles::kNone;
    const std::uint32_t first = mesh.vertexCount();
    const double h = 1e-4;
    for (int j = 0; j <= rings; ++j)
        for (int i = 0; i <= segments; ++i) {
            const double u = double(i) / segments, v = double(j) / rings;
            const Vec p = surface(u, v);
            const Vec pu = surface(u + h, v), pv = surface(u, std::min(v + h, 1.0));
            const Vec qv = surface(u, std::max(v - h, 0.0));
            const Vec du{pu[0] - p[0], pu[1] - p[1], pu[2] - p[2]};
            const Vec dv{pv[0] - qv[0], pv[1] - qv[1], pv[2] - qv[2]};
            Vec n = cross(du, dv);
            const float length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
            if (length < 1e-9f || (bottomPole && j == 0) || (topPole && j == rings))
                n = {p[0] - centre[0], p[1] - centre[1], p[2] - centre[2]};
            mesh.addVertex(p, normalised(n), {float(u), float(v)});
        }
    const auto index = [&](int i, int j) { return first + std::uint32_t(j * (segments + 1) + i); };
    for (int j = 0; j < rings; ++j)
        for (int i = 0; i < segments; ++i) {
            const int target = material((i + 0.5) / segments, (j + 0.5) / rings);
            std::vector<std::uint32_t>& out = mesh.primitives[std::size_t(target)].indices;
            const std::uint32_t a = index(i, j), b = index(i + 1, j), c = index(i + 1, j + 1), d = index(i, j + 1);
            // Next to a pole two corners of the quad are the pole: one triangle is left.
            if (!topPole || j != rings - 1)
                out.insert(out.end(), {a, c, d});
            if (!bottomPole || j != 0)
                out.insert(out.end(), {a, b, c});
        }
}

// An axis-aligned box from low to high corner into the primitive: six faces of four corners
// each, a whole UV square per face.
void addBox(SceneMesh& mesh, const Vec& low, const Vec& high, int primitive)
{
    // Outward normal n, in-face axes t1 and t2.
    const Vec axes[6][3] = {{{1, 0, 0}, {0, 0, -1}, {0, 1, 0}}, {{-1, 0, 0}, {0, 0, 1}, {0, 1, 0}},
                            {{0, 1, 0}, {1, 0, 0}, {0, 0, -1}}, {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}},
                            {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}},  {{0, 0, -1}, {-1, 0, 0}, {0, 1, 0}}};
    std::vector<std::uint32_t>& indices = mesh.primitives[std::size_t(primitive)].indices;
    for (const auto& face : axes) {
        const Vec &n = face[0], &t1 = face[1], &t2 = face[2];
        std::uint32_t corners[4];
        for (int q = 0; q < 4; ++q) {
            const float su = (q == 1 || q == 2) ? 1.0f : -1.0f, sv = (q >= 2) ? 1.0f : -1.0f;
            Vec p{};
            for (std::size_t c = 0; c < 3; ++c)
                p[c] = low[c] + (n[c] + su * t1[c] + sv * t2[c] + 1.0f) * 0.5f * (high[c] - low[c]);
            corners[q] = mesh.addVertex(p, n, {(su + 1.0f) / 2.0f, (sv + 1.0f) / 2.0f});
        }
        indices.insert(indices.end(), {corners[0], corners[1], corners[2], corners[0], corners[2], corners[3]});
    }
}

double signedPower(double value, double exponent)
{
    return value < 0.0 ? -std::pow(-value, exponent) : std::pow(value, exponent);
}

// Image texel (x, y) of a side x side image lies at u = (x + 0.5) / side, v = (y + 0.5) / side:
// glTF's v runs down the image.

RgbaImage logoImage(int side)
{
    RgbaImage image(side, side);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            const double u = (x + 0.5) / side, v = (y + 0.5) / side;
            // Pale silver where no emblem is; an emblem on each side of the body.
            double r = 0.75, g = 0.75, b = 0.78;
            for (double centre : {0.25, 0.75}) {
                const double du = (u - centre) / 0.06, dv = (v - 0.5) / 0.11;
                const double d = std::sqrt(du * du + dv * dv);
                if (d < 1.0) {
                    r = 0.05, g = 0.15, b = 0.7;
                    if (d > 0.75)
                        r = 1.0, g = 0.85, b = 0.1;
                    else if (std::abs(dv) < 0.18)
                        r = g = b = 1.0;
                }
            }
            setPixel(image, x, y, r, g, b);
        }
    return image;
}

// Tread blocks round the tyre and a light rim on its outer face: a pattern that shows when a
// wheel is baked with another wheel's rotation.
RgbaImage tyreImage(int side)
{
    RgbaImage image(side, side);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            const double u = (x + 0.5) / side, v = (y + 0.5) / side;
            const bool block = std::fmod(u * 10.0, 1.0) < 0.5;
            if (v > 0.15 && v < 0.35)
                setPixel(image, x, y, 0.8, 0.8, 0.75);
            else if (std::fmod(u * 3.0, 1.0) < 0.08)
                setPixel(image, x, y, 0.9, 0.75, 0.1);
            else
                setPixel(image, x, y, block ? 0.12 : 0.03, block ? 0.12 : 0.03, block ? 0.12 : 0.03);
        }
    return image;
}

} // namespace

VisualScene makeVehicle(int detail, int logoSide)
{
    VisualScene scene;
    scene.images = {logoImage(logoSide), tyreImage(logoSide)};
    SceneMaterial paint{"paint", {0.7, 0.06, 0.04, 1.0}, 0.4, 0.35};
    SceneMaterial glass{"glass", {0.05, 0.08, 0.12, 1.0}, 0.0, 0.08};
    SceneMaterial logo{"logo", {1.0, 1.0, 1.0, 1.0}, 0.0, 0.5};
    logo.baseColorImage = 0;
    SceneMaterial tyre{"tyre", {1.0, 1.0, 1.0, 1.0}, 0.0, 0.9};
    tyre.baseColorImage = 1;
    scene.materials = {paint, glass, logo, tyre};

    const double wheelRadius = 0.38;
    SceneMesh body;
    body.name = "body";
    body.primitives = {{{}, 0}, {{}, 1}, {{}, 2}};
    const double a = 0.9, b = 0.55, c = 2.0, e = 0.4;
    addClosedSurface(
        body, 2 * detail, 4 * detail,
        [&](double u, double v) {
            const double theta = 2.0 * kPi * u, phi = kPi * (v - 0.5);
            const double ring = signedPower(std::cos(phi), e);
            return Vec{float(a * ring * signedPower(std::sin(theta), e)),
                       float(wheelRadius + b + b * signedPower(std::sin(phi), e)),
                       float(c * ring * signedPower(std::cos(theta), e))};
        },
        Poles::kBoth, {0.0f, float(wheelRadius + b), 0.0f},
        [](double u, double v) {
            if ((std::abs(u - 0.25) < 0.07 || std::abs(u - 0.75) < 0.07) && std::abs(v - 0.5) < 0.13)
                return 2;
            if (v > 0.66 && v < 0.82)
                return 1;
            return 0;
        });
    SceneMesh wheel;
    wheel.name = "tyre";
    wheel.primitives = {{{}, 3}};
    // A torus round the x axis.
    addClosedSurface(
        wheel, detail, 2 * detail,
        [&](double u, double v) {
            const double around = 2.0 * kPi * u, tube = 2.0 * kPi * v;
            const double radius = 0.26 + 0.12 * std::cos(tube);
            return Vec{float(0.12 * std::sin(tube)), float(radius * std::cos(around)),
                       float(radius * std::sin(around))};
        },
        Poles::kNone, {0.0f, 0.0f, 0.0f}, [](double, double) { return 0; });
    scene.meshes = {body, wheel};

    // Each wheel: an axle node at the wheel's place whose rotation the animation drives, and
    // below it the tyre instance, turned round for the left side so that its rim faces out.
    SceneNode root{"vehicle"};
    SceneNode bodyNode{"body", 0};
    scene.nodes = {root, bodyNode};
    scene.nodes[0].children.push_back(1);
    SceneAnimation drive{"drive"};
    const double positions[4][2] = {{0.95, 1.25}, {-0.95, 1.25}, {0.95, -1.25}, {-0.95, -1.25}};
    for (int w = 0; w < 4; ++w) {
        SceneNode axle{"axle" + std::to_string(w)};
        axle.translation = {positions[w][0], wheelRadius, positions[w][1]};
        const double rest = 0.7 + 0.45 * w;
        axle.rotation = axisRotation({1.0, 0.0, 0.0}, rest);
        axle.children = {int(scene.nodes.size()) + 1};
        scene.nodes[0].children.push_back(int(scene.nodes.size()));
        scene.nodes.push_back(axle);
        SceneNode tyreNode{"wheel" + std::to_string(w), 1};
        if (positions[w][0] < 0.0)
            tyreNode.rotation = axisRotation({0.0, 1.0, 0.0}, kPi);
        scene.nodes.push_back(tyreNode);
        SceneChannel spin{int(scene.nodes.size()) - 2, "rotation"};
        for (int k = 0; k <= 4; ++k) {
            spin.times.push_back(0.5f * float(k));
            for (double component : axisRotation({1.0, 0.0, 0.0}, rest + k * kPi / 2.0))
                spin.values.push_back(float(component));
        }
        drive.channels.push_back(spin);
    }
    scene.animations = {drive};
    scene.roots = {0};
    return scene;
}

namespace {

// The shell material's four textures: a striped base colour with a dark visor region, an
// occlusion-roughness-metallic map with creases, a ridged normal map and small emissive
// lights.
std::vector<RgbaImage> pbrShellImages(int textureSide)
{
    const auto inVisor = [](double u, double v) { return v > 0.55 && v < 0.7 && u > 0.3 && u < 0.7; };
    const auto inLight = [](double u, double v) {
        return v > 0.36 && v < 0.42 && std::fmod(u * 16.0, 1.0) > 0.35 && std::fmod(u * 16.0, 1.0) < 0.65;
    };
    RgbaImage colour(textureSide, textureSide), orm(textureSide, textureSide), normal(textureSide, textureSide),
        emissive(textureSide, textureSide);
    for (int y = 0; y < textureSide; ++y)
        for (int x = 0; x < textureSide; ++x) {
            const double u = (x + 0.5) / textureSide, v = (y + 0.5) / textureSide;
            const bool visor = inVisor(u, v);
            const double stripe = std::fmod(u * 6.0 + v * 2.0, 1.0) < 0.5 ? 1.0 : 0.8;
            const double grain = 0.9 + 0.1 * hashNoise(std::uint32_t(x), std::uint32_t(y), 1);
            if (visor)
                setPixel(colour, x, y, 0.06, 0.06, 0.07);
            else
                setPixel(colour, x, y, 0.55 * stripe * grain, 0.6 * stripe * grain, 0.35 * grain);
            const double crease = 0.55 + 0.45 * std::abs(std::sin(3.0 * kPi * v));
            setPixel(orm, x, y, crease, visor ? 0.55 : 0.75, visor ? 1.0 : 0.0);
            const double tilt = 0.35 * std::sin(2.0 * kPi * 12.0 * u);
            const double length = std::sqrt(1.0 + tilt * tilt);
            setPixel(normal, x, y, 0.5 + 0.5 * tilt / length, 0.5, 0.5 + 0.5 / length);
            if (inLight(u, v))
                setPixel(emissive, x, y, 1.0, 0.55, 0.1);
            else
                setPixel(emissive, x, y, 0.0, 0.0, 0.0);
        }
    return {colour, orm, normal, emissive};
}

// A scene of one mesh, without triangles yet, under one material that uses the shell's four
// textures; mesh, material and node all take the name.
VisualScene shellMaterialScene(const std::string& name, int textureSide)
{
    VisualScene scene;
    scene.images = pbrShellImages(textureSide);
    scene.materials = {SceneMaterial{name, {1.0, 1.0, 1.0, 1.0}, 1.0, 1.0, {1.0, 1.0, 1.0}, 0, 1, 2, 3}};
    SceneMesh mesh;
    mesh.name = name;
    mesh.primitives = {{{}, 0}};
    scene.meshes = {mesh};
    scene.nodes = {SceneNode{name, 0}};
    scene.roots = {0};
    return scene;
}

} // namespace

VisualScene makePbrShell(int triangles, int textureSide)
{
    VisualScene scene = shellMaterialScene("shell", textureSide);
    const int n = std::max(4, int(std::sqrt(double(triangles) / 4.0)));
    addClosedSurface(
        scene.meshes[0], n, 2 * n,
        [](double u, double v) {
            const double theta = 2.0 * kPi * u, phi = kPi * (v - 0.5);
            const double r = 1.0 + 0.08 * std::sin(3.0 * theta) * std::cos(2.0 * phi);
            return Vec{float(r * std::cos(phi) * std::sin(theta)), float(1.1 * r * std::sin(phi)),
                       float(r * std::cos(phi) * std::cos(theta))};
        },
        Poles::kBoth, {0.0f, 0.0f, 0.0f}, [](double, double) { return 0; });
    return scene;
}

VisualScene makeHelmetStandIn(int triangles, int textureSide)
{
    VisualScene scene = shellMaterialScene("helmet", textureSide);
    SceneMesh& mesh = scene.meshes[0];
    // Each part's UVs go to its own rectangle of the textures; the visor takes the dark one.
    const auto addPart = [&](double share, double aspect, const SurfaceFunction& surface, Poles poles,
                             std::array<float, 4> uvRectangle) {
        const std::uint32_t first = mesh.vertexCount();
        const int rings = std::max(2, int(std::sqrt(share * double(triangles) / (2.0 * aspect))));
        const int segments = std::max(3, int(aspect * rings));
        addClosedSurface(mesh, rings, segments, surface, poles, {0.0f, 0.0f, 0.0f}, [](double, double) { return 0; });
        for (std::uint32_t i = first; i < mesh.vertexCount(); ++i) {
            float* uv = &mesh.uvs[2 * std::size_t(i)];
            uv[0] = uvRectangle[0] + uv[0] * (uvRectangle[2] - uvRectangle[0]);
            uv[1] = uvRectangle[1] + uv[1] * (uvRectangle[3] - uvRectangle[1]);
        }
    };
    // The dome: open at its rim, with a sharp crest from front to back and a kink at the brow;
    // the part from `from` of the way up to the top.
    const double rim = -0.3 * kPi;
    const auto dome = [rim](double scale, bool inward, double from) {
        return [=](double u, double v) {
            const double theta = 2.0 * kPi * (inward ? 1.0 - u : u);
            const double phi = rim + (0.5 * kPi - rim) * (from + (1.0 - from) * v);
            const double across = std::abs(std::sin(theta) * std::cos(phi));
            const double crest = 0.06 * std::max(0.0, 1.0 - across / 0.12);
            const double brow = 0.04 * std::max(0.0, 0.1 - phi) * std::max(0.0, std::cos(theta));
            const double r = scale * (1.0 + crest + brow);
            return Vec{float(r * std::cos(phi) * std::sin(theta)), float(1.1 * r * std::sin(phi)),
                       float(r * std::cos(phi) * std::cos(theta))};
        };
    };
    addPart(0.34, 2.0, dome(1.0, false, 0.0), Poles::kTop, {0.0f, 0.0f, 0.6f, 0.5f});
    // The lining: the upper part of a second dome a little inside, facing the head, with its
    // own open border 40 % of the way up from the rim; the exterior reaches the gap from below.
    addPart(0.26, 2.0, dome(0.94, true, 0.4), Poles::kTop, {0.6f, 0.0f, 1.0f, 0.5f});
    // The visor: one open sheet in front of the face, folded along its middle.
    addPart(0.14, 2.0,
            [](double u, double v) {
                const double theta = kPi * (0.6 * u - 0.3), phi = kPi * (0.35 * v - 0.2);
                const double r = 1.12 + 0.03 * (0.5 - std::abs(v - 0.5));
                return Vec{float(r * std::cos(phi) * std::sin(theta)), float(1.1 * r * std::sin(phi)),
                           float(r * std::cos(phi) * std::cos(theta))};
            },
            Poles::kNone, {0.3f, 0.55f, 0.7f, 0.7f});
    // A thin collar round the rim, and two hoses from the chin to the back of the neck.
    addPart(0.14, 12.0,
            [rim](double u, double v) {
                const double around = 2.0 * kPi * u, tube = 2.0 * kPi * v;
                const double radius = std::cos(rim) * 1.02 + 0.035 * std::cos(tube);
                return Vec{float(radius * std::sin(around)), float(1.1 * std::sin(rim) + 0.035 * std::sin(tube)),
                           float(radius * std::cos(around))};
            },
            Poles::kNone, {0.0f, 0.75f, 0.5f, 1.0f});
    for (const double side : {-1.0, 1.0})
        addPart(0.06, 6.0,
                [side](double u, double v) {
                    // Along the hose u, round it v; its ends stay open.
                    const double along = kPi * (0.15 + 0.7 * u), tube = 2.0 * kPi * (side > 0.0 ? v : 1.0 - v);
                    const Vec centre{float(side * 0.95 * std::sin(along)), float(-0.75 + 0.25 * std::sin(along)),
                                     float(0.95 * std::cos(along))};
                    return Vec{float(centre[0] + side * 0.03 * std::cos(tube) * std::sin(along)),
                               float(centre[1] + 0.03 * std::sin(tube)),
                               float(centre[2] + 0.03 * std::cos(tube) * std::cos(along))};
                },
                Poles::kNone, {side < 0.0 ? 0.5f : 0.75f, 0.75f, side < 0.0 ? 0.75f : 1.0f, 1.0f});
    return scene;
}

VisualScene makeBoxScene(int boxes)
{
    VisualScene scene;
    const int columns = std::max(1, int(std::ceil(std::sqrt(boxes * 1.25))));
    const int rows = (boxes + columns - 1) / columns;
    const double spacing = 1.2;
    const double width = columns * spacing, depth = rows * spacing;
    // Tiles of 0.3 units, each with its own four corners (its UVs span the tile).
    const int tilesX = std::max(2, int(std::round(width / 0.3))), tilesZ = std::max(2, int(std::round(depth / 0.3)));
    const double tileX = width / tilesX, tileZ = depth / tilesZ;

    const double tileColours[3][3] = {{0.55, 0.5, 0.45}, {0.35, 0.33, 0.3}, {0.6, 0.58, 0.52}};
    for (int t = 0; t < 3; ++t) {
        RgbaImage image(16, 16);
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) {
                const double grout = (x == 0 || y == 0) ? 0.6 : 1.0;
                const double grain = 0.85 + 0.15 * hashNoise(std::uint32_t(x), std::uint32_t(y), std::uint32_t(t + 7));
                setPixel(image, x, y, tileColours[t][0] * grout * grain, tileColours[t][1] * grout * grain,
                         tileColours[t][2] * grout * grain);
            }
        scene.images.push_back(image);
        SceneMaterial material{"tile" + std::to_string(t)};
        material.baseColorImage = t;
        material.roughness = 0.85;
        scene.materials.push_back(material);
    }
    SceneMesh ground;
    ground.name = "ground";
    ground.primitives = {{{}, 0}, {{}, 1}, {{}, 2}};
    for (int j = 0; j < tilesZ; ++j)
        for (int i = 0; i < tilesX; ++i) {
            const float x0 = float(i * tileX - width / 2), x1 = float((i + 1) * tileX - width / 2);
            const float z0 = float(j * tileZ - depth / 2), z1 = float((j + 1) * tileZ - depth / 2);
            const Vec up{0.0f, 1.0f, 0.0f};
            const std::uint32_t a = ground.addVertex({x0, 0.0f, z0}, up, {0.0f, 0.0f});
            const std::uint32_t b = ground.addVertex({x0, 0.0f, z1}, up, {0.0f, 1.0f});
            const std::uint32_t c = ground.addVertex({x1, 0.0f, z1}, up, {1.0f, 1.0f});
            const std::uint32_t d = ground.addVertex({x1, 0.0f, z0}, up, {1.0f, 0.0f});
            ground.primitives[std::size_t((i + 2 * j) % 3)].indices.insert(
                ground.primitives[std::size_t((i + 2 * j) % 3)].indices.end(), {a, b, c, a, c, d});
        }
    scene.meshes.push_back(ground);
    SceneNode root{"scene"};
    scene.nodes.push_back(root);
    scene.nodes.push_back(SceneNode{"ground", 0});
    scene.nodes[0].children.push_back(1);

    for (int k = 0; k < boxes; ++k) {
        const double hue = double(k) / std::max(boxes, 1);
        const double r = 0.5 + 0.45 * std::cos(2 * kPi * hue), g = 0.5 + 0.45 * std::cos(2 * kPi * (hue - 1.0 / 3));
        const double bl = 0.5 + 0.45 * std::cos(2 * kPi * (hue - 2.0 / 3));
        RgbaImage image(16, 16);
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) {
                const double band = ((x / 4 + y / 4) % 2 == 0) ? 1.0 : 0.6;
                setPixel(image, x, y, r * band, g * band, bl * band);
            }
        scene.images.push_back(image);
        SceneMaterial material{"box" + std::to_string(k)};
        material.baseColorImage = int(scene.images.size()) - 1;
        material.roughness = 0.6;
        scene.materials.push_back(material);

        SceneMesh box;
        box.name = "box" + std::to_string(k);
        box.primitives = {{{}, int(scene.materials.size()) - 1}};
        const float s = float(0.2 + 0.12 * hashNoise(std::uint32_t(k), 3, 5));
        const float height = float(0.2 + 0.3 * hashNoise(std::uint32_t(k), 4, 5));
        addBox(box, {-s, 0.0f, -s}, {s, height, s}, 0);
        scene.meshes.push_back(box);
        SceneNode node{box.name, int(scene.meshes.size()) - 1};
        node.translation = {(k % columns + 0.5) * spacing - width / 2, 0.0, (k / columns + 0.5) * spacing - depth / 2};
        node.rotation = axisRotation({0.0, 1.0, 0.0}, 0.4 * k);
        scene.nodes.push_back(node);
        scene.nodes[0].children.push_back(int(scene.nodes.size()) - 1);
    }
    scene.roots = {0};
    return scene;
}

VisualScene makeSkinnedCharacter(int detail)
{
    VisualScene scene;
    const int side = 64;
    RgbaImage clothes(side, side);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            const double v = (y + 0.5) / side;
            const bool check = ((x / 8) + (y / 8)) % 2 == 0;
            if (v < 0.4)
                setPixel(clothes, x, y, 0.15, 0.2, check ? 0.45 : 0.38);
            else if (v < 0.8)
                setPixel(clothes, x, y, check ? 0.8 : 0.7, 0.3, 0.2);
            else
                setPixel(clothes, x, y, 0.85, 0.65, 0.5);
        }
    scene.images = {clothes};
    SceneMaterial material{"clothes"};
    material.baseColorImage = 0;
    material.roughness = 0.7;
    scene.materials = {material};

    const float jointHeights[3] = {0.6f, 1.1f, 1.5f};
    SceneMesh body;
    body.name = "figure";
    body.primitives = {{{}, 0}};
    addClosedSurface(
        body, 2 * detail, 2 * detail,
        [](double u, double v) {
            const double theta = 2.0 * kPi * u, phi = kPi * (v - 0.5);
            // Narrower at the neck, so the head reads as one.
            const double waist = 1.0 - 0.45 * std::exp(-std::pow((v - 0.78) / 0.05, 2.0));
            return Vec{float(0.32 * waist * std::cos(phi) * std::sin(theta)), float(0.95 + 0.95 * std::sin(phi)),
                       float(0.2 * waist * std::cos(phi) * std::cos(theta))};
        },
        Poles::kBoth, {0.0f, 0.95f, 0.0f}, [](double, double) { return 0; });
    for (std::uint32_t i = 0; i < body.vertexCount(); ++i) {
        const float y = body.positions[3 * i + 1];
        // Smooth weights between neighbouring joints by height.
        float w[3] = {0, 0, 0};
        if (y <= jointHeights[0])
            w[0] = 1;
        else if (y >= jointHeights[2])
            w[2] = 1;
        else {
            const int k = y < jointHeights[1] ? 0 : 1;
            const float t = (y - jointHeights[k]) / (jointHeights[k + 1] - jointHeights[k]);
            w[k] = 1 - t;
            w[k + 1] = t;
        }
        body.joints.insert(body.joints.end(), {0, 1, 2, 0});
        body.weights.insert(body.weights.end(), {w[0], w[1], w[2], 0.0f});
    }
    scene.meshes = {body};

    SceneNode root{"character"};
    root.children = {1, 2};
    SceneNode figure{"figure", 0, 0};
    SceneNode hips{"hips"};
    hips.translation = {0.0, jointHeights[0], 0.0};
    hips.children = {3};
    SceneNode spine{"spine"};
    spine.translation = {0.0, jointHeights[1] - jointHeights[0], 0.0};
    spine.children = {4};
    SceneNode head{"head"};
    head.translation = {0.0, jointHeights[2] - jointHeights[1], 0.0};
    scene.nodes = {root, figure, hips, spine, head};
    SceneSkin skin;
    skin.joints = {2, 3, 4};
    for (float height : jointHeights) {
        const float matrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, -height, 0, 1};
        skin.inverseBindMatrices.insert(skin.inverseBindMatrices.end(), matrix, matrix + 16);
    }
    scene.skins = {skin};
    SceneAnimation bend{"bend"};
    SceneChannel channel{3, "rotation", {0.0f, 1.0f, 2.0f}, {}};
    for (double angle : {0.0, 0.45, 0.0})
        for (double component : axisRotation({0.0, 0.0, 1.0}, angle))
            channel.values.push_back(float(component));
    bend.channels = {channel};
    scene.animations = {bend};
    scene.roots = {0};
    return scene;
}

VisualScene makeSkinnedStandIn(int detail)
{
    VisualScene scene = makeSkinnedCharacter(detail);
    const int side = 64;
    RgbaImage wood(side, side);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            const double u = (x + 0.5) / side, v = (y + 0.5) / side;
            const double grain = 0.5 + 0.5 * std::sin(40.0 * u + 3.0 * std::sin(6.0 * v));
            setPixel(wood, x, y, 0.45 + 0.15 * grain, 0.28 + 0.1 * grain, 0.12 + 0.05 * grain);
        }
    scene.images.push_back(wood);
    SceneMaterial woodMaterial{"wood"};
    woodMaterial.baseColorImage = int(scene.images.size()) - 1;
    woodMaterial.roughness = 0.8;
    SceneMaterial brass{"brass"};
    brass.baseColor = kStandInPlateColour;
    brass.roughness = 0.4;
    SceneMaterial stone{"stone"};
    stone.baseColor = {0.35, 0.4, 0.45, 1.0};
    stone.roughness = 0.9;
    const int firstMaterial = int(scene.materials.size());
    scene.materials.insert(scene.materials.end(), {woodMaterial, brass, stone});

    // Unskinned parts under the same root as the skinned figure: a wooden stand, the thin brass
    // plate lying on it (placed by a node of its own), and two stone blocks.
    struct Part {
        const char* name;
        Vec low, high;
        int material;
        std::array<double, 3> translation;
        double turn;
    };
    const Part parts[] = {
        {"stand", {-0.25f, 0.0f, -0.25f}, {0.25f, 0.6f, 0.25f}, 0, {0.85, 0.0, 0.0}, 0.0},
        {kStandInPlateName, {-0.15f, 0.0f, -0.08f}, {0.15f, 0.004f, 0.08f}, 1, {0.85, 0.6, 0.05}, 0.3},
        {"block", {-0.15f, 0.0f, -0.15f}, {0.15f, 0.3f, 0.15f}, 2, {-0.8, 0.0, 0.1}, 0.0},
        {"pillar", {-0.1f, 0.0f, -0.1f}, {0.1f, 0.7f, 0.1f}, 2, {-0.75, 0.0, -0.45}, 0.5},
    };
    for (const Part& part : parts) {
        SceneMesh mesh;
        mesh.name = part.name;
        mesh.primitives = {{{}, firstMaterial + part.material}};
        addBox(mesh, part.low, part.high, 0);
        scene.meshes.push_back(mesh);
        SceneNode node{part.name, int(scene.meshes.size()) - 1};
        node.translation = part.translation;
        node.rotation = axisRotation({0.0, 1.0, 0.0}, part.turn);
        scene.nodes.push_back(node);
        scene.nodes[0].children.push_back(int(scene.nodes.size()) - 1);
    }
    return scene;
}

VisualScene makeScanSurface(int side, int textureSide)
{
    VisualScene scene;
    RgbaImage photo(textureSide, textureSide);
    for (int y = 0; y < textureSide; ++y)
        for (int x = 0; x < textureSide; ++x) {
            const double u = (x + 0.5) / textureSide, v = (y + 0.5) / textureSide;
            const double large = 0.5 + 0.25 * std::sin(7.0 * u + 3.0 * std::sin(5.0 * v)) + 0.15 * std::cos(11.0 * v);
            const double fine = hashNoise(std::uint32_t(x), std::uint32_t(y), 11);
            setPixel(photo, x, y, large * 0.9 + 0.1 * fine, large * 0.75 + 0.1 * fine, large * 0.55 + 0.08 * fine);
        }
    scene.images = {photo};
    SceneMaterial material{"scan"};
    material.baseColorImage = 0;
    material.roughness = 0.9;
    scene.materials = {material};
    SceneMesh mesh;
    mesh.name = "scan";
    mesh.primitives = {{{}, 0}};
    const auto height = [](double u, double v) {
        return 0.12 * std::sin(9.0 * u) * std::cos(7.0 * v) + 0.05 * std::sin(31.0 * u + 17.0 * v) +
               0.015 * std::sin(97.0 * u) * std::sin(89.0 * v);
    };
    const double step = 1.0 / (side - 1);
    for (int j = 0; j < side; ++j)
        for (int i = 0; i < side; ++i) {
            const double u = i * step, v = j * step;
            const double hu = (height(u + step, v) - height(u - step, v)) / (2 * step);
            const double hv = (height(u, v + step) - height(u, v - step)) / (2 * step);
            mesh.addVertex({float(2.0 * u - 1.0), float(height(u, v)), float(1.0 - 2.0 * v)},
                           normalised({float(-hu / 2.0), 1.0f, float(hv / 2.0)}), {float(u), float(v)});
        }
    std::vector<std::uint32_t>& indices = mesh.primitives[0].indices;
    indices.reserve(std::size_t(side - 1) * std::size_t(side - 1) * 6);
    for (int j = 0; j + 1 < side; ++j)
        for (int i = 0; i + 1 < side; ++i) {
            const std::uint32_t a = std::uint32_t(j * side + i), b = a + 1, c = a + std::uint32_t(side), d = c + 1;
            indices.insert(indices.end(), {a, b, d, a, d, c});
        }
    scene.meshes = {mesh};
    scene.nodes = {SceneNode{"scan", 0}};
    scene.roots = {0};
    return scene;
}

} // namespace qvnvisual
