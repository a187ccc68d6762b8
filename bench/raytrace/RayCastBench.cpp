// Scene build, closest-point queries and ray casts on a generated height-field surface of
// about 1,000,000 triangles. Queries and casts run as OpenMP loops over all cores, as the
// deviation measures, the bakers and the renderer run them.

#include "raytrace/EmbreeScenes.h"
#include "raytrace/PointQueries.h"
#include "raytrace/RayCaster.h"

#include <benchmark/benchmark.h>

#include <omp.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace {

namespace rt = qvn::raytrace;

// Each benchmark takes its geometry from one static Surface, filled on first use, and finishes its
// set-up before its timing loop starts. Scene builds and closest-point queries go through an
// Embree scene handle, while the ray casts use a RayCaster built from a view and one placement of
// the same arrays. The build benchmark works on a handle of its own, so it leaves alone the one
// that builtScene keeps for the queries. Random inputs come from fixed seeds, so repeated runs of
// one build get the same work.
constexpr std::uint32_t kGrid = 708; // 708 x 708 quads, 1,002,528 triangles
constexpr std::size_t kQueries = 1000000;

// A wavy surface over [0, 1]^2.
struct Surface {
    // Three vertex numbers per triangle; vertex i has its x, y and z at positions[3 * i] onwards.
    qvn::UIntVector indices;
    qvn::DoubleVector positions;
    double diagonal = 0.0;

    Surface()
    {
        // 708 quads need 709 vertices in a row, so the last one lands exactly on 1.
        const std::uint32_t n = kGrid + 1;
        for (std::uint32_t y = 0; y < n; ++y)
            for (std::uint32_t x = 0; x < n; ++x) {
                const double u = double(x) / kGrid, v = double(y) / kGrid;
                positions.pushBack(u);
                positions.pushBack(v);
                positions.pushBack(0.05 * std::sin(12.0 * u) * std::cos(9.0 * v));
            }
        for (std::uint32_t y = 0; y < kGrid; ++y)
            for (std::uint32_t x = 0; x < kGrid; ++x) {
                // Corners run a, b, c, d around the quad, which is split along a-c. For x = 2, y =
                // 1 and n = 709 they are 711, 712, 1421 and 1420.
                const std::uint32_t a = y * n + x, b = a + 1, c = a + n + 1, d = a + n;
                for (std::uint32_t i : {a, b, c, a, c, d})
                    indices.pushBack(i);
            }
        // Diagonal of the bounding box: 1 by 1 in the plane, and 0.1 high because the wave spans
        // -0.05 to 0.05.
        diagonal = std::sqrt(2.0 + 0.1 * 0.1);
    }
};

const Surface& surface()
{
    static const Surface s;
    return s;
}

std::uint32_t builtScene()
{
    // The lambda runs on the first call only; later calls return the same handle without building
    // again.
    static const std::uint32_t handle = [] {
        const std::uint32_t h = rt::createEmbreeScene();
        rt::buildEmbreeSceneFromArrays(surface().indices.vector(), surface().positions.vector(), h);
        return h;
    }();
    return handle;
}

void BM_BuildScene(benchmark::State& state)
{
    const Surface& s = surface();
    const std::uint32_t handle = rt::createEmbreeScene();
    for (auto _ : state) {
        rt::buildEmbreeSceneFromArrays(s.indices.vector(), s.positions.vector(), handle);
        benchmark::DoNotOptimize(rt::embreeSceneRecord(handle)->committed);
    }
    rt::releaseEmbreeScene(handle);
    state.counters["triangles"] = double(s.indices.size() / 3);
    state.counters["cores"] = double(omp_get_max_threads());
}

// Points jittered around the surface by up to half the search radius.
void BM_ClosestPoints(benchmark::State& state)
{
    const Surface& s = surface();
    const std::uint32_t handle = builtScene();
    // One percent of the diagonal, about 0.0142, so the jitter is at most about 0.0071 either way.
    // Each point is moved only vertically, which keeps a surface point within the search radius.
    const double radius = 0.01 * s.diagonal;
    std::mt19937 random(5u);
    std::uniform_real_distribution<double> unit(0.0, 1.0), jitter(-0.5 * radius, 0.5 * radius);
    qvn::DoubleVector points;
    for (std::size_t i = 0; i < kQueries; ++i) {
        const double u = unit(random), v = unit(random);
        points.pushBack(u);
        points.pushBack(v);
        points.pushBack(0.05 * std::sin(12.0 * u) * std::cos(9.0 * v) + jitter(random));
    }
    qvn::DistanceSummary summary;
    for (auto _ : state) {
        rt::queryClosestPoints(points, handle, radius, summary);
        benchmark::DoNotOptimize(summary.mean);
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()) * std::int64_t(kQueries));
    state.counters["cores"] = double(omp_get_max_threads());
}

// Rays straight down from above the surface, with the front-face filter or no filter.
void BM_Intersect(benchmark::State& state)
{
    const int filterKind = int(state.range(0));
    // Static, so the runs for both filter kinds cast against the same caster and only the first
    // pays for the build.
    static const auto caster = [] {
        qvnx::RecordVector352 views;
        qvnx::MeshAttributeView view;
        view.positionIndices = &surface().indices;
        view.positions = &surface().positions;
        views.pushBack(view);
        qvnx::RecordVector136 instances;
        qvnx::MeshPlacement placement;
        placement.meshIndex = 0;
        // The identity matrix reads the same by rows and by columns, and leaves the surface where
        // it was generated.
        placement.world = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        instances.pushBack(placement);
        auto c = std::make_shared<rt::RayCaster>();
        rt::buildBakeCaster(*c, views, instances);
        return c;
    }();
    std::mt19937 random(9u);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<Eigen::Vector3d> origins(kQueries);
    for (auto& o : origins)
        o = Eigen::Vector3d(unit(random), unit(random), 1.0);
    const Eigen::Vector3d down(0.0, 0.0, -1.0);
    std::int64_t hits = 0;
    for (auto _ : state) {
        // Reset in each iteration so that the counter reports the hits of one pass, not a sum that
        // grows with the iteration count.
        hits = 0;
#pragma omp parallel for schedule(dynamic, 64) reduction(+ : hits)
        for (std::int64_t i = 0; i < std::int64_t(kQueries); ++i)
            hits += caster
                        ->intersect(origins[std::size_t(i)], down, filterKind, rt::kInvalidIndex,
                                    std::numeric_limits<double>::max())
                        .hit;
        benchmark::DoNotOptimize(hits);
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()) * std::int64_t(kQueries));
    state.counters["hits"] = double(hits);
    state.counters["cores"] = double(omp_get_max_threads());
}

} // namespace

BENCHMARK(BM_BuildScene)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ClosestPoints)->Unit(benchmark::kMillisecond)->UseRealTime();
// Each Arg makes a separate run, and its value arrives in BM_Intersect as state.range(0).
BENCHMARK(BM_Intersect)->Arg(rt::kFrontFaces)->Arg(rt::kNoFilter)->Unit(benchmark::kMillisecond)->UseRealTime();
