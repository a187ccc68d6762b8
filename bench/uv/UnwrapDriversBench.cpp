// The unwrap-and-pack entry on one generated mesh (a noisy sphere and a torus): 1,000,000
// triangles for the isometric, fixed-boundary, fast conformal and conformal methods, 100,000
// for the forward-bijective one (2,000 and 200 in a smoke run; QVN_UNWRAP_BENCH_TRIANGLES
// replaces the larger figure, the forward-bijective one taking a tenth of it), each on one
// thread and on every core. Each run reports triangles per second, charts per 1,000 triangles,
// "packingEfficiency", the mean and largest angle distortion (degrees), the peak resident
// memory the run added beside the mesh's own buffers, the time of the UV overlap check on the
// result, the thread count and the core count. BM_PerChartLoop times the per-chart unwrapping
// loop alone (the charts of one segmentation, copied before each run) on 1, 2 and 4 threads
// and on every core, for the speed-up of the parallel loop. Rerun with
//   qvn_uv_bench --benchmark_filter='BM_UnwrapAndPack|BM_PerChartLoop'

#include "asset/Asset.h"
#include "asset/Mesh.h"
#include "asset/Node.h"
#include "bench/support/Seconds.h"
#include "bench/support/Smoke.h"
#include "compact_params/AtlasGroup.h"
#include "core/Chart.h"
#include "core/Log.h"
#include "core/Metrics.h"
#include "core/ProcessFacts.h"
#include "core/Services.h"
#include "core/SettingsAccess.h"
#include "core/UvUnwrapServices.h"
#include "tests/support/FakeSettingsAccess.h"
#include "tests/support/LatLongSphere.h"
#include "tests/support/MeshInstance.h"
#include "uv/ChartUnwrapping.h"
#include "uv/Segmentation.h"
#include "uv/UnwrapDrivers.h"
#include "uv/UvServices.h"

#include <benchmark/benchmark.h>
#include <omp.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <numbers>
#include <string>

namespace {

// Installs what the drivers read (settings, the unwrapper's services) and silences the logs.
void prepareServices()
{
    static const bool installed = [] {
        qvn::Service<qvnx::ISettingsAccess>::install(std::make_shared<qvntest::FakeSettingsAccess>());
        qvn::installUvUnwrapServices();
        qvn::setVerbosity(1);
        return true;
    }();
    (void)installed;
}

std::int64_t largeTriangleCount()
{
    if (qvnbench::smokeMode())
        return 2000;
    if (const char* value = std::getenv("QVN_UNWRAP_BENCH_TRIANGLES"))
        return std::max<std::int64_t>(1000, std::atoll(value));
    return 1000000;
}

// A lat-long sphere with a smooth radial noise and a torus beside it, about `triangles`
// triangles in all, half each.
std::shared_ptr<qvnx::Mesh> sphereAndTorus(std::int64_t triangles)
{
    auto mesh = std::make_shared<qvnx::Mesh>();
    qvn::DoubleVector& p = *mesh->positions;
    qvn::UIntVector& idx = mesh->positionIndices;
    const auto n = static_cast<std::uint32_t>(std::max(4.0, std::sqrt(double(triangles) / 8.0)));
    const std::uint32_t rings = n;
    const std::uint32_t segments = 2 * n;
    const double pi = std::numbers::pi;
    const auto add = [&](double x, double y, double z) {
        p.pushBack(x);
        p.pushBack(y);
        p.pushBack(z);
    };
    const auto triangle = [&](std::uint32_t a, std::uint32_t b, std::uint32_t c) {
        idx.pushBack(a);
        idx.pushBack(b);
        idx.pushBack(c);
    };
    // The sphere: poles and rings - 1 rows of points.
    const qvntest::SphereArrays sphere = qvntest::latLongSphere(
        rings, segments, [&](double theta, double phi, std::uint32_t row, std::uint32_t) -> std::array<double, 3> {
            if (row == 0 || row == rings)
                return {0.0, 0.0, row == 0 ? 1.0 : -1.0};
            const double r = 1.0 + 0.02 * (std::sin(7 * theta + 3 * phi) + std::sin(23 * theta) * std::cos(17 * phi));
            return {r * std::sin(theta) * std::cos(phi), r * std::sin(theta) * std::sin(phi), r * std::cos(theta)};
        });
    for (const double value : sphere.positions)
        p.pushBack(value);
    for (const std::uint32_t index : sphere.indices)
        idx.pushBack(index);

    // The torus, centred at x = 4.
    const auto first = static_cast<std::uint32_t>(p.size() / 3);
    const std::uint32_t around = segments;
    const std::uint32_t tube = rings;
    for (std::uint32_t j = 0; j < tube; ++j)
        for (std::uint32_t i = 0; i < around; ++i) {
            const double u = 2 * pi * i / around;
            const double v = 2 * pi * j / tube;
            const double r = 1.0 + 0.4 * std::cos(v);
            add(4.0 + r * std::cos(u), r * std::sin(u), 0.4 * std::sin(v));
        }
    for (std::uint32_t j = 0; j < tube; ++j)
        for (std::uint32_t i = 0; i < around; ++i) {
            const std::uint32_t a = first + j * around + i;
            const std::uint32_t b = first + j * around + (i + 1) % around;
            const std::uint32_t c = first + ((j + 1) % tube) * around + i;
            const std::uint32_t d = first + ((j + 1) % tube) * around + (i + 1) % around;
            triangle(a, b, d);
            triangle(a, d, c);
        }
    return mesh;
}

double meshBufferBytes(const qvnx::Mesh& mesh)
{
    return double(mesh.positions->size() * sizeof(double) + mesh.positionIndices.size() * sizeof(std::uint32_t));
}

// Resident memory in bytes from /proc/self/status ("VmRSS" or "VmHWM"); -1 when unreadable.
double statusBytes(const std::string& key)
{
    std::ifstream status("/proc/self/status");
    std::string word;
    while (status >> word)
        if (word == key + ":") {
            double kilobytes = 0;
            status >> kilobytes;
            return kilobytes * 1024.0;
        }
    return -1.0;
}

// Lowers the peak resident size to the current one, so that the next peak is this run's.
bool resetPeakMemory()
{
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    return static_cast<bool>(clear);
}

using qvnbench::secondsSince;

std::int32_t threadsOf(std::int64_t arg) { return arg == 0 ? omp_get_num_procs() : std::int32_t(arg); }

void BM_UnwrapAndPack(benchmark::State& state)
{
    prepareServices();
    const auto method = static_cast<std::int32_t>(state.range(0));
    const std::int64_t triangles = state.range(1);
    const std::int32_t threads = threadsOf(state.range(2));
    qvn::setThreadCount(threads);
    double lastCharts = 0, lastEfficiency = 0, meanDeg = 0, maxDeg = 0, overlapSeconds = 0, peakBytes = -1,
           meshBytes = 0, meshTriangles = 0;
    for (auto _ : state) {
        state.PauseTiming();
        qvnx::Asset asset;
        qvntest::addMeshInstance(asset, sphereAndTorus(triangles));
        qvnx::Mesh& mesh = *asset.meshes[0];
        meshBytes = meshBufferBytes(mesh);
        meshTriangles = double(mesh.positionIndices.size() / 3);
        qvnx::ops::UnwrapSet set;
        set.meshIndices = {0};
        qvnx::ops::UnwrapParams params;
        params.method = method;
        std::map<std::int32_t, std::int32_t> uvSets;
        qvn::Metrics metrics = qvn::Metrics::create();
        const double rssBefore = statusBytes("VmRSS");
        const bool peakKnown = resetPeakMemory();
        state.ResumeTiming();

        const qvn::Result result =
            qvn::unwrapAndPackAtlasGroup(asset, set, params, qvnx::ops::PackingParams(), uvSets, metrics, nullptr);

        state.PauseTiming();
        if (!result.ok()) {
            state.SkipWithError(("unwrapping failed: " + result.messageText()).c_str());
            break;
        }
        peakBytes = peakKnown ? statusBytes("VmHWM") - rssBefore : -1.0;
        lastCharts = double(set.charts.size());
        lastEfficiency = metrics.getReal("packingEfficiency");
        double mean = 0, largest = 0;
        if (asset.computeUvAngleDistortion(mean, largest).ok()) {
            meanDeg = mean * 180.0 / std::numbers::pi;
            maxDeg = largest * 180.0 / std::numbers::pi;
        }
        const auto check = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(qvn::hasUvOverlaps(mesh.uvIndexSets[0], mesh.uvSets[0]));
        overlapSeconds = secondsSince(check);
        state.ResumeTiming();
    }
    state.counters["triangles"] = meshTriangles;
    state.counters["triangles_per_s"] =
        benchmark::Counter(meshTriangles, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["charts_per_1000_triangles"] = 1000.0 * lastCharts / std::max(1.0, meshTriangles);
    state.counters["packingEfficiency"] = lastEfficiency;
    state.counters["distortion_mean_deg"] = meanDeg;
    state.counters["distortion_max_deg"] = maxDeg;
    state.counters["peak_MB"] = peakBytes / 1e6;
    state.counters["peak_x_mesh"] = peakBytes / std::max(1.0, meshBytes);
    state.counters["overlap_check_s"] = overlapSeconds;
    state.counters["threads"] = threads;
    state.counters["cores"] = omp_get_num_procs();
    qvn::setThreadCount(0);
}

// A copy of every chart of the list into out.
void copyCharts(const qvn::ChartList& charts, qvn::ChartList& out)
{
    out.clear();
    for (std::uint64_t k = 0; k < charts.size(); ++k) {
        qvn::Chart* copy = qvn::createChart();
        *copy = *charts.at(k);
        out.pushBack(copy);
    }
}

void BM_PerChartLoop(benchmark::State& state)
{
    prepareServices();
    const auto method = static_cast<std::int32_t>(state.range(0));
    const std::int32_t threads = threadsOf(state.range(2));
    std::shared_ptr<qvnx::Mesh> mesh = sphereAndTorus(state.range(1));
    qvn::ChartList segmented;
    if (!qvn::computeSegmentation(*mesh, 0, segmented, qvnx::ops::UnwrapParams(), nullptr, 0, 1).ok()) {
        state.SkipWithError("segmentation failed");
        return;
    }
    qvn::setThreadCount(threads);
    qvn::ChartUnwrapParams params;
    params.method = method;
    params.cutOverlappingPieces = true;
    for (auto _ : state) {
        state.PauseTiming();
        qvn::ChartList charts;
        copyCharts(segmented, charts);
        state.ResumeTiming();
        qvn::UIntVector order;
        const qvn::Result result =
            qvn::unwrapCharts(charts, *mesh->positions, mesh->polygonIds, params, &order, nullptr);
        if (!result.ok()) {
            state.SkipWithError("the per-chart loop failed");
            break;
        }
    }
    const double triangles = double(mesh->positionIndices.size() / 3);
    state.counters["charts"] = double(segmented.size());
    state.counters["triangles_per_s"] = benchmark::Counter(triangles, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["threads"] = threads;
    state.counters["cores"] = omp_get_num_procs();
    qvn::setThreadCount(0);
}

// Arguments: method, triangles, threads (0: every core).
void unwrapArguments(benchmark::internal::Benchmark* b)
{
    const std::int64_t large = largeTriangleCount();
    for (std::int64_t threads : {1, 0}) {
        for (std::int64_t method : {0, 2, 3, 4})
            b->Args({method, large, threads});
        b->Args({1, large / 10, threads});
    }
}

void loopArguments(benchmark::internal::Benchmark* b)
{
    const std::int64_t large = largeTriangleCount();
    for (std::int64_t threads : {1, 2, 4, 0})
        b->Args({0, large, threads});
}

BENCHMARK(BM_UnwrapAndPack)
    ->Apply(unwrapArguments)
    ->ArgNames({"method", "triangles", "threads"})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK(BM_PerChartLoop)
    ->Apply(loopArguments)
    ->ArgNames({"method", "triangles", "threads"})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

} // namespace
