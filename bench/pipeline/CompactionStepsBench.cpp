// Two compaction steps on large generated inputs.
//
// - BM_SkinTransfer carries the weights of a skinned 1,000,000-vertex mesh (a noisy sphere,
//   four influences per vertex) onto a 250,000-vertex mesh near it, with 1 thread and with
//   all cores; BM_RawNearestQuery runs the tree library's own one-nearest query over the
//   same kind of tree (same adaptor, leaf size 10) for the same target points on one
//   thread: the limit the transfer's query rate is compared with (target: at least half).
// - BM_InvisibleTriangles removes the invisible triangles of a generated box-in-box scene of
//   about 200,000 triangles at quality "fast" (128 views of 1024 x 1024), through the
//   step itself; rays_per_s counts the view rays and the occlusion rays it cast. The raw
//   ray rate to compare with is the visibility benchmark's (qvn_raytrace_bench
//   --benchmark_filter=Visibility).
//
// Rerun: build/release/bench/pipeline/qvn_pipeline_bench --benchmark_filter='Skin|Raw|Invisible'
// (QVN_BENCH_SMOKE=1 for the smoke sizes: 20,000 and 5,000 vertices, 2 x 4,800 triangles seen
// in views of 128 x 128).

#include "bench/support/Smoke.h"

#include "asset/Asset.h"
#include "core/Log.h"
#include "core/Metrics.h"
#include "core/ProcessFacts.h"
#include "pipeline/CompactSteps.h"
#include "pipeline/InvisibleTriangles.h"

#include <benchmark/benchmark.h>
#include <nanoflann.hpp>
#include <omp.h>

#include <array>
#include <chrono>
#include <cmath>
#include <memory>
#include <random>
#include <sstream>
#include <vector>

namespace {

std::size_t sourceVertexCount() { return qvnbench::smokeMode() ? 20000 : 1000000; }
std::size_t targetVertexCount() { return qvnbench::smokeMode() ? 5000 : 250000; }

// Points on a unit sphere with radial noise, from a fixed seed.
std::vector<double> noisySpherePoints(std::size_t count, std::uint32_t seed)
{
    std::mt19937 random(seed);
    std::normal_distribution<double> gauss(0.0, 1.0);
    std::uniform_real_distribution<double> noise(0.98, 1.02);
    std::vector<double> points;
    points.reserve(3 * count);
    for (std::size_t i = 0; i < count; ++i) {
        std::array<double, 3> p{gauss(random), gauss(random), gauss(random)};
        const double scale = noise(random) / std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
        for (const double c : p)
            points.push_back(c * scale);
    }
    return points;
}

struct SkinScene {
    qvnx::Asset source;
    qvnx::Asset target;
};

SkinScene& skinScene()
{
    static SkinScene scene = [] {
        SkinScene s;
        auto source = std::make_shared<qvnx::Mesh>();
        source->positions->vector() = noisySpherePoints(sourceVertexCount(), 1);
        std::mt19937 random(2);
        std::uniform_int_distribution<std::uint32_t> joint(0, 63);
        for (std::size_t v = 0; v < sourceVertexCount(); ++v) {
            for (int k = 0; k < 4; ++k)
                source->joints.pushBack(joint(random));
            for (const double w : {0.4, 0.3, 0.2, 0.1})
                source->weights.pushBack(w);
        }
        s.source.meshes.push_back(source);
        s.source.skins.push_back(std::make_shared<qvnx::Skin>());
        auto target = std::make_shared<qvnx::Mesh>();
        target->positions->vector() = noisySpherePoints(targetVertexCount(), 3);
        s.target.meshes.push_back(target);
        return s;
    }();
    return scene;
}

void BM_SkinTransfer(benchmark::State& state)
{
    SkinScene& s = skinScene();
    const int threads = state.range(0) == 0 ? omp_get_num_procs() : int(state.range(0));
    qvn::setThreadCount(threads);
    for (auto _ : state)
        qvnx::ops::transferSkinWeights(s.source, s.target);
    qvn::setThreadCount(omp_get_num_procs());
    state.counters["threads"] = threads;
    state.counters["queries_per_s"] =
        benchmark::Counter(double(targetVertexCount()), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_SkinTransfer)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(qvnbench::iterations(3));

// The positions as the tree library reads them.
struct RawPoints {
    const std::vector<double>* points = nullptr;
    std::size_t kdtree_get_point_count() const { return points->size() / 3; }
    double kdtree_get_pt(std::uint32_t index, std::size_t d) const { return (*points)[3 * std::size_t(index) + d]; }
    template <class Box>
    bool kdtree_get_bbox(Box&) const
    {
        return false;
    }
};
using RawTree =
    nanoflann::KDTreeSingleIndexAdaptor<nanoflann::L2_Simple_Adaptor<double, RawPoints, double, std::uint32_t>,
                                        RawPoints, 3, std::uint32_t>;

void BM_RawNearestQuery(benchmark::State& state)
{
    SkinScene& s = skinScene();
    RawPoints points{&s.source.meshes[0]->positions->vector()};
    const auto buildStart = std::chrono::steady_clock::now();
    RawTree tree(3, points, nanoflann::KDTreeSingleIndexAdaptorParams(10));
    const double buildSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - buildStart).count();
    const std::vector<double>& queries = s.target.meshes[0]->positions->vector();
    std::uint64_t checksum = 0;
    for (auto _ : state) {
        for (std::size_t q = 0; q < queries.size(); q += 3) {
            std::uint32_t index = 0;
            double distance = 0.0;
            tree.knnSearch(&queries[q], 1, &index, &distance);
            checksum += index;
        }
    }
    benchmark::DoNotOptimize(checksum);
    // The tree's build, which the transfer pays once per call on top of its queries.
    state.counters["build_ms"] = 1000.0 * buildSeconds;
    state.counters["queries_per_s"] =
        benchmark::Counter(double(targetVertexCount()), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_RawNearestQuery)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(qvnbench::iterations(3));

// An axis-aligned box of n x n quads per face, wound outward, as one mesh.
std::shared_ptr<qvnx::Mesh> subdividedBox(std::uint32_t n, double half)
{
    auto mesh = std::make_shared<qvnx::Mesh>();
    // Face frames: normal axis, sign, then the two in-plane axes (their cross is the normal).
    const std::array<std::array<int, 4>, 6> faces{
        {{0, 1, 1, 2}, {0, -1, 2, 1}, {1, 1, 2, 0}, {1, -1, 0, 2}, {2, 1, 0, 1}, {2, -1, 1, 0}}};
    for (const auto& face : faces) {
        const auto base = std::uint32_t(mesh->positions->size() / 3);
        for (std::uint32_t j = 0; j <= n; ++j)
            for (std::uint32_t i = 0; i <= n; ++i) {
                std::array<double, 3> p{};
                p[std::size_t(face[0])] = face[1] * half;
                p[std::size_t(face[2])] = (2.0 * i / n - 1.0) * half;
                p[std::size_t(face[3])] = (2.0 * j / n - 1.0) * half;
                for (const double c : p)
                    mesh->positions->pushBack(c);
            }
        for (std::uint32_t j = 0; j < n; ++j)
            for (std::uint32_t i = 0; i < n; ++i) {
                const std::uint32_t a = base + j * (n + 1) + i, b = a + 1, c = a + n + 2, d = a + n + 1;
                for (const std::uint32_t v : {a, b, c, a, c, d})
                    mesh->positionIndices.pushBack(v);
            }
    }
    return mesh;
}

void BM_InvisibleTriangles(benchmark::State& state)
{
    // 6 x 91 x 91 x 2 = 99,372 triangles per box.
    const std::uint32_t n = qvnbench::smokeMode() ? 20 : 91;
    qvnx::ops::CompactSettings settings;
    settings.occlusionCulling.enabled = true;
    settings.occlusionCulling.quality = 0;
    std::ostringstream quiet;
    qvn::setInfoStream(quiet);
    qvn::VisibilityStats stats;
    const qvnx::ops::VisibilityFunction measured = [&stats](std::uint32_t handle, const qvn::VisibilityParams& params,
                                                            qvn::UIntVector& visibility,
                                                            qvn::CommonProgressUpdate* progress) {
        // The smoke run keeps the views small: their size, not the scene, sets its time.
        qvn::VisibilityParams sized = params;
        if (qvnbench::smokeMode())
            sized.imageWidth = sized.imageHeight = 128;
        return qvn::measureTriangleVisibility(handle, sized, visibility, progress, stats);
    };
    std::uint64_t rays = 0;
    std::uint64_t removed = 0;
    for (auto _ : state) {
        state.PauseTiming();
        qvnx::Asset asset;
        for (const double half : {2.0, 1.0}) {
            asset.meshes.push_back(subdividedBox(n, half));
            qvnx::Node node;
            node.mesh = std::int32_t(asset.meshes.size() - 1);
            asset.rootNode.children.push_back(node);
        }
        qvn::Metrics metrics = qvn::Metrics::create();
        stats = {};
        state.ResumeTiming();
        qvnx::ops::removeInvisibleTrianglesWith(asset, settings, metrics, nullptr, measured);
        rays += stats.viewRays + stats.occlusionRays;
        removed = metrics.getInteger("removedTriangles");
    }
    qvn::resetLogState();
    state.counters["triangles"] = double(2 * 12 * std::uint64_t(n) * n);
    state.counters["removed"] = double(removed);
    state.counters["rays_per_s"] = benchmark::Counter(double(rays), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_InvisibleTriangles)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(qvnbench::iterations(2));

} // namespace
