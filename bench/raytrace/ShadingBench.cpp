// Shading cost against ray cost: shadePbr on hit points of a generated sphere (textured
// material, four lights, the built-in environment) and the raw ray rate of a caster over
// the same sphere, both as OpenMP loops over all cores. The shading should cost no more
// than the ray that found its hit.

#include "bench/support/CheckerImage.h"
#include "bench/support/Smoke.h"
#include "image/GammaTable.h"
#include "raytrace/RayCastServices.h"
#include "raytrace/render/ShadingModel.h"

#include <benchmark/benchmark.h>

#include <omp.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

namespace {

namespace rt = qvn::raytrace;

// Compares the time to shade a point with the time to cast a ray, using one static scene for both.
// ShadingScene builds a sphere, a caster over it, a material table and the shading state, then
// casts rays to collect the surface points that are shaded later. The shading loop cycles through
// those points and the ray loop through a prepared set of rays. Both make callCount() calls per
// iteration, so their items per second can be compared directly.
constexpr double kPi = std::numbers::pi;

// A UV sphere of radius 1 with normals and one UV set; rings x segments quads.
struct Sphere {
    // Serves positions, normals and UVs alike, since the constructor appends one of each per
    // vertex.
    qvn::UIntVector indices;
    qvn::DoubleVector positions;
    qvn::DoubleVector normals;
    qvn::DoubleVector uvs;
    qvnx::RecordVector352 views;
    qvnx::RecordVector136 instances;

    // The view stores the addresses of this object's own arrays. A copied or moved Sphere would
    // carry a view that still points into the old object, so it has to be built in place.
    explicit Sphere(std::uint32_t rings)
    {
        const std::uint32_t segments = 2 * rings;
        for (std::uint32_t r = 0; r <= rings; ++r)
            for (std::uint32_t s = 0; s <= segments; ++s) {
                // The loops include both ends, so the column at s = segments repeats the positions
                // of s = 0 with u = 1 instead of 0. Without that extra column the last quads would
                // run their texture backwards from almost 1 to 0.
                const double theta = kPi * r / rings, phi = 2.0 * kPi * s / segments;
                // On a unit sphere centred at the origin the position is also the unit normal, so
                // the same three values go into both arrays.
                const double p[3] = {std::sin(theta) * std::cos(phi), std::cos(theta), std::sin(theta) * std::sin(phi)};
                for (double v : p) {
                    positions.pushBack(v);
                    normals.pushBack(v);
                }
                uvs.pushBack(double(s) / segments);
                uvs.pushBack(double(r) / rings);
            }
        for (std::uint32_t r = 0; r < rings; ++r)
            for (std::uint32_t s = 0; s < segments; ++s) {
                // A row holds segments + 1 vertices. With 300 segments, r = 1 and s = 0 give a =
                // 301, b = 302, c = 603 and d = 602; the quad is split along a-c.
                const std::uint32_t a = r * (segments + 1) + s, b = a + 1, c = a + segments + 2, d = a + segments + 1;
                for (std::uint32_t i : {a, c, b, a, d, c})
                    indices.pushBack(i);
            }
        qvnx::MeshAttributeView view;
        view.positionIndices = &indices;
        view.positions = &positions;
        view.normalIndices = &indices;
        view.normals = &normals;
        view.uvSets[0] = {&indices, &uvs};
        view.materialIndex = 0;
        views.pushBack(view);
        qvnx::MeshPlacement placement;
        placement.meshIndex = 0;
        placement.world = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        instances.pushBack(placement);
    }
};

qvnmat::Image checkerTexture(std::size_t n)
{
    qvnmat::Image image = qvnbench::checkerImage(n);
    image.wrapS = image.wrapT = 0;
    return image;
}

// The sphere's caster, material table, shading state and a set of hit points.
struct ShadingScene {
    // Declared first and so destroyed last, after the caster that is built from views pointing
    // into its arrays.
    Sphere sphere;
    rt::RayCaster caster;
    qvnx::RenderMaterialTable materials;
    qvn::ShadingState state;
    std::vector<qvn::SurfacePoint> points;

    // 150 rings make 300 segments and 150 * 300 * 2 = 90,000 triangles; the 50 rings of smoke mode
    // make 10,000.
    ShadingScene() : sphere(qvnbench::smokeMode() ? 50 : 150)
    {
        rt::installRayCastServices();
        qvnx::image::buildGammaDecodeTable();
        rt::buildBakeCaster(caster, sphere.views, sphere.instances);
        qvnx::RenderSlotEntry base;
        base.image = checkerTexture(256);
        base.value = qvnmat::MaterialValue(1, 1, 1, -1);
        materials.slotEntries[qvn::kChannelBaseColour].pushBack(base);
        qvnx::RenderSlotEntry roughness;
        roughness.image = checkerTexture(256);
        roughness.value = qvnmat::MaterialValue(0.7, 0, 0, 1);
        materials.slotEntries[qvn::kChannelRoughness].pushBack(roughness);
        qvnx::RenderSlotEntry metallic;
        // No image is set here, so this channel has only its value, unlike the two textured ones
        // above.
        metallic.value = qvnmat::MaterialValue(0.3, 0, 0, 1);
        materials.slotEntries[qvn::kChannelMetallic].pushBack(metallic);
        // Each list used here receives exactly one entry, at index 0, to match the materialIndex
        // of the sphere's view.
        materials.doubleSided.pushBack({});

        qvn::RenderCamera camera;
        camera.eye = {0, 0, 5};
        camera.viewDirection = {0, 0, -1};
        camera.lights[0].type = 1;
        camera.lights[0].direction = {-0.3, -0.5, -0.8};
        camera.lights[1].type = 2;
        camera.lights[1].position = {2, 2, 3};
        camera.lights[1].intensity = 10;
        camera.lights[2].type = 3;
        camera.lights[2].position = {-2, 1, 3};
        camera.lights[2].direction = {0.5, -0.25, -0.75};
        camera.lights[2].intensity = 10;
        camera.lights[3].type = 2;
        camera.lights[3].position = {0, -3, 2};
        camera.lights[3].range = 10;
        // Needs the finished caster, material table and camera, so it follows all of their set-up.
        qvn::setupShadingState(state, caster, materials, camera);

        std::mt19937 twister(11u);
        // The square reaches past the sphere's outline: an origin at (0.9, 0.9) is 1.27 from the
        // axis and misses. Such rays are dropped, and the loop goes on until 4096 hits are stored.
        std::uniform_real_distribution<double> offset(-0.9, 0.9);
        while (points.size() < 4096) {
            const Eigen::Vector3d origin(offset(twister), offset(twister), 5.0);
            const rt::RayCaster::Hit hit = caster.intersect(origin, Eigen::Vector3d(0, 0, -1), rt::kFrontFaces,
                                                            rt::kInvalidIndex, std::numeric_limits<double>::max());
            if (!hit.hit)
                continue;
            qvn::SurfacePoint point;
            point.primitive = hit.primitive;
            point.materialIndex = caster.materialIdOf(hit.primitive);
            point.barycentric = hit.weights;
            point.position = {hit.position.x(), hit.position.y(), hit.position.z()};
            const double u = std::atan2(point.position[2], point.position[0]) / (2.0 * kPi) + 0.5;
            // Rounding can put a hit's y slightly outside -1 to 1, where acos returns NaN, hence
            // the clamp. The second coordinate is the polar angle over pi, as in the mesh: y = 0
            // gives 0.5, the value on ring 75 of 150.
            point.uv[0] = {u, std::acos(std::clamp(point.position[1], -1.0, 1.0)) / kPi};
            point.uvMask = 1;
            points.push_back(point);
        }
    }
};

ShadingScene& scene()
{
    // Built on the first call, which both benchmarks make before their timing loops, so the set-up
    // is not measured.
    static ShadingScene s;
    return s;
}

std::int64_t callCount() { return qvnbench::smokeMode() ? 20000 : 10000000; }

void BM_ShadePbr(benchmark::State& state)
{
    ShadingScene& s = scene();
    const std::int64_t n = callCount();
    for (auto _ : state) {
        // The reduction gives each thread a private sum and adds them at the end. Passing the
        // total to DoNotOptimize keeps the shading results in use, so the calls can't be dropped
        // as dead code.
        double sum = 0.0;
#pragma omp parallel for schedule(static) reduction(+ : sum)
        for (std::int64_t i = 0; i < n; ++i) {
            // Declared inside the loop so that each call writes to its own result; the shading
            // state and the points are shared by all threads.
            qvn::ShadeResult out;
            // The remainder wraps the call number round the 4096 points, so 10,000,000 calls pass
            // over them about 2,441 times.
            qvn::shadePbr(s.state, s.points[std::size_t(i) % s.points.size()], out);
            sum += out.colour[0];
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * n);
    state.counters["cores"] = double(omp_get_max_threads());
}
BENCHMARK(BM_ShadePbr)->Unit(benchmark::kMillisecond)->Iterations(qvnbench::iterations(3))->UseRealTime();

void BM_SphereRayRate(benchmark::State& state)
{
    ShadingScene& s = scene();
    const std::int64_t n = callCount();
    // Rays from random points around the sphere towards random points near its centre.
    std::vector<Eigen::Vector3d> origins(4096), directions(4096);
    std::mt19937 twister(5u);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    for (std::size_t i = 0; i < origins.size(); ++i) {
        Eigen::Vector3d o(unit(twister), unit(twister), unit(twister));
        // Scaling the unit vector by 3 puts each origin well outside the sphere of radius 1.
        origins[i] = 3.0 * o.normalized();
        // Targets fill a cube whose corners are 0.87 from the centre, inside the sphere, so every
        // ray has to cross its surface.
        const Eigen::Vector3d target(0.5 * unit(twister), 0.5 * unit(twister), 0.5 * unit(twister));
        directions[i] = (target - origins[i]).normalized();
    }
    for (auto _ : state) {
        std::int64_t hits = 0;
#pragma omp parallel for schedule(static) reduction(+ : hits)
        for (std::int64_t i = 0; i < n; ++i) {
            // Rays are reused in the same way as the shading points, which keeps random number
            // generation out of the measured loop.
            const std::size_t k = std::size_t(i) % origins.size();
            hits += s.caster
                        .intersect(origins[k], directions[k], rt::kFrontFaces, rt::kInvalidIndex,
                                   std::numeric_limits<double>::max())
                        .hit;
        }
        benchmark::DoNotOptimize(hits);
    }
    state.SetItemsProcessed(state.iterations() * n);
    state.counters["cores"] = double(omp_get_max_threads());
}
BENCHMARK(BM_SphereRayRate)->Unit(benchmark::kMillisecond)->Iterations(qvnbench::iterations(3))->UseRealTime();

} // namespace
