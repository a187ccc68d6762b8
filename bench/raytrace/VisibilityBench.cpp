// Triangle visibility on a generated scene of about 200,000 triangles: a subdivided
// spherical shell around a subdivided inner cube, so that the views settle most of the
// shell and the inner body runs the full ray budget. The raw packet rate of the ray-tracing
// library on the same scene (random rays in 16-wide packets over all cores) is the limit
// both phases are compared with.
//
// Run: build/release/bench/raytrace/qvn_raytrace_bench --benchmark_filter=Visibility

#include "bench/support/Smoke.h"
#include "raytrace/EmbreeScenes.h"
#include "raytrace/TriangleVisibility.h"

#include <benchmark/benchmark.h>
#include <embree3/rtcore.h>
#include <omp.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace {

namespace rt = qvn::raytrace;

// Quads per cube-face edge: 6 x 91 x 91 x 2 = 99,372 triangles per body.
std::uint32_t bodySubdivision() { return qvnbench::smokeMode() ? 20 : 91; }
std::uint32_t viewSide() { return qvnbench::smokeMode() ? 128 : 1024; }

// A cube subdivided into n x n quads per face, optionally pushed onto the sphere, scaled.
void appendSubdividedCube(std::uint32_t n, bool spherical, double scale, std::vector<std::uint32_t>& indices,
                          std::vector<double>& positions)
{
    // Face frames: normal axis, sign, then the two in-plane axes (wound outward).
    const std::array<std::array<int, 4>, 6> faces{
        {{0, 1, 1, 2}, {0, -1, 2, 1}, {1, 1, 2, 0}, {1, -1, 0, 2}, {2, 1, 0, 1}, {2, -1, 1, 0}}};
    for (const auto& face : faces) {
        const auto base = std::uint32_t(positions.size() / 3);
        for (std::uint32_t j = 0; j <= n; ++j)
            for (std::uint32_t i = 0; i <= n; ++i) {
                std::array<double, 3> p{};
                p[face[0]] = face[1];
                p[face[2]] = 2.0 * i / n - 1.0;
                p[face[3]] = 2.0 * j / n - 1.0;
                const double length = spherical ? std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]) : 1.0;
                for (double c : p)
                    positions.push_back(c / length * scale);
            }
        for (std::uint32_t j = 0; j < n; ++j)
            for (std::uint32_t i = 0; i < n; ++i) {
                const std::uint32_t a = base + j * (n + 1) + i, b = a + 1, c = a + n + 2, d = a + n + 1;
                for (std::uint32_t v : {a, b, c, a, c, d})
                    indices.push_back(v);
            }
    }
}

struct ShellScene {
    std::vector<std::uint32_t> indices;
    std::vector<double> positions;
    std::uint32_t handle = 0;

    ShellScene()
    {
        appendSubdividedCube(bodySubdivision(), true, 1.0, indices, positions);
        appendSubdividedCube(bodySubdivision(), false, 0.5, indices, positions);
        handle = rt::createEmbreeScene();
        rt::buildEmbreeSceneFromArrays(indices, positions, handle);
    }
    std::size_t triangles() const { return indices.size() / 3; }
};

const ShellScene& shellScene()
{
    static const ShellScene scene;
    return scene;
}

void reportVisibility(benchmark::State& state, const qvn::VisibilityStats& total, std::int64_t runs,
                      std::size_t triangles)
{
    const double seconds = total.viewSeconds + total.raySeconds;
    state.counters["seconds"] = seconds / double(runs);
    state.counters["triangles_per_s"] = double(triangles) * double(runs) / seconds;
    state.counters["view_s"] = total.viewSeconds / double(runs);
    state.counters["ray_s"] = total.raySeconds / double(runs);
    if (total.viewSeconds > 0.0 && total.viewRays > 0)
        state.counters["view_rays_per_s"] = double(total.viewRays) / total.viewSeconds;
    if (total.raySeconds > 0.0)
        state.counters["occlusion_rays_per_s"] = double(total.occlusionRays) / total.raySeconds;
    state.counters["tested_triangles"] = double(total.testedTriangles) / double(runs);
    state.counters["triangles"] = double(triangles);
    state.counters["cores"] = double(omp_get_max_threads());
}

void runVisibility(benchmark::State& state, bool useViews)
{
    const ShellScene& scene = shellScene();
    qvn::VisibilityParams params;
    params.azimuthSteps = 8;
    params.elevationSteps = 3;
    params.imageWidth = params.imageHeight = viewSide();
    params.useViews = useViews;
    qvn::VisibilityStats total;
    std::int64_t runs = 0;
    std::uint64_t visible = 0;
    for (auto _ : state) {
        qvn::UIntVector visibility;
        qvn::VisibilityStats stats;
        qvn::measureTriangleVisibility(scene.handle, params, visibility, nullptr, stats);
        total.viewSeconds += stats.viewSeconds;
        total.raySeconds += stats.raySeconds;
        total.viewRays += stats.viewRays;
        total.occlusionRays += stats.occlusionRays;
        total.testedTriangles += stats.testedTriangles;
        visible = 0;
        for (std::uint32_t v : visibility.vector())
            visible += v != 0;
        ++runs;
    }
    reportVisibility(state, total, runs, scene.triangles());
    state.counters["visible"] = double(visible);
}

void BM_VisibilityWithViews(benchmark::State& state) { runVisibility(state, true); }
void BM_VisibilityRaysOnly(benchmark::State& state) { runVisibility(state, false); }

// Random rays from inside the scene box in random directions, 16 to a packet, over all
// cores: what the library itself delivers on this scene. The packets are made before the
// clock starts, so that only tracing is timed.
std::vector<RTCRayHit16> randomPackets(std::size_t count)
{
    std::vector<RTCRayHit16> packets(count);
    std::mt19937 random(1234u);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    for (RTCRayHit16& packet : packets)
        for (int lane = 0; lane < 16; ++lane) {
            float d[3] = {unit(random), unit(random), unit(random)};
            const float length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]) + 1e-6f;
            packet.ray.org_x[lane] = 1.2f * unit(random);
            packet.ray.org_y[lane] = 1.2f * unit(random);
            packet.ray.org_z[lane] = 1.2f * unit(random);
            packet.ray.dir_x[lane] = d[0] / length;
            packet.ray.dir_y[lane] = d[1] / length;
            packet.ray.dir_z[lane] = d[2] / length;
            packet.ray.tnear[lane] = 0.0f;
            packet.ray.tfar[lane] = std::numeric_limits<float>::infinity();
            packet.ray.time[lane] = 0.0f;
            packet.ray.mask[lane] = 0xFFFFFFFFu;
            packet.ray.id[lane] = 0;
            packet.ray.flags[lane] = 0;
            packet.hit.geomID[lane] = RTC_INVALID_GEOMETRY_ID;
            packet.hit.primID[lane] = RTC_INVALID_GEOMETRY_ID;
            packet.hit.instID[0][lane] = RTC_INVALID_GEOMETRY_ID;
        }
    return packets;
}

void BM_VisibilityRawPacketRate(benchmark::State& state)
{
    const ShellScene& scene = shellScene();
    const auto record = rt::committedEmbreeScene(scene.handle);
    const std::vector<RTCRayHit16> packets = randomPackets(qvnbench::smokeMode() ? 1024 : 16384);
    // Each packet is traced this many times per iteration (from a fresh copy).
    const std::int64_t rounds = qvnbench::smokeMode() ? 1 : 32;
    const auto total = std::int64_t(packets.size()) * rounds;
    std::uint64_t rays = 0;
    double seconds = 0.0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        std::uint64_t hits = 0;
#pragma omp parallel for schedule(dynamic, 64) reduction(+ : hits)
        for (std::int64_t p = 0; p < total; ++p) {
            alignas(64) int valid[16];
            for (int& lane : valid)
                lane = -1;
            RTCRayHit16 packet = packets[std::size_t(p) % packets.size()];
            RTCIntersectContext context;
            rtcInitIntersectContext(&context);
            rtcIntersect16(valid, record->scene, &context, &packet);
            for (int lane = 0; lane < 16; ++lane)
                hits += packet.hit.geomID[lane] != RTC_INVALID_GEOMETRY_ID;
        }
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        rays += std::uint64_t(total) * 16;
        benchmark::DoNotOptimize(hits);
    }
    state.counters["rays_per_s"] = double(rays) / seconds;
    state.counters["triangles"] = double(scene.triangles());
    state.counters["cores"] = double(omp_get_max_threads());
}

} // namespace

BENCHMARK(BM_VisibilityWithViews)->Unit(benchmark::kMillisecond)->Iterations(qvnbench::iterations(3));
BENCHMARK(BM_VisibilityRaysOnly)->Unit(benchmark::kMillisecond)->Iterations(qvnbench::iterations(3));
BENCHMARK(BM_VisibilityRawPacketRate)->Unit(benchmark::kMillisecond)->Iterations(qvnbench::iterations(5));
