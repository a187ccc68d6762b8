// The whole remeshing step (remeshAsset) on a generated UV sphere of about 100,000 triangles
// and on a closed noisy surface of the same size, both methods at their default depths, on one
// thread and on all cores; beside it OpenVDB's mesh-to-level-set-to-mesh conversion of the
// same inputs with voxels of the two methods' cell sides (A / 1024 and A / 128).
//
// Counters: output triangles, whether the output is closed, the largest and mean one-sided
// distance from output vertices to the input, seconds, and (one thread) the peak resident
// memory of one run in a child process. The label gives a digest of the output, which a
// change that keeps the results must keep.
//
// Run: build/release/bench/remesh/qvn_remesh_asset_bench (QVN_BENCH_SMOKE=1 for small inputs).

#include "asset/Asset.h"
#include "bench/remesh/OpenVdbPeer.h"
#include "bench/remesh/RemeshBenchSupport.h"
#include "bench/support/ChildPeakMemory.h"
#include "bench/support/Smoke.h"
#include "compact_params/CompactSettings.h"
#include "core/Log.h"
#include "core/Metrics.h"
#include "core/ProcessFacts.h"
#include "raytrace/EmbreeScenes.h"
#include "raytrace/PointQueries.h"
#include "raytrace/RayCastServices.h"
#include "simplify/remesh/RemeshAsset.h"
#include "tests/support/MeshInstance.h"

#include <benchmark/benchmark.h>
#include <tbb/global_control.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <thread>
#include <vector>

namespace {

using InputMesh = remeshbench::SphereMesh;

// A UV sphere of 2 x segments x (rings - 1) triangles; with noise, every ring vertex moves
// along its radius by a deterministic bumpy amount, which keeps the surface closed.
InputMesh sphereMesh(int rings, int segments, double noise)
{
    return remeshbench::sphereMesh(rings, segments, [noise](double theta, double phi, int r, int s) {
        return 1.0 + noise * std::sin(7.0 * phi + 3.0 * theta) * std::cos(11.0 * theta) +
               noise * 0.5 * std::sin(double((r * 7919 + s * 104729) % 1000) * 0.001 * 2 * M_PI);
    });
}

const InputMesh& input(int which)
{
    static const InputMesh smooth = qvnbench::smokeMode() ? sphereMesh(50, 80, 0.0) : sphereMesh(177, 284, 0.0);
    static const InputMesh noisy = qvnbench::smokeMode() ? sphereMesh(50, 80, 0.05) : sphereMesh(177, 284, 0.05);
    return which == 0 ? smooth : noisy;
}

int threadsOf(const benchmark::State& state)
{
    return state.range(2) > 0 ? int(state.range(2)) : int(std::thread::hardware_concurrency());
}

// The largest and mean distance from the points to the input surface.
qvn::DistanceSummary distanceToInput(const InputMesh& mesh, const std::vector<double>& points)
{
    const std::uint32_t handle = qvn::raytrace::createEmbreeScene();
    qvn::raytrace::buildEmbreeSceneFromArrays(mesh.indices, mesh.positions, handle);
    qvn::DoubleVector query;
    query.vector() = points;
    qvn::DistanceSummary summary;
    qvn::raytrace::queryClosestPoints(query, handle, 1.0, summary);
    qvn::raytrace::releaseEmbreeScene(handle);
    return summary;
}

bool remeshOnce(const InputMesh& mesh, std::int32_t method, qvnx::Asset* out)
{
    qvnx::Asset asset;
    auto m = std::make_shared<qvnx::Mesh>();
    m->positions->vector() = mesh.positions;
    m->positionIndices.vector() = mesh.indices;
    qvntest::addMeshInstance(asset, m);
    qvnx::ops::CompactSettings settings;
    settings.remesh = true;
    settings.remeshing.method = method;
    if (qvnbench::smokeMode())
        settings.remeshing.resolution = method == 0 ? 6 : 5;
    std::vector<double> cellSizes;
    qvn::Metrics metrics = qvn::Metrics::create();
    const bool ok = qvnx::ops::remeshAsset(asset, settings, cellSizes, metrics, nullptr);
    if (out != nullptr)
        *out = std::move(asset);
    return ok;
}

void setQualityCounters(benchmark::State& state, const InputMesh& mesh, const std::vector<double>& points,
                        const std::vector<std::uint32_t>& indices)
{
    const qvn::DistanceSummary d = distanceToInput(mesh, points);
    state.counters["out_triangles"] = double(indices.size() / 3);
    state.counters["closed"] = remeshbench::isClosed(indices) ? 1.0 : 0.0;
    state.counters["max_dist"] = d.maximum;
    state.counters["mean_dist"] = d.mean;
    state.counters["input_triangles"] = double(mesh.indices.size() / 3);
}

// Arguments: input (0 sphere, 1 noisy), method (0 voxelization, 1 shrinkwrap), threads (0 all).
void BM_RemeshAsset(benchmark::State& state)
{
    qvn::raytrace::installRayCastServices();
    // "Remeshing asset." at level 3 would interleave with the table.
    qvn::setVerbosity(2);
    qvn::setThreadCount(threadsOf(state));
    const InputMesh& mesh = input(int(state.range(0)));
    const std::int32_t method = std::int32_t(state.range(1));
    qvnx::Asset result;
    for (auto _ : state)
        if (!remeshOnce(mesh, method, &result)) {
            state.SkipWithError("remeshing failed");
            break;
        }
    if (!result.meshes.empty()) {
        setQualityCounters(state, mesh, result.meshes[0]->positions->vector(),
                           result.meshes[0]->positionIndices.vector());
        state.SetLabel("digest " + remeshbench::outputDigest(result.meshes[0]->positions->vector(),
                                                             result.meshes[0]->positionIndices.vector()));
    }
    if (state.range(2) == 1) {
        const std::uint64_t peak = qvnbench::peakMemoryInChild([&] { return remeshOnce(mesh, method, nullptr); });
        state.counters["peak_rss_MB"] = double(peak) / (1024.0 * 1024.0);
    }
    qvn::setThreadCount(0);
}
BENCHMARK(BM_RemeshAsset)
    ->ArgsProduct({{0, 1}, {0, 1}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(qvnbench::iterations(1));

// The peer at the cell side of a method: voxels of A / 1024 (voxelization) or A / 128
// (shrinkwrap), with A = 2 the sphere's extent. Arguments as above.
void BM_OpenVdbAtRemeshCellSize(benchmark::State& state)
{
    qvn::raytrace::installRayCastServices();
    tbb::global_control threads(tbb::global_control::max_allowed_parallelism, std::size_t(threadsOf(state)));
    const InputMesh& mesh = input(int(state.range(0)));
    const int depth = state.range(1) == 0 ? (qvnbench::smokeMode() ? 6 : 10) : (qvnbench::smokeMode() ? 5 : 7);
    remeshbench::OpenVdbRoundTrip peer(remeshbench::peerPoints(mesh.positions), mesh.indices,
                                       2.0 / std::ldexp(1.0, depth));
    for (auto _ : state)
        peer.run();
    const std::vector<double> outPositions = peer.outputPositions();
    const std::vector<std::uint32_t> outIndices = peer.outputTriangles();
    setQualityCounters(state, mesh, outPositions, outIndices);
}
BENCHMARK(BM_OpenVdbAtRemeshCellSize)
    ->ArgsProduct({{0, 1}, {0, 1}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(qvnbench::iterations(1));

} // namespace
